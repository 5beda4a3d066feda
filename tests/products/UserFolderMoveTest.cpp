// The user folder moved to another drive, the program killed (SIGKILL) part-way
// through the move, then started again on the same home: the start finishes
// the move, so that every user file ends in the folder its family's settings
// name and none is left behind, doubled or half-written; and at no moment of
// it (a start killed again, an unattended run) does a family's setting name
// its new folder while files of it are still in the old one. Two tmpfs in a
// user and mount namespace of the child's own, both listed in HALVANE_DRIVES;
// the child (UserFolderMoveChild.cpp) runs in turn inside it.

#include "DownloadTestSupport.h"
#include "ChildOutput.h"

#include <csignal>
#include <cstdlib>

using namespace halvane::test;

namespace
{
    struct KillCase
    {
        const char* name;
        const char* family;   // whose move the kill meets (MESKAR's comes first)
        int files;            // files of that family handled before it
    };

    void PrintTo (const KillCase& c, std::ostream* out)   { *out << c.name; }

    const KillCase killCases[] {
        { "InVarnelsMove", "VARNEL", 1200 },   // MESKAR's files all moved, VARNEL's part-way
        { "InMeskarsMove", "MESKAR", 300 },    // VARNEL's move not begun
    };
}

class KilledDuringTheUserFolderMove : public ProductsTest, public ::testing::WithParamInterface<KillCase>
{
protected:
    /** Runs the child in a namespace of its own with both drives mounted:
        "first", held in the move the kill case names, then each of later
        (its mode and the arguments after the manifest) in turn. */
    void startRuns (const std::vector<juce::StringArray>& later)
    {
        if (! mountNamespacesAvailable())
            GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drives of the test's own";

        const auto& kill = GetParam();
        const auto sandboxFolder = juce::File (juce::String (sandbox()));
        driveA = sandboxFolder.getChildFile ("drive A");
        driveB = sandboxFolder.getChildFile ("drive B");
        ASSERT_TRUE (driveA.createDirectory() && driveB.createDirectory());
        ::setenv ("HALVANE_DRIVES", (driveA.getFullPathName() + ":" + driveB.getFullPathName()).toRawUTF8(), 1);
        const auto catalogueFile = sandboxFolder.getChildFile ("catalogue.json");
        const juce::String mark = R"("LAST_MODIFICATION": "2024-06-01 12:00:00")";
        ASSERT_TRUE (catalogueFile.replaceWithText (makeCatalogue ({ { 981, "VARNEL", "main", "Varnel", mark },
                                                                     { 982, "MESKAR", "main", "Meskar", mark } })));
        const auto manifest = sandboxFolder.getChildFile ("manifest.txt");

        // Every run inside one namespace, so that the drives outlive each.
        juce::String runs;
        for (size_t i = 0; i < later.size(); ++i)
            runs << (i + 1 == later.size() ? "exec " : "") << "\"$3\" " << later[i][0] << " \"$4\" \"$1\" \"$2\" \"$5\" "
                 << later[i].joinIntoString (" ", 1) << "; ";
        ASSERT_TRUE (child.start (juce::StringArray { "unshare", "-rm", "sh", "-c",
                                    "mount -t tmpfs -o size=64m halvane-a \"$1\" && mount -t tmpfs -o size=64m halvane-b \"$2\" "
                                    "&& { \"$3\" first \"$4\" \"$1\" \"$2\" \"$5\" \"$6\" \"$7\"; " + runs + "}",
                                    "sh", driveA.getFullPathName(), driveB.getFullPathName(), USER_FOLDER_CHILD_PATH,
                                    catalogueFile.getFullPathName(), manifest.getFullPathName(), kill.family,
                                    juce::String (kill.files) },
                                  Child::wantStdOut | Child::wantStdErr));
    }

    /** What the run under way says until it is held; it is then killed. */
    juce::String killWhenHeld()
    {
        juce::String said, held;
        if (! readUntil (child, "\nheld ", said) || ! readUntil (child, "\n", held))
        {
            ADD_FAILURE() << "never held:\n" << said;
            return said;
        }
        const auto pid = (pid_t) held.getIntValue();
        EXPECT_GT (pid, 0) << held;
        EXPECT_EQ (pid > 0 ? ::kill (pid, SIGKILL) : -1, 0);
        EXPECT_FALSE (said.contains ("\nerror ")) << said;
        return said;
    }

    /** What the last run says; it ends with 0 (a sanitizer's finding fails it). */
    juce::StringArray readToEnd()
    {
        juce::String said;
        readUntil (child, "\nno such line\n", said);
        EXPECT_TRUE (child.waitForProcessToFinish (120000));
        EXPECT_EQ (child.getExitCode(), 0u) << said;
        const auto lines = juce::StringArray::fromLines (said);
        EXPECT_TRUE (lines.contains ("done")) << said;
        return lines;
    }

