/*
 * Draws a toggling button with a left-aligned label, an icon at the right edge and, while 0 <
 * progress < 1, a green fill whose width follows progress. The static colour helpers hold the
 * state rules on their own.
 */
#include "GUI_DownloadButton.h"
#include "IconPaths.h"
#include "Palette.h"
#include "modules/gui/LookAndFeelBase.h"

GUI_DownloadButton::GUI_DownloadButton (const juce::String& text)
    : juce::TextButton (text),
      icon (downloadIconPath)
{
    setClickingTogglesState (true);
    setTitle (text);
}

juce::Colour GUI_DownloadButton::fillColour (bool highlightedOrDown, bool enabled)
{
    // Hover or press makes the fill fainter (alpha 0.2 instead of 0.5), but only on an enabled
    // button.
    if (highlightedOrDown && enabled)
        return Palette::buttonFill.withAlpha (0.2f);
    const auto fill = Palette::buttonFill.withAlpha (0.5f);
    return enabled ? fill : dimmedWhenDisabled (fill);
}

juce::Colour GUI_DownloadButton::textColour (double progress, bool enabled)
{
    const auto colour = (progress > 0.0 && progress < 1.0) ? Palette::stateGreen : Palette::text;
    return enabled ? colour : dimmedWhenDisabled (colour);
}

void GUI_DownloadButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool enabled = isEnabled();
    const auto bounds = getLocalBounds().toFloat();
    const int w = getWidth(), h = getHeight();

    g.setColour (fillColour (highlighted || down, enabled));
    g.fillRoundedRectangle (bounds, 6.0f);

    if (progress > 0.0 && progress < 1.0)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.setColour (Palette::stateGreen.withAlpha (0.1f));
        g.fillRoundedRectangle (bounds, 6.0f);
        // Example: w = 200 and progress 0.25 clip the stronger green to the leftmost 50 pixels,
        // over the faint tint of the whole button.
        g.reduceClipRegion (0, 0, juce::jmax (0, (int) (w * progress)), h);
        g.setColour (Palette::stateGreen.withAlpha (0.3f));
        g.fillRoundedRectangle (bounds, 6.0f);
    }

    const auto text = textColour (progress, enabled);
    g.setColour (text);
    g.setFont (Tamsor::getFont (*this, 500, 14.0f));
    // The text box spans from x = 10 to w - 30, where the 20-pixel icon box begins.
    g.drawText (getButtonText(), juce::Rectangle<int> (10, h / 2 - 10, w - 40, 20),
                juce::Justification::centredLeft, false);

    // Without iconColour, the icon is filled in the text colour still set on g.
    if (iconColour.has_value())
        g.setColour (*iconColour);
    const juce::Rectangle<float> iconBox ((float) (w - 30), (float) (h / 2 - 10), 20.0f, 20.0f);
    g.fillPath (icon, icon.getTransformToScaleToFit (iconBox, true));
}
