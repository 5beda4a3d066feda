// A library and a user folder moved from one drive to another: two tmpfs in
// a user and mount namespace of the download child's own, both listed in
// HALVANE_DRIVES. A move across file systems copies; every file must arrive
// with its date and mode, or the next quick check takes the products for
// outdated and downloads them again. A move killed part-way (SIGKILL), then
// the next start on the same home: one shell in the namespace runs the killed
// program and then the next start, so the drives outlive the kill.

#include "ServedProduct.h"
#include "ChildOutput.h"
#include "DriveImage.h"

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

    /** In one shell in a namespace of its own: three tmpfs drives (drive B
        bound from a tmpfs at "<folder>/B away", so that it can go and come
        back whole; drive C at "<folder>/drive C"), the family installed on
        drive A and moved to drive B (or, fromB, the other way), the move
        held at its 1,000th copied or removed file (when: "copy" or
        "remove") and killed; then the shell lines `then`, in which
        `start [away|back|reset|unattended|move "$c"]` is the next start
        on the same home, $a, $b and $c the drives, $away where drive B's
        files stay, and `backb` mounts drive B again. With bOnImage, drive B
        is an ext4 image instead, attached to a loop device of its own, and
        `backb` attaches it to another one (the first stays attached until
        the shell ends), so that it comes back under another device number,
        as a drive plugged in again does; the shell then runs as root in a
        mount namespace only, and says "no loop mount here" when the image
        cannot be had. Answers what it all printed; listedFiles is what the
        family's file lists name. */
    juce::String killAMoveThen (const juce::File& folder, int firstId, const char* when, const juce::String& then, int& listedFiles,
                                bool fromB = false, bool bOnImage = false)
    {
        const auto [driveA, driveB] = twoDrives (folder);
        const auto driveC = folder.getChildFile ("drive C");
        EXPECT_TRUE (driveC.createDirectory());
        ::setenv ("HALVANE_DRIVES", (driveA.getFullPathName() + ":" + driveB.getFullPathName() + ":" + driveC.getFullPathName()).toRawUTF8(), 1);
        const auto away = folder.getChildFile ("B away");
        const auto catalogueFile = folder.getChildFile ("catalogue.json");
        listedFiles = serveFamily (firstId, "Held", 2000, 700, catalogueFile);

        Child child;
        const juce::String driveBMounted = bOnImage
            ? mountExt4Image ("$9", "\"$b\"")
              + "backb() { l=$(losetup -f --show \"$img\") && lbs=\"$lbs $l\" && mount \"$l\" \"$b\"; }; "
            : "mount -t tmpfs -o size=64m halvane-b \"$away\" && mount --bind \"$away\" \"$b\" || exit 9; "
              "backb() { mount --bind \"$away\" \"$b\"; }; ";
        const auto script = juce::String ("a=$1 b=$2 prog=$3 id=$4 cat=$5 away=$7 c=$8; ")
                          + (fromB ? "from=$b to=$a; " : "from=$a to=$b; ")
                          + "start() { \"$prog\" afterkill \"$id\" \"$cat\" \"$from\" \"$to\" \"$@\"; }; "
                            "mkdir -p \"$away\" && mount -t tmpfs -o size=64m halvane-a \"$a\" "
                            "&& mount -t tmpfs -o size=64m halvane-c \"$c\" || exit 9; "
                          + driveBMounted
                          + "\"$prog\" movekill \"$id\" \"$cat\" \"$from\" \"$to\" \"$6\"; s=$?; echo; echo \"killed $s\"; "
                          + then;
        EXPECT_TRUE (child.start (juce::StringArray { "unshare", bOnImage ? "-m" : "-rm", "sh", "-c", script, "sh",
                                                      driveA.getFullPathName(), driveB.getFullPathName(), DOWNLOAD_CHILD_PATH,
                                                      juce::String (firstId), catalogueFile.getFullPathName(), when,
                                                      away.getFullPathName(), driveC.getFullPathName(),
                                                      folder.getChildFile ("drive B.img").getFullPathName() },
                                  Child::wantStdOut | Child::wantStdErr));

        juce::String output;
        if (! readUntil (child, "\nheld ", output))
        {
            readUntil (child, "\nno such line\n", output);
            child.waitForProcessToFinish (60000);
            return output;
        }
        juce::String pidLine;
        readUntil (child, "\n", pidLine);
        const auto pid = pidLine.trim().getIntValue();
        EXPECT_GT (pid, 1) << output;
        if (pid > 1)
        {
            EXPECT_EQ (::kill (pid, SIGKILL), 0);
        }

        EXPECT_TRUE (readUntil (child, "\nkilled 137", output)) << output;
        readUntil (child, "\nno such line\n", output);
        EXPECT_TRUE (child.waitForProcessToFinish (180000));
        return asUtf8 (output);
    }

    /** What a start after the kill said ("afterkill"): the library's
        setting names place, every product is installed, every file of the
        library (the user's own among them) is there with its content,
        nothing else is, nothing of the move is left at the other place
        (unless the caller looks at that itself), and no record of a move
        is left. */
    static void expectWholeAt (const juce::String& output, const juce::File& place, int firstId, bool nothingAtTheOtherPlace = true)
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
        if (nothingAtTheOtherPlace)
        {
            EXPECT_EQ (lineStarting ("left "), "0") << output;
        }
        EXPECT_EQ (lineStarting ("journal "), "0") << output;
    }

    /** A Reset's start ("afterkill ... reset") changes the note in the
        library after drive B, which holds the move's copy of it, went: with
        drive B back the record's finish keeps that copy (it is not the
        library's note any more), alone at B's place, and names it in its
        note. */
    static void expectTheOldNoteKeptOnB (const juce::String& output, const juce::File& driveB, const juce::File& library,
                                         const juce::String& told)
    {
        const auto atB = driveB.getChildFile ("Tamsor/VARNEL library");
        const auto lines = juce::StringArray::fromLines (output);
        EXPECT_TRUE (lines.contains ("left at " + atB.getFullPathName() + " 2")) << output;
        EXPECT_TRUE (lines.contains ("left entry " + atB.getChildFile ("Notes by me.txt").getFullPathName())) << output;
        EXPECT_TRUE (told.contains ("1 file in " + atB.getFullPathName() + " is not the same as the library's of that name in "
                                    + library.getFullPathName() + ", so it stays there: Notes by me.txt.")) << told;
    }

    /** In one shell in a namespace of its own: drive A a tmpfs, drive B
        bound from a tmpfs at "<folder>/B away" (so that it can go and come
        back whole); the family installed on drive A and moved to drive B
        (fromB: the other way) while drive B goes as the child's "movegone"
        variant says; then "moved <exit code>", "at the drive's place <n>"
        (the entries at drive B's place while it is away), "drive B is back"
        once it is mounted again, and the next start ("afterkill"). Answers
        what it all printed; listedFiles is what the family's lists name. */
    juce::String moveWhileDriveBGoes (const juce::File& folder, int firstId, bool fromB, const char* variant, int& listedFiles)
    {
        const auto [driveA, driveB] = twoDrives (folder);
        const auto away = folder.getChildFile ("B away");
        const auto catalogueFile = folder.getChildFile ("catalogue.json");
        listedFiles = serveFamily (firstId, "Gone", 2000, 700, catalogueFile);

        Child child;
        EXPECT_TRUE (child.start (juce::StringArray {
                                      "unshare", "-rm", "sh", "-c",
                                      juce::String ("a=$1 b=$2 prog=$3 id=$4 cat=$5 away=$6 variant=$7; ")
                                          + (fromB ? "from=$b to=$a; " : "from=$a to=$b; ")
                                          + "mkdir -p \"$away\" && mount -t tmpfs -o size=64m halvane-a \"$a\" "
                                            "&& mount -t tmpfs -o size=64m halvane-b \"$away\" && mount --bind \"$away\" \"$b\" || exit 9; "
                                            "\"$prog\" movegone \"$id\" \"$cat\" \"$from\" \"$to\" \"$variant\"; echo; echo \"moved $?\"; "
                                            "echo \"at the drive's place $(ls -A \"$b\" 2>/dev/null | wc -l)\"; "
                                            "echo 'drive B is back'; mkdir -p \"$b\" && mount --bind \"$away\" \"$b\" || exit 7; "
                                            "\"$prog\" afterkill \"$id\" \"$cat\" \"$from\" \"$to\"",
                                      "sh", driveA.getFullPathName(), driveB.getFullPathName(), DOWNLOAD_CHILD_PATH,
                                      juce::String (firstId), catalogueFile.getFullPathName(), away.getFullPathName(), variant },
                                  Child::wantStdOut | Child::wantStdErr));
        const auto output = asUtf8 (child.readAllProcessOutput());
        EXPECT_TRUE (child.waitForProcessToFinish (180000));
        return output;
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
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (120000));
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
        expectWholeAt (output, (c.stored ? driveB : driveA).getChildFile ("Tamsor/VARNEL library"), firstId);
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
                                       "echo \"old before $(find \"$a/Tamsor/VARNEL library\" -type f | wc -l)\"; "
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
    expectWholeAt (output, sandboxFolder.getChildFile ("drive A/Tamsor/VARNEL library"), firstId);
}

