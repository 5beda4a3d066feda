/*
 * Tests the settings rules as plain functions. It covers how a chosen folder becomes a user or
 * library folder, which folders a VST2 path may not use, and the ordered checks that move, only
 * set, ignore or refuse a library folder. It also covers which drives the picker offers and
 * preselects, the page width, and the drive bar's segments, colours and tooltip. Folder decisions
 * get their volume ids, free space, sizes and writability through injected VolumeFacts lambdas and
 * RefusedPlaces, so no real disks are needed; a sandbox fixture supplies real directories for the
 * existence checks. Most tests are tables whose input is streamed into the failure message.
 */
#include "TestSupport.h"

#include "views/SettingsRules.h"
#include "modules/platform/Platform.h"

#include <gtest/gtest.h>

using namespace settingsRules;

namespace
{
    // Decimal gigabyte, matching the units the entry texts and tooltip print: 120500000000 bytes
    // shows as "120.5 GB" and 2000 GB as "2 TB".
    constexpr juce::int64 GB = 1000LL * 1000 * 1000;

    // Builds a juce::File from an absolute path; these rules only compare paths, so the folders
    // need not exist.
    juce::File at (const juce::String& path) { return juce::File (path); }

    TEST (SettingsFolders, UserFolderKeepsAFolderNamedForUserContentAndOtherwiseAddsOne)
    {
        // A folder is kept when its last component contains "user content" in any letter case,
        // even with text after it ("USER CONTENT 2"); otherwise a named sub-folder is appended.
        // The last row shows that only the final component counts: a parent called "User Content"
        // does not stop the append.
        const struct { const char* chosen; const char* expected; } cases[] = {
            { "/media/d/User Content",       "/media/d/User Content" },
            { "/media/d/my user content",    "/media/d/my user content" },
            { "/media/d/USER CONTENT 2",     "/media/d/USER CONTENT 2" },
            { "/media/d/Content",            "/media/d/Content/Tamsor User Content" },
            { "/media/User Content/data",    "/media/User Content/data/Tamsor User Content" },
        };
        for (auto& c : cases)
            EXPECT_EQ (userFolderFor (at (c.chosen)).getFullPathName(), juce::String (c.expected)) << c.chosen;
    }

    TEST (SettingsFolders, LibraryFolderNamesAndTheDrivePickersTarget)
    {
        // A folder whose name already contains the family name, in any case, is kept; otherwise
        // "<family> library" is appended.
        EXPECT_EQ (libraryFolderFor (at ("/d/alpha stuff"), "Alpha").getFullPathName(), "/d/alpha stuff");
        EXPECT_EQ (libraryFolderFor (at ("/d/Content"), "Alpha").getFullPathName(), "/d/Content/Alpha library");
        // The drive picker's target is always under the fixed product folder at the drive root,
        // whatever the drive holds.
        EXPECT_EQ (libraryFolderOnDrive (at ("/media/e"), "Alpha").getFullPathName(), "/media/e/Tamsor/Alpha library");
    }

    TEST (SettingsFolders, Vst2FolderInsideALibraryFolderIsRefused)
    {
        // The empty entry must not act as a root that holds everything, or "/d" below would be
        // refused.
        const juce::StringArray libraries { "/d/Alpha library", "", "relative/Nova library", "/e/Tamsor/Nova library" };
        // Containment goes by whole path components and ignores letter case: the folder itself and
        // anything under it count, but a sibling that only shares a string prefix does not.
        const struct { const char* chosen; bool refused; } cases[] = {
            { "/d/Alpha library/VST",         true },    // inside
            { "/d/Alpha library",             true },    // the folder itself
            { "/D/ALPHA LIBRARY/x",           true },    // letter case does not matter
            { "/e/Tamsor/Nova library/a/b",   true },
            { "/d",                           false },   // the parent is fine
            { "/d/Alpha library2",            false },   // a sibling sharing the prefix
            { "/e/Tamsor",                    false },
        };
        for (auto& c : cases)
            EXPECT_EQ (isInsideAnyLibraryFolder (at (c.chosen), libraries), c.refused) << c.chosen;
    }

