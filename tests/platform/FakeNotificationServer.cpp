/*
 * Plays the notification server's side of D-Bus for tests. A private connection to the given bus
 * registers the notification object path and asks to own the well-known name, and a background
 * thread then pumps that connection. That thread answers Notify, CloseNotification and
 * GetCapabilities in handle, which records each shown notification and each close request under
 * the shared lock for the tests to read. Tests emit NotificationClosed and ActionInvoked signals
 * through close and invoke, which only queue work for the pump thread, so every signal is sent
 * from that thread. PrivateBus starts a separate bus daemon with a throwaway configuration and
 * reads back the address it listens on.
 */
#include "FakeNotificationServer.h"

#include "Child.h"

#include <juce_core/juce_core.h>

#include <fstream>
#include <stdexcept>

namespace halvane::test
{
    namespace
    {
        constexpr const char* name = "org.freedesktop.Notifications";
        constexpr const char* path = "/org/freedesktop/Notifications";

        // Reads the current argument as a string if it is one and yields an empty string
        // otherwise, then advances in either case, so a field of another type is skipped rather
        // than stalling the parse.
        std::string nextString (DBusMessageIter& it)
        {
            const char* s = "";
            if (dbus_message_iter_get_arg_type (&it) == DBUS_TYPE_STRING)
                dbus_message_iter_get_basic (&it, &s);
            dbus_message_iter_next (&it);
            return s;
        }

        // Sends the message and drops this side's reference, so each message built for a reply or
        // signal is handed over here exactly once.
        void reply (DBusConnection* c, DBusMessage* m)
        {
            dbus_connection_send (c, m, nullptr);
            dbus_message_unref (m);
        }
    }

