/*
 * Runs one executable to its end for runProgram. The file first gets its owner's execute bit. It
 * is then started as a Process in a new process group, with the start retried briefly while the
 * kernel reports the file busy. The process is then waited on in slices of at most 100 ms. Between
 * slices the deadline and the caller's shouldStop are checked, and either one ends the loop, after
 * which the whole group is terminated with a grace period before the status is read.
 */
#include "ProgramRun.h"
#include "Process.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
    namespace
    {
        constexpr int pollIntervalMs = 100;
        constexpr int terminateGraceMs = 2000;

        // Fails with a message in error when the path cannot be examined or is not a regular file.
        // Only a file without the owner execute bit is changed, and its other permission bits are
        // kept: mode 0644 becomes 0744.
        bool makeExecutable (const std::string& path, juce::String& error)
        {
            struct stat st {};
            if (::stat (path.c_str(), &st) != 0)
            {
                error = juce::String ("cannot start ") + juce::String (path) + ": " + juce::String (std::strerror (errno));
                return false;
            }
            if (! S_ISREG (st.st_mode))
            {
                error = juce::String ("cannot start ") + juce::String (path) + ": not a regular file";
                return false;
            }
            if ((st.st_mode & S_IXUSR) == 0 && ::chmod (path.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0)
            {
                error = juce::String ("cannot make ") + juce::String (path) + " executable: " + juce::String (std::strerror (errno));
                return false;
            }
            return true;
        }
    }

    ProgramRun runProgram (const juce::File& executable, const juce::StringArray& arguments, int timeoutMs,
                           const std::function<bool()>& shouldStop)
    {
        ProgramRun run;
        const auto path = executable.getFullPathName().toStdString();

        if (! makeExecutable (path, run.error))
            return run;

        std::vector<std::string> argv { path };
        for (const auto& a : arguments)
            argv.push_back (a.toStdString());

        // A file that was just written can be busy for a moment when another
        // thread of ours forked while its descriptor was open.
        std::unique_ptr<Process> process;
        const auto busy = juce::String (std::strerror (ETXTBSY));
        // Up to 20 attempts 50 ms apart, about one second in all; any failure other than the
        // busy-file message ends the loop at once, as does a successful start.
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            // Cleared on every attempt so the test below sees only this attempt's message.
            run.error.clear();
            process = Process::start (argv, run.error, {}, true);
            if (process != nullptr || ! run.error.endsWith (busy))
                break;
            juce::Thread::sleep (50);
        }

        if (process == nullptr)
            return run;

        run.started = true;
        const auto start = juce::Time::getMillisecondCounterHiRes();

        for (;;)
        {
            int slice = pollIntervalMs;
            if (timeoutMs >= 0)
            {
                const auto left = (double) timeoutMs - (juce::Time::getMillisecondCounterHiRes() - start);
                if (left <= 0)
                {
                    run.timedOut = true;
                    break;
                }
                // The added 1 keeps the slice at least 1 ms and never more than 1 ms past the
                // deadline. With 250 ms allowed and 249.6 ms gone, left is 0.4 and the slice is 1,
                // after which left is at most 0 and the run counts as timed out.
                slice = (int) juce::jmin ((double) pollIntervalMs, left + 1.0);
            }

            if (process->waitForExit (slice))
            {
                run.exitCode = process->getExitCode();
                return run;
            }

            // Asked only after a slice in which the process did not end, so a program that ended
            // on its own is never reported as stopped.
            if (shouldStop && shouldStop())
            {
                run.stopped = true;
                break;
            }
        }

        // Reached only on time-out or stop; the group started with the process ends with it, and
        // the status read next is whatever the handle recorded for that forced end.
        process->terminate (terminateGraceMs);
        run.exitCode = process->getExitCode();
        return run;
    }
}
