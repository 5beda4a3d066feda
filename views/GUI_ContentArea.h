#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ArtworkLayers.h"
#include "Controller.h"
#include "GUI_IconLoader.h"
#include "ProgressFormatter.h"
#include "ViewRules.h"
#include "modules/gui/GridView.h"

#include <string>
#include <vector>
#include "products/Metadata.h"
#include "products/ProductManager.h"

/** The scrolling view of one product family (plug-in header, expansion
    header, one card per expansion that passes search and filter) or of the
    download queue (queue header, one card per queued product).

    Only the cards on screen (and a row beyond) exist: the grid holds the
    headers and a set of card slots that scrolling hands from product to
    product; a slot a narrower search leaves without a product is hidden, not
    destroyed. A hidden area computes its lists in a short step of its own
    after the areas on screen (one area per message-loop turn) and builds its
    cards only when it is first shown. */
class GUI_ProductCard;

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

    /** Whether the lists have been computed (a hidden area does so in the
        background, shortly after it was made). */
    bool isBuilt() const noexcept                        { return built; }
    /** The cards the grid shows now (slots in reserve not counted). */
    juce::Array<GUI_ProductCard*> getShownCards() const;
    /** Where the card of the n-th shown product lies in the scrolled content. */
    juce::Rectangle<int> getCardPlace (int n) const;

    /** An arrow key on a card: the focus goes to the card beside it on its
        row, or the nearest one in the row above or below, which is scrolled
        into view (below the pinned header) and given a card slot first.
        False when there is no card that way (the focus stays). */
    bool moveCardFocus (GUI_ProductCard& from, Tamsor::GridView::Direction direction);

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

    /** Lists and grid brought up to date; the grid is touched only when the
        lists changed, or always with force. */
    void update (bool force);
    /** Recomputes mainIds, expIds and hasExpansions; true when they changed. */
    bool updateLists();
    /** Hands the card slots to the cards in view and updates the grid. */
    void updateGrid();
    /** Where every header and card goes for the current lists and width. */
    void placeItems();
    /** The shown cards (by their index in shown order) that lie on screen or
        within a row of it; empty while the area is hidden. */
    juce::Range<int> cardsInView() const;
    void scheduleBuild();
    static void buildNextHiddenArea();

    int numHeaders() const;
    int numCards() const;
    int cardIdAt (int n) const;
    bool matchesFamily (const std::string& productFamily);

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
    ArtworkLayers artworkLayers;        // outlives the cards in the grid
    Tamsor::GridView grid;
    int headerY = 0;
    bool refreshing = false;
    juce::Component::SafePointer<juce::Component> pluginHeader;
    juce::Component::SafePointer<juce::Component> header;

    bool built = false;             // lists computed at least once
    bool stale = true;              // lists (or layout) older than what they show
    int firstCardShown = 0;         // shown-order index of the card in slot 0
    int cardsShown = 0;             // slots holding a card
    int cardSlots = 0;              // card slots in the grid (those past cardsShown hidden)
    std::vector<juce::Rectangle<int>> cardPlaces;       // by shown-order index
    std::vector<juce::Rectangle<int>> headerPlaces;     // by header item index
    juce::Point<int> contentExtent;
    std::string lastFamilyText;     // the last product family compared, and whether it matched
    bool lastFamilyMatched = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ContentArea)
};
