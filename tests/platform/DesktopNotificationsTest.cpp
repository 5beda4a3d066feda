/*
 * Tests the desktop notification backend against a fake notification server on a private D-Bus
 * session bus that each test starts for itself. The fixture removes the inherited
 * DBUS_SESSION_BUS_ADDRESS before each test and restores it afterwards, so a backend sees a bus
 * only once startBus has exported the sandboxed daemon's address. The tests cover when the backend
 * reports support, a notification shown and then hidden through the toast wrapper, body escaping
 * by server capability, the order and reasons of close and action callbacks, the launcher entry
 * writer, and quoting of the program path in an Exec value.
 */
#include "DesktopNotifications.h"
#include "Toasts.h"

#include "FakeNotificationServer.h"
#include "TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

using namespace halvane::test;

namespace
{
    // Each test starts with no session bus address, so the backend cannot reach the bus of the
    // machine running the tests; the value saved in SetUp is put back in TearDown.
    class DesktopNotificationsTest : public SandboxTest
    {
    protected:
        void SetUp() override
        {
            SandboxTest::SetUp();
            // The pointer from getenv may be invalidated by unsetenv, so the value is copied into
            // a std::string before the variable is removed.
            const char* old = std::getenv ("DBUS_SESSION_BUS_ADDRESS");
            savedAddress = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
            ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
        }

        void TearDown() override
        {
            // Restores the state from before the test: the variable is set again if it existed and
            // removed otherwise, so no address of a test's stopped bus is left behind.
            if (savedAddress) ::setenv ("DBUS_SESSION_BUS_ADDRESS", savedAddress->c_str(), 1);
            else ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
            SandboxTest::TearDown();
        }

