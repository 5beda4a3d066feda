#include "DetachedProcess.h"
#include "Process.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform
{
    bool startDetachedProcess (const juce::File& executable, const juce::StringArray& arguments)
    {
        const std::string path = executable.getFullPathName().toStdString();

        struct stat st {};
        if (::stat (path.c_str(), &st) != 0 || ! S_ISREG (st.st_mode))
            return false;
        if ((st.st_mode & S_IXUSR) == 0 && ::chmod (path.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0)
            return false;

        // Everything the child needs is prepared before fork: after it only
        // async-signal-safe calls are allowed.
        std::vector<std::string> args { path };
        for (auto& a : arguments)
            args.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        int report[2];
        if (::pipe2 (report, O_CLOEXEC) != 0)
            return false;

        const pid_t child = ::fork();
        if (child < 0)
        {
            ::close (report[0]);
            ::close (report[1]);
            return false;
        }

        if (child == 0)
        {
            // The middle process: a new session, then the real child, whose
            // parent becomes init once we are gone.
            ::close (report[0]);
            ::setsid();
            const pid_t grandchild = ::fork();
            if (grandchild != 0)
                ::_exit (grandchild < 0 ? 1 : 0);

            const int devNull = ::open ("/dev/null", O_RDWR);
            if (devNull >= 0)
            {
                ::dup2 (devNull, 0);
                ::dup2 (devNull, 1);
                ::dup2 (devNull, 2);
                if (devNull > 2)
                    ::close (devNull);
            }
            // No descriptor of ours (sockets, files) goes into the new program;
            // the report pipe is close-on-exec and so tells the parent that the
            // exec succeeded by closing.
            ::syscall (SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);

            ::execv (path.c_str(), argv.data());
            const int error = errno;
            while (::write (report[1], &error, sizeof (error)) < 0 && errno == EINTR) {}
            ::_exit (127);
        }

        ::close (report[1]);
        int status = 0;
        while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}
        const bool middleOk = WIFEXITED (status) && WEXITSTATUS (status) == 0;

        int error = 0;
        ssize_t n;
        while ((n = ::read (report[0], &error, sizeof (error))) < 0 && errno == EINTR) {}
        ::close (report[0]);

        return middleOk && n == 0;
    }

    bool openInBrowser (const juce::String& address)
    {
        const auto scheme = address.upToFirstOccurrenceOf (":", false, false).toLowerCase();
        if ((scheme != "http" && scheme != "https") || ! address.contains ("://")
            || address.containsAnyOf ("\r\n"))
            return false;

        const auto opener = findProgramOnPath ("xdg-open");
        if (opener != juce::File())
            return startDetachedProcess (opener, { address });
        return false;
    }
}
