#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The install and update button of a plug-in header: text, an icon at the
    right and a green fill growing with the progress. */
class GUI_DownloadButton : public juce::TextButton
{
public:
    explicit GUI_DownloadButton (const juce::String& text);

    juce::Path icon;
    double progress = 0.0;
    std::optional<juce::Colour> iconColour;

    /** The fill behind the button for its state. */
    static juce::Colour fillColour (bool highlightedOrDown, bool enabled);
    /** The text colour for its state: green while 0 < progress < 1. */
    static juce::Colour textColour (double progress, bool enabled);

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_DownloadButton)
};
