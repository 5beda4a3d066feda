#pragma once

// Desktop notifications: the org.freedesktop.Notifications service on the
// session D-Bus, and a .desktop launcher entry that carries the program's
// application id. The toast logic talks to NotificationBackend only, so it
// can be tested with a fake one.

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace platform
{
    /** One notification: what it shows and whom it tells what became of it. */
    struct Notification
    {
        juce::String appName;
        juce::String desktopEntry;       // the launcher entry's id (file name without ".desktop")
        juce::String title;
        juce::String body;
        juce::StringArray actionLabels;  // one button each; activation reports the index
        juce::String imageFile;
        juce::String soundFile;
        int soundMode = 0;               // 0 default, 1 silent, 2 looping (shown as default)
        juce::int64 expiresAfterMs = 0;  // 0 or less: the server's default

        /** Called on the backend's own thread. The text is the action index in
            decimal, or empty for a click on the notification itself. */
        std::function<void (const juce::String& arguments)> onActivated;
        /** Called on the backend's own thread: 0 closed by the user, 1 hidden by
            the program, 2 expired. */
        std::function<void (int reason)> onDismissed;
        std::function<void()> onFailed;

        /** The id the notification server gave it; 0 until shown. */
        std::atomic<juce::uint32> serverId { 0 };
    };

    class NotificationBackend
    {
    public:
        virtual ~NotificationBackend() = default;

        /** True when notifications can be shown: a session bus is reachable
            and someone owns the notification service name. */
        virtual bool isSupported() = 0;

        /** Creates or updates the launcher entry named appName that carries
            appId: 2 created, 1 updated (it carried another id), 0 already
            right, -4 it could not be written. */
        virtual int createShortcut (const juce::String& appName, const juce::String& appId) = 0;

        /** Declares the application id of this process; false on failure. */
        virtual bool setApplicationId (const juce::String& appId) = 0;

        /** Makes sure a connection to the notification service exists. */
        virtual bool openNotifier() = 0;

        /** Shows the notification; false when the server refused or is gone. */
        virtual bool show (const std::shared_ptr<Notification>& notification) = 0;

        /** Closes a shown notification; false when that failed. */
        virtual bool hide (const std::shared_ptr<Notification>& notification) = 0;
    };

    /** The session-bus backend. */
    std::unique_ptr<NotificationBackend> createDesktopNotificationBackend();

    /** Where the launcher entry of appName lives:
        ($XDG_DATA_HOME, else ~/.local/share)/applications/<appName>.desktop */
    juce::File desktopShortcutFile (const juce::String& appName);

    /** The key of the launcher entry that holds the application id. */
    inline constexpr const char* desktopAppIdKey = "X-Tamsor-AppUserModelID";

    /** Creates or updates a launcher entry (results as createShortcut) that
        starts executable. */
    int writeDesktopShortcut (const juce::File& file, const juce::String& appName,
                              const juce::String& appId, const juce::File& executable);

    /** The Exec value for one program path, quoted as launcher entries want it. */
    juce::String desktopExecValue (const juce::String& programPath);
}
