// The cookie jar's bounds against the stand-in server over real TLS: a
// sign-in reply that sets a thousand cookies, a stored jar beyond the bounds,
// and a stored session whose requests the server refuses for their size.

#include "AccountTestSupport.h"

#include "PlatformQuery.h"
#include "ServerLogin.h"
#include "modules/core/Logging.h"
#include "modules/platform/Platform.h"

using Tamsor::DownloadManager;
using Tamsor::ServerLogin;

namespace halvane::test
{
    namespace
    {
        const char* const user = "jar@halvane.test";
        const char* const password = "jar-password";
        const char* const expiry = "; expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/";

        int cookiesIn (const juce::String& header)
        {
            return header.isEmpty() ? 0 : juce::StringArray::fromTokens (header.fromFirstOccurrenceOf ("Cookie: ", false, false), ";", {}).size();
        }

        int membersOf (const juce::File& file)
        {
            auto v = juce::JSON::parse (file.loadFileAsString());
            auto* o = v.getDynamicObject();
            return o != nullptr ? o->getProperties().size() : -1;
        }

        juce::StringArray logLinesFrom (int first)
        {
            juce::StringArray lines;
            const auto entries = Tamsor::Logging::getInstance()->getEntries();
            for (int i = first; i < entries.size(); ++i)
                lines.add (entries.getReference (i).message);
            return lines;
        }

        /** A cookies file of count cookies whose values are valueBytes long. */
        void writeJar (const juce::File& file, int count, int valueBytes)
        {
            auto* o = new juce::DynamicObject();
            for (int i = 0; i < count; ++i)
            {
                auto* entry = new juce::DynamicObject();
                entry->setProperty ("value", juce::String::repeatedString ("v", valueBytes));
                o->setProperty ("stored" + juce::String (i), juce::var (entry));
            }
            file.replaceWithText (juce::JSON::toString (juce::var (o)));
        }
    }

    class CookieBoundsTest : public ServerTest
    {
    protected:
        void SetUp() override
        {
            ServerTest::SetUp();
            server->controlJson ("POST", "/accounts",
                                 R"({"username":"jar@halvane.test","password":"jar-password","firstname":"J","fullname":"J Ar"})");
            server->putFile ("/private/info.json", R"({"secret":1})", "application/json", true);
            dataFolder = platform::dataFolder();
            firstLogEntry = Tamsor::Logging::getInstance()->getEntries().size();
        }

        std::unique_ptr<ServerLogin> makeLogin()
        {
            return std::make_unique<ServerLogin> (dataFolder, "halvane", juce::String (server->base()));
        }

        static DownloadManager::DownloadResult await (const std::function<int (ServerLogin::Callback)>& start)
        {
            DownloadManager::DownloadResult result;
            bool done = false;
            start ([&] (DownloadManager::DownloadResult r) { result = std::move (r); done = true; });
            EXPECT_TRUE (pumpUntil ([&] { return done; })) << "no answer";
            return result;
        }

        DownloadManager::DownloadResult signIn (ServerLogin& login)
        {
            return await ([&] (ServerLogin::Callback cb) { return login.loginWithCredentials (user, password, getPlatformQuery(), cb); });
        }

        DownloadManager::DownloadResult getPrivate (ServerLogin& login)
        {
            const auto url = juce::String (server->url ("/private/info.json"));
            return await ([&] (ServerLogin::Callback cb) { return login.serverGet (url, cb); });
        }

        juce::File cookiesFile() const   { return dataFolder.getChildFile ("cookies_halvane.json"); }

        juce::File dataFolder;
        int firstLogEntry = 0;
    };

