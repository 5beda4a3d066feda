/*
 * Exercises the platform's interprocess pieces against real kernel objects: named events, local
 * sockets that check the peer's credentials, child processes and shell quoting. A named event is a
 * flag shared by name, kept in a state file, which waiters poll or wait on and which a quit event
 * can interrupt. A socket listener takes exactly one connection and then removes its path. Child
 * processes report exit codes, time-outs and termination by signal. Fixtures derive from
 * SandboxTest, while the process and quoting tests need no sandbox.
 */
#include "LocalSocket.h"
#include "NamedEvent.h"
#include "Platform.h"
#include "Process.h"
#include "SecureRandom.h"
#include "ShellScript.h"

#include "TestSupport.h"

#include <future>
#include <unistd.h>

using namespace halvane::test;
using platform::NamedEvent;

namespace
{
    class NamedEventTest : public SandboxTest {};
    class LocalSocketTest : public SandboxTest {};
}

TEST_F (NamedEventTest, WaiterSeesASetThatIsOverBeforeItLooks)
{
    NamedEvent waiter ("com.tamsor.test.blink");
    ASSERT_TRUE (waiter.isValid());
    // prepareWait runs before the waiting thread starts, so a set and reset that fall between here
    // and the wait still count as signalled.
    ASSERT_TRUE (waiter.prepareWait()); // from here on no set is missed
    // Set and reset at once, most likely before the waiter looks at all.
    auto result = std::async (std::launch::async, [&] { return waiter.wait (nullptr, 20000); });

    NamedEvent sender ("com.tamsor.test.blink");
    ASSERT_TRUE (sender.set());
    ASSERT_TRUE (sender.reset());
    // The sender has already reset the event, so this only passes if the wait remembers a set it
    // never saw as current state.
    EXPECT_EQ (result.get(), NamedEvent::WaitResult::signalled);

    // Other names do not wake it; it times out.
    NamedEvent ("com.tamsor.test.other").set();
    // The 300 ms bound keeps the time-out case short.
    EXPECT_EQ (waiter.wait (nullptr, 300), NamedEvent::WaitResult::timedOut);
}

TEST_F (NamedEventTest, QuitEndsAWaitAndAnEventAlreadySetReturnsAtOnce)
{
    NamedEvent event ("com.tamsor.test.quit");
    platform::LocalEvent quit;
    auto result = std::async (std::launch::async, [&] { return event.wait (&quit, -1); });
    // The quit event may be signalled before the thread enters wait; the test requires quit either
    // way.
    quit.signal();   // before or during the wait: either way it ends it
    EXPECT_EQ (result.get(), NamedEvent::WaitResult::quit);
    EXPECT_FALSE (quit.consume()); // auto-reset

    event.set();
    // With the event already set, even an unbounded wait returns signalled at once.
    EXPECT_EQ (event.wait (&quit, -1), NamedEvent::WaitResult::signalled);
    // A fresh object with the same name sees the same state, because the state lives outside the
    // object.
    EXPECT_TRUE (NamedEvent ("com.tamsor.test.quit").isSet());
    event.reset();
    EXPECT_FALSE (event.isSet());
}

// The second argument is a staleness bound of 1000 ms, which a state aged two seconds exceeds.
TEST_F (NamedEventTest, StaleStatesAreCleared)
{
    // Older than the bound.
    NamedEvent old ("com.tamsor.test.old", 1000);
    ASSERT_TRUE (old.set());
    EXPECT_TRUE (old.isSet());
    // Set two seconds ago, as far as the state tells.
    ASSERT_TRUE (old.getStateFile().setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::seconds (2)));
    EXPECT_FALSE (old.isSet());
    // Reading a stale state deletes its file.
    EXPECT_FALSE (old.getStateFile().exists());

    // Set by a process that is gone.
    juce::String error;
    auto gone = platform::Process::start ({ "/bin/true" }, error);
    ASSERT_NE (gone, nullptr) << error;
    // Waiting for exit reaps /bin/true, so its pid names no live process.
    gone->waitForExit (-1);
    NamedEvent crashed ("com.tamsor.test.crashed");
    ASSERT_TRUE (crashed.set());
    // The state file is rewritten to hold that pid and a newline, the form this test gives an
    // owner's pid.
    crashed.getStateFile().replaceWithText (juce::String (gone->getPid()) + "\n", false, false, "\n");
    EXPECT_FALSE (crashed.isSet());
}

