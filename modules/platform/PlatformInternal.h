#pragma once

// Helpers shared by the platform sources; not part of the platform interface.

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <utility>
#include <vector>

namespace platform
{
    struct DriveMark;
}

namespace platform::detail
{
    /** True when the folder open at fd lies on the marked drive (see
        isFolderOnDrive): what was opened is looked at, not its path. */
    bool isOpenFolderOnDrive (int fd, const DriveMark& mark);

    /** The variable's value, or nothing when it is unset or empty. */
    std::optional<std::string> getEnv (const char* name);

    /** An absolute juce::File for a path; relative paths are taken from the working directory. */
    juce::File fileFromPath (const std::string& path);

    juce::File envFolder (const char* name, const std::function<juce::File()>& fallback);

    juce::File ensurePrivateFolder (const std::string& base, const std::string& name);

    /** Notes for lastFailureWasNameTooLong what the last file operation of
        this thread ended with (an errno value, 0 for success). */
    void noteFileFailure (int error) noexcept;

    /** True when limitNamesBelowForTests refuses a name of the path (a
        NUL-terminated absolute path); false at once when no limit is set. */
    bool nameRefusedForTests (const char* path);

    /** Held while a folder is listed, while its times are read for a copy or
        set, and while it is removed (shared with other holders); held alone by
        a write check that makes named entries in the folder (probeFolderWritable
        where the file system makes no unnamed files). So no walk sees such
        an entry, nor the times it gives the folder for a moment, and no
        removal finds the folder not empty for it. Folders share a fixed set
        of locks by their identity: a thread never holds two at once. */
    class FolderListingLock
    {
    public:
        /** The lock of the folder open at folder (nothing is held when it
            cannot be looked at), or of the folder lstat described. */
        explicit FolderListingLock (int folder, bool alone = false);
        explicit FolderListingLock (const struct stat& folder, bool alone = false);
        ~FolderListingLock();

        FolderListingLock (const FolderListingLock&) = delete;
        FolderListingLock& operator= (const FolderListingLock&) = delete;

    private:
        void take (const struct stat& folder, bool alone);
        void* held = nullptr;
    };

    /** Lists the entries of the folder open at dir (names and the types the
        listing tells), "." and ".." left out, under the folder's listing
        lock; with folder, also the folder's own status, taken under the same
        lock. errno is set when the listing failed. */
    bool listEntries (int dir, std::vector<std::pair<std::string, unsigned char>>& entries, struct stat* folder = nullptr);

    /** unlinkat (dir, name, AT_REMOVEDIR) under the listing lock of that
        folder: 0, or -1 with errno set. */
    int removeEmptyFolder (int dir, const char* name);

    /** Milliseconds on the monotonic clock (deadlines that a clock change cannot move). */
    inline juce::int64 monotonicMs() noexcept
    {
        timespec ts {};
        ::clock_gettime (CLOCK_MONOTONIC, &ts);
        return (juce::int64) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    }

    /** A poll() timeout for a deadline on the monotonic clock: -1 for none (deadline < 0),
        else the milliseconds left, never negative. */
    inline int remainingMs (juce::int64 deadline) noexcept
    {
        if (deadline < 0)
            return -1;
        return (int) juce::jlimit ((juce::int64) 0, (juce::int64) 0x7fffffff, deadline - monotonicMs());
    }
}
