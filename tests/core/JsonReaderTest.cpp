// The JSON reader's nesting limit, damaged settings and state files, and the
// rule that no other source file calls JUCE's parser directly.
#include "TestSupport.h"
#include "modules/core/JsonFile.h"
#include "modules/core/JsonReader.h"
#include "modules/core/Logging.h"

#include <filesystem>
#include <fstream>
#include <regex>

using namespace halvane::test;
namespace fs = std::filesystem;

namespace
{
    // Builds hostile inputs such as 100,000 opening brackets from a short piece and a count, using
    // JUCE's repeatedString.
    juce::String repeated (const char* s, int times) { return juce::String::repeatedString (s, times); }

    /** Log lines written since construction. */
    struct LogLines
    {
        // Records how many entries the logger holds when this object is made, so joined() can skip
        // everything logged before it.
        int start = Tamsor::Logging::getInstance()->getEntries().size();
        // Fetches the entries again and joins the messages from index start onward with newlines.
        // The result is empty when nothing was logged since construction.
        juce::String joined() const
        {
            juce::StringArray out;
            const auto entries = Tamsor::Logging::getInstance()->getEntries();
            for (int i = start; i < entries.size(); ++i)
                out.add (entries.getReference (i).message);
            return out.joinIntoString ("\n");
        }
    };

    /** Names and contents of every file below folder. */
    std::map<std::string, std::string> snapshot (const std::string& folder)
    {
        // Keys are paths relative to folder, so two snapshots compare equal only when the same
        // files exist with the same bytes.
        std::map<std::string, std::string> files;
        for (auto& e : fs::recursive_directory_iterator (folder))
            if (e.is_regular_file())
                files[fs::relative (e.path(), folder).string()] = readFile (e.path().string());
        return files;
    }
}

// checkJsonNesting returns a result whose wasOk() tells whether the deepest bracket level stays
// within the limit. For example, "[[[]]]" reaches depth 3, which passes at limit 3, while
// "[[[[]]]]" reaches 4 and fails.
TEST (JsonNesting, CountsOnlyBracketsTheParserWouldEnter)
{
    // why is printed with the text when a case fails, so the failing row can be told apart from
    // its neighbours.
    struct Case { juce::String text; int limit; bool ok; const char* why; };
    // Trace of "]]]]][[[" at limit 3: the five stray closers leave the count at zero, not at -5,
    // so the three openers reach exactly 3. A fourth opener makes it 4 and fails.
    const Case cases[] = {
        { "[[[]]]", 3, true, "exactly at the limit" },
        { "[[[[]]]]", 3, false, "one beyond" },
        { "{\"a\":{\"b\":[{}]}}", 4, true, "objects and arrays count alike" },
        { "{\"a\":{\"b\":[{}]}}", 3, false, "objects and arrays count alike" },
        { "[\"[[[[[[\", \"{{{{\"]", 1, true, "brackets inside strings" },
        { "['[[[[[[']", 1, true, "single-quoted strings are strings to the parser too" },
        { "[\"\\\"[[[[\"]", 1, true, "an escaped quote does not end the string" },
        { "[\"\\\\\", [[[]]]]", 2, false, "an escaped backslash does: the brackets after it count" },
        { "[[]] [[]] [[]]", 2, true, "closed levels do not add up" },
        { "]]]]][[[", 3, true, "stray closers do not lower the count below zero" },
        { "]]]]][[[[", 3, false, "stray closers do not lower the count below zero" },
        // After "-" the parser reads a number, so a quote there opens no string:
        // the "]" closes the inner array and the rest nests for real.
        { "[[-\"],[[[[1]]]]]", 3, false, "a quote after a minus is no string" },
        { "[[1\"],[[[[1]]]]]", 3, false, "a quote after a number is no string" },
        { "[\"]]]]\", [[1]]]", 3, true, "a quote after a comma is a string" },
        { "[ \t\r\n\"]]]]\", [[1]]]", 3, true, "white space before a string" },
        { "", 1, true, "empty text" },
        { "\"[[[[", 1, true, "an unterminated string" },
    };
    // Each case is checked on its own, so one wrong row reports its reason instead of stopping the
    // loop.
    for (const auto& c : cases)
        EXPECT_EQ (Tamsor::checkJsonNesting (c.text, c.limit).wasOk(), c.ok) << c.why << ": " << c.text;
}

