/*
 * Drives the toast layer against a fake desktop backend that records shortcuts and shown and
 * hidden notifications, and lets each test fire the desktop's events by hand. The Toasts fixture
 * hands a FakeBackend to a WinToast and keeps a raw pointer to it, so a test can change the
 * backend's answers and inspect its records afterwards. The list of shown toast ids is read
 * through a free function and persists across WinToast objects, so the fixture empties it through
 * hideAllToasts on construction and on destruction. Handlers append each event to a shared log
 * that the test reads through its own copy of the pointer.
 */
#include "Toasts.h"

#include "DesktopNotifications.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
    /** Records what the toast code asks of the desktop; events are fired by hand. */
    struct FakeBackend : platform::NotificationBackend
    {
        // Each flag sets what the matching backend call reports, so a test can fail one step of
        // initialisation or display at a time.
        bool supported = true;
        // In InitialisationErrors a negative result fails the shortcut step (-4 gives
        // ShellLinkNotCreated), while 0, 1 and 2 let initialisation go on.
        int shortcutResult = 2;
        bool appIdAccepted = true;
        bool showAccepted = true;

        juce::StringArray shortcuts;  // "name|id"
        // Held as shared pointers so a test can fire onDismissed, onActivated or onFailed on a
        // notification after showToast has returned.
        std::vector<std::shared_ptr<platform::Notification>> shown;
        std::vector<std::shared_ptr<platform::Notification>> hidden;

        bool isSupported() override { return supported; }
        int createShortcut (const juce::String& name, const juce::String& id) override { shortcuts.add (name + "|" + id); return shortcutResult; }
        bool setApplicationId (const juce::String&) override { return appIdAccepted; }
        bool openNotifier() override { return supported; }
        bool show (const std::shared_ptr<platform::Notification>& n) override { shown.push_back (n); return showAccepted; }
        bool hide (const std::shared_ptr<platform::Notification>& n) override
        {
            hidden.push_back (n);
            // Because the dismissal fires inside hide, the toast code sees its own close reported
            // while it is still hiding; the last test counts hidden entries to check that nothing
            // is hidden twice.
            if (n->onDismissed)
                n->onDismissed (1); // the desktop reports the close, here on the calling thread
            return true;
        }
    };

    struct Toasts
    {
        Toasts()
        {
            // The raw pointer is taken before ownership moves into the WinToast, and it stays
            // valid for as long as toasts lives, which is the fixture's whole lifetime.
            auto b = std::make_unique<FakeBackend>();
            backend = b.get();
            toasts = std::make_unique<WinToastLib::WinToast> (std::move (b));
            hideAllToasts (*toasts); // leave no ids of other tests behind
        }

        ~Toasts()
        {
            hideAllToasts (*toasts);
        }

        FakeBackend* backend = nullptr;
        std::unique_ptr<WinToastLib::WinToast> toasts;
    };

    // The log sits behind a shared pointer so a test can keep a copy and read it however the
    // handler object is later disposed of.
    struct RecordingHandler : WinToastLib::IWinToastHandler
    {
        // The methods are const yet still append, because constness covers the pointer and not the
        // array it points to.
        void toastActivated (int index) const override { log->add ("action " + juce::String (index)); }
        void toastActivated() const override { log->add ("clicked"); }
        void toastDismissed (int reason) const override { log->add ("dismissed " + juce::String (reason)); }
        void toastFailed() const override { log->add ("failed"); }
        std::shared_ptr<juce::StringArray> log = std::make_shared<juce::StringArray>();
    };
}

