#pragma once

// A forked child of a single-threaded test process with a mount namespace of
// its own, where the test mounts drives (tmpfs, images on loop devices) that
// nothing else on the machine sees or writes to. What it mounts goes with it.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvane::test
{
    /** A system program by its path in /usr/sbin or /sbin, else its name. */
    inline std::string programPath (const char* name)
    {
        for (const auto* folder : { "/usr/sbin/", "/sbin/" })
            if (::access ((std::string (folder) + name).c_str(), X_OK) == 0)
                return std::string (folder) + name;
        return name;
    }

    /** In a forked child with a mount namespace of its own: setup (a shell
        script, run as root with /usr/sbin and /sbin on its PATH; it exits
        non-zero when its drives cannot be had), then body, whose answer is
        the child's exit code. 77 when the namespace or the setup cannot be
        had here, with the reason (the setup's output) in whyFile. Only for a
        test process that runs no other thread: the child allocates. */
    inline int inMountNamespaceOfItsOwn (const std::string& setup, const std::string& whyFile, const std::function<int()>& body)
    {
        std::fflush (stdout);
        std::fflush (stderr);
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            const auto cannot = [&whyFile] (const std::string& why)
            {
                if (FILE* f = std::fopen (whyFile.c_str(), "w"))
                {
                    std::fputs (why.c_str(), f);
                    std::fclose (f);
                }
                ::_exit (77);
            };
            if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                cannot (std::string ("no mount namespace of the test's own: ") + std::strerror (errno));

            const auto script = "PATH=\"$PATH:/usr/sbin:/sbin\"; " + setup + " >'" + whyFile + "' 2>&1";
            if (std::system (script.c_str()) != 0)
            {
                std::string why;
                if (FILE* f = std::fopen (whyFile.c_str(), "r"))
                {
                    char buffer[4096];
                    why.assign (buffer, std::fread (buffer, 1, sizeof (buffer), f));
                    std::fclose (f);
                }
                cannot ("the drives could not be made here: " + setup + ": " + why);
            }
            ::_exit (body());
        }
        int status = 0;
        ::waitpid (pid, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
}
