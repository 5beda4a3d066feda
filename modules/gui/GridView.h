#pragma once

// Items of a model shown as components that flow left to right in wrapping
// rows inside a vertically scrolling viewport, with a selection that the
// mouse, the keyboard and accessibility clients drive.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Tamsor
{
    class GridViewModel
    {
    public:
        struct Empty {};

        GridViewModel() : token (std::make_shared<Empty>()) {}
        virtual ~GridViewModel() = default;

        virtual int getNumItems() = 0;
        /** The component for an item; existingComponentToUpdate is handed over
            for the call: return it (updated), or delete it and return another. */
        virtual juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existingComponentToUpdate) = 0;
        virtual juce::String getNameForItem (int index) { return "Item " + juce::String (index + 1); }
        virtual bool isItemSelectable (int) { return true; }
        virtual void itemClicked (int, const juce::MouseEvent&) {}
        virtual void itemDoubleClicked (int, const juce::MouseEvent&) {}
        virtual void backgroundClicked (const juce::MouseEvent&) {}
        virtual void selectedItemsChanged (int) {}
        virtual void deleteKeyPressed (int) {}
        virtual void returnKeyPressed (int) {}
        virtual void gridWasScrolled() {}
        virtual juce::var getDragSourceDescription (const juce::SparseSet<int>&) { return {}; }
        virtual bool mayDragToExternalWindows() { return true; }
        virtual juce::String getTooltipForItem (int) { return {}; }
        virtual juce::MouseCursor getMouseCursorForItem (int) { return juce::MouseCursor::NormalCursor; }
        /** True when the model has placed the wrappers itself. */
        virtual bool layoutItems() { return false; }
        virtual void itemsLaidOut() {}
        /** The width and height of the scrolled content, when the model decides it. */
        virtual std::optional<juce::Point<int>> getContentSize() { return std::nullopt; }
        virtual juce::String getTitleForItem (int index) { return juce::String (index + 1); }

        std::shared_ptr<Empty> token;
    };

    class GridView;

    /** The mouse behaviour of an item: select on press (or on release when
        the item is selected already, so a selected group can be dragged), drag
        and double click. */
    template <typename Derived>
    class ComponentWithListItemMouseBehaviours : public juce::Component
    {
    public:
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;

    protected:
        bool isDragging = false, isDraggingToScroll = false, selectOnMouseUp = false;

    private:
        Derived& self() { return static_cast<Derived&> (*this); }
    };

    class GridView : public juce::Component,
                     public juce::SettableTooltipClient
    {
    public:
        enum ColourIds
        {
            backgroundColourId = 0x1002800,
            outlineColourId = 0x1002810
        };

        enum class Direction { up = 0, down = 1, left = 2, right = 3 };

        class ItemComponent : public ComponentWithListItemMouseBehaviours<ItemComponent>,
                              public juce::TooltipClient
        {
        public:
            explicit ItemComponent (GridView& owner);
            ~ItemComponent() override;

            void update (int index, bool selected);
            void resized() override;
            juce::String getTooltip() override;
            std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

            GridView& getOwner() const { return owner; }
            int getIndex() const { return index; }
            bool isSelected() const { return selected; }
            juce::Component* getCustomComponent() const { return custom.get(); }

        private:
            friend class ComponentWithListItemMouseBehaviours<ItemComponent>;
            class ItemAccessibilityHandler;

            GridView& owner;
            int index = -1;
            bool selected = false;
            std::unique_ptr<juce::Component> custom;

            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ItemComponent)
        };

        class GridViewport : public juce::Viewport,
                             private juce::Timer
        {
        public:
            explicit GridViewport (GridView& owner);
            ~GridViewport() override;

            void updateContents();
            void updateLayout();

            int getNumWrappers() const { return (int) items.size(); }
            ItemComponent* getWrapper (int index) const;

            void paint (juce::Graphics&) override;
            bool keyPressed (const juce::KeyPress&) override;
            void visibleAreaChanged (const juce::Rectangle<int>&) override;
            std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        private:
            void timerCallback() override;

            GridView& owner;
            std::vector<std::unique_ptr<ItemComponent>> items;

            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridViewport)
        };

        GridView (const juce::String& componentName = {}, GridViewModel* model = nullptr);
        ~GridView() override;

        void setModel (GridViewModel*);
        GridViewModel* getModel() const;

        virtual void updateContent();
        virtual juce::ScaledImage createSnapshotOfItems (const juce::SparseSet<int>& items, int& imageX, int& imageY);

        GridViewport* getViewport() const { return viewport.get(); }
        juce::ScrollBar& getVerticalScrollBar() const { return viewport->getVerticalScrollBar(); }
        juce::Component* getComponentForItem (int index) const;

        const juce::SparseSet<int>& getSelectedItems() const { return selection; }
        bool isItemSelected (int index) const { return selection.contains (index); }
        int getLastItemSelected() const { return lastItemSelected; }
        int getNumItems() const { return totalItems; }

        void selectItemInternal (int index, bool dontScroll, bool deselectOthersFirst);
        void deselectItem (int index);
        void deselectAllItems();
        void selectRangeOfItems (int firstIndex, int lastIndex, bool dontScroll);
        void flipItemSelection (int index);
        void selectItemsBasedOnModifierKeys (int index, juce::ModifierKeys, bool isMouseUpEvent);
        void scrollToEnsureItemIsOnscreen (int index);
        int findNearestItem (int index, Direction direction);
        void startDragAndDrop (const juce::MouseEvent&, const juce::SparseSet<int>& items,
                               const juce::var& description, bool allowDraggingToOtherWindows);

        /** Where the flow places items of the given sizes: left to right, a new
            row when an item would pass availableWidth (also for the first item
            of a row). */
        static juce::Array<juce::Rectangle<int>> flowLayout (const juce::Array<juce::Rectangle<int>>& sizes, int availableWidth,
                                                             int horizontalGap, int verticalGap);
        /** The nearest item strictly above or below index (by truncated distance
            of the centres, ties to the lower index), or index -/+ 1 when it
            sits on the same row; -1 when there is none. */
        static int findNearestItem (const juce::Array<juce::Rectangle<int>>& bounds, const std::function<bool (int)>& selectable,
                                    int index, Direction direction);

        void paint (juce::Graphics&) override;
        void paintOverChildren (juce::Graphics&) override;
        void resized() override;
        void visibilityChanged() override;
        void parentHierarchyChanged() override;
        void colourChanged() override;
        bool keyPressed (const juce::KeyPress&) override;
        bool keyStateChanged (bool isKeyDown) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        int outlineThickness = 0;
        int horizontalGap = 0;
        int verticalGap = 0;
        bool multipleSelection = false;
        bool alwaysFlipSelection = false;
        bool selectOnMouseDown = true;

    private:
        friend class ComponentWithListItemMouseBehaviours<ItemComponent>;
        void postSelectionChanged();
        bool modelIsAlive() const;

        GridViewModel* model = nullptr;
        std::unique_ptr<GridViewport> viewport;
        juce::SparseSet<int> selection;
        int totalItems = 0;
        int lastItemSelected = -1;
        bool hasDoneInitialUpdate = false;
        std::weak_ptr<GridViewModel::Empty> modelToken;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridView)
    };
}
