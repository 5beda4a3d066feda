#include "ProductManager.h"
#include "ProductText.h"
#include "ProductManagerInternal.h"
#include "ProductManagerFileJobs.h"
#include "ProductManagerJobs.h"
#include "Plugin.h"
#include "PartialFiles.h"
#include "Metadata.h"

#include "modules/core/JsonFile.h"
#include "modules/core/JsonReader.h"
#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"
#include "modules/platform/Platform.h"

#include <algorithm>

using Tamsor::LogLevel;
using product::fromUtf8;
using product::pathKey;

namespace
{
    /** A copy of what names a product and its folders, for a job that must
        not read the table. */
    product::Instance namingCopyOf (const product::Instance& p)
    {
        product::Instance copy;
        copy.id = p.id;
        copy.family = p.family;
        copy.displayName = p.displayName;
        copy.inDevelopment = p.inDevelopment;
        return copy;
    }

    juce::String familyToken (const std::string& family)
    {
        return FolderMap::tokenFor (fromUtf8 (family));
    }

    /** One line for each entry a list leaves out: a NAME listed before, and
        one that can be no file. */
    void logLeftOutEntries (const juce::String& productName, const product::ParsedFileList& list)
    {
        for (const auto& name : list.repeatedNames)
            Tamsor::Logging::logMessage (productName + ": File listed twice, the later entry is ignored: "
                                             + product::printableName (fromUtf8 (name)), LogLevel::err);
        for (const auto& name : list.refusedNames)
            Tamsor::Logging::logMessage (productName + ": File refused, its name can be no file name: "
                                             + product::printableName (fromUtf8 (name)), LogLevel::err);
    }

    /** While it lives, the product's list is not replaced under the check. */
    struct CheckRegistration
    {
        CheckRegistration (juce::CriticalSection& l, std::multiset<const product::Instance*>& s, const product::Instance* r)
            : lock (l), set (s), record (r)
        {
            const juce::ScopedLock sl (lock);
            set.insert (record);
        }

        ~CheckRegistration()
        {
            const juce::ScopedLock sl (lock);
            set.erase (set.find (record));
        }

        juce::CriticalSection& lock;
        std::multiset<const product::Instance*>& set;
        const product::Instance* record;
    };

}

//==============================================================================
juce::File ProductManager::getCachedFileListFile (int productId)
{
    return platform::dataFolder().getChildFile ("cache/products").getChildFile (juce::String (productId) + ".json");
}

juce::File ProductManager::getVst2FolderFile() const
{
    return folders.getVst2Folder();
}

bool ProductManager::updateFileList (product::Instance& product, const juce::String& json, bool fromCache)
{
    if (json.isEmpty())
        return false;

    auto parsed = juce::Result::ok();
    auto list = std::make_shared<product::ParsedFileList> (product::readFileList (json, parsed));
    if (parsed.failed())
    {
        Tamsor::Logging::logMessage (product.displayName + ": Unreadable file list (" + parsed.getErrorMessage() + ")",
                                     Tamsor::LogLevel::err);
        return false;
    }

    logLeftOutEntries (product.displayName, *list);

    {
        const juce::ScopedLock sl (checksLock);
        ++fileListsInFlight[&product];
        product.fileListPending = true;
    }

    juce::WeakReference<ProductManager> weak (this);
    const auto id = product.id;
    auto* record = &product;
    juce::MessageManager::callAsync ([weak, id, record, list, fromCache]
    {
        if (auto* manager = weak.get())
            manager->applyFileList (id, record, list, fromCache);
    });
    return true;
}

bool ProductManager::isBeingChecked (const product::Instance* record) const
{
    const juce::ScopedLock sl (checksLock);
    return productsBeingChecked.count (record) > 0;
}

void ProductManager::applyFileList (int productId, product::Instance* record, std::shared_ptr<product::ParsedFileList> list,
                                    bool fromCache)
{
    // The list leaves the way; the record's pending mark holds while others are still on theirs.
    const auto settle = [this, record]
    {
        const juce::ScopedLock sl (checksLock);
        const auto it = fileListsInFlight.find (record);
        if (it == fileListsInFlight.end() || --it->second <= 0)
        {
            if (it != fileListsInFlight.end())
                fileListsInFlight.erase (it);
            return true;
        }
        return false;
    };

    // A record that has left the table (a reset) is not written.
    if (table.find (productId) != record)
    {
        settle();
        return;
    }

    // A list loaded from the cache never replaces the one of a product that
    // a download or another queue entry has taken over: that job brings its own.
    if (fromCache && ! record->isIdle())
    {
        if (settle())
            record->fileListPending = false;
        return;
    }

    // A check is reading the current list on another thread: apply a little later.
    if (isBeingChecked (record))
    {
        juce::WeakReference<ProductManager> weak (this);
        juce::Timer::callAfterDelay (20, [weak, productId, record, list, fromCache]
        {
            if (auto* manager = weak.get())
                manager->applyFileList (productId, record, list, fromCache);
        });
        return;
    }

    auto& p = *record;
    p.files = std::move (list->files);
    p.urls = std::move (list->urls);
    if (list->hasTotalLength)
        p.totalLength = list->totalLength;
    tellListedPaths (productId, p.files);

    sendFileListUpdated (productId);
    if (settle())
        p.fileListPending = false;
}

