#pragma once

#include "CurlManager.h"
#include "NetworkCommon.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace Tamsor
{
    class CurlInputStream;

    /** One libcurl transfer driven in small steps by the thread that reads it,
        through a private multi handle holding exactly one easy handle.
        Owned by exactly one CurlInputStream. */
    class CurlSession
    {
    public:
        CurlSession (const juce::URL& url, bool usePost);
        ~CurlSession();

        /** libcurl's connect time-out in seconds for a time-out in milliseconds:
            a started second counts whole, 0 gives 5000 s, negative gives none (-1). */
        static int connectTimeoutSeconds (int timeoutMs) noexcept;

    private:
        friend class CurlInputStream;

        bool setOptions();
        bool connect (CurlInputStream* stream, std::function<bool (juce::int64, juce::int64)> uploadProgress);
        void performStep();
        int read (void* destination, int count);
        bool skip (juce::int64 distance);
        void releaseHandles();
        void cancel();

        bool hasHandle() const noexcept { return easy != nullptr && ! cancelled.load(); }
        bool hasEnded() const noexcept  { return ! hasHandle() || transferError != 0 || finished; }
        void readResponseInfo();
        juce::int64 bufferedBytes() const noexcept { return (juce::int64) receiveBuffer.size() - receiveStart; }

        static size_t bodyCallback (char* ptr, size_t size, size_t count, void* userdata);
        static size_t headerCallback (char* ptr, size_t size, size_t count, void* userdata);
        static size_t uploadCallback (char* ptr, size_t size, size_t count, void* userdata);
        static int seekCallback (void* userdata, curl_off_t offset, int origin);

        std::shared_ptr<CurlManager> manager;   // keeps libcurl initialised while the handles live
        juce::URL url;
        CURLM* multi = nullptr;
        CURL* easy = nullptr;
        curl_slist* headerList = nullptr;
        int transferError = 0;
        char errorBuffer[CURL_ERROR_SIZE] = {};
        int errorCode = 0;
        int connectTimeoutMs = 0;
        int maxRedirects = 5;
        const bool isPost;
        juce::String verb;
        juce::int64 contentLength = -1;
        juce::int64 position = 0;
        std::vector<char> receiveBuffer;   // bytes from receiveStart on are unread
        size_t receiveStart = 0;
        juce::MemoryBlock postBody;
        juce::String responseHeaderText;
        juce::String requestHeaderText;
        int statusCode = -1;
        bool finished = false;
        juce::int64 bytesToSkip = 0;
        const juce::MemoryBlock* sendingBody = nullptr;
        juce::int64 sendPosition = 0;
        std::function<bool (juce::int64, juce::int64)> uploadProgress;
        juce::CriticalSection lock;

        std::vector<FormUpload> uploads;
        std::atomic<bool> cancelled { false };
        bool polling = false;   // a wait runs without the lock; only the waiter may then free the handles

        JUCE_DECLARE_NON_COPYABLE (CurlSession)
    };

    /** A readable stream over one HTTP(S) request through libcurl.

        Created unconnected; the first connect, read, getTotalLength,
        getStatusCode or getResponseHeaders performs the request up to its
        first body bytes. cancel() may come from any thread and ends a
        connect, read or skip running on another thread at once. */
    class CurlInputStream : public juce::InputStream
    {
    public:
        class Listener
        {
        public:
            virtual ~Listener() = default;
            /** Upload progress of a POST; false aborts the request. */
            virtual bool postDataSendProgress (CurlInputStream& stream, int bytesSent, int totalBytes) = 0;
        };

        CurlInputStream (const juce::URL& url, bool usePost);
        ~CurlInputStream() override;

        /** Appends header lines ("Name: value", several separated by "\r\n"). */
        CurlInputStream& withExtraHeaders (const juce::String& headers);

        /** Positive: milliseconds (started seconds count whole); 0: the
            default of 5000 s; negative: no connect time-out and no low-speed limit. */
        CurlInputStream& withConnectionTimeout (int timeoutMs);

        /** Maximum number of redirects followed; 0 follows none. */
        CurlInputStream& withNumRedirectsToFollow (int maxRedirects);

        /** Replaces the request verb ("GET", or "POST" for a POST request). */
        CurlInputStream& withCustomRequestCommand (const juce::String& verb);

        /** Adds a file part to a POST: the body becomes multipart/form-data with
            the URL's parameters as fields followed by the files. */
        CurlInputStream& withFileToUpload (const juce::String& parameterName, const juce::File& file,
                                           const juce::String& mimeType);
        CurlInputStream& withDataToUpload (const juce::String& parameterName, const juce::String& fileName,
                                           const juce::MemoryBlock& data, const juce::String& mimeType);

        /** Performs the request up to its first body bytes or its end. False
            when there is no handle, an option was refused, the listener aborted
            or the request was cancelled; true otherwise, also for a failed
            transfer (see isError) and for an HTTP error status. */
        bool connect (Listener* listener = nullptr);

        int getStatusCode();
        juce::StringPairArray getResponseHeaders();

        /** No handle (never created, or cancelled) or a failed transfer.
            An HTTP error status is not an error here. */
        bool isError() const;

        /** libcurl's error text (then cleared), with " [code]" when a libcurl
            call failed. */
        juce::String takeErrorMessage();

        /** What became of a request that did not bring a whole HTTP 200
            answer, in words (describeTransferFailure), given the body bytes
            that were read; empty when nothing went wrong. */
        juce::String describeFailure (juce::int64 bodyBytesRead);

        /** Any thread: releases the transfer so that a blocked connect, read or skip ends. */
        void cancel();

        juce::int64 getTotalLength() override;
        bool isExhausted() override;
        int read (void* destBuffer, int maxBytesToRead) override;
        juce::int64 getPosition() override;
        bool setPosition (juce::int64 newPosition) override;

        using juce::InputStream::read;

    private:
        void connectIfNeeded();

        std::unique_ptr<CurlSession> session;
        bool connected = false;

        JUCE_DECLARE_NON_COPYABLE (CurlInputStream)
    };

    /** A stream for the URL: the local file's stream for a "file" URL, else a
        connected CurlInputStream; nullptr when no stream could be had (a
        transfer failure included; an HTTP error status still gives a stream).
        statusCode and responseHeaders, when given, are filled either way. */
    std::unique_ptr<juce::InputStream> createInputStream (const juce::URL& url,
                                                          bool usePost,
                                                          bool (*progressCallback) (void* context, int bytesSent, int totalBytes) = nullptr,
                                                          void* progressCallbackContext = nullptr,
                                                          const juce::String& extraHeaders = {},
                                                          int timeOutMs = 0,
                                                          juce::StringPairArray* responseHeaders = nullptr,
                                                          int* statusCode = nullptr,
                                                          int numRedirectsToFollow = 5,
                                                          const juce::String& httpRequestCmd = {});

    /** Appends the whole response body (or local file) to destination; false
        when no stream could be had (destination then unchanged) or the transfer
        failed before the body was complete (the part received is appended). */
    bool readEntireBinaryStream (const juce::URL& url, juce::MemoryBlock& destination, bool usePost = false,
                                 juce::StringPairArray* responseHeaders = nullptr);

    /** The whole response body as text, or "" when no stream could be had or the
        transfer failed before the body was complete. */
    juce::String readEntireTextStream (const juce::URL& url, bool usePost = false);
}
