// The factory content cleanup of the flagship's old library and the
// catalogue's renames with the rewrite of the preset lists.

#include "MigrationTestSupport.h"

using namespace halvane::test;

namespace
{
    // The sixteen bank folders of the old library; every entry of the factory preset list must
    // name one of them before its first slash.
    const char* const banks[] = { "Arpeggios", "Bass", "Classical", "Dance Leads", "Epic Pads", "Fantasy And Dream",
                                  "Gated Pads", "Piano", "Plucked", "Single Layer Leads", "Single Layer Pads",
                                  "Single Layer Sequences", "Splits and Sequences", "Synthetic Brass",
                                  "Textures and FX", "Voice" };

    // Reads the list from the source tree named by HALVANE_SOURCE_DIR; with the variable unset,
    // the path is built from an empty string instead.
    juce::File presetListFile()
    {
        const auto* dir = std::getenv ("HALVANE_SOURCE_DIR");
        return juce::File (juce::String (dir != nullptr ? dir : "")).getChildFile ("products/data/varnel-factory-presets.txt");
    }

    /** Where the cleanup puts a factory preset of the list. */
    juce::String flatName (const juce::String& entry)
    {
        // The bank is dropped and a trailing '*' becomes " SL", so "Single Layer Sequences/AR
        // Clockworks*" gives "Factory Presets/AR Clockworks SL.fxp" and "Arpeggios/AR Clockworks"
        // gives "Factory Presets/AR Clockworks.fxp": the two entries stay apart.
        const auto name = entry.fromFirstOccurrenceOf ("/", false, false);
        return "Factory Presets/" + (name.endsWithChar ('*') ? name.dropLastCharacters (1) + " SL" : name) + ".fxp";
    }
}

// Runs the cleanup on a library folder inside the sandbox, built fresh by each test.
class MigrationCleanup : public ProductsTest
{
protected:
    void SetUp() override
    {
        // The base setup runs before sandbox() is read below.
        ProductsTest::SetUp();
        // The library's own path holds a volume word that must survive.
        library = juce::File (juce::String (sandbox())).getChildFile ("content/Varnel Vol.2 library");
        // All fixture files go below this folder; the library folder above it is checked
        // separately.
        presets = library.getChildFile ("Presets");
    }

    // The cleanup is given the presets folder as a path ending in a slash, the same form the
    // relative-path case uses.
    void cleanUp()   { ProductManager::cleanupVarnelContent (presets.getFullPathName() + "/"); }

    juce::File library, presets;
};

TEST_F (MigrationCleanup, PresetListIsTheDataFile)
{
    ASSERT_TRUE (presetListFile().existsAsFile());
    const auto& list = migration::factoryPresetList();
    // The list the cleanup uses must be exactly what parsing the data file yields, so editing the
    // file is enough to change it.
    EXPECT_EQ (list, migration::parseFactoryPresetList (presetListFile().loadFileAsString()));
    ASSERT_FALSE (list.isEmpty());

    for (const auto& entry : list)
    {
        const auto bank = entry.upToFirstOccurrenceOf ("/", false, false);
        // upToFirstOccurrenceOf returns the whole entry when it has no slash, so a bare bank name
        // would pass this check alone; the next check rules that out.
        EXPECT_TRUE (std::find (std::begin (banks), std::end (banks), bank) != std::end (banks)) << entry;
        EXPECT_TRUE (entry.containsChar ('/')) << entry;
    }
    // Both entries of this pair must be present so the cleanup's " SL" naming has both names to
    // keep apart.
    EXPECT_TRUE (list.contains ("Single Layer Sequences/AR Clockworks*"));
    EXPECT_TRUE (list.contains ("Arpeggios/AR Clockworks"));

    // Comments, empty lines and entries that would leave the presets folder are not entries.
    EXPECT_EQ (migration::parseFactoryPresetList ("# note\r\n\r\nBass/BA One\r\n../Skins/x\n/abs/y\nBass/./z\nPiano/PN Two"),
               (juce::StringArray { "Bass/BA One", "Piano/PN Two" }));
}

