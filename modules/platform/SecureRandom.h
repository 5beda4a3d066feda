#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
    /** A random version-4 UUID from the kernel's random source, as 32
        lowercase hexadecimal digits without dashes. */
    juce::String randomUuidHex();

    /** Fills the buffer from the kernel's random source. */
    void secureRandomBytes (void* buffer, size_t size);
}