TEST_F (NamedEventTest, NamesBecomeSafeDistinctFileNames)
{
    EXPECT_EQ (NamedEvent::stateFileNameFor ("com.tamsor.omnia.new_content"), "com.tamsor.omnia.new_content.set");
    // Dots and underscores are kept except a leading dot; the slash and space become %2F and %20,
    // so "../x y" yields "%2E.%2Fx%20y.set".
    EXPECT_EQ (NamedEvent::stateFileNameFor ("../x y"), "%2E.%2Fx%20y.set");
    EXPECT_EQ (NamedEvent::stateFileNameFor (juce::CharPointer_UTF8 ("K\xc3\xb6ln")), "K%C3%B6ln.set");

    const auto longA = NamedEvent::stateFileNameFor (juce::String::repeatedString ("a", 300) + "1");
    const auto longB = NamedEvent::stateFileNameFor (juce::String::repeatedString ("a", 300) + "2");
    EXPECT_NE (longA, longB);
    // Two 301-character names must still differ after shortening to at most 255 characters, the
    // usual file-name limit on Linux.
    EXPECT_LE (longA.length(), 255);
    // A name with invalid bytes, a slash, dots and a newline must still give a working event.
    EXPECT_TRUE (NamedEvent ("\xff/../\n").set());
}

TEST_F (LocalSocketTest, OneConnectionWithTheKernelsCredentials)
{
    // A random name keeps runs from colliding on one socket path.
    const auto path = platform::runtimeFolder().getChildFile ("s_" + platform::randomUuidHex());
    juce::String error;
    auto listener = platform::SocketListener::create (path, error);
    ASSERT_NE (listener, nullptr) << error;
    EXPECT_EQ (platform::SocketListener::create (path, error), nullptr); // the name is taken

    // A peer expecting another owner refuses the socket.
    EXPECT_EQ (platform::connectToSocket (path, (int) ::geteuid() + 1, error), nullptr);

    auto client = platform::connectToSocket (path, (int) ::geteuid(), error);
    ASSERT_NE (client, nullptr) << error;
    auto result = platform::SocketListener::AcceptResult::failed;
    auto server = listener->acceptOne (5000, nullptr, result);
    ASSERT_NE (server, nullptr);
    EXPECT_EQ (server->getPeerUid(), (int) ::geteuid());
    EXPECT_EQ (server->getPeerPid(), (int) ::getpid());
    // After one accept the listener removes its path, so no second client can connect.
    EXPECT_FALSE (path.exists()); // nobody else can connect

    ASSERT_TRUE (client->write ("ping\n", 5, 1000));
    char buffer[16] = {};
    EXPECT_EQ (server->read (buffer, sizeof (buffer), 1000), 5);
    // A time-out and end of stream both read as 0, so a caller can't tell them apart from the
    // count alone.
    EXPECT_EQ (server->read (buffer, sizeof (buffer), 100), 0); // time-out
    client.reset();
    EXPECT_EQ (server->read (buffer, sizeof (buffer), 1000), 0); // end of stream
}

TEST_F (LocalSocketTest, WaitsEndWhenTheWatchedProcessEnds)
{
    const auto path = platform::runtimeFolder().getChildFile ("s_" + platform::randomUuidHex());
    juce::String error;
    auto listener = platform::SocketListener::create (path, error);
    ASSERT_NE (listener, nullptr) << error;
    auto child = platform::Process::start ({ "/bin/sh", "-c", "sleep 0.3; exit 7" }, error);
    ASSERT_NE (child, nullptr) << error;

    auto result = platform::SocketListener::AcceptResult::failed;
    // An unbounded accept watching the child ends with no socket and peerEnded once the child
    // exits.
    EXPECT_EQ (listener->acceptOne (-1, child.get(), result), nullptr);
    EXPECT_EQ (result, platform::SocketListener::AcceptResult::peerEnded);
    EXPECT_EQ (child->getExitCode(), 7);
}

TEST (Process, ExitCodesTimeOutsAndEnding)
{
    juce::String error;
    EXPECT_EQ (platform::Process::start ({ "/no/such/program" }, error), nullptr);
    EXPECT_TRUE (error.isNotEmpty());
    EXPECT_EQ (platform::runAndWait ({ "/bin/sh", "-c", "exit 5" }), 5);

    auto sleeper = platform::Process::start ({ "/bin/sleep", "30" }, error);
    ASSERT_NE (sleeper, nullptr);
    EXPECT_FALSE (sleeper->waitForExit (50));
    EXPECT_TRUE (sleeper->isRunning());
    sleeper->terminate();
    EXPECT_FALSE (sleeper->isRunning());
    // A process ended by signal reports 128 plus the signal number, here 15 for SIGTERM.
    EXPECT_EQ (sleeper->getExitCode(), 128 + 15);
}

TEST (ShellScript, QuotingKeepsEveryCharacter)
{
    // Each single quote becomes '\'' so the shell rejoins it, and $, % and the newline stay
    // literal inside the quotes.
    EXPECT_EQ (platform::script::quote ("/a b/it's $x %y%\n"), "'/a b/it'\\''s $x %y%\n'");
    EXPECT_EQ (platform::script::quote (""), "''");
}
