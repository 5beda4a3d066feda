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
}
