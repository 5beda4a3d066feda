#pragma once

#include "modules/gui/IOSToggle.h"
#include "products/ProductManager.h"

#include <array>

namespace Tamsor { class JsonFile; }

/** The Advanced page: three switches kept in the settings file. Notifications
    and automatic updates are also handed to the product manager, when the
    page is built and whenever they change. */
class GUI_SettingsOptions : public juce::Component
{
public:
    struct Option
    {
        const char* text;
        const char* key;
    };

    static constexpr std::array<Option, 3> options { {
        { "Confirm delete and cancel actions", "/confirmDestructive" },
        { "Show notifications on download completion", "/notifications" },
        { "Automatically update products", "/autoupdate" },
    } };

    GUI_SettingsOptions (Tamsor::JsonFile& settings, ProductManager& productManager);

    void paint (juce::Graphics& g) override;
    void resized() override;

    Tamsor::IOSToggle& getSwitch (size_t index) { return *switches[index]; }

    static constexpr int switchHeight = 20;
    static constexpr int switchGap = 15;

private:
    void apply (size_t index, bool on);

    Tamsor::JsonFile& settings;
    ProductManager& productManager;
    std::array<std::unique_ptr<Tamsor::IOSToggle>, options.size()> switches;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsOptions)
};
