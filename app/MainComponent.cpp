/*
 * Implements the main window's component. It reads the command line, connects the dialog queue to
 * the single ModalDialog, and lays out the sidebar, the avatar and the content place. Keyboard
 * focus is routed to any dialog or cover standing in front. It also handles the action messages
 * that this component and the product manager broadcast. Dialog requests, hides and text changes
 * are posted to the message thread, so callers on any thread keep their order. A weak reference
 * turns each posted step into a no-op once the component is gone. In unattended mode, dialogs are
 * logged and answered with their first button, and failures that need a person end the run with
 * return value 1.
 */
#include "MainComponent.h"

#include "modules/Network/NetworkCommon.h"
#include "modules/Network/PlatformQuery.h"
#include "modules/Network/ServerAddress.h"
#include "modules/core/Logging.h"
#include "modules/gui/LogWindow.h"
#include "modules/core/Utilities.h"
#include "modules/platform/Platform.h"
#include "views/Palette.h"

using Tamsor::LogLevel;

namespace
{
    // Used for the window title, the logger's creator line and the crash reporter, together with
    // the version below.
    const juce::String programName = "Tamsor Halvane";
    const juce::String programVersion = "3.1.5";

    // Messages logged without a level are logged at info level.
    void log (const juce::String& text, LogLevel level = LogLevel::info)
    {
        Tamsor::Logging::logMessage (text, level);
    }

    // The running application's parameters. Empty when no application object exists, as when tests
    // build the component without one.
    juce::StringArray processArguments()
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            return app->getCommandLineParameterArray();
        return {};
    }

    // Layout metrics of the window.
    constexpr int avatarSize = 49;
    constexpr int avatarRightInset = 56;
    constexpr int avatarTop = 21;
    // The content place starts this far from the top, to the right of the sidebar, and is inset
    // from the right and bottom edges.
    constexpr int contentTop = 28;
    constexpr int contentRightInset = 14;
    constexpr int contentBottomInset = 14;
    // Size given to the progress bar that progress notes show under their text.
    constexpr int dialogProgressWidth = 400;
    constexpr int dialogProgressHeight = 25;
}

//==============================================================================
MainComponent::CommandLine MainComponent::parseCommandLineArguments (const juce::StringArray& arguments)
{
    CommandLine result;
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& a = arguments[i];
        // A flag that takes a value consumes the next entry through ++i. For example, {
        // "--username", "a", "--install_all" } gives user "a" and unattended. A trailing
        // "--username" with nothing after it fails the bounds check and is skipped. A repeated
        // flag overwrites the earlier value.
        if (a == "--username" && i + 1 < arguments.size())
            result.user = arguments[++i].unquoted();
        else if (a == "--password" && i + 1 < arguments.size())
            result.password = arguments[++i].unquoted();
        else if (a == "--install_all")
            result.unattended = true;
    }
    return result;
}

juce::StringArray MainComponent::splitButtonLabels (const juce::String& buttons)
{
    juce::StringArray labels;
    // Empty text gives no labels, so a request with buttons "" has none, and a skipped one reports
    // index -1.
    if (buttons.isEmpty())
        return labels;
    // No quote characters are given, so " Quit | Retry " becomes two labels that keep their
    // surrounding spaces.
    labels.addTokens (buttons, "|", {});
    return labels;
}

juce::String MainComponent::fillPlaceholders (juce::String text, const Placeholders& placeholders)
{
    // Keys are replaced one after another, so a value containing another key's braces may be
    // replaced again by a later key.
    for (const auto& [key, value] : placeholders)
        text = text.replace ("{" + key + "}", value, false);
    return text;
}

//==============================================================================
MainComponent::MainComponent (Tamsor::JsonFile& s) : MainComponent (s, Options {}) {}

