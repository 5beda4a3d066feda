#include "MultiplexedCurl.h"
#include "NetworkCommon.h"

#include <modules/core/JsonReader.h>
#include <modules/core/Logging.h>
#include <modules/core/Utilities.h>
#include <modules/platform/Platform.h>

#include <algorithm>
#include <cstring>

namespace Tamsor
{
    namespace
    {
        constexpr int sinkBufferSize = 256 * 1024;
        constexpr int sinkNameTries = 8;

        bool isLowerHexDigit (juce::juce_wchar c)
        {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }
    }

    juce::String makePartialFileName (const juce::String& targetName)
    {
        return "." + targetName + "." + juce::String::toHexString (juce::Random().nextInt64()).paddedLeft ('0', 16) + ".part";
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

        if (! targetFile.getParentDirectory().createDirectory())
            return false;

        // A fresh name of our own, created and locked at once: never a file
        // that another writer of the same target (a retry, a second job, another
        // process) has, and never one that a clean-up may take away.
        for (int i = 0; i < sinkNameTries && ! sinkLock.isHeld(); ++i)
        {
            sinkFile = targetFile.getSiblingFile (makePartialFileName (targetFile.getFileName()));
            sinkLock = platform::ExclusiveFileLock::createNew (sinkFile);
        }

        if (! sinkLock.isHeld())
        {
            sinkFile = juce::File();
            return false;
        }

        sinkOpen = true;
        sinkBuffer.ensureSize (sinkBufferSize);
        sinkBuffered = 0;
        return true;
    }

    bool MultiplexedCurl::Transfer::writeToSink (const char* bytes, size_t size)
    {
        if (! sinkOpen)
            return false;

        crc = ::crc32c (bytes, size, crc);

        if (sinkBuffered + size > sinkBuffer.getSize())
        {
            if (! writeSinkBuffer())
                return false;

            if (size >= sinkBuffer.getSize())
                return sinkLock.write (bytes, size);
        }

        std::memcpy (static_cast<char*> (sinkBuffer.getData()) + sinkBuffered, bytes, size);
        sinkBuffered += size;
        return true;
    }

    bool MultiplexedCurl::Transfer::writeSinkBuffer()
    {
        const bool ok = sinkBuffered == 0 || sinkLock.write (sinkBuffer.getData(), sinkBuffered);
        sinkBuffered = 0;
        return ok;
    }

    bool MultiplexedCurl::Transfer::closeSink()
    {
        if (! sinkOpen)
            return false;

        // The lock (and with it the file) stays open until commit or discard.
        sinkOpen = false;
        return writeSinkBuffer();
    }

    void MultiplexedCurl::Transfer::discardSink()
    {
        sinkOpen = false;
        sinkBuffered = 0;

        if (sinkFile != juce::File())
        {
            sinkFile.deleteFile();
            sinkFile = juce::File();
        }

        // Only once the file is gone: a clean-up never sees it unlocked.
        sinkLock.release();
    }

    bool MultiplexedCurl::Transfer::setFileSinkModificationTime (juce::int64 ms)
    {
        return hasFileSink() && ! sinkOpen && sinkLock.isHeld() && sinkLock.setModificationTime (ms);
    }

    bool MultiplexedCurl::Transfer::commitFileSink()
    {
        if (! hasFileSink() || sinkOpen || ! sinkLock.isHeld() || sinkFile == juce::File())
            return false;

        // One rename, atomic: the target is either the old file or the whole new one.
        if (! platform::renameFileOver (sinkFile, targetFile))
            return false;

        sinkFile = juce::File();
        sinkLock.release();
        return true;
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

        if (multi != nullptr)
            curl_multi_cleanup (multi);

        active.clear();
        pending.clear();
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
        return "Could not create a temporary file beside " + t.targetFile.getFullPathName();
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

    void MultiplexedCurl::startTransfers()
    {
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

            if (result == CURLE_OK && t->httpCode == 200)
            {
                t->ok = true;
                t->error.clear();
                endTransfer (std::move (t));
                continue;
            }

            t->ok = false;

            if (result != CURLE_OK)
            {
                t->error = curl_easy_strerror (result);
                Logging::logMessage ("Download failed: (" + juce::File::descriptionOfSizeInBytes (t->bytesReceived) + ") "
                                         + t->error + " " + urlForLog (t->url),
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

            if (vetoed || t->attempts >= maxAttempts)
            {
                endTransfer (std::move (t));
                continue;
            }

            // Retry in place.
            t->data.clear();
            t->bytesReceived = 0;
            releaseHandle (*t);

            if (! setUpTransfer (*t))
            {
                t->error = setUpFailure (*t);
                Logging::logMessage ("Download failed: " + t->error + " " + urlForLog (t->url), LogLevel::err);
                endTransfer (std::move (t));
                continue;
            }

            if (auto rc = curl_multi_add_handle (multi, t->easy); rc != CURLM_OK)
            {
                t->error = curl_multi_strerror (rc);
                Logging::logMessage ("Download failed: " + t->error + " " + urlForLog (t->url), LogLevel::err);
                endTransfer (std::move (t));
                continue;
            }

            ++runningCount;

            if (t->callback)
                t->callback (*t);

            active.push_back (std::move (t));
        }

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

        startTransfers();
        curl_multi_setopt (multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_perform (multi, &runningCount);

        while (runningCount > 0)
        {
            if (stopRequested || (shouldAbort && shouldAbort()))
                break;

            long timeoutMs = -1;
            curl_multi_timeout (multi, &timeoutMs);
            const int waitMs = timeoutMs < 0 ? 1000 : (timeoutMs < 2000 ? (int) timeoutMs : 1000);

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

        active.clear();
        pending.clear();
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
