/*
 * Draws and drives one product tile in the grid: square artwork that cross-fades from grey to
 * colour as bytes arrive, a FREE or NEW badge, a progress ring, the wrapped name and a state pill.
 * The card listens to the ProductManager for state and progress and to the icon loader for
 * artwork, and repaints either the whole tile or just the part that changed. Hover and ring
 * visibility are two Fade values that a 60 Hz timer advances until both rest. Clicks, Shift+F10
 * and an invisible menu button go through viewRules to Controller calls. Name layouts are cached
 * per card and in one map shared by all cards.
 */
#include "GUI_ProductCard.h"

#include "GUI_ContentArea.h"
#include "Palette.h"
#include "ViewRules.h"
#include "modules/gui/Drawing.h"
#include "modules/gui/LookAndFeelBase.h"

#include <unordered_map>
#include <utility>

namespace
{
    // Layout of the 137 x 197 tile.
    constexpr float panelCorner = 7.0f;
    constexpr float iconInset = 6.0f;
    constexpr float ringSize = 58.0f;
    constexpr float pillHeight = 23.0f;
    constexpr float pillInset = 8.0f;
    constexpr float pillBottomGap = 31.0f;
    constexpr float nameInset = 15.0f;
    constexpr float nameGap = 10.0f;
    constexpr float nameLineHeight = 1.1f;     // lines this many times the font's ascent apart
    // Pixels added around the ring's box for a partial repaint, so the 2-pixel stroke that
    // straddles the ring's edge and its rounded caps are covered.
    constexpr int ringRepaintMargin = 2;
    // Example: artwork painted at 0.40, progress now 0.415, so only the ring repaints; at 0.42 the
    // whole card repaints.
    constexpr double artworkRepaintStep = 0.02;     // byte fraction that visibly changes the artwork

    // Priority: an idle product whose uninstall waits comes first, then the retry offer, then the
    // status style when idle or the queue style while busy.
    const StateStyle& styleFor (const product::Instance& p, bool offersRetry, bool uninstallWaiting)
    {
        // An uninstall that waits for the file lists on their way shows as
        // a task in the queue does, and says so.
        if (p.isIdle() && uninstallWaiting)
        {
            // Built once on first use from the queued style with only its text changed; the
            // returned reference stays valid for the program's life.
            static const StateStyle waiting = [] {
                auto style = downloadStateStyles[(int) product::QueueState::queued];
                style.text = "waiting";
                return style;
            }();
            return waiting;
        }

        // A product whose file list could not be had offers to try again.
        if (offersRetry)
        {
            static const StateStyle retry { juce::Colour (0xfffaa020), "retry", juce::Colour (0xfffaa020), false, false, true };
            return retry;
        }
        // status and queueState are atomics; their enum values index the style tables directly.
        return p.isIdle() ? productStateStyles[(int) p.status.load()] : downloadStateStyles[(int) p.queueState.load()];
    }

    // Empty text or "installed" (in any case) means no pill under the artwork.
    bool showsPill (const StateStyle& style)
    {
        return style.text.isNotEmpty() && ! style.text.equalsIgnoreCase ("installed");
    }

    // Nearest Viewport among the ancestors, or null; with null, paintButton skips the fade band
    // entirely.
    juce::Viewport* findViewport (juce::Component& c)
    {
        for (auto* p = c.getParentComponent(); p != nullptr; p = p->getParentComponent())
            if (auto* v = dynamic_cast<juce::Viewport*> (p))
                return v;
        return nullptr;
    }

    /** Name layouts by name, shared by every card on the message thread: a
        card the grid hands to another product (scrolling, a search) finds the
        name laid out already if any card showed it before. They hold for one
        font, width and line count; another set of those starts afresh. */
    struct SharedNameLayouts
    {
        // Once the map holds this many names it is cleared whole rather than trimmed entry by
        // entry.
        static constexpr size_t maxNames = 20000;

        // Font, style, width and line count that every entry in byName was laid out for.
        juce::String shape;
        // Keyed by the name after wrappableName; the value is the wrapped lines and whether the
        // name was cut short.
        std::unordered_map<juce::String, std::pair<juce::StringArray, bool>> byName;
    };

    // Function-local static, built on first use; only getNameLayout touches it, and that asserts
    // the message thread.
    SharedNameLayouts& sharedNameLayouts()
    {
        static SharedNameLayouts layouts;
        return layouts;
    }

