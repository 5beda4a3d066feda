#pragma once

// What the tests and their programs compare files by: a cheap hash of a
// file's bytes (FNV-1a) beside its size, and a manifest of the files a
// program made before a move (a line a file: a tag, the path below the
// tag's folder, the size and the hash, tab-separated), for the files found
// after it, at a place or in a drive's image.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace halvane::test
{
    inline juce::String contentHash (const juce::File& f)
    {
        juce::MemoryBlock data;
        f.loadFileAsData (data);
        std::uint64_t h = 1469598103934665603ULL;
        for (size_t i = 0; i < data.getSize(); ++i)
            h = (h ^ (unsigned char) data[i]) * 1099511628211ULL;
        return juce::String::toHexString ((juce::int64) h);
    }

    /** A file of a manifest: what it belongs to ("library", or the family
        it is a user file of), its path below that folder, its size and hash. */
    struct ManifestEntry
    {
        juce::String tag, path;
        juce::int64 size = 0;
        juce::String hash;
    };

    inline bool writeManifest (const juce::File& file, const std::vector<ManifestEntry>& entries)
    {
        juce::StringArray lines;
        for (const auto& e : entries)
            lines.add (e.tag + "\t" + e.path + "\t" + juce::String (e.size) + "\t" + e.hash);
        return file.replaceWithText (lines.joinIntoString ("\n") + "\n");
    }

    inline std::vector<ManifestEntry> readManifest (const juce::File& file)
    {
        std::vector<ManifestEntry> entries;
        for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
            if (const auto fields = juce::StringArray::fromTokens (line, "\t", ""); fields.size() == 4)
                entries.push_back ({ fields[0], fields[1], fields[2].getLargeIntValue(), fields[3] });
        return entries;
    }
}
