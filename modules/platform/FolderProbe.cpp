#include "Platform.h"
#include "PlatformInternal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform
{
    namespace
    {
        /** A reader-writer lock on which a writer waiting keeps new readers
            out: a write check waits for the listings under way, not for
            every listing that follows them. */
        struct ListingLock
        {
            ListingLock()
            {
                pthread_rwlockattr_t attributes;
                ::pthread_rwlockattr_init (&attributes);
                ::pthread_rwlockattr_setkind_np (&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
                ::pthread_rwlock_init (&lock, &attributes);
                ::pthread_rwlockattr_destroy (&attributes);
            }

            pthread_rwlock_t lock;
        };

        /** Folders share this many locks, by their identity: a write check
            waits only for listings of folders that share its lock. */
        constexpr size_t listingLockCount = 64;

        pthread_rwlock_t* listingLockFor (const struct stat& folder)
        {
            // Never destroyed: a thread may still list a folder while the process ends.
            static auto* locks = new ListingLock[listingLockCount];
            const auto key = ((std::uint64_t) folder.st_ino * 0x9e3779b97f4a7c15ull) ^ (std::uint64_t) folder.st_dev;
            return &locks[(key >> 32) % listingLockCount].lock;
        }

        struct NamedEntriesForTests
        {
            std::atomic<bool> set { false };
            std::mutex lock;
            std::string folder;   // with a closing separator
        };

        NamedEntriesForTests& namedEntriesForTests()
        {
            static NamedEntriesForTests forced;
            return forced;
        }

        bool namedEntriesForced (const std::string& path)
        {
            auto& forced = namedEntriesForTests();
            if (! forced.set)
                return false;
            const std::lock_guard<std::mutex> sl (forced.lock);
            const auto withSeparator = path + "/";
            return ! forced.folder.empty() && withSeparator.compare (0, forced.folder.size(), forced.folder) == 0;
        }

        /** The number that names a write check's entries. */
        int drawNumber()
        {
            static std::mutex lock;
            const std::lock_guard<std::mutex> sl (lock);
            return juce::Random::getSystemRandom().nextInt();
        }

        /** The write check where the file system makes no unnamed files: a
            file and a sub-folder of names that are free, made and removed
            again while no listing of the folder runs, and the folder's
            times put back. */
        int probeWithNamedEntries (int dir)
        {
            const detail::FolderListingLock alone (dir, true);

            struct stat before {};
            const bool dated = ::fstat (dir, &before) == 0;

            // The first error number on the way, which says why.
            int error = 0;
            const auto failed = [&error] { if (error == 0) error = errno != 0 ? errno : EIO; return false; };

            // Names that are free now, so that only what this check makes is removed again.
            std::string fileName, folderName;
            int file = -1;
            for (int attempt = 0; attempt < 16 && file < 0; ++attempt)
            {
                const auto suffix = std::to_string (drawNumber());
                fileName = "fileTest" + suffix;
                folderName = "folderTest" + suffix;
                struct stat taken {};
                if (::fstatat (dir, folderName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
                    continue;
                file = ::openat (dir, fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
                if (file < 0 && errno != EEXIST)
                    break;
            }

            bool written = false, fileRemoved = false;
            if (file >= 0)
            {
                // Some content, so that a drive without room says so.
                const auto content = "test" + fileName.substr (8);
                written = ::write (file, content.data(), content.size()) == (ssize_t) content.size() || failed();
                written = (::close (file) == 0 || failed()) && written;
                fileRemoved = ::unlinkat (dir, fileName.c_str(), 0) == 0 || failed();
            }
            else
            {
                failed();
            }

            const bool folderMade = ! folderName.empty() && (::mkdirat (dir, folderName.c_str(), 0700) == 0 || failed());
            const bool folderRemoved = folderMade && (::unlinkat (dir, folderName.c_str(), AT_REMOVEDIR) == 0 || failed());

            if (dated)
            {
                const struct timespec times[2] = { before.st_atim, before.st_mtim };
                ::futimens (dir, times);
            }
            if (written && fileRemoved && folderMade && folderRemoved)
                return 0;
            return error != 0 ? error : EIO;
        }

        /** The write check of a folder: 0 when files and folders may be
            made in it, else the error number that says why not. */
        int probeFolder (const std::string& path)
        {
            if (path.empty())
                return ENOENT;

            const int dir = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0)
                return errno;

            int error = 0;
            bool named = namedEntriesForced (path);
            if (! named)
            {
                // Never linked: no listing sees it, and the folder keeps its times.
                const int unnamed = ::openat (dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
                if (unnamed >= 0)
                {
                    ::close (unnamed);
                }
                else
                {
                    error = errno;
                    // Refused by a file system that makes no unnamed files (vfat, some FUSE ones).
                    named = error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
                }
            }
            if (named)
                error = probeWithNamedEntries (dir);

            ::close (dir);
            return error;
        }

        /** The system's words for an error number, as part of a sentence
            ("read-only file system", "permission denied"). */
        juce::String errorWords (int error)
        {
            char buffer[256] {};
            const auto words = juce::String::fromUTF8 (::strerror_r (error, buffer, sizeof (buffer)));
            return words.substring (0, 1).toLowerCase() + words.substring (1);
        }
    }

    //==========================================================================
    detail::FolderListingLock::FolderListingLock (int folder, bool alone)
    {
        struct stat st {};
        if (folder >= 0 && ::fstat (folder, &st) == 0)
            take (st, alone);
    }

    detail::FolderListingLock::FolderListingLock (const struct stat& folder, bool alone)
    {
        take (folder, alone);
    }

    void detail::FolderListingLock::take (const struct stat& folder, bool alone)
    {
        auto* lock = listingLockFor (folder);
        if ((alone ? ::pthread_rwlock_wrlock (lock) : ::pthread_rwlock_rdlock (lock)) == 0)
            held = lock;
    }

    detail::FolderListingLock::~FolderListingLock()
    {
        if (held != nullptr)
        {
            const int error = errno;
            ::pthread_rwlock_unlock (static_cast<pthread_rwlock_t*> (held));
            errno = error;
        }
    }

    bool detail::listEntries (int dir, std::vector<std::pair<std::string, unsigned char>>& entries, struct stat* folder)
    {
        const int listed = ::fcntl (dir, F_DUPFD_CLOEXEC, 0);
        DIR* stream = listed >= 0 ? ::fdopendir (listed) : nullptr;
        if (stream == nullptr)
        {
            const int error = errno;
            if (listed >= 0)
                ::close (listed);
            errno = error;
            return false;
        }

        int error = 0;
        {
            const FolderListingLock listing (dir);
            if (folder != nullptr && ::fstat (dir, folder) != 0)
                error = errno;
            for (; error == 0;)
            {
                errno = 0;
                const auto* entry = ::readdir (stream);
                if (entry == nullptr)
                {
                    error = errno;
                    break;
                }
                const char* name = entry->d_name;
                if (! (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))))
                    entries.emplace_back (name, entry->d_type);
            }
        }
        ::closedir (stream);
        errno = error;
        return error == 0;
    }

    int detail::removeEmptyFolder (int dir, const char* name)
    {
        struct stat st {};
        if (::fstatat (dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        const FolderListingLock removing (st);
        return ::unlinkat (dir, name, AT_REMOVEDIR);
    }

    //==========================================================================
    bool probeFolderWritable (const juce::File& folder)
    {
        return probeFolder (std::string (folder.getFullPathName().toRawUTF8())) == 0;
    }

    juce::String whyFolderNotWritable (const juce::File& folder)
    {
        // A folder not made yet is made in the nearest one that stands.
        const auto existing = nearestExistingFolder (folder);
        if (existing == juce::File())
            return errorWords (ENOENT);

        const std::string path (existing.getFullPathName().toRawUTF8());
        struct stat st {};
        if (::stat (path.c_str(), &st) != 0)
            return errorWords (errno);
        if (! S_ISDIR (st.st_mode))
            return errorWords (ENOTDIR);

        // A read-only mount, whatever the folder's modes (which root ignores).
        struct statvfs mount {};
        if (::statvfs (path.c_str(), &mount) == 0 && (mount.f_flag & ST_RDONLY) != 0)
            return errorWords (EROFS);

        const int error = probeFolder (path);
        return error == 0 ? juce::String() : errorWords (error);
    }

    void probeWithNamedEntriesBelowForTests (const juce::File& folder)
    {
        auto& forced = namedEntriesForTests();
        const std::lock_guard<std::mutex> sl (forced.lock);
        forced.folder = folder == juce::File() ? std::string() : folder.getFullPathName().toStdString() + "/";
        forced.set = ! forced.folder.empty();
    }

    std::vector<juce::File> listFolder (const juce::File& folder)
    {
        std::vector<juce::File> files;
        const std::string path (folder.getFullPathName().toRawUTF8());
        const int dir = path.empty() ? -1 : ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return files;

        std::vector<std::pair<std::string, unsigned char>> entries;
        detail::listEntries (dir, entries);
        ::close (dir);

        files.reserve (entries.size());
        for (const auto& entry : entries)
            files.push_back (folder.getChildFile (juce::String::fromUTF8 (entry.first.c_str())));
        return files;
    }
}
