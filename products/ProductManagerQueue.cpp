// The download queue: requests with their preconditions, cancelling, the end
// of a download, progress, the queue totals and the download-complete toast.

#include "ProductManager.h"
#include "DownloadJob.h"
#include "FileCheck.h"
#include "ProductManagerFileJobs.h"

#include "modules/core/Logging.h"
#include "modules/core/Toasts.h"
#include "modules/core/Utilities.h"
#include "modules/Network/MultiplexedCurl.h"
#include "modules/platform/Platform.h"

using Tamsor::LogLevel;

namespace
{
    constexpr int jobStopTimeoutMs = 5000;

    bool isDownloadable (const product::Instance& p)
    {
        return p.status == product::Status::notInstalled || p.status == product::Status::outdated;
    }

    juce::int64 bytesMissing (const product::Instance& p)
    {
        juce::int64 onDisk = 0;
        for (const auto& f : p.files)
            onDisk += f.sizeOnDisk;
        return p.totalLength - onDisk;
    }

    /** Free bytes of the volume holding path; a folder that does not exist
        yet is measured at its nearest existing parent. */
    juce::int64 freeBytesAt (juce::File folder)
    {
        while (! folder.exists() && folder.getParentDirectory() != folder)
            folder = folder.getParentDirectory();

        juce::int64 total = 0, free = 0;
        if (! platform::getVolumeSpace (folder, total, free))
            return 0;
        return free;
    }
}

//==============================================================================
void ProductManager::download (int productId, bool installAllExpansions)
{
    auto& p = getProduct (productId);
    if (! isDownloadable (p))
        return;

    if (findQueueEntry (productId) >= 0)
        return;

    if (! hasEnoughSpace (productId))
        return;

    if (downloadsPool.getNumJobs() == 0)
    {
        queueStartTime = juce::Time::getCurrentTime();
        {
            const juce::ScopedLock sl (transferSetLock);
            multiplexedCurl.reset();
        }
        downloadsPool.addJob (new UpdateHalvaneJob (*this), true);
    }

    downloadsPool.addJob (new DownloadJob (*this, productId), true);

    const auto hasQueueEntry = [this] (int id) { return findQueueEntry (id) >= 0; };

    if (installAllExpansions)
    {
        const auto family = p.family;
        // Copied: a follow-up request never changes the table, but keep the
        // walk independent of it anyway.
        const auto ids = table.getIds();
        for (auto id : ids)
        {
            if (id == productId || ! hasProduct (id))
                continue;

            const auto& other = getProduct (id);
            if (other.category == "exp" && ! other.inDevelopment && other.status == product::Status::notInstalled
                && other.family == family && ! hasQueueEntry (id))
                download (id, false);
        }
    }
    else
    {
        const auto requirements = p.requirements;
        for (auto id : requirements)
            if (hasProduct (id) && ! hasQueueEntry (id))
                download (id, false);
    }
}

bool ProductManager::hasEnoughSpace (int productId)
{
    const auto& p = getProduct (productId);
    const auto folder = getFamilyFolder (juce::String::fromUTF8 (p.family.c_str()));

    if (folder.isEmpty())
    {
        sendError ("Library folder can not be found.");
        return false;
    }

    auto need = bytesMissing (p);

    for (const auto& [id, other] : table)
        if (other.queueState == product::QueueState::queued || other.queueState == product::QueueState::downloading)
            need += bytesMissing (other);

    const auto free = freeBytesAt (juce::File (folder));

    if (need <= 0 || need <= free)
        return true;

    sendError ("Insufficent free space on content drive. " + formatByteSize (free, 1000, 1, true) + " avaliable. "
               + formatByteSize (need, 1000, 1, true) + " required.");
    return false;
}

ProductManager::UninstalledExpansions ProductManager::getUninstalledExpansions (int productId) const
{
    UninstalledExpansions result;
    const auto* self = table.find (productId);
    if (self == nullptr)
        return result;

    const juce::ScopedLock sl (queueLock);

    for (const auto& [id, p] : table)
    {
        if (id == productId || p.category != "exp" || p.inDevelopment || p.family != self->family
            || p.status != product::Status::notInstalled)
            continue;

        if (findQueueEntry (id) < 0)
        {
            ++result.count;
            result.totalBytes += p.totalLength;
        }
    }

    return result;
}

