#pragma once

// The elevated second instance of the program and the line protocol that
// hands it command scripts. The main instance owns the session; the
// elevated instance serves it in the "--elevatedsession" mode.
//
// Protocol (UTF-8 lines ended by LF):
//   elevated -> main   "HELLO " + token        once, right after connecting
//   main -> elevated   "RUN " + Base64(script) run this script
//   elevated -> main   "DONE " + exit code      the script has ended
//   main -> elevated   "EXIT"                   the session ends

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace platform
{
    class SocketConnection;
    class Process;
    class ElevationLauncher;
}

class ElevatedSession
{
public:
    /** A session that starts the elevated instance the usual way for this
        process (pkexec, or directly when we are root already). */
    ElevatedSession();

    /** A session that starts the elevated instance through the given launcher. */
    explicit ElevatedSession (std::unique_ptr<platform::ElevationLauncher> launcher);

    /** Ends an open session: the elevated instance is told "EXIT" and given
        2000 ms to end. */
    ~ElevatedSession();

    /** The process-wide session, created on first use. */
    static ElevatedSession& getInstance();

    /** Makes sure a live session exists: 0 it does; 1 the channel cannot be
        made or the greeting is wrong or missing; 2 the user declined the
        prompt; 3 the elevated instance cannot be started otherwise. */
    int start();

    /** Ends the session, if any. */
    void stop();

    /** The next line (decoded and trimmed), or an empty string when there is
        no session, or reading failed or timed out (negative: no time-out). */
    juce::String readLine (int timeoutMs);

    /** Sends text + "\n"; true when every byte was written. */
    bool writeLine (const juce::String& text);

    /** Runs one script in the elevated instance, starting it when needed:
        0 the script ended with exit code 0; 1 it did not, or the session
        failed; 2 and 3 as for start(). The caller holds lock. */
    int runScript (const juce::String& script);

    /** The elevated instance's mode: false at once when the command line has
        no "--elevatedsession"; otherwise serves the session until it ends,
        asks the message loop to quit and returns true. */
    static bool processCommandLine (juce::String commandLine);

    /** How long start() waits for the greeting (30000 ms). */
    void setGreetingTimeout (int milliseconds) noexcept { greetingTimeoutMs = milliseconds; }

    /** Held by callers of runScript, so that one script at a time travels. */
    juce::CriticalSection lock;

private:
    void abandon();

    std::unique_ptr<platform::SocketConnection> pipe;
    std::unique_ptr<platform::Process> process;
    std::string readBuffer;
    std::unique_ptr<platform::ElevationLauncher> launcher;
    int greetingTimeoutMs = 30000;

    JUCE_DECLARE_NON_COPYABLE (ElevatedSession)
};
