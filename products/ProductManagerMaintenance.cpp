// Maintenance jobs: uninstalling a product, the catalogue's delete list and
// automatic downloads, the self-update check and the quit job.

#include "ProductManager.h"
#include "ProductText.h"
#include "ProductManagerInstallerJobs.h"
#include "DownloadJob.h"
#include "FileCheck.h"
#include "Plugin.h"
#include "PartialFiles.h"
#include "StatusSweep.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"
#include "modules/Network/AutoUpdater.h"
#include "modules/Network/NetworkCommon.h"
#include "modules/platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

using Tamsor::LogLevel;
using product::fromUtf8;
using product::pathKey;

namespace
{
    constexpr int uninstallAnimationMs = 333;
    constexpr int updateNoticeMs = 1000;

    /** An uninstall whose library drive is not there, logged: its files are
        out of reach, not gone, so nothing of it is deleted (partly: the
        drive went while they were being deleted) and its state stays. */
    product::UninstallProblem uninstallDriveGone (const juce::String& name, const juce::String& family,
                                                  const juce::String& mountPoint, bool partly)
    {
        product::UninstallProblem problem;
        problem.kind = product::UninstallProblem::Kind::driveGone;
        problem.name = name;
        problem.why = ProductManager::driveGoneText (family, mountPoint);
        problem.partly = partly;
        Tamsor::Logging::logMessage (name + ": not uninstalled: " + problem.why
                                         + (partly ? "; it went while the files were being deleted, and the rest of them stay"
                                                   : "; nothing was deleted"),
                                     LogLevel::err);
        return problem;
    }
}

//==============================================================================
juce::String ProductManager::expandConfined (const juce::String& path) const
{
    return folders.expandConfined (path);
}

//==============================================================================
// Automatic downloads

void ProductManager::addAutoDownload (const juce::String& destination, const juce::String& url)
{
    autoDownloads.emplace_back (destination, url);
    runAutoDownload (destination, url);
}

void ProductManager::runAutoDownload (const juce::String& destination, const juce::String& url)
{
    Tamsor::Logging::logMessage ("Auto-download: " + destination, LogLevel::dlog);

    if (! Tamsor::isHttpsAddress (url))
    {
        Tamsor::Logging::logMessage ("Refused a download address that is not https: " + Tamsor::urlForLog (url)
                                         + " (" + destination + ")", LogLevel::err);
        return;
    }

    juce::WeakReference<ProductManager> weak (this);
    downloadManager.startAsyncDownload (url, {}, [weak, destination] (Tamsor::DownloadManager::DownloadResult result)
    {
        if (auto* m = weak.get())
            m->handleAutoDownload (destination, result);
    });
}

void ProductManager::handleAutoDownload (const juce::String& destination, const Tamsor::DownloadManager::DownloadResult& result)
{
    // Only a complete answer 200 is written; the download manager has logged the rest.
    if (! result.ok || result.httpCode != 200)
        return;

    const auto path = folders.expandConfinedOnDisk (destination);
    if (path.isEmpty())
        return;

    const juce::File file (path);

    // A drive that has gone is no matter of a folder or of rights.
    for (const auto& family : table.getFamilies())
    {
        if (! destination.startsWith (FolderMap::tokenFor (family)))
            continue;
        if (const auto gone = libraryDriveGone (family); gone.isNotEmpty())
        {
            Tamsor::Logging::logMessage ("Not written: " + file.getFullPathName() + ". " + driveGoneText (family, gone),
                                         LogLevel::err);
            return;
        }
    }

    if (! canWriteToFolder (file.getParentDirectory()))
    {
        Tamsor::Logging::logMessage ("Write failed: " + file.getFullPathName() + ". Folder does not exist or is not writeable.",
                                     LogLevel::err);
        return;
    }

    // Written beside the target and renamed over it: never half a file.
    if (! overwriteFileWithData (file, result.data))
        Tamsor::Logging::logMessage ("Write failed: " + file.getFullPathName(), LogLevel::err);
}

