#pragma once

// A named lock that one process at a time may hold, kept as a locked file in
// the per-user runtime folder. The kernel drops the lock when the holder
// exits or crashes, so a stale file never blocks a later start.

#include <juce_core/juce_core.h>

namespace platform
{
    class InstanceLock
    {
    public:
        /** name becomes the file "<name>.lock" in runtimeFolder(). */
        explicit InstanceLock (const juce::String& name);
        ~InstanceLock();

        /** Takes the lock without waiting. False when another holder has it
            (in this or another process) or the file cannot be opened. True
            again when this object already holds it. */
        bool tryEnter();

        /** Gives the lock back; nothing when it is not held. */
        void exit();

        bool isHeld() const noexcept { return fd >= 0; }

        juce::File getFile() const;

    private:
        juce::String name;
        int fd = -1;

        JUCE_DECLARE_NON_COPYABLE (InstanceLock)
    };
}
