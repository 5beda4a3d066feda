/*
 * Asks the product server whether a newer version exists, and downloads and starts the setup
 * program. Each of these comes in two forms. The blocking form calls readCompleteBody on the
 * calling thread. The message-thread form uses one AsyncDownload, plus a Deadline timer for the
 * check. At most one download and one deadline exist at a time, and stopAsync deletes both. So
 * whichever fires first, the completion or the timer, answers and silences the other. updateUrl
 * links the two steps: a check sets it and an update reads it.
 */
#include "AutoUpdater.h"

#include "AsyncDownload.h"
#include "CurlInputStream.h"
#include "NetworkCommon.h"
#include "ServerAddress.h"
#include "modules/core/JsonReader.h"
#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"
#include "modules/platform/DetachedProcess.h"
#include "modules/platform/Platform.h"

#include <juce_events/juce_events.h>

namespace
{
    /** GETs the whole body. True only for an HTTP 200 whose body arrived
        complete (the server's answer counts only then); status receives the
        HTTP status (0 without an answer). */
    bool readCompleteBody (const juce::URL& url, juce::MemoryBlock& body, int& status)
    {
        status = 0;
        // Arguments: GET, no progress callback, no extra headers, the stream's default time-out,
        // no response headers, the status into status, up to 5 redirects, and the default verb.
        auto stream = Tamsor::createInputStream (url, false, nullptr, nullptr, {}, 0, nullptr, &status, 5, {});
        auto* curl = dynamic_cast<Tamsor::CurlInputStream*> (stream.get());
        if (curl == nullptr)
            return false;

        curl->readIntoMemoryBlock (body);
        const auto total = curl->getTotalLength();
        // A total below zero means the length is unknown, and then only the stream's own end and
        // error state decide. Example: with Content-Length 1000 and 900 bytes read, the result is
        // false.
        return status == 200 && ! curl->isError() && curl->isExhausted()
            && (total < 0 || (juce::int64) body.getSize() == total);
    }
}

AutoUpdater::AutoUpdater()
    : AutoUpdater (Tamsor::getProductServerAddress())
{
}

AutoUpdater::AutoUpdater (const juce::String& serverBaseAddress)
    : serverAddress (serverBaseAddress.trimCharactersAtEnd ("/"))
{
}

/** Ends a check that has had no answer in time. */
class AutoUpdater::Deadline : public juce::Timer
{
public:
    explicit Deadline (std::function<void()> f) : onExpiry (std::move (f)) {}
    void timerCallback() override
    {
        stopTimer();
        // The function is copied first because onExpiry can reach stopAsync, which deletes this
        // Deadline along with the function that is running.
        auto f = onExpiry;   // may delete this
        f();
    }
    std::function<void()> onExpiry;
};

AutoUpdater::~AutoUpdater()
{
    stopAsync();
}

void AutoUpdater::stopAsync()
{
    deadline.reset();
    download.reset();   // stops its thread; its completion never comes
}

juce::String AutoUpdater::parseUpdateInfo (juce::URL& result, const juce::String& replyText,
                                           const juce::String& runningVersion)
{
    // Cleared first, so every early return below leaves result empty.
    result = juce::URL();

    juce::var answer;
    if (auto parsed = Tamsor::parseJson (replyText, answer); parsed.failed())
        Tamsor::Logging::logMessage ("Unreadable update reply: " + parsed.getErrorMessage(), Tamsor::LogLevel::err);

    // When parsing failed, answer holds no object, so this returns "".
    auto* object = answer.getDynamicObject();
    if (object == nullptr)
        return {};

    const auto version = object->getProperty ("version").toString().trim();
    const auto address = object->getProperty ("url_win").toString().trim();

    // The setup is started as it comes: it may come over TLS only.
    if (address.isNotEmpty() && ! Tamsor::isHttpsAddress (address))
    {
        Tamsor::Logging::logMessage ("Refused an update address that is not https: " + Tamsor::urlForLog (address),
                                     Tamsor::LogLevel::err);
        return {};
    }

    // The address is kept even when the version turns out not to be newer; checkForUpdates relies
    // on that.
    if (address.isNotEmpty())
        result = juce::URL (address);

    // Only a version newer than the running one is an update.
    if (version.isEmpty() || address.isEmpty()
        || compareVersions (runningVersion.toStdString(), version.toStdString()) <= 0)
        return {};
    return version;
}

