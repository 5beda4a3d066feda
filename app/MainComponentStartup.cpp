// The main component's start-up chain: the self-update check, the agreement
// and the sign-in (command line, stored session or the sign-in dialog). Each
// step starts the next from its own answer; a sign-in ends with "load_data".

#include "MainComponent.h"

#include "modules/Network/PlatformQuery.h"
#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"
#include "modules/gui/LookAndFeelBase.h"
#include <BinaryData.h>

using Tamsor::LogLevel;

namespace
{
    const juce::String domainName = "tamsor.com";
    // Pause before the next EULA dialog is opened from inside the callback of the one being
    // answered.
    constexpr int retryDelayMs = 50;

    void log (const juce::String& text, LogLevel level = LogLevel::info)
    {
        Tamsor::Logging::logMessage (text, level);
    }

    bool signedIn (const Tamsor::DownloadManager::DownloadResult& result, const Tamsor::ServerLogin& login)
    {
        // A sign-in counts only when the transfer succeeded and the login object recorded no
        // error; either failing sends the user to the sign-in.
        return result.ok && login.lastError.empty();
    }
}

//==============================================================================
juce::String MainComponent::getEulaText()
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource ("eula_md", size);
    // With no such resource the text is empty, and the hash of an empty text is 0.
    return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
}

int MainComponent::hashText (const juce::String& text)
{
    // Unsigned arithmetic wraps on overflow; the result is then cast to int, so it may be
    // negative. For "ab": 97, then 97 * 31 + 98 = 3105.
    juce::uint32 h = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        h = h * 31u + (juce::uint32) p.getAndAdvance();
    return (int) h;
}

int MainComponent::getEulaHash()
{
    // The hash is what gets stored as "/eula_version": any change to the agreement text gives a
    // new hash, so the dialog is shown again.
    return hashText (getEulaText());
}

Tamsor::MarkdownViewerComponent::Style MainComponent::documentStyle (juce::Component& c)
{
    // One style shared by the version history, the licensing notices and the EULA, built fresh on
    // each call from the given component's font.
    Tamsor::MarkdownViewerComponent::Style s;
    s.textColour = juce::Colours::white;
    s.h1Colour = juce::Colour (0xff57c6f6);
    s.h2Colour = juce::Colour (0xff94aac2).withAlpha (0.7f);
    s.h3Colour = juce::Colours::white;
    s.ruleColour = juce::Colour (0xff94aac2).withAlpha (0.5f);
    s.font = Tamsor::getFont (c, 500, 16.0f);
    s.textHeight = 18.0f;
    s.h1Height = 30.0f;
    s.h2Height = 16.0f;
    s.h3Height = 16.0f;
    s.h1SpaceAbove = 0;
    s.h2SpaceAbove = 0;
    s.h3SpaceAbove = 5;
    s.h1SpaceBelow = 0;
    s.h2SpaceBelow = 10;
    s.h3SpaceBelow = 5;
    s.lineSpacing = 0.0f;
    s.cornerRadius = 8.0f;
    return s;
}

//==============================================================================
void MainComponent::checkForUpdates()
{
    // Must run on the message thread; the answer comes back later through the callback.
    JUCE_ASSERT_MESSAGE_THREAD
    log ("Checking for updates of Tamsor Halvane");
    juce::WeakReference<MainComponent> weak (this);
    autoUpdater.checkForUpdatesAsync ([weak] (juce::String version)
    {
        // The callback gets an empty version when there is no update; the weak reference drops the
        // answer if the component is gone.
        if (auto* self = weak.get())
            self->updateCheckAnswered (version);
    });
}

void MainComponent::updateCheckAnswered (const juce::String& version)
{
    // No update, so the chain moves on to the agreement.
    if (version.isEmpty())
    {
        checkEula();
        return;
    }

    // An unattended run never stops to ask, so the update is skipped and only logged.
    if (unattended)
    {
        log ("Unattended install: skipping the update to version " + version);
        checkEula();
        return;
    }

    juce::WeakReference<MainComponent> weak (this);
    // The only button installs; there is no way to refuse the update here.
    showDialog ("Update", "Tamsor Halvane will now update to version " + version, " Continue ",
                [weak, version] (int)
                {
                    if (auto* self = weak.get())
                        self->installUpdates (version);
                });
}

void MainComponent::installUpdates (const juce::String& version)
{
    // The progress dialog's id is kept so it can be hidden if the download fails.
    updateDialogId = showDialog ("Update", "Updating to version " + version + "...", "");

    juce::WeakReference<MainComponent> weak (this);
    autoUpdater.updateNowAsync ([weak] (bool ok)
    {
        auto* self = weak.get();
        // On success nothing more is done here.
        if (self == nullptr || ok)
            return;   // the setup runs and the program is quitting

        // Hides the progress dialog and clears updateDialogId to 0 in a single step.
        self->hideDialog (std::exchange (self->updateDialogId, 0));
        log ("Update has failed to download", LogLevel::err);
        // The program goes on as it is: agreement and sign-in follow the error.
        self->showDialog ("Error", "Update has failed to download", "OK", [weak] (int)
        {
            if (auto* s = weak.get())
                s->checkEula();
        });
    });
}

