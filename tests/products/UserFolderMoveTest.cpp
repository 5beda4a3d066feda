// The user folder moved to another drive, the program killed (SIGKILL) part-way
// through the move, then started again on the same home: the start finishes
// the move, so that every user file ends in the folder its family's settings
// name and none is left behind, doubled or half-written. Two tmpfs in a user
// and mount namespace of the child's own, both listed in HALVANE_DRIVES; the
// child (UserFolderMoveChild.cpp) runs twice inside it.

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
};

TEST_P (KilledDuringTheUserFolderMove, TheNextStartFinishesTheMoveAndEveryFileIsWhereItsFamilyPoints)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drives of the test's own";

    const auto& kill = GetParam();
    const auto sandboxFolder = juce::File (juce::String (sandbox()));
    const auto driveA = sandboxFolder.getChildFile ("drive A"), driveB = sandboxFolder.getChildFile ("drive B");
    ASSERT_TRUE (driveA.createDirectory() && driveB.createDirectory());
    ::setenv ("HALVANE_DRIVES", (driveA.getFullPathName() + ":" + driveB.getFullPathName()).toRawUTF8(), 1);
    const auto catalogueFile = sandboxFolder.getChildFile ("catalogue.json");
    ASSERT_TRUE (catalogueFile.replaceWithText (makeCatalogue ({ { 981, "VARNEL", "main", "Varnel", "" },
                                                                 { 982, "MESKAR", "main", "Meskar", "" } })));
    const auto manifest = sandboxFolder.getChildFile ("manifest.txt");

    // Both runs inside one namespace, so that the drives outlive the first.
    Child child;
    ASSERT_TRUE (child.start (juce::StringArray { "unshare", "-rm", "sh", "-c",
                                "mount -t tmpfs -o size=64m halvane-a \"$1\" && mount -t tmpfs -o size=64m halvane-b \"$2\" "
                                "&& { \"$3\" first \"$4\" \"$1\" \"$2\" \"$5\" \"$6\" \"$7\"; "
                                "exec \"$3\" second \"$4\" \"$1\" \"$2\" \"$5\"; }",
                                "sh", driveA.getFullPathName(), driveB.getFullPathName(), USER_FOLDER_CHILD_PATH,
                                catalogueFile.getFullPathName(), manifest.getFullPathName(), kill.family,
                                juce::String (kill.files) },
                              Child::wantStdOut | Child::wantStdErr));

    juce::String firstRun, held;
    ASSERT_TRUE (readUntil (child, "\nheld ", firstRun)) << firstRun;
    ASSERT_TRUE (readUntil (child, "\n", held)) << firstRun;
    const auto pid = (pid_t) held.getIntValue();
    ASSERT_GT (pid, 0) << held;
    ASSERT_EQ (::kill (pid, SIGKILL), 0);
    EXPECT_FALSE (firstRun.contains ("\nerror ")) << firstRun;

    juce::String secondRun;
    readUntil (child, "\nno such line\n", secondRun);
    ASSERT_TRUE (child.waitForProcessToFinish (120000));
    EXPECT_EQ (child.getExitCode(), 0u) << secondRun;   // (a sanitizer's finding too)
    const auto lines = juce::StringArray::fromLines (secondRun);
    ASSERT_TRUE (lines.contains ("done")) << secondRun;

    const auto lineStarting = [&lines] (const juce::String& start) { return halvane::test::lineStarting (lines, start); };

    // Nothing missing, doubled, left behind or half-written; the journal gone.
    for (const auto& line : lines)
        for (auto wrong : { "error ", "missing ", "extra ", "left ", "temporary ", "journal", "no journal" })
            EXPECT_FALSE (line.startsWith (wrong)) << line;

    // Every file, by content, in the folder its family's settings name: the
    // new one (the user's 3,000 and 1,000, the one that was already there
    // once, the clashing one as " (2)" beside the other).
    const auto newRoot = driveB.getChildFile ("User Content");
    for (const auto& [family, count] : { std::pair { "VARNEL", 3003 }, std::pair { "MESKAR", 1003 } })
    {
        SCOPED_TRACE (family);
        EXPECT_EQ (lineStarting (juce::String ("folder ") + family + " "), newRoot.getChildFile (juce::String (family).toLowerCase()).getFullPathName());
        EXPECT_EQ (lineStarting (juce::String ("files ") + family + " "), juce::String (count) + " of " + juce::String (count));
    }
    EXPECT_EQ (lineStarting ("root "), newRoot.getFullPathName() + " in force " + newRoot.getFullPathName());

    // The start says what it finished: the family the kill met, and the
    // temporary file of the copy it cut short.
    const auto oldRoot = driveA.getChildFile ("User Content");
    const auto family = juce::String (kill.family).toLowerCase();
    EXPECT_TRUE (secondRun.contains ("Finishing the user folder's move that the last run did not end: "
                                     + oldRoot.getChildFile (family).getFullPathName() + " -> "
                                     + newRoot.getChildFile (family).getFullPathName()))
        << secondRun;
    EXPECT_TRUE (secondRun.contains ("Removed the temporary file of a copy the last run did not end: "
                                     + newRoot.getChildFile (family).getFullPathName()))
        << secondRun;
    EXPECT_TRUE (secondRun.contains ("Finished the user folder's move that the last run did not end: ")) << secondRun;
}

INSTANTIATE_TEST_SUITE_P (Kills, KilledDuringTheUserFolderMove, ::testing::ValuesIn (killCases),
                          [] (const ::testing::TestParamInfo<KillCase>& info) { return std::string (info.param.name); });
