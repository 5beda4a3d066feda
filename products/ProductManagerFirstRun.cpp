#include "ProductManager.h"
#include "ProductManagerJobs.h"

void ProductManager::triggerFirstRunOrAutoUpdates()
{
    logCallNotBuiltYet ("triggerFirstRunOrAutoUpdates");
}

void ProductManager::beginPendingTask()
{
    ++pendingTasks;
}

void ProductManager::endPendingTask()
{
    if (--pendingTasks == 0)
        triggerFirstRunOrAutoUpdates();
}

ProductManager::FirstRunJob::FirstRunJob (ProductManager& owner, const juce::String& familyName)
    : juce::ThreadPoolJob ("FirstRunJob"), manager (owner), family (familyName)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::FirstRunJob::runJob()
{
    logCallNotBuiltYet ("FirstRunJob " + family);
    --manager.pendingTasks;
    return jobHasFinished;
}
