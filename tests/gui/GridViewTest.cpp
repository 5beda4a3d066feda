/*
 * Checks GridView's layout helpers on fixed rectangles, then drives a live grid through a test
 * model. flowLayout and findNearestItem are called as static functions, each with a table of
 * inputs and expected results. The fixture builds a 20-item grid, five cards a row, and attaches a
 * Model that logs every callback it gets (selection changes, Return and Delete, layouts, drags)
 * and counts the components it creates. Each test changes the model or sends keys and mouse
 * events, then compares the grid's selection, rendered as a comma list by selectionOf, and the
 * model's logs against expected values.
 */
#include <modules/gui/GridView.h>

#include "DialogTestSupport.h"

using namespace Tamsor;
using Direction = GridView::Direction;

TEST (GridLayout, FlowsIntoRows)
{
    using R = juce::Rectangle<int>;
    // Each case gives a row width, the two gaps, the item sizes and the rectangles expected back.
    // In the second, items at 0, 70 and 140 fit in 200 (140 + 60 = 200), but a fourth at 210 would
    // not, so it drops to y 40 + 5 = 45; items in a row share their top edge even when shorter. In
    // the third, the 80-wide item is still placed at x 0 but one vertical gap down, at y 7, and
    // the next at 7 + 30 + 7 = 44. No sizes give no rectangles.
    const struct { int width, hGap, vGap; juce::Array<R> sizes, expected; } cases[] = {
        { 100, 10, 10, { R (60, 40), R (60, 40), R (60, 40) }, { R (0, 0, 60, 40), R (0, 50, 60, 40), R (0, 100, 60, 40) } },
        { 200, 10, 5, { R (60, 40), R (60, 20), R (60, 40), R (60, 40) },
          { R (0, 0, 60, 40), R (70, 0, 60, 20), R (140, 0, 60, 40), R (0, 45, 60, 40) } },
        { 50, 10, 7, { R (80, 30), R (20, 20) }, { R (0, 7, 80, 30), R (0, 44, 20, 20) } },  // wider than the row
        { 100, 0, 0, {}, {} },
    };
    for (auto& c : cases)
        EXPECT_EQ (GridView::flowLayout (c.sizes, c.width, c.hGap, c.vGap), c.expected) << c.width;
}

TEST (GridLayout, NearestItem)
{
    using R = juce::Rectangle<int>;
    // Item 2 is centred at (50, 50); 0 and 1 lie above at distances 10.77 and 10.20 (both 10 when truncated).
    const juce::Array<R> bounds { R (36, 30, 20, 20), R (42, 30, 20, 20), R (40, 40, 20, 20), R (62, 40, 20, 20),
                                  R (40, 80, 20, 20), R (35, 60, 0, 20), R (100, 70, 20, 20) };
    // Predicates telling findNearestItem which items may be chosen; notZero rules out item 0.
    auto all = [] (int) { return true; };
    auto notZero = [] (int i) { return i != 0; };
    // Other centres used below: item 3 at (72, 50), item 4 at (50, 90), item 6 at (110, 80). Start
    // indexes -1 and 7 lie outside the seven items and give -1.
    const struct { int index; Direction direction; bool skipZero; int expected; } cases[] = {
        { 2, Direction::up, false, 0 },     // a tie after truncation goes to the lower index
        { 2, Direction::up, true, 1 },      // items the model calls unselectable are passed over
        { 2, Direction::down, false, 4 },   // the empty item 5 at (35, 70) would be nearer but never counts
        { 6, Direction::up, false, 3 },
        { 4, Direction::down, false, -1 },
        { 2, Direction::right, false, 3 },
        { 3, Direction::left, false, 2 },
        { 4, Direction::left, false, -1 },  // 3 is on the row above
        { 6, Direction::right, false, -1 },
        { -1, Direction::down, false, -1 },
        { 7, Direction::up, false, -1 },
    };
    // The two lambdas have different types, so one side of the conditional is made a std::function
    // for the other to convert to.
    for (auto& c : cases)
        EXPECT_EQ (GridView::findNearestItem (bounds, c.skipZero ? std::function<bool (int)> (notZero) : all, c.index, c.direction),
                   c.expected) << c.index << " " << (int) c.direction;
}

