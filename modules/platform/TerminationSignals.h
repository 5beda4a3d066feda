#pragma once

// SIGTERM and SIGINT (a logout, a shutdown, Ctrl+C, a scheduler's stop)
// handed to the message thread, so that the program can end as it does when
// its window is closed instead of dying where it stands.

#include <juce_core/juce_core.h>

#include <functional>

namespace platform
{
    class TerminationSignals
    {
    public:
        /** Message thread, with the message loop's event loop running. Takes
            over SIGTERM and SIGINT for as long as the object lives: the first
            one of either calls onSignal on the message thread (from the
            message loop, never from the signal handler); a second one ends
            the process at once with 128 + its number. */
        explicit TerminationSignals (std::function<void (int signalNumber)> onSignal);

        /** Gives both signals back their default action. */
        ~TerminationSignals();

        /** False when the signals could not be taken over (the defaults stay). */
        bool isActive() const noexcept   { return active; }

        /** "SIGTERM", "SIGINT" or "signal <n>". */
        static juce::String nameOf (int signalNumber);

        static constexpr int terminate = 15;
        static constexpr int interrupt = 2;

    private:
        void readPipe();

        std::function<void (int)> callback;
        bool active = false;

        JUCE_DECLARE_NON_COPYABLE (TerminationSignals)
    };
}