// parseJson must fail with a readable message and reset its output. This holds for deep nesting,
// for truncated text and for text that is not JSON at all.
TEST (JsonNesting, HostileTextsGiveAnErrorAndNoCrash)
{
    // error is a substring of the expected message, not the whole message.
    struct Case { const char* name; juce::String text; const char* error; };
    const Case cases[] = {
        { "100,000 nested arrays", repeated ("[", 100000), "nested deeper than 256 levels" },
        { "100,000 nested objects", repeated ("{\"a\":", 100000), "nested deeper than 256 levels" },
        { "deep after a long flat start", "[" + repeated ("1,", 50000) + repeated ("[", 300) + repeated ("]", 301), "nested deeper" },
        { "deep inside a member", "{\"families\": " + repeated ("[", 257) + repeated ("]", 257) + "}", "nested deeper" },
        { "truncated", "{\"families\": [\"1\", ", "Unexpected EOF" },
        { "truncated string", "{\"a\": \"abc", "Unexpected EOF in string" },
        { "not JSON", "<html>502 Bad Gateway</html>", "Expected '{' or '['" },
    };
    for (const auto& c : cases)
    {
        // The output starts at 42 rather than void, so the isVoid check proves a failed parse
        // clears it instead of leaving it untouched.
        juce::var result (42);
        const auto r = Tamsor::parseJson (c.text, result);
        EXPECT_TRUE (r.failed()) << c.name;
        EXPECT_TRUE (r.getErrorMessage().contains (c.error)) << c.name << ": " << r.getErrorMessage();
        EXPECT_TRUE (result.isVoid()) << c.name;
    }

    // Within the limit the parser gets the whole text; beyond it, nothing.
    juce::var deepest;
    // 256 levels is exactly the limit, so this text must reach the parser and parse in full.
    ASSERT_TRUE (Tamsor::parseJson (repeated ("[", 256) + repeated ("]", 256), deepest).wasOk());
    int depth = 0;
    // Descends through element 0 while the value is an array. The innermost empty array has no
    // element 0, so v becomes void and the loop ends after counting 256 levels.
    for (auto v = deepest; v.isArray(); v = v.size() > 0 ? v[0] : juce::var())
        ++depth;
    EXPECT_EQ (depth, 256);

    // Texts that are odd but well-formed parse.
    const auto odd = Tamsor::parseJson ("{\"big\": 99999999999999999999999, \"inf\": 1e999, \"s\": \""
                                        + repeated ("x", 1 << 20) + "\", \"a\": 1, \"a\": 2}");
    // The string is 1 << 20 characters, that is 1,048,576, and must arrive at full length.
    EXPECT_EQ (odd["s"].toString().length(), 1 << 20);
    // The member "a" appears twice, and the later value 2 is the one kept.
    EXPECT_EQ ((int) odd["a"], 2);
}

