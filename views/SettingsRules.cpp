/*
 * Pure decision functions for the settings pages: folder naming, containment tests, refused
 * places, checks on a new library folder, texts of the absent-drive questions, drive-picker
 * entries, page width and the segments of a drive-usage bar. Checks that need the file system get
 * it through VolumeFacts and RefusedPlaces, whose function fields systemVolumeFacts and
 * systemRefusedPlaces fill from the platform layer and the product manager, so other callers can
 * pass their own. decideLibraryFolder uses isSameOrInside and isUnsuitableLocation, and the
 * filtering form of offeredDrives uses isUnsuitableLocation and libraryFolderOnDrive. barSegments
 * and diskTooltip both take their "other" figure from otherBytes.
 */
#include "SettingsRules.h"

#include "products/ProductManager.h"
#include "modules/core/Utilities.h"
#include "modules/platform/Platform.h"

#include <algorithm>

namespace settingsRules
{
    juce::File userFolderFor (const juce::File& chosen)
    {
        // A chosen folder whose name already holds the phrase, in any letter case, is taken as is,
        // so picking the content folder itself doesn't nest another copy inside it.
        if (chosen.getFileName().containsIgnoreCase ("User Content"))
            return chosen;
        return chosen.getChildFile ("Tamsor User Content");
    }

    juce::File libraryFolderFor (const juce::File& chosen, const juce::String& family)
    {
        if (chosen.getFileName().containsIgnoreCase (family))
            return chosen;
        // Example: family "Piano" and chosen "/Music" give "/Music/Piano library", while chosen
        // "/Music/piano stuff" is kept unchanged because its name holds "piano".
        return chosen.getChildFile (family + " library");
    }

    juce::File libraryFolderOnDrive (const juce::File& driveRoot, const juce::String& family)
    {
        // The drive's fixed top folder goes through libraryFolderFor, so the family's sub-folder
        // is added only when that top folder's name doesn't already hold the family name.
        return libraryFolderFor (driveRoot.getChildFile ("Tamsor"), family);
    }

    bool isSameOrInside (const juce::File& path, const juce::File& folder)
    {
        // Either path being the default (empty) File means no match, so an unset folder never
        // refuses or contains anything.
        if (folder == juce::File() || path == juce::File())
            return false;

        const auto p = path.getFullPathName();
        auto f = folder.getFullPathName();
        if (p.equalsIgnoreCase (f))
            return true;
        // The trailing separator keeps a sibling sharing a prefix from matching: "/a/bc" doesn't
        // start with "/a/b/", while "/a/b/c" does.
        if (! f.endsWithChar (juce::File::getSeparatorChar()))
            f += juce::File::getSeparatorChar();
        // The strict length test leaves a path equal to the folder plus only a separator to the
        // exact comparison above, which it fails because that path has no trailing separator.
        return p.length() > f.length() && p.substring (0, f.length()).equalsIgnoreCase (f);
    }

    bool isInsideAnyLibraryFolder (const juce::File& chosen, const juce::StringArray& familyFolders)
    {
        // Empty and relative entries are skipped because juce::File expects an absolute path; an
        // unset family folder therefore refuses nothing.
        for (const auto& folder : familyFolders)
            if (folder.isNotEmpty() && juce::File::isAbsolutePath (folder) && isSameOrInside (chosen, juce::File (folder)))
                return true;
        return false;
    }

    //==========================================================================
    RefusedPlaces systemRefusedPlaces()
    {
        RefusedPlaces places;
        // Trees refuse the folder and everything below it: the system folders, the desktop, the
        // temporary root and the program-files folder.
        places.trees = platform::systemFolders();
        places.trees.push_back (juce::File::getSpecialLocation (juce::File::userDesktopDirectory));
        places.trees.push_back (platform::temporaryRootFolder());
        places.trees.push_back (platform::programFilesFolder());

        // Exact places refuse only the folder itself, so a sub-folder of a personal folder, public
        // documents or common application data is still accepted.
        places.exact = platform::personalFolders();
        places.exact.push_back (platform::publicDocumentsFolder());
        places.exact.push_back (platform::commonAppDataFolder());

        // Any mount point is refused, so content can't be placed straight at a drive's root.
        places.isDriveRoot = [] (const juce::File& f) { return platform::isMountPoint (f); };
        return places;
    }

