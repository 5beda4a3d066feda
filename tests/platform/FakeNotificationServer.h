#pragma once

// A small notification server of our own for the tests: it owns
// org.freedesktop.Notifications on a private bus, records what it is asked
// and sends the signals a desktop would send when told to.

#include <dbus/dbus.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvane::test
{
    class FakeNotificationServer
    {
    public:
        struct Shown
        {
            unsigned id = 0;
            std::string appName, summary, body;
            std::vector<std::string> actions;
            std::map<std::string, std::string> hints; // string and boolean hints as text
            int expireTimeout = 0;
        };

        /** Connects to the bus at address and takes the service name; answers
            GetCapabilities with capabilities. */
        explicit FakeNotificationServer (const std::string& address,
                                         std::vector<std::string> capabilities = { "body", "actions" });
        ~FakeNotificationServer();

        bool isServing() const noexcept { return serving; }

        std::vector<Shown> shown();
        std::vector<unsigned> closedByCall();
        /** How often GetCapabilities was asked. */
        int capabilityQueries() const noexcept { return capabilityCalls; }

        /** Sends NotificationClosed with the desktop's reason (1 expired, 2 by the user). */
        void close (unsigned id, unsigned reason);
        /** Sends ActionInvoked. */
        void invoke (unsigned id, const std::string& key);

    private:
        void run();
        static DBusHandlerResult handle (DBusConnection*, DBusMessage*, void*);

        DBusConnection* connection = nullptr;
        std::thread thread;
        std::atomic<bool> stopping { false };
        bool serving = false;
        std::mutex lock;
        std::vector<Shown> shownList;
        std::vector<unsigned> closedList;
        std::vector<std::function<void()>> queued; // run on the server's thread
        unsigned nextId = 1;
        std::vector<std::string> capabilityList;
        std::atomic<int> capabilityCalls { 0 };
    };

    /** A private session bus (dbus-daemon) for the lifetime of the object. */
    class PrivateBus
    {
    public:
        explicit PrivateBus (const std::string& folder);
        ~PrivateBus();
        const std::string& address() const noexcept { return busAddress; }

    private:
        struct Impl;
        std::unique_ptr<Impl> impl;
        std::string busAddress;
    };
}
