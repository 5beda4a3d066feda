// What the window says when the network lets it down, against the stand-in
// server under a display: a catalogue that does not come (the reason, Retry,
// Quit; unattended, exit code 1), a stored-session sign-in while the
// server is away (the reason in the sign-in dialog at once, the session kept)
// and the download line while transfers wait for the server to come back.

#include "ShellTestSupport.h"
#include "modules/Network/ServerAddress.h"
#include "views/GUI_QueueHeader.h"

using namespace shelltest;
using halvane::test::pumpPending;
using halvane::test::pumpUntil;
using halvane::test::pumpUntilIdle;

class NetworkTroubleShellTest : public MainComponentFixture
{
protected:
    bool waitForCatalogue (int timeoutMs = 30000)
    {
        return pumpUntil ([&] { return main->getProductManager().isCatalogueLoaded() && ! main->getContentAreas().isEmpty(); },
                          timeoutMs);
    }

    juce::String dialogText() const
    {
        auto* r = main->getDialogQueue().currentRequest();
        return r != nullptr ? r->text : juce::String();
    }

    juce::File cookiesFile() const   { return platform::dataFolder().getChildFile ("cookies_halvane.json"); }

    /** Signs in once with the password, so that a stored session is there; the component goes again. */
    void storeASession()
    {
        signedIn ("demo@halvane.test", "halvane-demo");
        ASSERT_TRUE (waitForCatalogue());
        main.reset();
        pumpUntilIdle();
        ASSERT_TRUE (cookiesFile().existsAsFile());
    }
};

TEST_F (NetworkTroubleShellTest, ASlowCatalogueShowsItsReasonAndRetryLoadsIt)
{
    // Every catalogue request stalls past the low-speed limit (10 s). It is
    // asked again once (a third attempt would begin beyond the 15 s window),
    // then the dialog says why, about 21 s after the first request.
    server->addRule (R"({"path":"/products/owned/","stall":true})");
    auto& m = signedIn ("demo@halvane.test", "halvane-demo");

    ASSERT_TRUE (waitForDialog ("Product Catalog", 60000));
    EXPECT_TRUE (dialogText().startsWith ("The product catalog could not be loaded: *timed out")) << dialogText();
    EXPECT_TRUE (dialogText().contains ("Operation too slow")) << dialogText();
    EXPECT_TRUE (dialogText().endsWith ("*.\n\nCheck the internet connection, then try again.")) << dialogText();
    EXPECT_NE (dialogButton (m, "Quit"), nullptr);
    EXPECT_FALSE (m.getProductManager().isCatalogueLoaded());
    saveDialogScreenshot (m, "network-catalogue-failed");
    EXPECT_TRUE (loggedLine ("The product catalog could not be loaded: timed out"));
    EXPECT_TRUE (loggedLine ("(attempt 2 of 4): " + juce::String (server->base()) + "/products/owned/ (timed out"));
    const auto asked = server->loggedRequests ("/products/owned/");
    EXPECT_GE (asked, 2);

    // The server is well again: Retry loads the catalogue.
    server->clearRules();
    click ("Retry");
    ASSERT_TRUE (waitForCatalogue());
    EXPECT_TRUE (pumpUntil ([&] { return ! dialogShown (m); }, 5000));
    EXPECT_TRUE (pumpUntil ([&] { return server->loggedRequests ("/products/owned/", true) == asked + 1; }, 20000));
    EXPECT_FALSE (quitCode.has_value());
    pumpUntilIdle();
    saveScreenshot (m, "network-catalogue-retried");
}

