#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
    /** Starts an executable file as a process of its own and returns without
        waiting for it: the file gets its owner's execute bit, is run directly
        from an argument vector (argv[0] = its full path, then arguments; no
        shell), in a new session, with standard input, output and error on
        /dev/null and no other descriptor of ours. The process outlives the
        caller. True when the program image was really started (an exec that
        fails is reported as false). */
    bool startDetachedProcess (const juce::File& executable, const juce::StringArray& arguments);

    /** Opens an http or https address in the user's default browser: the
        first executable "xdg-open" on PATH is started with the address as its
        one argument (no shell, so nothing in the address is interpreted).
        False for other addresses or when no xdg-open can be started. */
    bool openInBrowser (const juce::String& address);
}
