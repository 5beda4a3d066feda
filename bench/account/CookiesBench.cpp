// Sign-in replies that set 1,000 and 10,000 cookies ("c<n>=<n>", the most
// that fit libcurl's 300 KB of response headers) against the stand-in
// server over TLS: the longest single step the message thread takes while the
// sign-in runs (the reply's handling is one such step), beside a plain
// sign-in measured in the same run. Then a sign-in whose reply carries an
// account picture of 50 MB (far beyond what a reply may hold): the longest
// step, how much the peak memory grew and the time to the answer. Prints one
// line per case:
//
//   cookies <n>: longest message-thread step <ms> ms (plain sign-in <ms> ms, ratio <x>), jar <k> cookies
//   reply of 50 MB: longest message-thread step <ms> ms (plain sign-in <ms> ms), peak memory +<m> MB, <ms> ms in all, <what became of it>
//
// Usage: bench_cookies [--rounds N]   (best of N rounds, default 3)

#include "ProductServer.h"
#include "TestSupport.h"

#include "modules/Network/PlatformQuery.h"
#include "modules/Network/ServerLogin.h"
#include "modules/platform/Platform.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    using halvane::test::ProductServer;

    /** The process's peak resident memory in kB (VmHWM). */
    long peakRssKb()
    {
        std::ifstream status ("/proc/self/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("VmHWM:", 0) == 0)
                return std::atol (line.c_str() + 6);
        return 0;
    }

    /** The reply change that sets that many cookies besides the session's. */
    std::string cookieReply (int extraCookies)
    {
        std::string lines;
        // Short lines: libcurl takes at most 300 KB of response headers.
        for (int i = 0; i < extraCookies; ++i)
            lines += (i > 0 ? "," : "") + std::string ("\"c") + std::to_string (i) + "=" + std::to_string (i) + "\"";
        return "{\"times\":1,\"extraSetCookie\":[" + lines + "]}";
    }

    struct SignIn
    {
        double longestMs = 0, totalMs = 0;
        int jarSize = 0;
        bool ok = false;
        juce::String lastError;
    };

    /** Signs in with a fresh session object (the reply changed as replyChange
        says, when given) and measures the longest time one message-thread
        step took until the answer was handled. */
    SignIn signIn (ProductServer& server, const std::string& replyChange)
    {
        if (! replyChange.empty())
            server.setLoginReply (replyChange);

        const auto folder = platform::dataFolder();
        for (auto name : { "credentials_halvane.json", "cookies_halvane.json", "avatar.png" })
            folder.getChildFile (name).deleteFile();

        Tamsor::ServerLogin login (folder, "halvane", juce::String (server.base()));
        bool done = false, ok = false;
        const auto began = juce::Time::getMillisecondCounterHiRes();
        login.loginWithCredentials ("bench@halvane.test", "bench-password", getPlatformQuery(),
                                    [&] (Tamsor::DownloadManager::DownloadResult r) { done = true; ok = r.ok; });

        double longest = 0;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 120000.0;
        while (! done && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            {
                juce::Thread::sleep (1);
                continue;
            }
            longest = std::max (longest, juce::Time::getMillisecondCounterHiRes() - start);
        }

        SignIn result;
        result.longestMs = longest;
        result.totalMs = juce::Time::getMillisecondCounterHiRes() - began;
        result.ok = ok && login.lastError.empty();
        result.lastError = juce::String (login.lastError);
        const auto header = login.getCookieHeader();
        result.jarSize = header.isEmpty() ? 0 : juce::StringArray::fromTokens (header.substring (8), ";", {}).size();
        return result;
    }
}

int main (int argc, char* argv[])
{
    int rounds = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--rounds") == 0)
            rounds = std::max (1, std::atoi (argv[i + 1]));

    // The program's folders in a throw-away place: the user's own are never touched.
    halvane::test::TempDir sandbox;
    for (const char* name : { "HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HALVANE_APPDATA" })
    {
        const auto folder = sandbox.path() + "/" + name;
        juce::File (juce::String (folder)).createDirectory();
        ::setenv (name, folder.c_str(), 1);
    }
    juce::MessageManager::getInstance();
    platform::dataFolder().createDirectory();

    ProductServer::Options options;
    options.setEnvironment = true;
    ProductServer server (options);
    server.controlJson ("POST", "/accounts",
                        R"({"username":"bench@halvane.test","password":"bench-password","firstname":"B","fullname":"B Ench"})");

    double plain = 1e9;
    for (int r = 0; r < rounds; ++r)
    {
        const auto s = signIn (server, {});
        if (! s.ok)
            std::fprintf (stderr, "sign-in failed\n");
        plain = std::min (plain, s.longestMs);
    }

    for (int n : { 1000, 10000 })
    {
        double best = 1e9;
        int jar = 0;
        for (int r = 0; r < rounds; ++r)
        {
            const auto s = signIn (server, cookieReply (n));
            if (! s.ok)
                std::fprintf (stderr, "sign-in failed\n");
            best = std::min (best, s.longestMs);
            jar = s.jarSize;
        }
        std::printf ("cookies %d: longest message-thread step %.1f ms (plain sign-in %.1f ms, ratio %.1f), jar %d cookies\n",
                     n, best, plain, best / std::max (plain, 0.001), jar);
        std::fflush (stdout);
    }

    // An account picture of 50 MB: the worst round of each figure.
    {
        double longest = 0, total = 0;
        long grown = 0;
        juce::String outcome;
        for (int r = 0; r < rounds; ++r)
        {
            std::ofstream ("/proc/self/clear_refs") << "5";   // the peak starts again from here
            const auto before = peakRssKb();
            const auto s = signIn (server, R"({"times":1,"generatedMembers":{"avatar_png":52428800}})");
            longest = std::max (longest, s.longestMs);
            total = std::max (total, s.totalMs);
            grown = std::max (grown, peakRssKb() - before);
            outcome = s.ok ? juce::String ("signed in") : "refused: " + s.lastError;
        }
        std::printf ("reply of 50 MB: longest message-thread step %.1f ms (plain sign-in %.1f ms), peak memory +%.1f MB, "
                     "%.0f ms in all, %s\n",
                     longest, plain, (double) grown / 1024.0, total, outcome.toRawUTF8());
        std::fflush (stdout);
    }

    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return 0;
}
