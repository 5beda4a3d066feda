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

    /** Where a library folder really lies: a link followed to where it
        leads, also when the folder there is not made yet. */
    juce::File realFolder (const juce::String& folder)
    {
        const auto real = platform::realLocation (juce::File (folder));
        return real != juce::File() ? real : juce::File (folder);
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
    if (! hasProduct (productId))
    {
        Tamsor::Logging::logMessage ("Not downloaded: product " + juce::String (productId) + " is not in the catalogue",
                                     LogLevel::err);
        return;
    }

    auto& p = getProduct (productId);
    const auto name = product::plainName (p);

    // A product whose state is still being found out is downloaded once it
    // is known (when it then needs it); one that cannot get a state is
    // reported. A state remembered from the last session is no answer while
    // the sweep looks at what is on disk now.
    if (p.status == product::Status::unknown || (! isDownloadable (p) && isStatusPending (productId)))
    {
        waitForStatus (productId, "installed", [this, productId, installAllExpansions]
        {
            download (productId, installAllExpansions);
        });
        return;
    }

    if (! isDownloadable (p))
    {
        Tamsor::Logging::logMessage (name + ": not downloaded: it is "
                                         + (p.status == product::Status::installed ? juce::String ("installed")
                                            : p.status == product::Status::incompatible ? juce::String ("incompatible with this system")
                                            : juce::String ("not available")),
                                     LogLevel::dlog);
        return;
    }

    if (const auto kind = downloadQueue.firstKindOf (productId); kind != product::DownloadQueue::anyKind)
    {
        // A verification has it: the download follows once that has ended.
        if (kind == product::DownloadQueue::verify)
        {
            Tamsor::Logging::logMessage (name + ": downloaded once its verification has ended", LogLevel::dlog);
            downloadsAfterVerify.insert (productId);
        }
        return;
    }

    // What interrupted downloads left is being removed, or is about to be
    // once the lists on their way are in: the room it takes is no room this
    // request may count as taken. It is asked once the clean-ups have ended
    // (a few files to delete).
    if (cleanUpJobsUnderWay.load() > 0 || cleanUpWaitsOnDriveOf (p))
    {
        // An unattended pass asks for every product: each is found by its id, not by a walk.
        const auto [at, isNew] = downloadsAfterCleanUpsIndex.try_emplace (productId, downloadsAfterCleanUps.size());
        if (isNew)
        {
            Tamsor::Logging::logMessage (name + ": downloaded once the clean-up of interrupted downloads has ended", LogLevel::dlog);
            downloadsAfterCleanUps.emplace_back (productId, installAllExpansions);
            downloadsWaitingForCleanUps = (int) downloadsAfterCleanUps.size();
        }
        else
        {
            auto& waiting = downloadsAfterCleanUps[at->second];
            waiting.second = waiting.second || installAllExpansions;
        }
        return;
    }

    // A refusal says itself why, once (hasEnoughSpace).
    if (! hasEnoughSpace (productId))
        return;

    spaceProblems.erase (productId);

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

    const auto hasQueueEntry = [this] (int id) { return downloadQueue.indexOf (id) >= 0; };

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
            // An expansion whose state is not known yet is asked for too: it
            // waits for its state and is downloaded when it is not installed;
            // one whose check failed is checked again, and reported with the
            // others that cannot be had when it still has no state.
            const bool mayBeMissing = other.status == product::Status::notInstalled
                                   || other.status == product::Status::unknown;
            if (other.category == "exp" && ! other.inDevelopment && mayBeMissing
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

std::optional<std::uint64_t> ProductManager::libraryDriveOf (const std::string& family) const
{
    const auto folder = getFamilyFolder (juce::String::fromUTF8 (family.c_str()));
    return folder.isEmpty() ? std::nullopt : platform::getVolumeId (realFolder (folder));
}

bool ProductManager::cleanUpWaitsOnDriveOf (const product::Instance& p)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // A clean-up that waits for good (a list that cannot be had keeps its
    // files) holds nothing up: those files count as taken.
    if (cleanUpsWaiting.empty() || ! cleanUpsWaitForLists())
        return false;

    const auto drive = libraryDriveOf (p.family);
    if (! drive)
        return true;

    std::map<std::string, std::optional<std::uint64_t>> familyDrives { { p.family, drive } };
    for (const auto id : cleanUpsWaiting)
    {
        const auto* other = table.find (id);
        if (other == nullptr)
            continue;
        auto known = familyDrives.find (other->family);
        if (known == familyDrives.end())
            known = familyDrives.emplace (other->family, libraryDriveOf (other->family)).first;
        if (! known->second || *known->second == *drive)
            return true;
    }
    return false;
}

bool ProductManager::hasEnoughSpace (int productId)
{
    const auto& p = getProduct (productId);
    const auto folder = getFamilyFolder (juce::String::fromUTF8 (p.family.c_str()));

    if (folder.isEmpty())
    {
        Tamsor::Logging::logMessage ("The library folder of " + juce::String::fromUTF8 (p.family.c_str()) + " can not be found",
                                     LogLevel::err);
        sendError ("Library folder can not be found.");
        return false;
    }

    // The drive asked is the one the library really lies on, and what it must
    // hold is this product and what the queue still brings to that drive: a
    // queued product counts when its family's library is there too, whatever
    // the family. One whose drive cannot be told counts anyway, and so does
    // everything when this library's drive cannot be told. Each family's
    // drive is looked up once per request.
    const auto real = realFolder (folder);
    const auto drive = platform::getVolumeId (real);
    std::map<std::string, std::optional<std::uint64_t>> familyDrives { { p.family, drive } };
    const auto goesToThisDrive = [&] (const product::Instance& other)
    {
        if (! drive)
            return true;
        auto known = familyDrives.find (other.family);
        if (known == familyDrives.end())
            known = familyDrives.emplace (other.family, libraryDriveOf (other.family)).first;
        return ! known->second || *known->second == *drive;
    };

    auto need = bytesMissing (p);

    // A download under way has taken room already: what its transfers have
    // written into their partial files is gone from the free space, and is
    // not needed again (its files in place count by their size on disk).
    std::set<int> counted;
    for (const auto& entry : downloadQueue.getEntries())
    {
        const auto& other = *entry.product;
        if ((other.queueState == product::QueueState::queued || other.queueState == product::QueueState::downloading)
            && counted.insert (other.id).second && goesToThisDrive (other))
            need += bytesMissing (other) - other.bytesInPartialFiles;
    }

    const auto free = freeBytesAt (real);

    if (need <= 0 || need <= free)
        return true;

    // Requests made together (a command on several products, the follow-ups
    // of a request, an unattended run's pass) ask for one product more than
    // once: it is refused once, and asked for again afterwards, told again.
    if (! refusedForSpace.insert (productId).second)
        return false;
    if (refusedForSpace.size() == 1)
    {
        juce::WeakReference<ProductManager> weak (this);
        juce::MessageManager::callAsync ([weak]
        {
            if (auto* pm = weak.get())
                pm->refusedForSpace.clear();
        });
    }

    // Which product, which drive (the one the library really lies on), and
    // what the user can do about it.
    const auto mountPoint = platform::mountPointOf (juce::File (folder));
    const auto [freeText, needText] = formatByteSizesApart (free, need);
    const auto numbers = "Insufficent free space on content drive. " + freeText + " avaliable. " + needText + " required.";

    Tamsor::Logging::logMessage (p.displayName + ": not queued. Not enough free space on " + mountPoint.getFullPathName() + ": "
                                     + needText + " needed, " + freeText + " free",
                                 LogLevel::err);
    noteSpaceProblem (productId, "not enough free space on " + mountPoint.getFullPathName());
    sendError (numbers + "\n\n\"" + p.displayName + "\" was not queued. The " + juce::String::fromUTF8 (p.family.c_str())
               + " library is in " + folder + ", on the drive at " + mountPoint.getFullPathName()
               + ". Free some space there, or move the library to another drive in Settings, then try again.");
    return false;
}

void ProductManager::runDownloadsAfterCleanUps()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (cleanUpJobsUnderWay.load() > 0)
        return;   // another began meanwhile: its end comes here again

    // Each request is made again with all of its checks; the count goes
    // down only once it has been (a download it queues counts by then).
    const auto requests = std::exchange (downloadsAfterCleanUps, {});
    downloadsAfterCleanUpsIndex.clear();
    const struct Recount
    {
        ProductManager& m;
        ~Recount() { m.downloadsWaitingForCleanUps = (int) m.downloadsAfterCleanUps.size(); }
    } recount { *this };

    for (const auto& [id, installAllExpansions] : requests)
        if (hasProduct (id))
            download (id, installAllExpansions);
}

