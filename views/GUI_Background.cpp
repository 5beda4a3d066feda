/*
 * Opaque, click-through 548 px square at x 168, filled with the panel colour and then a radial
 * glow centred on its top-left that fades to the panel colour at its full height.
 */
#include "GUI_Background.h"
#include "Palette.h"

GUI_Background::GUI_Background()
{
    setOpaque (true);
    setBufferedToImage (true);
    setInterceptsMouseClicks (false, false);
    setBounds (168, 0, 548, 548);
}

void GUI_Background::paint (juce::Graphics& g)
{
    g.fillAll (Palette::panel);
    const auto b = getLocalBounds().toFloat();
    g.setGradientFill (juce::ColourGradient (Palette::backdropGlow, b.getTopLeft(),
                                             Palette::panel, b.getTopLeft().translated (0.0f, b.getHeight()), true));
    g.fillRect (b);
}
