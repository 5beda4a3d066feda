#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Flat header button with a text or an icon. Owners set the three colours
    and the icon directly. */
class GUI_Button : public juce::Button
{
public:
    explicit GUI_Button (const juce::String& name);

    juce::Colour background;
    juce::Colour foreground;
    juce::Path icon;

    /** The square the icon is drawn in: side min (20, width, height), centred. */
    static juce::Rectangle<float> iconArea (juce::Rectangle<float> bounds);

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Button)
};
