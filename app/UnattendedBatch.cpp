#include "UnattendedBatch.h"

#include "modules/core/Logging.h"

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

UnattendedBatch::UnattendedBatch (ProductManager& pm, Metadata& md, gin::LambdaTimer& t)
    : productManager (pm), metadata (md), timer (t)
{
}

UnattendedBatch::~UnattendedBatch()
{
    timer.stopTimer();
    timer.setCallback ({});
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
    timer.setCallback ([this] { poll(); });
    lastSettled = juce::Time::getMillisecondCounter();

    log ("Unattended install: checking what is installed");

    // Main products are never queued here, so their state does not matter.
    // Every other product's file list is fetched when the cached one is not
    // current; its arrival checks the product. A current list is checked now.
    std::vector<int> toCheck;
    for (const int id : productManager.getProductIds())
        if (productManager.getProduct (id).category != "main")
            toCheck.push_back (id);

    pending.insert (toCheck.begin(), toCheck.end());

    for (const int id : toCheck)
    {
        if (! productManager.hasProduct (id))
            continue;
        auto& p = productManager.getProduct (id);
        if (! p.isIdle())
            continue;   // a job owns it; the poll settles it
        if (metadata.requestProductJson (p, {}))
        {
            productManager.loadCachedFileList (p);
            productManager.verify (id, false, false);
        }
    }

    if (pending.empty())
        queueProducts();
    else
        timer.startTimer (checkPollMs);
}

void UnattendedBatch::settle (int productId)
{
    if (pending.erase (productId) > 0)
        lastSettled = juce::Time::getMillisecondCounter();
}

void UnattendedBatch::stateUpdate (int productId)
{
    if (phase == Phase::checking)
    {
        if (pending.count (productId) > 0 && productManager.hasProduct (productId)
            && productManager.getProduct (productId).status != product::Status::unknown)
        {
            settle (productId);
            if (pending.empty())
                queueProducts();
        }
    }
    else if (phase == Phase::installing)
    {
        if (productManager.hasProduct (productId) && ! productManager.getProduct (productId).isIdle())
            followed.insert (productId);
    }
}

void UnattendedBatch::queueSizeChange (int)
{
    if (phase == Phase::installing)
        followQueue();
}

void UnattendedBatch::followQueue()
{
    for (const int id : productManager.getQueuedProductIds())
        followed.insert (id);
}

void UnattendedBatch::poll()
{
    if (phase == Phase::checking)
    {
        const bool metadataIdle = ! metadata.isUpdatePending() && metadata.getNumRunningThreads() == 0;

        for (auto it = pending.begin(); it != pending.end();)
        {
            const int id = *it++;
            if (! productManager.hasProduct (id))
            {
                settle (id);
                continue;
            }

            auto& p = productManager.getProduct (id);

            // A product a download or a verification has taken over ends
            // in the queue, and the queue's outcome is followed.
            if (! p.isIdle())
            {
                settle (id);
                continue;
            }

            if (! metadataIdle || checkedFromStaleList.count (id) > 0)
                continue;

            // Every list request has ended. A current cache file means the
            // list came and its check is on its way; a stale one means the
            // request failed: the product is checked against what was cached
            // (its download fetches the list again). No list at all: the
            // product cannot be judged.
            const auto file = ProductManager::getCachedFileListFile (id);
            const auto cached = Metadata::readCachedLastModification (file);
            if (cached.isNotEmpty() && cached == juce::String::fromUTF8 (p.lastModification.c_str()))
                continue;

            if (file.existsAsFile())
            {
                log ("Unattended install: " + plainName (p) + ": checked against its cached file list", LogLevel::warn);
                checkedFromStaleList.insert (id);
                productManager.loadCachedFileList (p);
                productManager.verify (id, false, false);
                continue;
            }

            failures[id] = "its file list could not be fetched";
            settle (id);
        }

        if (! pending.empty()
            && juce::Time::getMillisecondCounter() - lastSettled > (juce::uint32) checkStallLimitMs)
        {
            for (const int id : pending)
                failures[id] = "its state could not be determined";
            pending.clear();
        }

        if (pending.empty())
            queueProducts();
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

    int count = 0;
    for (const int id : productManager.getProductIds())
    {
        if (! productManager.hasProduct (id))
            continue;
        auto& p = productManager.getProduct (id);
        if (p.category == "main")
        {
            log ("Unattended install: skipping " + p.displayName + " (installer)");
            continue;
        }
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

    if (productManager.getQueueSize() == 0)
    {
        if (count == 0 && failures.empty())
            log ("Unattended install: everything is already up to date");
        finish();
        return;
    }

    timer.startTimer (installPollMs);
}

void UnattendedBatch::finish()
{
    if (phase == Phase::finished)
        return;
    phase = Phase::finished;
    timer.stopTimer();
    productManager.removeListener (this);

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

    // A family whose folders cannot be made brought none of its products.
    const auto& failedFamilies = productManager.getFailedFamilies();
    for (const auto& [family, reason] : failedFamilies)
        log ("Unattended install: failed: family " + family + " (its folder cannot be created: " + reason + ")", LogLevel::err);

    if (onFinished)
        onFinished (failed > 0 || ! failedFamilies.empty() ? 1 : 0);
}
