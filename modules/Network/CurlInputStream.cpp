/*
 * Implements a forward-only juce::InputStream on libcurl. Each CurlSession owns one easy handle
 * inside a multi handle of its own. connect sets the options and request headers, then drives the
 * transfer with performStep (poll, then perform) until body bytes arrive, the transfer ends, or it
 * fails. read and skip keep calling performStep and drain receiveBuffer, which bodyCallback fills.
 * The session lock guards the handles against cancel from another thread. A reader waiting in the
 * poll holds no lock, so cancel only wakes it, and the reader then frees the handles itself.
 * CurlInputStream is a thin wrapper that connects lazily, and the free functions at the end build
 * streams and read whole bodies the way juce::URL's helpers do.
 */
#include "CurlInputStream.h"

#include <unordered_map>

#include <modules/core/JsonReader.h>
#include <modules/core/Logging.h>

#include <cstring>

namespace Tamsor
{
    namespace
    {
        juce::String withFinalLineFeed (const juce::String& text)
        {
            // Example: "A: b" becomes "A: b\r\n". Empty text stays empty, so no blank header line
            // is produced.
            if (text.isNotEmpty() && ! text.endsWithChar ('\n'))
                return text + "\r\n";
            return text;
        }

        /** Response-header text to pairs: names without regard to case; a
            repeated name joins its values with ",". */
        juce::StringPairArray parseHeaders (const juce::String& text)
        {
            // Repeated names are joined with ","; gathered first, so that a
            // reply with thousands of one header (Set-Cookie) is read in one pass.
            struct Field { juce::String name; juce::StringArray values; bool hasText; };
            std::vector<Field> fields;
            std::unordered_map<std::string, size_t> index;

            for (const auto& line : juce::StringArray::fromLines (text))
            {
                if (line.isEmpty())
                    continue;

                // A line without ": ", such as a status line, gives the whole line as name and an
                // empty value.
                auto name = line.upToFirstOccurrenceOf (": ", false, false);
                auto value = line.fromFirstOccurrenceOf (": ", false, false);
                // The lower-cased key makes "Set-Cookie" and "set-cookie" one field; the spelling
                // seen first is kept as the name.
                const auto key = name.toLowerCase().toStdString();

                if (auto it = index.find (key); it != index.end())
                {
                    // Joining onto nothing so far starts afresh.
                    auto& field = fields[it->second];
                    // Example: "X: " and then "X: a" give "a" rather than ",a". After that, "X: b"
                    // gives "a,b".
                    if (! field.hasText)
                        field.values.clear();
                    field.values.add (value);
                    field.hasText = field.hasText || value.isNotEmpty();
                }
                else
                {
                    index.emplace (key, fields.size());
                    fields.push_back ({ name, juce::StringArray (value), value.isNotEmpty() });
                }
            }

            // true makes lookups such as containsKey ("content-encoding") ignore case.
            juce::StringPairArray result (true);
            for (auto& field : fields)
                result.set (field.name, field.values.joinIntoString (","));
            return result;
        }
    }

    //==============================================================================
    CurlSession::CurlSession (const juce::URL& u, bool usePost)
        : manager (CurlManager::getInstance()), url (u), isPost (usePost), verb (usePost ? "POST" : "GET")
    {
        bool ok = false;

        {
            // Creating the handles is serialised through the manager's lock.
            const juce::ScopedLock sl (manager->getLock());
            multi = curl_multi_init();

            if (multi != nullptr)
                easy = curl_easy_init();

            if (easy != nullptr)
                ok = curl_multi_add_handle (multi, easy) == CURLM_OK;
        }

        // On failure everything is freed, so hasHandle is false and a later connect returns false.
        if (! ok)
        {
            releaseHandles();
            Logging::logMessage ("curl initialization failed", LogLevel::err);
        }
    }

    CurlSession::~CurlSession()
    {
        releaseHandles();
    }

    // Examples: -1 gives -1, so no time-out options are set; 0 gives 5000; 1 gives 1; 1500 gives
    // 2. Rounding up keeps any positive time-out from becoming 0.
    int CurlSession::connectTimeoutSeconds (int timeoutMs) noexcept
    {
        if (timeoutMs < 0)
            return -1;
        if (timeoutMs == 0)
            return 5000;
        return (int) (((juce::int64) timeoutMs + 999) / 1000);
    }