void MainComponent::checkEula()
{
    const int hash = getEulaHash();
    // An unattended run accepts a new or changed agreement itself, so the check below then finds
    // the hash stored.
    if (unattended && settings.get<int> ("/eula_version", 0) != hash)
    {
        log ("Unattended install: accepting the EULA");
        acceptEula();
    }

    // With the current text's hash already stored, the dialog is skipped and the sign-in starts at
    // once.
    if (settings.get<int> ("/eula_version", 0) == hash)
    {
        loginUser();
        return;
    }

    eulaPending = true;
    // The dialog is opened later through handleAsyncUpdate rather than from inside this call;
    // several triggers before then still show it once.
    triggerAsyncUpdate();
}

void MainComponent::handleAsyncUpdate()
{
    // Clears the flag as it reads it, so an update that was not asked for by checkEula shows
    // nothing.
    if (std::exchange (eulaPending, false))
        showEulaDialog();
}

void MainComponent::acceptEula()
{
    settings.set ("/eula_version", getEulaHash());
    // Saved at once so the acceptance survives even if the program stops before the next save.
    settings.save();
}

void MainComponent::showEulaDialog()
{
    juce::WeakReference<MainComponent> weak (this);

    auto sizeParts = [weak]
    {
        if (auto* self = weak.get())
        {
            // Same 400-pixel allowance as the licensing viewer; the tick box leaves 800, so a
            // 1400-wide component gives a 1000-wide viewer and a 600-wide box.
            self->markdownViewer.setSize (juce::jmax (1, self->getWidth() - 400), juce::jmax (1, self->getHeight() - 400));
            self->eulaToggle.setSize (juce::jmax (1, self->getWidth() - 800), 25);
        }
    };

    // The document and the tick box go into the dialog when it comes on
    // screen and out again when it leaves.
    auto onShow = [weak, sizeParts]
    {
        auto* self = weak.get();
        if (self == nullptr)
            return;
        auto& d = self->dialog;
        self->markdownViewer.setTitle ("End User License Agreement");
        self->markdownViewer.setStyle (documentStyle (*self));
        self->markdownViewer.setText (getEulaText());
        // The box starts unticked on every showing, including after a refusal, and without a
        // notification.
        self->eulaToggle.setToggleState (false, juce::dontSendNotification);
        self->eulaToggle.setButtonText ("I accept the terms in the License Agreement");
        sizeParts();

        d.clearComponents();
        d.border = { 90, 50, 50, 50 };
        d.setButtonHeight (35);
        d.margin = 36;
        d.addComponent (&self->markdownViewer, true);
        d.addSpacer (25);
        d.addComponent (&self->eulaToggle, true);
        d.onLayout = sizeParts;
    };

    auto onHide = [weak]
    {
        if (auto* self = weak.get())
        {
            // Empties the shared dialog and removes the layout hook so the next message gets a
            // plain dialog.
            self->dialog.clearComponents();
            self->dialog.onLayout = nullptr;
        }
    };

    showDialog ("EULA", {}, " Decline | Proceed ", [weak] (int index)
    {
        auto* self = weak.get();
        if (self == nullptr)
            return;

        // Index 1 is "Proceed"; it counts only with the box ticked.
        if (index == 1 && self->eulaToggle.getToggleState())
        {
            self->acceptEula();
            // The chain runs again: with the agreement stored it signs in.
            self->checkForUpdates();
        }
        else if (index == 1)
        {
            // "Proceed" without the tick shows an error whose OK reopens this dialog; this loop
            // ends only by accepting or by declining.
            juce::Timer::callAfterDelay (retryDelayMs, [weak]
            {
                if (auto* s = weak.get())
                    s->showEulaError();
            });
        }
        else if (index == 0)
        {
            // "Decline" quits with exit code 0.
            self->quitApplication (0);
        }
    }, false, {}, onShow, onHide);
}

void MainComponent::showEulaError()
{
    juce::WeakReference<MainComponent> weak (this);
    showDialog ("EULA", "You must accept the EULA to continue", " OK ", [weak] (int)
    {
        juce::Timer::callAfterDelay (retryDelayMs, [weak]
        {
            if (auto* s = weak.get())
                s->showEulaDialog();
        });
    });
}

//==============================================================================
namespace
{
    /** What a sign-in that got no HTTP answer tells the user: the transport's reason and what to check. */
    juce::String noAnswerError (const Tamsor::DownloadManager::DownloadResult& result, const juce::String& domain)
    {
        // The transport's own message comes first; the failure text is used only when that message
        // is blank.
        auto reason = result.lastError.trim();
        if (reason.isEmpty())
            reason = result.failure;
        // The reason is put in brackets only when there is one; otherwise the sentence goes
        // straight on to the advice.
        return "Unable to connect to " + domain + (reason.isNotEmpty() ? " (" + reason + ")" : juce::String())
             + ". Check the internet connection and sign in again.";
    }
}

