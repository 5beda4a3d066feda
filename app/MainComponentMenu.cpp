// The main component's user menu (behind the avatar), signing out, and the
// documents the menu opens: release notes, licensing notices, user manual.

#include "MainComponent.h"

#include "modules/core/Logging.h"
#include "modules/gui/LogWindow.h"
#include "modules/platform/DetachedProcess.h"
#include "views/VersionHistory.h"

#include <BinaryData.h>

using Tamsor::LogLevel;

namespace
{
    // Base of the user manual address; getUserManualUrl adds the product path and the major
    // version after it.
    const juce::String webSite = "https://www.tamsor.com/";
    // Passed whole to the version history; getUserManualUrl keeps only its first character, so
    // "3.1.5" gives "3".
    const juce::String programVersion = "3.1.5";

    // Shorthand for the module logger; messages are logged at info level unless a level is given.
    void log (const juce::String& text, LogLevel level = LogLevel::info)
    {
        Tamsor::Logging::logMessage (text, level);
    }
}

//==============================================================================
juce::String MainComponent::avatarTooltip (const juce::String& user, const juce::String& computer)
{
    // Three lines: a heading, then the user and the computer, each after a '#'.
    return "Tamsor account\n#" + user + "\n#" + computer;
}

juce::PopupMenu MainComponent::createUserMenu()
{
    // Read on each build of the menu, so the log window item carries a tick exactly while the
    // window is open.
    const bool logShown = Tamsor::getLogWindow (*this).isVisible();
    juce::PopupMenu menu;
    // Ids come from UserMenuItem and must not be 0, because showMenuAsync reports 0 for a menu
    // closed without a choice.
    menu.addItem ((int) UserMenuItem::checkForUpdates, "Check for updates");
    menu.addItem ((int) UserMenuItem::userManual, "Show user manual");
    menu.addItem ((int) UserMenuItem::versionHistory, "Show version history");
    menu.addItem ((int) UserMenuItem::logWindow, "Show log window", true, logShown);
    menu.addSeparator();
    menu.addItem ((int) UserMenuItem::licensing, "Show Licensing Information");
    menu.addSeparator();
    menu.addItem ((int) UserMenuItem::logout, "Log out");
    return menu;
}

void MainComponent::showUserMenu()
{
    // The menu answers after this call has returned; if the component is deleted meanwhile, the
    // weak reference turns null and the callback does nothing.
    juce::WeakReference<MainComponent> weak (this);
    createUserMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&avatar), [weak] (int result)
    {
        auto* self = weak.get();
        if (self == nullptr)
            return;
        // Puts the avatar back to its normal look once the menu closes, whether or not an item was
        // chosen.
        self->avatar.setState (juce::Button::buttonNormal);
        if (result != 0)
            self->userMenuItemChosen (result);
    });
}

void MainComponent::userMenuItemChosen (int itemId)
{
    // The id is cast back to the enum; an id that matches no case does nothing.
    switch ((UserMenuItem) itemId)
    {
        case UserMenuItem::checkForUpdates:
            // The flag is set first because reloadWhenIdle does nothing unless it is set.
            reloadWaiting = true;
            reloadWhenIdle();
            break;
        case UserMenuItem::userManual:
            showUserManual();
            break;
        case UserMenuItem::versionHistory:
            showVersionHistory();
            break;
        case UserMenuItem::logWindow:
        {
            auto& window = Tamsor::getLogWindow (*this);
            // Toggles the window, so the tick shown next time by createUserMenu matches.
            window.setVisible (! window.isVisible());
            break;
        }
        case UserMenuItem::licensing:
            showLicensingInformation();
            break;
        case UserMenuItem::logout:
            // Signing out is left to the action listener; this component only sends the message.
            sendActionMessage ("logout");
            break;
    }
}

void MainComponent::reloadWhenIdle()
{
    // Without a pending request there is nothing to do, so calling this at any time is harmless.
    if (! reloadWaiting)
        return;

    // A reload stops every job: an installer or a content move under way
    // finishes first.
    if (installDialogId != 0 || moveDialogId != 0)
    {
        log ("Checking for updates once the running installer or content move has finished");
        return;
    }

    // The flag is cleared before the message is sent, so a later call does not send a second
    // reload for the same request.
    reloadWaiting = false;
    sendActionMessage ("load_data");
}

void MainComponent::logout()
{
    // The server session ends first; the dialog then only chooses what happens next.
    serverLogin.logout();

    juce::WeakReference<MainComponent> weak (this);
    showDialog ("Logout", "Logout successful.", "Login again|Exit", [weak] (int index)
    {
        auto* self = weak.get();
        if (self == nullptr)
            return;
        // Buttons count from 0 in "Login again|Exit": 1 quits with exit code 0, 0 goes back to the
        // sign-in.
        if (index == 1)
            self->quitApplication (0);
        else if (index == 0)
            self->sendActionMessage ("show_login");
    });
}

//==============================================================================
void MainComponent::showVersionHistory()
{
    VersionHistory::show (*this, "halvane", programVersion, documentStyle (*this));
}

juce::String MainComponent::getLicensingText()
{
    int size = 0;
    // getNamedResource gives nullptr when the binary data holds no resource of that name; the text
    // is then empty.
    const auto* data = BinaryData::getNamedResource ("licenses_md", size);
    return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
}

void MainComponent::showLicensingInformation()
{
    juce::WeakReference<MainComponent> weak (this);

    auto sizeViewer = [weak]
    {
        // Leaves 400 pixels of width and height for the dialog's frame, but never less than 1: a
        // 1200 by 900 component gives an 800 by 500 viewer.
        if (auto* self = weak.get())
            self->markdownViewer.setSize (juce::jmax (1, self->getWidth() - 400), juce::jmax (1, self->getHeight() - 400));
    };

    auto onShow = [weak, sizeViewer]
    {
        auto* self = weak.get();
        if (self == nullptr)
            return;
        self->markdownViewer.setTitle ("Licensing Information");
        self->markdownViewer.setStyle (documentStyle (*self));
        self->markdownViewer.setText (getLicensingText());
        sizeViewer();

        // The dialog is shared with other messages, so its parts and spacing are set again each
        // time it is shown.
        auto& d = self->dialog;
        d.clearComponents();
        d.border = { 90, 50, 50, 50 };
        d.setButtonHeight (35);
        d.margin = 36;
        d.addComponent (&self->markdownViewer, true);
        // Runs the same sizing whenever the dialog lays out again, so the viewer follows the
        // component's size.
        d.onLayout = sizeViewer;
    };

    auto onHide = [weak]
    {
        if (auto* self = weak.get())
        {
            // Removes the layout hook and the viewer, so the shared dialog keeps neither when it
            // next shows something else.
            self->dialog.onLayout = nullptr;
            self->dialog.removeComponent (&self->markdownViewer);
        }
    };

    showDialog ("Licensing Information", {}, " OK ", {}, false, {}, onShow, onHide);
}

juce::URL MainComponent::getUserManualUrl()
{
    return juce::URL (webSite + "halvane" + "/manual/" + programVersion.substring (0, 1));
}

void MainComponent::showUserManual()
{
    const auto address = getUserManualUrl().toString (false);
    // A failure is only logged; the user sees no dialog.
    if (! platform::openInBrowser (address))
        log ("Could not open " + address + " in a browser", LogLevel::warn);
}
