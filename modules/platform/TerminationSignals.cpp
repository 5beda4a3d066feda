/*
 * Hands SIGTERM and SIGINT to the message thread through a self-pipe. The handler writes the
 * signal number into a non-blocking pipe, the event loop calls readPipe when the reading end polls
 * readable, and readPipe passes the number to the callback. The pipe descriptors and the count of
 * received signals are file-level state shared by the handler and the object, so only one object
 * may exist at a time.
 */
#include "TerminationSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// Keeps the header's numbers equal to the system's, so callers can compare them with what the
// callback receives.
static_assert (platform::TerminationSignals::terminate == SIGTERM && platform::TerminationSignals::interrupt == SIGINT);

namespace platform
{
    namespace
    {
        // The self-pipe: the handler writes the signal's number, the message
        // loop reads it. Only async-signal-safe calls happen in the handler.
        int pipeRead = -1;
        int pipeWrite = -1;
        std::atomic<int> received { 0 };

        void onTerminationSignal (int sig)
        {
            // The write below can change errno, which belongs to whatever code the signal
            // interrupted. The atomic counter lets a second signal, even one that arrives during
            // the first handler, see a count above 0 and exit at once, with 143 for SIGTERM.
            const int savedErrno = errno;

            // The second one: whatever the first started is not waited for.
            if (received.fetch_add (1) > 0)
                ::_exit (128 + sig);

            const auto byte = (unsigned char) sig;
            // A failed write only loses this one notification; the handler does nothing further
            // with the result.
            [[maybe_unused]] const auto written = ::write (pipeWrite, &byte, 1);
            errno = savedErrno;
        }

        bool install (int sig, void (*handler) (int))
        {
            struct sigaction action {};
            action.sa_handler = handler;
            sigemptyset (&action.sa_mask);
            // SA_RESTART makes system calls interrupted by the signal resume instead of failing
            // with EINTR; no other signal is blocked while the handler runs.
            action.sa_flags = SA_RESTART;
            return ::sigaction (sig, &action, nullptr) == 0;
        }
    }

    TerminationSignals::TerminationSignals (std::function<void (int)> onSignal) : callback (std::move (onSignal))
    {
        jassert (pipeRead < 0);   // one at a time
        int fds[2] = { -1, -1 };
        // Non-blocking so readPipe's loop ends when the pipe is empty, and close-on-exec so child
        // processes do not inherit it. When this fails no handler is installed and isActive stays
        // false.
        if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;

        pipeRead = fds[0];
        pipeWrite = fds[1];
        // Reset so each new object counts signals from zero.
        received = 0;

        // The reader is registered before the handlers are installed, so a signal caught at once
        // already has somewhere to go.
        juce::LinuxEventLoop::registerFdCallback (pipeRead, [this] (int) { readPipe(); });
        // If only the first install succeeds, SIGTERM keeps the handler while isActive reports
        // false.
        active = install (SIGTERM, onTerminationSignal) && install (SIGINT, onTerminationSignal);
    }

    TerminationSignals::~TerminationSignals()
    {
        // The default actions come back before the pipe is closed and its descriptors are reset.
        install (SIGTERM, SIG_DFL);
        install (SIGINT, SIG_DFL);

        if (pipeRead >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback (pipeRead);
            ::close (pipeRead);
            ::close (pipeWrite);
            pipeRead = pipeWrite = -1;
        }
    }

    void TerminationSignals::readPipe()
    {
        unsigned char bytes[16];
        for (;;)
        {
            // Reads until the pipe is empty; the non-blocking read then fails and ends the loop.
            const auto n = ::read (pipeRead, bytes, sizeof (bytes));
            if (n <= 0)
                return;
            // Only the first byte can be there: a second signal ends the process.
            if (callback)
                callback ((int) bytes[0]);
        }
    }

    juce::String TerminationSignals::nameOf (int signalNumber)
    {
        if (signalNumber == SIGTERM)
            return "SIGTERM";
        if (signalNumber == SIGINT)
            return "SIGINT";
        return "signal " + juce::String (signalNumber);
    }
}
