/*
 * Starts programs by absolute path with posix_spawn and tracks them until they are reaped. The
 * child gets /dev/null on each standard stream that is not piped, an environment built from this
 * process's with the extra entries added, and optionally its own process group. Each Process holds
 * the pid, a descriptor that becomes readable when the child ends (where pidfd_open exists) and
 * the pipe's reading end. isRunning, waitForExit and terminate all go through reap, which sets
 * ended so the child is waited for once. runAndWait and findProgramOnPath are small helpers built
 * on these.
 */
#include "Process.h"
#include "PlatformInternal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace platform
{
    using detail::monotonicMs;

    namespace
    {
        // Returns a pidfd for the child, or -1 when the system has no pidfd_open or the call
        // fails; waitForExit then polls by sleeping. It is made close-on-exec so later children do
        // not inherit it.
        int openExitDescriptor (int pid) noexcept
        {
           #ifdef SYS_pidfd_open
            const long fd = ::syscall (SYS_pidfd_open, pid, 0);
            if (fd >= 0)
            {
                ::fcntl ((int) fd, F_SETFD, FD_CLOEXEC);
                return (int) fd;
            }
           #endif
            juce::ignoreUnused (pid);
            return -1;
        }
    }

    std::unique_ptr<Process> Process::start (const std::vector<std::string>& argv, juce::String& error,
                                             const std::vector<std::string>& extraEnvironment,
                                             bool newProcessGroup)
    {
        Options options;
        options.extraEnvironment = extraEnvironment;
        options.newProcessGroup = newProcessGroup;
        return start (argv, error, options);
    }

    std::unique_ptr<Process> Process::start (const std::vector<std::string>& argv, juce::String& error,
                                             const Options& options)
    {
        const auto& extraEnvironment = options.extraEnvironment;
        const bool newProcessGroup = options.newProcessGroup;

        // posix_spawn does not search PATH, so argv[0] is taken as the program's path exactly as
        // given.
        if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
        {
            error = "program path must be absolute";
            return {};
        }

        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back (const_cast<char*> (a.c_str()));
        args.push_back (nullptr);

        std::vector<std::string> envStore;
        for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        {
            std::string entry (*e);
            // The key keeps its '=', so "HOME=/x" gives "HOME=": an extra "HOME=/y" replaces it,
            // but "HOMEDIR=/y" does not. An entry with no '=' gets an empty key (npos + 1 is 0),
            // so any extra entry at all drops it.
            const auto key = entry.substr (0, entry.find ('=') + 1);
            bool replaced = false;
            for (auto& extra : extraEnvironment)
                replaced = replaced || extra.compare (0, key.size(), key) == 0;
            if (! replaced)
                envStore.push_back (std::move (entry));
        }
        // Extras are appended after the inherited entries that were kept, whether or not they
        // replaced one.
        for (auto& extra : extraEnvironment)
            envStore.push_back (extra);
        std::vector<char*> env;
        for (auto& e : envStore)
            env.push_back (const_cast<char*> (e.c_str()));
        env.push_back (nullptr);

        // Both ends close-on-exec: the child gets the writing end only as
        // the descriptors it is duplicated to.
        int output[2] = { -1, -1 };
        // With both flags set, stdout and stderr share one pipe, so their output arrives
        // interleaved on outputFd.
        const bool piped = options.pipeOutput || options.pipeErrors;
        if (piped && ::pipe2 (output, O_CLOEXEC) != 0)
        {
            error = juce::String ("cannot make a pipe: ") + juce::String (std::strerror (errno));
            return {};
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Descriptors 0 to 2 each get either the pipe's writing end or /dev/null, so the child
        // never sees this process's standard streams.
        for (int fd = 0; fd <= 2; ++fd)
        {
            if ((fd == 1 && options.pipeOutput) || (fd == 2 && options.pipeErrors))
                posix_spawn_file_actions_adddup2 (&actions, output[1], fd);
            else
                posix_spawn_file_actions_addopen (&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        }

        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        // SIGPIPE and SIGCHLD go back to their default actions in the child, and its mask holds
        // only blockedSignals, so ignored or blocked signals here do not carry over.
        sigset_t defaults;
        sigemptyset (&defaults);
        sigaddset (&defaults, SIGPIPE);
        sigaddset (&defaults, SIGCHLD);
        sigset_t blocked;
        sigemptyset (&blocked);
        for (const int sig : options.blockedSignals)
            sigaddset (&blocked, sig);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        posix_spawnattr_setsigmask (&attributes, &blocked);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (newProcessGroup)
        {
            // Group 0 makes the child lead a new group whose id is its pid, which signal relies on
            // when it sends to -pid.
            posix_spawnattr_setpgroup (&attributes, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags (&attributes, flags);

        pid_t pid = -1;
        const int result = ::posix_spawn (&pid, args[0], &actions, &attributes, args.data(), env.data());
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        // The parent's copy of the writing end must be closed, or reads from outputFd would never
        // see end of file after the child exits.
        if (piped)
            ::close (output[1]);

        if (result != 0)
        {
            if (piped)
                ::close (output[0]);
            error = juce::String ("cannot start ") + juce::String (argv[0]) + ": " + juce::String (std::strerror (result));
            return {};
        }
        // outputFd stays -1 when nothing was piped.
        return std::unique_ptr<Process> (new Process (pid, openExitDescriptor (pid), newProcessGroup, output[0]));
    }

    Process::Process (int p, int fd, bool leader, int outFd) : pid (p), exitFd (fd), groupLeader (leader), outputFd (outFd) {}

    void Process::signal (int sig)
    {
        if (groupLeader)
            ::kill (-pid, sig);
        else
            ::kill (pid, sig);
    }

    Process::~Process()
    {
        // Reaps without blocking: a child that is still running is not waited for.
        if (! ended)
            reap (false);
        if (exitFd >= 0)
            ::close (exitFd);
        if (outputFd >= 0)
            ::close (outputFd);
    }

    bool Process::reap (bool block)
    {
        if (ended)
            return true;
        int status = 0;
        pid_t r;
        do
            r = ::waitpid (pid, &status, block ? 0 : WNOHANG);
        while (r < 0 && errno == EINTR);

        // Only a WNOHANG call can return 0, meaning the child is still running.
        if (r == 0)
            return false;
        ended = true;
        // A status that is neither an exit nor a signal leaves exitCode unchanged. A signal gives
        // 128 plus its number, as shells report it: SIGKILL (9) gives 137.
        if (r < 0)
            exitCode = -1; // reaped elsewhere; the status is unknown
        else if (WIFEXITED (status))
            exitCode = WEXITSTATUS (status);
        else if (WIFSIGNALED (status))
            exitCode = 128 + WTERMSIG (status);
        return true;
    }

    bool Process::isRunning()
    {
        return ! reap (false);
    }

    bool Process::waitForExit (int timeoutMs)
    {
        if (reap (false))
            return true;
        // A negative timeout waits with no limit.
        if (timeoutMs < 0)
            return reap (true);

        const auto deadline = monotonicMs() + timeoutMs;
        for (;;)
        {
            const auto left = deadline - monotonicMs();
            if (left <= 0)
                return reap (false);
            if (exitFd >= 0)
            {
                // poll returns once the pidfd becomes readable at the child's exit, or after left
                // ms; its result is not needed because reap checks either way.
                pollfd p { exitFd, POLLIN, 0 };
                ::poll (&p, 1, (int) left);
            }
            else
            {
                ::usleep ((useconds_t) juce::jmin ((juce::int64) 20, left) * 1000);
            }
            if (reap (false))
                return true;
        }
    }

    void Process::terminate (int graceMs)
    {
        if (! isRunning())
            return;
        signal (SIGTERM);
        if (waitForExit (graceMs))
        {
            // What the group's leader started may still be there.
            if (groupLeader)
                ::kill (-pid, SIGKILL);
            return;
        }
        // The leader outlived the grace period, so it gets SIGKILL (the whole group does when it
        // leads one) and one more grace period. The result is not checked, so the child may still
        // be unreaped here.
        signal (SIGKILL);
        waitForExit (graceMs);
    }

    // Returns -1 when the program cannot be started; otherwise it waits with no limit and returns
    // getExitCode.
    int runAndWait (const std::vector<std::string>& argv)
    {
        juce::String error;
        auto process = Process::start (argv, error);
        if (process == nullptr)
            return -1;
        process->waitForExit (-1);
        return process->getExitCode();
    }

    juce::File findProgramOnPath (const juce::String& name)
    {
        const char* path = std::getenv ("PATH");
        juce::StringArray folders;
        // An unset PATH falls back to a fixed list. Empty or relative entries are skipped, and the
        // first regular file that is executable here wins.
        folders.addTokens (path != nullptr ? juce::String (path) : juce::String ("/usr/local/bin:/usr/bin:/bin"), ":", {});
        for (const auto& folder : folders)
        {
            if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder))
                continue;
            const auto candidate = juce::File (folder).getChildFile (name);
            if (::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0 && candidate.existsAsFile())
                return candidate;
        }
        return {};
    }
}
