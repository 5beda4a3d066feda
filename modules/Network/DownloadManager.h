#pragma once

#include "CurlInputStream.h"
#include "RetryBackoff.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

namespace Tamsor
{
    /** Runs HTTP requests on threads of their own and hands each result to a
        completion function on the message thread.

        Queueing, cancelling, listener registration and the settings belong to
        the message thread (or a thread holding its lock). */
    class DownloadManager
    {
    public:
        struct DownloadResult
        {
            DownloadResult() = default;
            explicit DownloadResult (juce::URL address) : url (std::move (address)) {}
            DownloadResult (const DownloadResult&) = default;
            DownloadResult (DownloadResult&&) noexcept = default;
            DownloadResult& operator= (DownloadResult&&) noexcept = default;
            /** Copied, then moved in: JUCE's URL and MemoryBlock hand a null
                pointer to memcpy when an empty one is copy-assigned. */
            DownloadResult& operator= (const DownloadResult& other)   { return *this = DownloadResult (other); }

            juce::URL url;
            int downloadId = 0;
            int attempts = 0;
            juce::MemoryBlock data;
            bool ok = false;
            int httpCode = 0;
            juce::StringPairArray responseHeaders { true };
            juce::String lastError;
            /** What became of the last failed attempt, in words ("connection
                refused", "timed out...", "cut off after N of M bytes", "HTTP
                401"); empty after a success. */
            juce::String failure;
            /** The body was larger than the request allowed (see
                startAsyncDownload's maxBodyBytes): it was refused unread,
                or its reading stopped at the limit, and data is empty. */
            bool tooLarge = false;
        };

        class Listener
        {
        public:
            virtual ~Listener() = default;
            virtual void allDownloadsFinished() {}
            virtual void downloadProgress (const juce::URL&, juce::int64 /*downloaded*/, juce::int64 /*total*/,
                                           juce::int64 /*increment*/) {}
        };

        using CompletionFunction = std::function<void (DownloadResult)>;
        using ProgressFunction = std::function<void (juce::int64 downloaded, juce::int64 total, juce::int64 increment)>;

        /** One request on a thread of its own ("DownloadManager::Download"). */
        class Download : public juce::Thread
        {
        public:
            ~Download() override;

            void run() override;

            DownloadResult result;

        private:
            friend class DownloadManager;

            Download (DownloadManager& owner, const juce::URL& url, const juce::String& headers,
                      CompletionFunction completion, ProgressFunction progress, bool async);

            void takeSettings();
            void runAttempts();
            /** Waits out one back-off on the retry clock, or until the thread is asked to end. */
            void waitBeforeRetry (int delayMs);
            bool runOneAttempt();
            void reportProgress (juce::int64 bytes, juce::int64 total, bool force);
            void postCompletion();
            /** Any thread: asks the thread to exit and cancels its stream, so that a blocked read ends at once. */
            void requestStop();

            CompletionFunction completion;
            ProgressFunction progress;
            std::unique_ptr<CurlInputStream> stream;
            juce::CriticalSection streamLock;
            DownloadManager& owner;
            juce::String extraHeaders;
            bool started = false;
            bool async = true;
            juce::uint32 lastProgressTime = 0;
            juce::int64 lastProgressBytes = 0;

            // The thread reads these copies, never the manager, which may go away first.
            int retryLimit = 0;
            RetryBackoff backoff;
            RetryClock retryClock;
            int progressIntervalMs = 1000;
            int blockSize = 128000;
            int connectTimeoutMs = 0;
            juce::int64 maxBodyBytes = -1;

            JUCE_DECLARE_WEAK_REFERENCEABLE (Download)
            juce::WeakReference<Download> self;

            JUCE_DECLARE_NON_COPYABLE (Download)
        };

        DownloadManager (int connectTimeoutMs, int shutdownTimeoutMs);
        ~DownloadManager();

        /** Queues a request (a POST when postData is not empty) and returns its id (1, 2, ...).
            With maxBodyBytes of 0 or more, a body larger than that is never
            held: one whose announced length is larger is not read at all,
            one without a length stops at the limit; the request fails with
            tooLarge set and no data. */
        int startAsyncDownload (const juce::String& url, const juce::String& postData,
                                CompletionFunction completion, ProgressFunction progress = {},
                                const juce::String& extraHeaders = {}, juce::int64 maxBodyBytes = -1);

        /** Deletes every download, last queued first; none of them calls back. */
        void cancelAllDownloads();

        /** One download on the calling thread, with the same attempts and reading rules. */
        DownloadResult blockingDownload (const juce::URL& url, const juce::String& extraHeaders = {});

        void addListener (Listener* l)    { listeners.add (l); }
        void removeListener (Listener* l) { listeners.remove (l); }

        void setRetryLimit (int extraAttempts)               { retryLimit = extraAttempts; }
        /** The wait after the first failed attempt; each further failure
            doubles it, up to the back-off's longest wait, with jitter. */
        void setRetryDelay (double seconds)                  { backoff.firstDelayMs = juce::roundToInt (seconds * 1000.0); }
        void setRetryBackoff (const RetryBackoff& b)         { backoff = b; }
        const RetryBackoff& getRetryBackoff() const noexcept { return backoff; }
        /** The clock the waits between attempts are measured on (read on the
            download threads): the real one unless a test moves its own. */
        void setRetryClock (RetryClock clock)                { retryClock = std::move (clock); }
        void setProgressInterval (int milliseconds)          { progressIntervalMs = milliseconds; }
        void setBlockSize (int bytes)                        { blockSize = bytes; }
        void setThreadPriority (juce::Thread::Priority p)    { priority = p; }
        void setConcurrentDownloadLimit (int limit);

        int getRetryLimit() const noexcept               { return retryLimit; }
        int getConcurrentDownloadLimit() const noexcept  { return concurrentLimit; }
        /** Downloads whose threads were started and have not finished. */
        int getRunningCount() const noexcept             { return runningCount; }
        /** Downloads queued or running. */
        int getNumDownloads() const noexcept             { return (int) downloads.size(); }

    private:
        void startQueuedDownloads();
        void downloadFinished (Download* download);
        void deleteDownloads (std::vector<std::unique_ptr<Download>> toDelete);

        std::shared_ptr<CurlManager> manager;
        juce::ListenerList<Listener, juce::Array<Listener*, juce::DummyCriticalSection>> listeners;
        int lastId = 0;
        int connectTimeoutMs;
        int shutdownTimeoutMs;
        int retryLimit = 0;
        int progressIntervalMs = 1000;
        int blockSize = 128000;
        juce::Thread::Priority priority = juce::Thread::Priority::low;
        RetryBackoff backoff;
        RetryClock retryClock = RetryClock::system();
        int runningCount = 0;
        int concurrentLimit = 100;
        std::vector<std::unique_ptr<Download>> downloads;

        JUCE_DECLARE_NON_COPYABLE (DownloadManager)
    };
}
