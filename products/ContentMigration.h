#pragma once

// File-tree work behind the flagship's content migrations, the factory content
// cleanup and the catalogue's renames. Everything here works on the folders it
// is given and on nothing else; the product manager decides which folders.

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace migration
{
    //==========================================================================
    // Moving without losing anything

    /** The first free sibling of target named stem + " (n)" + extension, n from 2. */
    juce::File nextFreeName (const juce::File& target);

    /** Both are files of the same size and the same bytes. */
    bool haveSameContent (const juce::File& a, const juce::File& b);

    /** Where a file moved to a target really goes: the target itself when
        nothing is there, nowhere (an invalid file) when the target is a file
        with the same content, else the next free name beside it. */
    juce::File placeFor (const juce::File& source, const juce::File& target);

    enum class MoveOutcome { moved, duplicateRemoved, failed };

    struct MoveResult
    {
        MoveOutcome outcome = MoveOutcome::failed;
        juce::File target;   // where the file is now (moved) or its twin (duplicateRemoved)
    };

    /** Moves source to target without ever replacing a file of other content:
        a target of the same content makes the source redundant and it is
        deleted; any other existing target makes the file take the next free
        name. Creates missing parent folders. */
    MoveResult moveWithoutReplacing (const juce::File& source, const juce::File& target);

    /** Replaces target with a copy of source; the old target stays whole when
        the copy fails. */
    bool copyOver (const juce::File& source, const juce::File& target);

    /** The files below a folder (recursive or not), symbolic links to folders
        not followed, sorted by path. */
    juce::Array<juce::File> filesIn (const juce::File& folder, bool recursive, bool skipHidden = false);

    /** The direct sub-folders of a folder, sorted by path. */
    juce::Array<juce::File> foldersIn (const juce::File& folder, bool skipHidden);

    //==========================================================================
    // Legacy user files and preset conversion

    /** Moves the flagship's user files (the list files and preferences at any
        depth, the files directly inside "User presets" and "User samples")
        from source to the same relative places below destination. */
    void moveLegacyUserFiles (const juce::File& source, const juce::File& destination);

    /** First word of a legacy FX preset name (with its blank) to its effect module. */
    const std::map<juce::String, juce::String>& modulePrefixTable();

    /** The extensions a legacy single-module preset may carry, in the order tried. */
    const juce::StringArray& moduleExtensionList();

    //==========================================================================
    // Factory content cleanup

    /** The flagship's old factory preset list: "<bank>/<preset>" entries
        relative to the presets folder, without ".fxp"; "*" at the end marks a
        name that also stands in another bank. Built from the embedded data
        file on first use and only read afterwards. */
    const juce::StringArray& factoryPresetList();

    /** The entries of a preset list text: one a line; empty lines, lines that
        begin with "#" and entries that would leave the presets folder are left out. */
    juce::StringArray parseFactoryPresetList (const juce::String& text);

    /** A folder name without its volume words (" Vol.1", "Vol.2", "Vol.3", any letter case). */
    juce::String withoutVolumeWords (const juce::String& folderName);

    /** The current name of a factory preset file (extension included). */
    juce::String currentPresetFileName (const juce::String& fileName);

    /** Asked before a file or folder is moved, renamed or deleted (and for
        the place it would go): false leaves it where it is. */
    using MayTouch = std::function<bool (const juce::File&)>;

    /** The four cleanup phases on a presets folder with the given preset
        list; nothing that mayTouch (when given) refuses is moved or deleted. */
    void cleanUpFactoryContent (const juce::File& presetsFolder, const juce::StringArray& factoryPresets,
                                const MayTouch& mayTouch = {});

    //==========================================================================
    // Renames

    using MovedList = std::vector<std::pair<juce::File, juce::File>>;

    /** Moves a file, or every file below a folder, to the new place and
        returns what really moved (pairs of old and new place). A file for
        which mayMove (when given) answers false stays where it is. */
    MovedList moveRenamedContent (const juce::File& oldPlace, const juce::File& newPlace, bool isFolder,
                                  const std::function<bool (const juce::File& from, const juce::File& to)>& mayMove = {});

    /** How the flagship's preset lists refer to a preset file: the path after
        its last "/Presets/", without ".fxp", followed by a double quote. */
    juce::String presetKey (const juce::String& path);

    /** Rewrites the references to moved ".fxp" files in "likes.csv",
        "history.csv" and "bookmarks.csv" of the user folder; a list file is
        written (with line feeds) only when one of its lines changed. */
    void rewritePresetLists (const juce::File& userFolder, const MovedList& moved);
}