juce::String MainComponent::storedSessionError (const Tamsor::DownloadManager::DownloadResult& result,
                                                const Tamsor::ServerLogin& session)
{
    // Checked first: a session the server has dropped gets this text whatever else the result
    // holds.
    if (session.storedSessionDropped)
        return "The server no longer accepts the saved sign-in (HTTP " + juce::String (result.httpCode)
             + "). Please sign in again.";

    // HTTP code 0 means no answer came back at all.
    if (result.httpCode == 0)
        return noAnswerError (result, domainName);

    // An answer refused for its size is no HTTP failure: the session says why.
    if (result.tooLarge)
        return juce::String::fromUTF8 (session.lastError.c_str());

    // A failure text equal to replyTooLargeFailure, without the tooLarge flag, is reported with
    // the transport's message.
    if (result.failure == Tamsor::replyTooLargeFailure)
        return "Unable to sign in to " + domainName + ": " + result.lastError + ".";

    if (! result.ok)
        return "Unable to sign in to " + domainName + ": the server answered HTTP " + juce::String (result.httpCode) + ".";

    // An empty text covers a transfer that succeeded even though the session recorded an error.
    return {};
}

void MainComponent::loginUser()
{
    juce::WeakReference<MainComponent> weak (this);

    // Both the user and the password must come from the command line; otherwise the stored session
    // is tried.
    if (commandLineUser.isEmpty() || commandLinePassword.isEmpty())
    {
        const int id = serverLogin.loginWithStoredSession ([weak] (Tamsor::DownloadManager::DownloadResult result)
        {
            auto* self = weak.get();
            if (self == nullptr)
                return;
            if (signedIn (result, self->serverLogin))
            {
                self->sendActionMessage ("load_data");
                return;
            }
            // The dialog says at once why the saved sign-in did not work;
            // without an answer the session stays for the next try.
            self->loginErrorText = storedSessionError (result, self->serverLogin);
            // Sent for every failed stored sign-in, with or without a text in loginErrorText.
            self->sendActionMessage ("show_login");
        });
        // -1 means the stored-session request was not started, so the sign-in dialog is opened
        // straight away.
        if (id == -1)
        {
            if (serverLogin.storedSessionDropped)
                loginErrorText = "The saved sign-in was too large to use and has been removed. Please sign in again.";
            sendActionMessage ("show_login");
        }
        return;
    }

    log ("Signing in as " + commandLineUser + " from the command line");
    serverLogin.loginWithCredentials (commandLineUser, commandLinePassword, getPlatformQuery(),
                                      [weak] (Tamsor::DownloadManager::DownloadResult result)
    {
        auto* self = weak.get();
        if (self == nullptr)
            return;
        if (signedIn (result, self->serverLogin))
        {
            self->sendActionMessage ("load_data");
            return;
        }
        // The session's error, or a plain connection message when it has none, goes to the log.
        auto text = juce::String::fromUTF8 (self->serverLogin.lastError.c_str());
        if (text.isEmpty())
            text = "unable to connect to " + domainName;
        log ("Sign in failed: " + text, LogLevel::err);
        if (self->unattended)
        {
            // An unattended run cannot show the dialog, so it quits with exit code 1.
            self->quitApplication (1);
            return;
        }
        // The dialog that takes over says why the command line's sign-in
        // did not work: the server's own words, or that there was no answer.
        auto shown = result.httpCode == 0 ? noAnswerError (result, domainName) : juce::String();
        if (shown.isEmpty())
            shown = upperFirst (text);
        self->loginErrorText = shown;
        self->sendActionMessage ("show_login");
    });
}

void MainComponent::loginFromDialog()
{
    juce::WeakReference<MainComponent> weak (this);
    // Sends whatever is in the dialog's fields, without checking them here.
    serverLogin.loginWithCredentials (loginDialog.emailField.editor.getText(), loginDialog.passwordField.editor.getText(),
                                      getPlatformQuery(), [weak] (Tamsor::DownloadManager::DownloadResult result)
    {
        auto* self = weak.get();
        if (self == nullptr)
            return;
        if (signedIn (result, self->serverLogin))
        {
            self->sendActionMessage ("hide_login");
            // The sign-in is hidden before the data load is asked for.
            self->sendActionMessage ("load_data");
            return;
        }
        // No answer at all is said the same way as at start-up: the reason and what to check.
        auto text = result.httpCode == 0 ? noAnswerError (result, domainName)
                                         : juce::String::fromUTF8 (self->serverLogin.lastError.c_str());
        if (text.isEmpty())
            text = "Unable to connect to " + domainName;
        // Only the password is cleared; the email stays for the next try.
        self->loginDialog.passwordField.editor.setText ({}, true);
        self->loginDialog.showError (text);
        // The dialog is enabled again so the user can correct the fields and retry.
        self->loginDialog.setEnabled (true);
    });
}
