#pragma once

#include "GUI_HeaderText.h"

/** The "Settings" heading above the settings pages (74 px high). */
class GUI_SettingsHeader : public juce::Component
{
public:
    GUI_SettingsHeader();
    void resized() override;

    static constexpr int height = 74;

private:
    GUI_HeaderText label { "Settings", "Settings" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsHeader)
};
