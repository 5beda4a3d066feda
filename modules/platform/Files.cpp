/*
 * Replaces files atomically by writing a hidden temporary beside the target, giving it the old
 * file's owner and mode, and renaming it over the target, with a sync done at once or later on a
 * background thread. Alongside are folder and private-file creation, real-location resolution
 * through dangling links, and file status queries. A thread-local flag tells whether the last of
 * these operations failed for a too-long name. A process-wide limit on name lengths below one
 * folder, checked through nameRefusedForTests by renameFileOver, makeFolder and the file lock's
 * createNew, makes that failure happen on demand.
 */
#include "Platform.h"
#include "PlatformInternal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/limits.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
    namespace
    {
        // Loops over short writes and EINTR; a write of zero bytes returns false rather than
        // spinning.
        bool writeAll (int fd, const char* data, size_t size)
        {
            while (size > 0)
            {
                const ssize_t n = ::write (fd, data, size);
                if (n < 0)
                {
                    if (errno == EINTR)
                        continue;
                    return false;
                }
                if (n == 0)
                    return false;
                data += n;
                size -= (size_t) n;
            }
            return true;
        }

        std::string randomSuffix()
        {
            // Each thread seeds its own engine once, from random_device mixed with the process id.
            static thread_local std::mt19937_64 engine { std::random_device{}() ^ (std::uint64_t) ::getpid() };
            static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
            std::string s;
            // Eight characters from a 62-letter alphabet give about 2^47 names, so a clash with
            // another temporary is rare.
            for (int i = 0; i < 8; ++i)
                s += alphabet[engine() % (sizeof (alphabet) - 1)];
            return s;
        }

        /** Where the content really goes: a symbolic link is followed to its target. */
        std::string resolveTarget (const std::string& path)
        {
            struct stat st {};
            if (::lstat (path.c_str(), &st) == 0 && S_ISLNK (st.st_mode))
            {
                char resolved[PATH_MAX];
                if (::realpath (path.c_str(), resolved) != nullptr)
                    return resolved;
                // A dangling link: write where it points.
                char link[PATH_MAX];
                // One byte is left over for the terminator, which readlink does not write.
                const ssize_t n = ::readlink (path.c_str(), link, sizeof (link) - 1);
                if (n > 0)
                {
                    link[n] = 0;
                    std::string t (link);
                    if (t[0] == '/')
                        return t;
                    auto slash = path.rfind ('/');
                    // A relative target is taken from the link's own folder: /a/b/link pointing at
                    // c gives /a/b/c.
                    return (slash == std::string::npos ? std::string() : path.substr (0, slash + 1)) + t;
                }
            }
            return path;
        }

        // Lets the fsync calls of one thread be counted; countSyncsOn sets the thread and
        // countedSyncs reads the count.
        std::atomic<std::thread::id> watchedThread {};
        std::atomic<int> watchedSyncs { 0 };

        bool syncFile (int fd)
        {
            if (watchedThread.load() == std::this_thread::get_id())
                ++watchedSyncs;
            return ::fsync (fd) == 0;
        }

        /** Syncs files written with Durability::soon, one at a time, on a
            thread of its own; what is still queued when the program ends is
            synced before it goes. */
        class BackgroundSync
        {
        public:
            static BackgroundSync& get()
            {
                static BackgroundSync instance;
                return instance;
            }

            void add (std::string path)
            {
                {
                    const std::lock_guard lock (mutex);
                    // The thread starts on the first add, under the mutex, so two first callers
                    // never both start one.
                    if (! thread.joinable())
                        thread = std::thread ([this] { run(); });
                    queue.push_back (std::move (path));
                    // Both counters count paths, so waitForAll can wait for a number instead of an
                    // empty queue.
                    ++added;
                }
                wake.notify_all();
            }

            void waitForAll()
            {
                std::unique_lock lock (mutex);
                // Paths are synced in queue order, so reaching this count means every path added
                // before the call is done; paths added later do not keep it waiting.
                const auto target = added;
                done.wait (lock, [&] { return synced >= target; });
            }

            ~BackgroundSync()
            {
                {
                    const std::lock_guard lock (mutex);
                    // run drains the queue before it honours stopping, so files still queued are
                    // synced at exit.
                    stopping = true;
                }
                wake.notify_all();
                if (thread.joinable())
                    thread.join();
            }

        private:
            void run()
            {
                std::unique_lock lock (mutex);
                for (;;)
                {
                    wake.wait (lock, [&] { return stopping || ! queue.empty(); });
                    if (queue.empty())
                        return;   // stopping, and nothing left

                    auto path = std::move (queue.front());
                    queue.pop_front();
                    // Unlocked while syncing, so add and waitForAll are not held up by a slow
                    // fsync.
                    lock.unlock();

                    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
                    if (fd >= 0)
                    {
                        syncFile (fd);
                        ::close (fd);
                    }

                    lock.lock();
                    // Counted even when the file could not be opened, so waiters are never stuck
                    // on a path that vanished.
                    ++synced;
                    done.notify_all();
                }
            }

            std::mutex mutex;
            std::condition_variable wake, done;
            std::deque<std::string> queue;
            std::thread thread;
            bool stopping = false;
            std::uint64_t added = 0, synced = 0;
        };

        bool replace (const juce::File& targetFile, const void* data, size_t size, mode_t newFileMode, bool forceMode,
                      Durability durability = Durability::now)
        {
            // Links are resolved first so that the temporary lands beside the real file and the
            // rename replaces that file, not the link.
            const std::string target = resolveTarget (targetFile.getFullPathName().toStdString());
            const auto slash = target.rfind ('/');
            // A path with no slash, or one ending in a slash, has no file name to replace.
            if (slash == std::string::npos || slash + 1 >= target.size())
                return false;
            const std::string folder = target.substr (0, slash + 1);
            const std::string name = target.substr (slash + 1);

            struct stat old {};
            const bool exists = ::stat (target.c_str(), &old) == 0;
            if (exists && ! S_ISREG (old.st_mode))
                return false;

            std::string temp;
            int fd = -1;
            for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
            {
                // Made in the target's folder so that the rename stays on one file system and is
                // atomic; the leading dot hides it from ordinary listings.
                temp = folder + "." + name + "." + randomSuffix() + ".tmp";
                // An existing target's temporary starts at 0600 and takes the old mode only after
                // writing; a new file gets newFileMode minus the umask.
                fd = ::open (temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : newFileMode);
                // Only a name clash is retried, up to 100 times; any other open error ends the
                // call.
                if (fd < 0 && errno != EEXIST)
                    return false;
            }
            if (fd < 0)
                return false;

            bool ok = writeAll (fd, static_cast<const char*> (data), size);
            if (ok && exists)
            {
                // A chown is tried only by root or for a file owned by someone else; its failure
                // is ignored and the mode is still set.
                if (::geteuid() == 0 || old.st_uid != ::geteuid())
                    if (::fchown (fd, old.st_uid, old.st_gid) != 0) {}
                // forceMode puts newFileMode on even over an existing file; otherwise the old
                // permission, setuid, setgid and sticky bits are kept.
                ok = ::fchmod (fd, forceMode ? newFileMode : (old.st_mode & 07777)) == 0;
            }
            if (durability == Durability::now)
                ok = ok && syncFile (fd);
            // close runs even after a failure, and an error from it fails the call as well.
            ok = (::close (fd) == 0) && ok;
            ok = ok && ::rename (temp.c_str(), target.c_str()) == 0;
            if (! ok)
                ::unlink (temp.c_str());
            else if (durability == Durability::soon)
                BackgroundSync::get().add (target);
            return ok;
        }
    }

    bool replaceFileAtomically (const juce::File& target, const void* data, size_t size)
    {
        // Keeps an existing file's mode and makes a new file with 0666 minus the umask.
        return replace (target, data, size, 0666, false);
    }

    bool replaceFileAtomicallyPrivate (const juce::File& target, const void* data, size_t size)
    {
        // An existing file is set to 0600; a new one is made with 0600 minus the umask.
        return replace (target, data, size, 0600, true);
    }

    bool replaceFileAtomically (const juce::File& target, const void* data, size_t size, Durability durability)
    {
        return replace (target, data, size, 0666, false, durability);
    }

    bool replaceFileAtomicallyPrivate (const juce::File& target, const void* data, size_t size, Durability durability)
    {
        return replace (target, data, size, 0600, true, durability);
    }

    void syncPendingFiles()
    {
        BackgroundSync::get().waitForAll();
    }

    void countSyncsOn (std::thread::id thread)
    {
        // Clears the count and watches the given thread; syncs on any other thread are not
        // counted.
        watchedSyncs = 0;
        watchedThread = thread;
    }

    int countedSyncs()
    {
        return watchedSyncs.load();
    }

    // Checks that the published limits match the system's; longestPath leaves out the terminator
    // that PATH_MAX counts.
    static_assert (longestFileName == NAME_MAX && longestPath == PATH_MAX - 1);

    namespace
    {
        thread_local bool lastNameTooLong = false;
    }

    void detail::noteFileFailure (int error) noexcept
    {
        // Only ENAMETOOLONG sets the flag; any other error, or 0, clears it, so each recording
        // call reports only its own failure.
        lastNameTooLong = error == ENAMETOOLONG;
    }

    bool lastFailureWasNameTooLong() noexcept
    {
        return lastNameTooLong;
    }

    namespace
    {
        struct NameLimitForTests
        {
            std::atomic<bool> set { false };
            std::mutex lock;
            std::string folder;   // with a closing separator
            size_t longestName = 0;
        };

        NameLimitForTests& nameLimitForTests()
        {
            static NameLimitForTests limit;
            return limit;
        }
    }

    void limitNamesBelowForTests (const juce::File& folder, int longestName)
    {
        auto& limit = nameLimitForTests();
        const std::lock_guard<std::mutex> sl (limit.lock);
        // An empty File turns the limit off; the added separator keeps a folder /a/b from matching
        // paths under /a/bc.
        limit.folder = folder == juce::File() ? std::string() : folder.getFullPathName().toStdString() + "/";
        // Limits below 1 are raised to 1.
        limit.longestName = (size_t) std::max (1, longestName);
        limit.set = ! limit.folder.empty();
    }

    bool detail::nameRefusedForTests (const char* path)
    {
        auto& limit = nameLimitForTests();
        // The atomic flag lets every call skip the mutex while no limit is set.
        if (! limit.set)
            return false;

        const std::lock_guard<std::mutex> sl (limit.lock);
        if (limit.folder.empty() || std::strncmp (path, limit.folder.c_str(), limit.folder.size()) != 0)
            return false;

        // Each path component below the folder is measured: with a limit of 5, /f/abc/defghi is
        // refused for the 6 characters of defghi, while doubled slashes give empty components that
        // pass.
        for (const char* name = path + limit.folder.size(); *name != 0;)
        {
            const auto length = std::strcspn (name, "/");
            if (length > limit.longestName)
                return true;
            name += length;
            if (*name == '/')
                ++name;
        }
        return false;
    }

    bool renameFileOver (const juce::File& from, const juce::File& to)
    {
        const auto* target = to.getFullPathName().toRawUTF8();
        const bool refused = detail::nameRefusedForTests (target);
        const bool renamed = ! refused && ::rename (from.getFullPathName().toRawUTF8(), target) == 0;
        // Success clears the flag and a refusal sets it; a real rename error sets it only when
        // that error is ENAMETOOLONG.
        detail::noteFileFailure (renamed ? 0 : refused ? ENAMETOOLONG : errno);
        return renamed;
    }

    namespace
    {
        std::string parentOf (const std::string& path)
        {
            const auto slash = path.rfind ('/');
            // /a gives /, /a/b gives /a, and a path without any slash also gives /.
            return slash == 0 || slash == std::string::npos ? std::string ("/") : path.substr (0, slash);
        }

        std::string realLocationOf (const std::string& path, int& linksLeft)
        {
            // Only absolute paths are resolved; anything else yields an empty result.
            if (path.empty() || path[0] != '/')
                return {};

            char resolved[PATH_MAX];
            if (::realpath (path.c_str(), resolved) != nullptr)
                return resolved;

            struct stat st {};
            if (::lstat (path.c_str(), &st) == 0 && S_ISLNK (st.st_mode))
            {
                // A dangling link: whatever is made through it lands where it points.
                char link[PATH_MAX];
                const auto n = ::readlink (path.c_str(), link, sizeof (link) - 1);
                // linksLeft is shared by the whole recursion, so a chain or loop of dangling links
                // stops after 40 steps.
                if (n <= 0 || --linksLeft < 0)
                    return {};
                link[n] = 0;
                const std::string target (link);
                return realLocationOf (target[0] == '/' ? target : parentOf (path) + "/" + target, linksLeft);
            }

            // Not there (yet): the real place of its parent, and its own name.
            const auto parent = parentOf (path);
            // Stops at /, whose parent is itself.
            if (parent == path)
                return {};

            const auto name = path.substr (path.rfind ('/') + 1);
            auto base = realLocationOf (parent, linksLeft);
            if (base.empty())
                return {};
            if (name.empty() || name == ".")
                return base;
            // For a missing folder's .., /x/new/.. with /x real and new absent resolves /x/new
            // first and then gives /x.
            if (name == "..")
                return parentOf (base);
            // Avoids a doubled slash when the parent is /.
            return (base == "/" ? std::string() : base) + "/" + name;
        }
    }

    juce::File realLocation (const juce::File& path)
    {
        int linksLeft = 40;   // as the kernel allows
        const auto real = realLocationOf (path.getFullPathName().toStdString(), linksLeft);
        // An unresolvable path gives an empty File.
        return real.empty() ? juce::File() : juce::File (juce::String::fromUTF8 (real.c_str()));
    }

    juce::Result makeFolder (const juce::File& folder)
    {
        // Cleared first, so a folder that already exists leaves no stale name-too-long flag.
        detail::noteFileFailure (0);
        if (folder == juce::File())
            return juce::Result::fail ("No folder given");
        if (folder.isDirectory())
            return juce::Result::ok();

        const auto parent = folder.getParentDirectory();
        if (parent == folder)
            return juce::Result::fail ("Cannot create parent directory");
        // Parents are made first, from the root down, and the first failing level's result is
        // returned.
        if (auto made = makeFolder (parent); made.failed())
            return made;

        const auto* path = folder.getFullPathName().toRawUTF8();
        const bool refused = detail::nameRefusedForTests (path);
        if (! refused && ::mkdir (path, 0777) == 0)
            return juce::Result::ok();
        const int error = refused ? ENAMETOOLONG : errno;
        // Another process may have made the folder between the checks and mkdir; that still counts
        // as success.
        if (error == EEXIST && folder.isDirectory())
            return juce::Result::ok();
        detail::noteFileFailure (error);
        return juce::Result::fail (std::strerror (error));
    }

    bool makePrivateFolder (const juce::File& folder)
    {
        const auto path = folder.getFullPathName().toStdString();
        if (path.empty())
            return false;

        // Its result is not needed, because the open below fails when no folder stands at the
        // path.
        makeFolder (folder);

        // Changed through a descriptor of the folder itself, never through a link.
        const int fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;

        struct stat st {};
        // Only a folder owned by the effective user qualifies, and its mode is changed only when
        // it is not already 0700.
        const bool ok = ::fstat (fd, &st) == 0 && st.st_uid == ::geteuid()
                     && ((st.st_mode & 07777) == 0700 || ::fchmod (fd, 0700) == 0);
        ::close (fd);
        return ok;
    }

    bool makePrivateFile (const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();
        if (path.empty())
            return false;

        // O_NONBLOCK keeps a FIFO from blocking the open, a link at the path makes the open fail,
        // and without O_TRUNC an existing file keeps its content.
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;

        struct stat st {};
        // As for makePrivateFolder: the file must be regular and owned by the effective user, and
        // it ends at 0600.
        const bool ok = ::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_uid == ::geteuid()
                     && ((st.st_mode & 07777) == 0600 || ::fchmod (fd, 0600) == 0);
        ::close (fd);
        return ok;
    }

    FileStatus getFileStatus (const juce::File& file, bool followLinks)
    {
        FileStatus status;
        struct stat st {};

        const auto* path = file.getFullPathName().toRawUTF8();
        // An empty path or a failed stat returns the status as default-constructed.
        if (*path == 0 || (followLinks ? ::stat (path, &st) : ::lstat (path, &st)) != 0)
            return status;

        status.exists = true;
        status.isSymbolicLink = S_ISLNK (st.st_mode);
        status.isRegularFile = S_ISREG (st.st_mode);
        status.isDirectory = S_ISDIR (st.st_mode);
        status.size = (juce::int64) st.st_size;
        // Milliseconds from seconds and nanoseconds: 2 s and 345678901 ns give 2345.
        status.modificationTimeMs = (juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
        // Built from device and inode just as the file lock's identity is, so the two can be
        // compared.
        status.identity = { (std::uint64_t) st.st_dev, (std::uint64_t) st.st_ino };
        return status;
    }
}