void ProductManager::loadCachedFileList (product::Instance& product)
{
    const auto file = getCachedFileListFile (product.id);
    if (file.existsAsFile())
        maintenancePool.addJob (new UpdateFileListJob (*this, product, file), true);
}

ProductManager::UpdateFileListJob::UpdateFileListJob (ProductManager& owner, product::Instance& record, const juce::File& file)
    : juce::ThreadPoolJob ("UpdateFileListJob"), manager (owner), product (record), cacheFile (file)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::UpdateFileListJob::runJob()
{
    juce::String text;
    {
        const juce::ScopedLock sl (manager.getCacheFileLock());
        text = Tamsor::validText (cacheFile.loadFileAsString());
    }
    if (! manager.updateFileList (product, text, true) && text.trim().isNotEmpty())
    {
        // A damaged cache file is kept aside; the next download fetches the list again.
        const juce::ScopedLock sl (manager.getCacheFileLock());
        if (Tamsor::validText (cacheFile.loadFileAsString()) == text)
            Tamsor::keepDamagedFile (cacheFile, "unreadable file list");
    }
    return jobHasFinished;
}

//==============================================================================
void ProductManager::verify (int productId, bool deep, bool updateRequirements)
{
    auto* found = table.find (productId);
    if (found == nullptr)
        return;

    auto& p = *found;
    if (! p.isIdle())
        return;

    // A thorough check needs the product's file list, which comes with its
    // state: it waits for that.
    if (deep && p.status == product::Status::unknown && statusSweep != nullptr)
    {
        waitForStatus (productId, "verified", [this, productId, updateRequirements]
        {
            verify (productId, true, updateRequirements);
        });
        return;
    }

    // Files on a drive that has gone are not missing: nothing is checked or
    // written; a check the user asked for is told why.
    const auto family = juce::String::fromUTF8 (p.family.c_str());
    if (const auto gone = libraryDriveGone (family); gone.isNotEmpty())
    {
        if (deep)
            reportLibraryDriveGone (family, gone);
        return;
    }

    const auto folder = expandPlaceholders (familyToken (p.family));
    if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder) || ! juce::File (folder).exists())
    {
        p.status = product::Status::notInstalled;
        sendStateUpdate (productId);
        return;
    }

    juce::uint32 ticket = 0;
    if (deep)
    {
        ticket = downloadQueue.add (p, product::DownloadQueue::verify);
        sendQueueSizeChange (downloadQueue.size());
    }

    auto* job = new VerifyJob (*this, productId, deep, updateRequirements, ticket);
    job->counted = true;
    ++verificationsUnderWay;
    maintenancePool.addJob (job, true);
}

void ProductManager::verificationGone()
{
    JUCE_ASSERT_MESSAGE_THREAD
    --verificationsUnderWay;
}

void ProductManager::verifyEnded (int productId, const product::Instance* record, juce::uint32 ticket,
                                  const std::vector<int>& downloads, bool downloadRequirements)
{
    auto* found = table.find (productId);
    if (found == nullptr || (record != nullptr && found != record))
        return;

    auto& p = *found;

    // A deep verification whose entry was taken away (cancelled, stopped)
    // asks for nothing more; one that still had it leaves the queue now.
    const bool downloadAsked = ticket != 0 && downloadsAfterVerify.erase (productId) > 0;
    if (ticket != 0 && ! downloadQueue.end (p, ticket, product::DownloadQueue::verify))
    {
        if (downloadAsked)
            Tamsor::Logging::logMessage (p.displayName + ": not downloaded: its verification was cancelled", LogLevel::info);
        sendStateUpdate (productId);
        return;
    }

    sendQueueSizeChange (getQueueSize());
    sendStateUpdate (productId);

    if (downloadRequirements)
    {
        for (auto requirement : p.requirements)
        {
            if (! hasProduct (requirement))
                continue;
            const auto status = getProduct (requirement).status.load();
            if (status == product::Status::outdated || status == product::Status::notInstalled)
                download (requirement, false);
        }
    }

    for (auto downloadId : downloads)
        download (downloadId, false);

    // Asked for while the verification had the product.
    if (downloadAsked)
        download (productId, false);
}

//==============================================================================
ProductManager::VerifyJob::VerifyJob (ProductManager& owner, int id, bool deepCheck, bool requirements, juce::uint32 entry)
    : juce::ThreadPoolJob ("VerifyJob"), manager (owner), productId (id), deep (deepCheck),
      updateRequirements (requirements), ticket (entry)
{
}

