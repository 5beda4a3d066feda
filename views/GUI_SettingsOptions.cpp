/*
 * Builds the Advanced page: one toggle per option, each read from the settings file with true as
 * the default, then written back and saved on every click. The second and third options are also
 * handed to the product manager through apply, both at construction and on each click. resized
 * stacks the toggles down from the page's content top, shrinking rows and gaps so that none
 * reaches past the bottom.
 */
#include "GUI_SettingsOptions.h"
#include "SettingsPage.h"

#include "modules/core/JsonFile.h"

GUI_SettingsOptions::GUI_SettingsOptions (Tamsor::JsonFile& s, ProductManager& pm)
    : settings (s), productManager (pm)
{
    setTitle ("advanced");
    setDescription ("advanced");
    setFocusContainerType (FocusContainerType::focusContainer);

    for (size_t i = 0; i < options.size(); ++i)
    {
        auto& toggle = *(switches[i] = std::make_unique<Tamsor::IOSToggle> (juce::String()));
        const bool on = settings.get<bool> (options[i].key, true);
        toggle.setToggleState (on, juce::dontSendNotification);
        toggle.position = on ? 1.0f : 0.0f;

        // apply does nothing for index 0, so only the notification and auto-update options are
        // handed on here.
        if (i > 0)
            apply (i, on);

        toggle.setButtonText (options[i].text);
        toggle.setTitle (options[i].text);
        toggle.onClick = [this, i]
        {
            const bool now = switches[i]->getToggleState();
            settings.set (options[i].key, now);
            settings.save();
            apply (i, now);
        };
        addAndMakeVisible (toggle);
    }

    // With three options this gives 35 * 3 + 69 = 174 px.
    setSize (650, 35 * (int) options.size() + 69);
}

void GUI_SettingsOptions::apply (size_t index, bool on)
{
    if (index == 1)
        productManager.setNotifications (on);
    else if (index == 2)
        productManager.setAutoUpdate (on);
}

void GUI_SettingsOptions::paint (juce::Graphics& g)
{
    settingsPage::paint (g, *this, "Advanced");
}

void GUI_SettingsOptions::resized()
{
    const int w = getWidth(), h = getHeight();
    int y = settingsPage::contentTop;
    for (auto& toggle : switches)
    {
        const int height = juce::jmin (switchHeight, juce::jmax (0, h - y));
        toggle->setBounds (settingsPage::margin, y, juce::jmax (0, w - 2 * settingsPage::margin), height);
        y += height + juce::jmin (switchGap, juce::jmax (0, h - y - height));
    }
}
