#include "FolderMap.h"
#include "ProductText.h"

#include "modules/core/Logging.h"
#include "modules/Network/MultiplexedCurl.h"
#include "modules/platform/Platform.h"

namespace
{
    /** A path given without a placeholder is refused when it could name
        anything outside a folder of ours: absolute (also in Windows form) or
        climbing with "..". */
    bool hasParentSegment (const juce::String& path)
    {
        // Segments end at "/" or "\\"; one that is exactly ".." climbs.
        int segmentLength = 0;
        bool onlyDots = true;
        for (auto p = path.getCharPointer();; ++p)
        {
            const auto c = *p;
            if (c == 0 || c == '/' || c == '\\')
            {
                if (segmentLength == 2 && onlyDots)
                    return true;
                if (c == 0)
                    return false;
                segmentLength = 0;
                onlyDots = true;
            }
            else
            {
                ++segmentLength;
                onlyDots = onlyDots && c == '.';
            }
        }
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

const std::pair<const juce::String, juce::String>* FolderMap::soleLeadingToken (const juce::String& path) const
{
    // The usual path, "$token$/rest" with no other "$" in it or in the
    // token's folder, while every token has the form "$name$": then no other
    // token can occur anywhere, and replacing them all one by one (below)
    // would only put the folder in front of the rest.
    if (! path.startsWithChar ('$'))
        return nullptr;

    const auto end = path.indexOfChar (1, '$');
    if (end < 1 || path.indexOfChar (end + 1, '$') >= 0)
        return nullptr;

    const auto it = placeholders.find (path.substring (0, end + 1));
    if (it == placeholders.end() || it->second.containsChar ('$'))
        return nullptr;

    for (const auto& entry : placeholders)
    {
        const auto& token = entry.first;
        if (token.length() < 3 || ! token.startsWithChar ('$') || token.indexOfChar (1, '$') != token.length() - 1)
            return nullptr;
    }

    return &*it;
}

juce::String FolderMap::expand (const juce::String& path) const
{
    // No file can have a longer path, and walking one segment at a time (as
    // folder creation does) must stay shallow.
    if (path.getNumBytesAsUTF8() > (size_t) longestPath)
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
    juce::String result;

    if (const auto* only = soleLeadingToken (path))
    {
        leading = only;
        result = only->second + path.substring (only->first.length());
    }
    else
    {
        result = path;
        for (const auto& entry : placeholders)
        {
            if (path.startsWith (entry.first))
                leading = &entry;
            result = result.replace (entry.first, entry.second);
        }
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
        || result.getNumBytesAsUTF8() > (size_t) longestPath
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
    // A control character or U+FFFD (what a NUL of the server's becomes) is
    // in no name of ours.
    if (product::holdsUnfitCharacter (path))
    {
        Tamsor::Logging::logMessage ("Refused a name that can be no file name: " + product::printableName (path),
                                     Tamsor::LogLevel::warn);
        return {};
    }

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

bool FolderMap::staysInside (const juce::String& listedPath, const juce::File& place) const
{
    return PlaceCheck (*this).staysInside (listedPath, place);
}

juce::String FolderMap::PlaceCheck::realFolder (const juce::String& folder)
{
    auto [it, added] = realFolders.try_emplace (folder);
    if (added)
        it->second = platform::realLocation (juce::File (folder)).getFullPathName();
    return it->second;
}

bool FolderMap::PlaceCheck::staysInside (const juce::String& listedPath, const juce::File& place)
{
    juce::String root;
    if (listedPath.startsWithChar ('$'))
        if (const auto end = listedPath.indexOfChar (1, '$'); end > 0)
            if (const auto it = folders.placeholders.find (listedPath.substring (0, end + 1)); it != folders.placeholders.end())
                if (juce::File::isAbsolutePath (it->second))
                    root = realFolder (juce::File (it->second).getFullPathName());

    // A link at the place itself leads on; otherwise the place is its real
    // folder and its own name.
    juce::String real;
    if (place.isSymbolicLink())
        real = platform::realLocation (place).getFullPathName();
    else if (const auto folder = realFolder (place.getParentDirectory().getFullPathName()); folder.isNotEmpty())
        real = (folder == "/" ? juce::String() : folder) + "/" + place.getFileName();

    if (root.isNotEmpty() && real.isNotEmpty()
        && (real == root || real.startsWith (root == "/" ? root : root + "/")))
        return true;

    Tamsor::Logging::logMessage ("Refused path through a link that leads outside its folder: " + listedPath
                                     + (real.isNotEmpty() ? " (" + real + ")" : juce::String()),
                                 Tamsor::LogLevel::warn);
    return false;
}

bool FolderMap::PlaceCheck::staysInside (const juce::File& place)
{
    const auto listed = folders.listedPathOf (place);
    if (listed.isNotEmpty())
        return staysInside (listed, place);

    Tamsor::Logging::logMessage ("Refused path outside every library folder: " + place.getFullPathName(),
                                 Tamsor::LogLevel::warn);
    return false;
}

bool FolderMap::PlaceCheck::mayCleanFolder (const juce::String& listedPath, const juce::File& folder)
{
    if (! staysInside (listedPath, folder))
        return false;

    const auto real = platform::realLocation (folder).getFullPathName();
    for (const auto& entry : folders.placeholders)
    {
        if (! juce::File::isAbsolutePath (entry.second) || realFolder (juce::File (entry.second).getFullPathName()) != real)
            continue;
        Tamsor::Logging::logMessage ("Left alone: " + folder.getFullPathName() + " is the folder of " + entry.first
                                         + " itself, not one of a product's",
                                     Tamsor::LogLevel::warn);
        return false;
    }
    return true;
}

juce::String FolderMap::listedPathOf (const juce::File& place) const
{
    const auto path = place.getFullPathName();
    const std::pair<const juce::String, juce::String>* best = nullptr;
    juce::String bestFolder;

    for (const auto& entry : placeholders)
    {
        if (! juce::File::isAbsolutePath (entry.second))
            continue;
        const auto folder = juce::File (entry.second).getFullPathName();
        const auto holds = path == folder || path.startsWith (folder == "/" ? folder : folder + "/");
        if (holds && (best == nullptr || folder.length() > bestFolder.length()))
        {
            best = &entry;
            bestFolder = folder;
        }
    }

    if (best == nullptr)
        return {};
    return best->first + path.substring (bestFolder == "/" ? 0 : bestFolder.length());
}

juce::String FolderMap::expandConfinedOnDisk (const juce::String& path) const
{
    const auto expanded = expandConfined (path);
    if (expanded.isEmpty() || ! staysInside (path, juce::File (expanded)))
        return {};
    return expanded;
}

juce::String FolderMap::overlongPart (const juce::String& path)
{
    const auto* text = path.toRawUTF8();
    size_t start = 0;
    for (size_t i = 0;; ++i)
    {
        const auto c = text[i];
        if (c != 0 && c != '/' && c != '\\')
            continue;
        if (i - start > (size_t) longestName)
            return juce::String::fromUTF8 (text + start, (int) (i - start));
        if (c == 0)
            return {};
        start = i + 1;
    }
}

juce::String FolderMap::fileNameProblem (const juce::String& listedPath) const
{
    const auto tooLong = [&listedPath] (const juce::String& why) { return nameTooLongText (listedPath) + " (" + why + ")"; };
    const auto bytes = [] (const juce::String& text) { return (int) text.getNumBytesAsUTF8(); };

    if (const auto part = overlongPart (listedPath); part.isNotEmpty())
        return tooLong ("a name in it is " + juce::String (bytes (part)) + " bytes long; a file or folder name may have at most "
                        + juce::String (longestName));

    if (bytes (listedPath) > longestPath)
        return tooLong ("it is " + juce::String (bytes (listedPath)) + " bytes long; a path may have at most "
                        + juce::String (longestPath));

    if (listedPath.endsWithChar ('/') || listedPath.endsWithChar ('\\'))
        return "\"" + listedPath + "\" names a folder, not a file";

    if (listedPath.startsWithChar ('$'))
    {
        if (const auto end = listedPath.indexOfChar (1, '$'); end > 0)
        {
            // "$token$" alone (or with separators after it) is the folder itself.
            const auto rest = listedPath.substring (end + 1);
            if (rest.removeCharacters ("/\\").isEmpty())
                return "\"" + listedPath + "\" names a folder, not a file";

            // The folder a name lands in counts too: the whole path must fit,
            // and beside the file the temporary file of its download (whose
            // name is cut to what fits, but keeps a character of it).
            if (const auto it = placeholders.find (listedPath.substring (0, end + 1)); it != placeholders.end())
            {
                const auto pathBytes = bytes (it->second) + bytes (rest);
                if (pathBytes > longestPath)
                    return tooLong ("its path on this computer would be " + juce::String (pathBytes)
                                    + " bytes long; a path may have at most " + juce::String (longestPath));

                const auto name = rest.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
                const auto folderBytes = pathBytes - bytes (name);   // with its separator
                if (folderBytes + Tamsor::partialFileNameExtra + 1 > longestPath)
                    return tooLong ("its folder's path on this computer is " + juce::String (folderBytes - 1)
                                    + " bytes long, which leaves no room for the temporary file of its download; a path may have at most "
                                    + juce::String (longestPath));
            }
        }
    }

    return {};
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
