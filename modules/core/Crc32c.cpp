// CRC-32C: a portable slicing-by-8 version and one using the SSE4.2 crc32
// instruction over three interleaved streams, chosen once at run time.

#include "Utilities.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
 #include <cpuid.h>
 #include <nmmintrin.h>
 // Set on x86 and x86-64, where the SSE4.2 path and the cpuid check are built; elsewhere only the
 // portable code exists.
 #define HALVANE_CRC_X86 1
#else
 #define HALVANE_CRC_X86 0
#endif

namespace
{
    // The reflected Castagnoli polynomial: bits are processed lowest first, so every shift goes
    // right.
    constexpr std::uint32_t polynomial = 0x82F63B78u;

    // t[0][n] is the checksum step for byte n, and t[k][n] is that step followed by k zero bytes,
    // which lets eight bytes be folded with eight lookups.
    struct SliceTables
    {
        std::uint32_t t[8][256];

        SliceTables()
        {
            for (std::uint32_t n = 0; n < 256; ++n)
            {
                std::uint32_t c = n;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
                t[0][n] = c;
            }
            // Each further table advances the previous one by one zero byte.
            for (std::uint32_t n = 0; n < 256; ++n)
                for (int k = 1; k < 8; ++k)
                    t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xff];
        }
    };

    // Built on first use; a function-local static is initialised only once, even when several
    // threads call at the same time.
    const SliceTables& sliceTables()
    {
        static const SliceTables tables;
        return tables;
    }

    inline std::uint32_t load32 (const unsigned char* p)
    {
        std::uint32_t v;
        // memcpy reads unaligned data without undefined behaviour.
        std::memcpy (&v, p, 4);
        return v; // little-endian machines only, like the rest of the program
    }

    inline std::uint64_t load64 (const unsigned char* p)
    {
        std::uint64_t v;
        std::memcpy (&v, p, 8);
        return v;
    }

   #if HALVANE_CRC_X86
    //==========================================================================
    // Combining the three streams: a checksum is shifted over len zero bytes
    // with a 32x32 bit matrix over GF(2), applied by four byte tables.

    constexpr size_t longBlock = 8192;
    constexpr size_t shortBlock = 256;

    // Multiplies over GF(2): matrix[i] is the image of bit i, so the result is the XOR of the
    // columns whose bits are set in vector.
    std::uint32_t gf2MatrixTimes (const std::uint32_t* matrix, std::uint32_t vector)
    {
        std::uint32_t sum = 0;
        while (vector != 0)
        {
            if (vector & 1)
                sum ^= *matrix;
            vector >>= 1;
            ++matrix;
        }
        return sum;
    }

    // square becomes matrix applied twice, which doubles the number of zero bits it appends.
    void gf2MatrixSquare (std::uint32_t* square, const std::uint32_t* matrix)
    {
        for (int n = 0; n < 32; ++n)
            square[n] = gf2MatrixTimes (matrix, matrix[n]);
    }

    /** The operator that appends len zero bytes (len a power of two) to a checksum. */
    void zerosOperator (std::uint32_t* even, size_t len)
    {
        std::uint32_t odd[32];
        // These are the rows for one zero bit: bit 0 shifts out and brings in the polynomial, and
        // every bit n moves to bit n - 1.
        odd[0] = polynomial; // one zero bit
        std::uint32_t row = 1;
        for (int n = 1; n < 32; ++n)
        {
            odd[n] = row;
            row <<= 1;
        }
        gf2MatrixSquare (even, odd); // two zero bits
        gf2MatrixSquare (odd, even); // four zero bits
        // Each round squares twice; the first square of a round gives whole bytes.
        do
        {
            // For len = 256 the rounds give 1, 2, 4, ... 256 bytes; the square that reaches 256
            // lands in even with len 0 and returns here, while a last square that lands in odd is
            // copied below.
            gf2MatrixSquare (even, odd);
            len >>= 1;
            if (len == 0)
                return;
            gf2MatrixSquare (odd, even);
            len >>= 1;
        } while (len != 0);
        for (int n = 0; n < 32; ++n)
            even[n] = odd[n];
    }

    struct ShiftTable
    {
        std::uint32_t t[4][256];

        // The operator is linear, so applying it to a checksum equals the XOR of its images of the
        // four bytes taken separately; the tables hold those images.
        explicit ShiftTable (size_t len)
        {
            std::uint32_t op[32];
            zerosOperator (op, len);
            for (std::uint32_t n = 0; n < 256; ++n)
            {
                t[0][n] = gf2MatrixTimes (op, n);
                t[1][n] = gf2MatrixTimes (op, n << 8);
                t[2][n] = gf2MatrixTimes (op, n << 16);
                t[3][n] = gf2MatrixTimes (op, n << 24);
            }
        }

        // Returns crc advanced over len zero bytes.
        std::uint32_t shift (std::uint32_t crc) const
        {
            return t[0][crc & 0xff] ^ t[1][(crc >> 8) & 0xff] ^ t[2][(crc >> 16) & 0xff] ^ t[3][crc >> 24];
        }
    };

    const ShiftTable& longShift()  { static const ShiftTable table (longBlock);  return table; }
    const ShiftTable& shortShift() { static const ShiftTable table (shortBlock); return table; }

    __attribute__ ((target ("sse4.2")))
    std::uint64_t crcInterleaved (std::uint64_t crc0, const unsigned char*& nextRef, size_t& lenRef,
                                  const size_t block, const ShiftTable& shift)
    {
        const unsigned char* next = nextRef;
        size_t len = lenRef;
        // Each round checksums three adjacent blocks at once; block must be a multiple of 8, since
        // the inner loop steps 8 bytes and stops at end.
        while (len >= block * 3)
        {
            // These start at 0 because the checksum is linear: crc0 shifted over one block, XOR
            // the zero-started checksum of that block, equals crc0 continued through it.
            std::uint64_t crc1 = 0, crc2 = 0;
            const unsigned char* end = next + block;
            do
            {
                crc0 = _mm_crc32_u64 (crc0, load64 (next));
                crc1 = _mm_crc32_u64 (crc1, load64 (next + block));
                crc2 = _mm_crc32_u64 (crc2, load64 (next + 2 * block));
                next += 8;
            } while (next < end);
            crc0 = shift.shift ((std::uint32_t) crc0) ^ (std::uint32_t) crc1;
            crc0 = shift.shift ((std::uint32_t) crc0) ^ (std::uint32_t) crc2;
            // next has already passed the first block; the other two are skipped here.
            next += 2 * block;
            len -= 3 * block;
        }
        nextRef = next;
        lenRef = len;
        return crc0;
    }

    __attribute__ ((target ("sse4.2")))
    std::uint32_t crcHardware (std::uint32_t crc, const unsigned char* next, size_t len)
    {
        // Pre-inversion; the instruction itself works on the raw register.
        std::uint64_t crc0 = crc ^ 0xFFFFFFFFu;

        // Single bytes until next is 8-byte aligned.
        while (len > 0 && (reinterpret_cast<std::uintptr_t> (next) & 7) != 0)
        {
            crc0 = _mm_crc32_u8 ((std::uint32_t) crc0, *next++);
            --len;
        }

        // Three streams in parallel hide the instruction's latency; their
        // checksums are then combined by shifting over the following blocks.
        crc0 = crcInterleaved (crc0, next, len, longBlock, longShift());
        // E.g. 30000 aligned bytes: one long round takes 24576, seven short rounds of 768 take
        // 5376, and the last 48 go as six 8-byte steps.
        crc0 = crcInterleaved (crc0, next, len, shortBlock, shortShift());

        while (len >= 8)
        {
            crc0 = _mm_crc32_u64 (crc0, load64 (next));
            next += 8;
            len -= 8;
        }
        while (len > 0)
        {
            crc0 = _mm_crc32_u8 ((std::uint32_t) crc0, *next++);
            --len;
        }
        return (std::uint32_t) crc0 ^ 0xFFFFFFFFu;
    }

    bool cpuHasSse42()
    {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // __get_cpuid returns 0 when leaf 1 is unavailable, and SSE4.2 is then treated as absent.
        if (__get_cpuid (1, &eax, &ebx, &ecx, &edx) == 0)
            return false;
        return (ecx & bit_SSE4_2) != 0;
    }
   #endif

    std::uint32_t crcPortable (std::uint32_t crc, const unsigned char* p, size_t len)
    {
        const auto& t = sliceTables().t;
        crc ^= 0xFFFFFFFFu;

        // Single bytes until p is 4-byte aligned.
        while (len > 0 && (reinterpret_cast<std::uintptr_t> (p) & 3) != 0)
        {
            crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
            --len;
        }
        while (len >= 8)
        {
            // The checksum folds into the first four bytes; the oldest byte has seven bytes after
            // it in this group, so it takes t[7] and the newest takes t[0].
            const std::uint32_t one = load32 (p) ^ crc;
            const std::uint32_t two = load32 (p + 4);
            crc = t[7][one & 0xff] ^ t[6][(one >> 8) & 0xff] ^ t[5][(one >> 16) & 0xff] ^ t[4][one >> 24]
                ^ t[3][two & 0xff] ^ t[2][(two >> 8) & 0xff] ^ t[1][(two >> 16) & 0xff] ^ t[0][two >> 24];
            p += 8;
            len -= 8;
        }
        while (len > 0)
        {
            crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
            --len;
        }
        return crc ^ 0xFFFFFFFFu;
    }

    using CrcFunction = std::uint32_t (*) (std::uint32_t, const unsigned char*, size_t);

    // Hardware only when the CPU reports SSE4.2; every other case, non-x86 builds included, takes
    // the slicing version.
    CrcFunction chooseImplementation()
    {
       #if HALVANE_CRC_X86
        if (cpuHasSse42())
            return crcHardware;
       #endif
        return crcPortable;
    }

    CrcFunction implementation()
    {
        // Chosen once, at the first checksum.
        static const CrcFunction chosen = chooseImplementation();
        return chosen;
    }
}

