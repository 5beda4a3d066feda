// The first-run scheduler on its own: what holds the automatic updates back,
// which families get a first-run job, and jobs removed before they ran.

#include "products/FirstRunScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <thread>

using product::FirstRunScheduler;

namespace
{
    std::vector<juce::String> names (std::initializer_list<const char*> list)
    {
        return { list.begin(), list.end() };
    }
}

TEST (FirstRunSchedulerTest, TheLastPendingTaskToEndAsksForADecision)
{
    FirstRunScheduler s;
    s.beginPendingTask();
    s.beginPendingTask();
    EXPECT_FALSE (s.endPendingTask());
    EXPECT_EQ (s.getPendingTasks(), 1);
    EXPECT_TRUE (s.endPendingTask());
    EXPECT_EQ (s.getPendingTasks(), 0);

    // A first-run job counts among the pending tasks.
    FirstRunScheduler::FirstRun job (s, "Alpha");
    s.beginPendingTask();
    EXPECT_FALSE (s.endPendingTask());
    EXPECT_TRUE (job.finish());
}

TEST (FirstRunSchedulerTest, Decisions)
{
    struct Case
    {
        const char* name;
        std::vector<juce::String> families;
        std::set<juce::String> verified;
        std::vector<juce::String> running;   // families holding a first-run job
        int pending;                         // other pending tasks
        bool autoUpdate;
        std::vector<juce::String> firstRuns;
        bool autoUpdates;
    };
    const Case cases[] = {
        { "no families, updates on",        {},                          {},                  {},          0, true,  {},                         true },
        { "updates off",                    {},                          {},                  {},          0, false, {},                         false },
        { "a task pending",                 {},                          {},                  {},          1, true,  {},                         false },
        { "unverified families, in order",  names ({ "Beta", "Alpha" }), {},                  {},          0, true,  names ({ "Beta", "Alpha" }), false },
        { "verified families are skipped",  names ({ "Alpha", "Beta" }), { "Alpha" },         {},          0, true,  names ({ "Beta" }),          false },
        { "all verified",                   names ({ "Alpha", "Beta" }), { "Alpha", "Beta" }, {},          0, true,  {},                         true },
        { "a queued job is not repeated",   names ({ "Alpha", "Beta" }), { "Beta" },          names ({ "Alpha" }), 0, true, {},                  false },
        { "a name listed twice: one job",   names ({ "Alpha", "Alpha" }), {},                 {},          0, true,  names ({ "Alpha" }),         false },
        { "the family name is exact",       names ({ "alpha" }),         {},                  names ({ "Alpha" }), 0, true, names ({ "alpha" }),  false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FirstRunScheduler s;
        std::vector<std::unique_ptr<FirstRunScheduler::FirstRun>> jobs;
        for (const auto& f : c.running)
            jobs.push_back (std::make_unique<FirstRunScheduler::FirstRun> (s, f));
        for (int i = 0; i < c.pending; ++i)
            s.beginPendingTask();

        const auto d = s.decide (c.families, [&c] (const juce::String& f) { return c.verified.count (f) > 0; }, c.autoUpdate);
        EXPECT_EQ (d.firstRuns, c.firstRuns);
        EXPECT_EQ (d.autoUpdates, c.autoUpdates);
    }
}

TEST (FirstRunSchedulerTest, AJobRemovedBeforeItRanLeavesNothingPending)
{
    FirstRunScheduler s;
    const auto verifiedNone = [] (const juce::String&) { return false; };

    // A metadata request is out while the families' jobs are queued; a reset
    // deletes both jobs before either ran.
    s.beginPendingTask();
    auto alpha = std::make_optional<FirstRunScheduler::FirstRun> (s, "Alpha");
    auto beta = std::make_optional<FirstRunScheduler::FirstRun> (s, "Beta");
    EXPECT_EQ (s.getPendingTasks(), 3);
    EXPECT_TRUE (s.hasFirstRunJob ("Alpha"));
    EXPECT_TRUE (s.decide (names ({ "Alpha", "Beta" }), verifiedNone, true).firstRuns.empty());

    alpha.reset();
    beta.reset();
    EXPECT_FALSE (s.hasFirstRunJob ("Alpha"));
    EXPECT_FALSE (s.hasFirstRunJob ("Beta"));
    EXPECT_EQ (s.getPendingTasks(), 1);

    // The request's end is the last one again: the updates may be decided on.
    EXPECT_TRUE (s.endPendingTask());
    const auto d = s.decide (names ({ "Alpha" }), [] (const juce::String&) { return true; }, true);
    EXPECT_TRUE (d.autoUpdates);

    // And the families may be queued again.
    EXPECT_EQ (s.decide (names ({ "Alpha", "Beta" }), verifiedNone, true).firstRuns, names ({ "Alpha", "Beta" }));
}

TEST (FirstRunSchedulerTest, AFinishedJobReleasesOnceAndItsFamilyFirst)
{
    FirstRunScheduler s;
    {
        FirstRunScheduler::FirstRun first (s, "Alpha");
        FirstRunScheduler::FirstRun second (s, "Alpha");
        EXPECT_FALSE (first.finish());             // the second still counts
        EXPECT_TRUE (s.hasFirstRunJob ("Alpha"));
        EXPECT_FALSE (first.finish());             // already released
        EXPECT_EQ (s.getPendingTasks(), 1);
        EXPECT_TRUE (second.finish());
        EXPECT_FALSE (s.hasFirstRunJob ("Alpha"));
    }
    // Deleting finished jobs releases nothing more.
    EXPECT_EQ (s.getPendingTasks(), 0);
    s.beginPendingTask();
    EXPECT_TRUE (s.endPendingTask());
}

// Jobs end on pool threads while the message thread asks: run under ./test --tsan.
TEST (FirstRunSchedulerTest, JobsEndingOnManyThreadsKeepTheCountExact)
{
    FirstRunScheduler s;
    constexpr int threadCount = 8, jobsPerThread = 200;

    for (int round = 0; round < 5; ++round)
    {
        std::atomic<int> lastCount { 0 };
        std::atomic<bool> done { false };
        s.beginPendingTask();   // held until every job exists, like a request still out

        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back ([&s, &lastCount, t]
            {
                const juce::String family ("Family " + juce::String (t % 3));
                for (int i = 0; i < jobsPerThread; ++i)
                {
                    FirstRunScheduler::FirstRun job (s, family);
                    if (i % 2 == 0 && job.finish())
                        lastCount++;
                    // odd ones are deleted unrun
                }
            });

        std::thread reader ([&s, &done]
        {
            while (! done)
                (void) s.hasFirstRunJob ("Family 1");
        });

        for (auto& t : threads)
            t.join();
        done = true;
        reader.join();

        EXPECT_EQ (lastCount.load(), 0);   // the held task kept the count above zero
        EXPECT_TRUE (s.endPendingTask());
        EXPECT_EQ (s.getPendingTasks(), 0);
        for (int f = 0; f < 3; ++f)
            EXPECT_FALSE (s.hasFirstRunJob ("Family " + juce::String (f)));
    }
}
