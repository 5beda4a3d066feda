#pragma once

#include "ProductManager.h"
#include "ProductManagerInternal.h"

/** Brings an old factory library of the flagship into the current layout. */
class ProductManager::CleanupVarnelContentJob : public juce::ThreadPoolJob
{
public:
    explicit CleanupVarnelContentJob (const juce::String& presetsFolder);
    JobStatus runJob() override;

private:
    juce::String presetsFolder;
};

/** The first-run check of one family: verifies its outdated products with
    full content checks, reports the progress, then marks the family. */
class ProductManager::FirstRunJob : public juce::ThreadPoolJob,
                                    private juce::Timer
{
public:
    FirstRunJob (ProductManager& manager, const juce::String& family);
    ~FirstRunJob() override;
    JobStatus runJob() override;

private:
    void timerCallback() override;
    void stopProgressTimer();

    ProductManager& manager;
    juce::String family;
    // Counted as a pending task and as the family's first-run job until it
    // has run, or until it is deleted unrun.
    product::FirstRunScheduler::FirstRun hold;
    juce::CriticalSection progressLock;
    std::unordered_map<int, double> progress;
};

/** Hands the automatic updates to the message thread once every maintenance
    job queued before it has finished. */
class ProductManager::TriggerAutoUpdatesJob : public juce::ThreadPoolJob
{
public:
    explicit TriggerAutoUpdatesJob (ProductManager& manager);
    JobStatus runJob() override;

private:
    ProductManager& manager;
};
