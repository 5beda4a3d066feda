#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The sidebar's "Settings" entry: a gear and the text. */
class GUI_SettingsButton : public juce::TextButton
{
public:
    enum ColourIds
    {
        selectedColourId = 0x2207201,   // background when on (half alpha on hover)
        textColourId     = 0x2207202
    };

    explicit GUI_SettingsButton (const juce::String& text);

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    /** The rounded background of a sidebar entry: the selected colour when on,
        half of it under the mouse, nothing otherwise. */
    static void paintEntryBackground (juce::Graphics& g, juce::Button& button, juce::Colour selected,
                                      bool highlighted, bool down);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsButton)
};
