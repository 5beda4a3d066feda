// The flagship's content migrations: their gates and markers, the move of old
// user files, the merge of 32-character folders and the preset conversions.

#include "MigrationTestSupport.h"

#include <thread>

using namespace halvane::test;

namespace
{
    // Exactly 32 characters. The merge only takes folders whose name has this length: the merge
    // test uses 31 and 33 characters as its negative cases.
    const juce::String name32 = "0123456789abcdef0123456789ABCDEF";
}

// Fixture that points both families' user and library folders into the sandbox before the manager
// reads them. It also gives each test a shorthand for running all four migrations and for reading
// the saved markers.
class MigrationTest : public ProductsTest
{
protected:
    void SetUp() override
    {
        ProductsTest::SetUp();
        // Every file a test creates lives under the sandbox, so the snapshots and relative
        // listings below see only what the test put there.
        content = juce::File (juce::String (sandbox())).getChildFile ("content");
        userRoot = content.getChildFile ("user");
        library = content.getChildFile ("Varnel library");
        // The shared folder is where the old user files sit; the move test takes them from here
        // into the family's user folder.
        shared = platform::publicDocumentsFolder().getChildFile ("Tamsor/varnel");

        // The family settings files must be written before the library folder is read back below,
        // because the manager takes its folders from them.
        for (auto family : { "varnel", "meskar" })
        {
            Tamsor::JsonFile familyFile (ProductManager::getFamilySettingsFile (family));
            familyFile.set ("/user_folder", userRoot.getChildFile (family).getFullPathName());
            familyFile.set ("/library_folder", content.getChildFile (juce::String (family) + " library").getFullPathName());
            ASSERT_TRUE (familyFile.save());
        }
        // This replaces the value set above with the folder as the manager itself resolves it for
        // "VARNEL", so the tests place files where the migrations will look.
        library = juce::File (ProductManager::getLibraryFolder ("VARNEL"));
        manager().setUserFolder (userRoot, false);
        // The start's own look at the folders (its log lines) is over before a test looks at the log.
        ProductManagerTestAccess::waitForMaintenance (manager());
    }

    // Only id, family and version are set. They are all the migration gates read in these tests,
    // and the family string is compared exactly.
    void addProduct (int id, const char* family, const char* version)
    {
        product::Instance p;
        p.id = id;
        p.family = family;
        p.version = version;
        manager().addProduct (std::move (p));
    }

    // The order matches the one the catalogue uses: move, merge, then the FX and trance-gate
    // conversions. Each call returns without effect when the product's family or version does not
    // reach its gate.
    void runAll (int id)
    {
        auto& pm = manager();
        pm.moveUserContent (id);
        pm.mergeContent (id);
        pm.convertFxPresets (id);
        pm.convertTranceGatePresets (id);
    }

    /** A marker as saved in the settings file. */
    static bool marker (const juce::String& key)
    {
        // The file is read afresh on each call, so a marker the manager has just saved is seen. A
        // missing key counts as false. The keys are paths: "/merge/varnel" is the "varnel" member
        // of the "merge" object.
        return Tamsor::JsonFile (platform::dataFolder().getChildFile ("settings.json")).get<bool> (key, false);
    }

    // With no argument this is the flagship family's user folder.
    juce::File user (const juce::String& family = "varnel") const   { return userRoot.getChildFile (family); }

    juce::File content, userRoot, library, shared;
};

//==============================================================================
struct GateCase
{
    const char* family;   // nullptr: the product is not owned
    const char* version;
    // The expected outcome of each migration for the row's product.
    bool move, merge, fx, trancegate;
};

// One instance per table row, named by the lambda at the end of the instantiation.
class MigrationGates : public MigrationTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P (MigrationGates, FamilyAndVersionDecideWhatRuns)
{
    // Each row installs product 251439 with the row's family and version, then checks which of the
    // four migrations left a file, a marker or a log line.
    const auto& row = GetParam();

    // One witness for every migration.
    const auto likes = put (shared.getChildFile ("likes.csv"), "\"Bank/Lead\"");
    // The same 32-character folder is seeded under both families' user folders, so a merge for one
    // family can be told apart from a merge for the other.
    const auto varnelMerge = put (user().getChildFile (name32 + "/merged.fxp"), "v");
    const auto meskarMerge = put (user ("meskar").getChildFile (name32 + "/merged.fxp"), "m");
    const auto fx = put (library.getChildFile ("FX Presets/CH Warm Wide.vrf"), "fx");
    const auto gate = put (library.getChildFile ("FX Presets/Default.vrt"), "tg");
    // The snapshot is taken before the product is added, so every file the run moves, deletes or
    // changes must be accounted for in the final check.
    const TreeSnapshot before { content, shared };

