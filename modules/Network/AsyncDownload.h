#pragma once

#include "CurlInputStream.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace Tamsor
{
    /** Fetches one address into memory on a thread of its own ("AsyncDownload")
        and hands the bytes to a completion function on the message thread.
        No queue, no retries, no progress. Created and destroyed on the message
        thread; destroying it cancels a running transfer and a completion that
        has not been delivered yet. */
    class AsyncDownload : public juce::Thread,
                          private juce::AsyncUpdater
    {
    public:
        /** Called on the message thread with this object, the bytes and whether
            the whole body was had (an HTTP error status still counts); it may delete the object. */
        using Completion = std::function<void (AsyncDownload*, juce::MemoryBlock, bool)>;

        /** Starts the download at once with low priority. timeoutMs is the
            connect time-out (0: the stream's default). With usePost the URL's
            parameters go as a form-encoded POST body. */
        AsyncDownload (const juce::URL& url, Completion completion, int timeoutMs = 0, bool usePost = false);
        ~AsyncDownload() override;

        /** Appends the body (or local file) to destination; false when no stream
            could be had or the transfer failed before the body was complete. */
        bool readEntireBinaryStream (juce::MemoryBlock& destination, bool usePost);

        void run() override;

        /** The HTTP status of the answer (0 without one); read it in the completion. */
        int getStatusCode() const noexcept { return statusCode.load(); }

    private:
        void handleAsyncUpdate() override;

        juce::URL url;
        Completion completion;
        int timeoutMs = 0;
        bool post = false;
        bool ok = false;
        std::atomic<int> statusCode { 0 };
        juce::MemoryBlock data;

        juce::CriticalSection streamLock;
        CurlInputStream* currentStream = nullptr;

        JUCE_DECLARE_NON_COPYABLE (AsyncDownload)
    };
}