void AutoUpdater::checkForUpdatesAsync (std::function<void (juce::String)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (callback != nullptr);
    // Deletes a running download and deadline; their callbacks never answer.
    stopAsync();

    auto answer = [this, callback] (juce::String version)
    {
        // The request is over either way; nothing of it may answer again.
        // This closure lives in the download that stopAsync deletes.
        auto cb = callback;
        // The callback is copied to a local first because stopAsync destroys the closure that
        // holds callback.
        stopAsync();
        if (cb)
            cb (version);
    };

    // On expiry the check answers "" and stopAsync cancels the download.
    deadline = std::make_unique<Deadline> ([answer] { answer ({}); });
    download = std::make_unique<Tamsor::AsyncDownload> (getUpdateUrl(),
        [this, answer] (Tamsor::AsyncDownload* d, juce::MemoryBlock bytes, bool ok)
        {
            juce::String version;
            // ok is true even for an HTTP error status, so the status is checked here.
            if (ok && d->getStatusCode() == 200)
            {
                juce::URL url;
                version = parseUpdateInfo (url, Tamsor::textFromUtf8 (bytes.getData(), bytes.getSize()),
                                           Tamsor::programVersion);
                // updateUrl is set only when a newer version was offered; otherwise it is cleared.
                updateUrl = version.isNotEmpty() ? url : juce::URL();
            }
            answer (version);
        },
        checkTimeoutMs);
    // Both objects live on the message thread, and the completion arrives there through an async
    // update. So the completion cannot run before this line.
    deadline->startTimer (checkTimeoutMs);
}

void AutoUpdater::updateNowAsync (std::function<void (bool)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    stopAsync();

    if (updateUrl.isEmpty())
    {
        Tamsor::Logging::logMessage ("No update address known", Tamsor::LogLevel::err);
        // Posted rather than called directly, so the callback always answers after this call has
        // returned, never inside it.
        juce::MessageManager::callAsync ([callback] { if (callback) callback (false); });
        return;
    }

    // No Deadline is started for the setup download; only the stream's own time-outs limit it.
    download = std::make_unique<Tamsor::AsyncDownload> (updateUrl,
        [this, callback] (Tamsor::AsyncDownload* d, juce::MemoryBlock bytes, bool ok)
        {
            const int status = d->getStatusCode();
            bool started = false;
            // The setup runs only after a 200 with the whole body.
            if (ok && status == 200 && bytes.getSize() > 0)
                started = installUpdate (bytes);
            else
                Tamsor::Logging::logMessage ("Failed to download the update: " + updateFailure (status, bytes.getSize()),
                                             Tamsor::LogLevel::err);
            // Copied because stopAsync destroys this closure, including callback.
            auto cb = callback;
            stopAsync();   // deletes d
            if (cb)
                cb (started);
        });
}

juce::String AutoUpdater::updateFailure (int status, size_t bytesReceived)
{
    // Examples: status 0 gives "no answer", 404 gives "HTTP 404", a 200 with 0 bytes gives "empty
    // answer", and a 200 with 512 bytes gives "cut off after 512 bytes".
    if (status <= 0)
        return "no answer";
    if (status != 200)
        return "HTTP " + juce::String (status);
    return bytesReceived == 0 ? juce::String ("empty answer")
                              : "cut off after " + juce::String ((juce::int64) bytesReceived) + " bytes";
}

juce::URL AutoUpdater::getUpdateUrl() const
{
    // Example: "<server>/update/<programVersion>/?os=win&os-version=…&arch=x64", where the
    // machine's values are filled in.
    return juce::URL (serverAddress + "/update/" + Tamsor::programVersion + "/")
        .withParameter ("os", "win")
        .withParameter ("os-version", getOSVersion())
        .withParameter ("arch", isRunningOnArm64() ? "arm" : "x64");
}

bool AutoUpdater::checkForUpdates()
{
    // Cleared so that a failed check leaves no address from an earlier answer.
    updateUrl = juce::URL();

    juce::MemoryBlock reply;
    int status = 0;
    if (! readCompleteBody (getUpdateUrl(), reply, status))
        return false;

    parseUpdateInfo (updateUrl, Tamsor::textFromUtf8 (reply.getData(), reply.getSize()), Tamsor::programVersion);
    // True whenever the reply named an https setup address, even when its version is not newer.
    return ! updateUrl.isEmpty();
}

bool AutoUpdater::updateNow()
{
    auto fail = [] (const juce::String& text)
    {
        Tamsor::Logging::logMessage (text, Tamsor::LogLevel::err);
        return false;
    };

    if (updateUrl.isEmpty())
        return fail ("No update address known");

    // The setup runs only when the server answered 200 and the whole body
    // arrived; a short or failed transfer must never be started.
    juce::MemoryBlock setup;
    int status = 0;
    if (! readCompleteBody (updateUrl, setup, status) || setup.getSize() == 0)
        return fail ("Failed to download the update: " + updateFailure (status, setup.getSize()));

    return installUpdate (setup);
}

bool AutoUpdater::installUpdate (const juce::MemoryBlock& setup)
{
    auto fail = [] (const juce::String& text)
    {
        Tamsor::Logging::logMessage (text, Tamsor::LogLevel::err);
        return false;
    };

    if (setup.getSize() == 0)
        return fail ("The update is empty");

    // The name is fixed, so each download replaces the setup written last time.
    auto setupFile = platform::tempFolder().getChildFile (setupFileName);
    if (! platform::replaceFileAtomicallyPrivate (setupFile, setup.getData(), setup.getSize()))
        return fail ("Write failed: " + juce::String (setupFileName));

    if (! platform::startDetachedProcess (setupFile, { "/VERYSILENT" }))
        return fail ("Failed to start " + juce::String (setupFileName));

    // quit only asks the application to end, so control returns here and true is returned while
    // the quit is pending.
    juce::JUCEApplicationBase::quit();
    return true;
}
