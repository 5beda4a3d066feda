/*
 * Writes a small minidump of this executable when the process dies of a fatal signal, with the
 * file prepared ahead of time so the handler only patches a few fields and writes bytes.
 * installCrashDumpWriter checks the path and copies it into a static buffer, then prepareImage
 * builds the file in the static image array from readlink, dl_iterate_phdr and toUtf16, none of
 * which runs in the handler. Only after the alternate stack and the handlers are installed does
 * armed turn true. onCrash lets one thread claim the crash through crashingThread, patches the
 * timestamp and exception fields with the byte-wise put helpers, writes the image with
 * open/write/close, restores the default actions and raises the signal again.
 */
#include "CrashDumpWriter.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <link.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform
{
    namespace
    {
        // Minidump layout (all little-endian, packed):
        //   header                 32 bytes
        //   stream directory       2 entries of 12 bytes
        //   exception stream       168 bytes (thread id, exception record, empty context)
        //   module list            4 bytes count + one 108-byte module record
        //   module name            4 bytes length + UTF-16 text + terminating zero
        constexpr uint32_t signature = 0x504D444Du;        // "MDMP"
        constexpr uint32_t formatVersion = 0x0000A793u;
        // Stream type numbers carried by the two directory entries: 4 marks the module list, 6 the
        // exception stream.
        constexpr uint32_t moduleListStream = 4;
        constexpr uint32_t exceptionStream = 6;

        // The offsets chain from the sizes: directory at 32, exception stream at 56, module list
        // at 224, module name at 336.
        constexpr size_t headerSize = 32;
        constexpr size_t directoryOffset = headerSize;
        constexpr size_t directorySize = 2 * 12;
        constexpr size_t exceptionOffset = directoryOffset + directorySize;
        constexpr size_t exceptionSize = 168;
        constexpr size_t moduleListOffset = exceptionOffset + exceptionSize;
        constexpr size_t moduleListSize = 4 + 108;
        constexpr size_t moduleNameOffset = moduleListOffset + moduleListSize;
        // readlink fills at most 4095 bytes, and every UTF-8 sequence of n bytes yields at most n
        // units (a 4-byte one yields 2), so the name area holds any path executablePath returns.
        constexpr size_t maxNameUnits = maxDumpPathBytes;   // UTF-16 units of the executable path

        constexpr int handledSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

        // Everything the handler touches is prepared before a crash and lives here.
        char reservedPath[maxDumpPathBytes];
        // Worst-case size: 336 + 4 + 2 * 4096 + 2 = 8534 bytes; imageSize is the part actually
        // written.
        unsigned char image[moduleNameOffset + 4 + 2 * maxNameUnits + 2];
        size_t imageSize = 0;
        // The handler runs on this stack, so a SIGSEGV caused by exhausting the normal stack can
        // still be handled.
        alignas (16) unsigned char alternateStack[128 * 1024];
        // Thread id of the thread that claimed the crash; 0 means no thread has.
        std::atomic<long> crashingThread { 0 };
        std::atomic<bool> armed { false };

        // Only lock-free atomics can be used from a signal handler, so the build fails if these
        // are not.
        static_assert (std::atomic<long>::is_always_lock_free);
        static_assert (std::atomic<bool>::is_always_lock_free);

        // Byte-wise stores: safe in a signal handler and independent of alignment.
        void put16 (unsigned char* p, uint16_t v) { p[0] = (unsigned char) v; p[1] = (unsigned char) (v >> 8); }
        void put32 (unsigned char* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = (unsigned char) (v >> (8 * i)); }
        void put64 (unsigned char* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = (unsigned char) (v >> (8 * i)); }

        struct ImageRange { uint64_t base = 0, size = 0; };

        // Base and size come from the PT_LOAD segments: with segments at vaddr 0 (memsz 0x1000)
        // and 0x2000 (memsz 0x500), low is 0, high 0x2500, and the range starts at dlpi_addr with
        // size 0x2500. Returning 1 stops dl_iterate_phdr after this first object.
        int findMainImage (dl_phdr_info* info, size_t, void* data)
        {
            // The first object reported is the executable itself.
            auto* range = static_cast<ImageRange*> (data);
            uint64_t low = UINT64_MAX, high = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i)
            {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD)
                    continue;
                low = std::min<uint64_t> (low, ph.p_vaddr);
                high = std::max<uint64_t> (high, ph.p_vaddr + ph.p_memsz);
            }
            if (high > low)
            {
                range->base = info->dlpi_addr + low;
                range->size = high - low;
            }
            return 1;
        }

        // readlink does not add a terminating zero, so exactly n bytes are taken; the size - 1
        // limit keeps the result under maxDumpPathBytes. Failure gives an empty name.
        std::string executablePath()
        {
            char buffer[maxDumpPathBytes];
            auto n = ::readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);
            return n > 0 ? std::string (buffer, (size_t) n) : std::string();
        }

        // UTF-8 to UTF-16, replacing malformed bytes; at most maxUnits units.
        size_t toUtf16 (const std::string& text, unsigned char* out, size_t maxUnits)
        {
            size_t units = 0;
            auto emit = [&] (uint32_t u) { if (units < maxUnits) put16 (out + 2 * units++, (uint16_t) u); };
            for (size_t i = 0; i < text.size();)
            {
                auto c = (unsigned char) text[i];
                uint32_t cp = 0xFFFD;
                size_t len = 1;
                // A lead byte that is not recognised, or whose sequence runs past the end, emits
                // 0xFFFD and advances one byte.
                if (c < 0x80) cp = c;
                else if ((c >> 5) == 6 && i + 1 < text.size()) { cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu); len = 2; }
                else if ((c >> 4) == 14 && i + 2 < text.size()) { cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu); len = 3; }
                else if ((c >> 3) == 30 && i + 3 < text.size()) { cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu); len = 4; }
                i += len;
                if (cp >= 0x10000 && cp <= 0x10FFFF)
                {
                    cp -= 0x10000;
                    emit (0xD800 + (cp >> 10));
                    emit (0xDC00 + (cp & 0x3FF));
                }
                else
                {
                    emit (cp);
                }
            }
            return units;
        }

        // Runs outside the handler and before armed is set, since it allocates, reads links and
        // walks loaded objects. Fields not written here stay zero from the memset, including the
        // two-byte terminator after the name.
        void prepareImage (DumpVersion version)
        {
            std::memset (image, 0, sizeof (image));

            auto path = executablePath();
            auto units = toUtf16 (path, image + moduleNameOffset + 4, maxNameUnits);
            // Example: a 12-character ASCII path gives 12 units and imageSize 336 + 4 + 24 + 2 =
            // 366.
            imageSize = moduleNameOffset + 4 + 2 * units + 2;

            // Header
            put32 (image + 0, signature);
            put32 (image + 4, formatVersion);
            put32 (image + 8, 2);                            // NumberOfStreams
            put32 (image + 12, (uint32_t) directoryOffset);  // StreamDirectoryRva
            put32 (image + 20, (uint32_t) ::time (nullptr)); // TimeDateStamp, renewed at crash time

            // Stream directory
            put32 (image + directoryOffset + 0, exceptionStream);
            put32 (image + directoryOffset + 4, (uint32_t) exceptionSize);
            put32 (image + directoryOffset + 8, (uint32_t) exceptionOffset);
            put32 (image + directoryOffset + 12, moduleListStream);
            put32 (image + directoryOffset + 16, (uint32_t) moduleListSize);
            put32 (image + directoryOffset + 20, (uint32_t) moduleListOffset);

            // Module list: our executable, at the program version
            ImageRange range;
            ::dl_iterate_phdr (findMainImage, &range);
            auto* m = image + moduleListOffset + 4;
            put32 (image + moduleListOffset, 1);
            put64 (m + 0, range.base);
            put32 (m + 8, (uint32_t) range.size);
            put32 (m + 20, (uint32_t) moduleNameOffset);
            put32 (m + 24, 0xFEEF04BDu);                    // VS_FIXEDFILEINFO signature
            put32 (m + 28, 0x00010000u);                    // structure version
            put32 (m + 32, ((uint32_t) version.major << 16) | version.minor);
            put32 (m + 36, ((uint32_t) version.build << 16) | version.revision);
            put32 (m + 40, ((uint32_t) version.major << 16) | version.minor);
            put32 (m + 44, ((uint32_t) version.build << 16) | version.revision);
            // Length in bytes of the UTF-16 name, without the terminating zero.
            put32 (image + moduleNameOffset, (uint32_t) (2 * units));
        }

        // Reads the interrupted program counter from the signal context; other architectures and a
        // null context give 0.
        uint64_t instructionPointer (void* context)
        {
            if (context == nullptr)
                return 0;
            auto* uc = static_cast<ucontext_t*> (context);
           #if defined (__x86_64__)
            return (uint64_t) uc->uc_mcontext.gregs[REG_RIP];
           #elif defined (__aarch64__)
            return (uint64_t) uc->uc_mcontext.pc;
           #else
            (void) uc;
            return 0;
           #endif
        }

        // Keeps writing after partial writes and retries on EINTR; any other failure or a
        // zero-byte write leaves the dump short.
        void writeAll (int fd, const unsigned char* data, size_t size)
        {
            while (size > 0)
            {
                auto n = ::write (fd, data, size);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return;
                data += n;
                size -= (size_t) n;
            }
        }

        // Puts SIG_DFL back for each handled signal, so the next delivery ends the process with
        // the signal's usual effect instead of re-entering onCrash.
        void restoreDefaults()
        {
            struct sigaction action {};
            action.sa_handler = SIG_DFL;
            sigemptyset (&action.sa_mask);
            for (int s : handledSignals)
                ::sigaction (s, &action, nullptr);
        }

        void onCrash (int sig, siginfo_t* info, void* context)
        {
            const long self = (long) ::syscall (SYS_gettid);
            long expected = 0;
            // Claims the crash: only the thread that swaps 0 for its own id writes the dump.
            if (! crashingThread.compare_exchange_strong (expected, self))
            {
                // Another thread crashing meanwhile waits here until the first thread's re-raise
                // ends the process; the same thread entering again skips the dump and goes
                // straight to the default action.
                if (expected != self)
                    for (;;)
                        ::pause();   // the first crashing thread ends the process

                restoreDefaults();
                ::raise (sig);
                return;
            }

            // False while installCrashDumpWriter rebuilds the image, so a crash during that time
            // writes no half-prepared file.
            if (armed.load())
            {
                timespec now {};
                ::clock_gettime (CLOCK_REALTIME, &now);
                put32 (image + 20, (uint32_t) now.tv_sec);

                auto* e = image + exceptionOffset;
                put32 (e + 0, (uint32_t) self);                   // ThreadId
                put32 (e + 8, (uint32_t) sig);                    // ExceptionCode: the signal
                put32 (e + 12, info != nullptr ? (uint32_t) info->si_code : 0u);   // ExceptionFlags: si_code
                // si_code of 0 or below marks a signal sent by a process (kill, raise, abort),
                // whose si_addr is no fault address, so the address is recorded only for
                // kernel-generated faults.
                const bool hasAddress = info != nullptr && info->si_code > 0 && sig != SIGABRT;
                put64 (e + 24, hasAddress ? (uint64_t) (uintptr_t) info->si_addr : 0u);   // ExceptionAddress
                put32 (e + 32, 1);                                // NumberParameters
                put64 (e + 40, instructionPointer (context));     // ExceptionInformation[0]: instruction pointer

                // O_TRUNC replaces an earlier dump at the same path; 0600 keeps the file to its
                // owner.
                int fd = ::open (reservedPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd >= 0)
                {
                    writeAll (fd, image, imageSize);
                    ::close (fd);
                }
            }

            restoreDefaults();
            ::raise (sig);   // delivered with the default action once the handler returns
        }
    }

    // Rejects an empty path, one that leaves no room for the terminating zero, and one with an
    // embedded zero, which would cut the C string short.
    bool installCrashDumpWriter (const std::string& dumpPath, DumpVersion version)
    {
        if (dumpPath.empty() || dumpPath.size() >= maxDumpPathBytes || dumpPath.find ('\0') != std::string::npos)
            return false;

        // Disarms first, so handlers from an earlier call skip the dump while the image is
        // rewritten.
        armed.store (false);
        std::memcpy (reservedPath, dumpPath.c_str(), dumpPath.size() + 1);
        prepareImage (version);

        stack_t stack {};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof (alternateStack);
        stack.ss_flags = 0;
        // sigaltstack sets the stack of the calling thread only; SA_ONSTACK below makes handlers
        // use it on that thread.
        if (::sigaltstack (&stack, nullptr) != 0)
            return false;

        struct sigaction action {};
        action.sa_sigaction = onCrash;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset (&action.sa_mask);
        // Blocks the other handled signals while onCrash runs, so a second fatal signal on this
        // thread waits instead of interrupting the write.
        for (int s : handledSignals)
            sigaddset (&action.sa_mask, s);
        for (int s : handledSignals)
            if (::sigaction (s, &action, nullptr) != 0)
                return false;

        // Set only once every handler is in place, after the path and image are complete.
        armed.store (true);
        return true;
    }
}
