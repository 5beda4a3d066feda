#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The font of the component's look and feel for a weight (100 to 900) and height. */
juce::Font viewFont (juce::Component& component, int weight, float height);
