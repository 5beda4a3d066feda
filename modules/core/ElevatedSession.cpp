/*
 * Starts a second, elevated instance of the program and talks to it over a local socket with a
 * line protocol, and also runs that instance's own side of the protocol. On the main side, start()
 * opens a listener under a random name and has the launcher start the executable with the socket
 * path and a random token. It then accepts one connection, checks the peer's user id and expects
 * the token back as a greeting. runScript() then sends Base64 scripts and waits for a DONE line.
 * pipe, process and readBuffer hold one session's state, and stop() clears them together.
 * processCommandLine() is the elevated side: it connects, greets, and answers RUN lines until any
 * other line arrives or the stream ends.
 */
#include "ElevatedSession.h"
#include "Logging.h"

#include "ElevationLauncher.h"
#include "LocalSocket.h"
#include "Platform.h"
#include "Process.h"
#include "SecureRandom.h"
#include "ShellScript.h"

#include <juce_events/juce_events.h>

namespace
{
    // Passed as the time-out to every line write.
    constexpr int writeTimeoutMs = 10000;
    // How long stop() and abandon() wait for the elevated process to end once the channel is
    // closed.
    constexpr int exitGraceMs = 2000;

    /** The next LF-ended line of a connection, decoded and trimmed; empty when
        the read failed, timed out or the stream ended. */
    juce::String readLineFrom (platform::SocketConnection& connection, std::string& buffer, int chunk,
                               int timeoutMs, platform::Process* watch)
    {
        // Bytes after the first LF stay in buffer for the next call, so a read that brings several
        // lines loses none of them. Example: buffer "DONE 0\nDO" yields "DONE 0" and keeps "DO".
        for (;;)
        {
            const auto lf = buffer.find ('\n');
            if (lf != std::string::npos)
            {
                auto line = juce::String::fromUTF8 (buffer.data(), (int) lf).trim();
                buffer.erase (0, lf + 1);
                return line;
            }
            juce::HeapBlock<char> data ((size_t) chunk);
            const int n = connection.read (data.get(), chunk, timeoutMs, watch);
            // A zero or negative count gives an empty result, and any partial line stays in
            // buffer.
            if (n <= 0)
                return {};
            buffer.append (data.get(), (size_t) n);
        }
    }

    bool writeLineTo (platform::SocketConnection& connection, const juce::String& text)
    {
        // Each message is one LF-ended line, so the text itself must hold no LF or the peer splits
        // it; Base64 keeps the RUN payload on one line.
        const auto line = text + "\n";
        const auto* utf8 = line.toRawUTF8();
        // The byte length of the UTF-8 text, not the character count, is what gets written.
        return connection.write (utf8, std::strlen (utf8), writeTimeoutMs);
    }

    void quitMessageLoop()
    {
        // Does nothing when no message manager exists.
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
            mm->stopDispatchLoop();
    }
}

ElevatedSession::ElevatedSession()
    : ElevatedSession (platform::createDefaultElevationLauncher())
{
}

ElevatedSession::ElevatedSession (std::unique_ptr<platform::ElevationLauncher> l)
    : launcher (std::move (l))
{
}

ElevatedSession::~ElevatedSession()
{
    // Taking lock means a script travelling on another thread under lock finishes before the
    // channel is closed.
    const juce::ScopedLock sl (lock);
    stop();
}

ElevatedSession& ElevatedSession::getInstance()
{
    // Function-local static: created on the first call and destroyed at program exit, when its
    // destructor runs stop().
    static ElevatedSession instance;
    return instance;
}

int ElevatedSession::start()
{
    // An open pipe with a running process is reused; anything less is torn down and started
    // afresh.
    if (pipe != nullptr && process != nullptr && process->isRunning())
        return 0;

    stop();

    // A new random socket name and token for each start, so a greeting from another session cannot
    // match this one.
    const auto name = "elevated_session_" + platform::randomUuidHex();
    const auto token = platform::randomUuidHex();

    const auto folder = platform::runtimeFolder();
    // Without a runtime folder there is nowhere to put the socket.
    if (folder == juce::File())
        return 1;

    juce::String error;
    auto listener = platform::SocketListener::create (folder.getChildFile (name), error);
    if (listener == nullptr)
    {
        Tamsor::Logging::logMessage ("Elevated session: " + error, Tamsor::LogLevel::err);
        return 1;
    }

    // The socket path and token become the two tokens after the flag, which processCommandLine()
    // reads back.
    auto outcome = launcher->launch (platform::executableFile(),
                                     { "--elevatedsession", listener->getPath().getFullPathName(), token });
    if (outcome.status == platform::ElevationLauncher::Status::declined)
        return 2;
    if (outcome.status != platform::ElevationLauncher::Status::started || outcome.process == nullptr)
    {
        if (outcome.error.isNotEmpty())
            Tamsor::Logging::logMessage ("Elevated session: " + outcome.error, Tamsor::LogLevel::err);
        return 3;
    }

    auto started = std::move (outcome.process);
    const auto startTime = juce::Time::getMillisecondCounter();

    // The wait for the connection includes the time the user needs for the
    // password prompt, when there is one.
    auto result = platform::SocketListener::AcceptResult::failed;
    auto connection = listener->acceptOne (launcher->getPromptAllowanceMs() + greetingTimeoutMs,
                                           started.get(), result);
    // Only the one accepted connection is served, so the listener is dropped as soon as acceptOne
    // returns.
    listener.reset();

    if (connection == nullptr)
    {
        // peerEnded means the process ended before connecting; the launcher maps its exit code to
        // a start() result.
        if (result == platform::SocketListener::AcceptResult::peerEnded)
            return launcher->resultForEarlyExit (started->getExitCode());
        // Started, but it never greeted: it is not left behind.
        started->terminate();
        return 1;
    }

    // Only a peer running as the elevated user is accepted; any other peer is refused and the
    // started instance is ended.
    if (connection->getPeerUid() != launcher->getElevatedUid())
    {
        Tamsor::Logging::logMessage ("Elevated session: refused a peer of user " + juce::String (connection->getPeerUid()),
                                     Tamsor::LogLevel::err);
        connection.reset();
        started->terminate();
        return 1;
    }

    pipe = std::move (connection);
    process = std::move (started);
    readBuffer.clear();

    // The greeting wait gets what remains of the combined budget, capped at greetingTimeoutMs.
    // Example: allowance 60000, greeting 30000; after 70000 ms of accepting, left is 20000 and the
    // read waits 20000; after 10000 ms, left is 80000 and the read waits 30000.
    const auto waited = (int) (juce::Time::getMillisecondCounter() - startTime);
    const auto left = juce::jmax (0, launcher->getPromptAllowanceMs() + greetingTimeoutMs - waited);
    const auto greeting = readLine (juce::jmin (left, greetingTimeoutMs));
    // A missing, late or wrong greeting abandons the session: EXIT is sent, and the process is
    // given exitGraceMs and then terminated if it is still running.
    if (greeting != "HELLO " + token)
    {
        abandon();
        return 1;
    }
    return 0;
}