    FakeNotificationServer::FakeNotificationServer (const std::string& address, std::vector<std::string> capabilities)
        : capabilityList (std::move (capabilities))
    {
        // Turns on libdbus locking before the connection is handed to the pump thread started at
        // the end of the constructor.
        dbus_threads_init_default();
        DBusError error;
        dbus_error_init (&error);
        connection = dbus_connection_open_private (address.c_str(), &error);
        // On failure the constructor returns before any thread is started, so the destructor finds
        // nothing to join and the server does not report serving.
        if (connection == nullptr || ! dbus_bus_register (connection, &error))
        {
            dbus_error_free (&error);
            return;
        }
        // Without this, a lost bus connection would make libdbus end the whole test process.
        dbus_connection_set_exit_on_disconnect (connection, FALSE);
        // Only the message function is set; handle receives this object through the user data
        // pointer registered with the path.
        static const DBusObjectPathVTable table { nullptr, &FakeNotificationServer::handle, nullptr, nullptr, nullptr, nullptr };
        dbus_connection_register_object_path (connection, path, &table, this);
        // DO_NOT_QUEUE makes the request fail at once if another client already owns the name;
        // serving is true only when this connection became the primary owner.
        serving = dbus_bus_request_name (connection, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
        dbus_error_free (&error);
        thread = std::thread ([this] { run(); });
    }

    FakeNotificationServer::~FakeNotificationServer()
    {
        // The pump loop checks this flag between rounds that wait at most 20 ms for traffic, so
        // the join below does not wait long.
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (connection != nullptr)
        {
            // A private connection has to be closed before its last reference is dropped.
            dbus_connection_close (connection);
            dbus_connection_unref (connection);
        }
    }

    void FakeNotificationServer::run()
    {
        while (! stopping)
        {
            // Queued work is swapped out under the lock and run outside it, so close and invoke
            // can add more meanwhile, including close called from handle during dispatch on this
            // thread.
            std::vector<std::function<void()>> todo;
            {
                std::lock_guard<std::mutex> g (lock);
                todo.swap (queued);
            }
            for (auto& f : todo)
                f();
            // Sends what the queued work wrote, then waits up to 20 ms for traffic and dispatches
            // it; a false result means the connection is gone, which ends the loop.
            dbus_connection_flush (connection);
            if (! dbus_connection_read_write_dispatch (connection, 20))
                return;
        }
    }

    DBusHandlerResult FakeNotificationServer::handle (DBusConnection* c, DBusMessage* m, void* user)
    {
        auto* self = static_cast<FakeNotificationServer*> (user);
        // Arguments are read in their fixed order: app name, replaces id and icon (both skipped),
        // summary, body, an array of action strings, a dictionary of hints, and the expiry
        // timeout.
        if (dbus_message_is_method_call (m, name, "Notify"))
        {
            Shown s;
            DBusMessageIter it;
            dbus_message_iter_init (m, &it);
            s.appName = nextString (it);
            dbus_message_iter_next (&it); // replaces_id
            nextString (it);              // icon
            s.summary = nextString (it);
            s.body = nextString (it);
            DBusMessageIter actions;
            dbus_message_iter_recurse (&it, &actions);
            while (dbus_message_iter_get_arg_type (&actions) == DBUS_TYPE_STRING)
                s.actions.push_back (nextString (actions));
            dbus_message_iter_next (&it);
            DBusMessageIter hints;
            dbus_message_iter_recurse (&it, &hints);
            while (dbus_message_iter_get_arg_type (&hints) == DBUS_TYPE_DICT_ENTRY)
            {
                DBusMessageIter entry, variant;
                dbus_message_iter_recurse (&hints, &entry);
                const auto key = nextString (entry);
                dbus_message_iter_recurse (&entry, &variant);
                // Only string and boolean hint values are kept, booleans as the text true or
                // false; hints of any other type are left out.
                if (dbus_message_iter_get_arg_type (&variant) == DBUS_TYPE_STRING)
                    s.hints[key] = nextString (variant);
                else if (dbus_message_iter_get_arg_type (&variant) == DBUS_TYPE_BOOLEAN)
                {
                    dbus_bool_t b = FALSE;
                    dbus_message_iter_get_basic (&variant, &b);
                    s.hints[key] = b ? "true" : "false";
                }
                dbus_message_iter_next (&hints);
            }
            dbus_message_iter_next (&it);
            dbus_int32_t expire = 0;
            dbus_message_iter_get_basic (&it, &expire);
            s.expireTimeout = expire;

            // The id is taken and recorded in one locked step, so the id in the reply matches the
            // stored entry and successive Notify calls get increasing ids.
            dbus_uint32_t id = 0;
            {
                std::lock_guard<std::mutex> g (self->lock);
                id = self->nextId++;
                s.id = id;
                self->shownList.push_back (s);
            }
            auto* r = dbus_message_new_method_return (m);
            dbus_message_append_args (r, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
            reply (c, r);
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        if (dbus_message_is_method_call (m, name, "CloseNotification"))
        {
            dbus_uint32_t id = 0;
            dbus_message_get_args (m, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
            bool known = false;
            {
                std::lock_guard<std::mutex> g (self->lock);
                for (auto& s : self->shownList)
                    known = known || s.id == id;
                // Every request is recorded here, known id or not; an unknown id gets an error
                // reply and no signal.
                self->closedList.push_back (id);
            }
            if (! known)
            {
                reply (c, dbus_message_new_error (m, "org.freedesktop.Notifications.Error", "unknown notification"));
                return DBUS_HANDLER_RESULT_HANDLED;
            }
            reply (c, dbus_message_new_method_return (m));
            // close only queues the signal, so it goes out in a later pump round, after the method
            // return sent just above.
            self->close (id, 3);
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        if (dbus_message_is_method_call (m, name, "GetCapabilities"))
        {
            // The count lets tests check how often the backend asks; with an empty capability list
            // the reply is an empty string array.
            ++self->capabilityCalls;
            auto* r = dbus_message_new_method_return (m);
            DBusMessageIter it, array;
            dbus_message_iter_init_append (r, &it);
            dbus_message_iter_open_container (&it, DBUS_TYPE_ARRAY, "s", &array);
            for (const auto& capability : self->capabilityList)
            {
                const char* cap = capability.c_str();
                dbus_message_iter_append_basic (&array, DBUS_TYPE_STRING, &cap);
            }
            dbus_message_iter_close_container (&it, &array);
            reply (c, r);
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        // Calls other than these three are left to the connection's default handling.
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    // Returns a copy taken under the lock, because handle appends to the list from the pump
    // thread.
    std::vector<FakeNotificationServer::Shown> FakeNotificationServer::shown()
    {
        std::lock_guard<std::mutex> g (lock);
        return shownList;
    }

    std::vector<unsigned> FakeNotificationServer::closedByCall()
    {
        std::lock_guard<std::mutex> g (lock);
        return closedList;
    }

    // id and reason are captured by value, so the signal can be built later on the pump thread
    // with nothing left for the caller to keep alive.
    void FakeNotificationServer::close (unsigned id, unsigned reason)
    {
        std::lock_guard<std::mutex> g (lock);
        queued.push_back ([this, id, reason]
        {
            auto* signal = dbus_message_new_signal (path, name, "NotificationClosed");
            dbus_uint32_t i = id, r = reason;
            dbus_message_append_args (signal, DBUS_TYPE_UINT32, &i, DBUS_TYPE_UINT32, &r, DBUS_TYPE_INVALID);
            reply (connection, signal);
        });
    }

    void FakeNotificationServer::invoke (unsigned id, const std::string& key)
    {
        std::lock_guard<std::mutex> g (lock);
        // key is copied into the closure, so the pointer k stays valid while the signal is built.
        queued.push_back ([this, id, key]
        {
            auto* signal = dbus_message_new_signal (path, name, "ActionInvoked");
            dbus_uint32_t i = id;
            const char* k = key.c_str();
            dbus_message_append_args (signal, DBUS_TYPE_UINT32, &i, DBUS_TYPE_STRING, &k, DBUS_TYPE_INVALID);
            reply (connection, signal);
        });
    }

    //==========================================================================
    struct PrivateBus::Impl
    {
        halvane::test::Child daemon;
    };

    PrivateBus::PrivateBus (const std::string& folder) : impl (std::make_unique<Impl>())
    {
        // The configuration listens on a socket in the given folder and lets any client own any
        // name and send anywhere.
        const auto config = folder + "/bus.conf";
        std::ofstream (config) <<
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=" << folder << "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n";

        // --nofork keeps the daemon as this child so that it can be killed, and --print-address
        // makes it write its address as the first line of standard output, which is read below.
        if (! impl->daemon.start (juce::StringArray { "dbus-daemon", "--config-file=" + juce::String (config), "--nofork", "--print-address" },
                                  halvane::test::Child::wantStdOut))
            throw std::runtime_error ("cannot start dbus-daemon");

        // One byte at a time: a larger read waits for a full buffer.
        std::string line;
        char c = 0;
        while (impl->daemon.readProcessOutput (&c, 1) == 1 && c != '\n')
            line += c;
        // End of output before any byte, or an empty first line, means the daemon is not
        // listening.
        if (line.empty())
            throw std::runtime_error ("dbus-daemon gave no address");
        busAddress = line;
    }

    PrivateBus::~PrivateBus()
    {
        impl->daemon.kill();
        impl->daemon.waitForProcessToFinish (5000);
    }
}
