// The main component's action messages, the user menu behind the avatar, the
// release notes from the account server and the reload that waits for a
// running installer. Renders avatar-menu.png and dialog-version-history.png.

#include "ShellTestSupport.h"

#include "views/VersionHistory.h"
#include "modules/gui/LogWindow.h"
#include "modules/platform/DetachedProcess.h"

#include "ProductsTestSupport.h"

using namespace shelltest;
using halvane::test::pumpPending;
using halvane::test::pumpUntil;
using halvane::test::pumpUntilIdle;

namespace
{
    struct MenuItem
    {
        juce::String text;
        bool ticked = false;
        bool operator== (const MenuItem&) const = default;
    };

    std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuItem> items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            items.push_back ({ item.isSeparator ? juce::String ("---") : item.text, item.isTicked });
        }
        return items;
    }
}

class UserMenuTest : public MainComponentFixture
{
protected:
    MainComponent& signedInAndLoaded()
    {
        auto& m = signedIn ("demo@halvane.test", "halvane-demo");
        EXPECT_TRUE (pumpUntil ([&] { return m.getProductManager().isCatalogueLoaded(); }, 30000));
        ProductManagerTestAccess::waitForQuiet (m.getProductManager());
        return m;
    }

    /** Waits for the release notes' request to end in a dialog; returns it. */
    Tamsor::ModalDialog* waitForNotesDialog()
    {
        pumpUntil ([&] { auto* d = VersionHistory::getNewestDialog(); return d != nullptr && d->isVisible(); }, 30000);
        return VersionHistory::getNewestDialog();
    }
};

TEST_F (UserMenuTest, ActionMessages)
{
    auto& m = make();

    // First-run progress: the number after the last ":", 0 for anything else.
    m.actionListenerCallback ("firstrun:start");
    struct Status { const char* message; double progress; };
    const Status statuses[] = {
        { "firstrun:status:0.5", 0.5 },
        { "firstrun:status:abc", 0.0 },
        { "firstrun:status:0.25", 0.25 },
        { "firstrun:status:", 0.0 },
        { "firstrun:status:x:1", 1.0 },
    };
    for (const auto& s : statuses)
    {
        m.actionListenerCallback (s.message);
        EXPECT_DOUBLE_EQ (m.getDialogProgress(), s.progress) << s.message;
    }
    m.actionListenerCallback ("firstrun:end");

    // The sign-in dialog comes and goes with its messages.
    m.sendActionMessage ("show_login");
    ASSERT_TRUE (pumpUntil ([&] { return shownIn (m, m.getLoginDialog()); }, 5000));
    EXPECT_TRUE (m.getLoginDialog().isEnabled());
    EXPECT_TRUE (m.getLoginDialog().passwordField.editor.isEmpty());
    m.sendActionMessage ("hide_login");
    ASSERT_TRUE (pumpUntil ([&] { return ! shownIn (m, m.getLoginDialog()); }, 5000));

    // A content folder that failed its check leads to the settings entry.
    m.actionListenerCallback ("verifycontent:ok");
    pumpPending();
    EXPECT_EQ (m.getSelectedIndex(), 0);
    m.actionListenerCallback ("verifycontent:fail: D:/Tamsor/Orbis library");
    pumpPending();
    EXPECT_EQ (m.getSelectedIndex(), MainComponent::settingsFamilyIndex);
    EXPECT_TRUE (m.getSidebar().getSettingsButton().getToggleState());

    // Messages that are not for the shell change nothing.
    for (auto* ignored : { "flash:queued:12", "flash:finished:12", "data_loaded", "unknown:thing" })
        m.actionListenerCallback (ignored);
    pumpPending();
    EXPECT_FALSE (dialogShown (m));
    EXPECT_EQ (m.getSelectedIndex(), MainComponent::settingsFamilyIndex);
}