// A killed move's record is finished by what it says, whatever the family's
// setting names by the time both drives are there: killed while removing
// the old folder (drive A) once the library was stored on drive B, drive B
// then away, the Setup dialog's Reset sets the family to its default folder,
// the half-removed old one, and the user changes a note there; then a
// restart, or a move to drive C first. Killed while copying to drive B, or
// while removing the old folder on drive B (the drive that goes), then a
// move to drive C. With drive B back, the library the setting names holds
// every file of the library as it was (what it lacked brought from the
// whole library on drive B, with its date and mode; the changed note as the
// user left it), nothing of the move's places is left but drive B's copy
// of the changed note (not the library's note any more: it stays, named),
// the record is gone, nothing is fetched, and the user is told once, in a
// note that is no error (it was an "Error" dialog before). Before, the record was
// dropped at the first look ("the library's setting names neither"): the
// user's files that only drive B held stayed there for good, in a folder no
// setting named, and so did the rest of the copy and of the old folder.
TEST_F (DriveMoveTest, ARecordIsFinishedWhateverTheSettingNames)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drives of the test's own";

    constexpr int firstId = 960;
    // The Reset finds only drive A: the library's default folder there is the old one.
    const juce::String reset = "(HALVANE_DRIVES=\"$a\"; export HALVANE_DRIVES; start reset); ";
    const juce::String move = "start move \"$c\"; ";
    const struct
    {
        const char* name;
        const char* when;
        bool fromB;               // the library was on drive B (the one that goes) and moved to drive A
        juce::String meanwhile;   // the starts while drive B is away
        const char* libraryOn;    // the drive whose library folder the setting names in the end
        bool bringsBack;          // that folder lacks files that only the whole library on drive B holds
    } cases[] {
        { "removal killed, Reset, restart", "remove", false, reset, "drive A", true },
        { "removal killed, Reset, move", "remove", false, reset + move, "drive C", true },
        { "copy killed, move", "copy", false, move, "drive C", false },
        { "removal on the drive that goes killed, move", "remove", true, move, "drive C", false },
    };

    // Each case to its end, whatever an earlier one found.
    const auto check = [&] (size_t i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        const auto sandboxFolder = juce::File (juce::String (sandbox())).getChildFile ("case " + juce::String ((int) i));
        const auto requestsBefore = server->loggedRequests ("/dl/");
        int listedFiles = 0;
        const auto output = killAMoveThen (sandboxFolder, firstId, c.when,
                                           "umount \"$b\" || exit 8; " + c.meanwhile
                                               + "echo; echo 'drive B is back'; mount --bind \"$away\" \"$b\" || exit 7; start",
                                           listedFiles, c.fromB);

        // While drive B was away the record waited: neither the start, nor
        // the Reset, nor a move dropped it.
        const auto away = output.upToFirstOccurrenceOf ("\ndrive B is back", false, false);
        const auto back = output.fromFirstOccurrenceOf ("\ndrive B is back", false, false);
        const auto awayLines = juce::StringArray::fromLines (away);
        int looks = 0;
        for (const auto& line : awayLines)
            if (line.startsWith ("journal "))
            {
                ++looks;
                EXPECT_NE (line, "journal 0") << away;
            }
        EXPECT_GT (looks, 0) << away;
        if (c.meanwhile.startsWith (reset))
        {
            EXPECT_EQ (halvane::test::lineStarting (awayLines, "library "),
                       sandboxFolder.getChildFile ("drive A/Tamsor/VARNEL library").getFullPathName())
                << "the Reset takes the default folder, the old one\n" << away;
        }

        // Every file as it was (the note as the user changed it), every
        // product installed, nothing of either place and no record left;
        // after a Reset only the move's copy of the note the user changed
        // then stays on drive B (it is not the library's note any more).
        const bool afterReset = c.meanwhile.startsWith (reset);
        const auto library = sandboxFolder.getChildFile (juce::String (c.libraryOn) + "/Tamsor/VARNEL library");
        const auto driveB = sandboxFolder.getChildFile ("drive B");
        expectWholeAt (back, library, firstId, ! afterReset);
        const auto lines = juce::StringArray::fromLines (back);
        int places = 0;
        for (const auto& line : lines)
            if (line.startsWith ("left at "))
            {
                ++places;
                if (! (afterReset && line.startsWith ("left at " + driveB.getFullPathName() + "/")))
                {
                    EXPECT_TRUE (line.endsWith (" 0")) << line << "\n" << back;
                }
            }
        EXPECT_EQ (places, 2) << back;
        EXPECT_EQ (server->loggedRequests ("/dl/") - requestsBefore, listedFiles) << "files fetched again";

        // Told once, as a note and not as an error: where the library is,
        // and what came back into it from where.
        juce::StringArray told;
        for (const auto& line : lines)
        {
            EXPECT_FALSE (line.startsWith ("error ")) << "a finished record told as an error: " << line;
            if (line.startsWith ("note "))
                told.add (line);
        }
        ASSERT_EQ (told.size(), 1) << back;
        EXPECT_TRUE (told[0].startsWith (juce::String ("note ") + ProductManager::contentMoveNoteTitle + ": ")) << told[0];
        EXPECT_TRUE (told[0].contains ("did not end in an earlier run. The library is in " + library.getFullPathName()
                                       + ", the folder its setting names now.")) << told[0];
        const auto wholeLibrary = sandboxFolder.getChildFile ("drive B/Tamsor/VARNEL library").getFullPathName();
        EXPECT_TRUE (c.bringsBack ? told[0].contains ("that it lacked were brought into it from " + wholeLibrary + ".")
                                  : told[0].contains ("It lacked none of the files left at the move's places.")) << told[0];
        if (afterReset)
            expectTheOldNoteKeptOnB (back, driveB, library, told[0]);
        else
            EXPECT_TRUE (told[0].contains ("Nothing else of the move is left.")) << told[0];
    };
    for (size_t i = 0; i < std::size (cases); ++i)
        check (i);
}