    // The unowned row adds no product at all; runAll then receives an id the manager does not know
    // and must do nothing.
    if (row.family != nullptr)
        addProduct (251439, row.family, row.version);

    LogCapture log;
    runAll (251439);

    // A MESKAR product merges into the meskar user folder, which is why each merge check splits on
    // this flag.
    const bool meskar = row.family != nullptr && juce::String (row.family) == "MESKAR";
    EXPECT_EQ (user().getChildFile ("likes.csv").existsAsFile(), row.move);
    EXPECT_EQ (user().getChildFile ("merged.fxp").existsAsFile(), row.merge && ! meskar);
    EXPECT_EQ (user ("meskar").getChildFile ("merged.fxp").existsAsFile(), row.merge && meskar);
    EXPECT_EQ (library.getChildFile ("FX Presets/chorus/Warm Wide.vrfxp").existsAsFile(), row.fx);
    EXPECT_EQ (library.getChildFile ("FX Presets/trancegate/0Default.vrfxp").existsAsFile(), row.trancegate);

    // A marker is written only by a migration that ran. A MESKAR row sets the meskar merge marker
    // and never the varnel one.
    EXPECT_EQ (marker ("/merge/varnel"), row.merge && ! meskar);
    EXPECT_EQ (marker ("/merge/meskar"), row.merge && meskar);
    EXPECT_EQ (marker ("/rename/varnel"), row.fx);
    EXPECT_EQ (marker ("/rename_tg/varnel"), row.trancegate);

    // A row where nothing runs may not even log.
    if (! (row.move || row.merge || row.fx || row.trancegate))
    {
        EXPECT_TRUE (log.lines().isEmpty()) << log.lines().joinIntoString ("\n");
    }

    // Merges copy rather than move, so only the moved and converted witnesses appear as
    // relocations here.
    std::map<juce::File, juce::File> moved;
    if (row.move)        moved[likes] = user().getChildFile ("likes.csv");
    if (row.fx)          moved[fx] = library.getChildFile ("FX Presets/chorus/Warm Wide.vrfxp");
    if (row.trancegate)  moved[gate] = library.getChildFile ("FX Presets/trancegate/0Default.vrfxp");
    before.expectNothingLost (moved);
    // The merge witnesses are kept only so that they are part of the snapshot.
    juce::ignoreUnused (varnelMerge, meskarMerge);
}

// Thresholds follow from the rows: for VARNEL the move starts at 4.5.0, the merge at 4.5.5, the FX
// conversion at 5.3.0 and the trance-gate one at 5.3.7. "12.0" passes every gate, so versions are
// compared by number: compared as text, "12.0" would sort before "4.5.0".
INSTANTIATE_TEST_SUITE_P (Table, MigrationGates, ::testing::Values (
    //        family    version     move   merge  fx     tg
    GateCase { nullptr,  "9.9.9",   false, false, false, false },
    GateCase { "VARNEL", "4.4.9",   false, false, false, false },
    GateCase { "VARNEL", "4.5.0",   true,  false, false, false },
    GateCase { "VARNEL", "4.5.5",   true,  true,  false, false },
    GateCase { "VARNEL", "5.3.0",   true,  true,  true,  false },
    GateCase { "VARNEL", "5.3.7",   true,  true,  true,  true  },
    GateCase { "VARNEL", "12.0",    true,  true,  true,  true  },
    GateCase { "Varnel", "6.0.0",   false, false, false, false },   // the family is compared exactly
    GateCase { "MESKAR", "2.0.4",   false, false, false, false },
    GateCase { "MESKAR", "2.0.5",   false, true,  false, false },
    GateCase { "MESKAR", "5.3.7",   false, true,  false, false }),
    [] (const ::testing::TestParamInfo<GateCase>& info)
    {
        // Test names may not contain dots. VARNEL with 4.5.0 becomes "VARNEL_4_5_0", and the null
        // family becomes "unowned_9_9_9".
        const auto name = juce::String (info.param.family != nullptr ? info.param.family : "unowned") + "_" + info.param.version;
        return name.replaceCharacter ('.', '_').toStdString();
    });