    const juce::PathStrokeType& ringStroke()
    {
        static const juce::PathStrokeType stroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        return stroke;
    }
}

//==============================================================================
const StateStyle& GUI_ProductCard::styleOf (const product::Instance& p) const
{
    // The retry and waiting flags come from the manager per product id, so styleFor itself needs
    // no manager.
    return styleFor (p, productManager.offersStateRetry (productId), productManager.isUninstallWaiting (productId));
}

//==============================================================================
bool GUI_ProductCard::Fade::advance()
{
    // Moves value toward target by at most step per call and reports whether it moved; with a step
    // of 0.25, going from 0 to 1 takes four calls.
    if (value == target)
        return false;

    const float distance = target - value;
    value += juce::jlimit (-step, step, distance);
    // Snapping closes a float remainder so the equality test above is met and advance stops
    // reporting movement.
    if (std::abs (target - value) < 1.0e-6f)
        value = target;
    return true;
}

//==============================================================================
GUI_ProductCard::GUI_ProductCard (ProductManager& manager, Controller& c, GUI_IconLoader& loader, ArtworkLayers& layers)
    : juce::Button ({}), productManager (manager), controller (c), iconLoader (loader), artworkLayers (layers)
{
    // Per-card defaults behind colour ids; setColour on the same ids overrides them.
    setColour (panelColourId, juce::Colour (0x00bcc6ff));
    setColour (nameColourId, Palette::text);
    setColour (overlayColourId, Palette::base);
    setColour (ringTrackColourId, juce::Colour (0xff0e1014));
    setColour (freeBadgeColourId, juce::Colour (0x4d38bdf8));
    setColour (newBadgeColourId, juce::Colour (0x4dfaa020));
    setColour (pillColourId, Palette::buttonFill);

    setSize (cardWidth, cardHeight);
    // A card changes seldom: its pixels are kept, and a progress tick or a
    // fade redraws only the part that changed.
    setBufferedToImage (true);
    // Paired with the removal in the destructor, as is the manager listener below.
    iconLoader.addListener (this);

    // Invisible to the mouse and the keys (the card itself is the one Tab
    // stop, and Shift+F10 opens its menu): accessibility clients press it.
    menuButton.onClick = [this] { showContextMenu (&menuButton); };
    menuButton.setAlpha (0.0f);
    menuButton.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (menuButton);

    productManager.addListener (this);
}

GUI_ProductCard::~GUI_ProductCard()
{
    // Both listeners are removed so neither source calls back into a destroyed card.
    iconLoader.removeListener (this);
    productManager.removeListener (this);
}

// Caches are reset only when the id changes; the size is reapplied on every call.
void GUI_ProductCard::setProduct (int id, bool isSelected)
{
    juce::ignoreUnused (isSelected);
    JUCE_ASSERT_MESSAGE_THREAD

    if (id != productId)
    {
        productId = id;
        // The cached layout belongs to the previous name; -1 makes the next progressUpdate repaint
        // the whole card.
        nameLayout.reset();
        paintedProgress = -1.0;

        // A card the area keeps in reserve shows nothing and asks nothing.
        if (id == 0)
        {
            menuButton.setButtonText ({});
            setButtonText ({});
            // Target and value set together so a reassigned card shows or hides the ring at once
            // instead of fading.
            progressFade.target = progressFade.value = 0.0f;
        }
        else
        {
            // The area asks for the artwork once the card is on screen.
            auto& p = productManager.getProduct (id);
            menuButton.setButtonText (p.displayName + " actions");
            // The ring's visibility starts at the new product's queue state without animating.
            progressFade.target = progressFade.value = viewRules::ringFadeTarget (p.queueState);
            updateAccessibleText();
        }
        repaint();
    }

    // Keeps the fixed tile size whatever bounds the grid set; setting the same size again does
    // nothing.
    setSize (cardWidth, cardHeight);
}

void GUI_ProductCard::updateAccessibleText()
{
    const auto& p = productManager.getProduct (productId);
    // Read by accessibility clients, e.g. a product waiting to uninstall reads as its name
    // followed by "waiting".
    setButtonText (p.displayName + " " + styleOf (p).text);
}

juce::Font GUI_ProductCard::nameFont()
{
    return Tamsor::getFont (*this, 500, 15.0f);
}

