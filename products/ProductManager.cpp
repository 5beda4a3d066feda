#include "ProductManager.h"
#include "StatusSweep.h"
#include "ProductManagerInternal.h"
#include "ProductManagerFileJobs.h"
#include "FileCheck.h"
#include "ProductText.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/core/ThreadEnding.h"
#include "modules/core/Toasts.h"
#include "modules/Network/MultiplexedCurl.h"
#include "modules/Network/ServerLogin.h"
#include "modules/platform/Platform.h"

using Tamsor::LogLevel;

namespace
{
    constexpr int poolShutdownTimeoutMs = 5000;

    juce::ThreadPoolOptions singleLowPriorityThread (const char* name)
    {
        return juce::ThreadPoolOptions{}
            .withThreadName (name)
            .withNumberOfThreads (1)
            .withDesiredThreadPriority (juce::Thread::Priority::low);
    }

    juce::File lastKnownStateFile()
    {
        return platform::dataFolder().getChildFile ("lastKnownState.json");
    }
}

//==============================================================================
ProductManager::ProductManager (Tamsor::ServerLogin& login, Tamsor::JsonFile& settings)
    : downloadManager (30000, 30000),
      serverLogin (login),
      appSettings (settings),
      maintenancePoolOwner (std::make_unique<juce::ThreadPool> (singleLowPriorityThread ("Maintenance"))),
      downloadsPoolOwner (std::make_unique<juce::ThreadPool> (singleLowPriorityThread ("Downloads"))),
      installerPoolOwner (std::make_unique<juce::ThreadPool> (singleLowPriorityThread ("Installer"))),
      statusChecksPoolOwner (std::make_unique<juce::ThreadPool> (singleLowPriorityThread ("Status checks"))),
      maintenancePool (*maintenancePoolOwner),
      downloadsPool (*downloadsPoolOwner),
      installerPool (*installerPoolOwner),
      statusChecksPool (*statusChecksPoolOwner)
{
    // Create the shared weak-reference master now, on the message thread, so
    // that job threads taking weak references later never race to create it.
    juce::WeakReference<ProductManager> self (this);
    juce::ignoreUnused (self);

    moveOldUserFiles();
    resetPlaceholders();
    readLastKnownState();

    // A content move that a kill or a crash ended part-way is put right
    // before anything looks at the libraries, and the flagship's registry
    // value made to name the library its setting names (the records are
    // read on the maintenance thread).
    maintenancePool.addJob (new FinishInterruptedMoveJob (*this), true);
    // A move of the user folder that the last run did not end is finished first.
    if (getUserFolderMoveJournal().existsAsFile())
    {
        const juce::ScopedLock sl (userMoveLock);
        queueUserMoveJob();
    }
}

ProductManager::~ProductManager()
{
    writeLastKnownState();
    hideAllToasts();
    stopAll();

    // Every job has been told to stop, but one that is slow to notice must
    // still be gone before the members it works on are destroyed, and a job
    // of one pool may queue one on another meanwhile. The pools' threads then
    // end by themselves: every job destructor has run before any member goes
    // (a pool reports a job gone before its thread has deleted it), and no
    // pool's destructor finds a thread to stop by force.
    Tamsor::stopPools ({ catalogueReader.get(), &statusChecksPool, &maintenancePool, &downloadsPool, &installerPool });
    for (auto* pool : { &catalogueReader, &maintenancePoolOwner, &downloadsPoolOwner, &installerPoolOwner, &statusChecksPoolOwner })
        pool->reset();

    masterReference.clear();
    multiplexedCurl.reset();
}

void ProductManager::resetPlaceholders()
{
    setPlaceholder ("$tmp$", platform::tempFolder().getFullPathName());
    setPlaceholder ("$app$", platform::commonAppDataFolder().getChildFile ("Tamsor").getFullPathName());
}

