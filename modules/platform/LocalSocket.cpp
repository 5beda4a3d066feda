/*
 * Wraps Unix stream sockets for a single connection between two processes of the same user.
 * SocketListener::create binds a new socket file, and acceptOne takes exactly one peer, then
 * unlinks the file and closes the listening descriptor. connectToSocket checks the file's owner
 * before connecting and the peer's kernel-reported uid after. Reads, writes and accepts all wait
 * through waitFor, which polls against a monotonic deadline (negative for no limit) and can also
 * end when a watched Process exits.
 */
#include "LocalSocket.h"
#include "PlatformInternal.h"
#include "Process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace platform
{
    using detail::monotonicMs;
    using detail::remainingMs;

    namespace
    {
        bool makeAddress (const juce::File& path, sockaddr_un& address, juce::String& error)
        {
            const auto text = path.getFullPathName().toStdString();
            std::memset (&address, 0, sizeof (address));
            address.sun_family = AF_UNIX;
            // sun_path must hold the path plus its terminating zero, so a path of exactly
            // sizeof(sun_path) bytes is refused, as is an empty one.
            if (text.empty() || text.size() >= sizeof (address.sun_path))
            {
                error = "socket path too long: " + path.getFullPathName();
                return false;
            }
            std::memcpy (address.sun_path, text.c_str(), text.size() + 1);
            return true;
        }

        /** Waits for fd to poll with events, or watch's process to end.
            1 ready, 0 timed out, -1 failed, -2 process ended. */
        int waitFor (int fd, short events, juce::int64 deadline, Process* watch)
        {
            for (;;)
            {
                // Fetched on each pass, since the process may only provide a descriptor later.
                const int exitFd = watch != nullptr ? watch->getExitDescriptor() : -1;
                int timeout = remainingMs (deadline);
                // Without an exit descriptor the process is looked at now and then.
                if (watch != nullptr && exitFd < 0 && (timeout < 0 || timeout > 250))
                    timeout = 250;

                // poll ignores an entry whose fd is negative, so the second slot is inert without
                // an exit descriptor.
                pollfd fds[2] = { { fd, events, 0 }, { exitFd, POLLIN, 0 } };
                const int r = ::poll (fds, 2, timeout);
                if (r < 0)
                {
                    if (errno == EINTR)
                        continue;
                    return -1;
                }
                // Readiness of the socket wins over the process having ended, so data already sent
                // is still read.
                if (fds[0].revents != 0)
                    return 1;
                // With no exit descriptor the process is checked on every wake-up, as nothing else
                // would report its end.
                if (watch != nullptr && (fds[1].revents != 0 || exitFd < 0) && ! watch->isRunning())
                    return -2;
                // With a negative deadline this never returns, and a poll cut short by the 250 ms
                // cap loops while time remains.
                if (r == 0 && deadline >= 0 && remainingMs (deadline) == 0)
                    return 0;
            }
        }
    }

    //==========================================================================
    SocketConnection::SocketConnection (int f) : fd (f)
    {
        ucred credentials {};
        socklen_t length = sizeof (credentials);
        // If the kernel gives no credentials, peerUid and peerPid stay -1.
        if (::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
        {
            peerUid = (int) credentials.uid;
            peerPid = (int) credentials.pid;
        }
    }

    SocketConnection::~SocketConnection() { close(); }

    void SocketConnection::close()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    int SocketConnection::read (void* buffer, int maxBytes, int timeoutMs, Process* watch)
    {
        if (fd < 0 || maxBytes <= 0)
            return 0;
        // The deadline is taken once, so retries after EAGAIN or EINTR share the whole timeout
        // rather than restarting it.
        const auto deadline = timeoutMs < 0 ? (juce::int64) -1 : monotonicMs() + timeoutMs;
        for (;;)
        {
            if (waitFor (fd, POLLIN, deadline, watch) != 1)
                return 0;
            // MSG_DONTWAIT keeps a spurious wake-up from blocking; EAGAIN leads back to waitFor.
            const auto n = ::recv (fd, buffer, (size_t) maxBytes, MSG_DONTWAIT);
            if (n > 0)
                return (int) n;
            // Zero from recv is the peer's orderly close.
            if (n == 0)
                return 0;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return 0;
        }
    }

    bool SocketConnection::write (const void* data, size_t size, int timeoutMs)
    {
        if (fd < 0)
            return false;
        const auto deadline = timeoutMs < 0 ? (juce::int64) -1 : monotonicMs() + timeoutMs;
        auto* bytes = static_cast<const char*> (data);
        size_t done = 0;
        while (done < size)
        {
            // MSG_NOSIGNAL turns a closed peer into EPIPE and a false return instead of SIGPIPE; a
            // short send loops again from the new offset.
            const auto n = ::send (fd, bytes + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
            {
                done += (size_t) n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            // Only reached when nothing was sent, so it waits for buffer space before trying
            // again.
            if (waitFor (fd, POLLOUT, deadline, nullptr) != 1)
                return false;
        }
        return true;
    }

    //==========================================================================
    std::unique_ptr<SocketListener> SocketListener::create (const juce::File& path, juce::String& error)
    {
        sockaddr_un address {};
        if (! makeAddress (path, address, error))
            return {};

        // SOCK_CLOEXEC keeps child processes from inheriting the socket.
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
        {
            error = juce::String ("socket: ") + juce::String (std::strerror (errno));
            return {};
        }
        // bind() refuses a path that exists, so the name is ours alone.
        if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        {
            error = juce::String ("bind ") + path.getFullPathName() + ": " + juce::String (std::strerror (errno));
            ::close (fd);
            return {};
        }
        ::chmod (address.sun_path, 0600);
        // A backlog of 1 matches accepting only one peer.
        if (::listen (fd, 1) != 0)
        {
            error = juce::String ("listen: ") + juce::String (std::strerror (errno));
            ::unlink (address.sun_path);
            ::close (fd);
            return {};
        }
        return std::unique_ptr<SocketListener> (new SocketListener (fd, path));
    }

    SocketListener::SocketListener (int f, const juce::File& p) : fd (f), path (p) {}

    SocketListener::~SocketListener()
    {
        removeSocketFile();
        if (fd >= 0)
            ::close (fd);
    }

    void SocketListener::removeSocketFile()
    {
        if (! fileRemoved)
            ::unlink (path.getFullPathName().toRawUTF8());
        fileRemoved = true;
    }

    std::unique_ptr<SocketConnection> SocketListener::acceptOne (int timeoutMs, Process* watch, AcceptResult& result)
    {
        result = AcceptResult::failed;
        if (fd < 0)
            return {};
        const auto deadline = timeoutMs < 0 ? (juce::int64) -1 : monotonicMs() + timeoutMs;
        for (;;)
        {
            const int r = waitFor (fd, POLLIN, deadline, watch);
            if (r == 0) { result = AcceptResult::timedOut; return {}; }
            if (r == -2) { result = AcceptResult::peerEnded; return {}; }
            if (r < 0) return {};

            // The peer address is not asked for; who the peer is comes from SO_PEERCRED in the
            // SocketConnection constructor.
            const int connection = ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
            {
                // Interrupted or aborted attempts go back to waiting, against the same deadline.
                if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                    continue;
                return {};
            }
            // One peer only: nobody else can reach us after this.
            removeSocketFile();
            ::close (fd);
            // With the listening descriptor closed, any later acceptOne returns failed at once.
            fd = -1;
            result = AcceptResult::connected;
            return std::unique_ptr<SocketConnection> (new SocketConnection (connection));
        }
    }

    //==========================================================================
    std::unique_ptr<SocketConnection> connectToSocket (const juce::File& path, int expectedUid, juce::String& error)
    {
        sockaddr_un address {};
        if (! makeAddress (path, address, error))
            return {};

        struct stat st {};
        // lstat so that a link is not followed; the file must itself be a socket.
        if (::lstat (address.sun_path, &st) != 0 || ! S_ISSOCK (st.st_mode))
        {
            error = "no socket at " + path.getFullPathName();
            return {};
        }
        // The owner is checked before connecting and the peer uid again afterwards, since the
        // file's owner and the listening process are separate facts.
        if ((int) st.st_uid != expectedUid)
        {
            error = "socket " + path.getFullPathName() + " belongs to another user";
            return {};
        }

        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
        {
            error = juce::String ("socket: ") + juce::String (std::strerror (errno));
            return {};
        }
        if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        {
            error = juce::String ("connect: ") + juce::String (std::strerror (errno));
            ::close (fd);
            return {};
        }
        std::unique_ptr<SocketConnection> connection (new SocketConnection (fd));
        if (connection->getPeerUid() != expectedUid)
        {
            error = "the listening process belongs to another user";
            // Returning drops the connection, whose destructor closes the descriptor.
            return {};
        }
        return connection;
    }
}
