#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "GUI_ProgressBar.h"
#include "ProgressFormatter.h"

/** The sidebar's "Queued..." tile: queue icon and title, the number of
    queued products in a badge, a thin progress bar and the downloaded size
    with the percentage. Follows the progress formatter. */
class GUI_QueueButton : public juce::TextButton
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2207101,   // the tile when neither on nor hovered
        selectedColourId   = 0x2207102,   // the tile when on (half alpha on hover)
        textColourId       = 0x2207103    // icon, texts and badge
    };

    GUI_QueueButton (ProgressFormatter& formatter, const juce::String& text);
    ~GUI_QueueButton() override;

    /** The count badge for a text of that width on a button of width w: a
        circle of 16 up to a 10 px text, a pill of corner 5 beyond. */
    struct Badge
    {
        juce::Rectangle<float> area;
        bool circle = true;
    };
    static Badge badgeFor (float textWidth, float w);

    GUI_ProgressBar& getProgressBar() noexcept { return progressBar; }

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    ProgressFormatter& formatter;
    GUI_ProgressBar progressBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_QueueButton)
};
