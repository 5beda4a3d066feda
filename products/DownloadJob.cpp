#include "DownloadJob.h"
#include "FileCheck.h"
#include "Plugin.h"
#include "ProductManagerFileJobs.h"
#include "ProductManagerInternal.h"

#include "modules/core/JsonFile.h"
#include "modules/core/JsonReader.h"
#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"
#include "modules/Network/CurlInputStream.h"
#include "modules/Network/NetworkCommon.h"
#include "modules/Network/ServerAddress.h"
#include "modules/Network/RetryBackoff.h"
#include "modules/Network/ServerLogin.h"
#include "modules/platform/Platform.h"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <unordered_set>

using Tamsor::LogLevel;

namespace
{
    constexpr int fileListConnectTimeoutMs = 5000;

    void log (const juce::String& text, LogLevel level)
    {
        Tamsor::Logging::logMessage (text, level);
    }

    juce::String nameOf (const product::Filesystem::File& f)
    {
        return juce::String::fromUTF8 (f.name.c_str());
    }

    /** A transfer that ended because its bytes could not be written here
        (full disk, size limit, folder not writable), not because of the network. */
    bool isLocalWriteError (const Tamsor::MultiplexedCurl::Transfer& t)
    {
        return t.error == juce::String (curl_easy_strerror (CURLE_WRITE_ERROR))
            || t.error.startsWith ("Could not create a temporary file");
    }
}

//==============================================================================
ProductManager::DownloadJob::DownloadJob (ProductManager& m, int id)
    : juce::ThreadPoolJob ("DownloadJob"), manager (m), productId (id), record (&m.getProduct (id))
{
    addListener (this);

    manager.downloadQueue.registerJob (productId, this);

    family = juce::String::fromUTF8 (product().family.c_str());

    product().urls.clear();
    product().bytesInPartialFiles = 0;
    ticket = manager.downloadQueue.add (product(), product::DownloadQueue::download);
    manager.sendQueueSizeChange (manager.downloadQueue.size());
    manager.sendActionMessage ("flash:queued:" + juce::String (productId));
    manager.sendStateUpdate (productId);
}

ProductManager::DownloadJob::~DownloadJob()
{
    removeListener (this);

    manager.downloadQueue.deregisterJob (this);

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->hasStopMessageBeenSent())
        return;

    juce::WeakReference<ProductManager> weak (&manager);
    const auto id = productId;
    // A job that was stopped (removed by the pool before or while it ran) is
    // a cancelled download, not a finished one.
    const bool wasCancelled = cancelled || ! ranToTheEnd;
    const bool removeFiles = deleteAfter;
    const auto entry = ticket;

    juce::MessageManager::callAsync ([weak, id, wasCancelled, removeFiles, entry]
    {
        if (auto* pm = weak.get())
            pm->downloadFinished (id, wasCancelled, removeFiles, entry);
    });
}

void ProductManager::DownloadJob::interrupt()
{
    const juce::ScopedLock sl (interruptLock);

    if (runningTransfers != nullptr)
        runningTransfers->stop();

    if (runningRequest != nullptr)
        runningRequest->cancel();

    retryWake.signal();
}

