// The start-up chain end to end against the stand-in server under a display:
// the agreement and its stored hash, the three ways of signing in, the
// self-update offer, and the unattended sign-in failure.

#include "ShellTestSupport.h"

#include "modules/Network/AutoUpdater.h"
#include "modules/Network/CurlInputStream.h"

#include "ProductsTestSupport.h"

using namespace shelltest;
using halvane::test::pumpPending;
using halvane::test::pumpUntil;
using halvane::test::pumpUntilIdle;

namespace
{
    // Text of the error that follows "Proceed" without the tick. Tests wait for it by comparing it
    // with the current dialog request's text.
    const juce::String eulaError = "You must accept the EULA to continue";

    // Polls whether the program has asked the message loop to stop, which the update test takes as
    // the sign that it quit. It returns false while no message manager exists, and it never
    // creates one.
    bool stopRequested()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->hasStopMessageBeenSent();
    }
}

// Every test starts with hash 0 stored, so the agreement is unaccepted. An environment variable
// names the file where the setup record is written. TearDown removes the variable before the base
// fixture tears down.
class StartupTest : public MainComponentFixture
{
protected:
    void SetUp() override
    {
        MainComponentFixture::SetUp();
        // Hash 0 stands for no agreement accepted. It is saved to disk so that the main component,
        // made later by each test, reads it at start-up.
        settings->set ("/eula_version", 0);
        settings->save();
        // The record file lies beside the temp folder, not inside it. The update tests poll it and
        // delete it before each case, so its absence proves that no setup ran.
        record = platform::tempFolder().getSiblingFile ("setup-record.txt");
        ::setenv ("HALVANE_SETUP_RECORD", record.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        ::unsetenv ("HALVANE_SETUP_RECORD");
        MainComponentFixture::TearDown();
    }

    // Reads a new copy of the settings file from disk instead of the fixture's settings object, so
    // a hash counts only once the program has saved it. A missing key reads as 0, the same as
    // unaccepted.
    int storedEulaHash() const
    {
        Tamsor::JsonFile reread (platform::dataFolder().getChildFile ("settings.json"));
        return reread.get<int> ("/eula_version", 0);
    }

    // Polls up to 30 seconds until the product manager reports the catalogue loaded. It returns
    // false on timeout, which is why callers wrap it in ASSERT_TRUE.
    bool waitForCatalogue()
    {
        return pumpUntil ([&] { return main->getProductManager().isCatalogueLoaded(); }, 30000);
    }

    // Returns an empty string when no dialog request is current, so an isEmpty check also passes
    // when no dialog is queued.
    juce::String dialogText() const
    {
        auto* r = main->getDialogQueue().currentRequest();
        return r != nullptr ? r->text : juce::String();
    }

    // The setup record's path, set in SetUp and read by the update tests.
    juce::File record;
};

// The agreement hash is folded over code points: each step multiplies by 31 and adds the next code
// point, in 32 bits.
TEST_F (StartupTest, HashOfTheAgreementText)
{
    struct Case { juce::String text; int hash; };
    // Worked example: "ab" gives 97 * 31 + 98 = 3105. A character beyond 16 bits still adds one
    // step, and long texts wrap around modulo 2^32 and are read back as a signed int.
    const Case cases[] = {
        { "", 0 },
        { "a", 97 },
        { "ab", 97 * 31 + 98 },
        { juce::String::fromUTF8 ("\xc3\xa9"), 0xe9 },                  // one code point, not two bytes
        { juce::String::fromUTF8 ("\xf0\x9f\x98\x80"), 0x1f600 },       // beyond 16 bits: one code point
        { "hello world", 1794106052 },                                 // wraps around in 32 bits
        { "The EULA", (int) ((((((((juce::uint32) 'T' * 31 + 'h') * 31 + 'e') * 31 + ' ') * 31 + 'E') * 31 + 'U') * 31 + 'L') * 31 + 'A') },
    };
    // Streaming the text into the failure names the case that failed.
    for (const auto& c : cases)
        EXPECT_EQ (MainComponent::hashText (c.text), c.hash) << c.text;

    const auto eula = MainComponent::getEulaText();
    ASSERT_TRUE (eula.startsWith ("# Tamsor Halvane End User License Agreement"));
    // The stored agreement hash must agree with juce's String::hashCode of the same text, so
    // either form can be compared with what settings hold.
    EXPECT_EQ (MainComponent::getEulaHash(), eula.hashCode());
    // One changed character is another agreement.
    EXPECT_NE (MainComponent::hashText (eula.replaceFirstOccurrenceOf ("Proceed", "Procees")), MainComponent::getEulaHash());
}

TEST_F (StartupTest, AgreementOnceThenOneSignInAndTheNextStartSkipsIt)
{
    // Signing in with credentials still shows the agreement first, because SetUp stored hash 0.
    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    ASSERT_TRUE (waitForDialog ("EULA"));
    EXPECT_TRUE (shownIn (m, m.getMarkdownViewer()));
    EXPECT_TRUE (shownIn (m, m.getEulaToggle()));
    // The agreement viewer is laid out 400 pixels narrower than the component.
    EXPECT_EQ (m.getMarkdownViewer().getWidth(), m.getWidth() - 400);
    EXPECT_EQ (m.getEulaToggle().getButtonText(), "I accept the terms in the License Agreement");
    EXPECT_FALSE (m.getEulaToggle().getToggleState());
    saveScreenshot (m, "startup-eula");
    EXPECT_EQ (server->loggedRequests ("/login/"), 0) << "no sign-in before the agreement";

    // "Proceed" without the tick: the error, then the agreement again.
    click ("Proceed");
    // After Proceed without the tick, the current dialog's text turns to the error. The viewer is
    // hidden while it shows.
    ASSERT_TRUE (pumpUntil ([&] { return dialogText() == eulaError; }, 10000));
    saveScreenshot (m, "startup-eula-error");
    EXPECT_FALSE (shownIn (m, m.getMarkdownViewer()));
    click ("OK");
    // After OK the agreement comes back with an empty request text, and the stored hash is still
    // 0.
    ASSERT_TRUE (pumpUntil ([&] { return dialogTitle (m) == "EULA" && dialogText().isEmpty(); }, 10000));
    EXPECT_TRUE (shownIn (m, m.getMarkdownViewer()));
    EXPECT_EQ (storedEulaHash(), 0);

    // sendNotification makes the toggle's listeners run, as they would for a user's click.
    m.getEulaToggle().setToggleState (true, juce::sendNotification);
    click ("Proceed");
    // The hash is read back from disk right after the click, with no wait in between. It must
    // equal the current agreement's hash.
    EXPECT_EQ (storedEulaHash(), MainComponent::getEulaHash());
    ASSERT_TRUE (waitForCatalogue());
    // Product work in flight is allowed to go quiet before the test checks that no dialog is left.
    ProductManagerTestAccess::waitForQuiet (m.getProductManager());
    EXPECT_FALSE (dialogShown (m));
    EXPECT_FALSE (shownIn (m, m.getMarkdownViewer()));
    // Accepting led to exactly one sign-in request and one request for the owned products.
    EXPECT_EQ (server->loggedRequests ("/login/halvane/", true), 1);
    EXPECT_EQ (server->loggedRequests ("/products/owned/", true), 1);

    // The next start signs in without asking.
    main.reset();
    pumpPending();
    server->clearLog();
    auto& again = signedIn ("demo@halvane.test", "halvane-demo");
    ASSERT_TRUE (waitForCatalogue());
    // The stored hash matches, so the second start skips the agreement and signs in once.
    EXPECT_NE (dialogTitle (again), "EULA");
    EXPECT_EQ (server->loggedRequests ("/login/halvane/", true), 1);

    // An agreement that changed since (another hash stored) is asked again.
    main.reset();
    pumpPending();
    // Any stored value other than the current hash, here the hash plus 1, makes the agreement
    // appear again.
    settings->set ("/eula_version", MainComponent::getEulaHash() + 1);
    settings->save();
    signedIn ("demo@halvane.test", "halvane-demo");
    ASSERT_TRUE (waitForDialog ("EULA"));
}

TEST_F (StartupTest, DeclineQuits)
{
    // With no arguments and no agreement stored, Decline quits with code 0 and stores nothing.
    make();
    ASSERT_TRUE (waitForDialog ("EULA"));
    click ("Decline");
    EXPECT_EQ (quitCode, 0);
    EXPECT_EQ (storedEulaHash(), 0);
}

TEST_F (StartupTest, DialogSignInFailsWithTheServersTextThenSucceeds)
{
    // The accepted hash is set, so the start goes past the agreement to signing in.
    settings->set ("/eula_version", MainComponent::getEulaHash());
    // Only a user name on the command line counts as no credentials.
    auto& m = make (juce::StringArray { "--username", "demo@halvane.test" });
    auto& login = m.getLoginDialog();
    // The login dialog may take up to 20 seconds to appear.
    ASSERT_TRUE (pumpUntil ([&] { return shownIn (m, login); }, 20000));
    EXPECT_EQ (login.getName(), "Sign in to Tamsor");
    EXPECT_EQ (login.submitButton.getButtonText(), "Sign in");

    login.emailField.editor.setText ("demo@halvane.test");
    login.passwordField.editor.setText ("not-the-password");
    // While the sign-in request runs, the dialog is disabled. It is enabled again when the answer
    // has been handled, which is what the next wait polls for.
    login.submit();
    EXPECT_FALSE (login.isEnabled());
    saveScreenshot (m, "startup-signing-in");
    ASSERT_TRUE (pumpUntil ([&] { return login.isEnabled(); }, 20000));
    // A refusal shows the server's own text, clears the password, keeps the email and loads no
    // catalogue.
    EXPECT_EQ (login.errorBox.plainText, "Invalid username or password.");
    EXPECT_TRUE (login.passwordField.editor.isEmpty());
    EXPECT_EQ (login.emailField.editor.getText(), "demo@halvane.test");
    EXPECT_TRUE (shownIn (m, login));
    saveScreenshot (m, "startup-sign-in-failed");
    EXPECT_FALSE (m.getProductManager().isCatalogueLoaded());

    login.passwordField.editor.setText ("halvane-demo");
    login.submit();
    ASSERT_TRUE (waitForCatalogue());
    // The result of this wait is ignored. The next line checks the same condition.
    pumpUntil ([&] { return ! shownIn (m, login); }, 5000);
    EXPECT_FALSE (shownIn (m, login));
    EXPECT_TRUE (m.getAvatar().getImage().isValid()) << "the sign-in stored the account picture";
    // The tooltip's lines are joined by a newline and "#": the account label, the email, then the
    // computer's name.
    EXPECT_EQ (m.getAvatar().getTooltip(),
               "Tamsor account\n#demo@halvane.test\n#" + juce::SystemStats::getComputerName());

    // Signing out keeps the views; "Login again" brings the dialog back with the user filled in.
    m.sendActionMessage ("logout");
    ASSERT_TRUE (waitForDialog ("Logout"));
    EXPECT_EQ (dialogText(), "Logout successful.");
    click ("Login again");
    ASSERT_TRUE (pumpUntil ([&] { return shownIn (m, login); }, 10000));
    EXPECT_EQ (login.emailField.editor.getText(), "demo@halvane.test");
    EXPECT_TRUE (login.passwordField.editor.isEmpty());
    // The sign-out reached the server exactly once, although the dialog may be shown before that
    // request.
    ASSERT_TRUE (pumpUntil ([&] { return server->loggedRequests ("/logout/", true) == 1; }, 10000));

    // The log is cleared so that the counts that follow cover only the second sign-in.
    server->clearLog();
    login.passwordField.editor.setText ("halvane-demo");
    login.submit();
    ASSERT_TRUE (pumpUntil ([&] { return server->loggedRequests ("/products/owned/", true) == 1; }, 20000));
    ASSERT_TRUE (waitForCatalogue());
    EXPECT_EQ (server->loggedRequests ("/login/halvane/", true), 1);

    // "Exit" of the sign-out question quits.
    m.sendActionMessage ("logout");
    ASSERT_TRUE (waitForDialog ("Logout"));
    click ("Exit");
    // "Exit" on the sign-out dialog quits with code 0.
    EXPECT_EQ (quitCode, 0);
}

TEST_F (StartupTest, UnattendedWrongPasswordExitsWithOneAndNoDialog)
{
    // An unattended install with a wrong password must quit by itself.
    auto& m = make (juce::StringArray { "--install_all", "--username", "demo@halvane.test", "--password", "wrong-one" });
    // quitCode stays empty until the program asks to quit, so its having a value is the sign that
    // the run ended.
    ASSERT_TRUE (pumpUntil ([&] { return quitCode.has_value(); }, 30000));
    EXPECT_EQ (*quitCode, 1);
    EXPECT_TRUE (loggedLine ("Unattended install: accepting the EULA"));
    EXPECT_TRUE (loggedLine ("Sign in failed: Invalid username or password."));
    EXPECT_FALSE (shownIn (m, m.getLoginDialog()));
    EXPECT_FALSE (dialogShown (m));
    // The unattended run accepts the agreement itself, and its hash is saved even though the
    // sign-in then fails.
    EXPECT_EQ (storedEulaHash(), MainComponent::getEulaHash());
}

TEST_F (StartupTest, ACommandLineSignInThatFailsSaysWhyInTheDialog)
{
    // As ./run starts the program: credentials on the command line, a window.
    settings->set ("/eula_version", MainComponent::getEulaHash());
    // Each row gives a label for the trace, whether the server is stopped before start-up, the
    // password passed on the command line, and how the error box's text must begin.
    const struct
    {
        const char* label;
        bool serverDown;
        const char* password;
        const char* shown;   // the start of the error box's text
    } rows[] = {
        { "refused", false, "wrong-one", "Invalid username or password." },
        { "server-down", true, "halvane-demo", "Unable to connect to tamsor.com (" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        // The server is stopped before the component is made, so the command-line sign-in gets no
        // answer.
        if (row.serverDown)
            server->stopServing();

        auto& m = make (juce::StringArray { "--username", "demo@halvane.test", "--password", row.password });
        auto& login = m.getLoginDialog();
        // The dialog must be both shown and enabled, which means the command-line attempt has
        // finished.
        ASSERT_TRUE (pumpUntil ([&] { return shownIn (m, login) && login.isEnabled(); }, 30000));
        EXPECT_TRUE (login.errorBox.isVisible());
        EXPECT_TRUE (login.errorBox.plainText.startsWith (row.shown)) << login.errorBox.plainText;
        EXPECT_EQ (login.emailField.editor.getText(), "demo@halvane.test");
        if (row.serverDown)   // the refused case looks as startup-sign-in-failed.png does
            saveScreenshot (m, "startup-command-line-sign-in-server-down");

        // The component is destroyed and messages are pumped to idle before the server is
        // restarted, so the next row starts with nothing left over.
        main.reset();
        pumpUntilIdle();
        if (row.serverDown)
            server->startServingAgain();
    }
}

TEST_F (StartupTest, ADialogSignInWithoutAnAnswerSaysSoAsAtStartUp)
{
    settings->set ("/eula_version", MainComponent::getEulaHash());
    // With the server stopped, even the dialog's own sign-in gets no answer.
    server->stopServing();
    auto& m = make (juce::StringArray { "--username", "demo@halvane.test" });
    auto& login = m.getLoginDialog();
    ASSERT_TRUE (pumpUntil ([&] { return shownIn (m, login) && login.isEnabled(); }, 20000));

    login.emailField.editor.setText ("demo@halvane.test");
    login.passwordField.editor.setText ("halvane-demo");
    login.submit();
    // The failed attempt may take up to 30 seconds to come back.
    ASSERT_TRUE (pumpUntil ([&] { return login.isEnabled(); }, 30000));
    EXPECT_TRUE (login.errorBox.plainText.startsWith ("Unable to connect to tamsor.com (")) << login.errorBox.plainText;
    EXPECT_TRUE (login.errorBox.plainText.endsWith (". Check the internet connection and sign in again."))
        << login.errorBox.plainText;

    // Back: the same dialog signs in.
    server->startServingAgain();
    login.passwordField.editor.setText ("halvane-demo");
    login.submit();
    ASSERT_TRUE (waitForCatalogue());
}

TEST_F (StartupTest, UpdateOfferedInstallsTheSetupAndQuits)
{
    settings->set ("/eula_version", MainComponent::getEulaHash());
    // The update check answers that version 3.2.0 is to be installed.
    server->setUpdateReply (R"({"mode":"update","version":"3.2.0"})");
    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    ASSERT_TRUE (waitForDialog ("Update"));
    EXPECT_EQ (dialogText(), "Tamsor Halvane will now update to version 3.2.0");
    saveDialogScreenshot (m, "dialog-update");
    click ("Continue");
    // Right after Continue, the dialog's text turns to the progress message, with no wait in
    // between.
    EXPECT_EQ (dialogText(), "Updating to version 3.2.0...");

    // The program requests a stop once the setup is in place.
    ASSERT_TRUE (pumpUntil ([&] { return stopRequested(); }, 30000));
    const auto setup = platform::tempFolder().getChildFile (AutoUpdater::setupFileName);
    juce::MemoryBlock served, written;
    ASSERT_TRUE (Tamsor::readEntireBinaryStream (juce::URL (juce::String (server->url ("/downloads/halvane-setup-3.2.0.exe"))), served));
    ASSERT_TRUE (setup.loadFileAsData (written));
    // The written setup must match, byte for byte, what the server serves at the download path.
    EXPECT_EQ (written, served);
    // A trailing newline shows the record is fully written, and only then is its content checked.
    ASSERT_TRUE (pumpUntil ([&] { return record.loadFileAsString().endsWith ("\n"); }, 20000));
    EXPECT_TRUE (record.loadFileAsString().contains ("/VERYSILENT"));
    EXPECT_EQ (server->loggedRequests ("/login/"), 0) << "the program quits instead of signing in";
}

TEST_F (StartupTest, NoUpdateOrAFailedOneGoesOnToTheSignIn)
{
    settings->set ("/eula_version", MainComponent::getEulaHash());
    const std::string setupPath = "/downloads/halvane-setup-3.2.0.exe";

    // Each case gives a description, the update check's reply, an optional server rule and whether
    // the update dialog appears.
    struct Case { const char* what; std::string reply; std::string rule; bool offered; };
    // Neither raw reply, one with version "3.1.5" and one with an empty version, leads to an
    // offer; nor does a stalled update check. A 404 or an HTML page for the setup is offered and
    // then fails.
    const Case cases[] = {
        { "the running version", R"({"mode":"raw","body":"{\"version\":\"3.1.5\",\"url_win\":\")" + server->url (setupPath) + R"(\"}"})", {}, false },
        { "an address without a version", R"({"mode":"raw","body":"{\"version\":\"\",\"url_win\":\")" + server->url (setupPath) + R"(\"}"})", {}, false },
        { "a stalled update server", R"({"mode":"update","version":"3.2.0"})", R"({"path":"/update/*","stall":true})", false },
        { "a missing setup", R"({"mode":"update","version":"3.2.0"})", R"({"path":")" + setupPath + R"(","status":404})", true },
        { "an HTML page for a setup", R"({"mode":"update","version":"3.2.0"})",
          R"({"path":")" + setupPath + R"(","body":"<html><body>Moved</body></html>","status":200,"headers":{"content-type":"text/html"}})", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case starts with a fresh component, a reset server carrying this case's reply and
        // rule, and no record file.
        main.reset();
        pumpPending();
        server->reset();
        server->setUpdateReply (c.reply);
        if (! c.rule.empty())
            server->addRule (c.rule);
        record.deleteFile();

        auto& m = signedIn ("demo@halvane.test", "halvane-demo");
        if (c.offered)
        {
            ASSERT_TRUE (waitForDialog ("Update"));
            click ("Continue");
            // A setup that cannot be had brings an "Error" dialog. After OK the start goes on to
            // the sign-in.
            ASSERT_TRUE (waitForDialog ("Error"));
            EXPECT_EQ (dialogText(), "Update has failed to download");
            click ("OK");
        }
        ASSERT_TRUE (waitForCatalogue());
        EXPECT_FALSE (stopRequested());
        EXPECT_FALSE (record.exists()) << "nothing ran";
        EXPECT_EQ (server->loggedRequests ("/login/halvane/", true), 1);
        // m is only needed to keep the reference alive.
        juce::ignoreUnused (m);
    }
}
