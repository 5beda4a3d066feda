#include "Child.h"

#include <modules/platform/Process.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvane::test
{
    namespace
    {
        /** The program's path: as given when it holds a slash, else the
            first executable of that name on PATH; empty when there is none. */
        std::string findProgram (const juce::String& name)
        {
            if (name.containsChar ('/'))
                return juce::File::getCurrentWorkingDirectory().getChildFile (name).getFullPathName().toStdString();
            return platform::findProgramOnPath (name).getFullPathName().toStdString();
        }
    }

    Child::Child() = default;

    Child::~Child()
    {
        if (process == nullptr)
            return;
        kill();
        waitForProcessToFinish (-1);
        // What the program left in its group goes too. The guard is taken only
        // here (waits look at its end without taking it), so its group id
        // cannot have gone to another process.
        ::kill (-process->getPid(), SIGKILL);
        process->waitForExit (-1);
    }

    bool Child::start (const juce::StringArray& arguments, int streams)
    {
        jassert (process == nullptr);
        const auto program = findProgram (arguments[0]);
        if (program.empty() || ::access (program.c_str(), X_OK) != 0)
            return false;

        std::vector<std::string> argv { HALVANE_CHILD_GUARD, std::to_string (::getpid()), program };
        for (int i = 1; i < arguments.size(); ++i)
            argv.push_back (arguments[i].toStdString());

        platform::Process::Options options;
        options.newProcessGroup = true;
        options.pipeOutput = (streams & wantStdOut) != 0;
        options.pipeErrors = (streams & wantStdErr) != 0;
        // The guard reads these signals; blocked from its start, one sent
        // before it has set up (a kill right after the start) waits for it.
        options.blockedSignals = { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1 };
        juce::String error;
        process = platform::Process::start (argv, error, options);
        return process != nullptr;
    }

    int Child::readProcessOutput (void* buffer, int size, int timeoutMs)
    {
        if (process == nullptr || process->getOutputDescriptor() < 0)
            return 0;
        const int fd = process->getOutputDescriptor();
        if (timeoutMs >= 0)
        {
            pollfd p { fd, POLLIN, 0 };
            int ready;
            while ((ready = ::poll (&p, 1, timeoutMs)) < 0 && errno == EINTR) {}
            if (ready == 0)
                return -1;
        }
        ssize_t n;
        while ((n = ::read (fd, buffer, (size_t) size)) < 0 && errno == EINTR) {}
        return n < 0 ? 0 : (int) n;
    }

    juce::String Child::readAllProcessOutput()
    {
        juce::MemoryOutputStream output;
        char buffer[4096];
        for (int n; (n = readProcessOutput (buffer, (int) sizeof (buffer))) > 0;)
            output.write (buffer, (size_t) n);
        return output.toString();
    }

    int Child::endedStatus() const
    {
        if (process == nullptr)
            return -1;
        siginfo_t info {};
        int r;
        while ((r = ::waitid (P_PID, (id_t) process->getPid(), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {}
        if (r != 0 || info.si_pid == 0)
            return -1;
        return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    }

    bool Child::isRunning() const
    {
        return process != nullptr && endedStatus() < 0;
    }

    bool Child::waitForProcessToFinish (int timeoutMs) const
    {
        if (process == nullptr)
            return true;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (endedStatus() < 0)
        {
            const auto left = timeoutMs < 0 ? 100.0 : deadline - juce::Time::getMillisecondCounterHiRes();
            if (left <= 0)
                return false;
            // The exit descriptor polls readable at the end; without one, a short nap.
            pollfd p { process->getExitDescriptor(), POLLIN, 0 };
            ::poll (&p, 1, p.fd >= 0 ? (int) left + 1 : juce::jmin (10, (int) left + 1));
        }
        return true;
    }

    juce::uint32 Child::getExitCode() const
    {
        return (juce::uint32) juce::jmax (0, endedStatus());
    }

    bool Child::kill()
    {
        // The guard kills the program and takes its status.
        return process != nullptr && ::kill (process->getPid(), SIGUSR1) == 0;
    }

    void Child::terminate (int graceMs)
    {
        if (process == nullptr)
            return;
        ::kill (-process->getPid(), SIGTERM);
        if (! waitForProcessToFinish (graceMs))
            kill();
        waitForProcessToFinish (-1);
    }
}
