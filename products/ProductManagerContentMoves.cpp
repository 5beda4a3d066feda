#include "ProductManager.h"
#include "ProductManagerFileJobs.h"
#include "ProductElevation.h"
#include "PartialFiles.h"
#include "ContentMoveFailure.h"

#include "modules/core/Logging.h"
#include "modules/Network/MultiplexedCurl.h"
#include "modules/core/Utilities.h"
#include "modules/core/ElevatedFileOperations.h"
#include "modules/core/JsonFile.h"
#include "modules/platform/Platform.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

using Tamsor::LogLevel;

namespace
{
    bool isFamilyToken (const juce::String& token)
    {
        return token != "$tmp$" && token != "$app$";
    }

    juce::File folderOf (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }

    /** Waits until the drive has everything written to it so far
        (DriveSync::sync), on the calling thread: nothing when stop says so
        before the sync begins, or once it has ended. A copy that began each
        file's write-back as it went leaves the sync little to wait for, and
        a drive that fails answers it with its error. */
    std::optional<platform::CopyResult> syncUnlessStopped (platform::DriveSync& drive, const std::function<bool()>& stop)
    {
        if (stop && stop())
            return std::nullopt;
        auto result = drive.sync();
        if (stop && stop())
            return std::nullopt;
        return result;
    }

    juce::String notFoundText (const juce::String& path)    { return "Library folder not found: \n" + path; }
    juce::String noAccessText (const juce::String& path)    { return "No write access to library folder: \n" + path; }

    /** A move refused because the drive the user chose is not mounted where it was. */
    juce::String chosenDriveGoneError (const juce::String& family, const platform::DriveMark& drive)
    {
        return "Failed to move content folder\n\n" + ProductManager::chosenDriveGoneText (drive.mountPoint.getFullPathName())
             + ". Nothing was moved: the " + family + " library stays in " + ProductManager::getLibraryFolder (family)
             + ".\n\nConnect the drive again, then try again.";
    }

    /** The first ten of the paths, then how many more (the log names them). */
    juce::String firstTenNamed (const juce::StringArray& paths)
    {
        const auto n = paths.size();
        juce::StringArray named;
        for (int i = 0; i < juce::jmin (n, 10); ++i)
            named.add (paths[i]);
        auto names = named.joinIntoString (", ");
        if (n > named.size())
            names << " and " << (n - named.size()) << " more (the log names them)";
        return names;
    }

    /** What the user is told of the files a removal of an old library
        folder kept because they are not as the move copied them (their
        paths below it; the first ten named, all of them in the log). */
    juce::String changedFilesText (const juce::StringArray& changed, const juce::File& oldFolder, const juce::File& library)
    {
        const auto n = changed.size();
        return juce::String (n) + (n == 1 ? " file" : " files") + " in " + oldFolder.getFullPathName() + " changed after the move copied "
             + (n == 1 ? "it, so it stays there: " : "them, so they stay there: ") + firstTenNamed (changed) + ". Compare "
             + (n == 1 ? "it" : "them") + " with the library's in " + library.getFullPathName()
             + " and keep what you need before you remove that folder.";
    }

    /** What the user is told of the files a start kept at a move's place
        because the library, now in another folder, holds files of those
        names that are not the same (their paths below the place; the first
        ten named, all of them in the log). */
    juce::String differingFilesText (const juce::StringArray& differing, const juce::File& place, const juce::File& library)
    {
        const auto n = differing.size();
        return juce::String (n) + (n == 1 ? " file" : " files") + " in " + place.getFullPathName() + " "
             + (n == 1 ? "is" : "are") + " not the same as the library's of "
             + (n == 1 ? "that name" : "those names") + " in " + library.getFullPathName() + ", so "
             + (n == 1 ? "it stays" : "they stay") + " there: " + firstTenNamed (differing) + ". Compare " + (n == 1 ? "it" : "them")
             + " with the library's and keep what you need before you remove that folder.";
    }
}

//==============================================================================
juce::int64 ProductManager::countFiles (const juce::File& folder, const std::function<bool()>& stop, juce::int64* bytes)
{
    juce::int64 count = 0;
    if (bytes != nullptr)
        *bytes = 0;
    if (folder.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles,
                                                                juce::File::FollowSymlinks::no))
        {
            if (stop && stop())
                break;
            if (! product::isPartialFile (entry.getFile()))
            {
                ++count;
                if (bytes != nullptr)
                    *bytes += entry.getFileSize();
            }
        }
    return count;
}

platform::TreeMeasure ProductManager::measureLibrary (const juce::File& folder, const platform::DriveLayout& drive,
                                                      const std::function<bool()>& stop)
{
    platform::MeasureControl control;
    control.shouldStop = stop;
    control.counts = [] (const juce::String& name) { return ! Tamsor::isPartialFileName (name); };
    return platform::measureTree (folder, drive, control);
}

juce::int64 ProductManager::getFolderSize (const juce::File& folder)
{
    juce::int64 size = 0;
    if (folder.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                                juce::File::FollowSymlinks::no))
            if (! entry.isDirectory() && ! product::isPartialFile (entry.getFile()))
                size += entry.getFileSize();
    return size;
}

//==============================================================================
bool ProductManager::isFamilyFolderWritable (const juce::String& family)
{
    const auto it = folders.placeholders.find ("$" + family.toLowerCase() + "$");
    if (it == folders.placeholders.end())
        return false;

    const auto folder = folderOf (it->second);
    // A probe writes into the folder: none while a move or the start's
    // clean-up walks it (the page that asks would otherwise add to what the
    // walk removes or counts).
    auto& last = familyFolderAnswers[family.toLowerCase()];
    if (isLibraryBeingWalked (family))
        return last.first == folder ? last.second : folder.isDirectory();
    last = { folder, folder.isDirectory() && isFolderWritable (folder) };
    return last.second;
}

FolderCheckResult ProductManager::checkRelocatedFolders()
{
    return {};
}

FolderCheckResult ProductManager::checkContentDrives()
{
    FolderCheckResult result;
    // The folder in force is the family's placeholder (set from its
    // settings when it was added); only a folder whose drive is not there
    // (also one that went since the library was last seen, in this run or
    // an earlier one), or no folder at all for want of any drive, asks for
    // the drive.
    for (const auto& family : table.getFamilies())
    {
        auto folder = getFamilyFolder (family);
        if (folder.isEmpty())
            folder = getLibraryFolder (family);
        if (folder.isEmpty() || ! isOnAvailableDrive (juce::File (folder)) || libraryDriveGone (family).isNotEmpty())
            result.items.add (family);
    }
    result.ok = result.items.isEmpty();
    return result;
}

bool ProductManager::verifyContentFolders()
{
    auto operations = std::make_unique<ElevatedFileOperations>();
    bool anyMissing = false;

    for (const auto& [token, path] : folders.placeholders)
    {
        // A library folder whose drive is not there cannot be made: making it
        // would put it below the empty mount point, on another drive.
        const auto folder = folderOf (path);
        const auto creatable = folder != juce::File() && (! isFamilyToken (token) || isOnAvailableDrive (folder));

        if (creatable)
            folder.createDirectory();

        if (! creatable || ! folder.isDirectory())
        {
            if (creatable)
                operations->createFolder (folder);
            Tamsor::Logging::logMessage ("Content folder " + path + " missing", LogLevel::err);
            anyMissing = true;
        }
    }

    // Whether the folders can be written is probed by the job, off the
    // message thread; it reports only when something is wrong.
    maintenancePool.addJob (new VerifyContentFolderJob (*this, std::move (operations), anyMissing), true);
    return ! anyMissing;
}

ProductManager::VerifyContentFolderJob::VerifyContentFolderJob (ProductManager& owner,
                                                                std::unique_ptr<ElevatedFileOperations> ops,
                                                                bool missing)
    : juce::ThreadPoolJob ("VerifyContentFolderJob"), manager (owner), operations (std::move (ops)), anyMissing (missing),
      folders (owner.folders.placeholders.begin(), owner.folders.placeholders.end())
{
}

juce::ThreadPoolJob::JobStatus ProductManager::VerifyContentFolderJob::runJob()
{
    for (const auto& [token, path] : folders)
    {
        const auto folder = folderOf (path);
        if (! folder.isDirectory() || canWriteToFolder (folder))
            continue;

        if (! isFamilyToken (token) || isOnAvailableDrive (folder))
            operations->createFolder (folder);
        Tamsor::Logging::logMessage ("Content folder " + path + " missing", LogLevel::err);
        anyMissing = true;
    }

    if (! anyMissing)
        return jobHasFinished;

    Tamsor::Logging::logMessage ("Requesting admin access to create content folders", LogLevel::warn);
    operations->execute (productsElevatedSession());

    for (const auto& entry : folders)
    {
        const auto folder = folderOf (entry.second);
        if (! folder.isDirectory() || ! isFolderWritable (folder))
        {
            manager.sendActionMessage ("verifycontent:fail: " + entry.second);
            return jobHasFinished;
        }
    }

    manager.sendActionMessage ("verifycontent:ok");
    return jobHasFinished;
}

