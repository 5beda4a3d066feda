/*
 * Shows one family's products, or the download queue, as a grid of headers followed by cards, with
 * a fixed pool of card slots handed to the cards near the view. updateLists filters and sorts the
 * id lists, and updateGrid and placeItems compute every place and assign the slots. The grid then
 * calls back through getNumItems, refreshComponentForItem and layoutItems. Hidden areas wait in a
 * shared list and are built one per message-loop turn, while product state changes come through
 * the listener and are merged by an async update. The current header is pinned to the top of the
 * viewport while scrolling.
 */
#include "GUI_ContentArea.h"

#include "GUI_ExpHeader.h"
#include "GUI_PluginHeader.h"
#include "GUI_ProductCard.h"
#include "GUI_QueueHeader.h"
#include "Palette.h"
#include "modules/gui/LookAndFeelBase.h"

#include <algorithm>
#include <utility>

namespace
{
    constexpr int scrollBarThickness = 12;
    constexpr int queueFadeStart = 40;

    // Uses the string's byte length and decodes the bytes as UTF-8.
    juce::String text (const std::string& s)   { return juce::String::fromUTF8 (s.c_str(), (int) s.size()); }

    // Keeps the grid's existing component when it already has type T; otherwise deletes it and
    // makes a new one, so an item that changes role gets a fresh component.
    template <typename T>
    T* reuseOrCreate (juce::Component* existing, const std::function<T*()>& create)
    {
        if (auto* same = dynamic_cast<T*> (existing))
            return same;
        delete existing;
        return create();
    }
}

GUI_ContentArea::GUI_ContentArea (ProductManager& pm, ProgressFormatter& f, Controller& c, Metadata& m, const juce::String& familyName)
    : productManager (pm), formatter (f), controller (c), metadata (m), family (familyName),
      iconLoader (pm, m)
{
    setTitle ("content");
    setDescription ("content");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    grid.setWantsKeyboardFocus (false);
    grid.getViewport()->setScrollBarThickness (scrollBarThickness);
    grid.getVerticalScrollBar().setAutoHide (false);
    grid.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    grid.setColour (Tamsor::GridView::backgroundColourId, juce::Colours::transparentBlack);
    grid.horizontalGap = itemGap;
    grid.verticalGap = itemGap;
    grid.selectOnMouseDown = false;
    grid.setModel (this);
    addAndMakeVisible (grid);

    productManager.addListener (this);
}

GUI_ContentArea::~GUI_ContentArea()
{
    // Pending refreshes and icon loads are cancelled before the listener is removed and the model
    // cleared, so nothing calls back into an area being destroyed.
    cancelPendingUpdate();
    iconLoader.cancelAll();
    productManager.removeListener (this);
    pluginHeader = nullptr;
    header = nullptr;
    grid.setModel (nullptr);
}

void GUI_ContentArea::setQueueView (bool shouldShowQueue)
{
    queueView = shouldShowQueue;
    // The queue header's fade band starts at 40 px; readers of the property fall back to 115 when
    // it is unset.
    if (queueView)
        grid.getViewport()->getProperties().set ("fadeStart", queueFadeStart);
}

int GUI_ContentArea::headerWidth() const
{
    // For example, a 900 px viewport with a 12 px scroll bar gives 900 - 12 - 84 = 804 px; the
    // result never goes below 0.
    return juce::jmax (0, grid.getViewport()->getWidth() - grid.getViewport()->getScrollBarThickness() - headerInset);
}

//==============================================================================
namespace
{
    /** Hidden areas waiting to compute their lists: one per turn of the
        message loop, so that nothing else waits long behind them. */
    struct HiddenBuilds
    {
        // SafePointers, so an area deleted while waiting reads as null and is skipped.
        std::vector<juce::Component::SafePointer<GUI_ContentArea>> waiting;
        bool posted = false;
    };

    HiddenBuilds& hiddenBuilds()
    {
        static HiddenBuilds builds;
        return builds;
    }
}

