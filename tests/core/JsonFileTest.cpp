// JSON pointers, comment stripping, the settings file and its atomic writers.
#include "TestSupport.h"
#include "modules/core/JsonFile.h"

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace halvane::test;
namespace fs = std::filesystem;

namespace
{
    // On malformed input juce::JSON::parse gives a void var, and the table tests rely on that.
    juce::var parse (const char* json) { return juce::JSON::parse (juce::String (json)); }
    // allOnOneLine is true, which gives the "[1, 2, 3]" form that the expected strings below use.
    juce::String text (const juce::var& v) { return juce::JSON::toString (v, true); }
}

TEST (JsonPointer, GetTable)
{
    // The keys hold "/" and "~" so that the JSON Pointer escapes can be checked: "~1" reads as "/"
    // and "~0" as "~", and "/~01" must find the key "~1", which shows the escapes are not decoded
    // one after the other.
    const auto root = parse (R"({ "a": { "b": 1 }, "a/b": 2, "a~b": 3, "~1": 4, "arr": [10, 20, 30],
                                  "s": "str", "nested": [ { "x": 5 } ] })");
    const juce::var def ("default");

    struct Case { const char* pointer; juce::var expected; };
    // "" gives the default, and a pointer without a leading "/" gives void. Array indexes with a
    // leading zero, a minus sign, "-" or a position past the end give the default. A scalar such
    // as "s" or "a/b" cannot be entered.
    const Case cases[] = {
        { "", def },
        { "a", juce::var() },            // no leading "/": void, not the default
        { "/a/b", 1 },
        { "/a~1b", 2 },
        { "/a~0b", 3 },
        { "/~01", 4 },
        { "/missing", def },
        { "/missing/deeper", def },
        { "/arr/0", 10 },
        { "/arr/2", 30 },
        { "/arr/3", def },
        { "/arr/-", def },
        { "/arr/01", def },
        { "/arr/-1", def },
        { "/arr/abc", 10 },              // no leading digits reads as index 0
        { "/s/x", def },
        { "/a/b/c", def },
        { "/nested/0/x", 5 },
        { "/nested/1/x", def },
    };
    for (auto& c : cases)
    {
        // equalsWithSameType separates void from the default and 1 from "1", which a plain ==
        // would let pass.
        const auto got = Tamsor::getJsonPointer (root, c.pointer, def);
        EXPECT_TRUE (got.equalsWithSameType (c.expected)) << c.pointer << " gave " << text (got);
    }

    // Objects come back as shared references.
    auto a = Tamsor::getJsonPointer (root, "/a", def);
    // The same DynamicObject pointer shows that get returns a reference into root, so changes made
    // through it reach the document.
    EXPECT_EQ (a.getDynamicObject(), root["a"].getDynamicObject());
}

TEST (JsonPointer, SetTable)
{
    juce::var root (new juce::DynamicObject());
    // The missing objects x and y are created along the way.
    EXPECT_TRUE (Tamsor::setJsonPointer (root, "/x/y/z", 7));
    EXPECT_EQ ((int) Tamsor::getJsonPointer (root, "/x/y/z", 0), 7);

    EXPECT_TRUE (Tamsor::setJsonPointer (root, "/name", "text"));
    // Set refuses to go into a string and leaves its value as it was.
    EXPECT_FALSE (Tamsor::setJsonPointer (root, "/name/sub", 1));
    EXPECT_EQ (root["name"].toString(), "text");

    // Set refuses the empty pointer and a pointer with no slash, whereas get answers them with the
    // default or with void.
    EXPECT_FALSE (Tamsor::setJsonPointer (root, "", 1));
    EXPECT_FALSE (Tamsor::setJsonPointer (root, "noslash", 1));

    // "/" addresses the property whose name is empty.
    EXPECT_TRUE (Tamsor::setJsonPointer (root, "/", "empty name"));
    EXPECT_EQ (Tamsor::getJsonPointer (root, "/", {}).toString(), "empty name");

    EXPECT_TRUE (Tamsor::setJsonPointer (root, "/a~1b", 1));
    EXPECT_EQ ((int) root["a/b"], 1);

    struct Case { const char* pointer; bool ok; const char* after; };
    // Each case starts from a fresh [1, 2, 3]. Index 3 (the size) or "-" appends, an index in
    // range replaces, and "abc" replaces index 0. Index 5, "01", "-1" and any path through an
    // element fail and leave the array unchanged.
    const Case cases[] = {
        { "/arr/3", true, "[1, 2, 3, 9]" },
        { "/arr/-", true, "[1, 2, 3, 9]" },
        { "/arr/1", true, "[1, 9, 3]" },
        { "/arr/abc", true, "[9, 2, 3]" },
        { "/arr/5", false, "[1, 2, 3]" },
        { "/arr/01", false, "[1, 2, 3]" },
        { "/arr/-1", false, "[1, 2, 3]" },
        { "/arr/0/x", false, "[1, 2, 3]" },  // the element is no container
        { "/arr/7/x", false, "[1, 2, 3]" },  // array elements are never created
    };
    for (auto& c : cases)
    {
        auto doc = parse (R"({ "arr": [1, 2, 3] })");
        EXPECT_EQ (Tamsor::setJsonPointer (doc, c.pointer, 9), c.ok) << c.pointer;
        EXPECT_EQ (text (doc["arr"]), c.after) << c.pointer;
    }

    // Set can reach through an array element into an object inside it.
    auto doc = parse (R"({ "list": [ { "k": 1 } ] })");
    EXPECT_TRUE (Tamsor::setJsonPointer (doc, "/list/0/k", 2));
    EXPECT_EQ ((int) Tamsor::getJsonPointer (doc, "/list/0/k", 0), 2);
}