TEST (Toasts, AppIdAndTemplateSizes)
{
    using WinToastLib::WinToast;
    // An empty third part drops the fourth part as well, while an empty fourth part only leaves
    // itself off.
    EXPECT_EQ (WinToast::buildAppUserModelId ("Tamsor", "Halvane", "", "20260101"), "Tamsor.Halvane");
    EXPECT_EQ (WinToast::buildAppUserModelId ("Tamsor", "Halvane", "Sub", ""), "Tamsor.Halvane.Sub");
    EXPECT_EQ (WinToast::buildAppUserModelId ("Tamsor", "Halvane", "Sub", "2"), "Tamsor.Halvane.Sub.2");

    // Expected count of text fields for template types 0 to 7; the second four repeat the first
    // four.
    const int lines[] = { 1, 2, 2, 3, 1, 2, 2, 3 };
    for (int type = 0; type < 8; ++type)
        EXPECT_EQ ((int) WinToastLib::ToastTemplate (type).texts.size(), lines[type]) << type;
}

TEST (Toasts, NoNotificationServiceMeansNothingAtAll)
{
    Toasts t;
    // With the service unsupported, showNotification must stop before creating a shortcut or
    // asking the backend to show anything.
    t.backend->supported = false;
    showNotification (*t.toasts, "Tamsor Halvane", "Download Complete", "Omnia");
    EXPECT_FALSE (t.toasts->isInitialized());
    EXPECT_TRUE (t.backend->shortcuts.isEmpty());
    EXPECT_TRUE (t.backend->shown.empty());
}

TEST (Toasts, FirstToastSetsUpTheShortcutAndShowsTitleAndMessage)
{
    Toasts t;
    showNotification (*t.toasts, "Tamsor Halvane", "Download Complete", "Omnia Strings");
    showNotification (*t.toasts, "Tamsor Halvane", "Download Complete", "Omnia Keys");

    // The second notification reuses the first initialisation: one shortcut although two toasts
    // were shown.
    ASSERT_EQ (t.backend->shortcuts.size(), 1); // initialised once
    // The recorded entry is name|id, so the id is everything after the first bar; it holds a fixed
    // prefix, the app name twice and an eight-digit numeric last part.
    const auto id = t.backend->shortcuts[0].fromFirstOccurrenceOf ("|", false, false);
    EXPECT_TRUE (id.startsWith ("Tamsor.Tamsor Halvane.Tamsor Halvane.")) << id;
    EXPECT_EQ (id.fromLastOccurrenceOf (".", false, false).length(), 8);
    EXPECT_TRUE (id.fromLastOccurrenceOf (".", false, false).containsOnly ("0123456789"));

    ASSERT_EQ (t.backend->shown.size(), 2u);
    EXPECT_EQ (t.backend->shown[0]->title, "Download Complete");
    EXPECT_EQ (t.backend->shown[0]->body, "Omnia Strings");
    EXPECT_EQ (t.backend->shown[0]->appName, "Tamsor Halvane");
    // Both toasts are still open, so both ids are listed.
    EXPECT_EQ (Tamsor::getShownToastIds().size(), 2u);
}

TEST (Toasts, InitialisationErrors)
{
    // Each row sets the backend's answers and the app name and names the error initialize must
    // report; initialize returns true only when that error is NoError.
    struct Case { const char* label; bool supported; int shortcut; bool appId; const char* name; int error; };
    const Case cases[] = {
        { "not supported", false, 2, true, "App", WinToastLib::WinToast::SystemNotSupported },
        { "no name", true, 2, true, "", WinToastLib::WinToast::InvalidParameters },
        { "shortcut failed", true, -4, true, "App", WinToastLib::WinToast::ShellLinkNotCreated },
        { "app id refused", true, 0, false, "App", WinToastLib::WinToast::InvalidAppUserModelID },
        { "fine", true, 1, true, "App", WinToastLib::WinToast::NoError },
    };
    for (auto& c : cases)
    {
        Toasts t;
        t.backend->supported = c.supported;
        t.backend->shortcutResult = c.shortcut;
        t.backend->appIdAccepted = c.appId;
        t.toasts->setAppName (c.name);
        t.toasts->setAppUserModelId ("Tamsor.App");
        int error = -1;
        // error starts at -1, so a path that never writes it fails the comparison, including for
        // the NoError row.
        EXPECT_EQ (t.toasts->initialize (&error), c.error == 0) << c.label;
        EXPECT_EQ (error, c.error) << c.label;
    }
}

