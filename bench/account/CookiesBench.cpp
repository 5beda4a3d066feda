// Sign-in replies that set 1,000 and 10,000 cookies ("c<n>=<n>", the most
// that fit libcurl's 300 KB of response headers) against the stand-in
// server over TLS: the longest single step the message thread takes while the
// sign-in runs (the reply's handling is one such step), beside a plain
// sign-in measured in the same run. Prints one line per case:
//
//   cookies <n>: longest message-thread step <ms> ms (plain sign-in <ms> ms, ratio <x>), jar <k> cookies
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

namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    using halvane::test::ProductServer;

    /** Signs in with a fresh session object and returns the longest time one
        message-thread step took until the answer was handled. */
    double longestStep (ProductServer& server, int extraCookies, int& jarSize)
    {
        if (extraCookies > 0)
        {
            std::string lines;
            // Short lines: libcurl takes at most 300 KB of response headers.
            for (int i = 0; i < extraCookies; ++i)
                lines += (i > 0 ? "," : "") + std::string ("\"c") + std::to_string (i) + "=" + std::to_string (i) + "\"";
            server.setLoginReply ("{\"times\":1,\"extraSetCookie\":[" + lines + "]}");
        }

        const auto folder = platform::dataFolder();
        for (auto name : { "credentials_halvane.json", "cookies_halvane.json", "avatar.png" })
            folder.getChildFile (name).deleteFile();

        Tamsor::ServerLogin login (folder, "halvane", juce::String (server.base()));
        bool done = false, ok = false;
        login.loginWithCredentials ("bench@halvane.test", "bench-password", getPlatformQuery(),
                                    [&] (Tamsor::DownloadManager::DownloadResult r) { done = true; ok = r.ok; });

        double longest = 0;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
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

        if (! ok)
            std::fprintf (stderr, "sign-in failed\n");

        const auto header = login.getCookieHeader();
        jarSize = header.isEmpty() ? 0 : juce::StringArray::fromTokens (header.substring (8), ";", {}).size();
        return longest;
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

    int jar = 0;
    double plain = 1e9;
    for (int r = 0; r < rounds; ++r)
        plain = std::min (plain, longestStep (server, 0, jar));

    for (int n : { 1000, 10000 })
    {
        double best = 1e9;
        for (int r = 0; r < rounds; ++r)
            best = std::min (best, longestStep (server, n, jar));
        std::printf ("cookies %d: longest message-thread step %.1f ms (plain sign-in %.1f ms, ratio %.1f), jar %d cookies\n",
                     n, best, plain, best / std::max (plain, 0.001), jar);
        std::fflush (stdout);
    }

    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return 0;
}