// A move killed during its copy (its record before the store), then the
// family's setting names a third folder, set by hand in its settings file or
// by a Reset at a start with drive B away, that holds four files with the
// names of presets of the old library: two with other content, two copies of
// them (the same size and date). With drive B back, the start brings the
// rest of the library into that folder and removes from the move's places
// only what is the same as the library's: the two presets that differ (and,
// after the Reset, the note the user changed in the library then) stay as
// they were at the old place, logged and named in the note; the two that are
// the same go; the library keeps its own; nothing else of the move is left.
// Before, the start removed the old presets whose names the third folder
// held, whatever their content, and named them nowhere.
TEST_F (DriveMoveTest, AFinishIntoAThirdFolderKeepsWhatDiffers)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drives of the test's own";

    constexpr int firstId = 910;
    // In the folder the setting names, as the user leaves it: the first two of
    // four presets of the old library's names with content of the user's,
    // the other two copied with their dates.
    const juce::String third = "old=\"$a/Tamsor/VARNEL library\"; lib=\"$c/Tamsor/VARNEL library\"; "
                               "find \"$old/Presets\" -type f -name 'Own*' | sort | head -4 > \"$a/../named\" || exit 6; i=0; "
                               "while read -r f; do rel=${f#\"$old\"/}; mkdir -p \"$lib/${rel%/*}\" || exit 6; i=$((i+1)); "
                               "if [ $i -le 2 ]; then printf 'theirs %s' $i > \"$lib/$rel\"; echo \"other $rel\"; "
                               "else cp -p \"$f\" \"$lib/$rel\"; echo \"same $rel\"; fi; done < \"$a/../named\"; ";
    const juce::String byHand = "sed -i \"s|\\\"library_folder\\\": *\\\"[^\\\"]*\\\"|\\\"library_folder\\\": \\\"$lib\\\"|\" "
                                "\"$HALVANE_PUBLIC_DOCUMENTS/Tamsor/varnel/settings.json\" || exit 6; "
                                "grep -q \"$lib\" \"$HALVANE_PUBLIC_DOCUMENTS/Tamsor/varnel/settings.json\" || exit 6; ";
    const juce::String report = "find \"$old\" -type f | sort | sed \"s|^$old/|at A |\"; "
                                "find \"$b/Tamsor/VARNEL library\" -type f | sort | sed \"s|^$b/Tamsor/VARNEL library/|at B |\"";
    const struct
    {
        const char* name;
        juce::String then;
        bool reset;
    } cases[] {
        { "set by hand", third + byHand + "echo '=== finish'; start; " + report, false },
        { "after a Reset",
          "umount \"$b\" || exit 8; (HALVANE_DRIVES=\"$c\"; export HALVANE_DRIVES; start reset); " + third
              + "mount --bind \"$away\" \"$b\" || exit 7; echo '=== finish'; start; " + report,
          true },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        const auto sandboxFolder = juce::File (juce::String (sandbox())).getChildFile ("case " + juce::String ((int) i));
        const auto requestsBefore = server->loggedRequests ("/dl/");
        int listedFiles = 0;
        const auto output = killAMoveThen (sandboxFolder, firstId, "copy", c.then, listedFiles);
        const auto before = juce::StringArray::fromLines (output.upToFirstOccurrenceOf ("\n=== finish", false, false));
        const auto finish = output.fromFirstOccurrenceOf ("\n=== finish", false, false);
        const auto lines = juce::StringArray::fromLines (finish);
        ASSERT_TRUE (lines.contains ("done")) << output;

        juce::StringArray other, same, atA, atB;
        for (const auto& line : before)
        {
            if (line.startsWith ("other "))
                other.add (line.substring (6));
            if (line.startsWith ("same "))
                same.add (line.substring (5));
        }
        ASSERT_EQ (other.size(), 2) << output;
        ASSERT_EQ (same.size(), 2) << output;
        for (const auto& line : lines)
        {
            if (line.startsWith ("at A "))
                atA.add (line.substring (5));
            if (line.startsWith ("at B "))
                atB.add (line.substring (5));
        }

        // The library is the third folder, every product installed, every
        // file there but the two of the user's other content as it was.
        const auto library = sandboxFolder.getChildFile ("drive C/Tamsor/VARNEL library");
        const auto old = sandboxFolder.getChildFile ("drive A/Tamsor/VARNEL library");
        EXPECT_EQ (halvane::test::lineStarting (lines, "library "), library.getFullPathName()) << finish;
        for (int id = firstId; id < firstId + productCount; ++id)
            EXPECT_EQ (halvane::test::lineStarting (lines, "state " + juce::String (id) + " "), juce::String ((int) product::Status::installed))
                << finish;
        const auto manifest = juce::StringArray::fromTokens (halvane::test::lineStarting (lines, "manifest "), " ", "");
        ASSERT_EQ (manifest.size(), 3) << finish;
        EXPECT_EQ (manifest[0].getIntValue(), manifest[2].getIntValue() - 2) << finish;
        for (const auto& rel : other)
            EXPECT_TRUE (finish.contains ("\ndiffers " + rel + " ")) << rel << "\n" << finish;
        EXPECT_EQ (halvane::test::lineStarting (lines, "extra "), "0") << finish;
        EXPECT_EQ (halvane::test::lineStarting (lines, "journal "), "0") << finish;
        EXPECT_EQ (server->loggedRequests ("/dl/") - requestsBefore, listedFiles) << "files fetched again";

        // Of the old place only what differs stays, as it was; the move's
        // copy holds nothing else.
        auto kept = other;
        if (c.reset)
            kept.add ("Notes by me.txt");
        kept.sort (false);
        atA.sort (false);
        EXPECT_EQ (atA.joinIntoString ("\n"), kept.joinIntoString ("\n")) << finish;
        for (const auto& rel : atB)
            EXPECT_TRUE (kept.contains (rel)) << rel << " left on drive B\n" << finish;

        // Each logged, and named in the one note, which is no error.
        for (const auto& rel : other)
            EXPECT_TRUE (finish.contains ("Kept " + old.getChildFile (rel).getFullPathName() + ": it is not the same as the library's "
                                          "file of that name in " + library.getFullPathName())) << finish;
        const auto note = halvane::test::lineStarting (lines, juce::String ("note ") + ProductManager::contentMoveNoteTitle + ": ");
        EXPECT_TRUE (note.contains (juce::String (kept.size()) + " files in " + old.getFullPathName()
                                    + " are not the same as the library's of those names in " + library.getFullPathName()
                                    + ", so they stay there: ")) << finish;
        for (const auto& rel : kept)
            EXPECT_TRUE (note.contains (rel)) << rel << " not named: " << note;
        for (const auto& line : lines)
            EXPECT_FALSE (line.startsWith ("error ")) << line;
    }
}

