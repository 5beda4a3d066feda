// A stand-in for the application's executable in the elevated-session tests.
// At start-up it offers its command line to the two elevated modes the way
// the application does, before anything else. Tests make it misbehave as an
// elevated peer through HALVANE_TEST_PEER_MODE:
//   wrongtoken     greets with another token
//   silent         connects and never greets (until the other side closes)
//   late           greets after HALVANE_TEST_PEER_DELAY ms
//   die            greets, then ends without answering the first script
//   die-keep-open  the same, but a child process keeps its socket open
//                  while the file HALVANE_TEST_PEER_HOLD exists
//   scripted       answers the n-th script with the n-th "|"-separated entry
//                  of HALVANE_TEST_PEER_REPLY ("\n" for line ends) and
//                  appends each script to HALVANE_TEST_PEER_RECORD
// It also has a main-instance mode for the end-to-end test:
//   --main-run-script <file>  runs the file's text through the process-wide
//                             elevated session; the result is the exit code.

#include "ElevatedFileOperations.h"
#include "ElevatedSession.h"

#include "ElevationLauncher.h"
#include "LocalSocket.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <unistd.h>

namespace
{
    juce::String env (const char* name)
    {
        const char* v = std::getenv (name);
        return v != nullptr ? juce::String (juce::CharPointer_UTF8 (v)) : juce::String();
    }

    bool sendLine (platform::SocketConnection& c, const juce::String& text)
    {
        const auto line = text + "\n";
        return c.write (line.toRawUTF8(), std::strlen (line.toRawUTF8()), 10000);
    }

    juce::String nextLine (platform::SocketConnection& c, std::string& buffer)
    {
        for (;;)
        {
            if (auto lf = buffer.find ('\n'); lf != std::string::npos)
            {
                auto line = juce::String::fromUTF8 (buffer.data(), (int) lf).trim();
                buffer.erase (0, lf + 1);
                return line;
            }
            char data[4096];
            const int n = c.read (data, sizeof (data), -1);
            if (n <= 0)
                return {};
            buffer.append (data, (size_t) n);
        }
    }

    /** The misbehaving peers. */
    void misbehave (const juce::String& mode, const juce::String& commandLine)
    {
        juce::StringArray tokens;
        tokens.addTokens (commandLine.fromFirstOccurrenceOf ("--elevatedsession", false, false), " ", "\"");
        tokens.removeEmptyStrings (true);
        if (tokens.size() < 2)
            return;

        juce::String error;
        auto c = platform::connectToSocket (juce::File (tokens[0].unquoted()), platform::getInvokingUid(), error);
        if (c == nullptr)
            return;

        if (mode == "silent")
        {
            std::string buffer;
            nextLine (*c, buffer); // until the other side gives up
            return;
        }
        if (mode == "late")
            juce::Thread::sleep (env ("HALVANE_TEST_PEER_DELAY").getIntValue());

        const auto token = mode == "wrongtoken" ? juce::String ("0123456789abcdef0123456789abcdef") : tokens[1];
        sendLine (*c, "HELLO " + token);

        const auto replies = juce::StringArray::fromTokens (env ("HALVANE_TEST_PEER_REPLY"), "|", "");
        const auto record = env ("HALVANE_TEST_PEER_RECORD");
        std::string buffer;
        for (int n = 0;; ++n)
        {
            const auto line = nextLine (*c, buffer);
            if (! line.startsWith ("RUN "))
                return;

            if (mode == "die-keep-open")
            {
                const auto hold = env ("HALVANE_TEST_PEER_HOLD").toStdString();
                if (::fork() == 0)
                {
                    // Holds the inherited socket open after the parent is gone,
                    // while the hold file exists (two minutes at most).
                    for (int i = 0; i < 1200 && ::access (hold.c_str(), F_OK) == 0; ++i)
                        ::usleep (100000);
                    ::_exit (0);
                }
            }
            if (mode.startsWith ("die"))
                ::_exit (3);

            juce::MemoryOutputStream decoded;
            juce::Base64::convertFromBase64 (decoded, line.substring (4));
            if (record.isNotEmpty())
                juce::File (record).appendText (decoded.toString() + "\n----\n", false, false, nullptr);

            const auto reply = n < replies.size() ? replies[n] : juce::String ("DONE 0");
            const auto text = reply.replace ("\\n", "\n").replace ("\\r", "\r") + "\n";
            c->write (text.toRawUTF8(), std::strlen (text.toRawUTF8()), 10000);
        }
    }
}

class PeerApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "halvane_elevated_peer"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String& commandLine) override
    {
        const auto mode = env ("HALVANE_TEST_PEER_MODE");
        if (mode.isNotEmpty() && commandLine.contains ("--elevatedsession"))
        {
            misbehave (mode, commandLine);
            quit();
            return;
        }

        // What the application does first of all.
        if (ElevatedFileOperations::processCommandLine (commandLine))
            return;
        if (ElevatedSession::processCommandLine (commandLine))
            return;

        if (commandLine.startsWith ("--main-run-script"))
        {
            const auto file = juce::File (commandLine.fromFirstOccurrenceOf ("--main-run-script", false, false).trim().unquoted());
            auto& session = ElevatedSession::getInstance();
            const juce::ScopedLock sl (session.lock);
            setApplicationReturnValue (session.runScript (file.loadFileAsString()));
            quit();
            return;
        }

        setApplicationReturnValue (64);
        quit();
    }

    void shutdown() override {}
};

START_JUCE_APPLICATION (PeerApplication)