    bool isUnsuitableLocation (const juce::File& target, const RefusedPlaces& places)
    {
        for (const auto& tree : places.trees)
            if (isSameOrInside (target, tree))
                return true;

        // Default entries are skipped. The comparison is of full path strings, so a sub-folder of
        // an exact place passes.
        for (const auto& folder : places.exact)
            if (folder != juce::File() && target.getFullPathName() == folder.getFullPathName())
                return true;

        // An unset isDriveRoot refuses no drive roots.
        return places.isDriveRoot && places.isDriveRoot (target);
    }

    //==========================================================================
    VolumeFacts systemVolumeFacts()
    {
        VolumeFacts facts;
        facts.volumeId = [] (const juce::File& f) { return platform::getVolumeId (f); };
        facts.freeBytes = [] (const juce::File& f)
        {
            juce::int64 total = 0, free = 0;
            // The target may not exist yet, so free space is measured on its nearest existing
            // folder, which lies on the volume the new folder would use.
            platform::getVolumeSpace (platform::nearestExistingFolder (f), total, free);
            return free;
        };
        facts.folderSize = [] (const juce::File& f) { return ProductManager::getFolderSize (f); };
        facts.isWritable = [] (const juce::File& f) { return ProductManager::isFolderWritable (f); };
        return facts;
    }

    LibraryDecision decideLibraryFolder (const juce::String& family, const juce::File& current, bool moveContent,
                                         const juce::File& target, const VolumeFacts& facts,
                                         const RefusedPlaces& places)
    {
        const auto refuse = [] (const juce::String& text) { return LibraryDecision { LibraryAction::refuse, text }; };
        bool move = false;

        // An empty target gives ignore before any other check, so cancelling a folder chooser
        // shows no error.
        if (target == juce::File() || target.getFullPathName().isEmpty())
            return { LibraryAction::ignore, {} };

        // Content moves only when the current folder exists, its name holds the family name and
        // moveContent is set; otherwise none of the move checks run and the result is at most set.
        if (current.isDirectory() && current.getFileName().containsIgnoreCase (family) && moveContent)
        {
            if (target.getFullPathName().equalsIgnoreCase (current.getFullPathName()))
                return refuse ("Content folder is already in this location.");

            // A target inside the current folder would move the folder into itself, e.g. current
            // "/Lib/Piano library" and target "/Lib/Piano library/new".
            if (isSameOrInside (target, current))
                return refuse ("Destination folder can not be inside source folder.");

            const auto from = facts.volumeId (current);
            const auto to = facts.volumeId (target);
            // When either volume id is unknown the volumes count as different, so the free-space
            // check still applies.
            const bool sameVolume = from.has_value() && to.has_value() && *from == *to;

            // A move within one volume needs no room and skips this check. Across volumes, e.g. 5
            // GB free against an 8 GB folder, the move is refused.
            if (! sameVolume && facts.freeBytes (target) < facts.folderSize (current))
                return refuse ("The destination drive does not have enough free space for the content folder.");

            move = true;
        }

        const auto where = "Unable to set library to: '" + target.getFullPathName() + "'. ";

        // The refused-place and writability checks run for both a move and a plain set, after the
        // move checks.
        if (isUnsuitableLocation (target, places))
            return refuse (where + "Not a suitable location for content.");

        if (! facts.isWritable (target))
            return refuse (where + "Unable to write to folder.");

        return { move ? LibraryAction::move : LibraryAction::set, {} };
    }

