// The real window driven with the keyboard under a display: where the first
// focus goes, Tab inside the dialogs, the agreement without a mouse, the
// focus frame in the product view, which a mouse press takes away, the
// arrow keys along the sidebar and through the card grid, and keys that go
// to the dialog or busy cover in front and never to the window behind it.

#include "ShellTestSupport.h"

#include "modules/gui/Cover.h"
#include "views/GUI_ContentArea.h"
#include "views/GUI_PluginHeader.h"
#include "views/GUI_ProductCard.h"
#include "views/GUI_Sidebar.h"
#include "views/VersionHistory.h"

#include "ProductsTestSupport.h"

using namespace shelltest;
using halvane::test::pressKey;
using halvane::test::pumpUntil;
using halvane::test::pumpUntilIdle;

namespace
{
    juce::String describe (juce::Component* c)
    {
        if (c == nullptr)
            return "nothing";
        return juce::String (typeid (*c).name()) + " \"" + c->getTitle() + "\" \"" + c->getName() + "\"";
    }
}

class KeyboardTest : public MainComponentFixture
{
protected:
    static juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

    void tab (bool forwards = true)
    {
        pressKey (*window, juce::KeyPress (juce::KeyPress::tabKey, forwards ? juce::ModifierKeys() : juce::ModifierKeys::shiftModifier, 0));
    }

    /** "Show version history" chosen with the mouse in the avatar's menu, as
        the display does it: the press on the menu brings the menu's window
        to the front with the display's focus (the main window's peer loses
        it), the item fires on the release. The main window's focus event
        is left to the caller. */
    void chooseVersionHistoryWithTheMouse (MainComponent& m)
    {
        halvane::test::click (m.getAvatar());
        ASSERT_TRUE (pumpUntil ([] { return openMenuWindow() != nullptr; }, 10000));
        pumpUntilIdle();
        auto* menu = openMenuWindow();
        const auto items = m.createUserMenu();
        int position = 0;
        for (juce::PopupMenu::MenuItemIterator it (items); it.next() && it.getItem().text != "Show version history";)
            ++position;
        ASSERT_LT (position, menu->getNumChildComponents());
        auto* handler = menu->getChildComponent (position)->getAccessibilityHandler();
        ASSERT_NE (handler, nullptr);
        menu->getPeer()->toFront (true);
        window->getPeer()->handleFocusLoss();
        ASSERT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press));
        ASSERT_TRUE (pumpUntil ([] { return VersionHistory::getNumOpen() == 1 && openMenuWindow() == nullptr; }, 10000));
    }

    /** Presses Tab until what has the focus passes the test; false after limit presses. */
    bool tabUntil (const std::function<bool (juce::Component*)>& found, int limit = 12)
    {
        for (int i = 0; i < limit; ++i)
        {
            tab();
            if (found (focused()))
                return true;
        }
        return false;
    }
};

TEST_F (KeyboardTest, TheFirstFocusGoesToTheSignInFieldAndTabStaysInTheDialog)
{
    // No credentials and no stored session: the sign-in dialog stands before
    // the window system makes the window active.
    auto& m = openMainWindow();
    auto& login = m.getLoginDialog();
    ASSERT_TRUE (pumpUntil ([&] { return shownIn (m, login); }));
    ASSERT_TRUE (halvane::test::activate (*window));
    pumpUntilIdle();

    EXPECT_EQ (focused(), &login.emailField.editor) << (focused() != nullptr ? focused()->getName() : "nothing");

    // What the window system's focus event does when nothing inside the
    // window had the focus before: the window itself asks for it. The
    // dialog's field takes it, not the bare window.
    window->grabKeyboardFocus();
    EXPECT_EQ (focused(), &login.emailField.editor) << (focused() != nullptr ? focused()->getName() : "nothing");
    pressKey (*window, juce::KeyPress ('d', {}, 'd'));
    EXPECT_EQ (login.emailField.editor.getText(), "d");

    for (int i = 0; i < 8; ++i)
    {
        tab (i % 3 != 2);
        EXPECT_TRUE (focused() != nullptr && login.isParentOf (focused())) << "Tab " << i;
    }
}

