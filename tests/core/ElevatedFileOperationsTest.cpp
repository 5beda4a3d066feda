/*
 * Tests ElevatedFileOperations, which collects deletes, folder creations, copies and moves, does
 * what it can directly and sends the rest as a shell script to an ElevatedSession.
 * buildBatchScript is checked three ways: for its exact layout, for quoting unusual paths when
 * /bin/sh really runs the script, and for stopping on a failed copy or move. The direct pass is
 * checked with a launcher that must not be reached. When the tests run as root, an unprivileged
 * child shows that only the failed operations reach the script recorded by a scripted peer.
 */
#include "ElevatedFileOperations.h"
#include "ElevatedSession.h"

#include "ElevationLauncher.h"

#include "Child.h"
#include "TestSupport.h"

#include <filesystem>

using namespace halvane::test;
using Pair = ElevatedFileOperations::FilePair;
using Files = juce::Array<juce::File>;
using Pairs = juce::Array<Pair>;

namespace
{
    void writeText (const juce::File& file, const juce::String& text)
    {
        writeFile (file.getFullPathName().toStdString(), text.toStdString());
    }

    Pairs pairs (std::initializer_list<Pair> list)
    {
        Pairs result;
        for (auto& p : list)
            result.add (p);
        return result;
    }

    juce::File peerProgram()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("halvane_elevated_peer");
    }

    // Writes the script to a temporary .sh file and runs it with /bin/sh. Returns its exit code,
    // or -1 if the shell cannot start.
    int runShell (const juce::String& script)
    {
        juce::TemporaryFile file (".sh");
        writeText (file.getFile(), script);
        Child sh;
        if (! sh.start (juce::StringArray { "/bin/sh", file.getFile().getFullPathName() }, 0))
            return -1;
        sh.waitForProcessToFinish (60000);
        return (int) sh.getExitCode();
    }

    class ElevatedFileOperationsTest : public SandboxTest
    {
    protected:
        juce::File at (const juce::String& relative) const { return juce::File (sandbox()).getChildFile (relative); }
    };
}

TEST_F (ElevatedFileOperationsTest, ScriptLayout)
{
    const auto existingFile = at ("old.bin");
    const auto existingFolder = at ("old folder");
    writeText (existingFile, "x");
    existingFolder.createDirectory();

    // Deletes keep the given order, with rm -rf for folders and rm -f for files; a path that does
    // not exist gets no line.
    const Files deletes { existingFolder, existingFile, at ("vanished") };
    // The same folder listed twice gives two mkdir lines.
    const Files folders { at ("new"), at ("new") };
    const auto copies = pairs ({ { at ("a.dll"), at ("Missing/a.dll") } });
    // Destination parents come after the listed folders, once per distinct path. Missing appears
    // once for a.dll and c.dll, while missing differs in case and gets its own line.
    const auto moves = pairs ({ { at ("b.dll"), at ("missing/b.dll") }, { at ("c.dll"), at ("Missing/c.dll") } });

    const auto s = [] (const juce::File& f) { return "'" + f.getFullPathName() + "'"; };
    const juce::String expected
        = "rm -rf -- " + s (existingFolder) + "\n"
        + "rm -f -- " + s (existingFile) + "\n"
        + "[ -d " + s (at ("new")) + " ] || mkdir -p -- " + s (at ("new")) + "\n"
        + "[ -d " + s (at ("new")) + " ] || mkdir -p -- " + s (at ("new")) + "\n"
        + "[ -d " + s (at ("Missing")) + " ] || mkdir -p -- " + s (at ("Missing")) + "\n"
        + "[ -d " + s (at ("missing")) + " ] || mkdir -p -- " + s (at ("missing")) + "\n"
        + "\n"
        + "cp -fp -- " + s (at ("a.dll")) + " " + s (at ("Missing/a.dll")) + "\n"
        + "[ $? -eq 0 ] || exit 1\n"
        + "mv -f -- " + s (at ("b.dll")) + " " + s (at ("missing/b.dll")) + "\n"
        + "[ $? -eq 0 ] || exit 1\n"
        + "mv -f -- " + s (at ("c.dll")) + " " + s (at ("Missing/c.dll")) + "\n"
        + "[ $? -eq 0 ] || exit 1\n"
        + "exit 0\n";
    // Copies keep times and mode through -p, and each copy and move is followed by an exit with 1
    // if it failed.
    EXPECT_EQ (ElevatedFileOperations::buildBatchScript (deletes, folders, copies, moves), expected);

    // Nothing failed that is still there: the blank line and the end remain.
    EXPECT_EQ (ElevatedFileOperations::buildBatchScript ({ at ("vanished") }, {}, {}, {}), "\nexit 0\n");
}

