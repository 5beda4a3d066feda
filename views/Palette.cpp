/*
 * Defines the two lookup tables that map a product's status or queue-state number to a card's
 * colours, action word and allowed actions. It also defines the helper that darkens a colour for
 * disabled drawing.
 */
#include "Palette.h"

namespace
{
    StateStyle row (juce::uint32 labelColour, const char* text, juce::uint32 textColour,
                    bool canDownload, bool canUninstall, bool canVerify)
    {
        // Converts the packed ARGB values into Colours and fills StateStyle in its field order:
        // label colour, text, text colour, then the three flags.
        return { juce::Colour (labelColour), text, juce::Colour (textColour), canDownload, canUninstall, canVerify };
    }
}

// Keys 0 to 5 cover the product statuses. Keys 3 to 5 are the states in which uninstall and verify
// are allowed.
std::unordered_map<int, StateStyle> productStateStyles {
    { 0, row (0xff000000, "unknown",       0xff666666, false, false, false) },
    { 1, row (0xff000000, "not available", 0xff666666, false, false, false) },
    { 2, row (0xff000000, "download",      0xff01e789, true,  false, false) },
    { 3, row (0xff00ff00, "installed",     0xff666666, false, true,  true) },
    { 4, row (0xffff0000, "update",        0xff01e789, true,  true,  true) },
    { 5, row (0xffff0000, "not available", 0xff666666, false, true,  true) },
};

std::unordered_map<int, StateStyle> downloadStateStyles {
    { 1, row (0xffff00bb, "unqueue", 0xffff662a, false, false, false) },
    { 2, row (0xff01e789, "cancel",  0xffff662a, false, false, false) },
    { 3, row (0xfffaa020, "",        0xfffaa020, false, false, false) },
    { 4, row (0xffff662a, "",        0xffff662a, false, false, false) },
};

juce::Colour dimmedWhenDisabled (juce::Colour colour)
{
    // Only brightness changes: a colour with brightness 0.8 becomes 0.3.
    return juce::Colour (colour.getHue(), colour.getSaturation(), colour.getBrightness() * 0.375f, colour.getFloatAlpha());
}
