/*
 * Shows a model's items as components in a scrolling grid, flowing them left to right in rows
 * unless the model places them itself. GridView owns the selection, a SparseSet with
 * lastItemSelected as its anchor. It also owns a GridViewport whose content holds one
 * ItemComponent wrapper per item. Selection changes end in selectItemInternal, deselectItem or
 * deselectAllItems, which refresh the wrappers with updateContents and then notify the model and
 * accessibility clients. Wrapper mouse handling comes from the
 * ComponentWithListItemMouseBehaviours template, GridView handles keys, and the model is reached
 * only through getModel, which returns null once the model's token has expired.
 */
#include "GridView.h"

#include <cmath>
#include <limits>

namespace Tamsor
{
    namespace
    {
        // pageStep counts items, not rows or pixels. scrollStep is the viewport's single-step size
        // in pixels. The accessibility delay spaces out scroll notifications.
        constexpr int pageStep = 10;
        constexpr int scrollStep = 20;
        constexpr int accessibilityDelayMs = 50;

        // Applies the viewport's scroll-on-drag rule to this input source, so that a press which
        // may turn into a scroll does not select at once.
        bool wouldScrollOnDrag (juce::Viewport* vp, const juce::MouseInputSource& source)
        {
            if (vp == nullptr)
                return false;
            switch (vp->getScrollOnDragMode())
            {
                case juce::Viewport::ScrollOnDragMode::all: return true;
                case juce::Viewport::ScrollOnDragMode::nonHover: return ! source.canHover();
                case juce::Viewport::ScrollOnDragMode::never: return false;
            }
            return false;
        }

        // Integer centre, used for the distance comparisons in findNearestItem.
        juce::Point<int> centreOf (juce::Rectangle<int> r)
        {
            return { r.getX() + r.getWidth() / 2, r.getY() + r.getHeight() / 2 };
        }

        // The viewport's content component is ignored by accessibility, so it adds no level of its
        // own between the grid and its items.
        struct IgnoredComponent : juce::Component
        {
            std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
            {
                return createIgnoredAccessibilityHandler (*this);
            }
        };
    }

    //==========================================================================
    template <typename Derived>
    void ComponentWithListItemMouseBehaviours<Derived>::mouseDown (const juce::MouseEvent& e)
    {
        // Every press starts with the flags cleared, so a drag or scroll from an earlier gesture
        // cannot block this gesture's selection on mouse-up.
        isDragging = isDraggingToScroll = selectOnMouseUp = false;
        if (! isEnabled())
            return;

        auto& grid = self().getOwner();
        // Selection waits for mouseUp when the grid selects on release, when the item is already
        // selected (so dragging a multi-selection keeps it), or when the press might become a
        // drag-scroll.
        if (! grid.selectOnMouseDown || self().isSelected() || wouldScrollOnDrag (grid.getViewport(), e.source))
        {
            selectOnMouseUp = true;
            return;
        }
        const auto index = self().getIndex();
        // Selecting on press passes isMouseUpEvent false, and itemClicked follows the selection
        // change.
        grid.selectItemsBasedOnModifierKeys (index, e.mods, false);
        if (auto* m = grid.getModel())
            m->itemClicked (index, e);
    }

    template <typename Derived>
    void ComponentWithListItemMouseBehaviours<Derived>::mouseUp (const juce::MouseEvent& e)
    {
        // The deferred selection happens only if the gesture neither started a drag and drop nor
        // scrolled the viewport.
        if (isEnabled() && selectOnMouseUp && ! (isDragging || isDraggingToScroll))
        {
            auto& grid = self().getOwner();
            const auto index = self().getIndex();
            grid.selectItemsBasedOnModifierKeys (index, e.mods, true);
            if (auto* m = grid.getModel())
                m->itemClicked (index, e);
        }
    }

    template <typename Derived>
    void ComponentWithListItemMouseBehaviours<Derived>::mouseDrag (const juce::MouseEvent& e)
    {
        auto& grid = self().getOwner();
        // A drag starts at most once per gesture, since isDragging stays set until the next
        // mouseDown.
        if (auto* m = grid.getModel(); m != nullptr && isEnabled() && e.mouseWasDraggedSinceMouseDown() && ! isDragging)
        {
            juce::SparseSet<int> toDrag;
            // With select-on-press the item is already in the selection, and a selected item drags
            // the whole selection. An unselected item under select-on-release is dragged alone.
            if (grid.selectOnMouseDown || self().isSelected())
                toDrag = grid.getSelectedItems();
            else
                toDrag.addRange (juce::Range<int>::withStartAndLength (self().getIndex(), 1));

            if (! toDrag.isEmpty())
            {
                auto description = m->getDragSourceDescription (toDrag);
                // A void description or an empty string from the model means the items cannot be
                // dragged, and no drag starts.
                if (! (description.isVoid() || (description.isString() && description.toString().isEmpty())))
                {
                    isDragging = true;
                    grid.startDragAndDrop (e, toDrag, description, m->mayDragToExternalWindows());
                }
            }
        }

        // This flag latches: once the viewport has scrolled during this gesture, mouseUp will not
        // select.
        if (! isDraggingToScroll)
            if (auto* vp = grid.getViewport())
                isDraggingToScroll = vp->isCurrentlyScrollingOnDrag();
    }

