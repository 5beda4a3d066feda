#pragma once

// Named, system-wide, manual-reset events shared by every process of the
// user, and a small private auto-reset event used to end waits.
//
// An event's "set" state is a file "<name>.set" in the events folder below
// the per-user runtime folder. Setting writes the file under a temporary name
// and renames it into place; resetting removes it. Waiters block in poll() on
// an inotify watch of the folder, so a waiter sees every set that happens
// while it waits, even one that is reset again before it gets to look.

#include <juce_core/juce_core.h>

namespace platform
{
    /** A private auto-reset event (an eventfd). */
    class LocalEvent
    {
    public:
        LocalEvent();
        ~LocalEvent();

        bool isValid() const noexcept { return fd >= 0; }

        /** Sets the event; a waiter (now or later) takes it. */
        void signal() noexcept;

        /** Waits up to timeoutMs (negative: no limit) for the event and resets it.
            True when it was signalled. */
        bool wait (int timeoutMs) noexcept;

        /** The descriptor that polls readable while the event is set. */
        int getDescriptor() const noexcept { return fd; }

        /** Resets the event without waiting; true when it was set. */
        bool consume() noexcept;

    private:
        int fd = -1;
        JUCE_DECLARE_NON_COPYABLE (LocalEvent)
    };

    class NamedEvent
    {
    public:
        /** A set state older than this is taken for the leftover of a sender
            that died while its event was set, and cleared. */
        static constexpr int defaultStaleAfterMs = 10000;

        /** Creates the event, or opens it when another process already uses
            the name. */
        explicit NamedEvent (const juce::String& name, int staleAfterMs = defaultStaleAfterMs);
        ~NamedEvent();

        /** False when the events folder cannot be created or used. */
        bool isValid() const noexcept { return valid; }

        bool set();
        bool reset();

        /** True while the event is set (a stale state is cleared and reads false). */
        bool isSet();

        enum class WaitResult { signalled, quit, timedOut, failed };

        /** Waits until the event is set, the quit event is signalled (it is
            then reset) or timeoutMs passes (negative: no limit). An event that
            is already set returns at once. Sets that happened before this call
            and are over already are not counted, except those since
            prepareWait() when this is the first wait after it. */
        WaitResult wait (LocalEvent* quit, int timeoutMs);

        /** Starts watching for sets now, so that a wait() that follows sees
            every set from this moment on. wait() does it when needed. */
        bool prepareWait() { return ensureWatch(); }

        const juce::String& getName() const noexcept { return name; }
        juce::File getStateFile() const;

        /** The folder holding the events' state files (created when missing). */
        static juce::File getEventsFolder();

        /** The file name used for an event name (without folder). */
        static juce::String stateFileNameFor (const juce::String& name);

    private:
        bool ensureWatch();
        void drainWatch();

        juce::String name;
        juce::File folder;
        std::string stateFileName;
        int staleAfterMs;
        bool valid = false;
        int inotifyFd = -1;
        bool freshWatch = false;
        alignas (8) char readBuffer[4096];

        JUCE_DECLARE_NON_COPYABLE (NamedEvent)
    };
}