    void CurlSession::releaseHandles()
    {
        // juce::CriticalSection is re-entrant, so callers that already hold lock may call this.
        // The easy handle is taken out of the multi handle before both are cleaned up.
        const juce::ScopedLock sl (lock);

        if (easy != nullptr)
        {
            if (multi != nullptr)
                curl_multi_remove_handle (multi, easy);

            curl_easy_cleanup (easy);
            easy = nullptr;
        }

        if (headerList != nullptr)
        {
            curl_slist_free_all (headerList);
            headerList = nullptr;
        }

        if (multi != nullptr)
        {
            curl_multi_cleanup (multi);
            multi = nullptr;
        }
    }

    void CurlSession::cancel()
    {
        // Set before taking the lock, so a reader returning from the poll sees it and frees the
        // handles.
        cancelled = true;
        const juce::ScopedLock sl (lock);

        // A waiting reader holds no lock, so the handles must outlive its wait:
        // wake it instead, and it frees them as soon as it returns.
        if (polling)
        {
            if (multi != nullptr)
                curl_multi_wakeup (multi);
        }
        else
        {
            releaseHandles();
        }
    }

    bool CurlSession::setOptions()
    {
        // With POST, the URL's parameters are left out of the address and sent in the body
        // instead.
        const auto address = url.toString (! isPost);
        // The header text must end in a line feed before more headers are appended below.
        requestHeaderText = withFinalLineFeed (requestHeaderText);

        if (isPost)
        {
            if (! uploads.empty())
            {
                const auto boundary = makeMultipartBoundary();
                requestHeaderText << "Content-Type: multipart/form-data; boundary=" << boundary << "\r\n";

                if (! buildMultipartBody (url, uploads, boundary, postBody))
                {
                    // Written into the same buffer that libcurl later fills, so takeErrorMessage
                    // reports it.
                    std::snprintf (errorBuffer, sizeof (errorBuffer), "Could not read a file to upload");
                    errorCode = (int) CURLE_READ_ERROR;
                    return false;
                }
            }
            else
            {
                postBody = buildUrlEncodedBody (url);

                // A Content-Type the caller gave is kept.
                if (! requestHeaderText.containsIgnoreCase ("Content-Type"))
                    requestHeaderText << "Content-Type: application/x-www-form-urlencoded\r\n";

                requestHeaderText << "Content-length: " << (juce::int64) postBody.getSize() << "\r\n";
            }

            requestHeaderText = withFinalLineFeed (requestHeaderText);
        }

        auto check = [this] (CURLcode rc)
        {
            if (rc != CURLE_OK)
                errorCode = (int) rc;
            return rc == CURLE_OK;
        };

        // Built once, from the running libcurl's version.
        static const juce::String userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

        // The chain stops at the first option that fails, and check records its code in errorCode.
        // WRITEDATA and the other DATA options hand this session to the static callbacks. NOSIGNAL
        // keeps libcurl from using signals, which matters off the main thread. An empty
        // ACCEPT_ENCODING offers every encoding libcurl can decode, and libcurl decodes the body
        // itself.
        if (! check (curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8()))
            || ! check (curl_easy_setopt (easy, CURLOPT_WRITEDATA, this))
            || ! check (curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &CurlSession::bodyCallback))
            || ! check (curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L))
            || ! check (curl_easy_setopt (easy, CURLOPT_MAXREDIRS, (long) maxRedirects))
            || ! check (curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.toRawUTF8()))
            || ! check (curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, maxRedirects > 0 ? 1L : 0L))
            || ! check ((CURLcode) applyTlsSettings (easy))
            || ! check (curl_easy_setopt (easy, CURLOPT_ERRORBUFFER, errorBuffer))
            || ! check (curl_easy_setopt (easy, CURLOPT_ACCEPT_ENCODING, ""))
            || ! check (curl_easy_setopt (easy, CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_1_1)))
            return false;

        if (isPost)
        {
            // The seek callback lets libcurl rewind the body when it has to send it again, such as
            // after a redirect.
            if (! check (curl_easy_setopt (easy, CURLOPT_READDATA, this))
                || ! check (curl_easy_setopt (easy, CURLOPT_READFUNCTION, &CurlSession::uploadCallback))
                || ! check (curl_easy_setopt (easy, CURLOPT_SEEKDATA, this))
                || ! check (curl_easy_setopt (easy, CURLOPT_SEEKFUNCTION, &CurlSession::seekCallback))
                || ! check (curl_easy_setopt (easy, CURLOPT_POST, 1L))
                || ! check (curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) postBody.getSize())))
                return false;
        }

        // A custom verb is set only when it differs from the default. For example, "PUT" with
        // usePost sends the POST body under that verb.
        if (verb != (isPost ? "POST" : "GET"))
            if (! check (curl_easy_setopt (easy, CURLOPT_CUSTOMREQUEST, verb.toRawUTF8())))
                return false;

        if (! check (curl_easy_setopt (easy, CURLOPT_HEADERDATA, this))
            || ! check (curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &CurlSession::headerCallback)))
            return false;

        // Time-outs apply only when connectTimeoutMs is not negative. A transfer that stays below
        // 100 bytes per second for 10 seconds is aborted.
        if (const auto seconds = connectTimeoutSeconds (connectTimeoutMs); seconds >= 0)
        {
            if (! check (curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT, (long) seconds))
                || ! check (curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 100L))
                || ! check (curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, 10L)))
                return false;
        }

        return true;
    }

    void CurlSession::readResponseInfo()
    {
        long code = 0;

        // The status stays 0 when no response arrived.
        if (auto rc = curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code); rc == CURLE_OK)
            statusCode = (int) code;
        else
            errorCode = (int) rc;

        // -1 means the length is unknown.
        contentLength = -1;
        const auto headers = parseHeaders (responseHeaderText);

        // When the body is encoded, libcurl decodes it, and the header's length counts the encoded
        // bytes. So no length is reported.
        if (! headers.containsKey ("content-encoding"))
        {
            curl_off_t length = -1;

            if (auto rc = curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length); rc == CURLE_OK)
                contentLength = (juce::int64) length;
            else
                errorCode = (int) rc;
        }
    }

    bool CurlSession::connect (CurlInputStream*, std::function<bool (juce::int64, juce::int64)> progress)
    {
        {
            // Holding the lock across the setup keeps cancel from freeing the handles halfway
            // through.
            const juce::ScopedLock sl (lock);

            if (! hasHandle())
                return false;

            if (! setOptions())
            {
                releaseHandles();
                return false;
            }

            if (requestHeaderText.isNotEmpty())
            {
                for (const auto& line : juce::StringArray::fromLines (requestHeaderText))
                {
                    if (line.isEmpty())
                        continue;

                    // When appending fails, the list built so far stays in headerList, and
                    // releaseHandles frees it.
                    auto* appended = curl_slist_append (headerList, line.toRawUTF8());

                    if (appended == nullptr)
                    {
                        releaseHandles();
                        return false;
                    }

                    headerList = appended;
                }

                if (auto rc = curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headerList); rc != CURLE_OK)
                {
                    errorCode = (int) rc;
                    releaseHandles();
                    return false;
                }
            }
        }

        uploadProgress = std::move (progress);

        if (isPost)
            sendingBody = &postBody;

        juce::int64 lastReportedSend = -1;

        for (;;)
        {
            {
                const juce::ScopedLock sl (lock);

                // Returns once the first body bytes are buffered, so the headers are complete. It
                // also returns at the end of the transfer or after an error. An error also returns
                // true, so callers must still check isError.
                if (finished || bufferedBytes() > 0 || transferError != 0)
                {
                    if (! hasHandle())
                        return false;

                    readResponseInfo();
                    return true;
                }

                if (! hasHandle())
                    return false;
            }

            // Called without the lock so that cancel can take it while the poll waits.
            performStep();

            // Progress is reported only when the send position has moved. A false answer aborts
            // the connection.
            if (isPost && uploadProgress && sendPosition != lastReportedSend)
            {
                lastReportedSend = sendPosition;

                if (! uploadProgress (sendPosition, (juce::int64) postBody.getSize()))
                {
                    releaseHandles();
                    return false;
                }
            }
        }
    }

    void CurlSession::performStep()
    {
        // After an error, no further step runs, and the read and skip loops end on the same flag.
        if (transferError != 0)
            return;

        long waitMs = 0;

        {
            const juce::ScopedLock sl (lock);

            if (! hasHandle())
                return;

            if (auto rc = curl_multi_timeout (multi, &waitMs); rc != CURLM_OK)
            {
                transferError = (int) rc;
                return;
            }

            // A negative value means libcurl has no timer pending, so the wait is capped at 5000
            // ms.
            if (waitMs < 0)
                waitMs = 5000;

            // Marks the handles as in use without the lock; cancel then only wakes the poll
            // instead of freeing them.
            polling = true;
        }

        // Waits for the socket or libcurl's timer; cancel() wakes it at once.
        const auto pollResult = curl_multi_poll (multi, nullptr, 0, (int) waitMs, nullptr);

        const juce::ScopedLock sl (lock);
        polling = false;

        // A cancel during the wait is completed here, now that the handles are no longer in use.
        if (cancelled)
        {
            releaseHandles();
            return;
        }

        if (pollResult != CURLM_OK)
        {
            // -1 is no libcurl code; describeFailure maps negative values to CURLE_RECV_ERROR.
            transferError = -1;
            return;
        }

        int running = 0;
        CURLMcode rc;

        do
        {
            rc = curl_multi_perform (multi, &running);

            if (rc != CURLM_OK)
                errorCode = (int) rc;
        }
        while (rc == CURLM_CALL_MULTI_PERFORM);

        // CURLM_OK is 0, so only a failed perform sets an error here.
        transferError = (int) rc;

        // While the easy handle is still running, more steps are needed; the done message is read
        // only once it has stopped.
        if (rc != CURLM_OK || running > 0 || ! hasHandle())
            return;

        int remaining = 0;

        while (auto* message = curl_multi_info_read (multi, &remaining))
        {
            // The easy handle's result decides. A body cut short, for example, ends with a nonzero
            // code, and isError then reports true.
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            {
                transferError = (int) message->data.result;

                if (transferError != 0)
                    errorCode = transferError;

                break;
            }
        }

        // The transfer counts as finished even when no done message was found.
        finished = true;
    }

    int CurlSession::read (void* destination, int count)
    {
        if (count <= 0)
            return 0;

        auto* out = static_cast<char*> (destination);
        int copied = 0;

        while (copied < count)
        {
            // Buffered bytes are served first; a step runs only when the buffer is empty.
            if (const auto available = bufferedBytes(); available > 0)
            {
                const auto n = (int) juce::jmin ((juce::int64) (count - copied), available);
                std::memcpy (out + copied, receiveBuffer.data() + receiveStart, (size_t) n);
                receiveStart += (size_t) n;
                copied += n;
                position += n;

                // A fully read buffer is emptied so that it does not keep growing.
                if (receiveStart == receiveBuffer.size())
                {
                    receiveBuffer.clear();
                    receiveStart = 0;
                }

                continue;
            }

            {
                const juce::ScopedLock sl (lock);

                // Returns fewer than count bytes at the end or on an error; 0 means nothing more
                // will come.
                if (finished || ! hasHandle() || transferError != 0)
                    break;
            }

            // No skip is pending during a read, so bodyCallback keeps every byte.
            bytesToSkip = 0;
            performStep();
        }

        return copied;
    }

    bool CurlSession::skip (juce::int64 distance)
    {
        if (distance < 0)
            return false;

        // Example: distance 100 with 30 bytes buffered. The 30 are dropped here, and bytesToSkip
        // becomes 70. A 50-byte callback discards 50, leaving 20. A 40-byte callback then discards
        // 20 and buffers 20.
        const auto fromBuffer = juce::jmin (distance, bufferedBytes());
        receiveStart += (size_t) fromBuffer;
        position += fromBuffer;
        distance -= fromBuffer;

        if (receiveStart == receiveBuffer.size())
        {
            receiveBuffer.clear();
            receiveStart = 0;
        }

        while (distance > 0)
        {
            {
                const juce::ScopedLock sl (lock);

                if (finished || ! hasHandle() || transferError != 0)
                    break;
            }

            bytesToSkip = distance;
            performStep();
            const auto skipped = distance - bytesToSkip;
            position += skipped;
            distance = bytesToSkip;
            bytesToSkip = 0;

            // Whatever came beyond the skipped part is already in the buffer.
        }

        // False when the body ended or failed before the full distance was skipped.
        return distance == 0;
    }

    size_t CurlSession::bodyCallback (char* ptr, size_t size, size_t count, void* userdata)
    {
        auto& s = *static_cast<CurlSession*> (userdata);
        const auto total = size * count;

        // Returning anything but total makes libcurl abort the transfer with a write error.
        if (! s.hasHandle() || s.transferError != 0)
            return 0;

        auto skipped = (size_t) juce::jmin ((juce::int64) total, s.bytesToSkip);
        s.bytesToSkip -= (juce::int64) skipped;

        if (skipped < total)
        {
            // A fully read buffer is reset before appending, so the data starts at the front
            // again.
            if (s.receiveStart > 0 && s.receiveStart == s.receiveBuffer.size())
            {
                s.receiveBuffer.clear();
                s.receiveStart = 0;
            }

            s.receiveBuffer.insert (s.receiveBuffer.end(), ptr + skipped, ptr + total);
        }

        return total;
    }

    size_t CurlSession::headerCallback (char* ptr, size_t size, size_t count, void* userdata)
    {
        auto& s = *static_cast<CurlSession*> (userdata);
        const auto total = size * count;

        if (! s.hasHandle() || s.transferError != 0)
            return 0;

        const auto line = Tamsor::textFromUtf8 (ptr, total);   // the server may send anything

        // A status line such as "HTTP/1.1 302 Found" has no colon and starts a new header block.
        // So after redirects, only the last response's headers remain.
        if (! line.containsChar (':') && line.startsWithIgnoreCase ("HTTP/"))
            s.responseHeaderText.clear();
        else
            s.responseHeaderText << line;

        return total;
    }

    size_t CurlSession::uploadCallback (char* ptr, size_t size, size_t count, void* userdata)
    {
        auto& s = *static_cast<CurlSession*> (userdata);

        if (! s.hasHandle() || s.sendingBody == nullptr || s.transferError != 0)
            return 0;

        const auto bodySize = (juce::int64) s.sendingBody->getSize();
        // Example: with a 10-byte body, sendPosition 8 and a 16384-byte buffer, n is 2. At the end
        // n is 0, which tells libcurl the body is complete.
        const auto n = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) (size * count), bodySize - s.sendPosition);

        if (n > 0)
            std::memcpy (ptr, static_cast<const char*> (s.sendingBody->getData()) + s.sendPosition, n);

        s.sendPosition += (juce::int64) n;
        return n;
    }

    int CurlSession::seekCallback (void* userdata, curl_off_t offset, int origin)
    {
        auto& s = *static_cast<CurlSession*> (userdata);

        // Any other origin leaves the position unchanged but still reports success.
        if (origin == SEEK_SET)
            s.sendPosition = (juce::int64) offset;
        else if (origin == SEEK_CUR)
            s.sendPosition += (juce::int64) offset;
        else if (origin == SEEK_END)
            s.sendPosition = (juce::int64) s.postBody.getSize() + (juce::int64) offset;

        return CURL_SEEKFUNC_OK;
    }

    //==============================================================================
    CurlInputStream::CurlInputStream (const juce::URL& url, bool usePost)
        : session (std::make_unique<CurlSession> (url, usePost))
    {
    }

    // Destroying the session frees the libcurl handles.
    CurlInputStream::~CurlInputStream() = default;

    CurlInputStream& CurlInputStream::withExtraHeaders (const juce::String& headers)
    {
        auto& text = session->requestHeaderText;
        text = withFinalLineFeed (text);
        text << headers;
        text = withFinalLineFeed (text);
        return *this;
    }

    CurlInputStream& CurlInputStream::withConnectionTimeout (int timeoutMs)
    {
        session->connectTimeoutMs = timeoutMs;
        return *this;
    }

    CurlInputStream& CurlInputStream::withNumRedirectsToFollow (int maxRedirects)
    {
        session->maxRedirects = maxRedirects;
        return *this;
    }

    CurlInputStream& CurlInputStream::withCustomRequestCommand (const juce::String& verb)
    {
        // An empty verb keeps the default of GET or POST.
        if (verb.isNotEmpty())
            session->verb = verb;
        return *this;
    }

    CurlInputStream& CurlInputStream::withFileToUpload (const juce::String& parameterName, const juce::File& file,
                                                        const juce::String& mimeType)
    {
        // The file is read only when connecting. If it cannot be read, connect fails with
        // CURLE_READ_ERROR.
        session->uploads.push_back ({ parameterName, file.getFileName(), mimeType, file, {} });
        return *this;
    }

    CurlInputStream& CurlInputStream::withDataToUpload (const juce::String& parameterName, const juce::String& fileName,
                                                        const juce::MemoryBlock& data, const juce::String& mimeType)
    {
        session->uploads.push_back ({ parameterName, fileName, mimeType, {}, data });
        return *this;
    }

    bool CurlInputStream::connect (Listener* listener)
    {
        // Set before connecting, so connectIfNeeded never tries again, even after a failure.
        connected = true;

        std::function<bool (juce::int64, juce::int64)> progress = [this, listener] (juce::int64 sent, juce::int64 total)
        {
            // Without a listener, the upload always continues.
            return listener == nullptr || listener->postDataSendProgress (*this, (int) sent, (int) total);
        };

        return session->connect (this, std::move (progress));
    }

    void CurlInputStream::connectIfNeeded()
    {
        if (! connected)
            connect (nullptr);
    }

    int CurlInputStream::getStatusCode()
    {
        connectIfNeeded();
        // 0 when no response arrived.
        return session->statusCode;
    }

    juce::StringPairArray CurlInputStream::getResponseHeaders()
    {
        connectIfNeeded();
        const juce::ScopedLock sl (session->lock);
        return parseHeaders (session->responseHeaderText);
    }

    bool CurlInputStream::isError() const
    {
        const juce::ScopedLock sl (session->lock);
        // A missing handle counts as an error, so cancelled streams and streams whose setup failed
        // report one.
        return ! session->hasHandle() || session->transferError != 0;
    }

    juce::String CurlInputStream::takeErrorMessage()
    {
        const juce::ScopedLock sl (session->lock);
        juce::String message (session->errorBuffer);
        // The buffer is cleared so each message is taken only once.
        session->errorBuffer[0] = 0;

        // Appends the numeric code, such as " [28]", after libcurl's text.
        if (session->errorCode > 0)
            message << juce::String::formatted (" [%d]", session->errorCode);

        return message;
    }

    juce::String CurlInputStream::describeFailure (juce::int64 bodyBytesRead)
    {
        const juce::ScopedLock sl (session->lock);
        auto& ss = *session;

        if (ss.cancelled)
            return "cancelled";

        long osError = 0;
        if (ss.easy != nullptr)
            curl_easy_getinfo (ss.easy, CURLINFO_OS_ERRNO, &osError);

        // A failed wait on the sockets is no libcurl result of its own.
        const int code = ss.transferError < 0 ? (int) CURLE_RECV_ERROR : ss.transferError;
        // A missing status is passed on as 0.
        return describeTransferFailure (code, (int) osError, juce::jmax (0, ss.statusCode), bodyBytesRead, ss.contentLength);
    }

    void CurlInputStream::cancel()
    {
        session->cancel();
    }

    juce::int64 CurlInputStream::getTotalLength()
    {
        connectIfNeeded();
        return session->contentLength;
    }

    bool CurlInputStream::isExhausted()
    {
        const juce::ScopedLock sl (session->lock);
        return session->bufferedBytes() == 0 && session->hasEnded();
    }

    int CurlInputStream::read (void* destBuffer, int maxBytesToRead)
    {
        connectIfNeeded();
        return session->read (destBuffer, maxBytesToRead);
    }

    juce::int64 CurlInputStream::getPosition()
    {
        // Counts the bytes read or skipped so far.
        return session->position;
    }

    bool CurlInputStream::setPosition (juce::int64 newPosition)
    {
        const auto distance = newPosition - session->position;

        // The stream only moves forward, so seeking backwards fails. A distance of 0 succeeds
        // without connecting.
        if (distance < 0)
            return false;
        if (distance == 0)
            return true;

        connectIfNeeded();
        return session->skip (distance);
    }

    //==============================================================================
    namespace
    {
        // Adapts a C-style function and its context to the Listener interface.
        struct ProgressCallbackCaller final : public CurlInputStream::Listener
        {
            ProgressCallbackCaller (bool (*f) (void*, int, int), void* c) : function (f), context (c) {}

            bool postDataSendProgress (CurlInputStream&, int bytesSent, int totalBytes) override
            {
                return function (context, bytesSent, totalBytes);
            }

            bool (*function) (void*, int, int);
            void* context;
        };
    }

    std::unique_ptr<juce::InputStream> createInputStream (const juce::URL& url,
                                                          bool usePost,
                                                          bool (*progressCallback) (void*, int, int),
                                                          void* progressCallbackContext,
                                                          const juce::String& extraHeaders,
                                                          int timeOutMs,
                                                          juce::StringPairArray* responseHeaders,
                                                          int* statusCode,
                                                          int numRedirectsToFollow,
                                                          const juce::String& httpRequestCmd)
    {
        // Local files bypass libcurl entirely.
        if (url.isLocalFile())
            return url.getLocalFile().createInputStream();

        auto stream = std::make_unique<CurlInputStream> (url, usePost);
        std::unique_ptr<ProgressCallbackCaller> caller;

        if (progressCallback != nullptr)
            caller = std::make_unique<ProgressCallbackCaller> (progressCallback, progressCallbackContext);

        if (extraHeaders.isNotEmpty())
            stream->withExtraHeaders (extraHeaders);
        if (timeOutMs != 0)
            stream->withConnectionTimeout (timeOutMs);

        stream->withCustomRequestCommand (httpRequestCmd);
        stream->withNumRedirectsToFollow (numRedirectsToFollow);

        // The listener is called only inside connect, so the local adapter lives long enough.
        const bool connected = stream->connect (caller.get());

        // The status and headers are filled in before the failure check, so a caller gets them
        // even when null is returned.
        if (statusCode != nullptr)
            *statusCode = stream->getStatusCode();
        if (responseHeaders != nullptr)
            *responseHeaders = stream->getResponseHeaders();

        // A stream with an HTTP error status is still returned; only transfer failures give null.
        if (! connected || stream->isError())
            return {};

        return stream;
    }

    namespace
    {
        /** A transfer that failed after its stream was had (a body cut short) is no whole body. */
        bool endedInError (juce::InputStream& stream)
        {
            // Streams that are not libcurl streams, such as local files, never count as failed.
            auto* curlStream = dynamic_cast<CurlInputStream*> (&stream);
            return curlStream != nullptr && curlStream->isError();
        }
    }

    bool readEntireBinaryStream (const juce::URL& url, juce::MemoryBlock& destination, bool usePost,
                                 juce::StringPairArray* responseHeaders)
    {
        std::unique_ptr<juce::InputStream> stream;

        if (url.isLocalFile())
            stream = url.getLocalFile().createInputStream();
        else
            stream = createInputStream (url, usePost, nullptr, nullptr, {}, 0, responseHeaders, nullptr, 5, {});

        if (stream == nullptr)
            return false;

        stream->readIntoMemoryBlock (destination, -1);
        // A body cut short returns false even though destination already holds the bytes that
        // arrived.
        return ! endedInError (*stream);
    }

    juce::String readEntireTextStream (const juce::URL& url, bool usePost)
    {
        std::unique_ptr<juce::InputStream> stream;

        if (url.isLocalFile())
            stream = url.getLocalFile().createInputStream();
        else
            stream = createInputStream (url, usePost, nullptr, nullptr, {}, 0, nullptr, nullptr, 5, {});

        if (stream == nullptr)
            return {};

        auto text = stream->readEntireStreamAsString();
        // On a failed transfer, the partial text is discarded and "" is returned.
        return endedInError (*stream) ? juce::String() : text;
    }
}