void GUI_ContentArea::scheduleBuild()
{
    auto& builds = hiddenBuilds();
    // An area that is already waiting is not added twice.
    for (const auto& waiting : builds.waiting)
        if (waiting == this)
            return;

    builds.waiting.emplace_back (this);
    // Only the first addition since the last run posts a callback, because posted stays true until
    // buildNextHiddenArea runs.
    if (! std::exchange (builds.posted, true))
        juce::MessageManager::callAsync (buildNextHiddenArea);
}

void GUI_ContentArea::buildNextHiddenArea()
{
    auto& builds = hiddenBuilds();
    // Cleared before building, so a scheduleBuild made during update posts a new turn instead of
    // being lost.
    builds.posted = false;

    while (! builds.waiting.empty())
    {
        const auto area = builds.waiting.front();
        builds.waiting.erase (builds.waiting.begin());
        // Deleted areas, and areas already built (for example by being shown), are dropped without
        // using up the turn.
        if (area != nullptr && ! area->built)
        {
            area->update (true);
            break;
        }
    }

    // The remaining areas get another turn, unless one was already posted.
    if (! builds.waiting.empty() && ! std::exchange (builds.posted, true))
        juce::MessageManager::callAsync (buildNextHiddenArea);
}

//==============================================================================
void GUI_ContentArea::refresh()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A hidden area is brought up to date when it is shown; until it has
    // been built once, it builds in the background.
    if (isVisible())
        update (false);
    else if (! built)
        scheduleBuild();
}

void GUI_ContentArea::update (bool force)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const bool firstTime = ! std::exchange (built, true);
    const bool changed = updateLists();

    // The same products in the same order (a key that changes no result, a
    // state that moves no product in or out): the cards update themselves.
    if (changed || force || firstTime)
    {
        updateGrid();
        grid.repaint();
    }

    // Icons are requested even when the grid was left alone, because scrolling or showing may have
    // brought other cards into view.
    requestVisibleIcons();
}

bool GUI_ContentArea::matchesFamily (const std::string& productFamily)
{
    // An empty family name matches every product.
    if (family.isEmpty())
        return true;
    // Products come family by family: one comparison per run of them.
    if (productFamily != lastFamilyText)
    {
        lastFamilyText = productFamily;
        // The family names are compared without regard to case.
        lastFamilyMatched = text (productFamily).equalsIgnoreCase (family);
    }
    return lastFamilyMatched;
}

bool GUI_ContentArea::updateLists()
{
    juce::String search;
    // The search text lives in the expansion header, so before that header exists the search is
    // empty.
    if (auto* exp = dynamic_cast<GUI_ExpHeader*> (header.getComponent()))
        search = exp->getSearchBox().getText();

    productManager.applyFilter (search, filterMode);

    juce::Array<int> mains, exps;
    bool expansions = false;

    for (const auto id : productManager.getProductIds())
    {
        const auto& p = productManager.getProduct (id);
        if (! matchesFamily (p.family))
            continue;

        // Any expansion of the family sets hasExpansions, even one the filter hides, so the
        // expansion header stays when a search finds nothing.
        if (p.category == "exp")
        {
            expansions = true;
            if (p.visible)
                exps.add (id);
        }
        else if (p.category == "main" && (! queueView || p.visible))
        {
            mains.add (id);
        }
    }

    // Each product's key is made once, not once per comparison.
    std::vector<std::pair<viewRules::SortKey, int>> keyed;
    keyed.reserve ((size_t) exps.size());
    for (const auto id : exps)
        keyed.emplace_back (viewRules::makeSortKey (productManager.getProduct (id),
                                                    sortMode == viewRules::sortQueuePosition ? productManager.getQueueIndex (id) : -1),
                            id);
    std::sort (keyed.begin(), keyed.end(), [this] (const auto& a, const auto& b)
    {
        return viewRules::compareProducts (sortMode, a.first, b.first);
    });
    for (int i = 0; i < exps.size(); ++i)
        exps.set (i, keyed[(size_t) i].second);

    // The lists are compared before the swap; the old arrays end up in mains and exps and are
    // discarded.
    const bool changed = mains != mainIds || exps != expIds || expansions != hasExpansions;
    mainIds.swapWith (mains);
    expIds.swapWith (exps);
    hasExpansions = expansions;
    return changed;
}

