// Requests for products whose status is not known yet: they wait for the
// background status sweep, or are reported when no status can come.

#include "ProductManager.h"
#include "StatusSweep.h"

#include "modules/core/Logging.h"
#include "modules/Network/NetworkCommon.h"

using Tamsor::LogLevel;

namespace
{
    juce::String plainName (const product::Instance& p)
    {
        return p.displayName.replaceCharacter ((juce::juce_wchar) 0x00a0, ' ');
    }
}

bool ProductManager::isStatusPending (int productId) const
{
    return statusSweep != nullptr && statusSweep->isPending (productId);
}

bool ProductManager::requestStatus (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (statusSweep == nullptr || ! statusSweep->hurry (productId))
        return false;
    // The cards show the product as being looked at again.
    sendStateUpdate (productId);
    return true;
}

bool ProductManager::waitForStatus (int productId, const juce::String& what, std::function<void()> action)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! hasProduct (productId))
        return false;

    auto& p = getProduct (productId);
    if (statusSweep != nullptr && statusSweep->hurry (productId))
    {
        Tamsor::Logging::logMessage (plainName (p) + ": " + what + " waits for its state", LogLevel::dlog);
        waitingForStatus[productId].emplace_back (what, std::move (action));
        return true;
    }

    Tamsor::Logging::logMessage (plainName (p) + ": not " + what + ": its state is not known", LogLevel::err);
    return false;
}

void ProductManager::statusSettled (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto it = waitingForStatus.find (productId);
    if (it == waitingForStatus.end())
        return;

    auto actions = std::move (it->second);
    waitingForStatus.erase (it);

    if (! hasProduct (productId))
        return;

    if (getProduct (productId).status == product::Status::unknown)
    {
        for (const auto& [what, action] : actions)
        {
            Tamsor::Logging::logMessage (plainName (getProduct (productId)) + ": not " + what + ": "
                                             + getProduct (productId).statusProblem, LogLevel::err);
            withoutStatus.emplace_back (productId, what);
        }
        triggerAsyncUpdate();
        return;
    }

    for (auto& entry : actions)
        entry.second();
}

void ProductManager::reportProductsWithoutStatus()
{
    if (withoutStatus.empty())
        return;

    const auto failures = std::exchange (withoutStatus, {});
    juce::StringArray names;
    juce::String why;
    for (const auto& [id, what] : failures)
    {
        if (! hasProduct (id))
            continue;
        const auto& p = getProduct (id);
        names.addIfNotAlreadyThere (plainName (p));
        if (why.isEmpty())
            why = p.statusProblem;
    }

    if (names.isEmpty())
        return;

    if (why.isEmpty())
        why = "its state could not be determined";

    juce::String text;
    if (names.size() == 1)
    {
        text = "*" + names[0] + "* was left as it is: " + why + ".";
    }
    else
    {
        auto list = "*" + names[0] + "*, *" + names[1] + "*";
        if (names.size() == 3)
            list += " and 1 other";
        else if (names.size() > 3)
            list += " and " + juce::String (names.size() - 2) + " others";
        text = juce::String (names.size()) + " products were left as they are (" + list + "): " + why + ".";
    }

    sendError (text + "\n\n" + Tamsor::failureAdvice (why, "Check the connection to the Tamsor server and choose the command again."));
}