TEST_F (MigrationTest, MarkersStopASecondRunButTheMoveRunsEveryTime)
{
    // 5.3.7 passes every gate, so the first run sets all three markers.
    addProduct (251439, "VARNEL", "5.3.7");
    runAll (251439);   // the folders are empty: only the markers are set
    EXPECT_TRUE (marker ("/merge/varnel"));
    EXPECT_TRUE (marker ("/rename/varnel"));
    EXPECT_TRUE (marker ("/rename_tg/varnel"));
    // The markers are saved as nested objects, not as flat keys with slashes.
    const auto saved = Tamsor::JsonFile (platform::dataFolder().getChildFile ("settings.json")).data;
    EXPECT_TRUE (saved["merge"].isObject() && saved["rename"].isObject() && saved["rename_tg"].isObject());

    // New legacy files appear after the first run.
    const auto likes = put (shared.getChildFile ("likes.csv"), "l");
    // Each file below would be picked up by one migration if its marker were not set.
    put (user().getChildFile (name32 + "/late.fxp"), "late");
    put (library.getChildFile ("FX Presets/CH Late.vrf"), "fx");
    put (library.getChildFile ("FX Presets/Late.vrt"), "tg");
    put (user().getChildFile ("User presets/CH Mine.vrf"), "mine");
    // The snapshot holds the late files, so the second run must not lose any of them.
    const TreeSnapshot before { content, shared };

    // On this second run only the move is performed; the marked migrations return early.
    runAll (251439);

    EXPECT_FALSE (user().getChildFile ("late.fxp").exists());
    // The library's legacy presets keep their old names: the FX and trance-gate conversions did
    // not run again.
    EXPECT_EQ (relativeFiles (library), (juce::StringArray { "FX Presets/CH Late.vrf", "FX Presets/Late.vrt" }));
    // The user's legacy preset is not converted either, so no module folder appears under the user
    // presets.
    EXPECT_FALSE (user().getChildFile ("User presets/FX Presets").exists());
    // The only relocation is the old list file, which the move performs on every call.
    before.expectNothingLost ({ { likes, user().getChildFile ("likes.csv") } });
}

TEST_F (MigrationTest, CallsFromAnotherThreadRunOnTheMessageThread)
{
    addProduct (251439, "VARNEL", "5.3.7");
    const auto fx = put (library.getChildFile ("FX Presets/CH Warm.vrf"), "fx");
    const auto likes = put (shared.getChildFile ("likes.csv"), "l");
    const TreeSnapshot before { content, shared };

    // runAll is called from a thread other than the message thread, and each migration is handed
    // over to the message thread.
    std::thread installer ([this] { runAll (251439); });
    installer.join();

    // Nothing happened on the calling thread ...
    EXPECT_TRUE (fx.existsAsFile());
    // Once the thread has joined, the file is still in place and no marker is saved, so none of
    // the work ran on the calling thread.
    EXPECT_FALSE (marker ("/rename/varnel"));

    // ... it all happens once the message loop runs.
    EXPECT_TRUE (pumpUntil ([] { return marker ("/rename_tg/varnel"); }));
    EXPECT_TRUE (marker ("/merge/varnel") && marker ("/rename/varnel"));
    before.expectNothingLost ({ { fx, library.getChildFile ("FX Presets/chorus/Warm.vrfxp") },
                                { likes, user().getChildFile ("likes.csv") } });

    // A call handed over after the manager has gone does nothing.
    std::thread late ([this] { manager().mergeContent (251439); });
    late.join();
    destroyManager();
    // Pumping must drain the queued call without touching the destroyed manager.
    EXPECT_TRUE (pumpUntilIdle());
}

