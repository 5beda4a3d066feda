#pragma once

// Fake plug-in binaries: filler bytes around a VS_FIXEDFILEINFO block that
// carries a file version, as the stand-in server's installer writes them.

#include <juce_core/juce_core.h>

namespace halvane::test
{
    /** Writes a binary at file (creating folders) whose file version is
        version ("a.b.c" or "a.b.c.d"); an empty version writes no block. */
    inline bool writeFakeBinary (const juce::File& file, const juce::String& version)
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < 300; ++i)
            out.writeByte ((char) (i * 7));

        if (version.isNotEmpty())
        {
            auto parts = juce::StringArray::fromTokens (version, ".", "");
            while (parts.size() < 4)
                parts.add ("0");
            const auto p = [&parts] (int i) { return (juce::uint32) parts[i].getIntValue() & 0xffff; };

            out.writeInt ((int) 0xFEEF04BD);          // signature, little-endian
            out.writeInt (0x00010000);                // structure version 1.0
            out.writeInt ((int) ((p (0) << 16) | p (1)));
            out.writeInt ((int) ((p (2) << 16) | p (3)));
            for (int i = 0; i < 9; ++i)
                out.writeInt (0);                     // the rest of the block
        }

        for (int i = 0; i < 100; ++i)
            out.writeByte ('Z');

        return file.getParentDirectory().createDirectory().wasOk()
            && file.replaceWithData (out.getData(), out.getDataSize());
    }
}