void GUI_ContentArea::updateGrid()
{
    // refreshing suppresses pinHeader and the scroll handling while grid.updateContent calls back
    // into the model. Restoring the earlier value leaves the pinning to the outermost call.
    const bool wasRefreshing = refreshing;
    refreshing = true;

    // The slots go to the cards in view; a header made by this update, or a
    // content height that moved the view, can change which those are.
    for (int pass = 0; pass < 3; ++pass)
    {
        // The first pass always updates the grid. A second or third pass runs only when that
        // update moved the in-view range, for example because a new header gave its real height.
        placeItems();
        const auto inView = cardsInView();
        if (pass > 0 && inView.getStart() == firstCardShown && inView.getLength() == cardsShown)
            break;

        firstCardShown = inView.getStart();
        cardsShown = inView.getLength();
        // cardSlots only ever grows, so slots made for a taller view stay in reserve, hidden.
        cardSlots = juce::jmax (cardSlots, cardsShown);
        grid.updateContent();
    }

    refreshing = wasRefreshing;

    if (! wasRefreshing)
        pinHeader();
}

bool GUI_ContentArea::compareProducts (int a, int b) const
{
    // Unlike updateLists, this builds both keys again on every call.
    const auto key = [this] (int id)
    {
        return viewRules::makeSortKey (productManager.getProduct (id),
                                       sortMode == viewRules::sortQueuePosition ? productManager.getQueueIndex (id) : -1);
    };
    return viewRules::compareProducts (sortMode, key (a), key (b));
}

//==============================================================================
int GUI_ContentArea::numHeaders() const
{
    // The queue always has its one header; the family view has one header for the main products if
    // there are any, and one for expansions if there are any.
    if (queueView)
        return 1;
    return (mainIds.isEmpty() ? 0 : 1) + (hasExpansions ? 1 : 0);
}

int GUI_ContentArea::numCards() const
{
    if (queueView)
        return mainIds.size() + expIds.size();
    // In the family view only expansions get cards.
    return hasExpansions ? expIds.size() : 0;
}

int GUI_ContentArea::cardIdAt (int n) const
{
    // In the queue view the main products come first, then the expansions, indexed from
    // mainIds.size().
    if (queueView && n < mainIds.size())
        return mainIds[n];
    return expIds[queueView ? n - mainIds.size() : n];
}

void GUI_ContentArea::placeItems()
{
    // Headers fill a row each; cards follow in rows of as many as fit, 15 px
    // apart, 35 px below a header.
    auto* viewport = grid.getViewport();
    // The header width is exactly right - leftMargin, so a header starting at leftMargin fills its
    // row and pushes the next item onto a new row.
    const int right = viewport->getWidth() - viewport->getScrollBarThickness() - rightMargin;
    int x = leftMargin, y = 0, rowBottom = 0, extentX = 0, extentY = 0;
    bool previousIsCard = false;

    const auto place = [&] (int w, int h, bool isCard)
    {
        if (x + w > right)
        {
            x = leftMargin;
            // Example: after a row of cards ending at y 300, the next row starts at 300 + 35 - 20
            // = 315; after a header it starts at 335.
            y = rowBottom + itemGap - (previousIsCard ? itemGap - cardRowGap : 0);
            rowBottom = 0;
        }
        const juce::Rectangle<int> r (x, y, w, h);
        x += w + itemGap;
        rowBottom = juce::jmax (rowBottom, y + h);
        extentX = juce::jmax (extentX, r.getRight());
        extentY = juce::jmax (extentY, r.getBottom());
        previousIsCard = isCard;
        return r;
    };

    headerPlaces.clear();
    for (int i = 0; i < numHeaders(); ++i)
    {
        auto* wrapper = viewport->getWrapper (i);
        auto* item = wrapper != nullptr ? wrapper->getCustomComponent() : nullptr;
        // The wrapper at i may still hold a card from an earlier layout with a different header
        // count, so only a non-card counts as a header.
        const bool isHeader = item != nullptr && dynamic_cast<GUI_ProductCard*> (item) == nullptr;
        // A header not yet made is placed with zero height; the next pass of updateGrid places the
        // items again once it exists.
        headerPlaces.push_back (place (isHeader ? wrapper->getWidth() : headerWidth(), isHeader ? wrapper->getHeight() : 0, false));
    }

    cardPlaces.resize ((size_t) numCards());
    for (auto& r : cardPlaces)
        r = place (GUI_ProductCard::cardWidth, GUI_ProductCard::cardHeight, true);

    contentExtent = { extentX, extentY };
}

