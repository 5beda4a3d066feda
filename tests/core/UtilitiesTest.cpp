// Size texts, versions, Base64, access checks as an unprivileged user, drives,
// file versions and registry strings.
#include "TestSupport.h"
#include "modules/core/Registry.h"
#include "modules/core/Utilities.h"
#include "modules/platform/Platform.h"

#include <filesystem>
#include <regex>
#include <sys/stat.h>

using namespace halvane::test;
namespace fs = std::filesystem;

TEST (FormatByteSize, BothModesAndNegatives)
{
    // Each row gives the value, the decimals, whether trailing zeros are dropped, and the text
    // expected with base 1000.
    struct Case { juce::int64 value; int decimals; bool drop; const char* expected; };
    // Values under the base get no unit. 12040 is 12.04, shown at one decimal as 12.0 and trimmed
    // to 12. 999999 stays in kB although it reads 1000, and the largest int64 reaches EB.
    const Case cases[] = {
        { 0, 1, true, "0" },
        { 512, 1, true, "512" },
        { 1000, 1, true, "1 kB" },
        { 1500, 1, true, "1.5 kB" },
        { 12040, 1, true, "12 kB" },
        { 999949, 1, true, "999.9 kB" },
        { 999999, 1, true, "1000 kB" },
        { 1234567, 1, true, "1.2 MB" },
        { -2500, 1, true, "-2.5 kB" },
        { -1000, 1, true, "-1 kB" },
        { 5000000000000LL, 1, true, "5 TB" },
        { 0, 2, false, "0.00" },
        { 1000, 2, false, "1.00 kB" },
        { 999949, 2, false, "999.94 kB" },
        { -1500, 2, false, "-1.50 kB" },
        { std::numeric_limits<juce::int64>::max(), 1, true, "9.2 EB" },
    };
    for (auto& c : cases)
        EXPECT_EQ (formatByteSize (c.value, 1000, c.decimals, c.drop), juce::String (c.expected))
            << c.value << " decimals " << c.decimals;

    // The last unit is kept however large the number gets.
    static const char* const units[] = { " B", " K" };
    // With drop off the single decimal stays as .0; at base 1024, 1024 is exactly 1 K and drop
    // trims the .0 away.
    EXPECT_EQ (formatWithUnits (5000000, units, 2, 1000, 1, false), "5000.0 K");
    EXPECT_EQ (formatWithUnits (1024, units, 2, 1024, 1, true), "1 K");
}

// Free and needed space side by side: never two figures that read the same.
TEST (FormatByteSize, TwoSizesThatWouldReadTheSameGetTheDigitsThatTellThemApart)
{
    // formatByteSizesApart starts at one decimal and, when two different amounts read alike, adds
    // digits, cutting rather than rounding, until they differ. For example, 2112000 and 2150000
    // both give 2.1 MB at one decimal and 2.11 and 2.15 at two.
    struct Case { juce::int64 a, b; const char* first; const char* second; };
    // When the units differ, both figures still get the same number of decimals, as 999.99 kB and
    // 1.00 MB show; amounts beyond a double's precision fall back to whole bytes.
    const Case cases[] = {
        { 1500, 2500000, "1.5 kB", "2.5 MB" },                          // apart already: as ever
        { 1000, 1000, "1 kB", "1 kB" },                                 // the same amount may read the same
        { 512, 513, "512", "513" },
        { 2112000, 2150000, "2.11 MB", "2.15 MB" },                     // both "2.1 MB"
        { 2100000, 2100001, "2.100000 MB", "2.100001 MB" },             // down to the byte
        { 2149999, 2150000, "2.14999 MB", "2.15000 MB" },               // cut, not rounded up to the other
        { 999999, 1000000, "999.99 kB", "1.00 MB" },                    // "1000 kB" and "1 MB"
        { 123456789012LL, 123456789013LL, "123.456789012 GB", "123.456789013 GB" },
        { -2100000, -2100001, "-2.100000 MB", "-2.100001 MB" },
        { 5000000000000000LL, 5000000000000001LL, "5000000000000000 bytes", "5000000000000001 bytes" },   // beyond a double's digits
    };
    for (auto& c : cases)
    {
        const auto [first, second] = formatByteSizesApart (c.a, c.b);
        EXPECT_EQ (first, juce::String (c.first)) << c.a << " and " << c.b;
        EXPECT_EQ (second, juce::String (c.second)) << c.a << " and " << c.b;
    }
}

