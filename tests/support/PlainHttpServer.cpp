#include "PlainHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace halvane::test
{
    PlainHttpServer::PlainHttpServer (std::string content) : body (std::move (content))
    {
        listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);

        // The address's port is zero, so the kernel chooses a free port, which getsockname then
        // reads back; any failing step throws.
        if (listenFd < 0 || ::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || ::listen (listenFd, 16) != 0
            || ::getsockname (listenFd, reinterpret_cast<sockaddr*> (&address), &length) != 0
            || ::pipe2 (wakeFds, O_CLOEXEC) != 0)
            throw std::runtime_error ("PlainHttpServer: cannot listen");

        port = ntohs (address.sin_port);
        thread = std::thread ([this] { serve(); });
    }

    PlainHttpServer::~PlainHttpServer()
    {
        // A byte on the pipe makes the wake end readable, which ends the loop in serve; a failed
        // write is ignored.
        if (::write (wakeFds[1], "x", 1) < 0) {}
        if (thread.joinable())
            thread.join();
        for (int fd : { listenFd, wakeFds[0], wakeFds[1] })
            if (fd >= 0)
                ::close (fd);
    }

    std::string PlainHttpServer::url (const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string (port) + path;
    }

    void PlainHttpServer::serve()
    {
        for (;;)
        {
            pollfd fds[2] = { { listenFd, POLLIN, 0 }, { wakeFds[0], POLLIN, 0 } };
            // Returns on a poll error or once the wake pipe is readable, even when a connection is
            // also waiting.
            if (::poll (fds, 2, -1) < 0 || fds[1].revents != 0)
                return;

            const int connection = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            // Counted before the request is read, so connections() includes clients that send
            // nothing.
            ++accepted;

            // The request up to its blank line (or for at most two seconds).
            std::string request;
            char buffer[4096];
            // Reads until the end of the headers; any request body is left unread.
            while (request.find ("\r\n\r\n") == std::string::npos)
            {
                pollfd in { connection, POLLIN, 0 };
                if (::poll (&in, 1, 2000) <= 0)
                    break;
                const auto n = ::read (connection, buffer, sizeof (buffer));
                if (n <= 0)
                    break;
                request.append (buffer, (size_t) n);
            }

            // Every request gets the same reply whatever its method or path; Content-Length is the
            // byte size of body, and the connection is closed after it.
            const auto reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                             + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            // write may send only part of the reply, so it loops until all is sent or a write
            // fails.
            for (size_t sent = 0; sent < reply.size();)
            {
                const auto n = ::write (connection, reply.data() + sent, reply.size() - sent);
                if (n <= 0)
                    break;
                sent += (size_t) n;
            }
            ::close (connection);
        }
    }
}