//==============================================================================
TEST_F (MigrationTest, OldUserFilesMoveIntoTheFamilyUserFolder)
{
    // The old files are expected to land at the same relative path under the family's user folder.
    const auto dest = user();
    std::map<juce::File, juce::File> moved;
    const auto move = [&] (const juce::String& path, const juce::String& text)
    {
        const auto f = put (shared.getChildFile (path), text);
        moved[f] = dest.getChildFile (path);
        return f;
    };
    const auto stay = [&] (const juce::String& path) { return put (shared.getChildFile (path), "stays " + path); };

    move ("likes.csv", "likes");
    // List files are matched by name at any depth, as this nested one shows. The "stay" cases
    // below mark the limits.
    move ("Old Bank/BOOKMARKS.csv", "deep list");                  // list files at any depth
    move ("User presets/Lead.fxp", "lead");
    // The folder name matches whatever its letter case, and a file directly inside it moves.
    move ("Sounds/user samples/Kick.wav", "kick");                  // parent folder name, any letter case
    move (".hidden/user_tags.csv", "tags");
    // Only files directly inside the folders named above move; this file is one level deeper.
    stay ("User presets/Deeper/Pad.fxp");                           // only files directly in those folders
    stay ("history.csv");
    stay ("Skins/skin.png");

    // Files already at the destination.
    const auto busy = put (shared.getChildFile ("favorites.csv"), "mine");
    const auto busyTarget = put (dest.getChildFile ("favorites.csv"), "other");
    // juce::Time counts months from zero, which is why the log line checked below names the month
    // after the second.
    const juce::Time fixed (2021, 2, 14, 15, 4, 5, 0, true);
    ASSERT_TRUE (busyTarget.setLastModificationTime (fixed));
    // An empty file at the destination is replaced by the source, so this one is expected to move.
    const auto empty = move ("preferences.json", "prefs");
    put (dest.getChildFile ("preferences.json"), "");
    // Source and destination hold the same content. The expectation allows the source's content to
    // survive only at the destination.
    const auto twin = put (shared.getChildFile ("User samples/Snare.wav"), "snare");
    const auto twinTarget = put (dest.getChildFile ("User samples/Snare.wav"), "snare");
    moved[twin] = twinTarget;

    const TreeSnapshot before { content, shared };
    LogCapture log;
    // The product is added after the snapshot and the log capture, so the log starts with the
    // move's own header line.
    addProduct (230447, "VARNEL", "4.5.0");
    manager().moveUserContent (230447);

    const auto lines = log.lines();
    EXPECT_EQ (lines[0], "Installing Varnel 4.5.0 or later, moving user content to new folder");
    EXPECT_TRUE (lines.contains ("Attempting to move user file: " + shared.getChildFile ("likes.csv").getFullPathName()
                                 + " to " + dest.getChildFile ("likes.csv").getFullPathName()));
    // "other" is 5 bytes, which gives the size in the refusal line.
    EXPECT_TRUE (lines.contains ("Destination already exists with size 5 and date 14 Mar 2021 3:04:05pm"));
    EXPECT_TRUE (lines.contains ("Destination already exists but is 0 bytes, replacing"));

    // The refused file stays, and so does its counterpart; the empty target was replaced.
    EXPECT_TRUE (busy.existsAsFile());
    EXPECT_EQ (busyTarget.loadFileAsString(), "other");
    EXPECT_FALSE (empty.exists());
    EXPECT_EQ (dest.getChildFile ("preferences.json").loadFileAsString(), "prefs");
    // The third argument lists files whose content may change: preferences.json went from empty to
    // "prefs".
    before.expectNothingLost (moved, {}, { dest.getChildFile ("preferences.json") });

    // The next run finds only the refused file again.
    LogCapture again;
    manager().moveUserContent (230447);
    // Everything else has moved, so only the refused favorites file is tried again.
    EXPECT_EQ (again.lines ("Attempting to move user file: ").size(), 1);
}

