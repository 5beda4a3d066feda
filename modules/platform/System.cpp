/*
 * Answers questions about the running system and single files through POSIX and Linux calls. These
 * cover effective access rights, root, the kernel release as a three-part version, the processor,
 * the display, uptime, a file's creation time, and the four version numbers from a file's fixed
 * version block, found by scanning its bytes. No function keeps state, and on failure each returns
 * a neutral value such as 0, "0.0.0" or nothing.
 */
#include "Platform.h"
#include "PlatformInternal.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace platform
{
    // Checks with the effective IDs (AT_EACCESS). Bit 8 means the path exists, then 4 is read, 2
    // write and 1 execute: a readable, writable, non-executable file gives 14, and an empty or
    // missing path gives 0.
    int getAccessRights (const juce::String& path)
    {
        if (path.isEmpty())
            return 0;
        const auto p = path.toStdString();
        if (::faccessat (AT_FDCWD, p.c_str(), F_OK, AT_EACCESS) != 0)
            return 0;
        int mask = 8;
        if (::faccessat (AT_FDCWD, p.c_str(), R_OK, AT_EACCESS) == 0) mask |= 4;
        if (::faccessat (AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) == 0) mask |= 2;
        if (::faccessat (AT_FDCWD, p.c_str(), X_OK, AT_EACCESS) == 0) mask |= 1;
        return mask;
    }

    bool isAdmin()
    {
        return ::geteuid() == 0;
    }

    juce::String getOSVersion()
    {
        struct utsname u {};
        if (::uname (&u) != 0)
            return "0.0.0";
        int parts[3] = { 0, 0, 0 };
        int count = 0;
        const char* s = u.release;
        // Reads up to three dot-separated numbers from the start of the release and stops at the
        // first other character; parts not read stay 0. "6.8.0-45-generic" gives 6.8.0, and "5.15"
        // gives 5.15.0.
        while (*s != 0 && count < 3)
        {
            if (*s < '0' || *s > '9')
                break;
            long value = 0;
            while (*s >= '0' && *s <= '9')
            {
                value = value * 10 + (*s - '0');
                // Each number is capped at the largest int, so a long run of digits cannot
                // overflow.
                if (value > 0x7fffffff) value = 0x7fffffff;
                ++s;
            }
            parts[count++] = (int) value;
            if (*s != '.')
                break;
            ++s;
        }
        if (count == 0)
            return "0.0.0";
        char buffer[64];
        std::snprintf (buffer, sizeof (buffer), "%d.%d.%d", parts[0], parts[1], parts[2]);
        return buffer;
    }

    juce::String getWindowsVersionText()
    {
        if (auto v = detail::getEnv ("HALVANE_WINDOWS_VERSION"))
            return juce::String::fromUTF8 (v->c_str());
        // Without the environment value a fixed default text comes back.
        return "12";
    }

    bool isRunningOnArm64()
    {
        struct utsname u {};
        return ::uname (&u) == 0 && std::strcmp (u.machine, "aarch64") == 0;
    }

    bool isDisplayNamed()
    {
        const char* display = std::getenv ("DISPLAY");
        return display != nullptr && *display != 0;
    }

    juce::int64 getSystemUptimeMs()
    {
        struct timespec ts {};
        // CLOCK_BOOTTIME also counts time spent suspended; CLOCK_MONOTONIC is the fallback, and 0
        // comes back when both fail.
        if (::clock_gettime (CLOCK_BOOTTIME, &ts) != 0 && ::clock_gettime (CLOCK_MONOTONIC, &ts) != 0)
            return 0;
        return (juce::int64) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    }

    juce::int64 getCreationTimeMs (const juce::File& file)
    {
        const auto p = file.getFullPathName().toStdString();
        struct statx sx {};
        // The birth time is used only when statx reports it in stx_mask. Otherwise the
        // modification time stands in, from statx or, when statx fails, from stat; 0 comes back
        // when the file cannot be examined.
        if (::statx (AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0)
        {
            if ((sx.stx_mask & STATX_BTIME) != 0)
                return (juce::int64) sx.stx_btime.tv_sec * 1000 + sx.stx_btime.tv_nsec / 1000000;
            return (juce::int64) sx.stx_mtime.tv_sec * 1000 + sx.stx_mtime.tv_nsec / 1000000;
        }
        struct stat st {};
        if (::stat (p.c_str(), &st) == 0)
            return (juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
        return 0;
    }

    std::optional<std::array<std::uint16_t, 4>> readFileVersion (const juce::String& path)
    {
        // VS_FIXEDFILEINFO: signature, structure version, file version MS, file version LS, ...
        static const unsigned char signature[4] = { 0xBD, 0x04, 0xEF, 0xFE };
        constexpr size_t blockSize = 16; // the part we read: four 32-bit words

        const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;

        auto word = [] (const unsigned char* p) {
            // A little-endian 32-bit word from four bytes.
            return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
        };
        auto versionOf = [&] (const unsigned char* block) {
            // The third and fourth words hold the version, high half first: 0x00020003 and
            // 0x00040005 give 2, 3, 4, 5.
            const auto ms = word (block + 8), ls = word (block + 12);
            return std::array<std::uint16_t, 4> { (std::uint16_t) (ms >> 16), (std::uint16_t) (ms & 0xffff),
                                                  (std::uint16_t) (ls >> 16), (std::uint16_t) (ls & 0xffff) };
        };

        // Read in chunks, carrying the last bytes over so a block across a chunk border is found.
        std::vector<unsigned char> buffer (1 << 20);
        // Bytes from the end of the previous chunk not yet scanned, kept at the front of the
        // buffer.
        size_t carried = 0;
        std::optional<std::array<std::uint16_t, 4>> firstFound;
        for (;;)
        {
            const ssize_t n = ::read (fd, buffer.data() + carried, buffer.size() - carried);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            const size_t filled = carried + (size_t) n;
            size_t i = 0;
            // A signature is tested only where a whole 16-byte block fits. The scan therefore
            // stops 15 bytes before the end of the filled part (or at 0 when fewer than 16 bytes
            // are there), and those bytes move to the front for the next read, so no position is
            // scanned twice or skipped.
            for (; i + blockSize <= filled; ++i)
            {
                if (buffer[i] != signature[0] || std::memcmp (buffer.data() + i, signature, 4) != 0)
                    continue;
                // A real resource carries structure version 1.0; prefer such a block.
                if (word (buffer.data() + i + 4) == 0x00010000)
                {
                    ::close (fd);
                    return versionOf (buffer.data() + i);
                }
                // A block with another structure version is kept only if it is the first one seen,
                // and is returned at the end of the file when no version 1.0 block turned up.
                if (! firstFound)
                    firstFound = versionOf (buffer.data() + i);
            }
            carried = filled - i;
            std::memmove (buffer.data(), buffer.data() + i, carried);
        }
        ::close (fd);
        return firstFound;
    }
}