// Killed while the old folder was being removed; before the next start the
// user changes files at the old place (one grows, keeping its date; one gets
// another content of the same size, and today's date) and adds one beside
// them. The start removes the rest of the old folder but keeps those, as they
// are, names them in the log and in a note (the changed ones by their paths),
// and does not say the old folder is removed. Before, it removed the changed
// files (the library's copies are the old versions: the edits were lost), told
// the added file only in the log, and logged "what was left of <old folder> is
// removed" while the folder stood.
TEST_F (DriveMoveTest, ARemovalKeepsAFileThatChanged)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drives of the test's own";

    constexpr int firstId = 920;
    const auto sandboxFolder = juce::File (juce::String (sandbox()));
    const auto requestsBefore = server->loggedRequests ("/dl/");
    int listedFiles = 0;
    const auto output = killAMoveThen (sandboxFolder, firstId, "remove",
                                       "old=\"$a/Tamsor/VARNEL library\"; "
                                       "find \"$old/Presets\" -type f -name 'Own*' | sort | head -2 > \"$a/../changed\"; "
                                       "grown=$(sed -n 1p \"$a/../changed\"); edited=$(sed -n 2p \"$a/../changed\"); "
                                       "cp -p \"$grown\" \"$a/../dated\" && printf ', and more' >> \"$grown\" "
                                       "&& touch -r \"$a/../dated\" \"$grown\" && sed -i 's/own/OWN/' \"$edited\" "
                                       "&& echo mine > \"${grown%/*}/added by me.txt\" || exit 6; "
                                       "echo \"grown $grown\"; echo \"edited $edited\"; echo '=== start'; start; "
                                       "find \"$old\" | sort | sed 's/^/stays /'; "
                                       "echo \"grown holds $(cat \"$grown\")\"; echo \"edited holds $(cat \"$edited\")\"",
                                       listedFiles);

    const auto before = juce::StringArray::fromLines (output.upToFirstOccurrenceOf ("\n=== start", false, false));
    const auto after = output.fromFirstOccurrenceOf ("\n=== start", false, false);
    const auto lines = juce::StringArray::fromLines (after);
    ASSERT_TRUE (lines.contains ("done")) << output;
    const juce::File old (sandboxFolder.getChildFile ("drive A/Tamsor/VARNEL library"));
    const juce::File grown (halvane::test::lineStarting (before, "grown ")), edited (halvane::test::lineStarting (before, "edited "));
    ASSERT_TRUE (grown.isAChildOf (old) && edited.isAChildOf (old) && grown != edited) << output;
    const auto added = grown.getSiblingFile ("added by me.txt");

    // The library is whole at its new place, nothing fetched, the record gone.
    const auto library = sandboxFolder.getChildFile ("drive B/Tamsor/VARNEL library");
    EXPECT_EQ (halvane::test::lineStarting (lines, "library "), library.getFullPathName()) << after;
    const auto manifest = juce::StringArray::fromTokens (halvane::test::lineStarting (lines, "manifest "), " ", "");
    ASSERT_EQ (manifest.size(), 3) << after;
    EXPECT_EQ (manifest[0], manifest[2]) << after;
    EXPECT_EQ (halvane::test::lineStarting (lines, "extra "), "0") << after;
    EXPECT_EQ (halvane::test::lineStarting (lines, "journal "), "0") << after;
    EXPECT_EQ (server->loggedRequests ("/dl/") - requestsBefore, listedFiles) << "files fetched again";

    // Of the old folder only the changed files, the added one and the
    // folders that hold them stay, each file as the user left it.
    juce::StringArray stays, expected { grown.getFullPathName(), edited.getFullPathName(), added.getFullPathName() };
    for (const auto& line : lines)
        if (line.startsWith ("stays "))
            stays.add (line.fromFirstOccurrenceOf ("stays ", false, false));
    for (const auto& f : { grown, edited, added })
        for (auto folder = f.getParentDirectory(); folder == old || folder.isAChildOf (old); folder = folder.getParentDirectory())
            expected.addIfNotAlreadyThere (folder.getFullPathName());
    stays.sort (false);
    expected.sort (false);
    EXPECT_EQ (stays.joinIntoString ("\n"), expected.joinIntoString ("\n")) << after;
    EXPECT_TRUE (halvane::test::lineStarting (lines, "grown holds ").endsWith (", and more")) << after;
    EXPECT_TRUE (halvane::test::lineStarting (lines, "edited holds ").startsWith ("OWN ")) << after;

    // Logged each, and told in a note that names the changed files; the old
    // folder is not said to be removed.
    for (const auto& f : { grown, edited })
        EXPECT_TRUE (after.contains ("Kept " + f.getFullPathName() + ": it was changed after the copy")) << after;
    EXPECT_TRUE (after.contains ("Kept " + added.getFullPathName() + ": it is not at the new place")) << after;
    EXPECT_FALSE (after.contains (" is removed")) << after;
    const auto note = halvane::test::lineStarting (lines, juce::String ("note ") + ProductManager::contentMoveNoteTitle + ": ");
    EXPECT_TRUE (note.contains ("2 files in " + old.getFullPathName() + " changed after the move copied them")) << after;
    for (const auto& f : { grown, edited })
        EXPECT_TRUE (note.contains (f.getRelativePathFrom (old))) << note;
    EXPECT_TRUE (note.contains ("1 file or folder that was not part of the move stays in " + old.getFullPathName())) << note;
    for (const auto& line : lines)
        EXPECT_FALSE (line.startsWith ("error ")) << line;
}