void ProductManager::runDownloadsAfterCleanUpsLater()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (downloadsAfterCleanUps.empty())
        return;

    // Not from inside the step that found the clean-ups done: a request
    // made again may start another wait for a state or a list.
    juce::WeakReference<ProductManager> weak (this);
    juce::MessageManager::callAsync ([weak]
    {
        if (auto* pm = weak.get())
            pm->runDownloadsAfterCleanUps();
    });
}

void ProductManager::dropDownloadsAfterCleanUps (const juce::String& why)
{
    for (const auto& request : std::exchange (downloadsAfterCleanUps, {}))
        if (const auto* p = table.find (request.first))
            Tamsor::Logging::logMessage (p->displayName + ": not installed: " + why, LogLevel::warn);
    downloadsAfterCleanUpsIndex.clear();
    downloadsWaitingForCleanUps = 0;
}

void ProductManager::noteSpaceProblem (int productId, const juce::String& why)
{
    spaceProblems.set (productId, why);
}

juce::String ProductManager::getSpaceProblem (int productId)
{
    return spaceProblems.get (productId);
}

ProductManager::UninstalledExpansions ProductManager::getUninstalledExpansions (int productId) const
{
    UninstalledExpansions result;
    const auto* self = table.find (productId);
    if (self == nullptr)
        return result;

    // Expansions whose state is still on its way (or could not be found
    // out) count too: "Install all" asks for them as well.
    for (const auto& [id, p] : table)
    {
        if (id == productId || p.category != "exp" || p.inDevelopment || p.family != self->family
            || (p.status != product::Status::notInstalled && p.status != product::Status::unknown))
            continue;

        if (downloadQueue.indexOf (id) < 0)
        {
            ++result.count;
            result.totalBytes += p.totalLength;
        }
    }

    return result;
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

    // The registry is held while each job is removed: a job deregisters in
    // its destructor, which runs only after the pool has let go of it.
    downloadQueue.visitJobs (productId, [&] (juce::ThreadPoolJob& registered)
    {
        auto& job = static_cast<DownloadJob&> (registered);

        for (auto& f : p.files)
            f.round = 0;

        job.deleteAfter = deleteAfter;
        job.cancelled = true;
        job.interrupt();
        downloadsPool.removeJob (&job, true, jobStopTimeoutMs);
    });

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
        downloadQueue.removeFirst (p, product::DownloadQueue::verify);
        sendQueueSizeChange (downloadQueue.size());
    }
}