//==============================================================================
juce::uint32 ProductManager::addQueueEntry (product::Instance& product, int kind)
{
    const juce::ScopedLock sl (queueLock);
    if (++lastQueueTicket == 0)
        ++lastQueueTicket;
    queue.add ({ &product, kind, lastQueueTicket });
    return lastQueueTicket;
}

bool ProductManager::holdsQueueEntry (juce::uint32 ticket) const
{
    const juce::ScopedLock sl (queueLock);
    for (const auto& item : queue)
        if (item.ticket == ticket)
            return true;
    return false;
}

bool ProductManager::setQueueStateWhileQueued (product::Instance& product, juce::uint32 ticket, product::QueueState state)
{
    const juce::ScopedLock sl (queueLock);
    if (! holdsQueueEntry (ticket))
        return false;
    product.queueState = state;
    return true;
}

bool ProductManager::endQueueEntry (product::Instance& product, juce::uint32 ticket, int kind)
{
    using product::QueueState;

    const juce::ScopedLock sl (queueLock);
    bool found = false;
    bool heldByAnother = false;

    for (int i = queue.size(); --i >= 0;)
    {
        const auto& item = queue.getReference (i);
        if (item.ticket == ticket)
        {
            found = true;
            queue.remove (i);
        }
        else if (item.product == &product)
        {
            heldByAnother = true;
        }
    }

    // Only the states this entry's job gives are taken back: an uninstall or
    // a newer entry that holds the product now keeps it.
    const auto state = product.queueState.load();
    const bool ours = state == QueueState::queued
                   || (state == QueueState::downloading && kind == 0)
                   || (state == QueueState::verifying && kind == 1);

    if (! heldByAnother && ours)
        product.queueState = QueueState::idle;

    return found;
}

//==============================================================================
void ProductManager::cancelDownload (int productId, bool deletePartial)
{
    if (! hasProduct (productId))
    {
        Tamsor::Logging::logMessage ("Invalid product id: " + juce::String (productId), LogLevel::err);
        return;
    }

    auto& p = getProduct (productId);
    const bool deleteAfter = deletePartial && p.queueState == product::QueueState::downloading
                             && p.status == product::Status::notInstalled;

    {
        // Held while the job is removed: a job deregisters in its destructor,
        // which runs only after the pool has let go of it.
        const juce::ScopedLock sl (downloadJobsLock);

        const auto jobs = downloadJobs;
        for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
        {
            auto* job = *it;
            if (job->getProductId() != productId)
                continue;

            for (auto& f : p.files)
                f.round = 0;

            job->deleteAfter = deleteAfter;
            job->cancelled = true;
            job->interrupt();
            downloadsPool.removeJob (job, true, jobStopTimeoutMs);
        }
    }

    bool verifyRemoved = false;
    for (int i = maintenancePool.getNumJobs(); --i >= 0;)
    {
        if (auto* job = dynamic_cast<VerifyJob*> (maintenancePool.getJob (i)); job != nullptr && job->getProductId() == productId)
        {
            maintenancePool.removeJob (job, true, jobStopTimeoutMs);
            verifyRemoved = true;
        }
    }

    if (verifyRemoved)
    {
        const juce::ScopedLock sl (queueLock);
        p.queueState = product::QueueState::idle;

        if (const auto i = findQueueEntry (productId, 1); i >= 0)
            queue.remove (i);

        sendQueueSizeChange (queue.size());
    }
}

std::vector<int> ProductManager::getQueuedProductIds() const
{
    const juce::ScopedLock sl (queueLock);
    std::vector<int> ids;
    for (const auto& item : queue)
        ids.push_back (item.product->id);
    return ids;
}

void ProductManager::cancelAll (bool deletePartial)
{
    // The entries are taken out under the lock; the jobs are waited for
    // without it, because a running verification takes it too.
    const auto ids = getQueuedProductIds();
    {
        const juce::ScopedLock sl (queueLock);
        queue.clear();
    }
    sendQueueSizeChange (0);

    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        cancelDownload (*it, deletePartial);
}

