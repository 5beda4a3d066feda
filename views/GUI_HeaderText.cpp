/*
 * Paints the label's text left-aligned at size 40 in the palette's text colour.
 */
#include "GUI_HeaderText.h"
#include "Palette.h"
#include "modules/gui/LookAndFeelBase.h"

void GUI_HeaderText::paint (juce::Graphics& g)
{
    g.setColour (Palette::text);
    g.setFont (Tamsor::getFont (*this, 500, 40.0f));
    g.drawText (getText(), getLocalBounds(), juce::Justification::centredLeft, true);
}