// A drive plugged in again, or into another port, comes back under another
// device number: here drive B is an ext4 image that comes back on another
// loop device. It is the same drive, known by its file system. Killed while
// the old folder was being removed (the library stored on drive B), drive B
// then away: (a) after the Setup dialog's Reset, the start with drive B back
// finishes the record (what drive B alone held brought into the library,
// nothing of the move left but drive B's copy of the note the Reset's start
// changed), says nothing of a gone drive, leaves no record,
// and an unattended run after it ends with 0; (b) without one, the library
// on drive B is used as it was, and the rest of the old folder goes. Before,
// (a) brought the files home and then said that drive B had gone meanwhile,
// while it was mounted: the record stayed for good, every later start
// waited for the drive, and every unattended run ended with 1. (The user
// folder's record: UserFolderMoveTest.)
TEST_F (DriveMoveTest, ADriveBackUnderAnotherDeviceIsTheSameDrive)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "not root: no loop device to attach a drive image to";

    constexpr int firstId = 940;
    const struct
    {
        const char* name;
        juce::String meanwhile;   // the starts while drive B is away
        const char* libraryOn;    // the drive whose library folder the setting names in the end
        bool told;                // the start that finishes the record tells the user
    } cases[] {
        { "(a) the record after a Reset", "(HALVANE_DRIVES=\"$a\"; export HALVANE_DRIVES; start reset); ", "drive A", true },
        { "(b) a library on the drive", {}, "drive B", false },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        const auto sandboxFolder = juce::File (juce::String (sandbox())).getChildFile ("case " + juce::String ((int) i));
        const auto requestsBefore = server->loggedRequests ("/dl/");
        int listedFiles = 0;
        const auto output = killAMoveThen (sandboxFolder, firstId, "remove",
                                           "echo \"device before $(stat -c %d \"$b\")\"; umount \"$b\" || exit 8; " + c.meanwhile
                                               + "echo; echo 'drive B is back'; backb || exit 7; "
                                                 "echo \"device after $(stat -c %d \"$b\")\"; start; "
                                                 "echo; echo '=== unattended'; start unattended",
                                           listedFiles, false, true);
        if (output.contains ("\nno loop mount here"))
            GTEST_SKIP() << "this system mounts no ext4 image here (mkfs.ext4, losetup, unshare -m): " << output;

        const auto back = output.fromFirstOccurrenceOf ("\ndrive B is back", false, false)
                                .upToFirstOccurrenceOf ("\n=== unattended", false, false);
        const auto unattended = juce::StringArray::fromLines (output.fromFirstOccurrenceOf ("\n=== unattended", false, false));
        const auto lines = juce::StringArray::fromLines (back);
        ASSERT_TRUE (lines.contains ("done")) << output;

        // Another device number, the same drive.
        const auto before = halvane::test::lineStarting (juce::StringArray::fromLines (output), "device before ");
        const auto after = halvane::test::lineStarting (lines, "device after ");
        ASSERT_TRUE (before.isNotEmpty() && after.isNotEmpty()) << output;
        EXPECT_NE (before, after) << "drive B came back under the same device number";

        const auto library = sandboxFolder.getChildFile (juce::String (c.libraryOn) + "/Tamsor/VARNEL library");
        expectWholeAt (back, library, firstId, ! c.told);
        EXPECT_EQ (server->loggedRequests ("/dl/") - requestsBefore, listedFiles) << "files fetched again";
        EXPECT_FALSE (back.contains ("went meanwhile")) << back;
        EXPECT_FALSE (back.contains ("is not there")) << back;

        // Told once, as a note: a finished record is no error.
        juce::StringArray told;
        for (const auto& line : lines)
        {
            EXPECT_FALSE (line.startsWith ("error ")) << line;
            if (line.startsWith ("note "))
                told.add (line);
        }
        ASSERT_EQ (told.size(), c.told ? 1 : 0) << back;
        if (c.told)
        {
            // (The Reset changed the note in the library: drive B keeps the move's copy of it.)
            EXPECT_TRUE (told[0].startsWith ("note Move Content: ")) << told[0];
            expectTheOldNoteKeptOnB (back, sandboxFolder.getChildFile ("drive B"), library, told[0]);
        }

        // The unattended run after it finds nothing left to put right.
        EXPECT_EQ (halvane::test::lineStarting (unattended, "exit "), "0") << unattended.joinIntoString ("\n");
        EXPECT_EQ (halvane::test::lineStarting (unattended, "journal "), "0") << unattended.joinIntoString ("\n");
    }
}