juce::Range<int> GUI_ContentArea::cardsInView() const
{
    if (! isVisible() || cardPlaces.empty())
        return {};

    // The band reaches one card height above and below the view, so the row just past each edge
    // also gets a slot.
    const auto band = grid.getViewport()->getViewArea().expanded (0, GUI_ProductCard::cardHeight);
    // Card places are laid out row by row with y never decreasing, which lets partition_point
    // binary-search the first card below the band top and the first card past its bottom.
    const auto first = std::partition_point (cardPlaces.begin(), cardPlaces.end(),
                                             [&] (const juce::Rectangle<int>& r) { return r.getBottom() <= band.getY(); });
    const auto last = std::partition_point (first, cardPlaces.end(),
                                            [&] (const juce::Rectangle<int>& r) { return r.getY() < band.getBottom(); });
    return { (int) (first - cardPlaces.begin()), (int) (last - cardPlaces.begin()) };
}

juce::Array<GUI_ProductCard*> GUI_ContentArea::getShownCards() const
{
    juce::Array<GUI_ProductCard*> cards;
    auto* viewport = grid.getViewport();
    // Card slots follow the headers, and only the first cardsShown slots are in use.
    for (int k = 0; k < cardsShown; ++k)
        if (auto* wrapper = viewport->getWrapper (numHeaders() + k))
            if (auto* card = dynamic_cast<GUI_ProductCard*> (wrapper->getCustomComponent()))
                cards.add (card);
    return cards;
}

juce::Rectangle<int> GUI_ContentArea::getCardPlace (int n) const
{
    return juce::isPositiveAndBelow (n, (int) cardPlaces.size()) ? cardPlaces[(size_t) n] : juce::Rectangle<int>();
}

bool GUI_ContentArea::moveCardFocus (GUI_ProductCard& from, Tamsor::GridView::Direction direction)
{
    // The card's place in the shown order: its slot after the first shown.
    const auto shown = getShownCards();
    const int slot = shown.indexOf (&from);
    if (slot < 0)
        return false;

    juce::Array<juce::Rectangle<int>> places;
    places.addArray (cardPlaces.data(), (int) cardPlaces.size());
    // The search runs over all card places, not only the shown ones, so the slot index is turned
    // into a shown-order index first.
    const int next = Tamsor::GridView::findNearestItem (places, {}, firstCardShown + slot, direction);
    if (next < 0)
        return false;

    // Into view: below the header pinned over the top of the grid (and the
    // band where cards fade under it), above the bottom edge.
    auto* viewport = grid.getViewport();
    const auto view = viewport->getViewArea();
    // Example with the defaults: a target at y 500 with the view top at 400 lies within the 135 px
    // covered band, so the view moves to y 365.
    const int covered = (int) viewport->getProperties().getWithDefault ("fadeStart", 115)
                      + (int) viewport->getProperties().getWithDefault ("fadeHeight", 20);
    const auto place = cardPlaces[(size_t) next];
    int y = view.getY();
    if (place.getY() < view.getY() + covered)
        y = juce::jmax (0, place.getY() - covered);
    else if (place.getBottom() > view.getBottom())
        y = place.getBottom() - view.getHeight();
    if (y != view.getY())
        viewport->setViewPosition (view.getX(), y);   // hands the slots on to the cards now in view

    // After scrolling, the slots hold other cards, so the target is found among the shown cards by
    // its product id.
    const int id = cardIdAt (next);
    for (auto* card : getShownCards())
        if (card->getProductId() == id)
        {
            card->grabKeyboardFocus();
            return true;
        }
    return false;
}

int GUI_ContentArea::getNumItems()
{
    // The headers, then the card slots (those past the cards in view hidden).
    return numHeaders() + cardSlots;
}