// The artwork is a square whose side is the card's width; the name sits below it plus nameGap,
// inset on both sides. For 137 x 197: y 147, width 107, height 50.
juce::Rectangle<float> GUI_ProductCard::getNameArea() const
{
    const auto bounds = getLocalBounds().toFloat();
    const float w = bounds.getWidth(), h = bounds.getHeight();
    const float side = juce::jmax (0.0f, w);
    return { bounds.getX() + nameInset, bounds.getY() + side + nameGap, juce::jmax (0.0f, w - 2 * nameInset),
             juce::jmax (0.0f, h - side - nameGap) };
}

juce::String GUI_ProductCard::wrappableName (const juce::String& displayName)
{
    return displayName.replaceCharacter ((juce::juce_wchar) 0x00a0, ' ');
}

bool GUI_ProductCard::isNameCut()
{
    // The card is sized before it is given its product.
    if (productId == 0 || ! productManager.hasProduct (productId))
        return false;
    return getNameLayout().cut;
}

const GUI_ProductCard::NameLayout& GUI_ProductCard::getNameLayout()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Laying a name out costs more than the rest of the card: it is done
    // once per product, name and size, not on every paint.
    const auto& displayName = productManager.getProduct (productId).displayName;
    // The hit test compares only the name; resized and lookAndFeelChanged reset the cache, which
    // covers size and font changes.
    if (nameLayout.has_value() && nameLayout->name == displayName)
        return *nameLayout;

    NameLayout layout;
    layout.name = displayName;
    const auto area = getNameArea();
    const auto name = wrappableName (displayName);
    // An empty area or name leaves no lines and cut false.
    if (! area.isEmpty() && name.isNotEmpty())
    {
        const auto font = nameFont();
        // How many lines of nameLineHeight spacing fit the area's height for this font.
        const int maxLines = Tamsor::linesThatFit (font, area.getHeight(), nameLineHeight);
        auto& shared = sharedNameLayouts();
        // Any change in font, style, width or line count makes the shared layouts invalid, so the
        // map is cleared and rekeyed.
        const auto shape = font.toString() + "|" + font.getTypefaceStyle() + "|" + juce::String (area.getWidth()) + "|" + juce::String (maxLines);
        if (shape != shared.shape || shared.byName.size() >= SharedNameLayouts::maxNames)
        {
            shared.byName.clear();
            shared.shape = shape;
        }

        auto known = shared.byName.find (name);
        if (known == shared.byName.end())
        {
            bool cut = false;
            auto lines = Tamsor::wrapTextLinesElided (name, font, area.getWidth(), maxLines, &cut);
            // Wrapped once per distinct name and shape; later cards copy the stored lines.
            known = shared.byName.emplace (name, std::make_pair (std::move (lines), cut)).first;
        }
        layout.lines = known->second.first;
        layout.cut = known->second.second;
    }

    nameLayout = std::move (layout);
    return *nameLayout;
}

//==============================================================================
GUI_ProductCard::FadeMask GUI_ProductCard::computeFadeMask (int cardTop, int height, int fadeStart, int fadeHeight)
{
    // Band and card top are in viewport coordinates; e is the band's end and s its start relative
    // to the card. Example with band 115 to 135: top 125 gives e 10, s -10, so rows 0 to 10 ramp
    // from alpha 0.5 to 1; top 100 gives s 15, e 35, start alpha 0 and rows 0 to 14 cleared.
    FadeMask mask;
    const int e = fadeStart + fadeHeight - cardTop;
    // e at or below zero: the card starts below the band and draws unmasked.
    if (e <= 0 || fadeHeight <= 0)
        return mask;

    const int s = fadeStart - cardTop;
    // The band starts below the card's bottom: the card lies wholly under the header and draws
    // nothing.
    if (s >= height)
    {
        mask.hidden = true;
        return mask;
    }

    const int r = juce::jmin (e, fadeHeight);
    mask.applies = true;
    mask.top = juce::jmax (0, s);
    mask.end = e;
    mask.startAlpha = 1.0f - (float) r / (float) fadeHeight;
    return mask;
}