TEST (Toasts, ShowToastErrorsAndEvents)
{
    Toasts t;
    WinToastLib::ToastTemplate toast (5);
    toast.setTextField ("Title", 0);
    int error = -1;
    EXPECT_EQ (t.toasts->showToast (toast, new RecordingHandler(), &error), -1);
    EXPECT_EQ (error, WinToastLib::WinToast::NotInitialized);

    t.toasts->setAppName ("App");
    t.toasts->setAppUserModelId ("Tamsor.App");
    ASSERT_TRUE (t.toasts->initialize());
    // The cast makes the call resolve to the overload that takes an IWinToastHandler pointer.
    EXPECT_EQ (t.toasts->showToast (toast, (WinToastLib::IWinToastHandler*) nullptr, &error), -1);
    EXPECT_EQ (error, WinToastLib::WinToast::InvalidHandler);
    // An id that was never handed out cannot be hidden.
    EXPECT_FALSE (t.toasts->hideToast (12345));

    // Refused by the desktop: reported, yet the id is handed out.
    t.backend->showAccepted = false;
    const auto refused = t.toasts->showToast (toast, new RecordingHandler(), &error);
    EXPECT_GE (refused, 0);
    EXPECT_EQ (error, WinToastLib::WinToast::NotDisplayed);
    t.backend->showAccepted = true;

    // Closed by the user before, at and after the expiry; actions and clicks.
    auto* handler = new RecordingHandler();
    auto log = handler->log;
    // A long expiry keeps the following events well before it, so reason 0 reaches the handler
    // unchanged.
    toast.expiresAfterMs = 60000;
    ASSERT_GE (t.toasts->showToast (toast, handler, &error), 0);
    auto& n = *t.backend->shown.back();
    n.onDismissed (0);
    // An action argument "2" arrives as action 2, and an empty argument as a plain click.
    n.onActivated ("2");
    n.onActivated ({});
    n.onFailed();

    auto* quick = new RecordingHandler();
    auto quickLog = quick->log;
    // With a 1 ms expiry and a 20 ms sleep, the close reported with reason 0 comes after the
    // expiry and reaches the handler as reason 2, while reason 1 is passed on as it is.
    toast.expiresAfterMs = 1;
    ASSERT_GE (t.toasts->showToast (toast, quick, &error), 0);
    juce::Thread::sleep (20);
    t.backend->shown.back()->onDismissed (0);
    t.backend->shown.back()->onDismissed (1);

    EXPECT_EQ (log->joinIntoString (","), "dismissed 0,action 2,clicked,failed");
    EXPECT_EQ (quickLog->joinIntoString (","), "dismissed 2,dismissed 1");
}

TEST (Toasts, DismissedToastsLeaveTheListAndHideAllHidesTheRest)
{
    Toasts t;
    showNotification (*t.toasts, "Tamsor Halvane", "Download Complete", "one");
    showNotification (*t.toasts, "Tamsor Halvane", "Download Complete", "two");
    ASSERT_EQ (t.backend->shown.size(), 2u);

    // Firing the dismissal removes that toast's id from the shown list, leaving only the second.
    t.backend->shown[0]->onDismissed (0); // closed by the user
    EXPECT_EQ (Tamsor::getShownToastIds().size(), 1u);

    // The listed toast is hidden first, which is why "two" leads the hidden records.
    hideAllToasts (*t.toasts);
    EXPECT_TRUE (Tamsor::getShownToastIds().empty());
    // The listed toast is hidden by its id; clear() then closes what the
    // toast object still holds (the one the user closed), and nothing twice.
    ASSERT_EQ (t.backend->hidden.size(), 2u);
    EXPECT_EQ (t.backend->hidden[0]->body, "two");
    EXPECT_EQ (t.backend->hidden[1]->body, "one");

    // A second call finds nothing listed or held, so no further hide is recorded.
    hideAllToasts (*t.toasts);
    EXPECT_EQ (t.backend->hidden.size(), 2u);
}
