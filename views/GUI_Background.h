#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The backdrop glow behind the top-left of the main window's content. */
class GUI_Background : public juce::Component
{
public:
    GUI_Background();

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Background)
};
