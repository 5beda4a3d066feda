#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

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

    /** Runs the message loop until it is idle: a marker posted behind every
        message queued now comes back with nothing else handled in between, so
        whatever was queued, and whatever that posted in turn, has been handled.
        Work that other threads may post later is not covered: wait for a sign
        that it ended first. Returns false after timeoutMs. */
    inline bool pumpUntilIdle (int timeoutMs = 30000)
    {
        juce::MessageManager::getInstance();
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        for (;;)
        {
            auto seen = std::make_shared<std::atomic<bool>> (false);
            if (! juce::MessageManager::callAsync ([seen] { *seen = true; }))
            {
                // Once the loop has been told to stop, nothing new is posted:
                // run what is queued.
                while (juce::detail::dispatchNextMessageOnSystemQueue (true))
                    if (juce::Time::getMillisecondCounter() > end)
                        return false;
                return true;
            }
            int others = 0;

            while (! *seen)
            {
                if (juce::Time::getMillisecondCounter() > end)
                    return false;
                if (juce::detail::dispatchNextMessageOnSystemQueue (true))
                    others += *seen ? 0 : 1;
                else
                    juce::Thread::sleep (1);
            }

            if (others == 0)
                return true;
        }
    }

    /** Runs every message that is pending now (and what they post at once). */
    inline void pumpPending()
    {
        for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i) {}
    }
}