//==============================================================================
juce::ThreadPoolJob::JobStatus ProductManager::DownloadJob::runJob()
{
    name = product().displayName;

    // Nothing of this job waits for the server once it ends.
    const struct WaitsEnd { DownloadJob& job; ~WaitsEnd() { job.retryDue.clear(); job.publishRetryWait(); } } waitsEnd { *this };

    // The folders as they are now: a move or a new setting on the message
    // thread does not change where this download writes.
    folderMap = manager.getFolderSnapshot();

    if (libraryDriveHasGone (true))
        return jobHasFinished;

    const auto json = fetchFileList();

    if (json.isEmpty())
    {
        // A list that could not be had ends the download as failed, not as
        // finished; a cancel (flag set before the pool's exit signal) is no failure.
        if (! stopRequested())
            failDownload (false, false, "Failed to download \"" + name + "\".\n\nIts file list could not be had from the server"
                                            + (lastFailure.isNotEmpty() ? ": " + lastFailure : juce::String())
                                            + ". Try again later.");
        return jobHasFinished;
    }

    if (! processFileList (json) || ! hasRoomForMissingFiles())
        return jobHasFinished;

    addresses = product().urls;
    const auto backoff = manager.getRetryBackoff();

    for (int attempt = 1; attempt <= maxJobAttempts; ++attempt)
    {
        log (name + juce::String::formatted (": Download Attempt %d", attempt), LogLevel::info);
        damagedInAttempt = 0;

        if (! downloadFiles())
        {
            log (name + ": Failed to download", LogLevel::err);
            break;
        }

        // An address the server refused may have expired (a long outage, a
        // restart of the server): one fresh list of addresses is asked for.
        if (const int refused = addressRefused.exchange (0); refused != 0)
        {
            if (stopRequested())
                break;
            if (addressesRenewed || ! renewAddresses (refused))
            {
                lastFailure = "the server refused them (HTTP " + juce::String (refused) + ")"
                            + (addressesRenewed ? juce::String (", also at the fresh addresses it gave")
                                                : juce::String (", and no fresh list of addresses could be had"));
                break;
            }
            addressesRenewed = true;
        }

        // Every file this attempt put in place was checked on its way in: the
        // disk is looked at again only to find what is still missing.
        if (! allFilesDownloaded() && ! libraryGone)
            manager.checkProductFiles (product(), false, true, [this] { return shouldExit(); });

        if (allFilesDownloaded() || stopRequested())
            break;

        // Files that arrived damaged are fetched again only after the same
        // growing wait as a refused or cut transfer, so that a proxy or
        // server that sends bad bytes for a moment costs no product.
        if (damagedInAttempt > 0 && attempt < maxJobAttempts)
        {
            const auto delay = backoff.delayMs (++damagedAttempts);
            log (name + ": " + juce::String (damagedInAttempt) + " file(s) arrived damaged; the next attempt in "
                     + juce::String (delay) + " ms",
                 LogLevel::warn);
            waitingForServer (fileListKey, delay);
            const bool waited = waitBeforeRetry (delay);
            waitEnded (fileListKey);
            if (! waited)
                break;
        }
    }

    if (! shouldExit() && ! libraryGone)
    {
        // Two NAMEs that end as one file on disk (a drive that does not tell
        // letter case apart, a link between folders) hold one content: no
        // attempt can put both in place.
        const auto sameFile = verifyProduct();

        if (! sameFile.empty() && ! failed)
        {
            const auto more = (int) sameFile.size() - 1;
            const auto text = ProductManager::sameFileText (sameFile.front().first, sameFile.front().second);
            failDownload (false, false, "Failed to download \"" + name + "\".\n\n" + upperFirst (text)
                                            + (more > 0 ? " (and " + juce::String (more) + (more == 1 ? " more such pair)" : " more such pairs)")
                                                        : juce::String())
                                            + ". The drive that holds them does not tell their names apart, or a link in"
                                              " the library leads from one to the other.");
        }
        else if (! allFilesDownloaded() && ! nameRefused)
        {
            // A file that arrived whole and is not so now was written over since.
            const auto& files = product().files;
            for (size_t i = 0; i < files.size() && i < placedByDownload.size(); ++i)
                if (placedByDownload[i].isKnown() && ! files[i].ok)
                    lastFailure = nameOf (files[i]) + " was changed or removed on disk after it arrived";

            failDownload (false, false, missingFilesText());
        }
    }

    if (! failed && ! cancelled && ! shouldExit())
        log (name + ": Download completed successfully", LogLevel::info);

    ranToTheEnd = ! shouldExit();
    return jobHasFinished;
}

//==============================================================================
juce::String ProductManager::DownloadJob::fetchFileList()
{
    auto& p = product();
    if (! manager.downloadQueue.setStateWhileQueued (p, ticket, product::QueueState::downloading))
    {
        cancelled = true;   // its entry was taken away (cancel all) before it began
        return {};
    }
    manager.sendActionMessage ("flash:download:" + juce::String (productId));
    manager.sendStateUpdate (productId);

    if (stopRequested())
        return {};

    const auto url = addressListUrl();

    // The list is tried as often as a file would be (up to five attempts in
    // each of up to five rounds), with the same growing waits between
    // attempts, so that a server that is away for a while (a restart, an
    // outage of some seconds) costs no product.
    const auto backoff = manager.getRetryBackoff();
    int failures = 0;

    for (int round = 1; round <= maxJobAttempts; ++round)
    {
        for (int attempt = 1; attempt <= maxTransferAttempts; ++attempt)
        {
            if (failures > 0)
            {
                // A new round starts with the shortest wait again, as a file does.
                const auto inRound = failures % maxTransferAttempts;
                const auto delay = backoff.delayMs (inRound == 0 ? 1 : inRound);
                waitingForServer (fileListKey, delay);
                if (! waitBeforeRetry (delay))
                    return {};
            }

            juce::String text;
            const auto outcome = requestFileList (url, text);
            if (outcome != ListOutcome::retry)
                waitEnded (fileListKey);

            if (stopRequested())
                return {};
            if (outcome == ListOutcome::received)
                return text;
            if (outcome == ListOutcome::giveUp)
                return {};

            ++failures;
        }
    }

    log (name + ": the file list could not be had after " + juce::String (failures) + " attempts", LogLevel::err);
    return {};
}

juce::URL ProductManager::DownloadJob::addressListUrl() const
{
    return juce::URL (Tamsor::getProductServerAddress() + "/products/urls/" + Tamsor::programVersion
                      + "/windows/" + juce::String (productId) + "/");
}