namespace
{
    // The card component the model hands the grid: it paints its number, index + 1, and switches
    // to a highlight colour when selected.
    struct Card : juce::Component
    {
        // Clicks pass through to the wrapper the grid puts around each card, which is what the
        // tests click.
        Card() { setInterceptsMouseClicks (false, false); }
        void paint (juce::Graphics& g) override
        {
            g.setColour (selected ? juce::Colour (0xff01e789) : juce::Colour (0xff252f3a));
            g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
            g.setColour (selected ? juce::Colours::black : juce::Colour (0xff94aac2));
            g.setFont (juce::FontOptions (20.0f));
            g.drawText (juce::String (index + 1), getLocalBounds(), juce::Justification::centred);
        }
        int index = -1;
        bool selected = false;
    };

    // Answers with count items of the given size and logs each callback into the public fields
    // below, so tests can check what the grid told the model.
    struct Model : GridViewModel
    {
        int getNumItems() override { return count; }
        juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existing) override
        {
            // An existing Card is reused, so updateContent leaves created unchanged; anything else
            // passed in is deleted and replaced, and deleting null does nothing.
            auto* card = dynamic_cast<Card*> (existing);
            if (card == nullptr)
            {
                delete existing;
                card = new Card();
                ++created;
            }
            card->index = index;
            card->selected = isSelected;
            card->setSize (size.x, size.y);
            return card;
        }
        void selectedItemsChanged (int last) override { changes.push_back (last); }
        void returnKeyPressed (int i) override { returns.push_back (i); }
        void deleteKeyPressed (int i) override { deletes.push_back (i); }
        void itemsLaidOut() override { ++laidOut; }
        std::optional<juce::Point<int>> getContentSize() override { return contentSize; }
        // Records which items are being dragged; an empty description returned here starts no
        // drag, as the mouse test checks.
        juce::var getDragSourceDescription (const juce::SparseSet<int>& items) override
        {
            dragged = items;
            return dragDescription;
        }

        int count = 20;
        juce::Point<int> size { 60, 40 };
        // Left empty, the grid sizes its content from the layout; once set, the grid takes this
        // size and skips itemsLaidOut.
        std::optional<juce::Point<int>> contentSize;
        std::vector<int> changes, returns, deletes;
        int created = 0, laidOut = 0;
        juce::var dragDescription { "cards" };
        juce::SparseSet<int> dragged;
    };

    // Lists the selected indexes in ascending order, joined by commas, or gives "" when none is
    // selected, so a whole selection compares as one string.
    juce::String selectionOf (const GridView& grid)
    {
        juce::StringArray s;
        for (int i = 0; i < grid.getNumItems(); ++i)
            if (grid.isItemSelected (i))
                s.add (juce::String (i));
        return s.joinIntoString (",");
    }

    // A drag started in the grid needs a DragAndDropContainer among its parents; this host window
    // is one.
    struct DragHost : juce::Component, juce::DragAndDropContainer {};
}

class GridViewTest : public halvane::test::DialogTest
{
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        grid = std::make_unique<GridView>();
        grid->horizontalGap = grid->verticalGap = 10;
        grid->setColour (GridView::backgroundColourId, juce::Colour (0xff191f26));
        // 5 items of 60 a row: 5 x 70 - 10 = 340 wide, plus the scroll bar.
        grid->setBounds (0, 0, 348 + 12, 200);
        // Set after the bounds; the first test expects this call alone to have laid out once and
        // created all 20 components.
        grid->setModel (&model);
    }

    void TearDown() override
    {
        // The grid, which points at model, is destroyed before the base fixture tears down.
        grid.reset();
        DialogTest::TearDown();
    }

    // Declared before grid, so it is destroyed after the grid that holds a pointer to it.
    Model model;
    std::unique_ptr<GridView> grid;
};

