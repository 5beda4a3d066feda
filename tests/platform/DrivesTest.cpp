// Drives from a mount table: which mounts count, in which order, and the HALVANE_DRIVES override.
#include "TestSupport.h"
#include "modules/platform/Platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace halvane::test;

class Drives : public SandboxTest {};

namespace
{
    std::vector<std::string> mountPoints (const std::vector<platform::Drive>& drives)
    {
        std::vector<std::string> result;
        for (auto& d : drives)
            result.push_back (d.mountPoint.toStdString());
        return result;
    }
}

TEST_F (Drives, ParsesMountInfoWithEscapesAndOptionalFields)
{
    const auto entries = platform::parseMountInfo (
        "36 35 98:0 /mnt1 /mnt/with\\040blank rw,noatime master:1 shared:2 - ext3 /dev/root rw,errors=continue\n"
        "garbage line\n"
        "37 35 0:20 / /proc rw,relatime - proc proc rw\n");
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].id, 36);
    EXPECT_EQ (entries[0].parentId, 35);
    EXPECT_EQ (entries[0].major, 98u);
    EXPECT_EQ (entries[0].minor, 0u);
    EXPECT_EQ (entries[0].root, "/mnt1");
    EXPECT_EQ (entries[0].mountPoint, "/mnt/with blank");
    EXPECT_EQ (entries[0].mountOptions, "rw,noatime");
    EXPECT_EQ (entries[0].fsType, "ext3");
    EXPECT_EQ (entries[0].source, "/dev/root");
    EXPECT_EQ (entries[0].superOptions, "rw,errors=continue");
    EXPECT_EQ (entries[1].fsType, "proc");
}

TEST_F (Drives, KeepsLocalWritableBlockDevicesRootFirst)
{
    // The root file system is listed last in the table on purpose: it still comes first.
    const std::string table =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
        "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw\n"
        "30 27 8:17 / /media/user/Data rw,nosuid - ext4 /dev/sdb1 rw\n"          // listed
        "31 27 8:33 / /media/user/Stick ro,nosuid - vfat /dev/sdc1 ro\n"          // read-only
        "32 27 0:45 / /mnt/share rw - nfs4 server:/export rw\n"                   // network
        "33 27 0:46 / /tmp rw - tmpfs tmpfs rw\n"                                  // pseudo
        "34 27 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"                           // system
        "35 27 8:17 / /srv/again rw - ext4 /dev/sdb1 rw\n"                          // same device again
        "36 27 8:18 /sub/dir /srv/bind rw - ext4 /dev/sdb2 rw\n"                    // bind of a sub-tree
        "37 27 259:3 / /data/big\\040disk rw,relatime - xfs /dev/nvme0n1p3 rw\n"  // listed, blank in name
        "38 27 8:49 / /mnt/rosuper rw - ext4 /dev/sdd1 ro\n"                        // read-only superblock
        "27 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n";

    const auto drives = platform::drivesFromMountInfo (table);
    EXPECT_EQ (mountPoints (drives), (std::vector<std::string> { "/", "/media/user/Data", "/data/big disk" }));

    ASSERT_EQ (drives.size(), 3u);
    EXPECT_EQ (drives[0].root.getFullPathName().toStdString(), home());
    EXPECT_EQ (drives[0].device, "/dev/sda2");
    EXPECT_GT (drives[0].totalBytes, 0); // measured on the home folder
    EXPECT_EQ (drives[1].root.getFullPathName(), "/media/user/Data");
    for (auto& d : drives)
        EXPECT_EQ (d.label, "Local Disk"); // no by-label entries for these devices
}

TEST_F (Drives, TheMountHoldingHomeIsTheRootDrive)
{
    const auto table = "27 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                       "28 27 8:3 / " + sandbox() + " rw - ext4 /dev/sda3 rw\n";
    EXPECT_EQ (mountPoints (platform::drivesFromMountInfo (table)), (std::vector<std::string> { "/" }));
}

