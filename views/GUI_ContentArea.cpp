#include "GUI_ContentArea.h"

#include "GUI_ExpHeader.h"
#include "GUI_PluginHeader.h"
#include "GUI_ProductCard.h"
#include "GUI_QueueHeader.h"
#include "Palette.h"
#include "modules/gui/LookAndFeelBase.h"

#include <algorithm>

namespace
{
    constexpr int scrollBarThickness = 12;
    constexpr int queueFadeStart = 40;

    juce::String text (const std::string& s)   { return juce::String::fromUTF8 (s.c_str(), (int) s.size()); }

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
    if (queueView)
        grid.getViewport()->getProperties().set ("fadeStart", queueFadeStart);
}

int GUI_ContentArea::headerWidth() const
{
    return juce::jmax (0, grid.getViewport()->getWidth() - grid.getViewport()->getScrollBarThickness() - headerInset);
}

//==============================================================================
void GUI_ContentArea::refresh()
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::String search;
    if (auto* exp = dynamic_cast<GUI_ExpHeader*> (header.getComponent()))
        search = exp->getSearchBox().getText();

    productManager.applyFilter (search, filterMode);

    mainIds.clearQuick();
    expIds.clearQuick();
    hasExpansions = false;

    for (const auto id : productManager.getProductIds())
    {
        const auto& p = productManager.getProduct (id);
        if (family.isNotEmpty() && ! text (p.family).equalsIgnoreCase (family))
            continue;

        if (p.category == "exp")
        {
            hasExpansions = true;
            if (p.visible)
                expIds.add (id);
        }
        else if (p.category == "main" && (! queueView || p.visible))
        {
            mainIds.add (id);
        }
    }

    std::sort (expIds.begin(), expIds.end(), [this] (int a, int b) { return compareProducts (a, b); });

    const bool wasRefreshing = refreshing;
    refreshing = true;
    grid.updateContent();
    grid.repaint();
    refreshing = wasRefreshing;

    if (! wasRefreshing)
        pinHeader();

    requestVisibleIcons();
}

bool GUI_ContentArea::compareProducts (int a, int b) const
{
    const auto key = [this] (int id)
    {
        return viewRules::makeSortKey (productManager.getProduct (id),
                                       sortMode == viewRules::sortQueuePosition ? productManager.getQueueIndex (id) : -1);
    };
    return viewRules::compareProducts (sortMode, key (a), key (b));
}

//==============================================================================
int GUI_ContentArea::getNumItems()
{
    if (queueView)
        return mainIds.size() + expIds.size() + 1;
    if (! mainIds.isEmpty())
        return hasExpansions ? expIds.size() + 2 : 1;
    return hasExpansions ? expIds.size() + 1 : 0;
}