    //==========================================================================
    Question absentDriveMoveQuestion (const juce::String& family, const juce::String& mountPoint, const juce::File& current,
                                      const juce::File& target, bool folderInForceAway, const juce::StringArray& stranded)
    {
        Question q;
        q.title = "Move Content";
        const auto where = target.getFullPathName();
        // Singular or plural wording follows the count of stranded folders; each folder is then
        // listed on its own line.
        const juce::String keep (stranded.size() == 1 ? "this folder keeps files that no setting names:\n"
                                                      : "these folders keep files that no setting names:\n");
        // Two wordings: the library's own folder is on the absent drive, or an earlier move of the
        // library still waits for that drive.
        if (folderInForceAway)
            q.text << "The " << family << " library is in " << current.getFullPathName() << ", on the drive at " << mountPoint
                   << ", which is not connected.\n\n"
                   << "Go on without its files: the library's folder becomes " << where
                   << " (its products are downloaded there again), and " << keep;
        else
            q.text << "An earlier move of the " << family << " library waits for the drive at " << mountPoint
                   << ", which is not connected, to finish.\n\n"
                   << "Go on without them: the library moves from " << current.getFullPathName() << " to " << where
                   << ", Halvane waits for that drive no longer, and " << keep;
        q.text << stranded.joinIntoString ("\n") << "\n\n"
               << "Keep: nothing changes. Connect the drive and try again to bring the files along.";
        // The changing answer comes first and "Keep" last, because Question::safeAnswer takes the
        // last button as the default and Escape answer.
        q.buttons = { "Go on without them", "Keep" };
        return q;
    }

    Question letGoWaitQuestion (const juce::String& family, const juce::StringArray& drives, const juce::StringArray& stranded)
    {
        Question q;
        q.title = "Move Content";
        q.text << "A move of the " << family << " library that did not end waits for the drive at " << drives.joinIntoString (", ")
               << ", which is not connected.\n\n"
               << "Let go: Halvane waits for that drive no longer, and "
               << (stranded.size() == 1 ? "this folder keeps" : "these folders keep")
               << " files that no setting names (when the drive is connected again, nothing is brought from it or removed from it):\n"
               << stranded.joinIntoString ("\n") << "\n\n"
               << "Keep waiting: nothing changes, and the move is finished at a start with the drive connected.";
        // As in the other question, the answer that changes nothing is last, so it is the safe
        // answer.
        q.buttons = { "Let go", "Keep waiting" };
        return q;
    }

    //==========================================================================
    std::vector<platform::Drive> offeredDrives (const std::vector<platform::Drive>& drives)
    {
        std::vector<platform::Drive> result;
        // The first drive is kept whatever its size, so the list is never empty when drives exist;
        // the others need more than 3,000,000,000 bytes in total.
        for (const auto& d : drives)
            if (result.empty() || d.totalBytes > 3000000000LL)
                result.push_back (d);
        return result;
    }

    std::vector<platform::Drive> offeredDrives (const std::vector<platform::Drive>& drives, const juce::String& family,
                                                const RefusedPlaces& places)
    {
        std::vector<platform::Drive> result;
        // The size filter runs first, then each drive is dropped whose would-be library folder is
        // a refused place, so the picker never offers a drive that is refused once picked.
        for (const auto& d : offeredDrives (drives))
            if (! isUnsuitableLocation (libraryFolderOnDrive (d.root, family), places))
                result.push_back (d);
        return result;
    }

    juce::String driveEntryText (const platform::Drive& drive)
    {
        // A drive without a label is shown as "Local Disk".
        const auto label = drive.label.isNotEmpty() ? drive.label : juce::String ("Local Disk");
        return label + " (" + drive.mountPoint + ") - " + formatByteSize (drive.freeBytes, 1000, 1, true) + " free";
    }

    int preselectedDrive (const std::vector<platform::Drive>& drives, const juce::File& currentFolder)
    {
        int selected = 0;
        // No break on a match, so the last drive whose root holds the folder wins; with no match
        // the first entry (0) is pre-selected.
        for (int i = 0; i < (int) drives.size(); ++i)
            if (isSameOrInside (currentFolder, drives[(size_t) i].root))
                selected = i;
        return selected;
    }

    std::optional<platform::Drive> findDriveByMountPoint (const std::vector<platform::Drive>& drives,
                                                          const juce::String& mountPoint)
    {
        for (const auto& d : drives)
            if (d.mountPoint == mountPoint)
                return d;
        return std::nullopt;
    }

