/*
 * Tests notifications that pass between processes by name: a send sets a named event for a pulse,
 * and listeners in this process or in others get one callback per pulse. Helper processes run the
 * event tool and print "ready" once they wait and "received <name>" when the event fires, so tests
 * read their output to stay in step with them. Callbacks reach the message thread that the global
 * environment starts. The tests cover several listening processes, merged sends, replaced and
 * removed listeners, destruction in mid-pulse, the is-running exchange and removal of a listener
 * whose thread is busy.
 */
#include "GlobalNotifications.h"
#include "NamedEvent.h"

#include "MessageThread.h"
#include "ChildOutput.h"
#include "TestSupport.h"

#include <atomic>

using namespace halvane::test;

namespace
{
    // Registered during static initialisation, so every test in this binary runs with a message
    // thread; gtest owns the environment, and the variable only keeps the call.
    [[maybe_unused]] auto* const messageThread = ::testing::AddGlobalTestEnvironment (new MessageThreadEnvironment());

    // The tool's path comes from the HALVANE_EVENT_TOOL macro, which is not defined in this file.
    juce::String eventTool() { return HALVANE_EVENT_TOOL; }


    class GlobalNotificationsTest : public SandboxTest {};
}

TEST_F (GlobalNotificationsTest, PulseReachesListenersInTwoOtherProcesses)
{
    const juce::String name ("com.tamsor.test.new_content");
    Child a, b;
    juce::String outA, outB;
    // Each child has a 30 s timeout of its own, so a pulse it misses ends it rather than hanging
    // the test.
    ASSERT_TRUE (a.start (juce::StringArray { eventTool(), "wait", name, "--timeout", "30000" }, Child::wantStdOut));
    ASSERT_TRUE (b.start (juce::StringArray { eventTool(), "wait", name, "--timeout", "30000" }, Child::wantStdOut));
    // Waiting for "ready" from both children makes sure they are waiting before the send.
    ASSERT_TRUE (readUntil (a, "ready", outA)) << outA;
    ASSERT_TRUE (readUntil (b, "ready", outB)) << outB;

    Tamsor::GlobalNotifications notifications;
    notifications.send (name);

    // Each child prints "received <name>" and then exits, and its exit code 0 is checked below.
    EXPECT_TRUE (readUntil (a, "received " + name, outA)) << outA;
    EXPECT_TRUE (readUntil (b, "received " + name, outB)) << outB;
    ASSERT_TRUE (a.waitForProcessToFinish (30000));
    ASSERT_TRUE (b.waitForProcessToFinish (30000));
    EXPECT_EQ (a.getExitCode(), 0u);
    EXPECT_EQ (b.getExitCode(), 0u);
}

TEST_F (GlobalNotificationsTest, SendsWithinAPulseMakeOnePulseAndLaterOnesAnother)
{
    const juce::String name ("com.tamsor.test.twice");
    std::atomic<int> calls { 0 };
    Tamsor::GlobalNotifications notifications;
    notifications.addListener (name, [&calls] { ++calls; });

    notifications.send (name);
    notifications.send (name); // the pulse just began and runs for 500 ms: nothing is added

    // The 2 s sleep covers the 500 ms pulse several times over, so a second pulse from the
    // repeated send would show up as calls == 2.
    ASSERT_TRUE (waitUntil ([&] { return calls >= 1; }));
    juce::Thread::sleep (2000);
    EXPECT_EQ (calls.load(), 1);

    notifications.send (name);
    ASSERT_TRUE (waitUntil ([&] { return calls >= 2; }));
    // A send after the first pulse has ended starts one new pulse, which gives exactly one more
    // callback.
    juce::Thread::sleep (1500);
    EXPECT_EQ (calls.load(), 2);
}

TEST_F (GlobalNotificationsTest, ListenerAddedWhileAnotherProcessHoldsTheEventFiresOnce)
{
    const juce::String name ("com.tamsor.test.during");
    // A second NamedEvent with the same name stands in for another process that set the event
    // before any listener existed.
    platform::NamedEvent other (name);
    ASSERT_TRUE (other.set());
    // setAt starts the clock for how long the event stays set, and that time decides how many
    // callbacks are allowed below.
    const auto setAt = juce::Time::getMillisecondCounter();

    std::atomic<int> calls { 0 };
    Tamsor::GlobalNotifications notifications;
    notifications.addListener (name, [&calls] { ++calls; });
    ASSERT_TRUE (waitUntil ([&] { return calls >= 1; }));
    other.reset();
    const auto heldMs = juce::Time::getMillisecondCounter() - setAt;

    juce::Thread::sleep (1500);
    // A state held past the quiet time would rightly count again.
    if (heldMs < 1000)
        EXPECT_EQ (calls.load(), 1);
    else
        EXPECT_LE (calls.load(), 2);
}

