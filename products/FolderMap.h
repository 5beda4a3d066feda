#pragma once

#include "modules/platform/Platform.h"

#include <juce_core/juce_core.h>

#include <unordered_map>

/** The folders that listed paths are placed in: the placeholder tokens
    ("$tmp$", "$app$", "$<family>$") with their folders, and the VST2 folder.
    A plain value: the message thread owns the manager's copy, and every job
    works from a copy taken when it starts. */
struct FolderMap
{
    std::unordered_map<juce::String, juce::String> placeholders;
    juce::String vst2Folder;

    /** A path without "$" comes back unchanged unless it is absolute or climbs
        with ".."; otherwise every token is replaced by its folder. Empty (after
        a log line for a path that would leave its folder) when the result
        still begins with "$", when a token that is not at the start was
        replaced, when the rest climbs out of the leading token's folder, or
        when the path or its result is longer than 4096 bytes. */
    juce::String expand (const juce::String& path) const;

    /** The absolute path a listed path names inside its placeholder's folder;
        empty (after a log line) for anything else, a plain relative path or
        one with a character no name may hold (product::holdsUnfitCharacter) too. */
    juce::String expandConfined (const juce::String& path) const;

    /** True when place (where a listed path expanded to) stays inside the
        folder of the listed path's leading placeholder on disk as well:
        symbolic links on the way, and one at place itself, are followed to
        where they really lead. False (after a log line) for a link that leads
        out, a path without a placeholder of ours or a place that cannot be
        worked out: such a place is neither written nor deleted. */
    bool staysInside (const juce::String& listedPath, const juce::File& place) const;

    /** expandConfined, then staysInside: for a path that is written,
        renamed or deleted now. */
    juce::String expandConfinedOnDisk (const juce::String& path) const;

    /** The listed form ("$token$/rest") of an absolute place, after the
        placeholder whose folder holds it as text (the innermost one when
        folders nest); "$token$" alone for the folder itself. Empty when no
        folder of ours holds it. For clean-ups that find files on disk. */
    juce::String listedPathOf (const juce::File& place) const;

    /** staysInside for many places, working out the real path of each folder
        once. For one job on one thread; the map must outlive it. */
    class PlaceCheck
    {
    public:
        explicit PlaceCheck (const FolderMap& map) : folders (map) {}
        bool staysInside (const juce::String& listedPath, const juce::File& place);

        /** staysInside for a place found on disk (see listedPathOf); false,
            after the same log line, for one that no folder of ours holds. */
        bool staysInside (const juce::File& place);

        /** True when a clean-up may empty folder: on disk it lies inside the
            folder of the listed path's placeholder, and it is no placeholder's
            folder itself (a library folder, "$tmp$", "$app$"). False after a
            log line that names it. */
        bool mayCleanFolder (const juce::String& listedPath, const juce::File& folder);

    private:
        juce::String realFolder (const juce::String& folder);

        const FolderMap& folders;
        std::unordered_map<juce::String, juce::String> realFolders;
    };

    /** Why a listed file name can be no file of ours, or empty when it can
        be one: a name that ends in a separator or names its placeholder's
        folder itself names a folder, not a file; one with a part longer than
        the file system holds, longer as a whole than a path may be, or in a
        folder whose path leaves no room for the temporary file of its
        download (see Tamsor::partialFileStem) gives "Name too long for the
        file system: <name>" followed by the length and the limit in
        brackets. Asked before anything of the product is fetched. */
    juce::String fileNameProblem (const juce::String& listedPath) const;

    /** The longest name of one file or folder, in UTF-8 bytes. */
    static constexpr int longestName = platform::longestFileName;

    /** The longest path, in UTF-8 bytes. */
    static constexpr int longestPath = platform::longestPath;

    /** The first part of path (split at "/" and "\\") longer than longestName
        bytes; empty when there is none. */
    static juce::String overlongPart (const juce::String& path);

    static juce::String nameTooLongText (const juce::String& name)   { return "Name too long for the file system: " + name; }

    /** The VST2 folder when it is an absolute path, else none. */
    juce::File getVst2Folder() const;

    /** The folder of "$<family lower-cased>$", empty when there is none. */
    juce::String getFamilyFolder (const juce::String& family) const;

    static juce::String tokenFor (const juce::String& family)   { return "$" + family.toLowerCase() + "$"; }

private:
    const std::pair<const juce::String, juce::String>* soleLeadingToken (const juce::String& path) const;
};
