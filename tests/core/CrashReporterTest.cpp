#include <modules/core/CrashReporter.h>
#include "MessagePump.h"
#include "TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using halvane::test::readFile;
using halvane::test::writeFile;

namespace
{
    void put32 (std::string& d, size_t at, uint32_t v)
    {
        if (d.size() < at + 4) d.resize (at + 4);
        for (int i = 0; i < 4; ++i) d[at + (size_t) i] = (char) (v >> (8 * i));
    }

    struct Module { uint16_t major, minor, build, revision; };

    // Offsets of the dumps made by makeDump.
    constexpr size_t moduleEntry = 32 + 12;   // second directory entry
    constexpr size_t moduleList = 32 + 24 + 16;

    /** A minidump with a 16-byte stream of another type, then the module list. */
    std::string makeDump (const std::vector<Module>& modules)
    {
        std::string d;
        put32 (d, 0, 0x504D444D);
        put32 (d, 4, 0xA793);
        put32 (d, 8, 2);
        put32 (d, 12, 32);
        put32 (d, 32, 7);  put32 (d, 36, 16); put32 (d, 40, 32 + 24);
        put32 (d, 44, 4);  put32 (d, 48, (uint32_t) (4 + 108 * modules.size())); put32 (d, 52, (uint32_t) moduleList);
        put32 (d, moduleList, (uint32_t) modules.size());
        size_t names = moduleList + 4 + 108 * modules.size();
        d.resize (names);
        for (size_t i = 0; i < modules.size(); ++i)
        {
            auto m = moduleList + 4 + 108 * i;
            auto name = names + 16 * i;
            put32 (d, m + 20, (uint32_t) name);
            put32 (d, m + 24, 0xFEEF04BD);
            put32 (d, m + 32, ((uint32_t) modules[i].major << 16) | modules[i].minor);
            put32 (d, m + 36, ((uint32_t) modules[i].build << 16) | modules[i].revision);
            put32 (d, name, 8);
            d.append ("a\0b\0c\0d\0\0\0\0\0", 12);
        }
        return d;
    }

    bool hasVersion (const std::string& d, const char* version)
    {
        return Tamsor::CrashReporter::dumpHasVersion (d.data(), d.size(), version);
    }

    std::string withValue (std::string d, size_t at, uint32_t v) { put32 (d, at, v); return d; }

    /** Runs the crash helper; returns its wait status. */
    int runCrashChild (const std::string& folder, const std::string& version)
    {
        std::fflush (nullptr);
        pid_t pid = ::fork();
        if (pid == 0)
        {
            ::execl (CRASH_CHILD_PATH, CRASH_CHILD_PATH, folder.c_str(), version.c_str(), (char*) nullptr);
            ::_exit (127);
        }
        int status = 0;
        ::waitpid (pid, &status, 0);
        return status;
    }

    juce::String today() { return juce::Time::getCurrentTime().formatted ("%Y-%m-%d"); }
}

TEST (CrashDumpParser, AcceptsOnlyWellFormedDumpsOfTheVersion)
{
    const auto good = makeDump ({ { 3, 1, 5, 0 } });
    const struct { const char* name; std::string dump; bool expected; } cases[] = {
        { "right version", good, true },
        { "other version", makeDump ({ { 3, 1, 4, 0 } }), false },
        { "later module matches, revision ignored", makeDump ({ { 1, 0, 0, 0 }, { 3, 1, 5, 7 } }), true },
        { "no modules", makeDump ({}), false },
        { "empty", std::string(), false },
        { "too short", good.substr (0, 31), false },
        { "bad magic", "XDMP" + good.substr (4), false },
        { "directory past the end", withValue (good, 12, (uint32_t) good.size() - 8), false },
        { "stream count runs past the directory", withValue (good, 8, 0xFFFFFFFF), true },
        { "module list past the end", withValue (good, moduleEntry + 8, (uint32_t) good.size() - 2), false },
        { "more modules than bytes", withValue (good, moduleList, 0x02000000), false },
        { "module name past the end", withValue (good, moduleList + 4 + 20, (uint32_t) good.size() - 3), false },
        { "module name longer than the file", withValue (good, moduleList + 4 + 108, 0xFFFFFFF0), false },
    };

    for (auto& c : cases)
        EXPECT_EQ (hasVersion (c.dump, "3.1.5"), c.expected) << c.name;

    // Parts of the version are compared as numbers, not as text prefixes.
    EXPECT_FALSE (hasVersion (good, "3.1"));
    EXPECT_FALSE (hasVersion (makeDump ({ { 3, 1, 50, 0 } }), "3.1.5"));
    EXPECT_TRUE (hasVersion (makeDump ({ { 65535, 0, 2, 0 } }), "65535.0.2"));
}