TEST_F (UserMenuTest, MenuItemsAndTheLogWindowTick)
{
    auto& m = signedInAndSettled();
    // The window made at start-up stands hidden: not shown, and not on the screen either.
    auto& logWindow = Tamsor::getLogWindow (m);
    EXPECT_FALSE (logWindow.isVisible());
    EXPECT_FALSE (halvane::test::isMappedOnScreen (logWindow));

    const std::vector<MenuItem> closed = {
        { "Check for updates" }, { "Show user manual" }, { "Show version history" }, { "Show log window", false },
        { "---" }, { "Show Licensing Information" }, { "---" }, { "Log out" },
    };
    EXPECT_EQ (itemsOf (m.createUserMenu()), closed);

    // The tick follows what the user sees.
    m.userMenuItemChosen ((int) MainComponent::UserMenuItem::logWindow);
    EXPECT_TRUE (logWindow.isVisible());
    EXPECT_TRUE (pumpUntil ([&] { return halvane::test::isMappedOnScreen (logWindow); }, 5000));
    auto open = closed;
    open[3].ticked = true;
    EXPECT_EQ (itemsOf (m.createUserMenu()), open);

    m.userMenuItemChosen ((int) MainComponent::UserMenuItem::logWindow);
    EXPECT_FALSE (logWindow.isVisible());
    EXPECT_TRUE (pumpUntil ([&] { return ! halvane::test::isMappedOnScreen (logWindow); }, 5000));
    EXPECT_EQ (itemsOf (m.createUserMenu()), closed);

    // The licensing notices name every component the program contains.
    const auto notices = MainComponent::getLicensingText();
    for (auto* name : { "JUCE", "libcurl", "nghttp2", "OpenSSL", "zlib", "libpng", "libjpeg", "libwebp", "HarfBuzz",
                        "SheenBidi", "Inter" })
        EXPECT_TRUE (notices.contains ("\n# " + juce::String (name) + "\n")) << name;

    m.userMenuItemChosen ((int) MainComponent::UserMenuItem::licensing);
    ASSERT_TRUE (waitForDialog ("Licensing Information"));
    EXPECT_TRUE (shownIn (m, m.getMarkdownViewer()));
    EXPECT_EQ (m.getMarkdownViewer().getContent().text, notices);
    saveDialogScreenshot (m, "dialog-licensing");
    click ("OK");
    EXPECT_FALSE (shownIn (m, m.getMarkdownViewer()));
    EXPECT_EQ (m.getDialogComponent().onLayout, nullptr);
}

TEST_F (UserMenuTest, UserManualOpensThroughTheDesktopsOpener)
{
    // A stand-in for xdg-open that writes down its arguments.
    const auto bin = juce::File (juce::String (sandbox())).getChildFile ("bin");
    bin.createDirectory();
    const auto opened = bin.getSiblingFile ("opened.txt");
    const auto opener = bin.getChildFile ("xdg-open");
    opener.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + opened.getFullPathName() + ".tmp\"\n"
                            "mv \"" + opened.getFullPathName() + ".tmp\" \"" + opened.getFullPathName() + "\"\n", false, false, "\n");
    opener.setExecutePermission (true);
    const juce::String oldPath = std::getenv ("PATH");
    ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    auto& m = make();
    m.userMenuItemChosen ((int) MainComponent::UserMenuItem::userManual);
    bool seen = pumpUntil ([&] { return opened.existsAsFile(); }, 10000);
    const auto manual = opened.loadFileAsString();

    // A link from a server's reply reaches the opener as it is; nothing in it runs.
    opened.deleteFile();
    const auto marker = bin.getSiblingFile ("ran");
    const auto link = "https://www.tamsor.com/faq?$(touch " + marker.getFullPathName() + ")`id`";
    EXPECT_TRUE (platform::openInBrowser (link));
    seen = seen && pumpUntil ([&] { return opened.existsAsFile(); }, 10000);
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
    ASSERT_TRUE (seen);
    EXPECT_EQ (manual, "https://www.tamsor.com/halvane/manual/3\n");
    EXPECT_EQ (opened.loadFileAsString(), link + "\n");
    EXPECT_FALSE (marker.exists());

    // Only web addresses are handed over.
    EXPECT_FALSE (platform::openInBrowser ("file:///etc/passwd"));
    EXPECT_FALSE (platform::openInBrowser ("--help"));
}

