#include "ProductManager.h"
#include "ProductManagerInternal.h"
#include "ProductManagerJobs.h"
#include "ContentMigration.h"
#include "ProductText.h"

#include "modules/core/Logging.h"

using Tamsor::LogLevel;

void ProductManager::cleanupVarnelContent (const juce::String& presetsFolder)
{
    if (! juce::File::isAbsolutePath (presetsFolder))
    {
        Tamsor::Logging::logMessage ("Refused path outside its folder: " + presetsFolder, LogLevel::warn);
        return;
    }

    // Everything the cleanup moves, renames or deletes must really lie in the
    // library folder that holds the presets folder: a link in it that leads
    // out is neither followed nor touched, and says so in the log.
    const juce::File presets (presetsFolder);
    FolderMap library;
    library.placeholders["$varnel$"] = presets.getParentDirectory().getFullPathName();
    FolderMap::PlaceCheck onDisk (library);
    if (! onDisk.staysInside (presets))
        return;

    migration::cleanUpFactoryContent (presets, migration::factoryPresetList(),
                                      [&onDisk] (const juce::File& place) { return onDisk.staysInside (place); });
}

ProductManager::CleanupVarnelContentJob::CleanupVarnelContentJob (const juce::String& folder)
    : juce::ThreadPoolJob ("CleanupVarnelContentJob"), presetsFolder (folder)
{
    migration::factoryPresetList();   // built here, before the job's thread reads it
}

juce::ThreadPoolJob::JobStatus ProductManager::CleanupVarnelContentJob::runJob()
{
    cleanupVarnelContent (presetsFolder);
    return jobHasFinished;
}

//==============================================================================
void ProductManager::renameContent (const juce::String& oldPath, const juce::String& newPath)
{
    const auto refuse = [&] (const juce::String& why)
    {
        Tamsor::Logging::logMessage ("Rename refused (" + why + "): " + product::printableName (oldPath) + " > "
                                         + product::printableName (newPath), LogLevel::warn);
    };

    if (product::holdsUnfitCharacter (oldPath) || product::holdsUnfitCharacter (newPath))
        return refuse ("a name that can be no file name");

    const auto oldExpanded = expandPlaceholders (oldPath);
    const auto newExpanded = expandPlaceholders (newPath);

    if (! juce::File::isAbsolutePath (oldExpanded) || ! juce::File::isAbsolutePath (newExpanded))
        return refuse ("path does not resolve");

    const juce::File oldPlace (oldExpanded), newPlace (newExpanded);

    if (oldPlace == newPlace)
        return refuse ("same place");
    if (isBelowFolder (oldPlace, newPlace) || isBelowFolder (newPlace, oldPlace))
        return refuse ("one place inside the other");

    // Both places, and every file moved between them, must really lie inside
    // their folders: a link on the way that leads out is not followed.
    FolderMap::PlaceCheck onDisk (folders);
    if (! onDisk.staysInside (oldPath, oldPlace) || ! onDisk.staysInside (newPath, newPlace))
        return refuse ("a link leads outside its folder");

    const auto moved = migration::moveRenamedContent (oldPlace, newPlace, oldPath.endsWithChar ('/'),
                                                      [&] (const juce::File& from, const juce::File& to)
                                                      {
                                                          return onDisk.staysInside (oldPath, from)
                                                              && onDisk.staysInside (newPath, to);
                                                      });

    // The preset lists of the family whose placeholder the old path begins with.
    if (moved.empty() || oldPath.indexOfChar ('$') < 0)
        return;

    const auto family = oldPath.fromFirstOccurrenceOf ("$", false, false);
    if (! family.containsChar ('$'))
        return;

    migration::rewritePresetLists (getUserFolder (family.upToFirstOccurrenceOf ("$", false, false)), moved);
}