class CrashReporterTest : public halvane::test::SandboxTest
{
protected:
    juce::File folder() const { return juce::File (sandbox() + "/appdata/Tamsor/halvane/crashes"); }

    juce::File writeDump (const juce::String& name, const std::vector<Module>& modules)
    {
        auto f = folder().getChildFile (name);
        writeFile (f.getFullPathName().toStdString(), makeDump (modules));
        return f;
    }

    /** Runs one upload pass and returns what the callback reported. */
    std::pair<bool, juce::Time> checkForCrashes (Tamsor::CrashReporter& reporter, juce::Time lastUpload)
    {
        std::optional<std::pair<bool, juce::Time>> result;
        reporter.checkForCrashes (10, lastUpload, [&] (bool ok, juce::Time newest) { result.emplace (ok, newest); });
        EXPECT_TRUE (halvane::test::pumpUntil ([&] { return result.has_value(); }));
        return result.value_or (std::pair<bool, juce::Time> { false, {} });
    }

    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F (CrashReporterTest, ACrashingProgramLeavesADumpOfItsVersionAndTakesTheNextFreeName)
{
    const auto dayBefore = today();
    const auto path = folder().getFullPathName().toStdString();

    for (auto* version : { "3.1.5", "3.1.5", "3.1.4" })
    {
        int status = runCrashChild (path, version);
        ASSERT_TRUE (WIFSIGNALED (status)) << version;
        EXPECT_EQ (WTERMSIG (status), SIGSEGV);
    }
    writeFile (path + "/broken.dmp", std::string (31, 'M'));
    writeFile (path + "/notes.txt", makeDump ({ { 3, 1, 5, 0 } }));
    writeFile (path + "/sub/inner.dmp", makeDump ({ { 3, 1, 5, 0 } }));

    if (today() == dayBefore)
    {
        for (auto* name : { "Tamsor Halvane 3.1.5 %s.dmp", "Tamsor Halvane 3.1.5 %s(2).dmp", "Tamsor Halvane 3.1.4 %s.dmp" })
            EXPECT_TRUE (folder().getChildFile (juce::String (name).replace ("%s", dayBefore)).existsAsFile()) << name;
    }

    Tamsor::CrashReporter reporter;
    reporter.init ("halvane", "Tamsor Halvane", "3.1.5", folder(), 999999, "https://127.0.0.1:9/crash/");
    auto found = reporter.findCrashDumps();
    found.sort (false);

    ASSERT_EQ (found.size(), 2) << found.joinIntoString (", ");
    for (auto& f : found)
        EXPECT_TRUE (f.contains (" 3.1.5 ")) << f;
}

TEST_F (CrashReporterTest, OnlyDumpsNewerThanTheLastUploadAreDue)
{
    Tamsor::CrashReporter reporter;
    reporter.init ("halvane", "Tamsor Halvane", "3.1.5", folder(), 999999, "https://127.0.0.1:9/crash/");
    auto dump = writeDump ("old.dmp", { { 3, 1, 5, 0 } });

    auto lastUpload = juce::Time::getCurrentTime() + juce::RelativeTime::hours (1);
    auto [ok, newest] = checkForCrashes (reporter, lastUpload);
    EXPECT_TRUE (ok);
    EXPECT_EQ (newest, lastUpload);
    EXPECT_TRUE (dump.existsAsFile());
}

TEST_F (CrashReporterTest, WithoutAUserIdTheFirstDueDumpFailsAndIsKept)
{
    Tamsor::CrashReporter reporter;
    reporter.init ("halvane", "Tamsor Halvane", "3.1.5", folder(), 0, "https://127.0.0.1:9/crash/");
    auto dump = writeDump ("due.dmp", { { 3, 1, 5, 0 } });

    juce::Time lastUpload (1000);
    auto [ok, newest] = checkForCrashes (reporter, lastUpload);
    EXPECT_FALSE (ok);
    EXPECT_EQ (newest, lastUpload);
    EXPECT_TRUE (dump.existsAsFile());
    EXPECT_EQ (juce::File (sandbox() + "/tmp").findChildFiles (juce::File::findFiles, true, "*.zip").size(), 0);
}

TEST_F (CrashReporterTest, AReporterWithoutFolderFindsNothing)
{
    Tamsor::CrashReporter reporter;
    reporter.init ("halvane", "Tamsor Halvane", "3.1.5", juce::File(), 999999, "https://127.0.0.1:9/crash/");
    EXPECT_TRUE (reporter.findCrashDumps().isEmpty());
    auto [ok, newest] = checkForCrashes (reporter, juce::Time (5000));
    EXPECT_TRUE (ok);
    EXPECT_EQ (newest, juce::Time (5000));
}
