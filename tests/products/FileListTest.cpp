/*
 * Tests how the product reads a server's file list. It checks how URL-map keys and CRC values
 * become signed int keys, how integers are pulled from text and JSON values, which file entries
 * are dropped or converted, and how the top-level "urls" member is stripped before caching. It
 * also checks that the fast text reader agrees with the general JSON parser, which paths count as
 * installers, and how files are checksummed in fixed-size chunks. Most tests compare against
 * literal expected values, while the reader-agreement test uses the general parser's output as the
 * reference for every field.
 */
#include "TestSupport.h"

#include "products/FileCheck.h"
#include "products/ProductText.h"
#include "modules/core/JsonReader.h"
#include "modules/core/Utilities.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

using namespace product;

namespace
{
    // Runs the text through juce::JSON::parse first, so the tests using this helper exercise
    // parseFileList on a parsed tree rather than readFileList on raw text.
    ParsedFileList parse (const char* json)
    {
        return parseFileList (juce::JSON::parse (juce::String (json)));
    }
}

// Name keys follow the leading-integer rule: leading blanks and a plus sign are skipped, trailing
// text is ignored, and text without digits gives 0. Values outside int range clamp, so
// "2147483648", one past INT_MAX, gives INT_MAX rather than wrapping to INT_MIN.
TEST (FileListParse, UrlKeysAreSignedAndSaturate)
{
    struct Case { const char* name; int key; };
    const Case cases[] = {
        { "123", 123 },
        { "-1", -1 },
        { "  42", 42 },
        { "+7", 7 },
        { "12abc", 12 },
        { "abc", 0 },
        { "", 0 },
        { "2147483647", INT_MAX },
        { "2147483648", INT_MAX },
        { "4294967295", INT_MAX },
        { "99999999999999999999", INT_MAX },
        { "-2147483648", INT_MIN },
        { "-2147483649", INT_MIN },
        { "-99999999999999999999", INT_MIN },
    };
    for (auto& c : cases)
        EXPECT_EQ (urlKeyFromName (c.name), c.key) << c.name;

    // A file whose CRC-32C is 2^31 or more is looked up by the negative number.
    EXPECT_EQ (urlKeyForCrc (4294967295LL), -1);
    // CRC keys are the low 32 bits read as a signed int, so 2^31 becomes INT_MIN and 4294967295
    // becomes -1.
    EXPECT_EQ (urlKeyForCrc (2147483648LL), INT_MIN);
    EXPECT_EQ (urlKeyForCrc (2147483647LL), INT_MAX);
    // 0x100000005 has a bit above the low 32, which is dropped to leave 5; CRC keys truncate where
    // name keys saturate.
    EXPECT_EQ (urlKeyForCrc (0x100000005LL), 5);
}

// Product ids, address keys, remembered states and dates are read by one
// parser; these are the texts on which earlier copies of it disagreed.
TEST (ProductText, IntegersInTextsAndJsonValues)
{
    struct TextCase { const char* text; int value; };
    const TextCase texts[] = {
        { "+7", 7 },                 // a plus sign
        { "-5", -5 },                // a minus sign
        { "\t\n\v\f\r 9", 9 },       // every leading blank
        { "- 5", 0 },                // a sign must touch its digits
        { "--5", 0 }, { "+-5", 0 },
        { "0x1F", 0 },               // decimal only
        { "12.9", 12 },              // stops at the first non-digit
        { "\xd9\xa3", 0 },           // a digit of another script is no digit
        { "12345678901", INT_MAX },  // saturates rather than wrapping or stopping early
        { "-12345678901", INT_MIN },
        { "0000000000000000000042", 42 },
    };
    for (const auto& c : texts)
        EXPECT_EQ (leadingInteger (juce::String::fromUTF8 (c.text)), c.value) << c.text;

    // Doubles truncate toward zero (3.9 gives 3, -3.9 gives -3) and clamp when out of range, and
    // NaN gives 0. A 64-bit 2^40 clamps, strings follow the text rule, true gives 1 and a void var
    // gives 0.
    struct VarCase { juce::var value; int expected; };
    const VarCase values[] = {
        { juce::var (3.9), 3 },
        { juce::var (-3.9), -3 },
        { juce::var (1.0e12), INT_MAX },
        { juce::var (-1.0e12), INT_MIN },
        { juce::var (std::numeric_limits<double>::quiet_NaN()), 0 },
        { juce::var ((juce::int64) 1 << 40), INT_MAX },
        { juce::var (" +12 apples"), 12 },
        { juce::var (true), 1 },
        { juce::var(), 0 },
    };
    for (const auto& c : values)
        EXPECT_EQ (toInt (c.value), c.expected) << c.value.toString();
}