std::vector<int> ProductManager::getQueuedProductIds() const
{
    return downloadQueue.getProductIds();
}

void ProductManager::cancelAll (bool deletePartial)
{
    // The entries are taken out under the lock; the jobs are waited for
    // without it, because a running verification takes it too.
    const auto ids = getQueuedProductIds();
    downloadQueue.clear();
    sendQueueSizeChange (0);
    dropDownloadsAfterCleanUps ("the downloads were stopped");

    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        cancelDownload (*it, deletePartial);
}

void ProductManager::downloadFinished (int productId, bool cancelled, bool deleteAfter, juce::uint32 ticket)
{
    if (! hasProduct (productId))
        return;

    auto& p = getProduct (productId);

    if (ticket != 0)
        downloadQueue.end (p, ticket, product::DownloadQueue::download);
    else
        downloadQueue.removeFirst (p, product::DownloadQueue::download);

    if (cancelled)
    {
        sendActionMessage ("flash:cancel:" + juce::String (productId));
        // What a cancelled download fetched goes; one that had not taken
        // its file list yet fetched nothing.
        if (deleteAfter && listedPaths.isListKnown (productId))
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
    if (! downloadQueue.isEmpty())
        return;

    if (notifications && ! finishedNames.isEmpty())
        showNotification ("Tamsor Halvane", "Download Complete", getDownloadToastText (finishedNames));

    if (! finishedNames.isEmpty())
    {
        finishedNames.clear();
        downloadQueue.advanceRound();
    }
}

void ProductManager::handleAsyncUpdate()
{
    showDownloadToast();
    reportProductsWithoutStatus();
}

//==============================================================================
bool ProductManager::hasDownloadsQueued() const         { return downloadQueue.hasDownloads(); }
bool ProductManager::isInstallerQueued() const          { return downloadQueue.hasInstallerDownload(); }
juce::int64 ProductManager::getQueueTotalBytes() const      { return downloadQueue.getTotals().totalBytes; }
juce::int64 ProductManager::getQueueDownloadedBytes() const { return downloadQueue.getTotals().downloadedBytes; }
int ProductManager::getQueueFileCount() const           { return downloadQueue.getTotals().fileCount; }
int ProductManager::getQueueFinishedFileCount() const   { return downloadQueue.getTotals().finishedFileCount; }