void ProductManager::moveOldUserFiles()
{
    static const char* const userFileNames[] = { "bookmarks.csv", "favorites.csv", "likes.csv",
                                                 "preferences.json", "user_tags.csv" };

    for (auto family : { "VARNEL", "MESKAR" })
    {
        const auto oldFolder = platform::publicDocumentsFolder().getChildFile ("Tamsor")
                                                                .getChildFile (juce::String (family).toLowerCase());
        const auto userFolder = getUserFolder (family);

        if (! oldFolder.isDirectory() || userFolder == juce::File())
            continue;

        // A user folder whose drive is not there is not made in the empty
        // place that drive leaves: the old files stay where they are (the
        // log says so), and move once it is back.
        if (userFolderDriveGone (family).isNotEmpty() || userFolder.isDirectory() || ! isOnAvailableDrive (userFolder))
            continue;

        // (A user folder on the drive a user folder move waits for is not
        // made in the empty place that drive leaves.)
        {
            const juce::ScopedLock sl (userMoveLock);
            if (userMoveDriveAway (userFolder).isNotEmpty())
                continue;
        }

        userFolder.createDirectory();

        for (const auto& child : oldFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                           juce::File::FollowSymlinks::no))
        {
            const auto name = child.getFileName();
            bool known = false;
            for (auto n : userFileNames)
                known = known || name.equalsIgnoreCase (n);

            if (! known)
                continue;

            // Across drives the file is copied keeping its date, then removed.
            const auto target = userFolder.getChildFile (name);
            if (const auto moved = platform::moveKeepingDates (child, target); ! moved.ok())
                Tamsor::Logging::logMessage ("User file not moved from " + child.getFullPathName() + ": " + moved.error, LogLevel::warn);
        }
    }
}

void ProductManager::readLastKnownState()
{
    // A damaged file is logged and kept aside; nothing is restored from it.
    const auto parsed = Tamsor::readJsonFile (lastKnownStateFile(), Tamsor::JsonTop::array);

    // Files a deep verification found damaged and nothing has put right yet;
    // the file as read is what their changes are written into.
    damageMarks.restore (lastKnownStateFile(), parsed);

    if (! parsed.isArray())
        return;

    table.setLastKnownState (parsed);

    // Installations the last run did not see to their end.
    const juce::ScopedLock sl (installRunsLock);
    for (const auto& element : *parsed.getArray())
        if (element.hasProperty ("installUnfinished"))
            unfinishedInstalls[product::toInt (element["id"])]
                = static_cast<product::Status> (juce::jlimit (0, 5, product::toInt (element["installUnfinished"])));
}

void ProductManager::writeLastKnownState()
{
    // The damage marks have been written as they changed; from here on the
    // state is written whole, or (without a catalogue) the marks' last
    // changes alone.
    damageMarks.stopWriting (! catalogueLoaded);

    // Without a catalogue in this run the table says nothing about the
    // products; keep what the last run remembered.
    if (! catalogueLoaded)
        return;

    auto state = table.getLastKnownState (folders);
    {
        // A product whose installer run did not end keeps the state it had
        // before the run, and says so for the next start.
        const juce::ScopedLock sl (installRunsLock);
        if (auto* entries = state.getArray())
            for (auto& entry : *entries)
                if (const auto it = unfinishedInstalls.find (product::toInt (entry["id"])); it != unfinishedInstalls.end())
                    if (auto* object = entry.getDynamicObject())
                    {
                        object->setProperty ("status", (int) it->second);
                        object->setProperty ("installUnfinished", (int) it->second);
                    }
    }

    // A damaged file stays known as such at the next start, whose quick
    // checks could not see it.
    damageMarks.addTo (state);

    const auto text = juce::JSON::toString (state,
                                            juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::multiLine)
                                                                       .withMaxDecimalPlaces (15));
    const auto file = lastKnownStateFile();
    file.getParentDirectory().createDirectory();
    overwriteFileWithText (file, text, false, false, nullptr);
}

//==============================================================================
void ProductManager::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void ProductManager::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

template <typename Callback>
void ProductManager::notifyListeners (Callback&& callback)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        listeners.call (callback);
        return;
    }

    juce::WeakReference<ProductManager> weak (this);
    juce::MessageManager::callAsync ([weak, callback]
    {
        if (auto* manager = weak.get())
            manager->listeners.call (callback);
    });
}

