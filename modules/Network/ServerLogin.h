#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DownloadManager.h"

namespace Tamsor
{
    /** The account session with the product server: sign-in (with a user name
        and password, or with the cookies kept from an earlier run), sign-out,
        authenticated GET requests, the cookie jar and the files that a
        successful sign-in reply delivers into the data folder.

        Requests, replies and every call except getCookieHeader belong to the
        message thread; getCookieHeader may be called from any thread.
    */
    class ServerLogin : public DownloadManager::Listener
    {
    public:
        using Callback = std::function<void (DownloadManager::DownloadResult)>;

        ServerLogin (const juce::File& dataFolder, const juce::String& appId, const juce::String& baseAddress);
        ~ServerLogin() override;

        /** Signs in; params is the platform query (see getPlatformQuery). An
            empty user sends neither user nor password; an empty password sends
            only the user. Returns the request id. */
        int loginWithCredentials (const juce::String& user, const juce::String& password,
                                  const juce::String& params, Callback callback);

        /** Signs in with the cookies of an earlier run. Returns -1 (and never
            calls back) when there is no stored session. */
        int loginWithStoredSession (Callback callback);

        /** Ends the session on the server. Asked again as a plain request is
            (see serverGet), with the cookies it was asked with; a sign-in
            started meanwhile drops what is left of it. */
        void logout();

        /** GET of an absolute address with the session's cookie header. A
            failure that may pass (see mayPassOnRetry) is asked again after a
            growing wait, as getRequestRetries says; the callback gets the
            last attempt's result, with attempts counting them all. Returns
            the id of the first attempt. */
        int serverGet (const juce::String& address, Callback callback);

        /** How a plain request (serverGet) is tried again: up to maxAttempts
            in all, waiting the back-off's time after each failure, and never
            beginning an attempt more than windowMs after the first began, so
            that a server that stays away is reported within about that time
            plus one attempt. The waits are timers: nothing blocks, and
            cancelAll ends them. */
        struct RequestRetries
        {
            int maxAttempts = 4;
            int windowMs = 15000;
            RetryBackoff backoff;
            RetryClock clock = RetryClock::system();
        };

        void setRequestRetries (const RequestRetries& r)             { requestRetries = r; }
        const RequestRetries& getRequestRetries() const noexcept     { return requestRetries; }

        /** How a sign-in that got no answer is tried again: the same waits,
            for up to about 15 s (a start while the network comes up). A
            sign-in that got an answer (a wrong password, a locked account,
            an HTTP status) is final. */
        void setSignInRetries (const RequestRetries& r)              { signInRetries = r; }
        const RequestRetries& getSignInRetries() const noexcept      { return signInRetries; }

        /** True for a sign-in that got no answer worth keeping: refused, timed
            out, the connection lost, an answer cut short. A reply too large to
            read is an answer. */
        static bool signInMayPassOnRetry (const DownloadManager::DownloadResult& result);

        /** True for a failure that asking again may mend: no answer at all
            (refused, timed out, a connection lost), an answer cut short,
            HTTP 429 and 5xx. An answer that refuses the request (any other
            status) is not asked again. */
        static bool mayPassOnRetry (const DownloadManager::DownloadResult& result);

        /** "Cookie: a=1; b=2", or empty without cookies. Any thread. */
        juce::String getCookieHeader() const;

        /** Cancels every request; no callback of a cancelled request runs. */
        void cancelAll();

        /** Optional: receives every progress report of the session's requests. */
        std::function<void (const juce::URL&, juce::int64, juce::int64, juce::int64)> onProgress;

        std::string firstName;
        std::string fullName;
        std::string lastError;
        std::string username;

        // DownloadManager::Listener
        void allDownloadsFinished() override {}
        void downloadProgress (const juce::URL& url, juce::int64 downloaded, juce::int64 total, juce::int64 increment) override;

        /** True when name may become a file of the data folder: not empty, no
            path separator, no "..", no leading "." or "~". */
        static bool isPlainFileName (const juce::String& name);

        /** Bounds of the cookie jar, of the kind browsers keep: a cookie
            whose name and value take more than maxCookieBytes is refused, and
            the jar holds at most maxCookies (it only ever holds the product
            server's cookies, so the per-site bound is the one that counts).
            Cookies the jar holds keep their place: once it is full, further
            new cookies are dropped, so that a flood cannot push the session
            out. What is dropped is logged (names only). */
        static constexpr int maxCookieBytes = 4096;
        static constexpr int maxCookies = 50;
        /** The whole "Cookie: ..." request line stays within this, the limit
            common servers keep for one request header: a reply's new cookies
            that would go beyond it are dropped, and a stored jar beyond it
            is dropped as a whole (the user signs in again), so that no
            request is ever refused (or cut off) for the size of its cookies. */
        static constexpr int maxCookieHeaderBytes = 8190;

        /** Forgets the stored session: the jar and the cookies file. The
            user then has to sign in again. */
        void dropStoredSession (const juce::String& reason);

        /** True when the stored session was dropped for its size: when it
            was read (beyond maxCookieHeaderBytes), or when the server refused
            the stored-session sign-in for the size of its request (HTTP 431
            or 400). The sign-in dialog then says why. */
        bool storedSessionDropped = false;

        /** Splits a Set-Cookie value (several cookies may be joined by ",",
            while the expiry dates contain commas too) into single cookies. */
        static juce::StringArray splitSetCookie (const juce::String& value);

        /** One cookie of a Set-Cookie value. */
        struct SetCookie
        {
            juce::String name, value;
            bool hasExpiry = false;     // came with an "expires" attribute (any letter case)
            bool operator== (const SetCookie&) const = default;
        };