// The drive of the old library folder goes once every file is at the new
// place, before the old folder is removed, or part-way through its removal
// (unmounted as umount -l does: its place then holds the file system
// beneath it, or, removed, nothing; a removal under way goes on through
// the folders it holds open): the library is stored at its new place,
// nothing of the old one is said to be removed, the record stays, nothing
// is made at the drive's place, and the note names the drive that went and
// says that what is left of the old folder goes at a start with it back;
// that start removes it and fetches nothing. Before, the removal found
// nothing at the old place, said "<old folder> is removed" and dropped the
// record: with the drive back the whole old library stood on it, named by
// no setting; and a removal cut short was said to have left the old folder
// "as it is", emptied as it was.
TEST_F (DriveMoveTest, ARemovalWhoseDriveWentKeepsTheRecord)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drives of the test's own";

    constexpr int firstId = 930;
    const struct
    {
        const char* variant;
        bool cutShort;   // the drive went while the old folder was being removed
    } cases[] { { "other", false }, { "none", false }, { "removing", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.variant);
        const auto folder = juce::File (juce::String (sandbox())).getChildFile (c.variant);
        const auto requestsBefore = server->loggedRequests ("/dl/");
        int listedFiles = 0;
        // The library on drive B is moved home to drive A.
        const auto output = moveWhileDriveBGoes (folder, firstId, true, c.variant, listedFiles);
        const auto driveA = folder.getChildFile ("drive A"), driveB = folder.getChildFile ("drive B");

        const auto moved = output.upToFirstOccurrenceOf ("\ndrive B is back", false, false);
        const auto back = output.fromFirstOccurrenceOf ("\ndrive B is back", false, false);
        const auto movedLines = juce::StringArray::fromLines (moved);
        ASSERT_TRUE (movedLines.contains ("drive taken away")) << output;
        ASSERT_TRUE (movedLines.contains ("moved 0")) << output;

        // The library is home; the old folder's removal waits for its drive.
        const auto home = driveA.getChildFile ("Tamsor/VARNEL library");
        const auto old = driveB.getChildFile ("Tamsor/VARNEL library");
        EXPECT_EQ (halvane::test::lineStarting (movedLines, "library "), home.getFullPathName()) << moved;
        EXPECT_EQ (halvane::test::lineStarting (movedLines, "journal "), "1") << "the record was dropped\n" << moved;
        EXPECT_FALSE (moved.contains ("is removed")) << moved;
        EXPECT_TRUE (moved.contains ("The removal of " + old.getFullPathName() + " waits for the drive at " + driveB.getFullPathName()))
            << moved;
        EXPECT_EQ (halvane::test::lineStarting (movedLines, "at the drive's place "), "0") << "something was made there\n" << moved;

        // Told what is true: the drive that went, and when what is left goes.
        const auto note = halvane::test::lineStarting (movedLines, "note Move Content: ");
        EXPECT_TRUE (note.startsWith ("The VARNEL library is now in " + home.getFullPathName() + ".")) << moved;
        EXPECT_TRUE (note.contains ("The drive at " + driveB.getFullPathName() + ", which holds its old folder " + old.getFullPathName()
                                    + ", went " + (c.cutShort ? "while that folder was being removed" : "before that folder could be removed")))
            << note;
        EXPECT_TRUE (note.contains ("What is left of it goes at the next start of Halvane with that drive there")) << note;
        EXPECT_FALSE (note.contains ("left as it is")) << note;

        // With the drive back, a start removes what is left of the old folder.
        EXPECT_EQ (server->loggedRequests ("/dl/") - requestsBefore, listedFiles) << "files fetched again";
        expectWholeAt (back, home, firstId);
        EXPECT_TRUE (back.contains ("what was left of " + old.getFullPathName() + " is removed")) << back;
    }
}

