#pragma once

// What the tests and their programs compare a file's content by: a cheap
// hash of its bytes (FNV-1a), beside its size, in a manifest made before a
// move and for the files found after it, at a place or in a drive's image.

#include <juce_core/juce_core.h>

#include <cstdint>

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
}
