// What a move writes to another drive is on that drive before anything of
// the old place goes, and a drive that fails its writes loses nothing. The
// drive is an ext4 image on a loop device, mounted in a mount namespace of
// the test's own; the child (DriveWriteChild.cpp) moves onto it. The loop
// device writes through the image file, so the image holds what reached the
// drive, and none of what the mounted file system only keeps in memory: a
// copy of it, repaired by e2fsck (which replays its journal), is the drive
// as a power cut, or the drive pulled out, would leave it. Before, neither
// move wrote anything to the drive before it removed the old files (the
// kernel keeps written pages for minutes before it writes them out), and a
// drive that failed its writes lost the user's files while the move said it
// was done, or said "No write access" and nothing of the drive.

#include "DownloadTestSupport.h"
#include "ChildOutput.h"
#include "DriveImage.h"
#include "products/ContentMoveJournal.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>

using namespace halvane::test;

namespace
{
    juce::String keyOf (const juce::String& tag, const juce::String& path)   { return tag + "\t" + path; }

    /** The rest of each line that starts with start. */
    juce::StringArray linesStarting (const juce::StringArray& lines, const juce::String& start)
    {
        juce::StringArray found;
        for (const auto& line : lines)
            if (line.startsWith (start))
                found.add (line.substring (start.length()));
        return found;
    }

    /** The first 25 of items, a line each, and how many more there are. */
    juce::String listed (const juce::StringArray& items)
    {
        juce::StringArray shown;
        for (int i = 0; i < juce::jmin (25, items.size()); ++i)
            shown.add ("  " + items[i]);
        if (items.size() > 25)
            shown.add ("  and " + juce::String (items.size() - 25) + " more");
        return shown.joinIntoString ("\n");
    }

    /** Where a file of the manifest goes on the drive, below its mount point. */
    juce::String newPlaceOnDrive (bool userFolder, const ManifestEntry& e)
    {
        return userFolder ? "User Content/" + e.tag.toLowerCase() + "/" + e.path : "Tamsor/VARNEL library/" + e.path;
    }

    /** The folder a file of the manifest was in before the move. */
    juce::File oldFolderOf (bool userFolder, const juce::File& driveA, const juce::String& tag)
    {
        return userFolder ? driveA.getChildFile ("User Content/" + tag.toLowerCase()) : driveA.getChildFile ("Tamsor/VARNEL library");
    }

    const juce::StringArray userFamilies { "MESKAR", "VARNEL" };
}

class DriveWriteTest : public ProductsTest
{
protected:
    void SetUp() override
    {
        ProductsTest::SetUp();
        folder = juce::File (juce::String (sandbox()));
        catalogueFile = folder.getChildFile ("catalogue.json");
        manifestFile = folder.getChildFile ("manifest.txt");
        driveA = folder.getChildFile ("drive A");
        driveB = folder.getChildFile ("drive B");
        driveD = folder.getChildFile ("drive D");
        ASSERT_TRUE (driveA.createDirectory() && driveB.createDirectory() && driveD.createDirectory());
        // Drive A, where everything starts, has the most room: the families'
        // default folders go there, and nothing else writes to drive D.
        ::setenv ("HALVANE_DRIVES", (driveA.getFullPathName() + ":" + driveB.getFullPathName() + ":" + driveD.getFullPathName()).toRawUTF8(), 1);
        const juce::String mark = R"("LAST_MODIFICATION": "2024-06-01 12:00:00")";
        ASSERT_TRUE (catalogueFile.replaceWithText (makeCatalogue ({ { 981, "VARNEL", "main", "Varnel", mark },
                                                                     { 982, "MESKAR", "main", "Meskar", mark } })));
    }

