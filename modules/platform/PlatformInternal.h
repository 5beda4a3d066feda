#pragma once

// Helpers shared by the platform sources; not part of the platform interface.

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <time.h>

namespace platform::detail
{
    /** The variable's value, or nothing when it is unset or empty. */
    std::optional<std::string> getEnv (const char* name);

    /** An absolute juce::File for a path; relative paths are taken from the working directory. */
    juce::File fileFromPath (const std::string& path);

    juce::File envFolder (const char* name, const std::function<juce::File()>& fallback);

    juce::File ensurePrivateFolder (const std::string& base, const std::string& name);

    /** Notes for lastFailureWasNameTooLong what the last file operation of
        this thread ended with (an errno value, 0 for success). */
    void noteFileFailure (int error) noexcept;

    /** True when limitNamesBelowForTests refuses a name of the path (a
        NUL-terminated absolute path); false at once when no limit is set. */
    bool nameRefusedForTests (const char* path);

    /** Milliseconds on the monotonic clock (deadlines that a clock change cannot move). */
    inline juce::int64 monotonicMs() noexcept
    {
        timespec ts {};
        ::clock_gettime (CLOCK_MONOTONIC, &ts);
        return (juce::int64) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    }

    /** A poll() timeout for a deadline on the monotonic clock: -1 for none (deadline < 0),
        else the milliseconds left, never negative. */
    inline int remainingMs (juce::int64 deadline) noexcept
    {
        if (deadline < 0)
            return -1;
        return (int) juce::jlimit ((juce::int64) 0, (juce::int64) 0x7fffffff, deadline - monotonicMs());
    }
}
