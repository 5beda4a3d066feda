// The self-update check and the setup start against the stand-in server.

#include "AccountTestSupport.h"

#include "AutoUpdater.h"
#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"
#include "modules/platform/Platform.h"

#include "CurlInputStream.h"
#include "PlainHttpServer.h"

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace halvane::test
{
    class AutoUpdaterTest : public ServerTest
    {
    protected:
        void SetUp() override
        {
            ServerTest::SetUp();
            // The record lives in the sandbox, so each test starts without one and any record
            // found was written during that test.
            record = juce::File (sandbox()).getChildFile ("setup-args.txt");
            ::setenv ("HALVANE_SETUP_RECORD", record.getFullPathName().toRawUTF8(), 1);
        }

        void TearDown() override
        {
            ::unsetenv ("HALVANE_SETUP_RECORD");
            // A started setup asks the message loop to stop; later tests need a fresh one.
            if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->hasStopMessageBeenSent())
                juce::MessageManager::deleteInstance();
            ServerTest::TearDown();
        }

        static bool quitRequested()
        {
            // getInstanceWithoutCreating keeps the query from creating a MessageManager; with
            // none, no stop can have been sent.
            auto* mm = juce::MessageManager::getInstanceWithoutCreating();
            return mm != nullptr && mm->hasStopMessageBeenSent();
        }

        // The downloaded setup is expected here in the platform temp folder; the failure cases
        // delete it first so a file left by an earlier case is not counted.
        juce::File setupFile() const { return platform::tempFolder().getChildFile ("Tamsor Halvane Setup.exe"); }

        juce::File record;
    };

    TEST_F (AutoUpdaterTest, CheckTable)
    {
        // Each row gives the server's reply and whether checkForUpdates reports an update;
        // updateUrl must be non-empty in exactly the same rows. A version of "3.1.5" gives false
        // because it is the running version, as the request path checked below shows.
        struct Case { const char* what; std::string reply; bool expected; };
        const Case cases[] = {
            { "no update", R"({"mode":"none"})", false },
            { "the asked version without an address", R"({"mode":"same-version"})", false },
            { "an update", R"({"mode":"update","version":"3.2.0"})", true },
            { "this version is the newest", R"({"mode":"update","version":"3.1.5"})", false },
            { "not an object", R"({"mode":"non-object"})", false },
            { "empty reply", R"({"mode":"raw","body":""})", false },
            { "not JSON", R"({"mode":"raw","body":"<html>oops</html>"})", false },
            { "empty url_win", R"({"mode":"raw","body":"{\"version\":\"3.2.0\",\"url_win\":\"\"}"})", false },
            { "url_win without version", R"({"mode":"raw","body":"{\"url_win\":\"https://x/setup.exe\"}"})", true },
        };

        for (auto& c : cases)
        {
            server->setUpdateReply (c.reply);
            AutoUpdater updater;
            EXPECT_EQ (updater.checkForUpdates(), c.expected) << c.what;
            EXPECT_EQ (! updater.updateUrl.isEmpty(), c.expected) << c.what;
        }

        // Only a 200 answer counts, whatever an error page says.
        server->setUpdateReply (R"({"mode":"none"})");
        // The rule overrides the reply for every /update/ path; its body carries a usable url_win,
        // so false here can only come from the 500 status.
        server->addRule (R"({"path":"/update/*","status":500,"body":"{\"url_win\":\"https://x/setup.exe\"}"})");
        {
            AutoUpdater updater;
            EXPECT_FALSE (updater.checkForUpdates());
        }
        // Without clearing, the rule would keep answering 500 for the checks below.
        server->clearRules();

        // The request names this version and machine.
        server->setUpdateReply (R"({"mode":"update","version":"3.2.0"})");
        // Emptying the log makes entry 0 of the /update/ requests this check's own request.
        server->clearLog();
        AutoUpdater updater;
        ASSERT_TRUE (updater.checkForUpdates());
        EXPECT_EQ (updater.updateUrl.toString (true), juce::String (server->url ("/downloads/halvane-setup-3.2.0.exe")));
        auto request = requests ("/update/")[0];
        // The path carries the running version (3.1.5), and the query names the OS, its version
        // and the architecture, "arm" or "x64".
        EXPECT_EQ (request["url"].toString(), "/update/3.1.5/?os=win&os-version=" + getOSVersion()
                                                  + "&arch=" + (isRunningOnArm64() ? "arm" : "x64"));

        // Nothing listens on port 1 of the loopback address, so the check fails to connect and
        // must report no update.
        AutoUpdater unreachable ("https://127.0.0.1:1");
        EXPECT_FALSE (unreachable.checkForUpdates());
    }

    TEST_F (AutoUpdaterTest, UpdateNowStartsACompleteSetupAndQuits)
    {
        server->setUpdateReply (R"({"mode":"update","version":"3.2.0"})");
        const std::string setupPath = "/downloads/halvane-setup-3.2.0.exe";
        AutoUpdater updater;
        ASSERT_TRUE (updater.checkForUpdates());

        // A successful updateNow has downloaded and started the setup and sent the message loop
        // its stop message.
        EXPECT_TRUE (updater.updateNow());
        EXPECT_TRUE (quitRequested());

        auto setup = setupFile();
        ASSERT_TRUE (setup.existsAsFile());
        // Equal sizes show the whole served file was written, not a part.
        EXPECT_EQ (setup.getSize(), server->fileInfo (setupPath).size);
        EXPECT_TRUE (setup.hasFileExtension ("exe"));
        struct stat st {};
        ASSERT_EQ (::stat (setup.getFullPathName().toRawUTF8(), &st), 0);
        // The owner may execute it; masking with 077 checks that no group or other permission bit
        // is set.
        EXPECT_NE (st.st_mode & S_IXUSR, 0u);
        EXPECT_EQ (st.st_mode & 077, 0u) << "private to the user";

        // The setup runs on its own; it writes down its arguments.
        ASSERT_TRUE (pumpUntil ([&] { return record.loadFileAsString().endsWith ("\n"); }, 20000));
        // The record is read only after it ends in a newline, so the comparison sees the complete
        // text: one argument, "/VERYSILENT".
        EXPECT_EQ (record.loadFileAsString(), "/VERYSILENT\n");
    }

    TEST_F (AutoUpdaterTest, UpdateNowNeitherRunsNorQuitsAfterAFailure)
    {
        server->setUpdateReply (R"({"mode":"update","version":"3.2.0"})");
        const std::string setupPath = "/downloads/halvane-setup-3.2.0.exe";
        const auto size = server->fileInfo (setupPath).size;
        // At least 41 bytes, so the rule that drops the connection after 20 bytes really cuts the
        // file short.
        ASSERT_GT (size, 40);

        struct Case { const char* what; std::string rule; };
        // Three ways the download can fail: an error status, a connection dropped after 20 bytes,
        // and a 200 answer with no body.
        const Case cases[] = {
            { "404", R"({"path":")" + setupPath + R"(","status":404,"body":"not here"})" },
            { "truncated body", R"({"path":")" + setupPath + R"(","dropAfterBytes":20})" },
            { "200 without a body", R"({"path":")" + setupPath + R"(","emptyBody":true})" },
        };

        for (auto& c : cases)
        {
            server->clearRules();
            server->addRule (c.rule);
            // Deleting first lets the exists check below speak for this case alone; it shows no
            // partial file was left behind.
            setupFile().deleteFile();

            AutoUpdater updater;
            ASSERT_TRUE (updater.checkForUpdates()) << c.what;
            EXPECT_FALSE (updater.updateNow()) << c.what;
            EXPECT_FALSE (quitRequested()) << c.what;
            EXPECT_FALSE (setupFile().exists()) << c.what;
        }

        // A complete download that is no program at all: it cannot be started, so the program goes on.
        server->clearRules();
        // A complete, successfully served download of 64 bytes that cannot be started as a
        // program.
        server->putFile ("/downloads/broken.exe", std::string (64, '\x01'), "application/octet-stream");
        // A raw reply whose body holds only url_win, escaped twice: once for the inner JSON string
        // and once for the outer reply.
        server->setUpdateReply ("{\"mode\":\"raw\",\"body\":\"{\\\"url_win\\\":\\\"" + server->url ("/downloads/broken.exe") + "\\\"}\"}");
        // Only log entries written after this count are searched, so older failures cannot satisfy
        // the check.
        const auto logged = Tamsor::Logging::getInstance()->getEntries().size();
        AutoUpdater updater;
        ASSERT_TRUE (updater.checkForUpdates());
        EXPECT_FALSE (updater.updateNow());
        EXPECT_FALSE (quitRequested());

        // The start itself failed, so no setup can run later.
        bool startFailed = false;
        const auto entries = Tamsor::Logging::getInstance()->getEntries();
        for (int i = logged; i < entries.size(); ++i)
            startFailed = startFailed || entries.getReference (i).message.startsWith ("Failed to start ");
        EXPECT_TRUE (startFailed);
        EXPECT_FALSE (record.exists()) << "no setup ran";
    }

    /** The answer of one asynchronous check, with the message loop pumped until it comes. */
    struct AsyncAnswer
    {
        // Counting calls rather than keeping a flag lets the tests see a second, unwanted answer.
        int calls = 0;
        juce::String version;
    };

    TEST_F (AutoUpdaterTest, AsyncCheckAnswersOnlyForANewerVersion)
    {
        const auto setup = server->url ("/downloads/halvane-setup-3.2.0.exe");
        // Wraps a body into a raw reply, escaping its double quotes so it survives as a JSON
        // string value.
        const auto raw = [] (const std::string& body)
        {
            return R"({"mode":"raw","body":")" + juce::String (body).replace ("\"", "\\\"").toStdString() + R"("})";
        };

        struct Case { const char* what; std::string reply; std::string rule; const char* expected; };
        // The expected version passed to the callback; "" means no newer version was offered.
        // Older (3.1.4), running (3.1.5), an empty version or a missing address all give "", as
        // does a 503 from an error rule.
        const Case cases[] = {
            { "a newer version", R"({"mode":"update","version":"3.2.0"})", {}, "3.2.0" },
            { "no update", R"({"mode":"none"})", {}, "" },
            { "the running version", R"({"mode":"same-version"})", {}, "" },
            { "an older version", raw (R"({"version":"3.1.4","url_win":")" + setup + R"("})"), {}, "" },
            { "the running version with an address", raw (R"({"version":"3.1.5","url_win":")" + setup + R"("})"), {}, "" },
            { "an address without a version", raw (R"({"version":"","url_win":")" + setup + R"("})"), {}, "" },
            { "a version without an address", raw (R"({"version":"3.2.0"})"), {}, "" },
            { "not an object", R"({"mode":"non-object"})", {}, "" },
            { "an error page", R"({"mode":"update","version":"3.2.0"})", R"({"path":"/update/*","status":503})", "" },
        };

        for (auto& c : cases)
        {
            server->clearRules();
            server->setUpdateReply (c.reply);
            if (! c.rule.empty())
                server->addRule (c.rule);

            AutoUpdater updater;
            AsyncAnswer a;
            updater.checkForUpdatesAsync ([&] (juce::String v) { ++a.calls; a.version = v; });
            ASSERT_TRUE (pumpUntil ([&] { return a.calls > 0; }, 20000)) << c.what;
            // After the first answer, pumping until idle drains anything else queued, so a
            // duplicate callback would show in calls.
            pumpUntilIdle();
            EXPECT_EQ (a.calls, 1) << c.what;
            EXPECT_EQ (a.version, juce::String (c.expected)) << c.what;
            // The address is kept exactly when a version is offered.
            EXPECT_EQ (updater.updateUrl.isEmpty(), juce::String (c.expected).isEmpty()) << c.what;
        }
    }

    TEST_F (AutoUpdaterTest, AsyncCheckGivesUpOnAStalledServerAndANewerCallReplaces)
    {
        server->setUpdateReply (R"({"mode":"update","version":"3.2.0"})");
        // A stalled server never answers; the updater must give up by itself, and the test allows
        // it up to 30 seconds.
        server->addRule (R"({"path":"/update/*","stall":true})");

        AutoUpdater updater;
        AsyncAnswer a;
        updater.checkForUpdatesAsync ([&] (juce::String v) { ++a.calls; a.version = v; });
        ASSERT_TRUE (pumpUntil ([&] { return a.calls > 0; }, 30000));
        EXPECT_EQ (a.version, "");

        // Two checks in a row: the first is stopped and never answers.
        server->clearRules();
        // Only one request (times 1) is delayed 300 ms, which keeps the first check in flight
        // while the second starts.
        server->addRule (R"({"path":"/update/*","delayMs":300,"times":1})");
        AsyncAnswer first, second;
        updater.checkForUpdatesAsync ([&] (juce::String v) { ++first.calls; first.version = v; });
        updater.checkForUpdatesAsync ([&] (juce::String v) { ++second.calls; second.version = v; });
        ASSERT_TRUE (pumpUntil ([&] { return second.calls > 0; }, 20000));
        pumpUntilIdle();
        // The replaced check never calls back, not even with an empty version.
        EXPECT_EQ (first.calls, 0);
        EXPECT_EQ (second.calls, 1);
        EXPECT_EQ (second.version, "3.2.0");
    }

    TEST_F (AutoUpdaterTest, AsyncUpdateStartsOnlyACompleteSetup)
    {
        server->setUpdateReply (R"({"mode":"update","version":"3.2.0"})");
        const std::string setupPath = "/downloads/halvane-setup-3.2.0.exe";

        struct Case { const char* what; std::string rule; std::string placed; };
        const Case cases[] = {
            { "404", R"({"path":")" + setupPath + R"(","status":404,"body":"not here"})", {} },
            { "cut short", R"({"path":")" + setupPath + R"(","dropAfterBytes":20})", {} },
            { "an HTML page", {}, "<!DOCTYPE html><html><body>Moved</body></html>" },
        };

        for (auto& c : cases)
        {
            server->clearRules();
            // Each case starts from a reset server and sets its update reply again.
            server->reset();
            server->setUpdateReply (R"({"mode":"update","version":"3.2.0"})");
            if (! c.rule.empty())
                server->addRule (c.rule);
            if (! c.placed.empty())
                server->putFile (setupPath, c.placed, "text/html");

            AutoUpdater updater;
            AsyncAnswer check;
            updater.checkForUpdatesAsync ([&] (juce::String v) { ++check.calls; check.version = v; });
            ASSERT_TRUE (pumpUntil ([&] { return check.calls > 0; }, 20000)) << c.what;
            // updateNowAsync needs the address this check keeps, so the check must have offered
            // 3.2.0 first.
            ASSERT_EQ (check.version, "3.2.0") << c.what;

            std::optional<bool> done;
            updater.updateNowAsync ([&] (bool ok) { done = ok; });
            ASSERT_TRUE (pumpUntil ([&] { return done.has_value(); }, 20000)) << c.what;
            // The callback receives false, and neither the stop message nor a setup run follows.
            EXPECT_FALSE (*done) << c.what;
            EXPECT_FALSE (quitRequested()) << c.what;
            EXPECT_FALSE (record.exists()) << c.what << ": nothing ran";
        }

        // The good path: the same steps with no fault, which must end in a started setup and a
        // quit.
        server->clearRules();
        server->reset();
        server->setUpdateReply (R"({"mode":"update","version":"3.2.0"})");
        AutoUpdater updater;
        AsyncAnswer check;
        updater.checkForUpdatesAsync ([&] (juce::String v) { ++check.calls; check.version = v; });
        ASSERT_TRUE (pumpUntil ([&] { return check.calls > 0; }, 20000));
        std::optional<bool> done;
        updater.updateNowAsync ([&] (bool ok) { done = ok; });
        ASSERT_TRUE (pumpUntil ([&] { return done.has_value(); }, 20000));
        EXPECT_TRUE (*done);
        EXPECT_TRUE (quitRequested());

        // The bytes on disk are the served ones, and the setup got "/VERYSILENT".
        juce::MemoryBlock served;
        // The served bytes are fetched again independently, so the file on disk is compared byte
        // for byte with them.
        ASSERT_TRUE (Tamsor::readEntireBinaryStream (juce::URL (juce::String (server->url (setupPath))), served));
        juce::MemoryBlock written;
        ASSERT_TRUE (setupFile().loadFileAsData (written));
        EXPECT_EQ (written, served);
        ASSERT_TRUE (pumpUntil ([&] { return record.loadFileAsString().endsWith ("\n"); }, 20000));
        EXPECT_EQ (record.loadFileAsString(), "/VERYSILENT\n");
    }

    TEST_F (AutoUpdaterTest, ASetupOfferedWithoutTlsIsNeitherFetchedNorStarted)
    {
        // Nothing but TLS vouches for the setup's bytes. A plain-HTTP server
        // stands ready with the real setup, as an attacker's would.
        const std::string setupPath = "/downloads/halvane-setup-3.2.0.exe";
        juce::MemoryBlock setup;
        ASSERT_TRUE (Tamsor::readEntireBinaryStream (juce::URL (juce::String (server->url (setupPath))), setup));
        // The plain server holds the real setup's bytes, and its connections count shows whether
        // anyone fetched them.
        PlainHttpServer plain (std::string (static_cast<const char*> (setup.getData()), setup.getSize()));
        const auto plainAddress = juce::String (plain.url (setupPath));

        const auto reply = [] (const juce::String& address)
        {
            // A raw reply offering version 3.2.0 at the given address.
            return R"({"mode":"raw","body":"{\"version\":\"3.2.0\",\"url_win\":\")" + address.toStdString() + R"(\"}"})";
        };

        // offered says whether the check accepts the address: an http scheme is refused in either
        // letter case, while an https address passes the check and its redirect to http fails only
        // at download.
        struct Case { const char* what; juce::String address; bool offered; };
        const Case cases[] = {
            { "an http address", plainAddress, false },
            { "an http address in capitals", plainAddress.replace ("http://", "HTTP://"), false },
            { "an https address that redirects to http",
              juce::String (server->url ("/redirect/1?to=")) + juce::URL::addEscapeChars (plainAddress, true), true },
        };

        for (const auto& c : cases)
        {
            server->setUpdateReply (reply (c.address));
            const auto logged = Tamsor::Logging::getInstance()->getEntries().size();

            AutoUpdater updater;
            EXPECT_EQ (updater.checkForUpdates(), c.offered) << c.what;
            // With no accepted address, or with a refused transfer, updateNow reports failure.
            EXPECT_FALSE (updater.updateNow()) << c.what;

            AutoUpdater async;
            AsyncAnswer check;
            async.checkForUpdatesAsync ([&] (juce::String v) { ++check.calls; check.version = v; });
            ASSERT_TRUE (pumpUntil ([&] { return check.calls > 0; }, 20000)) << c.what;
            // A refused address leaves the asynchronous check answering "" instead of the version.
            EXPECT_EQ (check.version, c.offered ? "3.2.0" : "") << c.what;
            if (c.offered)
            {
                std::optional<bool> done;
                async.updateNowAsync ([&] (bool ok) { done = ok; });
                ASSERT_TRUE (pumpUntil ([&] { return done.has_value(); }, 20000)) << c.what;
                EXPECT_FALSE (*done) << c.what;
            }

            // Zero connections: the plain server was never reached, not even through the redirect.
            EXPECT_EQ (plain.connections(), 0) << c.what << ": nothing fetched without TLS";
            EXPECT_FALSE (quitRequested()) << c.what;
            EXPECT_FALSE (setupFile().exists()) << c.what;
            EXPECT_FALSE (record.exists()) << c.what << ": nothing started";

            bool refused = c.offered;   // a redirect is refused by the transfer itself
            const auto entries = Tamsor::Logging::getInstance()->getEntries();
            for (int i = logged; i < entries.size(); ++i)
                refused = refused || entries.getReference (i).message.startsWith ("Refused an update address that is not https: ");
            EXPECT_TRUE (refused) << c.what;
        }
    }
}