TEST (FileListParse, EntriesDroppedKeptAndConverted)
{
    // Ten entries go in and seven come out. Both .nksf entries, whatever the case of the
    // extension, and the lowercase $nks_system$ entry are dropped. The uppercase $NKS_SYSTEM$
    // entry and the two entries without a name are kept.
    const auto list = parse (R"({
        "last_modification": "ignored",
        "total_length": 5000000000,
        "urls": { "-1": "https://x/a", "4294967295": "https://x/b", "17": "https://x/c", "17 ": "https://x/d" },
        "files": [
            { "NAME": "$varnel$/Presets/a.vrs", "SIZE": 10, "CRC32C": 4294967295, "MTIME": "2021-03-04T05:06:07Z" },
            { "NAME": "$varnel$/NKS/x.NKSF", "SIZE": 1, "CRC32C": 1 },
            { "NAME": "$varnel$/NKS/x.nksf", "SIZE": 1, "CRC32C": 1 },
            { "NAME": "$varnel$/$nks_system$/y.png", "SIZE": 1, "CRC32C": 1 },
            { "NAME": "$varnel$/$NKS_SYSTEM$/kept.png", "SIZE": 2, "CRC32C": 2 },
            { "NAME": "$varnel$/nodate.bin", "SIZE": 3, "CRC32C": 8589934597 },
            { "NAME": "$varnel$/baddate.bin", "SIZE": 4, "CRC32C": -1, "MTIME": "yesterday" },
            { "NAME": "$varnel$/offset.bin", "SIZE": 6000000000, "CRC32C": 0, "MTIME": "20210304T070607.250+02:00" },
            "not an object",
            { "SIZE": 5 }
        ]
    })");

    ASSERT_EQ (list.files.size(), 7u);

    EXPECT_EQ (list.files[0].name, "$varnel$/Presets/a.vrs");
    EXPECT_EQ (list.files[0].size, 10);
    EXPECT_EQ (list.files[0].crc32c, 4294967295LL);
    // 2021-03-04T05:06:07Z is 1614834367 seconds after the epoch, stored in milliseconds.
    EXPECT_EQ (list.files[0].mtime, 1614834367000LL);
    // A freshly parsed entry has not been compared with the disk, so it has no size on disk and is
    // not ok.
    EXPECT_EQ (list.files[0].sizeOnDisk, 0);
    EXPECT_FALSE (list.files[0].ok);

    EXPECT_EQ (list.files[1].name, "$varnel$/$NKS_SYSTEM$/kept.png");

    EXPECT_EQ (list.files[2].mtime, 0);                    // no MTIME
    // 8589934597 is 2^33 + 5; dropping the bits above 32 leaves 5.
    EXPECT_EQ (list.files[2].crc32c, 5);                   // low 32 bits only
    EXPECT_EQ (list.files[3].mtime, 0);                    // MTIME that does not parse
    EXPECT_EQ (list.files[3].crc32c, 4294967295LL);        // -1 keeps its 32 bits
    EXPECT_EQ (list.files[4].size, 6000000000LL);
    // 07:06:07.250 at +02:00 is 05:06:07.250 UTC, so the fraction adds 250 ms to the same second
    // as the first entry.
    EXPECT_EQ (list.files[4].mtime, 1614834367250LL);      // offset and fraction honoured

    EXPECT_EQ (list.files[5].name, "");                    // not an object: no name, no date
    EXPECT_EQ (list.files[5].size, 0);
    EXPECT_EQ (list.files[6].name, "");
    EXPECT_EQ (list.files[6].size, 5);

    EXPECT_TRUE (list.hasTotalLength);
    EXPECT_EQ (list.totalLength, 5000000000LL);

    // "-1" addresses CRC 4294967295; "4294967295" saturates to 2147483647.
    ASSERT_EQ (list.urls.size(), 3u);
    // Four members give three keys because "17" and "17 " both read as 17.
    EXPECT_EQ (list.urls.at (urlKeyForCrc (list.files[0].crc32c)), "https://x/a");
    EXPECT_EQ (list.urls.at (INT_MAX), "https://x/b");
    EXPECT_EQ (list.urls.at (17), "https://x/d");          // a later member with the same key wins
}

