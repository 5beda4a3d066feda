#pragma once

// Child processes started with an argument vector (never through a shell
// command string), and a handle that can wait for them with a time-out.

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace platform
{
    class Process
    {
    public:
        /** Starts argv[0] (an absolute path) with the given arguments, standard
            input, output and error on /dev/null, the current environment plus
            the given "NAME=value" entries. Nothing on failure (error set). */
        static std::unique_ptr<Process> start (const std::vector<std::string>& argv,
                                               juce::String& error,
                                               const std::vector<std::string>& extraEnvironment = {},
                                               bool newProcessGroup = false);

        struct Options
        {
            std::vector<std::string> extraEnvironment;
            bool newProcessGroup = false;
            /** Standard output and/or error go into one pipe whose reading
                end getOutputDescriptor() gives; what is not piped goes to
                /dev/null as above. */
            bool pipeOutput = false;
            bool pipeErrors = false;
            /** Signals the process starts with blocked (none by default), so
                that one sent right after the start cannot end it before it
                has set up its own handling. */
            std::vector<int> blockedSignals;
        };

        /** As above, with the options given. */
        static std::unique_ptr<Process> start (const std::vector<std::string>& argv,
                                               juce::String& error,
                                               const Options& options);

        /** Closes the handle; a process that still runs is left running. */
        ~Process();

        int getPid() const noexcept { return pid; }

        bool isRunning();

        /** Waits up to timeoutMs (negative: no limit); true when the process has ended. */
        bool waitForExit (int timeoutMs);

        /** The exit status once ended: the exit code, or 128 + signal; -1 when unknown. */
        int getExitCode() const noexcept { return exitCode; }

        /** Asks the process to end (SIGTERM), waits up to graceMs, then kills it.
            A process started in a new process group is ended with its whole group,
            so that programs it started do not outlive it. */
        void terminate (int graceMs = 2000);

        /** A descriptor that polls readable once the process has ended, or -1
            when the kernel offers none (then poll isRunning()). */
        int getExitDescriptor() const noexcept { return exitFd; }

        /** The reading end of the output pipe (close-on-exec, closed with the
            handle), or -1 when nothing was piped. */
        int getOutputDescriptor() const noexcept { return outputFd; }

    private:
        Process (int pid, int exitFd, bool groupLeader, int outputFd);
        void signal (int sig);
        bool reap (bool block);

        int pid = -1;
        int exitFd = -1;
        bool ended = false;
        int exitCode = -1;
        bool groupLeader = false;
        int outputFd = -1;

        JUCE_DECLARE_NON_COPYABLE (Process)
    };

    /** Runs a program to its end and returns its exit status (as Process::getExitCode),
        or -1 when it cannot be started. */
    int runAndWait (const std::vector<std::string>& argv);

    /** The first executable file called name in the absolute folders of
        $PATH ("/usr/local/bin:/usr/bin:/bin" when it is not set); an empty
        File when there is none. */
    juce::File findProgramOnPath (const juce::String& name);
}
