#pragma once

// The program's named colours and the state styles of the product cards.

#include <juce_graphics/juce_graphics.h>

#include <unordered_map>

namespace Palette
{
    inline const juce::Colour base                { 0xff13161b };
    inline const juce::Colour backdropGlow        { 0xff143646 };
    inline const juce::Colour panel               { 0xff191f26 };
    inline const juce::Colour scrollbarThumb      { 0xff94aac2 };
    inline const juce::Colour scrollbarBackground { 0x66000000 };
    inline const juce::Colour buttonFill          { 0xff252f3a };
    inline const juce::Colour sidebarText         { 0xff94aac2 };
    inline const juce::Colour accent              { 0xfffaa020 };
    inline const juce::Colour text                { 0xff94aac2 };
    inline const juce::Colour headerButtonFill    { 0x26000000 };
    inline const juce::Colour headerButtonText    { 0xff94aac2 };
    inline const juce::Colour pluginHeaderShade   { 0x26000000 };
    inline const juce::Colour settingsPanel       { 0x26000000 };
    inline const juce::Colour queueButtonTrack    { 0xff0e1014 };

    inline const juce::Colour stateGreen  { 0xff01e789 };
    inline const juce::Colour statePink   { 0xffff00bb };
    inline const juce::Colour stateOrange { 0xfffaa020 };
    inline const juce::Colour stateRed    { 0xffff662a };

    /** The title bar and the window frame above the content. */
    inline const juce::Colour titleBar { 0xff252f3a };
    /** The bar of GUI_ProgressBar (red channel 0, unlike stateGreen). */
    inline const juce::Colour progressGreen { 0xff00e789 };
}

/** How a product card shows a product in one status or queue state. */
struct StateStyle
{
    juce::Colour labelColour;   // progress arc and its percentage
    juce::String text;          // action word of the card's pill
    juce::Colour textColour;    // colour of that word
    bool canDownload = false;
    bool canUninstall = false;
    bool canVerify = false;
};

/** Keyed by product::Status; used while a product is idle. */
extern std::unordered_map<int, StateStyle> productStateStyles;

/** Keyed by product::QueueState; used while a product is queued or busy. */
extern std::unordered_map<int, StateStyle> downloadStateStyles;

/** The colour with its brightness times 0.375 (hue, saturation and alpha kept):
    how the program draws what is disabled. */
juce::Colour dimmedWhenDisabled (juce::Colour colour);