ProductManager::VerifyJob::~VerifyJob()
{
    juce::WeakReference<ProductManager> weak (&manager);

    // A deep verification removed before it ended (stopAll, a reset) would
    // leave its product queued for ever, and every later verify dropped.
    if (ticket != 0 && ! ended)
    {
        const auto id = productId;
        const auto entry = ticket;
        const auto* table = record;
        juce::MessageManager::callAsync ([weak, id, table, entry]
        {
            if (auto* m = weak.get())
                m->verifyEnded (id, table, entry, {}, false);
        });
    }

    // Posted behind the job's end: what that end asks for (downloads) is
    // under way before the verification stops counting.
    if (counted)
        juce::MessageManager::callAsync ([weak]
        {
            if (auto* m = weak.get())
                m->verificationGone();
        });
}

bool ProductManager::VerifyJob::isOsVersionSupported (const std::string& minWin)
{
    return compareVersions (minWin, platform::getWindowsVersionText().toStdString()) >= 0;
}

bool ProductManager::VerifyJob::runsInline()
{
    return juce::ThreadPoolJob::getCurrentThreadPoolJob() != this;
}

bool ProductManager::VerifyJob::askedToExit()
{
    if (shouldExit())
        return true;

    auto* current = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return current != nullptr && current != this && current->shouldExit();
}

juce::ThreadPoolJob::JobStatus ProductManager::VerifyJob::runJob()
{
    using product::Status;
    using product::QueueState;

    if (! manager.hasProduct (productId))
        return jobHasFinished;

    auto& p = manager.getProduct (productId);
    record = &p;

    while (p.fileListPending)
    {
        if (askedToExit())
            return jobHasFinished;
        juce::Thread::sleep (1);
    }

    // A verification of its own (queued from the cards or the metadata
    // cache) leaves a product alone that a download or an uninstall has
    // taken over meanwhile: its queue state and file records are theirs.
    // The download and first-run jobs that run a verification inline own
    // the product, and so does a deep verification with its queue entry.
    const auto ownsProduct = [this, &p]
    {
        if (runsInline())
            return true;
        return ticket != 0 ? manager.downloadQueue.holds (ticket) : p.queueState == QueueState::idle;
    };

    if (! ownsProduct())
    {
        Tamsor::Logging::logMessage ("Verify of " + juce::String (productId) + " skipped: the product is busy",
                                     LogLevel::dlog);
        return jobHasFinished;
    }

    // Downloads this verification asks for: the requirements found outdated
    // or missing, then the product itself. Requested on the message thread
    // once the verify entry has left the queue (a download of a product that
    // still has a queue entry would be dropped).
    std::vector<int> downloads;
    bool downloadRequirements = false;

    // The product leaves the verification's hands; a deep one's entry may have
    // been taken away meanwhile, and then the product is no longer its own.
    const auto release = [this, &p]
    {
        if (ticket != 0)
            manager.downloadQueue.setStateWhileQueued (p, ticket, QueueState::idle);
        else
            p.queueState = QueueState::idle;
    };

    const auto finish = [this, &downloads, &downloadRequirements]
    {
        ended = true;
        juce::WeakReference<ProductManager> weak (&manager);
        juce::MessageManager::callAsync ([weak, id = productId, table = record, entry = ticket, downloads, downloadRequirements]
        {
            if (auto* m = weak.get())
                m->verifyEnded (id, table, entry, downloads, downloadRequirements);
        });
        return jobHasFinished;
    };

    if (const auto status = statusWithoutFiles (p))
    {
        p.status = *status;
        p.progress = 0.0;
        release();
        return finish();
    }

    juce::int64 sum = 0;
    for (const auto& f : p.files)
        sum += f.size;

    if (deep && ticket != 0)
    {
        if (! manager.downloadQueue.setStateWhileQueued (p, ticket, QueueState::verifying))
            return finish();
        manager.sendStateUpdate (productId);
    }

    const auto totals = manager.checkProductFiles (p, deep, p.status == Status::notInstalled,
                                                   [this] { return askedToExit(); },
                                                   placedByDownload.empty() ? nullptr : &placedByDownload);
    sameFile = totals.sameFile;

    // A check that was stopped part-way says nothing about the product, and
    // a download that took the product over during it decides its state.
    if (askedToExit() || ! ownsProduct())
        return finish();

    // Nor does one whose drive went away meanwhile.
    const auto family = juce::String::fromUTF8 (p.family.c_str());
    if (const auto gone = manager.libraryDriveGone (family); gone.isNotEmpty())
    {
        if (ticket != 0)
            manager.reportLibraryDriveGone (family, gone);
        release();
        return finish();
    }

    // What a deep check found of the content outlasts it (a quick check
    // cannot see it), until the file is put right.
    if (deep)
        manager.takeDeepCheckFindings (productId, totals);

    const auto mayDownload = updateRequirements && manager.autoUpdate && ! askedToExit();
    downloadRequirements = mayDownload;

    auto status = statusFromTotals (p, totals);
    if (status == Status::outdated && mayDownload)
        downloads.push_back (productId);

    // A plug-in whose installation was broken off is not outdated: the
    // product stays as it was before that run until an installer of it ends.
    if (status == Status::outdated)
        if (const auto before = manager.statusBeforeUnfinishedInstall (productId))
            status = *before;

    // The results first, then the product is let go: whoever takes it next
    // sees them.
    p.status = status;
    p.progress = sum > 0 ? (double) totals.bytesIntact / (double) sum : 0.0;
    release();
    return finish();
}

