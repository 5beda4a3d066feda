#include "FolderMap.h"

#include "modules/core/Logging.h"

namespace
{
    /** A path given without a placeholder is refused when it could name
        anything outside a folder of ours: absolute (also in Windows form) or
        climbing with "..". */
    bool hasParentSegment (const juce::String& path)
    {
        auto segments = juce::StringArray::fromTokens (path.replaceCharacter ('\\', '/'), "/", "");
        return segments.contains ("..");
    }

    bool looksAbsolute (const juce::String& path)
    {
        return path.startsWithChar ('/') || path.startsWithChar ('\\') || path.startsWithChar ('~')
            || (path.length() >= 2 && juce::CharacterFunctions::isLetter (path[0]) && path[1] == ':');
    }

    void refusePath (const juce::String& path)
    {
        Tamsor::Logging::logMessage ("Refused path outside its folder: " + path, Tamsor::LogLevel::warn);
    }
}

juce::String FolderMap::expand (const juce::String& path) const
{
    // No file can have a longer path, and walking one segment at a time (as
    // folder creation does) must stay shallow.
    constexpr size_t longestPath = 4096;
    if (path.getNumBytesAsUTF8() > longestPath)
    {
        refusePath (path.substring (0, 200) + "...");
        return {};
    }

    if (! path.containsChar ('$'))
    {
        if (looksAbsolute (path) || hasParentSegment (path))
        {
            refusePath (path);
            return {};
        }
        return path;
    }

    const std::pair<const juce::String, juce::String>* leading = nullptr;
    juce::String result = path;

    for (const auto& entry : placeholders)
    {
        if (path.startsWith (entry.first))
            leading = &entry;
        result = result.replace (entry.first, entry.second);
    }

    if (result.startsWithChar ('$'))
        return {};

    if (leading == nullptr)
    {
        // No token at the start: acceptable only when nothing was replaced at
        // all and the text is a plain relative path.
        if (result != path || looksAbsolute (path) || hasParentSegment (path))
        {
            refusePath (path);
            return {};
        }
        return path;
    }

    const auto& folder = leading->second;
    auto rest = result.substring (folder.length());

    // Listed names come from a program written for Windows: a backslash after
    // the folder separates as "/" does (here it would make a sibling's name).
    if (rest.containsChar ('\\'))
    {
        rest = rest.replaceCharacter ('\\', '/');
        result = folder + rest;
    }

    if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder) || ! result.startsWith (folder)
        || result.getNumBytesAsUTF8() > longestPath
        || (rest.isNotEmpty() && ! rest.startsWithChar ('/') && ! rest.startsWithChar ('\\'))
        || hasParentSegment (rest))
    {
        refusePath (path);
        return {};
    }

    return result;
}

juce::String FolderMap::expandConfined (const juce::String& path) const
{
    const auto expanded = expand (path);
    if (expanded.isEmpty())
        return {};

    // A path without a placeholder names no folder of ours: written as it
    // stands it would land wherever the process happens to run.
    if (! juce::File::isAbsolutePath (expanded))
    {
        refusePath (path);
        return {};
    }
    return expanded;
}

juce::File FolderMap::getVst2Folder() const
{
    return juce::File::isAbsolutePath (vst2Folder) ? juce::File (vst2Folder) : juce::File();
}

juce::String FolderMap::getFamilyFolder (const juce::String& family) const
{
    if (auto it = placeholders.find (tokenFor (family)); it != placeholders.end())
        return it->second;
    return {};
}
