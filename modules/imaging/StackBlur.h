#pragma once

// Stack Blur: a blur with triangular weights whose cost per pixel does not
// depend on the radius.

#include <juce_graphics/juce_graphics.h>

namespace gin
{
    /** Blurs an ARGB, RGB or single-channel image in place, every byte of a
        pixel (alpha included) on its own. Radii below 3 count as 2 and radii
        above 254 as 254. Other formats are left alone. Runs on the calling thread. */
    void applyStackBlur (juce::Image& img, unsigned int radius);
}
