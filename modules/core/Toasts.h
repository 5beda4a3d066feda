#pragma once

// Desktop notifications ("toasts"): a small toast library (WinToastLib) on
// top of the platform's notification backend, and the program's entry points
// showNotification and hideAllToasts with the list of shown toast ids.

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <vector>

namespace platform
{
    class NotificationBackend;
    struct Notification;
}

namespace WinToastLib
{
    /** The callbacks of one toast. They run on the backend's thread. */
    class IWinToastHandler
    {
    public:
        enum WinToastDismissalReason { UserCanceled = 0, ApplicationHidden = 1, TimedOut = 2 };

        virtual ~IWinToastHandler() = default;
        virtual void toastActivated (int actionIndex) const = 0;
        virtual void toastActivated() const = 0;
        virtual void toastDismissed (int reason) const = 0;
        virtual void toastFailed() const = 0;
    };

    /** The content of one toast. */
    class ToastTemplate
    {
    public:
        /** A template of the given type (0 to 7) with its number of empty text lines. */
        explicit ToastTemplate (int templateType);

        /** Text lines of a template type: 1, 2, 2, 3, 1, 2, 2, 3 for the types 0 to 7. */
        static int textFieldsCount (int templateType);

        void setTextField (const juce::String& text, int index);

        std::vector<juce::String> texts;
        juce::StringArray actionLabels;
        juce::String imageFile;     // types 0 to 3 only
        juce::String soundFile;
        juce::String attribution;
        juce::int64 expiresAfterMs = 0;
        int soundMode = 0;          // 0 default, 1 silent, 2 looping
        int templateType = 0;
        int displayDuration = 0;    // 0 system default, 1 short, 2 long
    };

    /** Whether the platform offers toasts at all. */
    bool loadRuntimeFunctions (platform::NotificationBackend& backend);

    class WinToast
    {
    public:
        enum WinToastError { NoError = 0, NotInitialized = 1, SystemNotSupported = 2, ShellLinkNotCreated = 3,
                             InvalidAppUserModelID = 4, InvalidParameters = 5, InvalidHandler = 6, NotDisplayed = 7 };

        enum ShortcutResult { ShortcutUnchanged = 0, ShortcutWasChanged = 1, ShortcutWasCreated = 2,
                              ShortcutMissingParameters = -1, ShortcutIncompatibleOS = -2,
                              ShortcutComInitFailure = -3, ShortcutCreateFailed = -4 };

        explicit WinToast (std::unique_ptr<platform::NotificationBackend> backend);
        virtual ~WinToast();

        /** The process-wide instance on the desktop's notification service. */
        static WinToast& instance();

        virtual bool initialize (int* error = nullptr);
        virtual bool isInitialized() const;
        virtual bool hideToast (juce::int64 id);
        /** Shows a toast and takes ownership of the handler; the toast's id,
            or -1 on failure. */
        virtual juce::int64 showToast (const ToastTemplate& toast, IWinToastHandler* handler, int* error = nullptr);
        virtual void clear();
        virtual int createShortcut();

        juce::int64 showToast (const ToastTemplate& toast, std::shared_ptr<IWinToastHandler> handler, int* error = nullptr);

        static juce::String buildAppUserModelId (const juce::String& company, const juce::String& product,
                                                 const juce::String& subProduct, const juce::String& version);

        void setAppName (const juce::String& name)          { appName = name; }
        void setAppUserModelId (const juce::String& id)     { appUserModelId = id; }
        const juce::String& getAppName() const noexcept     { return appName; }
        const juce::String& getAppUserModelId() const noexcept { return appUserModelId; }

        platform::NotificationBackend& getBackend() noexcept { return *backend; }

    private:
        bool initialized = false;
        juce::String appName;
        juce::String appUserModelId;
        std::map<juce::int64, std::shared_ptr<platform::Notification>> notifications;
        std::unique_ptr<platform::NotificationBackend> backend;

        JUCE_DECLARE_NON_COPYABLE (WinToast)
    };
}

namespace Util
{
    /** Routes the notification's events to the handler. A close by the user
        at or after the expiry (milliseconds since 1970; 0 for none) counts as
        timed out. */
    void setEventHandlers (platform::Notification& notification,
                           std::shared_ptr<WinToastLib::IWinToastHandler> handler,
                           juce::int64 expiry);
}

namespace Tamsor
{
    /** The program's handler: forgets its toast when it is dismissed. */
    class ToastHandler : public WinToastLib::IWinToastHandler
    {
    public:
        void toastActivated (int) const override {}
        void toastActivated() const override {}
        void toastDismissed (int reason) const override;
        void toastFailed() const override {}

        juce::int64 toastId = 0;
        /** Set once dismissed; guarded by the shown-toast list's lock. */
        mutable bool dismissed = false;
    };

    /** A copy of the ids of the toasts shown and not yet dismissed or hidden. */
    std::vector<juce::int64> getShownToastIds();
}

/** Shows one toast with the title and message (nothing when the desktop has
    no notification service). Message thread. */
void showNotification (const juce::String& appName, const juce::String& title, const juce::String& message);

/** Hides the toasts that showNotification showed and that are still shown. */
void hideAllToasts();

/** The same on a given toast instance. */
void showNotification (WinToastLib::WinToast& toasts, const juce::String& appName,
                       const juce::String& title, const juce::String& message);
void hideAllToasts (WinToastLib::WinToast& toasts);