//==============================================================================
// The catalogue's delete list

void ProductManager::deleteFiles (const juce::StringArray& paths)
{
    maintenancePool.addJob (new DeleteFilesJob (*this, paths), true);
}

ProductManager::DeleteFilesJob::DeleteFilesJob (ProductManager& owner, const juce::StringArray& list)
    : juce::ThreadPoolJob ("DeleteFilesJob"), manager (owner), paths (list)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::DeleteFilesJob::runJob()
{
    juce::StringArray targets;
    FolderMap folders;
    {
        // The placeholders belong to the message thread.
        const juce::MessageManagerLock lock (this);
        if (! lock.lockWasGained())
            return jobHasFinished;

        folders = manager.getFolderSnapshot();
        for (const auto& path : paths)
            targets.add (manager.expandConfined (path));
    }

    FolderMap::PlaceCheck onDisk (folders);
    for (int i = 0; i < targets.size(); ++i)
    {
        if (targets[i].isEmpty())
            continue;

        const juce::File file (targets[i]);
        if (file.existsAsFile() && onDisk.staysInside (paths[i], file))
            file.deleteFile();
    }

    return jobHasFinished;
}

//==============================================================================
// Uninstalling a product

bool ProductManager::deleteProduct (int productId)
{
    auto& p = getProduct (productId);

    // Files on a drive that is not there are out of reach, not gone: the
    // uninstall is refused with the drive's words, and the card keeps the
    // state it has.
    if (p.isIdle())
    {
        const auto family = fromUtf8 (p.family);
        if (const auto gone = libraryDriveGone (family); gone.isNotEmpty())
        {
            uninstallEnded (productId, uninstallDriveGone (p.displayName, family, gone, false), uninstallEpoch);
            return false;
        }
    }

    // What of a product whose state is still being found out is on disk is
    // known only then: it is uninstalled once that says it can be.
    if (p.status == product::Status::unknown && p.isIdle() && isStatusPending (productId))
    {
        std::function<void()> ifNone;
        if (uninstallBatchOf.count (productId) > 0)
            ifNone = [this, productId]
            {
                uninstallRefused (productId, "its state is not known: " + getProduct (productId).statusProblem);
            };

        if (waitForStatus (productId, "uninstalled", [this, productId]
            {
                if (canUninstall (productId))
                    deleteProduct (productId);
                else if (product::isOnDisk (getProduct (productId).status))
                    uninstallRefused (productId, "an installed product requires it");
                else
                    uninstallEnded (productId, {}, uninstallEpoch);   // nothing of it to uninstall
            }, std::move (ifNone)))
            return true;

        uninstallRefused (productId, "its state is not known");
        return false;
    }

    // Another product may list a file of this one: while lists are still on
    // their way, the uninstall waits until they are in.
    if (p.isIdle() && p.status >= product::Status::notInstalled && ! listedPaths.allKnown() && listsOnTheirWay())
    {
        if (std::find (uninstallsWaiting.begin(), uninstallsWaiting.end(), productId) == uninstallsWaiting.end())
        {
            uninstallsWaiting.push_back (productId);
            Tamsor::Logging::logMessage (plainName (p) + ": uninstalled once every product's file list is known ("
                                             + juce::String (listedPaths.numUnknown()) + " not known yet)", LogLevel::info);
            // Its card shows the uninstall waiting.
            sendStateUpdate (productId);
        }
        return true;
    }

    Tamsor::Logging::logMessage ("Deleting product: " + p.displayName, LogLevel::warn);

    if (p.status < product::Status::notInstalled || ! p.isIdle())
    {
        uninstallRefused (productId, ! p.isIdle() ? "a download or verification has it"
                                     : p.status == product::Status::notAvailable ? "it is not available"
                                     : "its state is not known");
        return false;
    }

    // Which files are its own comes only with its file list: without one
    // (none cached, none to be had from the server) nothing is deleted, and
    // the product keeps the state it has.
    if (! listedPaths.isListKnown (productId))
    {
        product::UninstallProblem problem;
        problem.kind = product::UninstallProblem::Kind::listNotKnown;
        problem.name = p.displayName;
        problem.why = p.statusProblem;
        Tamsor::Logging::logMessage (plainName (p) + ": not uninstalled: its file list is not known"
                                         + (p.statusProblem.isNotEmpty() ? " (" + p.statusProblem + ")" : juce::String())
                                         + "; nothing was deleted", LogLevel::err);
        uninstallEnded (productId, std::move (problem), uninstallEpoch);
        return false;
    }

    maintenancePool.addJob (new DeleteProductJob (*this, productId), true);
    return true;
}