TEST_F (MigrationTest, MergeCopiesNewerFilesOfThirtyTwoCharacterFolders)
{
    const auto folder = user();
    // Times are set one hour in the past, so that no time lies in the future.
    const auto base = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    // Dropping the milliseconds makes every time a whole second, so a file system that keeps only
    // seconds does not break the tie case. For example, 1234567 ms becomes 1234000 ms.
    const juce::Time then (base.toMilliseconds() / 1000 * 1000);
    const auto at = [&] (const juce::File& f, int seconds) { EXPECT_TRUE (f.setLastModificationTime (then + juce::RelativeTime::seconds (seconds))); return f; };

    // The first two files exist only in the source folder and are copied, keeping the subfolder:
    // Bank/nested.fxp lands at Bank/nested.fxp.
    at (put (folder.getChildFile (name32 + "/new.fxp"), "new"), 0);
    at (put (folder.getChildFile (name32 + "/Bank/nested.fxp"), "nested"), 0);
    // The source is newer, 10 seconds against 0, so it overwrites the target.
    at (put (folder.getChildFile (name32 + "/stale.fxp"), "newer source"), 10);
    const auto stale = at (put (folder.getChildFile ("stale.fxp"), "older target"), 0);
    // The target is newer, so the older source is not copied.
    at (put (folder.getChildFile (name32 + "/keep.fxp"), "older source"), 0);
    const auto keep = at (put (folder.getChildFile ("keep.fxp"), "newer target"), 10);
    // Equal times: a copy needs a strictly newer source, so the target stays.
    at (put (folder.getChildFile (name32 + "/tie.fxp"), "source"), 5);
    const auto tie = at (put (folder.getChildFile ("tie.fxp"), "target"), 5);
    // 31- and 33-character folder names are not merged.
    put (folder.getChildFile (name32.dropLastCharacters (1) + "/short.fxp"), "31");
    put (folder.getChildFile (name32 + "x/long.fxp"), "33");

    const TreeSnapshot before { content };
    LogCapture log;
    // The static merge is called directly on one family's user folder, without any product or
    // marker gate.
    ProductManager::copyFolderContents (folder);

    EXPECT_EQ (folder.getChildFile ("new.fxp").loadFileAsString(), "new");
    EXPECT_EQ (folder.getChildFile ("Bank/nested.fxp").loadFileAsString(), "nested");
    EXPECT_EQ (stale.loadFileAsString(), "newer source");
    EXPECT_EQ (keep.loadFileAsString(), "newer target");
    EXPECT_EQ (tie.loadFileAsString(), "target");
    EXPECT_FALSE (folder.getChildFile ("short.fxp").exists());
    EXPECT_FALSE (folder.getChildFile ("long.fxp").exists());

    const auto src = [&] (const char* n) { return folder.getChildFile (name32).getChildFile (n).getFullPathName(); };
    // Each decision is logged with the full source and target paths.
    EXPECT_TRUE (log.contains ("Copy " + src ("stale.fxp") + " to " + stale.getFullPathName()));
    EXPECT_TRUE (log.contains ("No need to copy " + src ("keep.fxp") + " to " + keep.getFullPathName()));
    EXPECT_TRUE (log.contains ("No need to copy " + src ("tie.fxp") + " to " + tie.getFullPathName()));

    // Nothing is deleted; the only changed file is the stale copy.
    before.expectNothingLost ({}, {}, { stale });
}

//==============================================================================
namespace
{
    struct Conversion
    {
        // Name of a legacy preset file placed in the scanned folder.
        const char* source;
        const char* target;   // relative to the module folder root; nullptr: stays
    };

    // Two routes lead to a module folder. A known prefix before the first blank maps to a module,
    // and the name after it is kept up to the first dot: "CH Warm Wide.vrf" becomes "chorus/Warm
    // Wide.vrfxp". Otherwise an extension that is a module name gives the folder, and the whole
    // base name is kept. A base name of "Default" becomes "0Default".
    const Conversion fxTable[] = {
        { "CH Warm Wide.vrf",       "chorus/Warm Wide.vrfxp" },
        { "AE1 Lush.insert",        "analog_ensemble_a/Lush.vrfxp" },
        { "ANA Meter.VRF",          "analyzer/Meter.vrfxp" },
        { "CH Name.old.vrf",        "chorus/Name.vrfxp" },            // cut at the first dot
        { "XX Thing.vrf",           nullptr },                        // prefix not in the table
        { "NoBlank.vrf",            nullptr },
        { "ch Lower.vrf",           nullptr },                        // prefixes are exact
        { "XX Tried.chorus",        "chorus/XX Tried.vrfxp" },
        { "Default.Chorus",         "Chorus/0Default.vrfxp" },        // the folder keeps the file's letter case
        { "My Default.eq",          "eq/My Default.vrfxp" },
        { "Wide.analog_phaser a",   "analog_phaser a/Wide.vrfxp" },
        { "Deep.ring_mod",          "ring_mod/Deep.vrfxp" },
        { "Pulse.vrt",              nullptr },                        // a trance-gate preset is not an FX preset
        { "Notes.txt",              nullptr },
    };
}

