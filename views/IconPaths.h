#pragma once

// The program's shared icon shapes. Each is drawn in a unit-sized box and
// filled; callers scale it to their area keeping its proportions.

#include <juce_graphics/juce_graphics.h>

extern const juce::Path queueIconPath;       // sidebar queue button
extern const juce::Path logoSymbolPath;      // the maker's logo mark
extern const juce::Path logoWordmarkPath;    // the maker's word mark
extern const juce::Path menuIconPath;        // header "Menu" buttons
extern const juce::Path searchIconPath;      // search box magnifier
extern const juce::Path settingsIconPath;    // sidebar settings button
extern const juce::Path downloadIconPath;    // download button ("Install" / "Update")
extern const juce::Path cancelIconPath;      // cancel and clear crosses
extern const juce::Path checkIconPath;       // download button at "Latest Version"
