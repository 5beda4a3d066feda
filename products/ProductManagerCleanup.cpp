#include "ProductManager.h"
#include "ProductManagerInternal.h"
#include "ProductManagerJobs.h"
#include "ContentMigration.h"

#include "modules/core/Logging.h"

using Tamsor::LogLevel;

void ProductManager::cleanupVarnelContent (const juce::String& presetsFolder)
{
    if (! juce::File::isAbsolutePath (presetsFolder))
    {
        Tamsor::Logging::logMessage ("Refused path outside its folder: " + presetsFolder, LogLevel::warn);
        return;
    }

    migration::cleanUpFactoryContent (juce::File (presetsFolder), migration::factoryPresetList());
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
        Tamsor::Logging::logMessage ("Rename refused (" + why + "): " + oldPath + " > " + newPath, LogLevel::warn);
    };

    const auto oldExpanded = expandPlaceholders (oldPath);
    const auto newExpanded = expandPlaceholders (newPath);

    if (! juce::File::isAbsolutePath (oldExpanded) || ! juce::File::isAbsolutePath (newExpanded))
        return refuse ("path does not resolve");

    const juce::File oldPlace (oldExpanded), newPlace (newExpanded);

    if (oldPlace == newPlace)
        return refuse ("same place");
    if (isBelowFolder (oldPlace, newPlace) || isBelowFolder (newPlace, oldPlace))
        return refuse ("one place inside the other");

    const auto moved = migration::moveRenamedContent (oldPlace, newPlace, oldPath.endsWithChar ('/'));

    // The preset lists of the family whose placeholder the old path begins with.
    if (moved.empty() || oldPath.indexOfChar ('$') < 0)
        return;

    const auto family = oldPath.fromFirstOccurrenceOf ("$", false, false);
    if (! family.containsChar ('$'))
        return;

    migration::rewritePresetLists (getUserFolder (family.upToFirstOccurrenceOf ("$", false, false)), moved);
}