TEST_F (NetworkTroubleShellTest, ACatalogueThatFailsOnceOrTwiceArrivesWithoutADialog)
{
    const struct
    {
        const char* label;
        const char* rule;
        int requests;
        const char* logged;   // in the line of the last retry
    } rows[] = {
        { "503 twice", R"({"path":"/products/owned/*","status":503,"times":2})", 3, "(attempt 3 of 4): " },
        { "cut once",  R"({"path":"/products/owned/*","dropAfterBytes":100,"times":1})", 2, "/products/owned/ (cut off" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        server->clearRules();
        server->clearLog();
        server->addRule (row.rule);

        auto& m = signedIn ("demo@halvane.test", "halvane-demo");
        bool dialogSeen = false;
        ASSERT_TRUE (pumpUntil ([&]
        {
            dialogSeen = dialogSeen || dialogTitle (m) == "Product Catalog";
            return m.getProductManager().isCatalogueLoaded() && ! m.getContentAreas().isEmpty();
        }, 30000));
        EXPECT_FALSE (dialogSeen);
        EXPECT_EQ (server->loggedRequests ("/products/owned/", true), row.requests);
        EXPECT_TRUE (loggedLine (row.logged));
        EXPECT_FALSE (loggedLine ("The product catalog could not be loaded"));

        main.reset();
        pumpUntilIdle();
    }
}

TEST_F (NetworkTroubleShellTest, QuitOnTheCatalogueQuestionQuits)
{
    server->addRule (R"({"path":"/products/owned/","status":503})");
    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    juce::ignoreUnused (m);

    ASSERT_TRUE (waitForDialog ("Product Catalog"));
    EXPECT_TRUE (dialogText().startsWith ("The product catalog could not be loaded: *HTTP 503*.")) << dialogText();
    click ("Quit");
    EXPECT_EQ (quitCode, 0);
}

TEST_F (NetworkTroubleShellTest, ACatalogueTheServerFailsSaysTheServerFailed)
{
    // The server answers, but with an error or with a page that is no
    // catalogue: nothing about the user's connection.
    const std::pair<const char*, const char*> rows[] = {
        { R"({"path":"/products/owned/","status":500})", "The server answered HTTP 500. Try again later." },
        { R"({"path":"/products/owned/","status":200,"body":"<html><body>Maintenance</body></html>"})",
          "The server sent an answer that this program cannot read. Try again later." },
    };

    for (auto& [rule, advice] : rows)
    {
        SCOPED_TRACE (rule);
        server->control ("DELETE", "/rules");
        server->addRule (rule);
        auto& m = signedIn ("demo@halvane.test", "halvane-demo");
        ASSERT_TRUE (waitForDialog ("Product Catalog", 60000));
        EXPECT_TRUE (dialogText().endsWith ("*.\n\n" + juce::String (advice))) << dialogText();
        EXPECT_FALSE (dialogText().contains ("internet connection")) << dialogText();
        if (juce::String (rule).contains ("500"))
            saveDialogScreenshot (m, "network-catalogue-server-failed");
        main.reset();
        pumpUntilIdle();
    }
}

TEST_F (NetworkTroubleShellTest, UnattendedCatalogueFailureEndsWithOneAndNoDialog)
{
    server->addRule (R"({"path":"/products/owned/","status":503})");
    auto& m = make (juce::StringArray { "--install_all", "--username", "demo@halvane.test", "--password", "halvane-demo" });

    ASSERT_TRUE (pumpUntil ([&] { return quitCode.has_value(); }, 30000));
    EXPECT_EQ (*quitCode, 1);
    EXPECT_TRUE (loggedLine ("Unattended install: the product catalogue could not be loaded"));
    pumpUntilIdle();
    EXPECT_NE (dialogTitle (m), "Product Catalog");
}

TEST_F (NetworkTroubleShellTest, AStoredSessionWithTheServerDownShowsTheReasonAndKeepsTheSession)
{
    storeASession();
    const auto storedJar = cookiesFile().loadFileAsString();
    server->stopServing();

    auto& m = make();
    auto& login = m.getLoginDialog();
    ASSERT_TRUE (pumpUntil ([&] { return shownIn (m, login) && login.isEnabled(); }, 20000));

    // The reason is there before anything is typed.
    EXPECT_TRUE (login.errorBox.isVisible());
    EXPECT_TRUE (login.errorBox.plainText.startsWith ("Unable to connect to tamsor.com (")) << login.errorBox.plainText;
    EXPECT_TRUE (login.errorBox.plainText.contains ("Couldn't connect to server")
                 || login.errorBox.plainText.contains ("connection refused"))
        << login.errorBox.plainText;
    EXPECT_EQ (login.emailField.editor.getText(), "demo@halvane.test");
    saveScreenshot (m, "network-stored-session-server-down");

    // The session stays for the next try.
    EXPECT_TRUE (cookiesFile().existsAsFile());
    EXPECT_EQ (cookiesFile().loadFileAsString(), storedJar);

    // Once the server is back, the next start signs in with it, no password asked.
    main.reset();
    pumpUntilIdle();
    server->startServingAgain();
    auto& again = make();
    ASSERT_TRUE (waitForCatalogue());
    EXPECT_FALSE (shownIn (again, again.getLoginDialog()));
}

TEST_F (NetworkTroubleShellTest, AStoredSessionRefusedForItsSizeAsksForTheSignInAgain)
{
    storeASession();
    // The server refuses the stored session's request for its size.
    server->addRule (R"({"path":"/login/halvane/","status":431,"times":1})");

    auto& m = make();
    auto& login = m.getLoginDialog();
    ASSERT_TRUE (pumpUntil ([&] { return shownIn (m, login) && login.isEnabled(); }, 20000));
    EXPECT_EQ (login.errorBox.plainText, "The server no longer accepts the saved sign-in (HTTP 431). Please sign in again.");
    EXPECT_FALSE (cookiesFile().exists());
    saveScreenshot (m, "network-stored-session-refused");

    login.passwordField.editor.setText ("halvane-demo");
    login.submit();
    ASSERT_TRUE (waitForCatalogue());
    EXPECT_TRUE (cookiesFile().existsAsFile());
}

TEST_F (NetworkTroubleShellTest, AStoredJarTooLargeToSendAsksForTheSignInAgain)
{
    storeASession();
    // The jar as an older version could leave it: 100 kB of cookies, more
    // than any server reads in one request.
    auto* o = new juce::DynamicObject();
    for (int i = 0; i < 50; ++i)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("value", juce::String::repeatedString ("v", 2000));
        o->setProperty ("stored" + juce::String (i), juce::var (entry));
    }
    cookiesFile().replaceWithText (juce::JSON::toString (juce::var (o)));
    server->clearLog();

    auto& m = make();
    auto& login = m.getLoginDialog();
    ASSERT_TRUE (pumpUntil ([&] { return shownIn (m, login) && login.isEnabled(); }, 20000));
    EXPECT_EQ (login.errorBox.plainText, "The saved sign-in was too large to use and has been removed. Please sign in again.");
    EXPECT_FALSE (cookiesFile().exists());
    EXPECT_EQ (server->loggedRequests ("/login/"), 0) << "nothing is sent with a jar no server reads";

    login.passwordField.editor.setText ("halvane-demo");
    login.submit();
    ASSERT_TRUE (waitForCatalogue());
}

TEST_F (NetworkTroubleShellTest, ADownloadWhoseFileListIsRefusedSaysWhyInItsError)
{
    // The server refuses one product's file list outright: the error names the
    // product, the reason and the way on, not the bare name alone.
    const int productId = 310001;   // Meskar Kits Vol. 1
    server->addRule ("{\"path\":\"/products/urls/" + juce::String (Tamsor::programVersion).toStdString() + "/windows/"
                     + std::to_string (productId) + "/\",\"status\":403}");
    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    ASSERT_TRUE (waitForCatalogue());

    auto& pm = m.getProductManager();
    pm.getProduct (productId).status = product::Status::notInstalled;
    pm.download (productId, false);

    ASSERT_TRUE (waitForDialog ("Error"));
    const auto name = pm.getProduct (productId).displayName;
    EXPECT_EQ (dialogText(), "Failed to download \"" + name
                                 + "\".\n\nIts file list could not be had from the server: HTTP 403. Try again later.");
    saveDialogScreenshot (m, "network-file-list-refused");
}

TEST_F (NetworkTroubleShellTest, WhileTransfersWaitForTheServerTheHeaderSaysSoAndTheFiguresStop)
{
    // The factory library's 3,000 small files come slowly (each in about
    // 75 ms), so that bytes move for a good while before the outage.
    const int library = 230447;
    server->addRule (R"({"path":"/dl/*","rateBps":20000})");
    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    ASSERT_TRUE (waitForCatalogue());
    auto& pm = m.getProductManager();
    auto& f = m.getProgressFormatter();
    pm.getProduct (library).status = product::Status::notInstalled;
    pm.download (library, false);
    m.selectFamily (MainComponent::queueFamilyIndex);

    ASSERT_TRUE (pumpUntil ([&] { return pm.getQueueDownloadedBytes() > 0 && f.downloadedText.isNotEmpty(); }));
    EXPECT_EQ (f.waitingText, "");
    EXPECT_NE (f.speedText, "0 KB/s");

    // The server fails every request for a while: the transfers wait to be
    // tried again, and the window says so instead of standing still.
    const auto outage = server->addRule (R"({"path":"/dl/*","status":503})");
    ASSERT_TRUE (pumpUntil ([&] { return f.waitingText.startsWith ("waiting for the server, trying again"); }, 30000));
    EXPECT_EQ (f.speedText, "0 KB/s");
    EXPECT_EQ (f.remainingText, "...");
    // Each attempt clears the wait until the server answers it again, so the
    // wait is looked for while the outage lasts, not at one moment.
    EXPECT_TRUE (pumpUntil ([&] { return pm.getRetryWaitUntil() > 0.0; }, 30000));

    auto* area = m.getQueueArea();
    ASSERT_NE (area, nullptr);
    auto* header = dynamic_cast<GUI_QueueHeader*> (area->getHeader());
    ASSERT_NE (header, nullptr);
    const auto line = GUI_QueueHeader::makeDownloadLine (*header, f, juce::Colours::grey).getText();
    EXPECT_TRUE (line.contains ("// " + f.waitingText + " // 0 KB/s")) << line;
    EXPECT_TRUE (m.getSidebar().getQueueButton().getTooltip().startsWith ("Waiting for the server, trying again")) << m.getSidebar().getQueueButton().getTooltip();
    // The picture while it counts down (drawn from the texts of that moment).
    ASSERT_TRUE (pumpUntil ([&] { return f.waitingText.startsWith ("waiting for the server, trying again in"); }, 30000));
    saveScreenshot (m, "header-waiting-for-server");

    // The server is back: the next attempts bring bytes, and the wait, the
    // speed and the time with them.
    server->removeRule (outage.front());
    const auto bytesAtReturn = pm.getQueueDownloadedBytes();
    ASSERT_TRUE (pumpUntil ([&] { return f.waitingText.isEmpty() && pm.getQueueDownloadedBytes() > bytesAtReturn
                                         && f.speedText != "0 KB/s" && f.remainingText != "..."; }, 30000))
        << f.waitingText << " | " << f.speedText << " | " << f.remainingText;
    EXPECT_EQ (m.getSidebar().getQueueButton().getTooltip(), "");

    pm.cancelAll (false);
    ASSERT_TRUE (pumpUntil ([&] { return pm.getQueueSize() == 0; }));
}