//==============================================================================
std::optional<product::Status> ProductManager::statusWithoutFiles (const product::Instance& p)
{
    if (! p.minWin.empty() && ! VerifyJob::isOsVersionSupported (p.minWin))
    {
        Tamsor::Logging::logMessage (p.displayName + " is incompativle with your OS Version", LogLevel::err);
        return product::Status::incompatible;
    }

    if (p.totalLength == 0)
    {
        Tamsor::Logging::logMessage (juce::String (p.id) + " is not available", LogLevel::err);
        return product::Status::notAvailable;
    }

    return std::nullopt;
}

product::Status ProductManager::statusFromTotals (const product::Instance& p, const product::CheckTotals& totals)
{
    const auto n = (int) p.files.size();
    juce::int64 sum = 0;
    for (const auto& f : p.files)
        sum += f.size;

    if (totals.filesIntact == 0 && totals.filesBroken == 0)
        return product::Status::notInstalled;

    if (totals.filesIntact >= n && totals.bytesIntact == sum && totals.filesBroken == 0)
        return product::Status::installed;

    if (totals.bytesIntact != sum)
        Tamsor::Logging::logMessage (p.displayName + ": Total length incorrect: " + juce::String (totals.bytesIntact)
                                         + " vs " + juce::String (sum), LogLevel::err);
    if (totals.filesBroken != 0)
        Tamsor::Logging::logMessage (p.displayName + ": Files broken: " + juce::String (totals.filesBroken), LogLevel::err);

    return product::Status::outdated;
}

//==============================================================================
/** Quick checks of many products from their cached lists, one after another
    on the maintenance pool; the results go to the message thread together. */
class ProductManager::BulkCheckJob : public juce::ThreadPoolJob
{
public:
    BulkCheckJob (ProductManager& owner, std::vector<product::Instance> copies, std::vector<bool> marks,
                  std::function<void (std::vector<BulkCheckResult>)> whenDone)
        : juce::ThreadPoolJob ("BulkCheckJob"), manager (owner), subjects (std::move (copies)),
          compareMarks (std::move (marks)), done (std::move (whenDone))
    {
    }

    JobStatus runJob() override
    {
        const auto stop = [this] { return shouldExit(); };
        auto folders = manager.getFolderSnapshot();
        std::map<juce::String, juce::String> goneByFamily;   // a drive looked at once a batch
        // Where the library folders really lie, worked out once a batch as
        // the folders are taken: each product's own folders are still
        // looked at on disk, but not every library's again.
        std::optional<FolderMap::PlaceCheck> onDisk;
        onDisk.emplace (folders);

        std::vector<BulkCheckResult> results;
        results.reserve (subjects.size());
        for (size_t i = 0; i < subjects.size(); ++i)
        {
            // A job that moves or renames a library's files is let finish
            // first; the folders may have changed meanwhile.
            if (! manager.enterLibraryRead())
            {
                do
                {
                    if (shouldExit())
                        return jobHasFinished;
                    juce::Thread::sleep (20);
                }
                while (! manager.enterLibraryRead());
                folders = manager.getFolderSnapshot();
                onDisk.emplace (folders);
            }
            if (manager.beforeBulkCheck)
                manager.beforeBulkCheck (subjects[i].id);
            results.push_back (manager.checkFromCache (subjects[i], compareMarks[i], folders, stop, goneByFamily, *onDisk));
            manager.libraryRewrite.exitRead();
            // A check broken off says nothing; whoever emptied the pool asks again.
            if (shouldExit())
                return jobHasFinished;
        }

        juce::WeakReference<ProductManager> weak (&manager);
        juce::MessageManager::callAsync ([weak, callback = std::move (done), answers = std::move (results)]() mutable
        {
            if (weak.get() != nullptr && callback)
                callback (std::move (answers));
        });
        return jobHasFinished;
    }

private:
    ProductManager& manager;
    std::vector<product::Instance> subjects;
    std::vector<bool> compareMarks;
    std::function<void (std::vector<BulkCheckResult>)> done;
};

