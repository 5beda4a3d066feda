#pragma once

// The maintenance jobs of file lists, verification and content folders.

#include "ProductManager.h"
#include "ContentMoveJournal.h"

#include "modules/core/ElevatedFileOperations.h"

#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

/** Loads a product's cached file list. */
class ProductManager::UpdateFileListJob : public juce::ThreadPoolJob
{
public:
    UpdateFileListJob (ProductManager& manager, product::Instance& product, const juce::File& cacheFile);
    JobStatus runJob() override;

private:
    ProductManager& manager;
    product::Instance& product;
    juce::File cacheFile;
};

/** Decides a product's status from its file list and the disk. Queued on the
    maintenance pool by verify(); the download and first-run jobs also run one
    inline on their own thread. */
class ProductManager::VerifyJob : public juce::ThreadPoolJob
{
public:
    /** A deep verification holds the queue entry with this ticket; 0 for
        any other (a quick one, or one run inline by a job that owns the product). */
    VerifyJob (ProductManager& manager, int productId, bool deep, bool updateRequirements, juce::uint32 ticket = 0);
    ~VerifyJob() override;
    JobStatus runJob() override;

    /** True when the running system is at least minWin. */
    static bool isOsVersionSupported (const std::string& minWin);

    int getProductId() const noexcept   { return productId; }

    /** Set by a download that runs this check inline: see checkProductFiles. */
    std::vector<platform::FileIdentity> placedByDownload;

    /** What the check found: NAMEs whose places on disk are one file. */
    std::vector<std::pair<std::string, std::string>> sameFile;

    /** Set by verify() for a job it queued, which it counts as under way
        until the job has gone (ProductManager::hasWorkUnderWay). */
    bool counted = false;

private:
    bool askedToExit();
    bool runsInline();

    ProductManager& manager;
    int productId;
    bool deep;
    bool updateRequirements;
    juce::uint32 ticket;
    const product::Instance* record = nullptr;   // set when it runs; identifies the table entry
    bool ended = false;   // reached its end step
};

/** Creates content folders that need administrator rights, then reports. */
class ProductManager::VerifyContentFolderJob : public juce::ThreadPoolJob
{
public:
    /** anyMissing: a folder was found missing when the job was queued; the
        job itself probes that the others can be written. */
    VerifyContentFolderJob (ProductManager& manager, std::unique_ptr<ElevatedFileOperations> operations, bool anyMissing);
    JobStatus runJob() override;

private:
    ProductManager& manager;
    std::unique_ptr<ElevatedFileOperations> operations;
    bool anyMissing;
    std::vector<std::pair<juce::String, juce::String>> folders;   // the placeholder map when queued
};

/** Moves a family's whole library folder to a destination. */
class ProductManager::MoveContentFolderJob : public juce::ThreadPoolJob
{
public:
    /** madeFrom: the outermost folder made on the way to destination for
        this move (empty when it stood already); a move that does not end
        takes away what it made. chosenDrive: the drive the user chose, when
        valid the destination's drive (see moveContent). */
    MoveContentFolderJob (ProductManager& manager, const juce::String& family, const juce::File& destination,
                          const juce::File& madeFrom = {}, const platform::DriveMark& chosenDrive = {});
    ~MoveContentFolderJob() override;
    JobStatus runJob() override;

    /** Message thread, before the job is queued behind the start's clean-up
        of an earlier move: the move waits for it, and says so (the task
        state waiting) unless another move is under way. */
    void announceWaiting();

    /** Reports the share of files that have arrived while the move runs. */
    class ProgressThread : public juce::Thread
    {
    public:
        explicit ProgressThread (MoveContentFolderJob& job);
        void run() override;

        /** The fraction reported for count files of total: 1 exactly when they
            match, otherwise at most 0.99. */
        static float fractionFor (juce::int64 count, juce::int64 total);