TEST (Versions, PackAndCompare)
{
    // Each dotted part fills one byte, most significant first, so 3.1.5 packs as bytes 03 01 05
    // 00. Parts past the fourth are ignored; a part over 255, an empty part or a letter ends the
    // reading and keeps what came before; '-' and '_' separate like '.', and a leading blank is
    // skipped.
    const std::pair<const char*, juce::uint32> packs[] = {
        { "3.1.5", 0x03010500u }, { "3.1.5.2", 0x03010502u }, { "3.1", 0x03010000u },
        { "3.1.5.2.9", 0x03010502u }, { "1.256", 0x01000000u }, { "1..2", 0x01000000u },
        { "3.1.", 0x03010000u }, { "", 0u }, { "10", 0x0A000000u }, { "2-1_3", 0x02010300u },
        { "x.1", 0u }, { " 4.5", 0x04050000u },
    };
    for (auto& [text, packed] : packs)
        EXPECT_EQ (packVersion (text), packed) << '"' << text << '"';

    // compareVersions is positive when the first version is the lower one and negative when it is
    // higher; parts compare as numbers, so 9.9.9 ranks below 10, and a missing part counts as
    // zero.
    EXPECT_GT (compareVersions ("3.1.5", "3.1.6"), 0);
    EXPECT_LT (compareVersions ("3.1.6", "3.1.5"), 0);
    EXPECT_EQ (compareVersions ("3.1.5", "3.1.5.0"), 0);
    EXPECT_GT (compareVersions ("9.9.9", "10"), 0);
}

TEST (Base64Decode, StopsAtTheFirstForeignCharacter)
{
    // The alphabet uses '+' and '/'. Seven characters carry 42 bits, which make five bytes, and
    // the 2 spare bits are dropped.
    const std::pair<const char*, std::string> cases[] = {
        { "aGVsbG8=", "hello" },
        { "aGVsbG8", "hello" },            // leftover bits dropped
        { "aGVs\nbG8=", "hel" },           // a line break ends it
        { "YQ==YQ==", "a" },               // so does padding
        { "-_-_", "" },                    // URL-safe characters are foreign
        { "", "" },
        { "+/+/", std::string ("\xfb\xff\xbf", 3) },
        { "AAE=", std::string ("\x00\x01", 2) },
    };
    for (auto& [text, expected] : cases)
        EXPECT_EQ (base64Decode (text), expected) << text;
}

TEST (Utf8ToWide, ConvertsMultibyteText)
{
    // The two-byte and three-byte UTF-8 sequences each become a single wide character.
    EXPECT_EQ (utf8ToWide ("K\xc3\xa4se \xe2\x82\xac"), std::wstring (L"K\u00e4se \u20ac"));
    EXPECT_EQ (utf8ToWide (""), std::wstring());
}

//==============================================================================
class AccessChecks : public SandboxTest {};

TEST_F (AccessChecks, CanWriteToFolderAsUnprivilegedUser)
{
    // mkdir's mode is reduced by the umask, so chmod sets the intended bits; the read-only folder
    // needs no chmod, since a umask only removes bits.
    TempDir dir;
    ::mkdir ((dir / "writable").c_str(), 0777);
    ::chmod ((dir / "writable").c_str(), 0777);
    ::mkdir ((dir / "readonly").c_str(), 0555);
    writeFile (dir / "afile", "x");
    ::chmod ((dir / "afile").c_str(), 0666);

    // The checks run as an unprivileged user, for whom permission bits are enforced; each failure
    // is printed to stderr and counted, and the test expects the returned count to be 0.
    const int code = runAsUnprivileged ([&] {
        int failures = 0;
        auto check = [&] (bool ok, const char* what) { if (! ok) { std::fprintf (stderr, "failed: %s\n", what); ++failures; } };
        check (canWriteToFolder (juce::File (dir / "writable")), "writable");
        check (! canWriteToFolder (juce::File (dir / "readonly")), "readonly");
        check (! canWriteToFolder (juce::File (dir / "missing")), "missing");
        // A regular file fails the check even though its bits allow writing.
        check (! canWriteToFolder (juce::File (dir / "afile")), "a file is no folder");
        check (getAccessRights (juce::String (dir / "readonly")) == 13, "mask of readonly");
        check (getAccessRights (juce::String (dir / "missing")) == 0, "mask of missing");
        return failures;
    });
    EXPECT_EQ (code, 0);

    // Nothing left behind in either folder.
    EXPECT_TRUE (fs::is_empty (dir / "writable"));
    EXPECT_TRUE (fs::is_empty (dir / "readonly"));
}

