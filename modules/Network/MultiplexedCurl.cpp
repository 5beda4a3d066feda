#include "MultiplexedCurl.h"
#include "NetworkCommon.h"

#include <modules/core/JsonReader.h>
#include <modules/core/Logging.h>
#include <modules/core/Utilities.h>
#include <modules/platform/Platform.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace Tamsor
{
    namespace
    {
        constexpr int sinkNameTries = 8;
        constexpr int sinkWriterThreads = 2;

        bool isLowerHexDigit (juce::juce_wchar c)
        {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }
    }

    juce::String partialFileStem (const juce::File& target)
    {
        const auto name = target.getFileName();
        const auto nameBytes = (int) name.getNumBytesAsUTF8();
        const auto folderBytes = (int) target.getFullPathName().getNumBytesAsUTF8() - nameBytes;   // with its "/"
        const auto room = std::min (platform::longestFileName, platform::longestPath - folderBytes) - partialFileNameExtra;

        if (nameBytes <= room || room < 1)
            return name;

        // Whole characters only: the stem stays valid UTF-8.
        auto end = name.getCharPointer();
        int bytes = 0;
        for (auto next = end; ! next.isEmpty();)
        {
            const auto size = (int) juce::CharPointer_UTF8::getBytesRequiredFor (next.getAndAdvance());
            if (bytes + size > room)
                break;
            bytes += size;
            end = next;
        }
        return juce::String (name.getCharPointer(), end);
    }

    juce::String makePartialFileName (const juce::File& target)
    {
        return "." + partialFileStem (target) + "." + juce::String::toHexString (juce::Random().nextInt64()).paddedLeft ('0', 16)
             + ".part";
    }

    bool isPartialFileName (const juce::String& fileName, juce::String* targetName)
    {
        if (! fileName.startsWithChar ('.') || ! fileName.endsWith (".part"))
            return false;

        const auto middle = fileName.substring (1, fileName.length() - 5);   // "<target>.<hex>"
        const auto dot = middle.lastIndexOfChar ('.');
        const auto hex = middle.substring (dot + 1);

        if (dot <= 0 || hex.isEmpty() || hex.length() > 16)
            return false;

        for (auto c : hex)
            if (! isLowerHexDigit (c))
                return false;

        if (targetName != nullptr)
            *targetName = middle.substring (0, dot);
        return true;
    }

    //==============================================================================
    /** One attempt's temporary file. Its transfer and the writer threads share
        it; whoever lets go of it last removes the file, unless it was moved
        into place, and only then drops the lock, so that a clean-up never sees
        it unlocked. */
    struct MultiplexedCurl::SinkFile
    {
        ~SinkFile()
        {
            if (! committed && lock.isHeld())
                file.deleteFile();
            lock.release();
        }

        /** Creates and locks the file at the first write (on a writer thread):
            a fresh name of our own, never a file that another writer of the
            same target (a retry, a second job, another process) has, and never
            one that a clean-up may take away. */
        bool create()
        {
            const std::lock_guard<std::mutex> sl (creating);

            for (int i = 0; i < sinkNameTries && ! lock.isHeld() && ! createFailed; ++i)
            {
                if (i > 0)
                    file = target.getSiblingFile (makePartialFileName (target));
                lock = platform::ExclusiveFileLock::createNew (file);
            }

            createFailed = ! lock.isHeld();
            if (createFailed && platform::ExclusiveFileLock::lastFailureWasNoSpace())
                noSpace = true;
            if (createFailed && platform::lastFailureWasNameTooLong())
                nameTooLong = true;
            return lock.isHeld();
        }

        juce::File target;
        juce::File file;                        // the name tried first, then the one held
        std::mutex creating;
        bool createFailed = false;              // under creating
        platform::ExclusiveFileLock lock;
        bool committed = false;                 // the transfer's thread only
        std::atomic<bool> failed { false };     // the file could not be made or written
        std::atomic<bool> noSpace { false };    // ... because the disk was full
        std::atomic<bool> nameTooLong { false };   // ... because its name or path was too long
        std::atomic<bool> discarded { false };  // blocks still waiting are dropped

        // Under the writer's mutex.
        int blocksWaiting = 0;
        bool closed = false;
    };

    /** Threads that write the blocks of file bodies at their positions, so
        that the thread running the transfers never waits for the disk. */
    class MultiplexedCurl::SinkWriter
    {
    public:
        explicit SinkWriter (std::function<void()> onFileWritten) : fileWritten (std::move (onFileWritten))
        {
            for (int i = 0; i < sinkWriterThreads; ++i)
                threads.emplace_back ([this] { run(); });
        }

        ~SinkWriter()
        {
            {
                const std::lock_guard<std::mutex> sl (mutex);
                quitting = true;
            }
            work.notify_all();

            for (auto& t : threads)
                t.join();
        }

        std::unique_ptr<char[]> takeBlock()
        {
            {
                const std::lock_guard<std::mutex> sl (mutex);
                if (! spare.empty())
                {
                    auto block = std::move (spare.back());
                    spare.pop_back();
                    return block;
                }
            }
            return std::unique_ptr<char[]> (new char[sinkBlockSize]);   // left uninitialised
        }

        void giveBack (std::unique_ptr<char[]> block)
        {
            if (block == nullptr)
                return;
            const std::lock_guard<std::mutex> sl (mutex);
            keep (std::move (block));
        }

        /** Queues a block; waits while too many bytes are waiting already. */
        void write (const std::shared_ptr<SinkFile>& sink, std::unique_ptr<char[]> block, size_t size, juce::int64 position)
        {
            {
                std::unique_lock<std::mutex> sl (mutex);
                // Whole blocks count, however little of them is used: this bounds the memory.
                room.wait (sl, [this] { return bytesWaiting < sinkBytesInFlight; });
                ++sink->blocksWaiting;
                bytesWaiting += sinkBlockSize;
                queue.push_back ({ sink, std::move (block), size, position });
            }
            work.notify_one();
        }

        /** Marks a file whose last block has been queued; false while some of
            its blocks are still waiting (fileWritten comes once they are done). */
        bool close (SinkFile& sink)
        {
            const std::lock_guard<std::mutex> sl (mutex);
            sink.closed = true;
            return sink.blocksWaiting == 0;
        }

        bool isWritten (const SinkFile& sink)
        {
            const std::lock_guard<std::mutex> sl (mutex);
            return sink.blocksWaiting == 0;
        }

        /** Waits until every queued block has been written or dropped. */
        void waitUntilIdle()
        {
            std::unique_lock<std::mutex> sl (mutex);
            idle.wait (sl, [this] { return queue.empty() && busy == 0; });
        }

    private:
        struct Job
        {
            std::shared_ptr<SinkFile> sink;
            std::unique_ptr<char[]> block;
            size_t size;
            juce::int64 position;
        };

        void keep (std::unique_ptr<char[]> block)
        {
            if (spare.size() < sinkBytesInFlight / sinkBlockSize)
                spare.push_back (std::move (block));
        }

        void run()
        {
            std::unique_lock<std::mutex> sl (mutex);

            for (;;)
            {
                work.wait (sl, [this] { return quitting || ! queue.empty(); });

                if (queue.empty())
                    return;   // quitting, with nothing left

                auto job = std::move (queue.front());
                queue.pop_front();
                ++busy;
                sl.unlock();

                if (! job.sink->discarded && ! job.sink->failed
                    && ! (job.sink->create() && job.sink->lock.writeAt (job.block.get(), job.size, job.position)))
                {
                    if (platform::ExclusiveFileLock::lastFailureWasNoSpace())
                        job.sink->noSpace = true;
                    job.sink->failed = true;
                }

                sl.lock();
                bytesWaiting -= sinkBlockSize;
                keep (std::move (job.block));
                const bool fileDone = --job.sink->blocksWaiting == 0 && job.sink->closed && ! job.sink->discarded;
                // The last holder of a discarded file removes it here, outside the lock.
                sl.unlock();
                room.notify_all();
                job.sink.reset();

                if (fileDone)
                    fileWritten();

                sl.lock();
                if (--busy == 0 && queue.empty())
                    idle.notify_all();
            }
        }

        std::function<void()> fileWritten;
        std::mutex mutex;
        std::condition_variable work, room, idle;
        std::deque<Job> queue;
        std::vector<std::unique_ptr<char[]>> spare;
        size_t bytesWaiting = 0;
        int busy = 0;
        bool quitting = false;
        std::vector<std::thread> threads;
    };

    //==============================================================================
    MultiplexedCurl::Transfer::Transfer (MultiplexedCurl& o, const juce::URL& u, std::function<void (Transfer&)> cb,
                                         const juce::String& headers, const juce::File& target)
        : owner (o), url (u), requestHeaders (headers), callback (std::move (cb)), targetFile (target)
    {
    }

    MultiplexedCurl::Transfer::~Transfer()
    {
        if (easy != nullptr)
            curl_easy_cleanup (easy);
        if (headerList != nullptr)
            curl_slist_free_all (headerList);

        discardSink();
    }

    bool MultiplexedCurl::Transfer::openSink()
    {
        discardSink();
        crc = 0;
        nameTooLong = false;

        if (! owner.makeFolder (targetFile.getParentDirectory()))
        {
            nameTooLong = platform::lastFailureWasNameTooLong();
            return false;
        }

        // The file itself is made (and locked) by a writer thread with the
        // first block, so that the transfers never wait for the file system.
        sink = std::make_shared<SinkFile>();
        sink->target = targetFile;
        sink->file = targetFile.getSiblingFile (makePartialFileName (targetFile));
        sinkFile = sink->file;
        sinkOpen = true;
        sinkBlockUsed = 0;
        sinkWritePosition = 0;
        sinkBlocksHandedOver = 0;
        return true;
    }

    bool MultiplexedCurl::Transfer::writeToSink (const char* bytes, size_t size)
    {
        if (! sinkOpen || sink->failed)
            return false;

        crc = ::crc32c (bytes, size, crc);

        while (size > 0)
        {
            if (sinkBlock == nullptr)
                sinkBlock = owner.sinkWriter().takeBlock();

            const auto n = std::min (size, sinkBlockSize - sinkBlockUsed);
            std::memcpy (sinkBlock.get() + sinkBlockUsed, bytes, n);
            sinkBlockUsed += n;
            bytes += n;
            size -= n;

            if (sinkBlockUsed == sinkBlockSize && ! handOverSinkBlock())
                return false;
        }

        return true;
    }

    bool MultiplexedCurl::Transfer::handOverSinkBlock()
    {
        // An empty body still needs its (empty) file.
        if (sinkBlockUsed > 0 || (! sinkOpen && sinkBlocksHandedOver == 0))
        {
            if (sinkBlock == nullptr)
                sinkBlock = owner.sinkWriter().takeBlock();
            ++sinkBlocksHandedOver;
            owner.sinkWriter().write (sink, std::move (sinkBlock), sinkBlockUsed, sinkWritePosition);
            sinkWritePosition += (juce::int64) sinkBlockUsed;
            sinkBlockUsed = 0;
        }
        return ! sink->failed;
    }

    bool MultiplexedCurl::Transfer::closeSink()
    {
        if (! sinkOpen)
            return false;

        // The lock (and with it the file) stays open until commit or discard.
        sinkOpen = false;
        const bool ok = handOverSinkBlock();
        owner.sinkWriter().close (*sink);
        return ok;
    }

    bool MultiplexedCurl::Transfer::isSinkWritten() const
    {
        return sink != nullptr && ! sinkOpen && owner.writer != nullptr && owner.writer->isWritten (*sink);
    }

    void MultiplexedCurl::Transfer::discardSink()
    {
        sinkOpen = false;
        sinkBlockUsed = 0;

        if (sinkBlock != nullptr && owner.writer != nullptr)
            owner.writer->giveBack (std::move (sinkBlock));
        sinkBlock.reset();

        if (sink != nullptr)
        {
            // Blocks of it still queued are dropped; the last holder removes the file.
            sink->discarded = true;
            sink.reset();
        }

        sinkFile = juce::File();
    }

    bool MultiplexedCurl::Transfer::setFileSinkModificationTime (juce::int64 ms)
    {
        return hasFileSink() && isSinkWritten() && ! sink->failed && sink->lock.setModificationTime (ms);
    }

    bool MultiplexedCurl::Transfer::commitFileSink()
    {
        if (! hasFileSink() || ! isSinkWritten() || sink->failed)
            return false;

        // One rename, atomic: the target is either the old file or the whole new one.
        sinkFile = sink->file;
        committedFile = sink->lock.identity();
        if (! platform::renameFileOver (sink->file, targetFile))
        {
            nameTooLong = platform::lastFailureWasNameTooLong();
            return false;
        }

        sink->committed = true;
        sink.reset();
        sinkFile = juce::File();
        return true;
    }

    bool MultiplexedCurl::makeFolder (const juce::File& folder)
    {
        // Each folder is looked at once per run.
        if (foldersMade.count (folder.getFullPathName()) > 0)
            return true;
        if (platform::makeFolder (folder).failed())
            return false;
        foldersMade.insert (folder.getFullPathName());
        return true;
    }

    MultiplexedCurl::SinkWriter& MultiplexedCurl::sinkWriter()
    {
        // Made on the thread that runs the transfers, when the first body for a file arrives.
        if (writer == nullptr)
            writer = std::make_unique<SinkWriter> ([this] { wakeUp(); });
        return *writer;
    }

    //==============================================================================
    MultiplexedCurl::MultiplexedCurl (int maxStreams)
        : manager (CurlManager::getInstance()),
          maxConcurrentStreams (maxStreams)
    {
        userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;
        const juce::ScopedLock sl (manager->getLock());
        multi = curl_multi_init();

        if (multi != nullptr)
            curl_multi_setopt (multi, CURLMOPT_MAX_CONCURRENT_STREAMS, (long) maxConcurrentStreams);
    }

    MultiplexedCurl::~MultiplexedCurl()
    {
        for (auto& t : active)
            releaseHandle (*t);

        active.clear();
        pending.clear();
        writing.clear();
        waiting.clear();
        // The writers finish what is queued (or drop what is discarded) first.
        writer.reset();

        if (multi != nullptr)
            curl_multi_cleanup (multi);
    }

    void MultiplexedCurl::setMaxConcurrentStreams (int maxStreams)
    {
        maxConcurrentStreams = maxStreams;

        if (multi != nullptr)
            curl_multi_setopt (multi, CURLMOPT_MAX_CONCURRENT_STREAMS, (long) maxConcurrentStreams);
    }

    void MultiplexedCurl::addTransfer (const juce::URL& url, std::function<void (Transfer&)> callback,
                                       const juce::String& extraHeaders)
    {
        pending.push_back (std::unique_ptr<Transfer> (new Transfer (*this, url, std::move (callback), extraHeaders, {})));
    }

    void MultiplexedCurl::addTransferToFile (const juce::URL& url, const juce::File& targetFile,
                                             std::function<void (Transfer&)> callback, const juce::String& extraHeaders)
    {
        jassert (targetFile != juce::File());
        pending.push_back (std::unique_ptr<Transfer> (new Transfer (*this, url, std::move (callback), extraHeaders, targetFile)));
    }

    juce::String MultiplexedCurl::takeErrorMessage()
    {
        juce::String message (errorBuffer);
        errorBuffer[0] = 0;
        return message;
    }

    void MultiplexedCurl::wakeUp()
    {
        if (multi != nullptr)
            curl_multi_wakeup (multi);
    }

    void MultiplexedCurl::stop()
    {
        stopRequested = true;
        wakeUp();
    }

    //==============================================================================
    bool MultiplexedCurl::setUpTransfer (Transfer& t)
    {
        t.easy = curl_easy_init();

        if (t.easy == nullptr)
            return false;

        // A refused option is passed over: the transfer then fails through libcurl, if at all.
        auto* e = t.easy;
        curl_easy_setopt (e, CURLOPT_URL, t.url.toString (true).toRawUTF8());
        curl_easy_setopt (e, CURLOPT_USERAGENT, userAgent.toRawUTF8());
        curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt (e, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L);
        applyTlsSettings (e);
        curl_easy_setopt (e, CURLOPT_ERRORBUFFER, errorBuffer);

        if (t.requestHeaders.isNotEmpty())
        {
            curl_slist* list = nullptr;

            for (const auto& line : juce::StringArray::fromLines (t.requestHeaders))
                if (line.isNotEmpty())
                    if (auto* appended = curl_slist_append (list, line.toRawUTF8()))
                        list = appended;

            t.headerList = list;
            curl_easy_setopt (e, CURLOPT_HTTPHEADER, list);
        }

        if (connectTimeoutMs > 0)
        {
            curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT, (long) ((connectTimeoutMs + 999) / 1000));
            curl_easy_setopt (e, CURLOPT_LOW_SPEED_LIMIT, 100L);
            curl_easy_setopt (e, CURLOPT_LOW_SPEED_TIME, 10L);
        }

        curl_easy_setopt (e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, &MultiplexedCurl::bodyCallback);
        curl_easy_setopt (e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt (e, CURLOPT_HEADERFUNCTION, &MultiplexedCurl::headerCallback);
        curl_easy_setopt (e, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt (e, CURLOPT_VERBOSE, 0L);
        curl_easy_setopt (e, CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_2_0);
        curl_easy_setopt (e, CURLOPT_PIPEWAIT, 1L);
        // A large receive buffer (libcurl defaults to 16 KiB): far fewer reads
        // per megabyte on fast links, for 512 KiB per running transfer.
        curl_easy_setopt (e, CURLOPT_BUFFERSIZE, 512L * 1024);

        if (t.hasFileSink())
            return t.openSink();

        return true;
    }

    void MultiplexedCurl::releaseHandle (Transfer& t)
    {
        if (t.easy != nullptr)
        {
            curl_multi_remove_handle (multi, t.easy);
            curl_easy_cleanup (t.easy);
            t.easy = nullptr;
        }

        if (t.headerList != nullptr)
        {
            curl_slist_free_all (t.headerList);
            t.headerList = nullptr;
        }
    }

    juce::String MultiplexedCurl::setUpFailure (const Transfer& t)
    {
        if (t.easy == nullptr)
            return "Could not create the transfer";
        return "Could not create a temporary file beside " + t.targetFile.getFullPathName()
             + (t.nameTooLong ? " (name too long for the file system)" : "");
    }

    void MultiplexedCurl::failWithoutStarting (std::unique_ptr<Transfer> t, const juce::String& reason)
    {
        Logging::logMessage ("Download failed: " + reason + " " + urlForLog (t->url), LogLevel::err);
        t->ok = false;
        t->error = reason;
        t->attempts++;
        releaseHandle (*t);
        endTransfer (std::move (t));
    }

    bool MultiplexedCurl::restartTransfer (std::unique_ptr<Transfer>& t)
    {
        if (! setUpTransfer (*t))
        {
            t->error = setUpFailure (*t);
            Logging::logMessage ("Download failed: " + t->error + " " + urlForLog (t->url), LogLevel::err);
            endTransfer (std::move (t));
            return false;
        }

        if (auto rc = curl_multi_add_handle (multi, t->easy); rc != CURLM_OK)
        {
            t->error = curl_multi_strerror (rc);
            Logging::logMessage ("Download failed: " + t->error + " " + urlForLog (t->url), LogLevel::err);
            endTransfer (std::move (t));
            return false;
        }

        ++runningCount;
        active.push_back (std::move (t));
        return true;
    }

    int MultiplexedCurl::millisecondsToNextRetry() const
    {
        if (waiting.empty())
            return -1;

        double due = waiting.front()->retryDueMs;
        for (auto& t : waiting)
            due = std::min (due, t->retryDueMs);

        return (int) std::clamp (std::ceil (due - clock.nowMs()), 0.0, 1000.0);
    }

    void MultiplexedCurl::startTransfers()
    {
        // Retries whose wait is over go first: they were started before anything still pending.
        if (! waiting.empty())
        {
            const auto now = clock.nowMs();

            for (size_t i = 0; i < waiting.size() && (int) active.size() < maxConcurrentStreams;)
            {
                if (waiting[i]->retryDueMs > now)
                {
                    ++i;
                    continue;
                }

                auto t = std::move (waiting[i]);
                waiting.erase (waiting.begin() + (std::ptrdiff_t) i);
                restartTransfer (t);
            }
        }

        while (! pending.empty() && (int) active.size() < maxConcurrentStreams)
        {
            auto t = std::move (pending.front());
            pending.pop_front();

            if (multi == nullptr || ! setUpTransfer (*t))
            {
                const auto reason = setUpFailure (*t);
                failWithoutStarting (std::move (t), reason);
                continue;
            }

            if (auto rc = curl_multi_add_handle (multi, t->easy); rc != CURLM_OK)
            {
                const juce::String reason (curl_multi_strerror (rc));
                failWithoutStarting (std::move (t), reason);
                continue;
            }

            active.push_back (std::move (t));
            ++runningCount;
        }
    }

    void MultiplexedCurl::endTransfer (std::unique_ptr<Transfer> t)
    {
        t->finished = true;
        releaseHandle (*t);

        if (t->callback)
            t->callback (*t);
    }

    void MultiplexedCurl::settleTransfer (std::unique_ptr<Transfer> t, CURLcode result)
    {
        if (result == CURLE_OK && t->httpCode == 200)
        {
            t->ok = true;
            t->error.clear();
            t->failure.clear();
            t->outOfSpace = false;
            t->nameTooLong = false;
            endTransfer (std::move (t));
            return;
        }

        t->ok = false;
        t->outOfSpace = result == CURLE_WRITE_ERROR && t->sink != nullptr && t->sink->noSpace;
        t->nameTooLong = result == CURLE_WRITE_ERROR && t->sink != nullptr && t->sink->nameTooLong;

        long osError = 0;
        if (t->easy != nullptr)
            curl_easy_getinfo (t->easy, CURLINFO_OS_ERRNO, &osError);

        curl_off_t expected = -1;
        if (t->easy != nullptr)
            curl_easy_getinfo (t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);

        t->failure = t->outOfSpace    ? juce::String ("no space left on the disk")
                   : t->nameTooLong   ? juce::String ("name too long for the file system")
                                      : describeTransferFailure ((int) result, (int) osError, t->httpCode, t->bytesReceived,
                                                              (juce::int64) expected);

        if (result != CURLE_OK)
        {
            t->error = curl_easy_strerror (result);
            Logging::logMessage ("Download failed: (" + juce::File::descriptionOfSizeInBytes (t->bytesReceived) + ") "
                                     + t->error + (t->failure.isNotEmpty() ? " (" + t->failure + ") " : " ")
                                     + urlForLog (t->url),
                                 LogLevel::err);
        }
        else
        {
            t->error = "HTTP Error " + juce::String (t->httpCode);
            Logging::logMessage ("Download failed: HTTP " + juce::String (t->httpCode) + " " + urlForLog (t->url),
                                 LogLevel::err);
        }

        const bool vetoed = onHttpError && t->httpCode >= 300 && onHttpError (t->httpCode);
        t->attempts++;

        // A name the file system does not take is no better on a retry.
        if (vetoed || t->attempts >= maxAttempts || t->nameTooLong)
        {
            endTransfer (std::move (t));
            return;
        }

        // Tried again after a wait that grows with every failure, so that a
        // server that is briefly away (a restart, an overload) is not
        // hammered and the transfer outlives a short outage.
        t->data.clear();
        t->bytesReceived = 0;
        releaseHandle (*t);
        t->discardSink();
        t->retryDelayMs = retryBackoff.delayMs (t->attempts);
        t->retryDueMs = clock.nowMs() + t->retryDelayMs;

        if (t->callback)
            t->callback (*t);

        waiting.push_back (std::move (t));
    }

    void MultiplexedCurl::settleWrittenTransfers()
    {
        for (size_t i = 0; i < writing.size();)
        {
            if (! writing[i]->isSinkWritten())
            {
                ++i;
                continue;
            }

            auto t = std::move (writing[i]);
            writing.erase (writing.begin() + (std::ptrdiff_t) i);
            const auto result = t->sink->failed ? CURLE_WRITE_ERROR : CURLE_OK;
            settleTransfer (std::move (t), result);
        }
    }

    void MultiplexedCurl::handleFinishedTransfers()
    {
        int remaining = 0;

        while (auto* message = curl_multi_info_read (multi, &remaining))
        {
            if (message->msg != CURLMSG_DONE)
                continue;

            auto* handle = message->easy_handle;
            auto result = message->data.result;

            auto it = std::find_if (active.rbegin(), active.rend(), [handle] (const auto& t) { return t->easy == handle; });

            if (it == active.rend())
                continue;

            auto t = std::move (*it);
            active.erase (std::next (it).base());

            long code = 0;
            curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &code);
            t->httpCode = (int) code;

            if (t->headerList != nullptr)
            {
                curl_slist_free_all (t->headerList);
                t->headerList = nullptr;
            }

            if (t->hasFileSink() && ! t->closeSink() && result == CURLE_OK)
                result = CURLE_WRITE_ERROR;

            // A whole body still on its way to the disk ends once it is there.
            if (result == CURLE_OK && t->httpCode == 200 && t->hasFileSink() && ! t->isSinkWritten())
            {
                releaseHandle (*t);
                writing.push_back (std::move (t));
                continue;
            }

            settleTransfer (std::move (t), result);
        }

        settleWrittenTransfers();

        if (onProgress)
        {
            double speed = 0;

            for (auto& t : active)
            {
                curl_off_t bytesPerSecond = 0;

                if (t->easy != nullptr && curl_easy_getinfo (t->easy, CURLINFO_SPEED_DOWNLOAD_T, &bytesPerSecond) == CURLE_OK)
                    speed += (double) bytesPerSecond;
            }

            onProgress (speed);
        }
    }

    bool MultiplexedCurl::performAll()
    {
        if (multi == nullptr)
        {
            while (! pending.empty())
            {
                auto t = std::move (pending.front());
                pending.pop_front();
                failWithoutStarting (std::move (t), "Could not create the transfer");
            }

            stopRequested = false;
            return true;
        }

        foldersMade.clear();
        startTransfers();
        curl_multi_setopt (multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_perform (multi, &runningCount);

        // A transfer may have ended in that first step already (refused by
        // libcurl, or a small body over an open connection on a slow
        // machine): it is taken now, its place goes to the next, and the run
        // goes on until every transfer has had its final callback, a body
        // still on its way to the disk included.
        if (runningCount < (int) active.size())
        {
            handleFinishedTransfers();
            startTransfers();
        }

        while (runningCount > 0 || ! active.empty() || ! pending.empty() || ! writing.empty() || ! waiting.empty())
        {
            if (stopRequested || (shouldAbort && shouldAbort()))
                break;

            long timeoutMs = -1;
            curl_multi_timeout (multi, &timeoutMs);
            int waitMs = timeoutMs < 0 ? 1000 : (timeoutMs < 2000 ? (int) timeoutMs : 1000);

            if (const auto retryMs = millisecondsToNextRetry(); retryMs >= 0)
                waitMs = std::min (waitMs, retryMs);

            // Sleeps until a socket is ready, libcurl's timer runs out, or stop()/wakeUp().
            if (curl_multi_poll (multi, nullptr, 0, waitMs, nullptr) != CURLM_OK)
                break;

            curl_multi_perform (multi, &runningCount);
            handleFinishedTransfers();
            startTransfers();
        }

        handleFinishedTransfers();

        for (auto& t : active)
            releaseHandle (*t);

        // Stopped: bodies still being written are not put in place, and
        // transfers waiting for another attempt get none.
        active.clear();
        pending.clear();
        writing.clear();
        waiting.clear();

        // Nothing of this run is left on the disk half-written or unremoved.
        if (writer != nullptr)
            writer->waitUntilIdle();

        stopRequested = false;
        return true;
    }

    //==============================================================================
    size_t MultiplexedCurl::bodyCallback (char* ptr, size_t size, size_t count, void* userdata)
    {
        auto& t = *static_cast<Transfer*> (userdata);
        const auto total = size * count;

        if (t.hasFileSink())
        {
            if (! t.writeToSink (ptr, total))
                return 0;
        }
        else
        {
            t.data.insert (t.data.end(), ptr, ptr + total);
        }

        t.bytesReceived += (juce::int64) total;

        if (t.callback)
            t.callback (t);

        return total;
    }

    size_t MultiplexedCurl::headerCallback (char* ptr, size_t size, size_t count, void* userdata)
    {
        auto& t = *static_cast<Transfer*> (userdata);
        const auto total = size * count;
        t.responseHeaders << Tamsor::textFromUtf8 (ptr, total);   // the server may send anything
        return total;
    }
}