TEST_F (ElevatedFileOperationsTest, PathsAreQuotedForTheShell)
{
    struct Case { const char* label; const char* name; };
    const Case cases[] = {
        { "space", "with space" },
        { "single quote", "it's" },
        { "dollar", "$HOME and $(touch pwned)" },
        { "percent", "100% %PATH%" },
        { "newline", "line\nbreak" },
        { "caret and backslash", "a^b\\c" },
        { "leading dash", "-rf" },
    };
    // Each case gets its own folder under q, named by its label, so files from one case cannot
    // satisfy another case's checks.
    for (auto& c : cases)
    {
        const auto dir = at ("q").getChildFile (c.label);
        const auto name = juce::String (c.name);
        const auto source = dir.getChildFile ("src " + name);
        // The destination's parent does not exist, so the script must create it as well.
        const auto destination = dir.getChildFile ("dest " + name).getChildFile (name);
        const auto gone = dir.getChildFile ("del " + name);
        const auto made = dir.getChildFile ("made " + name);
        writeText (source, "payload");
        writeText (gone, "x");

        const auto script = ElevatedFileOperations::buildBatchScript ({ gone }, { made }, {}, pairs ({ { source, destination } }));
        // The shell starts in q, so a relative file named pwned would appear there if the $(...)
        // inside a name were executed.
        EXPECT_EQ (runShell ("cd " + at ("q").getFullPathName().quoted ('\'') + "\n" + script), 0) << c.label << "\n" << script;
        EXPECT_EQ (destination.loadFileAsString(), "payload") << c.label;
        EXPECT_FALSE (source.exists()) << c.label;
        EXPECT_FALSE (gone.exists()) << c.label;
        EXPECT_TRUE (made.isDirectory()) << c.label;
    }
    EXPECT_FALSE (juce::File ("pwned").exists());
    EXPECT_FALSE (at ("q/pwned").exists());
}

TEST_F (ElevatedFileOperationsTest, FailedCopyOrMoveStopsTheScript)
{
    const auto script = ElevatedFileOperations::buildBatchScript (
        {}, {}, pairs ({ { at ("no such file"), at ("out/one") } }), pairs ({ { at ("also missing"), at ("out/two") } }));
    // The first failing copy ends the script with 1.
    EXPECT_EQ (runShell (script), 1);
    // The mkdir line for out, the shared parent, runs before the failing copy, so the folder
    // remains.
    EXPECT_TRUE (at ("out").isDirectory());
}

TEST_F (ElevatedFileOperationsTest, DirectPassDoesWhatItCanAndReturnsZeroWithoutAnElevation)
{
    writeText (at ("a"), "a");
    writeText (at ("tree/x/y"), "y");
    ElevatedFileOperations ops;
    // tree holds a nested file, so its removal must be recursive; deleting a path that never
    // existed counts as no failure.
    ops.deleteFile (at ("tree"));
    ops.deleteFile (at ("never existed"));
    ops.createFolder (at ("made/deep"));
    ops.moveFile (at ("a"), at ("moved/a"));

    // A launcher that would fail loudly: it must not be asked.
    ElevatedSession session (std::make_unique<platform::PkexecLauncher> (at ("no-pkexec")));
    // Everything succeeded directly, so execute returns 0 without starting the launcher.
    EXPECT_EQ (ops.execute (session), 0);
    EXPECT_FALSE (at ("tree").exists());
    EXPECT_TRUE (at ("made/deep").isDirectory());
    EXPECT_EQ (at ("moved/a").loadFileAsString(), "a");

    // An empty set of operations also returns 0.
    EXPECT_EQ (ElevatedFileOperations().execute (session), 0);
}

