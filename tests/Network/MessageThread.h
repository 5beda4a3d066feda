#pragma once

#include "TestSupport.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace halvane::test
{
    /** A JUCE message loop on a background thread of the test process, started
        on first use and kept for the rest of the process, so that code that
        posts to the message thread can be tested from the test's own thread. */
    void ensureMessageThread();

    /** Runs fn on the message thread and waits for it to return. */
    void runOnMessageThread (const std::function<void()>& fn);
}
