/*
 * Keeps a signed-in session with the product server: account files and a cookie jar live in a data
 * folder, and sign-in, sign-out and plain GET requests go through a DownloadManager. Each request
 * is a shared GetRequest that startAttempt sends and handleAttempt judges: a stale or retried
 * result stops there, and any other reaches the request's finish function. A successful sign-in
 * reply is parsed and its files are written on the replyReader pool, then applied on the message
 * thread, where credentials are reloaded before Set-Cookie is merged. replyGeneration and
 * signInGeneration make results stale; the jar is replaced whole under jarLock, never edited in
 * place.
 */
#include "ServerLogin.h"

#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "modules/core/JsonFile.h"
#include "modules/core/JsonReader.h"
#include "modules/core/Logging.h"
#include "modules/core/ThreadEnding.h"
#include "modules/core/Utilities.h"
#include "modules/platform/Platform.h"

#include "NetworkCommon.h"

namespace Tamsor
{
    namespace
    {
        juce::String stripTrailingSlash (juce::String address)
        {
            while (address.endsWithChar ('/'))
                address = address.dropLastCharacters (1);
            return address;
        }

        juce::String toJsonText (const juce::var& value)
        {
            // Multi-line output with up to 15 decimal places, so numbers in reply files keep their
            // precision when they are written back.
            return juce::JSON::toString (value, false, 15);
        }

        /** Reply files and cookies are the user's secrets: mode 0600, replaced
            atomically. Every sign-in writes them anew, so none waits for the disk. */
        bool writePrivateFile (const juce::File& file, const void* data, size_t size)
        {
            return platform::replaceFileAtomicallyPrivate (file, data, size, platform::Durability::none);
        }

        bool writePrivateFile (const juce::File& file, const juce::String& text)
        {
            // The text goes to disk as its UTF-8 bytes, with no terminating zero.
            auto utf8 = text.toStdString();
            return writePrivateFile (file, utf8.data(), utf8.size());
        }

        void logError (const juce::String& text)
        {
            Logging::logMessage (text, LogLevel::err);
        }
    }

    ServerLogin::ServerLogin (const juce::File& folder, const juce::String& id, const juce::String& base)
        : dataFolder (folder),
          appId (id),
          baseAddress (stripTrailingSlash (base)),
          downloadManager (3000, 1000)
    {
        downloadManager.setConcurrentDownloadLimit (10);
        downloadManager.setThreadPriority (juce::Thread::Priority::low);
        // Listening lets downloadProgress pass the manager's byte counts on through onProgress.
        downloadManager.addListener (this);

        // The folder exists before credentialsFile is read. A first run finds no file, so it
        // starts with no user, no cookies file and a void jar.
        if (! dataFolder.isDirectory())
            dataFolder.createDirectory();

        credentialsFile = dataFolder.getChildFile ("credentials_" + appId + ".json");
        loadCredentials();
    }

    ServerLogin::~ServerLogin()
    {
        // A reply still being read is let finish on its own (its answer finds
        // no one): its job holds copies of all it needs.
        endPoolWithin (std::move (replyReader), 10000);
        // Emptying the jar through replaceJar releases it outside jarLock, before the members are
        // destroyed.
        replaceJar ({});
        downloadManager.removeListener (this);
    }

    //==============================================================================
    void ServerLogin::loadCredentials()
    {
        // username and the two file paths are reset first, so a missing or damaged credentials
        // file leaves no cookies file to read, and the jar ends up void.
        username.clear();
        cookiesFile = juce::File();
        avatarFile = juce::File();

        // A damaged file is logged, kept aside as ".damaged" and read as a missing one.
        auto credentials = readJsonFile (credentialsFile, JsonTop::object, true);
        if (credentials.isObject())
        {
            // Missing names fall back in a chain: firstname defaults to username, and fullname to
            // firstname. A file holding only username "u1" gives all three as "u1".
            username = credentials.getProperty ("username", juce::String()).toString().toStdString();
            firstName = credentials.getProperty ("firstname", juce::String (username)).toString().toStdString();
            fullName = credentials.getProperty ("fullname", juce::String (firstName)).toString().toStdString();

            // The cookies file and avatar path are set only once a user is stored; the cookies
            // file is per app id, while the avatar name is the same for every app.
            cookiesFile = dataFolder.getChildFile ("cookies_" + appId + ".json");
            avatarFile = dataFolder.getChildFile ("avatar.png");
        }

        juce::var jar;
        persistentCookies.clear();
        if (cookiesFile != juce::File())
        {
            jar = readJsonFile (cookiesFile, JsonTop::object, true);
            if (jar.isObject())
            {
                // stored keeps the jar as it was read, so the size comparison below can tell
                // whether boundedJar dropped any entry.
                const auto stored = jar;
                jar = boundedJar (stored, "the stored session");
                // saveCookies writes only persistent cookies, so each name in the stored file is
                // marked persistent again.
                if (auto* object = jar.getDynamicObject())
                    for (auto& property : object->getProperties())
                        persistentCookies.insert (property.name.toString());

                if (cookieHeaderBytes (jar) > maxCookieHeaderBytes)
                {
                    // No server would read it: the session is of no use.
                    replaceJar ({});
                    dropStoredSession ("its cookies take " + juce::String (cookieHeaderBytes (jar)) + " bytes, more than the "
                                       + juce::String (maxCookieHeaderBytes) + " a request may carry");
                    storedSessionDropped = true;
                    // Returning skips the replaceJar (jar) at the end: the jar stays as the empty
                    // one just set.
                    return;
                }

                // What was dropped stays dropped: the file holds the bounded jar.
                if (auto* before = stored.getDynamicObject(); before != nullptr
                    && before->getProperties().size() != jar.getDynamicObject()->getProperties().size())
                    saveCookies (jar);
            }
        }
        // A void jar here (no user, or no readable cookies file) is what loginWithStoredSession
        // checks for.
        replaceJar (jar);
    }