TEST_F (Drives, EnvironmentListReplacesTheMachinesDrives)
{
    const auto a = sandbox() + "/driveA", b = sandbox() + "/driveB";
    std::filesystem::create_directories (a);
    std::filesystem::create_directories (b);
    ::setenv ("HALVANE_DRIVES", (a + ":" + b).c_str(), 1);

    const auto drives = platform::listDrives();
    ASSERT_EQ (drives.size(), 2u);
    EXPECT_EQ (drives[0].root.getFullPathName().toStdString(), a);
    EXPECT_EQ (drives[1].root.getFullPathName().toStdString(), b);
    EXPECT_EQ (drives[1].label, "Local Disk");
    EXPECT_GT (drives[1].totalBytes, 0);
    EXPECT_GT (drives[1].freeBytes, 0);
    // One file system, measured once: however busy the disk, the two folders
    // show the same space and keep the listed order when sorted by it.
    EXPECT_EQ (drives[0].freeBytes, drives[1].freeBytes);
    EXPECT_EQ (drives[0].totalBytes, drives[1].totalBytes);

    EXPECT_TRUE (platform::isOnAvailableDrive (juce::File (a + "/Tamsor/x library")));
    EXPECT_TRUE (platform::isOnAvailableDrive (juce::File (b)));
    EXPECT_FALSE (platform::isOnAvailableDrive (juce::File (sandbox() + "/driveC/Tamsor")));
    EXPECT_FALSE (platform::isOnAvailableDrive (juce::File (a + "x/Tamsor"))); // a prefix of the name is not enough
    EXPECT_FALSE (platform::isOnAvailableDrive (juce::File()));
}

TEST_F (Drives, RealMachineHasTheRootDriveAndRemovableMediaNeedAMount)
{
    const auto drives = platform::listDrives();
    ASSERT_FALSE (drives.empty());
    EXPECT_EQ (drives[0].mountPoint, "/");
    EXPECT_EQ (drives[0].root.getFullPathName().toStdString(), home());

    EXPECT_TRUE (platform::isOnAvailableDrive (juce::File (home() + "/Tamsor")));
    EXPECT_FALSE (platform::isOnAvailableDrive (juce::File ("/media/nobody-has-this-stick/Tamsor")));
}

namespace
{
    /** What a shell line printed (trimmed), and whether it ended with 0. */
    std::string shell (const std::string& line, bool& ok)
    {
        std::string out;
        if (FILE* p = ::popen (("PATH=\"$PATH:/usr/sbin:/sbin\"; " + line + " 2>&1").c_str(), "r"))
        {
            char buffer[256];
            while (std::fgets (buffer, sizeof (buffer), p) != nullptr)
                out += buffer;
            ok = ::pclose (p) == 0;
        }
        else
            ok = false;
        return juce::String (out).trim().toStdString();
    }
}

namespace
{
    /** Runs body in a child process with a mount namespace of its own, where
        it may attach the ext4 images "one.img" and "other.img" (16 MiB, made
        in the sandbox) to loop devices of their own and mount them at
        mountPoint (mountImage); body writes its findings to out. Answers the
        child's exit code: 77 where this system cannot, with why written to
        the file why. */
    int withDriveImages (const std::string& sandbox, const std::string& mountPoint, const std::string& report, const std::string& why,
                         const std::function<void (std::ofstream& out, const std::function<void (const std::string&)>& mountImage)>& body)
    {
        std::fflush (stdout);
        std::fflush (stderr);
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            std::ofstream out (report);
            std::vector<std::string> attached;
            bool ok = false;
            const auto finish = [&] (int code)
            {
                shell ("umount -l '" + mountPoint + "' 2>/dev/null", ok);
                for (const auto& device : attached)
                    shell ("losetup -d " + device, ok);
                out.flush();
                ::_exit (code);
            };
            const auto cannot = [&] (const std::string& text)
            {
                std::ofstream (why) << text;
                finish (77);
            };
            if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                cannot (std::string ("no mount namespace of the test's own: ") + std::strerror (errno));

            // Attached to a loop device of its own (the last one stays
            // attached, so that the next attach takes another number) and
            // mounted.
            const auto mountImage = [&] (const std::string& image)
            {
                const auto device = shell ("losetup -f --show '" + image + "'", ok);
                if (! ok || device.rfind ("/dev/", 0) != 0)
                    cannot ("no loop device could be attached here: " + device);
                attached.push_back (device);
                if (const auto said = shell ("mount '" + device + "' '" + mountPoint + "'", ok); ! ok)
                    cannot ("this system mounts no ext4 image here: " + said);
            };
            for (const auto* name : { "one", "other" })
                if (const auto said = shell ("mkfs.ext4 -q -F '" + sandbox + "/" + name + ".img' 16M", ok); ! ok)
                    cannot ("no ext4 image could be made: " + said);

            body (out, mountImage);
            finish (0);
        }