// The shared curl manager is the first member, so it is destroyed after every member built after
// it.
MainComponent::MainComponent (Tamsor::JsonFile& s, const Options& options)
    : curl (Tamsor::CurlManager::getInstance()),
      settings (s),
      serverLogin (platform::dataFolder(), "halvane", Tamsor::getProductServerAddress()),
      productManager (serverLogin, settings),
      progressFormatter (productManager),
      metadata (productManager, &serverLogin),
      controller (*this, productManager)
{
    setTitle (programName);

    // The queue decides which request is on screen; these hooks let it show one in the single
    // dialog, take it down, and change its text.
    dialogs.present = [this] (const DialogQueue::Request& r) { presentDialog (r); };
    dialogs.dismiss = [this] { dialog.hide(); };
    dialogs.refresh = [this] (const DialogQueue::Request& r) { dialog.setMessage (r.text); };

    // Tests pass their own arguments through Options. This runs before checkWriteAccess, so
    // unattended is already set when any dialog could be presented.
    parseCommandLine (options.arguments.has_value() ? *options.arguments : processArguments());

    setOpaque (true);
    addAndMakeVisible (background);
    // The highlighter follows the keyboard focus; its frame shows while the
    // user moves with the keyboard, so a mouse user sees none.
    addAndMakeVisible (focusHighlighter);
    focusHighlighter.setShownOnlyForKeyboard (true);

    // The component listens to its own broadcasts as well as the product manager's, so both arrive
    // in actionListenerCallback.
    addActionListener (this);
    productManager.addActionListener (this);

    if (auto* logger = Tamsor::Logging::getInstance())
    {
        logger->creator = programName + " " + programVersion;
        Tamsor::getLogWindow (*this).setName ("Tamsor Halvane logging window");
        logger->setLogFolder (platform::dataFolder().getChildFile ("log"));
    }

    setSize (1113, 1113);
    addAndMakeVisible (sidebar);
    // Hidden at first; selectFamily shows it only for settingsFamilyIndex.
    addChildComponent (settingsFrame);

    loginDialog.titleBarColour = juce::Colour (0xffb5b7c4);
    loginDialog.setName ("Sign in to Tamsor");
    loginDialog.submitButton.iconName = Tamsor::Icons::loginSignUpIcon;
    loginDialog.submitButton.setButtonText ("Sign in");
    loginDialog.busyText = "Logging you in.\n\nPlease wait.";
    loginDialog.onSubmit = [this] { loginFromDialog(); };

    addAndMakeVisible (avatar);
    avatar.setSize (avatarSize, avatarSize);
    avatar.onClick = [this] { showUserMenu(); };

    // The start-up chain begins only with a writable public documents folder. Otherwise the error
    // dialog's Exit ends the program with 1.
    if (checkWriteAccess())
        checkForUpdates();

    // Crash dumps of earlier runs go up two seconds after the start.
    const auto lastUpload = juce::Time (settings.get<juce::int64> ("/lastCrashUpload", (juce::int64) 0));
    crashReporter.init ("halvane", programName, programVersion, platform::dataFolder().getChildFile ("crashes"),
                        999999, Tamsor::getProductServerAddress() + "/crash/");
    // The callback can come after this component is gone; the weak reference makes it do nothing
    // then. The newest time is stored only when the upload reports success.
    juce::WeakReference<MainComponent> weak (this);
    crashReporter.checkForCrashes (2000, lastUpload, [weak] (bool ok, juce::Time newest)
    {
        if (auto* self = weak.get(); self != nullptr && ok)
        {
            self->settings.set ("/lastCrashUpload", (juce::int64) newest.toMilliseconds());
            self->settings.save();
        }
    });

    productManager.addListener (this);
    addChildComponent (loadingScreen);
    // Called once directly, so the views match the manager's current families without waiting for
    // a change.
    productsChanged();
    // Brings the avatar above the children added after it.
    avatar.toFront (false);
}

MainComponent::~MainComponent()
{
    // The listener is removed and all work stopped before the queued dialogs are dropped and the
    // shared logger instance is deleted.
    productManager.removeListener (this);
    productManager.stopAll();
    dialogs.clear();
    Tamsor::Logging::deleteInstance();
    productManager.removeActionListener (this);
    removeActionListener (this);
}

Tamsor::KeyHolder* MainComponent::getFrontKeyHolder()
{
    // A key holder counts only when the component it covers is this one or lies inside it. A
    // holder in front of anything else gives nullptr.
    auto* front = Tamsor::KeyHolder::getFront (*this);
    if (front == nullptr)
        return nullptr;
    auto* covered = front->getCoveredComponent();
    return covered != nullptr && (covered == this || isParentOf (covered)) ? front : nullptr;
}

