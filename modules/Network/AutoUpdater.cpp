#include "AutoUpdater.h"

#include "CurlInputStream.h"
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
        auto stream = Tamsor::createInputStream (url, false, nullptr, nullptr, {}, 0, nullptr, &status, 5, {});
        auto* curl = dynamic_cast<Tamsor::CurlInputStream*> (stream.get());
        if (curl == nullptr)
            return false;

        curl->readIntoMemoryBlock (body);
        const auto total = curl->getTotalLength();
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

juce::URL AutoUpdater::getUpdateUrl() const
{
    return juce::URL (serverAddress + "/update/" + Tamsor::programVersion + "/")
        .withParameter ("os", "win")
        .withParameter ("os-version", getOSVersion())
        .withParameter ("arch", isRunningOnArm64() ? "arm" : "x64");
}

bool AutoUpdater::checkForUpdates()
{
    updateUrl = juce::URL();

    juce::MemoryBlock reply;
    int status = 0;
    if (! readCompleteBody (getUpdateUrl(), reply, status))
        return false;

    juce::var answer;
    if (auto parsed = Tamsor::parseJson (reply.toString(), answer); parsed.failed())
        Tamsor::Logging::logMessage ("Unreadable update reply: " + parsed.getErrorMessage(), Tamsor::LogLevel::err);

    if (auto* object = answer.getDynamicObject())
    {
        auto address = object->getProperty ("url_win").toString();
        if (address.isNotEmpty())
            updateUrl = juce::URL (address);
    }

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
        return fail ("Failed to download the update (HTTP " + juce::String (status) + ")");

    auto setupFile = platform::tempFolder().getChildFile (setupFileName);
    if (! platform::replaceFileAtomicallyPrivate (setupFile, setup.getData(), setup.getSize()))
        return fail ("Write failed: " + juce::String (setupFileName));

    if (! platform::startDetachedProcess (setupFile, { "/VERYSILENT" }))
        return fail ("Failed to start " + juce::String (setupFileName));

    juce::JUCEApplicationBase::quit();
    return true;
}