void ProductManager::deleteProducts (const std::vector<int>& productIds)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int batchId = ++lastUninstallBatch;
    std::vector<int> members;
    for (const auto id : productIds)
        if (hasProduct (id) && uninstallBatchOf.emplace (id, batchId).second)
            members.push_back (id);

    if (members.empty())
        return;

    auto& batch = uninstallBatches[batchId];
    batch.size = (int) members.size();
    batch.left.insert (members.begin(), members.end());

    // Each one's end may come at once (a refusal): the batch is looked up
    // again each time, and told only when the last one has ended.
    for (const auto id : members)
        deleteProduct (id);
}

bool ProductManager::isUninstallWaiting (int productId) const
{
    JUCE_ASSERT_MESSAGE_THREAD
    return std::find (uninstallsWaiting.begin(), uninstallsWaiting.end(), productId) != uninstallsWaiting.end();
}

void ProductManager::uninstallRefused (int productId, const juce::String& why)
{
    // A single request says why in the log alone (its product was not one
    // that could be uninstalled); a batch names it with the others.
    if (uninstallBatchOf.count (productId) == 0)
        return;

    product::UninstallProblem problem;
    problem.kind = product::UninstallProblem::Kind::notUninstalled;
    problem.name = getProduct (productId).displayName;
    problem.why = why;
    uninstallEnded (productId, std::move (problem), uninstallEpoch);
}

void ProductManager::uninstallEnded (int productId, product::UninstallProblem problem, int epoch)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (epoch != uninstallEpoch)
        return;

    const auto member = uninstallBatchOf.find (productId);
    if (member == uninstallBatchOf.end())
    {
        if (problem.isProblem())
            sendError (product::uninstallErrorText (problem));
        return;
    }

    const auto batchId = member->second;
    uninstallBatchOf.erase (member);
    const auto found = uninstallBatches.find (batchId);
    if (found == uninstallBatches.end())
        return;

    auto& batch = found->second;
    batch.left.erase (productId);
    if (problem.isProblem())
        batch.problems.push_back (std::move (problem));
    if (! batch.left.empty())
        return;

    const auto text = product::uninstallBatchErrorText (batch.problems, batch.size);
    uninstallBatches.erase (found);
    if (text.isNotEmpty())
        sendError (text);
}

void ProductManager::animateProgress (product::Instance& p, int durationMs, product::QueueState queueState)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto kept = p.queueState;
    p.queueState = queueState;
    sendStateUpdate (p.id);

    p.taskProgress = 0.0;
    double value = 0.0;

    for (int step = 0; step < 20; ++step)
    {
        value = juce::jmin (1.0, value + 0.05);
        if (p.takeProgress (p.taskProgress, value))
            sendProgressUpdate (p.id);

        const auto wait = start + value * durationMs - juce::Time::getMillisecondCounterHiRes();
        if (wait > 0)
            juce::Thread::sleep ((int) std::ceil (wait));
    }

    p.queueState = kept;
    sendStateUpdate (p.id);
}

ProductManager::DeleteProductJob::DeleteProductJob (ProductManager& owner, int id)
    : juce::ThreadPoolJob ("DeleteProductJob"), manager (owner), productId (id), epoch (owner.uninstallEpoch)
{
}