ProductManager::LibraryWalk::LibraryWalk (ProductManager& owner, const juce::String& familyName)
    : manager (owner), family (familyName)
{
    const std::lock_guard lock (manager.walkedLibrariesLock);
    manager.walkedLibraries.insert (family.toLowerCase());
}

ProductManager::LibraryWalk::~LibraryWalk()
{
    {
        const std::lock_guard lock (manager.walkedLibrariesLock);
        if (const auto it = manager.walkedLibraries.find (family.toLowerCase()); it != manager.walkedLibraries.end())
            manager.walkedLibraries.erase (it);
    }
    // What showed the library as it was while it was walked looks at it again.
    manager.notifyListeners ([name = family] (Listener& l) { l.libraryWalkEnded (name); });
}

bool ProductManager::isLibraryBeingWalked (const juce::String& family) const
{
    const std::lock_guard lock (walkedLibrariesLock);
    return walkedLibraries.count (family.toLowerCase()) > 0;
}

void ProductManager::sendStateUpdate (int productId)
{
    notifyListeners ([productId] (Listener& l) { l.stateUpdate (productId); });
}

void ProductManager::sendFileListUpdated (int productId)
{
    notifyListeners ([productId] (Listener& l) { l.fileListUpdated (productId); });
}

void ProductManager::sendProgressUpdate (int productId)
{
    notifyListeners ([productId] (Listener& l) { l.progressUpdate (productId); });
}

void ProductManager::sendQueueSizeChange (int queueSize)
{
    notifyListeners ([queueSize] (Listener& l) { l.queueSizeChange (queueSize); });
}

void ProductManager::sendError (const juce::String& message)
{
    notifyListeners ([message] (Listener& l) { l.error (message); });
}

void ProductManager::sendNote (const juce::String& title, const juce::String& message)
{
    notifyListeners ([title, message] (Listener& l) { l.note (title, message); });
}

void ProductManager::sendTaskState (Task task, State state, float progress)
{
    notifyListeners ([task, state, progress] (Listener& l) { l.taskState (task, state, progress); });
}

//==============================================================================
product::Instance& ProductManager::getProduct (int productId)
{
    if (auto* p = table.find (productId))
        return *p;

    Tamsor::Logging::logMessage ("Unknown product id: " + juce::String (productId), LogLevel::err);
    static product::Instance unknownProduct;
    return unknownProduct;
}

bool ProductManager::hasProduct (int productId) const
{
    return table.contains (productId);
}

product::Instance& ProductManager::addProduct (product::Instance&& instance)
{
    auto& added = table.add (std::move (instance));
    // A product from the catalogue has no list yet: until it has, the
    // clean-ups take no file for one that no product lists.
    if (added.files.empty())
        listedPaths.unknown (added.id);
    else
        tellListedPaths (added.id, added.files);
    return added;
}

juce::int64 ProductManager::getInstalledSize (const juce::String& family) const
{
    return table.getInstalledSize (family);
}

bool ProductManager::canUninstall (int productId) const
{
    return table.canUninstall (productId);
}

void ProductManager::applyFilter (juce::String searchText, int mode)
{
    table.applyFilter (std::move (searchText), mode, juce::Time::getCurrentTime());
}

//==============================================================================
int ProductManager::getQueueSize() const
{
    return downloadQueue.size();
}

bool ProductManager::hasWorkUnderWay() const
{
    // The order matters: each piece of work raises the next one's count
    // before it lowers its own (a download hands its installer over while
    // it is queued, an installer job posts its verification before it ends,
    // that verification queues its job before it stops waiting).
    return downloadQueue.size() > 0 || installerPool.getNumJobs() > 0 || verifiesWaiting.load() > 0
        || verificationsUnderWay.load() > 0 || productsWaitingForStatus.load() > 0
        || downloadsWaitingForCleanUps.load() > 0;
}

int ProductManager::getQueueIndex (int productId) const
{
    return downloadQueue.indexOf (productId);
}