juce::Component* GUI_ContentArea::refreshComponentForItem (int index, bool isSelected, juce::Component* existing)
{
    const auto card = [&] (int id) -> juce::Component*
    {
        auto* c = reuseOrCreate<GUI_ProductCard> (existing, [this] { return new GUI_ProductCard (productManager, controller, iconLoader); });
        c->setProduct (id, isSelected);
        return c;
    };

    if (queueView)
    {
        if (index == 0)
        {
            auto* h = reuseOrCreate<GUI_QueueHeader> (existing, [this] { return new GUI_QueueHeader (productManager, formatter); });
            header = h;
            h->setSize (headerWidth(), h->getHeight());
            h->setAlwaysOnTop (true);
            return h;
        }
        if (index <= mainIds.size())
            return card (mainIds[index - 1]);
        return card (expIds[index - mainIds.size() - 1]);
    }

    if (mainIds.isEmpty() && hasExpansions)
        ++index;

    if (index == 0)
    {
        auto* h = reuseOrCreate<GUI_PluginHeader> (existing, [this] { return new GUI_PluginHeader (controller, productManager, metadata); });
        pluginHeader = h;
        h->update (mainIds, isSelected);
        h->setSize (headerWidth(), h->getHeight());
        h->setAlwaysOnTop (true);
        return h;
    }

    if (index == 1)
    {
        const bool isNew = dynamic_cast<GUI_ExpHeader*> (existing) == nullptr;
        auto* h = reuseOrCreate<GUI_ExpHeader> (existing, [this] { return new GUI_ExpHeader (productManager, formatter); });
        if (isNew)
        {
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
        h->expansionIds = expIds;
        return h;
    }

    return card (expIds[index - 2]);
}

bool GUI_ContentArea::layoutItems()
{
    auto* viewport = grid.getViewport();
    const int right = viewport->getWidth() - viewport->getScrollBarThickness() - rightMargin;
    int x = leftMargin, y = 0, rowBottom = 0;
    bool previousIsCard = false;

    for (int i = 0; i < viewport->getNumWrappers(); ++i)
    {
        auto* wrapper = viewport->getWrapper (i);
        auto* item = wrapper->getCustomComponent();

        if (x + wrapper->getWidth() > right)
        {
            x = leftMargin;
            y = rowBottom + itemGap - (previousIsCard ? itemGap - cardRowGap : 0);
            rowBottom = 0;
        }

        if (item != nullptr && item == header.getComponent())
            headerY = y;

        wrapper->setTopLeftPosition (x, y);
        x += wrapper->getWidth() + itemGap;
        rowBottom = juce::jmax (rowBottom, y + wrapper->getHeight());
        previousIsCard = dynamic_cast<GUI_ProductCard*> (item) != nullptr;
    }

    if (! refreshing)
        pinHeader();
    return true;
}

std::optional<juce::Point<int>> GUI_ContentArea::getContentSize()
{
    auto* viewport = grid.getViewport();
    int right = 0, bottom = 0;
    for (int i = 0; i < viewport->getNumWrappers(); ++i)
    {
        auto* w = viewport->getWrapper (i);
        right = juce::jmax (right, w->getRight());
        bottom = juce::jmax (bottom, w->getBottom());
    }

    if (! queueView && hasExpansions)
        bottom = juce::jmax (bottom, grid.getHeight() + headerScrollRoom);

    return juce::Point<int> (right, bottom);
}

void GUI_ContentArea::gridWasScrolled()
{
    if (! refreshing)
        pinHeader();

    // Cards keep their pixels; those near the fade band under the header
    // change with their position, so they are drawn again.
    auto* viewport = grid.getViewport();
    const int fadeEnd = (int) viewport->getProperties().getWithDefault ("fadeStart", 115)
                      + (int) viewport->getProperties().getWithDefault ("fadeHeight", 20);
    const int top = viewport->getViewPositionY();
    for (int i = 0; i < viewport->getNumWrappers(); ++i)
    {
        auto* wrapper = viewport->getWrapper (i);
        const int y = wrapper->getY() - top;
        if (y < fadeEnd + GUI_ProductCard::cardHeight && y + wrapper->getHeight() > -GUI_ProductCard::cardHeight)
            if (auto* c = dynamic_cast<GUI_ProductCard*> (wrapper->getCustomComponent()))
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
        wrapper->setTopLeftPosition (wrapper->getX(), juce::jmax (top, headerY));
        wrapper->setAlwaysOnTop (true);
        wrapper->toFront (false);
    }
}

void GUI_ContentArea::requestVisibleIcons()
{
    if (! isShowing())
        return;

    auto* viewport = grid.getViewport();
    const auto visible = viewport->getViewArea().expanded (0, GUI_ProductCard::cardHeight);

    for (int i = 0; i < viewport->getNumWrappers(); ++i)
    {
        auto* wrapper = viewport->getWrapper (i);
        if (! wrapper->getBounds().intersects (visible))
            continue;

        if (auto* c = dynamic_cast<GUI_ProductCard*> (wrapper->getCustomComponent()))
        {
            const int id = c->getProductId();
            if (productManager.hasProduct (id) && ! productManager.getProduct (id).iconRequested)
                iconLoader.loadIconAsync (id);
        }
    }
}

//==============================================================================
void GUI_ContentArea::paint (juce::Graphics& g)
{
    if (queueView && getNumItems() == 1)
    {
        g.setColour (Palette::text);
        g.setFont (Tamsor::getFont (*this, 500, 14.0f));
        g.drawText ("The download queue is currently empty.", getLocalBounds(), juce::Justification::centred, true);
    }
}

void GUI_ContentArea::resized()
{
    grid.setBounds (getLocalBounds());
    refresh();
}

void GUI_ContentArea::visibilityChanged()
{
    requestVisibleIcons();
}

void GUI_ContentArea::stateUpdate (int productId)
{
    if (filterMode == product::filterAll || ! productManager.hasProduct (productId))
        return;

    // Only a product this view shows or may show changes it: one of the
    // family, or for the queue one that is in it or was shown.
    const auto& p = productManager.getProduct (productId);
    const bool concerns = queueView ? (! p.isIdle() || expIds.contains (productId) || mainIds.contains (productId))
                                    : text (p.family).equalsIgnoreCase (family);
    if (concerns)
        triggerAsyncUpdate();
}

void GUI_ContentArea::handleAsyncUpdate()
{
    refresh();
}

void GUI_ContentArea::queueSizeChange (int)
{
    if (queueView)
        refresh();
}
