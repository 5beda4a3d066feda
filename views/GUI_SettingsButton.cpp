/*
 * Paints the sidebar's settings entry: a rounded entry background, a gear icon in a 20 px box 10
 * px from the left, and the button text from x 40, both centred vertically.
 */
#include "GUI_SettingsButton.h"

#include "IconPaths.h"
#include "Palette.h"
#include "modules/gui/LookAndFeelBase.h"

GUI_SettingsButton::GUI_SettingsButton (const juce::String& text)
    : juce::TextButton (text)
{
    setColour (selectedColourId, Palette::buttonFill);
    setColour (textColourId, Palette::sidebarText);
}

void GUI_SettingsButton::paintEntryBackground (juce::Graphics& g, juce::Button& button, juce::Colour selected,
                                               bool highlighted, bool down)
{
    // Nothing is filled when the entry is neither on nor hovered, so the sidebar behind shows
    // through; being on wins over hover.
    if (button.getToggleState())
        g.setColour (selected);
    else if (highlighted || down)
        g.setColour (selected.withMultipliedAlpha (0.5f));
    else
        return;
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), 5.0f);
}

void GUI_SettingsButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    paintEntryBackground (g, *this, findColour (selectedColourId), highlighted, down);

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    g.setColour (findColour (textColourId));
    g.fillPath (settingsIconPath,
                settingsIconPath.getTransformToScaleToFit ({ 10.0f, h / 2.0f - 10.0f, 20.0f, 20.0f }, true));
    g.setFont (Tamsor::getFont (*this, 500, 14.0f));
    g.drawText (getButtonText(), juce::Rectangle<float> (40.0f, h / 2.0f - 10.0f, w - 40.0f, 20.0f),
                juce::Justification::centredLeft, false);
}