TEST_F (GridViewTest, LaysOutTheModelsComponentsAndFollowsItsCount)
{
    auto* content = grid->getViewport()->getViewedComponent();
    EXPECT_EQ (grid->getNumItems(), 20);
    // Four rows of 40 with three gaps of 10: 4 x 50 - 10 = 190 high.
    EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (0, 0, 340, 4 * 50 - 10));
    // Item 7 is row 1, column 2: x = 2 x 70 = 140, y = 50. The position is read from the wrapper,
    // the card's parent.
    EXPECT_EQ (grid->getComponentForItem (7)->getParentComponent()->getPosition(), juce::Point<int> (140, 50));
    EXPECT_EQ (model.laidOut, 1);
    EXPECT_EQ (model.created, 20);

    // Components are updated in place, not rebuilt.
    grid->updateContent();
    EXPECT_EQ (model.created, 20);

    // Shrinking past the selection clears it and says so.
    grid->selectItemInternal (15, true, true);
    // Drops the report of the selection just made, so only the report caused by the shrink is
    // checked.
    model.changes.clear();
    model.count = 10;
    grid->updateContent();
    EXPECT_EQ (selectionOf (*grid), "");
    EXPECT_EQ (grid->getLastItemSelected(), -1);
    EXPECT_EQ (model.changes, std::vector<int> { -1 });
    EXPECT_EQ (grid->getViewport()->getNumWrappers(), 10);

    // A size from the model wins, and then the model is not told of the layout.
    const int laidOut = model.laidOut;
    model.contentSize = juce::Point<int> (500, 900);
    grid->updateContent();
    EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (0, 0, 500, 900));
    EXPECT_EQ (model.laidOut, laidOut);

    // With no size from the model and no items, the content collapses to empty.
    model.contentSize.reset();
    model.count = 0;
    grid->updateContent();
    EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (0, 0, 0, 0));
}

