/*
 * Shows desktop notifications through a platform notification backend and keeps a list of the ids
 * of toasts still on screen. WinToast turns a ToastTemplate into a platform::Notification, stores
 * it in its map under a random id and hands it to the backend, while Util::setEventHandlers routes
 * the backend's events to the toast's handler. showNotification sets up the process-wide instance
 * on first use, shows a two-line toast and records its id. ToastHandler::toastDismissed removes
 * the id again. Both sides take the list's lock, so a dismissal that arrives before the id is
 * recorded keeps the id off the list.
 */
#include "Toasts.h"

#include "DesktopNotifications.h"
#include "SecureRandom.h"

#include <algorithm>
#include <mutex>

namespace
{
    /** The shown-toast list with its own lock. It is created before the toast
        instance, so it outlives it at exit. */
    struct ShownToasts
    {
        std::mutex lock;
        std::vector<juce::int64> ids;
    };

    ShownToasts& shownToasts()
    {
        static ShownToasts list;
        return list;
    }

    /** This build's date as eight digits, year, month, day. */
    juce::String buildDate()
    {
        static const char* months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
        // For a day below ten the compiler pads with a space, so the day field is trimmed. A month
        // name that matches nothing leaves month at 1.
        const juce::String date (__DATE__); // "Mmm dd yyyy"
        int month = 1;
        for (int i = 0; i < 12; ++i)
            if (date.startsWith (months[i]))
                month = i + 1;
        const int day = date.substring (4, 6).trim().getIntValue();
        const int year = date.substring (7).trim().getIntValue();
        // Each part is padded with zeros, so month 3 and day 5 come out as "03" and "05", and the
        // result always has eight digits for a four-digit year.
        return juce::String (year).paddedLeft ('0', 4) + juce::String (month).paddedLeft ('0', 2)
             + juce::String (day).paddedLeft ('0', 2);
    }
}

namespace WinToastLib
{
    //==========================================================================
    int ToastTemplate::textFieldsCount (int type)
    {
        static const int counts[] = { 1, 2, 2, 3, 1, 2, 2, 3 };
        // A type outside 0 to 7 gets no text lines, so setTextField then ignores every index.
        return type >= 0 && type < 8 ? counts[type] : 0;
    }

    ToastTemplate::ToastTemplate (int type)
        : texts ((size_t) textFieldsCount (type)), templateType (type)
    {
    }

    void ToastTemplate::setTextField (const juce::String& text, int index)
    {
        // An index past the type's line count is dropped without notice.
        if (index >= 0 && index < (int) texts.size())
            texts[(size_t) index] = text;
    }

    bool loadRuntimeFunctions (platform::NotificationBackend& backend)
    {
        return backend.isSupported();
    }

    //==========================================================================
    WinToast::WinToast (std::unique_ptr<platform::NotificationBackend> b)
        : backend (std::move (b))
    {
        loadRuntimeFunctions (*backend);
    }

    WinToast::~WinToast()
    {
        // Clearing here drops the stored notifications while the backend still exists; left to
        // member destruction, the backend would go first, since it is declared last.
        notifications.clear();
    }

    WinToast& WinToast::instance()
    {
        // Touching the list first constructs it before the static instance, so it is destroyed
        // after the instance at exit.
        shownToasts();
        static WinToast toasts (platform::createDesktopNotificationBackend());
        return toasts;
    }

    juce::String WinToast::buildAppUserModelId (const juce::String& company, const juce::String& product,
                                                const juce::String& subProduct, const juce::String& version)
    {
        // The version is used only with a sub-product: company "A", product "B" and an empty
        // sub-product give "A.B" whatever the version is.
        auto id = company + "." + product;
        if (subProduct.isNotEmpty())
        {
            id << "." << subProduct;
            if (version.isNotEmpty())
                id << "." << version;
        }
        return id;
    }

    bool WinToast::isInitialized() const { return initialized; }