void ProductManager::createContentFoldersInBackground()
{
    // The families' folders as they are now; the folders are made, probed
    // and (where that needs rights) handed to the elevated session on the
    // maintenance thread, as createContentFolders would do here.
    juce::StringArray paths;
    const auto families = table.getFamilies();
    for (const auto& family : families)
        paths.add (getFamilyFolder (family));
    const auto snapshot = getFolderSnapshot();

    maintenancePool.addJob ([this, paths, families, snapshot, weak = juce::WeakReference<ProductManager> (this)]
    {
        // The views show whether each folder exists: they look again once
        // folders were made here.
        const auto tellFoldersChanged = [weak]
        {
            juce::MessageManager::callAsync ([weak]
            {
                if (auto* manager = weak.get())
                    manager->listeners.call ([] (Listener& l) { l.foldersChanged(); });
            });
        };

        ElevatedFileOperations operations;
        bool made = false;
        std::set<juce::String> driveGone;
        for (size_t i = 0; i < families.size(); ++i)
        {
            const auto& path = paths[(int) i];
            const auto folder = folderOf (path);
            if (folder == juce::File() || ! isOnAvailableDrive (folder))
                continue;
            // Nothing is made where a drive that went leaves its empty mount
            // point (nor at its place on the disk beneath); the start's drive
            // check and the settings page say that it went.
            if (libraryDriveGone (families[i]).isNotEmpty())
            {
                driveGone.insert (path);
                continue;
            }

            if (! folder.isDirectory())
                made = platform::makeFolder (folder).wasOk() || made;
            if (! folder.isDirectory() || ! isFolderWritable (folder))
            {
                Tamsor::Logging::logMessage ("Requesting admin access to create " + path, LogLevel::warn);
                operations.createFolder (folder);
            }
        }

        // The drives the libraries are on now, so that one that goes later
        // is known as gone.
        for (const auto& family : families)
            libraryDriveGone (family);

        if (operations.foldersToCreate.isEmpty())
        {
            if (made)
                tellFoldersChanged();
            return;
        }

        operations.execute (productsElevatedSession());
        tellFoldersChanged();

        for (const auto& [token, path] : snapshot.placeholders)
        {
            const auto folder = folderOf (path);
            if (driveGone.count (path) > 0)
                continue;
            if (! folder.isDirectory())
            {
                sendError (notFoundText (path));
                return;
            }
            if (! isFolderWritable (folder))
            {
                sendError (noAccessText (path));
                return;
            }
        }
    });
}

bool ProductManager::createContentFolders (bool noElevation)
{
    ElevatedFileOperations operations;
    std::set<juce::String> driveGone;

    for (const auto& family : table.getFamilies())
    {
        const auto path = getFamilyFolder (family);
        const auto folder = folderOf (path);
        if (folder == juce::File() || ! isOnAvailableDrive (folder))
            continue;
        // Nothing is made where a drive that went leaves its empty mount point.
        if (libraryDriveGone (family).isNotEmpty())
        {
            driveGone.insert (path);
            continue;
        }

        platform::makeFolder (folder);
        if (! folder.isDirectory() || ! isFolderWritable (folder))
        {
            Tamsor::Logging::logMessage ("Requesting admin access to create " + path, LogLevel::warn);
            operations.createFolder (folder);
        }
    }

    if (operations.foldersToCreate.isEmpty() || noElevation)
        return true;

    operations.execute (productsElevatedSession());
    listeners.call ([] (Listener& l) { l.foldersChanged(); });

    for (const auto& [token, path] : folders.placeholders)
    {
        const auto folder = folderOf (path);
        if (driveGone.count (path) > 0)
            continue;
        if (! folder.isDirectory())
        {
            sendError (notFoundText (path));
            return false;
        }
        if (! isFolderWritable (folder))
        {
            sendError (noAccessText (path));
            return false;
        }
    }
    return true;
}

//==============================================================================
void ProductManager::moveContent (const juce::String& family, const juce::File& destination, const juce::File& madeFrom,
                                  const platform::DriveMark& chosenDrive)
{
    const auto path = destination.getFullPathName();

    if (destination == juce::File())
    {
        sendError (notFoundText (path));
        return;
    }

    // Nothing is made, nor asked to be made, where the drive the user chose
    // is no longer: its empty mount point is a folder of the disk beneath.
    if (chosenDrive.isValid() && ! platform::isFolderOnDrive (platform::nearestExistingFolder (destination), chosenDrive))
    {
        sendError (chosenDriveGoneError (family, chosenDrive));
        return;
    }

    // Moving a folder into itself would delete what was just moved when the
    // source goes at the end: refuse before anything moves.
    if (const auto source = folderOf (getLibraryFolder (family)); source != juce::File())
    {
        const auto resolved = destination.isSymbolicLink() ? destination.getLinkedTarget() : destination;
        for (const auto& d : { destination, resolved })
        {
            if (d == source || d.isAChildOf (source))
            {
                Tamsor::Logging::logMessage ("Refused to move " + source.getFullPathName() + " into " + path, LogLevel::err);
                sendError ("Cannot move the library folder into itself: \n" + path);
                return;
            }
        }
    }

    if (! isFolderWritable (destination))
    {
        Tamsor::Logging::logMessage ("Requesting admin access to move content", LogLevel::warn);
        ElevatedFileOperations operations;
        operations.createFolder (destination);
        operations.execute (productsElevatedSession());

        listeners.call ([] (Listener& l) { l.foldersChanged(); });

        if (! destination.isDirectory() || ! isFolderWritable (destination))
        {
            sendError (destination.isDirectory() ? noAccessText (path) : notFoundText (path));
            return;
        }
    }

    auto job = std::make_unique<MoveContentFolderJob> (*this, family, destination, madeFrom, chosenDrive);
    // The start's clean-up of a move that an earlier run did not end runs
    // first (it can take a while): until it has ended, the move says that it
    // waits for it, and a quit meanwhile does not let it begin.
    if (cleaningUpInterruptedMove.load())
        job->announceWaiting();
    maintenancePool.addJob (job.release(), true);
}

ProductManager::MoveContentFolderJob::MoveContentFolderJob (ProductManager& owner, const juce::String& familyName,
                                                            const juce::File& target, const juce::File& made,
                                                            const platform::DriveMark& chosen)
    : juce::ThreadPoolJob ("MoveContentFolderJob"), manager (owner), family (familyName), destination (target),
      madeFrom (made), chosenDrive (chosen)
{
    manager.stopAll();
}

ProductManager::MoveContentFolderJob::~MoveContentFolderJob()
{
    // A job taken off the pool before it ran (the program closed first, or a
    // new move replaced it) ends here.
    if (! ended)
        end (waitingAnnounced);
}

void ProductManager::MoveContentFolderJob::announceWaiting()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto none = (int) ContentMoveStep::none;
    if (! manager.contentMoveStep.compare_exchange_strong (none, (int) ContentMoveStep::waiting))
        return;

    ownsStep = waitingAnnounced = true;
    Tamsor::Logging::logMessage ("Moving the " + family + " library to " + destination.getFullPathName()
                                     + " waits for the clean-up of an earlier move that did not end", LogLevel::info);
    manager.sendTaskState (Task::moveContent, State::waiting, 0.0f);
}

void ProductManager::MoveContentFolderJob::end (bool tell)
{
    if (std::exchange (ended, true))
        return;

    if (! moved)
    {
        Tamsor::Logging::logMessage ("Moving the " + family + " library to " + destination.getFullPathName()
                                         + " did not end; the library stays where it was", LogLevel::warn);

        // The folders made for the move go again, as long as they hold
        // nothing; not where the destination's drive went: what stands at
        // its place now is not the move's, and the record left for a start
        // with that drive back takes them away there. Nor while the record
        // stays for a start that undoes the move: they go then. (A move that
        // failed once its record was begun has tried already, and kept its
        // record for what stayed.)
        if (! destinationWent && ! stoppedWriting && ! madeFoldersTried)
            removeMadeFolders();
    }

    if (std::exchange (ownsStep, false))
        manager.contentMoveStep = (int) ContentMoveStep::none;

    if (tell)
        manager.sendTaskState (Task::moveContent, State::finished, 0.0f);
}

ProductManager::ContentMoveStep ProductManager::getContentMoveStep() const noexcept
{
    const auto step = contentMoveStep.load();
    if (step == contentMoveStoppedForQuit)
        return ContentMoveStep::copying;
    if (step == contentMoveQuitWhileCompleting)
        return ContentMoveStep::completing;
    if (step == contentMoveStoppedWhileWaiting)
        return ContentMoveStep::waiting;
    return (ContentMoveStep) step;
}

juce::String ProductManager::getContentMoveWritingDrive() const
{
    const std::lock_guard<std::mutex> locked (contentMoveWritingLock);
    return contentMoveWritingDrive;
}

ProductManager::ContentMoveStep ProductManager::stopContentMoveForQuit()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The move's own thread moves it on (waiting to copying to completing)
    // meanwhile: the stop goes to the step it is in when the stop lands.
    for (auto step = contentMoveStep.load();;)
    {
        int stopped;
        ContentMoveStep answer;
        switch (step)
        {
            case (int) ContentMoveStep::waiting:
            case contentMoveStoppedWhileWaiting:    stopped = contentMoveStoppedWhileWaiting; answer = ContentMoveStep::waiting; break;
            case (int) ContentMoveStep::copying:
            case contentMoveStoppedForQuit:         stopped = contentMoveStoppedForQuit; answer = ContentMoveStep::copying; break;
            case (int) ContentMoveStep::completing:
            case contentMoveQuitWhileCompleting:    stopped = contentMoveQuitWhileCompleting; answer = ContentMoveStep::completing; break;
            default:                                return ContentMoveStep::none;
        }
        if (step == stopped || contentMoveStep.compare_exchange_weak (step, stopped))
            return answer;
    }
}