        // Each backend or server created after this call connects to the new daemon. The bus must
        // outlive them all, which is why tests declare it first: locals are destroyed in reverse
        // order.
        std::unique_ptr<PrivateBus> startBus()
        {
            const auto folder = sandbox() + "/bus";
            juce::File (folder).createDirectory();
            auto bus = std::make_unique<PrivateBus> (folder);
            ::setenv ("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
            return bus;
        }

        std::optional<std::string> savedAddress;
    };
}

TEST_F (DesktopNotificationsTest, SupportNeedsABusAndANotificationServer)
{
    // No address and no per-user bus socket: no bus at all.
    EXPECT_FALSE (platform::createDesktopNotificationBackend()->isSupported());

    // A bus on which nobody owns the notification name is still not enough for support.
    auto bus = startBus();
    auto backend = platform::createDesktopNotificationBackend();
    EXPECT_FALSE (backend->isSupported());

    // The same backend reports support once the fake server owns the name, so support is not fixed
    // when the backend is created.
    FakeNotificationServer server (bus->address());
    ASSERT_TRUE (server.isServing());
    EXPECT_TRUE (backend->isSupported());
}

TEST_F (DesktopNotificationsTest, DownloadCompleteToastIsShownAndThenHidden)
{
    auto bus = startBus();
    FakeNotificationServer server (bus->address());
    ASSERT_TRUE (server.isServing());

    WinToastLib::WinToast toasts (platform::createDesktopNotificationBackend());
    showNotification (toasts, "Tamsor Halvane", "Download Complete", "Omnia Strings\nOmnia Keys");

    // Notify is handled on the server's pump thread, so the test polls until the call has arrived
    // instead of reading the list at once.
    ASSERT_TRUE (waitUntil ([&] { return server.shown().size() == 1; }));
    const auto shown = server.shown().front();
    EXPECT_EQ (shown.summary, "Download Complete");
    EXPECT_EQ (shown.body, "Omnia Strings\nOmnia Keys");
    EXPECT_EQ (shown.appName, "Tamsor Halvane");
    EXPECT_EQ (shown.hints.at ("desktop-entry"), "Tamsor Halvane");
    ASSERT_EQ (Tamsor::getShownToastIds().size(), 1u);

    // The launcher entry carries the application id.
    const auto entry = juce::File (home() + "/.local/share/applications/Tamsor Halvane.desktop");
    // The entry is written under the sandboxed home and must carry the same id that the toast
    // wrapper reports.
    EXPECT_TRUE (entry.loadFileAsString().contains (juce::String (platform::desktopAppIdKey) + "=" + toasts.getAppUserModelId()));

    hideAllToasts (toasts);
    // Hiding uses an explicit CloseNotification call with the id the server handed out, and also
    // empties the list of shown toast ids.
    EXPECT_EQ (server.closedByCall(), std::vector<unsigned> { shown.id });
    EXPECT_TRUE (Tamsor::getShownToastIds().empty());
}

TEST_F (DesktopNotificationsTest, BodyIsEscapedOnlyForAServerThatReadsMarkup)
{
    // A server that lists body-markup gets &, < and > as entities; a server without it, or one
    // listing no capabilities at all, gets the text unchanged.
    struct Case { std::vector<std::string> capabilities; const char* expected; };
    const Case cases[] = {
        { { "body", "actions" },                "R&B <Kits> has completed downloading." },
        { { "body", "body-markup", "actions" }, "R&amp;B &lt;Kits&gt; has completed downloading." },
        { {},                                   "R&B <Kits> has completed downloading." },
    };
    for (const auto& c : cases)
    {
        // A new bus and server per case, so each case starts with a fresh capability count and a
        // fresh id counter.
        auto bus = startBus();
        FakeNotificationServer server (bus->address(), c.capabilities);
        ASSERT_TRUE (server.isServing());
        auto backend = platform::createDesktopNotificationBackend();

        // Two notifications through the same backend show that the capability answer is kept: the
        // count checked below must stay at 1.
        for (int i = 0; i < 2; ++i)
        {
            auto n = std::make_shared<platform::Notification>();
            n->title = "Download Complete";
            n->body = "R&B <Kits> has completed downloading.";
            ASSERT_TRUE (backend->show (n));
        }
        const auto shown = server.shown();
        ASSERT_EQ (shown.size(), 2u);
        for (const auto& s : shown)
        {
            EXPECT_EQ (s.body, c.expected);
            EXPECT_EQ (s.summary, "Download Complete");
        }
        EXPECT_EQ (server.capabilityQueries(), 1) << "the server's capabilities are asked once";
    }
}

TEST_F (DesktopNotificationsTest, ClosesAndActionsComeBackWithTheirReasons)
{
    auto bus = startBus();
    FakeNotificationServer server (bus->address());
    ASSERT_TRUE (server.isServing());
    auto backend = platform::createDesktopNotificationBackend();

    std::mutex lock;
    std::vector<std::string> events;
    auto make = [&] (const char* label)
    {
        auto n = std::make_shared<platform::Notification>();
        n->title = label;
        n->actionLabels = { "Open", "Later" };
        n->onDismissed = [&, label] (int reason) { std::lock_guard<std::mutex> g (lock); events.push_back (std::string (label) + " closed " + std::to_string (reason)); };
        n->onActivated = [&, label] (const juce::String& a) { std::lock_guard<std::mutex> g (lock); events.push_back (std::string (label) + " action '" + a.toStdString() + "'"); };
        EXPECT_TRUE (backend->show (n));
        return n;
    };
    auto a = make ("a");
    auto b = make ("b");
    auto c = make ("c");
    const auto shown = server.shown();
    ASSERT_EQ (shown.size(), 3u);
    // Actions go out as key and label pairs keyed by the label's index: Open gets key 0 and Later
    // key 1.
    EXPECT_EQ (shown[0].actions, (std::vector<std::string> { "0", "Open", "1", "Later" }));

    // Key 1 reaches onActivated as '1', while the server's default key arrives as an empty string,
    // as the expected list shows.
    server.invoke (a->serverId, "1");
    server.invoke (a->serverId, "default");
    // The backend renumbers the server's close reasons: 2 (by the user) comes back as 0, 1
    // (expired) as 2, and 3 (sent by the fake server after a CloseNotification call) as 1.
    server.close (a->serverId, 2);  // by the user
    server.close (b->serverId, 1);  // expired
    EXPECT_TRUE (backend->hide (c)); // by us
    server.close (999, 2);          // not ours: ignored
    auto marker = make ("marker");
    server.close (marker->serverId, 1);   // signals arrive in order: once this one is in, so is everything before it

    // The marker is closed with server reason 1, which arrives as 2, so the wait ends on 'marker
    // closed 2'.
    ASSERT_TRUE (waitUntil ([&] { std::lock_guard<std::mutex> g (lock); return ! events.empty() && events.back() == "marker closed 2"; }));
    std::lock_guard<std::mutex> g (lock);
    EXPECT_EQ (events, (std::vector<std::string> { "a action '1'", "a action ''", "a closed 0", "b closed 2", "c closed 1",
                                                   "marker closed 2" }));
}

TEST_F (DesktopNotificationsTest, LauncherEntryIsCreatedKeptAndUpdated)
{
    const auto file = juce::File (sandbox()).getChildFile ("apps/Tamsor Halvane.desktop");
    const auto exe = juce::File ("/opt/Tamsor Halvane/halvane");
    // The return values seen here are 2 when a new entry is written, 0 when the file already holds
    // the same entry, 1 when an existing entry is updated in place, and -4 when the place cannot
    // be written.
    EXPECT_EQ (platform::writeDesktopShortcut (file, "Tamsor Halvane", "Tamsor.A", exe), 2);
    const auto created = file.loadFileAsString();
    EXPECT_TRUE (created.startsWith ("[Desktop Entry]\n"));
    EXPECT_TRUE (created.contains ("\nName=Tamsor Halvane\n"));
    // The program path contains a blank, so the Exec value is quoted.
    EXPECT_TRUE (created.contains ("\nExec=\"/opt/Tamsor Halvane/halvane\"\n"));
    EXPECT_TRUE (created.contains ("\nX-Tamsor-AppUserModelID=Tamsor.A\n"));

    EXPECT_EQ (platform::writeDesktopShortcut (file, "Tamsor Halvane", "Tamsor.A", exe), 0);

    // The user's own additions stay when the id changes.
    file.replaceWithText (created + "Comment=mine\n[Desktop Action extra]\nName=x\n", false, false, "\n");
    EXPECT_EQ (platform::writeDesktopShortcut (file, "Tamsor Halvane", "Tamsor.B", exe), 1);
    const auto updated = file.loadFileAsString();
    EXPECT_TRUE (updated.contains ("X-Tamsor-AppUserModelID=Tamsor.B\n"));
    EXPECT_FALSE (updated.contains ("Tamsor.A"));
    EXPECT_TRUE (updated.contains ("Comment=mine\n"));
    // The new id replaces the old line inside the main group, ahead of the user's extra action
    // group.
    EXPECT_TRUE (updated.indexOf ("Tamsor.B") < updated.indexOf ("[Desktop Action extra]"));

    // Something that is no launcher entry is replaced by one.
    file.replaceWithText ("garbage", false, false, "\n");
    // A file that is not a launcher entry counts as new: 2, not 1.
    EXPECT_EQ (platform::writeDesktopShortcut (file, "Tamsor Halvane", "Tamsor.B", exe), 2);

    // A place that cannot be written.
    EXPECT_EQ (platform::writeDesktopShortcut (juce::File ("/proc/none/x.desktop"), "T", "T.B", exe), -4);
}

TEST (DesktopExec, ProgramPathsAreQuotedForLauncherEntries)
{
    EXPECT_EQ (platform::desktopExecValue ("/usr/bin/halvane"), "/usr/bin/halvane");
    EXPECT_EQ (platform::desktopExecValue ("/opt/a b/h"), "\"/opt/a b/h\"");
    // A percent sign is doubled without forcing quotes.
    EXPECT_EQ (platform::desktopExecValue ("/opt/100%/h"), "/opt/100%%/h");
    // $ is escaped inside the quotes, and that backslash is escaped once more in the file.
    EXPECT_EQ (platform::desktopExecValue ("/opt/$x/h"), "\"/opt/\\\\$x/h\"");
    // A double quote gets the same treatment as $: a backslash inside the quotes, doubled once
    // more in the file.
    EXPECT_EQ (platform::desktopExecValue ("/opt/\"q\"/h"), "\"/opt/\\\\\"q\\\\\"/h\"");
}
