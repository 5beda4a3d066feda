#pragma once

#include "ProductManager.h"

#include "modules/Network/MultiplexedCurl.h"

#include <atomic>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

namespace Tamsor { class CurlInputStream; }

/** Downloads one product on the downloads pool: fetches its file list,
    caches it, compares it with the disk and fetches what is missing or
    different in up to five attempts of up to eight multiplexed transfers.
    Every file streams into a temporary file beside its target and is renamed
    into place only once its size and CRC-32C match. When the job object goes
    away, the end of the download is reported to the message thread. */
class ProductManager::DownloadJob : public juce::ThreadPoolJob,
                                    private juce::Thread::Listener
{
public:
    /** Message thread: puts the product into the queue. */
    DownloadJob (ProductManager& manager, int productId);
    ~DownloadJob() override;

    JobStatus runJob() override;

    int getProductId() const noexcept   { return productId; }

    /** Any thread: ends a running file-list request or transfer run at once.
        Set cancelled (or signal the job to exit) first. */
    void interrupt();

    std::atomic<bool> cancelled { false };
    std::atomic<bool> deleteAfter { false };

    static constexpr int maxJobAttempts = 5;
    static constexpr int maxTransferAttempts = 5;

private:
    enum class ListOutcome { received, retry, giveUp };

    juce::String fetchFileList();
    /** One request for the product's list. With freshAddresses given, the
        list only brings new download addresses into it (a list of files
        the job already works from is not replaced). */
    ListOutcome requestFileList (const juce::URL& url, juce::String& text,
                                 std::unordered_map<int, std::string>* freshAddresses = nullptr);
    juce::URL addressListUrl() const;
    /** After the server refused an address (HTTP 401 or 403: it may have
        expired), asks once for a fresh list of addresses; false when none came. */
    bool renewAddresses (int refusedStatus);
    /** Waits before another attempt; false when the job is stopped meanwhile. */
    bool waitBeforeRetry (int delayMs);
    bool processFileList (const juce::String& json);
    /** Whether every volume the missing files go to has room for them;
        false (after reporting) when one has not. */
    bool hasRoomForMissingFiles();
    void noSpaceLeft (const juce::File& target);
    bool downloadFiles();
    void addUrl (Tamsor::MultiplexedCurl& transfers, size_t fileIndex, const std::string& url);
    void transferCallback (size_t fileIndex, Tamsor::MultiplexedCurl::Transfer& transfer);
    void fileFinished (size_t fileIndex, Tamsor::MultiplexedCurl::Transfer& transfer);
    bool allFilesDownloaded() const;
    int countMissingFiles() const;
    /** The error shown when the files did not all arrive: the name, how many
        are missing and the last reason. */
    juce::String missingFilesText() const;
    /** The final check; returns the pairs of NAMEs it found to be one file on disk. */
    std::vector<std::pair<std::string, std::string>> verifyProduct();
    /** The same pairs for a product whose check waits for its installer:
        one look at each of its placed files. */
    std::vector<std::pair<std::string, std::string>> filesOnOnePlace();
    void failDownload (bool cancelAll, bool permissionError, const juce::String& errorText = {});
    void writeFailed (const juce::File& target, bool installer);
    /** The file system took no name or path that long for the listed file at
        place: this product fails, with the reason, and the queue goes on. */
    void nameTooLong (size_t fileIndex, const juce::File& place);
    /** Job thread: true (after reporting it once for the family and ending
        this download) when the drive of the family's library has gone.
        beforeMakingFolders: also when the library folder is not there and
        no drive is mounted where it would be made (platform::isOnAvailableDrive). */
    bool libraryDriveHasGone (bool beforeMakingFolders = false);

    /** Makes the target folders of this attempt; false (after reporting)
        when one cannot be created or written. */
    bool prepareFolders (const std::vector<std::pair<size_t, std::string>>& pairs);

    /** The listed file's place on disk (see targets). */
    juce::File targetOf (size_t fileIndex);

    void recountTotals();
    void setBytesDone (product::Filesystem::File& file, juce::int64 bytes);
    /** What the partial file of a listed file holds now; the product's sum
        (bytesInPartialFiles) follows. */
    void setPartialBytes (size_t fileIndex, juce::int64 bytes);
    void forgetPartialBytes();

    bool stopRequested() const   { return cancelled || shouldExit(); }

    /** What the views say while nothing moves: a transfer (by file index)
        or the file list (key fileListKey) waits delayMs before it is tried
        again. Bytes that arrive end the waiting; a transfer that ends takes
        its own wait away. */
    void waitingForServer (size_t key, int delayMs);
    void bytesArrived();
    void waitEnded (size_t key);
    void publishRetryWait();
    static constexpr size_t fileListKey = std::numeric_limits<size_t>::max();
    void exitSignalSent() override   { interrupt(); }

    product::Instance& product() const   { return *record; }

    ProductManager& manager;
    const int productId;
    product::Instance* record;   // the table's entry; it outlives every job
    juce::uint32 ticket = 0;     // this download's queue entry
    juce::String name;
    FolderMap folderMap;
    bool failed = false;
    std::atomic<bool> ranToTheEnd { false };
    bool attemptFailed = false;     // an HTTP failure ended a transfer in this attempt
    std::atomic<int> addressRefused { 0 };   // the HTTP status (401, 403) that refused an address in this attempt
    bool addressesRenewed = false;  // the one fresh list of addresses has been asked for
    int damagedInAttempt = 0;       // files that arrived with the wrong size or checksum in this attempt
    int damagedAttempts = 0;        // attempts that ended with such files, for the growing wait
    /** The download addresses by CRC-32C key: the list's, or a fresh list's. */
    std::unordered_map<int, std::string> addresses;
    bool writeFailureReported = false;
    bool nameRefused = false;       // failed (alone) because a name was too long for the file system
    /** Why the rest of the queue was stopped with this download, when that
        is the disk it filled: noted for each product stopped. */
    juce::String stoppedQueueBecause;
    juce::String family;
    std::atomic<bool> libraryGone { false };
    static constexpr juce::uint32 driveCheckIntervalMs = 500;
    /** What went wrong last with the file list or a file: the reason the
        user is given when the download fails without a message of its own. */
    juce::String lastFailure;

    DownloadTotals totals;

    // Installers handed over to the installer run by this job: never fetched
    // or rewritten again while their run may be going on.
    std::set<size_t> installersHandedOver;
    /** Per listed file: where it is written, expanded once from the folder snapshot. */
    std::vector<juce::String> targets;
    /** Per listed file: the file this download put in place there, its size,
        CRC-32C and date set and checked (unknown for the others). */
    std::vector<platform::FileIdentity> placedByDownload;
    /** Per listed file: the bytes its transfer under way has received into
        its partial file (0 when none is under way), and their sum. */
    std::vector<juce::int64> partialBytes;
    juce::int64 partialBytesTotal = 0;

    /** Download thread: when each waiting transfer (or the list) is tried again. */
    std::map<size_t, double> retryDue;

    juce::CriticalSection interruptLock;
    juce::WaitableEvent retryWake;
    Tamsor::MultiplexedCurl* runningTransfers = nullptr;
    Tamsor::CurlInputStream* runningRequest = nullptr;

    JUCE_DECLARE_NON_COPYABLE (DownloadJob)
};

/** The self-update check that opens each run of downloads. */
class ProductManager::UpdateHalvaneJob : public juce::ThreadPoolJob
{
public:
    explicit UpdateHalvaneJob (ProductManager& manager);
    JobStatus runJob() override;

private:
    ProductManager& manager;
};