    //==========================================================================
    class LibraryFolderChecks : public halvane::test::SandboxTest
    {
    protected:
        // Creates real folders for the current library (d/Alpha library) and for a second location
        // e, so that the source counts as existing during the move checks.
        void SetUp() override
        {
            SandboxTest::SetUp();
            root = juce::File (juce::String (sandbox()));
            current = root.getChildFile ("d/Alpha library");
            current.createDirectory();
            other = root.getChildFile ("e");
            other.createDirectory();

            // Two volumes: everything below "e" is the second one.
            facts.volumeId = [this] (const juce::File& f) -> std::optional<std::uint64_t>
            {
                // Anything at or under e reports volume 2 and everything else volume 1, so targets
                // under e are cross-volume moves whose free space is checked.
                return f.isAChildOf (other) || f == other ? 2u : 1u;
            };
            // Free space follows the same split. freeOnFirst stays 0, so same-volume moves pass
            // only because no room check is made on one volume.
            facts.freeBytes = [this] (const juce::File& f) { return f.isAChildOf (other) || f == other ? freeOnOther : freeOnFirst; };
            // Every source reports contentSize (10 GB unless changed) as the amount that has to
            // fit.
            facts.folderSize = [this] (const juce::File&) { return contentSize; };
            // Writability is faked by name: a folder whose file name begins with "locked" counts
            // as unwritable.
            facts.isWritable = [this] (const juce::File& f) { return ! f.getFileName().startsWith ("locked"); };

            // trees refuses a folder and everything beneath it. exact refuses only the folder
            // itself: a sub-folder of home is accepted in the move test. isDriveRoot makes e
            // itself a refused drive root.
            places.trees = { root.getChildFile ("system") };
            places.exact = { root.getChildFile ("home") };
            places.isDriveRoot = [this] (const juce::File& f) { return f == other; };
        }

        LibraryDecision decide (const juce::File& target, bool moveContent = true, const juce::File* from = nullptr)
        {
            // The lambdas and places are read when this runs, so a test can change freeOnOther or
            // replace a fact between calls.
            return decideLibraryFolder ("Alpha", from != nullptr ? *from : current, moveContent, target, facts, places);
        }

        juce::File root, current, other;
        VolumeFacts facts;
        RefusedPlaces places;
        juce::int64 freeOnFirst = 0, freeOnOther = 50 * GB, contentSize = 10 * GB;
    };

    TEST_F (LibraryFolderChecks, EachRefusalInTheOrderTheChecksRun)
    {
        const auto unsuitable = [] (const juce::File& f)
        {
            return "Unable to set library to: '" + f.getFullPathName() + "'. Not a suitable location for content.";
        };
        const juce::String noSpace = "The destination drive does not have enough free space for the content folder.";

        struct Case { juce::File target; juce::int64 freeOnOther; juce::String error; };
        // Each row fails several checks at once, so the reported error shows which check runs
        // first. An upper-cased copy of current is still the same folder. 5 GB free is below the
        // 10 GB content, so the space refusal wins over the drive-root refusal; with 50 GB, e
        // passes the room check and is refused as a drive root. home is refused as an exact place
        // and system/lib/x as a descendant of a refused tree.
        const Case cases[] = {
            { current, 0, "Content folder is already in this location." },
            { juce::File (current.getFullPathName().toUpperCase()), 0, "Content folder is already in this location." },
            // Inside the current folder comes before room and before the writability test.
            { current.getChildFile ("locked"), 0, "Destination folder can not be inside source folder." },
            // No room on the other volume comes before the refused places.
            { other.getChildFile ("x"), 5 * GB, noSpace },
            { other, 5 * GB, noSpace },
            { other, 50 * GB, unsuitable (other) },                              // a drive root
            { root.getChildFile ("home"), 0, unsuitable (root.getChildFile ("home")) },   // same volume: no room needed
            { root.getChildFile ("system/lib/x"), 0, unsuitable (root.getChildFile ("system/lib/x")) },
            { other.getChildFile ("locked"), 50 * GB,
              "Unable to set library to: '" + other.getChildFile ("locked").getFullPathName() + "'. Unable to write to folder." },
        };
        for (auto& c : cases)
        {
            // Set before decide because the free-space lambda reads the member at call time.
            freeOnOther = c.freeOnOther;
            const auto d = decide (c.target);
            EXPECT_EQ (d.action, LibraryAction::refuse) << c.target.getFullPathName();
            EXPECT_EQ (d.error, c.error) << c.target.getFullPathName();
        }
    }

