#include "ElevatedFileOperations.h"
#include "ElevatedSession.h"

#include "ElevationLauncher.h"

#include "Child.h"
#include "TestSupport.h"

#include <atomic>

using namespace halvane::test;

namespace
{
    void writeText (const juce::File& file, const juce::String& text)
    {
        writeFile (file.getFullPathName().toStdString(), text.toStdString());
    }

    juce::File peerProgram()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("halvane_elevated_peer");
    }

    /** Starts our stand-in program directly (as the elevation does when we
        are root), with the given misbehaviour, and counts the starts. */
    class PeerLauncher : public platform::DirectLauncher
    {
    public:
        explicit PeerLauncher (std::vector<std::string> environment = {})
            : platform::DirectLauncher (peerProgram(), std::move (environment)) {}

        Outcome launch (const juce::File& program, const juce::StringArray& arguments) override
        {
            ++launches;
            return platform::DirectLauncher::launch (program, arguments);
        }

        std::atomic<int> launches { 0 };
    };

    struct Session
    {
        explicit Session (std::vector<std::string> environment = {})
        {
            auto l = std::make_unique<PeerLauncher> (std::move (environment));
            launcher = l.get();
            session = std::make_unique<ElevatedSession> (std::move (l));
        }

        int run (const juce::String& script)
        {
            const juce::ScopedLock sl (session->lock);
            return session->runScript (script);
        }

        PeerLauncher* launcher = nullptr;
        std::unique_ptr<ElevatedSession> session;
    };

    juce::String q (const juce::String& path) { return "'" + path.replace ("'", "'\\''") + "'"; }

    class ElevatedSessionTest : public SandboxTest {};
}

TEST_F (ElevatedSessionTest, OneStartServesSeveralScripts)
{
    Session s;
    const auto made = juce::File (sandbox()).getChildFile ("made by script");
    EXPECT_EQ (s.run ("mkdir " + q (made.getFullPathName())), 0);
    EXPECT_TRUE (made.isDirectory());
    EXPECT_EQ (s.run ("exit 3"), 1);
    EXPECT_EQ (s.run ("true"), 0);
    EXPECT_EQ (s.launcher->launches.load(), 1);

    // Scripts leave no files behind in the temporary folder.
    EXPECT_TRUE (juce::File (sandbox() + "/tmp").findChildFiles (juce::File::findFiles, true, "elevated_session*").isEmpty());
}

TEST_F (ElevatedSessionTest, RepliesAreParsedAsTheExitCode)
{
    // One reply per script: other lines before "DONE" are skipped, CR LF
    // ends a line like LF, and two lines may come in one read.
    Session s ({ "HALVANE_TEST_PEER_MODE=scripted",
                 "HALVANE_TEST_PEER_REPLY=DONE 0|DONE 3|DONE abc|working\\nDONE 0|INFO x\\r\\nDONE 5|DONE 0\\r|DONE-1" });
    const int expected[] = { 0, 1, 0, 0, 1, 0, 1 };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (s.run ("true"), expected[i]) << "reply " << i;
    EXPECT_EQ (s.launcher->launches.load(), 1);
}

TEST_F (ElevatedSessionTest, ScriptTravelsUnchanged)
{
    const auto record = juce::File (sandbox()).getChildFile ("scripts.txt");
    Session s ({ "HALVANE_TEST_PEER_MODE=scripted", "HALVANE_TEST_PEER_RECORD=" + record.getFullPathName().toStdString() });
    const juce::String script (juce::CharPointer_UTF8 ("mkdir '/tmp/K\xc3\xb6ln $HOME %x%'\n[ $? -eq 0 ] || exit 1\nexit 0\n"));
    EXPECT_EQ (s.run (script), 0);
    EXPECT_EQ (record.loadFileAsString(), script + "\n----\n");
}

TEST_F (ElevatedSessionTest, WrongTokenIsRefused)
{
    Session s ({ "HALVANE_TEST_PEER_MODE=wrongtoken" });
    const juce::ScopedLock sl (s.session->lock);
    EXPECT_EQ (s.session->start(), 1);
    EXPECT_EQ (s.session->readLine (0), juce::String()); // no session is left open
}

TEST_F (ElevatedSessionTest, PeerThatGreetsTooLateIsEnded)
{
    Session s ({ "HALVANE_TEST_PEER_MODE=late", "HALVANE_TEST_PEER_DELAY=60000" });
    s.session->setGreetingTimeout (1000);
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_EQ (s.run ("true"), 1);
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 30000u);
}

TEST_F (ElevatedSessionTest, PeerThatNeverGreetsIsEnded)
{
    Session s ({ "HALVANE_TEST_PEER_MODE=silent" });
    s.session->setGreetingTimeout (1000);
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_EQ (s.run ("true"), 1);
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 30000u);
}