TEST_F (MigrationCleanup, PresetNameTable)
{
    // Old and new names in one bank. For "XP MyPack LD Wide Lead.fxp" the second word goes into
    // brackets and the third becomes the prefix, giving "LD [MyPack] Wide Lead.fxp"; a row whose
    // two names match must not move.
    const std::pair<const char*, const char*> table[] = {
        { "FL Pan Flute.fxp",              "WW Pan Flute.fxp" },
        { "fl Reed.fxp",                   "WW Reed.fxp" },
        { "syn Strings.fxp",               "SY Strings.fxp" },
        { "drm Loop.fxp",                  "DR Loop.fxp" },
        { "SYNTH Lead.fxp",                "SYNTH Lead.fxp" },                 // "SYN" needs the blank
        { "XP MyPack LD Wide Lead.fxp",    "LD [MyPack] Wide Lead.fxp" },
        { "xp Pack kb  Two.fxp",           "SY [Pack]  Two.fxp" },             // empty word kept; prefix table after
        { "XP Solo.fxp",                   " [Solo.fxp] " },                   // missing words count as empty
        { "BA Groove (128 BPM).fxp",       "BA Groove 128 BPM.fxp" },
        { "Groove (128 BPM).fxp",          "GRoove 128 BPM.fxp" },
        { "BA Groove (128 bpm).fxp",       "BA Groove (128 bpm).fxp" },        // the BPM test is case-sensitive
        { "BA Odd (1) (90 BPM) x.fxp",     "BA Odd (1) 90 BPM x.fxp" },        // only the last brackets go
        { "ab Thing.fxp",                  "ab Thing.fxp" },                   // a change of letter case only: stays
        { "wb Wobble.FXP",                 "BA Wobble.FXP" },
        { "VC Choir.fxp",                  "VO Choir.fxp" },
        { "FL Notes.txt",                  "FL Notes.txt" },                   // not a preset file
    };

    const auto bank = presets.getChildFile ("Names");
    std::map<juce::File, juce::File> moved;
    for (const auto& [from, to] : table)
        moved[put (bank.getChildFile (from), from)] = bank.getChildFile (to);

    const TreeSnapshot before { library };
    cleanUp();
    before.expectNothingLost (moved);
    // With every new name distinct, the same count means no file was dropped or added in the bank.
    EXPECT_EQ (relativeFiles (bank).size(), (int) std::size (table));
}

