/*
 * Decides on the message thread which families get a first-run deep verification and whether
 * automatic updates begin, then queues that work on the maintenance pool.
 * triggerFirstRunOrAutoUpdates asks firstRun to decide, then queues one FirstRunJob per chosen
 * family and possibly one TriggerAutoUpdatesJob. Ending a pending task can run the decision again.
 * A FirstRunJob verifies its family's outdated products inline and reports their averaged progress
 * from a timer. It then marks the family deep verified and asks for a fresh decision.
 * TriggerAutoUpdatesJob posts runAutoUpdates back to the message thread, which downloads the
 * outdated products in name order.
 */
#include "ProductManager.h"
#include "ProductManagerJobs.h"
#include "ProductManagerFileJobs.h"
#include "StatusSweep.h"

#include "modules/core/Logging.h"

#include <algorithm>

using Tamsor::LogLevel;

//==============================================================================
void ProductManager::triggerFirstRunOrAutoUpdates()
{
    // The decision reads the family list and the deep-verified marks, which
    // belong to the message thread; a call from a job thread is posted there.
    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        // The weak reference makes the posted call do nothing when the manager is destroyed before
        // it runs.
        juce::WeakReference<ProductManager> weak (this);
        juce::MessageManager::callAsync ([weak]
        {
            if (auto* manager = weak.get())
                manager->triggerFirstRunOrAutoUpdates();
        });
        return;
    }

    // A family's first run waits until the status sweep has given each of
    // its products a state (the automatic updates wait for the whole sweep,
    // which holds a pending task).
    const auto decision = firstRun.decide (table.getFamilies(), [this] (const juce::String& family) { return isDeepVerified (family); },
                                           autoUpdate,
                                           [this] (const juce::String& family)
                                           {
                                               // With no sweep in progress every family counts as
                                               // done, so no first run is held back.
                                               return statusSweep == nullptr || statusSweep->isFamilyDone (family);
                                           });

    for (const auto& family : decision.firstRuns)
        maintenancePool.addJob (new FirstRunJob (*this, family), true);

    if (decision.autoUpdates)
        maintenancePool.addJob (new TriggerAutoUpdatesJob (*this), true);
}

void ProductManager::beginPendingTask()
{
    firstRun.beginPendingTask();
}

void ProductManager::endPendingTask (bool decide)
{
    // The decision runs again only when firstRun reports that this ended the pending tasks and the
    // caller asked for it.
    if (firstRun.endPendingTask() && decide)
        triggerFirstRunOrAutoUpdates();
}

bool ProductManager::hasFirstRunJob (const juce::String& family) const
{
    return firstRun.hasFirstRunJob (family);
}

void ProductManager::runAutoUpdates()
{
    // A missing drive, or folders that cannot be created, stops the whole round before any
    // download starts.
    const auto drives = checkContentDrives();
    if (! drives.ok)
    {
        Tamsor::Logging::logMessage ("Automatic updates stopped: content drive missing for "
                                         + drives.items.joinIntoString (", "),
                                     LogLevel::warn);
        return;
    }

    if (! createContentFolders (false))
    {
        Tamsor::Logging::logMessage ("Automatic updates stopped: content folders can not be created", LogLevel::warn);
        return;
    }

    std::vector<std::pair<int, juce::String>> selected;
    for (const auto id : table.getIds())
    {
        const auto* found = table.find (id);
        if (found == nullptr)
            continue;

        const auto& p = *found;
        // Products in development are skipped even when they are outdated.
        if (p.status != product::Status::outdated || p.inDevelopment)
            continue;

        Tamsor::Logging::logMessage ("Auto updating: " + p.displayName, LogLevel::warn);
        selected.emplace_back (id, product::plainName (p));
    }

    // Case-insensitive natural order, so "Piano 2" downloads before "Piano 10". Stable sorting
    // keeps the table order for equal names.
    std::stable_sort (selected.begin(), selected.end(), [] (const auto& a, const auto& b)
    {
        return a.second.compareNatural (b.second, false) < 0;
    });

    for (const auto& entry : selected)
        download (entry.first, false);
}

