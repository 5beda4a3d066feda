#include "ProductManager.h"
#include "ProductManagerJobs.h"

void ProductManager::moveUserContent (int productId)
{
    logCallNotBuiltYet ("moveUserContent " + juce::String (productId));
}

void ProductManager::mergeContent (int productId)
{
    logCallNotBuiltYet ("mergeContent " + juce::String (productId));
}

void ProductManager::convertFxPresets (int productId)
{
    logCallNotBuiltYet ("convertFxPresets " + juce::String (productId));
}

void ProductManager::convertTranceGatePresets (int productId)
{
    logCallNotBuiltYet ("convertTranceGatePresets " + juce::String (productId));
}

void ProductManager::renameContent (const juce::String& oldPath, const juce::String& newPath)
{
    logCallNotBuiltYet ("renameContent " + oldPath + " > " + newPath);
}

void ProductManager::cleanupVarnelContent (const juce::String& presetsFolder)
{
    logCallNotBuiltYet ("cleanupVarnelContent " + presetsFolder);
}

ProductManager::CleanupVarnelContentJob::CleanupVarnelContentJob (const juce::String& folder)
    : juce::ThreadPoolJob ("CleanupVarnelContentJob"), presetsFolder (folder)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::CleanupVarnelContentJob::runJob()
{
    cleanupVarnelContent (presetsFolder);
    return jobHasFinished;
}
