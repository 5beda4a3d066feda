// A library and a user folder moved from one drive to another: two tmpfs in
// a user and mount namespace of the download child's own, both listed in
// HALVANE_DRIVES. A move across file systems copies; every file must arrive
// with its date and mode, or the next quick check takes the products for
// outdated and downloads them again. A move killed part-way (SIGKILL), then
// the next start on the same home: one shell in the namespace runs the killed
// program and then the next start, so the drives outlive the kill.

#include "ServedProduct.h"
#include "ChildOutput.h"

#include <csignal>
#include <cstdlib>

using namespace halvane::test;

class DriveMoveTest : public ProductsServerTest
{
protected:
    static constexpr int productCount = 3;

    /** Serves productCount expansions of the flagship from firstId, each with
        four dated files; the catalogue that names them goes to catalogueFile.
        Answers how many files they list. */
    int serveFamily (int firstId, const juce::String& word, size_t firstSize, size_t step, const juce::File& catalogueFile)
    {
        int listed = 0;
        for (int i = 0; i < productCount; ++i)
        {
            const auto files = datedFiles (firstId + i, word, 4, firstSize, step);
            serveProduct (*server, firstId + i, files);
            listed += (int) files.size();
        }
        EXPECT_TRUE (catalogueFile.replaceWithText (makeCatalogue (flagshipExpansions (firstId, productCount, word))));
        return listed;
    }

    /** In one shell in a namespace of its own: two tmpfs drives (drive B
        bound from a tmpfs at "<folder>/B away", so that it can go and come
        back whole), the family installed on drive A and moved to drive B,
        the move held at its 1,000th copied or removed file (when: "copy" or
        "remove") and killed; then the shell lines `then`, in which
        `start [away|back]` is the next start on the same home, $a and $b
        the drives, $away where drive B's files stay. Answers what it all
        printed; listedFiles is what the family's file lists name. */
    juce::String killAMoveThen (const juce::File& folder, int firstId, const char* when, const juce::String& then, int& listedFiles)
    {
        const auto [driveA, driveB] = twoDrives (folder);
        const auto away = folder.getChildFile ("B away");
        const auto catalogueFile = folder.getChildFile ("catalogue.json");
        listedFiles = serveFamily (firstId, "Held", 2000, 700, catalogueFile);

        Child child;
        const auto script = "a=$1 b=$2 prog=$3 id=$4 cat=$5 away=$7; "
                            "start() { \"$prog\" afterkill \"$id\" \"$cat\" \"$a\" \"$b\" \"$@\"; }; "
                            "mkdir -p \"$away\" && mount -t tmpfs -o size=64m halvane-a \"$a\" "
                            "&& mount -t tmpfs -o size=64m halvane-b \"$away\" && mount --bind \"$away\" \"$b\" || exit 9; "
                            "\"$prog\" movekill \"$id\" \"$cat\" \"$a\" \"$b\" \"$6\"; s=$?; echo; echo \"killed $s\"; "
                          + then;
        EXPECT_TRUE (child.start (juce::StringArray { "unshare", "-rm", "sh", "-c", script, "sh", driveA.getFullPathName(),
                                                      driveB.getFullPathName(), DOWNLOAD_CHILD_PATH, juce::String (firstId),
                                                      catalogueFile.getFullPathName(), when, away.getFullPathName() },
                                  Child::wantStdOut | Child::wantStdErr));

        juce::String output;
        if (! readUntil (child, "\nheld ", output))
            return output;
        juce::String pidLine;
        readUntil (child, "\n", pidLine);
        const auto pid = pidLine.trim().getIntValue();
        EXPECT_GT (pid, 1) << output;
        if (pid > 1)
            EXPECT_EQ (::kill (pid, SIGKILL), 0);

        EXPECT_TRUE (readUntil (child, "\nkilled 137", output)) << output;
        readUntil (child, "\nno such line\n", output);
        EXPECT_TRUE (child.waitForProcessToFinish (180000));
        return asUtf8 (output);
    }

    /** What a start after the kill said ("afterkill"): the library's
        setting names place, every product is installed, every file of the
        library (the user's own among them) is there with its content,
        nothing else is, nothing of the move is left at the other place, and
        no record of a move is left. */
    static void expectWholeAt (const juce::String& output, const juce::File& place, int firstId)
    {
        const auto lines = juce::StringArray::fromLines (output);
        ASSERT_TRUE (lines.contains ("done")) << output;
        const auto lineStarting = [&lines] (const juce::String& start) { return halvane::test::lineStarting (lines, start); };

        EXPECT_EQ (lineStarting ("library "), place.getFullPathName()) << output;
        for (int i = 0; i < productCount; ++i)
            EXPECT_EQ (lineStarting ("state " + juce::String (firstId + i) + " "), juce::String ((int) product::Status::installed))
                << output;

        const auto manifest = juce::StringArray::fromTokens (lineStarting ("manifest "), " ", "");
        ASSERT_EQ (manifest.size(), 3) << output;
        EXPECT_EQ (manifest[0], manifest[2]) << output;
        EXPECT_GT (manifest[2].getIntValue(), 3000);
        EXPECT_EQ (lineStarting ("extra "), "0") << output;
        EXPECT_EQ (lineStarting ("left "), "0") << output;
        EXPECT_EQ (lineStarting ("journal "), "0") << output;
    }