TEST_F (ElevatedFileOperationsTest, UnprivilegedUserElevatesOnlyWhatFailed)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "needs root to make folders an unprivileged user cannot change";

    namespace fs = std::filesystem;
    // Root-owned: "system" (read-only for others), open to all: "open".
    const auto system = at ("system"), open = at ("open"), run = at ("userrun"), record = at ("open/script.txt");
    system.createDirectory();
    open.createDirectory();
    run.createDirectory();
    // open and userrun become writable by everyone, while system stays writable only by root, so
    // the unprivileged user can change only open.
    for (auto& d : { open, run })
        fs::permissions (d.getFullPathName().toStdString(), fs::perms::all);
    writeText (at ("system/plugin.dll"), "p");
    writeText (at ("open/mine.txt"), "m");
    writeText (at ("open/move me"), "v");

    // The child starts the peer as that user, from a copy it can reach.
    const auto peer = copyForUnprivileged (peerProgram().getFullPathName().toStdString(), sandbox());
    ASSERT_FALSE (peer.empty());
    // Skips when the copied peer is out of the unprivileged user's reach, giving the reason found.
    if (const auto why = whyUnprivilegedCannotReach (peer, true); ! why.empty())
        GTEST_SKIP() << "the peer cannot run as an unprivileged user here: " << why;

    // The lambda runs as the unprivileged user, and its return value becomes code.
    const int code = runAsUnprivileged ([&]
    {
        ::setenv ("XDG_RUNTIME_DIR", run.getFullPathName().toRawUTF8(), 1);
        ::setenv ("TMPDIR", run.getFullPathName().toRawUTF8(), 1);

        ElevatedFileOperations ops;
        ops.deleteFile (at ("system/plugin.dll"));        // fails
        ops.deleteFile (at ("open/mine.txt"));            // works
        ops.createFolder (at ("system/Content"));         // fails
        ops.createFolder (at ("open/Content"));           // works
        ops.moveFile (at ("open/move me"), at ("system/VST/move me")); // fails: parent missing and locked
        ops.moveFile (at ("open/move me"), at ("open/moved"));          // works (runs after the failed one)

        // The peer starts directly in scripted mode: it writes the script it receives into record
        // and answers with the given reply.
        ElevatedSession session (std::make_unique<platform::DirectLauncher> (
            juce::File (peer), std::vector<std::string> { "HALVANE_TEST_PEER_MODE=scripted",
                                                          "HALVANE_TEST_PEER_RECORD=" + record.getFullPathName().toStdString(),
                                                          "HALVANE_TEST_PEER_REPLY=DONE 0" }));
        const int result = ops.execute (session);
        // Any nonzero result of execute is moved up by 10 before it becomes the child's code.
        return result == 0 ? 0 : 10 + result;
    });
    ASSERT_EQ (code, 0);

    // The three operations the user was allowed to do were done directly.
    EXPECT_FALSE (at ("open/mine.txt").exists());
    EXPECT_TRUE (at ("open/Content").isDirectory());
    EXPECT_EQ (at ("open/moved").loadFileAsString(), "v");

    const auto q = [this] (const char* r) { return "'" + at (r).getFullPathName() + "'"; };
    // Only the failed operations reach the script: the locked delete, the locked folder, the
    // missing parent of the failed move, and that move.
    const auto expected = "rm -f -- " + q ("system/plugin.dll") + "\n"
                        + "[ -d " + q ("system/Content") + " ] || mkdir -p -- " + q ("system/Content") + "\n"
                        + "[ -d " + q ("system/VST") + " ] || mkdir -p -- " + q ("system/VST") + "\n"
                        + "\n"
                        + "mv -f -- " + q ("open/move me") + " " + q ("system/VST/move me") + "\n"
                        + "[ $? -eq 0 ] || exit 1\n"
                        + "exit 0\n";
    // The recorded text ends with a separator line after the script.
    EXPECT_EQ (record.loadFileAsString(), expected + "\n----\n");
}