ProductManager::DeleteProductJob::~DeleteProductJob()
{
    // Also a job removed before it ran ends its uninstall (a batch waits for
    // every one of its products).
    tellEnd();
}

void ProductManager::DeleteProductJob::tellEnd()
{
    if (std::exchange (told, true))
        return;

    juce::WeakReference<ProductManager> weak (&manager);
    juce::MessageManager::callAsync ([weak, id = productId, problem = outcome, when = epoch]() mutable
    {
        if (auto* m = weak.get())
            m->uninstallEnded (id, std::move (problem), when);
    });
}

juce::ThreadPoolJob::JobStatus ProductManager::DeleteProductJob::runJob()
{
    struct Entry
    {
        juce::String name;
        juce::String path;         // empty: no place on this computer
        bool installer = false;
        juce::String keptFor;      // another installed product that lists the file
        bool refused = false;      // reached through a link that leads out of its folder
    };

    // Products whose file lists are not known (one that could not be had):
    // any of them may list a file of this one, which then stays.
    bool listsKnown = true;
    int unknownLists = 0;
    juce::StringArray unknownNames;
    bool retryOffered = false;      // each of those products' cards offers "Try again"

    product::Instance* record = nullptr;
    juce::String name, family;
    std::vector<Entry> entries;
    std::vector<juce::File> targets;   // every listed file's place, installers included
    std::unique_ptr<Plugin> plugin;
    FolderMap places;

    {
        // The table and the placeholders belong to the message thread.
        const juce::MessageManagerLock lock (this);
        if (! lock.lockWasGained() || ! manager.hasProduct (productId))
            return jobHasFinished;

        auto& p = manager.getProduct (productId);
        record = &p;
        name = p.displayName;
        family = fromUtf8 (p.family);
        places = manager.getFolderSnapshot();
        plugin = std::make_unique<Plugin> (fromUtf8 (p.family), p.displayName, manager.getVst2FolderFile(),
                                           Plugin::Formats { p.hasVst2, p.hasVst3, p.hasAu, p.hasAax, p.hasClap });

        for (const auto& f : p.files)
        {
            Entry e;
            e.name = fromUtf8 (f.name);
            e.installer = product::isInstallerFile (f.name);

            if (! e.installer)
            {
                e.path = manager.expandConfined (e.name);
                if (e.path.isNotEmpty())
                    e.path = juce::File (e.path).getFullPathName();
            }
            entries.push_back (std::move (e));
        }
    }

    // Files that another product on disk lists too stay where they are. Which
    // products list a file is asked of the index of listed paths, with the
    // message thread free; the table is then read only for those few products.
    std::vector<std::vector<int>> listers (entries.size());
    {
        const auto listed = manager.listedPaths.read();
        listsKnown = listed.allKnown();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].path.isNotEmpty())
                if (const auto* ids = listed.listers (pathKey (entries[i].path)))
                    for (const auto id : *ids)
                        if (id != productId)
                            listers[i].push_back (id);
    }
    if (! listsKnown || std::any_of (listers.begin(), listers.end(), [] (const auto& ids) { return ! ids.empty(); }))
    {
        const juce::MessageManagerLock lock (this);
        if (! lock.lockWasGained() || ! manager.hasProduct (productId))
            return jobHasFinished;

        if (! listsKnown)
        {
            unknownLists = juce::jmax (1, manager.listedPaths.numUnknown());
            const auto unknown = manager.listedPaths.unknownProducts (std::numeric_limits<size_t>::max());
            retryOffered = ! unknown.empty();
            for (const auto id : unknown)
            {
                if (unknownNames.size() < 2 && manager.hasProduct (id))
                    unknownNames.add (product::plainName (manager.getProduct (id)));
                retryOffered = retryOffered && manager.offersStateRetry (id);
                if (! retryOffered && unknownNames.size() >= 2)
                    break;
            }
        }

        for (size_t i = 0; i < entries.size(); ++i)
            for (const auto id : listers[i])
                if (manager.hasProduct (id))
                    if (const auto& other = manager.getProduct (id); product::isOnDisk (other.status))
                    {
                        entries[i].keptFor = other.displayName;
                        break;
                    }
    }

    // Where the files really are is looked at without holding up the message
    // thread: a place reached through a link that leads out of its folder
    // is left alone, and so is whatever lies beside it.
    {
        FolderMap::PlaceCheck onDisk (places);
        for (auto& e : entries)
        {
            const auto place = e.installer ? places.expand (e.name) : e.path;
            if (! juce::File::isAbsolutePath (place))
                continue;

            if (onDisk.staysInside (e.name, juce::File (place)))
                targets.emplace_back (place);
            else
                e.refused = ! e.installer;
        }
    }

    // The drive may have gone since the uninstall was asked for: nothing is
    // deleted then, and the product keeps its state.
    if (const auto gone = manager.libraryDriveGone (family); gone.isNotEmpty())
    {
        outcome = uninstallDriveGone (name, family, gone, false);
        tellEnd();
        return jobHasFinished;
    }

    // What interrupted downloads left goes first, so that emptied folders can go too.
    manager.removeStalePartialFiles (targets);

    auto& p = *record;
    manager.animateProgress (p, uninstallAnimationMs, product::QueueState::uninstalling);

    bool failed = false;
    bool stopped = false;
    std::set<juce::String> folders;
    // What stayed, for the user: files that would not go, files left alone
    // because their way leads out of the library, and files that a product
    // whose list is not known may use.
    juce::StringArray notDeleted, leftAlone, keptUnsure;

    for (const auto& e : entries)
    {
        if (shouldExit())
        {
            stopped = true;
            break;
        }

        if (e.installer)
        {
            plugin->uninstall();
            continue;
        }

        if (e.path.isEmpty())
            continue;

        if (e.refused)
        {
            failed = true;   // it stays, and the user hears of it
            leftAlone.add (e.path);
            continue;
        }

        if (e.keptFor.isNotEmpty())
        {
            Tamsor::Logging::logMessage ("Kept " + e.path + ": " + e.keptFor + " uses it too", LogLevel::info);
            continue;
        }

        const juce::File file (e.path);
        if (! listsKnown)
        {
            if (file.exists())
                keptUnsure.add (e.path);
            continue;
        }

        folders.insert (file.getParentDirectory().getFullPathName());

        if (! file.deleteFile())
        {
            Tamsor::Logging::logMessage ("Delete failed: " + e.path, LogLevel::err);
            notDeleted.add (e.path);
            failed = true;
        }
    }

    // Emptied folders go; the others stay, and so does every folder that is
    // no product's own even when emptied: a library folder or another
    // placeholder's folder (as it lies on disk), or a plug-in folder.
    {
        FolderMap::PlaceCheck onDisk (places);
        std::set<juce::String> pluginFolders;
        for (const auto& folder : Plugin::getPluginFolders (places.getVst2Folder()))
            pluginFolders.insert (platform::realLocation (folder).getFullPathName());

        for (const auto& folder : folders)
        {
            const juce::File dir (folder);
            if (! dir.isDirectory() || dir.isSymbolicLink() || dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0)
                continue;

            if (pluginFolders.count (platform::realLocation (dir).getFullPathName()) > 0)
            {
                Tamsor::Logging::logMessage ("Left alone: " + folder + " is a plug-in folder", LogLevel::warn);
                continue;
            }

            if (const auto listed = places.listedPathOf (dir); listed.isNotEmpty() && onDisk.mayCleanFolder (listed, dir))
                dir.deleteFile();   // removes a folder only when it is empty
        }
    }

    // A drive that went while the files were being deleted made the rest of
    // them look gone: they are not, and the product keeps its state.
    if (! stopped)
        if (const auto gone = manager.libraryDriveGone (family); gone.isNotEmpty())
        {
            outcome = uninstallDriveGone (name, family, gone, true);
            tellEnd();
            manager.sendStateUpdate (productId);
            return jobHasFinished;
        }

    if (! keptUnsure.isEmpty())
    {
        outcome.keptUnsure = keptUnsure.size();
        outcome.firstKeptUnsure = keptUnsure[0];
        outcome.unknownLists = unknownLists;
        outcome.unknownNames = unknownNames;
        outcome.unknownRetryOffered = retryOffered;
        Tamsor::Logging::logMessage ("Kept " + juce::String (keptUnsure.size()) + " file(s) of " + name + " (the first: "
                                         + keptUnsure[0] + "): " + product::keptUnsureReason (outcome, keptUnsure.size()),
                                     LogLevel::warn);
        failed = true;
    }

    if (failed)
    {
        // The user hears of it when the job ends (uninstallEnded).
        outcome.kind = product::UninstallProblem::Kind::filesStayed;
        outcome.name = name;
        outcome.notDeleted = notDeleted.size();
        outcome.firstNotDeleted = notDeleted[0];
        outcome.leftAlone = leftAlone.size();
        outcome.firstLeftAlone = leftAlone[0];
        p.status = product::Status::outdated;
        manager.postVerifyWhenIdle (productId, false);
    }
    else if (stopped)
    {
        // Files may remain: what is on disk decides.
        manager.postVerifyWhenIdle (productId, false);
    }
    else
    {
        p.status = product::Status::notInstalled;
        p.progress = 0.0;
    }

    tellEnd();
    manager.sendStateUpdate (productId);
    manager.sendActionMessage ("flash:delete:" + juce::String (productId));
    return jobHasFinished;
}

