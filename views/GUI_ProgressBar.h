#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A thin rounded bar: green up to the progress, the track after it. */
class GUI_ProgressBar : public juce::Component
{
public:
    GUI_ProgressBar();

    juce::Colour trackColour { juce::Colour (0xff242a3a).withAlpha (0.2f) };
    double progress = 0.0;   // 0 to 1, written by the owner

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ProgressBar)
};
