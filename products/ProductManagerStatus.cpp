// Requests for products whose status is not known yet: they wait for the
// background status sweep, or are reported when no status can come. And what
// waits for every product's file list to be known: the clean-ups that would
// take a file no product lists for stale, and the uninstalls.

#include "ProductManager.h"
#include "StatusSweep.h"

#include "modules/core/Logging.h"
#include "modules/Network/NetworkCommon.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

using Tamsor::LogLevel;

bool ProductManager::isStatusPending (int productId) const
{
    return statusSweep != nullptr && statusSweep->isPending (productId);
}

bool ProductManager::offersStateRetry (int productId)
{
    if (! hasProduct (productId))
        return false;
    const auto& p = getProduct (productId);
    return p.isIdle() && p.status == product::Status::unknown && p.statusProblem.isNotEmpty()
        && ! isStatusPending (productId) && ! isUninstallWaiting (productId);
}

bool ProductManager::requestStatus (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Asked for by the user: a state that still cannot be had is told, with
    // its reason and the way on (reportProductsWithoutStatus), each time.
    if (! waitForStatus (productId, "looked at again", [] {}))
        return false;
    // The cards show the product as being looked at again.
    sendStateUpdate (productId);
    return true;
}

bool ProductManager::waitForStatus (int productId, const juce::String& what, std::function<void()> action,
                                    std::function<void()> ifNone)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! hasProduct (productId))
        return false;

    auto& p = getProduct (productId);
    if (statusSweep != nullptr && statusSweep->hurry (productId))
    {
        Tamsor::Logging::logMessage (plainName (p) + ": " + what + " waits for its state", LogLevel::dlog);
        waitingForStatus[productId].push_back ({ what, std::move (action), std::move (ifNone) });
        productsWaitingForStatus = (int) waitingForStatus.size();
        return true;
    }

    Tamsor::Logging::logMessage (plainName (p) + ": not " + what + ": its state is not known", LogLevel::err);
    return false;
}

void ProductManager::statusSettled (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // With the sweep's last product no list is on its way any more; an
    // uninstall goes on as soon as the lists it waits for are in.
    if (! uninstallsWaiting.empty()
        || (statusSweep != nullptr && ! statusSweep->isRunning() && ! cleanUpsWaiting.empty()))
        listsMayBeKnown();

    const auto it = waitingForStatus.find (productId);
    if (it == waitingForStatus.end())
        return;

    auto actions = std::move (it->second);
    waitingForStatus.erase (it);

    // Counted as waiting until what waited has been done (a download is
    // queued by then): seen from any thread, the work never pauses. What
    // could not be done for want of a state is told once nothing waits any
    // more (reportProductsWithoutStatus).
    const struct Recount
    {
        ProductManager& m;
        ~Recount()
        {
            m.productsWaitingForStatus = (int) m.waitingForStatus.size();
            if (m.waitingForStatus.empty() && ! m.withoutStatus.empty())
                m.triggerAsyncUpdate();
        }
    } recount { *this };

    if (! hasProduct (productId))
        return;

    if (getProduct (productId).status == product::Status::unknown)
    {
        for (auto& waiter : actions)
        {
            Tamsor::Logging::logMessage (plainName (getProduct (productId)) + ": not " + waiter.what + ": "
                                             + getProduct (productId).statusProblem, LogLevel::err);
            if (waiter.ifNone)
            {
                waiter.ifNone();
            }
            else
            {
                withoutStatus.emplace_back (productId, waiter.what);
            }
        }
        return;
    }

    for (auto& waiter : actions)
        waiter.action();
}

void ProductManager::statusHandedOver (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::ignoreUnused (productId);
    if (uninstallsWaiting.empty())
        return;

    // Later: the sweep is in the middle of handing out its work.
    juce::WeakReference<ProductManager> weak (this);
    juce::MessageManager::callAsync ([weak]
    {
        if (auto* manager = weak.get(); manager != nullptr && ! manager->uninstallsWaiting.empty())
            manager->listsMayBeKnown();
    });
}

bool ProductManager::listsOnTheirWay() const
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (statusSweep == nullptr || ! statusSweep->isRunning())
        return false;

    // Lists the sweep fetches or checks.
    if (statusSweep->isCheckingLists())
        return true;

    // A product a download or verification took over brings its list with
    // that job (a download takes it first thing); one whose job has it
    // already holds nothing up.
    for (const auto id : statusSweep->getOwned())
        if (! listedPaths.isListKnown (id))
            return true;
    return false;
}

