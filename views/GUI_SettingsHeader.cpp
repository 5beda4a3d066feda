/*
 * Builds the 650 px wide "Settings" heading, whose label fills all of it.
 */
#include "GUI_SettingsHeader.h"

GUI_SettingsHeader::GUI_SettingsHeader()
{
    addAndMakeVisible (label);
    setTitle ("Settings");
    setSize (650, height);
}

void GUI_SettingsHeader::resized()
{
    label.setBounds (getLocalBounds());
}
