// halvane-event: sends, waits for and answers global notifications from the
// command line. It stands in for the maker's plug-ins in tests.
//
//   halvane-event send <name>
//   halvane-event wait <name> [--count N] [--timeout MS]
//   halvane-event answer [--family F | --ask NAME] [--reply NAME] [--delay MS] [--count N] [--timeout MS]
//
// "wait" and "answer" print "ready" once they listen, then one line per
// notification seen ("received <name>", "answered <name>"). Exit codes:
// 0 done, 1 timed out, 2 wrong usage.

#include "GlobalNotifications.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <iostream>

namespace
{
    void say (const juce::String& line)
    {
        std::cout << line << std::endl;
    }

    int usage()
    {
        std::cerr << "usage: halvane-event send <name>\n"
                     "       halvane-event wait <name> [--count N] [--timeout MS]\n"
                     "       halvane-event answer [--family F | --ask NAME] [--reply NAME] [--delay MS] [--count N] [--timeout MS]\n";
        return 2;
    }
}

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));
    if (args.isEmpty())
        return usage();

    const auto mode = args[0];
    auto option = [&args] (const juce::String& name, const juce::String& fallback)
    {
        const int i = args.indexOf (name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    };

    if (mode == "send")
    {
        if (args.size() < 2)
            return usage();
        Tamsor::GlobalNotifications notifications;
        notifications.send (args[1]);
        say ("sent " + args[1]);
        return 0; // the destructor waits for the pulse to end
    }

    if (mode != "wait" && mode != "answer")
        return usage();

    juce::ScopedJuceInitialiser_GUI init;
    auto* mm = juce::MessageManager::getInstance();

    const int count = juce::jmax (1, option ("--count", "1").getIntValue());
    const int timeoutMs = option ("--timeout", "30000").getIntValue();
    int exitCode = 0;
    int seen = 0;

    Tamsor::GlobalNotifications notifications;

    if (mode == "wait")
    {
        if (args.size() < 2 || args[1].startsWith ("--"))
            return usage();
        const auto name = args[1];
        notifications.addListener (name, [&, name]
        {
            say ("received " + name);
            if (++seen >= count)
                mm->stopDispatchLoop();
        });
    }
    else
    {
        const auto family = option ("--family", "");
        const auto ask = option ("--ask", family.isNotEmpty() ? "com.tamsor." + family.toLowerCase() + ".ask_is_running"
                                                              : juce::String());
        const auto reply = option ("--reply", "com.tamsor.halvane.is_running_yes");
        const int delayMs = option ("--delay", "0").getIntValue();
        if (ask.isEmpty())
            return usage();

        notifications.addListener (ask, [&, reply, delayMs]
        {
            juce::Timer::callAfterDelay (juce::jmax (0, delayMs), [&, reply]
            {
                notifications.send (reply);
                say ("answered " + reply);
                if (++seen >= count)
                    mm->stopDispatchLoop();
            });
        });
    }

    say ("ready");
    if (timeoutMs > 0)
        juce::Timer::callAfterDelay (timeoutMs, [&]
        {
            exitCode = 1;
            mm->stopDispatchLoop();
        });

    mm->runDispatchLoop();
    return exitCode;
}