/** The clean-ups that waited until every product's file list was known,
    on the status checks' thread; one that finds a list unknown again (a new
    catalogue came meanwhile), and each one not reached when the job is
    stopped, waits again. */
class ProductManager::CleanUpJob : public juce::ThreadPoolJob
{
public:
    CleanUpJob (ProductManager& owner, std::vector<product::Instance> copies)
        : juce::ThreadPoolJob ("CleanUpJob"), manager (owner), subjects (std::move (copies))
    {
    }

    ~CleanUpJob() override
    {
        for (; next < subjects.size(); ++next)
            manager.cleanUpWhenListsKnown (subjects[next].id);

        // The requests that waited for the clean-ups go on once the last has
        // gone (later, on the message thread: a pool being emptied may end it).
        if (--manager.cleanUpJobsUnderWay == 0)
        {
            juce::WeakReference<ProductManager> weak (&manager);
            juce::MessageManager::callAsync ([weak]
            {
                if (auto* pm = weak.get())
                    pm->runDownloadsAfterCleanUps();
            });
        }
    }

    JobStatus runJob() override
    {
        for (; next < subjects.size(); ++next)
        {
            // Nothing is cleaned while a job moves or renames a library's files.
            while (! manager.enterLibraryRead())
            {
                if (shouldExit())
                    return jobHasFinished;
                juce::Thread::sleep (20);
            }

            const auto folders = manager.getFolderSnapshot();
            const auto& subject = subjects[next];
            const bool done = manager.cleanUpProductFolders (subject, placesOf (subject, folders), folders);
            manager.libraryRewrite.exitRead();
            if (! done)
                manager.cleanUpWhenListsKnown (subject.id);

            if (shouldExit())
            {
                ++next;
                return jobHasFinished;
            }
        }
        return jobHasFinished;
    }

private:
    ProductManager& manager;
    std::vector<product::Instance> subjects;
    size_t next = 0;
};

void ProductManager::runWaitingCleanUps()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // What the clean-up reads of each record (its names, family and name) is copied here.
    std::vector<product::Instance> copies;
    for (const auto id : std::exchange (cleanUpsWaiting, {}))
    {
        const auto* p = table.find (id);
        if (p == nullptr)
            continue;

        auto copy = namingCopyOf (*p);
        copy.files.resize (p->files.size());
        for (size_t i = 0; i < p->files.size(); ++i)
            copy.files[i].name = p->files[i].name;
        copies.push_back (std::move (copy));
    }

    if (! copies.empty())
    {
        ++cleanUpJobsUnderWay;
        statusChecksPool.addJob (new CleanUpJob (*this, std::move (copies)), true);
    }
    else if (cleanUpJobsUnderWay.load() == 0)
    {
        // Nothing left to clean: what waited for it goes on.
        runDownloadsAfterCleanUpsLater();
    }
}

void ProductManager::checkInBulk (std::vector<BulkCheckItem> items, std::function<void (std::vector<BulkCheckResult>)> done)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // What the check reads of each record is copied here, where the record
    // may be read: the job never touches the table.
    std::vector<product::Instance> copies;
    std::vector<bool> marks;
    copies.reserve (items.size());
    for (const auto& item : items)
    {
        const auto* p = table.find (item.productId);
        if (p == nullptr)
            continue;

        auto copy = namingCopyOf (*p);
        copy.version = p->version;
        copy.minWin = p->minWin;
        copy.hasVst2 = p->hasVst2; copy.hasVst3 = p->hasVst3; copy.hasAu = p->hasAu;
        copy.hasAax = p->hasAax; copy.hasClap = p->hasClap;
        copy.lastModification = p->lastModification;
        copy.totalLength = p->totalLength;
        copy.status = p->status.load();
        copies.push_back (std::move (copy));
        marks.push_back (item.compareMark);
    }

    statusChecksPool.addJob (new BulkCheckJob (*this, std::move (copies), std::move (marks), std::move (done)), true);
}