        int status = 0;
        ::waitpid (pid, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    /** What the report's line "<what><separator>..." says after the separator. */
    juce::String reportSaid (const juce::String& text, const juce::String& what, const juce::String& separator)
    {
        for (const auto& line : juce::StringArray::fromLines (text))
            if (line.startsWith (what + separator))
                return line.substring ((what + separator).length());
        return "(not said)";
    }
}

// A drive is known by its file system: an ext4 image unmounted is gone, the
// same image attached to another loop device (another device number, as a
// drive plugged in again gets) and mounted at the same place is the marked
// drive again, even once the marked folder has been removed from it, and
// another ext4 image mounted there is another drive, with the folder on it
// or not. Before, the drive back under another number counted as back only
// while the marked folder stood on it.
TEST_F (Drives, AMarkKnowsItsDriveByItsFileSystemUnderAnyDeviceNumber)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "not root: no loop device to attach a drive image to";

    const auto mountPoint = sandbox() + "/drive";
    const auto report = sandbox() + "/report.txt", why = sandbox() + "/why.txt";
    std::filesystem::create_directories (mountPoint);

    const auto code = withDriveImages (sandbox(), mountPoint, report, why, [&] (std::ofstream& out, const auto& mountImage)
    {
        bool ok = false;
        const auto folder = juce::File (mountPoint + "/Tamsor");
        const auto gone = [&] (const platform::DriveMark& mark) { return platform::driveHasGone (mark) ? "gone" : "there"; };
        mountImage (sandbox() + "/one.img");
        folder.createDirectory();
        const auto mark = platform::markDriveOf (folder);
        out << "mount point " << mark.mountPoint.getFullPathName() << "\n";
        out << "identity " << mark.fileSystemId << "\n";
        out << "mounted " << gone (mark) << "\n";

        shell ("umount '" + mountPoint + "'", ok);
        out << "unmounted " << gone (mark) << "\n";

        mountImage (sandbox() + "/one.img");
        out << "device " << (platform::markDriveOf (folder).device != mark.device ? "another" : "the same") << "\n";
        out << "back " << gone (mark) << "\n";
        folder.deleteFile();
        out << "back, its folder removed " << gone (mark) << "\n";

        shell ("umount '" + mountPoint + "'", ok);
        mountImage (sandbox() + "/other.img");
        out << "another image " << gone (mark) << "\n";
        folder.createDirectory();
        out << "another image with the folder " << gone (mark) << "\n";
    });
    if (code == 77)
        GTEST_SKIP() << juce::File (why).loadFileAsString();
    ASSERT_EQ (code, 0);

    const auto all = juce::File (report).loadFileAsString();
    const auto said = [&all] (const juce::String& start) { return reportSaid (all, start, " "); };
    EXPECT_EQ (said ("mount point"), juce::String (mountPoint)) << all;
    EXPECT_EQ (said ("identity").length(), 16) << all;
    EXPECT_EQ (said ("device"), "another") << all;
    const std::pair<const char*, const char*> expected[] {
        { "mounted", "there" }, { "unmounted", "gone" }, { "back", "there" }, { "back, its folder removed", "there" },
        { "another image", "gone" }, { "another image with the folder", "gone" },
    };
    for (const auto& [when, answer] : expected)
        EXPECT_EQ (said (when), answer) << when << "\n" << all;
}