bool ProductManager::DownloadJob::renewAddresses (int refusedStatus)
{
    log (name + ": the server refused a download address (HTTP " + juce::String (refusedStatus)
             + "); asking for a fresh list of addresses",
         LogLevel::warn);

    // Asked as the list is at the start, waits included, but only for its addresses.
    const auto backoff = manager.getRetryBackoff();
    const auto url = addressListUrl();
    std::unordered_map<int, std::string> fresh;

    for (int attempt = 1; attempt <= maxTransferAttempts; ++attempt)
    {
        if (attempt > 1)
        {
            const auto delay = backoff.delayMs (attempt - 1);
            waitingForServer (fileListKey, delay);
            if (! waitBeforeRetry (delay))
                return false;
        }

        juce::String text;
        const auto outcome = requestFileList (url, text, &fresh);
        if (outcome != ListOutcome::retry)
            waitEnded (fileListKey);
        if (stopRequested() || outcome == ListOutcome::giveUp)
            return false;
        if (outcome == ListOutcome::received)
        {
            addresses = std::move (fresh);
            return true;
        }
    }
    return false;
}

void ProductManager::DownloadJob::waitingForServer (size_t key, int delayMs)
{
    retryDue[key] = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, delayMs);
    publishRetryWait();
}

void ProductManager::DownloadJob::bytesArrived()
{
    if (retryDue.empty())
        return;
    retryDue.clear();
    publishRetryWait();
}

void ProductManager::DownloadJob::waitEnded (size_t key)
{
    if (retryDue.erase (key) > 0)
        publishRetryWait();
}

void ProductManager::DownloadJob::publishRetryWait()
{
    double next = 0.0;
    for (const auto& entry : retryDue)
        next = next == 0.0 ? entry.second : juce::jmin (next, entry.second);
    manager.setRetryWaitUntil (next);
}

bool ProductManager::DownloadJob::waitBeforeRetry (int delayMs)
{
    if (stopRequested())
        return false;

    retryWake.wait (delayMs);
    return ! stopRequested();
}

ProductManager::DownloadJob::ListOutcome ProductManager::DownloadJob::requestFileList (const juce::URL& url, juce::String& text,
                                                                                      std::unordered_map<int, std::string>* freshAddresses)
{
    auto& p = product();
    Tamsor::CurlInputStream stream (url, false);
    stream.withExtraHeaders (manager.serverLogin.getCookieHeader())
          .withConnectionTimeout (fileListConnectTimeoutMs);

    {
        const juce::ScopedLock sl (interruptLock);
        runningRequest = &stream;
    }

    int status = 0;
    juce::MemoryBlock body;

    if (! stopRequested() && stream.connect())
    {
        status = stream.getStatusCode();
        stream.readIntoMemoryBlock (body);
    }

    {
        const juce::ScopedLock sl (interruptLock);
        runningRequest = nullptr;
    }

    if (stopRequested())
        return ListOutcome::giveUp;

    const auto failure = stream.describeFailure ((juce::int64) body.getSize());

    if (stream.isError() || status != 200)
    {
        // An error page, even one in JSON, is no file list. What the server
        // refused outright (a 404 too: the product has no list there) is not
        // asked again: the product fails at once and the queue goes on.
        const bool refused = status >= 300 && status < 499 && ! stream.isError();
        auto errorText = stream.takeErrorMessage();
        lastFailure = (failure.isNotEmpty() ? failure : juce::String ("no answer"))
                    + (errorText.isNotEmpty() ? " (" + errorText + ")" : juce::String());
        log ("Failed to download: " + Tamsor::urlForLog (url) + " " + lastFailure, LogLevel::err);
        return refused ? ListOutcome::giveUp : ListOutcome::retry;
    }

    text = Tamsor::textFromUtf8 (body.getData(), body.getSize());

    if (freshAddresses != nullptr && text.isNotEmpty())
    {
        auto parsed = juce::Result::ok();
        auto list = product::readFileList (text, parsed);
        if (parsed.wasOk())
        {
            *freshAddresses = std::move (list.urls);
            return ListOutcome::received;
        }
    }
    else if (text.isNotEmpty() && manager.updateFileList (p, text))
    {
        return ListOutcome::received;
    }

    // A whole answer that is no list will not become one when asked again.
    lastFailure = text.isEmpty() ? juce::String ("empty answer") : juce::String ("the answer is no file list");
    log ("Failed to download: " + Tamsor::urlForLog (url) + " " + lastFailure, LogLevel::err);
    text.clear();
    return text.isEmpty() && body.getSize() == 0 ? ListOutcome::retry : ListOutcome::giveUp;
}