TEST_F (KeyboardTest, TheAgreementByKeyboardAlone)
{
    settings->set ("/eula_version", 0);
    auto& m = openMainWindow();
    ASSERT_TRUE (pumpUntil ([&] { return dialogTitle (m) == "EULA"; }));
    ASSERT_TRUE (halvane::test::activate (*window));
    pumpUntilIdle();

    auto& dialog = m.getDialogComponent();
    auto& toggle = m.getEulaToggle();
    auto* proceed = dialogButton (m, "Proceed");
    ASSERT_NE (proceed, nullptr);

    // Tab reaches the switch and both buttons, and never leaves the dialog.
    bool reachedToggle = false, reachedProceed = false;
    for (int i = 0; i < 10; ++i)
    {
        tab();
        auto* f = focused();
        ASSERT_TRUE (f != nullptr && dialog.isParentOf (f)) << "Tab " << i;
        reachedToggle = reachedToggle || f == &toggle;
        reachedProceed = reachedProceed || f == proceed;
    }
    EXPECT_TRUE (reachedToggle);
    EXPECT_TRUE (reachedProceed);

    // The frame follows: Space ticks the switch, Return on Proceed accepts.
    ASSERT_TRUE (tabUntil ([&] (juce::Component* f) { return f == &toggle; }));
    EXPECT_TRUE (m.getFocusHighlighter().isVisible());
    pressKey (*window, juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '));
    ASSERT_TRUE (pumpUntil ([&] { return toggle.getToggleState(); }, 5000));
    ASSERT_TRUE (tabUntil ([&] (juce::Component* f) { return f == proceed; }));
    pressKey (*window, juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpUntil ([&] { return m.getSettings().get<int> ("/eula_version", 0) == MainComponent::getEulaHash(); }));
}

TEST_F (KeyboardTest, TabFramesTheFocusedCardAndAMousePressTakesTheFrameAway)
{
    auto& m = openMainWindow ({ "--username", "demo@halvane.test", "--password", "halvane-demo" });
    auto& pm = m.getProductManager();
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded() && ! m.getContentAreas().isEmpty(); }));
    ProductManagerTestAccess::waitForQuiet (pm);
    ASSERT_TRUE (halvane::test::activate (*window));
    pumpUntilIdle();

    auto& frame = m.getFocusHighlighter();
    EXPECT_FALSE (frame.isVisible()) << "nothing framed before the keyboard is used";

    GUI_ProductCard* card = nullptr;
    ASSERT_TRUE (tabUntil ([&] (juce::Component* f) { return (card = dynamic_cast<GUI_ProductCard*> (f)) != nullptr; }, 80));
    pumpUntilIdle();
    ASSERT_TRUE (frame.isShowing());

    // The frame stands 11 px round the card, its ring in the focus colour.
    const auto cardArea = m.getLocalArea (card->getParentComponent(), card->getBounds());
    EXPECT_EQ (m.getLocalArea (frame.getParentComponent(), frame.getBounds()), cardArea.expanded (11));
    const juce::Rectangle<int> leftOfCard (cardArea.getX() - 4, cardArea.getCentreY() - 20, 4, 40);
    auto image = saveScreenshot (m, "focus-card");
    EXPECT_TRUE (areaHasColour (image, leftOfCard, juce::Colours::cornflowerblue, 40));

    // A mouse press anywhere takes it away; the next Return only shows where
    // the focus is and downloads nothing.
    const juce::Point<int> empty (m.getWidth() - 20, m.getHeight() - 6);
    halvane::test::mouseDown (m, empty);
    halvane::test::mouseUp (m, empty);
    pumpUntilIdle();
    EXPECT_FALSE (frame.isVisible());
    EXPECT_FALSE (areaHasColour (halvane::test::renderComponent (m), leftOfCard, juce::Colours::cornflowerblue, 40));

    ASSERT_EQ (focused(), card);
    pressKey (*window, juce::KeyPress (juce::KeyPress::returnKey));
    pumpUntilIdle();
    EXPECT_TRUE (frame.isVisible());
    EXPECT_EQ (pm.getQueueSize(), 0);
}