    TEST_F (CookieBoundsTest, AThousandCookiesOnSignInLeaveABoundedJarThatKeepsWorking)
    {
        juce::StringArray extra;
        for (int i = 0; i < 1000; ++i)
            extra.add ("\"c" + juce::String (i) + "=value-" + juce::String (i) + expiry + "\"");
        // One more that no jar keeps: larger than a cookie may be.
        extra.add ("\"huge=" + juce::String::repeatedString ("x", ServerLogin::maxCookieBytes) + expiry + "\"");
        server->setLoginReply ("{\"times\":1,\"extraSetCookie\":[" + extra.joinIntoString (",").toStdString() + "]}");

        auto login = makeLogin();
        ASSERT_TRUE (signIn (*login).ok);
        EXPECT_EQ (login->lastError, "");

        // The session came first and stays; the jar holds no more than its bound.
        const auto header = login->getCookieHeader();
        EXPECT_TRUE (header.startsWith ("Cookie: halvane_session=")) << header.substring (0, 80);
        EXPECT_EQ (cookiesIn (header), ServerLogin::maxCookies);
        EXPECT_FALSE (header.contains ("huge="));
        EXPECT_EQ (membersOf (cookiesFile()), ServerLogin::maxCookies);

        const auto lines = logLinesFrom (firstLogEntry);
        EXPECT_TRUE (lines.contains ("Dropped 952 cookies of the server's reply (first: c49): 1 larger than 4096 bytes, "
                                     "951 beyond the jar's limits of 50 cookies and 8190 bytes in all"))
            << lines.joinIntoString ("\n");
        for (auto& line : lines)
            EXPECT_FALSE (line.contains ("value-")) << "cookie values are never logged: " << line;

        // Requests keep working, now and after a restart with the stored session.
        EXPECT_TRUE (getPrivate (*login).ok);
        auto restarted = makeLogin();
        EXPECT_EQ (restarted->getCookieHeader(), header);
        EXPECT_TRUE (await ([&] (ServerLogin::Callback cb) { return restarted->loginWithStoredSession (cb); }).ok);
        EXPECT_EQ (restarted->lastError, "");
        EXPECT_TRUE (getPrivate (*restarted).ok);
    }

    TEST_F (CookieBoundsTest, AStoredJarBeyondTheBoundsIsCutBackWhenRead)
    {
        {
            auto login = makeLogin();
            ASSERT_TRUE (signIn (*login).ok);
        }
        // The session cookie first, then a thousand more (as an earlier
        // version of the program kept them), one of them too large.
        auto jar = juce::JSON::parse (cookiesFile().loadFileAsString());
        auto* o = jar.getDynamicObject();
        ASSERT_NE (o, nullptr);
        for (int i = 0; i < 1000; ++i)
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("value", i == 3 ? juce::String::repeatedString ("y", 5000) : juce::String ("v") + juce::String (i));
            o->setProperty ("old" + juce::String (i), juce::var (entry));
        }
        cookiesFile().replaceWithText (juce::JSON::toString (jar));

        auto login = makeLogin();
        EXPECT_EQ (cookiesIn (login->getCookieHeader()), ServerLogin::maxCookies);
        EXPECT_TRUE (login->getCookieHeader().startsWith ("Cookie: halvane_session="));
        EXPECT_EQ (membersOf (cookiesFile()), ServerLogin::maxCookies) << "what was dropped stays dropped";
        EXPECT_TRUE (logLinesFrom (firstLogEntry).contains ("Dropped 951 cookies of the stored session: 1 larger than 4096 bytes, "
                                                            "950 beyond the jar's limit of 50 cookies"))
            << logLinesFrom (firstLogEntry).joinIntoString ("\n");

