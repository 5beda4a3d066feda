#pragma once

// A plain-HTTP (no TLS) server on 127.0.0.1 that answers every request with
// the same 200 body and counts the connections it gets: what an attacker on
// the network could put in place of the product server. Tests show that the
// program never reaches it.

#include <atomic>
#include <string>
#include <thread>

namespace halvane::test
{
    class PlainHttpServer
    {
    public:
        explicit PlainHttpServer (std::string body);
        ~PlainHttpServer();

        PlainHttpServer (const PlainHttpServer&) = delete;
        PlainHttpServer& operator= (const PlainHttpServer&) = delete;

        /** "http://127.0.0.1:<port>" + path */
        std::string url (const std::string& path) const;

        /** Connections accepted so far. */
        int connections() const   { return accepted; }

    private:
        void serve();

        const std::string body;
        int listenFd = -1;
        int wakeFds[2] = { -1, -1 };
        int port = 0;
        std::atomic<int> accepted { 0 };
        std::thread thread;
    };
}