void MainComponent::focusDialogOrContent()
{
    // The dialog or busy cover in front over this component takes the keys.
    if (auto* front = getFrontKeyHolder())
    {
        front->takeKeys();
        return;
    }

    // Otherwise the first component of the content that takes the keys.
    juce::KeyboardFocusTraverser traverser;
    // Falls back to the default component of this component's focus traversal; when there is none,
    // nothing takes the focus.
    if (auto* first = traverser.getDefaultComponent (this))
        first->grabKeyboardFocus();
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    auto* front = getFrontKeyHolder();
    // With nothing standing in front, returning false lets the key go on as usual.
    if (front == nullptr)
        return false;

    // Nothing had the focus (the window kept the display's focus while it
    // was taken from the components): the front one takes it, and the key.
    if (juce::Component::getCurrentlyFocusedComponent() == nullptr && ! passingKeyOn)
    {
        // passingKeyOn blocks re-entry: the key sent again through the peer comes back here while
        // it is true and skips this branch, so it is resent at most once.
        front->takeKeys (true);
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        // The key is resent only when something took the focus and that component is not itself
        // covered, so it reaches the new focus owner.
        if (auto* peer = getPeer(); peer != nullptr && focused != nullptr && ! Tamsor::KeyHolder::isCovered (*focused))
        {
            const juce::ScopedValueSetter<bool> once (passingKeyOn, true);
            peer->handleKeyPress (key);
        }
    }
    // Every key is consumed while a holder stands, even one that could not be passed on.
    return true;
}

void MainComponent::focusOfChildComponentChanged (FocusChangeType)
{
    // hasKeyboardFocus (true) includes children, so focus landing anywhere inside is handed back
    // to the holder in front.
    if (hasKeyboardFocus (true))
        Tamsor::KeyHolder::takeFocusBack();
}

//==============================================================================
void MainComponent::parseCommandLine (const juce::StringArray& arguments)
{
    const auto parsed = parseCommandLineArguments (arguments);
    commandLineUser = parsed.user;
    commandLinePassword = parsed.password;
    unattended = parsed.unattended;

    // The product manager gets the flag as well; presentDialog and actionListenerCallback then
    // answer dialogs or quit without a person.
    if (unattended)
    {
        log ("Unattended install: installing and updating everything this account owns");
        productManager.unattended = true;
    }
}

bool MainComponent::checkWriteAccess()
{
    if (canWritePublicDocumentsFolder())
        return true;

    const auto folder = platform::publicDocumentsFolder().getChildFile ("Tamsor").getFullPathName();
    // Logged as an error and also filled into the dialog's {file} placeholder.
    log ("No write access to public documents folder: " + folder, LogLevel::err);
    // The only button is " Exit ", and any answer quits with 1 while the component exists. skip is
    // false, so the dialog is queued even when unattended, where presentDialog answers it with
    // index 0.
    showDialog ("Error",
                "Tamsor Halvane does not have write access to *{file}*.\n\nPlease fix file permissions and restart Tamsor Halvane.",
                " Exit ",
                [weak = juce::WeakReference<MainComponent> (this)] (int)
                {
                    if (auto* self = weak.get())
                        self->quitApplication (1);
                },
                false, { { "file", folder } });
    return false;
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    // The sidebar width is clamped to the component's width. The base strip starts at -1 and is
    // two pixels wider and taller, so it covers the edges; jmax keeps its size from going
    // negative.
    const int s = juce::jmin (sidebarWidth, getWidth());
    g.setColour (Palette::base);
    g.fillRect (-1, -1, juce::jmax (0, s + 2), juce::jmax (0, getHeight() + 2));
    g.setColour (Palette::panel);
    // Fills the rest to the right of the sidebar; when s equals the width this rectangle is empty.
    g.fillRect (s, 0, getWidth() - s, getHeight());
}

juce::Rectangle<int> MainComponent::getContentPlace() const
{
    const int s = juce::jmin (sidebarWidth, getWidth());
    // For 1113 by 1113 this is x 168, y 28, width 1113 - 168 - 14 = 931, height 1113 - 28 - 14 =
    // 1071. Both sizes are clamped at 0 for tiny windows.
    return { s, contentTop, juce::jmax (getWidth() - s - contentRightInset, 0),
             juce::jmax (getHeight() - contentTop - contentBottomInset, 0) };
}

void MainComponent::resized()
{
    // For a width of 1113, the avatar's left edge is 1113 - 56 - 49 = 1008.
    avatar.setBounds (getWidth() - avatarRightInset - avatarSize, avatarTop, avatarSize, avatarSize);
    sidebar.setBounds (0, 0, juce::jmin (sidebarWidth, getWidth()), getHeight());

    const auto place = getContentPlace();
    // Every view gets the same place; selectFamily decides which one is visible.
    for (auto* area : contentAreas)
        area->setBounds (place);
    if (queueArea != nullptr)
        queueArea->setBounds (place);
    settingsFrame.setBounds (place);
    loadingScreen.setBounds (place);
}

