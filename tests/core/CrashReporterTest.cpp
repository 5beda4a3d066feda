/*
 * Tests the crash reporter in two ways. First, its minidump reader is fed hand-built dumps.
 * Second, it runs end to end: runCrashChild forks and execs the crash helper, which reserves a
 * dump and then dies on SIGSEGV, and the test checks the dump names and that findCrashDumps picks
 * only dumps of the reporter's version. The remaining tests drive checkForCrashes through the
 * fixture's message-pumping wrapper, with uploads aimed at a local port. They cover the
 * last-upload cut-off, a missing user id and a reporter without a folder.
 */
#include "CrashTestSupport.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace halvane::test;

namespace
{
    /** Runs the crash helper; returns its wait status. */
    int runCrashChild (const std::string& folder, const std::string& version)
    {
        // Flushing stdio before fork keeps buffered output from being written twice, once by each
        // process.
        std::fflush (nullptr);
        pid_t pid = ::fork();
        // In the child, execl replaces the process; _exit(127) runs only if the exec fails, and it
        // skips the exit handlers a normal exit would run.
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

// The good dump is 200 bytes: a 72-byte preamble, one 108-byte module entry and one 16-byte name.
// So the corrupting offsets below land at 192, 198 and 197, and "too short" cuts it below the
// 32-byte header.
TEST (CrashDumpParser, AcceptsOnlyWellFormedDumpsOfTheVersion)
{
    const auto good = makeDump ({ { 3, 1, 5, 0 } });
    // The oversized stream count still gives true because the module list is the second directory
    // entry, within the bytes present. A name length of 0xFFFFFFF0 added to its offset of 188 goes
    // past 32 bits.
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
    // 3.1.50 must not match 3.1.5 although its text starts the same; 65535 is the largest part a
    // 16-bit version word can hold.
    EXPECT_FALSE (hasVersion (makeDump ({ { 3, 1, 50, 0 } }), "3.1.5"));
    EXPECT_TRUE (hasVersion (makeDump ({ { 65535, 0, 2, 0 } }), "65535.0.2"));
}

TEST_F (CrashReporterTest, ACrashingProgramLeavesADumpOfItsVersionAndTakesTheNextFreeName)
{
    const auto dayBefore = today();
    const auto path = folder().getFullPathName().toStdString();

    // Two crashes of 3.1.5 on the same day must not share a file: the second takes the "(2)" name.
    for (auto* version : { "3.1.5", "3.1.5", "3.1.4" })
    {
        int status = runCrashChild (path, version);
        ASSERT_TRUE (WIFSIGNALED (status)) << version;
        EXPECT_EQ (WTERMSIG (status), SIGSEGV);
    }
    // These are decoys that must not be found: a file shorter than a header, a valid dump without
    // the .dmp extension, and a valid dump in a subfolder.
    writeFile (path + "/broken.dmp", std::string (31, 'M'));
    writeFile (path + "/notes.txt", makeDump ({ { 3, 1, 5, 0 } }));
    writeFile (path + "/sub/inner.dmp", makeDump ({ { 3, 1, 5, 0 } }));

    // Names carry the date, so they are checked only when the day did not change while the
    // children crashed.
    if (today() == dayBefore)
    {
        for (auto* name : { "Tamsor Halvane 3.1.5 %s.dmp", "Tamsor Halvane 3.1.5 %s(2).dmp", "Tamsor Halvane 3.1.4 %s.dmp" })
            EXPECT_TRUE (folder().getChildFile (juce::String (name).replace ("%s", dayBefore)).existsAsFile()) << name;
    }

    Tamsor::CrashReporter reporter;
    reporter.init ("halvane", "Tamsor Halvane", "3.1.5", folder(), 999999, "https://127.0.0.1:9/crash/");
    auto found = reporter.findCrashDumps();
    found.sort (false);

    // Exactly the two 3.1.5 dumps remain; the 3.1.4 dump and the three decoys are left out.
    ASSERT_EQ (found.size(), 2) << found.joinIntoString (", ");
    for (auto& f : found)
        EXPECT_TRUE (f.contains (" 3.1.5 ")) << f;
}

TEST_F (CrashReporterTest, OnlyDumpsNewerThanTheLastUploadAreDue)
{
    Tamsor::CrashReporter reporter;
    reporter.init ("halvane", "Tamsor Halvane", "3.1.5", folder(), 999999, "https://127.0.0.1:9/crash/");
    auto dump = writeDump ("old.dmp", { { 3, 1, 5, 0 } });

    // One hour ahead of now, so the dump just written is older than the last upload and nothing is
    // due.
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

    // 1000 ms after the epoch, so the dump is due, and the pass fails on the user id of 0 without
    // leaving a zip in the sandbox's tmp.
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
    // With an empty juce::File as folder, nothing is found, and the pass still succeeds, handing
    // back the given time.
    reporter.init ("halvane", "Tamsor Halvane", "3.1.5", juce::File(), 999999, "https://127.0.0.1:9/crash/");
    EXPECT_TRUE (reporter.findCrashDumps().isEmpty());
    auto [ok, newest] = checkForCrashes (reporter, juce::Time (5000));
    EXPECT_TRUE (ok);
    EXPECT_EQ (newest, juce::Time (5000));
}