TEST (StripJsonComments, Table)
{
    // Comment markers inside strings stay. A line comment is cut up to its newline, which is kept,
    // and a block comment is cut whole. A block comment that is never closed drops the rest of the
    // text. An escaped quote does not end a string, but "\\\\" does, so the "//" after it is a
    // comment. A lone "/" stays, and "a//" becomes "a".
    const std::pair<const char*, const char*> cases[] = {
        { R"({"a": 1})", R"({"a": 1})" },
        { R"({"u": "http://x/*y*/"})", R"({"u": "http://x/*y*/"})" },
        { "{\"a\": 1} // end", "{\"a\": 1} " },
        { "{\"a\": 1, // c\n\"b\": 2}", "{\"a\": 1, \n\"b\": 2}" },
        { "{\"a\": /* x */ 1}", "{\"a\":  1}" },
        { "{\"a\": 1 /* never closed\n}", "{\"a\": 1 " },
        { R"({"a": "q\"//x"})", R"({"a": "q\"//x"})" },                      // escaped quote stays in the string
        { "{\"a\": \"q\\\\\"//x\n}", "{\"a\": \"q\\\\\"\n}" },                  // two backslashes end it
        { "{\"\xc3\xa4\": \"\xc3\xb6\"} // \xc3\xbc", "{\"\xc3\xa4\": \"\xc3\xb6\"} " },
        { "/", "/" },
        { "a//", "a" },
    };
    for (auto& [input, expected] : cases)
        EXPECT_EQ (stripJsonComments (juce::String::fromUTF8 (input)), juce::String::fromUTF8 (expected)) << input;
}

TEST (VarIterator, WalksArraysObjectsAndNothingElse)
{
    // Arrays give their indexes as keys, and objects give their property names in insertion order
    // ("b" before "a"). Scalars, void and empty objects give no steps. true prints as 1.
    auto collect = [] (const juce::var& v) {
        juce::StringArray out;
        for (auto it = VarIterator::begin (v); it != VarIterator::end (v); ++it)
        {
            auto [key, value] = *it;
            out.add (key.toString() + "=" + value.toString());
        }
        return out.joinIntoString (",");
    };
    EXPECT_EQ (collect (parse (R"([1, "x", true])")), "0=1,1=x,2=1");
    EXPECT_EQ (collect (parse (R"({ "b": 1, "a": "two" })")), "b=1,a=two");
    EXPECT_EQ (collect (juce::var (5)), "");
    EXPECT_EQ (collect (juce::var()), "");
    EXPECT_EQ (collect (parse ("{}")), "");
}

//==============================================================================
class SettingsFile : public SandboxTest
{
protected:
    juce::File file() const { return juce::File (sandbox() + "/data/settings.json"); }
};

