#include "AutoUpdater.h"

#include "CurlInputStream.h"
#include "ProductServer.h"
#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"
#include "modules/platform/DetachedProcess.h"
#include "modules/platform/Platform.h"

#include <juce_events/juce_events.h>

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
    auto reply = Tamsor::readEntireTextStream (getUpdateUrl(), false);

    updateUrl = juce::URL();
    auto answer = juce::JSON::parse (reply);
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
    int status = 0;
    auto stream = Tamsor::createInputStream (updateUrl, false, nullptr, nullptr, {}, 0, nullptr, &status, 5, {});
    auto* curl = dynamic_cast<Tamsor::CurlInputStream*> (stream.get());
    if (curl == nullptr)
        return fail ("Failed to download the update");

    juce::MemoryBlock setup;
    curl->readIntoMemoryBlock (setup);
    const auto total = curl->getTotalLength();
    const bool complete = ! curl->isError() && curl->isExhausted()
                       && (total < 0 || (juce::int64) setup.getSize() == total);
    stream.reset();

    if (status != 200 || ! complete || setup.getSize() == 0)
        return fail ("Failed to download the update (HTTP " + juce::String (status)
                     + (complete ? "" : ", incomplete body") + ")");

    auto setupFile = platform::tempFolder().getChildFile (setupFileName);
    if (! platform::replaceFileAtomicallyPrivate (setupFile, setup.getData(), setup.getSize()))
        return fail ("Write failed: " + juce::String (setupFileName));

    if (! platform::startDetachedProcess (setupFile, { "/VERYSILENT" }))
        return fail ("Failed to start " + juce::String (setupFileName));

    juce::JUCEApplicationBase::quit();
    return true;
}
