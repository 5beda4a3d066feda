// The user folder moved to another drive: two tmpfs in a user and mount
// namespace of the test's own, both listed in HALVANE_DRIVES (drive B bound
// from a tmpfs beside it, so that it can go and come back whole), and the
// child (UserFolderMoveChild.cpp) run in turn inside it, as the program
// starts on the same home. Killed (SIGKILL) part-way through the move, the
// next start finishes it, so that every user file ends in the folder its
// family's settings name and none is left behind, doubled or half-written;
// and at no moment of it (a start killed again, an unattended run, a drive
// away) does a family's setting name its new folder while files of it are
// still in the old one. A move to a drive without room for the files is
// refused before anything changes; a file that cannot be moved keeps its
// family on its old folder until the cause is gone.

#include "DownloadTestSupport.h"
#include "ChildOutput.h"

#include <csignal>
#include <cstdlib>

using namespace halvane::test;

class UserFolderMoveTest : public ProductsTest
{
protected:
    /** Starts one shell in a namespace of its own with drive A at $a (a
        tmpfs of 64 MiB) and drive B at $b (a tmpfs of bSize at $away, bound
        there), which runs script; in it, `run <mode> [<arguments>]` runs
        the child with the catalogue, the drives and the manifest, and
        `backb` mounts drive B again. With bOnImage, drive B is an ext4
        image of 64 MiB instead, attached to a loop device of its own, and
        `backb` attaches it to another one (the first stays attached until
        the shell ends), so that it comes back under another device number;
        the shell then runs as root in a mount namespace only, and says "no
        loop mount here" when the image cannot be had. */
    void startScript (const juce::String& script, const juce::String& bSize = "64m", bool bOnImage = false)
    {
        if (bOnImage && ! runningAsRoot())
            GTEST_SKIP() << "not root: no loop device to attach a drive image to";
        if (! bOnImage && ! mountNamespacesAvailable())
            GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drives of the test's own";

        const auto sandboxFolder = juce::File (juce::String (sandbox()));
        driveA = sandboxFolder.getChildFile ("drive A");
        driveB = sandboxFolder.getChildFile ("drive B");
        const auto away = sandboxFolder.getChildFile ("B away");
        ASSERT_TRUE (driveA.createDirectory() && driveB.createDirectory() && away.createDirectory());
        ::setenv ("HALVANE_DRIVES", (driveA.getFullPathName() + ":" + driveB.getFullPathName()).toRawUTF8(), 1);
        const auto catalogueFile = sandboxFolder.getChildFile ("catalogue.json");
        const juce::String mark = R"("LAST_MODIFICATION": "2024-06-01 12:00:00")";
        ASSERT_TRUE (catalogueFile.replaceWithText (makeCatalogue ({ { 981, "VARNEL", "main", "Varnel", mark },
                                                                     { 982, "MESKAR", "main", "Meskar", mark } })));
        const auto manifest = sandboxFolder.getChildFile ("manifest.txt");

        const juce::String driveBMounted = bOnImage
            ? "PATH=\"$PATH:/usr/sbin:/sbin\"; img=$8; truncate -s 64M \"$img\" && mkfs.ext4 -q -F -m 0 \"$img\" "
              "&& lbs=$(losetup -f --show \"$img\") && trap 'losetup -d $lbs' EXIT && mount \"$lbs\" \"$b\" "
              "|| { echo; echo 'no loop mount here'; exit 3; }; "
              "backb() { l=$(losetup -f --show \"$img\") && lbs=\"$lbs $l\" && mount \"$l\" \"$b\"; }; "
            : "mount -t tmpfs -o size=$7 halvane-b \"$away\" && mount --bind \"$away\" \"$b\" || exit 9; "
              "backb() { mount --bind \"$away\" \"$b\"; }; ";
        ASSERT_TRUE (child.start (juce::StringArray { "unshare", bOnImage ? "-m" : "-rm", "sh", "-c",
                                    "a=$1 b=$2 away=$3 prog=$4 cat=$5 man=$6; "
                                    "run() { m=$1; shift; \"$prog\" \"$m\" \"$cat\" \"$a\" \"$b\" \"$man\" \"$@\"; }; "
                                    "mount -t tmpfs -o size=64m halvane-a \"$a\" || exit 9; " + driveBMounted + script,
                                    "sh", driveA.getFullPathName(), driveB.getFullPathName(), away.getFullPathName(),
                                    USER_FOLDER_CHILD_PATH, catalogueFile.getFullPathName(), manifest.getFullPathName(), bSize,
                                    sandboxFolder.getChildFile ("drive B.img").getFullPathName() },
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

    /** What the script says to its end, which is 0 (a sanitizer's finding,
        or a run that did not say "done", fails it). */
    juce::String readToEnd()
    {
        const auto said = child.readAllProcessOutput();
        EXPECT_TRUE (child.waitForProcessToFinish (120000));
        EXPECT_EQ (child.getExitCode(), 0u) << said;
        EXPECT_TRUE (juce::StringArray::fromLines (said).contains ("done")) << said;
        return said;
    }

    /** The part of output between the line "=== <from>" and the next such line. */
    static juce::StringArray part (const juce::String& output, const juce::String& from)
    {
        const auto rest = output.fromFirstOccurrenceOf ("\n=== " + from + "\n", false, false);
        return juce::StringArray::fromLines (rest.upToFirstOccurrenceOf ("\n=== ", false, false));
    }

    /** Every file, by content, in the folder its family's settings name: the
        new one (the user's 3,000 and 1,000, with those the kinds of run add
        to them), nothing missing, doubled, left behind, half-written or named
        too early; no journal. */
    void expectEveryFileInItsNewFolder (const juce::StringArray& lines, int varnelFiles = 3003, int meskarFiles = 1003) const
    {
        for (const auto& line : lines)
            for (auto wrong : { "error ", "early ", "missing ", "extra ", "left ", "temporary ", "journal" })
                EXPECT_FALSE (line.startsWith (wrong)) << line;

        const auto newRoot = driveB.getChildFile ("User Content");
        for (const auto& [family, count] : { std::pair { "VARNEL", varnelFiles }, std::pair { "MESKAR", meskarFiles } })
        {
            SCOPED_TRACE (family);
            EXPECT_EQ (lineStarting (lines, juce::String ("folder ") + family + " "),
                       newRoot.getChildFile (juce::String (family).toLowerCase()).getFullPathName());
            EXPECT_EQ (lineStarting (lines, juce::String ("files ") + family + " "), juce::String (count) + " of " + juce::String (count));
        }
        EXPECT_EQ (lineStarting (lines, "root "), newRoot.getFullPathName() + " in force " + newRoot.getFullPathName());
    }

    juce::File userFolder (const juce::File& drive, const juce::String& family) const
    {
        return drive.getChildFile ("User Content").getChildFile (family.toLowerCase());
    }

    Child child;
    juce::File driveA, driveB;
};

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

class KilledDuringTheUserFolderMove : public UserFolderMoveTest, public ::testing::WithParamInterface<KillCase>
{
protected:
    /** The first run, held in the move the kill case names (to be killed),
        then the shell lines `then`, with $family and $files of the case
        (drive B an image with bOnImage: see startScript). */
    void startRuns (const juce::String& then, bool bOnImage = false)
    {
        const auto& kill = GetParam();
        startScript ("family=" + juce::String (kill.family) + " files=" + juce::String (kill.files) + "; "
                     "run first \"$family\" \"$files\"; " + then, "64m", bOnImage);
    }

    juce::String moveOfTheKilledFamily() const
    {
        const juce::String family (GetParam().family);
        return userFolder (driveA, family).getFullPathName() + " -> " + userFolder (driveB, family).getFullPathName();
    }
};

TEST_P (KilledDuringTheUserFolderMove, TheNextStartFinishesTheMoveAndEveryFileIsWhereItsFamilyPoints)
{
    ASSERT_NO_FATAL_FAILURE (startRuns ("run second"));
    if (IsSkipped())
        return;
    killWhenHeld();

    const auto secondRun = readToEnd();
    expectEveryFileInItsNewFolder (juce::StringArray::fromLines (secondRun));

    // The start says what it finished: the family the kill met, and the
    // temporary file of the copy it cut short.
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
    ASSERT_NO_FATAL_FAILURE (startRuns ("run second 600; run unattended"));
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
    const auto run = readToEnd();
    const auto lines = juce::StringArray::fromLines (run);
    EXPECT_EQ (lineStarting (lines, "exit "), "0") << run;
    expectEveryFileInItsNewFolder (lines);
    EXPECT_TRUE (run.contains ("Unattended install: waiting for the user folder's move to end")) << run;
    EXPECT_TRUE (run.contains ("Finished the user folder's move that the last run did not end: ")) << run;
    EXPECT_FALSE (run.contains ("was stopped")) << run;
}

// Killed during the move, the next start finds the new root's drive gone:
// nothing of the move is done (before, the start moved the rest of the
// files into the empty mount point, where the drive hid them once back, and
// named that folder in the family's setting), the record stays and the log
// says why; the drive back, a start finishes it.
TEST_P (KilledDuringTheUserFolderMove, UserFolderFinishWaitsForItsDrive)
{
    ASSERT_NO_FATAL_FAILURE (startRuns ("umount \"$b\" || exit 8; echo; echo '=== away'; run second; "
                                        "echo \"mount point holds $(find \"$b\" -mindepth 1 | wc -l)\"; "
                                        "mount --bind \"$away\" \"$b\" || exit 7; echo; echo '=== back'; run second"));
    if (IsSkipped())
        return;
    killWhenHeld();
    const auto output = readToEnd();

    const auto away = part (output, "away");
    const auto family = juce::String (GetParam().family);
    EXPECT_EQ (lineStarting (away, "mount point holds "), "0") << away.joinIntoString ("\n");
    EXPECT_TRUE (lineStarting (away, "journal ").contains (family)) << away.joinIntoString ("\n");
    EXPECT_EQ (lineStarting (away, "folder " + family + " "), userFolder (driveA, family).getFullPathName());
    EXPECT_TRUE (away.joinIntoString ("\n").contains ("The user folder's move of " + family + " (" + moveOfTheKilledFamily() + ") waits for the drive at "
                                + driveB.getFullPathName() + ", which is not there: nothing of it is moved, and it is finished "
                                  "at a start once the drive is back"))
        << away.joinIntoString ("\n");
    for (const auto& line : away)
    {
        EXPECT_FALSE (line.startsWith ("early ")) << line;
        EXPECT_FALSE (line.contains ("Finished the user folder's move")) << line;
    }

    const auto back = part (output, "back");
    expectEveryFileInItsNewFolder (back);
    EXPECT_TRUE (back.joinIntoString ("\n").contains ("Finished the user folder's move that the last run did not end: "))
        << back.joinIntoString ("\n");
}

// The user folder's record with the new root's drive back under another
// device number (an ext4 image attached to another loop device, as a drive
// plugged in again gets another number): it is the same drive, known by its
// file system, and the start finishes the move. (The content move's record
// and a library's drive: DriveMoveTest.)
TEST_P (KilledDuringTheUserFolderMove, ADriveBackUnderAnotherDeviceIsTheSameDrive)
{
    ASSERT_NO_FATAL_FAILURE (startRuns ("echo \"device before $(stat -c %d \"$b\")\"; umount \"$b\" || exit 8; backb || exit 7; "
                                        "echo \"device after $(stat -c %d \"$b\")\"; echo; echo '=== back'; run second",
                                        true));
    if (IsSkipped())
        return;
    juce::String said, held;
    if (! readUntil (child, "\nheld ", said) || ! readUntil (child, "\n", held))
    {
        readUntil (child, "\nno such line\n", said);
        child.waitForProcessToFinish (60000);
        if (said.contains ("\nno loop mount here"))
            GTEST_SKIP() << "this system mounts no ext4 image here (mkfs.ext4, losetup, unshare -m): " << said;
        FAIL() << "never held:\n" << said;
    }
    EXPECT_EQ (::kill ((pid_t) held.getIntValue(), SIGKILL), 0) << held;
    const auto output = readToEnd();
    const auto lines = juce::StringArray::fromLines (output);
    ASSERT_NE (lineStarting (lines, "device before "), lineStarting (lines, "device after ")) << output;

    const auto back = part (output, "back");
    expectEveryFileInItsNewFolder (back);
    const auto backText = back.joinIntoString ("\n");
    EXPECT_TRUE (backText.contains ("Finished the user folder's move that the last run did not end: ")) << backText;
    EXPECT_FALSE (backText.contains ("which is not there")) << backText;
}

INSTANTIATE_TEST_SUITE_P (Kills, KilledDuringTheUserFolderMove, ::testing::ValuesIn (killCases),
                          [] (const ::testing::TestParamInfo<KillCase>& info) { return std::string (info.param.name); });

// A new root on a drive without room for the user files (4,000 files of
// 1 KiB take 16 MiB on a drive of 4 KiB blocks; drive B has 2 MiB): refused
// before a file moves, with the drive and the figures, every setting as it
// was and nothing written down. Before, the move went on: the files that
// did not fit were logged one by one, stayed in the old folder, and the
// family's setting named the new one all the same.
TEST_F (UserFolderMoveTest, AUserFolderMoveWithoutRoomIsRefused)
{
    ASSERT_NO_FATAL_FAILURE (startScript ("run setup || exit 6; run move", "2m"));
    if (IsSkipped())
        return;
    const auto output = readToEnd();
    const auto lines = juce::StringArray::fromLines (output);

    const auto oldRoot = driveA.getChildFile ("User Content"), newRoot = driveB.getChildFile ("User Content");
    EXPECT_EQ (lineStarting (lines, "steps "), "0") << output;
    EXPECT_EQ (lineStarting (lines, "new root files "), "0") << output;
    for (const juce::String family : { "VARNEL", "MESKAR" })
    {
        const auto count = juce::String (family == "VARNEL" ? 3001 : 1000);
        EXPECT_EQ (lineStarting (lines, "folder " + family + " "), userFolder (driveA, family).getFullPathName());
        EXPECT_EQ (lineStarting (lines, "files " + family + " "), count + " of " + count);
    }
    EXPECT_EQ (lineStarting (lines, "root "), oldRoot.getFullPathName() + " in force " + oldRoot.getFullPathName());
    EXPECT_EQ (lineStarting (lines, "journal"), "") << "written down";

    // The log's figures: the room the files take there above the free space.
    const auto logged = output.fromFirstOccurrenceOf ("Not moving the user folder to " + newRoot.getFullPathName() + ": its files take ",
                                                      false, false);
    const auto needed = logged.upToFirstOccurrenceOf (" bytes on " + driveB.getFullPathName() + " (", false, false).getLargeIntValue();
    const auto free = logged.fromFirstOccurrenceOf ("), and ", false, false).upToFirstOccurrenceOf (" are free", false, false).getLargeIntValue();
    EXPECT_GE (needed, 4001 * 4096) << output;
    EXPECT_GT (free, 0) << output;
    EXPECT_LT (free, needed) << output;

    // One error, with the drive and the figures, and the way on.
    juce::StringArray messages;
    for (const auto& line : lines)
        if (line.startsWith ("message "))
            messages.add (line.substring (8));
    ASSERT_EQ (messages.size(), 1) << output;
    const auto& message = messages[0];
    EXPECT_TRUE (message.startsWith ("Failed to move the user folder |  | Not enough free space on " + driveB.getFullPathName()
                                     + " for the user files: ")) << message;
    const auto figures = message.fromFirstOccurrenceOf ("for the user files: ", false, false);
    EXPECT_TRUE (figures.upToFirstOccurrenceOf (" needed, ", false, false).endsWith ("MB")) << message;
    EXPECT_TRUE (figures.contains (" free. Nothing was moved: the user folder stays " + oldRoot.getFullPathName() + ". |  | Free some space on "
                                   + driveB.getFullPathName() + ", or choose a folder on another drive, then try again."))
        << message;
}

// One of VARNEL's files cannot be removed from its folder (a read-only bind
// mount of the folder it is in): everything else moves, but VARNEL keeps
// its old folder and stays written down, one error says which file stayed,
// why and what to do, and an unattended run fails saying so; the folder
// writable again, the next start moves the file and finishes. Before, the
// file was logged, its copy removed, and VARNEL's setting named the new
// folder all the same, the file left in a folder no setting named.
TEST_F (UserFolderMoveTest, AUserFileThatDidNotMoveKeepsItsFamily)
{
    ASSERT_NO_FATAL_FAILURE (startScript ("run setup || exit 6; locked=\"$a/User Content/varnel/Locked\"; "
                                          "mount --bind \"$locked\" \"$locked\" && mount -o remount,bind,ro \"$locked\" || exit 5; "
                                          "echo; echo '=== move'; run move; echo; echo '=== unattended'; run unattended; "
                                          "umount \"$locked\" || exit 4; echo; echo '=== again'; run second"));
    if (IsSkipped())
        return;
    const auto output = readToEnd();

    const auto oldVarnel = userFolder (driveA, "VARNEL"), newVarnel = userFolder (driveB, "VARNEL");
    const auto kept = oldVarnel.getChildFile ("Locked/Kept.fxp").getFullPathName();
    const auto why = kept + ": could not be removed after the copy: Read-only file system";

    const auto moved = part (output, "move");
    const auto movedText = moved.joinIntoString ("\n");
    EXPECT_EQ (lineStarting (moved, "folder VARNEL "), oldVarnel.getFullPathName()) << movedText;
    EXPECT_EQ (lineStarting (moved, "folder MESKAR "), userFolder (driveB, "MESKAR").getFullPathName()) << movedText;
    EXPECT_EQ (lineStarting (moved, "journal "), "VARNEL") << movedText;
    EXPECT_EQ (lineStarting (moved, "new root files "), "4000") << movedText;
    EXPECT_EQ (lineStarting (moved, "left "), kept) << movedText;
    EXPECT_EQ (lineStarting (moved, "left and "), "") << movedText;
    const auto newRoot = driveB.getChildFile ("User Content").getFullPathName();
    EXPECT_EQ (lineStarting (moved, "root "), newRoot + " in force " + newRoot) << movedText;

    juce::StringArray messages;
    for (const auto& line : moved)
        if (line.startsWith ("message "))
            messages.add (line.substring (8));
    ASSERT_EQ (messages.size(), 1) << movedText;
    EXPECT_EQ (messages[0], "Failed to move the user folder |  | 1 user file of VARNEL did not move to " + newVarnel.getFullPathName()
                                + " and stayed in " + oldVarnel.getFullPathName() + ": " + why + ". VARNEL keeps its user folder "
                                + oldVarnel.getFullPathName() + " until every file of it has moved; the files that did are in "
                                + newVarnel.getFullPathName() + ". |  | Make sure that the file may be moved (remove its protection, "
                                  "change its permissions, or make its drive writable), then restart Halvane or choose the user "
                                  "folder again: the files that stayed move then.");

    // The unattended run tries again, and fails with a line that says why.
    const auto unattended = part (output, "unattended");
    const auto unattendedText = unattended.joinIntoString ("\n");
    EXPECT_EQ (lineStarting (unattended, "exit "), "1") << unattendedText;
    EXPECT_TRUE (unattendedText.contains ("Unattended install: failed: the user folder's move of VARNEL did not end ("
                                          + oldVarnel.getFullPathName() + " -> " + newVarnel.getFullPathName() + "): 1 file(s) stayed in "
                                          + oldVarnel.getFullPathName() + ", the first " + why + "; the next start tries again"))
        << unattendedText;
    EXPECT_EQ (lineStarting (unattended, "folder VARNEL "), oldVarnel.getFullPathName()) << unattendedText;
    EXPECT_EQ (lineStarting (unattended, "journal "), "VARNEL") << unattendedText;

    // The cause gone, the next start finishes.
    const auto again = part (output, "again");
    expectEveryFileInItsNewFolder (again, 3001, 1000);
    EXPECT_TRUE (again.joinIntoString ("\n").contains ("Finished the user folder's move that the last run did not end: 1 file(s) moved ("
                                                       + oldVarnel.getFullPathName() + " -> " + newVarnel.getFullPathName() + ")"))
        << again.joinIntoString ("\n");
}

// The user folder on drive B (no move under way), each family's folder there
// removed, an old "favorites.csv" in the folder of earlier versions, and
// drive B unmounted: a start (an unattended run, then a start as the
// window's) makes nothing in the empty mount point and moves no file there:
// the old file stays where it is, and the log says once why, naming the
// drive. With drive B back, the start moves the file into the family's user
// folder as before. Before, the start made "User Content/varnel" in the
// empty mount point and moved the file into it, where the drive hid it once
// back.
TEST_F (UserFolderMoveTest, NothingIsMadeWhereTheUserFoldersDriveIsAway)
{
    const juce::String holds = "echo \"mount point holds $(find \"$b\" -mindepth 1 | wc -l)\"; ";
    ASSERT_NO_FATAL_FAILURE (startScript ("run onb || exit 6; umount \"$b\" || exit 8; "
                                          "echo; echo '=== unattended'; run unattended; " + holds
                                          + "echo; echo '=== window'; run second; " + holds
                                          + "backb || exit 7; echo; echo '=== back'; run second"));
    if (IsSkipped())
        return;
    const auto output = readToEnd();
    const auto newFolder = userFolder (driveB, "VARNEL");

    const auto told = "The user folder of VARNEL (" + newFolder.getFullPathName() + ") is on the drive at " + driveB.getFullPathName()
                    + ", which is not there";
    for (const auto* start : { "unattended", "window" })
    {
        SCOPED_TRACE (start);
        const auto lines = part (output, start);
        const auto text = lines.joinIntoString ("\n");
        EXPECT_EQ (lineStarting (lines, "mount point holds "), "0") << text;
        EXPECT_EQ (lineStarting (lines, "old favorites "), "there") << text;
        EXPECT_EQ (lineStarting (lines, "folder VARNEL "), newFolder.getFullPathName()) << text;
        EXPECT_EQ (text.indexOf (told), text.lastIndexOf (told)) << "said more than once\n" << text;
        EXPECT_TRUE (text.contains (told)) << text;
    }

    const auto back = part (output, "back");
    const auto backText = back.joinIntoString ("\n");
    EXPECT_EQ (lineStarting (back, "files VARNEL "), "1 of 1") << backText;
    EXPECT_EQ (lineStarting (back, "old favorites "), "gone") << backText;
    EXPECT_FALSE (backText.contains (told)) << backText;
}
