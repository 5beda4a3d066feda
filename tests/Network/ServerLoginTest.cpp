// The account session against the stand-in server over real TLS: sign-in,
// stored session, failures, sign-out, authenticated requests, the cookie jar
// and the files of a sign-in reply.

#include "AccountTestSupport.h"

#include "PlatformQuery.h"
#include "ServerLogin.h"
#include "modules/core/Logging.h"
#include "modules/core/ThreadEnding.h"
#include "modules/platform/Platform.h"

#include <juce_cryptography/juce_cryptography.h>

#include <atomic>
#include <cstring>
#include <sys/stat.h>
#include <thread>

using Tamsor::DownloadManager;
using Tamsor::ServerLogin;

namespace halvane::test
{
    namespace
    {
        // The account SetUp creates on the server before every test. Each sign-in uses it unless a
        // row passes other values.
        const char* const user = "amp@halvane.test";
        // Holds characters that form encoding must escape (&, = and space) and ones it must keep
        // (~ and _). Request bodies therefore show both rules, and the log checks look for it both
        // raw and encoded.
        const char* const password = "p&ss= w~_rd";

        // Returns only the permission bits (st_mode & 0777), so 0600 means read and write for the
        // owner alone. Gives -1 when stat fails, for example on a missing file, so a check for
        // 0600 also fails when the file was never written.
        int fileMode (const juce::File& f)
        {
            struct stat st {};
            return ::stat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (int) (st.st_mode & 0777) : -1;
        }

        // Reads the whole file as text and parses it as JSON. Used on the credentials and cookie
        // files the login writes.
        juce::var parseFile (const juce::File& f)
        {
            return juce::JSON::parse (f.loadFileAsString());
        }

        /** Everything logged in this run, one entry per line. */
        juce::String allLogText()
        {
            juce::StringArray lines;
            // getEntries holds everything logged in this process, not only in the current test, so
            // a "contains" check may match an earlier test's line. Tests that need only their own
            // lines count on from an entry index instead.
            for (auto& e : Tamsor::Logging::getInstance()->getEntries())
                lines.add (e.message);
            return lines.joinIntoString ("\n");
        }
    }

    // Every test starts with the account registered on the server and with dataFolder set to the
    // platform data folder, where each ServerLogin reads and writes its files.
    class ServerLoginTest : public ServerTest
    {
    protected:
        void SetUp() override
        {
            // The base fixture starts the server, which must exist before the control request
            // below.
            ServerTest::SetUp();
            // Registers the account through the server's control endpoint, using makeAccount
            // serialised to JSON as the body.
            server->controlJson ("POST", "/accounts", juce::JSON::toString (makeAccount()).toStdString());
            // Every ServerLogin built by makeLogin shares this folder. A second instance therefore
            // finds what the first wrote, as a restart of the program would.
            dataFolder = platform::dataFolder();
        }

        // The returned var takes ownership of the new DynamicObject. firstname and fullname are
        // what firstName and fullName must read after a sign-in.
        static juce::var makeAccount()
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("username", user);
            o->setProperty ("password", password);
            o->setProperty ("firstname", "Amp");
            o->setProperty ("fullname", "Amp Lifier");
            return juce::var (o);
        }

        std::unique_ptr<ServerLogin> makeLogin()
        {
            // Each call builds a fresh instance on the same folder, product name and server base.
            // As the stored-session test shows, a new instance already knows the user and cookies
            // from the files before it sends anything.
            return std::make_unique<ServerLogin> (dataFolder, "halvane", juce::String (server->base()));
        }

        /** Starts a request through start (given the completion) and pumps until it answered. */
        static DownloadManager::DownloadResult await (const std::function<int (ServerLogin::Callback)>& start)
        {
            DownloadManager::DownloadResult result;
            bool done = false;
            // The int that start returns is dropped here. The completion only records the result,
            // and pumpUntil runs the message loop until done is set or 180 s pass.
            start ([&] (DownloadManager::DownloadResult r) { result = std::move (r); done = true; });
            // A reply of megabytes takes its time under the sanitizers and a
            // loaded machine: the limit only bounds how long a real failure takes.
            EXPECT_TRUE (pumpUntil ([&] { return done; }, 180000)) << "no answer";
            // After a timeout this is the default-constructed result, so the caller's checks on it
            // fail as well.
            return result;
        }

        // The defaults are the fixture account and the platform query. Overriding them lets a test
        // send odd forms, or none at all.
        DownloadManager::DownloadResult signIn (ServerLogin& login, const juce::String& u = user,
                                                const juce::String& p = password, const juce::String& params = getPlatformQuery())
        {
            return await ([&] (ServerLogin::Callback cb) { return login.loginWithCredentials (u, p, params, std::move (cb)); });
        }

        // Returns the newest logged request whose path starts with prefix, or a void var when
        // there is none. Lookups on a void var then compare as empty text.
        juce::var lastRequest (const std::string& prefix)
        {
            auto entries = requests (prefix);
            return entries.isEmpty() ? juce::var() : entries.getLast();
        }