    private:
        MoveContentFolderJob& job;
    };

private:
    bool moveChildren (const juce::File& source);
    /** A rename where one file system holds both places, noted first. */
    bool renameInPlace (const juce::File& child, const juce::File& target);
    /** Stores the new place (under the message-thread lock); false when the
        lock could not be had (the manager is going), or when the
        destination is no longer on the drive it was on when the move began
        (destinationWent then says so). */
    bool storeNewPlace();
    /** Removes the old folder once the new place is stored, reporting the
        share removed; a quit or the pool's stop ends it between entries (the
        rest goes at the next start). */
    void removeSource (const juce::File& source);
    /** The mount point of the source's or the destination's drive when it
        is not the one marked when the move began (unplugged, unmounted, or
        another drive at its place); empty while both are there. The
        source's is told first: that drive holds the old folder. */
    juce::String driveGoneSinceTheStart() const;
    /** True once the destination's drive has gone since the move began, as
        a look of the move's found (a drive that went, a folder not on it, a
        copy that found its folder elsewhere) or as the drive's place tells
        now. */
    bool destinationDriveWent();
    /** Puts back what was moved and removes what was copied; false when
        something could not be put back (logged). What was copied and could
        not be removed sets copyLeft (logged): the record stays for it. */
    bool rollBack();
    /** Every file is copied: waits until the destination's drive has them
        (the task state writing meanwhile). False when it did not take them
        (firstFailureCopy says so), or when a stop came first (stoppedWriting
        then: what was copied stays, and so does the record, for the next
        start to undo). */
    bool writeToDrive();
    /** The folders made for the move (from destination up to madeFrom) go
        while they hold nothing; false when one that should go stays
        (logged, and madeFolderLeft names it), also one that holds what
        could not be removed. */
    bool removeMadeFolders();
    /** Refuses the move as the drive the user chose is not where it was
        (logged and told; destinationWent then). */
    void refuseForChosenDriveGone();
    /** Any thread: the move was asked to stop (the pool's stop, or a quit
        that met it while its files were still being copied, or before it
        began). */
    bool stopAsked() const;
    /** The end of the move, once, whichever way it ends: a move that did
        not complete takes away the folders made for it (as long as they
        hold nothing) and says so in the log, then the step reads none
        again, and only then is the end told (the task state finished), so
        that whatever looks at "finished" sees a move that has ended. tell:
        false for a job taken off the pool before it ran whose waiting was
        never told. */
    void end (bool tell);

    ProductManager& manager;
    juce::String family;
    juce::File destination;
    juce::File madeFrom;
    bool moved = false;
    /** The task state waiting was sent: the listeners know of the move. */
    bool waitingAnnounced = false;
    /** The manager's content move step is this move's (waiting or later). */
    bool ownsStep = false;
    bool ended = false;
    std::atomic<juce::int64> totalFiles { 0 };
    /** The last share of files the progress thread reported. */
    std::atomic<float> reported { 0.0f };

    // What the move did, so that a failed move can be undone.
    struct Step
    {
        juce::File child, target;
        bool moved = false;          // renamed: renaming it back restores it
        bool targetExisted = false;  // copied into a folder that was there before: only what the copy made goes
        std::vector<juce::File> made;   // what the copy made inside a folder that was there before
    };
    std::vector<Step> steps;
    /** The first entry that could be neither moved nor copied (none when all could). */
    juce::File firstFailure;
    /** Why it could not be copied: the kind of problem and the path it concerns. */
    platform::CopyResult firstFailureCopy;
    /** The room the library takes on the destination's drive (every file in
        whole allocation units of that drive, and each folder as that drive
        lays out its entries), counted with its files when the move began. */
    juce::int64 libraryRoom = 0;
    /** The destination drive's free space when that room was checked
        against it, before the copy; below 0 when there was no such check. */
    juce::int64 freeAtCheck = -1;
    /** The drives the library and the destination were on when the move
        began; the destination's is the drive the user chose, where known. */
    platform::DriveMark sourceDrive, destinationDrive;
    platform::DriveMark chosenDrive;
    /** A look of the move's found the destination off its drive: nothing
        more is made, written or stored there, nor taken away from there. */
    bool destinationWent = false;
    /** What the move does, on disk as it goes, for a start after a kill. */
    product::ContentMoveJournal journal;
    /** The destination's drive, held open from before the first write
        until the sync once every file is copied; a copy's failure on it is
        judged by it (a drive that did not take what was written). */
    std::unique_ptr<platform::DriveSync> destinationSync;
    /** A stop came while the copy was being written to the drive: the
        record stays, and the next start undoes the move. */
    bool stoppedWriting = false;
    /** Of the undo: what was copied could not all be removed, or a folder
        made for the move stayed (the record then stays, for a start). */
    bool copyLeft = false;
    juce::File madeFolderLeft;
    /** removeMadeFolders ran (it runs once). */
    bool madeFoldersTried = false;
};

/** Puts right, at the start, what a content move that an earlier run did
    not end left; the status checks wait until a library that lacks what the
    move renamed away has it back. */
