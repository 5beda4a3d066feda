#pragma once

#include "Platform.h"

#include <juce_core/juce_core.h>

namespace platform
{
    /** An exclusive advisory lock (flock) on one file, held while the object
        lives. Locks taken through separate objects exclude each other, in this
        process as between processes, and the system drops a lock as soon as
        its process is gone, however it ended. */
    class ExclusiveFileLock
    {
    public:
        ExclusiveFileLock() = default;
        ~ExclusiveFileLock();

        ExclusiveFileLock (ExclusiveFileLock&& other) noexcept;
        ExclusiveFileLock& operator= (ExclusiveFileLock&& other) noexcept;
        ExclusiveFileLock (const ExclusiveFileLock&) = delete;
        ExclusiveFileLock& operator= (const ExclusiveFileLock&) = delete;

        /** Creates the file (mode 0644 minus the umask), which must not exist
            yet, and locks it. Holds nothing when the name is taken, the file
            cannot be made, or it was removed again before the lock was had.
            On a file system without locks the new file is held unlocked. */
        static ExclusiveFileLock createNew (const juce::File& file);

        /** Locks an existing regular file (not through a symbolic link)
            without waiting. Holds nothing when someone else holds its lock or
            the file is gone. While held, the lock is on the file that is at
            that path. */
        static ExclusiveFileLock tryLock (const juce::File& file);

        /** Locks a file that stands beside what it guards, making it (mode
            0600) when missing, and waits while another holder has it. Holds
            nothing when the file cannot be opened; on a file system without
            locks the file is held unlocked. Such a file is never removed, so
            the lock is always on the file at that path. */
        static ExclusiveFileLock waitFor (const juce::File& file);

        bool isHeld() const noexcept   { return fd >= 0; }

        /** True when the last createNew, write or writeAt of this thread
            failed because the file system had no room left (no space, no
            free inode, or the user's quota used up). */
        static bool lastFailureWasNoSpace() noexcept;

        /** Appends bytes to a file made by createNew, through the lock's own
            descriptor. False when they could not all be written (disk full,
            size limit) or no lock is held. */
        bool write (const void* data, size_t size);

        /** Writes bytes at a position of a file made by createNew, through the
            lock's own descriptor, leaving the file position alone: several
            threads may write different parts at once. False as for write. */
        bool writeAt (const void* data, size_t size, juce::int64 position);

        /** Sets the held file's modification time (milliseconds since 1970),
            leaving its access time. */
        bool setModificationTime (juce::int64 millisecondsSince1970);

        /** Which file the lock is held on (unknown when none is held); it
            stays that file's identity when the file is renamed. */
        FileIdentity identity() const;

        /** Drops the lock (nothing when none is held). */
        void release();

    private:
        explicit ExclusiveFileLock (int descriptor) noexcept : fd (descriptor) {}
        int fd = -1;
    };
}