TEST_F (KeyboardTest, AfterTheAgreementTheFrameStaysRoundTheFocusedControl)
{
    // The agreement accepted by keyboard with the account on the command
    // line: the catalogue arrives and lays the window out anew while the
    // keyboard user's frame stands.
    settings->set ("/eula_version", 0);
    auto& m = openMainWindow ({ "--username", "demo@halvane.test", "--password", "halvane-demo" });
    ASSERT_TRUE (pumpUntil ([&] { return dialogTitle (m) == "EULA"; }));
    ASSERT_TRUE (halvane::test::activate (*window));
    pumpUntilIdle();

    auto& toggle = m.getEulaToggle();
    auto* proceed = dialogButton (m, "Proceed");
    ASSERT_NE (proceed, nullptr);
    ASSERT_TRUE (tabUntil ([&] (juce::Component* f) { return f == &toggle; }));
    pressKey (*window, juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '));
    ASSERT_TRUE (tabUntil ([&] (juce::Component* f) { return f == proceed; }));
    pressKey (*window, juce::KeyPress (juce::KeyPress::returnKey));

    auto& pm = m.getProductManager();
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded() && ! m.getContentAreas().isEmpty() && ! dialogShown (m); }));
    ProductManagerTestAccess::waitForQuiet (pm);
    pumpUntilIdle();

    // The content has the focus, and the frame stands 11 px round it: not
    // round the whole window, as the content's new layout once left it.
    auto* f = focused();
    ASSERT_TRUE (f != nullptr && m.isParentOf (f));
    auto& frame = m.getFocusHighlighter();
    ASSERT_TRUE (frame.isShowing());
    auto* container = frame.getParentComponent();
    EXPECT_EQ (frame.getBounds(), container->getLocalArea (f->getParentComponent(), f->getBounds()).expanded (11));
    saveScreenshot (*window, "focus-after-agreement");
}

