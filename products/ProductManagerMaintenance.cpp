#include "ProductManager.h"
#include "ProductManagerJobs.h"

#include "modules/core/Logging.h"

void logCallNotBuiltYet (const juce::String& call)
{
    Tamsor::Logging::logMessage ("Not built yet: " + call, Tamsor::LogLevel::dlog);
}

void ProductManager::addAutoDownload (const juce::String& destination, const juce::String& url)
{
    autoDownloads.emplace_back (destination, url);
    runAutoDownload (destination, url);
}

void ProductManager::runAutoDownload (const juce::String& destination, const juce::String& url)
{
    juce::ignoreUnused (url);
    logCallNotBuiltYet ("runAutoDownload " + destination);
}

void ProductManager::deleteFiles (const juce::StringArray& paths)
{
    logCallNotBuiltYet ("deleteFiles " + paths.joinIntoString (", "));
}
