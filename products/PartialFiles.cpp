#include "PartialFiles.h"
#include "ProductText.h"
#include "ProductManager.h"

#include "modules/Network/MultiplexedCurl.h"
#include "modules/core/Logging.h"
#include "modules/platform/FileLock.h"

#include <unordered_set>

namespace product
{
    bool isPartialFile (const juce::File& file)
    {
        return Tamsor::isPartialFileName (file.getFileName());
    }

    std::vector<juce::File> findPartialFiles (const std::vector<juce::File>& targets)
    {
        const auto prefixOf = [] (const juce::File& folder)
        {
            auto prefix = folder.getFullPathName();
            if (! prefix.endsWithChar ('/'))
                prefix << '/';
            return prefix;
        };

        // Thousands of targets share a few folders: the folders are looked
        // into once each, and a partial file counts when its target is listed
        // (a long target name by the start of it that its partial files carry).
        std::unordered_set<juce::String> wanted;
        std::vector<juce::File> folders;
        std::unordered_set<juce::String> seenFolders;

        for (const auto& target : targets)
        {
            if (target == juce::File())
                continue;

            auto folder = target.getParentDirectory();
            wanted.insert (prefixOf (folder) + Tamsor::partialFileStem (target));
            if (seenFolders.insert (folder.getFullPathName()).second)
                folders.push_back (std::move (folder));
        }

        std::vector<juce::File> found;

        for (const auto& folder : folders)
        {
            if (! folder.isDirectory())
                continue;

            const auto prefix = prefixOf (folder);

            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*.part", juce::File::findFiles,
                                                                    juce::File::FollowSymlinks::no))
            {
                juce::String targetName;
                const auto file = entry.getFile();
                if (Tamsor::isPartialFileName (file.getFileName(), &targetName)
                    && wanted.count (prefix + targetName) > 0
                    && ! file.isSymbolicLink())
                    found.push_back (file);
            }
        }

        return found;
    }

    bool removeUnlessBeingWritten (const juce::File& partialFile)
    {
        // A writer holds its file's lock from creation until the file is
        // renamed or removed; holding the lock ourselves, no writer has it.
        const auto lock = platform::ExclusiveFileLock::tryLock (partialFile);
        return lock.isHeld() && partialFile.deleteFile();
    }
}

//==============================================================================
bool ProductManager::removeStalePartialFiles (const std::vector<juce::File>& targets)
{
    const auto candidates = product::findPartialFiles (targets);
    if (candidates.empty())
        return true;

    // However it is named, a file that some product lists is none of ours;
    // while some product's list is not known, any of them may be one.
    std::vector<juce::File> unlisted;
    {
        const auto listed = listedPaths.read();
        for (const auto& c : candidates)
            if (! listed.contains (product::pathKey (c.getFullPathName())))
                unlisted.push_back (c);
        if (! unlisted.empty() && ! listed.allKnown())
            return false;
    }

    // Only what really lies inside a folder of ours goes: a folder reached
    // through a link that leads out is left as it is.
    const auto places = getFolderSnapshot();
    FolderMap::PlaceCheck onDisk (places);

    for (const auto& c : unlisted)
        if (onDisk.staysInside (c) && product::removeUnlessBeingWritten (c))
            logPartialFileRemoved (c);

    return true;
}

void ProductManager::logPartialFileRemoved (const juce::File& file)
{
    Tamsor::Logging::logMessage ("Removed the partial file of an interrupted download: "
                                     + product::printableName (file.getFullPathName()),
                                 Tamsor::LogLevel::info);
}