    bool WinToast::initialize (int* error)
    {
        auto fail = [error] (int code) { if (error != nullptr) *error = code; return false; };
        // A failed attempt, including a repeated one, leaves the instance uninitialised.
        initialized = false;
        if (error != nullptr)
            *error = NoError;

        if (! backend->isSupported())
            return fail (SystemNotSupported);
        if (appUserModelId.isEmpty() || appName.isEmpty())
            return fail (InvalidParameters);
        // Only the negative ShortcutResult codes count as failures; unchanged, changed and created
        // all pass.
        if (createShortcut() < 0)
            return fail (ShellLinkNotCreated);
        if (! backend->setApplicationId (appUserModelId))
            return fail (InvalidAppUserModelID);

        initialized = true;
        return true;
    }

    int WinToast::createShortcut()
    {
        if (appUserModelId.isEmpty() || appName.isEmpty())
            return ShortcutMissingParameters;
        if (! backend->isSupported())
            return ShortcutIncompatibleOS;
        return backend->createShortcut (appName, appUserModelId);
    }

    juce::int64 WinToast::showToast (const ToastTemplate& toast, IWinToastHandler* handler, int* error)
    {
        // The raw handler is adopted by a shared_ptr, so the caller must not delete it or hand
        // over one that is already owned elsewhere.
        return showToast (toast, std::shared_ptr<IWinToastHandler> (handler), error);
    }

    juce::int64 WinToast::showToast (const ToastTemplate& toast, std::shared_ptr<IWinToastHandler> handler, int* error)
    {
        if (error != nullptr)
            *error = NoError;
        if (! initialized)
        {
            if (error != nullptr) *error = NotInitialized;
            return -1;
        }
        if (handler == nullptr)
        {
            if (error != nullptr) *error = InvalidHandler;
            return -1;
        }
        if (! backend->openNotifier())
            return -1;

        auto n = std::make_shared<platform::Notification>();
        n->appName = appName;
        n->desktopEntry = appName;
        // The first text line becomes the title and the rest are joined with newlines. A type-3
        // template with three lines gives a title and a two-line body.
        if (! toast.texts.empty())
            n->title = toast.texts.front();
        juce::StringArray bodyLines;
        for (size_t i = 1; i < toast.texts.size(); ++i)
            bodyLines.add (toast.texts[i]);
        n->body = bodyLines.joinIntoString ("\n");
        n->actionLabels = toast.actionLabels;
        n->soundFile = toast.soundFile;
        n->soundMode = toast.soundMode;
        if (toast.templateType <= 3)
            n->imageFile = toast.imageFile;

        juce::int64 expiry = 0;
        if (toast.expiresAfterMs > 0)
        {
            n->expiresAfterMs = toast.expiresAfterMs;
            // The expiry is an absolute time in milliseconds. It stays 0 when there is no limit,
            // which the dismissal handler reads as no expiry.
            expiry = juce::Time::currentTimeMillis() + toast.expiresAfterMs;
        }

        Util::setEventHandlers (*n, handler, expiry);

        // A fresh random 32-bit id, as the first field of a new GUID would be.
        juce::int64 id = 0;
        // Ids are drawn until one is unused. Because they come from 32 unsigned bits they are
        // never negative, so -1 stays free to mean failure.
        do
        {
            juce::uint32 r = 0;
            platform::secureRandomBytes (&r, sizeof (r));
            id = (juce::int64) r;
        }
        while (notifications.count (id) != 0);

        notifications[id] = n;
        // The toast keeps its id and map entry even when the backend does not display it. Only the
        // error code reports that.
        if (! backend->show (n) && error != nullptr)
            *error = NotDisplayed;
        return id;
    }

    bool WinToast::hideToast (juce::int64 id)
    {
        if (! initialized)
            return false;
        auto it = notifications.find (id);
        if (it == notifications.end())
            return false;
        if (! backend->openNotifier())
            return false;
        // The shared_ptr is copied before the map entry is erased, which keeps the notification
        // alive for the backend's hide call.
        auto n = it->second;
        notifications.erase (it);
        return backend->hide (n);
    }