//==============================================================================
// Quitting

void ProductManager::quit()
{
    // The moves that outlive a reload do not hold the quit up: they stop at
    // their next file (or are not begun), and the next start finishes them.
    struct Outliving : juce::ThreadPool::JobSelector
    {
        bool isJobSuitable (juce::ThreadPoolJob* job) override   { return outlivesStops (job); }
    } outliving;
    maintenancePool.removeAllJobs (true, 0, &outliving);
    maintenancePool.addJob (new QuitJob(), true);
}

ProductManager::QuitJob::QuitJob() : juce::ThreadPoolJob ("QuitJob") {}

juce::ThreadPoolJob::JobStatus ProductManager::QuitJob::runJob()
{
    juce::MessageManager::callAsync ([]
    {
        juce::Timer::callAfterDelay (50, []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
    });
    return jobHasFinished;
}

//==============================================================================
// The self-update check

juce::ThreadPoolJob::JobStatus ProductManager::UpdateHalvaneJob::runJob()
{
    Tamsor::Logging::logMessage ("Self-update check", LogLevel::dlog);
    AutoUpdater updater;

    if (! updater.checkForUpdates())
        return jobHasFinished;

    if (manager.unattended)
    {
        Tamsor::Logging::logMessage ("Tamsor Halvane is out of date - update it on this machine. Continuing.", LogLevel::info);
        return jobHasFinished;
    }

    manager.sendError ("Tamsor Halvane is out of date and will now update.");

    for (int waited = 0; waited < updateNoticeMs; waited += 50)
    {
        if (shouldExit())
            return jobHasFinished;
        juce::Thread::sleep (50);
    }

    if (! updater.updateNow())
    {
        Tamsor::Logging::logMessage ("The update could not be started; the downloads go on", LogLevel::err);
        return jobHasFinished;
    }

    // The setup runs and the application is quitting: nothing more is fetched.
    struct OtherJobs : juce::ThreadPool::JobSelector
    {
        explicit OtherJobs (juce::ThreadPoolJob* j) : self (j) {}
        bool isJobSuitable (juce::ThreadPoolJob* job) override   { return job != self; }
        juce::ThreadPoolJob* self;
    } others (this);

    manager.downloadsPool.removeAllJobs (true, 5000, &others);

    juce::WeakReference<ProductManager> weak (&manager);
    juce::MessageManager::callAsync ([weak]
    {
        if (auto* m = weak.get())
            m->cancelAll (false);
    });

    return jobHasFinished;
}