    //==============================================================================
    int ServerLogin::loginWithCredentials (const juce::String& user, const juce::String& password,
                                           const juce::String& params, Callback callback)
    {
        // The previous request's flags are reset. Raising signInGeneration makes any sign-in or
        // sign-out still in flight stale (see isStale).
        lastError.clear();
        storedSessionRequest = false;
        storedSessionDropped = false;
        ++signInGeneration;
        // params goes first exactly as given; user and password are escaped and appended after it,
        // so "a&b" is sent as "a%26b". A password is only sent together with a user.
        auto body = params;

        if (user.isNotEmpty())
        {
            body << "&username=" << juce::URL::addEscapeChars (user, true, false);
            if (password.isNotEmpty())
                body << "&password=" << juce::URL::addEscapeChars (password, true, false);
        }

        // Only the MD5 of the stored picture is sent, in hex; an empty or unreadable file adds
        // nothing.
        if (avatarFile != juce::File())
        {
            juce::MemoryBlock avatar;
            if (avatarFile.loadFileAsData (avatar) && avatar.getSize() > 0)
                body << "&avatar=" << juce::MD5 (avatar).toHexString();
        }

        // A sign-in that gets no answer (the network coming up, a server
        // restarting) is asked again as a plain request is, with the form
        // and cookies it began with; a newer sign-in drops what is left of it.
        auto request = std::make_shared<GetRequest>();
        request->address = baseAddress + "/login/" + appId + "/";
        // The cookie header is fixed now: startAttempt reuses fixedCookieHeader for any request
        // with a signInGeneration of 0 or more, so retries resend these cookies even if the jar
        // changes in between.
        request->fixedCookieHeader = getCookieHeader();
        request->postData = body;
        request->isSignIn = true;
        request->firstStartMs = signInRetries.clock.nowMs();
        // generation ties the request to the current cancelAll epoch, and signInGeneration to this
        // sign-in; a change of either makes its later attempts stale.
        request->generation = replyGeneration;
        request->signInGeneration = signInGeneration;
        request->finish = [this, callback] (DownloadManager::DownloadResult result) { handleLoginReply (std::move (result), callback); };
        const auto id = startAttempt (request);
        // This holds the first attempt's id; retries get new ids from startAsyncDownload, and
        // those are not stored here.
        pendingRequestId = id;
        return id;
    }

    int ServerLogin::loginWithStoredSession (Callback callback)
    {
        // A void jar means there is no stored session; -1 tells the caller that no request
        // started.
        if (getJar().isVoid())
            return -1;

        const auto id = loginWithCredentials ({}, {}, {}, std::move (callback));
        // This flag is set after loginWithCredentials, which clears it, so it holds only for this
        // sign-in; handleLoginReply reads it to treat HTTP 400 as a refused session.
        storedSessionRequest = true;
        return id;
    }

    void ServerLogin::dropStoredSession (const juce::String& reason)
    {
        Logging::logMessage ("Dropped the stored session: " + reason, LogLevel::warn);
        // With the persistent names forgotten, a later saveCookies writes none of the old cookies.
        persistentCookies.clear();
        replaceJar ({});

        // A file that is already gone is fine; only a failed delete of an existing file is logged.
        if (cookiesFile != juce::File() && cookiesFile.exists() && ! cookiesFile.deleteFile())
            logError ("Failed to remove the stored cookies: " + cookiesFile.getFullPathName());
    }

