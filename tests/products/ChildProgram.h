#pragma once

// What the test programs that the tests start (and kill) share: a line to
// the test, and a message loop run until something is done.

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <unistd.h>

namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace halvane::child
{
    /** One line to the test, in one write that starts on a line of its own:
        the log's lines go to the same pipe from other threads, and a log line
        written in two parts must not swallow the start of this one. */
    inline void say (const juce::String& line)
    {
        const auto text = "\n" + line + "\n";
        const char* data = text.toRawUTF8();
        auto left = (size_t) text.getNumBytesAsUTF8();
        while (left > 0)
        {
            const auto written = ::write (STDOUT_FILENO, data, left);
            if (written <= 0)
                return;
            data += written;
            left -= (size_t) written;
        }
    }

    /** Runs the message loop until done() holds. */
    inline void pumpUntil (const std::function<bool()>& done)
    {
        while (! done())
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (2);
    }

    /** Runs the message loop until everything posted so far has been handled:
        a marker posted behind it comes back. */
    inline void pumpWhatIsQueued()
    {
        auto marker = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([marker] { *marker = true; });
        pumpUntil ([marker] { return *marker; });
    }
}