TEST_F (UserMenuTest, AvatarOpensTheMenu)
{
    auto& m = signedInAndLoaded();
    ASSERT_TRUE (halvane::test::showOnDesktop (m));
    ASSERT_TRUE (halvane::test::activate (m));
    EXPECT_EQ (m.getAvatar().getBounds(), juce::Rectangle<int> (m.getWidth() - 56 - 49, 21, 49, 49));
    EXPECT_EQ (m.getAvatar().getButtonText(), "user menu");

    m.showUserMenu();
    ASSERT_TRUE (pumpUntil ([] { return openMenuWindow() != nullptr; }, 10000));
    pumpUntilIdle (2000);
    auto* menu = openMenuWindow();
    // The window with the menu where it opens (it may reach past the window's edge).
    const auto menuArea = menu->getScreenBounds() - m.getScreenPosition();
    const auto canvas = m.getLocalBounds().getUnion (menuArea);
    juce::Image image (juce::Image::ARGB, canvas.getWidth(), canvas.getHeight(), true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff0b0d10));
        g.drawImageAt (halvane::test::renderComponent (m), -canvas.getX(), -canvas.getY());
        g.drawImageAt (halvane::test::renderComponent (*menu), menuArea.getX() - canvas.getX(), menuArea.getY() - canvas.getY());
    }
    halvane::test::saveScreenshot (image, "avatar-menu");
    // The menu opens at the avatar, below it, on the right of the window.
    EXPECT_GT (menu->getScreenX() + menu->getWidth(), m.getAvatar().getScreenX());
    EXPECT_GE (menu->getScreenY(), m.getAvatar().getScreenY());

    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (pumpUntil ([] { return openMenuWindow() == nullptr; }, 5000));
    pumpUntilIdle (2000);
    EXPECT_EQ (m.getAvatar().getState(), juce::Button::buttonNormal);
    m.removeFromDesktop();
}

TEST_F (UserMenuTest, VersionHistoryFromTheAccountServer)
{
    auto& m = signedInAndLoaded();
    server->clearLog();

    m.userMenuItemChosen ((int) MainComponent::UserMenuItem::versionHistory);
    auto* notes = waitForNotesDialog();
    ASSERT_NE (notes, nullptr);
    EXPECT_EQ (notes->title, "Version History");
    auto* viewer = halvane::test::findChild<Tamsor::MarkdownViewerComponent> (*notes);
    ASSERT_NE (viewer, nullptr);
    EXPECT_TRUE (viewer->getContent().text.contains ("## Version 3.1.5"));
    EXPECT_EQ (viewer->getWidth(), m.getWidth() - 400);
    saveScreenshot (m, "dialog-version-history");

    auto log = server->requestLog ("/version/");
    ASSERT_EQ (log.size(), 1);
    EXPECT_EQ (log[0]["method"].toString(), "POST");
    EXPECT_EQ (log[0]["body"].toString(), "family=halvane&version=3.1.5");
    EXPECT_FALSE (dialogShown (m)) << "the notes leave the main dialog alone";

    auto* ok = halvane::test::findButton (*notes, "OK");
    ASSERT_NE (ok, nullptr);
    ok->triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return VersionHistory::getNumOpen() == 0; }, 5000));

    // A product's notes name its family in lower case and its version.
    const int id = m.getProductManager().getProductIds().front();
    const auto& product = m.getProductManager().getProduct (id);
    server->clearLog();
    m.getController().versionHistory (id);
    ASSERT_NE (waitForNotesDialog(), nullptr);
    log = server->requestLog ("/version/");
    ASSERT_EQ (log.size(), 1);
    EXPECT_EQ (log[0]["body"].toString(),
               "family=" + juce::String (product.family).toLowerCase() + "&version=" + juce::String (product.version));
    halvane::test::findButton (*VersionHistory::getNewestDialog(), "OK")->triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return VersionHistory::getNumOpen() == 0; }, 5000));
}