        // Filled in SetUp and read by makeLogin and by every check on written files.
        juce::File dataFolder;
    };

    //==============================================================================
    TEST_F (ServerLoginTest, FirstSignInSendsTheFormAndWritesTheReplyFiles)
    {
        auto login = makeLogin();
        // A fresh instance on an empty folder knows no user and has no cookie to send.
        EXPECT_TRUE (login->username.empty());
        EXPECT_EQ (login->getCookieHeader(), "");

        auto result = signIn (*login);
        // On failure the HTTP code is printed with the message.
        ASSERT_TRUE (result.ok) << result.httpCode;
        EXPECT_EQ (login->lastError, "");

        // The prefix matches /login/halvane/: ServerLogin appends the product name given in
        // makeLogin.
        auto request = lastRequest ("/login/");
        EXPECT_EQ (request["method"].toString(), "POST");
        EXPECT_EQ (request["path"].toString(), "/login/halvane/");
        // The platform query comes first, then the encoded fields. @ becomes %40, & %26, = %3D and
        // space %20, while ~ and _ stay. So "p&ss= w~_rd" is sent as "p%26ss%3D%20w~_rd".
        EXPECT_EQ (request["body"].toString(), getPlatformQuery() + "&username=amp%40halvane.test&password=p%26ss%3D%20w~_rd");
        EXPECT_EQ (request["headers"]["content-type"].toString(), "application/x-www-form-urlencoded");
        // Nothing has been stored yet, so the first sign-in carries no Cookie header.
        EXPECT_FALSE (request["headers"].hasProperty ("cookie")) << "no cookie before the first sign-in";

        EXPECT_EQ (login->username, user);
        EXPECT_EQ (login->firstName, "Amp");
        EXPECT_EQ (login->fullName, "Amp Lifier");

        // The credentials and cookie file names carry the product name passed to ServerLogin;
        // avatar.png does not.
        auto credentials = dataFolder.getChildFile ("credentials_halvane.json");
        auto cookies = dataFolder.getChildFile ("cookies_halvane.json");
        auto avatar = dataFolder.getChildFile ("avatar.png");
        ASSERT_TRUE (credentials.existsAsFile());
        EXPECT_EQ (parseFile (credentials)["username"].toString(), user);
        ASSERT_TRUE (avatar.existsAsFile());
        juce::MemoryBlock picture;
        ASSERT_TRUE (avatar.loadFileAsData (picture));
        // The size test guards the memcmp, which compares the first eight bytes with the standard
        // PNG file signature.
        EXPECT_TRUE (picture.getSize() > 8 && std::memcmp (picture.getData(), "\x89PNG\r\n\x1a\n", 8) == 0);

        // The session cookie came with an expiry, so it is kept, as {"value": token} only.
        auto jar = parseFile (cookies);
        // Each cookie in the jar is stored as name → {"value": ...}; the expiry itself is not
        // written (checked just below).
        auto token = jar["halvane_session"]["value"].toString();
        ASSERT_TRUE (token.isNotEmpty());
        EXPECT_FALSE (jar["halvane_session"].hasProperty ("expires"));
        // getCookieHeader builds "Cookie: name=value" from the jar. A single cookie has no "; "
        // separator.
        EXPECT_EQ (login->getCookieHeader(), "Cookie: halvane_session=" + token);

        // All three files must be owner-only. fileMode gives -1 for a missing file, so a file that
        // was never written fails here too.
        for (auto& f : { credentials, cookies, avatar })
            EXPECT_EQ (fileMode (f), 0600) << f.getFileName();

        // The password, raw or form-encoded, and the session token must appear in no log line of
        // the run.
        auto logText = allLogText();
        EXPECT_FALSE (logText.contains (password));
        EXPECT_FALSE (logText.contains ("p%26ss"));
        EXPECT_FALSE (logText.contains (token));
    }

    TEST_F (ServerLoginTest, FormEncodingTable)
    {
        struct Case { const char* what; juce::String user, password, expectedBody; };
        // The empty-password row drops the password field, and the empty-user row drops both
        // fields even though a password is given. In that case the body is the query alone.
        const Case cases[] = {
            { "reserved characters", "u", "a&b=c d", "os=win&username=u&password=a%26b%3Dc%20d" },
            { "unreserved characters stay", "u", "~_-.Az09", "os=win&username=u&password=~_-.Az09" },
            { "other ASCII", "u", "+/?#%'\"", "os=win&username=u&password=%2B%2F%3F%23%25%27%22" },
            { "UTF-8 bytes in upper-case hex", juce::String::fromUTF8 ("\xc3\xbc"), juce::String::fromUTF8 ("\xe2\x82\xac"),
              "os=win&username=%C3%BC&password=%E2%82%AC" },
            { "user without password", "u", "", "os=win&username=u" },
            { "password without user", "", "secret", "os=win" },
        };

        // One instance serves every case. Each sign-in is refused by the server, which leaves
        // lastError set (checked below).
        auto login = makeLogin();
        for (auto& c : cases)
        {
            // Clearing the log lets lastRequest see only this case's request.
            server->clearLog();
            signIn (*login, c.user, c.password, "os=win");
            auto request = lastRequest ("/login/");
            EXPECT_EQ (request["method"].toString(), "POST") << c.what;
            EXPECT_EQ (request["body"].toString(), c.expectedBody) << c.what;
            EXPECT_FALSE (login->lastError.empty()) << c.what << ": the server refuses these";
        }

        // Nothing to send at all: a GET without a body.
        server->clearLog();
        // With query, user and password all empty there is no body at all, and the request goes
        // out as a GET.
        signIn (*login, "", "", "");
        auto request = lastRequest ("/login/");
        EXPECT_EQ (request["method"].toString(), "GET");
        EXPECT_EQ (request["body"].toString(), "");
    }

    TEST_F (ServerLoginTest, StoredSessionSignsInAfterARestart)
    {
        // The session cookie's expiry attribute in either spelling keeps the
        // cookie for the next run.
        for (const char* expiresName : { "expires", "Expires" })
        {
            SCOPED_TRACE (expiresName);
            // Tells the server which spelling of the expiry attribute to put on the session
            // cookie. The whole sequence runs once per spelling.
            server->controlJson ("POST", "/session-cookie", std::string (R"({"expires":")") + expiresName + "\"}");
            // Removes what the previous spelling wrote, so the first login starts empty and the
            // restart reads only this round's files.
            for (auto name : { "credentials_halvane.json", "cookies_halvane.json", "avatar.png" })
                dataFolder.getChildFile (name).deleteFile();

            juce::String header;
            {
                // This instance is destroyed at the end of the block, before the second one is
                // built, as at a program exit.
                auto login = makeLogin();
                ASSERT_TRUE (signIn (*login).ok);
                header = login->getCookieHeader();
                ASSERT_TRUE (header.startsWith ("Cookie: halvane_session="));
            }

            // Username, names and cookie header all come from the files alone; no request has been
            // sent yet.
            auto login = makeLogin();
            EXPECT_EQ (login->username, user);
            EXPECT_EQ (login->fullName, "Amp Lifier");
            EXPECT_EQ (login->getCookieHeader(), header);

            server->clearLog();
            // The log is cleared just above, so lastRequest below finds only this stored-session
            // request.
            auto result = await ([&] (ServerLogin::Callback cb) { return login->loginWithStoredSession (cb); });
            ASSERT_TRUE (result.ok);
            EXPECT_EQ (login->lastError, "");

            // Only the digest of the picture we have, and the session cookie.
            juce::MemoryBlock avatar;
            ASSERT_TRUE (dataFolder.getChildFile ("avatar.png").loadFileAsData (avatar));
            auto request = lastRequest ("/login/");
            EXPECT_EQ (request["method"].toString(), "POST");
            // The body holds no platform query, user or password: only "&avatar=" followed by the
            // MD5 hex digest of the picture on disk.
            EXPECT_EQ (request["body"].toString(), "&avatar=" + juce::MD5 (avatar).toHexString());
            // The server logs the cookie without its "Cookie: " prefix, so the prefix is added
            // before comparing with the header.
            EXPECT_EQ ("Cookie: " + request["headers"]["cookie"].toString(), header);
            EXPECT_EQ (login->getCookieHeader(), header) << "the same session goes on";
        }
    }

    TEST_F (ServerLoginTest, NoStoredSessionSendsNothing)
    {
        auto login = makeLogin();
        bool called = false;
        // Without stored files nothing is started: the call returns -1 and the callback never
        // runs.
        EXPECT_EQ (login->loginWithStoredSession ([&] (DownloadManager::DownloadResult) { called = true; }), -1);
        EXPECT_TRUE (pumpUntilIdle());   // no request was started, so nothing else can answer later
        EXPECT_FALSE (called);
        EXPECT_TRUE (requests ("/login/").isEmpty());

        // A cookies file holding an empty object still makes a request, without a cookie header.
        writeFile ((dataFolder.getChildFile ("credentials_halvane.json")).getFullPathName().toStdString(), R"({"username":"x"})");
        // Credentials are present but the jar is an empty object. There is also no avatar file, so
        // the request has neither cookie nor body and goes out as a GET.
        writeFile ((dataFolder.getChildFile ("cookies_halvane.json")).getFullPathName().toStdString(), "{}");
        auto second = makeLogin();
        auto result = await ([&] (ServerLogin::Callback cb) { return second->loginWithStoredSession (cb); });
        auto request = lastRequest ("/login/");
        EXPECT_EQ (request["method"].toString(), "GET");
        EXPECT_FALSE (request["headers"].hasProperty ("cookie"));
        // The server refuses a request without a session, and lastError asks the user to sign in.
        EXPECT_EQ (second->lastError, "Please sign in.");
    }

    TEST_F (ServerLoginTest, FailuresReportTheServersMessageAndKeepTheFiles)
    {
        auto login = makeLogin();
        auto refused = signIn (*login, user, "wrong");
        // A wrong password still counts as a successful transfer. The refusal only appears in
        // lastError, and no credentials file or cookie is created.
        EXPECT_TRUE (refused.ok) << "the refusal itself is a 200 answer";
        EXPECT_EQ (login->lastError, "Invalid username or password.");
        EXPECT_FALSE (dataFolder.getChildFile ("credentials_halvane.json").exists());
        EXPECT_EQ (login->getCookieHeader(), "");

        // A good sign-in sets up the files and header that every later failure in this test must
        // leave unchanged.
        ASSERT_TRUE (signIn (*login).ok);
        auto credentials = dataFolder.getChildFile ("credentials_halvane.json").loadFileAsString();
        auto header = login->getCookieHeader();

        // The reply override applies to the next sign-in only ("times":1). Its message becomes
        // lastError verbatim.
        server->setLoginReply (R"({"status":"error","message":"Account locked","times":1})");
        signIn (*login);
        EXPECT_EQ (login->lastError, "Account locked");
        EXPECT_EQ (dataFolder.getChildFile ("credentials_halvane.json").loadFileAsString(), credentials);
        EXPECT_EQ (login->getCookieHeader(), header);

        // A transport-level failure: the callback still runs, with ok false.
        server->addRule (R"({"path":"/login/halvane/","status":503,"times":1})");
        // A 503 answer gives ok false with httpCode 503, and the cookie header stays as it was.
        auto failed = signIn (*login);
        EXPECT_FALSE (failed.ok);
        EXPECT_EQ (failed.httpCode, 503);
        EXPECT_EQ (login->getCookieHeader(), header);

        // A reply that is not JSON fails the sign-in and changes nothing.
        server->setLoginReply (R"({"rawBody":"<html>busy</html>","setCookie":[],"times":1})");
        // The reply is HTML with no Set-Cookie. Parsing fails, so nothing is written and the jar
        // is unchanged.
        signIn (*login);
        EXPECT_EQ (login->lastError, "The server's reply could not be read.");
        EXPECT_EQ (login->getCookieHeader(), header);
        EXPECT_EQ (dataFolder.getChildFile ("credentials_halvane.json").loadFileAsString(), credentials);
    }

    TEST_F (ServerLoginTest, ASignInWithoutAnAnswerIsAskedAgainOneWithAnAnswerIsFinal)
    {
        const struct
        {
            const char* label;
            const char* rule;          // on /login/halvane/; none: the sign-in as it is
            const char* password;
            bool ok;
            int attempts;
            const char* lastError;
        } rows[] = {
            { "cut once",            R"({"dropAfterBytes":4,"times":1})", password, true, 2, "" },
            { "wrong password",      nullptr, "wrong", true, 1, "Invalid username or password." },
            { "503: an answer",      R"({"status":503})", password, false, 1, nullptr },
        };

        for (const auto& row : rows)
        {
            SCOPED_TRACE (row.label);
            // Each row starts from the plain sign-in, and counts only the requests sent for it.
            server->clearRules();
            server->clearLog();
            // Rules are written without a path. Replacing the opening brace inserts one as the
            // first member, so {"status":503} becomes {"path":"/login/halvane/","status":503}.
            // Each rule here has only one brace.
            if (row.rule != nullptr)
                server->addRule (juce::String (row.rule).replace ("{", R"({"path":"/login/halvane/",)").toStdString());

            auto login = makeLogin();
            // Allows up to 8 attempts within a 15 s window, with a small back-off on the system
            // clock, so retries finish quickly.
            login->setSignInRetries ({ 8, 15000, { 10, 40, 0.25 }, Tamsor::RetryClock::system() });
            const auto result = signIn (*login, user, row.password);
            // Dropping the connection after 4 bytes leaves no answer, so that row asks once more
            // (2 attempts). A wrong password or a 503 is an answer, so those rows stop at 1. The
            // server's request count must match.
            EXPECT_EQ (result.ok, row.ok);
            EXPECT_EQ (result.attempts, row.attempts);
            EXPECT_EQ (requests ("/login/").size(), row.attempts);
            // The 503 row leaves lastError unchecked.
            if (row.lastError != nullptr)
            {
                EXPECT_EQ (login->lastError, row.lastError);
            }
        }

        // Nothing listens on port 1: refused at every attempt, given up once
        // the next attempt would begin beyond the window.
        ServerLogin away (dataFolder, "halvane", "https://127.0.0.1:1");
        // Shared with the lambda below; it holds the time the next read will return.
        double now = 0;
        ServerLogin::RequestRetries clocked { 8, 15000, { 10, 40, 0.25 }, {} };
        // Each read returns the current value, then moves 4 s ahead. How many attempts fit in the
        // 15 s window therefore depends on how often ServerLogin reads this clock; the check below
        // expects 4.
        clocked.clock.nowMs = [&now] { const auto t = now; now += 4000; return t; };
        away.setSignInRetries (clocked);
        // Empty params: the form carries only the user and password.
        const auto refused = await ([&] (ServerLogin::Callback cb) { return away.loginWithCredentials (user, password, {}, cb); });
        EXPECT_FALSE (refused.ok);
        // No connection was made, so there is no status code, and the failure text names the
        // refusal.
        EXPECT_EQ (refused.httpCode, 0);
        EXPECT_EQ (refused.failure, "connection refused");
        EXPECT_EQ (refused.attempts, 4) << "attempts at 4, 8 and 12 s, none at 16 s";
        // A retry line names the attempt number, the total allowed, the URL and the previous
        // failure.
        EXPECT_TRUE (allLogText().contains ("(attempt 2 of 8): https://127.0.0.1:1/login/halvane/ (connection refused)")) << allLogText();
        EXPECT_FALSE (allLogText().contains (password)) << "the form is never logged";
    }

    TEST_F (ServerLoginTest, ASignInReplyTooLargeToReadSaysSoInWords)
    {
        // 10,000 cookies: beyond the response headers libcurl reads (300 KB).
        std::string lines;
        // Each cookie is about 36 characters once i has four digits. With the Set-Cookie name on
        // every header line, 10,000 of them add up to well over 300 KB.
        for (int i = 0; i < 10000; ++i)
            lines += (i > 0 ? "," : "") + std::string ("\"cookie") + std::to_string (i) + "=value-of-some-length-" + std::to_string (i) + "\"";
        server->setLoginReply ("{\"times\":1,\"extraSetCookie\":[" + lines + "]}");

        auto login = makeLogin();
        const auto result = signIn (*login);
        EXPECT_FALSE (result.ok);
        // The status line arrived, so httpCode is 200 and the reply counts as an answer: it is not
        // asked again, and none of its cookies reach the jar.
        EXPECT_EQ (result.attempts, 1) << "an answer: not asked again";
        EXPECT_EQ (result.failure, Tamsor::replyTooLargeFailure);
        EXPECT_EQ (result.httpCode, 200) << "the status line came: an answer";
        EXPECT_EQ (login->lastError, "the server's reply was too large to read (its headers go beyond the 300 KB a reply may have)");
        EXPECT_EQ (login->getCookieHeader(), "");
    }

    TEST_F (ServerLoginTest, HostileRepliesFailTheSignInAndLeaveTheFilesAlone)
    {
        auto login = makeLogin();
        // A prior sign-in creates the session and files that each hostile case must leave alone
        // when its reply is unreadable.
        ASSERT_TRUE (signIn (*login).ok);
        const auto header = login->getCookieHeader();
        ASSERT_TRUE (header.isNotEmpty());

        // Maps each file's path relative to dataFolder, searched recursively, to its text. Two
        // equal snapshots mean no file was added, removed or changed.
        const auto snapshot = [this]
        {
            std::map<juce::String, juce::String> files;
            for (const auto& f : dataFolder.findChildFiles (juce::File::findFiles, true))
                files[f.getRelativePathFrom (dataFolder)] = f.loadFileAsString();
            return files;
        };
        const auto before = snapshot();
        const auto repeated = [] (const char* s, int n) { return juce::String::repeatedString (s, n); };
        // 1 << 20 gives 1,048,576 characters. As a refusal message, it must come back whole as
        // lastError.
        const auto huge = repeated ("x", 1 << 20);

        // lastError is compared verbatim. logged must appear in a log entry written during the
        // case; an empty logged skips that check.
        struct Case { const char* name; juce::String body; const char* lastError; const char* logged; };
        // The first four bodies cannot be read at all. A numeric status or an oversized number is
        // taken without error or log. A non-text message gives the generic refusal. A file member
        // that is a string is skipped with a log line naming it.
        const Case cases[] = {
            { "deep nesting", repeated ("[", 100000), "The server's reply could not be read.", "nested deeper than 256 levels" },
            { "deep inside a member", R"({"status":"success","credentials_halvane_json":)" + repeated ("{\"a\":", 5000) + "1" + repeated ("}", 5001),
              "The server's reply could not be read.", "nested deeper" },
            { "truncated", R"({"status":"success","credentials_halvane_json":{"username":"x")", "The server's reply could not be read.", "Error parsing the server's reply: " },
            { "an array", R"([{"status":"success"}])", "The server's reply could not be read.", "not a JSON object" },
            { "status of the wrong type", R"({"status":1,"message":"x"})", "", "" },
            { "refusal without a text", R"({"status":"error","message":["x"]})", "The server refused the request.", "" },
            { "refusal with a huge text", R"({"status":"error","message":")" + huge + "\"}", huge.toRawUTF8(), "" },
            { "file members of the wrong type", R"({"status":"success","credentials_halvane_json":"x","cookies_halvane_json":12e999})",
              "", "Skipped reply member that is no JSON object: credentials_halvane_json" },
            { "numbers out of range", R"({"status":"success","credentials_halvane_json":{"username":99999999999999999999999}})", "", "" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            // Entries from this index on belong to this case alone.
            const auto logStart = Tamsor::Logging::getInstance()->getEntries().size();
            auto* o = new juce::DynamicObject();
            o->setProperty ("rawBody", c.body);
            // Every reply also tries to set a session cookie named "stolen" with an expiry. After
            // an unreadable body it must not reach the jar (checked below).
            o->setProperty ("setCookie", juce::Array<juce::var> { "halvane_session=stolen; expires=Wed, 01 Jan 2031 00:00:00 GMT" });
            o->setProperty ("times", 1);
            server->setLoginReply (juce::JSON::toString (juce::var (o)).toStdString());

            // Each body comes with HTTP 200, so the transfer itself succeeds, and any failure
            // shows only in lastError.
            EXPECT_TRUE (signIn (*login).ok);
            const juce::String expectedError (c.lastError);
            EXPECT_EQ (juce::String (login->lastError), expectedError);

            // An empty expected text counts as found at once. Otherwise any entry logged since
            // logStart may contain it.
            bool logged = juce::String (c.logged).isEmpty();
            const auto entries = Tamsor::Logging::getInstance()->getEntries();
            for (int i = logStart; i < entries.size(); ++i)
                logged = logged || entries.getReference (i).message.contains (c.logged);
            EXPECT_TRUE (logged) << allLogText().getLastCharacters (500);

            if (expectedError == "The server's reply could not be read.")
            {
                // An unreadable reply keeps every file and the session's cookies.
                EXPECT_TRUE (snapshot() == before);
                // The header is unchanged, so the "stolen" cookie was not merged.
                EXPECT_EQ (login->getCookieHeader(), header);
            }
            else
            {
                // A readable reply is taken, but nothing it writes is a file the program cannot read back.
                for (const auto& [name, text] : snapshot())
                    EXPECT_FALSE (name.endsWith (".damaged")) << name;
            }
        }
    }

    TEST_F (ServerLoginTest, SignOutDropsTheSession)
    {
        // The final true makes the file require a session: without one the server answers 401, as
        // the end of this test checks.
        server->putFile ("/private/info.json", R"({"secret":1})", "application/json", true);
        auto login = makeLogin();
        ASSERT_TRUE (signIn (*login).ok);
        auto header = login->getCookieHeader();
        ASSERT_TRUE (header.isNotEmpty());

        // Sign-out completes asynchronously, so the test pumps messages until the header is empty.
        login->logout();
        ASSERT_TRUE (pumpUntil ([&] { return login->getCookieHeader().isEmpty(); }));

        auto request = lastRequest ("/logout/");
        EXPECT_EQ (request["method"].toString(), "GET");
        // Sign-out is a GET that carries the cookie the sign-in set.
        EXPECT_EQ ("Cookie: " + request["headers"]["cookie"].toString(), header);

        // Only the session cookie leaves the stored jar. The credentials file and username stay.
        EXPECT_FALSE (parseFile (dataFolder.getChildFile ("cookies_halvane.json")).hasProperty ("halvane_session"));
        EXPECT_TRUE (dataFolder.getChildFile ("credentials_halvane.json").existsAsFile()) << "the names stay";
        EXPECT_EQ (login->username, user);

        // The server has ended the session: the old cookie no longer opens anything.
        auto again = makeLogin();
        // A new instance reads the jar file and finds no session cookie.
        EXPECT_EQ (again->getCookieHeader(), "");
        // This request goes through the signed-out instance, now without a session.
        auto result = await ([&] (ServerLogin::Callback cb) { return login->serverGet (server->url ("/private/info.json"), cb); });
        EXPECT_EQ (result.httpCode, 401);
    }

    TEST_F (ServerLoginTest, ServerGetCarriesTheSessionAndMergesNewCookies)
    {
        server->putFile ("/private/info.json", R"({"secret":1})", "application/json", true);
        auto url = juce::String (server->url ("/private/info.json"));
        auto login = makeLogin();
        // Each call runs serverGet on the protected URL and waits for its result.
        auto get = [&] { return await ([&] (ServerLogin::Callback cb) { return login->serverGet (url, cb); }); };

        // Before any sign-in the protected file answers 401.
        auto anonymous = get();
        EXPECT_FALSE (anonymous.ok);
        EXPECT_EQ (anonymous.httpCode, 401);

        ASSERT_TRUE (signIn (*login).ok);
        auto session = login->getCookieHeader();
        auto result = get();
        ASSERT_TRUE (result.ok);
        EXPECT_EQ (result.data.toString(), R"({"secret":1})");
        // The request carried exactly the header the sign-in produced.
        EXPECT_EQ ("Cookie: " + lastRequest ("/private/")["headers"]["cookie"].toString(), session);

        // A reply that sets one cookie adds it and keeps the session.
        server->addRule (R"({"path":"/private/info.json","times":1,
                            "headers":{"set-cookie":"pref=dark; expires=Wed, 21 Oct 2026 07:28:00 GMT; Path=/"}})");
        ASSERT_TRUE (get().ok);
        // New cookies are appended after those already held.
        EXPECT_EQ (login->getCookieHeader(), session + "; pref=dark");

        // One without an expiry lives only in memory; one that changes a value replaces it in place.
        server->addRule (R"({"path":"/private/info.json","times":1,
                            "headers":{"set-cookie":["tmp=1; Path=/","pref=light; Expires=Wed, 21 Oct 2026 07:28:00 GMT"]}})");
        ASSERT_TRUE (get().ok);
        // pref keeps its place with its new value, and tmp, being new, goes to the end.
        EXPECT_EQ (login->getCookieHeader(), session + "; pref=light; tmp=1");

        // Only cookies that carry an expiry are written to the file, so tmp stays in memory.
        auto saved = parseFile (dataFolder.getChildFile ("cookies_halvane.json"));
        EXPECT_TRUE (saved.hasProperty ("halvane_session"));
        EXPECT_EQ (saved["pref"]["value"].toString(), "light");
        EXPECT_FALSE (saved.hasProperty ("tmp"));

        auto restarted = makeLogin();
        // A restart reads the file alone, so tmp is gone.
        EXPECT_EQ (restarted->getCookieHeader(), session + "; pref=light");

        // "deleted" removes just that cookie.
        server->addRule (R"({"path":"/private/info.json","times":1,"headers":{"set-cookie":"pref=deleted; Path=/"}})");
        ASSERT_TRUE (get().ok);
        // The value "deleted" removes pref from the header and the file, while tmp stays.
        EXPECT_EQ (login->getCookieHeader(), session + "; tmp=1");
        EXPECT_FALSE (parseFile (dataFolder.getChildFile ("cookies_halvane.json")).hasProperty ("pref"));
    }

    //==============================================================================
    // A plain request that meets a failure which may pass is asked again after
    // a growing wait; an answer that refuses it is final.
    TEST_F (ServerLoginTest, APlainRequestIsAskedAgainOnlyWhenItsFailureMayPass)
    {
        server->putFile ("/private/info.json", R"({"secret":1})", "application/json", true);
        const auto url = juce::String (server->url ("/private/info.json"));

        const struct
        {
            const char* label;
            const char* rule;          // on /private/info.json; none: the request as it is
            bool signedIn;
            bool ok;
            int attempts;
            int httpCode;
            const char* retried;       // what the retry line names; nullptr: none logged
        } rows[] = {
            // (First: the later rows leave a stored session behind.)
            { "not signed in (401)",    nullptr, false, false, 1, 401, nullptr },
            { "503 twice",              R"({"status":503,"times":2})", true, true, 3, 200, "(attempt 3 of 4): " },
            { "429 once",               R"({"status":429,"times":1})", true, true, 2, 200, "(HTTP 429)" },
            { "cut once",               R"({"dropAfterBytes":4,"times":1})", true, true, 2, 200, "(attempt 2 of 4): " },
            { "503 for good",           R"({"status":503})", true, false, 4, 503, "(attempt 4 of 4): " },
            { "404",                    R"({"status":404})", true, false, 1, 404, nullptr },
        };

        for (const auto& row : rows)
        {
            SCOPED_TRACE (row.label);
            server->clearRules();
            server->clearLog();
            // Adds this row's rule with the protected file's path inserted, the same way as in the
            // sign-in table.
            if (row.rule != nullptr)
                server->addRule (juce::String (row.rule).replace ("{", R"({"path":"/private/info.json",)").toStdString());

            auto login = makeLogin();
            if (row.signedIn)
            {
                ASSERT_TRUE (signIn (*login).ok);
            }
            // Set after the sign-in, so the sign-in keeps its own retry settings. Allows up to 4
            // attempts within 15 s.
            login->setRequestRetries ({ 4, 15000, { 10, 40, 0.25 } });

            const auto before = Tamsor::Logging::getInstance()->getEntries().size();
            const auto result = await ([&] (ServerLogin::Callback cb) { return login->serverGet (url, cb); });
            EXPECT_EQ (result.ok, row.ok);
            EXPECT_EQ (result.attempts, row.attempts);
            EXPECT_EQ (result.httpCode, row.httpCode);
            // Each attempt reaches the server, so the server's count must equal the attempts the
            // result reports. A 401 or 404 is final at once; a 503 that never clears stops after
            // the 4th attempt.
            EXPECT_EQ (requests ("/private/").size(), row.attempts);
            if (row.ok)
            {
                EXPECT_EQ (result.data.toString(), R"({"secret":1})");
            }

            // Each retry is logged with what happened to the attempt before it.
            juce::StringArray retries;
            auto entries = Tamsor::Logging::getInstance()->getEntries();
            // One "Trying again in " line is logged per retry, so there are one fewer than the
            // attempts. Each names the URL.
            for (int i = before; i < entries.size(); ++i)
                if (entries.getReference (i).message.startsWith ("Trying again in "))
                    retries.add (entries.getReference (i).message);
            EXPECT_EQ (retries.size(), row.attempts - 1) << retries.joinIntoString ("\n");
            if (row.retried != nullptr)
            {
                EXPECT_TRUE (retries.joinIntoString ("\n").contains (row.retried)) << retries.joinIntoString ("\n");
            }
            for (auto& line : retries)
                EXPECT_TRUE (line.contains (url)) << line;
        }
    }

    TEST_F (ServerLoginTest, NoAnswerIsAskedAgainWithinTheWindowOnly)
    {
        // Nothing listens on port 1: every attempt is refused at once.
        const juce::String url ("https://127.0.0.1:1/products/owned/?includeExpired=1");
        auto login = makeLogin();

        // Each attempt is refused at once, so all 4 fit inside the 15 s window.
        login->setRequestRetries ({ 4, 15000, { 10, 40, 0.25 } });
        auto all = await ([&] (ServerLogin::Callback cb) { return login->serverGet (url, cb); });
        EXPECT_FALSE (all.ok);
        EXPECT_EQ (all.httpCode, 0);
        EXPECT_EQ (all.attempts, 4);
        EXPECT_EQ (all.failure, "connection refused");
        // The expected text ends at the path: the query "?includeExpired=1" is not part of it.
        EXPECT_TRUE (allLogText().contains ("(attempt 2 of 4): https://127.0.0.1:1/products/owned/ (connection refused)"))
            << allLogText();

        // A clock that moves 6 s at every look: the third attempt would begin
        // 18 s after the first, beyond the window of 15 s.
        double now = 0;
        ServerLogin::RequestRetries slowClock { 4, 15000, { 10, 40, 0.25 }, {} };
        // Each read moves this clock 6 s ahead, so the window closes after fewer reads than the
        // first run needed; 3 attempts are expected.
        slowClock.clock.nowMs = [&now] { const auto t = now; now += 6000; return t; };
        login->setRequestRetries (slowClock);
        auto windowed = await ([&] (ServerLogin::Callback cb) { return login->serverGet (url, cb); });
        EXPECT_FALSE (windowed.ok);
        EXPECT_EQ (windowed.attempts, 3);
    }

    TEST_F (ServerLoginTest, ACancelDropsARequestWaitingToBeAskedAgain)
    {
        server->putFile ("/private/info.json", R"({"secret":1})", "application/json", true);
        const auto url = juce::String (server->url ("/private/info.json"));
        auto login = makeLogin();
        ASSERT_TRUE (signIn (*login).ok);
        server->clearLog();

        // The first attempt fails; the next one would come a minute later.
        server->addRule (R"({"path":"/private/info.json","status":503,"times":1})");
        // A fixed 60 s wait with no jitter, as { 300, 300, 0.0 } gives exactly 300 ms, so the log
        // line reads "60.0 s". The 120 s window leaves room for that retry.
        login->setRequestRetries ({ 4, 120000, { 60000, 60000, 0.0 } });
        bool oldAnswered = false;
        login->serverGet (url, [&] (DownloadManager::DownloadResult) { oldAnswered = true; });
        // The retry line proves that the first attempt failed and the second is waiting.
        ASSERT_TRUE (pumpUntil ([&] { return allLogText().contains ("Trying again in 60.0 s (attempt 2 of 4): " + url); }));

        // A sign-out cancels it; the session serves the next request at once.
        login->cancelAll();
        // After cancelAll, a new request goes out at once and needs only one attempt.
        auto next = await ([&] (ServerLogin::Callback cb) { return login->serverGet (url, cb); });
        EXPECT_TRUE (next.ok);
        EXPECT_EQ (next.attempts, 1);
        // Runs any messages still queued, so a late call of the cancelled completion would set
        // oldAnswered.
        pumpPending();
        EXPECT_FALSE (oldAnswered);
        // Only two requests arrived: the failed first attempt and the new one. The cancelled retry
        // never went out.
        EXPECT_EQ (requests ("/private/").size(), 2);
    }

    TEST_F (ServerLoginTest, ASignOutThatFailsIsAskedAgainWithItsOwnCookies)
    {
        auto login = makeLogin();
        ASSERT_TRUE (signIn (*login).ok);
        const auto header = login->getCookieHeader();
        server->clearLog();

        server->addRule (R"({"path":"/logout/","status":503,"times":1})");
        // Set before logout, so the sign-out uses these retries.
        login->setRequestRetries ({ 4, 15000, { 10, 40, 0.25 } });
        login->logout();
        ASSERT_TRUE (pumpUntil ([&] { return login->getCookieHeader().isEmpty(); }));

        // Both attempts carry the session header held before sign-out, even though the instance's
        // own header is cleared.
        const auto asked = requests ("/logout/");
        ASSERT_EQ (asked.size(), 2);
        for (const auto& request : asked)
            EXPECT_EQ ("Cookie: " + request["headers"]["cookie"].toString(), header);
        // The line names the full sign-out URL, built from the server base, and the 503 that
        // caused the retry.
        EXPECT_TRUE (allLogText().contains ("(attempt 2 of 4): " + juce::String (server->base()) + "/logout/ (HTTP 503)"));
    }

    TEST_F (ServerLoginTest, AnAccountPictureIsKeptOnlyWhenItIsAnImageOfAtMostTwoMegabytes)
    {
        const struct
        {
            const char* label;
            std::string reply;
            const char* logged;
        } rows[] = {
            // More than twice the limit: refused from the length of its text
            // alone (an estimate of 4194306 bytes), never decoded (which would
            // give 4194305). A reply of a few megabytes, so that a loaded
            // machine carries it as quickly as the one just above the limit.
            { "twice the limit and more", R"({"times":1,"generatedMembers":{"avatar_png":4194305}})",
              "Account picture skipped: too large (4194306 bytes, at most 2097152)" },
            // Just above the limit: decoded, then refused for its size.
            { "2 MB and one byte", R"({"times":1,"generatedMembers":{"avatar_png":2097153}})",
              "Account picture skipped: too large (2097153 bytes, at most 2097152)" },
            { "no image", R"({"times":1,"members":{"avatar_png":"PGh0bWw+bm90IGEgcGljdHVyZTwvaHRtbD4="}})", "Account picture skipped: not an image" },
            { "empty", R"({"times":1,"members":{"avatar_png":""}})", "Account picture skipped: not an image" },
        };

        for (const auto& row : rows)
        {
            SCOPED_TRACE (row.label);
            const auto avatar = dataFolder.getChildFile ("avatar.png");
            // Removing the picture first means its presence afterwards could only come from this
            // row's reply.
            avatar.deleteFile();
            server->setLoginReply (row.reply);

            // The sign-in goes on without the picture, and nothing of it is written.
            auto login = makeLogin();
            const auto result = signIn (*login);
            // On failure the code, error and reply size are printed.
            ASSERT_TRUE (result.ok) << result.httpCode << " " << result.lastError << " " << result.data.getSize();
            EXPECT_EQ (login->lastError, "");
            EXPECT_EQ (login->username, user);
            EXPECT_TRUE (login->getCookieHeader().startsWith ("Cookie: halvane_session="));
            // The sign-in completes without the picture, and the log states why it was skipped.
            EXPECT_FALSE (avatar.exists());
            EXPECT_TRUE (allLogText().contains (row.logged));
        }
    }

    TEST_F (ServerLoginTest, ASignInReplyBeyondItsLimitIsRefusedUnheldAndTheSignInFailsSayingSo)
    {
        // A session and its files from an earlier sign-in stay as they are.
        auto login = makeLogin();
        // A good sign-in stores the credentials, header and picture that every refused reply must
        // leave unchanged.
        ASSERT_TRUE (signIn (*login).ok);
        const auto credentials = dataFolder.getChildFile ("credentials_halvane.json").loadFileAsString();
        const auto header = login->getCookieHeader();
        const auto avatar = dataFolder.getChildFile ("avatar.png");
        juce::MemoryBlock picture;
        ASSERT_TRUE (avatar.loadFileAsData (picture));

        // 50 MB of picture: refused from its announced length before a byte
        // of the body is kept; without a length, where the reading passes the limit.
        const struct { const char* label; const char* rule; const char* logged; } rows[] = {
            { "with its length", nullptr, "a body of 699????? bytes" },
            { "without a length", R"({"path":"/login/halvane/","noContentLength":true,"times":1})", "a body of more than 8388608 bytes" },
        };
        for (const auto& row : rows)
        {
            SCOPED_TRACE (row.label);
            // The override lasts one reply, so each row sets it again.
            server->setLoginReply (R"({"times":1,"generatedMembers":{"avatar_png":52428800}})");
            // This rule makes the server leave out Content-Length, so the limit can only be found
            // while reading.
            if (row.rule != nullptr)
                server->addRule (row.rule);
            // Log entries after this number belong to this row.
            const auto start = Tamsor::Logging::getInstance()->getLastEntryNumber();

            const auto result = signIn (*login);
            EXPECT_FALSE (result.ok);
            // tooLarge is set and no byte of the body is kept. The reply counts as an answer and
            // is not asked again.
            EXPECT_TRUE (result.tooLarge);
            EXPECT_EQ (result.data.getSize(), 0u);
            EXPECT_EQ (result.attempts, 1);
            EXPECT_EQ (login->lastError, "The server's answer to the sign-in was too large to read (more than 8 MB). Please try again later.");

            juce::StringArray refused;
            // Exactly one "Refused the answer of " line must be logged, naming the sign-in path.
            for (auto& e : Tamsor::Logging::getInstance()->getEntriesAfter (start))
                if (e.message.startsWith ("Refused the answer of "))
                    refused.add (e.message);
            ASSERT_EQ (refused.size(), 1) << allLogText();
            EXPECT_TRUE (refused[0].contains ("/login/halvane/")) << refused[0];
            // In the wildcard, each ? stands for one character, so the first row accepts any
            // eight-digit count starting 699. 8388608 is 8 × 1024 × 1024, the 8 MB in lastError.
            EXPECT_TRUE (refused[0].fromFirstOccurrenceOf (": ", false, false).matchesWildcard (juce::String (row.logged) + ", more than the 8388608 taken", false))
                << refused[0];

            // Nothing of the reply reached the files or the jar.
            EXPECT_EQ (dataFolder.getChildFile ("credentials_halvane.json").loadFileAsString(), credentials);
            EXPECT_EQ (login->getCookieHeader(), header);
            juce::MemoryBlock now;
            ASSERT_TRUE (avatar.loadFileAsData (now));
            EXPECT_EQ (now, picture);
            // Drops any rule left over before the next row.
            server->clearRules();
        }

        // A reply within the limit signs in as before.
        ASSERT_TRUE (signIn (*login).ok);
        EXPECT_EQ (login->lastError, "");
    }

    // A login that goes while a sign-in reply is still being read (held here
    // past the 10 s it waits and the 5.5 s its pool's destructor gave before
    // a kill) leaves the read to finish on its own: the process goes on, the
    // read still writes the reply's files, and its answer finds no one.
    TEST_F (ServerLoginTest, AReplyReadHeldWhenTheLoginGoesEndsWithoutAKill)
    {
        auto login = makeLogin();
        std::atomic<bool> reading { false }, held { false };
        // Runs on the thread reading the reply. It sleeps 16 s, longer than the 10 s wait plus 5.5
        // s that the opening comment names, then marks the read as held to the end.
        login->whileReadingReplyForTests = [&]
        {
            reading = true;
            juce::Thread::sleep (16000);
            held = true;
        };
        bool answered = false;
        // answered would be set only if the completion ran.
        login->loginWithCredentials (user, password, getPlatformQuery(), [&] (auto) { answered = true; });
        // Waits, for up to 60 s, until the read has begun and is held.
        ASSERT_TRUE (pumpUntil ([&] { return reading.load(); }, 60000));

        // Destroys the login while the read is still held.
        login.reset();
        // Returns only once threads that were left to finish have ended. held being true then
        // shows the read ran to its end rather than being stopped.
        Tamsor::waitForThreadsLeftToFinish();
        EXPECT_TRUE (held.load());
        // Nothing is left to answer, and the completion never ran, yet the read still wrote the
        // credentials file.
        ASSERT_TRUE (pumpUntilIdle());
        EXPECT_FALSE (answered);
        EXPECT_EQ (parseFile (dataFolder.getChildFile ("credentials_halvane.json"))["username"].toString(), user);
    }

    TEST_F (ServerLoginTest, ReplyMembersBecomeFilesOnlyWithPlainNames)
    {
        // An absolute path outside the data folder; "ABS" in one member name is replaced by it.
        auto outside = juce::File (sandbox()).getChildFile ("abs");
        server->setLoginReply (juce::JSON::toString (juce::JSON::parse (juce::String (R"({"times":1,"members":{
            "notes_txt": "cGxhaW4gbm90ZXMK",
            "a_json_json": {"nested": true},
            "noseparator": "c2tpcHBlZA==",
            "../evil_txt": "b3V0c2lkZQ==",
            "..\\evil_txt": "b3V0c2lkZQ==",
            "ABS_txt": "YWJzb2x1dGU=",
            ".hidden_txt": "aGlkZGVu",
            "sub/dir_txt": "bmVzdGVk",
            "x_.._txt": "ZG90cw==",
            "_txt": "ZG90cw=="}})").replace ("ABS", outside.getFullPathName()))).toStdString());

        auto login = makeLogin();
        ASSERT_TRUE (signIn (*login).ok);
        EXPECT_EQ (login->lastError, "");

        EXPECT_EQ (dataFolder.getChildFile ("notes.txt").loadFileAsString(), "plain notes\n");
        // Underscores in a member name come out as dots in the file name, so a_json_json becomes
        // a.json.json. An object member is written as JSON, and a string member is decoded, as
        // notes_txt gives "plain notes\n".
        EXPECT_TRUE (parseFile (dataFolder.getChildFile ("a.json.json"))["nested"]);

        juce::StringArray names;
        // Only the top level is listed, with no hidden files and no symlinks followed, so just
        // these five names may appear.
        for (auto& f : dataFolder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*",
                                                  juce::File::FollowSymlinks::no))
            names.add (f.getFileName());
        // A case-sensitive sort gives a fixed order for the joined names.
        names.sort (false);
        EXPECT_EQ (names.joinIntoString (" "), "a.json.json avatar.png cookies_halvane.json credentials_halvane.json notes.txt");

        EXPECT_FALSE (dataFolder.getChildFile (".hidden.txt").exists());
        // Nothing was written beside the data folder, or at the absolute path.
        EXPECT_FALSE (dataFolder.getParentDirectory().getChildFile ("evil.txt").exists());
        EXPECT_FALSE (juce::File (outside.getFullPathName() + ".txt").exists());
        // The skipped "../evil_txt" member is named in the log.
        EXPECT_TRUE (allLogText().contains ("../evil_txt"));
    }

    //==============================================================================
    // Job threads read the cookie header while the message thread replaces the
    // jar; run under ThreadSanitizer with: ./test --tsan -R CookieJar
    TEST_F (ServerLoginTest, CookieJarHeaderReadsDuringReplacement)
    {
        server->putFile ("/private/info.json", R"({"secret":1})", "application/json", true);
        auto url = juce::String (server->url ("/private/info.json"));
        auto login = makeLogin();
        ASSERT_TRUE (signIn (*login).ok);
        auto session = login->getCookieHeader();

        std::atomic<bool> stop { false };
        std::atomic<int> reads { 0 }, bad { 0 };
        // Four threads read the header in a loop. Merges only append or replace cookies after the
        // session, so every read must begin with it.
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i)
            readers.emplace_back ([&]
            {
                while (! stop)
                {
                    auto header = login->getCookieHeader();
                    if (! header.startsWith (session))
                        ++bad;
                    ++reads;
                }
            });

        // Each round sets n to the round number with an expiry, replacing the earlier n in place.
        // Rounds 0, 5, 10 and 15 also sign in with the stored session, which reloads the jar from
        // its file.
        for (int round = 0; round < 20; ++round)
        {
            server->addRule ("{\"path\":\"/private/info.json\",\"times\":1,\"headers\":{\"set-cookie\":\"n=" + std::to_string (round)
                             + "; expires=Wed, 21 Oct 2026 07:28:00 GMT\"}}");
            auto result = await ([&] (ServerLogin::Callback cb) { return login->serverGet (url, cb); });
            EXPECT_TRUE (result.ok);
            // A stored-session sign-in reloads the jar from its file as well.
            if (round % 5 == 0)
            {
                EXPECT_TRUE (await ([&] (ServerLogin::Callback cb) { return login->loginWithStoredSession (cb); }).ok);
            }
        }

        // The readers stop and are joined before the checks, so the counters are final.
        stop = true;
        for (auto& t : readers)
            t.join();

        EXPECT_GT (reads.load(), 0);
        EXPECT_EQ (bad.load(), 0);
        // After round 19 the header holds one n, with its last value.
        EXPECT_EQ (login->getCookieHeader(), session + "; n=19");
    }
}