    void ServerLogin::logout()
    {
        // Sign-out sends the current header as a fixed one and takes the current signInGeneration,
        // so a sign-in begun before its answer arrives makes that answer stale.
        startPlainRequest (baseAddress + "/logout/", getCookieHeader(), true,
                           [this] (DownloadManager::DownloadResult result) { handleLogoutReply (result); });
    }

    int ServerLogin::serverGet (const juce::String& address, Callback callback)
    {
        // Every plain GET ends in handleGetReply, which merges cookies on success and drops the
        // stored session on HTTP 431.
        return startPlainRequest (address, {}, false, [this, callback] (DownloadManager::DownloadResult result)
        {
            handleGetReply (result, callback);
        });
    }

    int ServerLogin::startPlainRequest (const juce::String& address, const juce::String& fixedCookieHeader, bool isSignOut,
                                        std::function<void (DownloadManager::DownloadResult)> finish)
    {
        auto request = std::make_shared<GetRequest>();
        request->address = address;
        request->fixedCookieHeader = fixedCookieHeader;
        request->finish = std::move (finish);
        request->firstStartMs = requestRetries.clock.nowMs();
        request->generation = replyGeneration;
        // -1 marks a request whose attempts read the live jar, and that only cancelAll can make
        // stale.
        request->signInGeneration = isSignOut ? signInGeneration : -1;
        return startAttempt (request);
    }

    int ServerLogin::startAttempt (const std::shared_ptr<GetRequest>& request)
    {
        // attempts counts this send: it is 1 after the first, and retryLater passes it to delayMs
        // as the number of failed attempts.
        ++request->attempts;
        const auto cookieHeader = request->signInGeneration >= 0 ? request->fixedCookieHeader : getCookieHeader();
        return downloadManager.startAsyncDownload (request->address, request->postData,
                                                   [this, request] (DownloadManager::DownloadResult result)
                                                   {
                                                       handleAttempt (std::move (result), request);
                                                   },
                                                   {}, cookieHeader,
                                                   request->signInGeneration >= 0 ? maxSignInReplyBytes : (juce::int64) -1);
    }

    bool ServerLogin::isStale (const GetRequest& request) const
    {
        // Stale once cancelAll has run since the request began, or, for a sign-in or sign-out,
        // once a newer sign-in has begun.
        return request.generation != replyGeneration
            || (request.signInGeneration >= 0 && request.signInGeneration != signInGeneration);
    }

    bool ServerLogin::mayPassOnRetry (const DownloadManager::DownloadResult& result)
    {
        // A reply refused for its size would be refused again.
        if (result.ok || result.tooLarge)
            return false;

        // Retried: no status at all, a 200 whose body was cut, 429, and any 5xx. Any other status
        // is final, so 503 is retried and 404 is not.
        const auto status = result.httpCode;
        return status == 0          // no answer at all
            || status == 200        // an answer cut short
            || status == 429
            || status >= 500;
    }

    bool ServerLogin::signInMayPassOnRetry (const DownloadManager::DownloadResult& result)
    {
        // A sign-in is retried far less: only when no answer came or a 200 was cut short. Any
        // error status ends it at once, as does a reply refused for its size.
        if (result.ok || result.tooLarge || result.failure == replyTooLargeFailure)
            return false;
        return result.httpCode == 0 || result.httpCode == 200;
    }

    bool ServerLogin::retryLater (const DownloadManager::DownloadResult& result, const std::shared_ptr<GetRequest>& request)
    {
        const auto& retries = request->isSignIn ? signInRetries : requestRetries;
        const bool mayPass = request->isSignIn ? signInMayPassOnRetry (result) : mayPassOnRetry (result);
        // attempts already counts the send that just failed, so with maxAttempts n the n-th
        // failure ends the retries.
        if (! mayPass || request->attempts >= retries.maxAttempts)
            return false;

        const auto delay = retries.backoff.delayMs (request->attempts);
        // The window counts from the first send. First send at 0, now 9000 ms and a delay of 2000:
        // the retry would start at 11000, and it is not made if windowMs is smaller, even with
        // attempts left.
        const auto startsAfterMs = retries.clock.nowMs() + delay - request->firstStartMs;
        if (startsAfterMs > retries.windowMs)
            return false;

        const auto what = result.failure.isNotEmpty() ? result.failure : juce::String ("no answer");
        // 750 gives "750 ms"; 1800 gives "1.8 s".
        const auto wait = delay < 1000 ? juce::String (delay) + " ms" : juce::String (delay / 1000.0, 1) + " s";
        Logging::logMessage ("Trying again in " + wait + " (attempt "
                                 + juce::String (request->attempts + 1) + " of " + juce::String (retries.maxAttempts) + "): "
                                 + urlForLog (request->address) + " (" + what + ")",
                             LogLevel::warn);

        // A timer, not a wait: the message thread goes on, and a cancel (or
        // the session going away) drops the attempt before it starts.
        juce::WeakReference<ServerLogin> weak (this);
        juce::Timer::callAfterDelay (juce::jmax (1, delay), [weak, request]
        {
            if (auto* self = weak.get(); self != nullptr && ! self->isStale (*request))
                self->startAttempt (request);
        });
        // true tells handleAttempt that this result is swallowed: the request's finish runs only
        // for a later attempt.
        return true;
    }

