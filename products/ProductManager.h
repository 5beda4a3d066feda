#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "Product.h"
#include "DownloadQueue.h"
#include "FileCheck.h"
#include "ContentFolders.h"
#include "DamageMarks.h"
#include "FolderMap.h"
#include "ListedPaths.h"
#include "FirstRunScheduler.h"
#include "ProductNotes.h"
#include "ProductTable.h"
#include "UninstallReport.h"
#include "modules/Network/DownloadManager.h"
#include "modules/core/GlobalNotifications.h"
#include "modules/platform/Platform.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class StatusSweep;

namespace Tamsor
{
    class JsonFile;
    class ServerLogin;
    class MultiplexedCurl;
}

/** The central object of product management: the product table, the family
    folders and placeholders, the download and verify queue, the background
    pools and the listeners that the views learn every change through. */
class ProductManager : public juce::ActionBroadcaster,
                       public juce::AsyncUpdater
{
public:
    enum class Task : int { moveContent = 0, moveUserFiles = 1 };
    /** removing: every file of a content move is at its new place and the
        new place is stored; the old folder is being removed (the value is
        the share removed). waiting: a content move was asked for while the
        start puts right what an earlier move left; it begins (started) once
        that has ended. writing: what the move copied is all there, and the
        move waits until its drive has it (for a content move,
        getContentMoveWritingDrive names it) before anything of the old place
        goes and, for a content move, before it stores the new place.
        finished comes last, once the move has ended: its step reads none,
        and what a move that did not complete made is gone. */
    enum class State : int { started = 0, progress = 1, finished = 2, removing = 3, waiting = 4, writing = 5 };

    /** Notification target. Every call arrives on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void familyAdded (const juce::String& family)              { juce::ignoreUnused (family); }
        virtual void foldersChanged()                                       {}
        virtual void productsChanged()                                      {}
        virtual void stateUpdate (int productId)                            { juce::ignoreUnused (productId); }
        virtual void fileListUpdated (int productId)                        { juce::ignoreUnused (productId); }
        virtual void progressUpdate (int productId)                         { juce::ignoreUnused (productId); }
        virtual void queueSizeChange (int queueSize)                        { juce::ignoreUnused (queueSize); }
        virtual void error (const juce::String& message)                    { juce::ignoreUnused (message); }
        /** What the user is told that is no error (something put right,
            something to look at), under a title of its own. */
        virtual void note (const juce::String& title, const juce::String& message)   { juce::ignoreUnused (title, message); }
        virtual void taskState (Task task, State state, float progress)     { juce::ignoreUnused (task, state, progress); }
        /** Message thread: a content move, or the start's clean-up of one,
            has ended its walk of the family's library (isLibraryBeingWalked). */
        virtual void libraryWalkEnded (const juce::String& family)         { juce::ignoreUnused (family); }
    };

    /** One queue entry: a product of the table and what to do with it. */
    using QueueItem = product::DownloadQueue::Entry;

    /** What is remembered of a product between runs. */
    using LastKnownState = product::LastKnownState;

    /** A drive content may go to: its "Tamsor" folder and the bytes free there. */
    using ContentDrive = std::pair<juce::String, juce::int64>;

    ProductManager (Tamsor::ServerLogin& serverLogin, Tamsor::JsonFile& appSettings);
    ~ProductManager() override;

    //==========================================================================
    // Listeners and notifications
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    void sendStateUpdate (int productId);
    void sendFileListUpdated (int productId);
    void sendProgressUpdate (int productId);
    void sendQueueSizeChange (int queueSize);
    void sendError (const juce::String& message);
    void sendNote (const juce::String& title, const juce::String& message);
    void sendTaskState (Task task, State state, float progress);

    //==========================================================================
    // Product table
    product::Instance& getProduct (int productId);
    bool hasProduct (int productId) const;
    product::Instance& addProduct (product::Instance&& instance);
    const std::vector<int>& getProductIds() const noexcept       { return table.getIds(); }
    const std::vector<juce::String>& getFamilies() const noexcept { return table.getFamilies(); }
    juce::int64 getInstalledSize (const juce::String& family) const;
    bool canUninstall (int productId) const;
    void applyFilter (juce::String searchText, int mode);

    //==========================================================================
    // Queue inspection (any thread)
    int getQueueSize() const;
    int getQueueIndex (int productId) const;
    bool isQueuedForVerify (int productId) const;
    /** The product ids of the queue entries, in queue order. */
    std::vector<int> getQueuedProductIds() const;
    /** Any thread: whether work that requests started has not ended yet: a
        queue entry (a download, a verification), an installer queued or
        running, the verification posted after an installer run (and the
        content migrations posted before it), a verification running without
        a queue entry until its end has been handled on the message thread,
        or a request waiting for a product's state or for the clean-ups of
        interrupted downloads. Cheap: counters and the
        queue's and installer pool's own locks. */
    bool hasWorkUnderWay() const;
    /** Any thread. Why the last installer run of the product failed, when
        it was stopped at its time limit ("its installer did not end within
        30 minutes"); empty otherwise, and again once another run of it
        begins. */
    juce::String getInstallerProblem (int productId);
    /** Any thread. Why the product's last download was refused or failed
        for want of room ("not enough free space on <mount point>"); empty
        once it enters the queue again. */
    juce::String getSpaceProblem (int productId);

    //==========================================================================
    // Options and control (message thread)
    void setAutoUpdate (bool on)       { autoUpdate = on; }
    void setNotifications (bool on)    { notifications = on; }
    bool getAutoUpdate() const noexcept      { return autoUpdate; }
    bool getNotifications() const noexcept   { return notifications; }
    /** The waits between attempts of downloads and file lists (set before
        a download starts; tests shorten them). */
    void setRetryBackoff (const Tamsor::RetryBackoff& b)   { retryBackoff = b; }
    const Tamsor::RetryBackoff& getRetryBackoff() const noexcept   { return retryBackoff; }
    void stopAll();
    void reset();
    void refreshProducts();

    /** A catalogue was parsed since construction or the last reset. */
    bool isCatalogueLoaded() const noexcept    { return catalogueLoaded; }

    //==========================================================================
    // Family folders and placeholders
    juce::String expandPlaceholders (const juce::String& path) const;
    /** Any thread: a copy of the placeholders and the VST2 folder as they are now. */
    FolderMap getFolderSnapshot() const;
    static juce::File getUserFolder (const juce::String& family);
    juce::String getFamilyFolder (const juce::String& family) const;
    static juce::String getLibraryFolder (const juce::String& family);
    juce::File getDefaultLibraryFolder (const juce::String& family, bool besideOthers) const;
    void setLibraryFolder (const juce::String& family, const juce::File& folder, bool createFolders);
    void setVst2Folder (const juce::File& folder, bool movePlugins);
    /** The VST2 folder in force (the setting, else the default). */
    juce::File getVst2Folder() const   { return getVst2FolderFile(); }
    /** Makes root the user-content root: each family's user folder becomes
        root / family lower-cased. Without moveFiles (the stored root handed
        over at a start) that happens at once, except that a move of an
        earlier run not ended yet decides the root, and a family whose files
        are still on their way keeps naming its old folder until the move's
        job has brought them. With moveFiles, a MoveUserFolderJob on the
        maintenance thread (Task::moveUserFiles reports it) first looks at
        what moves: when the files cross drives and the new root's drive has
        no room for them (counted as that drive stores them) the move is
        refused with an error and nothing changes; else the move is written
        down (getUserFolderMoveJournal), then the root is made the one in
        force and stored as the application setting "/userpath" (the caller
        stores nothing), and each family's files move, its new folder stored
        once they are all there. A family any of whose files did not move
        keeps its old folder and stays written down (one error says which
        files stayed and why; the next start, or the next move asked for,
        tries again). A move that a kill or a quit cuts short is finished at
        the next start; a move an earlier run left is finished before this
        one, and moves asked for meanwhile follow in turn. chosenDrive: the
        drive the user chose the root on, as it was marked when the choice
        was offered; where it is valid the move makes the root and its
        folders on that drive only, and refuses a root that is no longer on
        it before anything changes. */
    void setUserFolder (const juce::File& root, bool moveFiles, const platform::DriveMark& chosenDrive = {});
    /** A folder of the user's files on a drive that is not there: the
        family, the folder, the drive's mount point, and whether the folder
        is a place of a user folder move that waits for that drive. */
    struct UserFilesAway
    {
        juce::String family;
        juce::File folder;
        juce::String mountPoint;
        bool waiting = false;
    };
    /** Message thread: the folders a move of the user folder would take
        files from while their drive is not there: each family's folder in
        force whose drive has gone (userFolderDriveGone), and each place of
        a move the journal lists that waits for its drive. A move (Move,
        Default) asked while there are any moves nothing unless the user
        says so: setUserFolder (root, true) refuses it, naming them. */
    std::vector<UserFilesAway> getUserFilesAway (const juce::File& newRoot = {});
    /** (newRoot: a family whose folder is already newRoot / family, which
        such a move leaves alone, is not named.) */
    /** Message thread: setUserFolder (root, true) that goes on without the
        files getUserFilesAway names: what can be reached moves, each
        family's setting names its new folder, the moves waiting for a drive
        of those families end (their journal entries go), the files on the
        absent drive stay where they are, and the log and a note name every
        folder on that drive that now holds files no setting names. */
    void moveUserFolderWithoutFilesAway (const juce::File& root, const platform::DriveMark& chosenDrive = {});
    /** Message thread: the folders that hold files no setting names once
        the user folder move's wait for a drive is let go; empty when no
        move waits for a drive. */
    std::vector<UserFilesAway> getUserFolderMoveWaitFolders();
    /** Message thread: lets go of the user folder move's wait for a drive
        that is not there (the work is the maintenance thread's). Each
        family whose move waits ends it: its setting names the folder its
        files can be reached in (the new one where the old folder's drive is
        gone; the old one where the new root's drive is gone, the root then
        going back to the old root, and a family already moved there getting
        its folder below the old root); its entry leaves the journal, which
        goes with the last one, so no start and no unattended run waits or
        fails for it again. The log names each folder left on the absent
        drive, and a note tells the user. The drive plugged in again later is
        an ordinary drive: nothing is brought from it or removed from it. */
    void letGoUserFolderMoveWait();

    /** True while a move of the user folder still has files of the family
        to bring: its settings name its old folder until then. */
    bool isUserFolderMovePending (const juce::String& family);
    /** Any thread: what the maintenance thread still moves or puts right of
        folders, in words ("the user folder's move", "the clean-up of a
        library move that an earlier run did not end"), while its job is
        queued or running; empty when none is. */
    juce::StringArray getStartMovesUnderWay() const;
    /** What of those moves a record still lists (a stop, files that did not
        move, a drive that is not there), each in words with the way on;
        empty when they are done. */
    juce::StringArray getStartMovesLeftUnfinished();
    /** <data folder>/user-folder-move.json: the moves of user files not
        ended yet (the new root; per family still to move, its old and new
        folder, whether the old one is swept afterwards, and the drives the
        old folder and the new root were on when the move was written down). */
    static juce::File getUserFolderMoveJournal();
    /** The user-content root in force (the last one set), or the empty file. */
    juce::File getUserRoot() const     { return juce::File::isAbsolutePath (userRoot) ? juce::File (userRoot) : juce::File(); }
    /** False when the family cannot have folders (its name cannot be a
        folder name, or they cannot be made): it is then left out, logged and
        listed in getFailedFamilies, and every other family goes on. */
    bool addFamily (const juce::String& family);
    /** Why the family's own folders (its settings and user folder, its
        default library folder's name) cannot be made; empty when they can. */
    static juce::String familyFolderProblem (const juce::String& family);
    /** The families of the last catalogue that cannot be shown (a name that
        cannot be a folder name, folders that could not be made), each with
        the reason in words for the user. */
    const std::vector<std::pair<juce::String, juce::String>>& getFailedFamilies() const noexcept   { return failedFamilies; }
    bool isDeepVerified (const juce::String& family);
    void setDeepVerified (const juce::String& family);
    /** Whether the library folder and its content sub-folders may be
        written (canWriteToFolder of each; one that is missing by the
        folder's). Nothing is made or left in them, and none changes its
        date: any thread may ask, also while a move walks the library. */
    static bool isFolderWritable (const juce::File& folder);

    /** The family settings file shared with the plug-ins:
        <public documents>/Tamsor/<family lower-cased>/settings.json; the empty
        file for a family name that cannot be a folder name. */
    static juce::File getFamilySettingsFile (const juce::String& family);

    /** True when the family name can stand as one folder name (no separators,
        not "." or "..", not empty) and its placeholder is no other folder's
        (not "tmp" or "app" in any letter case). Names from the catalogue, and
        every product's "FAMILY", are checked with it before they become paths. */
    static bool isUsableFamilyName (const juce::String& family);
    /** Why the family name cannot stand as a folder name, in words for the
        user ("its name holds "/", ..."); empty when isUsableFamilyName. */
    static juce::String familyNameProblem (const juce::String& family);

    //==========================================================================
    // Content drives
    static std::vector<ContentDrive> getContentDrives();
    /** The content drives of a given drive list. */
    static std::vector<ContentDrive> getContentDrives (const std::vector<platform::Drive>& drives);
    static bool isOnAvailableDrive (const juce::File& path);
    bool createContentFolders (bool noElevation);
    /** createContentFolders (without waiting) on the maintenance thread:
        nothing of it, the write probes above all, runs on the message thread. */
    void createContentFoldersInBackground();

    //==========================================================================
    // Verification
    void verify (int productId, bool deep, bool updateRequirements);

    //==========================================================================
    // File lists and verification
    /** Parses a product file list on the calling thread and hands it to the
        message thread, which replaces the product's list. False (nothing
        changes) for an empty text or one that is not a JSON object. */
    bool updateFileList (product::Instance& product, const juce::String& json, bool fromCache = false);
    void loadCachedFileList (product::Instance& product);
    /** The cache file of a product's list: <data folder>/cache/products/<id>.json. */
    static juce::File getCachedFileListFile (int productId);
    /** Held by every writer and reader of a "cache/products/<id>.json" file
        (the metadata cache, the download job, the cached-list load). */
    juce::CriticalSection& getCacheFileLock() noexcept   { return cacheFileLock; }
    /** Checks the product's files against the disk (not on the message thread).
        placedByDownload (one per listed file; unknown for a file the download
        did not put in place) names the files a download checked for size and
        CRC-32C as they were written, dated and put in place moments ago: a
        quick check takes each as intact when it is still that file, and reads
        the content of one that something wrote over since. Two listed files
        that are one file on disk are never both intact (CheckTotals::sameFile,
        logged by name). The folders are read while the message thread stands
        still, unless a copy of them is given (then nothing waits for it
        before the stale-file cleanup). With the copy, onDisk (made from it)
        may carry the real folders that checks of other products in the same
        job have already worked out. */
    product::CheckTotals checkProductFiles (product::Instance& product, bool deep, bool quiet,
                                            const std::function<bool()>& shouldAbort,
                                            const std::vector<platform::FileIdentity>* placedByDownload = nullptr,
                                            const FolderMap* folderCopy = nullptr,
                                            FolderMap::PlaceCheck* onDisk = nullptr);

    /** What is said of two NAMEs whose places on disk are one file. */
    static juce::String sameFileText (const std::string& first, const std::string& second);

    /** Any thread: the NAMEs of the product's files that a deep verification
        found damaged (their content differs from the list's CRC-32C, or could
        not be read) and that nothing has put right since. A quick check, which
        reads no content, counts them as damaged still, so a download fetches
        them again; a download that puts one in place whole, or a deep check
        that finds it intact, lets it go. Kept in "lastKnownState.json", which
        is written soon after each change (product::DamageMarks). */
    std::set<std::string> getDamagedFiles (int productId) const;

    class UpdateFileListJob;
    class VerifyJob;

    //==========================================================================
    // Content folders and content moves
    /** Message thread. Whether the family's library folder is there and
        may be written (isFolderWritable). While a move or the start's
        clean-up walks the library it is not tried on disk: the last answer
        for that folder stands (for one not asked about before: whether it
        is there), and the next call once the walk has ended tries again. */
    bool isFamilyFolderWritable (const juce::String& family);
    FolderCheckResult checkRelocatedFolders();
    FolderCheckResult checkContentDrives();
    bool verifyContentFolders();
    /** madeFrom: the outermost folder made for the destination (empty when
        it stood already), taken away again when the move does not end.
        chosenDrive: the drive the user chose, as it was marked when the
        choice was offered; where it is valid, a destination that is not on
        it is refused before anything is copied, made or stored, and the
        move writes to that drive only. */
    void moveContent (const juce::String& family, const juce::File& destination, const juce::File& madeFrom = {},
                      const platform::DriveMark& chosenDrive = {});
    /** "The drive at <mount point> is no longer available": a drive the user
        chose that is not mounted where it was any more. */
    static juce::String chosenDriveGoneText (const juce::String& mountPoint);
    /** The files below folder (partial files not counted); a walk told to
        stop (stop returns true, asked between entries) ends at once with
        what it has counted so far. bytes, when given, gets their sizes'
        total. */
    static juce::int64 countFiles (const juce::File& folder, const std::function<bool()>& stop = {},
                                   juce::int64* bytes = nullptr);
    /** One walk of a library that is to be copied to another drive: its
        files and their bytes as countFiles counts them, and the room a copy
        of everything below it takes on a drive of that layout
        (platform::getDriveLayout of the destination), as the drive stores
        it (platform::measureTree: files in whole units, each folder as that
        file system lays out its entries, what links lead to, partial files
        too). */
    static platform::TreeMeasure measureLibrary (const juce::File& folder, const platform::DriveLayout& drive,
                                                 const std::function<bool()>& stop = {});
    static juce::int64 getFolderSize (const juce::File& folder);

    /** Any thread. The mount point of the drive the family's library folder
        was on when it was last seen, when that drive has gone since
        (unmounted, unplugged: platform::driveHasGone); empty while it is
        there, or when the folder was never seen. The folder is looked at
        where it really lies (a library linked from elsewhere is on the drive
        the link leads to), and its drive remembered on the first call that
        finds it: for the run, and beside the folder in the family settings
        ("/library_drive"), so that a drive that went before a start is known
        as gone too, not taken for a folder that is missing (nor for the
        empty folder its mount point leaves). A library that is there although
        that drive went (its content put back at the same place) is used and
        its drive marked afresh; a library folder that is a link leading
        nowhere is a gone drive, named by the nearest folder on its way. */
    juce::String libraryDriveGone (const juce::String& family);
    /** Any thread: the mount point of the drive that the family settings
        remember for folder ("/library_drive", written for the folder its
        setting names) when that drive has gone since; empty while it is
        there, or when none is remembered for that folder. Unlike
        libraryDriveGone it needs no family of the catalogue. */
    static juce::String rememberedDriveGone (const juce::String& family, const juce::File& folder);
    /** Message thread (or under its lock): the mount point of the drive the
        family's user folder was last found on, when that drive is not there
        now (platform::driveHasGone); empty otherwise. The drive is
        remembered beside the folder in the family settings
        ("/user_folder_drive") whenever the folder (or the root that holds
        it) is found, so that a drive that went before a start is known:
        nothing is made or moved into the empty place it leaves. The log
        says so once a run for each family. */
    juce::String userFolderDriveGone (const juce::String& family);
    /** "The drive of the user folder is no longer available: <mount point>" */
    static juce::String userFolderDriveGoneText (const juce::String& mountPoint);
    /** "The drive of <family> library is no longer available: <mount point>" */
    static juce::String driveGoneText (const juce::String& family, const juce::String& mountPoint);
    /** Any thread. Says that the family's library drive has gone and stops
        the queued downloads and checks of the family's products: said once
        for all of them (false when it was said already), and again only for
        work asked for after they have stopped. */
    bool reportLibraryDriveGone (const juce::String& family, const juce::String& mountPoint);

    /** What a move of the family's library (Move, Default) would leave on
        a drive that is not there: the folder in force, when its drive has
        gone (libraryDriveGone), and the records of the family's moves that
        wait for a drive of their own places (finishInterruptedContentMove
        keeps them while it is away). */
    struct LibraryDriveAway
    {
        juce::String mountPoint;            // the drive that is away (the first found); empty when none is
        juce::File folderInForce;           // the folder the setting names, when its drive is away
        std::vector<juce::File> records;    // the records that wait for a drive
        juce::StringArray recordFolders;    // their places that the setting does not name
        juce::StringArray recordDrives;     // the mount points they wait for
        /** A waiting record's place is the folder in force: once its drive
            is back, the start that finishes the record brings into the
            library what it lacks of that folder's files. */
        bool recordHoldsFolderInForce = false;

        bool isAway() const noexcept   { return mountPoint.isNotEmpty(); }
        /** Every folder that holds files no setting names once the library's
            setting names newFolder (and, withRecords, its waiting records are
            let go), each once, newFolder itself left out. */
        juce::StringArray strandedFolders (const juce::File& newFolder, bool withRecords) const;
    };
    /** Message thread: what is away for a move of the family's library now
        (reads the first line of each move record, nothing more). */
    LibraryDriveAway getLibraryDriveAway (const juce::String& family);

    /** A library whose setting changed (or is about to) while a drive of its
        files is away, and its new folder. */
    struct LibraryLeftBehind
    {
        juce::String family;
        LibraryDriveAway away;
        juce::File newFolder;
        bool changed = true;   // the setting names newFolder instead of the folder in force
        juce::File movingTo;   // where the library is being moved from newFolder (none: it stays there)
    };
    /** Message thread. Says what the changes left on drives that are away:
        with letGoWaits, the records of those families' moves that wait for
        a drive end first (on the maintenance thread, each logged with its
        folders; a stop or reload does not drop this); then the log names
        every folder on such a drive that now holds files no setting names,
        and one note (contentMoveNoteTitle) says so. done runs on the message
        thread once that is said (also when there was nothing to say). */
    void leaveLibrariesOnAbsentDrives (const std::vector<LibraryLeftBehind>& left, bool letGoWaits,
                                       std::function<void()> done = {});
    /** Message thread: the user lets go of the family's move records that
        wait for a drive which is not there: they end (removed), the log and
        a note name the folders they leave with files no setting names, and
        that drive, plugged in again, is an ordinary drive (nothing is brought
        from it or removed from it). No start and no unattended run waits for
        them any more. done as for leaveLibrariesOnAbsentDrives. */
    void letGoContentMoveWait (const juce::String& family, std::function<void()> done = {});
    /** "A move of the <family> library waits for the drive at <mount point>" */
    static juce::String contentMoveWaitText (const juce::String& family, const juce::String& mountPoint);
    class LetGoContentMoveWaitJob;

    class VerifyContentFolderJob;
    class MoveContentFolderJob;
    class MoveUserFolderJob;

    /** Where a content move is: copying its files (a stop then undoes it),
        completing (every file is in place at the destination: the new folder
        is stored, then the old one removed), waiting (asked for, and queued
        behind the start's clean-up of an earlier move: a stop then means it
        never begins), or no move under way. */
    enum class ContentMoveStep { none, copying, completing, waiting };
    /** Any thread. */
    ContentMoveStep getContentMoveStep() const noexcept;
    /** Any thread. True while a content move of the family, or the start's
        clean-up of a move of it that did not end, walks its library (from
        the move's count of the files to the old folder's removal). The
        listeners hear libraryWalkEnded once it has ended. */
    bool isLibraryBeingWalked (const juce::String& family) const;
    /** Message thread, when the program is to end during a content move:
        one that is still copying is told to stop (it removes what it copied,
        and the library stays where it was) and copying is answered; one that
        has every file in place stores its new place if it has not yet,
        stops removing the old folder (what is left of it goes at the next
        start) and ends at once (its end comes as the task state finished),
        and completing is answered; one that waits for the start's clean-up
        is told not to begin (nothing is copied) and waiting is answered;
        none when no move is under way. Which step it is is settled here
        once: a move does not begin, nor complete, after a stop it was told
        here. */
    ContentMoveStep stopContentMoveForQuit();
    /** Any thread: the mount point of the drive the last content move wrote
        its copy to when it told the task state writing (empty before). */
    juce::String getContentMoveWritingDrive() const;

    /** What a content move that an earlier run did not end left, finished
        (on the calling thread, never the message thread): the library stays
        at the place its setting names, and what the move made or left at
        the other place goes (nothing that a setting names, nothing the move
        neither made nor moved). A setting that names neither place as the
        record expects (it was reset, or the library moved on meanwhile)
        names the library all the same: what the place that was a whole
        library holds that it lacks is brought into it first, then both
        places go where it holds the same, and the user is told once what
        came back and what stays where. Every record is done, the oldest
        first. One whose places' drives (or the library's) are not there is
        kept for a later start (atStart) or kept aside beside the record of
        the move about to begin (otherwise). False when stop ended it before
        the end (the record stays). */
    bool finishInterruptedContentMove (bool atStart, const std::function<bool()>& stop);
    /** The title of the note that tells of records finished (the window's
        move dialogs have it too). */
    static constexpr const char* contentMoveNoteTitle = "Move Content";
    /** One record of those; lastRecord: the status checks may go on once
        its renames are undone (and what it brings is in the library). What
        the user is to be told of it goes into told, a paragraph a record:
        into noted instead when the record is finished (no error). */
    bool finishInterruptedContentMove (const juce::File& record, bool atStart, bool lastRecord, const std::function<bool()>& stop,
                                       juce::StringArray& told, juce::StringArray& noted);
    class FinishInterruptedMoveJob;

    /** Any thread: when the family is the flagship and its registry value
        "ContentPath" names another folder than its settings' library
        folder, the value is set to that folder (and logged). */
    void keepContentPathWithSetting (const juce::String& family);
    // Held while the registry value is compared with the setting or written.
    std::mutex contentPathLock;

    //==========================================================================
    // Maintenance work named by the catalogue
    void addAutoDownload (const juce::String& destination, const juce::String& url);
    void runAutoDownload (const juce::String& destination, const juce::String& url);
    void deleteFiles (const juce::StringArray& paths);

    // Flagship content migration, factory content cleanup and renames
    void moveUserContent (int productId);
    void mergeContent (int productId);
    void convertFxPresets (int productId);
    void convertTranceGatePresets (int productId);
    void renameContent (const juce::String& oldPath, const juce::String& newPath);
    static void cleanupVarnelContent (const juce::String& presetsFolder);
    static void copyFolderContents (const juce::File& folder);
    /** The conversions of one folder; nothing that mayTouch (when given)
        refuses is read, moved or deleted, each place asked once. */
    static void convertFxPresetFolder (const std::map<juce::String, juce::String>& modulePrefixes,
                                       const juce::StringArray& moduleExtensions,
                                       const juce::File& folder, const juce::String& subPath,
                                       const std::function<bool (const juce::File&)>& mayTouch = {});
    static void convertTranceGatePresetFolder (const juce::File& folder, const juce::String& subPath,
                                               const std::function<bool (const juce::File&)>& mayTouch = {});

    // First run and automatic updates
    void triggerFirstRunOrAutoUpdates();
    void beginPendingTask();
    /** Ends a pending task; the last one decides again unless decide is false. */
    void endPendingTask (bool decide = true);
    void runAutoUpdates();
    /** True while a first-run job of the family is queued or running. */
    bool hasFirstRunJob (const juce::String& family) const;

    class CleanupVarnelContentJob;
    class FirstRunJob;
    class TriggerAutoUpdatesJob;

    //==========================================================================
    // Product states found out in the background (message thread)

    /** The sweep that finds out every product's status after a catalogue
        load (it registers itself; nullptr when there is none). */
    void setStatusSweep (StatusSweep* sweep) noexcept   { statusSweep = sweep; }
    StatusSweep* getStatusSweep() const noexcept          { return statusSweep; }

    /** True while the product's status is still being found out. */
    bool isStatusPending (int productId) const;

    /** Asks the sweep for the product's status first (again, when its file
        list could not be had); one that still cannot be had is reported
        (sendError, with the reason and the way on). False when no status
        can come. */
    bool requestStatus (int productId);

    /** True when the product's card offers to try again (its RETRY pill, the
        plug-in header's "Try again"): it is idle, has no state and none on
        its way, because its file list could not be had (statusProblem says
        why). Message thread. */
    bool offersStateRetry (int productId);

    /** A request for a product whose status is not known yet: when a status
        is on its way, the action waits for it (what says what it does, for
        the report when none comes); otherwise the product is reported.
        True when the action waits. When no status comes, ifNone (when
        given) is called in place of the report (the log line stays). */
    bool waitForStatus (int productId, const juce::String& what, std::function<void()> action,
                        std::function<void()> ifNone = {});

    /** Called by the sweep when a product got its status or cannot have
        one: what was asked of it meanwhile is done now, or reported. */
    void statusSettled (int productId);

    /** Called by the sweep when a download or verification took a product
        over (its status comes with that job's end): an uninstall that waits
        for the lists on their way may go on. */
    void statusHandedOver (int productId);

    /** A product for checkInBulk. */
    struct BulkCheckItem
    {
        int productId = 0;
        // The cached list counts only when its "last_modification" is the
        // catalogue's; false for a list fetched moments ago.
        bool compareMark = true;
    };

    /** What checkInBulk found of one product. */
    struct BulkCheckResult
    {
        enum class Outcome
        {
            checked,        // status, progress and list hold the answer
            listMissing,    // no cached list, or an unreadable one (kept aside)
            listStale,      // the cached list is not the catalogue's
            driveGone       // the list is the product's, but its library drive has gone: no status (problem says so)
        };

        int productId = 0;
        Outcome outcome = Outcome::checked;
        juce::String problem;
        product::Status status = product::Status::unknown;
        double progress = 0.0;
        std::shared_ptr<product::ParsedFileList> list;   // files marked ok as found
    };

    /** Message thread. Queues one job on the status checks' thread (which
        waits while a job holds libraryRewrite) that reads the cached file
        list of each product and checks its files against the disk quickly,
        as verify() does, but on a copy: the products' records
        are not touched off the message thread, and nothing waits for the
        message thread meanwhile. done gets every result at once, on the
        message thread; it is never called when the pools are emptied before
        the job ends. */
    void checkInBulk (std::vector<BulkCheckItem> items, std::function<void (std::vector<BulkCheckResult>)> done);

    enum class BulkCheckTaken
    {
        taken,      // the list and status are the product's now (listeners told of the list)
        busy,       // a download or queue entry has the product: its end tells
        later,      // a check is reading the product's list: try again a little later
        gone        // no such product
    };

    /** Message thread: puts a checked result of checkInBulk on its product.
        The caller sends the state update. */
    BulkCheckTaken takeBulkCheckResult (BulkCheckResult& result);

    class BulkCheckJob;

    //==========================================================================
    // Download queue (message thread unless noted)

    /** What the "Install All?" question tells about a family's missing expansions. */
    struct UninstalledExpansions
    {
        int count = 0;
        juce::int64 totalBytes = 0;
    };

    /** Running sums over one product's files during its download. */
    struct DownloadTotals
    {
        int fileCount = 0;
        int filesDone = 0;
        juce::int64 bytesTotal = 0;
        juce::int64 bytesNow = 0;
    };

    void download (int productId, bool installAllExpansions);
    bool hasEnoughSpace (int productId);
    UninstalledExpansions getUninstalledExpansions (int productId) const;
    void cancelDownload (int productId, bool deletePartial);
    void cancelAll (bool deletePartial);
    /** Message thread: the end of a download. With a ticket, only that queue
        entry is removed, and the product is left to any newer entry. */
    void downloadFinished (int productId, bool cancelled, bool deleteAfter, juce::uint32 ticket = 0);

    /** Download thread: reports the product's progress from the running totals. */
    void updateDownloadProgress (product::Instance& product, const DownloadTotals& totals);
    void showDownloadToast();

    /** The toast text for the names of finished downloads (empty for none). */
    static juce::String getDownloadToastText (const juce::StringArray& names);

    bool hasDownloadsQueued() const;
    bool isInstallerQueued() const;
    juce::int64 getQueueTotalBytes() const;
    juce::int64 getQueueDownloadedBytes() const;
    int getQueueFileCount() const;
    int getQueueFinishedFileCount() const;

    /** Any thread. */
    double getDownloadSpeed() const noexcept   { return downloadSpeed.load(); }
    /** Any thread: while the running download waits to try a transfer or
        its file list again (nothing has arrived since it failed), when the
        next attempt is due, in milliseconds on the clock of
        juce::Time::getMillisecondCounterHiRes; 0 while bytes move or nothing
        waits. The download thread sets it (0 again with the first bytes that
        arrive). */
    double getRetryWaitUntil() const noexcept   { return retryWaitUntil.load(); }
    void setRetryWaitUntil (double dueMs) noexcept   { retryWaitUntil = dueMs; }
    bool isStopPending() const noexcept        { return stopPending; }
    void setStopPending()                      { stopPending = true; }
    void clearStopPending()                    { stopPending = false; }

    // Installer runs and product deletion
    void startInstaller (const juce::File& installer, int productId);
    /** Uninstalls the product. One whose own file list is not known is left
        as it is, and the user is told (nothing may be deleted that is not
        known to be its own). One asked for while product file lists are still
        on their way waits for them (isUninstallWaiting). False when the
        product is left as it is. */
    bool deleteProduct (int productId);
    /** Uninstalls several products as one command ("Uninstall All"): each as
        deleteProduct does, and what could not be uninstalled is told in one
        error once every one of them has ended. */
    void deleteProducts (const std::vector<int>& productIds);
    /** Message thread: true while the product's uninstall waits for the file
        lists on their way (its card shows it). */
    bool isUninstallWaiting (int productId) const;

    //==========================================================================
    // Plug-in checks: whether a plug-in of a family runs in some host.

    /** Blocking; never on the message thread (the answer arrives there).
        Takes about 150 ms, longer while another check's question is out. */
    bool isPluginRunning (const juce::String& family);
    /** Returns at once; the callback gets the answer on the message thread. */
    void isPluginRunning (const juce::String& family, std::function<void (bool)> callback);
    /** Returns at once; the callback gets the first family (sorted order)
        whose plug-in runs and true, or an empty name and false. */
    void isAnyPluginRunning (std::function<void (const juce::String&, bool)> callback);

    /** The display name without trailing digits other than 8, a blank, the version. */
    static juce::String getInstallLabel (const juce::String& displayName, const juce::String& version);

    /** Lets the queued maintenance work finish, then asks the application to quit. */
    void quit();

    class StartInstallerJob;
    class DeleteProductJob;
    class DeleteFilesJob;
    class QuitJob;

    class DownloadJob;
    class UpdateHalvaneJob;

    /** What a catalogue reply holds, read without acting on any of it. */
    struct Catalogue
    {
        struct Family
        {
            juce::String name;
            std::vector<product::Instance> products;
        };
        std::vector<Family> families;                                     // in catalogue order, each id once
        std::vector<std::pair<juce::String, juce::String>> autoDownloads;  // destination, address
        juce::StringArray deleteList;
        std::vector<std::pair<juce::String, juce::String>> renames;        // old path, new path
        juce::StringArray problems;                                        // lines to log at level err
    };

    /** Reads a parsed catalogue; a root that is no object gives an empty one. */
    static Catalogue readCatalogue (const juce::var& root);

    //==========================================================================
    /** Set by the application shell for an unattended install. */
    bool unattended = false;

    /** True after a catalogue load that found no family; false after
        construction and after reset(). */
    bool noProducts = false;

    /** Start of the current download run; the progress texts read it. */
    juce::Time queueStartTime;