// The drive of the new place goes part-way through the copy, or once every
// file is there but before the new place is stored (unmounted as umount -l
// does when a drive is pulled out: the copy under way still writes through
// the folders it holds open, but nothing is at the drive's place any more):
// the move fails and stores nothing. The library's setting and the
// registry's ContentPath still name the old place, where the library is
// whole; nothing is made at the drive's place; the record stays; the error
// says that drive B went during the move. With drive B back, a start takes
// away the copy there and fetches nothing. Before, the copy ended through
// the folders it held and the new place was stored at the drive's empty
// place (a folder made there, the disk beneath as its drive), so that every
// product read as not installed; or the move ended as undone, its record
// dropped, and the copy stayed on drive B for good.
TEST_F (DriveMoveTest, AContentMoveWhoseDestinationGoesPartWayStoresNothing)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drives of the test's own";

    constexpr int firstId = 920;
    for (const auto* variant : { "copying", "copied" })
    {
        SCOPED_TRACE (variant);
        const auto folder = juce::File (juce::String (sandbox())).getChildFile (variant);
        const auto requestsBefore = server->loggedRequests ("/dl/");
        int listedFiles = 0;
        const auto output = moveWhileDriveBGoes (folder, firstId, false, variant, listedFiles);
        const auto driveA = folder.getChildFile ("drive A"), driveB = folder.getChildFile ("drive B");

        const auto moved = output.upToFirstOccurrenceOf ("\ndrive B is back", false, false);
        const auto back = output.fromFirstOccurrenceOf ("\ndrive B is back", false, false);
        const auto movedLines = juce::StringArray::fromLines (moved);
        ASSERT_TRUE (movedLines.contains ("drive taken away")) << output;
        ASSERT_TRUE (movedLines.contains ("moved 0")) << output;

        const auto home = driveA.getChildFile ("Tamsor/VARNEL library");
        const auto destination = driveB.getChildFile ("Tamsor/VARNEL library");
        EXPECT_EQ (halvane::test::lineStarting (movedLines, "library "), home.getFullPathName()) << moved;
        EXPECT_EQ (halvane::test::lineStarting (movedLines, "contentpath "), home.getFullPathName()) << moved;
        EXPECT_EQ (halvane::test::lineStarting (movedLines, "journal "), "1") << "the record was dropped\n" << moved;
        EXPECT_EQ (halvane::test::lineStarting (movedLines, "at the drive's place "), "0") << "something was made there\n" << moved;

        // One error: drive B went during the move, and the library stays whole at home.
        juce::StringArray errors;
        for (const auto& line : movedLines)
            if (line.startsWith ("error "))
                errors.add (line);
        ASSERT_EQ (errors.size(), 1) << moved;
        EXPECT_TRUE (errors[0].contains ("The drive at " + driveB.getFullPathName() + ", which the VARNEL library was being moved to, "
                                         "went during the move.")) << errors[0];
        EXPECT_TRUE (errors[0].contains ("Nothing was moved: the library stays whole in " + home.getFullPathName() + ".")) << errors[0];
        EXPECT_TRUE (errors[0].contains ("What was copied to " + destination.getFullPathName()
                                         + " goes at the next start of Halvane with that drive there.")) << errors[0];
        EXPECT_FALSE (errors[0].contains ("could not be put back")) << errors[0];
        EXPECT_FALSE (moved.contains ("note ")) << moved;

        // With drive B back, a start takes the copy away and uses the library at home.
        EXPECT_EQ (server->loggedRequests ("/dl/") - requestsBefore, listedFiles) << "files fetched again";
        expectWholeAt (back, home, firstId);
        EXPECT_TRUE (back.contains ("the library stays in " + home.getFullPathName() + ", and what the move made in "
                                    + destination.getFullPathName() + " is removed")) << back;
    }
}