    void ServerLogin::cancelAll()
    {
        // Raising replyGeneration makes every request, queued retry and pending reader job stale
        // at once, so their answers are dropped even if they arrive after the cancel.
        ++replyGeneration;
        // Removing the listener stops progress reports through onProgress.
        downloadManager.removeListener (this);
        downloadManager.cancelAllDownloads();
    }

    void ServerLogin::downloadProgress (const juce::URL& url, juce::int64 downloaded, juce::int64 total, juce::int64 increment)
    {
        if (onProgress)
            onProgress (url, downloaded, total, increment);
    }

    //==============================================================================
    juce::String ServerLogin::getCookieHeader() const
    {
        // getJar hands out the published object. It is never edited after publication
        // (handleSetCookie builds a new one), so the loop sees a fixed set. {a:{value:1},
        // b:{value:x}} gives "Cookie: a=1; b=x"; an empty or void jar gives the empty string.
        auto jar = getJar();
        auto* object = jar.getDynamicObject();
        if (object == nullptr || object->getProperties().isEmpty())
            return {};

        juce::StringArray pairs;
        for (auto& property : object->getProperties())
            pairs.add (property.name.toString() + "=" + property.value.getProperty ("value", {}).toString());

        return "Cookie: " + pairs.joinIntoString ("; ");
    }

    juce::var ServerLogin::getJar() const
    {
        const juce::ScopedLock sl (jarLock);
        return cookieJar;
    }

    void ServerLogin::replaceJar (juce::var newJar)
    {
        {
            const juce::ScopedLock sl (jarLock);
            std::swap (cookieJar, newJar);
        }
        // the previous jar goes away here, outside the lock
    }

    //==============================================================================
    juce::String ServerLogin::getSetCookieValue (const DownloadManager::DownloadResult& result)
    {
        auto& keys = result.responseHeaders.getAllKeys();
        // Only the first Set-Cookie key is read, through validText; several cookies in that value
        // are split later by splitSetCookie.
        for (int i = 0; i < keys.size(); ++i)
            if (keys[i].equalsIgnoreCase ("set-cookie"))
                return validText (result.responseHeaders.getAllValues()[i]);
        return {};
    }

    void ServerLogin::handleLoginReply (DownloadManager::DownloadResult result, const Callback& callback)
    {
        if (! result.ok)
        {
            // The download's error text is kept first; it is replaced below only for a reply
            // refused for its size.
            lastError = result.lastError.toStdString();

            // Nothing of a reply beyond the limit was kept (the download
            // logged what it refused): the sign-in fails and says why.
            if (result.tooLarge)
                lastError = "The server's answer to the sign-in was too large to read (more than "
                            + std::to_string (maxSignInReplyBytes / (1024 * 1024)) + " MB). Please try again later.";

            // Cookies the server refuses to read (too large a request) make
            // every later request fail the same way: the stored session is
            // of no use any more, and the user signs in afresh.
            if (result.httpCode == 431 || (result.httpCode == 400 && storedSessionRequest))
            {
                // 431 drops the session on any sign-in, 400 only when the sign-in used the stored
                // session.
                dropStoredSession ("the server refused its request (HTTP " + juce::String (result.httpCode) + ")");
                // storedSessionDropped reports the drop only when the dropped session was the one
                // in use.
                storedSessionDropped = storedSessionRequest;
            }

            storedSessionRequest = false;
            // pendingRequestId is cleared before the callback, so a callback that starts a new
            // sign-in keeps that sign-in's id.
            pendingRequestId = -1;
            if (callback)
                callback (result);
            return;
        }

        storedSessionRequest = false;

        // A reply may be large (an account picture in Base64): it is read and
        // its files are written on the reader's thread; the rest of the
        // sign-in follows here once that is done.
        auto reply = std::make_shared<DownloadManager::DownloadResult> (std::move (result));
        const auto folder = dataFolder;
        // The job gets only copies (the folder, the generation at this moment, a weak reference),
        // so it never touches this object while it reads.
        const auto generation = replyGeneration;
        juce::WeakReference<ServerLogin> weak (this);

        replyReader->addJob ([reply, folder, generation, weak, callback, hold = whileReadingReplyForTests]
        {
            // hold is whileReadingReplyForTests; when it is set, it runs first on the reader's
            // thread.
            if (hold)
                hold();
            // readReplyBody works without the object: it writes files under folder and returns an
            // outcome, which is applied on the message thread.
            auto outcome = std::make_shared<ReplyOutcome> (
                readReplyBody (folder, textFromUtf8 (reply->data.getData(), reply->data.getSize())));

            juce::MessageManager::callAsync ([reply, outcome, generation, weak, callback]
            {
                auto* self = weak.get();
                // A cancelAll after the reply came raises replyGeneration, so the outcome is
                // dropped here even though its files are already written.
                if (self == nullptr || self->replyGeneration != generation)
                    return;   // cancelled: no callback

                // An unreadable reply fails the sign-in and changes nothing, cookies included.
                if (self->applyReplyOutcome (*outcome))
                    self->handleSetCookie (getSetCookieValue (*reply));

                self->pendingRequestId = -1;
                if (callback)
                    callback (*reply);
            });
        });
    }