TEST_F (MigrationTest, FxPresetConversionTableWithCollisions)
{
    // The conversion runs twice. With an empty sub path, the library's FX Presets folder is itself
    // the module root. With "FX Presets/", the modules go into a subfolder of the user presets.
    for (const juce::String subPath : { "", "FX Presets/" })
    {
        SCOPED_TRACE (subPath);
        const auto folder = content.getChildFile (subPath.isEmpty() ? "library/FX Presets" : "user/User presets");
        const auto modules = subPath.isEmpty() ? folder : folder.getChildFile ("FX Presets");
        std::map<juce::File, juce::File> moved;

        for (const auto& row : fxTable)
        {
            // Each file holds its own name as its content, so no two sources are mistaken for one
            // another by content.
            const auto f = put (folder.getChildFile (row.source), row.source);
            if (row.target != nullptr)
                moved[f] = modules.getChildFile (row.target);
        }
        // Subfolders of the scanned folder are not looked into, so this file stays where it is.
        put (folder.getChildFile ("Sub/CH Nested.vrf"), "nested");   // not looked into

        // Collisions: the same preset is already there; another one of the same name (twice).
        const auto same = put (folder.getChildFile ("CH Same.vrf"), "same");
        moved[same] = put (modules.getChildFile ("chorus/Same.vrfxp"), "same");
        // "Other" and "Other (2)" are both taken by different content, so the third preset gets
        // the first free number, " (3)".
        put (modules.getChildFile ("chorus/Other.vrfxp"), "first");
        put (modules.getChildFile ("chorus/Other (2).vrfxp"), "second");
        const auto other = put (folder.getChildFile ("CH Other.vrf"), "third");
        moved[other] = modules.getChildFile ("chorus/Other (3).vrfxp");

        const TreeSnapshot before { folder };
        LogCapture log;
        ProductManager::convertFxPresetFolder (migration::modulePrefixTable(), migration::moduleExtensionList(), folder, subPath);

        for (const auto& row : fxTable)
            EXPECT_EQ (folder.getChildFile (row.source).existsAsFile(), row.target == nullptr) << row.source;
        EXPECT_FALSE (same.exists());
        EXPECT_TRUE (log.contains (folder.getChildFile ("CH Warm Wide.vrf").getFullPathName() + " >> "
                                   + modules.getChildFile ("chorus/Warm Wide.vrfxp").getFullPathName()));
        before.expectNothingLost (moved);
    }
}

TEST_F (MigrationTest, TranceGateConversionWithCollisions)
{
    const auto folder = content.getChildFile ("user/User presets");
    const auto modules = folder.getChildFile ("FX Presets/trancegate");
    std::map<juce::File, juce::File> moved;

    // "Default" gets the same "0" prefix as in the FX conversion, and the extension matches in any
    // letter case.
    moved[put (folder.getChildFile ("Default.vrt"), "d")] = modules.getChildFile ("0Default.vrfxp");
    moved[put (folder.getChildFile ("Gated Pad.VRT"), "g")] = modules.getChildFile ("Gated Pad.vrfxp");
    // The name is taken by different content, so the new preset is numbered " (2)" and the old one
    // is kept.
    moved[put (folder.getChildFile ("Chop.vrt"), "new chop")] = modules.getChildFile ("Chop (2).vrfxp");
    put (modules.getChildFile ("Chop.vrfxp"), "old chop");
    // Same name and same content: the source goes and the existing file is kept.
    moved[put (folder.getChildFile ("Twin.vrt"), "twin")] = put (modules.getChildFile ("Twin.vrfxp"), "twin");
    // An FX preset is not touched by the trance-gate conversion.
    const auto fx = put (folder.getChildFile ("CH Warm.vrf"), "fx");

    const TreeSnapshot before { folder };
    ProductManager::convertTranceGatePresetFolder (folder, "FX Presets/");

    EXPECT_TRUE (fx.existsAsFile());
    // The listing is the complete set, so no extra numbered copies were made.
    EXPECT_EQ (relativeFiles (modules), (juce::StringArray { "0Default.vrfxp", "Chop (2).vrfxp", "Chop.vrfxp", "Gated Pad.vrfxp", "Twin.vrfxp" }));
    before.expectNothingLost (moved);
}