TEST_F (ElevatedSessionTest, PeerThatDiesEndsTheWaitAndTheNextScriptStartsAnew)
{
    // "die-keep-open" leaves a child behind that holds the peer's socket open
    // for as long as the hold file exists: the wait must end because the
    // peer itself ended, not because the socket closed.
    const auto hold = juce::File (sandbox()).getChildFile ("hold");
    for (auto mode : { "die", "die-keep-open" })
    {
        writeText (hold, "x");
        auto l = std::make_unique<PeerLauncher> (std::vector<std::string> {
            std::string ("HALVANE_TEST_PEER_MODE=") + mode, "HALVANE_TEST_PEER_HOLD=" + hold.getFullPathName().toStdString() });
        auto* launcher = l.get();
        ElevatedSession session (std::move (l));
        const juce::ScopedLock sl (session.lock);
        EXPECT_EQ (session.runScript ("true"), 1) << mode;
        EXPECT_TRUE (hold.exists()) << mode;
        EXPECT_EQ (session.runScript ("true"), 1) << mode;
        EXPECT_EQ (launcher->launches.load(), 2) << mode;
        hold.deleteFile();
    }
}

TEST_F (ElevatedSessionTest, PromptResultsOfPkexec)
{
    // Stand-ins for pkexec: the user dismissed the prompt (126), the
    // authorisation failed (127), pkexec is missing.
    const auto bin = juce::File (sandbox()).getChildFile ("bin");
    bin.createDirectory();
    struct Case { const char* name; const char* body; int expected; };
    const Case cases[] = {
        { "declined", "#!/bin/sh\nexit 126\n", 2 },
        { "refused", "#!/bin/sh\nexit 127\n", 3 },
        { "missing", nullptr, 3 },
    };
    for (auto& c : cases)
    {
        const auto fake = bin.getChildFile (c.name);
        if (c.body != nullptr)
        {
            writeText (fake, c.body);
            fake.setExecutePermission (true);
        }
        ElevatedSession session (std::make_unique<platform::PkexecLauncher> (fake));
        const juce::ScopedLock sl (session.lock);
        EXPECT_EQ (session.runScript ("true"), c.expected) << c.name;
    }
}

TEST_F (ElevatedSessionTest, PkexecStartsTheProgramAsRoot)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "the peer of a pkexec start must be root";
    const auto fake = juce::File (sandbox()).getChildFile ("pkexec");
    writeText (fake, "#!/bin/sh\nexec \"$@\"\n");
    fake.setExecutePermission (true);

    // pkexec runs our own executable: here that is the test, so the peer
    // stand-in takes its place through a wrapper that pkexec is given.
    struct Wrapped : platform::PkexecLauncher
    {
        using platform::PkexecLauncher::PkexecLauncher;
        Outcome launch (const juce::File&, const juce::StringArray& arguments) override
        {
            return platform::PkexecLauncher::launch (peerProgram(), arguments);
        }
    };
    ElevatedSession session (std::make_unique<Wrapped> (fake));
    const juce::ScopedLock sl (session.lock);
    EXPECT_EQ (session.runScript ("exit 0"), 0);
}

TEST_F (ElevatedSessionTest, CommandLinesWithoutAFullSessionQuitAtOnce)
{
    EXPECT_FALSE (ElevatedSession::processCommandLine ("--install_all"));
    // Only one token after the option: nothing is opened.
    EXPECT_TRUE (ElevatedSession::processCommandLine ("--elevatedsession onlyone"));

    EXPECT_FALSE (ElevatedFileOperations::processCommandLine ("--elevatedsession a b"));
    // A script that is not there, or no script at all, is a launch that failed.
    platform::DirectLauncher direct;
    for (const juce::String& commandLine : { juce::String ("--elevatedfilecopy \"" + sandbox() + "/missing.sh\""), juce::String ("--elevatedfilecopy") })
    {
        EXPECT_TRUE (ElevatedFileOperations::processCommandLine (commandLine, direct)) << commandLine;
        EXPECT_EQ (ElevatedFileOperations::getLastReturnValue(), 1) << commandLine;
    }
}

TEST_F (ElevatedSessionTest, SingleScriptModeReturnsTheScriptsExitCode)
{
    const auto script = juce::File (sandbox()).getChildFile ("one script.sh");
    const auto marker = juce::File (sandbox()).getChildFile ("ran");
    writeText (script, "touch " + q (marker.getFullPathName()) + "\nexit 4\n");
    platform::DirectLauncher direct;
    EXPECT_TRUE (ElevatedFileOperations::processCommandLine ("--elevatedfilecopy \"" + script.getFullPathName() + "\"", direct));
    EXPECT_EQ (ElevatedFileOperations::getLastReturnValue(), 4);
    EXPECT_TRUE (marker.existsAsFile());
}

TEST_F (ElevatedSessionTest, EndToEndAsRootWithTheProgramStartedDirectly)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "the second instance is started directly only when we are root";

    // A folder only root may write to; the main instance (our stand-in
    // program) starts a second instance of itself, which creates a folder in it.
    const auto protectedFolder = juce::File (sandbox()).getChildFile ("system");
    protectedFolder.createDirectory();
    protectedFolder.setReadOnly (true);
    const auto target = protectedFolder.getChildFile ("Tamsor content");
    const auto script = juce::File (sandbox()).getChildFile ("script.sh");
    writeText (script, "[ -d " + q (target.getFullPathName()) + " ] || mkdir -p -- " + q (target.getFullPathName()) + "\nexit 0\n");

    Child main;
    ASSERT_TRUE (main.start (juce::StringArray { peerProgram().getFullPathName(), "--main-run-script", script.getFullPathName() }, 0));
    ASSERT_TRUE (main.waitForProcessToFinish (60000));
    EXPECT_EQ (main.getExitCode(), 0u);
    EXPECT_TRUE (target.isDirectory());
    protectedFolder.setReadOnly (false);
}