bool ProductManager::MoveContentFolderJob::stopAsked() const
{
    const auto step = manager.contentMoveStep.load();
    return shouldExit() || step == contentMoveStoppedForQuit || step == contentMoveQuitWhileCompleting
        || (ownsStep && step == contentMoveStoppedWhileWaiting);
}

juce::ThreadPoolJob::JobStatus ProductManager::MoveContentFolderJob::runJob()
{
    // Every way out below ends here last (after the write lock is let go):
    // what a move that did not complete put back or made is dealt with, the
    // step reads none, and then the end is told.
    const struct Ending
    {
        MoveContentFolderJob& job;
        ~Ending()   { job.end (true); }
    } ending { *this };

    // A quit that met the move while it waited: it does not begin.
    if (stopAsked())
        return jobHasFinished;

    // A move that an earlier run did not end is put right first: the record
    // of this one takes its place.
    manager.finishInterruptedContentMove (false, [this] { return stopAsked(); });
    if (stopAsked())
        return jobHasFinished;

    // The settings page leaves the library's write check out until the move has ended.
    const LibraryWalk walking (manager, family);

    // A record that could be neither finished nor kept aside stays: this
    // move would write over it.
    if (const auto earlier = product::ContentMoveJournal::defaultFile(); earlier.existsAsFile())
    {
        Tamsor::Logging::logMessage ("Not moving the " + family + " library: " + earlier.getFullPathName()
                                         + " records an earlier move that is not finished", LogLevel::err);
        manager.sendError ("Failed to move content folder\n\nAn earlier move of a library did not end, and what it left could not "
                           "be put right yet (the log says why). Nothing was moved: the " + family + " library stays in "
                           + getLibraryFolder (family) + ".\n\nRestart Halvane, then try again.");
        return jobHasFinished;
    }

    // Putting that right may have removed the destination: the emptied old
    // folder of the earlier move, which this one goes back to. It is made
    // again (and goes again should this move not complete).
    if (! destination.isDirectory())
    {
        auto outermost = destination;
        while (! outermost.getParentDirectory().exists() && outermost.getParentDirectory() != outermost)
            outermost = outermost.getParentDirectory();
        // On the drive the user chose only, never at the empty place one
        // that went leaves.
        bool made = false;
        if (chosenDrive.isValid())
        {
            const auto onDrive = platform::makeFolderOnDrive (destination, chosenDrive);
            if (onDrive.problem == platform::CopyResult::Problem::driveGone)
            {
                refuseForChosenDriveGone();
                return jobHasFinished;
            }
            made = onDrive.ok();
        }
        else
        {
            made = platform::makeFolder (destination).wasOk();
        }
        if (! made || ! destination.isDirectory())
        {
            manager.sendError (notFoundText (destination.getFullPathName()));
            return jobHasFinished;
        }
        if (madeFrom == juce::File() || ! (destination == madeFrom || destination.isAChildOf (madeFrom)))
            madeFrom = outermost;
    }

    // The status sweep's quick checks wait until the files are in place again.
    std::optional<juce::ScopedWriteLock> rewriting;
    rewriting.emplace (manager.libraryRewrite);

    // From here the move copies. A move that waited takes its own step on;
    // one that a quit stopped while it waited does not begin.
    auto step = (int) (waitingAnnounced ? ContentMoveStep::waiting : ContentMoveStep::none);
    if (! manager.contentMoveStep.compare_exchange_strong (step, (int) ContentMoveStep::copying))
    {
        if (step != contentMoveStoppedWhileWaiting)
        {
            Tamsor::Logging::logMessage ("Not moving the " + family + " library: another content move is under way", LogLevel::err);
            manager.sendError ("Failed to move content folder\n\nAnother library folder is being moved. Nothing was moved: the "
                               + family + " library stays in " + getLibraryFolder (family)
                               + ".\n\nTry again once that move has ended.");
        }
        return jobHasFinished;
    }
    ownsStep = true;

    // One walk of the library counts its files for the progress and the
    // room they take on the destination's drive: each file as that drive
    // stores it (in whole allocation units), and each folder the copy makes
    // as that drive's file system lays out its entries.
    const auto source = folderOf (getLibraryFolder (family));
    const auto library = measureLibrary (source, platform::getDriveLayout (destination), [this] { return stopAsked(); });
    totalFiles = library.files;
    libraryRoom = library.room;
    manager.libraryDriveGone (family);   // remembers the library's drive if it was never seen
    sourceDrive = platform::markDriveOf (source);
    destinationDrive = chosenDrive.isValid() ? chosenDrive : platform::markDriveOf (destination);

    // The destination is on the drive the user chose, or nothing is copied
    // (the drive went between the choice and now: what stands at its place
    // is the disk beneath).
    if (chosenDrive.isValid() && ! platform::isFolderOnDrive (destination, chosenDrive))
    {
        refuseForChosenDriveGone();
        return jobHasFinished;
    }

    manager.sendTaskState (Task::moveContent, State::started, 0.0f);

    // A library that does not fit on another drive is refused before
    // anything is copied, with the figures (the settings page knows only
    // the size of the products in it). A library of many small files takes
    // several times its bytes there.
    if (! stopAsked() && platform::getVolumeId (source) != platform::getVolumeId (destination))
    {
        juce::int64 total = 0, free = 0;
        if (platform::getVolumeSpace (platform::nearestExistingFolder (destination), total, free))
            freeAtCheck = free;
        if (freeAtCheck >= 0 && free < libraryRoom)
        {
            Tamsor::Logging::logMessage ("Not moving the " + family + " library to " + destination.getFullPathName() + ": it takes "
                                             + juce::String (libraryRoom) + " bytes there (" + juce::String (library.files)
                                             + " files of " + juce::String (library.bytes) + " bytes), and "
                                             + juce::String (free) + " are free", LogLevel::err);
            platform::CopyResult tooLarge;
            tooLarge.outcome = platform::CopyResult::Outcome::failed;
            tooLarge.problem = platform::CopyResult::Problem::noSpace;
            tooLarge.side = platform::CopyResult::Side::destination;
            tooLarge.path = destination;
            product::ContentMoveFailure failure;
            failure.family = family;
            failure.source = source;
            failure.destination = destination;
            failure.firstFailure = source;
            failure.copy = tooLarge;
            failure.neededBytes = libraryRoom;
            failure.freeBytes = free;
            manager.sendError (product::contentMoveFailureText (failure));
            return jobHasFinished;
        }
    }

    // The destination's drive is held open from before the first write, so
    // that whatever it fails to take from here on is heard: at a copy, or at
    // its sync once every file is copied.
    destinationSync = std::make_unique<platform::DriveSync> (destination, destinationDrive);
    if (! destinationSync->isOpen())
    {
        const auto why = destinationSync->sync();   // (why it could not be opened)
        const bool gone = why.problem == platform::CopyResult::Problem::driveGone;
        destinationWent = gone;
        Tamsor::Logging::logMessage ("Not moving the " + family + " library to " + destination.getFullPathName() + ": " + why.error,
                                     LogLevel::err);
        product::ContentMoveFailure failure;
        failure.family = family;
        failure.source = source;
        failure.destination = destination;
        if (gone)
            failure.destinationDriveGone = destinationDrive.mountPoint.getFullPathName();
        failure.firstFailure = source;
        failure.copy = why;
        manager.sendError (product::contentMoveFailureText (failure));
        return jobHasFinished;
    }

    // Nothing moves before the record of the move is on disk: a start after
    // a kill finds in it what to undo or to finish.
    if (! journal.begin (family, source, destination, madeFrom, sourceDrive, destinationDrive))
    {
        manager.sendError ("Failed to move content folder\n\n" + journal.getFile().getFullPathName()
                           + " could not be written. Nothing was moved: the library stays in " + source.getFullPathName()
                           + ".\n\nMake sure Halvane may write to its own folder, then try again.");
        return jobHasFinished;
    }

    bool ok;
    {
        ProgressThread progress (*this);
        progress.startThread (juce::Thread::Priority::low);
        ok = moveChildren (source);
        // Its walk of the destination looks at the stop between entries:
        // however large the library, it ends soon, and is waited for.
        progress.stopThread (-1);
    }

    if (ok)
    {
        // The bar is full once every file is in place, whatever the last
        // walk of the destination found.
        if (reported.load() < 1.0f)
            manager.sendTaskState (Task::moveContent, State::progress, 1.0f);
        if (manager.contentMoveCopiedForTests)
            manager.contentMoveCopiedForTests();

        // Nothing is stored, and nothing of the old place goes, before the
        // copy is on its drive: until then a power cut or a drive that
        // fails would leave the setting naming files that exist only in
        // memory. (Renames on one drive are synced too: it costs little.)
        ok = writeToDrive();
    }
    else if (! stopAsked() && firstFailure != juce::File() && firstFailureCopy.side == platform::CopyResult::Side::destination
             && firstFailureCopy.problem != platform::CopyResult::Problem::writeFailed
             && firstFailureCopy.problem != platform::CopyResult::Problem::driveGone && ! destinationDriveWent())
    {
        // A copy that failed on the destination may have met a drive that
        // did not take what was written (a loop device whose file beneath
        // is full says "no space"): the drive's sync tells, and then its
        // words are the failure's, not rights or room.
        if (const auto synced = syncUnlessStopped (*destinationSync, [this] { return stopAsked(); });
            synced.has_value() && synced->problem == platform::CopyResult::Problem::writeFailed)
        {
            Tamsor::Logging::logMessage ("The drive at " + platform::mountPointOf (destination).getFullPathName()
                                             + " did not take what was written to it: " + synced->error, LogLevel::err);
            firstFailureCopy.problem = platform::CopyResult::Problem::writeFailed;
            firstFailureCopy.systemError = synced->systemError;
        }
    }

    // Every file is in place and on its drive: from here on the move
    // completes, unless a quit has just told it to stop; one that comes
    // later leaves the old folder's removal to the next start.
    auto copying = (int) ContentMoveStep::copying;
    if (ok && ! manager.contentMoveStep.compare_exchange_strong (copying, (int) ContentMoveStep::completing))
        ok = false;

    if (ok)
    {
        journal.storing();
        if (storeNewPlace())
        {
            // The library is whole at its new place, and stored: the checks
            // may look at it while the old folder goes.
            rewriting.reset();
            removeSource (source);
            return jobHasFinished;
        }
    }

    // Stopped while its drive was being written (a quit, the program
    // closing): nothing waits for a removal on that drive. The record
    // stays, and the next start undoes the move, the library whole where
    // it was.
    if (stoppedWriting)
    {
        Tamsor::Logging::logMessage ("Stopped moving the " + family + " library while its copy was being written to the drive at "
                                         + platform::mountPointOf (destination).getFullPathName() + ": it stays in "
                                         + source.getFullPathName() + ", and what was copied to " + destination.getFullPathName()
                                         + " is removed at the next start",
                                     LogLevel::info);
        steps.clear();
        product::ContentMoveFailure failure;
        failure.family = family;
        failure.source = source;
        failure.destination = destination;
        failure.stopped = true;
        manager.sendError (product::contentMoveFailureText (failure));
        return jobHasFinished;
    }

    // A failed or cancelled move puts back what it moved, so that the
    // library stays whole where the setting still points. Nothing is put
    // back from, nor removed on, a destination whose drive went: what stands
    // at its place now is not the move's. Its record stays, and a start with
    // that drive back undoes the move there (what was renamed away goes back
    // then).
    bool restored;
    const bool destinationGone = destinationDriveWent();
    if (destinationGone)
    {
        restored = std::none_of (steps.begin(), steps.end(), [] (const Step& step) { return step.moved; });
        Tamsor::Logging::logMessage ("The drive at " + destinationDrive.mountPoint.getFullPathName() + " went while the " + family
                                         + " library was being moved to " + destination.getFullPathName() + ": what the move made "
                                           "there is undone at a start with that drive back",
                                     LogLevel::warn);
        steps.clear();
    }
    else
    {
        // The record ends only once everything the move did is undone: what
        // it copied and could not remove (a drive that turned read-only, a
        // folder that may not be changed) stays named in it, for a start to
        // remove, and the message says where.
        restored = rollBack();
        const bool madeFoldersGone = removeMadeFolders();
        if (restored && ! copyLeft && madeFoldersGone)
        {
            journal.end();
        }
        else if (restored)
        {
            Tamsor::Logging::logMessage ("The record of the move of the " + family + " library stays: what it left in "
                                             + destination.getFullPathName() + " goes at the next start",
                                         LogLevel::warn);
        }
    }

    manager.sendError (product::contentMoveFailureText ({ .family = family, .source = source, .destination = destination,
                                                          .restored = restored, .stopped = stopAsked(),
                                                          .sourceDriveGone = manager.libraryDriveGone (family),
                                                          .destinationDriveGone = destinationGone
                                                              ? destinationDrive.mountPoint.getFullPathName() : juce::String(),
                                                          .undoneAtStart = destinationGone,
                                                          .firstFailure = firstFailure, .copy = firstFailureCopy,
                                                          .neededBytes = libraryRoom, .freeAtCheckBytes = freeAtCheck,
                                                          .copyLeft = copyLeft, .madeFolderLeft = madeFolderLeft }));
    return jobHasFinished;
}

