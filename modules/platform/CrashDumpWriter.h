#pragma once

#include <cstdint>
#include <string>

namespace platform
{
    /** Version of the executable as the dump's module list records it. */
    struct DumpVersion
    {
        uint16_t major = 0, minor = 0, build = 0, revision = 0;
    };

    /** Arranges for a small minidump to be written to dumpPath when the process
        dies of SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT.

        The whole file is prepared here: header, stream directory, an exception
        stream and a module list naming this executable at the given version.
        At crash time the handler (running on an alternate signal stack) only
        fills in the signal, the fault address and the thread, writes the
        prepared bytes with open/write/close, restores the default action and
        raises the signal again. Only the first crashing thread writes; others
        wait for the process to end. No heap or stack memory goes into the dump.

        Returns false and installs nothing when the path does not fit the
        reserved buffer or the handlers cannot be installed. Later calls replace
        the path and the version. */
    bool installCrashDumpWriter (const std::string& dumpPath, DumpVersion version);

    /** Size of the reserved path buffer, terminating zero included. */
    constexpr size_t maxDumpPathBytes = 4096;
}
