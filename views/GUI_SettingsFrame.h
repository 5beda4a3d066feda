#pragma once

#include "modules/gui/GridView.h"
#include "products/ProductManager.h"

class Controller;
class GUI_SettingsFamilies;
namespace Tamsor { class JsonFile; }

/** The settings view: a scrolling column of the "Settings" heading, File
    Locations, Content Locations and Advanced, 650 px wide and centred (20 px
    narrower than the view below 670 px). */
class GUI_SettingsFrame : public juce::Component,
                          public Tamsor::GridViewModel,
                          public ProductManager::Listener
{
public:
    GUI_SettingsFrame (Tamsor::JsonFile& settings, Controller& controller, ProductManager& productManager);
    ~GUI_SettingsFrame() override;

    // GridViewModel
    int getNumItems() override { return 4; }
    juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existing) override;
    bool layoutItems() override;

    // ProductManager::Listener
    void productsChanged() override;
    void taskState (ProductManager::Task task, ProductManager::State state, float progress) override;

    /** Sets these families back to their default library folders. */
    void resetFamilies (const juce::StringArray& names);

    void resized() override;
    void visibilityChanged() override;

    Tamsor::GridView& getGrid() noexcept { return grid; }
    /** The page of that index (0 heading, 1 File Locations, 2 Content Locations, 3 Advanced). */
    juce::Component* getPage (int index) const { return grid.getComponentForItem (index); }
    GUI_SettingsFamilies* getFamiliesPage() const;

    static constexpr int gap = 35;

    Tamsor::JsonFile& settings;
    Controller& controller;
    ProductManager& productManager;

private:
    Tamsor::GridView grid;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsFrame)
};
