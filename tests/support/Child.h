#pragma once

// A program a test starts, in place of juce::ChildProcess: started through the
// platform's posix_spawn, so that nothing runs in the new process between its
// creation and the exec (juce::ChildProcess forks and then builds the argument
// list, which waits for ever on an allocator lock that another thread of the
// test held at the fork). The program runs under a small guard in a process
// group of its own, which is killed with everything in it when the handle goes
// and when the test process ends in any way (a time-out's SIGKILL too); the
// guard takes a killed program's status, so none lingers as a zombie. It
// gets no descriptor of the test's: a pipe of its own for what is read, and
// /dev/null for the rest.

#include <juce_core/juce_core.h>

#include <memory>

namespace platform { class Process; }

namespace halvane::test
{
    class Child
    {
    public:
        enum Streams
        {
            wantStdOut = 1,
            wantStdErr = 2
        };

        Child();
        /** Kills the program if it still runs, then what it left in its group. */
        ~Child();

        /** Starts arguments[0] (a path, or a name looked up on PATH) with the
            other arguments; the streams asked for go into one pipe, the rest to
            /dev/null. False when the program cannot be found or started. */
        bool start (const juce::StringArray& arguments, int streams = wantStdOut | wantStdErr);

        /** Reads what the program wrote, waiting for at least one byte: the
            bytes read, 0 once all of it is read (the writing ends are closed),
            -1 when timeoutMs (not negative) passed first. */
        int readProcessOutput (void* buffer, int size, int timeoutMs = -1);

        /** Everything the program writes, up to the end of its output. */
        juce::String readAllProcessOutput();

        bool isRunning() const;

        /** True when the program has ended within timeoutMs (negative: no limit). */
        bool waitForProcessToFinish (int timeoutMs) const;

        /** The exit code once ended, 128 + n when signal n ended it; 0 before. */
        juce::uint32 getExitCode() const;

        /** Kills the program (SIGKILL, through the guard, which takes its status). */
        bool kill();

        /** Asks the program and its group to end (SIGTERM), kills the program after graceMs. */
        void terminate (int graceMs = 10000);

    private:
        /** The status of the ended program, without taking it: the group stays
            known until the handle goes. -1 while it runs. */
        int endedStatus() const;

        std::unique_ptr<platform::Process> process;

        JUCE_DECLARE_NON_COPYABLE (Child)
    };
}