    /** Two folders of the sandbox for two drives, both in HALVANE_DRIVES. */
    static std::pair<juce::File, juce::File> twoDrives (const juce::File& folder)
    {
        const auto driveA = folder.getChildFile ("drive A"), driveB = folder.getChildFile ("drive B");
        EXPECT_TRUE (driveA.createDirectory() && driveB.createDirectory());
        ::setenv ("HALVANE_DRIVES", (driveA.getFullPathName() + ":" + driveB.getFullPathName()).toRawUTF8(), 1);
        return { driveA, driveB };
    }
};

TEST_F (DriveMoveTest, ALibraryOrUserFolderMovedToAnotherDriveKeepsEveryDateAndMode)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drives of the test's own";

    constexpr int firstId = 970;
    const auto sandboxFolder = juce::File (juce::String (sandbox()));
    const auto [driveA, driveB] = twoDrives (sandboxFolder);
    const auto catalogueFile = sandboxFolder.getChildFile ("catalogue.json");
    const int listedFiles = serveFamily (firstId, "Moved", 3000, 1000, catalogueFile);

    Child child;
    ASSERT_TRUE (child.start (juce::StringArray { "unshare", "-rm", "sh", "-c",
                                "mount -t tmpfs -o size=64m halvane-a \"$1\" && mount -t tmpfs -o size=64m halvane-b \"$2\" "
                                "&& shift 2 && exec \"$@\"",
                                "sh", driveA.getFullPathName(), driveB.getFullPathName(), DOWNLOAD_CHILD_PATH, "move",
                                juce::String (firstId), catalogueFile.getFullPathName(), driveA.getFullPathName(),
                                driveB.getFullPathName() },
                              Child::wantStdOut | Child::wantStdErr));
    juce::String raw;
    readUntil (child, "\nno such line\n", raw);
    ASSERT_TRUE (child.waitForProcessToFinish (120000));
    const auto output = asUtf8 (raw);
    const auto lines = juce::StringArray::fromLines (output);
    ASSERT_TRUE (lines.contains ("done")) << output;

    const auto lineStarting = [&lines] (const juce::String& start) { return halvane::test::lineStarting (lines, start); };
    for (const auto& line : lines)
    {
        EXPECT_FALSE (line.startsWith ("error ")) << line;
        EXPECT_FALSE (line.startsWith ("differs ")) << line;
    }

    // Two file systems: the move had to copy.
    const auto devices = juce::StringArray::fromTokens (lineStarting ("devices "), " ", "");
    ASSERT_EQ (devices.size(), 2) << output;
    EXPECT_NE (devices[0], devices[1]);

    // Every file and folder below the library (the listed files, the note,
    // 3,000 own files in 30 folders and their folder), and every file of the
    // user folder (300 own files and one more), with the date and mode it had.
    const struct
    {
        juce::String what;
        int entries;
        juce::String whereNow, newPlace;
    } moved[] { { "library", listedFiles + productCount * 2 + 1 + 3000 + 30 + 1, "library now ",
                  driveB.getChildFile ("VARNEL library").getFullPathName() },
                { "user", 300 + 1, "user folder now ", driveB.getChildFile ("User content/varnel").getFullPathName() } };
    for (const auto& m : moved)
    {
        SCOPED_TRACE (m.what);
        EXPECT_EQ (lineStarting (m.what + " kept "), juce::String (m.entries) + " of " + juce::String (m.entries));
        EXPECT_EQ (lineStarting (m.whereNow), m.newPlace) << "moved, nothing left behind";
    }

    // The look of the next start finds every product installed, and the
    // server was asked for each file once: by the first download.
    for (int i = 0; i < productCount; ++i)
    {
        const auto id = juce::String (firstId + i) + " ";
        const auto installed = juce::String ((int) product::Status::installed);
        EXPECT_EQ (lineStarting ("installed " + id), installed) << output;
        EXPECT_EQ (lineStarting ("checked " + id), installed) << output;
        EXPECT_EQ (lineStarting ("updated " + id), installed);
    }
    EXPECT_EQ (server->loggedRequests ("/dl/"), listedFiles) << "files fetched again after the move";
}