TEST_F (MigrationTest, ConversionsNeitherFollowNorTouchALinkThatLeadsOut)
{
    // Folders of the user's outside the library and the user folder, each
    // reached through a link where the conversions read or write: the
    // library's "FX Presets" itself, or its "trancegate" module folder, and
    // the user's "FX Presets" module root. The first holds legacy presets
    // beside converted twins of the same content, which a conversion through
    // the link would rename or delete.
    const auto outside = juce::File (juce::String (sandbox())).getChildFile ("outside");
    // This folder holds legacy presets next to converted twins with the same content. A conversion
    // through the link would rename or delete them.
    const auto wholeFolder = outside.getChildFile ("fx presets");
    for (auto name : { "CH Warm.vrf", "chorus/Warm.vrfxp" })
        put (wholeFolder.getChildFile (name), "warm");
    for (auto name : { "Pulse.vrt", "trancegate/Pulse.vrfxp" })
        put (wholeFolder.getChildFile (name), "pulse");
    for (auto name : { "Default.trancegate", "Default.vrt" })
        put (wholeFolder.getChildFile (name), "default");
    // The outside folder that stands in for the library's trance-gate module folder in the second
    // variant.
    const auto gates = put (outside.getChildFile ("gates/0Default.vrfxp"), "gate").getParentDirectory();
    // The outside folder that stands behind the user's "FX Presets" module root; it already holds
    // a chorus module folder.
    const auto userModules = put (outside.getChildFile ("user modules/chorus/Mine.vrfxp"), "mine").getParentDirectory().getParentDirectory();
    const auto outsideFiles = relativeFiles (outside);
    const TreeSnapshot outsideBefore { outside };
    // Refusal lines name the link's real target, resolved here the same way for comparison.
    const auto real = [] (const juce::File& f) { return platform::realLocation (f).getFullPathName(); };

    const auto fxPresets = library.getChildFile ("FX Presets");
    const auto userPresets = user().getChildFile ("User presets");

    // The first variant makes the library's whole "FX Presets" folder a link; the second makes
    // only its "trancegate" module folder a link. The user's module root is a link in both
    // variants.
    for (const bool trancegateLinked : { false, true })
    {
        SCOPED_TRACE (trancegateLinked ? "the trance-gate folder is the link" : "FX Presets is the link");
        library.deleteRecursively();   // links are removed, never followed
        user().deleteRecursively();

        if (trancegateLinked)
        {
            put (fxPresets.getChildFile ("Default.vrt"), "gate");
            put (fxPresets.getChildFile ("Gated.vrt"), "gated");
            put (fxPresets.getChildFile ("CH Inside.vrf"), "inside");
            // The library's own presets sit beside the link. The FX preset can be converted inside
            // the library, while the trance-gate presets would have to go through the link.
            ASSERT_TRUE (gates.createSymbolicLink (fxPresets.getChildFile ("trancegate"), true));
        }
        else
        {
            ASSERT_TRUE (library.createDirectory());
            ASSERT_TRUE (wholeFolder.createSymbolicLink (fxPresets, true));
        }
        put (userPresets.getChildFile ("CH Mine.vrf"), "mine");
        // The user's legacy FX preset would be converted into "chorus" under this link, outside
        // the user folder.
        ASSERT_TRUE (userModules.createSymbolicLink (userPresets.getChildFile ("FX Presets"), true));
        const auto userBefore = relativeFiles (user());

        // A catalogue that raises the flagship past both conversions' versions.
        for (auto key : { "rename", "rename_tg" })
            settings->data.getDynamicObject()->removeProperty (key);
        LogCapture log;
        // The catalogue lists 251439 at 5.3.7, which passes both conversion gates, so the
        // maintenance run performs them.
        ProductManagerTestAccess::deliverCatalogue (manager(), R"({
            "families": [11], "familyNames": { "11": "VARNEL" }, "categories": { "11": ["main"] },
            "data": { "11": { "main": [ { "PRODUCT_ID": 251439, "FAMILY": "VARNEL", "VERSION": "5.3.7" } ] } }
        })");
        ProductManagerTestAccess::waitForMaintenance (manager());
        // The markers are set even though the conversions refused the links.
        ASSERT_TRUE (marker ("/rename/varnel") && marker ("/rename_tg/varnel"));

        // Nothing outside moved, deleted or added, and every link stays.
        EXPECT_EQ (relativeFiles (outside), outsideFiles);
        outsideBefore.expectNothingLost();
        EXPECT_TRUE (userPresets.getChildFile ("FX Presets").isSymbolicLink());
        EXPECT_EQ (relativeFiles (user()), userBefore);

        // One line for each link a conversion would have gone through, however
        // many presets would have gone: the user's module folder once (only
        // the FX conversion has a preset for it), then either "FX Presets"
        // once for each conversion, or the trance-gate folder once.
        const auto userLine = "$varnel user folder$/User presets/FX Presets/chorus (" + real (userModules.getChildFile ("chorus")) + ")";
        // Only the refusal lines are kept, with the prefix removed.
        const auto refusals = log.lines ("Refused path through a link that leads outside its folder: ");
        if (trancegateLinked)
        {
            // The FX conversion refuses the user's chorus folder, and the trance-gate conversion
            // then refuses the library's trance-gate link once for both of its presets.
            EXPECT_EQ (refusals, (juce::StringArray { userLine, "$varnel$/FX Presets/trancegate (" + real (gates) + ")" }));
            EXPECT_TRUE (fxPresets.getChildFile ("trancegate").isSymbolicLink());
            // Inside the library, the FX preset was converted. The trance-gate presets stayed
            // unconverted because their target is the link.
            EXPECT_EQ (relativeFiles (fxPresets), (juce::StringArray { "Default.vrt", "Gated.vrt", "chorus/Inside.vrfxp" }));
        }
        else
        {
            const auto folderLine = "$varnel$/FX Presets (" + real (wholeFolder) + ")";
            // The FX conversion refuses the library's link and then the user's. The trance-gate
            // conversion, which runs later, refuses the library's link once more.
            EXPECT_EQ (refusals, (juce::StringArray { folderLine, userLine, folderLine }));
            EXPECT_TRUE (fxPresets.isSymbolicLink());
        }
    }
}

