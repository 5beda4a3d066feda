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
#include "DriveImage.h"
#include "modules/platform/Platform.h"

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
        loop mount here" when the image cannot be had. withOrbis: the
        catalogue has a family without user files too, ORBIS. imageBeneath
        (with bOnImage): the image lies at $img on a tmpfs of that size of
        its own at $away, its inode tables made at once and its journal
        written as it is used, so that every block drive B writes later
        takes room there: the test fills that tmpfs to have drive B fail
        its writes with an input/output error, as a failing drive does. */
    void startScript (const juce::String& script, const juce::String& bSize = "64m", bool bOnImage = false, bool withOrbis = false,
                      const juce::String& imageBeneath = {})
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
        std::vector<CatalogueProduct> products { { 981, "VARNEL", "main", "Varnel", mark }, { 982, "MESKAR", "main", "Meskar", mark } };
        if (withOrbis)
            products.push_back ({ 983, "ORBIS", "main", "Orbis", mark });
        ASSERT_TRUE (catalogueFile.replaceWithText (makeCatalogue (products)));
        const auto manifest = sandboxFolder.getChildFile ("manifest.txt");

        const juce::String driveBMounted = bOnImage
            ? "PATH=\"$PATH:/usr/sbin:/sbin\"; img=$8; mkfsOptions=; if [ -n \"$9\" ]; then mount -t tmpfs -o size=$9 halvane-beneath "
              "\"$away\" && img=\"$away/drive B.img\" && mkfsOptions='-E lazy_itable_init=0,lazy_journal_init=1' || exit 9; fi; "
              + mountExt4Image ("\"$img\"", "\"$b\"", "64M", "$mkfsOptions")
              + "backb() { l=$(losetup -f --show \"$img\") && lbs=\"$lbs $l\" && mount \"$l\" \"$b\"; }; "
            : "mount -t tmpfs -o size=$7 halvane-b \"$away\" && mount --bind \"$away\" \"$b\" || exit 9; "
              "backb() { mount --bind \"$away\" \"$b\"; }; ";
        ASSERT_TRUE (child.start (juce::StringArray { "unshare", bOnImage ? "-m" : "-rm", "sh", "-c",
                                    "a=$1 b=$2 away=$3 prog=$4 cat=$5 man=$6; "
                                    "run() { m=$1; shift; \"$prog\" \"$m\" \"$cat\" \"$a\" \"$b\" \"$man\" \"$@\"; }; "
                                    "mount -t tmpfs -o size=64m halvane-a \"$a\" || exit 9; " + driveBMounted + script,
                                    "sh", driveA.getFullPathName(), driveB.getFullPathName(), away.getFullPathName(),
                                    USER_FOLDER_CHILD_PATH, catalogueFile.getFullPathName(), manifest.getFullPathName(), bSize,
                                    sandboxFolder.getChildFile ("drive B.img").getFullPathName(), imageBeneath },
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

// The room the user folder's move counts on the new root's drive is a
// bound: every folder it makes (the root, each level of its path that does
// not stand yet, each family's folder and the folders below it), each file
// in whole blocks of that drive, and the blocks that map a large file's
// runs. On ext4 images of 1 and 4 KiB blocks, the root absent, 4,001 user
// files of 1 KiB in folders of 50 (and a few of 20 MiB among VARNEL's):
// with exactly the room counted free the move completes, every family on
// its new folder; with one block less it is refused before anything
// changes, and nothing is made on the drive. The files come from a tmpfs,
// where each takes a page of 4 KiB: on 1 KiB blocks they count as the
// blocks they take there, so that the count stays close to what the copy
// takes; no big file takes more than counted for it, the blocks that map
// its runs too. Before, the root and the levels above it were left out
// (with the room counted free, the move ran out of room on its last file
// and VARNEL's files were split between two folders), each small file
// counted its source's page, 4 times what it takes on a drive of 1 KiB
// blocks, and a big file's runs counted one a block group: on the filled
// drive a file of 20 MiB lay in up to 9 runs, whose map took a block of
// 1 KiB more than counted.
namespace
{
    struct RoomCase
    {
        const char* name;
        int unit;           // drive B's block size
        const char* root;   // the new root below drive B; none of it stands
        int bigFiles;       // VARNEL's files of 20 MiB beside its small ones
    };

    void PrintTo (const RoomCase& c, std::ostream* out)   { *out << c.name; }

    const RoomCase roomCases[] {
        { "OneKiBBlocksWithBigFiles", 1024, "User Content", 3 },
        { "FourKiBBlocksWithBigFiles", 4096, "User Content", 3 },
        { "OneKiBBlocksThreeLevelsDown", 1024, "Halvane/Users/User Content", 0 },
        { "FourKiBBlocksThreeLevelsDown", 4096, "Halvane/Users/User Content", 0 },
    };
}

class UserFolderMoveRoom : public UserFolderMoveTest, public ::testing::WithParamInterface<RoomCase> {};

TEST_P (UserFolderMoveRoom, TheUserFolderMoveRoomCountsEveryFolderItMakes)
{
    const auto& c = GetParam();
    // Drive B made again as an image of 160 MiB in blocks of the case's
    // size, drive A grown to hold the big files; the move asked for twice,
    // with one block less than the room counted free, then with that room.
    const auto unit = juce::String (c.unit), bigFiles = juce::String (c.bigFiles), root = juce::String (c.root);
    ASSERT_NO_FATAL_FAILURE (startScript (
        "umount \"$b\" && truncate -s 160M \"$img\" && losetup -c \"$lbs\" && mkfs.ext4 -q -F -m 0 -b " + unit + " \"$lbs\" "
        "&& mount \"$lbs\" \"$b\" && mount -o remount,size=128m \"$a\" || exit 7; "
        "run setup || exit 6; samples=\"$a/User Content/varnel/Samples\"; mkdir -p \"$samples\" || exit 5; "
        "i=0; while [ $i -lt " + bigFiles + " ]; do i=$((i + 1)); head -c 20M /dev/urandom > \"$samples/Big $i.wav\" || exit 5; done; "
        "for spare in -1 0; do echo; echo \"=== $spare\"; run move \"$b/" + root + "\" $spare; "
        "for f in \"$b\"/*; do echo \"on b $(basename \"$f\")\"; done; done; "
        "for f in \"$b/" + root + "/varnel/Samples/\"*; do [ ! -f \"$f\" ] || stat -c 'big %b %s' \"$f\"; done",
        "64m", true));
    if (IsSkipped())
        return;
    const auto output = readToEnd();
    const auto oldRoot = driveA.getChildFile ("User Content"), newRoot = driveB.getChildFile (root);
    const auto figure = [] (const juce::StringArray& lines, const juce::String& start) { return lineStarting (lines, start).getLargeIntValue(); };

    // One block short: refused, every setting as it was, nothing made.
    const auto shortOf = part (output, "-1");
    const auto shortText = shortOf.joinIntoString ("\n");
    const auto room = figure (shortOf, "room ");
    ASSERT_EQ (lineStarting (shortOf, "room ").fromFirstOccurrenceOf (" unit ", false, false), unit) << shortText;
    ASSERT_EQ (figure (shortOf, "free "), room - c.unit) << shortText;
    EXPECT_EQ (lineStarting (shortOf, "steps "), "0") << shortText;
    EXPECT_TRUE (lineStarting (shortOf, "message ").startsWith ("Failed to move the user folder |  | Not enough free space on "
                                                                + driveB.getFullPathName() + " for the user files: "))
        << shortText;
    for (const juce::String family : { "VARNEL", "MESKAR" })
        EXPECT_EQ (lineStarting (shortOf, "folder " + family + " "), userFolder (driveA, family).getFullPathName()) << shortText;
    EXPECT_EQ (lineStarting (shortOf, "files VARNEL "), "3001 of 3001") << shortText;
    EXPECT_EQ (lineStarting (shortOf, "root "), oldRoot.getFullPathName() + " in force " + oldRoot.getFullPathName()) << shortText;
    EXPECT_EQ (lineStarting (shortOf, "journal"), "") << shortText;
    EXPECT_FALSE (shortOf.contains ("on b " + root.upToFirstOccurrenceOf ("/", false, false))) << shortText;

    // Exactly the room counted: the move completes, and takes no more.
    const auto exact = part (output, "0");
    const auto exactText = exact.joinIntoString ("\n");
    ASSERT_EQ (figure (exact, "room "), room) << exactText;
    ASSERT_EQ (figure (exact, "free "), room) << exactText;
    EXPECT_EQ (lineStarting (exact, "message "), "") << exactText;
    for (const juce::String family : { "VARNEL", "MESKAR" })
        EXPECT_EQ (lineStarting (exact, "folder " + family + " "), newRoot.getChildFile (family.toLowerCase()).getFullPathName()) << exactText;
    EXPECT_EQ (lineStarting (exact, "files VARNEL "), "3001 of 3001") << exactText;
    EXPECT_EQ (lineStarting (exact, "files MESKAR "), "1000 of 1000") << exactText;
    int big = 0;
    for (const auto& line : exact)
        big += line.startsWith ("extra " + newRoot.getChildFile ("varnel/Samples").getFullPathName() + "/Big ") ? 1 : 0;
    EXPECT_EQ (big, c.bigFiles) << exactText;
    EXPECT_EQ (lineStarting (exact, "root "), newRoot.getFullPathName() + " in force " + newRoot.getFullPathName()) << exactText;
    for (const auto& line : exact)
        for (auto wrong : { "error ", "missing ", "left ", "temporary ", "journal" })
            EXPECT_FALSE (line.startsWith (wrong)) << line;

    // Each big file took no more than counted for it, the blocks that map
    // its runs too (a drive filled but for the room gives it many).
    const platform::DriveLayout ext { platform::DriveLayout::Folders::ext, c.unit };
    for (const auto& line : exact)
        if (line.startsWith ("big "))
        {
            const auto fields = juce::StringArray::fromTokens (line, " ", "");
            EXPECT_LE (fields[1].getLargeIntValue() * 512, platform::fileRoomOnDrive (fields[2].getLargeIntValue(), ext)) << line;
        }

    // Counted as the drive stores them: within a few blocks a folder of what
    // the copy took, not the tmpfs's page a file.
    const auto took = room - figure (exact, "free after ");
    std::printf ("%s: counted %lld blocks, the copy took %lld (%.1f%% more counted)\n", c.name, (long long) (room / c.unit),
                 (long long) (took / c.unit), 100.0 * (double) (room - took) / (double) took);
    EXPECT_LE (took, room);
    EXPECT_LE (room - took, took / 10) << "counted " << room << ", took " << took;
}

INSTANTIATE_TEST_SUITE_P (Room, UserFolderMoveRoom, ::testing::ValuesIn (roomCases),
                          [] (const ::testing::TestParamInfo<RoomCase>& info) { return std::string (info.param.name); });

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
                                + oldVarnel.getFullPathName() + " until every file of it has moved; the 3000 that did are in "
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
    // Its error counts the files that moved in the run before.
    EXPECT_TRUE (lineStarting (unattended, "message ").contains ("until every file of it has moved; the 3000 that did are in "
                                                                 + newVarnel.getFullPathName() + " (moved before this run)."))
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

// One of VARNEL's files changed at its old place after the move copied it
// and before the drive was synced for it (as a plug-in saving a preset then
// does): the file stays as the user left it, the log and the error name it,
// VARNEL keeps its old folder until it has moved, and its copy (of what the
// file was) goes; the next start moves the file as it is now, under its own
// name. The other files of the batch went once the drive had them.
TEST_F (UserFolderMoveTest, AFileChangedBetweenItsCopyAndItsRemovalStays)
{
    ASSERT_NO_FATAL_FAILURE (startScript ("run setup || exit 6; echo; echo '=== move'; run change; echo; echo '=== again'; run second"));
    if (IsSkipped())
        return;
    const auto output = readToEnd();

    const auto oldVarnel = userFolder (driveA, "VARNEL"), newVarnel = userFolder (driveB, "VARNEL");
    const auto changed = oldVarnel.getChildFile ("Presets/Bank 0/Set 0/Preset 0000.fxp").getFullPathName();
    const auto moved = part (output, "move");
    const auto movedText = moved.joinIntoString ("\n");
    ASSERT_EQ (lineStarting (moved, "changed "), changed) << movedText;
    EXPECT_EQ (lineStarting (moved, "folder VARNEL "), oldVarnel.getFullPathName()) << movedText;
    EXPECT_EQ (lineStarting (moved, "folder MESKAR "), userFolder (driveB, "MESKAR").getFullPathName()) << movedText;
    EXPECT_EQ (lineStarting (moved, "journal "), "VARNEL") << movedText;
    EXPECT_EQ (lineStarting (moved, "left "), changed) << movedText;
    EXPECT_EQ (lineStarting (moved, "left and "), "") << movedText;
    EXPECT_EQ (lineStarting (moved, "new root files "), "4000") << movedText;
    EXPECT_TRUE (movedText.contains ("Kept " + changed + ": " + platform::RemoveControl::changedReason)) << movedText;
    EXPECT_FALSE (movedText.contains ("Moved the user files of VARNEL")) << movedText;
    EXPECT_TRUE (lineStarting (moved, "message ").contains ("1 user file of VARNEL did not move to " + newVarnel.getFullPathName()
                                                            + " and stayed in " + oldVarnel.getFullPathName() + ": " + changed
                                                            + ": " + platform::RemoveControl::changedReason))
        << movedText;
    EXPECT_FALSE (lineStarting (moved, "message ").contains ("protection")) << movedText;

    const auto again = part (output, "again");
    expectEveryFileInItsNewFolder (again, 3001, 1000);
    EXPECT_TRUE (again.joinIntoString ("\n").contains ("Finished the user folder's move that the last run did not end: 1 file(s) moved"))
        << again.joinIntoString ("\n");
}

namespace
{
    struct FailingCase
    {
        const char* name;
        const char* family;   // the family part-way through whose files drive B fails
        const char* after;    // the family moved before (empty: none), whose files are on drive B
        const char* notBegun; // the family after it (empty: none), which keeps its folder untouched
    };

    void PrintTo (const FailingCase& c, std::ostream* out)   { *out << c.name; }

    const FailingCase failingCases[] {
        { "InTheSecondFamily", "VARNEL", "MESKAR", "" },
        { "InTheFirstFamily", "MESKAR", "", "VARNEL" },
    };
}

class UserFolderDriveFails : public UserFolderMoveTest, public ::testing::WithParamInterface<FailingCase>
{
};

// Drive B fails its writes part-way through a family's files (its ext4
// image on a tmpfs the test fills, so that the loop device answers each
// later write with an input/output error): the family before it, synced,
// has moved; this family keeps its old folder with every file in it and its
// record, and so does the family after it, which is not begun; no line says
// either moved, and the error says that the drive could not be written,
// names the family not begun and says what to do, not a word of rights or
// room. Repaired (the tmpfs given room, the image checked with e2fsck) and
// with a copy there that the drive did not keep whole (the bytes gone, the
// date the file's), the next start finishes the move: that copy is written
// over, not kept beside the file as "(2)". Before, each file was removed as
// soon as it was copied: the drive's failure lost them, without a word.
TEST_P (UserFolderDriveFails, ADriveThatFailsToWriteKeepsTheFamiliesItDidNotTake)
{
    const auto& c = GetParam();
    const juce::String damaged = "Presets/Bank 0/Set 1/Preset 0050.fxp";
    ASSERT_NO_FATAL_FAILURE (startScript ("run setup || exit 6; echo; echo '=== move'; run fill \"$away\" " + juce::String (c.family)
                                              + " 500; umount \"$b\" || exit 5; rm -f \"$away/filler\"; e2fsck -fy \"$img\" >/dev/null 2>&1; "
                                              "[ $? -le 2 ] || exit 4; backb || exit 7; f='" + damaged + "'; n=\"$b/User Content/varnel/$f\"; "
                                              "mkdir -p \"$(dirname \"$n\")\" && head -c 1024 /dev/zero >\"$n\" "
                                              "&& touch -r \"$a/User Content/varnel/$f\" \"$n\" || exit 8; "
                                              "echo; echo '=== again'; run second",
                                          "64m", true, false, "64m"));
    if (IsSkipped())
        return;
    const auto output = readToEnd();
    if (output.contains ("\nno loop mount here"))
        GTEST_SKIP() << "this system mounts no ext4 image here (mkfs.ext4, losetup, unshare -m): " << output;

    const juce::String family (c.family), after (c.after), notBegun (c.notBegun);
    const auto oldFolder = userFolder (driveA, family), newFolder = userFolder (driveB, family);
    const auto drive = driveB.getFullPathName();
    const auto moved = part (output, "move");
    const auto movedText = moved.joinIntoString ("\n");
    ASSERT_TRUE (lineStarting (moved, "filled ").isNotEmpty()) << movedText;
    EXPECT_EQ (lineStarting (moved, "folder " + family + " "), oldFolder.getFullPathName()) << movedText;
    EXPECT_FALSE (movedText.contains ("Moved the user files of " + family)) << movedText;
    EXPECT_TRUE (movedText.contains ("The user folder's move of " + family + " (" + oldFolder.getFullPathName() + " -> "
                                     + newFolder.getFullPathName() + ") did not end: the drive at " + drive + " could not be written"))
        << movedText;
    if (after.isNotEmpty())
    {
        EXPECT_EQ (lineStarting (moved, "folder " + after + " "), userFolder (driveB, after).getFullPathName()) << movedText;
        EXPECT_TRUE (movedText.contains ("Moved the user files of " + after)) << movedText;
    }
    if (notBegun.isNotEmpty())
    {
        EXPECT_EQ (lineStarting (moved, "folder " + notBegun + " "), userFolder (driveA, notBegun).getFullPathName()) << movedText;
        EXPECT_FALSE (movedText.contains ("Moved the user files of " + notBegun)) << movedText;
    }
    EXPECT_EQ (lineStarting (moved, "journal "), notBegun.isEmpty() ? family : family + " " + notBegun) << movedText;
    // (Every file of the families that did not move is still at its old place.)
    EXPECT_EQ (lineStarting (moved, "left and "), notBegun.isEmpty() ? "2996 more" : "3996 more") << movedText;

    const auto message = lineStarting (moved, "message ");
    EXPECT_TRUE (message.contains ("The drive at " + drive + " could not be written (")) << movedText;
    EXPECT_TRUE (message.contains ("input/output error: the drive may be failing or was pulled out).")) << movedText;
    EXPECT_TRUE (message.contains (family + " keeps its user folder " + oldFolder.getFullPathName())) << movedText;
    EXPECT_TRUE (message.contains ("Check the drive at " + drive)) << movedText;
    if (after.isNotEmpty())
    {
        EXPECT_FALSE (message.contains (after)) << movedText;
    }
    if (notBegun.isNotEmpty())
    {
        EXPECT_TRUE (message.contains ("The user files of " + notBegun + " were not taken to " + userFolder (driveB, notBegun).getFullPathName()
                                       + ": the drive at " + drive + " could not be written while those of " + family
                                       + " were on their way. " + notBegun + " keeps its user folder "
                                       + userFolder (driveA, notBegun).getFullPathName()))
            << movedText;
    }
    for (const auto* word : { "permission", "may not be written", "you may write", "free space", "room", "Moved", "Finished" })
        EXPECT_FALSE (message.containsIgnoreCase (word)) << word << ": " << movedText;

    const auto again = part (output, "again");
    expectEveryFileInItsNewFolder (again, 3001, 1000);
    EXPECT_TRUE (again.joinIntoString ("\n").contains ("Finished the user folder's move that the last run did not end: "))
        << again.joinIntoString ("\n");
}

INSTANTIATE_TEST_SUITE_P (UserFolderDriveFails, UserFolderDriveFails, ::testing::ValuesIn (failingCases),
                          [] (const ::testing::TestParamInfo<FailingCase>& info) { return std::string (info.param.name); });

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

namespace
{
    struct UnwritableCase
    {
        const char* name;
        const char* makeIt;   // shell lines after the setup, with $a, $b, $away
        const char* what;     // the sentence that says which folder and why, with <A>, <B> for the user folders there
        bool rootStands;      // "<drive B>/User Content" stood before the move
    };

    void PrintTo (const UnwritableCase& c, std::ostream* out)   { *out << c.name; }

    const UnwritableCase unwritableCases[] {
        { "ReadOnlyMountWithTheRootsFolderThere", "mkdir \"$b/User Content\" && mount -o remount,ro \"$away\"",
          "Files may not be written to <B>: read-only file system.", true },
        { "ReadOnlyBindMount",
          "mkdir \"$b/User Content\" && mount --bind \"$b/User Content\" \"$b/User Content\" "
          "&& mount -o remount,bind,ro \"$b/User Content\"",
          "Files may not be written to <B>: read-only file system.", true },
        { "EmptyReadOnlyDrive", "mount -o remount,ro \"$away\"", "The folder <B> may not be made: read-only file system.", false },
        { "ReadOnlyOldRoot", "mount -o remount,ro \"$a\"",
          "The user files of VARNEL may not be removed from <A>/varnel: read-only file system.", false },
    };
}

class UnwritableUserRoot : public UserFolderMoveTest, public ::testing::WithParamInterface<UnwritableCase>
{
};

// A new root on a drive or mount that is read-only (root, as the test runs
// in its namespace, ignores modes but not that), or an old one that is: the
// move is refused before anything changes, naming the folder and the
// reason, in the window and the log; every setting, every old folder (the
// empty one of ORBIS, which has no files, too) and the record stay as they
// were, and nothing is made on drive B. Before, a read-only new root whose
// folder stood was taken (ORBIS pointed at a folder that could not be made,
// its old one removed, a line for each file that did not move, naming the
// move's hidden file); a read-only old root was copied to drive B and
// deleted there again; an empty read-only drive was refused by the page
// without a reason.
TEST_P (UnwritableUserRoot, AnUnwritableUserRootIsRefusedBeforeAnythingChanges)
{
    const auto& unwritable = GetParam();
    ASSERT_NO_FATAL_FAILURE (startScript ("run setup || exit 6; " + juce::String (unwritable.makeIt) + " || exit 5; run move; "
                                          "echo \"old folders $(ls \"$a/User Content\" | tr '\\n' ' ')\"; "
                                          "echo \"new drive holds $(cd \"$b\" && find . -mindepth 1 | sort | tr '\\n' ' ')\"",
                                          "64m", false, true));
    if (IsSkipped())
        return;
    const auto output = readToEnd();
    const auto lines = juce::StringArray::fromLines (output);

    const auto oldRoot = driveA.getChildFile ("User Content"), newRoot = driveB.getChildFile ("User Content");
    const auto what = juce::String (unwritable.what).replace ("<A>", oldRoot.getFullPathName()).replace ("<B>", newRoot.getFullPathName());

    // One error, with the folder and the reason, and the log's line (a
    // read-only drive A refuses the libraries' folders there too).
    juce::StringArray messages;
    for (const auto& line : lines)
        if (line.startsWith ("message Failed to move the user folder"))
            messages.add (line.substring (8));
    ASSERT_EQ (messages.size(), 1) << output;
    EXPECT_TRUE (messages[0].startsWith ("Failed to move the user folder |  | ")) << messages[0];
    EXPECT_TRUE (messages[0].contains (what)) << messages[0];
    EXPECT_TRUE (messages[0].contains (" |  | Nothing was moved: the user folder stays " + oldRoot.getFullPathName() + ". |  | "))
        << messages[0];
    EXPECT_TRUE (output.contains ("Not moving the user folder to " + newRoot.getFullPathName() + ": " + what)) << output;
    if (juce::String (unwritable.name) == "ReadOnlyOldRoot")
    {
        for (auto family : { "MESKAR", "ORBIS" })
            EXPECT_TRUE (messages[0].contains (juce::String ("The user files of ") + family + " may not be removed from "
                                               + userFolder (driveA, family).getFullPathName() + ": read-only file system."))
                << messages[0];
    }

    // Nothing changed: no file taken in hand, every setting, folder and
    // file as it was, no record, nothing on drive B but what stood there.
    EXPECT_EQ (lineStarting (lines, "steps "), "0") << output;
    for (const juce::String family : { "VARNEL", "MESKAR", "ORBIS" })
        EXPECT_EQ (lineStarting (lines, "folder " + family + " "), userFolder (driveA, family).getFullPathName()) << output;
    EXPECT_EQ (lineStarting (lines, "files VARNEL "), "3001 of 3001") << output;
    EXPECT_EQ (lineStarting (lines, "files MESKAR "), "1000 of 1000") << output;
    EXPECT_EQ (lineStarting (lines, "root "), oldRoot.getFullPathName() + " in force " + oldRoot.getFullPathName());
    EXPECT_EQ (lineStarting (lines, "journal"), "") << "written down";
    EXPECT_EQ (lineStarting (lines, "old folders "), "meskar orbis varnel ") << output;
    EXPECT_EQ (lineStarting (lines, "new drive holds "), unwritable.rootStands ? "./User Content " : "") << output;
    EXPECT_FALSE (output.contains ("User file not moved")) << output;
}

INSTANTIATE_TEST_SUITE_P (Unwritable, UnwritableUserRoot, ::testing::ValuesIn (unwritableCases),
                          [] (const ::testing::TestParamInfo<UnwritableCase>& info) { return std::string (info.param.name); });

// Killed during VARNEL's move from drive A to drive B, then drive A away: a
// move to a third folder asked for meanwhile is refused, naming VARNEL, the
// drive it waits for and what to do; nothing of it is made or moved, and
// every family's setting stays. Drive A back, a start finishes the earlier
// move. Before, the others moved to the third folder, and VARNEL stayed
// named on the missing drive, its files on drive B in a folder no setting
// named, without a word in the window.
TEST_F (UserFolderMoveTest, AUserFolderMoveAskedWhileOneWaitsForItsDriveSaysSo)
{
    const auto sandboxFolder = juce::File (juce::String (sandbox()));
    const auto kept = sandboxFolder.getChildFile ("A kept"), third = sandboxFolder.getChildFile ("drive C");
    ASSERT_TRUE (kept.createDirectory() && third.createDirectory());
    ASSERT_NO_FATAL_FAILURE (startScript ("kept=\"" + kept.getFullPathName() + "\" c=\"" + third.getFullPathName() + "\"; "
                                          "run first VARNEL 1200; "
                                          "mount --bind \"$a\" \"$kept\" && umount \"$a\" || exit 8; "
                                          "echo; echo '=== asked'; run move \"$c/User Content\"; "
                                          "echo \"third holds $(find \"$c\" -mindepth 1 | wc -l)\"; "
                                          "mount --bind \"$kept\" \"$a\" || exit 7; echo; echo '=== back'; run second"));
    if (IsSkipped())
        return;
    killWhenHeld();
    const auto output = readToEnd();

    const auto asked = part (output, "asked");
    const auto askedText = asked.joinIntoString ("\n");
    const auto oldVarnel = userFolder (driveA, "VARNEL"), newVarnel = userFolder (driveB, "VARNEL");
    const auto newRoot = driveB.getChildFile ("User Content").getFullPathName();

    juce::StringArray messages;
    for (const auto& line : asked)
        if (line.startsWith ("message "))
            messages.add (line.substring (8));
    ASSERT_EQ (messages.size(), 1) << askedText;
    EXPECT_EQ (messages[0], "Failed to move the user folder |  | The user files of VARNEL are on their way from " + oldVarnel.getFullPathName()
                                + " to " + newVarnel.getFullPathName() + ", and that move waits for the drive at "
                                + driveA.getFullPathName() + ", which is not there. |  | Nothing was moved: the user folder stays " + newRoot
                                + ". |  | Connect the drive at " + driveA.getFullPathName()
                                + " again and restart Halvane: the move waiting for it is finished then. Then choose the user folder again.");
    EXPECT_TRUE (askedText.contains ("Not moving the user folder to " + third.getChildFile ("User Content").getFullPathName()
                                     + ": The user files of VARNEL are on their way from "))
        << askedText;

    // Nothing of the move: VARNEL named where its earlier move left it,
    // MESKAR on drive B, the record as it was, nothing in the third folder.
    EXPECT_EQ (lineStarting (asked, "steps "), "0") << askedText;
    EXPECT_EQ (lineStarting (asked, "folder VARNEL "), oldVarnel.getFullPathName()) << askedText;
    EXPECT_EQ (lineStarting (asked, "folder MESKAR "), userFolder (driveB, "MESKAR").getFullPathName()) << askedText;
    EXPECT_EQ (lineStarting (asked, "journal "), "VARNEL") << askedText;
    EXPECT_EQ (lineStarting (asked, "root "), newRoot + " in force " + newRoot) << askedText;
    EXPECT_EQ (lineStarting (asked, "third holds "), "0") << askedText;

    // The drive back, the start finishes the earlier move.
    expectEveryFileInItsNewFolder (part (output, "back"));
}

// Folders below the new ones that may not be written (read-only bind
// mounts): VARNEL's "Locked" (its one file is copied into it under the
// move's hidden name, which fails) and MESKAR's "Presets" (none of its
// 1,000 files' folders can be made). The error names the user's file and
// where it was going, never the hidden name; the log names the first few
// files of a family and then counts. Before, the hidden name was the file
// named, and the log had a line for each file.
TEST_F (UserFolderMoveTest, AFailedFamilyNamesTheUsersFileAndCountsTheRest)
{
    ASSERT_NO_FATAL_FAILURE (startScript ("run setup || exit 6; "
                                          "for f in \"$b/User Content/varnel/Locked\" \"$b/User Content/meskar/Presets\"; do "
                                          "mkdir -p \"$f\" && mount --bind \"$f\" \"$f\" && mount -o remount,bind,ro \"$f\" || exit 5; done; "
                                          "run move"));
    if (IsSkipped())
        return;
    const auto output = readToEnd();
    const auto lines = juce::StringArray::fromLines (output);

    const auto oldVarnel = userFolder (driveA, "VARNEL"), newVarnel = userFolder (driveB, "VARNEL");
    const auto oldMeskar = userFolder (driveA, "MESKAR"), newMeskar = userFolder (driveB, "MESKAR");
    EXPECT_FALSE (output.contains (".halvane-moving-")) << output;
    EXPECT_EQ (lineStarting (lines, "folder VARNEL "), oldVarnel.getFullPathName()) << output;
    EXPECT_EQ (lineStarting (lines, "folder MESKAR "), oldMeskar.getFullPathName()) << output;

    juce::StringArray messages;
    for (const auto& line : lines)
        if (line.startsWith ("message "))
            messages.add (line.substring (8));
    ASSERT_EQ (messages.size(), 1) << output;
    EXPECT_TRUE (messages[0].contains ("1 user file of VARNEL did not move to " + newVarnel.getFullPathName() + " and stayed in "
                                       + oldVarnel.getFullPathName() + ": " + oldVarnel.getChildFile ("Locked/Kept.fxp").getFullPathName()
                                       + ": could not be copied to " + newVarnel.getChildFile ("Locked/Kept.fxp").getFullPathName()
                                       + ": Read-only file system. VARNEL keeps its user folder " + oldVarnel.getFullPathName()
                                       + " until every file of it has moved; the 3000 that did are in " + newVarnel.getFullPathName()
                                       + ". |  | Make sure that you may write to " + newVarnel.getFullPathName()))
        << messages[0];
    EXPECT_TRUE (messages[0].contains ("1000 user files of MESKAR did not move to " + newMeskar.getFullPathName() + " and stayed in "
                                       + oldMeskar.getFullPathName() + "; the first: " + oldMeskar.getFullPathName() + "/Presets/"))
        << messages[0];
    EXPECT_TRUE (messages[0].contains (": could not be moved: the folder " + newMeskar.getFullPathName() + "/Presets/")) << messages[0];
    EXPECT_TRUE (messages[0].contains ("could not be made: Read-only file system. MESKAR keeps its user folder "
                                       + oldMeskar.getFullPathName() + " until every file of it has moved; none has yet."))
        << messages[0];

    // The first five of MESKAR's, VARNEL's one, and the counts.
    int fileLines = 0;
    for (const auto& line : lines)
        fileLines += line.contains ("User file not moved: ") ? 1 : 0;
    EXPECT_EQ (fileLines, 6) << output;
    EXPECT_TRUE (output.contains ("More user files of MESKAR not moved: how many follows once its move has ended")) << output;
    EXPECT_TRUE (output.contains ("Not every user file of MESKAR moved (" + oldMeskar.getFullPathName() + " -> " + newMeskar.getFullPathName()
                                  + "): 1000 file(s) stayed in " + oldMeskar.getFullPathName()))
        << output;
}

namespace
{
    struct DriveAwayCase
    {
        const char* name;
        bool waiting;     // killed during VARNEL's move (A -> B) first; else the user folder on A, no move under way
        char drive;       // the drive taken away: 'a' or 'b'
        bool toDefault;   // "Default"; else "Move" to a folder of drive C
        bool goOn;        // the user said to go on without the files; else the move is asked without that answer
        const char* left; // the families whose folders stay on the drive away
    };

    void PrintTo (const DriveAwayCase& c, std::ostream* out)   { *out << c.name; }

    const DriveAwayCase driveAwayCases[] {
        { "InForceDefaultAsked", false, 'a', true, false, "VARNEL MESKAR" },
        { "InForceDefaultGoesOn", false, 'a', true, true, "VARNEL MESKAR" },
        { "InForceMoveGoesOn", false, 'a', false, true, "VARNEL MESKAR" },
        { "WaitingOldDriveMoveAsked", true, 'a', false, false, "VARNEL" },
        { "WaitingOldDriveMoveGoesOn", true, 'a', false, true, "VARNEL" },
        { "WaitingNewDriveDefaultAsked", true, 'b', true, false, "VARNEL MESKAR" },
        { "WaitingNewDriveDefaultGoesOn", true, 'b', true, true, "VARNEL MESKAR" },
    };
}

class UserFolderDriveAway : public UserFolderMoveTest, public ::testing::WithParamInterface<DriveAwayCase>
{
};

// A move of the user folder (Move, Default) while the drive of files it
// would move is away: the drive of the folder in force with no move under
// way, or a drive a move cut short waits for. Asked without the user's
// answer to go on, it changes nothing (no setting, folder, file or record;
// nothing made where it was to go) and says which files and drive; told to
// go on, what can be reached moves, every setting names its new folder, the
// waiting move ends, and the log and a note name each folder left on the
// drive away. Nothing is ever made in its empty mount point, and the drive
// back holds every file it held. Before, Default or a Move with the folder
// in force away named new empty folders for every family without a word.
TEST_P (UserFolderDriveAway, AMoveWhileItsDriveIsAwayStrandsNoFile)
{
    const auto& c = GetParam();
    const auto sandboxFolder = juce::File (juce::String (sandbox()));
    const auto kept = sandboxFolder.getChildFile ("A kept"), third = sandboxFolder.getChildFile ("drive C");
    ASSERT_TRUE (kept.createDirectory() && third.createDirectory());
    const auto newRoot = c.toDefault ? platform::publicDocumentsFolder().getChildFile ("Tamsor").getChildFile ("User Content")
                                     : third.getChildFile ("User Content");
    const juce::String d = c.drive == 'a' ? "$a" : "$b";
    const juce::String takeAway = c.drive == 'a' ? "mount --bind \"$a\" \"$kept\" && umount \"$a\"" : "umount \"$b\"";
    const juce::String bringBack = c.drive == 'a' ? "mount --bind \"$kept\" \"$a\"" : "mount --bind \"$away\" \"$b\"";
    ASSERT_NO_FATAL_FAILURE (startScript ("kept=\"" + kept.getFullPathName() + "\" root=\"" + newRoot.getFullPathName() + "\"; "
                                          + (c.waiting ? "run first VARNEL 1200; " : "run setup || exit 6; ")
                                          + "echo \"drive files before $(find \"" + d + "/User Content\" -type f | wc -l)\"; "
                                          + takeAway + " || exit 8; echo; echo '=== asked'; run away \"$root\" "
                                          + (c.goOn ? "go" : "asked") + "; "
                                          + "echo \"mount point holds $(find \"" + d + "\" -mindepth 1 -path \"*User Content*\" | wc -l)\"; find \"" + d + "\" -mindepth 1; "
                                          + "echo \"new root holds $(find \"$root\" -type f 2>/dev/null | wc -l)\"; "
                                          + bringBack + " || exit 7; echo; echo '=== back'; "
                                          + "echo \"drive files after $(find \"" + d + "/User Content\" -type f | wc -l)\""));
    if (IsSkipped())
        return;
    if (c.waiting)
        killWhenHeld();
    const auto output = readToEnd();
    const auto lines = juce::StringArray::fromLines (output);
    const auto asked = part (output, "asked");
    const auto askedText = asked.joinIntoString ("\n");
    const auto awayDrive = c.drive == 'a' ? driveA : driveB;

    // The folders on the drive away, as the question names them.
    const auto left = juce::StringArray::fromTokens (c.left, " ", "");
    for (const auto& family : left)
    {
        const auto folder = userFolder (awayDrive, family).getFullPathName();
        EXPECT_TRUE (askedText.contains ("\naway " + family + " " + folder + " " + awayDrive.getFullPathName() + " ")) << askedText;
    }

    // Nothing in the empty mount point; every file of the drive there again once it is back.
    EXPECT_EQ (lineStarting (asked, "mount point holds "), "0") << askedText;
    const auto before = lineStarting (lines, "drive files before ");
    EXPECT_GT (before.getIntValue(), 0) << output;
    EXPECT_EQ (lineStarting (part (output, "back"), "drive files after "), before) << output;

    if (! c.goOn)
    {
        // Refused before anything changes, naming the files and the drive.
        const auto oldFolder = [&] (const juce::String& family)
        {
            return userFolder (c.waiting && family == "MESKAR" ? driveB : driveA, family).getFullPathName();
        };
        for (const juce::String family : { "VARNEL", "MESKAR" })
            EXPECT_EQ (lineStarting (asked, "folder " + family + " "), oldFolder (family)) << askedText;
        EXPECT_EQ (lineStarting (asked, "new root holds "), "0") << askedText;
        EXPECT_EQ (lineStarting (asked, "journal "), c.waiting ? "VARNEL" : "") << askedText;
        const auto message = lineStarting (asked, "message ");
        EXPECT_TRUE (message.startsWith ("Failed to move the user folder |  | The user files of ")) << askedText;
        EXPECT_TRUE (message.contains ("The user files of VARNEL ")) << message;
        EXPECT_TRUE (message.contains (awayDrive.getFullPathName() + ", which is not there.")) << message;
        EXPECT_TRUE (message.contains ("Nothing was moved: the user folder stays ")) << message;
        EXPECT_EQ (lineStarting (asked, "note "), "") << askedText;
        return;
    }

    // Gone on without them: every setting names its new folder, no record,
    // and the log and the note name each folder left on the drive away.
    for (const juce::String family : { "VARNEL", "MESKAR" })
        EXPECT_EQ (lineStarting (asked, "folder " + family + " "), newRoot.getChildFile (family.toLowerCase()).getFullPathName())
            << askedText;
    EXPECT_EQ (lineStarting (asked, "journal"), "") << askedText;
    EXPECT_EQ (lineStarting (asked, "root "), newRoot.getFullPathName() + " in force " + newRoot.getFullPathName()) << askedText;
    EXPECT_EQ (lineStarting (asked, "message "), "") << askedText;
    const auto note = lineStarting (asked, "note ");
    EXPECT_TRUE (note.startsWith ("User Folder: The user folder moved to " + newRoot.getFullPathName())) << askedText;
    for (const auto& family : left)
    {
        const auto folder = userFolder (awayDrive, family).getFullPathName();
        EXPECT_TRUE (askedText.contains ("The user files of " + family + " in " + folder + " stay on the drive at "
                                         + awayDrive.getFullPathName() + ", which is not there: no setting names that folder now"))
            << askedText;
        EXPECT_TRUE (note.contains (family + ": " + folder + " (on the drive at " + awayDrive.getFullPathName() + ")")) << note;
    }
    // What could be reached moved: the copies a waiting move had put on drive B.
    if (c.waiting && c.drive == 'a')
    {
        EXPECT_GT (lineStarting (asked, "new root holds ").getIntValue(), 1200) << askedText;
    }
}

INSTANTIATE_TEST_SUITE_P (UserFolderDriveAway, UserFolderDriveAway, ::testing::ValuesIn (driveAwayCases),
                          [] (const ::testing::TestParamInfo<DriveAwayCase>& info) { return std::string (info.param.name); });

namespace
{
    struct LetGoCase
    {
        const char* name;
        char drive;   // the drive that never comes back: 'a' (VARNEL's old folder) or 'b' (the new root)
    };

    void PrintTo (const LetGoCase& c, std::ostream* out)   { *out << c.name; }

    const LetGoCase letGoCases[] { { "TheOldFoldersDrive", 'a' }, { "TheNewRootsDrive", 'b' } };
}

class UserFolderWaitLetGo : public UserFolderMoveTest, public ::testing::WithParamInterface<LetGoCase>
{
};

// Killed during VARNEL's move from drive A to drive B, and one of the two
// drives never comes back: every unattended run fails for the wait, until
// the user lets it go. Then the record is gone, the log names the folders
// left on that drive, each family names the folder its files can be reached
// in (the new one where the old drive is gone; the old one, and the old
// root, where the new root's drive is gone), an unattended run ends with 0,
// and the drive plugged in again is left as it is. Before, the only way on
// was to delete the record by hand.
TEST_P (UserFolderWaitLetGo, ADriveThatNeverComesBackCanBeLetGo)
{
    const auto& c = GetParam();
    const auto kept = juce::File (juce::String (sandbox())).getChildFile ("A kept");
    ASSERT_TRUE (kept.createDirectory());
    const juce::String d = c.drive == 'a' ? "$a" : "$b";
    const juce::String takeAway = c.drive == 'a' ? "mount --bind \"$a\" \"$kept\" && umount \"$a\"" : "umount \"$b\"";
    const juce::String bringBack = c.drive == 'a' ? "mount --bind \"$kept\" \"$a\"" : "mount --bind \"$away\" \"$b\"";
    const juce::String count = "echo \"drive files $(find \"" + d + "\" -type f | wc -l)\"; ";
    ASSERT_NO_FATAL_FAILURE (startScript ("kept=\"" + kept.getFullPathName() + "\"; run first VARNEL 1200; " + count + takeAway
                                          + " || exit 8; echo; echo '=== before'; run unattended; "
                                          + "echo; echo '=== letgo'; run letgo; echo \"mount point holds $(find \"" + d
                                          + "\" -mindepth 1 | wc -l)\"; echo; echo '=== after'; run unattended; " + bringBack
                                          + " || exit 7; echo; echo '=== back'; run second; " + count));
    if (IsSkipped())
        return;
    killWhenHeld();
    const auto output = readToEnd();
    const auto awayDrive = c.drive == 'a' ? driveA : driveB;
    const auto oldVarnel = userFolder (driveA, "VARNEL"), newVarnel = userFolder (driveB, "VARNEL");

    const auto before = part (output, "before");
    const auto beforeText = before.joinIntoString ("\n");
    EXPECT_EQ (lineStarting (before, "exit "), "1") << beforeText;
    EXPECT_TRUE (beforeText.contains ("Unattended install: failed: the user folder's move of VARNEL did not end ("
                                      + oldVarnel.getFullPathName() + " -> " + newVarnel.getFullPathName() + "): it waits for the drive at "
                                      + awayDrive.getFullPathName() + ", which is not there; the next start tries again"))
        << beforeText;
    EXPECT_EQ (lineStarting (before, "journal "), "VARNEL") << beforeText;

    // Let go: the folders left on that drive named, each family on the
    // folder its files can be reached in, no record.
    const auto letGo = part (output, "letgo");
    const auto letGoText = letGo.joinIntoString ("\n");
    const auto note = lineStarting (letGo, "note ");
    const auto rootAfter = (c.drive == 'a' ? driveB : driveA).getChildFile ("User Content");
    const juce::StringArray left = c.drive == 'a' ? juce::StringArray ("VARNEL") : juce::StringArray ("VARNEL", "MESKAR");
    for (const auto& family : left)
    {
        const auto folder = userFolder (awayDrive, family).getFullPathName();
        EXPECT_TRUE (letGoText.contains ("\nwaits " + family + " " + folder + " " + awayDrive.getFullPathName())) << letGoText;
        EXPECT_TRUE (letGoText.contains ("The user files of " + family + " in " + folder + " stay on the drive at "
                                         + awayDrive.getFullPathName() + ", which is not there: no setting names that folder now"))
            << letGoText;
        EXPECT_TRUE (note.contains (family + ": " + folder + " (on the drive at " + awayDrive.getFullPathName() + ")")) << letGoText;
    }
    for (const juce::String family : { "VARNEL", "MESKAR" })
        EXPECT_EQ (lineStarting (letGo, "folder " + family + " "), rootAfter.getChildFile (family.toLowerCase()).getFullPathName())
            << letGoText;
    EXPECT_EQ (lineStarting (letGo, "root "), rootAfter.getFullPathName() + " in force " + rootAfter.getFullPathName()) << letGoText;
    EXPECT_EQ (lineStarting (letGo, "journal"), "") << letGoText;
    EXPECT_EQ (lineStarting (letGo, "mount point holds "), "0") << letGoText;

    const auto after = part (output, "after");
    EXPECT_EQ (lineStarting (after, "exit "), "0") << after.joinIntoString ("\n");
    EXPECT_FALSE (after.joinIntoString ("\n").contains ("Unattended install: failed")) << after.joinIntoString ("\n");

    // The drive back is an ordinary drive: nothing brought from it or removed from it.
    const auto back = part (output, "back");
    const auto backText = back.joinIntoString ("\n");
    const auto counts = [] (const juce::StringArray& from)
    {
        juce::StringArray found;
        for (const auto& line : from)
            if (line.startsWith ("drive files "))
                found.add (line);
        return found;
    };
    ASSERT_EQ (counts (back).size(), 1) << backText;
    EXPECT_EQ (counts (back)[0], counts (juce::StringArray::fromLines (output))[0]) << output;
    EXPECT_EQ (lineStarting (back, "journal"), "") << backText;
    for (const juce::String family : { "VARNEL", "MESKAR" })
        EXPECT_EQ (lineStarting (back, "folder " + family + " "), rootAfter.getChildFile (family.toLowerCase()).getFullPathName())
            << backText;
    EXPECT_FALSE (backText.contains ("Finish")) << backText;
}

INSTANTIATE_TEST_SUITE_P (UserFolderDriveAway, UserFolderWaitLetGo, ::testing::ValuesIn (letGoCases),
                          [] (const ::testing::TestParamInfo<LetGoCase>& info) { return std::string (info.param.name); });

namespace
{
    struct UnseenCase
    {
        const char* name;
        const char* unseen;   // the families whose settings this home has not seen yet
        bool withOrbis;
    };

    void PrintTo (const UnseenCase& c, std::ostream* out)   { *out << c.name; }

    const UnseenCase unseenCases[] {
        { "MeskarUnseen", "MESKAR", false },
        { "VarnelUnseen", "VARNEL", false },
        { "BothUnseen", "MESKAR VARNEL", false },
        { "NewToTheCatalogue", "ORBIS", true },
    };
}

class UserRootDriveAway : public UserFolderMoveTest, public ::testing::WithParamInterface<UnseenCase>
{
};

// The user folder root on drive B, drive B away, and families whose user
// folder this home has not seen yet (their settings gone, or a family new to
// the catalogue): a start as the window's and an unattended run make no
// family's folder in the empty mount point, in whatever order the families
// arrive, as the root's drive is remembered beside it. Before, only each
// family's own drive was remembered: a family without one got its folder
// made in the empty mount point.
TEST_P (UserRootDriveAway, NothingIsMadeUnderTheUserRootWhileItsDriveIsAway)
{
    const auto& c = GetParam();
    // (What a start does with a library whose drive is away is not this test's.)
    const juce::String holds = "echo \"mount point holds $(find \"$b\" -mindepth 1 -path \"*User Content*\" | wc -l)\"; ";
    ASSERT_NO_FATAL_FAILURE (startScript ("run onb " + juce::String (c.unseen) + " || exit 6; umount \"$b\" || exit 8; "
                                          "echo; echo '=== window'; run second; " + holds
                                          + "echo; echo '=== unattended'; run unattended; " + holds,
                                          "64m", false, c.withOrbis));
    if (IsSkipped())
        return;
    const auto output = readToEnd();
    for (const auto* start : { "window", "unattended" })
    {
        SCOPED_TRACE (start);
        const auto lines = part (output, start);
        EXPECT_EQ (lineStarting (lines, "mount point holds "), "0") << lines.joinIntoString ("\n");
        EXPECT_EQ (lineStarting (lines, "old favorites "), "there") << lines.joinIntoString ("\n");
    }
}

INSTANTIATE_TEST_SUITE_P (UserFolderDriveAway, UserRootDriveAway, ::testing::ValuesIn (unseenCases),
                          [] (const ::testing::TestParamInfo<UnseenCase>& info) { return std::string (info.param.name); });

namespace
{
    struct DriveGoesCase
    {
        const char* name;
        char drive;     // the drive that goes: 'b' the new root's (the old root then a folder on the disk beneath it), 'a' the old one's
        bool atStart;   // the move a start finishes (the first run killed in VARNEL's move) instead of the window's
        int files;      // VARNEL's files copied to drive B when it goes
    };

    void PrintTo (const DriveGoesCase& c, std::ostream* out)   { *out << c.name; }

    const DriveGoesCase driveGoesCases[] {
        { "WindowsMove", 'b', false, 1200 },
        { "StartFinishingAKilledMove", 'b', true, 600 },
        { "WindowsMoveOffADriveThatGoes", 'a', false, 1200 },
    };
}

class UserFolderDriveGoesPartWay : public UserFolderMoveTest, public ::testing::WithParamInterface<DriveGoesCase>
{
};

// A drive of the move unmounted lazily (as the desktop does with a drive
// pulled out) part-way through VARNEL's files: the move makes nothing at
// the empty place the drive leaves, VARNEL keeps its old folder and its
// record, no line says it moved, and the error names the drive and says to
// connect it again; the drive back, a start finishes the move, every file
// once in the new folder. Before, the move went on at the empty mount
// point (on the disk beneath), put the rest of the files there, said they
// had moved and named that folder in VARNEL's setting; off a drive that
// went, its advice was to remove the files' protection.
TEST_P (UserFolderDriveGoesPartWay, AUserFolderMoveWhoseDriveGoesPartWayMakesNothingWhereItWas)
{
    const auto& c = GetParam();
    const auto kept = juce::File (juce::String (sandbox())).getChildFile ("A kept");
    ASSERT_TRUE (kept.createDirectory());
    const juce::String prepare = c.drive == 'b' ? "umount \"$a\" || exit 8; " : "mount --bind \"$a\" \"$kept\" || exit 8; ";
    const juce::String before = c.atStart ? "run first VARNEL 1200; " : "run setup || exit 6; ";
    const juce::String bringBack = c.drive == 'b' ? "backb" : "mount --bind \"$kept\" \"$a\"";
    ASSERT_NO_FATAL_FAILURE (startScript ("kept=\"" + kept.getFullPathName() + "\" d=\"$" + juce::String::charToString (c.drive) + "\"; "
                                          + prepare + before + "echo; echo '=== away'; run detach \"$d\" " + juce::String (c.files)
                                          + (c.atStart ? " start; " : " move; ")
                                          + "echo \"mount point holds $(find \"$d\" -mindepth 1 | wc -l)\"; "
                                          + bringBack + " || exit 7; echo; echo '=== back'; run second"));
    if (IsSkipped())
        return;
    if (c.atStart)
        killWhenHeld();
    const auto output = readToEnd();

    const auto gone = (c.drive == 'b' ? driveB : driveA).getFullPathName();
    const auto oldVarnel = userFolder (driveA, "VARNEL"), newVarnel = userFolder (driveB, "VARNEL");
    const auto away = part (output, "away");
    const auto awayText = away.joinIntoString ("\n");
    ASSERT_EQ (lineStarting (away, "detached "), gone) << awayText;
    EXPECT_EQ (lineStarting (away, "mount point holds "), "0") << awayText;
    EXPECT_EQ (lineStarting (away, "folder VARNEL "), oldVarnel.getFullPathName()) << awayText;
    EXPECT_TRUE (lineStarting (away, "journal ").contains ("VARNEL")) << awayText;
    EXPECT_FALSE (awayText.contains ("Moved the user files of VARNEL")) << awayText;
    EXPECT_FALSE (awayText.contains ("Finished the user folder's move")) << awayText;
    EXPECT_TRUE (awayText.contains ("The user folder's move of VARNEL (" + oldVarnel.getFullPathName() + " -> " + newVarnel.getFullPathName()
                                    + ") did not end: the drive at " + gone + " went while its files were on their way"))
        << awayText;

    const auto message = lineStarting (away, "message ");
    EXPECT_TRUE (message.contains ("The drive at " + gone + " was disconnected while the user files of VARNEL were on their way from "
                                   + oldVarnel.getFullPathName() + " to " + newVarnel.getFullPathName() + ". VARNEL keeps its user folder "
                                   + oldVarnel.getFullPathName()))
        << awayText;
    EXPECT_TRUE (message.contains ("Connect the drive at " + gone + " again, then restart Halvane: the move is finished then.")) << awayText;
    EXPECT_FALSE (message.contains ("remove its protection")) << awayText;

    const auto back = part (output, "back");
    if (c.atStart)
        expectEveryFileInItsNewFolder (back);
    else
        expectEveryFileInItsNewFolder (back, 3001, 1000);
    EXPECT_TRUE (back.joinIntoString ("\n").contains ("Finished the user folder's move that the last run did not end: ")) << back.joinIntoString ("\n");
}

INSTANTIATE_TEST_SUITE_P (UserFolderDriveGoes, UserFolderDriveGoesPartWay, ::testing::ValuesIn (driveGoesCases),
                          [] (const ::testing::TestParamInfo<DriveGoesCase>& info) { return std::string (info.param.name); });