bool ProductManager::MoveContentFolderJob::writeToDrive()
{
    const auto mountPoint = platform::mountPointOf (destination).getFullPathName();
    {
        const std::lock_guard<std::mutex> locked (manager.contentMoveWritingLock);
        manager.contentMoveWritingDrive = mountPoint;
    }
    manager.sendTaskState (Task::moveContent, State::writing, 1.0f);

    const auto synced = syncUnlessStopped (*destinationSync, [this] { return stopAsked(); });
    if (! synced.has_value())
    {
        stoppedWriting = true;
        return false;
    }
    if (synced->ok())
        return true;

    Tamsor::Logging::logMessage ("The drive at " + mountPoint + " did not take what the move of the " + family + " library copied to "
                                     + destination.getFullPathName() + ": " + synced->error,
                                 LogLevel::err);
    firstFailureCopy = *synced;
    return false;
}

void ProductManager::MoveContentFolderJob::refuseForChosenDriveGone()
{
    destinationWent = true;
    Tamsor::Logging::logMessage ("Not moving the " + family + " library to " + destination.getFullPathName() + ": the drive at "
                                     + chosenDrive.mountPoint.getFullPathName() + ", which it was chosen on, is not there",
                                 LogLevel::err);
    manager.sendError (chosenDriveGoneError (family, chosenDrive));
}

bool ProductManager::MoveContentFolderJob::removeMadeFolders()
{
    madeFoldersTried = true;
    if (madeFrom == juce::File() || ! (destination == madeFrom || destination.isAChildOf (madeFrom)))
        return true;

    for (auto f = destination;; f = f.getParentDirectory())
    {
        if (! f.isDirectory())
            return true;
        // (One that holds something stays: the user's, or what could not be
        // removed, which the record names.)
        if (f.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0)
        {
            Tamsor::Logging::logMessage ("Left " + f.getFullPathName() + " on the target: it is not empty", LogLevel::warn);
            return true;
        }
        if (! f.deleteFile())
        {
            Tamsor::Logging::logMessage ("Could not remove " + f.getFullPathName() + ", made for the move: it goes at the next start",
                                         LogLevel::warn);
            madeFolderLeft = f;
            return false;
        }
        Tamsor::Logging::logMessage ("Removed " + f.getFullPathName() + ", made for the move", LogLevel::info);
        if (f == madeFrom)
            return true;
    }
}

bool ProductManager::MoveContentFolderJob::storeNewPlace()
{
    // The new place is stored only while it is on the drive every file was
    // copied to: one that went (a copy under way ends through the folders
    // it holds open) leaves at its place an empty folder, or the disk
    // beneath, which must never become the library.
    const auto offItsDrive = [this]
    {
        if (destinationDriveWent() || (destinationDrive.isValid() && ! platform::isFolderOnDrive (destination, destinationDrive)))
        {
            destinationWent = true;
            Tamsor::Logging::logMessage ("Not storing " + destination.getFullPathName() + " as the " + family + " library's folder: "
                                             "the drive at " + destinationDrive.mountPoint.getFullPathName()
                                             + " went during the move", LogLevel::err);
            return true;
        }
        return false;
    };
    if (offItsDrive())
        return false;

    // Only the store runs as if on the message thread. A job asked to stop
    // while it waits for that (the manager goes) gives the move up like a
    // cancelled one. The families' folders are made and tried on the
    // maintenance thread once the move has ended, not here, where the
    // message thread waits.
    {
        const juce::MessageManagerLock lock (this);
        if (! lock.lockWasGained())
            return false;
        // Looked at again where nothing else stores a place meanwhile.
        if (offItsDrive())
            return false;
        manager.setLibraryFolder (family, destination, false);
        manager.createContentFoldersInBackground();
        moved = true;
    }

    // The new place is on disk before anything of the old one goes.
    platform::syncPendingFiles();
    journal.removing();
    return true;
}