ProductManager::BulkCheckResult ProductManager::checkFromCache (product::Instance& subject, bool compareMark,
                                                                const FolderMap& folderMap,
                                                                const std::function<bool()>& shouldAbort,
                                                                std::map<juce::String, juce::String>& goneByFamily,
                                                                FolderMap::PlaceCheck& onDisk)
{
    BulkCheckResult result;
    result.productId = subject.id;

    const auto cacheFile = getCachedFileListFile (subject.id);
    juce::MemoryBlock bytes;
    {
        const juce::ScopedLock sl (cacheFileLock);
        if (! cacheFile.existsAsFile() || ! cacheFile.loadFileAsData (bytes))
            bytes.reset();
    }

    if (compareMark)
    {
        const auto mark = Metadata::findLastModification ({ static_cast<const char*> (bytes.getData()), bytes.getSize() });
        if (mark.isEmpty() || mark != fromUtf8 (subject.lastModification))
        {
            result.outcome = bytes.isEmpty() ? BulkCheckResult::Outcome::listMissing : BulkCheckResult::Outcome::listStale;
            return result;
        }
    }

    const auto text = Tamsor::validText (bytes.toString());
    if (text.trim().isEmpty())
    {
        result.outcome = BulkCheckResult::Outcome::listMissing;
        return result;
    }

    auto parsed = juce::Result::ok();
    auto list = std::make_shared<product::ParsedFileList> (product::readFileList (text, parsed));
    if (parsed.failed())
    {
        Tamsor::Logging::logMessage (subject.displayName + ": Unreadable file list (" + parsed.getErrorMessage() + ")",
                                     LogLevel::err);
        // A damaged cache file is kept aside; the list is fetched again.
        const juce::ScopedLock sl (cacheFileLock);
        if (Tamsor::validText (cacheFile.loadFileAsString()) == text)
            Tamsor::keepDamagedFile (cacheFile, "unreadable file list");
        result.outcome = BulkCheckResult::Outcome::listMissing;
        return result;
    }

    logLeftOutEntries (subject.displayName, *list);

    subject.files = std::move (list->files);
    if (list->hasTotalLength)
        subject.totalLength = list->totalLength;

    // As verify(): a family whose library drive has gone has no state that
    // can be known (the card says why; also where the empty folder an
    // unmounted drive leaves stands for the library), and nothing is made or
    // fetched there; one without its library folder has nothing installed.
    const auto family = fromUtf8 (subject.family);
    auto gone = goneByFamily.find (family);
    if (gone == goneByFamily.end())
        gone = goneByFamily.emplace (family, libraryDriveGone (family)).first;

    const auto folder = folderMap.expand (familyToken (subject.family));
    if (gone->second.isNotEmpty())
    {
        result.outcome = BulkCheckResult::Outcome::driveGone;
        result.problem = driveGoneText (family, gone->second);
        result.status = product::Status::unknown;
    }
    else if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder) || ! juce::File (folder).exists())
    {
        result.status = product::Status::notInstalled;
    }
    else if (const auto status = statusWithoutFiles (subject))
    {
        result.status = *status;
    }
    else
    {
        const auto totals = checkProductFiles (subject, false, true, shouldAbort, nullptr, &folderMap, &onDisk);
        juce::int64 sum = 0;
        for (const auto& f : subject.files)
            sum += f.size;

        result.status = statusFromTotals (subject, totals);
        if (result.status == product::Status::outdated)
            if (const auto before = statusBeforeUnfinishedInstall (subject.id))
                result.status = *before;
        result.progress = sum > 0 ? (double) totals.bytesIntact / (double) sum : 0.0;
    }

    list->files = std::move (subject.files);
    result.list = std::move (list);
    return result;
}

ProductManager::BulkCheckTaken ProductManager::takeBulkCheckResult (BulkCheckResult& result)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (whileTakingBulkCheck)
        whileTakingBulkCheck (result.productId);

    auto* p = table.find (result.productId);
    if (p == nullptr || result.list == nullptr)
        return BulkCheckTaken::gone;
    if (! p->isIdle())
        return BulkCheckTaken::busy;
    if (p->fileListPending || isBeingChecked (p))
        return BulkCheckTaken::later;

    p->files = std::move (result.list->files);
    p->urls = std::move (result.list->urls);
    if (result.list->hasTotalLength)
        p->totalLength = result.list->totalLength;
    p->status = result.status;
    p->progress = result.progress;
    tellListedPaths (result.productId, p->files);

    sendFileListUpdated (result.productId);
    return BulkCheckTaken::taken;
}

//==============================================================================
ProductManager::ProductPlaces ProductManager::placesOf (const product::Instance& p, const FolderMap& folderMap)
{
    ProductPlaces found;
    found.paths.reserve (p.files.size());

    for (const auto& f : p.files)
    {
        const auto path = folderMap.expand (fromUtf8 (f.name));
        found.paths.push_back (juce::File::isAbsolutePath (path) ? path : juce::String());

        if (found.paths.back().isEmpty() || product::isInstallerFile (f.name))
            continue;

        if (found.presetFolder == juce::File())
            if (const juce::File file (found.paths.back()); file.hasFileExtension ("vrs"))
                found.presetFolder = file.getParentDirectory();
    }

    if (! p.inDevelopment && found.presetFolder != juce::File())
        found.familyFolder = folderMap.expand (familyToken (p.family));

    return found;
}

