#include "ThreadEnding.h"

#include "Logging.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace Tamsor
{
    namespace
    {
        // What was left to finish on a thread of its own and has not ended
        // yet. Never destroyed: a thread that has just ended may still be
        // telling so while the process winds down.
        struct LeftToFinish
        {
            std::mutex lock;
            std::condition_variable changed;
            int count = 0;
        };

        LeftToFinish& left()
        {
            static auto* state = new LeftToFinish();
            return *state;
        }

        /** Waits until nothing left to finish still runs. Also the process's
            last step at its exit: what was left still uses what the exit takes
            apart (the framework's statics), so it ends first. */
        void waitUntilNoneLeft()
        {
            auto& state = left();
            std::unique_lock<std::mutex> l (state.lock);
            state.changed.wait (l, [&state] { return state.count == 0; });
        }

        /** Runs finish on a thread nobody joins, counted until it has ended; on
            the caller's thread when no thread can be made. */
        void leaveToFinish (std::function<void()> finish)
        {
            {
                const std::lock_guard<std::mutex> l (left().lock);
                // Registered when the first of a run of them is left, so that it
                // runs before the statics made until then are destroyed.
                if (left().count++ == 0)
                    std::atexit (waitUntilNoneLeft);
            }

            const auto ended = []
            {
                const std::lock_guard<std::mutex> l (left().lock);
                --left().count;
                left().changed.notify_all();
            };

            auto work = std::make_shared<std::function<void()>> (std::move (finish));
            try
            {
                std::thread ([work, ended]
                {
                    (*work)();
                    *work = nullptr;   // what it owns goes before it counts as ended
                    ended();
                }).detach();
            }
            catch (const std::system_error&)
            {
                (*work)();
                *work = nullptr;
                ended();
            }
        }

        //======================================================================
        /** What the last jobs of one pool's threads share. */
        struct Retirement
        {
            std::mutex lock;
            std::condition_variable changed;
            std::vector<juce::Thread*> retired;   // the threads told to exit
            int lost = 0;                         // last jobs taken off the pool unrun
        };

        /** A thread's last job: it tells its own thread to exit, which then
            ends as soon as the job returns, before it can take another. */
        class LastJob : public juce::ThreadPoolJob
        {
        public:
            explicit LastJob (std::shared_ptr<Retirement> r) : juce::ThreadPoolJob ("Last job"), retirement (std::move (r)) {}

            ~LastJob() override
            {
                if (ran)
                    return;
                // Someone emptied the pool before it ran: another takes its place.
                {
                    const std::lock_guard<std::mutex> l (retirement->lock);
                    ++retirement->lost;
                }
                retirement->changed.notify_all();
            }

            JobStatus runJob() override
            {
                ran = true;
                auto* thread = juce::Thread::getCurrentThread();
                if (thread != nullptr)
                    thread->signalThreadShouldExit();
                {
                    const std::lock_guard<std::mutex> l (retirement->lock);
                    retirement->retired.push_back (thread);
                }
                retirement->changed.notify_all();
                return jobHasFinished;
            }

        private:
            std::shared_ptr<Retirement> retirement;
            bool ran = false;
        };

        struct AllButLastJobs : juce::ThreadPool::JobSelector
        {
            bool isJobSuitable (juce::ThreadPoolJob* job) override   { return dynamic_cast<LastJob*> (job) == nullptr; }
        };

        /** Waits with no limit until the pool has no job left. */
        void emptyPool (juce::ThreadPool& pool)
        {
            while (! pool.removeAllJobs (true, 5000))
                Logging::logMessage ("Waiting for background jobs to stop: " + pool.getNamesOfAllJobs (true).joinIntoString (", "),
                                     LogLevel::warn);
        }

        void retireThreads (juce::ThreadPool& pool)
        {
            const int threads = pool.getNumThreads();
            auto retirement = std::make_shared<Retirement>();
            int toAdd = threads;
            AllButLastJobs others;

            std::unique_lock<std::mutex> l (retirement->lock);
            while ((int) retirement->retired.size() < threads)
            {
                toAdd += std::exchange (retirement->lost, 0);
                if (toAdd > 0)
                {
                    l.unlock();
                    for (; toAdd > 0; --toAdd)
                        pool.addJob (new LastJob (retirement), true);
                    l.lock();
                    continue;
                }

                // A job added meanwhile runs before the last ones: it is asked
                // to stop too (one not begun goes at once).
                l.unlock();
                pool.removeAllJobs (true, 0, &others);
                l.lock();
                retirement->changed.wait_for (l, std::chrono::milliseconds (20));
            }
            const auto retired = retirement->retired;
            l.unlock();

            for (auto* thread : retired)
                if (thread != nullptr)
                    thread->waitForThreadToExit (-1);
        }
    }

    //==========================================================================
    void endThreadWithin (std::unique_ptr<juce::Thread> thread, int timeoutMs)
    {
        if (thread == nullptr || thread->waitForThreadToExit (timeoutMs))
            return;

        Logging::logMessage ("Thread " + thread->getThreadName() + " did not end within " + juce::String (timeoutMs)
                                 + " ms; it is left to finish",
                             LogLevel::warn);

        leaveToFinish ([t = std::shared_ptr<juce::Thread> (std::move (thread))]
        {
            t->waitForThreadToExit (-1);
        });
    }

    void stopPool (juce::ThreadPool& pool)
    {
        stopPools ({ &pool });
    }

    void stopPools (std::initializer_list<juce::ThreadPool*> pools)
    {
        // A job of one pool may have queued a job on another that was emptied
        // before: round again until a whole round finds every pool empty.
        for (bool again = true; again;)
        {
            for (auto* pool : pools)
                emptyPool (*pool);

            again = false;
            for (auto* pool : pools)
                again = again || pool->getNumJobs() > 0;
        }

        for (auto* pool : pools)
            retireThreads (*pool);
    }

    void endPoolWithin (std::unique_ptr<juce::ThreadPool> pool, int timeoutMs)
    {
        if (pool == nullptr)
            return;

        if (pool->removeAllJobs (true, timeoutMs))
        {
            stopPool (*pool);
            pool.reset();
            return;
        }

        Logging::logMessage ("Background jobs did not end within " + juce::String (timeoutMs) + " ms ("
                                 + pool->getNamesOfAllJobs (true).joinIntoString (", ") + "); they are left to finish",
                             LogLevel::warn);

        leaveToFinish ([p = std::shared_ptr<juce::ThreadPool> (std::move (pool))]
        {
            stopPool (*p);
        });
    }

    void waitForThreadsLeftToFinish()
    {
        if (const auto count = getNumThreadsLeftToFinish(); count > 0)
            Logging::logMessage ("Waiting for " + juce::String (count) + " background thread(s) to finish", LogLevel::info);
        waitUntilNoneLeft();
    }

    int getNumThreadsLeftToFinish()
    {
        const std::lock_guard<std::mutex> l (left().lock);
        return left().count;
    }
}