    void WinToast::clear()
    {
        if (! backend->openNotifier())
            return;
        // The map is moved out and then cleared, which leaves the member empty, whatever state the
        // move leaves behind.
        auto all = std::move (notifications);
        notifications.clear();
        for (auto& [id, n] : all)
            backend->hide (n);
    }
}

//==============================================================================
namespace Util
{
    void setEventHandlers (platform::Notification& n, std::shared_ptr<WinToastLib::IWinToastHandler> handler, juce::int64 expiry)
    {
        n.onActivated = [handler] (const juce::String& arguments)
        {
            // The arguments are read as an action index; text that is not a number yields 0.
            if (arguments.isNotEmpty())
                handler->toastActivated (arguments.getIntValue());
            else
                handler->toastActivated();
        };
        n.onDismissed = [handler, expiry] (int reason)
        {
            // A user close at or after the expiry is reported as timed out. With the expiry at
            // time T, a close at T+1 becomes TimedOut, while one at T-1 stays UserCanceled.
            if (reason == WinToastLib::IWinToastHandler::UserCanceled && expiry > 0
                && juce::Time::currentTimeMillis() >= expiry)
                reason = WinToastLib::IWinToastHandler::TimedOut;
            handler->toastDismissed (reason);
        };
        n.onFailed = [handler] { handler->toastFailed(); };
    }
}

//==============================================================================
namespace Tamsor
{
    void ToastHandler::toastDismissed (int) const
    {
        auto& list = shownToasts();
        std::lock_guard<std::mutex> g (list.lock);
        dismissed = true;
        // Removal happens under the lock that showNotification holds while it records the id. A
        // dismissal that comes before recording only sets the flag and removes nothing.
        list.ids.erase (std::remove (list.ids.begin(), list.ids.end(), toastId), list.ids.end());
    }

    std::vector<juce::int64> getShownToastIds()
    {
        auto& list = shownToasts();
        std::lock_guard<std::mutex> g (list.lock);
        return list.ids;
    }
}

void showNotification (WinToastLib::WinToast& toasts, const juce::String& appName,
                       const juce::String& title, const juce::String& message)
{
    if (! WinToastLib::loadRuntimeFunctions (toasts.getBackend()))
        return;

    if (! toasts.isInitialized())
    {
        toasts.setAppName (appName);
        // The id is built from the fixed company "Tamsor", the app name twice and the build date,
        // so each build registers its own id.
        toasts.setAppUserModelId (WinToastLib::WinToast::buildAppUserModelId ("Tamsor", appName, appName, buildDate()));
        toasts.initialize (nullptr);
    }
    if (! toasts.isInitialized())
        return;

    auto handler = std::make_shared<Tamsor::ToastHandler>();
    WinToastLib::ToastTemplate toast (5);
    toast.setTextField (title, 0);
    toast.setTextField (message, 1);

    const auto id = toasts.showToast (toast, handler, nullptr);
    if (id < 0)
        return;

    auto& list = shownToasts();
    std::lock_guard<std::mutex> g (list.lock);
    // The id is set under the same lock that toastDismissed takes. Either the dismissal already
    // ran and the toast is not listed, or it runs later and finds the id here.
    handler->toastId = id;
    // A toast dismissed before we got here is not listed at all.
    if (! handler->dismissed)
        list.ids.push_back (id);
}

void hideAllToasts (WinToastLib::WinToast& toasts)
{
    if (! toasts.isInitialized())
        return;

    std::vector<juce::int64> ids;
    {
        auto& list = shownToasts();
        std::lock_guard<std::mutex> g (list.lock);
        // The ids are taken out under the lock and hidden outside it, so a dismissal callback that
        // takes the lock is not held up by the backend's hide calls.
        ids.swap (list.ids);
    }
    for (auto id : ids)
        toasts.hideToast (id);
    // clear also hides any notification still in the instance's map that was never on this list.
    toasts.clear();
}

void showNotification (const juce::String& appName, const juce::String& title, const juce::String& message)
{
    showNotification (WinToastLib::WinToast::instance(), appName, title, message);
}

void hideAllToasts()
{
    hideAllToasts (WinToastLib::WinToast::instance());
}