TEST_F (MigrationCleanup, FourPhasesOnAnOldLibrary)
{
    std::map<juce::File, juce::File> moved;
    const auto at = [this] (const juce::String& path) { return presets.getChildFile (path); };
    // Writes a file with the given text and records where the cleanup must leave it.
    const auto expectMove = [&] (const juce::String& from, const juce::String& text, const juce::String& to)
    {
        moved[put (at (from), text)] = at (to);
    };

    // Phase 1: every preset of the list in its bank, plus a user's preset and a name clash.
    for (const auto& entry : migration::factoryPresetList())
    {
        // The source drops the trailing '*', and each file holds its list entry as its text, which
        // the checks on the AR Clockworks pair read back.
        const auto source = entry.trimCharactersAtEnd ("*") + ".fxp";
        // This one entry lands at "(2)" because a user's file of the same flat name is written
        // into Factory Presets before the cleanup runs.
        expectMove (source, entry, entry == "Classical/CL Angels Harp" ? "Factory Presets/CL Angels Harp (2).fxp"
                                                                        : flatName (entry));
    }
    // A preset not on the list stays in its bank, which keeps the Bass folder alive.
    const auto own = put (at ("Bass/My Own.fxp"), "own");
    put (at ("Factory Presets/CL Angels Harp.fxp"), "a user's preset of that name");

    // Phase 2: volume words.
    expectMove ("Leads Vol.2/a.fxp", "a", "Leads 2/a.fxp");
    // The volume word goes with the blank before it, if any: "PadsVol.3" becomes "Pads3" and
    // "Leads Vol.2" becomes "Leads 2".
    expectMove ("PadsVol.3/b.fxp", "b", "Pads3/b.fxp");
    expectMove ("Keys VOL.2/k.fxp", "k", "Keys 2/k.fxp");
    // Volume one loses its word entirely, folding into the plain name.
    expectMove ("Brass Vol.1/x.fxp", "x", "Brass/x.fxp");
    at ("Brass").createDirectory();                          // an empty folder gives way
    put (at ("Strings Vol.1/s.fxp"), "s");
    // With content already in Strings, the Vol.1 folder is not merged into it and stays under its
    // old name.
    put (at ("Strings/t.fxp"), "t");                          // one with content does not
    // A hidden folder keeps its volume word.
    put (at (".Hidden Vol.1/h.fxp"), "h");

    // Phase 3: names, in a folder that phase 2 renames first.
    expectMove ("Leads Vol.1/FL Pan Flute.fxp", "1", "Leads/WW Pan Flute.fxp");
    // These files sit in a Vol.1 folder, so their expected places are in "Leads", after phase 2's
    // rename.
    expectMove ("Leads Vol.1/syn Strings.fxp", "2", "Leads/SY Strings.fxp");
    expectMove ("Leads Vol.1/XP MyPack LD Wide Lead.fxp", "3", "Leads/LD [MyPack] Wide Lead.fxp");
    expectMove ("Leads Vol.1/BA Groove (128 BPM).fxp", "4", "Leads/BA Groove 128 BPM.fxp");
    expectMove ("Leads Vol.1/Groove (128 BPM).fxp", "5", "Leads/GRoove 128 BPM.fxp");
    expectMove ("Leads Vol.1/ab Thing.fxp", "6", "Leads/ab Thing.fxp");
    // A hidden file and a file that is not a preset keep their names.
    expectMove ("Leads Vol.1/.FL Hidden.fxp", "7", "Leads/.FL Hidden.fxp");
    expectMove ("Leads Vol.1/FL Notes.txt", "8", "Leads/FL Notes.txt");
    // Same text at the old and the new name: one SY Pad remains.
    expectMove ("Leads Vol.1/KB Pad.fxp", "pad", "Leads/SY Pad.fxp");             // same preset: the old copy goes
    expectMove ("Leads Vol.1/SY Pad.fxp", "pad", "Leads/SY Pad.fxp");
    // Different texts: the user's file becomes "(2)" next to the factory one.
    expectMove ("Leads Vol.1/VC Choir.fxp", "mine", "Leads/VO Choir (2).fxp");    // another one: both stay
    expectMove ("Leads Vol.1/VO Choir.fxp", "factory", "Leads/VO Choir.fxp");
    // Not recorded as a move, so it is expected to stay directly in the presets folder.
    put (at ("FL Loose.fxp"), "directly in the presets folder");

    // Phase 4: old skins.
    const auto skins = library.getChildFile ("Skins");
    // Only zip archives with "[real]" in the name are removed; Mine.zip and the png remain.
    const juce::Array<juce::File> removed { put (skins.getChildFile ("Banana [real].zip"), "b"),
                                            put (skins.getChildFile ("Lime [real].zip"), "l") };
    put (skins.getChildFile ("Mine.zip"), "m");
    put (skins.getChildFile ("Orange [real].png"), "o");

    const TreeSnapshot before { library };
    cleanUp();

    before.expectNothingLost (moved, removed);
    EXPECT_TRUE (own.existsAsFile());
    // Banks emptied into Factory Presets and the renamed volume folders no longer exist.
    for (auto gone : { "Arpeggios", "Classical", "Single Layer Sequences", "Leads Vol.1", "Leads Vol.2", "PadsVol.3", "Brass Vol.1" })
        EXPECT_FALSE (at (gone).exists()) << gone;
    for (auto kept : { "Bass", "Strings Vol.1", ".Hidden Vol.1" })
        EXPECT_TRUE (at (kept).isDirectory()) << kept;
    // The library folder keeps its "Vol.2" although the presets folders lose theirs.
    EXPECT_TRUE (library.isDirectory());   // the part above the presets folder keeps its name

    // The flagship's own pair of the list, named in full.
    EXPECT_EQ (at ("Factory Presets/AR Clockworks.fxp").loadFileAsString(), "Arpeggios/AR Clockworks");
    EXPECT_EQ (at ("Factory Presets/AR Clockworks SL.fxp").loadFileAsString(), "Single Layer Sequences/AR Clockworks*");

    // A second run finds the library in its new layout and changes nothing.
    const auto layout = relativeFiles (library);
    // Running twice must leave names and contents unchanged.
    const TreeSnapshot after { library };
    cleanUp();
    EXPECT_EQ (relativeFiles (library), layout);
    after.expectNothingLost();
}

