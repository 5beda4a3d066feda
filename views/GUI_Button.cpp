/*
 * Flat rounded header button that draws its text or, when icon is not empty, the icon path scaled
 * to fit a centred square.
 */
#include "GUI_Button.h"
#include "Palette.h"
#include "modules/gui/LookAndFeelBase.h"

GUI_Button::GUI_Button (const juce::String& name)
    : juce::Button (name),
      background (Palette::headerButtonFill),
      foreground (Palette::headerButtonText)
{
    setButtonText (name);
    setTitle (name);
}

juce::Rectangle<float> GUI_Button::iconArea (juce::Rectangle<float> bounds)
{
    // For example, 100 by 16 bounds give a 16 px square centred on the button; large bounds cap
    // the square at 20 px.
    const auto side = juce::jmin (20.0f, bounds.getWidth(), bounds.getHeight());
    return juce::Rectangle<float> (side, side).withCentre (bounds.getCentre());
}

void GUI_Button::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (background);
    g.fillRoundedRectangle (bounds, 4.0f);
    // Filling the same rounded rectangle a second time is what makes the hover and pressed states
    // darker.
    if (highlighted || down)
        g.fillRoundedRectangle (bounds, 4.0f);   // a translucent fill darkens on hover

    g.setColour (foreground);
    if (icon.isEmpty())
    {
        g.setFont (Tamsor::getFont (*this, 500, 15.0f));
        g.drawText (getButtonText(), bounds, juce::Justification::centred, false);
    }
    else
    {
        // The true argument keeps the icon's aspect ratio within the square.
        g.fillPath (icon, icon.getTransformToScaleToFit (iconArea (bounds), true));
    }
}