class ProductManager::FinishInterruptedMoveJob : public juce::ThreadPoolJob
{
public:
    explicit FinishInterruptedMoveJob (ProductManager& manager);
    ~FinishInterruptedMoveJob() override;
    JobStatus runJob() override;

private:
    ProductManager& manager;
};

/** Ends move records that wait for a drive the user let go of (each
    logged), logs the folders they leave with files no setting names, then on
    the message thread says so in a note, tells the listeners that the
    folders changed and runs what was to follow. A stop or a reload leaves it
    running (the user's answer is not dropped). */
class ProductManager::LetGoContentMoveWaitJob : public juce::ThreadPoolJob
{
public:
    LetGoContentMoveWaitJob (ProductManager& manager, std::vector<juce::File> records, juce::StringArray folderLines,
                             juce::String note, std::function<void()> done);
    JobStatus runJob() override;

private:
    ProductManager& manager;
    std::vector<juce::File> records;
    juce::StringArray lines;
    juce::String note;
    std::function<void()> done;
};

/** Moves the user files of the families whose user folder changed, one
    family after another as the journal lists them: each family's remaining
    files, then its old folder swept, its new folder stored and the family
    taken off the journal; the journal goes once none is left. A family any
    of whose files did not move (or whose drive, or the new root's, is not
    there) stays on the journal with its old folder, and the others go on;
    one error at the end names what stayed and why. Then each root asked for
    meanwhile, in turn: what it moves is looked at and the room it takes on
    another drive counted, and it is refused (nothing changed) when that
    drive lacks the room, else written down, made the root in force and
    moved as above. Queued at every start too, where it finishes what the
    journal of an earlier run lists. A stop (a quit, the manager's end) is
    heard between files: what is not moved yet is moved at the next start. */
class ProductManager::MoveUserFolderJob : public juce::ThreadPoolJob
{
public:
    explicit MoveUserFolderJob (ProductManager& manager);
    JobStatus runJob() override;

private:
    /** The moves a new root asks for: the families whose files move, and
        those whose setting only changes (no folder of theirs to empty). */
    struct Plan
    {
        std::vector<UserFolderMove> moves;
        std::vector<std::pair<juce::String, juce::File>> storedOnly;
        juce::StringArray notEmptied;   // old folders not of the shape <root>/<family>
        juce::String rootBefore;        // the root in force when it was made
        // Files on drives that are not there: the folders they stay in, and
        // the families whose moves waiting for a drive end (a move that goes
        // on without them; else the move is refused).
        std::vector<UserFilesAway> leftAway;
        juce::StringArray endedWaits;
        juce::String rootAway;   // the mount point of the new root's drive when it is not there

        bool operator== (const Plan& other) const;
    };

    /** What of one family's files did not move: how many, and the first
        with the reason. */
    struct NotMoved
    {
        int files = 0;
        platform::CopyResult first;
        /** A drive of the move that went while its files were moving (the
            family's files stopped there); invalid when none did. */
        platform::DriveMark driveWent;
        /** The drive the files go to did not take them (a copy, a close or a
            sync of it failed there, in the drive's words where it was an
            input/output error): the family's files stopped there, and
            nothing of its old folder went after what failed; ok() when
            nothing failed so. */
        platform::CopyResult driveFailed;
        /** The first file stayed because it was changed after its copy. */
        bool firstChanged = false;
    };

    /** A file whose old place goes once the drive has its copy: copied
        (the copy made by the move), or found the same at its target. */
    struct Pending
    {
        juce::File source, target;
        bool copied = false;
        platform::FileStatus copiedAs;   // copied: the copy as it stood once made
    };

    enum class Outcome { done, left, stopped };