void MainComponent::selectFamily (int index)
{
    // Leaving the settings pages needs a writable library folder for every family.
    if (index != settingsFamilyIndex && settingsFrame.isVisible())
    {
        for (const auto& family : productManager.getFamilies())
        {
            if (! productManager.isFamilyFolderWritable (family))
            {
                // A non-empty result names the drive that is gone and gives the reconnect text;
                // otherwise the plain folder request is shown. The return leaves selectedIndex and
                // visibility as they were, so the settings pages stay.
                const auto gone = productManager.libraryDriveGone (family);
                error (gone.isNotEmpty() ? ProductManager::driveGoneText (family, gone)
                                               + ".\n\nConnect the drive again, or move the library to another drive here."
                                         : "Please set a valid library folder for " + family);
                return;
            }
        }
    }

    // Index -2 means settings, -1 the queue, and 0 upward a family's content area in the manager's
    // order.
    selectedIndex = index;
    settingsFrame.setVisible (index == settingsFamilyIndex);
    for (int i = 0; i < contentAreas.size(); ++i)
        contentAreas.getUnchecked (i)->setVisible (index == i);
    if (queueArea != nullptr)
        queueArea->setVisible (index == queueFamilyIndex);
    const bool hasArea = index >= 0 && index < contentAreas.size() && contentAreas[index] != nullptr;
    // The loading screen stands for a family index with no content area yet, such as index 2 while
    // only two areas exist. Negative indices never show it.
    loadingScreen.setVisible (index >= 0 && ! hasArea);
}

//==============================================================================
int MainComponent::showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                               std::function<void (int)> onResult, bool skip, const Placeholders& placeholders)
{
    // Forwards with no show or hide hooks.
    return showDialog (title, text, buttons, std::move (onResult), skip, placeholders, {}, {});
}

int MainComponent::showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                               std::function<void (int)> onResult, bool skip, const Placeholders& placeholders,
                               std::function<void()> onShow, std::function<void()> onHide)
{
    const auto labels = splitButtonLabels (buttons);
    juce::WeakReference<MainComponent> weak (this);

    // With skip, nothing is queued and onResult gets the last index, posted so that it runs after
    // this call returns. With " Quit | Retry " that index is 1; with no buttons it is -1.
    if (skip)
    {
        juce::MessageManager::callAsync ([weak, onResult, last = labels.size() - 1]
        {
            if (weak != nullptr && onResult)
                onResult (last);
        });
        // 0 is the id that hideDialog and setDialogText ignore.
        return 0;
    }

    // The id is reserved now, so the caller can hide or retitle the request before the posted add
    // runs; placeholders are filled on the message thread.
    const int id = dialogs.reserveId();
    DialogQueue::Request request { title, {}, labels, std::move (onResult), std::move (onShow), std::move (onHide) };
    // Posting keeps every queue change on the message thread. If the component is destroyed first,
    // the request is dropped and onResult never runs.
    juce::MessageManager::callAsync ([weak, id, request = std::move (request), text, placeholders]() mutable
    {
        if (auto* self = weak.get())
        {
            request.text = fillPlaceholders (text, placeholders);
            self->dialogs.add (std::move (request), id);
        }
    });
    return id;
}

void MainComponent::hideDialog (int id)
{
    if (id == 0)
        return;
    // Posted, so that it comes after the showDialog that gave the id.
    juce::WeakReference<MainComponent> weak (this);
    juce::MessageManager::callAsync ([weak, id]
    {
        if (auto* self = weak.get())
            self->dialogs.hide (id);
    });
}

void MainComponent::showProgressNote (int& id, const juce::String& title, const juce::String& text)
{
    // The progress bar reads this member directly, so each new note starts at 0.
    progress = 0.0;
    progressBar.setSize (dialogProgressWidth, dialogProgressHeight);
    // The note the id named is hidden first and the id takes the new one, so repeated calls
    // replace notes instead of stacking them.
    hideDialog (id);
    // The bar is added in onShow and removed in onHide, so it sits in the dialog only while this
    // request is on screen.
    id = showDialog (title, text, "", {}, false, {},
                     [this] { dialog.addComponent (&progressBar, true); },
                     [this] { dialog.removeComponent (&progressBar); });
}