void ProductManager::MoveContentFolderJob::removeSource (const juce::File& source)
{
    const auto total = juce::jmax ((juce::int64) 1, totalFiles.load());
    juce::int64 removed = 0;
    float last = 0.0f;
    manager.sendTaskState (Task::moveContent, State::removing, 0.0f);

    int keptTold = 0;
    juce::StringArray changed;   // below source: kept, as they changed after the copy
    platform::RemoveControl control;
    // A file changed since it was copied (the user's edit) stays.
    control.onlyWhereSame = true;
    // The stop of a quit, or of the program closing: the library is stored
    // at its new place, and what is left of the old one goes at the next start.
    control.shouldStop = [this] { return stopAsked(); };
    control.fileRemoved = [&]
    {
        if (manager.contentMoveFileRemovedForTests)
            manager.contentMoveFileRemovedForTests();
        const auto fraction = (float) juce::jmin (0.99, (double) ++removed / (double) total);
        if (fraction >= last + 0.005f)
        {
            manager.sendTaskState (Task::moveContent, State::removing, fraction);
            last = fraction;
        }
    };
    control.kept = [&] (const juce::File& f, const juce::String& why)
    {
        // Each changed file is named: the user looks for it.
        const bool wasChanged = why == platform::RemoveControl::changedReason;
        if (wasChanged)
            changed.add (f.getRelativePathFrom (source));
        if (wasChanged || ++keptTold <= 20)
            Tamsor::Logging::logMessage ("Kept " + f.getFullPathName() + " in the old folder: " + why, LogLevel::warn);
    };

    // The old folder goes only from the drive it was on. One that has gone
    // since (unplugged, unmounted: its place empty, or another drive there)
    // still holds it, out of reach: what stands at its place now is not it,
    // and nothing there says what is left of it. The record stays, and a
    // start with that drive back removes it; so too when a drive went while
    // it was being removed (what was not reached looked gone, or not moved,
    // and a removal under way may have gone on through the folders it held
    // open). The drive that went is named: the old folder's, or the one
    // that holds the library now.
    const auto waitForTheDrive = [&] (const juce::String& mountPoint, bool removalBegun)
    {
        Tamsor::Logging::logMessage ("Moved the " + family + " library to " + destination.getFullPathName() + ". The removal of "
                                         + source.getFullPathName() + " waits for the drive at " + mountPoint
                                         + ", which is not there: a start with that drive back removes what is left of it",
                                     LogLevel::warn);
        const auto old = source.getFullPathName();
        const bool oldFoldersDrive = sourceDrive.isValid() && mountPoint == sourceDrive.mountPoint.getFullPathName();
        const auto what = oldFoldersDrive
            ? "The drive at " + mountPoint + ", which holds its old folder " + old + ", went "
                  + (removalBegun ? "while that folder was being removed" : "before that folder could be removed")
                  + ". What is left of it goes at the next start of Halvane with that drive there"
            : "The drive at " + mountPoint + ", which holds the library now, went "
                  + (removalBegun ? "while its old folder " + old + " was being removed" : "before its old folder " + old + " could be removed")
                  + ". What is left of the old folder goes at the next start of Halvane with that drive there";
        manager.sendNote (contentMoveNoteTitle, "The " + family + " library is now in " + destination.getFullPathName() + ".\n\n" + what
                                                    + ": connect that drive, then start Halvane.");
    };
    if (const auto gone = driveGoneSinceTheStart(); gone.isNotEmpty())
        return waitForTheDrive (gone, false);   // the record stays for a start with the drive back

    const bool sourceThere = source.exists() || source.isSymbolicLink();
    const auto result = platform::removeWhereCounterpart (source, destination, control);
    if (result.stopped())
    {
        Tamsor::Logging::logMessage ("The " + family + " library is in " + destination.getFullPathName() + "; what is left of "
                                         + source.getFullPathName() + " is removed at the next start", LogLevel::info);
        return;   // the record stays for the next start
    }
    if (const auto gone = driveGoneSinceTheStart(); gone.isNotEmpty())
        return waitForTheDrive (gone, true);

    journal.end();
    if (result.removed())
    {
        // (A folder that was not there is not said to be removed.)
        Tamsor::Logging::logMessage ("Moved the " + family + " library to " + destination.getFullPathName() + ": "
                                         + source.getFullPathName()
                                         + (sourceThere ? juce::String (" is removed") : juce::String (" was not there to remove")),
                                     sourceThere ? LogLevel::info : LogLevel::warn);
        return;
    }

    if (result.keptEntries > 0)
    {
        const auto notMoved = result.keptEntries - changed.size();
        Tamsor::Logging::logMessage ("Kept " + juce::String (result.keptEntries) + " entries in " + source.getFullPathName() + ": "
                                         + juce::String (changed.size()) + " changed after the copy, "
                                         + juce::String (notMoved) + " that were not moved", LogLevel::warn);
        auto text = "The " + family + " library is now in " + destination.getFullPathName() + ".";
        if (! changed.isEmpty())
            text << "\n\n" << changedFilesText (changed, source, destination);
        if (notMoved > 0)
            text << "\n\n" << "Files that were not part of the move stay in " << source.getFullPathName()
                 << " (the log names them): look through them before you remove that folder.";
        manager.sendError (text);
    }
    if (result.error.isNotEmpty())
    {
        Tamsor::Logging::logMessage ("Could not remove all of " + source.getFullPathName() + ": " + result.error, LogLevel::err);
        manager.sendError ("The " + family + " library is now in " + destination.getFullPathName() + ".\n\n"
                           + "Part of the old folder " + source.getFullPathName() + " could not be removed: " + result.error
                           + ".\n\nYou may remove that folder yourself.");
    }
}

juce::String ProductManager::MoveContentFolderJob::driveGoneSinceTheStart() const
{
    for (const auto* drive : { &sourceDrive, &destinationDrive })
        if (drive->isValid() && platform::driveHasGone (*drive))
            return drive->mountPoint.getFullPathName();
    return {};
}

bool ProductManager::MoveContentFolderJob::destinationDriveWent()
{
    if (! destinationWent && destinationDrive.isValid() && platform::driveHasGone (destinationDrive))
        destinationWent = true;
    return destinationWent;
}

bool ProductManager::MoveContentFolderJob::moveChildren (const juce::File& source)
{
    if (! source.isDirectory())
        return ! stopAsked();

    bool ok = true;

    // A rename keeps an entry on its drive: only where both places are on
    // one device (as the record takes it at a start), else a copy.
    const bool oneDevice = ! sourceDrive.isValid() || ! destinationDrive.isValid() || sourceDrive.device == destinationDrive.device;

    // (Listed as the copy lists every folder below: never with the entries
    // of a write check in it.)
    for (const auto& child : platform::listFolder (source))
    {
        // Nothing more is copied from or made on a drive that went since
        // the move began (nor at the empty place it leaves, on the drive
        // beneath): the move fails there.
        if (const auto gone = driveGoneSinceTheStart(); gone.isNotEmpty())
        {
            Tamsor::Logging::logMessage ("The drive at " + gone + " went during the move of the " + family + " library: "
                                             + child.getFullPathName() + " and what follows it were not moved", LogLevel::err);
            destinationDriveWent();
            ok = false;
            break;
        }

        Step step;
        step.child = child;
        step.target = destination.getChildFile (child.getFileName());
        step.targetExisted = step.target.exists();

        const auto failed = [&] (const platform::CopyResult& why)
        {
            Tamsor::Logging::logMessage ("Failed to copy " + child.getFullPathName() + " to " + step.target.getFullPathName(),
                                         LogLevel::err);
            if (why.error.isNotEmpty())
                Tamsor::Logging::logMessage ("Not copied: " + why.error, LogLevel::err);
            if (firstFailure == juce::File())
            {
                firstFailure = child;
                firstFailureCopy = why;   // what kept it, for the error's words
            }
            ok = false;
        };

        if (step.target == source || step.target.isAChildOf (source))
        {
            // Only when the destination holds the source: the child cannot
            // take the place of its own folder.
            failed ({});
        }
        else if (oneDevice && renameInPlace (child, step.target))
        {
            step.moved = true;
            steps.push_back (std::move (step));
        }
        else
        {
            // Another drive: copied file by file, each keeping its date and
            // mode; the source goes only once everything has arrived. What
            // the copy makes inside a folder that was there already is noted,
            // so that undoing the move takes away only that.
            platform::CopyControl control;
            control.shouldStop = [this] { return stopAsked(); };
            // Each file's bytes go to the drive as they are written, so that
            // the sync once every file is copied waits only for the last.
            control.startWriteBack = true;
            // Made and written only in the destination found on its drive.
            if (destinationDrive.isValid())
                control.destinationDrive = destinationDrive;
            if (step.targetExisted)
                control.made = [this, &step] (const juce::File& f)
                {
                    journal.made (f);
                    step.made.push_back (f);
                };
            else
                journal.copying (step.target);
            if (manager.contentMoveFileCopiedForTests)
                control.fileCopied = manager.contentMoveFileCopiedForTests;

            // A failure on the destination is told as its drive's when the
            // drive did not take what was written (an input/output error, or
            // a file system that turned read-only part-way).
            const auto copied = destinationSync->judged (platform::copyKeepingDates (child, step.target, control));
            if (copied.stopped())
                ok = false;
            else if (! copied.ok())
                failed (copied);
            steps.push_back (std::move (step));

            if (copied.problem == platform::CopyResult::Problem::driveGone)
            {
                destinationWent = true;
                break;
            }
        }

        if (stopAsked())
        {
            ok = false;
            break;
        }
    }

    return ok;
}

bool ProductManager::MoveContentFolderJob::renameInPlace (const juce::File& child, const juce::File& target)
{
    // Noted first: a start after a kill renames it back.
    journal.renaming (child, target);
    return platform::renameFileOver (child, target);
}

bool ProductManager::MoveContentFolderJob::rollBack()
{
    bool restored = true;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
    {
        if (it->moved)
        {
            // Renamed within one drive: renamed back. Should that be refused,
            // it is moved back (a copy that keeps the dates, then removed).
            if (platform::renameFileOver (it->target, it->child))
                continue;

            const auto back = platform::moveKeepingDates (it->target, it->child);
            if (! back.ok())
            {
                Tamsor::Logging::logMessage ("Failed to restore " + it->child.getFullPathName() + " from "
                                                 + it->target.getFullPathName() + ": " + back.error, LogLevel::err);
                restored = false;
            }
        }
        else if (! it->targetExisted)
        {
            // A copy of ours: the original is still in the source.
            if (! platform::removeTree (it->target))
            {
                Tamsor::Logging::logMessage ("Could not remove all of " + it->target.getFullPathName()
                                                 + ", copied for the move: it goes at the next start", LogLevel::warn);
                copyLeft = true;
            }
        }
        else if (! platform::removeMade (it->made))
        {
            Tamsor::Logging::logMessage ("Left part of a copy in " + it->target.getFullPathName()
                                             + ": it could not be removed; it goes at the next start", LogLevel::warn);
            copyLeft = true;
        }
    }
    steps.clear();
    return restored;
}