TEST_F (SettingsFile, BadFilesLoadAsEmptyObjects)
{
    // Arrays, numbers, strings, broken text and empty files all load as an empty object, never as
    // the parsed non-object.
    for (const char* content : { "[1, 2]", "42", "{ broken", "", "\"text\"" })
    {
        writeFile (file().getFullPathName().toStdString(), content);
        Tamsor::JsonFile json (file());
        ASSERT_TRUE (json.data.isObject()) << content;
        EXPECT_FALSE (json.data.isArray()) << content;
        EXPECT_EQ (json.data.getDynamicObject()->getProperties().size(), 0) << content;
    }
    // A file in a folder that does not exist also loads as an empty object.
    Tamsor::JsonFile missing (juce::File (sandbox() + "/nowhere/settings.json"));
    EXPECT_TRUE (missing.data.isObject());
}

TEST_F (SettingsFile, LoadsCommentsTypedGettersAndSavesWhole)
{
    // The line comment and the block comment must be stripped on load, the "//" inside the url
    // string must survive, and 5000000000 does not fit a 32-bit int, so it is read as int64.
    writeFile (file().getFullPathName().toStdString(),
               "// written by hand\n{ \"windowPos\": \"1 2 3 4\", /* size */ \"big\": 5000000000,\n"
               "  \"n\": 12, \"flag\": true, \"url\": \"https://x//y\" }");
    Tamsor::JsonFile json (file().getFullPathName());

    EXPECT_EQ (json.get<juce::String> ("/windowPos", "none"), "1 2 3 4");
    EXPECT_EQ (json.get<juce::String> ("/url", "none"), "https://x//y");
    EXPECT_EQ (json.get<juce::int64> ("/big", 0), 5000000000LL);
    EXPECT_EQ (json.get<int> ("/n", 0), 12);
    EXPECT_EQ (json.get<bool> ("/flag", false), true);
    EXPECT_EQ (json.get<std::string> ("/windowPos", "none"), "1 2 3 4");

    // Missing values give the default unchanged.
    EXPECT_EQ (json.get<juce::String> ("/missing", "none"), "none");
    EXPECT_EQ (json.get<bool> ("/missing", true), true);
    EXPECT_EQ (json.get<int> ("/missing", -3), -3);
    EXPECT_EQ (json.get<std::string> ("/missing", "d"), "d");
    EXPECT_EQ (json.get ("/missing", 4), 4);
    EXPECT_EQ (json.get ("/missing", "text"), "text");

    // The empty pointer gives the default; one without "/" gives void's conversions.
    EXPECT_EQ (json.get<juce::String> ("", "none"), "none");
    // Without a slash the pointer gives void, and void's conversions ("", false, 0) replace the
    // default.
    EXPECT_EQ (json.get<juce::String> ("windowPos", "none"), "");
    EXPECT_EQ (json.get<bool> ("flag", true), false);
    EXPECT_EQ (json.get<int> ("n", 7), 0);

    // The nested /ui object is created, and save writes the whole data object.
    json.set ("/ui/family", std::string ("K\xc3\xa4se"));
    json.set ("/count", 3);
    ASSERT_TRUE (json.save());

    const auto saved = juce::String::fromUTF8 (readFile (file().getFullPathName().toStdString()).c_str());
    // Save writes only the data, so comments written by hand in the file are lost.
    EXPECT_FALSE (saved.contains ("written by hand")) << "comments are not preserved";
    EXPECT_TRUE (saved.contains ("\n")) << "multi-line layout";
    EXPECT_FALSE (saved.startsWith ("\xef\xbb\xbf"));

    Tamsor::JsonFile again (file());
    EXPECT_EQ (again.get<juce::String> ("/ui/family", ""), juce::String::fromUTF8 ("K\xc3\xa4se"));
    EXPECT_EQ (again.get<int> ("/count", 0), 3);
    EXPECT_EQ (again.get<juce::int64> ("/big", 0), 5000000000LL);

    // clear empties only the data in memory, as the fresh load below shows.
    again.clear();
    EXPECT_EQ (again.get<int> ("/count", -1), -1);
    EXPECT_EQ (Tamsor::JsonFile (file()).get<int> ("/count", 0), 3) << "clear does not touch the file";
}

