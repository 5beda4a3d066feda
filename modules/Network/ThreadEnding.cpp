/*
 * Deletes a thread once it has exited; the caller waits at most timeoutMs, and a thread still
 * running after that is handed to a detached helper that waits for it and then deletes it.
 */
#include "ThreadEnding.h"

#include <modules/core/Logging.h>

#include <thread>

namespace Tamsor
{
    void endThreadWithin (std::unique_ptr<juce::Thread> thread, int timeoutMs)
    {
        if (thread == nullptr || thread->waitForThreadToExit (timeoutMs))
            return;

        Logging::logMessage ("Thread " + thread->getThreadName() + " did not end within " + juce::String (timeoutMs)
                                 + " ms; it is left to finish",
                             LogLevel::warn);

        // The helper owns the thread from here on, so the caller returns at once and the thread
        // object outlives this call until it has ended.
        std::thread ([t = std::move (thread)]() mutable
        {
            t->waitForThreadToExit (-1);
            t.reset();
        }).detach();
    }
}
