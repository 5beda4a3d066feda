#pragma once

// The error a content move that did not end shows: what happened, whether
// the library stays whole where it was, and what the user can do about it.

#include "modules/platform/Platform.h"

#include <juce_core/juce_core.h>

namespace product
{
    /** What a content move knew when it ended without moving the library. */
    struct ContentMoveFailure
    {
        juce::String family;
        juce::File source, destination;
        bool restored = true;                 // what it moved was all put back
        bool stopped = false;                 // it was told to stop (a quit, the pool's stop)
        juce::String sourceDriveGone;         // the mount point of the library's drive, when that went meanwhile
        juce::String destinationDriveGone;    // the same of the destination's drive
        bool undoneAtStart = false;           // what the move did at the destination stays recorded (its drive went):
                                              // a start with that drive back undoes it; restored false: what was
                                              // renamed away from the source goes back then
        juce::File firstFailure;              // the library's entry that could be neither moved nor copied
        platform::CopyResult copy;            // why: the kind of problem, its side and the path it concerns
        juce::int64 neededBytes = -1;         // the room the library takes on the destination's drive; below 0 when not known
        juce::int64 freeBytes = -1;           // the destination's free space when the move was refused for it; below 0: looked at now
        juce::int64 freeAtCheckBytes = -1;    // the destination's free space the room was checked against before the copy; below 0 when not known
        bool copyLeft = false;                // what was copied to the destination could not all be removed: the move's
                                              // record stays, and a start removes it
        juce::File madeFolderLeft;            // a folder made for the move that could not be removed (the record stays for it)
    };

    /** "Failed to move content folder" (the dialog's title line), a blank
        line, what happened, where the library is now, a blank line and the
        advice that fits the cause: a drive that went (the library's, or the
        one it was being moved to, each named by its mount point; what the
        move left on the latter goes at a start with it back), a full drive (named by
        its mount point, with the room the library takes there and the
        drive's free space, looked at now, so after the rollback, unless the
        move was refused before the copy for that figure: "not enough free
        space" where the room exceeds it; a copy that ran out of room on a
        drive with that room free again filled it up only when the drive
        has less free now than the check before the copy saw, as something
        else wrote to it; otherwise the library took more there than
        counted, and needs more than is free), a symbolic link that leads
        nowhere or back into a folder it lies in (the link named), a folder
        that may not be read or written to, a drive that could not be
        written (an input/output error of a copy, or of the sync once every
        file was copied: firstFailure may then be none), anything else; and
        what of the copy, or of the folders made for it, could not be
        removed and goes at the next start. A stopped move gets the title
        line alone. */
    juce::String contentMoveFailureText (const ContentMoveFailure& failure);

    /** "The drive at <mount point> could not be written (an input/output
        error: the drive may be failing or was pulled out)." What a move says
        of a drive that did not take what it wrote (systemError EROFS: its
        file system turned read-only, as after such an error). */
    juce::String writeFailedText (const juce::File& mountPoint, int systemError);
}
