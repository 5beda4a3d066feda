#include "UnattendedBatch.h"

#include "modules/core/Logging.h"

#include <algorithm>

using Tamsor::LogLevel;

namespace
{
    void log (const juce::String& text, LogLevel level = LogLevel::info)
    {
        Tamsor::Logging::logMessage (text, level);
    }

    juce::String plainName (const product::Instance& p)
    {
        return p.displayName.replaceCharacter ((juce::juce_wchar) 0x00a0, ' ');
    }
}

UnattendedBatch::UnattendedBatch (ProductManager& pm, StatusSweep& s, gin::LambdaTimer& t, int stallLimit)
    : productManager (pm), sweep (s), timer (t), stallLimitMs (stallLimit)
{
}

UnattendedBatch::~UnattendedBatch()
{
    timer.stopTimer();
    timer.setCallback ({});
    sweep.removeListener (this);
    productManager.removeListener (this);
}

juce::String UnattendedBatch::describeStatus (product::Status status)
{
    switch (status)
    {
        case product::Status::unknown:      return "its state could not be determined";
        case product::Status::notAvailable: return "not available";
        case product::Status::notInstalled: return "not installed";
        case product::Status::installed:    return "installed";
        case product::Status::outdated:     return "incomplete or outdated";
        case product::Status::incompatible: return "incompatible with this system";
    }
    return "unknown state";
}

//==============================================================================
void UnattendedBatch::start()
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (phase == Phase::idle);

    phase = Phase::checking;
    productManager.addListener (this);
    sweep.addListener (this);
    timer.setCallback ([this] { poll(); });
    lastSettled = juce::Time::getMillisecondCounter();
    lastSettledCount = sweep.getNumSettled();

    log ("Unattended install: checking what is installed");

    // The status sweep the catalogue load started finds out every
    // product's state; the batch goes on once it has.
    if (! sweep.isRunning())
        queueProducts();
    else
        timer.startTimer (checkPollMs);
}

void UnattendedBatch::productSettled (int)
{
    lastSettled = juce::Time::getMillisecondCounter();
}

void UnattendedBatch::sweepFinished()
{
    if (phase == Phase::checking)
        queueProducts();
}

bool UnattendedBatch::isFollowable (int productId) const
{
    if (! productManager.hasProduct (productId) || skipped.count (productId) > 0
        || productManager.isQueuedForVerify (productId))
        return false;

    const auto state = productManager.getProduct (productId).queueState.load();
    return state == product::QueueState::queued || state == product::QueueState::downloading;
}

void UnattendedBatch::stateUpdate (int productId)
{
    // A product that is only checked (a main product skipped above, whose
    // state is looked at again) is no product the batch answers for.
    if (phase == Phase::installing && isFollowable (productId))
        followed.insert (productId);
}

void UnattendedBatch::queueSizeChange (int)
{
    if (phase == Phase::installing)
        followQueue();
}

void UnattendedBatch::followQueue()
{
    for (const int id : productManager.getQueuedProductIds())
        if (isFollowable (id))
            followed.insert (id);
}

void UnattendedBatch::poll()
{
    if (phase == Phase::checking)
    {
        if (! sweep.isRunning())
        {
            queueProducts();
            return;
        }

        // A sweep that stands still for too long: what it has not settled
        // is given up on. A product that a job holds (a download, a long
        // verification) is on its way: that job's end tells.
        if (sweep.getNumSettled() != lastSettledCount || sweep.getNumOwned() > 0)
        {
            lastSettledCount = sweep.getNumSettled();
            lastSettled = juce::Time::getMillisecondCounter();
        }
        else if (juce::Time::getMillisecondCounter() - lastSettled > (juce::uint32) stallLimitMs)
        {
            for (const int id : productManager.getProductIds())
                if (sweep.isPending (id) && productManager.getProduct (id).category != "main")
                    failures[id] = "its state could not be determined";
            queueProducts();
        }
        return;
    }

    if (phase == Phase::installing)
    {
        followQueue();
        if (productManager.getQueueSize() > 0)
            return;

        timer.stopTimer();
        log ("Unattended install: finished");
        finish();
    }
}