TEST_F (SettingsFile, SaveCreatesFoldersAndRefusesNonObjects)
{
    // Save creates the missing folders new/deep.
    Tamsor::JsonFile json (juce::File (sandbox() + "/new/deep/settings.json"));
    json.set ("/a", 1);
    EXPECT_TRUE (json.save());
    EXPECT_TRUE (fs::exists (sandbox() + "/new/deep/settings.json"));

    // Save refuses when the data is not an object and when no file is set.
    json.data = juce::var (juce::Array<juce::var> { 1, 2 });
    EXPECT_FALSE (json.save());
    json.setFile (juce::File());
    EXPECT_FALSE (json.save());
}

//==============================================================================
namespace
{
    /** Runs body in a child whose files may not grow beyond limit bytes; returns its exit code. */
    int withFileSizeLimit (rlim_t limit, const std::function<bool()>& body)
    {
        // The child ignores SIGXFSZ, so a write past the limit fails with an error instead of
        // killing the process. The child exits with 1 when body reports success and 0 when it
        // reports failure.
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            std::signal (SIGXFSZ, SIG_IGN);
            struct rlimit rl { limit, limit };
            ::setrlimit (RLIMIT_FSIZE, &rl);
            ::_exit (body() ? 1 : 0);
        }
        int status = 0;
        ::waitpid (pid, &status, 0);
        // A child killed by a signal gives 128 plus the signal number, as shells report it.
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
}

class AtomicWriters : public SandboxTest {};

TEST_F (AtomicWriters, AWriteThatFailsPartWayKeepsThePreviousContent)
{
    const auto folder = sandbox() + "/data";
    fs::create_directories (folder);
    const auto path = folder + "/state.json";
    const juce::File file (path);
    const std::string previous = "{ \"previous\": true }";
    // big is 500000 bytes (10 × 50000), far more than the 65536-byte limit, so every writer fails
    // part way.
    const juce::String big = juce::String::repeatedString ("0123456789", 50000);
    const juce::MemoryBlock bigBlock (big.toRawUTF8(), big.getNumBytesAsUTF8());

    const std::pair<const char*, std::function<bool()>> writers[] = {
        { "text", [&] { return overwriteFileWithText (file, big, false, false, nullptr); } },
        { "data", [&] { return overwriteFileWithData (file, big.toRawUTF8(), big.getNumBytesAsUTF8()); } },
        { "block", [&] { return overwriteFileWithData (file, bigBlock); } },
        { "settings", [&] {
              Tamsor::JsonFile json (file);
              json.set ("/payload", big);
              return json.save();
          } },
    };
    for (auto& [name, write] : writers)
    {
        writeFile (path, previous);
        EXPECT_EQ (withFileSizeLimit (64 * 1024, write), 0) << name << ": the failure must be reported";
        // The previous content is intact and the folder holds only state.json, so no partial
        // target and no temporary file remain after a failed write.
        EXPECT_EQ (readFile (path), previous) << name;
        EXPECT_EQ (std::distance (fs::directory_iterator (folder), fs::directory_iterator()), 1) << name << ": temp file left";
    }
}

TEST_F (AtomicWriters, ShorterTextLeavesNoRemainder)
{
    const auto path = sandbox() + "/f.txt";
    writeFile (path, "a rather long previous content");
    // Shorter text replaces the file completely, and empty text or data leaves an empty file that
    // still exists.
    ASSERT_TRUE (overwriteFileWithText (juce::File (path), "short", false, false, nullptr));
    EXPECT_EQ (readFile (path), "short");
    ASSERT_TRUE (overwriteFileWithText (juce::File (path), "", false, false, nullptr));
    EXPECT_EQ (readFile (path), "");
    EXPECT_TRUE (fs::exists (path));
    ASSERT_TRUE (overwriteFileWithData (juce::File (path), juce::MemoryBlock()));
    EXPECT_EQ (readFile (path), "");

    // No line-ending conversion, no byte-order mark.
    ASSERT_TRUE (overwriteFileWithText (juce::File (path), juce::String::fromUTF8 ("a\nb\r\n\xc3\xa4"), false, false, nullptr));
    // The bytes come back exactly as given: "\r\n" stays as it is and no byte-order mark is added.
    EXPECT_EQ (readFile (path), "a\nb\r\n\xc3\xa4");

    // Unlike JsonFile::save, the writer does not create a missing folder and reports failure.
    EXPECT_FALSE (overwriteFileWithText (juce::File (sandbox() + "/missing/f.txt"), "x", false, false, nullptr));
}