TEST (JsonNumbers, LiteralsBeyondTheParsersIntegersKeepTheirValue)
{
    // The parser's own integer and exponent arithmetic overflows on these
    // (undefined behaviour); they arrive as the doubles they stand for.
    struct Case { const char* literal; juce::var expected; };
    // Integers that fit in a signed 64-bit value stay integers. One past the largest,
    // 9223372036854775808, arrives as a double. Exponents far beyond range give infinity or 0.0,
    // and "- 1e99999999999" with a blank after the minus still gives minus infinity.
    const Case cases[] = {
        { "9223372036854775807", juce::var ((juce::int64) 9223372036854775807LL) },    // the largest that stays an integer
        { "-9223372036854775807", juce::var ((juce::int64) -9223372036854775807LL) },
        { "00000000000000000000000000042", juce::var (42) },                         // leading zeros never overflow
        { "9223372036854775808", juce::var (9223372036854775808.0) },
        { "-9223372036854775808", juce::var (-9223372036854775808.0) },
        { "99999999999999999999999", juce::var (1e23) },
        { "123456789012345678901234567890.5e-10", juce::var (12345678901234567890.12345) },
        { "1.5e00000000000000000002", juce::var (150.0) },                            // leading zeros of an exponent are no digits
        { "1e99999999999", juce::var (std::numeric_limits<double>::infinity()) },
        { "- 1e99999999999", juce::var (-std::numeric_limits<double>::infinity()) },
        { "1e-99999999999", juce::var (0.0) },
        { "0.0000000000000000000000000000001e29999", juce::var (std::numeric_limits<double>::infinity()) },
        { "12345678901234567890123e-99990", juce::var (0.0) },
    };
    for (const auto& c : cases)
    {
        // Each literal is parsed as an array element inside an object, the position where real
        // files hold such numbers.
        const auto parsed = Tamsor::parseJson (juce::String ("{\"n\": [") + c.literal + "]}");
        ASSERT_TRUE (parsed["n"].isArray()) << c.literal;
        const auto& value = parsed["n"][0];
        // Integer expectations accept either the int or the int64 representation and compare as
        // int64. Everything else must be a double, compared within a few units in the last place.
        if (c.expected.isInt64() || c.expected.isInt())
        {
            EXPECT_TRUE (value.isInt64() || value.isInt()) << c.literal;
            EXPECT_EQ ((juce::int64) value, (juce::int64) c.expected) << c.literal;
        }
        else
        {
            EXPECT_TRUE (value.isDouble()) << c.literal;
            EXPECT_DOUBLE_EQ ((double) value, (double) c.expected) << c.literal;
        }
    }

    // Digits in strings and everything around a rewritten literal stay as they were.
    const auto text = juce::String::fromUTF8 ("{\"id\": \"99999999999999999999999\", \"x\": ['1e99999999999', \"\xc3\xa9\xc3\xa9\", 1],"
                                              " \"big\": 99999999999999999999999, \"after\": [1, 2.5, -3]}");
    const auto parsed = Tamsor::parseJson (text);
    EXPECT_EQ (parsed["id"].toString(), "99999999999999999999999");
    EXPECT_EQ (parsed["x"][0].toString(), "1e99999999999");
    EXPECT_EQ (parsed["x"][1].toString(), juce::String::fromUTF8 ("\xc3\xa9\xc3\xa9"));
    EXPECT_EQ ((int) parsed["x"][2], 1);
    EXPECT_DOUBLE_EQ ((double) parsed["big"], 1e23);
    // allOnOneLine gives "[1, 2.5, -3]", which shows the values after the rewritten literal kept
    // both their types and their order.
    EXPECT_EQ (juce::JSON::toString (parsed["after"], true), "[1, 2.5, -3]");
    const auto plain = juce::String ("{\"a\": [1, 2.5e300, -3]}");
    // Comparing buffer addresses shows that text with no literal to rewrite comes back as the same
    // string rather than a new one.
    EXPECT_EQ (Tamsor::withReadableJsonNumbers (plain).getCharPointer().getAddress(), plain.getCharPointer().getAddress());   // untouched, not copied
}