bool ProductManager::isQueuedForVerify (int productId) const
{
    return downloadQueue.firstKindOf (productId) == product::DownloadQueue::verify;
}

//==============================================================================
/** Every job but those that move the user files or put right what an
    interrupted content move left: they hold no product and go on through a
    reload (only a quit or the manager's end stops them). */
struct ProductManager::StoppableJobs : juce::ThreadPool::JobSelector
{
    bool isJobSuitable (juce::ThreadPoolJob* job) override   { return ! outlivesStops (job); }
};

void ProductManager::removeAllJobs()
{
    StoppableJobs stoppable;
    statusChecksPool.removeAllJobs (true, poolShutdownTimeoutMs);
    maintenancePool.removeAllJobs (true, poolShutdownTimeoutMs, &stoppable);
    downloadsPool.removeAllJobs (true, poolShutdownTimeoutMs);
    installerPool.removeAllJobs (true, poolShutdownTimeoutMs);
}

void ProductManager::removeAllJobsAndWait()
{
    StoppableJobs stoppable;
    for (auto* pool : { &statusChecksPool, &maintenancePool, &downloadsPool, &installerPool })
        while (! pool->removeAllJobs (true, poolShutdownTimeoutMs, &stoppable))
            Tamsor::Logging::logMessage ("Waiting for background jobs to stop", Tamsor::LogLevel::warn);
}

void ProductManager::stopAll()
{
    // A catalogue still being parsed was asked for before: its result is dropped.
    ++catalogueGeneration;
    downloadManager.cancelAllDownloads();
    serverLogin.cancelAll();
    removeAllJobs();
    finishedNames.clear();

    downloadQueue.clear();
    sendQueueSizeChange (0);
    dropDownloadsAfterCleanUps ("the downloads were stopped");

    // The quick checks that waited on the pools are asked for again.
    if (statusSweep != nullptr)
        statusSweep->jobsStopped();
}

void ProductManager::reset()
{
    ++catalogueGeneration;
    downloadManager.cancelAllDownloads();
    downloadSpeed = 0.0;
    // Jobs hold records of the table by reference: the table is cleared below
    // only once none is left, however long one takes to notice.
    removeAllJobsAndWait();

    // Queue entries point into the table: drop them before the table goes,
    // so that nothing (a listener below included) can reach a freed product.
    downloadQueue.reset();

    finishedNames.clear();
    autoDownloads.clear();
    if (statusSweep != nullptr)
        statusSweep->stop();

    // What waited for a state or for every list goes with the table: said, not dropped unseen.
    for (const auto& [id, actions] : waitingForStatus)
        if (const auto* p = table.find (id))
            for (const auto& action : actions)
                Tamsor::Logging::logMessage (p->displayName + ": not " + action.what + ": the products are loaded afresh",
                                             LogLevel::warn);
    for (const auto id : uninstallsWaiting)
        if (const auto* p = table.find (id))
            Tamsor::Logging::logMessage (p->displayName + ": not uninstalled: the products are loaded afresh", LogLevel::warn);
    for (const auto id : downloadsAfterVerify)
        if (const auto* p = table.find (id))
            Tamsor::Logging::logMessage (p->displayName + ": not installed: the products are loaded afresh", LogLevel::warn);
    dropDownloadsAfterCleanUps ("the products are loaded afresh");
    waitingForStatus.clear();
    productsWaitingForStatus = 0;
    withoutStatus.clear();
    cleanUpsWaiting.clear();
    cleanUpsWaitingLogged.clear();
    uninstallsWaiting.clear();
    uninstallBatches.clear();
    uninstallBatchOf.clear();
    ++uninstallEpoch;
    downloadsAfterVerify.clear();
    failedFamilies.clear();
    {
        const juce::ScopedLock sl (folderLock);
        folders.placeholders.clear();
    }
    table.clear();
    listedPaths.clear();
    catalogueLoaded = false;
    noProducts = false;

    resetPlaceholders();

    listeners.call ([] (Listener& l) { l.productsChanged(); });
}

