/*
 * Provides two kinds of event: LocalEvent, an eventfd flag inside one process, and NamedEvent, a
 * flag shared between processes of the same user, kept as a file in the events subfolder of the
 * runtime folder. set writes the caller's pid to a temporary file and renames it onto the state
 * file, and reset unlinks it. isSet accepts the file only while it is recent and its writer still
 * exists. wait watches the folder with inotify for that rename, and can also poll a LocalEvent so
 * another thread can make it return quit.
 */
#include "NamedEvent.h"
#include "PlatformInternal.h"
#include "Platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
    using detail::monotonicMs;
    using detail::remainingMs;

    namespace
    {
        juce::int64 nowMs() noexcept
        {
            timespec ts {};
            ::clock_gettime (CLOCK_REALTIME, &ts);
            // Wall-clock time, because it is compared with a file's modification time, which the
            // monotonic clock cannot be.
            return (juce::int64) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
        }

        bool isSafeByte (unsigned char c, bool first) noexcept
        {
            // A leading '.' is always escaped, so no state name is ".", "..", or hidden like the
            // ".t" temp files that set writes.
            if (first && c == '.')
                return false;
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '.' || c == '_' || c == '-';
        }

        /** Reads the pid a sender wrote into a state file, 0 when unreadable. */
        long readOwnerPid (const char* path) noexcept
        {
            const int fd = ::open (path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                return 0;
            char text[32] = {};
            // One byte is kept back so the text stays zero-terminated for strtol.
            const auto n = ::read (fd, text, sizeof (text) - 1);
            ::close (fd);
            if (n <= 0)
                return 0;
            return std::strtol (text, nullptr, 10);
        }
    }

    //==========================================================================
    LocalEvent::LocalEvent()
        : fd (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    LocalEvent::~LocalEvent()
    {
        if (fd >= 0)
            ::close (fd);
    }

    void LocalEvent::signal() noexcept
    {
        if (fd < 0)
            return;
        const uint64_t one = 1;
        // eventfd adds to its counter, so several signals before a consume give one wake-up.
        [[maybe_unused]] auto n = ::write (fd, &one, sizeof (one));
    }

    bool LocalEvent::consume() noexcept
    {
        if (fd < 0)
            return false;
        uint64_t value = 0;
        // Reading resets the counter to zero; with EFD_NONBLOCK an unsignalled event fails at once
        // with EAGAIN, giving false.
        return ::read (fd, &value, sizeof (value)) == (ssize_t) sizeof (value);
    }

    bool LocalEvent::wait (int timeoutMs) noexcept
    {
        if (fd < 0)
            return false;
        const auto deadline = timeoutMs < 0 ? (juce::int64) -1 : monotonicMs() + timeoutMs;
        for (;;)
        {
            // Checked before polling, so a signal that came earlier is not missed.
            if (consume())
                return true;
            pollfd p { fd, POLLIN, 0 };
            const int r = ::poll (&p, 1, remainingMs (deadline));
            if (r < 0 && errno != EINTR)
                return false;
            // Time-out; a ready or interrupted poll loops back to consume.
            if (r == 0)
                return false;
        }
    }

    //==========================================================================
    juce::File NamedEvent::getEventsFolder()
    {
        auto folder = runtimeFolder().getChildFile ("events");
        const auto path = folder.getFullPathName().toStdString();
        // An existing folder is accepted as is; on failure a default File is returned, which marks
        // the event invalid.
        if (::mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
            return {};
        return folder;
    }

    juce::String NamedEvent::stateFileNameFor (const juce::String& eventName)
    {
        const char* utf8 = eventName.toRawUTF8();
        std::string encoded;
        static const char* hex = "0123456789ABCDEF";
        for (size_t i = 0; utf8[i] != 0; ++i)
        {
            const auto c = (unsigned char) utf8[i];
            // For example, "my event" encodes to "my%20event.set", and ".x" to "%2Ex.set".
            if (isSafeByte (c, i == 0))
            {
                encoded += (char) c;
            }
            else
            {
                encoded += '%';
                encoded += hex[c >> 4];
                encoded += hex[c & 15];
            }
        }
        // Gives an empty name a file name of its own rather than a bare ".set".
        if (encoded.empty())
            encoded = "%00";

        // Keep within NAME_MAX: long names are cut and made unique by a hash.
        if (encoded.size() > 200)
        {
            // A 64-bit xor-multiply hash of the raw name bytes, so names sharing their first 150
            // encoded characters still get different files.
            uint64_t h = 1469598103934665603ull;
            for (size_t i = 0; utf8[i] != 0; ++i)
                h = (h ^ (unsigned char) utf8[i]) * 1099511628211ull;
            char tail[24];
            std::snprintf (tail, sizeof (tail), "~%016llx", (unsigned long long) h);
            // A name encoding to 300 characters becomes its first 150, then '~' and 16 hex digits:
            // 167 characters before ".set".
            encoded = encoded.substr (0, 150) + tail;
        }
        return juce::String (encoded) + ".set";
    }

    NamedEvent::NamedEvent (const juce::String& eventName, int staleMs)
        : name (eventName),
          folder (getEventsFolder()),
          stateFileName (stateFileNameFor (eventName).toStdString()),
          staleAfterMs (staleMs)
    {
        // An empty folder from getEventsFolder makes every later call return false or failed.
        valid = folder != juce::File();
    }

    NamedEvent::~NamedEvent()
    {
        if (inotifyFd >= 0)
            ::close (inotifyFd);
    }

    juce::File NamedEvent::getStateFile() const
    {
        return valid ? folder.getChildFile (juce::String (stateFileName)) : juce::File();
    }

    bool NamedEvent::set()
    {
        if (! valid)
            return false;

        static std::atomic<unsigned> counter { 0 };
        const auto dir = folder.getFullPathName().toStdString();
        // The pid plus an atomic counter keeps concurrent setters, in other threads or processes,
        // from sharing a temp file.
        const auto temp = dir + "/.t" + std::to_string ((long) ::getpid()) + "." + std::to_string (++counter);
        const auto target = dir + "/" + stateFileName;

        // O_EXCL with O_NOFOLLOW refuses any existing entry or link at the temp name.
        const int fd = ::open (temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        const auto text = std::to_string ((long) ::getpid()) + "\n";
        const bool written = ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
        ::close (fd);
        // rename replaces the state file in one step, so readers never see a half-written pid, and
        // it raises the IN_MOVED_TO event that wait listens for.
        if (! written || ::rename (temp.c_str(), target.c_str()) != 0)
        {
            ::unlink (temp.c_str());
            return false;
        }
        return true;
    }

    bool NamedEvent::reset()
    {
        if (! valid)
            return false;
        const auto target = folder.getFullPathName().toStdString() + "/" + stateFileName;
        // A file already gone still counts as reset.
        return ::unlink (target.c_str()) == 0 || errno == ENOENT;
    }

    bool NamedEvent::isSet()
    {
        if (! valid)
            return false;
        const auto target = folder.getFullPathName().toStdString() + "/" + stateFileName;
        struct stat st {};
        if (::lstat (target.c_str(), &st) != 0)
            return false;

        const auto setAt = (juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
        // With staleAfterMs 5000, a file written 6 s ago is stale; so is anything that is not a
        // regular file.
        bool stale = ! S_ISREG (st.st_mode) || nowMs() - setAt > staleAfterMs;
        if (! stale)
        {
            const long owner = readOwnerPid (target.c_str());
            // kill with signal 0 only probes: ESRCH means the writer is gone, EPERM means it still
            // exists, and an unreadable pid of 0 is not treated as stale.
            stale = owner > 0 && ::kill ((pid_t) owner, 0) != 0 && errno == ESRCH;
        }
        if (stale)
        {
            ::unlink (target.c_str());
            return false;
        }
        return true;
    }

    bool NamedEvent::ensureWatch()
    {
        if (inotifyFd >= 0)
            return true;
        if (! valid)
            return false;
        const int fd = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            return false;
        const auto dir = folder.getFullPathName().toStdString();
        // Only renames into the folder and the loss of the folder itself are watched, since set
        // always arrives by rename.
        if (::inotify_add_watch (fd, dir.c_str(), IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0)
        {
            ::close (fd);
            return false;
        }
        inotifyFd = fd;
        // No events can be queued yet, so the next wait skips draining.
        freshWatch = true;
        return true;
    }

    namespace
    {
        enum WatchNews { nothing = 0, sawSet = 1, lost = 2 };

        /** Reads every queued inotify event; says whether one set our state
            file and whether the watch is gone. */
        int readWatch (int fd, char* buffer, size_t size, const std::string& stateName) noexcept
        {
            int news = nothing;
            for (;;)
            {
                const auto n = ::read (fd, buffer, size);
                if (n <= 0)
                    return news;
                // Records vary in length: each is the fixed header plus len bytes of name, so
                // offset advances by both.
                for (ssize_t offset = 0; offset + (ssize_t) sizeof (inotify_event) <= n;)
                {
                    const auto* e = reinterpret_cast<const inotify_event*> (buffer + offset);
                    // IN_IGNORED follows removal of the watch itself; any of these means the
                    // descriptor will report nothing more.
                    if ((e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0)
                        news |= lost;
                    else if ((e->mask & IN_MOVED_TO) != 0 && e->len > 0 && stateName == e->name)
                        news |= sawSet;
                    offset += (ssize_t) sizeof (inotify_event) + e->len;
                }
            }
        }
    }

    void NamedEvent::drainWatch()
    {
        if (inotifyFd < 0)
            return;
        // Events left from before this wait are thrown away; isSet then decides from the file
        // itself.
        if ((readWatch (inotifyFd, readBuffer, sizeof (readBuffer), stateFileName) & lost) != 0)
        {
            ::close (inotifyFd);
            inotifyFd = -1;
        }
    }

    NamedEvent::WaitResult NamedEvent::wait (LocalEvent* quit, int timeoutMs)
    {
        if (! ensureWatch())
            return WaitResult::failed;
        // The watch exists before isSet runs, so a set landing between that check and poll still
        // leaves an event to wake on.
        if (! freshWatch)
            drainWatch();
        freshWatch = false;
        if (inotifyFd < 0)
            return WaitResult::failed;

        const auto deadline = timeoutMs < 0 ? (juce::int64) -1 : monotonicMs() + timeoutMs;
        for (;;)
        {
            if (isSet())
                return WaitResult::signalled;

            pollfd fds[2] = { { inotifyFd, POLLIN, 0 }, { quit != nullptr ? quit->getDescriptor() : -1, POLLIN, 0 } };
            const int r = ::poll (fds, 2, remainingMs (deadline));
            if (r < 0)
            {
                if (errno == EINTR)
                    continue;
                return WaitResult::failed;
            }
            if (r == 0)
                return WaitResult::timedOut;

            // Without quit the entry's descriptor is -1 and gets no revents, so this branch is
            // only taken when quit was given.
            if ((fds[1].revents & POLLIN) != 0 && quit->consume())
                return WaitResult::quit;

            if (fds[0].revents != 0)
            {
                const int news = readWatch (inotifyFd, readBuffer, sizeof (readBuffer), stateFileName);
                // A rename onto our name ends the wait without rechecking staleness.
                if ((news & sawSet) != 0)
                    return WaitResult::signalled;
                // The folder went away or was replaced, so the watch is closed and the next wait
                // builds a new one.
                if ((news & lost) != 0)
                {
                    ::close (inotifyFd);
                    inotifyFd = -1;
                    return WaitResult::failed;
                }
            }
        }
    }
}