TEST_F (GridViewTest, Keys)
{
    using K = juce::KeyPress;
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto ctrl = juce::ModifierKeys::commandModifier;
    // 20 items, 5 a row: item 7 is the third of the second row.
    const struct { bool multiple; int start; int key; int mods; juce::juce_wchar ch; bool handled; const char* selection; int last; } cases[] = {
        { false, 7, K::upKey, 0, 0, true, "2", 2 },
        { false, 7, K::downKey, 0, 0, true, "12", 12 },
        { false, 17, K::downKey, 0, 0, true, "17", 17 },    // bottom row: nothing below
        { false, 7, K::leftKey, 0, 0, true, "6", 6 },
        { false, 5, K::leftKey, 0, 0, true, "5", 5 },       // first of its row
        { false, 9, K::rightKey, 0, 0, true, "9", 9 },      // last of its row
        { false, -1, K::rightKey, 0, 0, true, "", -1 },     // no selection
        { false, 5, K::pageUpKey, 0, 0, true, "0", 0 },
        { false, -1, K::pageDownKey, 0, 0, true, "10", 10 },
        { false, 15, K::pageDownKey, 0, 0, true, "19", 19 },
        { false, 7, K::homeKey, 0, 0, true, "0", 0 },
        { false, 7, K::endKey, 0, 0, true, "19", 19 },
        { false, 7, 'a', ctrl, 'a', false, "7", 7 },        // select-all needs multiple selection
        { false, 7, 'x', 0, 'x', false, "7", 7 },
        { true, 7, K::downKey, shift, 0, true, "7,8,9,10,11,12", 12 },
        { true, 7, K::upKey, shift, 0, true, "2,3,4,5,6,7", 2 },
        { true, 7, K::rightKey, shift, 0, true, "7,8", 8 },
        { true, 7, K::leftKey, shift, 0, true, "6,7", 6 },
        { true, 12, K::pageUpKey, shift, 0, true, "2,3,4,5,6,7,8,9,10,11,12", 2 },
        { true, 3, K::homeKey, shift, 0, true, "0,1,2,3", 0 },
        { true, 17, K::endKey, shift, 0, true, "17,18,19", 19 },
        { true, 7, 'a', ctrl, 'a', true, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19", 19 },
        { true, 7, K::downKey, 0, 0, true, "12", 12 },      // without Shift the selection moves
    };
    for (auto& c : cases)
    {
        grid->multipleSelection = c.multiple;
        // Each case starts with only its start item selected, or with nothing selected when start
        // is -1.
        grid->deselectAllItems();
        if (c.start >= 0)
            grid->selectItemInternal (c.start, true, true);
        const bool handled = grid->keyPressed (K (c.key, c.mods, c.ch));
        EXPECT_EQ (handled, c.handled) << c.start << " key " << c.key;
        EXPECT_EQ (selectionOf (*grid), c.selection) << c.start << " key " << c.key;
        EXPECT_EQ (grid->getLastItemSelected(), c.last) << c.start << " key " << c.key;
    }

    // Return and Delete go to the model for a selected item only.
    grid->multipleSelection = true;
    // Return and Backspace both report item 4, the last one selected.
    grid->selectItemInternal (4, true, true);
    EXPECT_TRUE (grid->keyPressed (K (K::returnKey)));
    EXPECT_TRUE (grid->keyPressed (K (K::backspaceKey)));
    EXPECT_EQ (model.returns, std::vector<int> { 4 });
    EXPECT_EQ (model.deletes, std::vector<int> { 4 });
    // Selecting 6 and then deselecting or flipping it off hands the last-selected role back to 4,
    // which is still selected. With nothing selected it becomes -1, and with 2 left after 3 goes,
    // it becomes 2.
    grid->selectItemInternal (6, true, false);
    grid->deselectItem (6);
    grid->selectItemInternal (6, true, false);
    grid->flipItemSelection (6);
    EXPECT_EQ (grid->getLastItemSelected(), 4);
    grid->deselectItem (4);
    EXPECT_EQ (grid->getLastItemSelected(), -1);
    grid->selectItemInternal (2, true, true);
    grid->selectItemInternal (3, true, false);
    grid->deselectItem (3);
    EXPECT_EQ (grid->getLastItemSelected(), 2);
    grid->flipItemSelection (2);
    EXPECT_FALSE (grid->keyPressed (K (K::returnKey))) << "the last item is no longer selected";
}

TEST_F (GridViewTest, MouseSelectionAndDraggingAGroup)
{
    // Puts the grid on the desktop so real peer events and a drag can run.
    DragHost window;
    window.setSize (grid->getWidth(), grid->getHeight());
    window.addAndMakeVisible (*grid);
    ASSERT_TRUE (halvane::test::showOnDesktop (window, 0, 0));
    grid->multipleSelection = true;
    // Tests click the wrapper, the card's parent, since the cards let clicks through.
    auto wrapper = [&] (int i) -> juce::Component& { return *grid->getComponentForItem (i)->getParentComponent(); };
    // The mouse source takes the keyboard modifiers from the global state, as when a key is held.
    auto clickHolding = [&] (juce::Component& c, int mods)
    {
        // The modifiers are restored right after the click, so later clicks carry none.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys (mods);
        halvane::test::click (c, {}, juce::ModifierKeys (mods));
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    };

    halvane::test::click (wrapper (2));
    EXPECT_EQ (selectionOf (*grid), "2");
    // Shift extends the selection from 2 to 5; Command then toggles 3 off and 11 on.
    clickHolding (wrapper (5), juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (selectionOf (*grid), "2,3,4,5");
    clickHolding (wrapper (3), juce::ModifierKeys::commandModifier);
    EXPECT_EQ (selectionOf (*grid), "2,4,5");
    clickHolding (wrapper (11), juce::ModifierKeys::commandModifier);
    EXPECT_EQ (selectionOf (*grid), "2,4,5,11");

    // Pressing on a selected item changes nothing until the button goes up, so
    // the whole group is dragged.
    auto& four = wrapper (4);
    halvane::test::mouseDown (four, { 10, 10 });
    EXPECT_EQ (selectionOf (*grid), "2,4,5,11");
    auto* peer = window.getPeer();
    // Six moves of 8 pixels on each axis, 48 in all, with the left button held, go through the
    // peer as a real drag does. The drag should reach the model with all four selected items: 2,
    // 4, 5 and 11.
    for (int step = 1; step <= 6; ++step)
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                window.getLocalPoint (&four, juce::Point<float> (10.0f + (float) step * 8.0f, 10.0f + (float) step * 8.0f)),
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, juce::Time::currentTimeMillis());
    EXPECT_EQ (model.dragged.size(), 4);
    EXPECT_TRUE (window.isDragAndDropActive());
    halvane::test::mouseUp (four, { 58, 58 });
    // Dropped on nothing, the image flies back; its window must be gone before the display is.
    halvane::test::pumpUntil ([&] { return ! window.isDragAndDropActive()
                                           && ! juce::Desktop::getInstance().getAnimator().isAnimating(); }, 5000);
    EXPECT_EQ (selectionOf (*grid), "2,4,5,11") << "a drag does not select on release";

    // Released without a drag: that item alone.
    halvane::test::click (wrapper (4));
    EXPECT_EQ (selectionOf (*grid), "4");

    // An empty description starts no drag.
    model.dragDescription = juce::String();
    // The same six moves, horizontal only, now find an empty description.
    halvane::test::mouseDown (wrapper (4), { 10, 10 });
    for (int step = 1; step <= 6; ++step)
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                window.getLocalPoint (&wrapper (4), juce::Point<float> (10.0f + (float) step * 8.0f, 10.0f)),
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, juce::Time::currentTimeMillis());
    EXPECT_FALSE (window.isDragAndDropActive());
    // Releases the button so the press does not carry over into the key test.
    halvane::test::mouseUp (wrapper (4), { 58, 10 });

    // Keys and the selection scroll the view to the selected row.
    grid->grabKeyboardFocus();
    // End selects 19 and scrolls. Wrapper bounds and the view area are both in content
    // coordinates, so containment shows the row is in view.
    halvane::test::pressKey (window, juce::KeyPress (juce::KeyPress::endKey));
    EXPECT_EQ (selectionOf (*grid), "19");
    const auto view = grid->getViewport()->getViewArea();
    EXPECT_TRUE (view.contains (wrapper (19).getBounds())) << view.toString();

    // Screen readers see a list of selectable items.
    grid->selectItemInternal (1, true, false);
    // Item 1 joins 19 in the selection, so row 1 reports itself selected; multipleSelection makes
    // rows multi-selectable.
    auto* handler = grid->getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    ASSERT_NE (handler->getTableInterface(), nullptr);
    EXPECT_EQ (handler->getTableInterface()->getNumRows(), 20);
    auto* row = handler->getTableInterface()->getRowHandler (1);
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->getRole(), juce::AccessibilityRole::listItem);
    EXPECT_TRUE (row->getCurrentState().isSelected());
    EXPECT_TRUE (row->getCurrentState().isMultiSelectable());
    EXPECT_EQ (row->getTitle(), "2");
    // Toggling through accessibility deselects item 1 in the grid itself.
    ASSERT_TRUE (row->getActions().invoke (juce::AccessibilityActionType::toggle));
    EXPECT_FALSE (grid->isItemSelected (1));
    EXPECT_EQ (handler->getTableInterface()->getRowSpan (*row)->begin, 1);

    // Scrolls back to the top with 1, 7 and 8 selected for the saved picture.
    grid->getViewport()->setViewPosition (0, 0);
    grid->selectItemInternal (7, true, true);
    grid->selectItemInternal (8, true, false);
    grid->selectItemInternal (1, true, false);
    halvane::test::pumpPending();
    halvane::test::saveScreenshot (window, "grid-selection");
    // The fixture owns the grid and resets it in TearDown, after this local window is gone, so the
    // grid is taken out of the window first.
    window.removeChildComponent (grid.get());
}