private:
    friend struct ProductManagerTestAccess;
    friend struct DownloadTestAccess;
    friend struct InstallerTestAccess;

    void handleAsyncUpdate() override;
    /** Message thread: a catalogue reply. Its text is parsed and read on
        the catalogue reader's thread; the message thread only takes the
        result (applyCatalogue), unless a reset or stopAll came meanwhile. */
    void handleCatalogueReply (Tamsor::DownloadManager::DownloadResult result);
    /** Message thread: acts on a catalogue read from a reply. */
    void applyCatalogue (Catalogue catalogue);
    static product::Instance parseProduct (const juce::var& object);
    void writeLastKnownState();
    void readLastKnownState();
    void moveOldUserFiles();
    void resetPlaceholders();
    void setPlaceholder (const juce::String& token, const juce::String& folder);
    void removeAllJobs();
    /** Removes every job and waits for as long as one takes to stop: after
        it no job holds a record of the table or a member of the manager. */
    void removeAllJobsAndWait();
    static void cleanUpOldUserFolder (const juce::File& oldFolder);

    /** One family's user files to move: from its old folder to its new one;
        sweep: the old folder is one this program made (below the root it
        used), emptied folders there go afterwards. fromEarlierRun: read from
        a journal a run before this one left. */
    struct UserFolderMove
    {
        juce::String family;
        juce::File from, to;
        bool sweep = false;
        bool fromEarlierRun = false;
        /** The drives of from and of the root to lies in, when the move was
            written down: nothing of the move is done while either is gone
            (a journal written before they were kept has none). */
        platform::DriveMark fromDrive, toDrive;

        bool isSameMove (const UserFolderMove& other) const;
    };
    // The moves of user files not ended yet, in the order they are done
    // (a family may have two: an earlier run's, then a new one), and the
    // root they lead to; what the journal file holds. Guarded by
    // userMoveLock, which is never held while waiting for the disk or the
    // message thread.
    juce::CriticalSection userMoveLock;
    std::vector<UserFolderMove> userMoves;
    juce::String userMoveRoot;
    bool userMovesLoaded = false;
    // Roots asked for (setUserFolder with moveFiles) that the job has not
    // looked at yet, in the order asked; whether a MoveUserFolderJob is
    // queued or running (it takes every root asked for before it ends); and,
    // per family the journal still lists, why its move did not end in this
    // run (files that did not move, a drive that is not there). Under
    // userMoveLock.
    std::vector<juce::File> userRootsAsked;
    // The roots asked for (their full paths) whose move goes on without the
    // files on drives that are not there; and whether the user let go of the
    // waits for a drive (done by the job). Under userMoveLock.
    std::set<juce::String> userRootsLeavingFilesAway;
    bool userMoveLetGoAsked = false;
    bool userMoveJobQueued = false;
    platform::DriveMark userMoveRootDrive;   // the drive of userMoveRoot when the move to it was written down
    // The drive the user chose each root asked for on (by the root's full
    // path), where the page knew it. Under userMoveLock.
    std::map<juce::String, platform::DriveMark> userRootDrivesChosen;
    std::map<juce::String, juce::String> userMovesLeftWhy;
    /** Under userMoveLock: queues a MoveUserFolderJob unless one is queued or running. */
    void queueUserMoveJob();
    /** Under userMoveLock: the mount point of a drive the journal marks
        (the new root's, an old folder's), or that a family's user folder
        was last found on, that holds folder and is not there now; empty
        otherwise. Nothing is made there: it would go into the empty place
        the drive leaves. */
    juce::String userMoveDriveAway (const juce::File& folder);
    /** Writes the drive of a family's user folder (or, not made yet, of the
        root that holds it) into its settings beside "/user_folder", not
        saved, when it differs from the one remembered there; true when it
        did. The root file system is written only in place of another drive. */
    static bool rememberUserFolderDrive (Tamsor::JsonFile& settings, const juce::File& folder);
    /** Message thread (or under its lock): the mount point of the drive the
        user folder root was last found on ("/userpath_drive" in the
        application settings) when it is not there now; empty otherwise. */
    juce::String userRootDriveGone() const;
    /** Message thread (or under its lock): remembers the drive of the root
        in force beside "/userpath" while it is there, and saves. */
    void rememberUserRootDrive();
    /** Message thread (or under its lock): what letting go of the waits for
        a drive does (see letGoUserFolderMoveWait). */
    struct UserMoveLetGo
    {
        std::vector<UserFolderMove> ended;
        std::vector<UserFilesAway> left;
        std::vector<std::pair<juce::String, juce::File>> settings;   // family -> the folder its setting names
        juce::String rootAfter;                                        // empty: the root stays
    };
    UserMoveLetGo planUserMoveLetGo();
    /** The families whose user folder's drive away the log has told of in this run (under userMoveLock). */
    std::set<juce::String> userFolderDrivesAwayTold;
    /** Under userMoveLock: reads the journal once, its moves marked as an earlier run's. */
    void loadUserMoves();
    /** Under userMoveLock: whether a move of the family's files is still to be done. */
    bool listsUserMove (const juce::String& family) const;
    /** Under userMoveLock: the journal written anew (atomically, synced soon
        after by a background thread), or removed when no move is left. */
    void writeUserMoveJournal();
    /** A job the manager's own stops (a reload, a content move) leave running. */
    static bool outlivesStops (juce::ThreadPoolJob* job);
    struct StoppableJobs;
    // Tests: called on the user folder move's thread before each file with
    // the files handled so far, and again, with the temporary file, once a
    // file copied to another drive is whole but not yet in place.
    std::function<void (int, const juce::File&)> userFolderMoveStepForTests;
    // Tests: called on the user folder move's thread after an old file was
    // removed, its copy on the drive.
    std::function<void (const juce::File& oldFile)> userFolderMoveFileRemovedForTests;
    // Tests: called on the user folder move's thread after the last file of
    // a batch was copied, before the drive is synced for it.
    std::function<void()> userFolderMoveBatchCopiedForTests;
    // Tests: called on the user folder move's thread with a folder on each
    // drive the move takes room on and the room counted there, before that
    // drive's free space is read.
    std::function<void (const juce::File&, juce::int64)> userFolderMoveRoomForTests;

    template <typename Callback>
    void notifyListeners (Callback&& callback);

    // File lists: the apply step on the message thread, the products whose
    // files a check is reading (their list is not replaced meanwhile), and
    // the download a verification asks for.
    void applyFileList (int productId, product::Instance* record, std::shared_ptr<product::ParsedFileList> list,
                        bool fromCache = false);
    bool isBeingChecked (const product::Instance* record) const;
    juce::File getVst2FolderFile() const;

    // Installer runs and maintenance jobs
    void animateProgress (product::Instance& product, int durationMs, product::QueueState queueState);
    /** Message thread, later: verify() once the product has left the download
        queue (a verification asked for while it is still there would be dropped). */
    void postVerifyWhenIdle (int productId, bool deep);
    /** Verifications posted by postVerifyWhenIdle and not yet asked for. */
    std::atomic<int> verifiesWaiting { 0 };
    /** Verification jobs that verify() queued, from then until the message
        thread has handled their end (their job's last post). */
    std::atomic<int> verificationsUnderWay { 0 };
    /** Message thread: a verification job of verify() has gone. */
    void verificationGone();
    /** How many products have requests waiting in waitingForStatus. */
    std::atomic<int> productsWaitingForStatus { 0 };
    /** Clean-up jobs on the status checks' thread, from their queueing to
        their destruction (any thread). While one is under way, download
        requests wait (downloadsAfterCleanUps): what it removes (the
        leftovers of interrupted downloads) is no room a request may count
        as taken. */
    std::atomic<int> cleanUpJobsUnderWay { 0 };
    /** Message thread: whether a clean-up that waits for the lists still
        on their way (cleanUpsWaiting) is of a product whose library lies on
        the drive of this product's library (a drive that cannot be told
        counts as the same). Such a clean-up runs once the lists are in, and
        a request for this product waits for it as for one under way. Costs
        what waits, each family's drive looked up once. */
    bool cleanUpWaitsOnDriveOf (const product::Instance& p);
    /** Message thread: the library drive of a family's library, where it
        really lies (through a link: the drive the link leads to); none when
        it cannot be told. */
    std::optional<std::uint64_t> libraryDriveOf (const std::string& family) const;
    /** Message thread: the requests that waited for the clean-ups, in the
        order they came (with their installAllExpansions), and their count
        for any thread. */
    std::vector<std::pair<int, bool>> downloadsAfterCleanUps;
    std::unordered_map<int, size_t> downloadsAfterCleanUpsIndex;   // product id -> its place there
    std::atomic<int> downloadsWaitingForCleanUps { 0 };
    /** Message thread: the clean-up jobs have ended; the requests that
        waited for them are made. */
    void runDownloadsAfterCleanUps();
    /** Message thread: the requests that waited for the clean-ups are
        dropped (the queue was emptied, the products loaded afresh), each
        logged with why. */
    void dropDownloadsAfterCleanUps (const juce::String& why);
    /** Any thread: the product was refused or failed for want of room. */
    void noteSpaceProblem (int productId, const juce::String& why);
    void handleAutoDownload (const juce::String& destination, const Tamsor::DownloadManager::DownloadResult& result);
    /** The absolute path a listed path names inside its placeholder's folder;
        empty (after a log line) for anything else. */
    juce::String expandConfined (const juce::String& path) const;
    /** Removes what interrupted downloads left beside these targets: their
        temporary files that no running download holds and no product lists
        (PartialFiles.cpp; the index of listed paths answers, the message
        thread is not needed). Not on the message thread: it reads the disk.
        False when it found such files and kept them because some product's
        list is not known yet (such a product may list one of them). */
    bool removeStalePartialFiles (const std::vector<juce::File>& targets);
    /** The log line of each leftover temporary file a clean-up removed. */
    static void logPartialFileRemoved (const juce::File& file);

    /** Where a product's files go in these folders: each listed file's path
        (empty for none), and for the stale-file clean-up the product's preset
        folder (the folder of its first "vrs" file) and its family's folder
        (empty for a product in development, which is never cleaned up). */
    struct ProductPlaces
    {
        std::vector<juce::String> paths;
        juce::File presetFolder;
        juce::String familyFolder;
    };
    static ProductPlaces placesOf (const product::Instance& p, const FolderMap& folders);

    /** The stale-file and partial-file clean-ups of a product (not on the
        message thread): what lies in its preset folder and no product lists
        goes, and what interrupted downloads left beside its files. A file
        counts as listed by no product only while every product's list is
        known, this one's too: otherwise nothing is deleted, and false is
        returned (the caller has the clean-up done again once the lists are
        known). onDisk, made from folders, may be shared by the products of
        one job: their folders' real places are worked out once. */
    bool cleanUpProductFolders (const product::Instance& p, const ProductPlaces& places, const FolderMap& folders,
                                FolderMap::PlaceCheck* onDisk = nullptr);

    /** Any thread (posted to the message thread): the product's clean-up
        kept files because some product's list is not known; it is done
        again, on the status checks' thread, once every list is (logged when
        no list is on its way). */
    void cleanUpWhenListsKnown (int productId);
    /** Message thread: a product's list goes into the index of listed paths;
        when that was the last one not known, what waited for it goes on. */
    void tellListedPaths (int productId, const std::vector<product::Filesystem::File>& files);
    /** Message thread: the clean-ups and uninstalls that waited for every
        list go on when the lists are known; when no list is on its way any
        more, the uninstalls go on anyway (they keep what they cannot be sure
        of) and the clean-ups still waiting are logged. */
    void listsMayBeKnown();
    /** Message thread: the clean-ups that waited go to the status checks'
        thread; with none left to run, the requests that waited for them are
        made (later). */
    void runWaitingCleanUps();
    /** Message thread: true while the clean-ups that wait may still run:
        the sweep fetches or checks lists that are not known yet. */
    bool cleanUpsWaitForLists() const;
    /** Message thread: the requests that waited for the clean-ups are made
        later, once no clean-up job is under way. */
    void runDownloadsAfterCleanUpsLater();
    /** Message thread: true while a product's file list that is not known may
        still come: the status sweep fetches or checks lists, or a download
        or verification has a product whose list it has not taken yet. */
    bool listsOnTheirWay() const;

    /** Message thread: an uninstall ended (or was refused, or its job was
        removed) with what stayed; the user is told, or its batch is told
        once every product of the batch has ended. An end from before the
        last reset (epoch) is dropped. */
    void uninstallEnded (int productId, product::UninstallProblem problem, int epoch);
    /** A refusal that only a batch reports (a single request's refusal is logged). */
    void uninstallRefused (int productId, const juce::String& why);
    class CleanUpJob;

    /** Message thread: the end of a verification, reported by its job (also
        when it was stopped before it ended): its queue entry leaves, and the
        downloads it asked for are requested unless its entry was taken away. */
    void verifyEnded (int productId, const product::Instance* record, juce::uint32 ticket,
                      const std::vector<int>& downloads, bool downloadRequirements);

    /** The status a product has without looking at its files: incompatible
        with this system, or nothing to install (logged); none otherwise. */
    static std::optional<product::Status> statusWithoutFiles (const product::Instance& p);
    /** The status that a check's totals give: not installed, installed or
        outdated (what is wrong logged). */
    static product::Status statusFromTotals (const product::Instance& p, const product::CheckTotals& totals);
    /** One product of checkInBulk, on its job's thread: subject is a copy of
        the product's catalogue record. goneByFamily keeps, for the job, what
        libraryDriveGone said of each family, and onDisk (made from folders)
        the real places of the folders its products lie in. */
    BulkCheckResult checkFromCache (product::Instance& subject, bool compareMark, const FolderMap& folders,
                                    const std::function<bool()>& shouldAbort,
                                    std::map<juce::String, juce::String>& goneByFamily,
                                    FolderMap::PlaceCheck& onDisk);

    void reportProductsWithoutStatus();

    struct PluginChecks;
    static PluginChecks* createPluginChecks();
    static void destroyPluginChecks (PluginChecks*);

    //==========================================================================
    juce::ListenerList<Listener> listeners;
    // The products, families and remembered states. The message thread owns
    // it; a record stays at its address until the table is cleared, which
    // happens only once every job that may hold it has been removed.
    product::ProductTable table;
    // The placeholders and the VST2 folder: written on the message thread
    // under folderLock, read there freely; other threads take a snapshot.
    FolderMap folders;
    mutable juce::CriticalSection folderLock;
    // What every product lists, for the clean-ups: told of each list the
    // table takes and of each change of the folders.
    product::ListedPaths listedPaths;
    // Message thread: the products whose clean-up waits until every list is
    // known, those logged as waiting, and the uninstalls that wait for that
    // while the sweep still fetches or checks lists.
    std::set<int> cleanUpsWaiting;
    std::set<int> cleanUpsWaitingLogged;
    std::vector<int> uninstallsWaiting;
    // Message thread: the uninstall batches under way (what stayed, and the
    // products still to end), the batch each product belongs to, and the
    // count of resets (an uninstall's end from before one is dropped).
    struct UninstallBatch
    {
        int size = 0;
        std::set<int> left;
        std::vector<product::UninstallProblem> problems;
    };
    std::map<int, UninstallBatch> uninstallBatches;
    std::map<int, int> uninstallBatchOf;
    int lastUninstallBatch = 0;
    int uninstallEpoch = 0;
    // Tests: called with a product's id on the status checks' thread just
    // before the product is checked in bulk, and on the message thread as
    // its result is taken; set before the sweep starts.
    std::function<void (int)> beforeBulkCheck, whileTakingBulkCheck;
    // Tests: called on a content move's progress thread for each entry its
    // walk of the destination reaches; set before the move starts.
    std::function<void()> progressWalkStepForTests;
    // Tests: called on the move's thread after each file it copied, and once
    // every file is in place before the end takes the message thread; set
    // before the move starts.
    std::function<void (const juce::File&)> contentMoveFileCopiedForTests;
    std::function<void()> contentMoveCopiedForTests;
    // The step of the content move under way (ContentMoveStep), or
    // stoppedForQuit: a quit met it while copying and it is to be undone, or
    // quitWhileCompleting: a quit met it with every file in place, and it
    // ends once its new place is stored, leaving what is left of the old one
    // to the next start, or stoppedWhileWaiting: a quit met it before it
    // began, and it does not begin.
    static constexpr int contentMoveStoppedForQuit = 4;
    static constexpr int contentMoveQuitWhileCompleting = 5;
    static constexpr int contentMoveStoppedWhileWaiting = 6;
    std::atomic<int> contentMoveStep { (int) ContentMoveStep::none };
    // What getContentMoveWritingDrive answers.
    mutable std::mutex contentMoveWritingLock;
    juce::String contentMoveWritingDrive;
    // From the start's clean-up of an interrupted content move being queued
    // to its end: a content move asked for meanwhile waits behind it.
    std::atomic<bool> cleaningUpInterruptedMove { false };
    // Tests: called on the move's thread after each file that the old
    // folder's removal removed; set before the move starts.
    std::function<void()> contentMoveFileRemovedForTests;
    // Tests: called on the maintenance thread after each file that the start's
    // clean-up of an interrupted move removed; set before the manager is made.
    static inline std::function<void (ProductManager&)> interruptedMoveFileRemovedForTests;
    // Set while what an interrupted content move left is being put right at
    // the start: the status checks and clean-ups wait, since until then a
    // library may lack what the move had renamed away.
    std::atomic<bool> finishingInterruptedMove { false };
    // The families (lower-cased) whose libraries a move or the start's
    // clean-up walks now, once for each walk.
    mutable std::mutex walkedLibrariesLock;
    std::multiset<juce::String> walkedLibraries;
    // Message thread: the families' (lower-cased) library folders as
    // isFamilyFolderWritable last tried them, and its answer.
    std::map<juce::String, std::pair<juce::File, bool>> familyFolderAnswers;
    /** Marks the family's library as walked while it lives. */
    struct LibraryWalk
    {
        LibraryWalk (ProductManager& manager, const juce::String& family);
        ~LibraryWalk();
        ProductManager& manager;
        const juce::String family;
        JUCE_DECLARE_NON_COPYABLE (LibraryWalk)
    };
    /** Any thread: every folder that a family's settings name (its library
        and user folders, read from the shared settings files). */
    std::vector<juce::File> foldersNamedBySettings() const;
    // Message thread: downloads asked for while a deep verification of the
    // product was queued or running; each follows that verification's end.
    std::set<int> downloadsAfterVerify;
    std::map<juce::String, bool> deepVerified;
    std::atomic<double> downloadSpeed { 0.0 };
    std::atomic<double> retryWaitUntil { 0.0 };
    std::vector<std::pair<juce::String, juce::String>> autoDownloads;
    Tamsor::DownloadManager downloadManager;
    Tamsor::ServerLogin& serverLogin;
    Tamsor::JsonFile& appSettings;
    // The pools are owned here and ended first in the destructor, threads
    // joined, so that a job still being deleted on a pool thread never
    // reaches a member that has gone.
    std::unique_ptr<juce::ThreadPool> maintenancePoolOwner, downloadsPoolOwner, installerPoolOwner, statusChecksPoolOwner;
    juce::ThreadPool& maintenancePool;
    juce::ThreadPool& downloadsPool;
    juce::ThreadPool& installerPool;
    // The status sweep's quick checks have a thread of their own, so that a
    // first run, "Verify All" or another long maintenance job never holds
    // them up; a job that moves or renames a library's files holds
    // libraryRewrite for writing, and the quick checks wait for it.
    juce::ThreadPool& statusChecksPool;
    juce::ReadWriteLock libraryRewrite;
    /** Takes libraryRewrite for reading unless a job holds it for writing,
        or the start still puts right what an interrupted move left; false
        (nothing taken) then. */
    bool enterLibraryRead()
    {
        if (finishingInterruptedMove.load() || ! libraryRewrite.tryEnterRead())
            return false;
        if (! finishingInterruptedMove.load())
            return true;
        libraryRewrite.exitRead();
        return false;
    }
    // Catalogue replies are parsed here, off the message thread, one at a
    // time and in the order they came; a reset or stopAll makes the parses
    // under way stale (catalogueGeneration), and their results are dropped.
    std::unique_ptr<juce::ThreadPool> catalogueReader = std::make_unique<juce::ThreadPool> (
        juce::ThreadPoolOptions{}.withThreadName ("Catalogue reader").withNumberOfThreads (1));
    int catalogueGeneration = 0;
    int cataloguesBeingRead = 0;
    // The queue entries, the download round with its totals and the live
    // download jobs; it locks for itself.
    product::DownloadQueue downloadQueue;
    bool silentInstaller = true;
    std::atomic<bool> autoUpdate { true };
    bool notifications = true;
    std::atomic<bool> stopPending { false };
    int parallelTransfers = 8;
    Tamsor::RetryBackoff retryBackoff;
    juce::StringArray finishedNames;
    // Message thread: the products refused for want of space by the requests
    // of this turn of the message loop (each is told once).
    std::set<int> refusedForSpace;
    // Any thread: what getSpaceProblem answers.
    product::ProductNotes spaceProblems;
    juce::String userRoot;
    Tamsor::GlobalNotifications globalNotifications;
    std::unique_ptr<Tamsor::MultiplexedCurl> multiplexedCurl;

    // The guard of multiplexedCurl: the jobs share one transfer set, and a
    // new run of downloads drops the old one.
    juce::CriticalSection transferSetLock;

    // A catalogue was parsed since construction or the last reset; only then
    // does the destructor replace "lastKnownState.json".
    bool catalogueLoaded = false;
    std::vector<std::pair<juce::String, juce::String>> failedFamilies;   // family, reason

    // Per family: the drive its library folder was on when last seen in
    // this run, the one the family settings remember from an earlier run,
    // and the families whose gone drive has been reported (libraryDriveGone).
    juce::CriticalSection libraryDriveLock;
    std::map<juce::String, platform::DriveMark> libraryDrives;
    std::map<juce::String, platform::DriveMark> rememberedDrives;
    std::set<juce::String> drivesGoneReported;

    /** Keeps the drive in the family settings beside the folder (written on
        the message thread, as every change of that file is). */
    void rememberLibraryDrive (const juce::String& family, const platform::DriveMark& mark);
    /** Takes the drive the family settings (their JSON object) remember for
        the family's library folder, if any; message thread (addFamily). */
    void recallLibraryDrive (const juce::String& family, const juce::var& familySettings);

    juce::CriticalSection checksLock;
    std::multiset<const product::Instance*> productsBeingChecked;

    // File lists parsed and not yet applied, per product record (guarded by
    // checksLock): the record's fileListPending holds while any is on its way.
    std::map<const product::Instance*, int> fileListsInFlight;

    juce::CriticalSection cacheFileLock;

    // Installer runs under way or broken off by closing the program, with the
    // state each product had before its run (guarded by installRunsLock).
    // Kept in "lastKnownState.json" until a run of that product ends, so that
    // a plug-in whose installation never finished is not taken for an
    // outdated one at the next start.
    juce::CriticalSection installRunsLock;
    std::map<int, product::Status> unfinishedInstalls;
    // The products whose last installer run was stopped at its time limit,
    // with the words that say so.
    product::ProductNotes installerProblems;

    // Per product, the files a deep verification found damaged (see
    // getDamagedFiles), written to "lastKnownState.json" as they change.
    product::DamageMarks damageMarks;
    /** What a deep check found: damaged files marked, intact ones (and names
        a check of the whole list no longer found listed) let go. */
    void takeDeepCheckFindings (int productId, const product::CheckTotals& totals);
    void damagedFileReplaced (int productId, const std::string& name);
    void beginInstallRun (int productId, product::Status before);
    void endInstallRun (int productId);
    void noteInstallerProblem (int productId, const juce::String& why);
    std::optional<product::Status> statusBeforeUnfinishedInstall (int productId);

    // The pending tasks and the families with a first-run job queued or
    // running: what the first runs and automatic updates are decided on.
    product::FirstRunScheduler firstRun;

    // The background status sweep, and the requests that wait for a status.
    StatusSweep* statusSweep = nullptr;
    struct StatusWaiter
    {
        juce::String what;
        std::function<void()> action, ifNone;
    };
    std::map<int, std::vector<StatusWaiter>> waitingForStatus;
    // Products a request could not act on for want of a status, with what
    // was asked (reported together on the next message-loop turn).
    std::vector<std::pair<int, juce::String>> withoutStatus;

    // The plug-in checks under way; destroyed before the global notifications
    // they use, waiting for the threads of the asynchronous checks.
    std::unique_ptr<PluginChecks, void (*) (PluginChecks*)> pluginChecks { createPluginChecks(), destroyPluginChecks };
    // How long after the is-running question an answer still counts.
    std::atomic<int> pluginAnswerWindowMs { 150 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProductManager)
    JUCE_DECLARE_NON_COPYABLE (ProductManager)
};