    void ServerLogin::handleLogoutReply (const DownloadManager::DownloadResult& result)
    {
        // A successful sign-out merges its cookies (a "deleted" value removes one) and reads its
        // body on this thread as a sign-in reply is read.
        if (result.ok)
        {
            handleSetCookie (getSetCookieValue (result));
            handleReplyBody (textFromUtf8 (result.data.getData(), result.data.getSize()));
        }
        else
        {
            lastError = result.lastError.toStdString();
        }

        pendingRequestId = -1;
    }

    void ServerLogin::handleAttempt (DownloadManager::DownloadResult result, const std::shared_ptr<GetRequest>& request)
    {
        // A sign-out answered after a newer sign-in would take that
        // session's cookie with it: it is dropped.
        if (isStale (*request) || retryLater (result, request))
            return;

        // The result carries how many sends it took, this one included.
        result.attempts = request->attempts;
        if (request->finish)
            request->finish (std::move (result));
    }

    void ServerLogin::handleGetReply (const DownloadManager::DownloadResult& result, const Callback& callback)
    {
        if (result.ok)
            handleSetCookie (getSetCookieValue (result));
        else
            lastError = result.lastError.toStdString();

        // 431 is checked whether or not the request succeeded.
        if (result.httpCode == 431)
            dropStoredSession ("the server refused a request for the size of its cookies (HTTP 431)");

        if (callback)
            callback (result);
    }

    //==============================================================================
    bool ServerLogin::isPlainFileName (const juce::String& name)
    {
        // "config.json" passes; "a/b", ".hidden", "~x" and anything holding "..", even inside as
        // in "a..b", fail.
        return name.isNotEmpty()
            && ! name.containsAnyOf ("/\\")
            && ! name.contains ("..")
            && ! name.startsWithChar ('.')
            && ! name.startsWithChar ('~');   // JUCE reads "~name" as a path from the home folder
    }

    juce::String ServerLogin::replyFileName (const juce::String& memberName)
    {
        // The text after the last '_' is the extension, so member "settings_json" becomes
        // "settings.json"; a name without '_' names no file.
        if (! memberName.containsChar ('_'))
            return {};
        auto extension = memberName.fromLastOccurrenceOf ("_", false, false);
        return memberName.replace ("_" + extension, "." + extension);
    }

    juce::Result ServerLogin::parseReplyBody (const juce::String& body, juce::var& reply)
    {
        // Comments are stripped before parsing. Valid JSON that is not an object, such as an array
        // or a number, fails with "not a JSON object" and leaves reply void, so success always
        // means an object.
        auto result = parseJson (stripJsonComments (body), reply);
        if (result.wasOk() && (! reply.isObject() || reply.isArray()))
        {
            reply = juce::var();
            return juce::Result::fail ("not a JSON object");
        }
        return result;
    }

    juce::String ServerLogin::avatarProblem (const void* data, size_t size)
    {
        // The size is checked before anything else, so data may be null when only an estimated
        // size is known: an oversized estimate returns here.
        if (size > maxAvatarBytes)
            return "too large (" + juce::String ((juce::int64) size) + " bytes, at most " + juce::String ((juce::int64) maxAvatarBytes) + ")";

        if (size == 0 || ! juce::ImageFileFormat::loadFrom (data, size).isValid())
            return "not an image";

        return {};
    }

