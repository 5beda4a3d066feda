/*
 * Moves and renames content from older layouts without replacing a file. moveWithoutReplacing
 * picks a free name, or drops a source identical to what is already at the target, and the other
 * functions build on it. moveLegacyUserFiles carries user lists and presets across.
 * cleanUpFactoryContent runs four phases in order over the presets folder, asking a MayTouch gate
 * before changing a path. moveRenamedContent records what it moved, and rewritePresetLists then
 * replaces the old preset paths inside the user's CSV lists.
 */
#include "ContentMigration.h"

#include "modules/platform/Platform.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"

#include "halvane_products_data.h"

using Tamsor::LogLevel;

namespace migration
{
namespace
{
    void log (const juce::String& message, LogLevel level)
    {
        Tamsor::Logging::logMessage (message, level);
    }

    // Sorting by full path makes each walk over a folder visit files in the same order, so names
    // picked by nextFreeName do not depend on the file system's listing order.
    juce::Array<juce::File> sorted (juce::Array<juce::File> files)
    {
        std::sort (files.begin(), files.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
        return files;
    }

    // Compared without regard to case, so "Likes.CSV" counts as a list file too.
    bool isListFileName (const juce::String& name)
    {
        for (auto known : { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json", "user_tags.csv" })
            if (name.equalsIgnoreCase (known))
                return true;
        return false;
    }

    /** The words of a text split at every blank; two blanks in a row give an empty word. */
    juce::StringArray wordsOf (const juce::String& text)
    {
        // Splits only at the space character: "a  b" gives "a", "" and "b", and an empty text
        // gives one empty word.
        juce::StringArray words;
        int start = 0;
        for (int i = 0; i <= text.length(); ++i)
        {
            if (i == text.length() || text[i] == ' ')
            {
                words.add (text.substring (start, i));
                start = i + 1;
            }
        }
        return words;
    }

    juce::String wordAt (const juce::StringArray& words, int index)
    {
        // An index past the end gives an empty word, so a short name never reads beyond the array.
        return index < words.size() ? words[index] : juce::String();
    }

    const std::map<juce::String, juce::String>& categoryPrefixTable()
    {
        // Maps an old two-letter category prefix to its current one; currentPresetFileName applies
        // it once to the first two letters of a name.
        static const std::map<juce::String, juce::String> table {
            { "FL", "WW" }, { "DS", "DL" }, { "BS", "BA" }, { "BT", "AR" }, { "CB", "BL" },
            { "DK", "DR" }, { "KB", "SY" }, { "VC", "VO" }, { "WB", "BA" },
        };
        return table;
    }

    // Skin archive names without their .zip extension, removed from the Skins folder beside the
    // presets folder.
    const char* const oldSkins[] = { "Banana [real]", "Blueberry [real]", "Cherry [real]", "Classic [real]",
                                     "Giant Y [real]", "Lime [real]", "Orange [real]" };

    //==========================================================================
    // The four phases of the factory content cleanup

    void flattenFactoryBanks (const juce::File& presets, const juce::StringArray& factoryPresets, const MayTouch& mayTouch)
    {
        presets.getChildFile ("Factory Presets").createDirectory();

        juce::StringArray missingBanks, banksToRemove;

        for (const auto& entry : factoryPresets)
        {
            const auto bank = entry.upToFirstOccurrenceOf ("/", false, false);
            // A bank found missing once is not checked again for its other entries.
            if (missingBanks.contains (bank))
                continue;

            if (! presets.getChildFile (bank).isDirectory())
            {
                missingBanks.add (bank);
                continue;
            }

            // Only banks that exist are offered for removal once their presets have moved.
            banksToRemove.addIfNotAlreadyThere (bank);

            auto sourceName = entry;
            auto targetName = entry;
            // A trailing * asks for " SL" on the name: "Pads/Warm*" moves Pads/Warm.fxp to Factory
            // Presets/Warm SL.fxp.
            if (entry.endsWithChar ('*'))
            {
                sourceName = entry.dropLastCharacters (1);
                targetName = sourceName + " SL";
            }
            targetName = "Factory Presets/" + targetName.fromFirstOccurrenceOf ("/", false, false);

            const auto source = presets.getChildFile (sourceName + ".fxp");
            const auto target = presets.getChildFile (targetName + ".fxp");
            // A preset already gone is skipped, and both the source and the target must pass the
            // gate.
            if (source.existsAsFile() && mayTouch (source) && mayTouch (target))
                moveWithoutReplacing (source, target);
        }

        for (const auto& bank : banksToRemove)
            if (const auto folder = presets.getChildFile (bank); mayTouch (folder))
                folder.deleteFile();   // only an empty folder goes
    }

    void dropVolumeWords (const juce::File& presets, const MayTouch& mayTouch)
    {
        for (const auto& folder : foldersIn (presets, true))
        {
            // "Bass Vol.1" becomes "Bass" and "Keys Vol.2" becomes "Keys 2"; a name that turns
            // empty, "." or ".." is left alone.
            const auto newName = withoutVolumeWords (folder.getFileName());
            if (newName.isEmpty() || newName == "." || newName == "..")
                continue;

            const auto target = presets.getChildFile (newName);
            // A change of letter case only, or no change at all, is not a rename here.
            if (target.getFullPathName().equalsIgnoreCase (folder.getFullPathName()))
                continue;

            // An empty folder of the new name gives way; a folder with content
            // or a file of that name stops the rename.
            if ((target.exists() && ! target.isDirectory()) || ! mayTouch (folder) || ! mayTouch (target))
                continue;

            folder.moveFileTo (target);
        }
    }

    void renamePresetFiles (const juce::File& presets, const MayTouch& mayTouch)
    {
        // Runs after dropVolumeWords, so the folders are listed again under their new names. Only
        // .fxp files directly inside each folder are renamed, and hidden files are skipped.
        for (const auto& folder : foldersIn (presets, true))
        {
            for (const auto& file : filesIn (folder, false, true))
            {
                if (! file.getFileExtension().equalsIgnoreCase (".fxp"))
                    continue;

                const auto newName = currentPresetFileName (file.getFileName());
                // A name with a path separator or a bare dot name would leave the folder, so it is
                // skipped.
                if (newName.isEmpty() || newName == "." || newName == ".." || newName.containsAnyOf ("/\\"))
                    continue;

                const auto target = folder.getChildFile (newName);
                // As above, a target that differs only in letter case is not a rename.
                if (! target.getFullPathName().equalsIgnoreCase (file.getFullPathName()) && mayTouch (file) && mayTouch (target))
                    moveWithoutReplacing (file, target);
            }
        }
    }

    void deleteOldSkins (const juce::File& presets, const MayTouch& mayTouch)
    {
        // The Skins folder is a sibling of the presets folder.
        const auto skins = presets.getParentDirectory().getChildFile ("Skins");
        for (auto name : oldSkins)
        {
            const auto file = skins.getChildFile (juce::String (name) + ".zip");
            if (file.existsAsFile() && mayTouch (file))
                file.deleteFile();
        }
    }
}

//==============================================================================
juce::File nextFreeName (const juce::File& target)
{
    const auto stem = target.getFileNameWithoutExtension();
    const auto extension = target.getFileExtension();

    // Counts up from 2: when "Warm.fxp" is taken this gives "Warm (2).fxp", then "Warm (3).fxp",
    // until a name that exists neither as a file nor as a folder.
    for (int n = 2;; ++n)
    {
        auto candidate = target.getSiblingFile (stem + " (" + juce::String (n) + ")" + extension);
        if (! candidate.exists())
            return candidate;
    }
}

bool haveSameContent (const juce::File& a, const juce::File& b)
{
    // Sizes are compared first, so files of different length are never read in full.
    return a.existsAsFile() && b.existsAsFile() && a.getSize() == b.getSize() && a.hasIdenticalContentTo (b);
}

juce::File placeFor (const juce::File& source, const juce::File& target)
{
    // An empty File means the target already holds identical content, so nothing needs to move.
    if (! target.exists())
        return target;
    if (haveSameContent (source, target))
        return {};
    return nextFreeName (target);
}

MoveResult moveWithoutReplacing (const juce::File& source, const juce::File& target)
{
    const auto place = placeFor (source, target);

    // The identical source is deleted and the result names the existing target, or reports failure
    // when the delete fails.
    if (place == juce::File())
        return { source.deleteFile() ? MoveOutcome::duplicateRemoved : MoveOutcome::failed, target };

    // Creates any parent folders the new place lacks.
    place.getParentDirectory().createDirectory();

    // The place is free, so the move replaces nothing; across drives the
    // file is copied keeping its date, then removed.
    if (platform::moveKeepingDates (source, place).ok())
        return { MoveOutcome::moved, place };

    // On failure the result names the source, where the file still is.
    return { MoveOutcome::failed, source };
}

bool copyOver (const juce::File& source, const juce::File& target)
{
    // A folder standing in the target's place is never overwritten.
    if (target.exists() && ! target.existsAsFile())
        return false;

    // The copy goes to a hidden temporary sibling first and replaces the target only once it is
    // complete.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    return platform::copyKeepingDates (source, temporary.getFile()).ok() && temporary.overwriteTargetFileWithTemporary();
}

juce::Array<juce::File> filesIn (const juce::File& folder, bool recursive, bool skipHidden)
{
    if (! folder.isDirectory())
        return {};

    // Symbolic links are not followed, and results come sorted by path.
    const int types = juce::File::findFiles | (skipHidden ? juce::File::ignoreHiddenFiles : 0);
    return sorted (folder.findChildFiles (types, recursive, "*", juce::File::FollowSymlinks::no));
}

juce::Array<juce::File> foldersIn (const juce::File& folder, bool skipHidden)
{
    if (! folder.isDirectory())
        return {};

    const int types = juce::File::findDirectories | (skipHidden ? juce::File::ignoreHiddenFiles : 0);
    return sorted (folder.findChildFiles (types, false, "*", juce::File::FollowSymlinks::no));
}

//==============================================================================
void moveLegacyUserFiles (const juce::File& source, const juce::File& destination)
{
    // Walks every file below the source, hidden ones included. A user file is a known list file or
    // any file directly inside a folder named "User presets" or "User samples", and it keeps its
    // relative path below the destination.
    for (const auto& file : filesIn (source, true))
    {
        const auto parentName = file.getParentDirectory().getFileName();
        const bool isUserFile = isListFileName (file.getFileName())
                             || parentName.equalsIgnoreCase ("User presets")
                             || parentName.equalsIgnoreCase ("User samples");
        if (! isUserFile)
            continue;

        auto target = destination.getChildFile (file.getRelativePathFrom (source));
        log ("Attempting to move user file: " + file.getFullPathName() + " to " + target.getFullPathName(), LogLevel::info);

        const auto folder = target.getParentDirectory();
        // A failure is only logged; the move below is still attempted and logs its own failure.
        if (! folder.createDirectory())
            log ("Could not create folder: " + folder.getFullPathName(), LogLevel::err);

        // A non-empty file already in place is never replaced: with the same content the source is
        // deleted, and otherwise both stay and the conflict is logged.
        if (target.existsAsFile() && target.getSize() > 0)
        {
            if (haveSameContent (file, target))
            {
                if (file.deleteFile())
                    log ("Destination already holds the same file, removed " + file.getFullPathName(), LogLevel::info);
                continue;
            }

            log (juce::String ("Destination already exists with size %d and date ").replace ("%d", juce::String (target.getSize()))
                     + target.getLastModificationTime().toString (true, true, true, false),
                 LogLevel::err);
            continue;
        }

        // An empty file in place is deleted and the source moved over it.
        if (target.existsAsFile())
        {
            target.deleteFile();
            log ("Destination already exists but is 0 bytes, replacing", LogLevel::info);
        }
        else if (target.exists())
        {
            target = nextFreeName (target);   // never put a folder aside for a file
        }

        if (const auto moved = platform::moveKeepingDates (file, target); ! moved.ok())
        {
            log ("Could not move file: " + file.getFullPathName() + " to " + target.getFullPathName(), LogLevel::err);
            log ("Not moved: " + moved.error, LogLevel::err);
        }
    }
}

const std::map<juce::String, juce::String>& modulePrefixTable()
{
    // Maps module name prefixes to module names; each key includes its trailing blank, so "ACH "
    // and "CH " are distinct keys.
    static const std::map<juce::String, juce::String> table {
        { "CH ", "chorus" },           { "GA ", "gate" },              { "WM ", "wide_mono" },
        { "FL ", "flanger" },          { "CO ", "compressor" },        { "FZ ", "fuzzer" },
        { "PH ", "phaser" },           { "TB ", "talkbox" },           { "TU ", "tube" },
        { "EN ", "ensemble" },         { "LM ", "limiter" },           { "WW ", "wah_wah" },
        { "DG ", "degrader" },         { "OD ", "overdrive" },         { "RT ", "rotary" },
        { "DS ", "distortion" },       { "NS ", "noise" },             { "ACH ", "analog_chorus" },
        { "AP ", "analog_phaser_a" },  { "RZ ", "razor" },             { "AE1 ", "analog_ensemble_a" },
        { "ST ", "stereo_widener" },   { "MA ", "magnetic" },          { "AE2 ", "analog_ensemble_b" },
        { "RM ", "ringmod" },          { "AFL ", "analog_flanger" },   { "AP2 ", "analog_phaser_b" },
        { "ACO ", "analog_compressor" }, { "TOL ", "gain" },           { "PUN ", "puncher" },
        { "ANA ", "analyzer" },
    };
    return table;
}

const juce::StringArray& moduleExtensionList()
{
    static const juce::StringArray list {
        ".chorus", ".flanger", ".phaser", ".ensemble", ".degrader", ".distortion", ".analog_phaser a",
        ".stereo_widener", ".ring_mod", ".gate", ".compressor", ".talkbox", ".limiter", ".overdrive",
        ".noise", ".razor", ".magnetic", ".wide_mono", ".fuzzer", ".tube", ".wah_wah", ".rotary",
        ".analog_chorus", ".analog_ensemble_a", ".analog_ensemble_b", ".analog_flanger", ".analog_phaser_b",
        ".analog_compressor", ".gain", ".puncher", ".analyzer", ".eq", ".trancegate", ".filter", ".delay",
        ".reverb", ".impulse", ".glitch", ".otter", ".boost", ".follower", ".ducker", ".vinylizer",
        ".bucket_delay", ".vowel_filter", ".particle", ".hex_eq", ".shape",
    };
    return list;
}

//==============================================================================
juce::StringArray parseFactoryPresetList (const juce::String& text)
{
    juce::StringArray entries;

    for (const auto& line : juce::StringArray::fromLines (text))
    {
        // Blank lines and lines starting with # are skipped.
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        const auto segments = juce::StringArray::fromTokens (line, "/\\", "");
        // Segments are split at both kinds of slash. An absolute entry, or one with a "." or ".."
        // segment, is logged and dropped, so "../Bank/X" and "\Bank\X" both go.
        if (line.startsWithChar ('/') || line.startsWithChar ('\\') || segments.contains ("..") || segments.contains ("."))
        {
            log ("Factory preset list entry left out: " + line, LogLevel::warn);
            continue;
        }

        entries.add (line);
    }

    return entries;
}

const juce::StringArray& factoryPresetList()
{
    // Built once, at the first call, from the embedded list; later calls get the same list, which
    // is empty when the data is missing.
    static const juce::StringArray list = []
    {
        int size = 0;
        const auto* data = ProductsData::get ("varnel-factory-presets.txt", size);
        if (data == nullptr)
            return juce::StringArray();
        return parseFactoryPresetList (juce::String::fromUTF8 (reinterpret_cast<const char*> (data), size));
    }();
    return list;
}

juce::String withoutVolumeWords (const juce::String& folderName)
{
    // Case is ignored in each replacement. " Vol.1" goes with its leading blank, while "Vol.2" and
    // "Vol.3" become the bare digit.
    return folderName.replace (" Vol.1", "", true)
                     .replace ("Vol.2", "2", true)
                     .replace ("Vol.3", "3", true);
}

juce::String currentPresetFileName (const juce::String& fileName)
{
    // Only the first two letters are uppercased, so an old "xp" or "fl" prefix is still recognised
    // below.
    auto name = fileName.substring (0, 2).toUpperCase() + fileName.substring (2);

    if (name.startsWith ("XP"))
    {
        // After "XP" and the character that follows it, the first word is a tag and the second a
        // category: "XP lead sy Big Saw.fxp" gives "SY [lead] Big Saw.fxp".
        const auto words = wordsOf (name.substring (3));
        juce::StringArray rest;
        for (int i = 2; i < words.size(); ++i)
            rest.add (words[i]);
        name = wordAt (words, 1).toUpperCase() + " [" + wordAt (words, 0) + "] " + rest.joinIntoString (" ");
    }

    // Ignoring case, "SYN Bass.fxp" becomes "SY Bass.fxp" and "DRM Kick.fxp" becomes "DR
    // Kick.fxp".
    if (name.startsWithIgnoreCase ("SYN "))
        name = "SY" + name.substring (3);
    else if (name.startsWithIgnoreCase ("DRM "))
        name = "DR" + name.substring (3);

    const auto& prefixes = categoryPrefixTable();
    // One lookup only: "FL Pluck.fxp" becomes "WW Pluck.fxp", and the new prefix is not looked up
    // again.
    if (auto it = prefixes.find (name.substring (0, 2).toUpperCase()); it != prefixes.end())
        name = it->second + name.substring (2);

    // A case-sensitive match; only the last pair of parentheses goes, so "Arp (120 BPM).fxp"
    // becomes "Arp 120 BPM.fxp".
    if (name.matchesWildcard ("*(*BPM)*", false))
    {
        const auto before = name.upToLastOccurrenceOf ("(", false, false);
        const auto inside = name.fromLastOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        const auto after = name.fromLastOccurrenceOf (")", false, false);
        name = before + inside + after;
    }

    return name;
}

void cleanUpFactoryContent (const juce::File& presetsFolder, const juce::StringArray& factoryPresets, const MayTouch& mayTouch)
{
    if (presetsFolder == juce::File())
        return;

    const MayTouch anything = [] (const juce::File&) { return true; };
    // A missing gate lets every path be touched. The phases run in this order because each later
    // one lists the names left by the one before.
    const auto& allowed = mayTouch ? mayTouch : anything;
    flattenFactoryBanks (presetsFolder, factoryPresets, allowed);
    dropVolumeWords (presetsFolder, allowed);
    renamePresetFiles (presetsFolder, allowed);
    deleteOldSkins (presetsFolder, allowed);
}

//==============================================================================
MovedList moveRenamedContent (const juce::File& oldPlace, const juce::File& newPlace, bool isFolder,
                              const std::function<bool (const juce::File&, const juce::File&)>& mayMove)
{
    MovedList moved;

    // Only files actually moved are recorded; a source refused by mayMove, dropped as a duplicate
    // or failing to move is left out.
    const auto moveOne = [&moved, &mayMove] (const juce::File& from, const juce::File& to)
    {
        if (mayMove && ! mayMove (from, to))
            return;

        const auto result = moveWithoutReplacing (from, to);
        if (result.outcome == MoveOutcome::moved)
            moved.emplace_back (from, result.target);
    };

    if (isFolder)
    {
        if (! oldPlace.isDirectory())
            return moved;

        // Each file keeps its relative path below the new place, so the folder tree is rebuilt
        // there.
        for (const auto& file : filesIn (oldPlace, true))
            moveOne (file, newPlace.getChildFile (file.getRelativePathFrom (oldPlace)));

        // A link stays as it is, and so does whatever it leads to.
        if (! oldPlace.isSymbolicLink())
        {
            // These two files could be all that keeps the old folder from being empty, so they are
            // deleted unless they are links.
            for (auto name : { ".DS_Store", "Thumbs.db" })
                if (const auto junk = oldPlace.getChildFile (name); ! junk.isSymbolicLink())
                    junk.deleteFile();
            oldPlace.deleteFile();   // only an empty folder goes
        }
    }
    else if (oldPlace.existsAsFile())
    {
        // A single file moves only when it exists as a file.
        moveOne (oldPlace, newPlace);
    }

    return moved;
}

juce::String presetKey (const juce::String& path)
{
    auto key = path;
    // Keeps the part after the last "/Presets/" (9 characters), cuts it at the first ".fxp" and
    // adds a double quote. ".../Presets/Pads/Warm.fxp" thus gives Pads/Warm followed by a quote,
    // which keeps it from matching inside Pads/Warm SL.
    if (const auto at = path.lastIndexOfIgnoreCase ("/Presets/"); at >= 0)
        key = path.substring (at + 9);
    if (const auto at = key.indexOfIgnoreCase (".fxp"); at >= 0)
        key = key.substring (0, at);
    return key + "\"";
}

void rewritePresetLists (const juce::File& userFolder, const MovedList& moved)
{
    if (userFolder == juce::File())
        return;

    std::vector<std::pair<juce::String, juce::String>> keys;
    // Only .fxp moves whose key changes are kept, so a move to the same relative place needs no
    // rewrite.
    for (const auto& [from, to] : moved)
    {
        if (! from.getFileExtension().equalsIgnoreCase (".fxp"))
            continue;

        auto oldKey = presetKey (from.getFullPathName());
        auto newKey = presetKey (to.getFullPathName());
        if (oldKey != newKey)
            keys.emplace_back (std::move (oldKey), std::move (newKey));
    }

    if (keys.empty())
        return;

    // Each old key is replaced in every line, keys taken in the order of the moved list. A file is
    // rewritten, its lines joined with "\n", only when something changed.
    for (auto name : { "likes.csv", "history.csv", "bookmarks.csv" })
    {
        const auto file = userFolder.getChildFile (name);
        if (! file.existsAsFile())
            continue;

        auto lines = juce::StringArray::fromLines (file.loadFileAsString());
        bool changed = false;

        for (const auto& [oldKey, newKey] : keys)
        {
            for (auto& line : lines)
            {
                if (line.contains (oldKey))
                {
                    line = line.replace (oldKey, newKey);
                    changed = true;
                }
            }
        }

        if (changed)
            overwriteFileWithText (file, lines.joinIntoString ("\n"));
    }
}
}
