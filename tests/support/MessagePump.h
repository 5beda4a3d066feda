#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace halvane::test
{
    /** Runs the message loop of this (message) thread until done() is true or
        timeoutMs have passed; returns done(). */
    inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 30000)
    {
        juce::MessageManager::getInstance();
        auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (2);
        }
        return true;
    }

    /** Runs every message that is pending now (and what they post at once). */
    inline void pumpPending()
    {
        for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i) {}
    }
}