void UnattendedBatch::queueProducts()
{
    if (phase != Phase::checking)
        return;

    phase = Phase::installing;
    timer.stopTimer();
    sweep.removeListener (this);

    // Products whose file list could not be had are reported, not queued.
    for (const int id : productManager.getProductIds())
        if (sweep.getState (id) == StatusSweep::State::failed && productManager.hasProduct (id)
            && productManager.getProduct (id).category != "main")
            failures[id] = productManager.getProduct (id).statusProblem;

    int count = 0;
    for (const int id : productManager.getProductIds())
    {
        if (! productManager.hasProduct (id))
            continue;
        auto& p = productManager.getProduct (id);
        if (p.category == "main")
            continue;   // said below, once it is known whether a queued product brought it
        if (failures.count (id) > 0)
            continue;

        const product::Status status = p.status;
        if (status == product::Status::notInstalled || status == product::Status::outdated)
        {
            // A product refused here (no space, already queued) is still
            // followed: it counts as failed unless it ends installed.
            followed.insert (id);
            productManager.download (id, true);
            ++count;
        }
    }

    log ("Unattended install: queued " + juce::String (count) + " product(s)");
    followQueue();
    reportMainProducts();

    if (productManager.getQueueSize() == 0)
    {
        if (count == 0 && failures.empty())
            log ("Unattended install: everything is already up to date");
        finish();
        return;
    }

    timer.startTimer (installPollMs);
}

void UnattendedBatch::reportMainProducts()
{
    // A main product (it brings an installer) is never queued for itself,
    // but a product queued above that needs it brings it along.
    const auto queued = productManager.getQueuedProductIds();
    const auto isQueued = [&queued] (int id) { return std::find (queued.begin(), queued.end(), id) != queued.end(); };

    for (const int id : productManager.getProductIds())
    {
        if (! productManager.hasProduct (id) || productManager.getProduct (id).category != "main")
            continue;
        const auto& p = productManager.getProduct (id);

        if (! isQueued (id))
        {
            log ("Unattended install: skipping " + plainName (p) + " (installer)");
            skipped.insert (id);
            continue;
        }

        juce::StringArray neededBy;
        for (const int other : queued)
        {
            if (other == id || ! productManager.hasProduct (other))
                continue;
            const auto& requirements = productManager.getProduct (other).requirements;
            if (std::find (requirements.begin(), requirements.end(), id) != requirements.end())
                neededBy.add (plainName (productManager.getProduct (other)));
        }

        const auto why = neededBy.isEmpty() ? juce::String ("a queued product needs it")
                       : neededBy.size() == 1 ? neededBy[0] + " needs it"
                       : neededBy[0] + " and " + juce::String (neededBy.size() - 1) + " more need it";
        log ("Unattended install: downloading " + plainName (p) + " too (main product; " + why + ")");
    }
}

void UnattendedBatch::stop (const juce::String& why)
{
    if (phase == Phase::finished)
        return;

    const bool wasInstalling = phase == Phase::installing;
    phase = Phase::finished;
    timer.stopTimer();
    sweep.removeListener (this);
    productManager.removeListener (this);

    log ("Unattended install: stopped by " + why, LogLevel::err);
    if (wasInstalling)
        followQueue();
    reportFailures();
}

void UnattendedBatch::finish()
{
    if (phase == Phase::finished)
        return;
    phase = Phase::finished;
    timer.stopTimer();
    productManager.removeListener (this);

    const int failed = reportFailures();

    // A family that cannot be shown (its name, its folders) brought none of its products.
    const auto& failedFamilies = productManager.getFailedFamilies();
    for (const auto& [family, reason] : failedFamilies)
        log ("Unattended install: failed: family " + family + " (" + reason + ")", LogLevel::err);

    if (onFinished)
        onFinished (failed > 0 || ! failedFamilies.empty() ? 1 : 0);
}

int UnattendedBatch::reportFailures()
{
    int failed = 0;
    for (const int id : productManager.getProductIds())
    {
        if (! productManager.hasProduct (id))
            continue;
        const auto& p = productManager.getProduct (id);

        juce::String reason;
        if (const auto it = failures.find (id); it != failures.end())
            reason = it->second;
        else if (followed.count (id) > 0 && p.status != product::Status::installed)
            reason = describeStatus (p.status);

        if (reason.isNotEmpty())
        {
            log ("Unattended install: failed: " + plainName (p) + " (" + reason + ")", LogLevel::err);
            ++failed;
        }
    }

    if (failed > 0)
        log ("Unattended install: " + juce::String (failed) + " product(s) not installed", LogLevel::err);
    return failed;
}
