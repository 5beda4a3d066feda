#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "Controller.h"
#include "GUI_IconLoader.h"
#include "ProgressFormatter.h"
#include "ViewRules.h"
#include "modules/gui/GridView.h"
#include "products/Metadata.h"
#include "products/ProductManager.h"

/** The scrolling view of one product family (plug-in header, expansion
    header, one card per expansion that passes search and filter) or of the
    download queue (queue header, one card per queued product). */
class GUI_ContentArea : public juce::Component,
                        public Tamsor::GridViewModel,
                        public ProductManager::Listener,
                        private juce::AsyncUpdater
{
public:
    GUI_ContentArea (ProductManager& productManager, ProgressFormatter& formatter, Controller& controller,
                     Metadata& metadata, const juce::String& family);
    ~GUI_ContentArea() override;

    void setQueueView (bool queueView);
    void refresh();
    bool compareProducts (int a, int b) const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    int getNumItems() override;
    juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existing) override;
    void gridWasScrolled() override;
    bool layoutItems() override;
    std::optional<juce::Point<int>> getContentSize() override;

    void stateUpdate (int productId) override;
    void queueSizeChange (int size) override;

    int filterMode = product::filterAll;
    int sortMode = viewRules::sortAlphabetical;

    const juce::String& getFamily() const noexcept       { return family; }
    bool isQueueView() const noexcept                    { return queueView; }
    const juce::Array<int>& getMainIds() const noexcept  { return mainIds; }
    const juce::Array<int>& getExpIds() const noexcept   { return expIds; }
    Tamsor::GridView& getGrid() noexcept                 { return grid; }
    GUI_IconLoader& getIconLoader() noexcept             { return iconLoader; }
    juce::Component* getHeader() const                   { return header.getComponent(); }
    juce::Component* getPluginHeader() const             { return pluginHeader.getComponent(); }

    /** Asks for the icons of the cards on screen (and a row beyond) that have
        none yet; hidden areas and cards further away wait. */
    void requestVisibleIcons();

    static constexpr int leftMargin = 56;
    static constexpr int rightMargin = 28;
    static constexpr int headerInset = 84;      // header width = viewport width - scroll bar - this
    static constexpr int itemGap = 35;
    static constexpr int cardRowGap = 15;
    static constexpr int headerScrollRoom = 267;

private:
    // A filtered view is refreshed once per burst of state changes.
    void handleAsyncUpdate() override;
    void pinHeader();
    int headerWidth() const;

    ProductManager& productManager;
    ProgressFormatter& formatter;
    Controller& controller;
    Metadata& metadata;
    juce::String family;
    bool queueView = false;
    juce::Array<int> mainIds;
    juce::Array<int> expIds;
    bool hasExpansions = false;
    GUI_IconLoader iconLoader;
    Tamsor::GridView grid;
    int headerY = 0;
    bool refreshing = false;
    juce::Component::SafePointer<juce::Component> pluginHeader;
    juce::Component::SafePointer<juce::Component> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ContentArea)
};