TEST (FileListParse, MissingMembersAndOtherShapes)
{
    // With no total_length member, hasTotalLength stays false, and the absent urls member leaves
    // the map empty.
    auto list = parse (R"({ "files": [] })");
    EXPECT_FALSE (list.hasTotalLength);
    EXPECT_TRUE (list.files.empty());
    EXPECT_TRUE (list.urls.empty());

    // A urls array and a files object are the wrong shapes and leave their containers empty rather
    // than failing. A total_length of 0 still counts as present, which is why the flag is kept
    // apart from the value.
    list = parse (R"({ "total_length": 0, "urls": [1, 2], "files": { "NAME": "x" } })");
    EXPECT_TRUE (list.hasTotalLength);
    EXPECT_EQ (list.totalLength, 0);
    EXPECT_TRUE (list.files.empty());
    EXPECT_TRUE (list.urls.empty());
}

TEST (FileListCache, KeepsEverythingButTheTopLevelAddresses)
{
    // What the cache holds must read back as the list without its "urls",
    // however the reply was laid out.
    const char* cases[] = {
        R"({ "urls": { "1": "https://x/a?token=s" }, "files": [ { "NAME": "$varnel$/a", "SIZE": 1, "CRC32C": 1 } ], "total_length": 1 })",
        R"({"files":[{"NAME":"a","urls":"kept: not the list's own"}],"urls":{"1":"https://x/a"}})",
        R"({ "total_length": 2, "urls": {}, "note": "a \"quoted\" } ] { text, with urls" })",
        R"({ "urls": 1, "files": [], "urls": { "2": "twice" } })",
        R"({ "\u0075rls": { "3": "https://x/escaped" }, "files": [ [ {}, [] ], "]", "}" ], "flag": true, "n": -1.5e3, "z": null })",
        R"(  {  }  )",
        R"({ "urls": { "1": "https://x/a" } })",
        "{\n\t\"files\" :\r\n [ ] ,\n \"urls\" : [ ]\n}\n",
    };

    for (const auto* text : cases)
    {
        // The reference is the general parser's reading of the same text with only the top-level
        // "urls" removed. A "urls" inside a file entry or inside a string must survive.
        auto expected = juce::JSON::parse (juce::String (text));
        ASSERT_NE (expected.getDynamicObject(), nullptr) << text;
        expected.getDynamicObject()->removeProperty ("urls");

        const auto cached = fileListForCache (juce::String (text));
        const auto reread = juce::JSON::parse (cached);
        ASSERT_NE (reread.getDynamicObject(), nullptr) << text << "\n->\n" << cached;
        EXPECT_FALSE (reread.hasProperty ("urls")) << cached;
        // Both sides are compared after re-serialising, so member order and every value must come
        // through unchanged.
        EXPECT_EQ (juce::JSON::toString (reread, true), juce::JSON::toString (expected, true)) << text << "\n->\n" << cached;
    }

    // Text that is no object gives nothing to cache.
    for (const auto* text : { "", "[1, 2]", "\"urls\"", "{ \"urls\": ", "{ \"a\": 1 } trailing" })
    {
        // Only texts the general parser rejects as an object are checked, so the expectation
        // follows the parser, whatever it makes of trailing text.
        if (! juce::JSON::parse (juce::String (text)).isObject())
        {
            EXPECT_TRUE (fileListForCache (juce::String (text)).isEmpty()) << text;
        }
    }
}

