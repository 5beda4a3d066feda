// The programs tests start: what they are given, how they are waited for and
// ended, and that none of them outlives its test.
#include "Child.h"
#include "ChildOutput.h"
#include "TestSupport.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <thread>

using namespace halvane::test;

namespace
{
    /** True while the process runs (a zombie has ended; nobody may reap it here). */
    bool runs (pid_t pid)
    {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        std::string line;
        if (pid <= 0 || ! std::getline (stat, line))
            return false;
        const auto state = line.find (") ");
        return state != std::string::npos && line[state + 2] != 'Z';
    }

    /** Reads to the end of the output: false when it does not come within timeoutMs. */
    bool readToTheEnd (Child& child, juce::String& output, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            char buffer[256];
            const int left = (int) (deadline - juce::Time::getMillisecondCounter());
            const int n = left > 0 ? child.readProcessOutput (buffer, (int) sizeof (buffer), left) : -1;
            if (n <= 0)
                return n == 0;
            output += juce::String::fromUTF8 (buffer, n);
        }
    }

    std::mutex heldAtFork;
    std::atomic<bool> forkTakesTheLock { false };
}

TEST (Child, GivesTheStreamsAskedForTheExitCodeTimeOutsAndKill)
{
    const struct { int streams; const char* output; } cases[] = {
        { Child::wantStdOut | Child::wantStdErr, "out\nerr\n" },
        { Child::wantStdOut, "out\n" },
        { Child::wantStdErr, "err\n" },
        { 0, "" },
    };
    for (const auto& c : cases)
    {
        Child child;
        ASSERT_TRUE (child.start ({ "sh", "-c", "echo out; echo err >&2; exit 3" }, c.streams)) << c.streams;
        EXPECT_EQ (child.readAllProcessOutput(), c.output) << c.streams;
        ASSERT_TRUE (child.waitForProcessToFinish (60000)) << c.streams;
        EXPECT_EQ (child.getExitCode(), 3u) << c.streams;
    }

    // A signal that ends the program ends its run the same way.
    Child signalled;
    ASSERT_TRUE (signalled.start ({ "/bin/sh", "-c", "kill -TERM $$" }));
    ASSERT_TRUE (signalled.waitForProcessToFinish (60000));
    EXPECT_EQ (signalled.getExitCode(), 128u + SIGTERM);

    for (const auto* missing : { "halvane-no-such-program", "/no/such/folder/program" })
    {
        Child child;
        EXPECT_FALSE (child.start ({ missing })) << missing;
    }

    // A program that runs until it is killed.
    Child sleeper;
    ASSERT_TRUE (sleeper.start ({ "sleep", "600" }));
    char c = 0;
    EXPECT_EQ (sleeper.readProcessOutput (&c, 1, 50), -1);
    EXPECT_FALSE (sleeper.waitForProcessToFinish (50));
    EXPECT_TRUE (sleeper.isRunning());
    EXPECT_TRUE (sleeper.kill());
    ASSERT_TRUE (sleeper.waitForProcessToFinish (60000));
    EXPECT_FALSE (sleeper.isRunning());
    EXPECT_EQ (sleeper.getExitCode(), 128u + SIGKILL);
    EXPECT_EQ (sleeper.readProcessOutput (&c, 1, 60000), 0);

    // Killed at once, before the guard between the test and the program has
    // had time to set anything up: the kill still reaches the program.
    for (int i = 0; i < 20; ++i)
    {
        Child early;
        ASSERT_TRUE (early.start ({ "sleep", "600" }));
        EXPECT_TRUE (early.kill());
        ASSERT_TRUE (early.waitForProcessToFinish (60000));
        EXPECT_EQ (early.getExitCode(), 128u + SIGKILL) << "attempt " << i;
    }
}

TEST (Child, NothingOfTheTestRunsInTheNewProcessBeforeTheProgram)
{
    // Another thread holds a lock that a forked copy of this process would
    // take before its exec, as an allocation there takes the allocator's lock
    // (here through a fork handler, so that it happens every time): such a
    // copy waits for ever.
    static std::once_flag installed;
    std::call_once (installed, []
    {
        ::pthread_atfork (nullptr, nullptr, [] { if (forkTakesTheLock) heldAtFork.lock(); });
    });
    std::promise<void> locked, release;
    std::thread holder ([&]
    {
        std::lock_guard<std::mutex> hold (heldAtFork);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    forkTakesTheLock = true;

    Child child;
    const bool started = child.start ({ "/bin/echo", "started" });
    const bool ended = started && child.waitForProcessToFinish (60000);
    forkTakesTheLock = false;
    release.set_value();
    holder.join();

    ASSERT_TRUE (ended);
    EXPECT_EQ (child.getExitCode(), 0u);
    EXPECT_EQ (child.readAllProcessOutput(), "started\n");
}

TEST (Child, NothingAProgramStartedOutlivesItsHandleOrItsTest)
{
    // The handle goes while the program and one it started in the background run.
    pid_t background = -1;
    {
        Child child;
        ASSERT_TRUE (child.start ({ "/bin/sh", "-c", "sleep 600 & echo $!; wait" }, Child::wantStdOut));
        juce::String line;
        ASSERT_TRUE (readUntil (child, "\n", line)) << line;
        background = (pid_t) line.getIntValue();
        ASSERT_TRUE (runs (background)) << line;
    }
    EXPECT_TRUE (waitUntil ([&] { return ! runs (background); }, 60000));

    // A test process (the helper) that started a program is killed, as a
    // time-out kills it: the program ends, and nothing holds the test's output open.
    Child helper;
    ASSERT_TRUE (helper.start ({ HALVANE_CHILD_HELPER }));
    juce::String output;
    ASSERT_TRUE (readUntil (helper, "\n", output)) << output;
    std::istringstream words (output.toStdString());
    std::string helperWord, childWord;
    pid_t helperPid = -1, program = -1;
    words >> helperWord >> helperPid >> childWord >> program;
    ASSERT_GT (helperPid, 0) << output;
    ASSERT_TRUE (runs (program)) << output;

    ASSERT_EQ (::kill (helperPid, SIGKILL), 0);
    EXPECT_TRUE (readToTheEnd (helper, output, 60000)) << output;
    EXPECT_TRUE (waitUntil ([&] { return ! runs (program); }, 60000)) << output;
}
