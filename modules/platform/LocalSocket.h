#pragma once

// A private Unix stream socket for one connection between two instances of
// the program: the listening side creates it in its 0700 runtime folder,
// accepts a single peer and removes the socket file again.

#include <juce_core/juce_core.h>

#include <memory>

namespace platform
{
    class Process;

    class SocketConnection
    {
    public:
        ~SocketConnection();

        /** Reads up to maxBytes. Returns the number read, or 0 on end of stream,
            time-out (timeoutMs >= 0) or failure. When watch is given, the wait
            also ends (with 0) once that process has ended and nothing is left
            to read. */
        int read (void* buffer, int maxBytes, int timeoutMs, Process* watch = nullptr);

        /** Writes all bytes within timeoutMs; true when every byte went out. */
        bool write (const void* data, size_t size, int timeoutMs);

        /** User and process id of the other side, from the kernel (SO_PEERCRED). */
        int getPeerUid() const noexcept { return peerUid; }
        int getPeerPid() const noexcept { return peerPid; }

        /** Closes this end. */
        void close();

    private:
        friend class SocketListener;
        friend std::unique_ptr<SocketConnection> connectToSocket (const juce::File&, int, juce::String&);
        explicit SocketConnection (int fd);

        int fd = -1;
        int peerUid = -1;
        int peerPid = -1;

        JUCE_DECLARE_NON_COPYABLE (SocketConnection)
    };

    class SocketListener
    {
    public:
        /** Creates and listens on a new socket file at path; nothing when the
            path exists already, is too long, or the socket cannot be made. */
        static std::unique_ptr<SocketListener> create (const juce::File& path, juce::String& error);

        /** Removes the socket file (if still there) and closes it. */
        ~SocketListener();

        enum class AcceptResult { connected, timedOut, peerEnded, failed };

        /** Waits up to timeoutMs for one connection. On success the socket
            file is removed and no further peer can connect. When watch is
            given, the wait ends early once that process has ended. */
        std::unique_ptr<SocketConnection> acceptOne (int timeoutMs, Process* watch, AcceptResult& result);

        const juce::File& getPath() const noexcept { return path; }

    private:
        SocketListener (int fd, const juce::File& path);
        void removeSocketFile();

        int fd = -1;
        juce::File path;
        bool fileRemoved = false;

        JUCE_DECLARE_NON_COPYABLE (SocketListener)
    };

    /** Connects to the socket at path. Refuses (nothing, error set) when the
        socket file or the listening process does not belong to expectedUid. */
    std::unique_ptr<SocketConnection> connectToSocket (const juce::File& path, int expectedUid, juce::String& error);
}
