/*
 * Checks how the platform maps paths to drives. It derives volume ids and mount points, marks the
 * drive a folder lives on and later decides whether that drive has gone. It follows symbolic links
 * to the drive they lead to and reads the personal and temporary folders. HALVANE_DRIVES, a
 * colon-separated list, adds folders the tests treat as drive roots, so the tests need no real
 * mounts.
 */
#include "TestSupport.h"

#include "modules/platform/Platform.h"

#include <gtest/gtest.h>

namespace
{
    class Volumes : public halvane::test::SandboxTest {};

    TEST_F (Volumes, VolumeIdOfAFolderNotMadeYetIsItsParentsAndDiffersAcrossFileSystems)
    {
        const juce::File root { juce::String (sandbox()) };
        const auto here = platform::getVolumeId (root);
        ASSERT_TRUE (here.has_value());
        // A path not made yet gets the volume id of its nearest existing folder, here the sandbox
        // root.
        EXPECT_EQ (platform::getVolumeId (root.getChildFile ("not/made/yet")), here);
        EXPECT_EQ (platform::nearestExistingFolder (root.getChildFile ("not/made")), root);

        // /proc is a file system of its own on every Linux system.
        EXPECT_NE (platform::getVolumeId (juce::File ("/proc/self")), here);
        // An empty File has no volume id.
        EXPECT_FALSE (platform::getVolumeId (juce::File()).has_value());
    }

    TEST_F (Volumes, MountPointsAndListedDrivesAreDriveRoots)
    {
        const juce::File root { juce::String (sandbox()) };
        const auto drive = root.getChildFile ("drive");
        drive.createDirectory();

        EXPECT_TRUE (platform::isMountPoint (juce::File ("/")));
        EXPECT_TRUE (platform::isMountPoint (juce::File ("/proc")));
        // A plain folder isn't a mount point until HALVANE_DRIVES lists it.
        EXPECT_FALSE (platform::isMountPoint (drive));
        EXPECT_FALSE (platform::isMountPoint (root.getChildFile ("missing")));

        ::setenv ("HALVANE_DRIVES", drive.getFullPathName().toRawUTF8(), 1);
        EXPECT_TRUE (platform::isMountPoint (drive));
        // A folder inside a listed drive isn't itself a drive root.
        EXPECT_FALSE (platform::isMountPoint (drive.getChildFile ("Tamsor")));
    }

    TEST_F (Volumes, AMarkedDriveHasGoneOnlyWhenItsRootHasGone)
    {
        const juce::File root { juce::String (sandbox()) };
        const auto drive = root.getChildFile ("drive");
        const auto library = drive.getChildFile ("Tamsor/Orbis library");
        ASSERT_TRUE (library.createDirectory());
        ::setenv ("HALVANE_DRIVES", drive.getFullPathName().toRawUTF8(), 1);

        // The mark records the folder, the folder it resolves to, the drive's mount point and a
        // device number.
        const auto mark = platform::markDriveOf (library);
        ASSERT_TRUE (mark.isValid());
        EXPECT_EQ (mark.mountPoint, drive);
        EXPECT_FALSE (platform::driveHasGone (mark));

        // The library folder alone going is no drive going.
        ASSERT_TRUE (library.deleteRecursively());
        // Only the mount point's disappearance counts, so losing the library folder alone leaves
        // the drive present.
        EXPECT_FALSE (platform::driveHasGone (mark));
        ASSERT_TRUE (drive.deleteRecursively());
        EXPECT_TRUE (platform::driveHasGone (mark));

        // No folder, no mark; the root file system never goes.
        EXPECT_FALSE (platform::markDriveOf (library).isValid());
        EXPECT_FALSE (platform::driveHasGone ({}));
        auto system = platform::markDriveOf (juce::File ("/"));
        ASSERT_TRUE (system.isValid());
        system.device += 1;
        // A changed device number on the root file system still isn't a drive gone.
        EXPECT_FALSE (platform::driveHasGone (system));

        // A file system mounted again at the drive's place that holds the
        // folder is the drive back; one that does not, another drive.
        auto proc = platform::markDriveOf (juce::File ("/proc/self"));
        ASSERT_EQ (proc.mountPoint, juce::File ("/proc"));
        proc.device += 1;
        // A different device at the same mount point counts as the drive back while the marked
        // folder exists there.
        EXPECT_FALSE (platform::driveHasGone (proc));
        proc.folder = juce::File ("/proc/no-such-folder");
        // If the marked folder is missing on the remounted file system, it counts as another drive
        // and the marked one has gone.
        EXPECT_TRUE (platform::driveHasGone (proc));
    }

