// The minidump reader of the crash reporter, in a file of its own so that the
// fuzzer can build it with coverage instrumentation.
#include "CrashReporter.h"

namespace Tamsor
{
    namespace
    {
        constexpr juce::uint32 minidumpSignature = 0x504D444Du;   // "MDMP"
        constexpr juce::uint32 moduleListStream = 4;
        constexpr juce::uint64 directoryEntrySize = 12;
        constexpr juce::uint64 moduleSize = 108;
    }

    bool CrashReporter::dumpHasVersion (const void* data, size_t size, const juce::String& wanted)
    {
        const auto* bytes = static_cast<const juce::uint8*> (data);
        const auto total = (juce::uint64) size;
        // True when [offset, offset + length) lies inside the buffer; offset <= total is tested
        // first, so total - offset cannot wrap around the way offset + length could.
        auto inside = [total] (juce::uint64 offset, juce::uint64 length)
        {
            return offset <= total && length <= total - offset;
        };
        auto read32 = [bytes] (juce::uint64 offset)   // callers check the range first
        {
            return juce::ByteOrder::littleEndianInt (bytes + offset);
        };

        // 32 bytes cover the header fields read below: the signature at 0, the stream count at 8
        // and the directory offset at 12.
        if (bytes == nullptr || size < 32 || read32 (0) != minidumpSignature)
            return false;

        const auto numberOfStreams = read32 (8);
        const auto directory = (juce::uint64) read32 (12);

        // Each directory entry is 12 bytes, with the stream type at 0 and the stream's offset at
        // 8; a huge stream count ends with false at the first entry past the end.
        for (juce::uint32 i = 0; i < numberOfStreams; ++i)
        {
            const auto entry = directory + directoryEntrySize * i;
            if (! inside (entry, directoryEntrySize))
                return false;
            if (read32 (entry) != moduleListStream)
                continue;

            const auto list = (juce::uint64) read32 (entry + 8);
            if (! inside (list, 4))
                return false;
            const auto numberOfModules = (juce::uint64) read32 (list);
            // One check covers every 108-byte module record, so the loop below reads offsets 20,
            // 32 and 36 of each without testing again; a 32-bit count times 108 cannot overflow 64
            // bits.
            if (! inside (list + 4, moduleSize * numberOfModules))
                return false;

            for (juce::uint64 m = 0; m < numberOfModules; ++m)
            {
                const auto module = list + 4 + moduleSize * m;
                const auto name = (juce::uint64) read32 (module + 20);
                // The name is only checked, not read: its 4-byte length and that many bytes after
                // it must lie inside, otherwise the whole dump is rejected.
                if (! inside (name, 4) || ! inside (name + 4, read32 (name)))
                    return false;

                const auto ms = read32 (module + 32), ls = read32 (module + 36);
                // Major and minor are the halves of the first version word and build is the upper
                // half of the second; e.g. ms = 0x00020005 and ls = 0x00070001 give "2.5.7", and
                // the lower half of ls is ignored.
                auto text = juce::String (ms >> 16) + "." + juce::String (ms & 0xffff) + "." + juce::String (ls >> 16);
                if (text == wanted)
                    return true;
            }
        }
        return false;
    }
}
