#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gin
{
    /** Draws SVG text, scaled uniformly to fit and centred, into a transparent
        ARGB software image of exactly width x height
        (an invalid image when either is not positive).

        May be called from any thread: parsing and drawing happen while the
        calling thread holds the message-thread lock, so the message loop must
        be running. Text that is not SVG gives the transparent image, and so does
        a call made when the lock cannot be had (the calling juce::Thread was
        asked to stop, or there is no message manager at all). */
    juce::Image rasterizeSVG (const juce::String& svgText, int width, int height);
}
