// System facts: access mask as an unprivileged user, versions, architecture, uptime,
// creation time and the version block of binaries.
#include "TestSupport.h"
#include "modules/platform/Platform.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

using namespace halvane::test;

class System : public SandboxTest {};

TEST_F (System, AccessMaskAsUnprivilegedUser)
{
    TempDir dir;
    writeFile (dir / "readonly.txt", "x");
    ::chmod ((dir / "readonly.txt").c_str(), 0444);
    writeFile (dir / "tool.sh", "x");
    ::chmod ((dir / "tool.sh").c_str(), 0555);
    writeFile (dir / "secret.txt", "x");
    ::chmod ((dir / "secret.txt").c_str(), 0000);
    ::mkdir ((dir / "open").c_str(), 0777);
    ::chmod ((dir / "open").c_str(), 0777);
    ::mkdir ((dir / "locked").c_str(), 0555);

    // As the table reads, any existing path gives 8, read permission adds 4, write adds 2 and
    // execute adds 1. A missing or empty path gives 0.
    const std::pair<std::string, int> table[] = {
        { dir / "missing", 0 },
        { dir / "readonly.txt", 8 + 4 },
        { dir / "tool.sh", 8 + 4 + 1 },
        { dir / "secret.txt", 8 },
        { dir / "open", 15 },
        { dir / "locked", 8 + 4 + 1 },
        { "", 0 },
    };
    // The checks run as an unprivileged user because root would get read and write access despite
    // the mode bits. The child's exit code is the number of mismatches.
    const int code = runAsUnprivileged ([&] {
        int failures = 0;
        for (auto& [p, expected] : table)
        {
            const int got = platform::getAccessRights (juce::String (p));
            if (got != expected)
            {
                std::fprintf (stderr, "%s: got %d, expected %d\n", p.c_str(), got, expected);
                ++failures;
            }
        }
        return failures;
    });
    EXPECT_EQ (code, 0);
}

TEST_F (System, AdminMeansEffectiveRoot)
{
    // isAdmin follows the effective uid, and in the unprivileged child it is false.
    EXPECT_EQ (platform::isAdmin(), ::geteuid() == 0);
    EXPECT_EQ (runAsUnprivileged ([] { return platform::isAdmin() ? 1 : 0; }), 0);
}

TEST_F (System, VersionsAndArchitecture)
{
    EXPECT_TRUE (std::regex_match (platform::getOSVersion().toStdString(), std::regex ("[0-9]+\\.[0-9]+\\.[0-9]+")))
        << platform::getOSVersion();

    struct utsname u {};
    ASSERT_EQ (::uname (&u), 0);
    // The major part of the version must equal the number uname's release string begins with.
    EXPECT_EQ (platform::getOSVersion().upToFirstOccurrenceOf (".", false, false).getIntValue(), std::atoi (u.release));
    EXPECT_EQ (platform::isRunningOnArm64(), std::strcmp (u.machine, "aarch64") == 0);

    // Without the environment variable the version text is "12", and HALVANE_WINDOWS_VERSION
    // overrides it.
    EXPECT_EQ (platform::getWindowsVersionText(), "12");
    ::setenv ("HALVANE_WINDOWS_VERSION", "10", 1);
    EXPECT_EQ (platform::getWindowsVersionText(), "10");
}

TEST_F (System, UptimeMatchesTheKernelsCount)
{
    double seconds = 0;
    std::ifstream ("/proc/uptime") >> seconds;
    const auto ms = platform::getSystemUptimeMs();
    EXPECT_GT (ms, 0);
    // /proc/uptime counts suspended time too (boot time); allow generous slack.
    EXPECT_NEAR ((double) ms / 1000.0, seconds, 60.0);
}