TEST_F (KeyboardTest, ArrowKeysMoveAlongTheSidebarAndThroughTheCardGrid)
{
    auto& m = openMainWindow ({ "--username", "demo@halvane.test", "--password", "halvane-demo" });
    auto& pm = m.getProductManager();
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded() && ! m.getContentAreas().isEmpty(); }));
    ProductManagerTestAccess::waitForQuiet (pm);
    // A window low enough that the family's cards do not all fit: moving
    // down has to scroll, and the area hands its card slots on meanwhile.
    window->setSize (1000, 640);
    const auto& families = pm.getFamilies();
    const int varnel = (int) (std::find (families.begin(), families.end(), juce::String ("VARNEL")) - families.begin());
    ASSERT_LT (varnel, (int) families.size());
    m.selectFamily (varnel);
    ASSERT_TRUE (halvane::test::activate (*window));
    pumpUntilIdle();

    auto* area = m.getContentAreas()[varnel];
    ASSERT_TRUE (area != nullptr && area->isShowing());
    const auto& ids = area->getExpIds();
    ASSERT_GE (ids.size(), 10);
    auto& frame = m.getFocusHighlighter();
    const auto focusedCard = [] { return dynamic_cast<GUI_ProductCard*> (focused()); };
    const auto press = [&] (int key) { pressKey (*window, juce::KeyPress (key)); pumpUntilIdle(); };

    // One Tab stop per card: from the first card, Tab goes to the next card,
    // never to something inside a card.
    GUI_ProductCard* card = nullptr;
    ASSERT_TRUE (tabUntil ([&] (juce::Component* f) { return (card = dynamic_cast<GUI_ProductCard*> (f)) != nullptr; }, 80));
    ASSERT_EQ (card->getProductId(), ids[0]);
    tab();
    ASSERT_NE (focusedCard(), nullptr) << "Tab stopped at " << (focused() != nullptr ? typeid (*focused()).name() : "nothing")
                                       << " " << (focused() != nullptr ? focused()->getTitle() + " " + focused()->getName() : juce::String());
    EXPECT_EQ (focusedCard()->getProductId(), ids[1]);
    tab (false);
    ASSERT_NE (focusedCard(), nullptr);
    EXPECT_EQ (focusedCard()->getProductId(), ids[0]);

    // Where each arrow should lead, worked out from the places of all the
    // area's cards (the grid of the shown order), not only those made.
    juce::Array<juce::Rectangle<int>> places;
    for (int n = 0; n < ids.size(); ++n)
        places.add (area->getCardPlace (n));
    using D = Tamsor::GridView::Direction;
    const auto expectMove = [&] (int key, D direction, int& at, const char* what)
    {
        const int next = Tamsor::GridView::findNearestItem (places, {}, at, direction);
        press (key);
        auto* now = focusedCard();
        ASSERT_NE (now, nullptr) << what;
        ASSERT_EQ (now->getProductId(), ids[next < 0 ? at : next]) << what << " from card " << at;
        at = next < 0 ? at : next;

        // On screen below the pinned header, the frame round it.
        auto* viewport = area->getGrid().getViewport();
        const auto onScreen = viewport->getLocalArea (now->getParentComponent(), now->getBounds());
        EXPECT_GE (onScreen.getY(), 115) << what;
        EXPECT_LE (onScreen.getBottom(), viewport->getHeight()) << what;
        EXPECT_TRUE (frame.isVisible()) << what;
        EXPECT_EQ (frame.getParentComponent()->getLocalArea (now->getParentComponent(), now->getBounds()).expanded (11),
                   frame.getBounds()) << what;
    };

    int at = 0;
    expectMove (juce::KeyPress::rightKey, D::right, at, "right");
    ASSERT_EQ (at, 1);
    expectMove (juce::KeyPress::leftKey, D::left, at, "left");
    ASSERT_EQ (at, 0);
    expectMove (juce::KeyPress::leftKey, D::left, at, "left at the row's start");
    ASSERT_EQ (at, 0);
    expectMove (juce::KeyPress::upKey, D::up, at, "up in the first row");
    ASSERT_EQ (at, 0);
    expectMove (juce::KeyPress::rightKey, D::right, at, "right");

    // Down row by row to the last, scrolling; then up again.
    const int startY = area->getGrid().getViewport()->getViewPositionY();
    int rowsDown = 0;
    for (int last = -1; last != at && rowsDown < 10; ++rowsDown)
    {
        last = at;
        expectMove (juce::KeyPress::downKey, D::down, at, "down");
    }
    ASSERT_GE (rowsDown, 3) << "the family should have three rows or more";
    EXPECT_GT (area->getGrid().getViewport()->getViewPositionY(), startY) << "moving down scrolled";
    saveScreenshot (m, "focus-card-arrows");
    expectMove (juce::KeyPress::rightKey, D::right, at, "right in the last row");
    expectMove (juce::KeyPress::upKey, D::up, at, "up");
    expectMove (juce::KeyPress::upKey, D::up, at, "up");

    // The card's menu is Shift+F10 away (no hidden second Tab stop holds it).
    const auto menuOpen = []
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isShowing())
                return true;
        return false;
    };
    pressKey (*window, juce::KeyPress (juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_TRUE (pumpUntil (menuOpen, 10000));
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (pumpUntil ([&] { return ! menuOpen(); }, 5000));
    pumpUntilIdle();

    // The sidebar: up and down along the families, then the queue tile and
    // Settings; Return chooses.
    auto& sidebar = m.getSidebar();
    const auto entries = sidebar.getEntries();
    ASSERT_EQ (entries.size(), sidebar.getNumFamilyButtons() + 2);
    entries[0]->grabKeyboardFocus();
    for (int i = 1; i < entries.size(); ++i)
    {
        press (juce::KeyPress::downKey);
        EXPECT_EQ (focused(), entries[i]) << "down to entry " << i;
    }
    press (juce::KeyPress::downKey);
    EXPECT_EQ (focused(), entries.getLast()) << "the last entry keeps the focus";
    for (int i = entries.size() - 1; --i >= 0;)
    {
        press (juce::KeyPress::upKey);
        EXPECT_EQ (focused(), entries[i]) << "up to entry " << i;
    }
    press (juce::KeyPress::downKey);
    ASSERT_EQ (focused(), entries[1]);
    EXPECT_TRUE (frame.isVisible());
    press (juce::KeyPress::returnKey);
    EXPECT_EQ (sidebar.getSelectedIndex(), 1);
}

TEST_F (KeyboardTest, KeysGoToTheDialogOrCoverInFrontAndNeverBehindIt)
{
    auto& m = openMainWindow ({ "--username", "demo@halvane.test", "--password", "halvane-demo" });
    auto& pm = m.getProductManager();
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded() && ! m.getContentAreas().isEmpty(); }));
    ProductManagerTestAccess::waitForQuiet (pm);
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogShown (m) && Tamsor::Modal::getOpenModals().isEmpty(); }));
    const auto& families = pm.getFamilies();
    const int orbis = (int) (std::find_if (families.begin(), families.end(), [] (const juce::String& f) { return f.equalsIgnoreCase ("Orbis"); })
                             - families.begin());
    ASSERT_LT (orbis, (int) families.size());
    auto& sidebar = m.getSidebar();
    sidebar.selectFamily (orbis);
    ASSERT_TRUE (halvane::test::activate (*window));
    pumpUntilIdle();

    // A family whose plug-in one key would download: what a stray Return behind a dialog does.
    auto* header = halvane::test::findChild<GUI_PluginHeader> (*m.getContentAreas()[orbis]);
    ASSERT_TRUE (header != nullptr && header->isShowing());
    auto& download = header->getDownloadButton();
    ASSERT_TRUE (pumpUntil ([&] { return ! m.getStatusSweep().isRunning() && download.isEnabled(); }, 60000)) << download.getButtonText();
    pumpUntilIdle();
    ASSERT_EQ (sidebar.getSelectedIndex(), orbis);
    ASSERT_EQ (pm.getQueueSize(), 0);

    const auto press = [&] (int key, juce::ModifierKeys mods = {}) { pressKey (*window, juce::KeyPress (key, mods, 0)); };
    const auto expectNothingBehindChanged = [&] (const juce::String& what)
    {
        EXPECT_EQ (pm.getQueueSize(), 0) << what;
        EXPECT_EQ (m.getSelectedIndex(), orbis) << what;
        EXPECT_EQ (sidebar.getSelectedIndex(), orbis) << what;
        EXPECT_EQ (openMenuWindow(), nullptr) << what << ": a menu opened";
        juce::PopupMenu::dismissAllActiveMenus();
    };
    const auto expectFocusIn = [&] (juce::Component& front, const juce::String& what)
    {
        auto* f = focused();
        EXPECT_TRUE (f != nullptr && (f == &front || front.isParentOf (f))) << what << ": the focus is on " << describe (f);
    };
    const auto findCover = [&] { return halvane::test::findChild<Tamsor::Cover> (m, [] (Tamsor::Cover& k) { return k.isVisible() && k.text.startsWith ("Loading"); }); };

    // What had the focus before the menu was opened with the mouse: the
    // window's focus event hands the focus back to it when the menu closes.
    struct Start { const char* what; juce::Component* component; };
    const Start starts[] = {
        { "the family's sidebar entry", sidebar.getEntries()[orbis] },
        { "the plug-in's download button", &download },
        { "the plug-in's menu button", &header->getMenuButton() },
    };

    for (const auto& start : starts)
    {
        SCOPED_TRACE (start.what);

        // The busy cover while the account server keeps its answer back.
        const auto stall = server->addRule (R"({"path":"/version/","stall":true})");
        start.component->grabKeyboardFocus();
        ASSERT_TRUE (start.component->hasKeyboardFocus (false));
        chooseVersionHistoryWithTheMouse (m);
        auto* cover = findCover();
        ASSERT_NE (cover, nullptr);
        window->getPeer()->handleFocusGain();
        expectFocusIn (*cover, "the window's focus back");
        for (const auto& [key, mods] : { std::pair { juce::KeyPress::upKey, juce::ModifierKeys() },
                                         std::pair { juce::KeyPress::downKey, juce::ModifierKeys() },
                                         std::pair { juce::KeyPress::tabKey, juce::ModifierKeys() },
                                         std::pair { juce::KeyPress::tabKey, juce::ModifierKeys (juce::ModifierKeys::shiftModifier) },
                                         std::pair { juce::KeyPress::returnKey, juce::ModifierKeys() } })
        {
            const auto what = juce::KeyPress (key, mods, 0).getTextDescription() + " on the cover";
            press (key, mods);
            ASSERT_EQ (findCover(), cover) << what;
            expectFocusIn (*cover, what);
            expectNothingBehindChanged (what);
        }
        if (start.component == starts[0].component)
            saveScreenshot (*window, "keys-version-history-cover");
        // Escape leaves it, also when it reaches the bare window because
        // nothing has the focus (the window keeps the display's focus).
        if (start.component == starts[2].component)
            juce::Component::unfocusAllComponents();
        press (juce::KeyPress::escapeKey);
        EXPECT_EQ (findCover(), nullptr) << "Escape leaves the cover";
        ASSERT_TRUE (pumpUntil ([] { return VersionHistory::getNumOpen() == 0; }, 5000));
        expectNothingBehindChanged ("Escape on the cover");
        for (const int id : stall)
            server->removeRule (id);

        // The notes: the dialog comes before the window's focus event.
        start.component->grabKeyboardFocus();
        chooseVersionHistoryWithTheMouse (m);
        ASSERT_TRUE (pumpUntil ([] { auto* d = VersionHistory::getNewestDialog(); return d != nullptr && d->isShowing(); }, 30000));
        auto& notes = *VersionHistory::getNewestDialog();
        window->getPeer()->handleFocusGain();
        expectFocusIn (notes, "the window's focus back");
        for (const auto& [key, mods] : { std::pair { juce::KeyPress::upKey, juce::ModifierKeys() },
                                         std::pair { juce::KeyPress::downKey, juce::ModifierKeys() },
                                         std::pair { juce::KeyPress::tabKey, juce::ModifierKeys() },
                                         std::pair { juce::KeyPress::escapeKey, juce::ModifierKeys() } })
        {
            const auto what = juce::KeyPress (key, mods, 0).getTextDescription() + " on the notes";
            press (key, mods);
            ASSERT_EQ (VersionHistory::getNewestDialog(), &notes) << what;
            expectFocusIn (notes, what);
            expectNothingBehindChanged (what);
        }
        if (start.component == starts[0].component)
            saveScreenshot (*window, "keys-version-history");
        // Return answers the dialog, and does nothing else.
        press (juce::KeyPress::returnKey);
        ASSERT_TRUE (pumpUntil ([] { return VersionHistory::getNumOpen() == 0; }, 5000));
        expectNothingBehindChanged ("Return on the notes");
    }

    // A question of the main component, with the focus on the download
    // button behind it: the same whatever happens meanwhile.
    download.grabKeyboardFocus();
    int answers = 0;
    m.showDialog ("File Permission Error", "Failed to download *Orbis*.", "OK", [&] (int) { ++answers; });
    ASSERT_TRUE (pumpUntil ([&] { return dialogTitle (m) == "File Permission Error"; }));
    auto& dialog = m.getDialogComponent();
    struct Event { const char* what; std::function<void()> happen; };
    const Event events[] = {
        { "the download button behind taking the focus", [&] { download.grabKeyboardFocus(); } },
        { "the download button taking the focus while the window has lost it", [&]
          {
              window->getPeer()->handleFocusLoss();
              download.grabKeyboardFocus();
              expectFocusIn (dialog, "at once");
              window->getPeer()->handleFocusGain();
          } },
        { "the window losing the focus and getting it back", [&]
          {
              window->getPeer()->handleFocusLoss();
              window->getPeer()->handleFocusGain();
          } },
        { "a catalogue arriving", [&]
          {
              const auto loads = server->loggedRequests ("/products/owned/", true);
              m.actionListenerCallback ("load_data");
              ASSERT_TRUE (pumpUntil ([&] { return server->loggedRequests ("/products/owned/", true) > loads
                                                   && pm.isCatalogueLoaded() && ! m.getContentAreas().isEmpty(); }));
              ProductManagerTestAccess::waitForQuiet (pm);
              pumpUntilIdle();
          } },
    };
    for (const auto& event : events)
    {
        SCOPED_TRACE (event.what);
        event.happen();
        ASSERT_EQ (dialogTitle (m), "File Permission Error");
        expectFocusIn (dialog, "afterwards");
        // The dialog stands in front of the views, also of those built anew.
        auto* area = m.getContentAreas()[orbis];
        ASSERT_TRUE (area != nullptr && area->isVisible());
        auto* hit = m.getComponentAt (m.getLocalArea (area, area->getLocalBounds()).getCentre());
        EXPECT_TRUE (hit == &dialog.wrapper || dialog.wrapper.isParentOf (hit)) << "in front: " << describe (hit);
        hit = m.getComponentAt (m.getAvatar().getBounds().getCentre());
        EXPECT_TRUE (hit == &dialog.wrapper || dialog.wrapper.isParentOf (hit)) << "over the avatar: " << describe (hit);
        for (const int key : { juce::KeyPress::upKey, juce::KeyPress::downKey, juce::KeyPress::tabKey, juce::KeyPress::escapeKey })
        {
            const auto what = juce::KeyPress (key).getTextDescription();
            press (key);
            expectFocusIn (dialog, what);
            expectNothingBehindChanged (what);
        }
    }
    EXPECT_EQ (answers, 0);
    saveDialogScreenshot (m, "keys-message-dialog");
    press (juce::KeyPress::returnKey);
    ASSERT_TRUE (pumpUntil ([&] { return answers == 1 && ! dialogShown (m); }, 5000));
    expectNothingBehindChanged ("Return on the question");
}