bool ProductManager::cleanUpProductFolders (const product::Instance& p, const ProductPlaces& found, const FolderMap& folderMap,
                                            FolderMap::PlaceCheck* sharedOnDisk)
{
    const auto& paths = found.paths;
    const auto& presetFolder = found.presetFolder;
    const auto& familyFolder = found.familyFolder;
    bool allSure = true;

    // Stale files are looked for only in a folder below the product's own
    // family folder, on disk too (never the family folder itself, nor one
    // reached through a link that leads out), and a file that any product
    // lists is never stale: the index of listed paths answers that, once it
    // holds every product's list.
    std::optional<FolderMap::PlaceCheck> ownOnDisk;
    auto& onDisk = sharedOnDisk != nullptr ? *sharedOnDisk : ownOnDisk.emplace (folderMap);
    juce::String presetListed;   // the preset folder as a listed path
    if (familyFolder.isNotEmpty() && juce::File::isAbsolutePath (familyFolder)
        && isBelowFolder (presetFolder, juce::File (familyFolder)) && presetFolder.isDirectory())
        presetListed = familyToken (p.family) + "/" + presetFolder.getRelativePathFrom (juce::File (familyFolder));

    if (presetListed.isNotEmpty() && onDisk.mayCleanFolder (presetListed, presetFolder))
    {
        std::set<juce::String> listedHere;     // this product's files, path keys
        for (size_t i = 0; i < paths.size(); ++i)
            if (paths[i].isNotEmpty() && ! product::isInstallerFile (p.files[i].name))
                listedHere.insert (pathKey (juce::File (paths[i]).getFullPathName()));

        std::vector<juce::File> stale;
        bool sure = true;
        {
            const auto listedByAny = listedPaths.read();
            for (const auto& file : presetFolder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            {
                const auto key = pathKey (file.getFullPathName());
                if (listedHere.count (key) == 0 && ! listedByAny.contains (key))
                    stale.push_back (file);
            }
            // The product's own list is in the index too: a clean-up of a
            // table that has been emptied since waits for the new one.
            sure = stale.empty() || (listedByAny.allKnown() && listedByAny.knows (p.id));
        }

        if (! sure)
        {
            allSure = false;
        }
        else
        {
            for (const auto& file : stale)
            {
                if (file.isSymbolicLink() && ! onDisk.staysInside (presetListed + "/" + file.getFileName(), file))
                    continue;

                // A download may be writing into this folder right now.
                // Each file that goes is named: it may have been the user's.
                if (product::isPartialFile (file))
                {
                    if (product::removeUnlessBeingWritten (file))
                        logPartialFileRemoved (file);
                }
                else if (file.deleteFile())
                {
                    Tamsor::Logging::logMessage (product::plainName (p) + ": deleted a file that no product lists: "
                                                     + product::printableName (file.getFullPathName()),
                                                 LogLevel::warn);
                }
            }
        }
    }

    std::vector<juce::File> targets;
    for (const auto& path : paths)
        if (path.isNotEmpty())
            targets.emplace_back (path);
    if (! removeStalePartialFiles (targets))
        allSure = false;

    return allSure;
}

//==============================================================================
product::CheckTotals ProductManager::checkProductFiles (product::Instance& p, bool deep, bool quiet,
                                                        const std::function<bool()>& shouldAbort,
                                                        const std::vector<platform::FileIdentity>* placedByDownload,
                                                        const FolderMap* folderCopy,
                                                        FolderMap::PlaceCheck* onDisk)
{
    if (placedByDownload != nullptr && (deep || placedByDownload->size() != p.files.size()))
        placedByDownload = nullptr;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    product::CheckTotals totals;
    product::CheckResult result;
    p.taskProgress = 0.0;

    const CheckRegistration registration (checksLock, productsBeingChecked, &p);

    // What the check needs of the manager's state, taken while the message
    // thread stands still (or from the copy of the folders given): the
    // expanded paths and the VST2 folder. The files that any product lists
    // come from the index of listed paths, which needs no message thread.
    ProductPlaces placesFound;
    juce::File vst2;
    FolderMap ownCopy;
    const FolderMap* places = folderCopy;   // where the files must really lie

    const auto holdMessageThread = []
    {
        std::unique_ptr<juce::MessageManagerLock> lock;
        if (! juce::MessageManager::existsAndIsCurrentThread())
            lock = std::make_unique<juce::MessageManagerLock> (juce::ThreadPoolJob::getCurrentThreadPoolJob());
        return lock;
    };

    {
        // A check of a product's own (a verification) holds the message
        // thread meanwhile: what it was told before is seen first.
        const auto lock = folderCopy != nullptr ? nullptr : holdMessageThread();
        if (lock != nullptr && ! lock->lockWasGained())
            return totals;   // asked to stop before anything was looked at

        if (places == nullptr)
        {
            ownCopy = folders;
            places = &ownCopy;
        }
        vst2 = places->getVst2Folder();
        placesFound = placesOf (p, *places);
    }

    // Files of other products may lie beside this one's: until every
    // product's list is known, nothing is taken for stale.
    // The real places worked out for this job are of the folders given.
    if (folderCopy == nullptr)
        onDisk = nullptr;

    if (! cleanUpProductFolders (p, placesFound, *places, onDisk))
        cleanUpWhenListsKnown (p.id);

    const auto& paths = placesFound.paths;
    auto single = onDisk != nullptr ? product::SingleFileCheck (deep, result, *onDisk)
                                    : product::SingleFileCheck (deep, result, places);
    juce::int64 checkedBytes = 0;

    // What a deep check found damaged stays damaged for a quick one, which
    // reads no content, until a download or a deep check puts it right.
    const auto damaged = getDamagedFiles (p.id);
    size_t reached = 0;

    for (size_t i = 0; i < p.files.size(); ++i)
    {
        if (shouldAbort && shouldAbort())
            break;

        auto& f = p.files[i];
        bool intact = false;

        if (product::isInstallerFile (f.name))
        {
            Plugin::Formats formats;
            formats.hasVst2 = p.hasVst2; formats.hasVst3 = p.hasVst3; formats.hasAu = p.hasAu;
            formats.hasAax = p.hasAax; formats.hasClap = p.hasClap;
            const Plugin plugin (fromUtf8 (p.family), p.displayName, vst2, formats);

            if (! plugin.isInstalled())
            {
                ++result.filesMissing;
            }
            else if (plugin.isInstalledAtVersion (p.version))
            {
                intact = true;
            }
            else
            {
                ++totals.filesBroken;
                ++result.sizeMismatch;
            }
        }
        else
        {
            const auto contentFailures = result.contentMismatch + result.readFailed;
            const auto outcome = single.check (f, paths[i], shouldAbort,
                                               placedByDownload != nullptr ? &(*placedByDownload)[i] : nullptr);
            if (outcome == product::SingleFileCheck::Outcome::aborted)
                break;

            if (outcome == product::SingleFileCheck::Outcome::sameFile)
            {
                ++totals.filesBroken;
                totals.sameFile.emplace_back (single.sharedWith().name, f.name);
            }

            intact = outcome == product::SingleFileCheck::Outcome::intact;
            const bool markedDamaged = ! damaged.empty() && damaged.count (f.name) > 0;

            if (deep && result.contentMismatch + result.readFailed > contentFailures)
            {
                totals.foundDamaged.push_back (f.name);
            }
            else if (deep && intact && markedDamaged)
            {
                totals.foundRepaired.push_back (f.name);
            }
            else if (! deep && intact && markedDamaged)
            {
                intact = false;
                ++result.contentMismatch;
                ++totals.filesBroken;
            }

            if (outcome == product::SingleFileCheck::Outcome::broken)
                ++totals.filesBroken;
        }

        if (intact)
        {
            totals.bytesIntact += f.size;
            ++totals.filesIntact;
        }
        f.ok = intact;
        reached = i + 1;

        checkedBytes += f.size;
        const auto fraction = p.totalLength > 0 ? std::min (1.0, (double) checkedBytes / (double) p.totalLength) : 1.0;

        if (! quiet)
        {
            if (p.takeProgress (p.taskProgress, fraction))
                sendProgressUpdate (p.id);

            if (deep)
            {
                // Progress runs no faster than one whole product per second.
                const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
                auto wait = (int) ((fraction - elapsed) * 1000.0);
                while (wait > 0 && ! (shouldAbort && shouldAbort()))
                {
                    const auto slice = std::min (wait, 50);
                    juce::Thread::sleep (slice);
                    wait -= slice;
                }
            }
        }
    }

    // A deep check of the whole list also lets go of names the list no longer has.
    if (deep && reached == p.files.size() && ! damaged.empty())
    {
        std::set<std::string> listed;
        for (const auto& f : p.files)
            if (damaged.count (f.name) > 0)
                listed.insert (f.name);
        for (const auto& name : damaged)
            if (listed.count (name) == 0)
                totals.foundRepaired.push_back (name);
    }

    result.log (p.displayName);
    for (const auto& [first, second] : totals.sameFile)
        Tamsor::Logging::logMessage (p.displayName + ": " + sameFileText (first, second), LogLevel::err);
    return totals;
}

juce::String ProductManager::sameFileText (const std::string& first, const std::string& second)
{
    return "two of its listed files are the same file on disk: " + product::printableName (fromUtf8 (first)) + " and "
         + product::printableName (fromUtf8 (second));
}

//==============================================================================
std::set<std::string> ProductManager::getDamagedFiles (int productId) const
{
    return damageMarks.get (productId);
}

void ProductManager::takeDeepCheckFindings (int productId, const product::CheckTotals& totals)
{
    damageMarks.take (productId, totals.foundDamaged, totals.foundRepaired);
}

void ProductManager::damagedFileReplaced (int productId, const std::string& name)
{
    damageMarks.letGo (productId, name);
}