TEST_F (MigrationCleanup, MissingLibraryOnlyGetsTheFactoryFolder)
{
    cleanUp();
    EXPECT_EQ (relativeFiles (library), juce::StringArray());
    // With no library, the Factory Presets folder is the only thing created.
    EXPECT_TRUE (presets.getChildFile ("Factory Presets").isDirectory());

    LogCapture log;
    // A relative path is refused: nothing appears under the working directory and exactly one line
    // is logged.
    ProductManager::cleanupVarnelContent ("relative/Presets/");
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("relative").exists());
    EXPECT_EQ (log.lines().size(), 1);
}

//==============================================================================
class MigrationRenames : public ProductsTest
{
protected:
    void SetUp() override
    {
        ProductsTest::SetUp();
        const auto content = juce::File (juce::String (sandbox())).getChildFile ("content");
        library = content.getChildFile ("Varnel library");
        presets = library.getChildFile ("Presets");
        userFolder = content.getChildFile ("user/varnel");
        userFolder.createDirectory();

        // The family settings point the lists to userFolder, where renameContent reads and
        // rewrites them.
        Tamsor::JsonFile familyFile (ProductManager::getFamilySettingsFile ("varnel"));
        familyFile.set ("/user_folder", userFolder.getFullPathName());
        ASSERT_TRUE (familyFile.save());
        // Catalogue paths in the tests begin with "$varnel$", which resolves to the library.
        ProductManagerTestAccess::setPlaceholder (manager(), "$varnel$", library.getFullPathName());
    }

    juce::File list (const char* name) const   { return userFolder.getChildFile (name); }

    static juce::MemoryBlock bytes (const juce::File& f)
    {
        juce::MemoryBlock b;
        f.loadFileAsData (b);
        return b;
    }

    juce::File library, presets, userFolder;
};

TEST_F (MigrationRenames, MovedPresetsAreRenamedInTheLists)
{
    std::map<juce::File, juce::File> moved;
    const auto at = [this] (const juce::String& path) { return presets.getChildFile (path); };

    moved[put (at ("Old Bank/Warm.fxp"), "warm")] = at ("Factory Presets/Warm.fxp");
    moved[put (at ("Old/a.fxp"), "a")] = at ("New/a.fxp");
    // The same text is already at the target: the old copy goes and nothing remains to move.
    moved[put (at ("Old/b.fxp"), "b")] = put (at ("New/b.fxp"), "b");                  // already there: the old copy goes
    // Another file holds the target name, so this one is moved to "c (2)", and its list entry
    // follows to "New/c (2)".
    moved[put (at ("Old/c.fxp"), "mine")] = at ("New/c (2).fxp");                      // another file there: both stay
    put (at ("New/c.fxp"), "theirs");
    // List entries carry no extension; the upper-case ".FXP" file still has its entry rewritten.
    moved[put (at ("Old/sub/d.FXP"), "d")] = at ("New/sub/d.FXP");
    moved[put (at ("Old/.DS_Store"), "ds")] = at ("New/.DS_Store");
    // A file outside Presets is listed by its full path without ".fxp" and is rewritten to the new
    // full path.
    const auto loose = put (library.getChildFile ("Loose/x.fxp"), "x");
    moved[loose] = library.getChildFile ("Other/x.fxp");

    const auto bom = juce::String::fromUTF8 ("\xef\xbb\xbf");
    // Starts with a byte-order mark and ends lines with CRLF; the rewritten file has neither. "Old
    // Bank/Warm Pad" stays, as a longer name does not match "Old Bank/Warm".
    put (list ("likes.csv"), bom + "\"Old Bank/Warm\",1\r\n\"Old Bank/Warm Pad\",2\r\n\"Old/a\",3\r\n\"Old/b\",4\r\n"
                              "\"Old/c\",5\r\n\"Old/sub/d\",6\r\n\"" + loose.getFullPathName().dropLastCharacters (4) + "\",7\r\n");
    put (list ("history.csv"), "\"Unrelated/Preset\",1\r\n\"Old/b\",2\r\n");
    // Lines split by a lone CR are read as lines too and written back with LF.
    put (list ("bookmarks.csv"), "\"Old/a\"\r\"keep\"");
    // Raw bytes are kept to show the file is not rewritten when none of its entries changed.
    const auto historyBefore = bytes (list ("history.csv"));

    const TreeSnapshot before { library };
    auto& pm = manager();
    // Folder renames are written with trailing slashes; file renames name the file with its
    // extension.
    pm.renameContent ("$varnel$/Presets/Old Bank/Warm.fxp", "$varnel$/Presets/Factory Presets/Warm.fxp");
    pm.renameContent ("$varnel$/Presets/Old/", "$varnel$/Presets/New/");
    pm.renameContent ("$varnel$/Loose/x.fxp", "$varnel$/Other/x.fxp");

    before.expectNothingLost (moved);
    EXPECT_FALSE (at ("Old Bank/Warm.fxp").exists());
    // Only the files move; the emptied sub-folder keeps the old folder in place.
    EXPECT_TRUE (at ("Old/sub").isDirectory());   // an empty sub-folder keeps the old folder

    EXPECT_EQ (list ("likes.csv").loadFileAsString(),
               "\"Factory Presets/Warm\",1\n\"Old Bank/Warm Pad\",2\n\"New/a\",3\n\"Old/b\",4\n"
               "\"New/c (2)\",5\n\"New/sub/d\",6\n\"" + library.getChildFile ("Other/x").getFullPathName() + "\",7\n");
    EXPECT_NE (bytes (list ("likes.csv"))[0], (char) 0xef);   // no byte-order mark written back
    EXPECT_EQ (bytes (list ("history.csv")), historyBefore);   // nothing changed: not written
    EXPECT_EQ (list ("bookmarks.csv").loadFileAsString(), "\"New/a\"\n\"keep\"");

    // The same entries again find nothing to move and change nothing.
    const auto likes = bytes (list ("likes.csv"));
    // A second run of the folder rename must leave the list's bytes as they are.
    pm.renameContent ("$varnel$/Presets/Old/", "$varnel$/Presets/New/");
    EXPECT_EQ (bytes (list ("likes.csv")), likes);
}

