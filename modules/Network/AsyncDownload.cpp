/*
 * Runs one download on a worker thread that the constructor starts, then hands the result to the
 * message thread. run stores the body in data and the outcome in ok, then triggers
 * handleAsyncUpdate, which passes both to the completion. While a remote transfer is under way,
 * its stream is published in currentStream under streamLock. This lets the destructor, running on
 * another thread, cancel it. The destructor signals the thread to exit, cancels the stream, waits
 * for the thread and only then drops any pending update.
 */
#include "AsyncDownload.h"

#include <modules/core/Logging.h>

namespace Tamsor
{
    AsyncDownload::AsyncDownload (const juce::URL& u, Completion c, int timeout, bool usePost)
        : juce::Thread ("AsyncDownload"), url (u), completion (std::move (c)), timeoutMs (timeout), post (usePost)
    {
        startThread (juce::Thread::Priority::low);
    }

    AsyncDownload::~AsyncDownload()
    {
        // The flag is set before the lock is taken. readEntireBinaryStream checks it under the
        // same lock right after publishing its stream, so a stream published after this point is
        // cancelled there instead.
        signalThreadShouldExit();

        {
            const juce::ScopedLock sl (streamLock);

            if (currentStream != nullptr)
                currentStream->cancel();
        }

        // The cancelled transfer ends the thread's reading at once. The thread
        // is never killed: should it still run, it is waited for.
        if (! waitForThreadToExit (100))
        {
            Logging::logMessage ("AsyncDownload: the download thread did not end within 100 ms", LogLevel::warn);
            waitForThreadToExit (-1);
        }

        // This must come after the thread has ended. Before that, run could still call
        // triggerAsyncUpdate and schedule a completion on a destroyed object.
        cancelPendingUpdate();
    }

    bool AsyncDownload::readEntireBinaryStream (juce::MemoryBlock& destination, bool usePost)
    {
        if (url.isLocalFile())
        {
            // A local file is read without publishing a stream, so the destructor cannot cancel
            // this read and simply waits for it.
            auto in = url.getLocalFile().createInputStream();

            if (in == nullptr)
                return false;

            in->readIntoMemoryBlock (destination, -1);
            return true;
        }

        // As createInputStream, but with the stream reachable for a cancel while it connects.
        CurlInputStream stream (url, usePost);

        if (timeoutMs != 0)
            stream.withConnectionTimeout (timeoutMs);

        stream.withNumRedirectsToFollow (5);

        {
            const juce::ScopedLock sl (streamLock);
            // The stream is a local variable, so the pointer is cleared under the lock before
            // returning. cancel is therefore never called on a stream that has gone.
            currentStream = &stream;

            if (threadShouldExit())
                stream.cancel();
        }

        bool ok = stream.connect() && ! stream.isError();

        if (ok)
        {
            // The status is atomic because getStatusCode is read from the message thread while
            // this thread writes it.
            statusCode = stream.getStatusCode();
            stream.readIntoMemoryBlock (destination, -1);
            ok = ! stream.isError();   // a body cut short is no success
        }

        const juce::ScopedLock sl (streamLock);
        currentStream = nullptr;
        return ok;
    }

    void AsyncDownload::run()
    {
        // data and ok are written before the update is triggered, and handleAsyncUpdate reads them
        // only after that.
        ok = readEntireBinaryStream (data, post);
        triggerAsyncUpdate();
    }

    void AsyncDownload::handleAsyncUpdate()
    {
        if (completion)
            completion (this, data, ok);
    }
}