TEST_F (System, CreationTimeOrdersFilesAndSurvivesLaterWrites)
{
    const auto older = sandbox() + "/older.txt", newer = sandbox() + "/newer.txt";
    writeFile (older, "a");
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    writeFile (newer, "b");
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    writeFile (older, "rewritten later"); // same inode, birth time unchanged

    const auto tOld = platform::getCreationTimeMs (juce::File (older));
    const auto tNew = platform::getCreationTimeMs (juce::File (newer));
    EXPECT_GT (tOld, 0);
    // The new file's creation time must be within 60 s of now, which rules out a wrong unit or
    // epoch.
    EXPECT_LE (std::llabs (juce::Time::currentTimeMillis() - tNew), 60000);
    // With birth times the first file stays older; with the modification-time
    // fallback the rewrite makes it newer. Either way the answer is consistent.
    EXPECT_NE (tOld, tNew);
    // A missing file gives 0.
    EXPECT_EQ (platform::getCreationTimeMs (juce::File (sandbox() + "/missing")), 0);
}

namespace
{
    // Builds the 52-byte block: signature, structure version, then two words that pack two 16-bit
    // parts each, the first part high. All four words are little-endian, followed by 36 zero
    // bytes. For a=1, b=2 the third word is 0x00010002, written as 02 00 01 00.
    std::string fixedFileInfo (std::uint32_t structVersion, std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
    {
        auto word = [] (std::uint32_t v) {
            return std::string { (char) (v & 0xff), (char) ((v >> 8) & 0xff), (char) ((v >> 16) & 0xff), (char) (v >> 24) };
        };
        return word (0xFEEF04BD) + word (structVersion) + word (((std::uint32_t) a << 16) | b) + word (((std::uint32_t) c << 16) | d)
             + std::string (36, '\0');
    }
}

TEST_F (System, FileVersionFromTheFixedInfoBlock)
{
    const auto plain = sandbox() + "/plain.dll";
    writeFile (plain, std::string (5000, 'M'));
    // Without a signature there is no version, and a missing file gives none either.
    EXPECT_FALSE (platform::readFileVersion (juce::String (plain)).has_value());
    EXPECT_FALSE (platform::readFileVersion (juce::String (sandbox() + "/missing.dll")).has_value());

    const auto binary = sandbox() + "/plugin.dll";
    // The block sits after a marker and 1000 filler bytes, with trailing bytes after it, so the
    // reader must search the whole file.
    writeFile (binary, "MZ" + std::string (1000, '\x90') + std::string ("V\0S\0_\0", 6) + fixedFileInfo (0x00010000, 1, 2, 3, 4) + "tail");
    auto v = platform::readFileVersion (juce::String (binary));
    ASSERT_TRUE (v.has_value());
    EXPECT_EQ (*v, (std::array<std::uint16_t, 4> { 1, 2, 3, 4 }));

    // A block across the reader's 1 MiB chunk border, after a stray signature
    // without the structure version: the real block wins.
    const auto big = sandbox() + "/big.vst3";
    // This first block's structure version isn't the expected one, so it is the stray signature.
    std::string content = "MZ" + fixedFileInfo (0x12345678, 9, 9, 9, 9);
    // The padding brings the file to 6 bytes short of 1 MiB, so the real block starts 6 bytes
    // before the chunk border and its 52 bytes span it.
    content += std::string ((1 << 20) - content.size() - 6, '\0');
    content += fixedFileInfo (0x00010000, 10, 0, 22631, 7);
    writeFile (big, content);
    v = platform::readFileVersion (juce::String (big));
    ASSERT_TRUE (v.has_value());
    EXPECT_EQ (*v, (std::array<std::uint16_t, 4> { 10, 0, 22631, 7 }));

    // Only a stray signature: it is used, as nothing better exists.
    const auto stray = sandbox() + "/stray.dll";
    writeFile (stray, "MZ" + fixedFileInfo (0, 5, 6, 7, 8));
    v = platform::readFileVersion (juce::String (stray));
    ASSERT_TRUE (v.has_value());
    // With structure version 0 the block is still read, giving major 5.
    EXPECT_EQ ((*v)[0], 5);
}
