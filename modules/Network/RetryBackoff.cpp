/*
 * Computes retry waits: a doubled, capped base delay scaled by jitter from a given random value,
 * so tests can pass fixed values; the one-argument form draws from a per-thread generator.
 */
#include "RetryBackoff.h"

#include <algorithm>
#include <cmath>

namespace Tamsor
{
    namespace
    {
        double fullDelayMs (const RetryBackoff& b, int failedAttempts) noexcept
        {
            // Doubling stops at the cap long before the exponent could overflow.
            double delay = std::max (0, b.firstDelayMs);
            for (int i = 1; i < failedAttempts && delay < b.maxDelayMs; ++i)
                delay *= 2.0;
            return std::min (delay, (double) std::max (0, b.maxDelayMs));
        }
    }

    int RetryBackoff::delayMs (int failedAttempts, double random01) const noexcept
    {
        if (failedAttempts < 1)
            return 0;

        const auto full = fullDelayMs (*this, failedAttempts);
        // Both values are clamped to [0, 1]. With jitter 0.25 and a full delay of 2000 ms, r 0
        // gives 1500, r 0.5 gives 1750 and r 1 gives 2000.
        const auto spread = std::clamp (jitter, 0.0, 1.0);
        const auto r = std::clamp (random01, 0.0, 1.0);
        return (int) std::lround (full * (1.0 - spread + spread * r));
    }

    int RetryBackoff::delayMs (int failedAttempts) const
    {
        thread_local juce::Random random;
        return delayMs (failedAttempts, random.nextDouble());
    }

    int RetryBackoff::longestDelayMs (int failedAttempts) const noexcept
    {
        return delayMs (failedAttempts, 1.0);
    }

    RetryClock RetryClock::system()
    {
        return { [] { return juce::Time::getMillisecondCounterHiRes(); } };
    }
}
