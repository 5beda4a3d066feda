/*
 * Draws the sidebar queue tile from a shared progress formatter. A callback registered under this
 * button copies the formatter's fraction into the child bar, sets the wait text as the tooltip and
 * repaints. paintButton reads the formatter's texts and queue size directly. The destructor
 * removes the callback, so the formatter stops calling it once the tile is gone.
 */
#include "GUI_QueueButton.h"

#include "IconPaths.h"
#include "Palette.h"
#include "modules/gui/LookAndFeelBase.h"
#include "modules/core/Utilities.h"

namespace
{
    constexpr float cornerRadius = 8.0f;
    const juce::Rectangle<int> barBounds { 12, 40, 125, 2 };
    const juce::Rectangle<float> iconBox { 10.0f, 10.0f, 20.0f, 20.0f };
}

GUI_QueueButton::GUI_QueueButton (ProgressFormatter& f, const juce::String& text)
    : juce::TextButton (text), formatter (f)
{
    setColour (backgroundColourId, Palette::queueButtonTrack);
    setColour (selectedColourId, Palette::buttonFill);
    setColour (textColourId, Palette::sidebarText);

    progressBar.trackColour = juce::Colour (0xff242a3a).withAlpha (0.2f);
    progressBar.progress = 0.0;
    progressBar.setBounds (barBounds);
    addAndMakeVisible (progressBar);

    // Runs on each formatter update; an empty waiting text clears the tooltip, and any other has
    // its first letter raised.
    formatter.updateCallbacks[this] = [this]
    {
        progressBar.progress = formatter.progress;
        progressBar.repaint();
        const auto wait = formatter.waitingText;
        setTooltip (wait.isEmpty() ? juce::String() : upperFirst (wait));
        repaint();
    };
}

GUI_QueueButton::~GUI_QueueButton()
{
    formatter.updateCallbacks.erase (this);
}

GUI_QueueButton::Badge GUI_QueueButton::badgeFor (float textWidth, float w)
{
    // d is the text width plus 10, at least 20. A 6 px count gives d 20 and a 16 px circle at x w
    // - 28. A 24 px count gives d 34 and a 30 px wide pill at x w - 42.
    const float d = juce::jmax (textWidth + 10.0f, 20.0f);
    return { { w - d - 8.0f, 12.0f, juce::jmax (0.0f, d - 4.0f), 16.0f }, ! (textWidth + 10.0f > 20.0f) };
}

void GUI_QueueButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    auto background = findColour (backgroundColourId);
    // Being toggled on wins over hover; hover or press shows the selected colour at half alpha.
    if (getToggleState())
        background = findColour (selectedColourId);
    else if (highlighted || down)
        background = findColour (selectedColourId).withMultipliedAlpha (0.5f);
    g.setColour (background);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, cornerRadius);

    const auto textColour = findColour (textColourId);
    const auto font = Tamsor::getFont (*this, 500, 14.0f);
    g.setColour (textColour);
    g.setFont (font);
    g.fillPath (queueIconPath, queueIconPath.getTransformToScaleToFit (iconBox, true));
    g.drawText (getButtonText(), juce::Rectangle<float> (40.0f, 10.0f, w - 40.0f, 20.0f),
                juce::Justification::centredLeft, false);

    // The second line sits under the bar (y 40, 2 px high). The percentage is drawn at its right
    // edge in either case, in the title font and text colour.
    const juce::Rectangle<float> secondLine (10.0f, 43.0f, w - 20.0f, 20.0f);
    if (formatter.waitingShortText.isNotEmpty())
    {
        // Waiting for the server: said in short here, whole in the tooltip.
        g.setColour (Palette::stateOrange);
        g.setFont (Tamsor::getFont (*this, 500, 12.0f));
        g.drawText (formatter.waitingShortText, secondLine, juce::Justification::centredLeft, false);
        g.setColour (textColour);
        g.setFont (font);
    }
    else
    {
        g.drawText (formatter.downloadedText, secondLine, juce::Justification::centredLeft, false);
    }
    g.drawText (formatter.percentText, secondLine, juce::Justification::centredRight, false);

    // The badge is filled in the text colour and the count is drawn in the tile's background
    // colour, so it reads as a cut-out.
    const auto count = juce::String (formatter.queueSize);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, count, 0.0f, 0.0f);
    const auto badge = badgeFor (glyphs.getBoundingBox (0, -1, true).getWidth(), w);
    if (badge.circle)
        g.fillEllipse (badge.area);
    else
        g.fillRoundedRectangle (badge.area, 5.0f);
    g.setColour (background);
    g.drawText (count, badge.area, juce::Justification::centred, false);
}
