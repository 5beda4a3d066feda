#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

#include "ArtworkLayers.h"
#include "Controller.h"
#include "GUI_IconLoader.h"
#include "Palette.h"
#include "modules/gui/PathButton.h"
#include "products/ProductManager.h"

/** The 137 x 197 tile of one product in a content area: artwork, badge,
    progress ring, action pill and name. A left click (or Return) starts the
    card's action (download, update, cancel), a right click or Shift+F10 opens
    its menu (so does the press action of the hidden menu button, for
    accessibility clients; it takes no keyboard focus, so a card is one Tab
    stop); commands go to the controller. */
class GUI_ProductCard : public juce::Button,
                        public GUI_IconLoader::Listener,
                        public ProductManager::Listener,
                        private juce::Timer
{
public:
    enum ColourIds
    {
        panelColourId      = 0x2201001,    // icon panel (alpha grows on hover)
        nameColourId       = 0x2201002,
        overlayColourId    = 0x2201003,    // darkens the panel under the ring
        ringTrackColourId  = 0x2201004,
        freeBadgeColourId  = 0x2201005,
        newBadgeColourId   = 0x2201006,
        pillColourId       = 0x2201007
    };

    static constexpr int cardWidth = 137;
    static constexpr int cardHeight = 197;

    /** One animated value, moved toward its target by at most step a tick. */
    struct Fade
    {
        float value = 0.0f;
        float target = 0.0f;
        float step = 1.0f;

        /** True when the value moved. */
        bool advance();
        bool isResting() const noexcept   { return value == target; }
    };

    GUI_ProductCard (ProductManager& productManager, Controller& controller, GUI_IconLoader& iconLoader,
                     ArtworkLayers& artworkLayers);
    ~GUI_ProductCard() override;

    void setProduct (int productId, bool isSelected);
    int getProductId() const noexcept   { return productId; }

    void showContextMenu (juce::Component* target);

    /** The box the progress ring and its percentage are drawn in (what a
        progress tick repaints). */
    juce::Rectangle<int> getRingBounds() const;

    /** The mask of the fade band: for a card whose top lies at cardTop in the
        viewport, the alpha of each of its rows (empty: no fade applies;
        nothing painted: hidden). */
    struct FadeMask
    {
        bool hidden = false;        // the card lies wholly above the band
        bool applies = false;       // some rows are faded
        int top = 0, end = 0;       // gradient rows top..end (card coordinates)
        float startAlpha = 1.0f;    // alpha at row top; opaque at row end
    };
    static FadeMask computeFadeMask (int cardTop, int cardHeight, int fadeStart, int fadeHeight);

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    void clicked (const juce::ModifierKeys& modifiers) override;
    /** Return acts as a click; the arrow keys move the focus to the card
        beside, above or below (through the content area); Shift+F10 opens
        the card's menu. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** Says why a product has no state (or that it is being found out). */
    juce::String getTooltip() override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void resized() override;
    void lookAndFeelChanged() override;

    void stateUpdate (int productId) override;
    void progressUpdate (int productId) override;
    void iconLoaded (int productId) override;

    /** Whether the product's name needs more room than the card gives it (and
        ends in an ellipsis); such a card shows the whole name as its tooltip. */
    bool isNameCut();
    /** Where the name is drawn. */
    juce::Rectangle<float> getNameArea() const;

    const Fade& getHoverFade() const noexcept      { return hoverFade; }
    const Fade& getProgressFade() const noexcept   { return progressFade; }

private:
    void timerCallback() override;
    void startFadeTimer();
    /** The row of the state styles the product is shown with now. */
    const StateStyle& styleOf (const product::Instance& p) const;
    void drawIcon (juce::Graphics& g, const product::Instance& p, juce::Rectangle<float> area, float hover);
    void updateAccessibleText();
    juce::Font nameFont();

    /** The name's lines under the artwork: laid out once per name and size
        (and shared with the other cards), reused by every paint. */
    struct NameLayout
    {
        juce::String name;              // the display name they were made for
        juce::StringArray lines;
        bool cut = false;               // ends in an ellipsis
    };
    const NameLayout& getNameLayout();
    static juce::String wrappableName (const juce::String& displayName);

    ProductManager& productManager;
    Controller& controller;
    GUI_IconLoader& iconLoader;
    ArtworkLayers& artworkLayers;
    int productId = 0;
    /** The card's menu for accessibility clients: never a Tab stop of its
        own (the toolkit's buttons take the keys under its look and feel). */
    struct MenuButton : public Tamsor::PathButton
    {
        using Tamsor::PathButton::PathButton;
        void lookAndFeelChanged() override        { Tamsor::PathButton::lookAndFeelChanged(); setWantsKeyboardFocus (false); }
        void parentHierarchyChanged() override    { Tamsor::PathButton::parentHierarchyChanged(); setWantsKeyboardFocus (false); }
    };
    MenuButton menuButton { "ellipsis-v.svg", 0.1f, true };
    Fade hoverFade { 0.0f, 0.0f, 1.0f / 6.0f };
    Fade progressFade { 0.0f, 0.0f, 1.0f / 12.0f };
    double paintedProgress = -1.0;      // byte fraction the artwork was last drawn with
    std::optional<NameLayout> nameLayout;   // the current product's, once laid out

    JUCE_DECLARE_WEAK_REFERENCEABLE (GUI_ProductCard)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ProductCard)
};
