/*
 * Runs each queued request on a Download thread of its own. startAsyncDownload gives the request
 * the next id, and startQueuedDownloads starts threads while fewer than the limit are running,
 * each thread copying the manager's settings first. A thread makes up to retryLimit + 1 attempts
 * with growing waits between them, and each attempt reads a CurlInputStream in blocks into its
 * result. Progress and completion reach the message thread through callAsync and a weak reference,
 * so a download deleted in the meantime is skipped. downloadFinished then deletes the download and
 * starts the next one, and blockingDownload runs the same attempts on the calling thread.
 */
#include "DownloadManager.h"
#include "modules/core/ThreadEnding.h"

#include <modules/core/Logging.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tamsor
{
    namespace
    {
        // Size of each attempt's heap buffer; a read asks for at most this many bytes, even when
        // the block size is larger.
        constexpr int readBufferSize = 128000;
    }

    //==============================================================================
    DownloadManager::Download::Download (DownloadManager& o, const juce::URL& url, const juce::String& headers,
                                         CompletionFunction c, ProgressFunction p, bool isAsync)
        : juce::Thread ("DownloadManager::Download"),
          result (url),
          completion (std::move (c)),
          progress (std::move (p)),
          owner (o),
          extraHeaders (headers),
          async (isAsync)
    {
        self = this;
        // These settings serve blockingDownload; a queued download takes them again when its
        // thread starts, so changes made while it waited still apply.
        takeSettings();
    }

    DownloadManager::Download::~Download()
    {
        requestStop();
        stopThread (-1);   // only reached for a thread that has ended or is about to
        // From here on, weak references to it read null, so progress or completion messages that
        // run later do nothing.
        masterReference.clear();
    }

    void DownloadManager::Download::takeSettings()
    {
        retryLimit = owner.retryLimit;
        backoff = owner.backoff;
        retryClock = owner.retryClock;
        progressIntervalMs = owner.progressIntervalMs;
        blockSize = owner.blockSize;
        connectTimeoutMs = owner.connectTimeoutMs;
    }

    void DownloadManager::Download::requestStop()
    {
        signalThreadShouldExit();

        {
            // runOneAttempt installs each stream under this lock and then checks threadShouldExit,
            // so a stop from any thread cancels the current stream or the next one.
            const juce::ScopedLock sl (streamLock);

            if (stream != nullptr)
                stream->cancel();
        }

        notify();
    }

    void DownloadManager::Download::run()
    {
        runAttempts();

        // Only a download running on its own thread posts a completion, and one being stopped
        // never calls back.
        if (async && ! threadShouldExit())
            postCompletion();
    }

    void DownloadManager::Download::runAttempts()
    {
        // With retryLimit 2 there are at most three attempts, and the waits before the second and
        // third use backoff.delayMs (1) and (2).
        for (int i = 0; i <= retryLimit && ! threadShouldExit(); ++i)
        {
            result.attempts++;

            // A body refused for its size would be refused again.
            if (runOneAttempt() || result.tooLarge)
                break;

            // The wait grows with every failure (with jitter), so that a
            // server that is briefly away is not asked again at once.
            if (i < retryLimit && ! threadShouldExit())
                waitBeforeRetry (backoff.delayMs (i + 1));
        }
    }

    void DownloadManager::Download::waitBeforeRetry (int delayMs)
    {
        // The time left is read from the clock after every wake-up, so a
        // clock that jumps (a test's) is noticed within a slice.
        constexpr double sliceMs = 50.0;
        // For example, a 3000 ms delay sleeps in slices of at most 50 ms until the clock passes
        // due; a clock moved forward 3000 ms ends the wait at the next check.
        const auto due = retryClock.nowMs() + delayMs;

        for (auto left = (double) delayMs; left > 0.0 && ! threadShouldExit(); left = due - retryClock.nowMs())
            wait ((int) std::ceil (juce::jmin (left, sliceMs)));
    }

    bool DownloadManager::Download::runOneAttempt()
    {
        const bool isPost = result.url.getPostData().isNotEmpty();
        auto newStream = std::make_unique<CurlInputStream> (result.url, isPost);

        if (extraHeaders.isNotEmpty())
            newStream->withExtraHeaders (extraHeaders);

        newStream->withConnectionTimeout (connectTimeoutMs);

        CurlInputStream* s = nullptr;

        {
            // Assigning the new stream destroys the previous attempt's stream. A stop that arrived
            // before this stream existed still cancels it before connect.
            const juce::ScopedLock sl (streamLock);
            stream = std::move (newStream);
            s = stream.get();

            if (threadShouldExit())
                s->cancel();
        }

        juce::int64 bytesRead = 0;

        // Sets the failure text from what the stream says about the bytes read so far, falling
        // back to "no answer", and logs it together with any lastError.
        auto logFailure = [this, s, &bytesRead]
        {
            const auto what = s->describeFailure (bytesRead);
            result.failure = what.isNotEmpty() ? what : juce::String ("no answer");
            Logging::logMessage ("Failed to download: " + urlForLog (result.url)
                                     + (result.lastError.isNotEmpty() ? " " + result.lastError : juce::String())
                                     + " (" + result.failure + ")",
                                 LogLevel::err);
        };

        if (! s->connect())
        {
            // lastError keeps the first message of the whole download; later attempts do not
            // replace it.
            if (result.lastError.isEmpty())
                result.lastError = s->takeErrorMessage();

            if (! threadShouldExit())
                logFailure();

            return false;
        }

        result.httpCode = s->getStatusCode();
        result.responseHeaders = s->getResponseHeaders();
        result.data.reset();
        result.tooLarge = false;
        lastProgressBytes = 0;
        lastProgressTime = juce::Time::getMillisecondCounter();

        const auto length = s->getTotalLength();
        // An unknown (negative) length reads until the stream ends; with a known length the loop
        // stops at exactly that many bytes.
        const auto total = length < 0 ? std::numeric_limits<juce::int64>::max() : length;

        // A body beyond the request's limit is never held whole: refused
        // from its announced length, or where its reading passes the limit.
        const auto refuseAsTooLarge = [this, s] (juce::int64 bytes, bool announced)
        {
            // Cancelling stops libcurl receiving more. Returning false with tooLarge set makes
            // runAttempts stop as well.
            s->cancel();
            result.ok = false;
            result.tooLarge = true;
            result.data.reset();
            result.failure = (announced ? "a body of " : "a body of more than ") + juce::String (bytes)
                             + " bytes, more than the " + juce::String (maxBodyBytes) + " taken";
            Logging::logMessage ("Refused the answer of " + urlForLog (result.url) + ": " + result.failure, LogLevel::err);
            return false;
        };

        // A negative limit means there is none. For example, a limit of 1000 and an announced 5000
        // bytes is refused before anything is read.
        if (maxBodyBytes >= 0 && length > maxBodyBytes)
            return refuseAsTooLarge (length, true);

        juce::HeapBlock<char> buffer (readBufferSize);

        // "Exhausted" counts only when the transfer ended well: a body cut short by a
        // failed or cancelled transfer is never complete.
        auto endedWell = [s] { return s->isExhausted() && ! s->isError(); };

        while (! s->isExhausted() && ! threadShouldExit() && bytesRead < total)
        {
            // For example, blockSize 200000 with 300 bytes left of a known 1300 asks for
            // min(128000, 300) = 300 bytes.
            const auto wanted = (int) juce::jmin ((juce::int64) juce::jmin (blockSize, readBufferSize), total - bytesRead);
            const auto n = s->read (buffer.get(), wanted);

            if (n > 0)
            {
                // Only a body without an announced length can get this far past the limit;
                // whatever was read is dropped with it.
                if (maxBodyBytes >= 0 && bytesRead + n > maxBodyBytes)
                    return refuseAsTooLarge (maxBodyBytes, false);

                result.data.append (buffer.get(), (size_t) n);
                bytesRead += n;
                // Recomputed after every block: true only for HTTP 200 with a complete body,
                // either all announced bytes or an ended stream with no error.
                result.ok = result.httpCode == 200 && (endedWell() || bytesRead == total);
                reportProgress (bytesRead, total, false);
                continue;
            }

            // Zero bytes at the end of a body of unknown length is its normal end; any other empty
            // or failed read fails the attempt.
            if (n == 0 && s->isExhausted() && s->getTotalLength() < 0)
            {
                result.ok = result.httpCode == 200 && endedWell();
                break;
            }

            result.ok = false;
            break;
        }

        // A download that is being cancelled has not failed: nothing is logged for it.
        if (! result.ok && result.httpCode != 204 && ! threadShouldExit())
        {
            if (result.lastError.isEmpty())
                result.lastError = s->takeErrorMessage();

            logFailure();
        }

        reportProgress (bytesRead, total, true);

        // A 204 answer counts as a failure, but it is not logged and is described as "HTTP 204".
        if (result.ok)
            result.failure.clear();
        else if (result.failure.isEmpty())
            result.failure = result.httpCode == 204 ? juce::String ("HTTP 204") : s->describeFailure (bytesRead);

        if (! result.ok && result.lastError.isEmpty())
            result.lastError = s->takeErrorMessage();

        // A reply libcurl would not read (10,000 cookies) is an answer, said in words.
        if (! result.ok && isReplyTooLarge (result.lastError))
        {
            result.lastError = plainTransferError (result.lastError);
            result.failure = replyTooLargeFailure;
        }

        return result.ok;
    }

    void DownloadManager::Download::reportProgress (juce::int64 bytes, juce::int64 total, bool force)
    {
        if (! progress)
            return;

        const auto now = juce::Time::getMillisecondCounter();

        // Unsigned subtraction stays right when the millisecond counter wraps. A negative interval
        // counts as 0, so every call reports.
        if (! force && now - lastProgressTime < (juce::uint32) juce::jmax (0, progressIntervalMs))
            return;

        const auto increment = bytes - lastProgressBytes;
        lastProgressBytes = bytes;
        lastProgressTime = now;

        if (increment <= 0)
            return;

        // Listeners hear first, then the progress function. The download is looked up again in
        // between because a listener may have deleted it.
        juce::MessageManager::callAsync ([weak = self, bytes, total, increment]
        {
            auto* d = weak.get();

            if (d == nullptr)
                return;

            const auto url = d->result.url;
            d->owner.listeners.call ([&] (DownloadManager::Listener& l) { l.downloadProgress (url, bytes, total, increment); });

            if ((d = weak.get()) != nullptr && d->progress)
                d->progress (bytes, total, increment);
        });
    }

    void DownloadManager::Download::postCompletion()
    {
        juce::MessageManager::callAsync ([weak = self]
        {
            auto* d = weak.get();

            if (d == nullptr)
                return;

            const auto url = d->result.url;
            const auto size = (juce::int64) d->result.data.getSize();
            d->owner.listeners.call ([&] (DownloadManager::Listener& l) { l.downloadProgress (url, size, size, 0); });

            if ((d = weak.get()) != nullptr && d->completion)
            {
                auto f = d->completion;   // the completion may delete the download
                f (d->result);
            }

            // Looked up again because the completion may have deleted it or cancelled every
            // download.
            if ((d = weak.get()) != nullptr)
                d->owner.downloadFinished (d);
        });
    }

    //==============================================================================
    DownloadManager::DownloadManager (int connectTimeout, int shutdownTimeout)
        : manager (CurlManager::getInstance()),
          connectTimeoutMs (connectTimeout),
          shutdownTimeoutMs (shutdownTimeout)
    {
    }

    DownloadManager::~DownloadManager()
    {
        runningCount = 0;
        deleteDownloads (std::move (downloads));
        downloads.clear();
    }

    int DownloadManager::startAsyncDownload (const juce::String& urlText, const juce::String& postData,
                                             CompletionFunction completion, ProgressFunction progress,
                                             const juce::String& extraHeaders, juce::int64 maxBodyBytes)
    {
        // (An empty text would leave the URL as it is; JUCE copies it through a null pointer.)
        const auto url = postData.isEmpty() ? juce::URL (urlText) : juce::URL (urlText).withPOSTData (postData);
        downloads.push_back (std::unique_ptr<Download> (new Download (*this, url, extraHeaders,
                                                                      std::move (completion), std::move (progress), true)));
        downloads.back()->result.downloadId = ++lastId;
        downloads.back()->maxBodyBytes = maxBodyBytes;
        const auto id = lastId;
        startQueuedDownloads();
        return id;
    }

    void DownloadManager::startQueuedDownloads()
    {
        for (auto& d : downloads)
        {
            if (runningCount >= concurrentLimit)
                break;

            if (d->started)
                continue;

            d->started = true;
            ++runningCount;
            d->takeSettings();
            d->startThread (priority);
        }
    }

    void DownloadManager::setConcurrentDownloadLimit (int limit)
    {
        concurrentLimit = limit;
        startQueuedDownloads();
    }

    void DownloadManager::cancelAllDownloads()
    {
        // Zeroed along with the emptied list: deleted downloads never report back, so
        // downloadFinished would not lower the count.
        runningCount = 0;
        std::vector<std::unique_ptr<Download>> toDelete;
        toDelete.swap (downloads);
        deleteDownloads (std::move (toDelete));
    }

    void DownloadManager::deleteDownloads (std::vector<std::unique_ptr<Download>> toDelete)
    {
        // Ask every thread first, so that they end together, then wait for each, last queued first.
        for (auto it = toDelete.rbegin(); it != toDelete.rend(); ++it)
            (*it)->requestStop();

        for (auto it = toDelete.rbegin(); it != toDelete.rend(); ++it)
        {
            auto d = std::move (*it);
            d->masterReference.clear();   // messages already posted for it now find nothing
            endThreadWithin (std::move (d), shutdownTimeoutMs);
        }
    }

    void DownloadManager::downloadFinished (Download* download)
    {
        --runningCount;

        auto it = std::find_if (downloads.begin(), downloads.end(), [download] (auto& d) { return d.get() == download; });

        if (it != downloads.end())
        {
            auto d = std::move (*it);
            downloads.erase (it);
            std::vector<std::unique_ptr<Download>> one;
            one.push_back (std::move (d));
            // Deleted through the same path as a cancel, which waits for its thread; posting this
            // completion was that thread's last step.
            deleteDownloads (std::move (one));
        }

        startQueuedDownloads();

        if (downloads.empty())
            listeners.call ([] (Listener& l) { l.allDownloadsFinished(); });
    }

    DownloadManager::DownloadResult DownloadManager::blockingDownload (const juce::URL& url, const juce::String& extraHeaders)
    {
        // Not queued and not counted: it runs on the calling thread with no completion or progress
        // function, so nothing is posted for it.
        Download d (*this, url, extraHeaders, {}, {}, false);
        d.runAttempts();
        // Copied out before the download is destroyed; the id is 0 because it never entered the
        // queue.
        auto result = d.result;
        result.downloadId = 0;
        return result;
    }
}
