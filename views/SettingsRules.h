#pragma once

// The decisions of the settings pages as plain functions: folder naming, the
// checks a new library folder must pass, the places content may not go, the
// drive picker's entries, the page widths and the geometry of a drive's
// usage bar.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace platform { struct Drive; }

namespace settingsRules
{
    //==========================================================================
    // Folders

    /** The user-content folder for a chosen folder: the folder itself when its
        name holds "User Content" (any letter case), else its sub-folder
        "Tamsor User Content". */
    juce::File userFolderFor (const juce::File& chosen);

    /** The library folder for a folder the user chose for a family: the folder
        itself when its name holds the family name (any letter case), else its
        sub-folder "<family> library". */
    juce::File libraryFolderFor (const juce::File& chosen, const juce::String& family);

    /** The library folder on a drive the picker offered: <root>/Tamsor, then
        "<family> library" below it unless "Tamsor" already names the family. */
    juce::File libraryFolderOnDrive (const juce::File& driveRoot, const juce::String& family);

    /** True when path equals folder or lies inside it, ignoring letter case;
        an empty folder matches nothing. */
    bool isSameOrInside (const juce::File& path, const juce::File& folder);

    /** True when a VST2 folder choice lies in (or is) one of the families'
        content folders; such a choice is refused. */
    bool isInsideAnyLibraryFolder (const juce::File& chosen, const juce::StringArray& familyFolders);

    //==========================================================================
    // Places where content may not go

    struct RefusedPlaces
    {
        std::vector<juce::File> trees;   // refused, and everything inside them
        std::vector<juce::File> exact;   // refused themselves; their sub-folders are fine
        std::function<bool (const juce::File&)> isDriveRoot;   // a mount point
    };

    /** This machine's refused places: the desktop, the temporary folder, the
        program-files stand-in and the system trees with everything inside;
        home, the user folders, public documents and common application data
        exactly; and every mount point. */
    RefusedPlaces systemRefusedPlaces();

    bool isUnsuitableLocation (const juce::File& target, const RefusedPlaces& places);

    //==========================================================================
    // Checking a new library folder

    /** What the checks learn from the file system; tests inject their own. */
    struct VolumeFacts
    {
        std::function<std::optional<std::uint64_t> (const juce::File&)> volumeId;
        std::function<juce::int64 (const juce::File&)> freeBytes;
        std::function<juce::int64 (const juce::File&)> folderSize;
        std::function<bool (const juce::File&)> isWritable;
    };

    /** The real file system: device numbers, statvfs, the folder's file sizes
        and the product manager's writability test. */
    VolumeFacts systemVolumeFacts();

    enum class LibraryAction
    {
        refuse,   // show the error text; nothing changes
        ignore,   // an empty target: nothing happens, nothing is said
        move,     // move the content to the target
        set       // only point the family at the target
    };

    struct LibraryDecision
    {
        LibraryAction action = LibraryAction::ignore;
        juce::String error;
    };

    /** The checks of a new library folder, in order: already there, inside
        the current folder, room on the target's volume (one volume needs no
        room), an empty target, a refused place, an unwritable folder. The
        content moves only when the current folder exists, its name holds the
        family name and moveContent is set; otherwise only the setting changes. */
    LibraryDecision decideLibraryFolder (const juce::String& family, const juce::File& current, bool moveContent,
                                         const juce::File& target, const VolumeFacts& facts,
                                         const RefusedPlaces& places);

    //==========================================================================
    // Questions about a drive that is away

    /** A question of the settings pages; its last answer is the safe one
        (the default button, also what Escape gives), which changes nothing. */
    struct Question
    {
        juce::String title, text;
        juce::StringArray buttons;
        int safeAnswer() const   { return buttons.size() - 1; }
    };

    /** Asked before a library moves (Move, Default) while a drive of its
        files is away. folderInForceAway: the library's folder itself is on
        that drive (else an earlier move of it waits for the drive). stranded:
        the folders that keep files no setting names if the user goes on. */
    Question absentDriveMoveQuestion (const juce::String& family, const juce::String& mountPoint, const juce::File& current,
                                      const juce::File& target, bool folderInForceAway, const juce::StringArray& stranded);

    /** Asked before the family's move records that wait for a drive are let go. */
    Question letGoWaitQuestion (const juce::String& family, const juce::StringArray& drives, const juce::StringArray& stranded);

    //==========================================================================
    // The drive picker

    /** The drives the picker offers: the first always, the others when their
        volume holds more than 3,000,000,000 bytes. */
    std::vector<platform::Drive> offeredDrives (const std::vector<platform::Drive>& drives);

    /** The offered drives on which the family's library folder would not be
        refused as a place for content (a drive mounted under /dev is never
        offered only to be refused after the pick). */
    std::vector<platform::Drive> offeredDrives (const std::vector<platform::Drive>& drives, const juce::String& family,
                                                const RefusedPlaces& places);

    /** "<label> (<mount point>) - <free> free", e.g. "Local Disk (/) - 120.5 GB free". */
    juce::String driveEntryText (const platform::Drive& drive);

    /** The entry to pre-select: the last drive whose root holds the current
        folder, else the first (0). */
    int preselectedDrive (const std::vector<platform::Drive>& drives, const juce::File& currentFolder);

    /** The drive with that mount point in a fresh list, or nothing when it has gone. */
    std::optional<platform::Drive> findDriveByMountPoint (const std::vector<platform::Drive>& drives,
                                                          const juce::String& mountPoint);

    /** The index of the drive whose mount point holds folder (is it, or a
        folder above it; the longest such mount point), or -1 when none does. */
    int driveHolding (const std::vector<platform::Drive>& drives, const juce::File& folder);

    //==========================================================================
    // Layout

    /** A settings page's width in a grid of that width: 20 less than the grid
        below 670, else 650. */
    int pageWidthFor (int gridWidth);

    //==========================================================================
    // A drive's usage bar

    /** The colour of a family's segment: 0xff01e789 with the hue of the
        family's first letter ((c - 97) / 26, wrapped). */
    juce::Colour familyColour (const juce::String& family);

    struct BarSegment
    {
        juce::String family;   // empty for "other" and "free"
        enum class Kind { family, other, free } kind = Kind::family;
        int x = 0, width = 0;
    };

    /** The segments of a bar at x, w wide, left to right: one per family of at
        least 1 byte (at least 2 px), other files, then the free rest. With a
        total of 0 (no volume) the whole bar is free space; "other" is never
        negative. */
    std::vector<BarSegment> barSegments (int x, int w, juce::int64 totalBytes, juce::int64 freeBytes,
                                         const std::map<juce::String, juce::int64>& familySizes);

    /** Bytes on the volume that belong to no family (never below 0). */
    juce::int64 otherBytes (juce::int64 totalBytes, juce::int64 freeBytes,
                            const std::map<juce::String, juce::int64>& familySizes);

    /** One line per family ("<family>: <size>"), then "Other Files: ..." and "Free Space: ...". */
    juce::String diskTooltip (juce::int64 totalBytes, juce::int64 freeBytes,
                              const std::map<juce::String, juce::int64>& familySizes);
}
