/*
 * Forks children that install platform::installCrashDumpWriter and then die from a fatal signal.
 * The parent checks that the signal still ends the child and that a dump was written. The helpers
 * read that dump as little-endian data: a stream count at byte 8 and a directory offset at byte
 * 12, then 12-byte entries of type, size and offset. Reading the executable path through /proc
 * ties the tests to Linux.
 */
#include <modules/platform/CrashDumpWriter.h>
#include "TestSupport.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
    uint32_t read32 (const std::string& d, size_t at)
    {
        // Reads past the end give 0xFFFFFFFF instead of touching memory, so a short or damaged
        // dump fails the checks.
        if (at + 4 > d.size()) return 0xFFFFFFFFu;
        uint32_t v = 0;
        // The highest byte is shifted in first, so bytes 01 02 03 04 read as 0x04030201.
        for (int i = 3; i >= 0; --i) v = (v << 8) | (unsigned char) d[at + (size_t) i];
        return v;
    }

    uint64_t read64 (const std::string& d, size_t at)
    {
        return read32 (d, at) | ((uint64_t) read32 (d, at + 4) << 32);
    }

    /** Offset of the stream of that type, or 0. */
    size_t findStream (const std::string& d, uint32_t type, uint32_t* size = nullptr)
    {
        // Returns 0 when the type is absent, which cannot be a real stream offset since the header
        // starts there.
        auto count = read32 (d, 8), dir = read32 (d, 12);
        for (uint32_t i = 0; i < count; ++i)
            if (read32 (d, dir + 12 * i) == type)
            {
                if (size != nullptr) *size = read32 (d, dir + 12 * i + 4);
                return read32 (d, dir + 12 * i + 8);
            }
        return 0;
    }

    std::string utf16ToAscii (const std::string& d, size_t at)
    {
        std::string out;
        // The length is in bytes, so 8 gives 4 characters; only the low byte of each UTF-16 unit
        // is kept.
        auto bytes = read32 (d, at);
        for (size_t i = 0; i + 1 < bytes && at + 4 + i + 1 < d.size(); i += 2)
            out += (char) d[at + 4 + i];
        return out;
    }

    std::string selfPath()
    {
        char buffer[4096];
        // readlink adds no terminator, so its count is used as the length, and a failure gives an
        // empty string.
        auto n = ::readlink ("/proc/self/exe", buffer, sizeof (buffer));
        return std::string (buffer, n > 0 ? (size_t) n : 0);
    }

    void segfault()
    {
        // volatile keeps the store to address 16, the fault address the test expects.
        volatile uintptr_t address = 16;
        *reinterpret_cast<volatile int*> (address) = 1;
    }

    int recurse (int depth)
    {
        // Each call holds a 4 KiB frame and uses frame[0] after its recursive call, so frames pile
        // up until the stack runs out.
        volatile char frame[4096];
        frame[0] = (char) depth;
        volatile int next = depth + 1;
        if (next < 0)
            return 0;
        return recurse (next) + frame[0];
    }

    /** Runs crash() in a forked child that installed the writer first; returns the wait status. */
    int crashChild (const std::string& dumpPath, void (*crash)())
    {
        // Flushes stdio so the child does not write buffered output a second time.
        std::fflush (nullptr);
        pid_t pid = ::fork();
        if (pid == 0)
        {
            rlimit noCore { 0, 0 };
            ::setrlimit (RLIMIT_CORE, &noCore);
            // Exit codes 90 (install failed) and 91 (the crash returned) show up in the parent's
            // failure message; _exit skips the test framework's exit handlers.
            if (! platform::installCrashDumpWriter (dumpPath, { 3, 1, 5, 0 }))
                ::_exit (90);
            crash();
            ::_exit (91);
        }
        int status = 0;
        ::waitpid (pid, &status, 0);
        return status;
    }

    struct CrashCase
    {
        const char* name;
        void (*crash)();
        int signal;
        bool faultAddress16;
    };

    const CrashCase crashCases[] = {
        { "null write", [] { segfault(); }, SIGSEGV, true },
        { "abort", [] { std::abort(); }, SIGABRT, false },
        { "trap", [] { __builtin_trap(); }, SIGILL, false },
        { "raised SIGFPE", [] { ::raise (SIGFPE); }, SIGFPE, false },
        { "raised SIGBUS", [] { ::raise (SIGBUS); }, SIGBUS, false },
        { "write on another thread", [] { std::thread t (segfault); t.join(); }, SIGSEGV, true },
        { "stack overflow (alternate stack)", [] { recurse (0); }, SIGSEGV, false },
    };
}

TEST (CrashDumpWriter, EachFatalSignalLeavesADumpAndStillKillsTheProcess)
{
    halvane::test::TempDir dir;
    for (auto& c : crashCases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own file, numbered by its index.
        auto path = dir / (std::string ("dump ") + std::to_string (&c - crashCases) + ".dmp");
        int status = crashChild (path, c.crash);

        ASSERT_TRUE (WIFSIGNALED (status)) << "exit status " << (WIFEXITED (status) ? WEXITSTATUS (status) : -1);
        EXPECT_EQ (WTERMSIG (status), c.signal);

        auto d = halvane::test::readFile (path);
        ASSERT_GE (d.size(), 32u);
        EXPECT_EQ (d.substr (0, 4), "MDMP");

        uint32_t exceptionSize = 0;
        auto e = findStream (d, 6, &exceptionSize);
        ASSERT_NE (e, 0u);
        ASSERT_LE (e + exceptionSize, d.size());
        EXPECT_NE (read32 (d, e), 0u);                          // thread id
        EXPECT_EQ (read32 (d, e + 8), (uint32_t) c.signal);     // exception code = signal
        if (c.faultAddress16)
        {
            EXPECT_EQ (read64 (d, e + 24), 16u);
        }

        auto m = findStream (d, 4);
        ASSERT_NE (m, 0u);
        // Exactly one module entry is expected.
        ASSERT_EQ (read32 (d, m), 1u);
        auto module = m + 4;
        ASSERT_LE (module + 108, d.size());
        EXPECT_EQ (read32 (d, module + 24), 0xFEEF04BDu);
        // The version {3, 1, 5, 0} given at install is packed as 3 << 16 | 1 and 5 << 16 | 0.
        EXPECT_EQ (read32 (d, module + 32), (3u << 16) | 1u);
        EXPECT_EQ (read32 (d, module + 36), 5u << 16);
        EXPECT_NE (read64 (d, module), 0u);                     // base address of the executable
        // The entry's word at offset 20 is the offset of the module's name string.
        EXPECT_EQ (utf16ToAscii (d, read32 (d, module + 20)), selfPath());
    }
}

TEST (CrashDumpWriter, ExistingFileIsReplaced)
{
    halvane::test::TempDir dir;
    auto path = dir / "old.dmp";
    // A smaller file that starts with MDMP shows the 100000 old bytes were not kept beyond the
    // dump.
    halvane::test::writeFile (path, std::string (100000, 'x'));
    crashChild (path, [] { std::abort(); });
    auto d = halvane::test::readFile (path);
    EXPECT_EQ (d.substr (0, 4), "MDMP");
    EXPECT_LT (d.size(), 100000u);
}

TEST (CrashDumpWriter, RefusesAPathThatDoesNotFit)
{
    // A path exactly maxDumpPathBytes long is refused, as is an empty one.
    EXPECT_FALSE (platform::installCrashDumpWriter (std::string (platform::maxDumpPathBytes, 'a'), {}));
    EXPECT_FALSE (platform::installCrashDumpWriter ("", {}));
}