juce::uint32 crc32cPortable (const void* data, size_t size, juce::uint32 previous)
{
    // With no bytes, previous comes back unchanged and data is not read, so a null pointer is
    // accepted here.
    if (size == 0)
        return previous;
    return crcPortable (previous, static_cast<const unsigned char*> (data), size);
}

juce::uint32 crc32cHardware (const void* data, size_t size, juce::uint32 previous)
{
    if (size == 0)
        return previous;
   #if HALVANE_CRC_X86
    // Falls back to the portable code when the instruction is absent, so this can be called on any
    // machine.
    if (hasCrc32cInstruction())
        return crcHardware (previous, static_cast<const unsigned char*> (data), size);
   #endif
    return crcPortable (previous, static_cast<const unsigned char*> (data), size);
}

bool hasCrc32cInstruction()
{
   #if HALVANE_CRC_X86
    static const bool has = cpuHasSse42();
    return has;
   #else
    return false;
   #endif
}

// previous is the checksum of the data before this chunk, so chunks can be fed in turn: crc32c(b,
// n, crc32c(a, m)) equals the checksum of a followed by b.
juce::uint32 crc32c (const void* data, size_t size, juce::uint32 previous)
{
    if (size == 0)
        return previous;
    return implementation() (previous, static_cast<const unsigned char*> (data), size);
}

// Starts from 0, the checksum of no bytes; "123456789" gives the standard check value 0xE3069283.
juce::uint32 crc32c (const void* data, size_t size)
{
    return crc32c (data, size, 0);
}

juce::uint32 crc32c (const juce::MemoryBlock& block)
{
    return crc32c (block.getData(), block.getSize(), 0);
}