    template <typename Derived>
    void ComponentWithListItemMouseBehaviours<Derived>::mouseDoubleClick (const juce::MouseEvent& e)
    {
        auto& grid = self().getOwner();
        if (auto* m = grid.getModel(); m != nullptr && isEnabled())
            m->itemDoubleClicked (self().getIndex(), e);
    }

    // The member templates are defined in this file, so the instantiation for the item type has to
    // happen here.
    template class ComponentWithListItemMouseBehaviours<GridView::ItemComponent>;

    //==========================================================================
    class GridView::ItemComponent::ItemAccessibilityHandler : public juce::AccessibilityHandler
    {
    public:
        // Each item reports itself as a list item with focus, press and toggle actions, plus a
        // cell interface that points back to the grid's handler.
        explicit ItemAccessibilityHandler (ItemComponent& c)
            : juce::AccessibilityHandler (c, juce::AccessibilityRole::listItem, actionsFor (c),
                                          { std::make_unique<CellInterface> (c) }),
              item (c)
        {
        }

        juce::String getTitle() const override
        {
            if (auto* m = item.owner.getModel())
                return m->getTitleForItem (item.index);
            return {};
        }

        juce::String getHelp() const override { return item.getTooltip(); }

        // Wrappers at or beyond the model's item count report as ignored. Live items are marked as
        // accessible while off screen, so clients can reach items that are scrolled out of view.
        juce::AccessibleState getCurrentState() const override
        {
            if (auto* m = item.owner.getModel())
                if (item.index >= m->getNumItems())
                    return juce::AccessibleState().withIgnored();

            auto state = juce::AccessibilityHandler::getCurrentState().withAccessibleOffscreen();
            // The grid's mode decides between multi-selectable and selectable. The selected state
            // comes from the wrapper's cached flag, which update refreshes.
            state = item.owner.multipleSelection ? state.withMultiSelectable() : state.withSelectable();
            if (item.selected)
                state = state.withSelected();
            return state;
        }

    private:
        struct CellInterface : juce::AccessibilityCellInterface
        {
            explicit CellInterface (ItemComponent& c) : item (c) {}
            int getDisclosureLevel() const override { return 0; }
            const juce::AccessibilityHandler* getTableHandler() const override { return item.owner.getAccessibilityHandler(); }
            ItemComponent& item;
        };

        static juce::AccessibilityActions actionsFor (ItemComponent& c)
        {
            // Focusing an item scrolls it into view and makes it the only selected item.
            auto onFocus = [&c]
            {
                c.owner.scrollToEnsureItemIsOnscreen (c.index);
                c.owner.selectItemInternal (c.index, false, true);
            };
            // Press selects the item as focus does, then sends Return to the grid, which calls
            // returnKeyPressed for the now-selected anchor.
            auto onPress = [&c, onFocus]
            {
                onFocus();
                c.owner.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            };
            // Toggle flips only this item's membership. In single-selection mode, selecting it
            // still clears the others.
            auto onToggle = [&c] { c.owner.flipItemSelection (c.index); };
            return juce::AccessibilityActions().addAction (juce::AccessibilityActionType::focus, std::move (onFocus))
                                               .addAction (juce::AccessibilityActionType::press, std::move (onPress))
                                               .addAction (juce::AccessibilityActionType::toggle, std::move (onToggle));
        }

        ItemComponent& item;
    };

    GridView::ItemComponent::ItemComponent (GridView& o) : owner (o) {}
    GridView::ItemComponent::~ItemComponent() = default;

    void GridView::ItemComponent::update (int newIndex, bool nowSelected)
    {
        // Repaints only when the index or the selected state changed, but the model refresh below
        // runs on every call.
        if (newIndex != index || nowSelected != selected)
        {
            index = newIndex;
            selected = nowSelected;
            repaint();
        }

        auto* m = owner.getModel();
        if (m == nullptr)
            return;

        setTitle (m->getTitleForItem (index));
        setMouseCursor (m->getMouseCursorForItem (index));
        // The current custom component is released to the model. The model returns the component
        // to show (possibly the same one) or null, and the wrapper takes ownership of whatever
        // comes back.
        custom.reset (m->refreshComponentForItem (index, selected, custom.release()));

        // With a custom component, the wrapper takes that component's size and becomes a focus
        // container for it. Without one, the wrapper keeps its own size.
        if (custom != nullptr)
        {
            addAndMakeVisible (custom.get());
            setSize (custom->getWidth(), custom->getHeight());
            custom->setTopLeftPosition (0, 0);
            setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
        }
        else
        {
            setFocusContainerType (juce::Component::FocusContainerType::none);
        }
    }