TEST_F (GlobalNotificationsTest, RemovedOrReplacedListenersGetNoCallbacks)
{
    const juce::String name ("com.tamsor.test.removed");
    std::atomic<int> first { 0 }, second { 0 };
    Tamsor::GlobalNotifications notifications;
    notifications.removeListener ("com.tamsor.test.nobody"); // unknown names are ignored
    notifications.addListener (name, [&first] { ++first; });
    // A second addListener for the same name replaces the first, which is why first must stay 0
    // after the pulse.
    notifications.addListener (name, [&second] { ++second; });

    notifications.send (name);
    ASSERT_TRUE (waitUntil ([&] { return second >= 1; }));
    EXPECT_EQ (first.load(), 0);

    // The listener's thread is gone once removeListener returns: a whole pulse
    // after it, and the message thread's queue up to its end, bring nothing.
    notifications.removeListener (name);
    {
        // A separate instance sends, and an observer that calls prepareWait before the send cannot
        // miss the pulse, so a signalled wait proves that a whole pulse ran after the removal.
        Tamsor::GlobalNotifications other;
        platform::NamedEvent observer (name);
        ASSERT_TRUE (observer.prepareWait());
        other.send (name);
        ASSERT_EQ (observer.wait (nullptr, 20000), platform::NamedEvent::WaitResult::signalled);
    }   // waits for the pulse's end
    // callAsync is queued behind anything the removed listener could have posted to the message
    // thread, so once it runs, second still being 1 proves that no late callback came.
    juce::WaitableEvent handled;
    juce::MessageManager::callAsync ([&handled] { handled.signal(); });
    ASSERT_TRUE (handled.wait (20000));
    EXPECT_EQ (second.load(), 1);
}

TEST_F (GlobalNotificationsTest, DestructionDuringAPulseReturnsAndLeavesTheEventReset)
{
    const juce::String name ("com.tamsor.test.destroy");
    auto notifications = std::make_unique<Tamsor::GlobalNotifications>();
    notifications->addListener (name, [] {});
    notifications->send (name);
    platform::NamedEvent observer (name);
    // Waiting until the observer sees the event set makes sure the destructor runs while the pulse
    // is still in progress.
    ASSERT_TRUE (waitUntil ([&] { return observer.isSet(); }));

    const auto start = juce::Time::getMillisecondCounter();
    notifications.reset();
    // The destructor must return well within 10 s, and afterwards a fresh NamedEvent must find the
    // event reset, so no set state is left behind.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 10000u);
    EXPECT_FALSE (platform::NamedEvent (name).isSet());
}

TEST_F (GlobalNotificationsTest, EventToolAnswersTheIsRunningQuestion)
{
    Child plugin;
    juce::String output;
    // The tool takes the part of another program that answers: the test sends the ask name and
    // expects the "yes" name back through its own listener.
    ASSERT_TRUE (plugin.start (juce::StringArray { eventTool(), "answer", "--family", "Omnia", "--delay", "300", "--timeout", "30000" },
                               Child::wantStdOut));
    ASSERT_TRUE (readUntil (plugin, "ready", output));

    std::atomic<bool> answered { false };
    Tamsor::GlobalNotifications notifications;
    notifications.addListener ("com.tamsor.halvane.is_running_yes", [&answered] { answered = true; });
    notifications.send ("com.tamsor.omnia.ask_is_running");

    EXPECT_TRUE (waitUntil ([&] { return answered.load(); }));
    ASSERT_TRUE (plugin.waitForProcessToFinish (30000));
    EXPECT_EQ (plugin.getExitCode(), 0u);
}

// A listener whose thread is busy when it is removed is waited for, however
// long that takes: stopped by force after a limit (5 s, as it was), the
// thread took the whole process with it.
TEST_F (GlobalNotificationsTest, AListenerHeldPastFiveSecondsWhenRemovedEndsWithoutAKill)
{
    const juce::String name ("com.tamsor.test.held");
    std::atomic<bool> holding { false }, held { false };
    // The hook is installed before addListener and cleared right after it, so only this listener's
    // thread runs it; the hook holds the thread for 6 s, more than five seconds.
    Tamsor::GlobalNotifications::setListenerHookForTests ([&]
    {
        holding = true;
        juce::Thread::sleep (6000);
        held = true;
    });
    Tamsor::GlobalNotifications notifications;
    notifications.addListener (name, [] {});
    Tamsor::GlobalNotifications::setListenerHookForTests ({});

    notifications.send (name);
    ASSERT_TRUE (waitUntil ([&] { return holding.load(); }, 60000));
    // removeListener blocks until the hook has finished, so held is already true when it returns.
    notifications.removeListener (name);
    EXPECT_TRUE (held.load()) << "removing the listener waited for its thread to end";
}