    // A library a user moved to another drive and linked back: its drive is
    // the one the link leads to, seen gone when that drive goes.
    TEST_F (Volumes, ALibraryReachedThroughALinkIsOnTheDriveTheLinkLeadsTo)
    {
        const juce::File root { juce::String (sandbox()) };
        const auto home = root.getChildFile ("home"), drive = root.getChildFile ("drive");
        const auto realLibrary = drive.getChildFile ("Orbis library"), link = home.getChildFile ("Orbis library");
        ASSERT_TRUE (realLibrary.createDirectory());
        ASSERT_TRUE (home.createDirectory());
        ASSERT_TRUE (realLibrary.createSymbolicLink (link, false));
        ::setenv ("HALVANE_DRIVES", (home.getFullPathName() + ":" + drive.getFullPathName()).toRawUTF8(), 1);

        // The link lives under home but leads into drive, and the resolved target decides which
        // listed drive holds it.
        EXPECT_EQ (platform::mountPointOf (link), drive);
        // A path below the link that isn't made yet still resolves through the link to the same
        // drive.
        EXPECT_EQ (platform::mountPointOf (link.getChildFile ("Samples/not made")), drive);
        EXPECT_TRUE (platform::isOnAvailableDrive (link));

        const auto mark = platform::markDriveOf (link);
        ASSERT_TRUE (mark.isValid());
        EXPECT_EQ (mark.folder, link);
        // The mark keeps both the link as given and the folder it resolves to.
        EXPECT_EQ (mark.realFolder, realLibrary);
        EXPECT_EQ (mark.mountPoint, drive);
        EXPECT_FALSE (platform::driveHasGone (mark));

        // The drive goes: the link leads nowhere, and that drive is named.
        ASSERT_TRUE (drive.deleteRecursively());
        EXPECT_TRUE (platform::driveHasGone (mark));
        // Once the target is gone, the link resolves nowhere and no mark can be made.
        EXPECT_FALSE (platform::markDriveOf (link).isValid());

        // A link to a place no listed drive holds is on none.
        ::setenv ("HALVANE_DRIVES", home.getFullPathName().toRawUTF8(), 1);
        EXPECT_FALSE (platform::isOnAvailableDrive (link));
        // With only home listed, the link and paths below it count as on no available drive,
        // though the link itself sits in home.
        EXPECT_FALSE (platform::isOnAvailableDrive (link.getChildFile ("Samples")));
    }

    TEST_F (Volumes, PersonalFoldersFollowUserDirsAndFallBackToTheUsualNames)
    {
        const auto home = platform::homeFolder();
        const auto config = juce::File (juce::String (std::getenv ("XDG_CONFIG_HOME")));
        config.createDirectory();
        // The user-dirs file uses CRLF line ends, $HOME inside a value expands to the home folder
        // and an absolute path is taken as written.
        config.getChildFile ("user-dirs.dirs").replaceWithText ("# written by xdg-user-dirs-update\n"
                                                                "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
                                                                "XDG_VIDEOS_DIR=\"/srv/films\"\n",
                                                                false, false, "\r\n");
        const auto folders = platform::personalFolders();
        const auto has = [&folders] (const juce::File& f) { return std::find (folders.begin(), folders.end(), f) != folders.end(); };

        EXPECT_TRUE (has (home));
        EXPECT_TRUE (has (home.getChildFile ("Musik")));
        // A listed folder replaces the usual name, so Musik stands in for Music.
        EXPECT_FALSE (has (home.getChildFile ("Music")));
        EXPECT_TRUE (has (juce::File ("/srv/films")));
        EXPECT_TRUE (has (home.getChildFile ("Documents")));
        // Kinds the file doesn't list fall back to the usual folder names under home.
        EXPECT_TRUE (has (home.getChildFile ("Downloads")));

        ::setenv ("TMPDIR", "/var/tmp", 1);
        // TMPDIR sets the temporary root.
        EXPECT_EQ (platform::temporaryRootFolder(), juce::File ("/var/tmp"));
    }
}