    /** Runs one shell as root in a mount namespace of its own: drive A a
        tmpfs at $a, drive B one at $b, then drives, which mount drive D
        at $d; then script, in which `run <mode> <arguments>` runs the child
        with the catalogue, and $man is the manifest's file. The further
        arguments are $7 and on. */
    void startInNamespace (const juce::String& drives, const juce::String& script, const juce::StringArray& further)
    {
        juce::StringArray arguments { "unshare", "-m", "sh", "-c",
                                      "a=$1 b=$2 d=$3 prog=$4 cat=$5 man=$6; run() { m=$1; shift; \"$prog\" \"$m\" \"$cat\" \"$@\"; }; "
                                      "mount -t tmpfs -o size=256m halvane-a \"$a\" && mount -t tmpfs -o size=64m halvane-b \"$b\" || exit 9; "
                                          + drives + script,
                                      "sh", driveA.getFullPathName(), driveB.getFullPathName(), driveD.getFullPathName(),
                                      DRIVE_WRITE_CHILD_PATH, catalogueFile.getFullPathName(), manifestFile.getFullPathName() };
        arguments.addArray (further);
        ASSERT_TRUE (child.start (arguments, Child::wantStdOut | Child::wantStdErr));
    }

    /** What readUntil read (said) and the rest of the child's output, once it has ended. */
    juce::String readToEnd (const juce::String& said)
    {
        const auto output = asUtf8 (said) + child.readAllProcessOutput();
        EXPECT_TRUE (child.waitForProcessToFinish (180000)) << output;
        return output;
    }

    /** Kills the program whose "held <pid>" line was just read up to its pid. */
    void killHeld (juce::String& said)
    {
        juce::String pidLine;
        ASSERT_TRUE (readUntil (child, "\n", pidLine)) << said;
        said += pidLine;
        const auto pid = (pid_t) pidLine.trim().getIntValue();
        ASSERT_GT (pid, 1) << said;
        EXPECT_EQ (::kill (pid, SIGKILL), 0);
    }

    juce::File folder, driveA, driveB, driveD, catalogueFile, manifestFile;
    Child child;
};

// At the first removal of an old file the move is held, and the drive's image
// must hold every file copied so far whole: a library's move copies all of
// it before it removes anything; the user folder's move, each file no
// longer at its old place (the one just removed among them); a start that
// finishes a killed library move's record into a third folder on the drive
// (the family's setting changed by hand to name it) brings every file of the
// library there before it removes anything of the move's places. Drive D's
// image: 128 MiB of 4 KiB blocks, sparse in the sandbox.
namespace
{
    struct RemovalCase
    {
        const char* name;
        const char* script;   // the shell lines of the move
        bool userFolder;      // the files go to the user folder, else to the library
        bool killedFirst;     // a library move is killed during its copy first
    };

    void PrintTo (const RemovalCase& c, std::ostream* out)   { *out << c.name; }

    const RemovalCase removalCases[] {
        { "ContentMove", "run content \"$a/Tamsor/VARNEL library\" \"$d/Tamsor/VARNEL library\" \"$man\" look", false, false },
        { "UserFolderMove", "run user \"$a/User Content\" \"$d/User Content\" \"$man\" look", true, false },
        { "StartFinishingARecordIntoAThirdFolder",
          "run copykill \"$a/Tamsor/VARNEL library\" \"$b/Tamsor/VARNEL library\" \"$man\"; s=$?; echo; echo \"killed $s\"; "
          "third=\"$d/Tamsor/VARNEL library\"; mkdir -p \"$third\" && run name \"$third\" && sync -f \"$d\" || exit 8; "
          "run finish \"$man\"",
          false, true },
    };
}