void MainComponent::setDialogText (int id, const juce::String& text)
{
    if (id == 0)
        return;
    // Posted, so that it comes after the showDialog that gave the id.
    juce::WeakReference<MainComponent> weak (this);
    juce::MessageManager::callAsync ([weak, id, text]
    {
        if (auto* self = weak.get())
            self->dialogs.setText (id, text);
    });
}

void MainComponent::presentDialog (const DialogQueue::Request& request)
{
    // The one ModalDialog shows every request, so it is set up afresh each time before the
    // request's onShow runs.
    dialog.border = { 120, 80, 36, 80 };
    dialog.setButtonHeight (35);
    dialog.margin = 36;
    dialog.setup (request.title, request.text, request.labels);
    if (request.onShow)
        request.onShow();

    if (unattended)
    {
        // Newlines are flattened and the * emphasis marks removed for the log.
        log ("Unattended install: dialog \"" + request.title + "\": " + request.text.replace ("\n", " ").removeCharacters ("*"));
        if (! request.labels.isEmpty())
        {
            // Nobody is there to answer: take the first (safe) choice.
            log ("Unattended install: answering \"" + request.title + "\" with \"" + request.labels[0].trim() + "\"");
            juce::WeakReference<MainComponent> weak (this);
            // The answer is posted and checked against the current id. If this request was hidden
            // or replaced meanwhile, no other dialog is answered with 0. A request without buttons
            // stays until its owner hides it.
            juce::MessageManager::callAsync ([weak, id = dialogs.current()]
            {
                if (auto* self = weak.get(); self != nullptr && self->dialogs.current() == id)
                    self->dialogs.answer (0);
            });
        }
    }

    // The clicked index goes back through the queue, which hands it to the request's onResult.
    dialog.show (*this, [this] (int index) { dialogs.answer (index); });
}

//==============================================================================
void MainComponent::actionListenerCallback (const juce::String& message)
{
    if (message == "show_login")
    {
        // Takes and clears the pending sign-in error, so it is shown only once.
        const auto error = std::exchange (loginErrorText, {});
        if (unattended)
        {
            // Nobody is there to type: a run that cannot sign in ends.
            if (error.isNotEmpty())
                log ("Sign in failed: " + error, LogLevel::err);
            log ("Unattended install: no stored session and no credentials on the command line", LogLevel::err);
            quitApplication (1);
            return;
        }
        loginDialog.setEnabled (true);
        // The account last signed in, else the one the command line named.
        auto email = juce::String::fromUTF8 (serverLogin.username.c_str());
        if (email.isEmpty())
            email = commandLineUser;
        loginDialog.emailField.editor.setText (email, false);
        // The password field is always emptied; the command-line password is not put there.
        loginDialog.passwordField.editor.setText ({}, false);
        loginDialog.show (*this);
        if (error.isNotEmpty())
            loginDialog.showError (error);
    }
    else if (message == "hide_login")
    {
        loginDialog.hide();
    }
    else if (message == "logout")
    {
        logout();
    }
    else if (message == "load_data")
    {
        // The manager is reset and its work stopped before the catalogue is requested again. The
        // catalogue error's Retry sends this same message.
        productManager.reset();
        productManager.stopAll();
        productManager.refreshProducts();
        avatar.reloadImage();
        avatar.setTooltip (avatarTooltip (juce::String::fromUTF8 (serverLogin.username.c_str()),
                                          juce::SystemStats::getComputerName()));
    }
    else if (message.startsWith ("verifycontent:"))
    {
        // The setup note goes whatever the result; a message containing "fail:" also opens the
        // settings pages.
        hideDialog (std::exchange (setupDialogId, 0));
        if (message.contains ("fail:"))
            sidebar.selectFamily (settingsFamilyIndex);
    }
    else if (message.startsWith ("permission_error:"))
    {
        // The folder in front of the text may hold ":" itself; the text
        // starts at its first "Failed to download".
        const juce::String marker (":Failed to download");
        const auto at = message.indexOf (marker);
        // For example, "permission_error:C:\Lib:Failed to download x" gives "Failed to download
        // x". Without the marker, everything after the prefix is shown.
        const auto text = at >= 0 ? message.substring (at + 1) : message.fromFirstOccurrenceOf ("permission_error:", false, false);
        showDialog ("File Permission Error", text, "OK");
    }
    else if (message.startsWith ("install:start:"))
    {
        hideDialog (installDialogId);
        // Any earlier install note is hidden first; the text after the prefix names what is
        // installing.
        installDialogId = showDialog ("Install", "Installing " + message.substring (juce::String ("install:start:").length()), "");
    }
    else if (message.startsWith ("install:finished"))
    {
        // Zeroing the id means a second finished message finds nothing to hide.
        hideDialog (std::exchange (installDialogId, 0));
        reloadWhenIdle();
    }
    else if (message == "firstrun:start")
    {
        // firstRunDialogId is passed by reference and receives the new note's id.
        showProgressNote (firstRunDialogId, "First Run", "Checking existing expansions, please wait a moment.\n\n\n");
    }
    else if (message == "firstrun:end")
    {
        hideDialog (std::exchange (firstRunDialogId, 0));
        // The first-run note goes before first-run or automatic updates are triggered.
        productManager.triggerFirstRunOrAutoUpdates();
    }
    else if (message.startsWith ("firstrun:status:"))
    {
        // The number after the last colon: "firstrun:status:0.4" sets 0.4, which the bar shows. It
        // is not clamped here.
        progress = message.fromLastOccurrenceOf (":", false, false).getDoubleValue();
    }
    else if (message.startsWith ("catalogue_failed:"))
    {
        // Unattended, "data_loaded" has ended the run already.
        if (! unattended)
            showCatalogueError (message.fromFirstOccurrenceOf ("catalogue_failed:", false, false));
    }
    else if (message == "data_loaded")
    {
        // The reply of a catalogue request has been handled. Unattended, a
        // catalogue that could not be loaded ends the run.
        if (unattended && ! batchStarted && ! productManager.isCatalogueLoaded())
        {
            log ("Unattended install: the product catalogue could not be loaded", LogLevel::err);
            quitApplication (1);
        }
    }
}