void ProductManager::reportProductsWithoutStatus()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The states still on their way (each hurried) may fail for the same
    // reason: one message for one cause, once every answer is in.
    if (withoutStatus.empty() || ! waitingForStatus.empty())
        return;

    // The products, by what kept them without a state, in the order they
    // came: a library drive that has gone is one cause for each family;
    // everything else (the server's many ways to fail) is told together,
    // with the first reason, as before.
    struct Cause
    {
        juce::String why, driveFamily;
        juce::StringArray names;
        std::unordered_set<juce::String> named;   // thousands may have waited: no walk of names per product
    };
    std::vector<Cause> causes;
    for (const auto& [id, what] : std::exchange (withoutStatus, {}))
    {
        if (! hasProduct (id))
            continue;
        const auto& p = getProduct (id);
        const auto why = p.statusProblem.isNotEmpty() ? p.statusProblem : juce::String ("its state could not be determined");
        const auto family = juce::String::fromUTF8 (p.family.c_str());
        const auto driveFamily = why.startsWith (driveGoneText (family, {})) ? family : juce::String();

        auto cause = std::find_if (causes.begin(), causes.end(), [&] (const Cause& c)
        {
            return c.driveFamily == driveFamily && (driveFamily.isEmpty() || c.why == why);
        });
        if (cause == causes.end())
            cause = causes.insert (causes.end(), { why, driveFamily, {}, {} });
        if (auto name = plainName (p); cause->named.insert (name).second)
            cause->names.add (std::move (name));
    }

    for (const auto& [why, driveFamily, names, named] : causes)
    {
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

        // A drive that has gone is no matter of the server: the way on is
        // the drive, or another place for the library.
        juce::String advice;
        if (driveFamily.isNotEmpty())
            advice = "Connect the drive again, then choose \"Try again\" on " + juce::String (names.size() == 1 ? "that product" : "those products")
                   + ", or choose another library folder for " + driveFamily + " in Settings.";
        else
            advice = Tamsor::failureAdvice (why, "Check the connection to the Tamsor server and choose the command again.");

        sendError (text + "\n\n" + advice);
    }
}

//==============================================================================
void ProductManager::tellListedPaths (int productId, const std::vector<product::Filesystem::File>& files)
{
    JUCE_ASSERT_MESSAGE_THREAD
    listedPaths.set (productId, files);
    if (! uninstallsWaiting.empty() || (! cleanUpsWaiting.empty() && listedPaths.allKnown()))
        listsMayBeKnown();
}

void ProductManager::cleanUpWhenListsKnown (int productId)
{
    // Always later, on the message thread: a job being removed (a reset, the
    // end of the program) may ask this while its pool is being emptied.
    juce::WeakReference<ProductManager> weak (this);
    juce::MessageManager::callAsync ([weak, productId]
    {
        auto* manager = weak.get();
        if (manager == nullptr || ! manager->hasProduct (productId))
            return;

        manager->cleanUpsWaiting.insert (productId);
        manager->listsMayBeKnown();
    });
}

bool ProductManager::cleanUpsWaitForLists() const
{
    JUCE_ASSERT_MESSAGE_THREAD
    return ! listedPaths.allKnown() && statusSweep != nullptr && statusSweep->isRunning();
}

void ProductManager::listsMayBeKnown()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const bool known = listedPaths.allKnown();

    // An uninstall goes on once no list is on its way any more (a download
    // that holds the sweep does not hold it up once it has its list): a list
    // that cannot be had keeps its files.
    if (! uninstallsWaiting.empty() && (known || ! listsOnTheirWay()))
    {
        for (const auto id : std::exchange (uninstallsWaiting, {}))
        {
            if (! hasProduct (id))
                continue;

            auto& p = getProduct (id);
            if (p.isIdle())
            {
                deleteProduct (id);
            }
            else
            {
                Tamsor::Logging::logMessage (plainName (p) + ": not uninstalled: a download or verification took it over"
                                                 " while the uninstall waited", LogLevel::warn);
                product::UninstallProblem problem;
                problem.kind = product::UninstallProblem::Kind::notUninstalled;
                problem.name = p.displayName;
                problem.why = "a download or verification took it over while the uninstall waited";
                uninstallEnded (id, std::move (problem), uninstallEpoch);
            }
            // The card no longer shows the uninstall waiting.
            sendStateUpdate (id);
        }
    }

    // While the sweep fetches or checks lists, the clean-ups wait.
    if (cleanUpsWaitForLists())
        return;

    if (cleanUpsWaiting.empty())
        return;

    if (known)
    {
        cleanUpsWaitingLogged.clear();
        runWaitingCleanUps();
        return;
    }

    // The requests that waited for these clean-ups wait no longer: they are
    // judged on what is free, the files kept counted as taken.
    runDownloadsAfterCleanUpsLater();

    // No list is on its way: said once for the products that wait, with
    // the products whose lists are missing.
    juce::StringArray waiting;
    for (const auto id : cleanUpsWaiting)
        if (cleanUpsWaitingLogged.insert (id).second && hasProduct (id))
            waiting.add (plainName (getProduct (id)));
    if (waiting.isEmpty())
        return;

    juce::StringArray unknownNames;
    for (const auto id : listedPaths.unknownProducts (3))
        if (hasProduct (id))
            unknownNames.add (plainName (getProduct (id)));
    const int unknown = listedPaths.numUnknown();
    auto names = unknownNames.joinIntoString (", ");
    if (unknown > unknownNames.size())
        names << " and " << (unknown - unknownNames.size()) << " other(s)";

    Tamsor::Logging::logMessage ("Files that no known file list names are kept beside " + juce::String (waiting.size())
                                     + " product(s) (" + waiting[0] + (waiting.size() > 1 ? ", ..." : "")
                                     + "): the file lists of " + juce::String (unknown) + " product(s) are not known ("
                                     + names + "), and they may list them. They are looked at again once those lists are known",
                                 LogLevel::warn);
}