    void GridView::ItemComponent::resized()
    {
        if (custom != nullptr)
            custom->setBounds (getLocalBounds());
    }

    juce::String GridView::ItemComponent::getTooltip()
    {
        if (auto* m = owner.getModel())
            return m->getTooltipForItem (index);
        return {};
    }

    std::unique_ptr<juce::AccessibilityHandler> GridView::ItemComponent::createAccessibilityHandler()
    {
        return std::make_unique<ItemAccessibilityHandler> (*this);
    }

    //==========================================================================
    GridView::GridViewport::GridViewport (GridView& o) : owner (o)
    {
        // Items live inside a content component that the viewport owns and deletes. Neither the
        // content nor the viewport takes keyboard focus, so keys go to the grid.
        auto* content = new IgnoredComponent();
        content->setWantsKeyboardFocus (false);
        setViewedComponent (content, true);
        setWantsKeyboardFocus (false);
    }

    GridView::GridViewport::~GridViewport()
    {
        // The timer is stopped and the wrappers are destroyed before the Viewport base deletes
        // their content component.
        stopTimer();
        items.clear();
    }

    GridView::ItemComponent* GridView::GridViewport::getWrapper (int index) const
    {
        // Returns null for any index outside the current wrappers.
        return juce::isPositiveAndBelow (index, (int) items.size()) ? items[(size_t) index].get() : nullptr;
    }

    void GridView::GridViewport::updateContents()
    {
        // Grows or shrinks the wrapper list to the item count, treating a negative count as zero.
        // New wrappers are made visible in the content, and every wrapper then gets its index and
        // selected state.
        const auto n = (size_t) juce::jmax (0, owner.totalItems);
        if (items.size() > n)
            items.resize (n);
        auto* content = getViewedComponent();
        while (items.size() < n)
        {
            items.push_back (std::make_unique<ItemComponent> (owner));
            content->addAndMakeVisible (*items.back());
        }
        for (size_t i = 0; i < items.size(); ++i)
            items[i]->update ((int) i, owner.selection.contains ((int) i));
    }

    void GridView::GridViewport::updateLayout()
    {
        updateContents();
        auto* m = owner.getModel();
        auto* content = getViewedComponent();

        // The grid places the items unless the model reports that it lays them out itself. Each
        // wrapper's current size feeds the flow. The scrollbar's width is always subtracted, so
        // the rows do not reflow when the scrollbar appears.
        if (m == nullptr || ! m->layoutItems())
        {
            juce::Array<juce::Rectangle<int>> sizes;
            for (auto& item : items)
                sizes.add ({ item->getWidth(), item->getHeight() });
            const auto placed = flowLayout (sizes, getWidth() - getLookAndFeel().getDefaultScrollbarWidth(),
                                            owner.horizontalGap, owner.verticalGap);
            for (size_t i = 0; i < items.size(); ++i)
                items[i]->setTopLeftPosition (placed[(int) i].getPosition());
        }

        // A content size from the model wins and returns early, so itemsLaidOut is not called on
        // that path.
        if (m != nullptr)
            if (auto size = m->getContentSize())
            {
                content->setSize (size->x, size->y);
                return;
            }

        // Otherwise the content reaches from the origin to the furthest right and bottom item
        // edges, and the model is told the layout is done.
        int right = 0, bottom = 0;
        for (auto& item : items)
        {
            right = juce::jmax (right, item->getRight());
            bottom = juce::jmax (bottom, item->getBottom());
        }
        content->setSize (right, bottom);
        if (m != nullptr)
            m->itemsLaidOut();
    }

    void GridView::GridViewport::paint (juce::Graphics& g)
    {
        if (isOpaque())
            g.fillAll (owner.findColour (GridView::backgroundColourId));
    }

    bool GridView::GridViewport::keyPressed (const juce::KeyPress& key)
    {
        // Mouse-button flags are stripped. Shift is the only modifier allowed, and only in
        // multiple selection.
        const auto mods = key.getModifiers().withoutMouseButtons();
        const bool onlyAllowed = owner.multipleSelection
                                     ? mods.withoutFlags (juce::ModifierKeys::shiftModifier).getRawFlags() == 0
                                     : mods.getRawFlags() == 0;
        // Returning false lets a key that respondsToKey accepts travel up to GridView::keyPressed
        // instead of scrolling the viewport. Other keys get the viewport's own handling.
        if (respondsToKey (key) && onlyAllowed)
            return false;  // the grid handles it
        return juce::Viewport::keyPressed (key);
    }