    TEST_F (LibraryFolderChecks, WhatIsMovedAndWhatIsOnlySet)
    {
        // Never created, so this source does not exist on disk.
        const auto missing = root.getChildFile ("gone/Alpha library");
        const auto unnamed = root.getChildFile ("d/Stuff");
        unnamed.createDirectory();

        struct Case { const char* what; juce::File target; bool moveContent; const juce::File* from; juce::int64 freeOnOther; LibraryAction action; };
        // The equal-room row shows that free space equal to the content size (10 GB each) is
        // enough. When no move is asked, or the source is missing, or the source is not named for
        // the family, the folder is only set and no room is needed. An empty target is ignored
        // rather than refused.
        const Case cases[] = {
            { "other volume with room",            other.getChildFile ("Tamsor/Alpha library"), true, nullptr, 50 * GB, LibraryAction::move },
            { "same volume, no free space needed", root.getChildFile ("d/Tamsor/Alpha library"), true, nullptr, 0, LibraryAction::move },
            { "exactly as much room as content",   other.getChildFile ("x"), true, nullptr, 10 * GB, LibraryAction::move },
            { "sub-folder of an exact place",      root.getChildFile ("home/Alpha library"), true, nullptr, 0, LibraryAction::move },
            { "no move asked: no room needed",     other.getChildFile ("x"), false, nullptr, 0, LibraryAction::set },
            { "current folder missing",            other.getChildFile ("x"), true, &missing, 0, LibraryAction::set },
            { "current folder not the family's",   other.getChildFile ("x"), true, &unnamed, 0, LibraryAction::set },
            { "empty target",                      juce::File(), true, nullptr, 0, LibraryAction::ignore },
        };
        for (auto& c : cases)
        {
            freeOnOther = c.freeOnOther;
            const auto d = decide (c.target, c.moveContent, c.from);
            EXPECT_EQ (d.action, c.action) << c.what;
            // Only refusals carry error text; move, set and ignore leave it empty.
            EXPECT_TRUE (d.error.isEmpty()) << c.what << ": " << d.error;
        }
    }

    TEST_F (LibraryFolderChecks, SameVolumeIsTheDeviceNotTheFreeSpace)
    {
        // Equal free space on two volumes does not make them one.
        freeOnFirst = freeOnOther = 1 * GB;
        // Both volumes report 1 GB, yet volume ids differ, so this is a cross-volume move and 1 GB
        // below the 10 GB content is refused.
        EXPECT_EQ (decide (other.getChildFile ("x")).action, LibraryAction::refuse);

        // One volume with unequal figures (another writer between two reads) still is one.
        facts.freeBytes = [n = 0] (const juce::File&) mutable { return (juce::int64) ++n; };
        EXPECT_EQ (decide (root.getChildFile ("d/Tamsor/Alpha library")).action, LibraryAction::move);
    }

    TEST_F (LibraryFolderChecks, ThisMachinesRefusedPlaces)
    {
        // Uses the running machine's refused places and folder helpers, so the rows hold wherever
        // the tests run. Home and its Music folder are refused only as themselves, while folders
        // under them are accepted. The temporary root, program files, /usr/share, /etc and /
        // refuse descendants as well.
        const auto machine = systemRefusedPlaces();
        const auto home = platform::homeFolder();
        const struct { juce::File target; bool refused; } cases[] = {
            { home, true },
            { home.getChildFile ("Music"), true },
            { home.getChildFile ("Music/Alpha library"), false },
            { home.getChildFile ("Tamsor/Alpha library"), false },
            { platform::publicDocumentsFolder(), true },
            { platform::commonAppDataFolder(), true },
            { platform::temporaryRootFolder().getChildFile ("x/y"), true },
            { platform::programFilesFolder().getChildFile ("x"), true },
            { juce::File ("/usr/share/Alpha library"), true },
            { juce::File ("/etc"), true },
            { juce::File ("/"), true },
        };
        for (auto& c : cases)
            EXPECT_EQ (isUnsuitableLocation (c.target, machine), c.refused) << c.target.getFullPathName();
    }

    //==========================================================================
    platform::Drive drive (const char* mountPoint, const char* root, const char* label, juce::int64 total, juce::int64 free)
    {
        // The mount point is what the entry text shows; root is the folder used for containment.
        // For the first drive below, "/" is shown but the root is /home/me.
        platform::Drive d;
        d.mountPoint = mountPoint;
        d.root = juce::File (root);
        d.label = label;
        d.totalBytes = total;
        d.freeBytes = free;
        return d;
    }

