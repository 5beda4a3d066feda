/*
 * Wraps a juce::Timer so that each tick calls a stored std::function, given at construction or
 * later through setCallback. With no function set, a tick does nothing.
 */
#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace gin
{
    /** A timer that calls one function. */
    class LambdaTimer : public juce::Timer
    {
    public:
        LambdaTimer() = default;
        explicit LambdaTimer (std::function<void()> f) : onTimer (std::move (f)) {}
        ~LambdaTimer() override
        {
            /* The callback is cleared before the timer stops, so a tick that still arrives finds
               nothing to call. */
            onTimer = nullptr;
            stopTimer();
        }

        void setCallback (std::function<void()> f) { onTimer = std::move (f); }
        void timerCallback() override
        {
            if (onTimer)
                onTimer();
        }

    private:
        std::function<void()> onTimer;
        JUCE_DECLARE_NON_COPYABLE (LambdaTimer)
    };
}