    /** The root of a journal left by an earlier run becomes the root in
        force; false when the job was told to stop first. */
    bool adoptRoot();
    /** A root asked for: looked at, refused (an earlier move waiting for
        its drive, a folder that may not be written, want of room), or made,
        written down and made the root in force (done). */
    Outcome beginMove (const juce::File& root);
    /** Under the message-thread lock: what moving to root takes now. */
    Plan planMove (const juce::File& root);
    /** A root asked for refused before anything changes: each sentence of
        why logged, and one error with them and the way on. */
    void refuse (const juce::File& root, const Plan& plan, const juce::StringArray& why, const juce::String& wayOn);
    void refuse (const juce::File& root, const Plan& plan, const juce::String& why, const juce::String& wayOn)
    {
        refuse (root, plan, juce::StringArray (why), wayOn);
    }
    /** Refuses a root asked for while a move of the journal waits for a
        drive that is not there (naming the family and the drive). */
    bool refusedForADriveAway (const juce::File& root, const Plan& plan);
    /** A root asked for on a drive the user chose that is no longer where
        it was: refused, naming that drive. */
    bool refusedOffTheChosenDrive (const juce::File& root, const Plan& plan);
    /** Refuses a root asked for when a folder the move makes or writes, or
        an old folder it empties, may not be written (naming the folder and
        why). */
    bool refusedForWriting (const juce::File& root, const Plan& plan);
    /** The folders made for the root of a move that is then refused go. */
    void removeFoldersMade();
    /** Under the message-thread lock: the plan written down, the families
        that only change their setting stored, the root made the one in force. */
    void acceptMove (const juce::File& root, Plan plan, const platform::DriveMark& rootDrive);
    /** One family's move: done (its new folder stored), left (on the
        journal: files that did not move, a drive that is not there). */
    Outcome moveFamily (const UserFolderMove& move);
    /** Moves what is left of one family's files, a batch at a time (each
        batch copied, the drive synced, then its old files removed); false
        when told to stop. */
    bool moveFiles (const UserFolderMove& move, int& moved, int& alreadyThere, NotMoved& notMoved);
    /** Syncs the drive for a batch, then removes its old files (each only
        while it is what was copied); left when the sync failed (notMoved
        says why, nothing of the batch removed) or the old folder's drive
        went. */
    Outcome finishBatch (const UserFolderMove& move, platform::DriveSync& drive, std::vector<Pending>& batch, int& moved,
                         int& alreadyThere, NotMoved& notMoved);
    /** The copies of a batch that failed go where they can (what cannot be
        removed is logged). */
    void removeCopies (const std::vector<Pending>& batch);
    /** A copy the move made goes, while it is as the move made it; false
        when it could not be removed. */
    bool removeCopy (const Pending& pending);
    /** A file of the family did not move (changed: it was changed after
        its copy): counted, the first kept for the error, the first few logged. */
    void notMovedFile (const UserFolderMove& move, NotMoved& notMoved, const platform::CopyResult& why, bool changed = false);
    /** The drive the family's files went to did not take them: the family
        keeps its old folder and stays on the journal, the families after
        it on that drive are not begun, and the log and the error name the
        drive (left). arrived: the family's files in the new folder. */
    Outcome driveFailed (const UserFolderMove& move, const platform::CopyResult& why, int arrived);
    /** Stores the family's new folder and takes the move off the journal
        (done); stopped when the job was told to stop first, left (nothing
        stored) when the new folder is not on the drive of the move. */
    Outcome completeMove (const UserFolderMove& move);
    /** A drive of the move went while the family's files were moving: the
        family keeps its old folder and stays on the journal, the log and
        the error name it and the drive (left). arrived: the family's files
        that reached the new folder in this run. */
    Outcome driveWent (const UserFolderMove& move, const platform::DriveMark& drive, int arrived);
    /** The family stays on the journal: why, for the unattended run's
        line, and what the error at the end says of it (nothing when empty). */
    void leftBehind (const UserFolderMove& move, const juce::String& why, const juce::String& forTheUser);
    /** Refuses a root asked for while files of a family lie on a drive that
        is not there and the user did not say to go on without them. */
    bool refusedForFilesAway (const juce::File& root, const Plan& plan);
    /** Under the message-thread lock: the log and a note name the folders
        left on drives that are not there. */
    void tellFilesLeftAway (const std::vector<UserFilesAway>& left, const juce::String& what);
    /** The user let go of the waits for a drive; false when told to stop first. */
    bool letGoWaits();
    void fileDone();
    void stopped (const UserFolderMove* move);

    ProductManager& manager;
    juce::int64 totalFiles = 0, filesDone = 0;
    float lastFraction = 0.0f;
    bool announced = false;   // the task's start sent
    bool refused = false;     // a root asked for was refused
    bool leavingFilesAway = false;   // the root being looked at goes on without the files on drives away
    platform::DriveMark chosenRootDrive;   // the drive the user chose the root being looked at on (invalid: not known)
    juce::Array<juce::File> foldersMade;   // for a root being looked at, the deepest first
    std::map<juce::String, juce::String> failures;   // family -> what the error says of it
    // A drive that did not take what the move wrote to it in this run, and
    // the family whose files it failed: no other family goes there then.
    platform::DriveMark failedDrive;
    juce::String failedMountPoint, failedFamily, failedWhy;
};