TEST_F (AccessChecks, TheWriteCheckLeavesWhatWasThereBeforeAlone)
{
    // Where the file system makes no unnamed files, the check makes named
    // entries. Their names come from the system random generator: seeded,
    // the next suffix is known and both names can be taken beforehand.
    TempDir dir;
    platform::probeWithNamedEntriesBelowForTests (juce::File (dir.path()));
    // The guard's destructor switches named probing off again when the scope ends, even when an
    // ASSERT returns early.
    const struct Lifted { ~Lifted() { platform::probeWithNamedEntriesBelowForTests ({}); } } lifted;
    const juce::int64 seed = 4242;
    const juce::String suffix (juce::Random (seed).nextInt());
    const auto keptFolder = dir / ("folderTest" + suffix.toStdString());
    fs::create_directories (keptFolder);
    writeFile (keptFolder + "/keep.txt", "mine");
    writeFile (dir / ("fileTest" + suffix.toStdString()), "mine too");

    // Seeding right before the call makes the check's first draw equal suffix, so both names it
    // picks collide with the entries made above.
    juce::Random::getSystemRandom().setSeed (seed);
    EXPECT_TRUE (canWriteToFolder (juce::File (dir.path())));

    EXPECT_EQ (readFile (keptFolder + "/keep.txt"), "mine");
    EXPECT_EQ (readFile (dir / ("fileTest" + suffix.toStdString())), "mine too");
    // Exactly the two prepared entries remain: whatever the check created is gone, and the
    // colliding entries are untouched.
    EXPECT_EQ (std::distance (fs::directory_iterator (dir.path()), fs::directory_iterator()), 2);
}

TEST_F (AccessChecks, PublicDocumentsFolderIsCreatedAndTested)
{
    // The call creates the folder when it is missing and leaves nothing inside after testing it.
    EXPECT_TRUE (canWritePublicDocumentsFolder());
    const auto folder = sandbox() + "/public/Tamsor";
    EXPECT_TRUE (fs::is_directory (folder));
    EXPECT_TRUE (fs::is_empty (folder));

    ::chmod (folder.c_str(), 0555);
    // Once the folder is read-only, an unprivileged run must report it unwritable; as root the
    // permission bits would not stop the write.
    EXPECT_EQ (runAsUnprivileged ([] { return canWritePublicDocumentsFolder() ? 1 : 0; }), 0);
}

//==============================================================================
TEST (Drives, FirstAlwaysOthersOnlyAboveThreeBillionBytes)
{
    auto drive = [] (const char* root, juce::int64 total, const char* label) {
        platform::Drive d;
        d.root = juce::File (root);
        d.totalBytes = total;
        d.label = label;
        return d;
    };
    // The first drive is listed though it holds only 1000 bytes; any later drive needs more than
    // 3000000000 bytes, so a drive of exactly that size is left out, and an empty label reads
    // "Local Disk".
    const std::vector<platform::Drive> drives {
        drive ("/home/u", 1000, "System"),
        drive ("/media/exact", 3000000000LL, "Exact"),
        drive ("/media/big", 3000000001LL, ""),
        drive ("/media/small", 10, "Small"),
    };
    const auto listed = listDrives (drives);
    ASSERT_EQ (listed.size(), 2);
    EXPECT_EQ (listed[0], DriveEntry ("/home/u", "System"));
    EXPECT_EQ (listed[1], DriveEntry ("/media/big", "Local Disk"));
    EXPECT_TRUE (listDrives (std::vector<platform::Drive>()).isEmpty());
}

class MachineDrives : public SandboxTest {};

