#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace platform
{
    /** How one run of a program ended. */
    struct ProgramRun
    {
        bool started = false;    // the program image was started
        bool timedOut = false;   // ended by us after the time limit
        bool stopped = false;    // ended by us because the caller asked
        int exitCode = -1;       // exit code, or 128 + signal; -1 when unknown
        juce::String error;      // why it could not be started

        /** Started and ended on its own with exit code 0. */
        bool succeeded() const noexcept   { return started && ! timedOut && ! stopped && exitCode == 0; }
    };

    /** Runs an executable file and waits for it: the file gets its owner's
        execute bit, is started from an argument vector (argv[0] = its full
        path, then the arguments, each passed as it is; no shell), with
        standard input, output and error on /dev/null, so that its output can
        never fill a pipe, in a process group of its own. After timeoutMs
        (negative: no limit), or as soon as shouldStop answers true (asked
        about every 100 ms), the whole group is ended and the run counts as
        failed. */
    ProgramRun runProgram (const juce::File& executable, const juce::StringArray& arguments, int timeoutMs,
                           const std::function<bool()>& shouldStop = {});
}