    TEST (SettingsDrivePicker, EntryTextsOfferedDrivesAndPreselection)
    {
        const std::vector<platform::Drive> all {
            drive ("/", "/home/me", "Local Disk", 500 * GB, 120500000000LL),
            drive ("/media/me/Samples", "/media/me/Samples", "Samples", 2000 * GB, 2000 * GB),
            drive ("/media/me/stick", "/media/me/stick", "", 2 * GB, 1 * GB),      // too small to offer
            drive ("/home/me/data", "/home/me/data", "Data", 4 * GB, 0),
        };
        // The 2 GB stick is left out while the 4 GB "Data" drive is kept, even with nothing free:
        // offering depends on total size, not free space.
        const auto offered = offeredDrives (all);
        ASSERT_EQ (offered.size(), 3u);

        juce::StringArray texts;
        for (auto& d : offered)
            texts.add (driveEntryText (d));
        // Text is label, mount point in brackets, then free space in decimal units, with the unit
        // dropped for zero ("0 free").
        EXPECT_EQ (texts, juce::StringArray ({ "Local Disk (/) - 120.5 GB free", "Samples (/media/me/Samples) - 2 TB free",
                                               "Data (/home/me/data) - 0 free" }));

        // Returns an index into offered. The Data path lies under both /home/me and /home/me/data,
        // and the later drive wins. A path under no root, or an empty File, falls back to 0.
        const struct { const char* current; int expected; } cases[] = {
            { "/media/me/Samples/Tamsor/Alpha library", 1 },
            { "/home/me/Tamsor/Alpha library", 0 },
            { "/home/me/data/Alpha library", 2 },    // the last drive that holds it
            { "/srv/elsewhere", 0 },
            { "", 0 },
        };
        for (auto& c : cases)
            EXPECT_EQ (preselectedDrive (offered, juce::String (c.current).isEmpty() ? juce::File() : juce::File (c.current)),
                       c.expected) << c.current;

        // A drive whose library folder would be refused as a place for content is not offered.
        RefusedPlaces places;
        places.trees = { juce::File ("/dev"), juce::File ("/tmp") };
        auto withShm = all;
        withShm.push_back (drive ("/dev/shm", "/dev/shm", "", 8 * GB, 8 * GB));
        withShm.push_back (drive ("/tmp/ram", "/tmp/ram", "RAM", 8 * GB, 8 * GB));
        juce::StringArray mounts;
        // With a family and places, drives are also dropped when their library folder would fall
        // inside a refused tree; /dev/shm and /tmp/ram go, and the stick stays out for its size.
        for (auto& d : offeredDrives (withShm, "Alpha", places))
            mounts.add (d.mountPoint);
        EXPECT_EQ (mounts, juce::StringArray ({ "/", "/media/me/Samples", "/home/me/data" }));

        // The pick is kept by mount point: a drive that has gone is not found again.
        EXPECT_EQ (findDriveByMountPoint (all, "/media/me/Samples")->label, "Samples");
        EXPECT_FALSE (findDriveByMountPoint ({ all[0], all[3] }, "/media/me/Samples").has_value());

        // A folder chosen is on the drive whose mount point holds it, the
        // longest that does; a name that only begins like one is not on it.
        const struct { const char* chosen; int drive; } chosen[] = {
            { "/home/me/data/Sounds", 3 }, { "/home/me/data", 3 }, { "/home/me/database", 0 }, { "/home/me", 0 },
            { "/media/me/Samples", 1 }, { "/media/me/Samples2/x", 0 }, { "/media/me/stick/a/b", 2 },
        };
        for (auto& c : chosen)
            EXPECT_EQ (driveHolding (all, juce::File (c.chosen)), c.drive) << c.chosen;
        // When no mount point holds the folder, the result is -1.
        EXPECT_EQ (driveHolding ({ all[1] }, juce::File ("/home/me")), -1);
    }

    //==========================================================================
    TEST (SettingsLayout, PageWidthFollowsNarrowViewsAndStaysAt650)
    {
        // The page is the grid width less 20, capped at 650: 669 gives 649, and 670 or more gives
        // 650.
        const struct { int grid, page; } cases[] = { { 500, 480 }, { 669, 649 }, { 670, 650 }, { 900, 650 } };
        for (auto& c : cases)
            EXPECT_EQ (pageWidthFor (c.grid), c.page) << c.grid;
    }

    //==========================================================================
    juce::String describe (const std::vector<BarSegment>& segments)
    {
        // Renders each segment as "name x+width", so a whole layout compares as one string in the
        // table.
        juce::StringArray parts;
        for (auto& s : segments)
            parts.add ((s.kind == BarSegment::Kind::family ? s.family
                        : s.kind == BarSegment::Kind::other ? juce::String ("other") : juce::String ("free"))
                       + " " + juce::String (s.x) + "+" + juce::String (s.width));
        return parts.joinIntoString (", ");
    }

