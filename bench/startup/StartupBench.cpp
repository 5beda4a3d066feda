// Start-up time of the program: from process start to the catalogue shown
// (the loading screen's "Start up time" line) against the stand-in server,
// with a cold data folder (first start: no cache, no stored session) and a
// warm one (later starts), beside the same process started with
// "--exit-after-window", which quits as soon as its window stands.
//
//   build/bench/startup/bench_startup [--runs N]

#include "ProductServer.h"
#include "TestSupport.h"

#include "app/MainComponent.h"
#include "modules/core/JsonFile.h"
#include "modules/platform/Platform.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace
{
    void setFolders (const juce::File& home)
    {
        const std::pair<const char*, const char*> layout[] = {
            { "HOME", "" }, { "TMPDIR", "tmp" }, { "XDG_CONFIG_HOME", ".config" }, { "XDG_DATA_HOME", ".local/share" },
            { "XDG_RUNTIME_DIR", "run" }, { "HALVANE_APPDATA", "appdata" }, { "HALVANE_PUBLIC_DOCUMENTS", "public" },
            { "HALVANE_PROGRAM_DATA", "programdata" }, { "HALVANE_VST2_DIR", "plugins/vst" },
            { "HALVANE_VST3_DIR", "plugins/vst3" }, { "HALVANE_CLAP_DIR", "plugins/clap" },
            { "HALVANE_AAX_DIR", "plugins/aax" }, { "HALVANE_PROGRAM_FILES", "programfiles" }, { "HALVANE_DRIVES", "" },
        };
        for (auto& [name, rel] : layout)
        {
            auto folder = juce::String (rel).isEmpty() ? home : home.getChildFile (rel);
            folder.createDirectory();
            ::setenv (name, folder.getFullPathName().toRawUTF8(), 1);
        }
        home.getChildFile ("run").setExecutePermission (true);
        ::chmod (home.getChildFile ("run").getFullPathName().toRawUTF8(), 0700);
    }

    /** The agreement counts as accepted, as after a first start: the
        measured start goes straight on to the sign-in. */
    void acceptAgreement()
    {
        platform::dataFolder().createDirectory();
        Tamsor::JsonFile settings (platform::dataFolder().getChildFile ("settings.json"));
        settings.set ("/eula_version", MainComponent::getEulaHash());
        settings.save();
    }

    /** Milliseconds from the start of the process to the line holding marker
        (then the process is stopped), or to its end when marker is empty. */
    std::optional<double> timeStart (const juce::StringArray& arguments, const juce::String& marker, int timeoutMs)
    {
        juce::ChildProcess child;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        if (! child.start (arguments, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
            return std::nullopt;

        if (marker.isEmpty())
        {
            child.readAllProcessOutput();
            if (! child.waitForProcessToFinish (timeoutMs) || child.getExitCode() != 0)
                return std::nullopt;
            return juce::Time::getMillisecondCounterHiRes() - start;
        }

        // A program that stops printing (a question on screen) must not hold
        // the read for ever: at the deadline it is stopped, which ends the read.
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        std::thread watchdog ([&]
        {
            std::unique_lock<std::mutex> l (lock);
            if (! finished.wait_for (l, std::chrono::milliseconds (timeoutMs), [&] { return done; }))
                child.kill();
        });

        juce::String output;
        std::optional<double> result;
        const auto deadline = start + timeoutMs;
        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            char c = 0;
            if (child.readProcessOutput (&c, 1) != 1)
                break;
            output += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
            if (c == '\n' && output.contains (marker))
            {
                result = juce::Time::getMillisecondCounterHiRes() - start;
                break;
            }
        }
        {
            const std::lock_guard<std::mutex> l (lock);
            done = true;
        }
        finished.notify_all();
        watchdog.join();
        child.kill();
        child.waitForProcessToFinish (5000);
        return result;
    }

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }
}

int main (int argc, char** argv)
{
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--runs")
            runs = juce::jmax (1, juce::String (argv[i + 1]).getIntValue());

    if (! halvane::test::ensureDisplay())
    {
        std::fprintf (stderr, "no display\n");
        return 1;
    }

    halvane::test::TempDir root;
    halvane::test::ProductServer server;
    server.setEnvironment();
    ::setenv ("HALVANE_ACCOUNT_SERVER", server.base().c_str(), 1);

    const juce::String program (HALVANE_PROGRAM);
    const juce::StringArray signIn { program, "--username", "demo@halvane.test", "--password", "halvane-demo" };
    const juce::StringArray bare { program, "--exit-after-window" };
    const juce::String marker ("Start up time: ");

    std::vector<double> window, cold, warm;
    for (int i = 0; i < runs; ++i)
    {
        // Cold: a data folder of its own, nothing cached, no session.
        const auto coldHome = juce::File (root.path()).getChildFile ("cold" + juce::String (i));
        setFolders (coldHome);
        if (auto t = timeStart (bare, {}, 30000))
            window.push_back (*t);
        coldHome.getChildFile ("appdata").deleteRecursively();
        coldHome.getChildFile ("appdata").createDirectory();
        acceptAgreement();
        if (auto t = timeStart (signIn, marker, 60000))
            cold.push_back (*t);

        // Warm: the folder of the first run, with its cache and session.
        setFolders (juce::File (root.path()).getChildFile ("cold0"));
        if (auto t = timeStart (signIn, marker, 60000))
            warm.push_back (*t);
    }

    std::printf ("start-up over %d runs (median)\n", runs);
    std::printf ("  bare window (--exit-after-window): %8.1f ms\n", median (window));
    if (cold.empty() || warm.empty())
    {
        std::printf ("  catalogue shown: no \"Start up time\" line within 60 s\n");
        return 1;
    }
    std::printf ("  catalogue shown, cold cache:       %8.1f ms  (%.2fx the bare window)\n", median (cold), median (cold) / median (window));
    std::printf ("  catalogue shown, warm cache:       %8.1f ms  (%.2fx the bare window)\n", median (warm), median (warm) / median (window));
    std::printf ("  aim: at most 3x the bare window\n");
    return 0;
}
