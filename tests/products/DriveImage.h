#pragma once

// Drives of a test's own made of ext4 images: one made, attached to a loop
// device and mounted by the shell a test runs in a mount namespace of its
// own, and one read as the drive has it. The loop device writes through the
// image file, so a copy of that file holds what reached the drive, and none
// of what the mounted file system still keeps in memory: e2fsck replays the
// copy's journal (and mends what a drive that failed left), debugfs takes
// its files out, and nothing is mounted for it.

#include "Child.h"
#include "FileManifest.h"

#include <juce_core/juce_core.h>

namespace halvane::test
{
    /** Shell lines that make an ext4 image of size at image (a shell word,
        e.g. "$9" or "\"$t/d2.img\""), with mkfs.ext4's mkfsOptions, attach it
        to a loop device of its own ($lbs) and mount it at mountPoint (a shell
        word) with mountOptions ("-o ..."). The device is detached when the
        shell ends; with freedWithItsMount, once the file system is unmounted
        instead (also when the namespace ends because its processes were
        killed), so that a test that does not reattach it leaves nothing
        behind on any path. The shell says "no loop mount here" and ends
        with 3 where this system cannot (no mkfs.ext4, no loop device, no
        ext4). PATH takes in the system's own folders, where mkfs.ext4,
        losetup and e2fsck lie. */
    inline juce::String mountExt4Image (const juce::String& image, const juce::String& mountPoint, const juce::String& size = "64M",
                                        const juce::String& mkfsOptions = {}, const juce::String& mountOptions = {},
                                        bool freedWithItsMount = false)
    {
        return "PATH=\"$PATH:/usr/sbin:/sbin\"; img=" + image + "; truncate -s " + size + " \"$img\" && mkfs.ext4 -q -F -m 0 "
             + mkfsOptions + " \"$img\" && lbs=$(losetup -f --show \"$img\") && "
             + (freedWithItsMount ? "" : "trap 'losetup -d $lbs' EXIT && ") + "mount " + mountOptions + " \"$lbs\" " + mountPoint
             + (freedWithItsMount ? " && losetup -d \"$lbs\"" : "") + " || { echo; echo 'no loop mount here'; exit 3; }; ";
    }

    /** A drive's image read as the drive has it: a copy of it repaired, and its files. */
    struct DriveImageRead
    {
        /** The drive's root as debugfs wrote it out; only what was read. */
        juce::File root;
        /** False when nothing could be read; said says why. */
        bool read = false;
        /** What e2fsck and debugfs said of it, for a failure's message. */
        juce::String said;

        /** What a file at path below the drive's mount point is in the
            image: "" when it is there whole (size bytes of that hash), else
            "missing", "cut short: <n> of <size> bytes", "<n> bytes, not
            <size>" or "other bytes (<size> bytes)". */
        juce::String lacks (const juce::String& path, juce::int64 size, const juce::String& hash) const
        {
            const auto f = root.getChildFile (path);
            if (! f.existsAsFile())
                return "missing";
            const auto there = f.getSize();
            if (there < size)
                return "cut short: " + juce::String (there) + " of " + juce::String (size) + " bytes";
            if (there != size)
                return juce::String (there) + " bytes, not " + juce::String (size);
            return contentHash (f) == hash ? juce::String() : "other bytes (" + juce::String (size) + " bytes)";
        }
    };

    /** Copies image into work (a folder of the test's, made here), repairs
        the copy (e2fsck -fy, which replays its journal) and writes its files
        out below work/"drive" (debugfs rdump). The image must be one nothing
        writes to meanwhile, or one whose writes are held. */
    inline DriveImageRead readDriveImage (const juce::File& image, const juce::File& work)
    {
        DriveImageRead read;
        read.root = work.getChildFile ("drive");
        if (! work.deleteRecursively() || ! read.root.createDirectory())
        {
            read.said = "could not make " + read.root.getFullPathName();
            return read;
        }

        Child child;
        const juce::String script = "PATH=\"$PATH:/usr/sbin:/sbin\"; cp --sparse=always \"$1\" \"$2\" || exit 9; "
                                    "e2fsck -fy \"$2\" > \"$2.fsck\" 2>&1; r=$?; echo \"e2fsck ended with $r\"; "
                                    "grep -v '^Pass [1-5]:' \"$2.fsck\" | head -20; "
                                    "debugfs -R \"rdump / \\\"$3\\\"\" \"$2\" 2>&1 | grep -v '^debugfs [0-9]' | head -20; "
                                    "rm -f \"$2\"";
        if (! child.start ({ "sh", "-c", script, "sh", image.getFullPathName(), work.getChildFile ("copy.img").getFullPathName(),
                             read.root.getFullPathName() }))
        {
            read.said = "could not start sh";
            return read;
        }
        read.said = child.readAllProcessOutput().trim();
        read.read = child.waitForProcessToFinish (120000) && child.getExitCode() == 0;
        return read;
    }
}