TEST_F (UserMenuTest, VersionHistoryWithoutNotesIsAConnectionError)
{
    auto& m = make();
    struct Case { const char* what; std::string notes; std::string rule; };
    const Case cases[] = {
        { "an empty reply", "", {} },
        { "an error status with a body", "# Notes", R"({"path":"/version/","status":500,"body":"# Not release notes"})" },
        { "no answer within ten seconds", "# Notes", R"({"path":"/version/","stall":true})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server->reset();
        server->control ("POST", "/version-notes", R"({"family":"halvane","version":"3.1.5","body":")" + c.notes + R"("})");
        if (! c.rule.empty())
            server->addRule (c.rule);

        m.showVersionHistory();
        // Busy while the request runs.
        auto* cover = halvane::test::findChild<Tamsor::Cover> (m, [] (Tamsor::Cover& k) { return k.isVisible() && k.text.startsWith ("Loading"); });
        EXPECT_NE (cover, nullptr);
        auto* error = waitForNotesDialog();
        ASSERT_NE (error, nullptr);
        EXPECT_EQ (error->title, "Error");
        EXPECT_EQ (error->message, "Can not connect to *tamsor.com*.");
        EXPECT_EQ (halvane::test::findChild<Tamsor::Cover> (m, [] (Tamsor::Cover& k) { return k.text.startsWith ("Loading"); }), nullptr);
        halvane::test::findButton (*error, "OK")->triggerClick();
        ASSERT_TRUE (pumpUntil ([] { return VersionHistory::getNumOpen() == 0; }, 5000));
    }

    // The error status is in the log, with its number.
    EXPECT_TRUE (loggedLine ("Version history: the account server answered HTTP 500"));

    // The main component going away ends a request under way.
    server->reset();
    server->addRule (R"({"path":"/version/","stall":true})");
    m.showVersionHistory();
    EXPECT_EQ (VersionHistory::getNumOpen(), 1);
    main.reset();
    EXPECT_EQ (VersionHistory::getNumOpen(), 0);
}

TEST_F (UserMenuTest, VersionHistoryCoverIsDismissedByEscapeOrAClick)
{
    // Signed in: a sign-in dialog that comes up meanwhile would rightly
    // take the keys over the cover.
    auto& m = signedInAndLoaded();
    ASSERT_TRUE (halvane::test::showOnDesktop (m));
    ASSERT_TRUE (halvane::test::activate (m));
    pumpUntilIdle (2000);
    for (const bool byKey : { true, false })
    {
        SCOPED_TRACE (byKey ? "Escape" : "a click");
        server->reset();
        server->control ("POST", "/version-notes", R"({"family":"halvane","version":"3.1.5","body":"# Late"})");
        // The answer starts (its headers come) and its body waits until the
        // client leaves: abandoned first, whatever the machine's speed.
        server->addRule (R"({"path":"/version/","stall":true})");
        m.showVersionHistory();
        auto* cover = halvane::test::findChild<Tamsor::Cover> (m, [] (Tamsor::Cover& k) { return k.isVisible() && k.text.startsWith ("Loading"); });
        ASSERT_NE (cover, nullptr);
        ASSERT_TRUE (pumpUntil ([&] { return server->loggedRequests ("/version/") == 1; }, 10000));

        if (byKey)
        {
            // The window's focus events come from the X server, later on a busy machine.
            ASSERT_TRUE (pumpUntil ([&] { return cover->hasKeyboardFocus (false); }, 10000));
            EXPECT_TRUE (halvane::test::pressKey (m, juce::KeyPress (juce::KeyPress::escapeKey)));
        }
        else
        {
            // The press dismisses the cover; the release lands on what was under it.
            const auto centre = cover->getLocalBounds().getCentre();
            const auto inMain = m.getLocalPoint (cover, centre);
            halvane::test::mouseDown (*cover, centre);
            halvane::test::mouseUp (m, inMain);
        }

        EXPECT_EQ (halvane::test::findChild<Tamsor::Cover> (m, [] (Tamsor::Cover& k) { return k.text.startsWith ("Loading"); }), nullptr);
        ASSERT_TRUE (pumpUntil ([] { return VersionHistory::getNumOpen() == 0; }, 5000));

        // Once the server has seen the client leave, nothing has come of it.
        ASSERT_TRUE (pumpUntil ([&] { return server->loggedRequests ("/version/", true) == 1; }, 10000));
        pumpUntilIdle (2000);
        EXPECT_EQ (VersionHistory::getNumOpen(), 0);
        EXPECT_EQ (VersionHistory::getNewestDialog(), nullptr);
        EXPECT_FALSE (dialogShown (m));
    }
    EXPECT_TRUE (loggedLine ("Version history: stopped waiting for the account server"));
}

TEST_F (UserMenuTest, EscapeLeavesTheCoverOfAMenuItemChosenWithTheMouse)
{
    // As a user does it: a click on the avatar, a click on the menu item,
    // then Escape. The menu gives the focus back to the window when it
    // closes; the cover must hold it all the same.
    auto& m = signedInAndLoaded();
    ASSERT_TRUE (halvane::test::showOnDesktop (m));
    ASSERT_TRUE (halvane::test::activate (m));
    pumpUntilIdle (2000);
    server->addRule (R"({"path":"/version/","stall":true})");

    halvane::test::click (m.getAvatar());
    ASSERT_TRUE (pumpUntil ([] { return openMenuWindow() != nullptr; }, 10000));
    pumpUntilIdle (2000);
    auto* menu = openMenuWindow();
    const auto items = itemsOf (m.createUserMenu());
    const auto position = std::find (items.begin(), items.end(), MenuItem { "Show version history" }) - items.begin();
    ASSERT_LT (position, menu->getNumChildComponents());
    auto* item = menu->getChildComponent ((int) position);
    // A pointer's press on the menu brings the menu's window to the front
    // with the display's focus, as the toolkit does for every press: the
    // main window loses the focus (its peer's focus-loss, as the display's
    // event calls it). Then the item is pressed as the click's release
    // triggers it (the menu reads the real pointer, which the test cannot
    // move), and the main window gets the focus back with the cover up.
    menu->getPeer()->toFront (true);
    m.getPeer()->handleFocusLoss();
    auto* handler = item->getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    ASSERT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press));
    ASSERT_TRUE (pumpUntil ([&] { return halvane::test::findChild<Tamsor::Cover> (m) != nullptr; }, 5000));
    m.getPeer()->handleFocusGain();

    ASSERT_TRUE (pumpUntil ([&] { return server->loggedRequests ("/version/") == 1 && openMenuWindow() == nullptr; }, 10000));
    pumpUntilIdle (2000);
    auto* cover = halvane::test::findChild<Tamsor::Cover> (m, [] (Tamsor::Cover& k) { return k.isVisible() && k.text.startsWith ("Loading"); });
    ASSERT_NE (cover, nullptr);
    EXPECT_TRUE (cover->hasKeyboardFocus (false)) << "focused: "
        << (juce::Component::getCurrentlyFocusedComponent() != nullptr ? juce::Component::getCurrentlyFocusedComponent()->getTitle() : juce::String ("nothing"));

    EXPECT_TRUE (halvane::test::pressKey (m, juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (halvane::test::findChild<Tamsor::Cover> (m, [] (Tamsor::Cover& k) { return k.text.startsWith ("Loading"); }), nullptr);
    ASSERT_TRUE (pumpUntil ([] { return VersionHistory::getNumOpen() == 0; }, 5000));
    EXPECT_EQ (VersionHistory::getNewestDialog(), nullptr);
    EXPECT_FALSE (dialogShown (m));
}

TEST_F (UserMenuTest, CheckForUpdatesWaitsForARunningInstaller)
{
    auto& m = signedInAndLoaded();
    server->clearLog();

    m.actionListenerCallback ("install:start:Orbis");
    m.userMenuItemChosen ((int) MainComponent::UserMenuItem::checkForUpdates);
    pumpUntilIdle();
    EXPECT_TRUE (m.isReloadWaiting());
    EXPECT_EQ (server->loggedRequests ("/products/owned/"), 0);

    m.actionListenerCallback ("install:finished");
    ASSERT_TRUE (pumpUntil ([&] { return server->loggedRequests ("/products/owned/", true) == 1; }, 20000));
    EXPECT_FALSE (m.isReloadWaiting());

    // Without anything running the reload is at once.
    server->clearLog();
    m.userMenuItemChosen ((int) MainComponent::UserMenuItem::checkForUpdates);
    ASSERT_TRUE (pumpUntil ([&] { return server->loggedRequests ("/products/owned/", true) == 1; }, 20000));
}