bool ProductManager::DownloadJob::processFileList (const juce::String& json)
{
    auto& p = product();

    while (p.fileListPending && ! shouldExit())
        juce::Thread::sleep (1);

    if (shouldExit())
        return false;

    if (const auto text = product::fileListForCache (json); text.isNotEmpty())
    {
        const auto cacheFolder = platform::dataFolder().getChildFile ("cache/products");
        cacheFolder.createDirectory();
        const auto cacheFile = cacheFolder.getChildFile (juce::String (productId) + ".json");

        const juce::ScopedLock sl (manager.getCacheFileLock());   // the metadata cache writes it too
        if (! overwriteFileWithText (cacheFile, text, false, false, nullptr))
            log ("Write failed: " + cacheFile.getFullPathName(), LogLevel::err);
    }

    // Every file must have a place before anything is fetched, in a folder
    // that really lies inside its placeholder's folder (a link on the way
    // may lead elsewhere; one at the file itself is replaced, not followed).
    targets.clear();
    targets.reserve (p.files.size());
    FolderMap::PlaceCheck onDisk (folderMap);
    std::unordered_set<juce::String> checkedFolders;
    for (const auto& f : p.files)
    {
        // A name no file can have fails the product before anything is fetched.
        if (const auto problem = folderMap.fileNameProblem (nameOf (f)); problem.isNotEmpty())
        {
            log ("Download target can not be resolved: " + problem, LogLevel::err);
            failDownload (false, false, "Failed to download \"" + name + "\".\n\n" + problem);
            return false;
        }

        targets.push_back (folderMap.expandConfined (nameOf (f)));
        const auto folder = juce::File (targets.back()).getParentDirectory();

        if (targets.back().isEmpty()
            || (checkedFolders.insert (folder.getFullPathName()).second && ! onDisk.staysInside (nameOf (f), folder)))
        {
            log ("Download target can not be resolved: " + nameOf (f), LogLevel::err);
            failDownload (false, false, "Failed to download \"" + name + "\". The file \"" + nameOf (f)
                                            + "\" has no valid place on this computer.");
            return false;
        }
    }

    manager.checkProductFiles (p, false, true, [this] { return shouldExit(); });
    placedByDownload.assign (p.files.size(), {});
    forgetPartialBytes();

    const auto round = manager.downloadQueue.joinRound (p);
    int queued = 0;
    for (auto& f : p.files)
    {
        if (f.ok && ! product::isInstallerFile (f.name))
            f.bytesDone = f.size;

        if (! f.ok)
        {
            f.round = round;
            ++queued;
        }
    }

    if (queued > 0)
        log (juce::String (queued) + " files queued for download ", LogLevel::info);

    return true;
}

bool ProductManager::DownloadJob::hasRoomForMissingFiles()
{
    // Per volume: the bytes still to come there. A file is written beside
    // its old version and replaces it only when whole, so its full size counts.
    struct Volume { juce::File folder; juce::int64 need = 0; };
    std::map<std::uint64_t, Volume> volumes;
    const auto& files = product().files;

    for (size_t i = 0; i < files.size(); ++i)
    {
        if (files[i].ok)
            continue;

        const auto folder = targetOf (i).getParentDirectory();
        const auto id = platform::getVolumeId (folder);
        if (! id)
            continue;

        auto& v = volumes[*id];
        if (v.folder == juce::File())
            v.folder = platform::nearestExistingFolder (folder);
        v.need += files[i].size;
    }

    for (const auto& [id, v] : volumes)
    {
        juce::int64 total = 0, free = 0;
        if (v.need <= 0 || ! platform::getVolumeSpace (v.folder, total, free) || v.need <= free)
            continue;

        const auto mountPoint = platform::mountPointOf (v.folder);

        const auto [needText, freeText] = formatByteSizesApart (v.need, free);
        const auto text = "Not enough free space on " + mountPoint.getFullPathName() + ": " + needText + " needed, "
                        + freeText + " free";
        log (name + ": " + text, LogLevel::err);
        manager.noteSpaceProblem (productId, "not enough free space on " + mountPoint.getFullPathName());
        failDownload (false, false, "Failed to download \"" + name + "\". " + text + ".");
        return false;
    }

    return true;
}

void ProductManager::DownloadJob::noSpaceLeft (const juce::File& target)
{
    const auto folder = target.getParentDirectory().getFullPathName();
    log ("Write failed, no space left on the disk: " + target.getFullPathName(), LogLevel::err);

    if (writeFailureReported)
        return;

    // Said by the unattended run's failed line as a refusal for space is;
    // what the stop of the queue takes with it says why too.
    const auto mountPoint = platform::mountPointOf (target.getParentDirectory()).getFullPathName();
    manager.noteSpaceProblem (productId, "not enough free space on " + mountPoint);
    stoppedQueueBecause = "stopped with the queue when the disk at " + mountPoint + " filled up";
    writeFailureReported = true;
    failDownload (true, false, "Failed to download \"" + name + "\": the disk is full. There is no space left to write into "
                                   + folder + ".\n\nFree some space on that disk (or choose another library folder), then try again.");
}