ProductManager::MoveContentFolderJob::ProgressThread::ProgressThread (MoveContentFolderJob& owner)
    : juce::Thread ("ProgressThread"), job (owner)
{
}

float ProductManager::MoveContentFolderJob::ProgressThread::fractionFor (juce::int64 count, juce::int64 total)
{
    if (count == total)
        return 1.0f;
    if (total <= 0)
        return 0.99f;
    return (float) juce::jlimit (0.0, 0.99, (double) count / (double) total);
}

void ProductManager::MoveContentFolderJob::ProgressThread::run()
{
    float last = 0.0f;

    const auto stop = [this]
    {
        if (job.manager.progressWalkStepForTests)
            job.manager.progressWalkStepForTests();
        return threadShouldExit();
    };

    while (! threadShouldExit())
    {
        const auto count = countFiles (job.destination, stop);
        if (threadShouldExit())
            break;   // a walk broken off counts nothing

        const auto fraction = fractionFor (count, job.totalFiles.load());
        if (fraction > last + 0.005f)
        {
            job.manager.sendTaskState (Task::moveContent, State::progress, fraction);
            last = fraction;
            job.reported = fraction;
        }
        wait (100);
    }
}

//==============================================================================
std::vector<juce::File> ProductManager::foldersNamedBySettings() const
{
    std::vector<juce::File> named;
    const auto settingsRoot = platform::publicDocumentsFolder().getChildFile ("Tamsor");
    for (const auto& folder : settingsRoot.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        const auto file = folder.getChildFile ("settings.json");
        if (! file.existsAsFile())
            continue;
        const Tamsor::JsonFile settings (file);
        for (auto key : { "/library_folder", "/user_folder" })
            if (const auto path = settings.get<juce::String> (key, ""); juce::File::isAbsolutePath (path))
                named.emplace_back (path);
    }
    return named;
}

bool ProductManager::finishInterruptedContentMove (bool atStart, const std::function<bool()>& stop)
{
    const auto records = product::ContentMoveJournal::recordFiles();
    juce::StringArray told, noted;
    bool ended = true;
    for (size_t i = 0; i < records.size() && ended; ++i)
        ended = finishInterruptedContentMove (records[i], atStart, i + 1 == records.size(), stop, told, noted);

    // Once for all the records: what was brought back, and what stays where.
    // A record finished is no error: it is told as a note.
    if (! noted.isEmpty())
        sendNote (contentMoveNoteTitle, noted.joinIntoString ("\n\n"));
    if (! told.isEmpty())
        sendError (told.joinIntoString ("\n\n"));
    return ended;
}

namespace
{
    /** True when standing is what a copy that was cut short leaves of from:
        shorter, and the beginning of it. */
    bool isCutShortCopyOf (const juce::File& standing, const juce::File& from)
    {
        const auto size = standing.getSize(), whole = from.getSize();
        if (size >= whole)
            return false;
        juce::FileInputStream a (standing), b (from);
        if (! a.openedOk() || ! b.openedOk())
            return false;
        juce::HeapBlock<char> x (1 << 16), y (1 << 16);
        for (juce::int64 done = 0; done < size;)
        {
            const auto n = (int) juce::jmin ((juce::int64) (1 << 16), size - done);
            if (a.read (x, n) != n || b.read (y, n) != n || std::memcmp (x, y, (size_t) n) != 0)
                return false;
            done += n;
        }
        return true;
    }

    juce::String filesText (juce::int64 n)
    {
        return juce::String (n) + (n == 1 ? " file" : " files");
    }

    juce::String entriesText (juce::int64 n)
    {
        return juce::String (n) + (n == 1 ? " file or folder" : " files or folders");
    }
}