void ElevatedSession::abandon()
{
    // process is taken out first so stop() does not wait on it; abandon() waits itself and then
    // terminates.
    auto p = std::move (process);
    stop();
    if (p != nullptr && ! p->waitForExit (exitGraceMs))
        p->terminate();
}

void ElevatedSession::stop()
{
    if (pipe != nullptr)
    {
        // EXIT goes out before the close, so the elevated side reads a line that is not RUN and
        // leaves its loop.
        writeLine ("EXIT");
        pipe->close();
        pipe.reset();
    }
    if (process != nullptr)
    {
        // Waits up to exitGraceMs; unlike abandon(), it does not terminate the process afterwards.
        process->waitForExit (exitGraceMs);
        process.reset();
    }
    // Cleared so that a half line from one session never prefixes the next.
    readBuffer.clear();
}

juce::String ElevatedSession::readLine (int timeoutMs)
{
    if (pipe == nullptr)
        return {};
    return readLineFrom (*pipe, readBuffer, 512, timeoutMs, process.get());
}

bool ElevatedSession::writeLine (const juce::String& text)
{
    if (pipe == nullptr)
        return false;
    return writeLineTo (*pipe, text);
}

int ElevatedSession::runScript (const juce::String& script)
{
    if (const int r = start(); r != 0)
        return r;

    // Base64 keeps a multi-line script on a single protocol line.
    if (! writeLine ("RUN " + juce::Base64::toBase64 (script)))
    {
        stop();
        return 1;
    }

    for (;;)
    {
        // No time-out, so a long script is waited for as long as it runs; lines other than DONE
        // are skipped.
        const auto line = readLine (-1);
        if (line.isEmpty())
        {
            stop();
            return 1;
        }
        if (line.startsWith ("DONE"))
            return line.substring (4).trim().getIntValue() != 0 ? 1 : 0;
    }
}

bool ElevatedSession::processCommandLine (juce::String commandLine)
{
    if (! commandLine.contains ("--elevatedsession"))
        return false;

    juce::StringArray tokens;
    // Tokens are taken after the first "--elevatedsession"; quotes keep a socket path with spaces
    // together as one token.
    tokens.addTokens (commandLine.fromFirstOccurrenceOf ("--elevatedsession", false, false), " ", "\"");
    tokens.removeEmptyStrings (true);

    if (tokens.size() >= 2)
    {
        // A relative path is resolved against the working directory; an absolute one stands as
        // given.
        const auto path = juce::File::getCurrentWorkingDirectory().getChildFile (tokens[0].unquoted());
        const auto token = tokens[1];

        juce::String error;
        // Only the user who asked for this instance may hand it scripts.
        if (auto connection = platform::connectToSocket (path, platform::getInvokingUid(), error))
        {
            // Greets first, because start() on the main side rejects a session without this exact
            // line.
            writeLineTo (*connection, "HELLO " + token);

            std::string buffer;
            for (;;)
            {
                // 4096-byte reads and no time-out: the instance waits for the next command for as
                // long as the main side keeps the socket open.
                const auto line = readLineFrom (*connection, buffer, 4096, -1, nullptr);
                if (! line.startsWith ("RUN "))
                    break;

                // Exit code 1 also stands for a RUN payload that is not valid Base64, in which
                // case the script is not run.
                int exitCode = 1;
                juce::MemoryOutputStream decoded;
                if (juce::Base64::convertFromBase64 (decoded, line.substring (4)))
                    exitCode = platform::script::runScript (decoded.getMemoryBlock());

                writeLineTo (*connection, "DONE " + juce::String (exitCode));
            }
            connection->close();
        }
    }

    // Reached in every case, including too few tokens or a failed connection.
    quitMessageLoop();
    return true;
}