    ServerLogin::ReplyOutcome ServerLogin::readReplyBody (const juce::File& dataFolder, const juce::String& body)
    {
        ReplyOutcome outcome;
        // An empty body returns the default outcome untouched.
        if (body.isEmpty())
            return outcome;

        juce::var reply;
        if (auto parsed = parseReplyBody (body, reply); parsed.failed())
        {
            logError ("Error parsing the server's reply: " + parsed.getErrorMessage());
            outcome.readable = false;
            outcome.error = "The server's reply could not be read.";
            return outcome;
        }
        // parseReplyBody allows only an object to get here, so object is not null.
        auto* object = reply.getDynamicObject();

        auto status = object->getProperty ("status").toString();
        // Only "success" writes files and reloads credentials, and "error" only sets a message;
        // any other status leaves the default outcome.
        if (status == "success")
        {
            object->removeProperty ("status");
            const auto avatarFile = dataFolder.getChildFile ("avatar.png");

            for (auto& member : object->getProperties())
            {
                auto name = member.name.toString();
                auto fileName = replyFileName (name);
                // Members whose names have no '_' carry no file and are skipped.
                if (fileName.isEmpty())
                    continue;

                auto extension = name.fromLastOccurrenceOf ("_", false, false);
                auto file = dataFolder.getChildFile (fileName);

                // The name test rejects separators, "..", and a leading dot or '~'; the parent
                // check also refuses any result that getChildFile puts outside dataFolder.
                if (! isPlainFileName (fileName) || file.getParentDirectory() != dataFolder)
                {
                    logError ("Skipped reply member with an unsafe file name: " + name);
                    continue;
                }

                // A JSON member is written as JSON text made from its value, not decoded from
                // Base64.
                if (extension == "json")
                {
                    // Only an object or an array makes a JSON file the program can read back.
                    if (! member.value.isObject() && ! member.value.isArray())
                        logError ("Skipped reply member that is no JSON object: " + name);
                    else
                        writePrivateFile (file, toJsonText (member.value));
                    continue;
                }

                const auto encoded = member.value.toString();

                // avatar.png alone gets the checks below; any other file is Base64-decoded and
                // written with no check of its content.
                if (file == avatarFile)
                {
                    // The picture is checked before anything of it is kept:
                    // its size (before decoding, from the length of the
                    // Base64 text), then that it is an image at all.
                    // (Blanks and line breaks may pad the text: only one far
                    // too long is refused undecoded.)
                    juce::String problem;
                    // Base64 gives 3 bytes per 4 characters, so the estimate is the decoded size
                    // when no blanks pad the text. With a limit of L, a text of 4L characters
                    // estimates 3L bytes and is refused without decoding.
                    if (const auto estimate = (size_t) encoded.getNumBytesAsUTF8() / 4 * 3; estimate > 2 * maxAvatarBytes)
                        problem = avatarProblem (nullptr, estimate);

                    std::string bytes;
                    if (problem.isEmpty())
                    {
                        bytes = base64Decode (encoded.toStdString());
                        problem = avatarProblem (bytes.data(), bytes.size());
                    }

                    if (problem.isNotEmpty())
                    {
                        Logging::logMessage ("Account picture skipped: " + problem, LogLevel::warn);
                        continue;
                    }

                    // The old picture is replaced only by one that passed; a skipped one leaves
                    // the old file in place.
                    if (! writePrivateFile (file, bytes.data(), bytes.size()))
                        logError ("Error overwriting file: " + file.getFullPathName());
                    continue;
                }

                auto bytes = base64Decode (encoded.toStdString());
                if (! writePrivateFile (file, bytes.data(), bytes.size()))
                    logError ("Error overwriting file: " + file.getFullPathName());
                else if (! file.existsAsFile())
                    logError (file.getFullPathName() + " written but it does not exist.");
            }

            // success is set even when members were skipped or failed to write; those failures
            // only reach the log.
            outcome.success = true;
        }
        else if (status == "error")
        {
            // A refusal must never read as a success, even without a message.
            const auto message = object->getProperty ("message");
            // A message that is an object or an array gives no text and falls to the fixed message
            // below, as does one of only blanks.
            outcome.error = message.isObject() || message.isArray() ? std::string() : message.toString().toStdString();
            if (juce::String (outcome.error).trim().isEmpty())
                outcome.error = "The server refused the request.";
        }
        return outcome;
    }

    bool ServerLogin::applyReplyOutcome (const ReplyOutcome& outcome)
    {
        // lastError always takes the outcome's error, so a success clears an earlier one.
        lastError = outcome.error;
        if (outcome.success)
            loadCredentials();
        // The result says whether the body could be read, and it gates the cookie merge in
        // handleLoginReply.
        return outcome.readable;
    }

    bool ServerLogin::handleReplyBody (const juce::String& body)
    {
        // The same as the reader path, but run on the calling thread; the sign-out reply uses it.
        return applyReplyOutcome (readReplyBody (dataFolder, body));
    }

    //==============================================================================
    juce::StringArray ServerLogin::splitSetCookie (const juce::String& value)
    {
        // Worked on the UTF-8 bytes: the characters that matter here are all
        // ASCII, and one pass keeps a reply of thousands of cookies quick.
        juce::StringArray cookies;
        const std::string text = value.toStdString();
        const size_t length = text.size();
        size_t start = 0;

        const auto isBlank = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };

        for (size_t i = 0; i < length; ++i)
        {
            // A comma separates cookies only if an '=' comes before the next ',' or ';' after it.
            // In "a=1; Expires=Wkd, DD Mon YYYY hh:mm:ss GMT, b=2" the first comma reaches another
            // comma first and stays, and the second is followed by "b=" and splits.
            if (text[i] != ',')
                continue;

            size_t next = i + 1;
            while (next < length && isBlank (text[next]))
                ++next;

            bool separates = false;
            for (size_t j = next; j < length; ++j)
            {
                const auto c = text[j];
                if (c == '=') { separates = true; break; }
                if (c == ',' || c == ';') break;
            }

            if (separates)
            {
                cookies.add (juce::String::fromUTF8 (text.data() + start, (int) (i - start)));
                // start skips the blanks after the comma; i is set one before next, so the loop's
                // ++i lands on next.
                start = next;
                i = next - 1;
            }
        }

        // The last piece, or the whole value when no comma separates, is added after the loop, so
        // at least one piece is always returned.
        cookies.add (juce::String::fromUTF8 (text.data() + start, (int) (length - start)));
        return cookies;
    }

    std::vector<ServerLogin::SetCookie> ServerLogin::parseSetCookie (const juce::String& value)
    {
        std::vector<SetCookie> cookies;
        for (auto& text : splitSetCookie (value))
        {
            auto tokens = juce::StringArray::fromTokens (text, ";", {});
            tokens.trim();
            if (tokens.isEmpty())
                continue;

            SetCookie cookie;
            // The value is everything after the first '=', so "k=a=b" gives "a=b"; a first token
            // with no '=' becomes the name with an empty value.
            cookie.name = tokens[0].upToFirstOccurrenceOf ("=", false, false);
            cookie.value = tokens[0].fromFirstOccurrenceOf ("=", false, false);

            // Only whether Expires is present is recorded; neither its date nor Max-Age is read,
            // so a cookie with only Max-Age counts as a session cookie.
            for (int i = 1; i < tokens.size(); ++i)
                if (tokens[i].upToFirstOccurrenceOf ("=", false, false).trim().equalsIgnoreCase ("expires"))
                    cookie.hasExpiry = true;

            cookies.push_back (cookie);
        }
        return cookies;
    }

    void ServerLogin::handleSetCookie (const juce::String& value)
    {
        if (value.isEmpty())
            return;

        // A reply that sets some cookies leaves the others in place: start
        // from a copy of the jar (the published one is never changed).
        juce::var jar (new juce::DynamicObject());
        auto* object = jar.getDynamicObject();
        auto previous = getJar();
        std::set<juce::String> held;
        if (auto* old = previous.getDynamicObject())
            for (auto& property : old->getProperties())
            {
                // Each entry is rebuilt holding only "value", so anything else stored with it is
                // left out of the new jar.
                juce::var entry (new juce::DynamicObject());
                entry.getDynamicObject()->setProperty ("value", property.value.getProperty ("value", {}).toString());
                object->setProperty (property.name, entry);
                held.insert (property.name.toString());
            }

        // The work is done on a copy of the persistent set, which is committed together with the
        // jar at the end.
        auto persistent = persistentCookies;
        int tooLarge = 0, beyondLimit = 0;
        juce::String firstDropped;
        auto headerBytes = cookieHeaderBytes (jar);

        for (auto& cookie : parseSetCookie (value))
        {
            if (cookie.value == "deleted")
            {
                // A value of "deleted" removes the cookie whatever its attributes, and frees its
                // place toward maxCookies.
                object->removeProperty (cookie.name);
                held.erase (cookie.name);
                persistent.erase (cookie.name);
                continue;
            }

            if (cookie.name.isEmpty())
                continue;

            const bool known = held.count (cookie.name) > 0;
            const auto bytes = (int) (cookie.name.getNumBytesAsUTF8() + cookie.value.getNumBytesAsUTF8());
            const bool fits = bytes <= maxCookieBytes;
            // "; " + name "=" value, or its change for a cookie held already.
            const auto previousBytes = known ? (int) (cookie.name.getNumBytesAsUTF8()
                                                      + object->getProperty (cookie.name).getProperty ("value", {}).toString().getNumBytesAsUTF8()) + 3
                                             : 0;
            // A new cookie adds its name, value and 3 separator bytes; a held one adds only its
            // change. Header 100, held "s=abc" (previousBytes 1+3+3 = 7), new value "abcdef"
            // (bytes 7): 100 - 7 + 7 + 3 = 103.
            const auto newHeaderBytes = headerBytes - previousBytes + bytes + 3;

            // A cookie is dropped when its pair alone is over maxCookieBytes, when a new name
            // would exceed maxCookies, or when the header would pass maxCookieHeaderBytes; a held
            // cookie that is dropped keeps its old value.
            if (! fits || (! known && (int) held.size() >= maxCookies) || newHeaderBytes > maxCookieHeaderBytes)
            {
                // A cookie that fits on its own but breaks a jar limit counts as beyondLimit; only
                // one too large by itself counts as tooLarge.
                ++(fits ? beyondLimit : tooLarge);
                if (firstDropped.isEmpty())
                    firstDropped = cookie.name.substring (0, 64);
                continue;
            }

            juce::var entry (new juce::DynamicObject());
            entry.getDynamicObject()->setProperty ("value", cookie.value);
            object->setProperty (cookie.name, entry);
            held.insert (cookie.name);
            headerBytes = newHeaderBytes;

            // Expires makes the cookie persistent; a later Set-Cookie without it turns the cookie
            // back into a session cookie, which saveCookies leaves out.
            if (cookie.hasExpiry)
                persistent.insert (cookie.name);
            else
                persistent.erase (cookie.name);
        }

        if (tooLarge + beyondLimit > 0)
            Logging::logMessage ("Dropped " + juce::String (tooLarge + beyondLimit) + " cookies of the server's reply (first: "
                                     + firstDropped + "): " + juce::String (tooLarge) + " larger than "
                                     + juce::String (maxCookieBytes) + " bytes, " + juce::String (beyondLimit)
                                     + " beyond the jar's limits of " + juce::String (maxCookies) + " cookies and "
                                     + juce::String (maxCookieHeaderBytes) + " bytes in all",
                                 LogLevel::warn);

        persistentCookies = std::move (persistent);
        // Saved before publishing, with persistentCookies already updated, so the file holds
        // exactly the persistent entries of the new jar.
        saveCookies (jar);
        replaceJar (jar);
    }

    int ServerLogin::cookieHeaderBytes (const juce::var& jar)
    {
        // "Cookie: " and "name=value" joined by "; ", as getCookieHeader makes it.
        int bytes = 8;
        if (auto* object = jar.getDynamicObject())
            for (auto& property : object->getProperties())
                bytes += (int) (property.name.toString().getNumBytesAsUTF8()
                                + property.value.getProperty ("value", {}).toString().getNumBytesAsUTF8()) + 3;
        return bytes;
    }

    juce::var ServerLogin::boundedJar (const juce::var& jar, const juce::String& source)
    {
        auto* object = jar.getDynamicObject();
        // A non-object is returned as it is, so a void jar stays void.
        if (object == nullptr)
            return jar;

        juce::var bounded (new juce::DynamicObject());
        int tooLarge = 0, beyondLimit = 0, kept = 0;

        for (auto& property : object->getProperties())
        {
            const auto name = property.name.toString();
            const auto value = property.value.getProperty ("value", {}).toString();

            // Entries are kept in order until maxCookies are kept, and an oversized one never
            // counts toward that number; each kept entry holds only "value".
            if ((int) (name.getNumBytesAsUTF8() + value.getNumBytesAsUTF8()) > maxCookieBytes)
                ++tooLarge;
            else if (kept >= maxCookies)
                ++beyondLimit;
            else
            {
                juce::var entry (new juce::DynamicObject());
                entry.getDynamicObject()->setProperty ("value", value);
                bounded.getDynamicObject()->setProperty (property.name, entry);
                ++kept;
            }
        }

        if (tooLarge + beyondLimit > 0)
            Logging::logMessage ("Dropped " + juce::String (tooLarge + beyondLimit) + " cookies of " + source + ": "
                                     + juce::String (tooLarge) + " larger than " + juce::String (maxCookieBytes) + " bytes, "
                                     + juce::String (beyondLimit) + " beyond the jar's limit of " + juce::String (maxCookies)
                                     + " cookies",
                                 LogLevel::warn);
        return bounded;
    }

    void ServerLogin::saveCookies (const juce::var& jar)
    {
        // Any exception while copying or writing is caught and logged, so a failed save does not
        // end the caller's work.
        try
        {
            juce::var saved (new juce::DynamicObject());
            if (auto* object = jar.getDynamicObject())
                for (auto& property : object->getProperties())
                    if (persistentCookies.count (property.name.toString()) > 0)
                        saved.getDynamicObject()->setProperty (property.name, property.value.clone());

            // With no user stored, cookiesFile is empty and nothing is written.
            if (cookiesFile != juce::File())
                if (! writePrivateFile (cookiesFile, toJsonText (saved)))
                    logError ("Failed to save cookies");
        }
        catch (...)
        {
            logError ("Failed to save cookies");
        }
    }
}