bool ProductManager::finishInterruptedContentMove (const juce::File& journalFile, bool atStart, bool lastRecord,
                                                   const std::function<bool()>& stop, juce::StringArray& told,
                                                   juce::StringArray& noted)
{
    if (! journalFile.existsAsFile())
        return true;

    // The checks wait no longer than for the last record's renames (and
    // what it brings into the library).
    const auto checksMayGoOn = [&] { if (lastRecord) finishingInterruptedMove = false; };

    const auto record = product::ContentMoveJournal::read (journalFile);
    if (! record.valid)
    {
        Tamsor::Logging::logMessage ("Removed " + journalFile.getFullPathName() + ": it records no move", LogLevel::warn);
        journalFile.deleteFile();
        return true;
    }

    const auto& family = record.family;
    const LibraryWalk walking (*this, family);
    const juce::File current (getLibraryFolder (family));
    const auto what = "The move of the " + family + " library from " + record.source.getFullPathName() + " to "
                    + record.destination.getFullPathName() + " did not end in an earlier run";

    // A record whose work must wait stays for a later start: where it is at
    // a start, kept aside beside the record of a move about to begin.
    const auto wait = [&] (const juce::String& why, const juce::String& until)
    {
        if (atStart)
        {
            Tamsor::Logging::logMessage (what + ". " + why + ": it is finished at a start " + until, LogLevel::warn);
            return true;
        }
        const auto kept = product::ContentMoveJournal::setAside (journalFile);
        if (kept != journalFile)
            Tamsor::Logging::logMessage (what + ". It waits: " + why + ": it is finished at a start " + until + " ("
                                             + kept.getFileName() + ")", LogLevel::warn);
        return true;
    };
    const juce::String driveBack ("once the drive is back");

    // Nothing is judged while either place is on a drive that is not there:
    // the place the setting names may not be told from a missing one, nor
    // what is left at the other from what belongs there. This comes before
    // anything else: the setting may name another place by now (a Reset to
    // the default folder while the drive was away), and the record is
    // finished once the drive is back.
    const auto driveAway = [&record]
    {
        for (const auto* drive : { &record.sourceDrive, &record.destinationDrive })
            if (drive->isValid() && platform::driveHasGone (*drive))
                return drive->mountPoint.getFullPathName();
        return juce::String();
    };
    if (const auto away = driveAway(); away.isNotEmpty())
        return wait ("Nothing of it is removed while the drive at " + away + " is not there", driveBack);

    // Nothing a setting names is touched, nor anything below it.
    const auto named = foldersNamedBySettings();
    const auto holdsNamedFolder = [&named] (const juce::File& place)
    {
        for (const auto& f : named)
            if (f == place || f.isAChildOf (place))
                return true;
        return false;
    };

    int keptTold = 0;
    juce::int64 keptEntries = 0;
    std::vector<juce::File> changed;   // kept, as they changed after the copy
    platform::RemoveControl control;
    control.shouldStop = stop;
    control.fileRemoved = [this]
    {
        if (interruptedMoveFileRemovedForTests)
            interruptedMoveFileRemovedForTests (*this);
    };
    // Set where the library is a folder neither place of the record is: a
    // file kept there as not the same is not the library's of its name.
    juce::File libraryElsewhere;
    control.kept = [&] (const juce::File& f, const juce::String& why)
    {
        ++keptEntries;
        // Each changed file is named: the user looks for it.
        const bool wasChanged = why == platform::RemoveControl::changedReason;
        if (wasChanged)
            changed.push_back (f);
        if (wasChanged && libraryElsewhere != juce::File())
            Tamsor::Logging::logMessage ("Kept " + f.getFullPathName() + ": it is not the same as the library's file of that name in "
                                             + libraryElsewhere.getFullPathName() + " (its size or date differs)",
                                         LogLevel::warn);
        else if (wasChanged || ++keptTold <= 20)
            Tamsor::Logging::logMessage ("Kept " + f.getFullPathName() + ": " + why, LogLevel::warn);
    };
    // What of place was kept as changed, by its path below place.
    const auto changedIn = [&changed] (const juce::File& place)
    {
        juce::StringArray below;
        for (const auto& f : changed)
            if (f.isAChildOf (place))
                below.add (f.getRelativePathFrom (place));
        return below;
    };

    // onlyWhereSame: place is what is left of the old folder of a move that
    // copied it, and a file changed since stays; or a place of a move whose
    // library is another folder by now, where a file goes only while the
    // library holds the same file.
    juce::String firstRemovalError;
    const auto clear = [&] (const juce::File& place, const juce::File& counterpart, bool onlyWhereSame = false) -> bool
    {
        if (holdsNamedFolder (place))
        {
            Tamsor::Logging::logMessage ("Kept " + place.getFullPathName() + ": a library or user folder lies there", LogLevel::warn);
            return true;
        }
        control.onlyWhereSame = onlyWhereSame;
        const auto result = platform::removeWhereCounterpart (place, counterpart, control);
        if (result.stopped())
            return false;
        if (result.error.isNotEmpty())
        {
            Tamsor::Logging::logMessage ("Could not remove all of " + place.getFullPathName() + ": " + result.error, LogLevel::err);
            if (firstRemovalError.isEmpty())
                firstRemovalError = result.error;
        }
        return true;
    };

    // What was renamed away goes back: until then the source lacks it. A
    // rename is written down before it is tried, and one refused (another
    // drive) was copied instead: that copy stays where it is. A source that
    // has gone since (moved on) is made again for it.
    const auto putRenamesBack = [&record]
    {
        const auto mayHaveBeenRenamed = [&record] (const juce::File& to)
        {
            if (record.sourceDrive.isValid() && record.destinationDrive.isValid())
                return record.sourceDrive.device == record.destinationDrive.device;
            return std::find (record.copies.begin(), record.copies.end(), to) == record.copies.end()
                && std::none_of (record.made.begin(), record.made.end(), [&to] (const juce::File& f) { return f.isAChildOf (to); });
        };

        bool restored = true;
        for (auto it = record.renames.rbegin(); it != record.renames.rend(); ++it)
        {
            const auto& [from, to] = *it;
            if (from.exists() || ! to.exists() || ! mayHaveBeenRenamed (to))
                continue;
            if (! from.getParentDirectory().isDirectory() && platform::makeFolder (from.getParentDirectory()).wasOk())
                Tamsor::Logging::logMessage ("Made " + from.getParentDirectory().getFullPathName() + " again to put back what the move had "
                                             "renamed", LogLevel::info);
            if (! platform::renameFileOver (to, from))
            {
                restored = false;
                Tamsor::Logging::logMessage ("Failed to restore " + from.getFullPathName() + " from " + to.getFullPathName(),
                                             LogLevel::err);
            }
        }
        return restored;
    };

    // The folders made for the move go, as long as they hold nothing (also
    // those above a destination that has gone already).
    const auto removeMadeFolders = [&]
    {
        const auto& made = record.madeFrom;
        if (made == juce::File() || ! (record.destination == made || record.destination.isAChildOf (made)))
            return;
        for (auto f = record.destination;; f = f.getParentDirectory())
        {
            if (f.exists() || f.isSymbolicLink())
                if (! f.isDirectory() || f.isSymbolicLink() || holdsNamedFolder (f)
                    || f.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0 || ! f.deleteFile())
                    return;
            if (f == made)
                return;
        }
    };

    // What is to stay of the move's files is on its drive before anything
    // of the other place goes: a kill leaves it in memory, and an earlier
    // version of the program did not sync it. False when it is not (the
    // record stays, and what the drive said is told) or when stopped
    // (syncStopped then).
    bool syncStopped = false;
    juce::String notOnDrive;
    const auto onItsDrive = [&] (platform::DriveSync& drive, const juce::File& folder)
    {
        const auto synced = syncUnlessStopped (drive, stop);
        if (! synced.has_value())
        {
            syncStopped = true;
            return false;
        }
        if (synced->ok())
            return true;
        const auto mountPoint = platform::mountPointOf (folder);
        Tamsor::Logging::logMessage (what + ". What " + folder.getFullPathName() + " holds could not be written to the drive at "
                                         + mountPoint.getFullPathName() + " (" + synced->error
                                         + "): nothing of the move's places is removed, and this is finished at a later start",
                                     LogLevel::err);
        notOnDrive = (synced->problem == platform::CopyResult::Problem::writeFailed
                          ? product::writeFailedText (mountPoint, synced->systemError)
                          : "What " + folder.getFullPathName() + " holds could not be written to the drive at " + mountPoint.getFullPathName()
                                + " (" + synced->error + ").")
                   + " Nothing of the move's places was removed: Halvane tries again the next time it starts. Check the drive at "
                   + mountPoint.getFullPathName() + " (connect it firmly), or copy " + folder.getFullPathName() + " to another drive.";
        return false;
    };

    // The place that is not the library's: what is left of the source once
    // the new place was stored, else what the move made at the destination.
    const bool reachedStore = record.storing || record.removing;
    const bool stored = current == record.destination && reachedStore;
    const bool undo = ! stored && current == record.source && ! record.removing;

    if (stored)
    {
        // What is left of the source goes only from its own drive, which
        // must still be there once that is done: what a drive that went
        // meanwhile holds looked gone (or not moved), and the record stays.
        checksMayGoOn();
        const bool sourceThere = record.source.exists() || record.source.isSymbolicLink();
        keptEntries = 0;
        platform::DriveSync destinationSync (record.destination, record.destinationDrive);
        if (! onItsDrive (destinationSync, record.destination))
        {
            if (syncStopped)
                return false;
            told.add (what + ". The library is in " + record.destination.getFullPathName() + ". " + notOnDrive);
            return true;   // tried again at the next start
        }
        if (! clear (record.source, record.destination, true))
            return false;
        if (const auto away = driveAway(); away.isNotEmpty())
            return wait ("The drive at " + away + " went while what is left of " + record.source.getFullPathName()
                             + " was being removed", driveBack);
        if (! (record.source.exists() || record.source.isSymbolicLink()))
        {
            Tamsor::Logging::logMessage (what + ": the library is in " + record.destination.getFullPathName() + ", and "
                                             + (sourceThere ? "what was left of " + record.source.getFullPathName() + " is removed"
                                                            : record.source.getFullPathName() + " was not there to remove"),
                                         LogLevel::info);
        }
        else if (keptEntries == 0)
        {
            Tamsor::Logging::logMessage (what + ": the library is in " + record.destination.getFullPathName()
                                             + "; not all of what was left of " + record.source.getFullPathName()
                                             + " could be removed (said above)",
                                         LogLevel::warn);
        }
        else
        {
            // What stays is said, and the files changed after the copy named.
            const auto changedHere = changedIn (record.source);
            const auto others = keptEntries - changedHere.size();
            Tamsor::Logging::logMessage (what + ": the library is in " + record.destination.getFullPathName() + "; "
                                             + record.source.getFullPathName() + " stays, with " + entriesText (keptEntries)
                                             + " of what was left of it",
                                         LogLevel::warn);
            juce::StringArray text;
            text.add (what + ". The library is in " + record.destination.getFullPathName() + ".");
            if (! changedHere.isEmpty())
                text.add (changedFilesText (changedHere, record.source, record.destination));
            if (others > 0)
                text.add (entriesText (others)
                          + (others == 1 ? " that was not part of the move stays in " : " that were not part of the move stay in ")
                          + record.source.getFullPathName()
                          + (others == 1 ? ": the log names it. Look through it" : ": the log names them. Look through them")
                          + " before you remove that folder.");
            noted.add (text.joinIntoString (" "));
        }
    }
    else if (undo)
    {
        // (The checks wait for this.)
        const bool restored = putRenamesBack();
        checksMayGoOn();

        for (const auto& target : record.copies)
            if (! clear (target, record.source.getChildFile (target.getFileName())))
                return false;

        // (A folder it made that holds what the user put there since stays,
        // and that is no failure; a file it made that stays is.)
        if (! record.made.empty() && ! platform::removeMade (record.made) && firstRemovalError.isEmpty())
            for (const auto& f : record.made)
                if (f.isSymbolicLink() || f.existsAsFile())
                {
                    firstRemovalError = f.getFullPathName() + " is still there";
                    break;
                }

        removeMadeFolders();

        // Said once done, and only from drives that stayed: what a drive
        // that went meanwhile holds looked gone, and the record stays.
        if (const auto away = driveAway(); away.isNotEmpty())
            return wait ("The drive at " + away + " went while what the move made in " + record.destination.getFullPathName()
                             + " was being removed", driveBack);

        // What the move copied and could not remove (a drive turned
        // read-only, a folder that may not be changed) stays named in the
        // record, and goes at a later start: nothing else names it.
        if (firstRemovalError.isNotEmpty())
        {
            Tamsor::Logging::logMessage (what + ": the library stays in " + record.source.getFullPathName() + "; not all of what the "
                                             "move made in " + record.destination.getFullPathName() + " could be removed ("
                                             + firstRemovalError + "): the record stays, and it goes at a later start",
                                         LogLevel::warn);
            told.add (what + ". The library stays in " + record.source.getFullPathName() + ". Not all of what the move copied to "
                      + record.destination.getFullPathName() + " could be removed (" + firstRemovalError
                      + "): Halvane tries again the next time it starts, or remove that folder yourself.");
            return true;   // tried again at the next start
        }
        Tamsor::Logging::logMessage (what + ": the library stays in " + record.source.getFullPathName()
                                         + ", and what the move made in " + record.destination.getFullPathName() + " is removed",
                                     LogLevel::info);

        if (! restored)
            return true;   // tried again at the next start
    }
    else
    {
        // The setting names another place by now (a Reset to the default
        // folder while a drive was away, a move made since): that is the
        // library. No file of the record's places may be left only where no
        // setting points, so what a whole library there holds that the
        // library lacks is brought into it first; then each place is
        // cleared where the library holds the same.
        if (current == juce::File())
            return wait ("The " + family + " library's setting names no folder, so nothing of it is removed", "once it names one");
        if (const auto gone = rememberedDriveGone (family, current); gone.isNotEmpty())
            return wait ("Nothing of it is removed while the drive at " + gone + " is not there", driveBack);
        if (! current.isDirectory())
            return wait ("Nothing of it is removed while the library folder " + current.getFullPathName() + " is not there",
                         "that finds it");

        Tamsor::Logging::logMessage (what + ": the library's setting names " + current.getFullPathName()
                                         + " now; what the move's places hold that it lacks is brought into it, and the rest of "
                                           "them is removed where the library holds the same file",
                                     LogLevel::info);
        libraryElsewhere = current;
        // Held open from before anything is brought: what its drive fails to
        // take from here on is heard at its sync.
        platform::DriveSync libraryDrive (current, platform::markDriveOf (current));

        // Until the store the source was the library, whole once its renames
        // are back: its files are the originals. Once stored, the
        // destination was: the source then holds only what the move copied
        // (which the destination has) and what came into it afterwards, which
        // stays there, as the move's own removal leaves it.
        const bool restored = reachedStore || putRenamesBack();

        juce::String broughtInto, failedToBring;
        juce::int64 brought = 0;
        bool stopped = false;
        const auto bringFrom = [&] (const juce::File& place)
        {
            if (place == current || place.isAChildOf (current) || holdsNamedFolder (place) || ! place.isDirectory())
                return;
            platform::BringControl bringing;
            bringing.shouldStop = stop;
            bringing.startWriteBack = true;
            // The library is the folder a copy under way was writing into:
            // a file the kill cut short there is put right from the original.
            if (current == record.destination)
                bringing.replaces = [&record] (const juce::File& from, const juce::File& standing)
                {
                    bool byTheCopy = std::find (record.made.begin(), record.made.end(), standing) != record.made.end();
                    for (const auto& copy : record.copies)
                        byTheCopy = byTheCopy || standing == copy || standing.isAChildOf (copy);
                    return byTheCopy && isCutShortCopyOf (standing, from);
                };

            // The status checks look at the library only once this is done.
            const juce::ScopedWriteLock rewriting (libraryRewrite);
            const auto result = platform::bringWhereMissing (place, current, bringing);
            brought += result.files;
            if (result.files > 0)
            {
                broughtInto = place.getFullPathName();
                Tamsor::Logging::logMessage ("Brought " + filesText (result.files) + " that " + current.getFullPathName()
                                                 + " lacked from " + place.getFullPathName(), LogLevel::info);
            }
            if (result.stopped())
                stopped = true;
            else if (! result.ok())
            {
                failedToBring = result.error;
                Tamsor::Logging::logMessage ("Could not bring every file of " + place.getFullPathName() + " into "
                                                 + current.getFullPathName() + ": " + result.error, LogLevel::err);
            }
        };

        bringFrom (reachedStore ? record.destination : record.source);
        checksMayGoOn();

        // What the library holds now is on its drive before anything of the
        // move's places goes.
        if (! stopped && ! onItsDrive (libraryDrive, current))
            stopped = syncStopped;

        // Each place is cleared where the library holds the same; what
        // stays is named in the log, and counted for the user.
        std::vector<std::pair<juce::File, juce::int64>> stays;
        const auto clearPlace = [&] (const juce::File& place, const std::function<bool()>& clearing)
        {
            if (place == current || place.isAChildOf (current))
                return true;
            keptEntries = 0;
            if (! clearing())
                return false;
            if (keptEntries > 0)
                stays.emplace_back (place, keptEntries);
            return true;
        };

        // A file of a place goes only where the library holds the same file
        // (the same size and modification time): one of that name with
        // other content is not what the move copied, and stays, named.
        const auto clearDestination = [&]
        {
            if (reachedStore)
                return clear (record.destination, current, true);

            // A copy under way may have left a file half-written: nothing of
            // it is brought, and it goes only where the library has the file.
            for (const auto& target : record.copies)
                if (! clear (target, current.getChildFile (target.getRelativePathFrom (record.destination)), true))
                    return false;
            if (holdsNamedFolder (record.destination))
                return true;
            control.onlyWhereSame = true;
            for (auto it = record.made.rbegin(); it != record.made.rend(); ++it)
            {
                if (stop && stop())
                    return false;
                if (! it->exists() && ! it->isSymbolicLink())
                    continue;
                const auto inLibrary = current.getChildFile (it->getRelativePathFrom (record.destination));
                if (inLibrary.exists())
                {
                    if (it->isDirectory() && ! it->isSymbolicLink())
                        it->deleteFile();   // only once empty: what stays in it was said
                    else if (const auto removed = platform::removeWhereCounterpart (*it, inLibrary, control); removed.error.isNotEmpty())
                        Tamsor::Logging::logMessage ("Could not remove " + it->getFullPathName() + ": " + removed.error, LogLevel::err);
                }
                else if (! it->isDirectory())
                {
                    control.kept (*it, "it is not in the library, and the copy that made it did not end");
                }
            }
            return true;
        };

        if (! stopped && notOnDrive.isEmpty())
            stopped = ! clearPlace (record.destination, clearDestination)
                   || ! clearPlace (record.source, [&] { return clear (record.source, current, true); });
        if (! stopped && notOnDrive.isEmpty())
            removeMadeFolders();

        // What the user is told, once: the library, what came back into it
        // and from where, and what stays where.
        juce::StringArray text;
        text.add (what + ". The library is in " + current.getFullPathName() + ", the folder its setting names now.");
        if (brought > 0)
            text.add (filesText (brought) + " that it lacked " + (brought == 1 ? "was" : "were") + " brought into it from "
                      + broughtInto + ".");
        else if (! stopped && failedToBring.isEmpty())
            text.add ("It lacked none of the files left at the move's places.");
        for (const auto& [place, kept] : stays)
        {
            const auto changedHere = changedIn (place);
            if (! changedHere.isEmpty())
                text.add (differingFilesText (changedHere, place, current));
            const auto count = kept - changedHere.size();
            if (count > 0)
                text.add (entriesText (count) + " that the library does not hold " + (count == 1 ? "stays" : "stay") + " in "
                          + place.getFullPathName()
                          + (place == record.destination && ! reachedStore ? " (a copy that did not end left them, and one may be incomplete)"
                                                                           : juce::String())
                          + ": the log names them. Look through them before you remove that folder.");
        }

        // A drive that went meanwhile may have hidden what was to be done.
        // One mounted at its place that holds nothing of the move there any
        // more has nothing left to give: the record needs it no more,
        // whatever the number it is mounted under (a drive without an
        // identity of its file system, back under another number, whose
        // marked folder the clearing just removed).
        const auto nothingOfTheMoveOn = [&record] (const platform::DriveMark& drive)
        {
            for (const auto& place : { record.source, record.destination })
                if ((place == drive.mountPoint || place.isAChildOf (drive.mountPoint)) && (place.exists() || place.isSymbolicLink()))
                    return false;
            return true;
        };
        auto goneNow = [&]
        {
            for (const auto* drive : { &record.sourceDrive, &record.destinationDrive })
                if (drive->isValid() && platform::driveHasGone (*drive)
                    && ! (platform::hasFileSystemMountedAt (drive->mountPoint) && nothingOfTheMoveOn (*drive)))
                    return drive->mountPoint.getFullPathName();
            return juce::String();
        }();
        if (goneNow.isEmpty())
            goneNow = rememberedDriveGone (family, current);
        const bool done = ! stopped && restored && failedToBring.isEmpty() && goneNow.isEmpty() && notOnDrive.isEmpty();
        if (stopped)
            text.add ("Halvane stopped before this was done: the rest is done the next time it starts.");
        else if (notOnDrive.isNotEmpty())
            text.add (notOnDrive);
        else if (failedToBring.isNotEmpty())
            text.add ("Not every file could be brought back (" + failedToBring + "). Halvane tries again the next time it starts: until "
                      "then, keep the folders named here.");
        else if (goneNow.isNotEmpty())
            text.add ("The drive at " + goneNow + " went meanwhile: Halvane finishes this the next time it starts with that drive there.");
        else if (! restored)
            text.add ("Not every entry the move had renamed could be put back (the log says which): Halvane tries again the next time "
                      "it starts.");
        else if (stays.empty())
            text.add ("Nothing else of the move is left.");

        const auto paragraph = text.joinIntoString (" ");
        Tamsor::Logging::logMessage (paragraph, done ? LogLevel::info : LogLevel::warn);
        // (A stop before anything came back leaves the telling to the start that finishes it.)
        if (! stopped || brought > 0)
            (done ? noted : told).add (paragraph);
        if (stopped)
            return false;
        if (! done)
            return true;   // tried again at the next start
    }

    journalFile.deleteFile();
    Tamsor::Logging::logMessage ("Finished what the unfinished move of the " + family + " library left", LogLevel::info);
    return true;
}

ProductManager::FinishInterruptedMoveJob::FinishInterruptedMoveJob (ProductManager& owner)
    : juce::ThreadPoolJob ("FinishInterruptedMoveJob"), manager (owner)
{
    manager.finishingInterruptedMove = true;
}

ProductManager::FinishInterruptedMoveJob::~FinishInterruptedMoveJob()
{
    // Also a job taken off the pool before it ran: nothing waits for it then.
    manager.finishingInterruptedMove = false;
    manager.cleaningUpInterruptedMove = false;
}

juce::ThreadPoolJob::JobStatus ProductManager::FinishInterruptedMoveJob::runJob()
{
    // With a record to finish this can take a while: a content move asked
    // for meanwhile waits behind it, and says so.
    manager.cleaningUpInterruptedMove = ! product::ContentMoveJournal::recordFiles().empty();
    if (! manager.finishInterruptedContentMove (true, [this] { return shouldExit(); }))
        Tamsor::Logging::logMessage ("Stopped putting right what the unfinished content move left: the rest is done at the next start",
                                     LogLevel::info);
    // Whatever the records left, the flagship's registry value names the
    // library its setting names.
    manager.keepContentPathWithSetting ("VARNEL");
    return jobHasFinished;
}