    void GridView::GridViewport::visibleAreaChanged (const juce::Rectangle<int>&)
    {
        // The model hears about every scroll at once. The accessibility notification waits: each
        // scroll restarts the 50 ms timer.
        if (auto* m = owner.getModel())
            m->gridWasScrolled();
        startTimer (accessibilityDelayMs);
    }

    void GridView::GridViewport::timerCallback()
    {
        // The timer is stopped before notifying, so it fires once per pause in scrolling.
        stopTimer();
        if (auto* handler = owner.getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::structureChanged);
    }

    std::unique_ptr<juce::AccessibilityHandler> GridView::GridViewport::createAccessibilityHandler()
    {
        return createIgnoredAccessibilityHandler (*this);
    }

    //==========================================================================
    GridView::GridView (const juce::String& componentName, GridViewModel* m)
        : juce::Component (componentName)
    {
        // The viewport must exist before colourChanged, which sets its opacity.
        viewport = std::make_unique<GridViewport> (*this);
        addAndMakeVisible (*viewport);
        setWantsKeyboardFocus (true);
        setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
        colourChanged();
        model = m;
        // getModel later uses this weak_ptr to the model's token to learn whether the model has
        // been destroyed.
        modelToken = m != nullptr ? std::weak_ptr<GridViewModel::Empty> (m->token) : std::weak_ptr<GridViewModel::Empty>();
    }

    GridView::~GridView()
    {
        // Destroys the wrappers and their accessibility handlers, which refer back to this grid,
        // while the grid's other members still exist.
        viewport.reset();
    }

    GridViewModel* GridView::getModel() const
    {
        // A model that has gone is never called.
        return model != nullptr && ! modelToken.expired() ? model : nullptr;
    }

    bool GridView::modelIsAlive() const { return getModel() != nullptr; }

    void GridView::setModel (GridViewModel* m)
    {
        // Setting the same model again does nothing. A new model triggers a full updateContent.
        if (m == model)
            return;
        model = m;
        modelToken = m != nullptr ? std::weak_ptr<GridViewModel::Empty> (m->token) : std::weak_ptr<GridViewModel::Empty>();
        repaint();
        updateContent();
    }

    void GridView::postSelectionChanged()
    {
        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
    }

    void GridView::updateContent()
    {
        // Marks the first update as done, so paint stops calling this method.
        hasDoneInitialUpdate = true;
        auto* m = getModel();
        totalItems = m != nullptr ? m->getNumItems() : 0;

        // Selection beyond the new count is dropped, and the anchor moves to the lowest remaining
        // item. For example, selection {2, 5, 7} with 6 items becomes {2, 5} with anchor 2. The
        // model hears about the selection only in this branch.
        if (! selection.isEmpty() && selection[selection.size() - 1] >= totalItems)
        {
            selection.removeRange ({ totalItems, std::numeric_limits<int>::max() });
            lastItemSelected = selection.isEmpty() ? -1 : selection[0];
            viewport->updateLayout();
            // Calling resized makes the Viewport base recompute its visible area and scrollbars
            // for the new content size.
            viewport->resized();
            if (m != nullptr)
                m->selectedItemsChanged (lastItemSelected);
            postSelectionChanged();
        }
        else
        {
            viewport->updateLayout();
            viewport->resized();
        }
    }

    juce::Component* GridView::getComponentForItem (int index) const
    {
        auto* w = viewport->getWrapper (index);
        // Returns null when there is no wrapper for the index or the wrapper has no custom
        // component.
        return w != nullptr ? w->getCustomComponent() : nullptr;
    }

    //==========================================================================
    juce::Array<juce::Rectangle<int>> GridView::flowLayout (const juce::Array<juce::Rectangle<int>>& sizes, int available,
                                                            int hGap, int vGap)
    {
        // Rows fill from left to right. An item that would end beyond available starts a new row,
        // placed vGap below the tallest item of the row so far. Example: with available 100, hGap
        // 10 and vGap 5, three 40 x 30 items go to (0, 0), (50, 0) and (0, 35).
        juce::Array<juce::Rectangle<int>> result;
        int x = 0, y = 0, rowBottom = 0;
        for (auto& s : sizes)
        {
            if (x + s.getWidth() > available)
            {
                y = rowBottom + vGap;
                x = 0;
                rowBottom = 0;
            }
            result.add ({ x, y, s.getWidth(), s.getHeight() });
            rowBottom = juce::jmax (rowBottom, y + s.getHeight());
            x += s.getWidth() + hGap;
        }
        return result;
    }