    int driveHolding (const std::vector<platform::Drive>& drives, const juce::File& folder)
    {
        int holding = -1;
        int longest = -1;
        for (int i = 0; i < (int) drives.size(); ++i)
        {
            const juce::File mountPoint (drives[(size_t) i].mountPoint);
            // Relative mount points are skipped because juce::File expects an absolute path. A
            // folder counts when it is the mount point or lies below it.
            if (! juce::File::isAbsolutePath (drives[(size_t) i].mountPoint) || ! (folder == mountPoint || folder.isAChildOf (mountPoint)))
                continue;
            // The longest matching mount point wins, e.g. for "/Volumes/Data/lib" with drives "/"
            // and "/Volumes/Data", index of "/Volumes/Data"; with no match -1 stays.
            if (const auto length = mountPoint.getFullPathName().length(); length > longest)
            {
                longest = length;
                holding = i;
            }
        }
        return holding;
    }

    //==========================================================================
    int pageWidthFor (int gridWidth)
    {
        // Both sides meet at the edge: a grid of 669 gives 649 and one of 670 gives 650; a grid of
        // 600 gives 580.
        return gridWidth < 670 ? gridWidth - 20 : 650;
    }

    //==========================================================================
    juce::Colour familyColour (const juce::String& family)
    {
        const juce::Colour base (0xff01e789);
        // The string is lower-cased first, so "Piano" and "piano" get the same hue.
        const auto c = (int) family.toLowerCase()[0];
        // Letters map evenly onto hue: 'a' (97) gives 0 and 'n' (110) gives 13/26 = 0.5.
        auto hue = (float) (c - 97) / 26.0f;
        // Subtracting the floor wraps characters outside a to z into 0..1, e.g. '1' (49) gives
        // -48/26 ≈ -1.846, then -1.846 + 2 ≈ 0.154.
        hue -= std::floor (hue);
        return base.withHue (hue);
    }

    juce::int64 otherBytes (juce::int64 totalBytes, juce::int64 freeBytes,
                            const std::map<juce::String, juce::int64>& familySizes)
    {
        // Used space minus every family's size. The result is clamped to 0, so families larger
        // than the used space give no negative "other".
        auto other = totalBytes - freeBytes;
        for (const auto& [name, size] : familySizes)
            other -= size;
        return std::max<juce::int64> (other, 0);
    }

    std::vector<BarSegment> barSegments (int x, int w, juce::int64 totalBytes, juce::int64 freeBytes,
                                         const std::map<juce::String, juce::int64>& familySizes)
    {
        std::vector<BarSegment> segments;
        // A negative width counts as 0, so the bar then holds only zero-width segments.
        int position = x, remaining = std::max (w, 0);

        const auto add = [&] (BarSegment::Kind kind, const juce::String& family, int width)
        {
            // Clamping to what is left keeps the segments inside the bar even after the 2 px
            // minimum of small families has pushed them over.
            width = std::clamp (width, 0, remaining);
            segments.push_back ({ family, kind, position, width });
            position += width;
            remaining -= width;
        };

        if (totalBytes > 0)
        {
            // Families come in the map's key order, the same order diskTooltip lists them. Each
            // family of at least 1 byte gets a segment of at least 2 px so it stays visible.
            for (const auto& [family, size] : familySizes)
                if (size >= 1)
                    add (BarSegment::Kind::family, family,
                         (int) std::max<juce::int64> (size * (juce::int64) w / totalBytes, 2));

            // Example: x 0, w 100, total 1000, free 400, one family of 100 gives a family segment
            // of 10 px, other of (1000-400-100)*100/1000 = 50 px and free of 40 px.
            add (BarSegment::Kind::other, {},
                 (int) (otherBytes (totalBytes, freeBytes, familySizes) * (juce::int64) w / totalBytes));
        }

        // Free space takes whatever width is left rather than its own proportion, so rounding
        // losses end up here; with a total of 0 this is the whole bar.
        add (BarSegment::Kind::free, {}, remaining);
        return segments;
    }

    juce::String diskTooltip (juce::int64 totalBytes, juce::int64 freeBytes,
                              const std::map<juce::String, juce::int64>& familySizes)
    {
        juce::String text;
        // One line per family in the map's key order, followed by the other-files and free-space
        // totals.
        for (const auto& [family, size] : familySizes)
            text << family << ": " << formatByteSize (size, 1000, 1, true) << "\n";
        text << "Other Files: " << formatByteSize (otherBytes (totalBytes, freeBytes, familySizes), 1000, 1, true) << "\n"
             << "Free Space: " << formatByteSize (freeBytes, 1000, 1, true);
        return text;
    }
}