        /** The cookies of a Set-Cookie value, in order. */
        static std::vector<SetCookie> parseSetCookie (const juce::String& value);

        /** Reads a sign-in or sign-out reply body (comments allowed); fails for
            text that is refused, does not parse or is no JSON object. */
        static juce::Result parseReplyBody (const juce::String& body, juce::var& reply);

        /** The data-folder file that a reply member base_ext names ("base.ext"),
            or empty for a member without "_". Not yet checked with isPlainFileName. */
        static juce::String replyFileName (const juce::String& memberName);

        /** The largest sign-in (and sign-out) reply read. A picture at its
            limit takes 2.7 MiB of it in Base64; a larger reply is refused
            unread, or as soon as its reading passes the limit, so that it is
            never held whole, and the sign-in fails saying so. */
        static constexpr juce::int64 maxSignInReplyBytes = 8 * 1024 * 1024;

        /** The largest account picture taken, in bytes once decoded from Base64. */
        static constexpr size_t maxAvatarBytes = 2 * 1024 * 1024;

        /** Why bytes can be no account picture ("too large", "not an image");
            empty when they are a picture the program can show. Decodes the
            image, so never on the message thread. */
        static juce::String avatarProblem (const void* data, size_t size);

        /** Tests: runs on the reply reader's thread before a sign-in reply is
            read; taken when the reply arrives. */
        std::function<void()> whileReadingReplyForTests;

    private:
        void loadCredentials();
        void handleLoginReply (DownloadManager::DownloadResult result, const Callback& callback);
        void handleLogoutReply (const DownloadManager::DownloadResult& result);
        /** One plain request (serverGet, the sign-out) with its attempts so far. */
        struct GetRequest
        {
            juce::String address;
            /** The sign-out's cookies, taken when it was asked for: a retry
                must never end a session signed in since. Empty: the jar's
                at each attempt. */
            juce::String fixedCookieHeader;
            /** A sign-in's form (it is POSTed); empty for a GET. */
            juce::String postData;
            bool isSignIn = false;
            /** Runs once, with the last attempt's result. */
            std::function<void (DownloadManager::DownloadResult)> finish;
            int attempts = 0;
            double firstStartMs = 0;
            int generation = 0;
            int signInGeneration = -1;   // a sign-out: the sign-ins before it; a sign-in: its own; -1: neither
        };

        int startPlainRequest (const juce::String& address, const juce::String& fixedCookieHeader, bool isSignOut,
                               std::function<void (DownloadManager::DownloadResult)> finish);
        int startAttempt (const std::shared_ptr<GetRequest>& request);
        /** True once a cancel, or for a sign-out a newer sign-in, has made the request pointless. */
        bool isStale (const GetRequest& request) const;
        /** Schedules the next attempt when the failure may pass and the
            retries allow one; false when the request ends here. */
        bool retryLater (const DownloadManager::DownloadResult& result, const std::shared_ptr<GetRequest>& request);
        void handleAttempt (DownloadManager::DownloadResult result, const std::shared_ptr<GetRequest>& request);
        void handleGetReply (const DownloadManager::DownloadResult& result, const Callback& callback);
        /** What reading a sign-in or sign-out reply body came to. */
        struct ReplyOutcome
        {
            bool readable = true;     // false: the body did not parse (nothing was written)
            bool success = false;     // "status" "success": its files were written
            std::string error;        // the error to keep as lastError
        };

        /** Reads a reply body and writes the files a success carries into
            the data folder. Any thread: touches no member but the folder. */
        static ReplyOutcome readReplyBody (const juce::File& dataFolder, const juce::String& body);

        /** Message thread: takes what readReplyBody found. */
        bool applyReplyOutcome (const ReplyOutcome& outcome);

        bool handleReplyBody (const juce::String& body);
        void handleSetCookie (const juce::String& value);
        void saveCookies (const juce::var& jar);
        /** The jar within its bounds (see maxCookies), logging what it drops. */
        juce::var boundedJar (const juce::var& jar, const juce::String& source);
        /** The length of the Cookie header the jar makes (a little more: the
            last separator is counted too). */
        static int cookieHeaderBytes (const juce::var& jar);
        void replaceJar (juce::var newJar);
        juce::var getJar() const;

        static juce::String getSetCookieValue (const DownloadManager::DownloadResult& result);

        juce::File dataFolder;
        juce::String appId;
        juce::String baseAddress;
        juce::File cookiesFile;
        juce::File credentialsFile;
        juce::File avatarFile;
        DownloadManager downloadManager;
        int pendingRequestId = -1;
        RequestRetries requestRetries;
        RequestRetries signInRetries { 8, 15000, {}, RetryClock::system() };
        int signInGeneration = 0;
        bool storedSessionRequest = false;

        // Sign-in replies are read (and their files written) here, off the
        // message thread; a cancel makes the replies still being read stale.
        std::unique_ptr<juce::ThreadPool> replyReader = std::make_unique<juce::ThreadPool> (
            juce::ThreadPoolOptions{}.withThreadName ("Sign-in reply").withNumberOfThreads (1));
        int replyGeneration = 0;

        // The jar is only ever replaced as a whole, never changed once it is
        // published, so readers on other threads need the lock just to take
        // their reference.
        juce::var cookieJar;
        mutable juce::CriticalSection jarLock;
        // Names of the cookies that outlive the run (they came with an expiry,
        // or from the cookies file).
        std::set<juce::String> persistentCookies;

        JUCE_DECLARE_WEAK_REFERENCEABLE (ServerLogin)
        JUCE_DECLARE_NON_COPYABLE (ServerLogin)
    };
}
