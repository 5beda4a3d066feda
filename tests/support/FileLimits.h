#pragma once

// Ways for tests to make file writes fail even when they run as root (as CI
// does): permission checks for the threads a test starts, and a file size
// limit that stands for a full disk.

#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halvane::test
{
    /** While it lives, the calling thread obeys file permissions even as root
        (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER leave its
        effective set). Threads started meanwhile keep that for good, so an
        object whose worker threads are created in this scope cannot write
        into a folder without write permission. Nothing changes for a user
        who is not root. */
    class ScopedPermissionChecks
    {
    public:
        ScopedPermissionChecks()
        {
            header.version = _LINUX_CAPABILITY_VERSION_3;
            header.pid = 0;
            if (::syscall (SYS_capget, &header, saved) != 0)
                return;

            __user_cap_data_struct reduced[2] = { saved[0], saved[1] };
            const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
            reduced[0].effective &= ~mask;
            active = ::syscall (SYS_capset, &header, reduced) == 0;
        }

        ~ScopedPermissionChecks()
        {
            if (active)
                ::syscall (SYS_capset, &header, saved);
        }

        ScopedPermissionChecks (const ScopedPermissionChecks&) = delete;
        ScopedPermissionChecks& operator= (const ScopedPermissionChecks&) = delete;

    private:
        __user_cap_header_struct header {};
        __user_cap_data_struct saved[2] {};
        bool active = false;
    };

    /** While it lives, no file of this process may grow beyond maxBytes:
        writes past it fail (EFBIG) as they would on a full disk. SIGXFSZ is
        ignored meanwhile. */
    class ScopedFileSizeLimit
    {
    public:
        explicit ScopedFileSizeLimit (rlim_t maxBytes)
        {
            previousHandler = ::signal (SIGXFSZ, SIG_IGN);
            ::getrlimit (RLIMIT_FSIZE, &previous);
            rlimit limit = previous;
            limit.rlim_cur = maxBytes;
            ::setrlimit (RLIMIT_FSIZE, &limit);
        }

        ~ScopedFileSizeLimit()
        {
            ::setrlimit (RLIMIT_FSIZE, &previous);
            ::signal (SIGXFSZ, previousHandler);
        }

        ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
        ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

    private:
        rlimit previous {};
        sighandler_t previousHandler = SIG_DFL;
    };
}
