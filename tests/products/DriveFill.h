#pragma once

// What the test programs use to give a drive of the test's own (one nothing
// else writes to) an exact free figure.

#include "ChildProgram.h"
#include "modules/platform/Platform.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace halvane::child
{
    /** The free space of the drive that holds folder once what is written is on it
        (that drive's writeback alone waited for, not every other drive's). */
    inline juce::int64 freeSpaceOnDisk (const juce::File& folder)
    {
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs (fd) != 0)
            say ("error could not sync the drive of " + folder.getFullPathName());
        if (fd >= 0)
            ::close (fd);
        juce::int64 total = 0, free = 0;
        platform::getVolumeSpace (folder, total, free);
        return free;
    }

    /** Fills the drive of folder with files "filler <n>" in it until exactly
        target bytes are free; the free space read back. A filler that took
        more than its bytes (the blocks that map it) is made again smaller. */
    inline juce::int64 fillDriveTo (const juce::File& folder, juce::int64 target, juce::Array<juce::File>& fillers)
    {
        juce::int64 free = freeSpaceOnDisk (folder), overhead = 0;
        for (int attempt = 0; attempt < 20 && free != target; ++attempt)
        {
            if (free < target)
            {
                // The last filler took more than it was asked for: made again smaller.
                if (fillers.isEmpty())
                    break;
                const auto before = free;
                fillers.getLast().deleteFile();
                fillers.removeLast();
                free = freeSpaceOnDisk (folder);
                overhead += target - before;
                continue;
            }
            const auto filler = folder.getChildFile ("filler " + juce::String (fillers.size()));
            const int fd = ::open (filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            const bool made = fd >= 0 && ::fallocate (fd, 0, 0, (off_t) std::max<juce::int64> (1, free - target - overhead)) == 0;
            if (fd >= 0)
                ::close (fd);
            fillers.add (filler);
            if (! made)
                say ("error could not fill " + filler.getFullPathName());
            free = freeSpaceOnDisk (folder);
        }
        return free;
    }

    /** Leaves the free space of the drive of folder (one nothing else writes
        to) in pieces of piece bytes: fills it with files "piece <n>" of that
        size until no more fits, then deletes every other one. Answers the
        pieces left free (0 when no piece could be made). */
    inline int fragmentFreeSpace (const juce::File& folder, juce::int64 piece)
    {
        juce::Array<juce::File> pieces;
        for (;;)
        {
            const auto file = folder.getChildFile ("piece " + juce::String (pieces.size()));
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                break;
            const bool made = ::fallocate (fd, 0, 0, (off_t) piece) == 0;
            ::close (fd);
            if (! made)
            {
                file.deleteFile();
                break;
            }
            pieces.add (file);
        }
        int freed = 0;
        for (int i = 0; i < pieces.size(); i += 2, ++freed)
            pieces.getReference (i).deleteFile();
        freeSpaceOnDisk (folder);
        return freed;
    }
}