// Killed while the old folder was being removed, the library was already
// stored at its new place, whole: the next start uses it there, fetches
// nothing, and removes what is left of the old folder. Before, the old
// folder was removed first and the new place stored after: a kill then left
// the setting on a half-removed folder, and the next start took nine
// products for damaged and downloaded them again, the user's own files
// stranded in a folder no setting named. Killed while copying, the library
// stays where it was, and what the copy made goes.
TEST_F (DriveMoveTest, AMoveKilledWhileRemovingOrCopyingLeavesTheLibraryWholeWhereItsSettingPoints)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drives of the test's own";

    constexpr int firstId = 980;

    const struct
    {
        const char* when;
        bool stored;   // the library's setting names the new place
    } cases[] { { "remove", true }, { "copy", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.when);
        const auto sandboxFolder = juce::File (juce::String (sandbox())).getChildFile (c.when);
        const auto requestsBefore = server->loggedRequests ("/dl/");
        int listedFiles = 0;
        const auto output = killAMoveThen (sandboxFolder, firstId, c.when, "start", listedFiles);
        const auto driveA = sandboxFolder.getChildFile ("drive A"), driveB = sandboxFolder.getChildFile ("drive B");

        // The installs fetched each file once; the next start none.
        EXPECT_EQ (server->loggedRequests ("/dl/") - requestsBefore, listedFiles) << "files fetched again after the kill";
        expectWholeAt (output, c.stored ? driveB.getChildFile ("Tamsor/VARNEL library") : driveA.getChildFile ("VARNEL library"), firstId);
        EXPECT_TRUE (output.contains ("did not end in an earlier run")) << output;
    }
}

// Killed while the old folder was being removed, the next start finds the
// drive of the new place gone: nothing can tell what of the old folder is
// left over, so nothing of it goes and the record stays; once the drive is
// back, a start removes the rest and fetches nothing. Before, that start
// kept every entry ("it is not at the new place") and then deleted the
// record: the rest of the old folder stayed for good.
TEST_F (DriveMoveTest, KeepsTheRecordWhileADriveIsAway)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drives of the test's own";

    constexpr int firstId = 990;
    const auto sandboxFolder = juce::File (juce::String (sandbox()));
    const auto requestsBefore = server->loggedRequests ("/dl/");
    int listedFiles = 0;
    const auto output = killAMoveThen (sandboxFolder, firstId, "remove",
                                       "echo \"old before $(find \"$a/VARNEL library\" -type f | wc -l)\"; "
                                       "umount \"$b\" || exit 8; start away; echo 'drive B is back'; "
                                       "mount --bind \"$away\" \"$b\" || exit 7; start",
                                       listedFiles);

    const auto away = output.upToFirstOccurrenceOf ("\ndrive B is back", false, false);
    const auto back = output.fromFirstOccurrenceOf ("\ndrive B is back", false, false);
    const auto awayLines = juce::StringArray::fromLines (away);
    const auto before = halvane::test::lineStarting (awayLines, "old before ");
    ASSERT_GT (before.getIntValue(), 1000) << output;
    EXPECT_EQ (halvane::test::lineStarting (awayLines, "old files "), before) << "removed while the drive was away\n" << away;
    EXPECT_EQ (halvane::test::lineStarting (awayLines, "journal "), "1") << away;
    EXPECT_TRUE (away.contains ("is not there: it is finished at a start once the drive is back")) << away;

    EXPECT_EQ (server->loggedRequests ("/dl/") - requestsBefore, listedFiles) << "files fetched again after the kill";
    expectWholeAt (back, sandboxFolder.getChildFile ("drive B/Tamsor/VARNEL library"), firstId);
}

// Killed while the old folder was being removed; at the next start, while
// its clean-up still removes what is left of the old folder, the library is
// moved back there. The clean-up ends by removing the emptied old folder,
// the new move's destination: the move makes it again and completes, the
// library whole at the asked place, nothing fetched, nothing twice. Before,
// every copy failed ("No such file or directory") and the move was undone.
TEST_F (DriveMoveTest, MoveAskedDuringTheStartsCleanUp)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drives of the test's own";

    constexpr int firstId = 995;
    const auto sandboxFolder = juce::File (juce::String (sandbox()));
    const auto requestsBefore = server->loggedRequests ("/dl/");
    int listedFiles = 0;
    const auto output = killAMoveThen (sandboxFolder, firstId, "remove", "start back", listedFiles);

    EXPECT_TRUE (output.contains ("asked back while the clean-up runs")) << output;
    EXPECT_TRUE (output.contains ("\nthe clean-up walks the library\n")) << "the settings page leaves it alone meanwhile: " << output;
    for (const auto& line : juce::StringArray::fromLines (output))
        EXPECT_FALSE (line.startsWith ("error ")) << line;
    EXPECT_EQ (server->loggedRequests ("/dl/") - requestsBefore, listedFiles) << "files fetched again";
    expectWholeAt (output, sandboxFolder.getChildFile ("drive A/VARNEL library"), firstId);
}
