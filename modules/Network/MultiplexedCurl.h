#pragma once

#include "CurlManager.h"
#include "RetryBackoff.h"

#include <modules/platform/FileLock.h>

#include <juce_core/juce_core.h>
#include <curl/curl.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace Tamsor
{
    /** The part of a target's name that its temporary files carry: the whole
        name, or as much of its start (whole characters) as lets the temporary
        file's name fit in platform::longestFileName bytes and its path in
        platform::longestPath. A name that leaves no room at all comes back
        whole (the file then cannot be made, and says why). */
    juce::String partialFileStem (const juce::File& target);

    /** The bytes a temporary file's name adds to its stem: "." before it,
        "." + 16 hexadecimal digits + ".part" after it. */
    constexpr int partialFileNameExtra = 23;

    /** The name of a transfer's temporary file for target:
        ".<partialFileStem>.<16 hexadecimal digits>.part". */
    juce::String makePartialFileName (const juce::File& target);

    /** True when fileName has the form of a transfer's temporary file
        ("." + stem + "." + 1 to 16 lowercase hexadecimal digits + ".part");
        targetName, when given, receives the stem (the target's name, or the
        start of a long one: see partialFileStem). */
    bool isPartialFileName (const juce::String& fileName, juce::String* targetName = nullptr);

    /** A batch of HTTP GET transfers run together on the calling thread over
        one libcurl multi handle with HTTP/2 multiplexing.

        Each transfer's callback is called as data arrives, after each failed
        attempt that is retried, and once more when it has ended (finished
        true). Everything, callbacks included, runs on the thread that calls
        performAll. stop() and wakeUp() may come from any thread. */
    class MultiplexedCurl
    {
        struct SinkFile;
        class SinkWriter;

    public:
        class Transfer
        {
        public:
            ~Transfer();

            MultiplexedCurl& owner;
            juce::URL url;
            /** The body of the current attempt (stays empty for a transfer with a file sink). */
            std::vector<char> data;
            bool ok = true;
            bool finished = false;
            juce::int64 bytesReceived = 0;
            int httpCode = 0;
            int attempts = 0;
            juce::String error;
            /** What happened to the last failed attempt, in words ("connection
                refused", "cut off after 100 of 2000 bytes", "HTTP 500"...). */
            juce::String failure;
            /** The last failed attempt could not be written because the disk
                (or the user's quota) was full. */
            bool outOfSpace = false;
            /** The last failed attempt could not be written because the name of
                its file (or of a folder on its way), or the whole path, was
                longer than the file system takes. */
            bool nameTooLong = false;
            /** The wait before the attempt that follows a failed one (set for
                the retry callback; 0 before the first failure). */
            int retryDelayMs = 0;
            juce::String requestHeaders;
            juce::String responseHeaders;
            CURL* easy = nullptr;
            curl_slist* headerList = nullptr;
            std::function<void (Transfer&)> callback;

            //==============================================================================
            // File sink: the body goes to a temporary file beside targetFile with a
            // running CRC-32C instead of into data.

            bool hasFileSink() const noexcept { return targetFile != juce::File(); }

            /** The file this transfer is meant to produce (empty without a sink). */
            juce::File targetFile;
            /** The temporary file beside the target that holds the current attempt's
                bytes (see makePartialFileName). It is made new for each attempt (by
                a writer thread, with the first bytes) and locked
                (platform::ExclusiveFileLock) from then on for as long as it is this
                transfer's, so that a clean-up can tell it from one left behind. */
            juce::File sinkFile;
            /** CRC-32C of the bytes received by the current attempt. */
            juce::uint32 crc = 0;

            /** Gives the finished body its modification time before it is
                committed (milliseconds since 1970). */
            bool setFileSinkModificationTime (juce::int64 millisecondsSince1970);

            /** Moves the finished body into place over targetFile. Call it from the
                final callback once the size and checksum are right; an uncommitted
                temporary file is deleted when the transfer ends. */
            bool commitFileSink();

            /** The file that commitFileSink put in place, as the file system
                knows it (taken from the locked file itself, before the rename). */
            platform::FileIdentity committedFile;

        private:
            friend class MultiplexedCurl;
            Transfer (MultiplexedCurl& o, const juce::URL& u, std::function<void (Transfer&)> cb,
                      const juce::String& headers, const juce::File& target);

            bool openSink();
            bool writeToSink (const char* bytes, size_t size);
            bool handOverSinkBlock();
            bool closeSink();
            bool isSinkWritten() const;
            void discardSink();

            // The temporary file with its lock, shared with the writer threads
            // until every block handed to them is on disk.
            std::shared_ptr<SinkFile> sink;
            bool sinkOpen = false;
            std::unique_ptr<char[]> sinkBlock;
            size_t sinkBlockUsed = 0;
            juce::int64 sinkWritePosition = 0;
            int sinkBlocksHandedOver = 0;
            double retryDueMs = 0;

            JUCE_DECLARE_NON_COPYABLE (Transfer)
        };

        /** Bodies bound for files are written by writer threads of the set (in
            blocks of this size, with at most sinkBytesInFlight bytes waiting for
            them), so that the transfers never wait for the disk. A transfer's
            final callback comes once its whole body is on disk. */
        static constexpr size_t sinkBlockSize = 256 * 1024;
        static constexpr size_t sinkBytesInFlight = 16 * 1024 * 1024;

        explicit MultiplexedCurl (int maxConcurrentStreams);
        ~MultiplexedCurl();

        void setMaxConcurrentStreams (int maxStreams);

        /** Queues a GET; nothing is sent before performAll. */
        void addTransfer (const juce::URL& url, std::function<void (Transfer&)> callback,
                          const juce::String& extraHeaders = {});

        /** Queues a GET whose body is written to a temporary file beside
            targetFile (see Transfer::commitFileSink) instead of memory. */
        void addTransferToFile (const juce::URL& url, const juce::File& targetFile,
                                std::function<void (Transfer&)> callback,
                                const juce::String& extraHeaders = {});

        /** Runs every added transfer to its end; returns true. */
        bool performAll();

        /** The text of the last transfer error, then cleared. */
        juce::String takeErrorMessage();

        /** Any thread: the running performAll asks shouldAbort again at once. */
        void wakeUp();

        /** Any thread: ends the running (or next) performAll at once, as when
            shouldAbort returns true. */
        void stop();

        juce::String userAgent;
        int maxAttempts = 10;
        /** A failed attempt is tried again only after this wait (exponential,
            with jitter), so that a server that is briefly away or overloaded
            is not hammered and a short outage is ridden out. */
        RetryBackoff retryBackoff;
        /** The clock the waits between attempts are measured on. */
        RetryClock clock = RetryClock::system();
        std::function<bool()> shouldAbort;
        std::function<void (double)> onProgress;
        std::function<bool (int)> onHttpError;

    private:
        bool setUpTransfer (Transfer& t);
        void releaseHandle (Transfer& t);
        void startTransfers();
        bool restartTransfer (std::unique_ptr<Transfer>& t);
        int millisecondsToNextRetry() const;
        void handleFinishedTransfers();
        void settleTransfer (std::unique_ptr<Transfer> t, CURLcode result);
        void settleWrittenTransfers();
        SinkWriter& sinkWriter();
        bool makeFolder (const juce::File& folder);
        void endTransfer (std::unique_ptr<Transfer> t);
        void failWithoutStarting (std::unique_ptr<Transfer> t, const juce::String& reason);
        static juce::String setUpFailure (const Transfer& t);

        static size_t bodyCallback (char* ptr, size_t size, size_t count, void* userdata);
        static size_t headerCallback (char* ptr, size_t size, size_t count, void* userdata);

        std::shared_ptr<CurlManager> manager;
        char errorBuffer[CURL_ERROR_SIZE] = {};
        CURLM* multi = nullptr;
        int runningCount = 0;
        int connectTimeoutMs = 10000;
        int maxConcurrentStreams;
        std::deque<std::unique_ptr<Transfer>> pending;
        std::vector<std::unique_ptr<Transfer>> active;
        /** Failed transfers waiting for their next attempt (retryDueMs). */
        std::vector<std::unique_ptr<Transfer>> waiting;
        /** Transfers whose body has arrived and is still being written. */
        std::vector<std::unique_ptr<Transfer>> writing;
        std::unique_ptr<SinkWriter> writer;
        std::set<juce::String> foldersMade;
        std::atomic<bool> stopRequested { false };

        JUCE_DECLARE_NON_COPYABLE (MultiplexedCurl)
    };
}