//==============================================================================
ProductManager::FirstRunJob::FirstRunJob (ProductManager& owner, const juce::String& familyName)
    : juce::ThreadPoolJob ("FirstRunJob"), manager (owner), family (familyName), hold (owner.firstRun, familyName)
{
}

ProductManager::FirstRunJob::~FirstRunJob()
{
    // Stops the timer so that no progress report reads this job after it is destroyed.
    stopProgressTimer();
}

void ProductManager::FirstRunJob::stopProgressTimer()
{
    if (! isTimerRunning())
        return;

    // Stopped while the message thread is held, so that no progress report
    // is running when the job goes away.
    const juce::MessageManagerLock lock (this);
    stopTimer();
}

juce::ThreadPoolJob::JobStatus ProductManager::FirstRunJob::runJob()
{
    // Reports progress every 250 ms while the verifications below run on this thread.
    startTimer (250);

    std::vector<int> selected;
    {
        // The lock fails when the job is asked to exit, which leaves selected empty so nothing is
        // verified.
        const juce::MessageManagerLock lock (this);
        if (lock.lockWasGained())
        {
            for (const auto id : manager.table.getIds())
            {
                const auto* p = manager.table.find (id);
                if (p != nullptr && p->status == product::Status::outdated && product::fromUtf8 (p->family) == family)
                    selected.push_back (id);
            }
        }
    }

    {
        const juce::ScopedLock sl (progressLock);
        for (const auto id : selected)
            progress[id] = 0.0;
    }

    if (! selected.empty())
    {
        manager.sendActionMessage ("firstrun:start");

        for (const auto id : selected)
        {
            if (! manager.hasProduct (id))
                continue;

            Tamsor::Logging::logMessage ("First run verify of: " + manager.getProduct (id).displayName, LogLevel::info);
            // Runs inline with ticket 0 and without a requirements update, because this job owns
            // the family's products while it runs.
            VerifyJob verifyJob (manager, id, true, false);
            verifyJob.runJob();
        }

        manager.sendActionMessage ("firstrun:end");
    }

    // A job told to exit leaves the family unmarked, so a later decision can queue it again.
    if (! shouldExit())
        manager.setDeepVerified (family);

    // The family's job has ended: a decision from here on may queue it again.
    if (hold.finish())
        manager.triggerFirstRunOrAutoUpdates();

    // Also stops the timer on the normal path, so no status follows the job's end.
    stopProgressTimer();
    return jobHasFinished;
}

void ProductManager::FirstRunJob::timerCallback()
{
    double sum = 0.0;
    int count = 0;
    {
        const juce::ScopedLock sl (progressLock);
        // A product that has gone keeps its last value and still counts. For example, 0.5 and 1.0
        // report 0.75, and an empty map reports 0.
        for (auto& [id, value] : progress)
        {
            if (manager.hasProduct (id))
                value = manager.getProduct (id).taskProgress;
            sum += value;
            ++count;
        }
    }

    manager.sendActionMessage ("firstrun:status:" + juce::String (sum / (count > 0 ? count : 1)));
}

//==============================================================================
ProductManager::TriggerAutoUpdatesJob::TriggerAutoUpdatesJob (ProductManager& owner)
    : juce::ThreadPoolJob ("TriggerAutoUpdatesJob"), manager (owner)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::TriggerAutoUpdatesJob::runJob()
{
    juce::WeakReference<ProductManager> weak (&manager);
    // Posted so that runAutoUpdates reads the table on the message thread. The job itself finishes
    // at once.
    juce::MessageManager::callAsync ([weak]
    {
        if (auto* m = weak.get())
            m->runAutoUpdates();
    });
    return jobHasFinished;
}
