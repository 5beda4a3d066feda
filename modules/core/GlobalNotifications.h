#pragma once

// Named notifications between this program and the maker's plug-ins running
// in other processes. A notification carries no payload: sending one holds a
// shared named event set for 500 ms (a pulse); a listener runs its callback on
// the message thread once for each pulse it sees.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace Tamsor
{
    class GlobalNotifications
    {
    public:
        GlobalNotifications();
        /** Waits for running pulses to end and stops every listener. */
        ~GlobalNotifications();

        /** Pulses the named event; returns at once. A send while a pulse of the
            same name is under way adds nothing to it. */
        void send (const juce::String& name);

        /** Listens for the name; replaces a listener of the same name. */
        void addListener (const juce::String& name, std::function<void()> callback);

        /** Stops listening for the name. A callback already posted to the
            message thread is still delivered. */
        void removeListener (const juce::String& name);

        /** Tests: runs on a listener's thread each time it has seen a pulse,
            before its callback is posted. Set while no listener is added. */
        static void setListenerHookForTests (std::function<void()> hook);

        class Impl;

    private:
        std::unique_ptr<Impl> impl;

        JUCE_DECLARE_NON_COPYABLE (GlobalNotifications)
    };
}
