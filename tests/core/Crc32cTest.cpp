// CRC-32C: known values, every alignment and short length against a bitwise
// reference, hardware and portable paths in agreement, and continued checksums.
#include "modules/core/Utilities.h"

#include <gtest/gtest.h>
#include <random>

namespace
{
    // Bit-at-a-time CRC-32C uses the reflected polynomial 0x82F63B78, an all-ones start value and
    // an all-ones final xor. It is slow but plain enough to check the other paths against.
    std::uint32_t bitwiseReference (const unsigned char* p, size_t n)
    {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i)
        {
            crc ^= p[i];
            for (int k = 0; k < 8; ++k)
                crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
        }
        return crc ^ 0xFFFFFFFFu;
    }

    // A seeded mt19937 makes each test's data the same on every run; seeds 1, 2 and 3 keep the
    // tests' buffers apart.
    std::vector<unsigned char> randomBytes (size_t n, unsigned seed)
    {
        std::mt19937 engine (seed);
        std::vector<unsigned char> v (n);
        for (auto& b : v)
            b = (unsigned char) engine();
        return v;
    }

    using Crc = juce::uint32 (*) (const void*, size_t, juce::uint32);
    // crc32c is overloaded (its MemoryBlock form is used below), so this wrapper gives the table a
    // single function of the Crc type.
    juce::uint32 dispatched (const void* d, size_t n, juce::uint32 p) { return crc32c (d, n, p); }
    const std::pair<const char*, Crc> implementations[] = {
        { "dispatched", dispatched }, { "portable", crc32cPortable }, { "hardware", crc32cHardware }
    };
}

TEST (Crc32c, KnownValues)
{
    const std::string digits = "123456789";
    const std::vector<unsigned char> zeros (32, 0), ones (32, 0xFF);
    for (auto& [name, crc] : implementations)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (crc (digits.data(), digits.size(), 0), 0xE3069283u);
        // A null pointer with length 0 gives 0, as does the empty MemoryBlock below.
        EXPECT_EQ (crc (nullptr, 0, 0), 0u);
        EXPECT_EQ (crc (zeros.data(), zeros.size(), 0), 0x8A9136AAu);
        EXPECT_EQ (crc (ones.data(), ones.size(), 0), 0x62A8AB43u);
    }
    // The two-argument call matches the three-argument call with a start value of 0.
    EXPECT_EQ (crc32c (digits.data(), digits.size()), 0xE3069283u);
    EXPECT_EQ (crc32c (juce::MemoryBlock (digits.data(), digits.size())), 0xE3069283u);
    EXPECT_EQ (crc32c (juce::MemoryBlock()), 0u);
}

TEST (Crc32c, EveryAlignmentAndShortLengthMatchesBitwise)
{
    const auto data = randomBytes (64 + 16, 1);
    // 16 start offsets times 65 lengths make 1040 cases, and each is checked in all three
    // implementations.
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t length = 0; length <= 64; ++length)
        {
            const auto expected = bitwiseReference (data.data() + offset, length);
            for (auto& [name, crc] : implementations)
                ASSERT_EQ (crc (data.data() + offset, length, 0), expected)
                    << name << " offset " << offset << " length " << length;
        }
}

TEST (Crc32c, HardwareAndPortableAgreeOnLongRandomData)
{
    if (! hasCrc32cInstruction())
        GTEST_LOG_ (INFO) << "no crc32 instruction here; the hardware path is the portable one";

    // Lengths around the interleaving blocks (3 x 8192 and 3 x 256 bytes).
    const auto data = randomBytes (3 * 8192 * 3 + 5016, 2);
    // The largest case is 78727 bytes from offset 7. It ends at 78734, inside the 78744-byte
    // buffer, as ASSERT_LE checks.
    for (size_t length : { 767u, 768u, 769u, 24575u, 24576u, 24577u, 49152u + 800u, 3u * 8192u * 3u + 4999u })
        for (size_t offset : { 0u, 1u, 3u, 7u })
        {
            ASSERT_LE (offset + length, data.size());
            const auto portable = crc32cPortable (data.data() + offset, length);
            EXPECT_EQ (crc32cHardware (data.data() + offset, length), portable) << length << "+" << offset;
            EXPECT_EQ (crc32c (data.data() + offset, length), portable);
        }
    // The whole buffer through the portable path must also equal the bitwise reference.
    EXPECT_EQ (crc32cPortable (data.data(), data.size()), bitwiseReference (data.data(), data.size()));
}

TEST (Crc32c, ContinuedChecksumsEqualOneShot)
{
    const auto data = randomBytes (70000, 3);
    const auto whole = crc32c (data.data(), data.size());
    for (auto& [name, crc] : implementations)
    {
        SCOPED_TRACE (name);
        // Splits at 0 and 70000 leave one part empty; the second call starts from the first part's
        // CRC.
        for (size_t split : { 0u, 1u, 7u, 4096u, 33333u, 69999u, 70000u })
            EXPECT_EQ (crc (data.data() + split, data.size() - split, crc (data.data(), split, 0)), whole) << split;

        // Streaming in uneven chunks, as downloads do.
        juce::uint32 running = 0;
        size_t pos = 0, chunk = 1;
        while (pos < data.size())
        {
            const auto n = std::min (chunk, data.size() - pos);
            running = crc (data.data() + pos, n, running);
            pos += n;
            // Chunks grow 1, 4, 13, 40 and onward. The first ten make 44281 bytes, and the
            // eleventh is cut to the remaining 25719.
            chunk = chunk * 3 + 1;
        }
        EXPECT_EQ (running, whole);
    }
}