TEST (FileListParse, ReadingTheTextGivesWhatTheGeneralParserGives)
{
    // The addresses of a usual list are read without the general parser; every
    // text must still come out as the parser would have read it.
    const std::string files = R"("files": [ { "NAME": "$varnel$/a.bin", "SIZE": 3, "CRC32C": 4294967295, "MTIME": "2024-01-02T03:04:05Z" },
                                            { "NAME": "$varnel$/b.bin", "SIZE": "7", "CRC32C": 12 }, { "NAME": "$varnel$/a.bin" } ])";
    const std::string cases[] = {
        R"({ "total_length": 10, "urls": { "-1": "https:\/\/x\/a?t=\"q\"&u=\\", "12": "https://x/b" }, )" + files + " }",
        R"({ )" + files + R"(, "urls": { } })",
        R"({ "urls": { "1": "https://x/\u0061" }, )" + files + " }",              // a \u escape
        R"({ "urls": { "12": "first", "012": "second" }, )" + files + " }",        // one key twice
        R"({ "urls": { "5": "a", "5": "b" }, )" + files + " }",
        R"({ "urls": { "7": 7, "8": null }, )" + files + " }",                     // not strings
        R"({ "urls": { "1": "x" }, "urls": { "2": "y" }, )" + files + " }",        // the member twice
        R"({ "urls": [ "x" ], )" + files + " }",
        R"({ "urls": { "": "nameless", "x": "no number" }, )" + files + " }",
        "{ \"urls\": { \"1\": \"tab\there\" }, " + files + " }",                // a raw control character
        "{ \"urls\": { \"1\": \"https://x/\xff\xfe\" }, " + files + " }",        // malformed UTF-8
        "{\r\n\t\"urls\"\t:\r\n{\"3\" :\"https://x/c\"\n}\r\n,\n " + files + "\n}\n",
        R"({ "urls": { "1": "x" }, )" + files + " } trailing",                    // no JSON at all
        R"({ "urls": { "1": "x" )",
        R"([ { "urls": { "1": "x" } } ])",                                           // no object
    };

    for (const auto& text : cases)
    {
        SCOPED_TRACE (text);
        const auto json = juce::String::fromUTF8 (text.data(), (int) text.size());

        juce::var root;
        // The general parser gives the reference result. An array root, or any root without a
        // dynamic object, is turned into the failure "not a JSON object", and readFileList must
        // report that same message.
        auto expectedResult = Tamsor::parseJson (json, root);
        if (expectedResult.wasOk() && (root.getDynamicObject() == nullptr || root.isArray()))
            expectedResult = juce::Result::fail ("not a JSON object");
        // On failure the expected list is a default ParsedFileList, so readFileList must leave
        // every field empty as well.
        const auto expected = expectedResult.wasOk() ? parseFileList (root) : ParsedFileList {};

        auto result = juce::Result::ok();
        const auto list = readFileList (json, result);

        EXPECT_EQ (result.wasOk(), expectedResult.wasOk());
        EXPECT_EQ (result.getErrorMessage(), expectedResult.getErrorMessage());
        EXPECT_EQ (list.urls, expected.urls);
        EXPECT_EQ (list.hasTotalLength, expected.hasTotalLength);
        EXPECT_EQ (list.totalLength, expected.totalLength);
        // The shared files text names $varnel$/a.bin twice, so every case also checks that
        // repeated names are counted alike.
        EXPECT_EQ (list.repeatedNames, expected.repeatedNames);
        ASSERT_EQ (list.files.size(), expected.files.size());
        for (size_t i = 0; i < list.files.size(); ++i)
        {
            EXPECT_EQ (list.files[i].name, expected.files[i].name);
            EXPECT_EQ (list.files[i].size, expected.files[i].size);
            EXPECT_EQ (list.files[i].crc32c, expected.files[i].crc32c);
            EXPECT_EQ (list.files[i].mtime, expected.files[i].mtime);
        }
    }

    // The usual text is read with its addresses.
    auto result = juce::Result::ok();
    // Three entries go in but two come out: the second $varnel$/a.bin repeats a name and is not
    // kept as a file. The escaped slashes, quote and backslash of the "-1" address come back
    // unescaped.
    const auto list = readFileList (juce::String (cases[0]), result);
    ASSERT_TRUE (result.wasOk());
    EXPECT_EQ (list.urls.at (-1), "https://x/a?t=\"q\"&u=\\");
    EXPECT_EQ (list.files.size(), 2u);
}