//==============================================================================
TEST_F (MigrationTest, CatalogueRunsTheMigrationsInOrderBeforeTheRenames)
{
    // A legacy FX preset among the old user files: it is moved first, then converted,
    // and a rename entry of the catalogue then finds the converted file.
    const auto legacy = put (shared.getChildFile ("User presets/CH Moved.vrf"), "moved");
    // This preset is converted to chorus/Warm.vrfxp, and the first rename entry then renames it to
    // "Warm Pad".
    const auto libraryFx = put (library.getChildFile ("FX Presets/CH Warm.vrf"), "warm");
    const auto meskarMerge = put (user ("meskar").getChildFile (name32 + "/m.fxp"), "m");
    const TreeSnapshot before { content, shared };

    // Each gate is reached by a different product: 230447 at 4.5.5 for the move and the merge,
    // 251439 at 5.3.7 for both conversions, and 227757 at 2.0.5 for the meskar merge.
    ProductManagerTestAccess::deliverCatalogue (manager(), R"({
        "families": [11, 12],
        "familyNames": { "11": "VARNEL", "12": "MESKAR" },
        "categories": { "11": ["main"], "12": ["main"] },
        "data": {
            "11": { "main": [ { "PRODUCT_ID": 230447, "FAMILY": "VARNEL", "VERSION": "4.5.5" },
                              { "PRODUCT_ID": 251439, "FAMILY": "VARNEL", "VERSION": "5.3.7" } ] },
            "12": { "main": [ { "PRODUCT_ID": 227757, "FAMILY": "MESKAR", "VERSION": "2.0.5" } ] }
        },
        "rename-list": [ "$varnel$/FX Presets/chorus/Warm.vrfxp > $varnel$/FX Presets/chorus/Warm Pad.vrfxp",
                         "$varnel$/FX Presets/chorus/Warm Pad.vrfxp" ]
    })");
    ProductManagerTestAccess::waitForMaintenance (manager());

    // The moved file was also converted into the user's module folder, so the conversion ran after
    // the move.
    const auto converted = user().getChildFile ("User presets/FX Presets/chorus/Moved.vrfxp");
    EXPECT_TRUE (converted.existsAsFile());
    // The meskar folder's 32-character subfolder was merged into its user folder.
    EXPECT_TRUE (user ("meskar").getChildFile ("m.fxp").existsAsFile());
    EXPECT_TRUE (marker ("/merge/varnel") && marker ("/merge/meskar") && marker ("/rename/varnel") && marker ("/rename_tg/varnel"));
    EXPECT_TRUE (library.getChildFile ("Presets/Factory Presets").isDirectory());   // the cleanup job ran
    // Both legacy files are accounted for only at their final places: one moved and converted, the
    // other converted and renamed.
    before.expectNothingLost ({ { legacy, converted },
                                { libraryFx, library.getChildFile ("FX Presets/chorus/Warm Pad.vrfxp") } });
    juce::ignoreUnused (meskarMerge);
}
