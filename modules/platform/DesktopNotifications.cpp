/*
 * Shows desktop notifications through the session bus's notification server and writes the
 * launcher entry that names the application. DbusBackend keeps one private connection per
 * openNotifier; show and hide send blocking method calls through callNotifier, and show records
 * each returned server id in live. A filter registered on the connection turns the server's
 * NotificationClosed and ActionInvoked signals into Event records in pending; the dispatcher
 * thread started by openNotifier reads the bus, dispatches, swaps pending out and runs the
 * notification callbacks with no lock held. A pipe wakes that thread after each call and at
 * shutdown. lifecycleLock serialises connecting and disconnecting, connectionLock guards the
 * connection, pending and cached capability, and mapLock, always taken last, guards live.
 */
#include "DesktopNotifications.h"
#include "Platform.h"

#include <dbus/dbus.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform
{
    namespace
    {
        constexpr const char* serviceName = "org.freedesktop.Notifications";
        constexpr const char* servicePath = "/org/freedesktop/Notifications";
        constexpr int callTimeoutMs = 3000;

        /** The session bus address: DBUS_SESSION_BUS_ADDRESS, else the per-user
            bus socket of systemd. Never starts a bus of its own. */
        std::string sessionBusAddress()
        {
            // A set, non-empty variable wins; it is returned as given, without checking.
            if (const char* a = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && *a != 0)
                return a;
            // Example: XDG_RUNTIME_DIR=/run/user/1000 with a socket at /run/user/1000/bus gives
            // "unix:path=/run/user/1000/bus"; a missing or non-socket file gives an empty address,
            // and openNotifier then fails.
            if (const char* r = std::getenv ("XDG_RUNTIME_DIR"); r != nullptr && *r != 0)
            {
                const std::string path = std::string (r) + "/bus";
                struct stat st {};
                if (::stat (path.c_str(), &st) == 0 && S_ISSOCK (st.st_mode))
                    return "unix:path=" + path;
            }
            return {};
        }

        /** The server's reasons (1 expired, 2 dismissed by the user, 3 closed by
            a call, 4 other) as ours (0 user, 1 program, 2 expired). */
        int toDismissReason (juce::uint32 reason)
        {
            // 2, 4 and any unknown reason all become 0.
            switch (reason)
            {
                case 1: return 2;
                case 3: return 1;
                default: return 0;
            }
        }

        // Appends one {key: variant string} entry; libdbus takes the address of each char pointer,
        // and the text must stay alive until it is appended.
        void appendStringHint (DBusMessageIter& dict, const char* key, const juce::String& value)
        {
            DBusMessageIter entry, variant;
            const char* text = value.toRawUTF8();
            dbus_message_iter_open_container (&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            dbus_message_iter_append_basic (&entry, DBUS_TYPE_STRING, &key);
            dbus_message_iter_open_container (&entry, DBUS_TYPE_VARIANT, "s", &variant);
            dbus_message_iter_append_basic (&variant, DBUS_TYPE_STRING, &text);
            dbus_message_iter_close_container (&entry, &variant);
            dbus_message_iter_close_container (&dict, &entry);
        }

        /** The body as a server that reads markup must be given it: the three
            characters that open markup or an entity written as entities. */
        juce::String escapeBodyMarkup (const juce::String& text)
        {
            // "&" is replaced first, else the "&" of the new entities would be escaped again: "R&B
            // <Kits>" becomes "R&amp;B &lt;Kits&gt;".
            return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;");
        }

        void appendBoolHint (DBusMessageIter& dict, const char* key, bool value)
        {
            DBusMessageIter entry, variant;
            // dbus_bool_t is a 32-bit integer, so the C++ bool is converted rather than appended
            // directly.
            dbus_bool_t b = value ? TRUE : FALSE;
            dbus_message_iter_open_container (&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            dbus_message_iter_append_basic (&entry, DBUS_TYPE_STRING, &key);
            dbus_message_iter_open_container (&entry, DBUS_TYPE_VARIANT, "b", &variant);
            dbus_message_iter_append_basic (&variant, DBUS_TYPE_BOOLEAN, &b);
            dbus_message_iter_close_container (&entry, &variant);
            dbus_message_iter_close_container (&dict, &entry);
        }

        //======================================================================
        class DbusBackend final : public NotificationBackend
        {
        public:
            DbusBackend()
            {
                // Makes libdbus usable from both the caller threads and the dispatcher thread.
                dbus_threads_init_default();
            }

            ~DbusBackend() override
            {
                // Stops and joins the dispatcher before the object goes, since that thread and the
                // filter both hold this.
                disconnect();
            }

            // True only when a connection opens and some client owns the notification service
            // name; a failing query counts as false.
            bool isSupported() override
            {
                if (! openNotifier())
                    return false;
                std::lock_guard<std::mutex> g (connectionLock);
                DBusError error;
                dbus_error_init (&error);
                const bool owned = dbus_bus_name_has_owner (connection, serviceName, &error);
                dbus_error_free (&error);
                return owned;
            }

            int createShortcut (const juce::String& appName, const juce::String& appId) override
            {
                // Passes writeDesktopShortcut's result code through unchanged.
                return writeDesktopShortcut (desktopShortcutFile (appName), appName, appId, executableFile());
            }

            bool setApplicationId (const juce::String& id) override
            {
                appId = id;
                return true;
            }

            // Reuses a live connection; otherwise any dead one, its dispatcher and pipe are torn
            // down before a new private connection is opened, so there is never more than one
            // dispatcher. A private connection is not shared with other libdbus users in the
            // process and can be closed here.
            bool openNotifier() override
            {
                std::lock_guard<std::mutex> g (lifecycleLock);
                {
                    std::lock_guard<std::mutex> c (connectionLock);
                    if (connection != nullptr && dbus_connection_get_is_connected (connection))
                        return true;
                }
                disconnectLocked();

                const auto address = sessionBusAddress();
                if (address.empty())
                    return false;

                DBusError error;
                dbus_error_init (&error);
                auto* c = dbus_connection_open_private (address.c_str(), &error);
                if (c == nullptr)
                {
                    dbus_error_free (&error);
                    return false;
                }
                // Without this, libdbus would end the process when the bus goes away.
                dbus_connection_set_exit_on_disconnect (c, FALSE);
                // A private connection must register with the bus before it can send calls or
                // receive routed signals.
                if (! dbus_bus_register (c, &error))
                {
                    dbus_error_free (&error);
                    dbus_connection_close (c);
                    dbus_connection_unref (c);
                    return false;
                }
                // The bus forwards signals to a client only when a match rule asks for them; this
                // one selects the notification interface on the server's path.
                const std::string rule = std::string ("type='signal',interface='") + serviceName + "',path='" + servicePath + "'";
                dbus_bus_add_match (c, rule.c_str(), &error);
                if (dbus_error_is_set (&error))
                {
                    dbus_error_free (&error);
                    dbus_connection_close (c);
                    dbus_connection_unref (c);
                    return false;
                }
                dbus_connection_add_filter (c, &DbusBackend::filter, this, nullptr);

                int fd = -1;
                // The pipe is non-blocking so wake never blocks and the dispatcher's drain loop
                // stops when the pipe is empty.
                if (! dbus_connection_get_unix_fd (c, &fd) || ::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
                {
                    dbus_connection_close (c);
                    dbus_connection_unref (c);
                    return false;
                }

                {
                    // Published under connectionLock before the thread starts, so dispatchLoop's
                    // first pass finds it.
                    std::lock_guard<std::mutex> cg (connectionLock);
                    connection = c;
                }
                // Reset after any earlier teardown, which left it true.
                stopping = false;
                dispatcher = std::thread ([this, fd] { dispatchLoop (fd); });
                return true;
            }

            bool show (const std::shared_ptr<Notification>& n) override
            {
                if (n == nullptr || ! openNotifier())
                    return false;

                auto* message = dbus_message_new_method_call (serviceName, servicePath, serviceName, "Notify");
                if (message == nullptr)
                    return false;

                const char* appName = n->appName.toRawUTF8();
                const dbus_uint32_t replaces = 0;
                const char* icon = "";
                const char* summary = n->title.toRawUTF8();
                // A server that reads markup would take "R&B <Kits>" for a tag.
                const auto bodyText = serverReadsBodyMarkup() ? escapeBodyMarkup (n->body) : n->body;
                const char* body = bodyText.toRawUTF8();
                // A positive time is clamped to the int32 range (3000000000 ms becomes
                // 2147483647); zero or less sends -1, leaving the timeout to the server.
                const dbus_int32_t expire = n->expiresAfterMs > 0
                    ? (dbus_int32_t) juce::jmin (n->expiresAfterMs, (juce::int64) 0x7fffffff)
                    : -1;

                DBusMessageIter args, array, dict;
                dbus_message_iter_init_append (message, &args);
                dbus_message_iter_append_basic (&args, DBUS_TYPE_STRING, &appName);
                // 0 asks for a new notification instead of replacing an existing one.
                dbus_message_iter_append_basic (&args, DBUS_TYPE_UINT32, &replaces);
                dbus_message_iter_append_basic (&args, DBUS_TYPE_STRING, &icon);
                dbus_message_iter_append_basic (&args, DBUS_TYPE_STRING, &summary);
                dbus_message_iter_append_basic (&args, DBUS_TYPE_STRING, &body);

                dbus_message_iter_open_container (&args, DBUS_TYPE_ARRAY, "s", &array);
                // Actions go as flat key/label pairs with the index as key, so the second label
                // has key "1"; onActivated receives that key, not the label.
                for (int i = 0; i < n->actionLabels.size(); ++i)
                {
                    const auto key = juce::String (i);
                    const char* k = key.toRawUTF8();
                    const char* label = n->actionLabels[i].toRawUTF8();
                    dbus_message_iter_append_basic (&array, DBUS_TYPE_STRING, &k);
                    dbus_message_iter_append_basic (&array, DBUS_TYPE_STRING, &label);
                }
                dbus_message_iter_close_container (&args, &array);

                dbus_message_iter_open_container (&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
                if (n->desktopEntry.isNotEmpty())
                    appendStringHint (dict, "desktop-entry", n->desktopEntry);
                if (n->imageFile.isNotEmpty())
                    appendStringHint (dict, "image-path", n->imageFile);
                if (n->soundFile.isNotEmpty())
                    appendStringHint (dict, "sound-file", n->soundFile);
                // Only soundMode 1 adds a hint; other values send none.
                if (n->soundMode == 1)
                    appendBoolHint (dict, "suppress-sound", true);
                dbus_message_iter_close_container (&args, &dict);

                dbus_message_iter_append_basic (&args, DBUS_TYPE_INT32, &expire);

                // Runs with connectionLock held, which also orders the serverName write against
                // filter's read on the dispatcher thread.
                return callNotifier (message, [&] (DBusMessage* reply, DBusError& error)
                {
                    dbus_uint32_t id = 0;
                    // A missing or zero id counts as failure and nothing is recorded.
                    if (! dbus_message_get_args (reply, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID) || id == 0)
                        return false;
                    n->serverId = id;
                    // The reply's sender is the server's unique bus name; filter accepts signals
                    // only from it.
                    if (const char* sender = dbus_message_get_sender (reply))
                        serverName = sender;
                    // Registered before the connection is let go, so the
                    // dispatcher cannot see its events first.
                    std::lock_guard<std::mutex> m (mapLock);
                    live[id] = n;
                    return true;
                });
            }

            // Needs the id that show stored; a close the server reports arrives through filter as
            // reason 3, passed on as 1.
            bool hide (const std::shared_ptr<Notification>& n) override
            {
                if (n == nullptr || n->serverId == 0 || ! openNotifier())
                    return false;
                auto* message = dbus_message_new_method_call (serviceName, servicePath, serviceName, "CloseNotification");
                if (message == nullptr)
                    return false;
                const dbus_uint32_t id = n->serverId;
                dbus_message_append_args (message, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);

                return callNotifier (message, [] (DBusMessage*, DBusError&) { return true; });
            }

        private:
            /** Sends a method call (and lets go of it) on the notifier's connection,
                handing the reply to onReply while the connection is still held;
                false when no reply came or onReply says so. */
            template <typename OnReply>
            bool callNotifier (DBusMessage* message, OnReply&& onReply)
            {
                // Holds connectionLock for the whole blocking call (up to callTimeoutMs), so the
                // dispatcher cannot read or dispatch on the connection meanwhile. The message is
                // released on every path, even without a connection.
                bool ok = false;
                {
                    std::lock_guard<std::mutex> g (connectionLock);
                    if (connection != nullptr)
                    {
                        DBusError error;
                        dbus_error_init (&error);
                        if (auto* reply = dbus_connection_send_with_reply_and_block (connection, message, callTimeoutMs, &error))
                        {
                            ok = onReply (reply, error);
                            dbus_message_unref (reply);
                        }
                        dbus_error_free (&error);
                    }
                }
                dbus_message_unref (message);
                // Signals that arrived during the blocking call may already sit in libdbus's
                // buffers, where poll on the socket would not report them; waking the dispatcher
                // gets them dispatched.
                wake();
                return ok;
            }

            /** Whether the server announces "body-markup"; asked once per
                connection to the bus and remembered. */
            bool serverReadsBodyMarkup()
            {
                // The cached answer is reset by disconnectLocked, so each new connection asks
                // again.
                std::lock_guard<std::mutex> g (connectionLock);
                if (connection == nullptr)
                    return false;
                if (bodyMarkup.has_value())
                    return *bodyMarkup;

                bool markup = false;
                if (auto* message = dbus_message_new_method_call (serviceName, servicePath, serviceName, "GetCapabilities"))
                {
                    DBusError error;
                    dbus_error_init (&error);
                    if (auto* reply = dbus_connection_send_with_reply_and_block (connection, message, callTimeoutMs, &error))
                    {
                        DBusMessageIter it, array;
                        if (dbus_message_iter_init (reply, &it) && dbus_message_iter_get_arg_type (&it) == DBUS_TYPE_ARRAY)
                        {
                            dbus_message_iter_recurse (&it, &array);
                            while (dbus_message_iter_get_arg_type (&array) == DBUS_TYPE_STRING)
                            {
                                const char* cap = nullptr;
                                dbus_message_iter_get_basic (&array, &cap);
                                if (cap != nullptr && std::strcmp (cap, "body-markup") == 0)
                                    markup = true;
                                dbus_message_iter_next (&array);
                            }
                        }
                        dbus_message_unref (reply);
                    }
                    // No answer counts as plain text: escaping for a server that
                    // shows text as it is would show the entities.
                    dbus_error_free (&error);
                    dbus_message_unref (message);
                }
                bodyMarkup = markup;
                return markup;
            }

            // closed tells which signal made the event; reason is set only for closes, action only
            // for invoked actions.
            struct Event
            {
                std::shared_ptr<Notification> notification;
                bool closed = false;
                int reason = 0;
                juce::String action;
            };

            // Runs inside dbus_connection_dispatch on the dispatcher thread with connectionLock
            // held, which is why it may push to pending directly. NOT_YET_HANDLED leaves other
            // signals to any other handlers.
            static DBusHandlerResult filter (DBusConnection*, DBusMessage* message, void* user)
            {
                auto* self = static_cast<DbusBackend*> (user);
                const bool closed = dbus_message_is_signal (message, serviceName, "NotificationClosed");
                const bool invoked = dbus_message_is_signal (message, serviceName, "ActionInvoked");
                if (! closed && ! invoked)
                    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

                // Only the server that showed our notifications speaks for them.
                const char* sender = dbus_message_get_sender (message);
                if (sender == nullptr || self->serverName != sender)
                    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

                DBusError error;
                dbus_error_init (&error);
                dbus_uint32_t id = 0;
                Event event;
                if (closed)
                {
                    dbus_uint32_t reason = 0;
                    if (dbus_message_get_args (message, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_UINT32, &reason, DBUS_TYPE_INVALID))
                    {
                        std::lock_guard<std::mutex> m (self->mapLock);
                        // A close ends the notification's entry in live; an invoked action keeps
                        // it, since a later close may still follow.
                        if (auto it = self->live.find (id); it != self->live.end())
                        {
                            event.notification = it->second;
                            self->live.erase (it);
                        }
                        event.closed = true;
                        event.reason = toDismissReason (reason);
                    }
                }
                else
                {
                    const char* key = nullptr;
                    if (dbus_message_get_args (message, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID))
                    {
                        std::lock_guard<std::mutex> m (self->mapLock);
                        if (auto it = self->live.find (id); it != self->live.end())
                            event.notification = it->second;
                        // key points into the message, so it is copied before the message is
                        // released.
                        event.action = juce::String (juce::CharPointer_UTF8 (key));
                        // The "default" key (a click on the notification itself) reaches
                        // onActivated as an empty string.
                        if (event.action == "default")
                            event.action = {};
                    }
                }
                dbus_error_free (&error);
                // Signals for ids not in live are dropped but still reported as handled.
                if (event.notification != nullptr)
                    self->pending.push_back (std::move (event));
                return DBUS_HANDLER_RESULT_HANDLED;
            }

            // Each pass reads and writes without waiting, dispatches everything buffered and takes
            // pending under connectionLock, then runs the callbacks unlocked and sleeps in poll
            // until the bus socket or the wake pipe is readable. It ends when the connection is
            // gone or disconnected, on a poll error other than EINTR, or when stopping is seen at
            // the top.
            void dispatchLoop (int busFd)
            {
                while (! stopping)
                {
                    std::vector<Event> events;
                    bool alive = true;
                    {
                        std::lock_guard<std::mutex> g (connectionLock);
                        alive = connection != nullptr && dbus_connection_read_write (connection, 0);
                        if (alive)
                            while (dbus_connection_dispatch (connection) == DBUS_DISPATCH_DATA_REMAINS) {}
                        events.swap (pending);
                    }

                    // Callbacks run without our locks: they may take their own.
                    for (auto& e : events)
                    {
                        // Events reach pending only with a notification attached, so
                        // e.notification is never null here.
                        if (e.closed && e.notification->onDismissed)
                            e.notification->onDismissed (e.reason);
                        else if (! e.closed && e.notification->onActivated)
                            e.notification->onActivated (e.action);
                    }

                    if (! alive)
                        return;

                    pollfd fds[2] = { { busFd, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
                    if (::poll (fds, 2, -1) < 0 && errno != EINTR)
                        return;
                    char drain[64];
                    // Empties the non-blocking pipe so the next poll sleeps again; several wakes
                    // collapse into one pass.
                    while (::read (wakePipe[0], drain, sizeof (drain)) > 0) {}
                }
            }

            void wake()
            {
                // A full pipe drops the byte, which does no harm since a byte already waiting
                // wakes poll.
                if (wakePipe[1] >= 0)
                {
                    const char b = 1;
                    [[maybe_unused]] auto n = ::write (wakePipe[1], &b, 1);
                }
            }

            void disconnect()
            {
                std::lock_guard<std::mutex> g (lifecycleLock);
                disconnectLocked();
            }

            // The caller must hold lifecycleLock. The order matters: the thread is stopped and
            // joined first because it uses the connection and reads the pipe; then the connection
            // is closed; the pipe is closed last. pending and the cached capability are dropped,
            // and live is cleared so ids from an old server cannot match later signals.
            void disconnectLocked()
            {
                stopping = true;
                wake();
                if (dispatcher.joinable())
                    dispatcher.join();
                {
                    std::lock_guard<std::mutex> g (connectionLock);
                    if (connection != nullptr)
                    {
                        dbus_connection_remove_filter (connection, &DbusBackend::filter, this);
                        dbus_connection_close (connection);
                        dbus_connection_unref (connection);
                        connection = nullptr;
                    }
                    bodyMarkup.reset();
                    pending.clear();
                }
                for (auto& fd : wakePipe)
                {
                    if (fd >= 0)
                        ::close (fd);
                    fd = -1;
                }
                std::lock_guard<std::mutex> m (mapLock);
                live.clear();
            }

            // Taken in this order when nested: lifecycleLock, then connectionLock, then mapLock.
            std::mutex lifecycleLock;   // connecting and disconnecting
            std::mutex connectionLock;  // every use of the connection
            std::mutex mapLock;         // live
            DBusConnection* connection = nullptr;
            std::string serverName;
            // Empty until serverReadsBodyMarkup asks the current connection.
            std::optional<bool> bodyMarkup;   // the server's answer, once asked
            // Server id to notification: filled by show, emptied by a close signal or by
            // disconnecting.
            std::map<juce::uint32, std::shared_ptr<Notification>> live;
            // Events collected by filter and taken by the dispatcher; guarded by connectionLock.
            std::vector<Event> pending;
            std::thread dispatcher;
            // Read by the dispatcher without a lock; set before the wake that makes it look.
            std::atomic<bool> stopping { false };
            // [0] is read by the dispatcher, [1] written by wake; -1 while no pipe is open.
            int wakePipe[2] = { -1, -1 };
            juce::String appId;
        };

        //======================================================================
        juce::String escapeDesktopString (const juce::String& s)
        {
            // Backslashes are doubled first, so the backslashes added for newline, tab and
            // carriage return are not doubled again: a title "A\nB" is written as A, backslash, n,
            // B on one line.
            return s.replace ("\\", "\\\\").replace ("\n", "\\n").replace ("\t", "\\t").replace ("\r", "\\r");
        }
    }

    std::unique_ptr<NotificationBackend> createDesktopNotificationBackend()
    {
        return std::make_unique<DbusBackend>();
    }

    juce::File desktopShortcutFile (const juce::String& appName)
    {
        juce::File dataHome;
        // Only an absolute XDG_DATA_HOME is used; otherwise the entry goes under the home folder's
        // .local/share.
        if (const char* d = std::getenv ("XDG_DATA_HOME"); d != nullptr && *d == '/')
            dataHome = juce::File (juce::CharPointer_UTF8 (d));
        else
            dataHome = homeFolder().getChildFile (".local/share");
        // "/" becomes "_" so the name cannot reach into subfolders: "My/App" gives
        // applications/My_App.desktop.
        return dataHome.getChildFile ("applications").getChildFile (appName.replaceCharacter ('/', '_') + ".desktop");
    }

    juce::String desktopExecValue (const juce::String& programPath)
    {
        // Quoting rules of launcher entries: an argument with a reserved
        // character goes between double quotes, inside which ", `, $ and \ are
        // escaped with a backslash; "%" is doubled everywhere.
        static const juce::String reserved (" \t\n\"'\\><~|&;$*?#()`");
        auto arg = programPath;
        // A path with none of the reserved characters is written bare.
        if (arg.containsAnyOf (reserved))
        {
            juce::String inner;
            for (auto c : programPath)
            {
                if (c == '"' || c == '`' || c == '$' || c == '\\')
                    inner << '\\';
                inner << juce::String::charToString (c);
            }
            arg = "\"" + inner + "\"";
        }
        // Two layers of escaping follow: the quoting above, then the general string escaping,
        // which doubles the added backslashes. "/opt/a$b c" ends up in the file as "/opt/a\\$b c"
        // within double quotes.
        return escapeDesktopString (arg.replace ("%", "%%"));
    }

    // Returns 0 when the existing entry already has our exact id line, 1 when the id was set in an
    // existing file, 2 when a new file was written and -4 when that write failed. A file without
    // an exact "[Desktop Entry]" line, or whose update failed, is replaced by a new one.
    int writeDesktopShortcut (const juce::File& file, const juce::String& appName,
                              const juce::String& appId, const juce::File& executable)
    {
        const juce::String keyPrefix = juce::String (desktopAppIdKey) + "=";
        const auto idLine = keyPrefix + escapeDesktopString (appId);

        auto write = [&file] (const juce::String& text)
        {
            file.getParentDirectory().createDirectory();
            const auto* utf8 = text.toRawUTF8();
            return replaceFileAtomically (file, utf8, std::strlen (utf8));
        };

        // An existing entry: leave it when it carries our id, else set the id in place.
        if (file.existsAsFile())
        {
            juce::StringArray lines;
            lines.addLines (file.loadFileAsString());
            int group = lines.indexOf ("[Desktop Entry]");
            if (group >= 0)
            {
                int end = group + 1;
                // The group ends at the next line that starts, after leading spaces, with "[", or
                // at the end of the file.
                while (end < lines.size() && ! lines[end].trimStart().startsWithChar ('['))
                    ++end;
                int keyLine = -1;
                // With several lines for the key, the last one is the one compared and replaced.
                for (int i = group + 1; i < end; ++i)
                    if (lines[i].startsWith (keyPrefix))
                        keyLine = i;
                if (keyLine >= 0 && lines[keyLine] == idLine)
                    return 0;
                if (keyLine >= 0)
                    lines.set (keyLine, idLine);
                else
                    lines.insert (end, idLine);
                // Lines are rejoined with "\n" and a final newline, whatever line endings the file
                // had.
                if (write (lines.joinIntoString ("\n") + "\n"))
                    return 1;
            }
        }

        juce::String text;
        text << "[Desktop Entry]\n"
             << "Type=Application\n"
             << "Version=1.5\n"
             << "Name=" << escapeDesktopString (appName) << "\n"
             << "Exec=" << desktopExecValue (executable.getFullPathName()) << "\n"
             << "Path=" << escapeDesktopString (executable.getParentDirectory().getFullPathName()) << "\n"
             << "Terminal=false\n"
             << idLine << "\n";
        // Every field comes from the arguments, with the id line shared with the update path so
        // later runs find it unchanged.
        return write (text) ? 2 : -4;
    }
}
