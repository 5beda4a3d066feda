#pragma once

// The hidden temporary files of downloads (".<name>.<hex>.part" beside their
// target). A download that ends normally removes or renames its own; one that
// is killed leaves them behind. These functions find those leftovers and
// remove them without ever touching a file that a download is still writing.

#include <juce_core/juce_core.h>

#include <vector>

namespace product
{
    /** True for a file whose name has the form of a download's temporary file. */
    bool isPartialFile (const juce::File& file);

    /** The temporary files lying directly beside the targets whose names
        make them those targets' own (".<target name>.<hex>.part", a long
        target name cut as Tamsor::partialFileStem cuts it); nothing else in
        those folders. Each folder is listed once. */
    std::vector<juce::File> findPartialFiles (const std::vector<juce::File>& targets);

    /** Removes a temporary file unless a download (in this process or
        another) is writing it; true when it was removed. */
    bool removeUnlessBeingWritten (const juce::File& partialFile);
}