juce::Rectangle<int> GUI_ProductCard::getRingBounds() const
{
    const auto& p = productManager.getProduct (productId);
    const float w = (float) getWidth();
    const float side = juce::jmax (0.0f, w);
    const float reserved = styleOf (p).text.isNotEmpty() ? pillHeight : 0.0f;
    return juce::Rectangle<float> (w / 2.0f - ringSize / 2.0f, juce::jmax (0.0f, side - reserved) / 2.0f - ringSize / 2.0f,
                                   ringSize, ringSize)
        .getSmallestIntegerContainer()
        .expanded (ringRepaintMargin);
}

void GUI_ProductCard::paintButton (juce::Graphics& g, bool, bool)
{
    // A reserved card with no product paints nothing.
    if (productId == 0)
        return;
    const auto& p = productManager.getProduct (productId);

    // 1. The band under the header: cards scrolled into it fade out.
    if (auto* viewport = findViewport (*this))
    {
        // Defaults of 115 and 20 apply when the viewport sets no such properties.
        const int fadeStart = (int) viewport->getProperties().getWithDefault ("fadeStart", 115);
        const int fadeHeight = (int) viewport->getProperties().getWithDefault ("fadeHeight", 20);
        // The card's top in the viewport's coordinates, the space computeFadeMask works in.
        const int top = viewport->getLocalPoint (this, juce::Point<int>()).y;
        const auto mask = computeFadeMask (top, getHeight(), fadeStart, fadeHeight);

        if (mask.hidden)
            return;

        if (mask.applies)
        {
            // Cleared to transparent, so rows above mask.top are clipped away; reduceClipRegion
            // uses the image's alpha as the mask.
            juce::Image alpha (juce::Image::ARGB, getWidth(), getHeight(), true);
            {
                juce::Graphics mg (alpha);
                mg.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (mask.startAlpha), 0.0f, (float) mask.top,
                                                          juce::Colours::white, 0.0f, (float) mask.end, false));
                mg.fillRect (0, mask.top, getWidth(), mask.end - mask.top);
                mg.setColour (juce::Colours::white);
                mg.fillRect (0, mask.end, getWidth(), juce::jmax (0, getHeight() - mask.end));
            }
            g.reduceClipRegion (alpha, {});
        }
    }

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const auto& style = styleOf (p);
    // Doubled and capped, so halfway through the hover fade the effect is already full.
    const float hover = juce::jmin (1.0f, 2.0f * hoverFade.value);
    const auto bounds = getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth();
    const float side = juce::jmax (0.0f, w);

    // Panel and artwork.
    g.setColour (findColour (panelColourId).withAlpha (0.125f + 0.055f * hover));
    g.fillRoundedRectangle (x, y, w, side, panelCorner);
    drawIcon (g, p, { x + iconInset, y + iconInset, juce::jmax (0.0f, w - 2 * iconInset), juce::jmax (0.0f, side - 2 * iconInset) }, hover);
    // The progress the artwork was drawn at, compared in progressUpdate.
    paintedProgress = p.progress;

    // Badge.
    juce::String badge;
    juce::Colour badgeColour;
    if (p.free)
    {
        badge = "FREE";
        badgeColour = findColour (freeBadgeColourId);
    }
    else if (viewRules::isNewProduct (juce::String::fromUTF8 (p.paymentDate.c_str()), juce::Time::getCurrentTime()))
    {
        badge = "NEW";
        badgeColour = findColour (newBadgeColourId);
    }

    if (badge.isNotEmpty())
    {
        const juce::Rectangle<float> badgeArea (w - 54.0f, 8.0f, 46.0f, 23.0f);
        g.setColour (badgeColour);
        g.fillRoundedRectangle (badgeArea, 3.0f);
        // Text in the badge colour at full alpha over its translucent fill.
        g.setColour (badgeColour.withAlpha (1.0f));
        g.setFont (Tamsor::getFont (*this, 400, 12.0f));
        g.drawText (badge, badgeArea, juce::Justification::centred, false);
    }

    // Progress ring.
    const double fraction = viewRules::ringFraction (p);
    if (viewRules::isRingShown (fraction, progressFade.value))
    {
        const float f = progressFade.value;
        g.setColour (findColour (overlayColourId).withAlpha (0.75f * f));
        g.fillRoundedRectangle (x, y, w, side, panelCorner);

        // The ring's centre rises by half the pill height when a state text reserves room; mirrors
        // getRingBounds.
        const float reserved = style.text.isNotEmpty() ? pillHeight : 0.0f;
        const juce::Rectangle<float> ring (x + w / 2.0f - ringSize / 2.0f,
                                           y + juce::jmax (0.0f, side - reserved) / 2.0f - ringSize / 2.0f,
                                           ringSize, ringSize);
        g.setColour (findColour (ringTrackColourId).withAlpha (0.75f * f));
        g.drawEllipse (ring, 2.0f);

        juce::Path arc;
        // Angles run clockwise from 12 o'clock, so 0.25 draws a quarter arc to 3 o'clock.
        arc.addCentredArc (ring.getCentreX(), ring.getCentreY(), ring.getWidth() / 2.0f, ring.getHeight() / 2.0f,
                           0.0f, 0.0f, juce::MathConstants<float>::twoPi * (float) fraction, true);
        g.setColour (style.labelColour.withAlpha (f));
        g.strokePath (arc, ringStroke());

        g.setFont (Tamsor::getFont (*this, 400, 15.0f));
        g.drawText (viewRules::ringText (fraction), ring, juce::Justification::centred, false);
    }

    // Name.
    g.setColour (findColour (nameColourId));
    g.setFont (nameFont());
    auto nameArea = getNameArea();
    // The catalogue's names join their words with no-break spaces; under the
    // artwork a long name wraps between its words, and one that needs more
    // lines than there is room for ends in an ellipsis (the tooltip has it whole).
    const auto& name = getNameLayout();
    // Draws the cached lines; nothing is wrapped during paint.
    Tamsor::drawTextLines (g, wrappableName (p.displayName), name.lines, nameArea, juce::Justification::centredTop, nameLineHeight);

    // Action pill.
    if (showsPill (style))
    {
        // With width 137 the pill spans x 8 to 129 and y 106 to 129, ending 8 pixels above the
        // square's bottom.
        const juce::Rectangle<float> pill (x + pillInset, y + side - pillBottomGap, juce::jmax (0.0f, w - 2 * pillInset), pillHeight);
        // Pill fill tinted with the state's text colour at 30%.
        g.setColour (findColour (pillColourId).overlaidWith (style.textColour.withAlpha (0.3f)));
        g.fillRoundedRectangle (pill, 4.6f);
        g.setColour (style.textColour);
        g.setFont (Tamsor::getFont (*this, 500, 13.0f));
        g.drawText (style.text.toUpperCase(), pill, juce::Justification::centred, false);
    }
}

