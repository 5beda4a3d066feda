/*
 * Paints a pill-shaped bar clipped to a rounded outline, with the track colour past the progress
 * fraction and green up to it; it never takes mouse clicks.
 */
#include "GUI_ProgressBar.h"
#include "Palette.h"

GUI_ProgressBar::GUI_ProgressBar()
{
    setTitle ("Progress");
    setInterceptsMouseClicks (false, false);
}

void GUI_ProgressBar::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const float p = (float) progress;

    juce::Graphics::ScopedSaveState state (g);
    juce::Path shape;
    shape.addRoundedRectangle (b, h / 2.0f);
    g.reduceClipRegion (shape);

    g.setColour (trackColour);
    // With progress 0.25 on a 100 px bar, the track covers x 25 to 100 and green covers 0 to 25.
    g.fillRect (juce::Rectangle<float> (x + w * p, y, juce::jmax (0.0f, w - w * p), h));

    g.setColour (Palette::progressGreen);
    g.fillRoundedRectangle (juce::Rectangle<float> (x, y, juce::jmax (0.0f, w * p), h), h / 2.0f);
}