//==============================================================================
bool ProductManager::DownloadJob::downloadFiles()
{
    auto& p = product();
    Tamsor::MultiplexedCurl* transfers = nullptr;

    {
        const juce::ScopedLock sl (manager.transferSetLock);
        if (manager.multiplexedCurl == nullptr)
        {
            manager.multiplexedCurl = std::make_unique<Tamsor::MultiplexedCurl> (manager.parallelTransfers);
            manager.multiplexedCurl->userAgent = juce::String ("halvane/") + Tamsor::programVersion;
        }
        transfers = manager.multiplexedCurl.get();
    }

    attemptFailed = false;
    transfers->maxAttempts = maxTransferAttempts;
    transfers->retryBackoff = manager.getRetryBackoff();
    transfers->setMaxConcurrentStreams (manager.parallelTransfers);
    transfers->onProgress = [this] (double bytesPerSecond) { manager.downloadSpeed = bytesPerSecond; };
    transfers->onHttpError = [this] (int status)
    {
        // Not asked again at the same address: the attempt ends, and the
        // job asks for fresh addresses.
        if (status == 401 || status == 403)
        {
            addressRefused = status;
            return true;
        }
        if (status != 404 && status < 499)
        {
            attemptFailed = true;
            return true;
        }
        return false;
    };
    // Files that are open go on being written after their drive was
    // unmounted (lazily), to nowhere: the drive is looked at twice a second.
    auto lastDriveCheck = juce::Time::getMillisecondCounter();
    transfers->shouldAbort = [this, lastDriveCheck] () mutable
    {
        if (const auto now = juce::Time::getMillisecondCounter(); now - lastDriveCheck >= driveCheckIntervalMs)
        {
            lastDriveCheck = now;
            if (libraryDriveHasGone())
                return true;
        }
        return stopRequested();
    };

    std::vector<std::pair<size_t, std::string>> pairs;

    for (size_t i = 0; i < p.files.size(); ++i)
    {
        const auto& f = p.files[i];
        const bool installer = product::isInstallerFile (f.name);

        if (f.ok && ! installer)
            continue;

        if (installer && installersHandedOver.count (i) > 0)
            continue;

        const auto url = addresses.find (product::urlKeyForCrc (f.crc32c));
        if (url == addresses.end())
        {
            log ("Download URL missing for: " + nameOf (f), LogLevel::err);
            lastFailure = "the server gave no address for " + nameOf (f);
            continue;
        }

        // Size and CRC-32C are all a list gives for a file (and an installer
        // is run): only TLS brings the bytes.
        if (const auto address = juce::String::fromUTF8 (url->second.c_str()); ! Tamsor::isHttpsAddress (address))
        {
            log ("Refused a download address that is not https: " + Tamsor::urlForLog (address) + " (" + nameOf (f) + ")",
                 LogLevel::err);
            lastFailure = "the server gave an address that is not https for " + nameOf (f);
            continue;
        }

        pairs.emplace_back (i, url->second);
    }

    juce::Random random;
    for (auto i = pairs.size(); i >= 2; --i)
        std::swap (pairs[i - 1], pairs[(size_t) random.nextInt ((int) i)]);

    recountTotals();

    // The library's drive is looked at before any target folder is made: a
    // folder made below the empty mount point of a drive that has gone
    // would land on the drive beneath. Once the folders stand, a library
    // never seen before has its drive known, and looked at from here on.
    if (! libraryDriveHasGone (true) && prepareFolders (pairs) && ! libraryDriveHasGone())
    {
        for (const auto& [index, url] : pairs)
            addUrl (*transfers, index, url);

        {
            const juce::ScopedLock sl (interruptLock);
            runningTransfers = transfers;
        }

        transfers->performAll();

        {
            const juce::ScopedLock sl (interruptLock);
            runningTransfers = nullptr;
        }
    }

    transfers->shouldAbort = nullptr;
    transfers->onProgress = nullptr;
    transfers->onHttpError = nullptr;

    // A run that was stopped removed the partial files of the transfers it
    // dropped (without a last word for each): none is left of this attempt.
    forgetPartialBytes();

    if (const auto error = transfers->takeErrorMessage(); error.isNotEmpty())
        log (error, LogLevel::err);

    {
        // A set that may have been told to stop is not handed to the next job.
        const juce::ScopedLock sl (manager.transferSetLock);
        if (manager.downloadsPool.getNumJobs() == 1 || stopRequested())
            manager.multiplexedCurl.reset();
    }

    return ! attemptFailed;
}

bool ProductManager::DownloadJob::prepareFolders (const std::vector<std::pair<size_t, std::string>>& pairs)
{
    auto& p = product();
    std::set<juce::String> checked;

    for (const auto& pair : pairs)
    {
        const auto& f = p.files[pair.first];
        const auto target = targetOf (pair.first);
        const auto folder = target.getParentDirectory();

        if (! checked.insert (folder.getFullPathName()).second)
            continue;

        // A folder made just now is this process's own: only one that was
        // there already may refuse writing. The probe's name is short enough
        // to fit wherever the temporary files of the download do.
        const bool existed = folder.isDirectory();
        const auto made = existed ? juce::Result::ok() : platform::makeFolder (folder);

        if (made.failed() && platform::lastFailureWasNameTooLong())
        {
            nameTooLong (pair.first, folder);
            return false;
        }

        bool writable = made.wasOk();

        if (writable && existed)
        {
            const auto probe = folder.getChildFile (".halvane-" + juce::String::toHexString (juce::Random().nextInt()).paddedLeft ('0', 8)
                                                    + ".probe");
            writable = probe.create().wasOk();
            probe.deleteFile();
        }

        if (! writable)
        {
            writeFailed (target, product::isInstallerFile (f.name));
            return false;
        }
    }

    return true;
}