TEST_F (MachineDrives, CountAndListFollowTheDriveList)
{
    const auto a = sandbox() + "/a", b = sandbox() + "/b";
    fs::create_directories (a);
    fs::create_directories (b);
    ::setenv ("HALVANE_DRIVES", (a + ":" + b).c_str(), 1);
    // Both colon-separated folders named in the environment variable count as drives; only the
    // first listed entry is checked, and it gets the default label.
    EXPECT_EQ (countDrives(), 2);
    const auto listed = listDrives();
    ASSERT_GE (listed.size(), 1);
    EXPECT_EQ (listed[0].first, juce::String (a));
    EXPECT_EQ (listed[0].second, "Local Disk");
}

//==============================================================================
TEST (System, VersionTextsAndUptime)
{
    // Only the shape of three dotted numbers is checked, not their values.
    EXPECT_TRUE (std::regex_match (getOSVersion().toStdString(), std::regex ("[0-9]+\\.[0-9]+\\.[0-9]+")));
    EXPECT_EQ (isRunningOnArm64(), platform::isRunningOnArm64());
    EXPECT_GT (getSystemUptime(), 0);
    // The ".." is collapsed on the path text, so the path need not exist.
    EXPECT_EQ (getFullPath (juce::File ("/a/b/../c")), "/a/c");
}

class FileVersion : public SandboxTest {};

TEST_F (FileVersion, ThreePartsOrEmpty)
{
    // Bytes of a 32-bit word, lowest first.
    auto word = [] (std::uint32_t v) {
        return std::string { (char) (v & 0xff), (char) ((v >> 8) & 0xff), (char) ((v >> 16) & 0xff), (char) (v >> 24) };
    };
    const auto file = sandbox() + "/plugin.dll";
    // After the marker word, the next two words give 1.2.3: the high and low halves of the first,
    // then the high half of the second, whose low half, 4, is not shown.
    writeFile (file, "MZ...." + word (0xFEEF04BD) + word (0x00010000) + word (0x00010002) + word (0x00030004) + std::string (40, '\0'));
    EXPECT_EQ (getFileVersion (juce::String (file)), "1.2.3");

    // Text without the marker and a missing file both give an empty result.
    writeFile (file, "MZ no resource here");
    EXPECT_EQ (getFileVersion (juce::String (file)), "");
    EXPECT_EQ (getFileVersion (juce::String (sandbox() + "/missing.dll")), "");
}

class RegistryStrings : public SandboxTest {};

TEST_F (RegistryStrings, RoundTripDefaultsAndLengthLimits)
{
    // No value is stored yet, so the default comes back.
    EXPECT_EQ (getRegistryString ("Tamsor", "Halvane", "ContentPath", "default"), "default");
    ASSERT_TRUE (setRegistryString ("Tamsor", "Halvane", "ContentPath", "/data/K\xc3\xa4se"));
    EXPECT_EQ (getRegistryString ("Tamsor", "Halvane", "ContentPath", "default"), "/data/K\xc3\xa4se");
    // Values are kept per pair of names, so a different second name finds nothing.
    EXPECT_EQ (getRegistryString ("Tamsor", "Other", "ContentPath", "default"), "default");

    // The stand-in keeps the value under the Windows key path.
    EXPECT_EQ (Tamsor::getRegistryValue (Tamsor::RegistryScope::user, "Software\\Tamsor\\Halvane\\", "ContentPath")
                   .value_or ("-"), juce::String::fromUTF8 ("/data/K\xc3\xa4se"));

    struct Case { std::string value; bool fits; };
    std::string umlauts129, umlauts130;
    for (int i = 0; i < 129; ++i) umlauts129 += "\xc3\xa4";
    umlauts130 = umlauts129 + "\xc3\xa4";
    const Case cases[] = {
        { std::string (259, 'x'), true },   // 259 units + terminator fill the buffer
        { std::string (260, 'x'), false },
        { umlauts129, true },               // 258 UTF-8 bytes
        { umlauts130, false },              // 260 UTF-8 bytes, though only 130 UTF-16 units
    };
    for (auto& c : cases)
    {
        // Setting succeeds even for a value that is too long; reading it back then yields the
        // default instead.
        ASSERT_TRUE (setRegistryString ("Tamsor", "Limits", "V", c.value));
        EXPECT_EQ (getRegistryString ("Tamsor", "Limits", "V", "default"), c.fits ? c.value : "default") << c.value.size();
    }
}
