#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Tamsor
{
    /** Waits up to timeoutMs for a thread that has already been asked to exit
        (and whose blocking work has been cancelled), then deletes it. A thread
        still running after the wait is neither killed nor waited for by the
        caller: it is left to finish, and deleted when it has ended. */
    void endThreadWithin (std::unique_ptr<juce::Thread> thread, int timeoutMs);
}