TEST (FileListParse, InstallerTest)
{
    struct Case { const char* name; bool installer; };
    // Installers must start with the exact lowercase $tmp$ prefix and end in .exe in any case, at
    // any folder depth.
    const Case cases[] = {
        { "$tmp$/Varnel Setup.exe", true },
        { "$tmp$/sub/Setup.EXE", true },
        { "$TMP$/Setup.exe", false },
        { "$varnel$/Setup.exe", false },
        { "$tmp$/Setup.exe.txt", false },
        { "x$tmp$/Setup.exe", false },
    };
    for (auto& c : cases)
        EXPECT_EQ (isInstallerFile (c.name), c.installer) << c.name;
}

TEST (FileChecksum, StreamsLargeFilesAndNoticesLengthChanges)
{
    halvane::test::TempDir dir;
    const juce::File file (juce::String (dir / "big.bin"));

    // Three and a half chunks of varied bytes.
    juce::MemoryBlock data (checksumChunkSize * 3 + checksumChunkSize / 2);
    // A fixed seed makes the random bytes the same on every run.
    juce::Random random (7);
    random.fillBitsRandomly (data.getData(), data.getSize());
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));

    juce::HeapBlock<char> buffer;
    size_t bufferSize = 0;
    const auto size = (juce::int64) data.getSize();

    // The arguments are the expected length, an abort callback (empty here, so the run is never
    // stopped), and a buffer with its size. The buffer and size are reused across every call
    // below.
    auto sum = checksumFile (file, size, {}, buffer, bufferSize);
    EXPECT_EQ (sum.result, StreamedChecksum::Result::ok);
    EXPECT_EQ (sum.bytesRead, size);
    EXPECT_EQ (sum.crc, crc32c (data));
    // The buffer is sized to one chunk and no more, even though the file is larger.
    EXPECT_EQ (bufferSize, checksumChunkSize);   // one chunk, however large the file

    // Shorter or longer than expected, or missing: the read failed.
    EXPECT_EQ (checksumFile (file, size + 1, {}, buffer, bufferSize).result, StreamedChecksum::Result::readFailed);
    EXPECT_EQ (checksumFile (file, size - 1, {}, buffer, bufferSize).result, StreamedChecksum::Result::readFailed);
    EXPECT_EQ (checksumFile (file.getSiblingFile ("none"), 0, {}, buffer, bufferSize).result,
               StreamedChecksum::Result::readFailed);

    // An empty file has the checksum 0.
    const auto empty = file.getSiblingFile ("empty");
    ASSERT_TRUE (empty.create().wasOk());
    // With nothing read the CRC stays at 0.
    sum = checksumFile (empty, 0, {}, buffer, bufferSize);
    EXPECT_EQ (sum.result, StreamedChecksum::Result::ok);
    EXPECT_EQ (sum.crc, 0u);

    // Abort is asked between chunks.
    int asked = 0;
    // The callback returns true on its second call. bytesRead is then exactly one chunk, so the
    // stream stops after reading the first chunk.
    sum = checksumFile (file, size, [&asked] { return ++asked == 2; }, buffer, bufferSize);
    EXPECT_EQ (sum.result, StreamedChecksum::Result::aborted);
    EXPECT_EQ (sum.bytesRead, (juce::int64) checksumChunkSize);
}
