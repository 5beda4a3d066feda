#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The large section title ("Plugin", "Expansions", "Queue", "Settings"). */
class GUI_HeaderText : public juce::Label
{
public:
    using juce::Label::Label;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_HeaderText)
};
