// Stands between a test process and a program it starts (halvane::test::Child):
//
//     halvane_child_guard <pid of the test> <program> [arguments...]
//
// Started in a process group of its own, it runs the program as its child in
// that group and ends with the program's exit status. When the test process
// ends first, however it ends (SIGKILL from a time-out too), the guard kills
// the whole group, so that no program of a test outlives it.
//
// The guard is one thread: its fork before the program's exec is safe.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    const int forwarded[] = { SIGTERM, SIGINT, SIGHUP, SIGQUIT };

    int openPidDescriptor (pid_t pid)
    {
        return (int) ::syscall (SYS_pidfd_open, pid, 0);
    }

    [[noreturn]] void endGroup()
    {
        ::kill (-::getpgrp(), SIGKILL);
        ::_exit (137);
    }

    /** Ends the guard as the program ended: the same exit code, or the same signal. */
    [[noreturn]] void endAs (int status)
    {
        if (WIFSIGNALED (status))
        {
            const int sig = WTERMSIG (status);
            rlimit noCore { 0, 0 };
            ::setrlimit (RLIMIT_CORE, &noCore);
            ::signal (sig, SIG_DFL);
            sigset_t one;
            sigemptyset (&one);
            sigaddset (&one, sig);
            ::sigprocmask (SIG_UNBLOCK, &one, nullptr);
            ::raise (sig);
            ::_exit (128 + sig);
        }
        ::_exit (WIFEXITED (status) ? WEXITSTATUS (status) : 127);
    }
}

int main (int argc, char** argv)
{
    if (argc < 3)
        ::_exit (127);
    const pid_t test = (pid_t) std::atol (argv[1]);

    // Nothing of the test's but standard input, output and error, in the
    // guard or in the program.
    ::syscall (SYS_close_range, 3u, ~0u, 0u);

    // Asked before the check of the parent: a test that ended before the
    // descriptor was open shows as a parent that is no longer the test.
    const int testFd = openPidDescriptor (test);
    if (::getppid() != test)
        ::_exit (127);

    // Signals meant for the program reach it through the group; the guard
    // waits for its end and passes its status on. The program gets them back.
    for (int sig : forwarded)
        ::signal (sig, SIG_IGN);

    const pid_t program = ::fork();
    if (program < 0)
        ::_exit (127);
    if (program == 0)
    {
        if (testFd >= 0)
            ::close (testFd);
        for (int sig : forwarded)
            ::signal (sig, SIG_DFL);
        ::execv (argv[2], argv + 2);
        ::_exit (127);
    }

    const int programFd = openPidDescriptor (program);
    for (;;)
    {
        pollfd fds[2] = { { testFd, POLLIN, 0 }, { programFd, POLLIN, 0 } };
        // Without pidfds (an old kernel) both are looked at ten times a second.
        const bool watching = testFd >= 0 && programFd >= 0;
        const int ready = ::poll (fds, 2, watching ? -1 : 100);
        if (ready < 0 && errno != EINTR)
            endGroup();

        int status = 0;
        const pid_t ended = ::waitpid (program, &status, WNOHANG);
        if (ended == program)
            endAs (status);
        if (ended < 0 && errno != EINTR)
            ::_exit (127);

        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 || ::getppid() != test)
            endGroup();
    }
}
