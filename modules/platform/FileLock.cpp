/*
 * Holds an exclusive flock on one file through a single descriptor that the object owns, closed on
 * release, on destruction or when another lock is moved over it. createNew, tryLock and waitFor
 * each open the file in their own way, take the lock and hand the descriptor to the private
 * constructor; a failure closes the descriptor and returns an object that holds nothing. Writes go
 * through that same descriptor. Their failures record in a thread-local flag whether the file
 * system ran out of room, which lastFailureWasNoSpace reads back.
 */
#include "FileLock.h"
#include "PlatformInternal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
    namespace
    {
        // Kept per thread, so one thread's failure never shows in another thread's query; a
        // successful createNew clears it.
        thread_local bool lastNoSpace = false;

        // EDQUOT counts as no room too, since a used-up quota stops writing just as a full disk
        // does.
        void noteFailure (int error) noexcept
        {
            lastNoSpace = error == ENOSPC || error == EDQUOT;
        }

        /** Writes every byte, at the file position (position < 0) or at the
            given one, going on after interrupted and short writes. */
        bool writeFully (int fd, const void* data, size_t size, juce::int64 position)
        {
            auto* bytes = static_cast<const char*> (data);

            while (size > 0)
            {
                // A negative position selects write, which moves the descriptor's file position;
                // otherwise pwrite leaves that position alone.
                const ssize_t n = position < 0 ? ::write (fd, bytes, size)
                                               : ::pwrite (fd, bytes, size, (off_t) position);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                {
                    // A write that moves zero bytes makes no progress and is reported as no space
                    // rather than retried forever.
                    noteFailure (n < 0 ? errno : ENOSPC);
                    return false;
                }
                bytes += n;
                size -= (size_t) n;
                // Only the explicit position is advanced here; write advances the descriptor's own
                // position itself.
                if (position >= 0)
                    position += n;
            }

            return true;
        }

        int lockWithoutWaiting (int fd)
        {
            int rc;
            // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK; only
            // interruptions are retried.
            while ((rc = ::flock (fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
            return rc;
        }

        /** True when the path still names the file open at fd (not removed or
            replaced meanwhile). */
        bool pathStillNames (const juce::File& file, int fd)
        {
            struct stat open {}, named {};
            // Compared by device and inode, with lstat so that a symbolic link put in the file's
            // place does not count as the same file.
            return ::fstat (fd, &open) == 0 && ::lstat (file.getFullPathName().toRawUTF8(), &named) == 0
                && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
        }
    }

    ExclusiveFileLock::~ExclusiveFileLock()
    {
        release();
    }

    ExclusiveFileLock::ExclusiveFileLock (ExclusiveFileLock&& other) noexcept : fd (other.fd)
    {
        other.fd = -1;
    }

    ExclusiveFileLock& ExclusiveFileLock::operator= (ExclusiveFileLock&& other) noexcept
    {
        // Releasing first drops any lock this object held; the self check keeps a self-move from
        // closing its own descriptor.
        if (this != &other)
        {
            release();
            fd = other.fd;
            other.fd = -1;
        }
        return *this;
    }

    void ExclusiveFileLock::release()
    {
        if (fd >= 0)
        {
            // Closing the only descriptor of the open file drops its lock.
            ::close (fd);
            fd = -1;
        }
    }

    bool ExclusiveFileLock::lastFailureWasNoSpace() noexcept
    {
        return lastNoSpace;
    }

    bool ExclusiveFileLock::write (const void* data, size_t size)
    {
        return fd >= 0 && writeFully (fd, data, size, -1);
    }

    bool ExclusiveFileLock::writeAt (const void* data, size_t size, juce::int64 position)
    {
        return fd >= 0 && position >= 0 && writeFully (fd, data, size, position);
    }

    bool ExclusiveFileLock::setModificationTime (juce::int64 ms)
    {
        if (fd < 0)
            return false;

        // Rounds toward minus infinity so the remainder stays within 0..999 ms: 1500 gives 1 s and
        // 500000000 ns, and -1500 gives -2 s and 500000000 ns.
        const auto seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        // UTIME_OMIT leaves the access time as it is, so only the modification time changes.
        const timespec times[2] = { { 0, UTIME_OMIT }, { (time_t) seconds, (long) (ms - seconds * 1000) * 1000000L } };
        return ::futimens (fd, times) == 0;
    }

    FileIdentity ExclusiveFileLock::identity() const
    {
        struct stat st {};
        if (fd < 0 || ::fstat (fd, &st) != 0)
            return {};
        return { (std::uint64_t) st.st_dev, (std::uint64_t) st.st_ino };
    }

    ExclusiveFileLock ExclusiveFileLock::createNew (const juce::File& file)
    {
        const auto* path = file.getFullPathName().toRawUTF8();
        const bool refused = detail::nameRefusedForTests (path);
        const int fd = refused ? -1 : ::open (path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
        {
            // A name refused by the length limit is recorded as too long, just like a real
            // ENAMETOOLONG from open.
            const int error = refused ? ENAMETOOLONG : errno;
            noteFailure (error);
            detail::noteFileFailure (error);
            return {};
        }
        lastNoSpace = false;
        detail::noteFileFailure (0);

        // Any other lock failure, as on a file system without flock, keeps the new file held
        // unlocked.
        if (lockWithoutWaiting (fd) != 0 && errno == EWOULDBLOCK)
        {
            // Someone cleaning up holds it for removal: give the name up.
            ::close (fd);
            return {};
        }

        // The lock came after a clean-up had removed the new file: not ours any more.
        if (! pathStillNames (file, fd))
        {
            ::close (fd);
            return {};
        }

        return ExclusiveFileLock (fd);
    }

    ExclusiveFileLock ExclusiveFileLock::tryLock (const juce::File& file)
    {
        // O_NONBLOCK keeps a FIFO at the path from blocking the open, O_NOFOLLOW refuses a final
        // symbolic link, and the S_ISREG check below turns away anything but a regular file.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return {};

        struct stat st {};
        // The path check comes after the lock, so a file removed or replaced at that path before
        // the lock was taken is let go.
        if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode) || lockWithoutWaiting (fd) != 0 || ! pathStillNames (file, fd))
        {
            ::close (fd);
            return {};
        }

        return ExclusiveFileLock (fd);
    }

    ExclusiveFileLock ExclusiveFileLock::waitFor (const juce::File& file)
    {
        // Read-write and created when missing; unlike tryLock, this follows links and blocks until
        // the lock is free.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return {};

        // On a file system without locks the file is held unlocked, as by createNew.
        while (::flock (fd, LOCK_EX) != 0 && errno == EINTR) {}
        return ExclusiveFileLock (fd);
    }
}