TEST_F (MigrationRenames, RefusedEntriesAndFailedMovesLeaveEverythingAlone)
{
    const auto source = put (presets.getChildFile ("A/x.fxp"), "x");
    put (presets.getChildFile ("A/Inner/y.fxp"), "y");
    put (presets.getChildFile ("Blocked"), "a file where a folder would have to be");
    put (list ("likes.csv"), "\"A/x\",1\r\n\"A/Inner/y\",2\r\n");
    const auto likes = bytes (list ("likes.csv"));
    // The lists are in the snapshot as well, so a refused entry must not touch them either.
    const TreeSnapshot before { library, userFolder };

    // Each pair is refused: a move onto itself, a folder into its own sub-folder or onto its
    // parent, an unknown placeholder, an empty target, a climb out with "..", an absolute source,
    // and paths without a placeholder.
    const std::pair<const char*, const char*> refused[] = {
        { "$varnel$/Presets/A/",        "$varnel$/Presets/A/" },
        { "$varnel$/Presets/A/x.fxp",   "$varnel$/Presets/A/x.fxp" },
        { "$varnel$/Presets/A/",        "$varnel$/Presets/A/Inner/" },
        { "$varnel$/Presets/A/Inner/",  "$varnel$/Presets/A/" },
        { "$varnel$/Presets/A/x.fxp",   "$nowhere$/x.fxp" },
        { "$varnel$/Presets/A/x.fxp",   "" },
        { "$varnel$/Presets/A/x.fxp",   "$varnel$/../escape/x.fxp" },
        { "/etc/hostname",              "$varnel$/Presets/hostname" },
        { "Presets/A/x.fxp",            "Presets/B/x.fxp" },
    };
    for (const auto& [from, to] : refused)
    {
        LogCapture log;
        manager().renameContent (from, to);
        // Each refusal logs exactly one line beginning "Rename refused".
        EXPECT_EQ (log.lines ("Rename refused").size(), 1) << from << " > " << to;
    }

    // Moves that fail (a file stands where the new folder would be) record nothing.
    manager().renameContent ("$varnel$/Presets/A/x.fxp", "$varnel$/Presets/Blocked/x.fxp");
    // A file stands where the new folder would have to be made, so neither move happens.
    manager().renameContent ("$varnel$/Presets/A/", "$varnel$/Presets/Blocked/Sub/");

    EXPECT_TRUE (source.existsAsFile());
    EXPECT_EQ (bytes (list ("likes.csv")), likes);
    EXPECT_FALSE (juce::File (juce::String (sandbox())).getChildFile ("content/escape").exists());
    // Neither the library nor the lists changed.
    before.expectNothingLost();
}