void ProductManager::DownloadJob::addUrl (Tamsor::MultiplexedCurl& transfers, size_t fileIndex, const std::string& url)
{
    transfers.addTransferToFile (juce::URL (juce::String::fromUTF8 (url.c_str())), targetOf (fileIndex),
                                 [this, fileIndex] (Tamsor::MultiplexedCurl::Transfer& t) { transferCallback (fileIndex, t); });
}

void ProductManager::DownloadJob::transferCallback (size_t fileIndex, Tamsor::MultiplexedCurl::Transfer& t)
{
    auto& p = product();
    auto& f = p.files[fileIndex];

    // The partial file holds what this attempt received (a failed attempt's
    // next starts from nothing); once the transfer has ended it is gone:
    // put in place, where sizeOnDisk counts it, or removed. Bytes still on
    // their way to the disk (the writer holds a few MB at most) count as
    // written.
    setPartialBytes (fileIndex, t.finished ? 0 : t.bytesReceived);

    // A failed attempt waits before the next (its callback comes with no
    // bytes and the wait); bytes that arrive mean the server answers again.
    if (t.finished)
        waitEnded (fileIndex);
    else if (t.bytesReceived > 0)
        bytesArrived();
    else if (t.retryDelayMs > 0)
        waitingForServer (fileIndex, t.retryDelayMs);

    if (t.finished)
    {
        if (t.error.isNotEmpty())
        {
            lastFailure = t.error + (t.failure.isNotEmpty() && ! t.error.startsWith ("HTTP Error") ? " (" + t.failure + ")" : juce::String());
            log (lastFailure + ": " + nameOf (f), LogLevel::err);
        }

        if (t.ok)
            fileFinished (fileIndex, t);
        else if (t.nameTooLong)
            nameTooLong (fileIndex, t.targetFile);
        else if (t.outOfSpace)
            noSpaceLeft (t.targetFile);
        else if (isLocalWriteError (t))
            writeFailed (t.targetFile, product::isInstallerFile (f.name));
    }
    else if (! t.ok && t.nameTooLong)
    {
        nameTooLong (fileIndex, t.targetFile);
    }
    else if (! t.ok && t.outOfSpace)
    {
        noSpaceLeft (t.targetFile);
    }
    else if (! t.ok && isLocalWriteError (t))
    {
        // No point in trying again what cannot be written here.
        writeFailed (t.targetFile, product::isInstallerFile (f.name));
    }

    setBytesDone (f, t.bytesReceived);
    manager.updateDownloadProgress (p, totals);
}

void ProductManager::DownloadJob::fileFinished (size_t fileIndex, Tamsor::MultiplexedCurl::Transfer& t)
{
    auto& p = product();
    auto& f = p.files[fileIndex];

    if (t.bytesReceived != f.size)
    {
        log ("wrong size: " + Tamsor::urlForLog (t.url) + " (expected: " + juce::String (f.size) + " / actual: "
                 + juce::String (t.bytesReceived) + ")", LogLevel::err);
        lastFailure = nameOf (f) + " arrived with the wrong size";
        ++damagedInAttempt;
        return;
    }

    f.ok = false;
    const auto target = t.targetFile;
    const bool installer = product::isInstallerFile (f.name);

    if (installer)
    {
        const Plugin plugin (juce::String::fromUTF8 (p.family.c_str()), p.displayName, folderMap.getVst2Folder(),
                             Plugin::Formats { p.hasVst2, p.hasVst3, p.hasAu, p.hasAax, p.hasClap });

        if (plugin.isInstalledAtVersion (p.version))
            return;
    }

    // An installer is checked by its size only: lists may carry a checksum
    // that an installer's bytes do not match, and a broken installer still
    // shows in its run's exit code.
    if (! installer && t.crc != f.crcLow32())
    {
        log ("wrong crc: " + Tamsor::urlForLog (t.url) + " (expected: " + juce::String (f.crcLow32()) + " / actual: "
                 + juce::String (t.crc) + ")", LogLevel::err);
        lastFailure = nameOf (f) + " arrived damaged (its checksum did not match)";
        ++damagedInAttempt;
        return;
    }

    // The listed date goes on before the rename, through the open file.
    bool dated = true;
    if (! installer && f.mtime != 0 && ! t.setFileSinkModificationTime (f.mtime))
    {
        log ("Set date failed: " + target.getFullPathName(), LogLevel::err);
        dated = false;
    }

    if (! t.commitFileSink())
    {
        if (t.nameTooLong)
            nameTooLong (fileIndex, target);
        else
            writeFailed (target, installer);
        return;
    }

    // Size and CRC-32C were checked on the bytes as they were written: the
    // final verification reads it again only when it is no longer this file.
    f.ok = true;
    f.sizeOnDisk = f.size;
    if (! installer && dated && fileIndex < placedByDownload.size())
        placedByDownload[fileIndex] = t.committedFile;

    // Whatever a deep check found wrong with the file before, this one is whole.
    if (! installer)
        manager.damagedFileReplaced (productId, f.name);

    if (installer)
    {
        installersHandedOver.insert (fileIndex);
        manager.startInstaller (target, productId);
    }
}