juce::Component* GUI_ContentArea::refreshComponentForItem (int index, bool isSelected, juce::Component* existing)
{
    const int headers = numHeaders();
    if (index >= headers)
    {
        const int slot = index - headers;
        auto* c = reuseOrCreate<GUI_ProductCard> (existing, [this] { return new GUI_ProductCard (productManager, controller, iconLoader, artworkLayers); });
        // A slot in reserve is given product id 0.
        c->setProduct (slot < cardsShown ? cardIdAt (firstCardShown + slot) : 0, isSelected);
        return c;
    }

    if (queueView)
    {
        auto* h = reuseOrCreate<GUI_QueueHeader> (existing, [this] { return new GUI_QueueHeader (productManager, formatter); });
        // In the queue view, header is the queue header, which pinHeader keeps on top.
        header = h;
        h->setSize (headerWidth(), h->getHeight());
        h->setAlwaysOnTop (true);
        return h;
    }

    // Without main products there is no plug-in header, so the index is shifted and 0 means the
    // expansion header.
    if (mainIds.isEmpty() && hasExpansions)
        ++index;

    if (index == 0)
    {
        const bool isNew = dynamic_cast<GUI_PluginHeader*> (existing) == nullptr;
        auto* h = reuseOrCreate<GUI_PluginHeader> (existing, [this] { return new GUI_PluginHeader (controller, productManager, metadata); });
        pluginHeader = h;
        // It follows its products' states itself; new ids are all it needs.
        if (isNew || h->getProductIds() != mainIds)
            h->update (mainIds, isSelected);
        h->setSize (headerWidth(), h->getHeight());
        h->setAlwaysOnTop (true);
        return h;
    }

    const bool isNew = dynamic_cast<GUI_ExpHeader*> (existing) == nullptr;
    auto* h = reuseOrCreate<GUI_ExpHeader> (existing, [this] { return new GUI_ExpHeader (productManager, formatter); });
    if (isNew)
    {
        // Handlers are attached only to a newly made header; a reused header keeps the ones it
        // already has.
        h->getSearchBox().onSearchChange = [this] (const juce::String&) { refresh(); };
        h->onFilterChange = [this] (int filter, int sort)
        {
            filterMode = filter;
            sortMode = sort;
            refresh();
        };
    }
    header = h;
    h->setSize (headerWidth(), h->getHeight());
    h->setAlwaysOnTop (true);
    // The expansion header gets the current sorted ids each time it is refreshed.
    h->expansionIds = expIds;
    return h;
}

bool GUI_ContentArea::layoutItems()
{
    placeItems();
    auto* viewport = grid.getViewport();
    const int headers = numHeaders();

    for (int i = 0; i < viewport->getNumWrappers(); ++i)
    {
        auto* wrapper = viewport->getWrapper (i);
        if (i < headers)
        {
            const auto place = headerPlaces[(size_t) i];
            // headerY records the pinned header's place in the content, which pinHeader uses as
            // its lowest position.
            if (wrapper->getCustomComponent() != nullptr && wrapper->getCustomComponent() == header.getComponent())
                headerY = place.getY();
            wrapper->setTopLeftPosition (place.getPosition());
            continue;
        }

        // A slot in reserve stays where it was, hidden.
        const int n = firstCardShown + (i - headers);
        // A slot is in use only when it is within cardsShown and its shown-order index has a
        // place.
        const bool inUse = i - headers < cardsShown && n < (int) cardPlaces.size();
        if (inUse)
            wrapper->setTopLeftPosition (cardPlaces[(size_t) n].getPosition());
        wrapper->setVisible (inUse);
    }

    if (! refreshing)
        pinHeader();
    return true;
}

std::optional<juce::Point<int>> GUI_ContentArea::getContentSize()
{
    auto bottom = contentExtent.y;
    if (! queueView && hasExpansions)
        bottom = juce::jmax (bottom, grid.getHeight() + headerScrollRoom);

    return juce::Point<int> (contentExtent.x, bottom);
}