void GUI_ProductCard::drawIcon (juce::Graphics& g, const product::Instance& p, juce::Rectangle<float> area, float hover)
{
    // Nothing is drawn until the loader has delivered the images; iconLoaded repaints then.
    if (! p.iconsLoaded)
        return;

    const float aw = area.getWidth(), ah = area.getHeight();
    // For a 125-wide area the icon margin shrinks from 12.5 at rest to 8.25 at full hover (icon
    // 100 to 108.5 wide), while the glow, offset down by a tenth of the width, grows 6.6% of the
    // width per side.
    const float k = hover * aw;
    const juce::Rectangle<float> glow (area.getX() - 0.066f * k, area.getY() + 0.1f * aw - 0.066f * k,
                                       juce::jmax (0.0f, aw + 0.132f * k), juce::jmax (0.0f, ah + 0.132f * k));
    const float m = 0.1f * aw - 0.034f * k;
    const juce::Rectangle<float> icon (area.getX() + m, area.getY() + m, juce::jmax (0.0f, aw - 2 * m), juce::jmax (0.0f, ah - 2 * m));

    // Scaling the artwork is the dearest part of a card: at rest its places
    // are the same in every card, and the area keeps the scaled pixels. While
    // the hover grows or shrinks them, each frame scales them afresh.
    const bool atRest = hoverFade.isResting();
    const auto draw = [&g, atRest, this] (const juce::Image& image, juce::Rectangle<float> r, float opacity)
    {
        if (! image.isValid() || opacity <= 0.0f)
            return;

        if (atRest)
        {
            artworkLayers.draw (g, image, r, opacity);
        }
        else
        {
            g.setOpacity (juce::jmin (1.0f, opacity));
            g.drawImage (image, r, juce::RectanglePlacement::centred);
        }
    };

    const auto& images = p.images;
    const float progress = (float) p.progress;

    // Grey layers show until the download completes; coloured ones fade in at progress squared, so
    // at 0.5 the coloured icon lies at 25% over the grey.
    if (progress < 1.0f)
    {
        draw (images[GUI_IconLoader::iconGreyGlow], glow, 0.5f);
        draw (images[GUI_IconLoader::iconGrey], icon, 1.0f);
        if (hover > 0.0f)
            draw (images[GUI_IconLoader::iconGreyHover], icon, hover);
    }

    if (progress > 0.0f)
    {
        const float q = progress * progress;
        draw (images[GUI_IconLoader::iconGlow], glow, 0.5f * q);
        // At full hover the hover layer alone is drawn at q, so the coloured base is skipped.
        if (hover < 1.0f)
            draw (images[GUI_IconLoader::icon], icon, q);
        if (hover > 0.0f)
            draw (images[GUI_IconLoader::iconHover], icon, hover * q);
    }

    // The lambda's direct drawing sets opacity on g; this restores it for later drawing.
    g.setOpacity (1.0f);
}