class CopyOnTheDrive : public DriveWriteTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P (CopyOnTheDrive, AMoveRemovesNothingBeforeItsCopyIsOnTheDrive)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "not root: no loop device to attach a drive image to";

    const auto& c = GetParam();
    const auto image = folder.getChildFile ("drive D.img");
    ASSERT_NO_FATAL_FAILURE (startInNamespace (mountExt4Image ("\"$7\"", "\"$d\"", "128M", "-b 4096", {}, true), c.script,
                                               { image.getFullPathName() }));

    juce::String said;
    if (c.killedFirst)
    {
        if (! readUntil (child, "\ncopying held ", said))
        {
            const auto output = readToEnd (said);
            if (output.contains ("\nno loop mount here"))
                GTEST_SKIP() << "this system mounts no ext4 image here (mkfs.ext4, losetup, unshare -m): " << output;
            FAIL() << "the library's move to drive B was never held during its copy:\n" << output;
        }
        ASSERT_NO_FATAL_FAILURE (killHeld (said));
        ASSERT_TRUE (readUntil (child, "\nkilled 137", said)) << said;
    }

    if (! readUntil (child, "\nheld ", said))
    {
        const auto output = readToEnd (said);
        if (output.contains ("\nno loop mount here"))
            GTEST_SKIP() << "this system mounts no ext4 image here (mkfs.ext4, losetup, unshare -m): " << output;
        FAIL() << "no old file was removed:\n" << output;
    }

    // The drive as it is while the move waits at its first removal.
    const auto read = readDriveImage (image, folder.getChildFile ("read"));
    ASSERT_NO_FATAL_FAILURE (killHeld (said));
    const auto output = readToEnd (said);
    ASSERT_TRUE (read.read) << read.said;

    const auto lines = juce::StringArray::fromLines (output);
    EXPECT_TRUE (linesStarting (lines, "trouble: ").isEmpty()) << output;
    std::map<juce::String, ManifestEntry> manifest;
    for (const auto& e : readManifest (manifestFile))
        manifest[keyOf (e.tag, e.path)] = e;
    const auto expected = linesStarting (lines, "expect ");
    ASSERT_FALSE (expected.isEmpty()) << output;

    juce::StringArray notWhole;
    for (const auto& key : expected)
    {
        const auto it = manifest.find (key);
        if (it == manifest.end())
        {
            notWhole.add (key + ": not in the manifest");
            continue;
        }
        const auto place = newPlaceOnDrive (c.userFolder, it->second);
        if (const auto lacks = read.lacks (place, it->second.size, it->second.hash); lacks.isNotEmpty())
            notWhole.add (driveD.getChildFile (place).getFullPathName() + ": " + lacks);
    }
    const auto removed = lineStarting (lines, "removed ");
    EXPECT_TRUE (notWhole.isEmpty()) << "At the first removal of an old file" << (removed.isNotEmpty() ? " (" + removed + ")" : juce::String())
                                     << ", " << notWhole.size() << " of the " << expected.size()
                                     << " files copied by then were not whole on the drive at " << driveD.getFullPathName()
                                     << " (its image copied then and repaired):\n" << listed (notWhole) << "\ne2fsck and debugfs said:\n"
                                     << read.said;
}

INSTANTIATE_TEST_SUITE_P (DriveWrite, CopyOnTheDrive, ::testing::ValuesIn (removalCases),
                          [] (const ::testing::TestParamInfo<RemovalCase>& info) { return std::string (info.param.name); });

// Drive D's image lies on a tmpfs of its own (in the namespace), so that the
// loop device fails its writes once that tmpfs is full, as a failing drive,
// or one pulled out, does. The drive fails during the copy (the tmpfs has 5
// MiB beyond what the image holds at the start, the move writes about 11 to
// 13), or only at the sync after the last file (at the last batch, before the
// sync, the child fills the tmpfs; the drive's journal is committed only when
// asked then, so that the sync has blocks to write). Once the move has ended
// and the program has quit, a copy of the image is repaired and every file
// of the move must be whole at its old place or on the drive; a setting
// names the new place only for files all on the drive, and a family is
// logged as moved only when they are; the error names the drive and the
// input/output error, not rights or room; and a library move whose undo left
// its copy on the drive keeps its record, so that a later start removes it.
namespace
{
    struct FailCase
    {
        const char* name;
        bool userFolder;   // the user folder's move, else the library's
        bool atTheSync;    // the drive fails only at the sync after the last file, else during the copy
    };

    void PrintTo (const FailCase& c, std::ostream* out)   { *out << c.name; }