        EXPECT_TRUE (await ([&] (ServerLogin::Callback cb) { return login->loginWithStoredSession (cb); }).ok);
        EXPECT_TRUE (getPrivate (*login).ok);
    }

    TEST_F (CookieBoundsTest, AStoredSessionRefusedForItsSizeIsDropped)
    {
        {
            auto login = makeLogin();
            ASSERT_TRUE (signIn (*login).ok);
        }
        // Within the bounds, but more than this server reads: it answers
        // 431 (a fault rule, as a server with a smaller limit would; a
        // server that closes the connection at once may leave the client
        // nothing to read at all).
        writeJar (cookiesFile(), 20, 200);
        server->addRule (R"({"path":"/login/halvane/","status":431,"times":1})");

        auto login = makeLogin();
        ASSERT_EQ (cookiesIn (login->getCookieHeader()), 20);
        const auto result = await ([&] (ServerLogin::Callback cb) { return login->loginWithStoredSession (cb); });

        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.httpCode, 431);
        EXPECT_TRUE (login->storedSessionDropped);
        EXPECT_EQ (login->getCookieHeader(), "");
        EXPECT_FALSE (cookiesFile().exists());
        EXPECT_TRUE (logLinesFrom (firstLogEntry).contains ("Dropped the stored session: the server refused its request (HTTP 431)"))
            << logLinesFrom (firstLogEntry).joinIntoString ("\n");

        // Nothing stored any more: the next start asks for the password.
        auto next = makeLogin();
        EXPECT_EQ (next->loginWithStoredSession ([] (DownloadManager::DownloadResult) {}), -1);

        // Signing in again works and starts a fresh jar.
        ASSERT_TRUE (signIn (*login).ok);
        EXPECT_TRUE (getPrivate (*login).ok);
        EXPECT_FALSE (login->storedSessionDropped);
    }

    TEST_F (CookieBoundsTest, AStoredJarTooLargeForAnyRequestIsDroppedAndSignInAsked)
    {
        {
            auto login = makeLogin();
            ASSERT_TRUE (signIn (*login).ok);
        }
        // Within the per-cookie and count bounds, but 100 kB in one header:
        // no server reads that (and one that closes the connection at once
        // leaves the client nothing to read, not even a 431).
        writeJar (cookiesFile(), ServerLogin::maxCookies, 2000);

        auto login = makeLogin();
        EXPECT_EQ (login->getCookieHeader(), "");
        EXPECT_TRUE (login->storedSessionDropped);
        EXPECT_FALSE (cookiesFile().exists());
        bool logged = false;
        for (auto& line : logLinesFrom (firstLogEntry))
            logged = logged || (line.startsWith ("Dropped the stored session: its cookies take ")
                                && line.endsWith (" bytes, more than the 8190 a request may carry"));
        EXPECT_TRUE (logged) << logLinesFrom (firstLogEntry).joinIntoString ("\n");

        // Nothing is sent with it; the password brings a fresh session.
        EXPECT_EQ (login->loginWithStoredSession ([] (DownloadManager::DownloadResult) {}), -1);
        ASSERT_TRUE (signIn (*login).ok);
        EXPECT_TRUE (getPrivate (*login).ok);
        EXPECT_TRUE (cookiesFile().existsAsFile());
    }

    TEST_F (CookieBoundsTest, NewCookiesBeyondTheHeaderBudgetAreDropped)
    {
        // Forty cookies of 400 bytes: within the per-cookie and count bounds,
        // 16 kB together; only what keeps the header within 8190 bytes stays.
        juce::StringArray extra;
        for (int i = 0; i < 40; ++i)
            extra.add ("\"big" + juce::String (i) + "=" + juce::String::repeatedString ("b", 400) + expiry + "\"");
        server->setLoginReply ("{\"times\":1,\"extraSetCookie\":[" + extra.joinIntoString (",").toStdString() + "]}");

        auto login = makeLogin();
        ASSERT_TRUE (signIn (*login).ok);
        const auto header = login->getCookieHeader();
        EXPECT_LE (header.getNumBytesAsUTF8(), (size_t) ServerLogin::maxCookieHeaderBytes);
        EXPECT_GT (header.getNumBytesAsUTF8(), (size_t) ServerLogin::maxCookieHeaderBytes - 420);
        EXPECT_TRUE (header.startsWith ("Cookie: halvane_session="));
        EXPECT_TRUE (getPrivate (*login).ok);
    }
}