// A library move record that waits for a drive that never comes back: the
// library was moved from drive B to drive A and stored there, the removal of
// the old folder on drive B killed part-way, then drive B away. Every
// unattended run ends with 1 and says why, until the user lets the wait go
// (as the family's row in Settings does): the record ends, the log names
// the folder on drive B that keeps files no setting names, an unattended run
// ends with 0, and drive B plugged in again is an ordinary drive: nothing is
// brought from it or removed from it. Before, nothing in the window could
// let the record go, and every unattended run failed for it.
class LibraryDriveAway : public DriveMoveTest {};

TEST_F (LibraryDriveAway, ADriveThatNeverComesBackCanBeLetGo)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drives of the test's own";

    constexpr int firstId = 930;
    const auto sandboxFolder = juce::File (juce::String (sandbox()));
    int listedFiles = 0;
    const auto count = [] (const char* what) { return juce::String ("echo \"") + what + " $(find \"$b/Tamsor/VARNEL library\" | wc -l)\"; "; };
    const auto output = killAMoveThen (sandboxFolder, firstId, "remove",
                                       count ("old before") + "umount \"$b\" || exit 8; "
                                       "echo; echo '=== unattended before'; start unattended; "
                                       "echo; echo '=== let go'; start letgo; "
                                       "echo; echo '=== unattended after'; start unattended; "
                                       "echo; echo '=== back'; mount --bind \"$away\" \"$b\" || exit 7; "
                                       + count ("old back") + "start away; " + count ("old at the end"),
                                       listedFiles, true);
    const auto part = [&output] (const char* from, const char* to)
    {
        auto text = output.fromFirstOccurrenceOf (juce::String ("\n=== ") + from, false, false);
        if (to != nullptr)
            text = text.upToFirstOccurrenceOf (juce::String ("\n=== ") + to, false, false);
        return juce::StringArray::fromLines (text);
    };
    const auto before = part ("unattended before", "let go"), letGo = part ("let go", "unattended after"),
               after = part ("unattended after", "back"), back = part ("back", nullptr);
    const auto oldFolder = sandboxFolder.getChildFile ("drive B/Tamsor/VARNEL library").getFullPathName();
    const auto library = sandboxFolder.getChildFile ("drive A/Tamsor/VARNEL library").getFullPathName();
    const auto driveB = sandboxFolder.getChildFile ("drive B").getFullPathName();

    // Until the user lets go: the wait, and the unattended run's failure with its line.
    ASSERT_TRUE (before.contains ("done")) << output;
    EXPECT_EQ (halvane::test::lineStarting (before, "exit "), "1") << before.joinIntoString ("\n");
    EXPECT_EQ (halvane::test::lineStarting (before, "journal "), "1");
    EXPECT_TRUE (halvane::test::lineStarting (before, "log Unattended install: failed: what the unfinished move of the VARNEL library (")
                     .contains (oldFolder + " -> " + library + ") left is not put right yet")) << before.joinIntoString ("\n");

    // Let go: the record ends, and the log names the folder it leaves.
    ASSERT_TRUE (letGo.contains ("done")) << output;
    EXPECT_EQ (halvane::test::lineStarting (letGo, "waits for "), driveB) << letGo.joinIntoString ("\n");
    EXPECT_EQ (halvane::test::lineStarting (letGo, "journal "), "0") << letGo.joinIntoString ("\n");
    EXPECT_EQ (halvane::test::lineStarting (letGo, "library "), library);
    EXPECT_TRUE (halvane::test::lineStarting (letGo, "log Let go of the record of the unfinished move of the VARNEL library from ")
                     .startsWith (oldFolder + " to " + library)) << letGo.joinIntoString ("\n");
    EXPECT_TRUE (halvane::test::lineStarting (letGo, "log The VARNEL library's folder is ")
                     .endsWith ("no setting names now: " + oldFolder)) << letGo.joinIntoString ("\n");
    const auto note = halvane::test::lineStarting (letGo, "note Move Content: ");
    EXPECT_TRUE (note.contains (oldFolder) && note.contains ("Halvane waits for that drive no longer")) << letGo.joinIntoString ("\n");

    // No unattended run fails for it again.
    ASSERT_TRUE (after.contains ("done")) << output;
    EXPECT_EQ (halvane::test::lineStarting (after, "exit "), "0") << after.joinIntoString ("\n");
    EXPECT_TRUE (halvane::test::lineStarting (after, "log Unattended install: failed: ").isEmpty()) << after.joinIntoString ("\n");

    // Drive B back: an ordinary drive, its old folder left as it was by a
    // start (once the start's clean-up has ended).
    ASSERT_TRUE (back.contains ("done")) << output;
    const auto entries = halvane::test::lineStarting (juce::StringArray::fromLines (output), "old before ");
    ASSERT_GT (entries.getIntValue(), 1000) << output;
    EXPECT_EQ (halvane::test::lineStarting (back, "old back "), entries);
    EXPECT_EQ (halvane::test::lineStarting (back, "old at the end "), entries) << back.joinIntoString ("\n");
    EXPECT_EQ (halvane::test::lineStarting (back, "journal "), "0");
    for (const auto& line : back)
    {
        EXPECT_FALSE (line.startsWith ("note ") || line.startsWith ("error ")) << line;
    }
}