//==============================================================================
void GUI_ProductCard::clicked (const juce::ModifierKeys& modifiers)
{
    // The base handler runs first; a reserved card does nothing more.
    juce::Button::clicked (modifiers);
    if (productId == 0)
        return;
    const auto& p = productManager.getProduct (productId);

    // viewRules picks the action from the right-button or popup modifier, status, queue state and
    // whether an uninstall waits.
    switch (viewRules::routeClick (modifiers.isRightButtonDown() || modifiers.isPopupMenu(), p.status, p.queueState,
                                   productManager.isUninstallWaiting (productId)))
    {
        case viewRules::CardClick::menu:     showContextMenu (nullptr); break;
        case viewRules::CardClick::cancel:   controller.cancelDownload (productId); break;
        case viewRules::CardClick::download: controller.download (productId); break;
        case viewRules::CardClick::findState: controller.findState (productId); break;
        case viewRules::CardClick::nothing:
        default:                             break;
    }
}

bool GUI_ProductCard::keyPressed (const juce::KeyPress& key)
{
    using juce::KeyPress;
    // Shift+F10 opens the menu anchored to the card itself.
    if (key == KeyPress (KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0))
    {
        showContextMenu (this);
        return true;
    }

    // Only unmodified arrows move focus; held mouse buttons are ignored in the test.
    if (key.getModifiers().withoutMouseButtons().getRawFlags() == 0)
    {
        for (const auto& [code, direction] : { std::pair { KeyPress::leftKey, Tamsor::GridView::Direction::left },
                                               std::pair { KeyPress::rightKey, Tamsor::GridView::Direction::right },
                                               std::pair { KeyPress::upKey, Tamsor::GridView::Direction::up },
                                               std::pair { KeyPress::downKey, Tamsor::GridView::Direction::down } })
            if (key.isKeyCode (code))
            {
                if (auto* area = findParentComponentOfClass<GUI_ContentArea>())
                    area->moveCardFocus (*this, direction);
                // At the edge the focus stays: the key is used up either way.
                return true;
            }
    }

    // Every other key gets Button's own handling.
    return juce::Button::keyPressed (key);
}

juce::String GUI_ProductCard::getTooltip()
{
    if (productId == 0)
        return {};
    const auto& p = productManager.getProduct (productId);
    if (p.isIdle() && productManager.isUninstallWaiting (productId))
        return viewRules::uninstallWaitingTooltip (p.displayName);
    if (p.isIdle() && p.status == product::Status::unknown)
        return viewRules::unknownStateTooltip (p.displayName, productManager.isStatusPending (productId), p.statusProblem);
    // A name cut short under the artwork is shown whole.
    return isNameCut() ? p.displayName : juce::String();
}