void GUI_ContentArea::gridWasScrolled()
{
    // During updateGrid these calls come from grid.updateContent, which takes care of the slot
    // handover itself.
    if (! refreshing)
    {
        pinHeader();

        // The slots move on to the cards that scrolled into view.
        const auto inView = cardsInView();
        if (inView.getStart() != firstCardShown || inView.getLength() != cardsShown)
            updateGrid();
    }

    // Cards keep their pixels; those near the fade band under the header
    // change with their position, so they are drawn again.
    auto* viewport = grid.getViewport();
    const int fadeEnd = (int) viewport->getProperties().getWithDefault ("fadeStart", 115)
                      + (int) viewport->getProperties().getWithDefault ("fadeHeight", 20);
    const int top = viewport->getViewPositionY();
    for (auto* c : getShownCards())
    {
        auto* wrapper = c->getParentComponent();
        const int y = wrapper->getY() - top;
        // Cards from one card height above the view top down to one card height past the fade band
        // are repainted.
        if (y < fadeEnd + GUI_ProductCard::cardHeight && y + wrapper->getHeight() > -GUI_ProductCard::cardHeight)
            c->repaint();
    }

    requestVisibleIcons();
}

void GUI_ContentArea::pinHeader()
{
    auto* h = header.getComponent();
    if (h == nullptr)
        return;

    if (auto* wrapper = h->getParentComponent())
    {
        const int top = grid.getViewport()->getViewPositionY();
        // The header moves with the content until its place would leave the view top, then stays
        // there; for example, headerY 0 with the view at 200 puts it at 200.
        wrapper->setTopLeftPosition (wrapper->getX(), juce::jmax (top, headerY));
        wrapper->setAlwaysOnTop (true);
        wrapper->toFront (false);
    }
}

void GUI_ContentArea::requestVisibleIcons()
{
    // isShowing is false when this area or any of its parents is hidden.
    if (! isShowing())
        return;

    auto* viewport = grid.getViewport();
    const auto visible = viewport->getViewArea().expanded (0, GUI_ProductCard::cardHeight);

    for (auto* c : getShownCards())
    {
        // Wrapper bounds and the view area are both in content coordinates.
        if (! c->getParentComponent()->getBounds().intersects (visible))
            continue;

        const int id = c->getProductId();
        // A product whose icon was already requested is not asked for again.
        if (productManager.hasProduct (id) && ! productManager.getProduct (id).iconRequested)
            iconLoader.loadIconAsync (id);
    }
}

//==============================================================================
void GUI_ContentArea::paint (juce::Graphics& g)
{
    // Only the empty queue gets a message; an empty family view stays blank.
    if (queueView && mainIds.isEmpty() && expIds.isEmpty())
    {
        g.setColour (Palette::text);
        g.setFont (Tamsor::getFont (*this, 500, 14.0f));
        g.drawText ("The download queue is currently empty.", getLocalBounds(), juce::Justification::centred, true);
    }
}

void GUI_ContentArea::resized()
{
    // A new size can change how many cards fit in each row, so a shown area forces a full update.
    grid.setBounds (getLocalBounds());
    if (isVisible())
        update (true);
    else if (! built)
        scheduleBuild();
}

void GUI_ContentArea::visibilityChanged()
{
    // Shown: the lists catch up with what changed while hidden, and the
    // cards in view are made. Hidden: the scaled artwork is let go.
    if (isVisible())
        update (true);
    else
        artworkLayers.clear();
}

void GUI_ContentArea::stateUpdate (int productId)
{
    // Under filterAll a state change never leads to a refresh here, and a hidden area catches up
    // when it is shown.
    if (filterMode == product::filterAll || ! isVisible() || ! productManager.hasProduct (productId))
        return;

    // Only a product this view shows or may show changes it: one of the
    // family, or for the queue one that is in it or was shown.
    const auto& p = productManager.getProduct (productId);
    // In the queue view, a product that is already listed counts even when idle, so one that has
    // just gone idle is taken out.
    const bool concerns = queueView ? (! p.isIdle() || expIds.contains (productId) || mainIds.contains (productId))
                                    : matchesFamily (p.family);
    // Several state changes before the next message-loop turn lead to a single refresh.
    if (concerns)
        triggerAsyncUpdate();
}

void GUI_ContentArea::handleAsyncUpdate()
{
    refresh();
}

void GUI_ContentArea::queueSizeChange (int)
{
    // The queue size matters only to the queue view.
    if (queueView)
        refresh();
}
