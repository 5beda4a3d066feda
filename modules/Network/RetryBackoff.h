#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace Tamsor
{
    /** How long to wait before trying a failed request again: exponential
        back-off with jitter. The wait after the n-th failed attempt is
        firstDelayMs doubled n - 1 times, at most maxDelayMs, and then spread
        at random over [1 - jitter, 1] of that, so that many transfers that
        failed together (a server outage) do not all come back at one moment.

        With the defaults the waits are about 0.5, 1, 2, 4 and 8 s: five
        attempts of one transfer span at least 5.6 s, and the next attempt
        never follows a failure at once. */
    struct RetryBackoff
    {
        int firstDelayMs = 500;
        int maxDelayMs = 8000;
        double jitter = 0.25;

        /** The wait after failedAttempts (1 or more) failures, for a random
            value in [0, 1). 0 for failedAttempts below 1. */
        int delayMs (int failedAttempts, double random01) const noexcept;

        /** The same with a random value of its own. */
        int delayMs (int failedAttempts) const;

        /** The shortest and longest wait after failedAttempts failures. */
        int shortestDelayMs (int failedAttempts) const noexcept { return delayMs (failedAttempts, 0.0); }
        int longestDelayMs (int failedAttempts) const noexcept;
    };

    /** Where waits between attempts take their time from. The program uses
        the real clock; a test passes its own, which can jump ahead, so that
        nothing waits real seconds. */
    struct RetryClock
    {
        /** Milliseconds on a clock that never goes back. */
        std::function<double()> nowMs;

        static RetryClock system();
    };
}