    const FailCase failCases[] {
        { "ContentMoveDuringTheCopy", false, false },
        { "ContentMoveAtTheSync", false, true },
        { "UserFolderMoveDuringTheCopy", true, false },
        { "UserFolderMoveAtTheSync", true, true },
    };
}

class FailingDrive : public DriveWriteTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P (FailingDrive, ADriveThatFailsToWriteLosesNothing)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "not root: no loop device to attach a drive image to";

    const auto& c = GetParam();
    const auto imageAfter = folder.getChildFile ("drive D after.img");
    const auto tmpfs = folder.getChildFile ("image tmpfs");
    ASSERT_TRUE (tmpfs.createDirectory());

    // The image, 96 MiB of 4 KiB blocks, its inode tables made at once (not
    // by the kernel later, into the tmpfs the test fills) and its journal
    // written as it is used: every block the drive writes later takes a
    // page of the tmpfs.
    const juce::String drives = "t=$7 out=$8 room=$9; mount -t tmpfs -o size=256m halvane-t \"$t\" || exit 9; "
                              + mountExt4Image ("\"$t/drive D.img\"", "\"$d\"", "96M", "-b 4096 -N 4096 -E lazy_itable_init=0,lazy_journal_init=1",
                                                c.atTheSync ? "-o commit=300" : "", true)
                              + "used=$(df -k --output=used \"$t\" | tail -1) && mount -o remount,size=$((used + room))k \"$t\" || exit 7; ";
    const juce::String move = c.userFolder ? "run user \"$a/User Content\" \"$d/User Content\" \"$man\" fail"
                                           : "run content \"$a/Tamsor/VARNEL library\" \"$d/Tamsor/VARNEL library\" \"$man\" fail";
    const juce::String script = move + (c.atTheSync ? " \"$t\"" : "") + "; echo; echo \"program ended $?\"; "
                                "umount \"$d\" 2>/dev/null || umount -l \"$d\"; cp --sparse=always \"$t/drive D.img\" \"$out\" || exit 6";
    ASSERT_NO_FATAL_FAILURE (startInNamespace (drives, script, { tmpfs.getFullPathName(), imageAfter.getFullPathName(),
                                                                 c.atTheSync ? "65536" : "5120" }));
    const auto output = readToEnd ({});
    if (child.getExitCode() == 3 && output.contains ("\nno loop mount here"))
        GTEST_SKIP() << "this system mounts no ext4 image here (mkfs.ext4, losetup, unshare -m): " << output;
    const auto lines = juce::StringArray::fromLines (output);
    ASSERT_EQ (child.getExitCode(), 0u) << output;
    ASSERT_TRUE (lines.contains ("done")) << output;
    EXPECT_EQ (lineStarting (lines, "program ended "), "0") << output;
    EXPECT_TRUE (linesStarting (lines, "trouble: ").isEmpty()) << output;
    if (c.atTheSync)
    {
        EXPECT_TRUE (lineStarting (lines, "filled ").isNotEmpty()) << "the drive was never filled: no batch held the last file\n" << output;
    }

    const auto read = readDriveImage (imageAfter, folder.getChildFile ("read"));
    ASSERT_TRUE (read.read) << read.said;
    const auto manifest = readManifest (manifestFile);
    ASSERT_FALSE (manifest.empty()) << output;

    // Every file whole at its old place or on the drive.
    std::map<juce::String, juce::String> atTheOldPlace;   // key -> size and hash
    for (const auto& line : linesStarting (lines, "old "))
    {
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");
        if (fields.size() == 4)
            atTheOldPlace[keyOf (fields[0], fields[1])] = fields[2] + " " + fields[3];
    }
    juce::StringArray lost;
    std::map<juce::String, int> notOnTheDrive;   // by tag
    for (const auto& e : manifest)
    {
        const auto place = newPlaceOnDrive (c.userFolder, e);
        const auto onTheDrive = read.lacks (place, e.size, e.hash);
        if (onTheDrive.isEmpty())
            continue;
        ++notOnTheDrive[e.tag];
        const auto old = atTheOldPlace.find (keyOf (e.tag, e.path));
        if (old == atTheOldPlace.end() || old->second != juce::String (e.size) + " " + e.hash)
            lost.add (oldFolderOf (c.userFolder, driveA, e.tag).getChildFile (e.path).getFullPathName() + ": "
                      + (old == atTheOldPlace.end() ? "gone from its old place" : "changed at its old place") + ", and on the drive "
                      + driveD.getChildFile (place).getFullPathName() + ": " + onTheDrive);
    }
    EXPECT_TRUE (lost.isEmpty()) << lost.size() << " of the " << manifest.size()
                                 << " files of the move are whole neither at their old place nor on the drive (its image repaired):\n"
                                 << listed (lost) << "\ne2fsck and debugfs said:\n" << read.said;

    // A setting names the new place only for files that are all on the drive.
    const auto settingOf = [&c] (const juce::String& tag)
    {
        return c.userFolder ? ProductManager::getUserFolder (tag).getFullPathName() : ProductManager::getLibraryFolder ("VARNEL");
    };
    for (const auto& tag : c.userFolder ? userFamilies : juce::StringArray { "library" })
        if (notOnTheDrive[tag] > 0)
        {
            EXPECT_EQ (settingOf (tag), oldFolderOf (c.userFolder, driveA, tag).getFullPathName())
                << (c.userFolder ? tag + "'s \"/user_folder\"" : juce::String ("The library's \"/library_folder\"")) << " names "
                << settingOf (tag) << " while " << notOnTheDrive[tag] << " of its files are not whole on the drive";
        }

    // A family logged as moved has its files on the drive.
    for (const auto& line : linesStarting (lines, "log Moved the user files of "))
    {
        const auto family = line.upToFirstOccurrenceOf (":", false, false);
        EXPECT_EQ (notOnTheDrive[family], 0) << "Logged \"Moved the user files of " << line << "\" while " << notOnTheDrive[family]
                                             << " of " << family << "'s files are not whole on the drive";
    }

    // Told as the drive's failure to write, not as rights or room.
    const auto errors = linesStarting (lines, "error ");
    if (errors.isEmpty())
    {
        ADD_FAILURE() << "no error was shown";
    }
    else
    {
        const auto told = errors.joinIntoString ("\n");
        EXPECT_TRUE (told.contains (driveD.getFullPathName())) << "the drive at " << driveD.getFullPathName() << " is not named:\n" << told;
        EXPECT_TRUE (told.contains ("could not be written")) << "\"could not be written\" is not said:\n" << told;
        EXPECT_TRUE (told.containsIgnoreCase ("input/output error")) << "\"input/output error\" is not said:\n" << told;
        for (const auto& error : errors)
            for (const auto* word : { "permission", "may not be written", "you may write", "write access", "free space", "not enough" })
                EXPECT_FALSE (error.containsIgnoreCase (word)) << "an error that says \"" << word << "\": " << error;
    }

    // A library move undone whose copy stays on the drive keeps its record.
    const auto left = lineStarting (lines, "left ").getIntValue();
    if (! c.userFolder && settingOf ("library") == oldFolderOf (false, driveA, "library").getFullPathName() && left > 0)
    {
        EXPECT_FALSE (product::ContentMoveJournal::recordFiles().empty())
            << "the library stays at its old place, " << left << " files and folders of its copy stay in "
            << driveD.getChildFile ("Tamsor/VARNEL library").getFullPathName() << ", and no record of the move is left to remove them";
    }

    if (HasFailure())
        std::cout << "What the program and the shell around it said:\n" << output << std::endl;
}

INSTANTIATE_TEST_SUITE_P (DriveWrite, FailingDrive, ::testing::ValuesIn (failCases),
                          [] (const ::testing::TestParamInfo<FailCase>& info) { return std::string (info.param.name); });