// A drive pulled part-way leaves an empty folder at its mount point, on the
// drive beneath. What is pinned to the drive makes nothing there: a copy,
// a move and a new folder each fail as the drive's going, and the files a
// copy wrote through what it held before the pull are on the drive when it
// is back. Another drive mounted in its place is not it.
TEST_F (Drives, WhatIsPinnedToADriveMakesNothingWhereItWas)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "not root: no loop device to attach a drive image to";

    const auto mountPoint = sandbox() + "/drive";
    const auto report = sandbox() + "/report.txt", why = sandbox() + "/why.txt";
    std::filesystem::create_directories (mountPoint);
    std::filesystem::create_directories (sandbox() + "/home/tree/deep");
    for (const auto* name : { "tree/a.bin", "tree/b.bin", "tree/deep/c.bin", "single.bin" })
        std::ofstream (sandbox() + "/home/" + name) << "the contents of " << name;

    const auto code = withDriveImages (sandbox(), mountPoint, report, why, [&] (std::ofstream& out, const auto& mountImage)
    {
        bool ok = false;
        const juce::File home (sandbox() + "/home"), drive (mountPoint);
        const auto outcome = [] (const platform::CopyResult& r)
        {
            using P = platform::CopyResult::Problem;
            return r.ok() ? std::string ("done") : r.problem == P::driveGone ? std::string ("drive gone") : ("failed: " + r.error.toStdString());
        };

        mountImage (sandbox() + "/one.img");
        const auto mark = platform::markDriveOf (drive);
        out << "made on the drive|" << outcome (platform::makeFolderOnDrive (drive.getChildFile ("Tamsor/VARNEL"), mark)) << "\n";
        out << "the folder is on it|" << (platform::isFolderOnDrive (drive.getChildFile ("Tamsor/VARNEL"), mark) ? "yes" : "no") << "\n";
        out << "the home is on it|" << (platform::isFolderOnDrive (home, mark) ? "yes" : "no") << "\n";

        // Pulled once the first file of the tree is copied.
        platform::CopyControl pinned;
        pinned.destinationDrive = mark;
        pinned.fileCopied = [&, pulled = false] (const juce::File&) mutable
        {
            if (! std::exchange (pulled, true))
                shell ("umount -l '" + mountPoint + "'", ok);
        };
        out << "a tree pulled part-way|"
            << outcome (platform::copyKeepingDates (home.getChildFile ("tree"), drive.getChildFile ("Tamsor/VARNEL/tree"), pinned)) << "\n";
        pinned.fileCopied = nullptr;
        out << "a copy after|" << outcome (platform::copyKeepingDates (home.getChildFile ("single.bin"), drive.getChildFile ("Tamsor/VARNEL/single.bin"), pinned)) << "\n";
        out << "a move after|" << outcome (platform::moveFileWhole (home.getChildFile ("single.bin"), drive.getChildFile ("single.bin"), pinned)) << "\n";
        out << "a folder after|" << outcome (platform::makeFolderOnDrive (drive.getChildFile ("Tamsor/VARNEL/more"), mark)) << "\n";
        out << "left where the drive was|" << platform::listFolder (drive).size() << "\n";
        out << "the moved file stays|" << (home.getChildFile ("single.bin").existsAsFile() ? "yes" : "no") << "\n";

        mountImage (sandbox() + "/other.img");
        out << "a folder on another drive|" << outcome (platform::makeFolderOnDrive (drive.getChildFile ("Tamsor/VARNEL"), mark)) << "\n";
        shell ("umount '" + mountPoint + "'", ok);

        mountImage (sandbox() + "/one.img");
        int files = 0;
        for (const auto* name : { "a.bin", "b.bin", "deep/c.bin" })
            files += drive.getChildFile ("Tamsor/VARNEL/tree").getChildFile (name).loadFileAsString()
                         == juce::String ("the contents of tree/") + name ? 1 : 0;
        out << "whole on the drive back|" << files << "\n";
        out << "a folder with it back|" << outcome (platform::makeFolderOnDrive (drive.getChildFile ("Tamsor/VARNEL/more"), mark)) << "\n";
    });
    if (code == 77)
        GTEST_SKIP() << juce::File (why).loadFileAsString();
    ASSERT_EQ (code, 0);

    const auto text = juce::File (report).loadFileAsString();
    const auto said = [&text] (const juce::String& what) { return reportSaid (text, what, "|"); };
    const std::pair<const char*, const char*> expected[] {
        { "made on the drive", "done" },
        { "the folder is on it", "yes" },
        { "the home is on it", "no" },
        // What the copy held goes on with the drive: the caller looks at the drive after.
        { "a tree pulled part-way", "done" },
        { "a copy after", "drive gone" },
        { "a move after", "drive gone" },
        { "a folder after", "drive gone" },
        { "left where the drive was", "0" },
        { "the moved file stays", "yes" },
        { "a folder on another drive", "drive gone" },
        { "whole on the drive back", "3" },
        { "a folder with it back", "done" },
    };
    for (const auto& [what, answer] : expected)
        EXPECT_EQ (said (what), answer) << what << "\n" << text;
}