    int GridView::findNearestItem (const juce::Array<juce::Rectangle<int>>& bounds, const std::function<bool (int)>& selectable,
                                   int index, Direction direction)
    {
        // An index outside bounds finds nothing; this includes the anchor -1 when nothing is
        // selected.
        if (! juce::isPositiveAndBelow (index, bounds.size()))
            return -1;

        const auto r = bounds[index];
        switch (direction)
        {
            case Direction::left:
                // Left and right only step to the neighbouring index, and only when it lies wholly
                // on that side, so on the same row. At the end of a row they return -1.
                // Selectability is not checked for these two directions.
                return index > 0 && bounds[index - 1].getRight() <= r.getX() ? index - 1 : -1;
            case Direction::right:
                return index + 1 < bounds.size() && bounds[index + 1].getX() >= r.getRight() ? index + 1 : -1;
            case Direction::up:
            case Direction::down:
                break;
        }

        // Up and down pick the item whose centre is nearest in straight-line distance among those
        // strictly above or below. Zero-size bounds and unselectable items are skipped. Distances
        // are truncated to int, and a tie keeps the lower index.
        const auto centre = centreOf (r);
        int best = -1;
        int bestDistance = std::numeric_limits<int>::max();
        for (int i = 0; i < bounds.size(); ++i)
        {
            const auto& b = bounds.getReference (i);
            if (i == index || b.getWidth() <= 0 || b.getHeight() <= 0)
                continue;
            const auto c = centreOf (b);
            if (direction == Direction::up ? c.y >= centre.y : c.y <= centre.y)
                continue;
            if (selectable && ! selectable (i))
                continue;
            const auto dx = (double) (c.x - centre.x), dy = (double) (c.y - centre.y);
            const auto distance = (int) std::sqrt (dx * dx + dy * dy);
            if (distance < bestDistance)
            {
                best = i;
                bestDistance = distance;
            }
        }
        return best;
    }

    int GridView::findNearestItem (int index, Direction direction)
    {
        juce::Array<juce::Rectangle<int>> bounds;
        for (int i = 0; i < viewport->getNumWrappers(); ++i)
        {
            auto* w = viewport->getWrapper (i);
            // Bounds are converted from the content component into grid coordinates. Without a
            // model, every item counts as selectable.
            bounds.add (getLocalArea (w->getParentComponent(), w->getBounds()));
        }
        auto* m = getModel();
        return findNearestItem (bounds, [m] (int i) { return m == nullptr || m->isItemSelectable (i); }, index, direction);
    }

    //==========================================================================
    void GridView::selectItemInternal (int index, bool dontScroll, bool deselectOthersFirst)
    {
        // In single selection, selecting an item always replaces the selection.
        if (! multipleSelection)
            deselectOthersFirst = true;

        // When the item is already selected and there is nothing to clear, the method returns
        // without changes or notifications.
        if (selection.contains (index) && ! (deselectOthersFirst && selection.size() > 1))
            return;

        if (juce::isPositiveAndBelow (index, totalItems))
        {
            if (deselectOthersFirst)
                selection.clear();
            selection.addRange ({ index, index + 1 });
            viewport->updateContents();
            // Scrolling is skipped while the grid has no size.
            if (! dontScroll && getWidth() > 0 && getHeight() > 0)
                scrollToEnsureItemIsOnscreen (index);
            lastItemSelected = index;
            if (auto* m = getModel())
                m->selectedItemsChanged (index);
            postSelectionChanged();
        }
        else if (deselectOthersFirst)
        {
            // An out-of-range index clears the selection when replacing was requested; without
            // replacing, the index is ignored.
            deselectAllItems();
        }
    }

    void GridView::deselectAllItems()
    {
        if (selection.isEmpty())
            return;
        selection.clear();
        lastItemSelected = -1;
        viewport->updateContents();
        if (auto* m = getModel())
            m->selectedItemsChanged (-1);
        postSelectionChanged();
    }

    void GridView::deselectItem (int index)
    {
        if (! selection.contains (index))
            return;
        selection.removeRange ({ index, index + 1 });
        // Removing the anchor moves it to the lowest still-selected item, or to -1 if none is
        // left.
        if (index == lastItemSelected)
            lastItemSelected = selection.isEmpty() ? -1 : selection[0];
        viewport->updateContents();
        if (auto* m = getModel())
            m->selectedItemsChanged (lastItemSelected);
        postSelectionChanged();
    }