void GUI_ProductCard::showContextMenu (juce::Component* target)
{
    if (productId == 0)
        return;
    const auto& p = productManager.getProduct (productId);
    // Command flags come from the status row of the style table, not from the state shown on the
    // card.
    const auto& row = productStateStyles[(int) p.status.load()];
    // A product without a state may be verified: that waits for its state.
    const viewRules::CommandFlags flags { row.canDownload, row.canUninstall,
                                          row.canVerify || p.status == product::Status::unknown };

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    for (const auto& item : viewRules::cardMenu (p, flags, productManager.canUninstall (productId),
                                                 productManager.isUninstallWaiting (productId)))
    {
        // Item id 0 marks a separator.
        if (item.id == 0)
            menu.addSeparator();
        else
            menu.addItem (item.id, item.text, item.enabled);
    }

    // The menu is at least as wide as the card; without a target it opens at a 1-pixel strip at
    // the card's left plus 4 and 10 pixels above the mouse.
    auto options = juce::PopupMenu::Options().withMinimumWidth (getWidth());
    if (target != nullptr)
        options = options.withTargetComponent (target);
    else
        options = options.withTargetScreenArea ({ getScreenX() + 4, juce::Desktop::getMousePosition().y - 10, getWidth(), 1 });

    // The id is captured by value, so a choice made after the card was handed to another product
    // still acts on the product the menu was opened for; a deleted card ignores the result.
    menu.showMenuAsync (options, [safe = juce::Component::SafePointer<GUI_ProductCard> (this), id = productId] (int result)
    {
        if (safe == nullptr)
            return;
        auto& c = safe->controller;
        switch (result)
        {
            case viewRules::menuUninstall:      c.deleteProduct (id); break;
            case viewRules::menuVerify:         c.deepVerify (id); break;
            case viewRules::menuDownload:       c.download (id); break;
            case viewRules::menuVersionHistory: c.versionHistory (id); break;
            default:                            break;
        }
    });
}

//==============================================================================
void GUI_ProductCard::mouseEnter (const juce::MouseEvent& e)
{
    juce::Button::mouseEnter (e);
    // Hover fades toward full; mouseExit sets it back toward zero.
    hoverFade.target = 1.0f;
    startFadeTimer();
}

void GUI_ProductCard::mouseExit (const juce::MouseEvent& e)
{
    juce::Button::mouseExit (e);
    hoverFade.target = 0.0f;
    startFadeTimer();
}

void GUI_ProductCard::startFadeTimer()
{
    // Starts the timer only if a fade has distance left and the timer is idle.
    if ((! hoverFade.isResting() || ! progressFade.isResting()) && ! isTimerRunning())
        startTimerHz (60);
}

void GUI_ProductCard::timerCallback()
{
    // Both fades advance on each tick.
    const bool hoverMoved = hoverFade.advance();
    const bool progressMoved = progressFade.advance();

    // Hover affects the whole card; the ring fade only the top square, width by width, capped at
    // the height.
    if (hoverMoved)
        repaint();
    else if (progressMoved)
        repaint (0, 0, getWidth(), juce::jmin (getWidth(), getHeight()));

    // The timer stops once neither fade has distance left.
    if (hoverFade.isResting() && progressFade.isResting())
        stopTimer();
}

void GUI_ProductCard::lookAndFeelChanged()
{
    // A new look and feel may bring another font, so the layout is dropped before the base reacts.
    nameLayout.reset();
    juce::Button::lookAndFeelChanged();
}

void GUI_ProductCard::resized()
{
    // The name area depends on size. The menu button is the square at the right of the strip under
    // the artwork, inset by 4: for 137 x 197 it is 81, 141, 52 x 52.
    nameLayout.reset();
    auto strip = getLocalBounds().withTrimmedTop (cardWidth);
    const int side = juce::jmin (strip.getHeight(), strip.getWidth());
    menuButton.setBounds (strip.removeFromRight (side).withHeight (side).reduced (4));
}

//==============================================================================
void GUI_ProductCard::stateUpdate (int id)
{
    if (id != productId)
        return;

    // Only the ring's fade target changes; the timer carries it there.
    progressFade.target = viewRules::ringFadeTarget (productManager.getProduct (id).queueState);
    startFadeTimer();
    updateAccessibleText();
    repaint();
}

void GUI_ProductCard::progressUpdate (int id)
{
    if (id != productId)
        return;

    // The artwork cross-fades with the byte fraction; between visible steps
    // of it only the ring changes.
    const double progress = productManager.getProduct (id).progress;
    // Whole-card repaint when never painted, moved by a full step, or crossing 0 or 1, where the
    // grey or coloured layers appear or vanish; else only the ring box.
    if (paintedProgress < 0.0 || std::abs (progress - paintedProgress) >= artworkRepaintStep
        || (progress >= 1.0) != (paintedProgress >= 1.0) || (progress <= 0.0) != (paintedProgress <= 0.0))
        repaint();
    else
        repaint (getRingBounds());
}

void GUI_ProductCard::iconLoaded (int id)
{
    // Only the card showing that product repaints; others ignore the notice.
    if (id == productId)
        repaint();
}