    /** Every file, by content, in the folder its family's settings name: the
        new one (the user's 3,000 and 1,000, the one that was already there
        once, the clashing one as " (2)" beside the other); nothing missing,
        doubled, left behind, half-written or named too early; no journal. */
    void expectEveryFileInItsNewFolder (const juce::StringArray& lines) const
    {
        for (const auto& line : lines)
            for (auto wrong : { "error ", "early ", "missing ", "extra ", "left ", "temporary ", "journal", "no journal" })
                EXPECT_FALSE (line.startsWith (wrong)) << line;

        const auto newRoot = driveB.getChildFile ("User Content");
        for (const auto& [family, count] : { std::pair { "VARNEL", 3003 }, std::pair { "MESKAR", 1003 } })
        {
            SCOPED_TRACE (family);
            EXPECT_EQ (lineStarting (lines, juce::String ("folder ") + family + " "),
                       newRoot.getChildFile (juce::String (family).toLowerCase()).getFullPathName());
            EXPECT_EQ (lineStarting (lines, juce::String ("files ") + family + " "), juce::String (count) + " of " + juce::String (count));
        }
        EXPECT_EQ (lineStarting (lines, "root "), newRoot.getFullPathName() + " in force " + newRoot.getFullPathName());
    }

    juce::String moveOfTheKilledFamily() const
    {
        const auto family = juce::String (GetParam().family).toLowerCase();
        return driveA.getChildFile ("User Content").getChildFile (family).getFullPathName() + " -> "
             + driveB.getChildFile ("User Content").getChildFile (family).getFullPathName();
    }

    Child child;
    juce::File driveA, driveB;
};

TEST_P (KilledDuringTheUserFolderMove, TheNextStartFinishesTheMoveAndEveryFileIsWhereItsFamilyPoints)
{
    ASSERT_NO_FATAL_FAILURE (startRuns ({ { "second" } }));
    if (IsSkipped())
        return;
    killWhenHeld();

    const auto lines = readToEnd();
    expectEveryFileInItsNewFolder (lines);

    // The start says what it finished: the family the kill met, and the
    // temporary file of the copy it cut short.
    const auto secondRun = lines.joinIntoString ("\n");
    const auto newFolder = driveB.getChildFile ("User Content").getChildFile (juce::String (GetParam().family).toLowerCase());
    EXPECT_TRUE (secondRun.contains ("Finishing the user folder's move that the last run did not end: " + moveOfTheKilledFamily()))
        << secondRun;
    EXPECT_TRUE (secondRun.contains ("Removed the temporary file of a copy the last run did not end: " + newFolder.getFullPathName()))
        << secondRun;
    EXPECT_TRUE (secondRun.contains ("Finished the user folder's move that the last run did not end: ")) << secondRun;
}

TEST_P (KilledDuringTheUserFolderMove, TheUserFolderSettingWaitsForItsFilesThroughAKilledStartAndAnUnattendedRun)
{
    // The next start is killed too, 600 files into the move it finishes; an
    // unattended run follows.
    ASSERT_NO_FATAL_FAILURE (startRuns ({ { "second", "600" }, { "unattended" } }));
    if (IsSkipped())
        return;
    killWhenHeld();

    // At the settings page's hand-over of the stored root, once the
    // catalogue's families are added and during the move, each family's
    // setting names its old folder while files of it are still there.
    const auto secondRun = killWhenHeld();
    for (const auto& line : juce::StringArray::fromLines (secondRun))
        EXPECT_FALSE (line.startsWith ("early ")) << line;
    EXPECT_TRUE (secondRun.contains ("Finishing the user folder's move that the last run did not end: " + moveOfTheKilledFamily()))
        << secondRun;

    // The unattended run ends once the move has (not when it found nothing
    // to install), with 0: every file in the folder its family's settings
    // name, no record left.
    const auto lines = readToEnd();
    const auto run = lines.joinIntoString ("\n");
    EXPECT_EQ (lineStarting (lines, "exit "), "0") << run;
    expectEveryFileInItsNewFolder (lines);
    EXPECT_TRUE (run.contains ("Unattended install: waiting for the user folder's move to end")) << run;
    EXPECT_TRUE (run.contains ("Finished the user folder's move that the last run did not end: ")) << run;
    EXPECT_FALSE (run.contains ("was stopped")) << run;
}

INSTANTIATE_TEST_SUITE_P (Kills, KilledDuringTheUserFolderMove, ::testing::ValuesIn (killCases),
                          [] (const ::testing::TestParamInfo<KillCase>& info) { return std::string (info.param.name); });
