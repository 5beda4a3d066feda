/*
 * Defines the shared dialog scene: a guard that makes the toolkit look and feel JUCE's default
 * while it lives and hands back JUCE's own on destruction, a painted window to sit behind a
 * dialog, and the install-all question.
 */
#include "DialogScene.h"

namespace halvane::test
{
    ScopedToolkitLookAndFeel::ScopedToolkitLookAndFeel()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        // Cleared after the switch so that typefaces cached under the previous default are looked
        // up again.
        juce::Typeface::clearTypefaceCache();
    }

    ScopedToolkitLookAndFeel::~ScopedToolkitLookAndFeel()
    {
        // Passing nullptr returns JUCE to its built-in default look and feel.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }

    void BusyWindow::paint (juce::Graphics& g)
    {
        g.fillAll (juce::Colour (0xff191f26));
        g.setColour (juce::Colour (0xff13161b));
        g.fillRect (0, 0, 168, getHeight());
        g.setColour (juce::Colours::whitesmoke);
        g.setFont (juce::FontOptions (40.0f));
        g.drawText ("Plugin", 200, 30, 400, 50, juce::Justification::centredLeft);
        const juce::Colour cards[] = { juce::Colour (0xff01e789), juce::Colour (0xfffaa020), juce::Colour (0xffff662a),
                                       juce::Colour (0xff3366cc) };
        // Six cards 160 px apart from x = 200 cycle through the four colours, so the last two
        // repeat the first two.
        for (int i = 0; i < 6; ++i)
        {
            g.setColour (cards[i % 4]);
            g.fillRoundedRectangle ((float) (200 + i * 160), 420.0f, 137.0f, 197.0f, 6.0f);
        }
    }

    void setUpInstallAllQuestion (Tamsor::ModalDialog& dialog)
    {
        dialog.setup ("Install All", "Do you want to install all expansions for *Deep Space*?\n\n"
                                     "This would require an additoinal *12.4 GB* of space for *7* expansions.",
                      { "Cancel", "Install" });
    }
}