TEST (JsonEscapes, EveryValidEscapeParsesAndWhatNoTextHoldsBecomesTheReplacementCharacter)
{
    // The parser takes "\u0000" for the end of the text and a surrogate
    // without its other half for an error: one such escape made a whole
    // catalogue unreadable.
    const juce::String replacement = juce::String::charToString ((juce::juce_wchar) 0xfffd);
    struct Case { const char* label; const char* escaped; juce::String expected; };
    const Case cases[] = {
        { "a NUL", R"(a\u0000b)", "a" + replacement + "b" },
        { "a control character", R"(a\u001fb)", "a" + juce::String::charToString (0x1f) + "b" },
        { "a lone high surrogate", R"(a\ud800b)", "a" + replacement + "b" },
        { "a lone high surrogate at the end", R"(a\uD800)", "a" + replacement },
        { "a lone low surrogate", R"(\udc00)", replacement },
        { "two high surrogates, then a low one", R"(\ud800\ud83c\udfb9)", replacement + juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9") },
        { "a pair", R"(\ud83c\udfb9)", juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9") },
        { "an escaped backslash before a u", R"(\\u0000)", "\\u0000" },
        { "the short escapes", R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t" },
    };
    for (const auto& c : cases)
    {
        juce::var parsed;
        // The member "after" follows the string, so reading 1 from it proves the parser went on
        // past the escape and did not stop at it.
        const auto result = Tamsor::parseJson (juce::String (R"({"s": ")") + c.escaped + R"(", "after": 1})", parsed);
        ASSERT_TRUE (result.wasOk()) << c.label << ": " << result.getErrorMessage();
        EXPECT_EQ (parsed["s"].toString(), c.expected) << c.label;
        EXPECT_EQ ((int) parsed["after"], 1) << c.label;
    }

    const auto plain = juce::String (R"({"a": "\n\\"})");
    EXPECT_EQ (Tamsor::withReadableJsonEscapes (plain).getCharPointer().getAddress(), plain.getCharPointer().getAddress());   // untouched, not copied
}

//==============================================================================
class DamagedFiles : public SandboxTest
{
protected:
    // Each test works in its own sandbox, with the settings file at data/settings.json.
    std::string folder() const { return sandbox() + "/data"; }
    juce::File file() const   { return juce::File (folder() + "/settings.json"); }
};

// A damaged settings file loads as an empty object, is moved aside to settings.json.damaged, and
// the reason is logged with the file's name. An empty file, or one holding only blanks and
// comments, is not damage: it stays where it is and nothing is logged.
TEST_F (DamagedFiles, SettingsFileStartsEmptyKeepsTheDamagedCopyAndLogsWhy)
{
    struct Case { const char* name; std::string content; bool damaged; const char* logged; };
    const Case cases[] = {
        { "deep nesting", "{\"a\": " + std::string (100000, '[') + "}", true, "nested deeper than 256 levels" },
        { "truncated", "{ \"windowPos\": \"1 2", true, "Unexpected EOF" },
        { "top level an array", "[1, 2]", true, "not a JSON object" },
        { "top level a string", "\"text\"", true, "Expected '{' or '['" },
        { "binary junk", std::string ("\x00\xff\xfe{", 4), true, "" },
        { "empty", "", false, "" },
        { "only blanks and comments", " \n// nothing yet\n", false, "" },
    };

    for (const auto& c : cases)
    {
        // The folder is cleared for every case, so a .damaged copy left by an earlier case cannot
        // satisfy the exists check.
        fs::remove_all (folder());
        writeFile (file().getFullPathName().toStdString(), c.content);
        // Made after the file is written but before it is loaded, so only the loader's log lines
        // are collected.
        LogLines log;

        Tamsor::JsonFile json (file());
        ASSERT_TRUE (json.data.isObject() && ! json.data.isArray()) << c.name;
        EXPECT_EQ (json.data.getDynamicObject()->getProperties().size(), 0) << c.name;

        const auto kept = folder() + "/settings.json.damaged";
        EXPECT_EQ (fs::exists (kept), c.damaged) << c.name;
        if (c.damaged)
        {
            EXPECT_EQ (readFile (kept), c.content) << c.name << ": the damaged copy is the file as it was";
            // The original path is gone, so the damaged file was moved away and not merely copied.
            EXPECT_FALSE (fs::exists (file().getFullPathName().toStdString())) << c.name;
            EXPECT_TRUE (log.joined().contains ("settings.json")) << c.name << ": " << log.joined();
            EXPECT_TRUE (log.joined().contains (c.logged)) << c.name << ": " << log.joined();
        }
        else
        {
            EXPECT_EQ (readFile (file().getFullPathName().toStdString()), c.content) << c.name;
            EXPECT_TRUE (log.joined().isEmpty()) << c.name << ": " << log.joined();
        }

        // Saving afterwards writes a fresh file and leaves the damaged copy alone.
        json.set ("/fresh", 1);
        // Saving must still succeed after damage, and the .damaged copy keeps its first content.
        ASSERT_TRUE (json.save()) << c.name;
        if (c.damaged)
        {
            EXPECT_EQ (readFile (kept), c.content) << c.name;
        }
    }
}

TEST_F (DamagedFiles, WellFormedOddValuesLoadAndChangeNothingOnDisk)
{
    // Wrong types, numbers out of range, a huge string and a repeated member:
    // all valid JSON, so the file loads, the getters convert, and nothing on
    // disk changes.
    const std::string content = "{ \"windowPos\": [1, 2], \"n\": 99999999999999999999999, \"x\": 1e999,"
                                "  \"flag\": \"yes\", \"s\": \"" + std::string (2 << 20, 'y') + "\", \"n\": \"twice\" }";
    writeFile (file().getFullPathName().toStdString(), content);
    const auto before = snapshot (folder());

    Tamsor::JsonFile json (file());
    // The later of the two "n" members wins, even though its type differs from the first.
    EXPECT_EQ (json.get<juce::String> ("/n", ""), "twice") << "the last of a repeated member wins";
    EXPECT_EQ (json.get<juce::String> ("/s", "").length(), 2 << 20);
    // An array read as int converts to 0. The default 7 is not used, because the member exists.
    EXPECT_EQ (json.get<int> ("/windowPos", 7), 0);
    // A path segment after an array indexes into it, so "/windowPos/1" is the element 2, read as
    // the text "2".
    EXPECT_EQ (json.get<juce::String> ("/windowPos/1", ""), "2");
    // Comparing snapshots proves that loading valid but odd JSON neither rewrote nor moved
    // anything.
    EXPECT_EQ (snapshot (folder()), before);
}

TEST_F (DamagedFiles, StateFilesWantTheirOwnTopLevel)
{
    const auto path = folder() + "/state.json";
    writeFile (path, "{\"not\": \"a list\"}");
    // JsonTop::array states the top level a state file needs. An object there counts as damage:
    // the call returns void and keeps a .damaged copy.
    EXPECT_TRUE (Tamsor::readJsonFile (juce::File (path), Tamsor::JsonTop::array).isVoid());
    EXPECT_EQ (readFile (path + ".damaged"), "{\"not\": \"a list\"}");

    writeFile (path, "[1, 2]");
    // A matching top level returns the parsed array and leaves the file in place.
    EXPECT_EQ (Tamsor::readJsonFile (juce::File (path), Tamsor::JsonTop::array).size(), 2);
    EXPECT_EQ (readFile (path), "[1, 2]");
    // A missing file also gives void.
    EXPECT_TRUE (Tamsor::readJsonFile (juce::File (folder() + "/missing.json"), Tamsor::JsonTop::array).isVoid());

    // A newer damaged copy replaces an older one.
    writeFile (path, "[[[");
    // A truncated array is damage too, and its copy must now hold "[[[" rather than the object
    // kept before.
    EXPECT_TRUE (Tamsor::readJsonFile (juce::File (path), Tamsor::JsonTop::array).isVoid());
    EXPECT_EQ (readFile (path + ".damaged"), "[[[");
}

//==============================================================================
TEST (JsonReader, NoOtherSourceFileCallsTheParserDirectly)
{
    // The source root comes from this environment variable. Without it the test fails rather than
    // passing quietly.
    const char* src = std::getenv ("HALVANE_SOURCE_DIR");
    ASSERT_NE (src, nullptr);
    const fs::path root (src);
    // Matches JSON::parse or JSON::fromString, with blanks allowed around "::". The \b stops a
    // longer name that only begins with parse from matching. The scan reads lines, so a match
    // inside a comment also counts.
    const std::regex direct (R"(JSON\s*::\s*(parse|fromString)\b)");

    std::vector<std::string> offenders;
    int scanned = 0;
    // Top-level folders that do not exist are skipped.
    for (const char* top : { "modules", "products", "views", "app", "tools", "resources" })
    {
        if (! fs::is_directory (root / top))
            continue;
        for (auto& e : fs::recursive_directory_iterator (root / top))
        {
            const auto ext = e.path().extension().string();
            if (! e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".hpp" && ext != ".cc"))
                continue;
            const auto relative = fs::relative (e.path(), root).string();
            // JsonReader.h is the one file allowed to make the call, and folders named
            // node_modules are ignored.
            if (relative == "modules/core/JsonReader.h" || relative.find ("node_modules") != std::string::npos)
                continue;
            ++scanned;
            std::ifstream in (e.path());
            std::string line;
            // n counts lines from 1, so each offender is reported as "path:line: text".
            for (int n = 1; std::getline (in, line); ++n)
                if (std::regex_search (line, direct))
                    offenders.push_back (relative + ":" + std::to_string (n) + ": " + line);
        }
    }
    // If more than 20 files were not scanned, the root points at the wrong tree, and an empty
    // offender list would prove nothing.
    EXPECT_GT (scanned, 20) << "the source tree was not found at " << src;
    for (const auto& o : offenders)
        ADD_FAILURE() << "read JSON through Tamsor::parseJson or Tamsor::readJsonFile instead: " << o;
}