    void GridView::selectRangeOfItems (int first, int last, bool dontScroll)
    {
        if (multipleSelection && first != last)
        {
            // Both ends are clamped into the items. The range is added inclusive, and then last is
            // removed again so selectItemInternal below does not return early; instead it makes
            // last the anchor, scrolls to it and notifies. From anchor 3 to 7: [3, 8) is added, 7
            // is removed and then selected, giving 3 to 7 with anchor 7.
            const int top = juce::jmax (0, totalItems - 1);
            first = juce::jlimit (0, top, first);
            last = juce::jlimit (0, top, last);
            selection.addRange ({ juce::jmin (first, last), juce::jmax (first, last) + 1 });
            selection.removeRange ({ last, last + 1 });
        }
        // Without multiple selection, or with equal ends, this only selects last.
        selectItemInternal (last, dontScroll, false);
    }

    void GridView::flipItemSelection (int index)
    {
        if (selection.contains (index))
            deselectItem (index);
        else
            selectItemInternal (index, false, false);
    }

    void GridView::selectItemsBasedOnModifierKeys (int index, juce::ModifierKeys mods, bool isMouseUpEvent)
    {
        // Command or alwaysFlipSelection toggles the item, and Shift with an anchor extends a
        // range. A popup-menu click on a selected item keeps the selection as it is. Any other
        // click selects the item and replaces the rest, except for a press in multiple selection
        // on an item that is already selected.
        if (multipleSelection && (mods.isCommandDown() || alwaysFlipSelection))
            flipItemSelection (index);
        else if (multipleSelection && mods.isShiftDown() && lastItemSelected >= 0)
            selectRangeOfItems (lastItemSelected, index, false);
        else if (! (mods.isPopupMenu() && selection.contains (index)))
            selectItemInternal (index, false, ! (multipleSelection && ! isMouseUpEvent && selection.contains (index)));
    }

    void GridView::scrollToEnsureItemIsOnscreen (int index)
    {
        auto* w = viewport->getWrapper (index);
        if (w == nullptr)
            return;
        // Scrolls only vertically, and the wrapper bounds and the view area are both in content
        // coordinates. The horizontal position is kept; an item above the view is aligned to the
        // view's top and one below to its bottom.
        const auto view = viewport->getViewArea();
        const auto r = w->getBounds();
        if (view.contains (r))
            return;
        if (r.getY() < view.getY())
            viewport->setViewPosition (view.getX(), r.getY());
        else if (r.getBottom() > view.getBottom())
            viewport->setViewPosition (view.getX(), r.getBottom() - view.getHeight());
    }

