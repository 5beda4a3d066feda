#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <memory>

// Threads and job pools end by finishing their work, never by a kill: JUCE
// stops a thread that outlasts a time limit by force (a pool's destructor
// does so after 5.5 s), and the forced unwind ends the whole process.
namespace Tamsor
{
    /** Waits up to timeoutMs for a thread that has already been asked to exit
        (and whose blocking work has been cancelled), then deletes it. A thread
        still running after the wait is neither killed nor waited for by the
        caller: it is left to finish, and deleted when it has ended. */
    void endThreadWithin (std::unique_ptr<juce::Thread> thread, int timeoutMs);

    /** Takes every job off the pool (the running ones asked to stop) and waits
        for them with no limit; then ends the pool's threads the way they end
        by themselves (each takes one last job that tells it to exit) and waits
        for them. Every job's destructor has run by then, and destroying the
        pool waits for nothing and kills nothing. A job added afterwards never
        runs: it goes with the pool. Not from one of the pool's own jobs. */
    void stopPool (juce::ThreadPool& pool);

    /** stopPool for pools whose jobs may add jobs to each other: every job of
        every pool has ended before the first pool's threads are ended. */
    void stopPools (std::initializer_list<juce::ThreadPool*> pools);

    /** Asks the pool's jobs to stop and gives them up to timeoutMs; then the
        pool is stopped and deleted at once, or, while a job still runs, handed
        off: it is stopped and deleted on a thread of its own once its jobs
        have ended. For jobs that need nothing of the caller's any more. */
    void endPoolWithin (std::unique_ptr<juce::ThreadPool> pool, int timeoutMs);

    /** Waits, with no limit, until every thread and pool left to finish by
        endThreadWithin and endPoolWithin has ended: the program's last step,
        so that none of them still runs while the process winds down (its
        exit waits for them too, in any program, before the statics go). */
    void waitForThreadsLeftToFinish();

    /** Threads and pools left to finish that have not ended yet (tests). */
    int getNumThreadsLeftToFinish();
}