    TEST (SettingsDriveBar, SegmentGeometry)
    {
        constexpr juce::int64 MB = 1000 * 1000, TB = 1000 * GB;
        // In the first row, 600 px for 1000 GB is 0.6 px/GB: Alpha 100 GB gives 60, Nova 50 GB
        // gives 30, other is 750 used less 150 = 600 GB giving 360, and free 250 GB gives 150. In
        // the second row, 1 MB would round to 0 but gets 2 px, and the other 598 px split evenly.
        // When families exceed the used space, other is 0 and is not negative. With a zero total
        // the whole bar is free, and oversized figures are cut to the bar's width.
        const struct { const char* what; int x, w; juce::int64 total, free; std::map<juce::String, juce::int64> sizes; const char* expected; } cases[] = {
            { "the example", 0, 600, 1000 * GB, 250 * GB, { { "Nova", 50 * GB }, { "Alpha", 100 * GB } },
              "Alpha 0+60, Nova 60+30, other 90+360, free 450+150" },
            { "a tiny family still shows", 10, 600, 2 * TB, 1 * TB, { { "Alpha", 1 * MB } },
              "Alpha 10+2, other 12+299, free 311+299" },
            { "empty families have no segment", 0, 100, 100 * GB, 50 * GB, { { "Alpha", 0 }, { "Nova", 10 * GB } },
              "Nova 0+10, other 10+40, free 50+50" },
            { "families larger than the used space: other is 0", 0, 100, 100 * GB, 90 * GB, { { "Alpha", 30 * GB } },
              "Alpha 0+30, other 30+0, free 30+70" },
            { "no volume: all free", 0, 300, 0, 0, { { "Alpha", 5 * GB } }, "free 0+300" },
            { "more than fits is cut to the bar", 0, 100, 10 * GB, 0, { { "Alpha", 30 * GB } }, "Alpha 0+100, other 100+0, free 100+0" },
        };
        for (auto& c : cases)
            EXPECT_EQ (describe (barSegments (c.x, c.w, c.total, c.free, c.sizes)), c.expected) << c.what;
    }

    TEST (SettingsDriveBar, FamilyHueComesFromTheFirstLetter)
    {
        // The hue is the lower-cased first letter's distance from 'a' over 26: 'n' is 13/26 = 0.5
        // and 'z' is 25/26. '1' lies 48 below 'a', which wraps to -48 + 52 = 4, and 4/26 ≈ 0.1538.
        const struct { const char* family; float hue; } cases[] = {
            { "alpha", 0.0f }, { "Alpha", 0.0f }, { "nova", 0.5f }, { "Nyx", 0.5f }, { "zeta", 25.0f / 26.0f },
            { "1st", 0.1538462f },   // below "a": the hue wraps round
        };
        for (auto& c : cases)
        {
            const auto colour = familyColour (c.family);
            EXPECT_NEAR (colour.getHue(), c.hue, 0.002f) << c.family;
            // Only the hue varies by family; saturation and brightness must match one fixed
            // reference colour, and alpha is opaque.
            EXPECT_NEAR (colour.getSaturation(), juce::Colour (0xff01e789).getSaturation(), 0.01f) << c.family;
            EXPECT_NEAR (colour.getBrightness(), juce::Colour (0xff01e789).getBrightness(), 0.01f) << c.family;
            EXPECT_EQ (colour.getAlpha(), 0xff);
        }
        // Same first letter in either case gives exactly the same colour.
        EXPECT_EQ (familyColour ("Nova"), familyColour ("nyx"));
    }

    TEST (SettingsDriveBar, TooltipListsEveryFamilyThenOtherAndFree)
    {
        // A zero-sized family is still listed as "0". Other is total less free less families: 1000
        // − 250 − 50 = 700 GB.
        EXPECT_EQ (diskTooltip (1000 * GB, 250 * GB, { { "Nova", 50 * GB }, { "Alpha", 0 } }),
                   "Alpha: 0\nNova: 50 GB\nOther Files: 700 GB\nFree Space: 250 GB");
        // Before the first read of the volume: all figures 0, never negative.
        EXPECT_EQ (diskTooltip (0, 0, { { "Alpha", 1500 * 1000 * 1000LL } }),
                   "Alpha: 1.5 GB\nOther Files: 0\nFree Space: 0");
    }
}