void MainComponent::userFilesMoveState (ProductManager::State state, float value)
{
    static const juce::String userFilesMovingText ("Moving your user files, please wait a moment.\n\n\n");
    switch (state)
    {
        case ProductManager::State::started:
            userMoveWriting = false;
            showProgressNote (userMoveDialogId, "Move User Folder", userFilesMovingText);
            break;
        case ProductManager::State::progress:
            progress = juce::jlimit (0.0, 1.0, (double) value);
            // userMoveWriting remembers which text stands, so the text changes only when the step
            // changes, not on every progress tick.
            if (std::exchange (userMoveWriting, false))
                setDialogText (userMoveDialogId, userFilesMovingText);
            break;
        case ProductManager::State::writing:
            // The copies are being written to the drive before the old files go.
            progress = juce::jlimit (0.0, 1.0, (double) value);
            if (! std::exchange (userMoveWriting, true))
                setDialogText (userMoveDialogId, "Writing your user files to the drive, please wait a moment.\n\n\n");
            break;
        case ProductManager::State::finished:
            userMoveWriting = false;
            // Zeroing the id makes isMovingUserFiles false.
            hideDialog (std::exchange (userMoveDialogId, 0));
            break;
        case ProductManager::State::removing:
        case ProductManager::State::waiting:
            break;   // (a content move's steps)
    }
}

void MainComponent::showCatalogueError (const juce::String& reason)
{
    // The loading screen never stands for ever: the reason, and a way on.
    hideDialog (std::exchange (catalogueDialogId, 0));
    juce::WeakReference<MainComponent> weak (this);
    catalogueDialogId = showDialog ("Product Catalog",
                                    "The product catalog could not be loaded: *" + reason + "*.\n\n"
                                        + Tamsor::failureAdvice (reason, "Check the internet connection, then try again."),
                                    " Quit | Retry ", [weak] (int index)
    {
        auto* self = weak.get();
        if (self == nullptr)
            return;
        // Index 1 (Retry) sends load_data to this component's own listener, and 0 quits with 0.
        // -1, when the program hid the dialog, only clears the id.
        self->catalogueDialogId = 0;
        if (index == 1)
            self->sendActionMessage ("load_data");
        else if (index == 0)
            self->quitApplication (0);
    });
}

void MainComponent::quitApplication (int returnValue)
{
    // Without an application object, as in tests, onQuit receives the value; with neither present,
    // nothing happens.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
    {
        app->setApplicationReturnValue (returnValue);
        app->quit();
    }
    else if (onQuit)
    {
        onQuit (returnValue);
    }
}