    void GridView::startDragAndDrop (const juce::MouseEvent& e, const juce::SparseSet<int>& items,
                                     const juce::var& description, bool allowDraggingToOtherWindows)
    {
        // Dragging needs a DragAndDropContainer above the grid; without one nothing happens.
        if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this))
        {
            int x = 0, y = 0;
            auto image = createSnapshotOfItems (items, x, y);
            // The offset places the image's top-left corner relative to the pointer, both measured
            // in grid coordinates.
            auto offset = juce::Point<int> (x, y) - e.getEventRelativeTo (this).position.toInt();
            container->startDragging (description, this, image, allowDraggingToOtherWindows, &offset, &e.source);
        }
    }

    juce::ScaledImage GridView::createSnapshotOfItems (const juce::SparseSet<int>& items, int& imageX, int& imageY)
    {
        // The union covers only items with wrappers and nonzero bounds. It is then clipped to the
        // grid, so parts scrolled out of view stay out of the image.
        juce::Rectangle<int> area;
        for (int i = totalItems; --i >= 0;)
            if (items.contains (i))
                if (auto* w = viewport->getWrapper (i))
                {
                    const auto r = getLocalArea (w->getParentComponent(), w->getBounds());
                    if (! r.isEmpty())
                        area = area.isEmpty() ? r : area.getUnion (r);
                }

        area = area.getIntersection (getLocalBounds());
        imageX = area.getX();
        imageY = area.getY();

        // The image is rendered at twice the grid's approximate scale factor and is at least 1 x
        // 1. The returned ScaledImage carries the extra factor.
        constexpr float extraScale = 2.0f;
        const auto scale = juce::Component::getApproximateScaleFactorForComponent (this) * extraScale;
        juce::Image snapshot (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) area.getWidth() * scale)),
                              juce::jmax (1, juce::roundToInt ((float) area.getHeight() * scale)), true);

        for (int i = totalItems; --i >= 0;)
            if (items.contains (i))
                if (auto* w = viewport->getWrapper (i))
                {
                    juce::Graphics g (snapshot);
                    g.setOrigin ((getLocalPoint (w, juce::Point<int>()) - area.getPosition()) * extraScale);
                    const auto s = juce::Component::getApproximateScaleFactorForComponent (w) * extraScale;
                    if (g.reduceClipRegion (w->getLocalBounds() * s))
                    {
                        // Each item is painted at 60 percent opacity, clipped to its own bounds.
                        g.beginTransparencyLayer (0.6f);
                        g.addTransform (juce::AffineTransform::scale (s));
                        w->paintEntireComponent (g, false);
                        g.endTransparencyLayer();
                    }
                }

        return { snapshot, extraScale };
    }

    //==========================================================================
    void GridView::paint (juce::Graphics& g)
    {
        // The first paint runs the initial update if nothing has called updateContent yet.
        if (! hasDoneInitialUpdate)
            updateContent();
        g.fillAll (findColour (backgroundColourId));
    }

    void GridView::paintOverChildren (juce::Graphics& g)
    {
        if (outlineThickness > 0)
        {
            g.setColour (findColour (outlineColourId));
            g.drawRect (getLocalBounds(), outlineThickness);
        }
    }

    void GridView::resized()
    {
        // The viewport is inset by the outline thickness, so the outline drawn over the children
        // never covers items.
        viewport->setBounds (getLocalBounds().reduced (outlineThickness));
        viewport->setSingleStepSizes (scrollStep, scrollStep);
        viewport->updateLayout();
    }

    void GridView::visibilityChanged() { viewport->updateLayout(); }
    // A new parent can change the inherited background colour, so the opacity is recomputed.
    void GridView::parentHierarchyChanged() { colourChanged(); }

    void GridView::colourChanged()
    {
        // The grid and its viewport are opaque only when the background colour is fully opaque. In
        // that case the viewport fills the background in its own paint.
        setOpaque (findColour (backgroundColourId).isOpaque());
        viewport->setOpaque (isOpaque());
        repaint();
    }

    bool GridView::keyPressed (const juce::KeyPress& key)
    {
        using juce::KeyPress;
        // Shift extends the selection only in multiple selection and only with an anchor. L is the
        // anchor and N the item count.
        const bool extend = multipleSelection && lastItemSelected >= 0 && key.getModifiers().isShiftDown();
        const int L = lastItemSelected, N = totalItems;
        const int top = juce::jmax (0, N - 1);
        auto select = [this] (int k) { selectItemInternal (k, false, true); };

        if (key.isKeyCode (KeyPress::upKey) || key.isKeyCode (KeyPress::downKey))
        {
            const int m = findNearestItem (L, key.isKeyCode (KeyPress::upKey) ? Direction::up : Direction::down);
            // When there is no item above or below, the key is still consumed.
            if (m < 0)
                return true;
            if (extend)
            {
                // Extending adds everything between the anchor and the target, then removes the
                // target so selectItemInternal makes it the new anchor.
                if (m != L)
                {
                    const int a = juce::jlimit (0, top, L), b = juce::jlimit (0, top, m);
                    selection.addRange ({ juce::jmin (a, b), juce::jmax (a, b) + 1 });
                    selection.removeRange ({ m, m + 1 });
                }
                selectItemInternal (m, false, false);
            }
            else
                select (m);
        }
        else if (key.isKeyCode (KeyPress::leftKey))
        {
            // Left and right act only when a neighbour exists on the same row. With no anchor they
            // do nothing.
            if (findNearestItem (L, Direction::left) >= 0)
            {
                if (extend)
                {
                    const int a = juce::jlimit (0, top, L - 1), b = juce::jlimit (0, top, L);
                    selection.addRange ({ a, b + 1 });
                    selection.removeRange ({ L - 1, L });
                    selectItemInternal (L - 1, false, false);
                }
                else
                    select (L - 1);
            }
        }
        else if (key.isKeyCode (KeyPress::rightKey))
        {
            if (findNearestItem (L, Direction::right) >= 0)
            {
                if (extend)
                    selectRangeOfItems (L, L + 1, false);
                else
                    select (L + 1);
            }
        }
        else if (key.isKeyCode (KeyPress::pageUpKey))
        {
            // Page keys move by pageStep indices, clamped to the first or the last item. With
            // nothing selected, Page Down lands on item 10 or on the last item.
            if (extend) selectRangeOfItems (L, L - pageStep, false);
            else select (juce::jmax (0, L - pageStep));
        }
        else if (key.isKeyCode (KeyPress::pageDownKey))
        {
            if (extend) selectRangeOfItems (L, L + pageStep, false);
            else select (juce::jmin (N - 1, juce::jmax (0, L) + pageStep));
        }
        else if (key.isKeyCode (KeyPress::homeKey))
        {
            if (extend) selectRangeOfItems (L, 0, false);
            else select (0);
        }
        else if (key.isKeyCode (KeyPress::endKey))
        {
            // With no items, N - 1 is -1, and select then clears the selection.
            if (extend) selectRangeOfItems (L, N - 1, false);
            else select (N - 1);
        }
        else if (key.isKeyCode (KeyPress::returnKey) && selection.contains (L))
        {
            // Return and Delete reach the model only when the anchor is selected.
            if (auto* m = getModel())
                m->returnKeyPressed (L);
        }
        else if ((key.isKeyCode (KeyPress::deleteKey) || key.isKeyCode (KeyPress::backspaceKey)) && selection.contains (L))
        {
            if (auto* m = getModel())
                m->deleteKeyPressed (L);
        }
        else if (multipleSelection && key == KeyPress ('a', juce::ModifierKeys::commandModifier, 0))
        {
            // Select all: selectRangeOfItems clamps the huge end to the last item.
            selectRangeOfItems (0, std::numeric_limits<int>::max(), false);
        }
        else
        {
            return false;
        }
        return true;
    }

    bool GridView::keyStateChanged (bool isKeyDown)
    {
        using juce::KeyPress;
        // Key-down state changes count as handled while a navigation key or Return is held, so
        // they are not passed on.
        return isKeyDown
               && (KeyPress::isKeyCurrentlyDown (KeyPress::upKey) || KeyPress::isKeyCurrentlyDown (KeyPress::pageUpKey)
                   || KeyPress::isKeyCurrentlyDown (KeyPress::downKey) || KeyPress::isKeyCurrentlyDown (KeyPress::pageDownKey)
                   || KeyPress::isKeyCurrentlyDown (KeyPress::leftKey) || KeyPress::isKeyCurrentlyDown (KeyPress::rightKey)
                   || KeyPress::isKeyCurrentlyDown (KeyPress::homeKey) || KeyPress::isKeyCurrentlyDown (KeyPress::endKey)
                   || KeyPress::isKeyCurrentlyDown (KeyPress::returnKey));
    }

    void GridView::mouseUp (const juce::MouseEvent& e)
    {
        // Only a click without a drag reaches the model as a background click.
        if (e.mouseWasClicked())
            if (auto* m = getModel())
                m->backgroundClicked (e);
    }

    void GridView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
    {
        bool used = false;
        // Each wheel axis goes to its scrollbar only when that scrollbar is visible. If neither
        // scrollbar used the event, it takes the default path.
        if (wheel.deltaX != 0.0f && viewport->getHorizontalScrollBar().isVisible())
        {
            used = true;
            viewport->getHorizontalScrollBar().mouseWheelMove (e, wheel);
        }
        if (wheel.deltaY != 0.0f && viewport->getVerticalScrollBar().isVisible())
        {
            used = true;
            viewport->getVerticalScrollBar().mouseWheelMove (e, wheel);
        }
        if (! used)
            juce::Component::mouseWheelMove (e, wheel);
    }

    std::unique_ptr<juce::AccessibilityHandler> GridView::createAccessibilityHandler()
    {
        // Exposes the grid as a one-column table whose rows are the items. Row handlers are the
        // wrappers' handlers, and a handler is mapped back to its row by a linear search over the
        // wrappers.
        struct Table : juce::AccessibilityTableInterface
        {
            explicit Table (GridView& g) : grid (g) {}

            // The row count comes from the model, not from the number of wrappers.
            int getNumRows() const override
            {
                auto* m = grid.getModel();
                return m != nullptr ? m->getNumItems() : 0;
            }
            int getNumColumns() const override { return 1; }
            const juce::AccessibilityHandler* getCellHandler (int, int) const override { return nullptr; }
            const juce::AccessibilityHandler* getRowHandler (int row) const override
            {
                auto* w = grid.viewport->getWrapper (row);
                return w != nullptr ? w->getAccessibilityHandler() : nullptr;
            }
            const juce::AccessibilityHandler* getHeaderHandler() const override { return nullptr; }
            juce::Optional<Span> getRowSpan (const juce::AccessibilityHandler& handler) const override
            {
                const int i = indexOf (handler);
                if (i < 0)
                    return juce::nullopt;
                return Span { i, 1 };
            }
            juce::Optional<Span> getColumnSpan (const juce::AccessibilityHandler&) const override { return Span { 0, 1 }; }
            void showCell (const juce::AccessibilityHandler& handler) const override
            {
                const int i = indexOf (handler);
                if (i >= 0)
                    grid.scrollToEnsureItemIsOnscreen (i);
            }

            int indexOf (const juce::AccessibilityHandler& handler) const
            {
                for (int i = 0; i < grid.viewport->getNumWrappers(); ++i)
                    if (grid.viewport->getWrapper (i) == &handler.getComponent())
                        return i;
                return -1;
            }

            GridView& grid;
        };

        return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::list, juce::AccessibilityActions(),
                                                             juce::AccessibilityHandler::Interfaces { std::make_unique<Table> (*this) });
    }
}
