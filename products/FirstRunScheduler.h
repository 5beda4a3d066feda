#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <vector>

namespace product
{
    /** Decides when a family's first-run check is queued and when the
        automatic updates may start, and counts what holds them back: the
        pending tasks (metadata requests, first-run jobs) and the families
        with a first-run job queued or running. Safe on any thread. */
    class FirstRunScheduler
    {
    public:
        FirstRunScheduler() = default;

        /** Counts a task that holds the automatic updates back until it ends. */
        void beginPendingTask() noexcept;

        /** Ends a counted task. True when it was the last one: the caller then
            decides again (queueFirstRuns / automatic updates). */
        [[nodiscard]] bool endPendingTask() noexcept;

        int getPendingTasks() const noexcept   { return pendingTasks.load(); }

        /** True while a first-run job of the family is queued or running. */
        bool hasFirstRunJob (const juce::String& family) const;

        /** What one decision does. */
        struct Decision
        {
            std::vector<juce::String> firstRuns;   // families to queue a first-run job for
            bool autoUpdates = false;              // start the automatic updates
        };

        /** Every family (in the order given) that is not deep-verified, has
            no first-run job queued or running and is ready (its products'
            states are known; every family when isReady is empty) gets one;
            only when none does,
            the automatic updates run, if they are on and nothing is pending. */
        Decision decide (const std::vector<juce::String>& families,
                         const std::function<bool (const juce::String&)>& isDeepVerified,
                         bool autoUpdate,
                         const std::function<bool (const juce::String&)>& isReady = {}) const;

        /** The hold of one first-run job: from construction it counts as a
            pending task and as the family's first-run job. Both are released
            exactly once: by finish() when the job has done its work, or by the
            destructor when the job is removed before that (a reset, stopAll),
            so that a job that never ran leaves nothing pending. */
        class FirstRun
        {
        public:
            FirstRun (FirstRunScheduler& scheduler, const juce::String& family);
            ~FirstRun();

            /** The job has ended: the family may be queued again from now on,
                then its pending task ends. True when that was the last pending
                task (the caller decides again); false when already released. */
            [[nodiscard]] bool finish();

        private:
            void releaseFamily();

            FirstRunScheduler& scheduler;
            const juce::String family;
            bool familyHeld = true;
            bool pendingHeld = true;

            JUCE_DECLARE_NON_COPYABLE (FirstRun)
        };

    private:
        std::atomic<int> pendingTasks { 0 };
        mutable juce::CriticalSection lock;
        std::map<juce::String, int> firstRunJobs;   // under lock

        JUCE_DECLARE_NON_COPYABLE (FirstRunScheduler)
    };
}
