// Stands between a test process and a program it starts (halvane::test::Child):
//
//     halvane_child_guard <pid of the test> <program> [arguments...]
//
// Started in a process group of its own, it runs the program as its child in
// that group and ends with the program's exit status. SIGUSR1 asks it to kill
// the program. When the test process ends first, however it ends (SIGKILL
// from a time-out too), the guard kills the program and then the whole group,
// so that no program of a test outlives it. Either way the guard takes the
// killed program's status itself before it goes, so that the program does
// not linger as a zombie that still answers to its pid.
//
// The guard is one thread: its fork before the program's exec is safe.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <poll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    int openPidDescriptor (pid_t pid)
    {
        return (int) ::syscall (SYS_pidfd_open, pid, 0);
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

    /** Kills the program, takes its status, then kills what is left of the group. */
    [[noreturn]] void endGroup (pid_t program)
    {
        ::kill (program, SIGKILL);
        while (::waitpid (program, nullptr, 0) < 0 && errno == EINTR) {}
        ::kill (-::getpgrp(), SIGKILL);
        ::_exit (137);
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

    // (Close-on-exec, as pidfds are.) Asked before the check of the parent: a test that ended before the
    // descriptor was open shows as a parent that is no longer the test.
    const int testFd = openPidDescriptor (test);
    if (::getppid() != test)
        ::_exit (127);

    // Signals meant for the program (the test sends them to the group) reach
    // the guard as well: it reads them instead of ending. The guard starts
    // with them blocked (so one sent at once waits here); the program gets
    // them unblocked, as every program is started.
    sigset_t handled;
    sigemptyset (&handled);
    for (int sig : { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1 })
        sigaddset (&handled, sig);
    sigset_t none;
    sigemptyset (&none);
    ::sigprocmask (SIG_BLOCK, &handled, nullptr);
    const int signalFd = ::signalfd (-1, &handled, SFD_CLOEXEC);

    const pid_t program = ::fork();
    if (program < 0)
        ::_exit (127);
    if (program == 0)
    {
        ::sigprocmask (SIG_SETMASK, &none, nullptr);
        ::execv (argv[2], argv + 2);
        ::_exit (127);
    }

    const int programFd = openPidDescriptor (program);
    for (;;)
    {
        pollfd fds[3] = { { testFd, POLLIN, 0 }, { programFd, POLLIN, 0 }, { signalFd, POLLIN, 0 } };
        // Without pidfds (an old kernel) the test and the program are looked at ten times a second.
        const bool watching = testFd >= 0 && programFd >= 0;
        if (::poll (fds, 3, watching ? -1 : 100) < 0 && errno != EINTR)
            endGroup (program);

        int status = 0;
        const pid_t ended = ::waitpid (program, &status, WNOHANG);
        if (ended == program)
            endAs (status);
        if (ended < 0 && errno != EINTR)
            ::_exit (127);

        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 || ::getppid() != test)
            endGroup (program);

        signalfd_siginfo info {};
        if ((fds[2].revents & POLLIN) != 0 && ::read (signalFd, &info, sizeof (info)) == (ssize_t) sizeof (info)
            && info.ssi_signo == SIGUSR1)
            ::kill (program, SIGKILL);
    }
}
