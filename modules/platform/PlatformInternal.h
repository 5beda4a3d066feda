#pragma once

// Helpers shared by the platform sources; not part of the platform interface.

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>

namespace platform::detail
{
    /** The variable's value, or nothing when it is unset or empty. */
    std::optional<std::string> getEnv (const char* name);

    /** An absolute juce::File for a path; relative paths are taken from the working directory. */
    juce::File fileFromPath (const std::string& path);

    juce::File envFolder (const char* name, const std::function<juce::File()>& fallback);

    juce::File ensurePrivateFolder (const std::string& base, const std::string& name);
}