void ProductManager::DownloadJob::nameTooLong (size_t fileIndex, const juce::File& place)
{
    log ("Write failed, name too long for the file system: " + place.getFullPathName(), LogLevel::err);

    // A matter of this product's names alone: the queue goes on.
    if (writeFailureReported || libraryDriveHasGone())
        return;

    writeFailureReported = true;
    nameRefused = true;
    const auto listedName = nameOf (product().files[fileIndex]);
    failDownload (false, false, "Failed to download \"" + name + "\".\n\n" + FolderMap::nameTooLongText (listedName)
                                    + " (the file system that holds " + place.getParentDirectory().getFullPathName()
                                    + " takes no name or path that long; most take at most "
                                    + juce::String (FolderMap::longestName) + " bytes in a name and "
                                    + juce::String (FolderMap::longestPath) + " in a path, some fewer)");
}

void ProductManager::DownloadJob::writeFailed (const juce::File& target, bool installer)
{
    log ("Write failed: " + target.getFullPathName(), LogLevel::err);

    // A drive that went away is no matter of rights.
    if (writeFailureReported || libraryDriveHasGone())
        return;

    writeFailureReported = true;
    failDownload (true, ! installer);
}

bool ProductManager::DownloadJob::libraryDriveHasGone (bool beforeMakingFolders)
{
    if (libraryGone)
        return true;

    auto mountPoint = manager.libraryDriveGone (family);

    // A library folder never seen (it is not there) is not made where no
    // drive is mounted now (below /media or /mnt without a mount): it would
    // be made on the drive beneath. Its drive is said to be missing there.
    if (mountPoint.isEmpty() && beforeMakingFolders)
    {
        const auto library = folderMap.getFamilyFolder (family);
        const auto real = juce::File::isAbsolutePath (library) ? platform::realLocation (juce::File (library)) : juce::File();
        if (real != juce::File() && ! real.isDirectory() && ! platform::isOnAvailableDrive (real))
            mountPoint = platform::nearestExistingFolder (real).getFullPathName();
    }

    if (mountPoint.isEmpty())
        return false;

    libraryGone = true;
    log (name + ": " + ProductManager::driveGoneText (family, mountPoint), LogLevel::err);

    // One message for the family, which stops the rest of its work; this
    // download ends as failed, and writes nothing more.
    failed = true;
    writeFailureReported = true;
    if (! cancelled)
        manager.reportLibraryDriveGone (family, mountPoint);
    cancelled = true;

    juce::WeakReference<ProductManager> weak (&manager);
    juce::MessageManager::callAsync ([weak, id = productId]
    {
        if (auto* pm = weak.get())
        {
            pm->cancelDownload (id, false);
            pm->sendActionMessage ("flash:failed:" + juce::String (id));
        }
    });
    return true;
}

//==============================================================================
juce::File ProductManager::DownloadJob::targetOf (size_t fileIndex)
{
    // The list a job works from does not change under it; should it ever,
    // the places are worked out again rather than mixed up.
    const auto& files = product().files;
    if (targets.size() != files.size())
    {
        targets.clear();
        for (const auto& f : files)
            targets.push_back (folderMap.expandConfined (nameOf (f)));
    }
    return juce::File (targets[fileIndex]);
}

void ProductManager::DownloadJob::recountTotals()
{
    totals = {};
    for (const auto& f : product().files)
    {
        ++totals.fileCount;
        totals.bytesTotal += f.size;
        totals.bytesNow += f.bytesDone;
        totals.filesDone += f.bytesDone == f.size ? 1 : 0;
    }
}

void ProductManager::DownloadJob::setBytesDone (product::Filesystem::File& f, juce::int64 bytes)
{
    if (bytes == f.bytesDone)
        return;

    totals.bytesNow += bytes - f.bytesDone;
    totals.filesDone += (bytes == f.size ? 1 : 0) - (f.bytesDone == f.size ? 1 : 0);
    f.bytesDone = bytes;
}

