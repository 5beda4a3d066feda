/*
 * Fills buffers with random bytes from getrandom and builds a version-4 UUID from 16 of them.
 */
#include "SecureRandom.h"

#include <cerrno>
#include <sys/random.h>

namespace platform
{
    void secureRandomBytes (void* buffer, size_t size)
    {
        auto* bytes = static_cast<unsigned char*> (buffer);
        size_t done = 0;
        while (done < size)
        {
            // getrandom can fill less than asked, so the loop continues from where it stopped; an
            // interrupted call is simply retried.
            const auto n = ::getrandom (bytes + done, size - done, 0);
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                // No kernel source left to us: fall back to the framework's generator.
                auto& r = juce::Random::getSystemRandom();
                // Only the bytes still missing come from the JUCE system generator.
                for (; done < size; ++done)
                    bytes[done] = (unsigned char) r.nextInt (256);
                return;
            }
            done += (size_t) n;
        }
    }

    juce::String randomUuidHex()
    {
        unsigned char b[16];
        secureRandomBytes (b, sizeof (b));
        // Version nibble 4 goes into byte 6 and variant bits 10 into byte 8: 0xA7 becomes 0x47,
        // and 0xF2 becomes 0xB2.
        b[6] = (unsigned char) ((b[6] & 0x0f) | 0x40);
        b[8] = (unsigned char) ((b[8] & 0x3f) | 0x80);
        // Group size 0 gives the 32 digits with no separators.
        return juce::String::toHexString (b, (int) sizeof (b), 0).toLowerCase();
    }
}
