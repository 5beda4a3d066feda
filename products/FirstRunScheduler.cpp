#include "FirstRunScheduler.h"

#include <algorithm>

namespace product
{
    void FirstRunScheduler::beginPendingTask() noexcept
    {
        ++pendingTasks;
    }

    bool FirstRunScheduler::endPendingTask() noexcept
    {
        const auto left = --pendingTasks;
        jassert (left >= 0);
        return left == 0;
    }

    bool FirstRunScheduler::hasFirstRunJob (const juce::String& family) const
    {
        const juce::ScopedLock sl (lock);
        const auto it = firstRunJobs.find (family);
        return it != firstRunJobs.end() && it->second > 0;
    }

    FirstRunScheduler::Decision FirstRunScheduler::decide (const std::vector<juce::String>& families,
                                                           const std::function<bool (const juce::String&)>& isDeepVerified,
                                                           bool autoUpdate,
                                                           const std::function<bool (const juce::String&)>& isReady) const
    {
        Decision decision;
        for (const auto& family : families)
        {
            if (isReady != nullptr && ! isReady (family))
                continue;

            // A family whose first-run job is still queued or running (its
            // "firstrun:end" may arrive before its mark is written) gets no second one.
            if (isDeepVerified (family) || hasFirstRunJob (family))
                continue;

            if (std::find (decision.firstRuns.begin(), decision.firstRuns.end(), family) == decision.firstRuns.end())
                decision.firstRuns.push_back (family);
        }

        decision.autoUpdates = decision.firstRuns.empty() && autoUpdate && pendingTasks.load() == 0;
        return decision;
    }

    //==========================================================================
    FirstRunScheduler::FirstRun::FirstRun (FirstRunScheduler& owner, const juce::String& familyName)
        : scheduler (owner), family (familyName)
    {
        scheduler.beginPendingTask();

        const juce::ScopedLock sl (scheduler.lock);
        ++scheduler.firstRunJobs[family];
    }

    FirstRunScheduler::FirstRun::~FirstRun()
    {
        // Removed before it ended: no decision is made from here, but nothing
        // waits for this job any longer.
        releaseFamily();
        if (pendingHeld)
            (void) scheduler.endPendingTask();
    }

    void FirstRunScheduler::FirstRun::releaseFamily()
    {
        if (! familyHeld)
            return;

        familyHeld = false;
        const juce::ScopedLock sl (scheduler.lock);
        const auto it = scheduler.firstRunJobs.find (family);
        if (it != scheduler.firstRunJobs.end() && --it->second <= 0)
            scheduler.firstRunJobs.erase (it);
    }

    bool FirstRunScheduler::FirstRun::finish()
    {
        // The family goes first: a decision made once the count has dropped
        // may queue it again.
        releaseFamily();

        if (! pendingHeld)
            return false;

        pendingHeld = false;
        return scheduler.endPendingTask();
    }
}
