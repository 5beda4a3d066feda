#pragma once

// Registry values, kept in JSON files keyed by the Windows key path. User
// scope: the roaming application data folder's "Tamsor/registry.json";
// machine scope: the common application data folder's. Key paths and value
// names are matched ignoring case, as the registry does.

#include <juce_core/juce_core.h>

#include <optional>

namespace Tamsor
{
    enum class RegistryScope { user, machine };

    juce::File registryFile (RegistryScope scope);

    /** The string value, or nothing when the key or value is missing or the
        stored value is not a string. */
    std::optional<juce::String> getRegistryValue (RegistryScope scope, const juce::String& keyPath,
                                                  const juce::String& valueName);

    /** Stores a string value (creating the file and key), written atomically
        under a file lock. False when the file cannot be written. With
        waitForDisk false the file is handed to the system and synced in the
        background (platform::syncPendingFiles waits for it). */
    bool setRegistryValue (RegistryScope scope, const juce::String& keyPath,
                           const juce::String& valueName, const juce::String& value, bool waitForDisk = true);
}