void ProductManager::downloadFinished (int productId, bool cancelled, bool deleteAfter, juce::uint32 ticket)
{
    if (! hasProduct (productId))
        return;

    auto& p = getProduct (productId);

    if (ticket != 0)
    {
        endQueueEntry (p, ticket, 0);
    }
    else
    {
        const juce::ScopedLock sl (queueLock);
        if (const auto i = findQueueEntry (productId, 0); i >= 0)
            queue.remove (i);
        p.queueState = product::QueueState::idle;
    }

    if (cancelled)
    {
        sendActionMessage ("flash:cancel:" + juce::String (productId));
        if (deleteAfter)
            deleteProduct (productId);
    }
    else
    {
        sendActionMessage ("flash:finished:" + juce::String (productId));
        finishedNames.add (p.displayName);
        globalNotifications.send ("com.tamsor." + juce::String::fromUTF8 (p.family.c_str()).toLowerCase() + ".new_content");
    }

    sendStateUpdate (productId);
    sendQueueSizeChange (getQueueSize());
    triggerAsyncUpdate();
    downloadSpeed = 0.0;
}

//==============================================================================
void ProductManager::updateDownloadProgress (product::Instance& product, const DownloadTotals& totals)
{
    const double fileFraction = totals.fileCount > 0 ? juce::jmin (1.0, (double) totals.filesDone / (double) totals.fileCount) : 0.0;
    const double byteFraction = totals.bytesTotal > 0 ? juce::jmin (1.0, (double) totals.bytesNow / (double) totals.bytesTotal) : 0.0;

    if (product.takeProgress (product.progress, byteFraction))
    {
        product.fileFraction = fileFraction;
        sendProgressUpdate (product.id);
    }
}

juce::String ProductManager::getDownloadToastText (const juce::StringArray& names)
{
    switch (names.size())
    {
        case 0:  return {};
        case 1:  return names[0] + " has completed downloading.";
        case 2:  return names[0] + " and " + names[1] + " have completed downloading.";
        case 3:  return names[0] + ", " + names[1] + " and 1 other have completed downloading.";
        default: return names[0] + ", " + names[1] + " and " + juce::String (names.size() - 2)
                        + " others have completed downloading.";
    }
}

void ProductManager::showDownloadToast()
{
    const juce::ScopedLock sl (queueLock);

    if (! queue.isEmpty())
        return;

    if (notifications && ! finishedNames.isEmpty())
        showNotification ("Tamsor Halvane", "Download Complete", getDownloadToastText (finishedNames));

    if (! finishedNames.isEmpty())
    {
        finishedNames.clear();
        ++downloadRound;
    }
}

void ProductManager::handleAsyncUpdate()
{
    showDownloadToast();
}

//==============================================================================
bool ProductManager::hasDownloadsQueued() const
{
    const juce::ScopedLock sl (queueLock);
    for (const auto& item : queue)
        if (item.kind == 0)
            return true;
    return false;
}

bool ProductManager::isInstallerQueued() const
{
    const juce::ScopedLock sl (queueLock);
    for (const auto& item : queue)
        if (item.kind == 0)
            for (const auto& f : item.product->files)
                if (product::isInstallerFile (f.name))
                    return true;
    return false;
}

juce::int64 ProductManager::getQueueTotalBytes() const
{
    const juce::ScopedLock sl (queueLock);
    juce::int64 total = 0;
    for (const auto& [id, p] : table)
        for (const auto& f : p.files)
            if (f.round == downloadRound)
                total += f.size;
    return total;
}

juce::int64 ProductManager::getQueueDownloadedBytes() const
{
    const juce::ScopedLock sl (queueLock);
    juce::int64 total = 0;
    for (const auto& [id, p] : table)
        for (const auto& f : p.files)
            if (f.round == downloadRound)
                total += f.bytesDone;
    return total;
}

int ProductManager::getQueueFileCount() const
{
    const juce::ScopedLock sl (queueLock);
    int count = 0;
    for (const auto& [id, p] : table)
        for (const auto& f : p.files)
            count += f.round == downloadRound ? 1 : 0;
    return count;
}

int ProductManager::getQueueFinishedFileCount() const
{
    const juce::ScopedLock sl (queueLock);
    int count = 0;
    for (const auto& [id, p] : table)
        for (const auto& f : p.files)
            count += (f.round == downloadRound && f.bytesDone == f.size) ? 1 : 0;
    return count;
}
