#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "GUI_QueueButton.h"
#include "GUI_SettingsButton.h"
#include "ProgressFormatter.h"
#include "modules/core/JsonFile.h"
#include "products/ProductManager.h"

#include <atomic>
#include <functional>
#include <set>

/** The navigation column: the logo, one entry per product family (an orange
    dot where a product of the family is outdated), the "Queued..." tile and
    "Settings". Remembers the family shown under "/ui/selectedFamily" and is
    rebuilt whenever the product manager reports a new catalogue.
    Message thread only. */
class GUI_Sidebar : public juce::Component,
                    private juce::AsyncUpdater,
                    private juce::KeyListener,
                    public ProductManager::Listener
{
public:
    static constexpr int queueFamilyIndex = -1;
    static constexpr int settingsFamilyIndex = -2;

    enum ColourIds
    {
        logoColourId = 0x2207001,
        entryTextColourId = 0x2207002,
        entrySelectedColourId = 0x2207003,
        updateDotColourId = 0x2207004
    };

    /** One family's entry. */
    class GUI_SidebarButton : public juce::TextButton
    {
    public:
        explicit GUI_SidebarButton (const juce::String& family);
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

        bool hasUpdates = false;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SidebarButton)
    };

    /** onSelect gets the chosen index (a family's position in the product
        manager's family list, queueFamilyIndex or settingsFamilyIndex) and
        answers whether the main component took it; a refused choice leaves
        the entries and the stored family as they were. */
    GUI_Sidebar (Tamsor::JsonFile& settings, ProductManager& productManager, ProgressFormatter& formatter,
                 std::function<bool (int)> onSelect);
    ~GUI_Sidebar() override;

    void selectFamily (int index);

    /** Recreates the family entries from the product manager's families. */
    void build();
    /** Recomputes every entry's update dot. */
    void updateFamilyButtons();

    /** The lower-cased families with an outdated product. */
    static std::set<juce::String> familiesWithUpdates (ProductManager& productManager);

    // ProductManager::Listener
    void productsChanged() override;
    void stateUpdate (int productId) override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    int getSelectedIndex() const noexcept              { return selectedIndex; }
    int getNumFamilyButtons() const noexcept           { return familyButtons.size(); }
    GUI_SidebarButton* getFamilyButton (int i) const   { return familyButtons[i]; }
    GUI_QueueButton& getQueueButton() noexcept         { return queueButton; }
    GUI_SettingsButton& getSettingsButton() noexcept   { return settingsButton; }
    juce::Viewport& getViewport() noexcept             { return viewport; }
    juce::Component& getContent() noexcept             { return content; }
    /** The entries from top to bottom: the families, the "Queued..." tile,
        "Settings". Up and Down move the keyboard focus along them (the
        family list scrolls to the focused entry); Return or Space chooses. */
    juce::Array<juce::Button*> getEntries();

    /** How often build has run (for the rebuild coalescing). */
    int getBuildCount() const noexcept                 { return buildCount; }

private:
    void handleAsyncUpdate() override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    using juce::Component::keyPressed;

    Tamsor::JsonFile& settings;
    ProductManager& productManager;
    ProgressFormatter& formatter;
    juce::Viewport viewport;
    juce::Component content;
    juce::OwnedArray<GUI_SidebarButton> familyButtons;
    GUI_QueueButton queueButton;
    GUI_SettingsButton settingsButton { "Settings" };
    std::function<bool (int)> onSelect;
    std::atomic<bool> rebuildPending { false };
    int selectedIndex = 0;
    int buildCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Sidebar)
};