void ProductManager::DownloadJob::setPartialBytes (size_t fileIndex, juce::int64 bytes)
{
    if (fileIndex >= partialBytes.size() || partialBytes[fileIndex] == bytes)
        return;

    partialBytesTotal += bytes - partialBytes[fileIndex];
    partialBytes[fileIndex] = bytes;
    product().bytesInPartialFiles = partialBytesTotal;
}

void ProductManager::DownloadJob::forgetPartialBytes()
{
    partialBytes.assign (product().files.size(), 0);
    partialBytesTotal = 0;
    product().bytesInPartialFiles = 0;
}

bool ProductManager::DownloadJob::allFilesDownloaded() const
{
    // An installer counts once it has been handed over whole (or its plug-in
    // already stands at the product's version): one that never arrived
    // intact is a missing file like any other.
    return countMissingFiles() == 0;
}

int ProductManager::DownloadJob::countMissingFiles() const
{
    const auto& files = product().files;
    int missing = 0;
    for (size_t i = 0; i < files.size(); ++i)
        if (! files[i].ok && ! (product::isInstallerFile (files[i].name) && installersHandedOver.count (i) > 0))
            ++missing;
    return missing;
}

juce::String ProductManager::DownloadJob::missingFilesText() const
{
    const auto missing = countMissingFiles();
    const auto total = (int) product().files.size();
    return "Failed to download \"" + name + "\".\n\n" + juce::String (missing) + " of " + juce::String (total)
         + (total == 1 ? " file" : " files") + " could not be downloaded"
         + (lastFailure.isNotEmpty() ? ": " + lastFailure : juce::String()) + ". Try again later.";
}

std::vector<std::pair<std::string, std::string>> ProductManager::DownloadJob::verifyProduct()
{
    // A main product whose installer was handed over is verified after its
    // installer has run; every other product is verified here.
    if (product().category == "main" && ! installersHandedOver.empty())
        return filesOnOnePlace();

    VerifyJob verifyJob (manager, productId, false, false);
    verifyJob.placedByDownload = placedByDownload;
    verifyJob.runJob();
    return verifyJob.sameFile;
}

std::vector<std::pair<std::string, std::string>> ProductManager::DownloadJob::filesOnOnePlace()
{
    const auto& files = product().files;
    std::unordered_map<platform::FileIdentity, size_t, platform::FileIdentity::Hash> found;
    std::vector<std::pair<std::string, std::string>> pairs;

    for (size_t i = 0; i < files.size(); ++i)
    {
        if (product::isInstallerFile (files[i].name))
            continue;

        const auto status = platform::getFileStatus (targetOf (i));
        if (! status.isRegularFile || ! status.identity.isKnown())
            continue;

        if (const auto [first, added] = found.try_emplace (status.identity, i); ! added)
        {
            pairs.emplace_back (files[first->second].name, files[i].name);
            log (name + ": " + ProductManager::sameFileText (files[first->second].name, files[i].name), LogLevel::err);
        }
    }
    return pairs;
}

void ProductManager::DownloadJob::failDownload (bool cancelAll, bool permissionError, const juce::String& errorText)
{
    failed = true;

    if (! manager.hasProduct (productId))
    {
        log ("Invalid product id: " + juce::String (productId), LogLevel::err);
        return;
    }

    const auto& p = product();

    // The log says it too: an unattended run has no one to read the message.
    if (! cancelled && ! permissionError)
        log ((errorText.isNotEmpty() ? errorText : "Failed to download \"" + p.displayName + "\".").replace ("\n\n", " "),
             LogLevel::err);

    if (! cancelled)
    {
        if (permissionError)
        {
            const auto folder = ProductManager::getLibraryFolder (juce::String::fromUTF8 (p.family.c_str()));
            manager.sendActionMessage ("permission_error:" + folder + ":Failed to download *" + p.displayName
                                       + "*.\n\nTamsor Halvane can not create files in *" + folder
                                       + "*.\n\nEnsure you have write access to this folder and try again.");
        }
        else
        {
            manager.sendError (errorText.isNotEmpty() ? errorText : "Failed to download \"" + p.displayName + "\".");
        }
    }

    cancelled = true;

    juce::WeakReference<ProductManager> weak (&manager);
    const auto id = productId;

    juce::MessageManager::callAsync ([weak, id, cancelAll, why = stoppedQueueBecause]
    {
        auto* pm = weak.get();
        if (pm == nullptr)
            return;

        if (cancelAll)
        {
            // Cancelling waits for the jobs: never with the queue lock held.
            for (auto entryId : pm->getQueuedProductIds())
            {
                if (entryId != id && why.isNotEmpty())
                    pm->noteSpaceProblem (entryId, why);
                pm->cancelDownload (entryId, false);
            }
        }
        else
        {
            pm->cancelDownload (id, false);
            pm->sendActionMessage ("flash:failed:" + juce::String (id));
        }
    });
}

//==============================================================================
ProductManager::UpdateHalvaneJob::UpdateHalvaneJob (ProductManager& m)
    : juce::ThreadPoolJob ("UpdateHalvaneJob"), manager (m)
{
}
