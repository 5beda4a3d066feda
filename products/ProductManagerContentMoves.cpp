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

    juce::String notFoundText (const juce::String& path)    { return "Library folder not found: \n" + path; }
    juce::String noAccessText (const juce::String& path)    { return "No write access to library folder: \n" + path; }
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

platform::TreeMeasure ProductManager::measureLibrary (const juce::File& folder, juce::int64 allocationUnit,
                                                      const std::function<bool()>& stop)
{
    platform::MeasureControl control;
    control.shouldStop = stop;
    control.counts = [] (const juce::String& name) { return ! Tamsor::isPartialFileName (name); };
    return platform::measureTree (folder, allocationUnit, control);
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
    return folder.isDirectory() && isFolderWritable (folder);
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
void ProductManager::moveContent (const juce::String& family, const juce::File& destination, const juce::File& madeFrom)
{
    const auto path = destination.getFullPathName();

    if (destination == juce::File())
    {
        sendError (notFoundText (path));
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

    maintenancePool.addJob (new MoveContentFolderJob (*this, family, destination, madeFrom), true);
}

ProductManager::MoveContentFolderJob::MoveContentFolderJob (ProductManager& owner, const juce::String& familyName,
                                                            const juce::File& target, const juce::File& made)
    : juce::ThreadPoolJob ("MoveContentFolderJob"), manager (owner), family (familyName), destination (target),
      madeFrom (made)
{
    manager.stopAll();
}

ProductManager::MoveContentFolderJob::~MoveContentFolderJob()
{
    // Also a job taken off the pool before it ran (the program closed first).
    if (moved)
        return;

    Tamsor::Logging::logMessage ("Moving the " + family + " library to " + destination.getFullPathName()
                                     + " did not end; the library stays where it was", LogLevel::warn);

    // The folders made for the move go again, as long as they hold nothing.
    if (madeFrom == juce::File() || ! (destination == madeFrom || destination.isAChildOf (madeFrom)))
        return;

    for (auto f = destination;; f = f.getParentDirectory())
    {
        if (! f.isDirectory() || f.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0 || ! f.deleteFile())
        {
            if (f.exists())
                Tamsor::Logging::logMessage ("Left " + f.getFullPathName() + " on the target: it is not empty", LogLevel::warn);
            return;
        }
        Tamsor::Logging::logMessage ("Removed " + f.getFullPathName() + ", made for the move", LogLevel::info);
        if (f == madeFrom)
            return;
    }
}

ProductManager::ContentMoveStep ProductManager::getContentMoveStep() const noexcept
{
    const auto step = contentMoveStep.load();
    if (step == contentMoveStoppedForQuit)
        return ContentMoveStep::copying;
    if (step == contentMoveQuitWhileCompleting)
        return ContentMoveStep::completing;
    return (ContentMoveStep) step;
}

ProductManager::ContentMoveStep ProductManager::stopContentMoveForQuit()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto step = (int) ContentMoveStep::copying;
    if (contentMoveStep.compare_exchange_strong (step, contentMoveStoppedForQuit) || step == contentMoveStoppedForQuit)
        return ContentMoveStep::copying;
    step = (int) ContentMoveStep::completing;
    if (contentMoveStep.compare_exchange_strong (step, contentMoveQuitWhileCompleting) || step == contentMoveQuitWhileCompleting)
        return ContentMoveStep::completing;
    return ContentMoveStep::none;
}

bool ProductManager::MoveContentFolderJob::stopAsked() const
{
    const auto step = manager.contentMoveStep.load();
    return shouldExit() || step == contentMoveStoppedForQuit || step == contentMoveQuitWhileCompleting;
}

juce::ThreadPoolJob::JobStatus ProductManager::MoveContentFolderJob::runJob()
{
    // A move that an earlier run did not end is put right first: the record
    // of this one takes its place.
    manager.finishInterruptedContentMove (false, [this] { return shouldExit(); });
    if (shouldExit())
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
        manager.sendTaskState (Task::moveContent, State::finished, 0.0f);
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
        if (platform::makeFolder (destination).failed() || ! destination.isDirectory())
        {
            manager.sendError (notFoundText (destination.getFullPathName()));
            manager.sendTaskState (Task::moveContent, State::finished, 0.0f);
            return jobHasFinished;
        }
        if (madeFrom == juce::File() || ! (destination == madeFrom || destination.isAChildOf (madeFrom)))
            madeFrom = outermost;
    }

    // The status sweep's quick checks wait until the files are in place again.
    std::optional<juce::ScopedWriteLock> rewriting;
    rewriting.emplace (manager.libraryRewrite);
    manager.contentMoveStep = (int) ContentMoveStep::copying;
    const struct MoveEnded
    {
        ProductManager& manager;
        ~MoveEnded()   { manager.contentMoveStep = (int) ContentMoveStep::none; }
    } moveEnded { manager };

    // One walk of the library counts its files for the progress and the
    // room they take on the destination's drive: each file as that drive
    // stores it (in whole allocation units), and each folder the copy makes.
    const auto source = folderOf (getLibraryFolder (family));
    const auto library = measureLibrary (source, platform::getAllocationUnit (destination), [this] { return stopAsked(); });
    totalFiles = library.files;
    libraryRoom = library.room;
    manager.libraryDriveGone (family);   // remembers the library's drive if it was never seen
    destinationDrive = platform::markDriveOf (destination);

    manager.sendTaskState (Task::moveContent, State::started, 0.0f);

    // A library that does not fit on another drive is refused before
    // anything is copied, with the figures (the settings page knows only
    // the size of the products in it). A library of many small files takes
    // several times its bytes there.
    if (! stopAsked() && platform::getVolumeId (source) != platform::getVolumeId (destination))
    {
        juce::int64 total = 0, free = 0;
        if (platform::getVolumeSpace (platform::nearestExistingFolder (destination), total, free) && free < libraryRoom)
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
            manager.sendTaskState (Task::moveContent, State::finished, 0.0f);
            return jobHasFinished;
        }
    }

    // Nothing moves before the record of the move is on disk: a start after
    // a kill finds in it what to undo or to finish.
    if (! journal.begin (family, source, destination, madeFrom, platform::markDriveOf (source), destinationDrive))
    {
        manager.sendError ("Failed to move content folder\n\n" + journal.getFile().getFullPathName()
                           + " could not be written. Nothing was moved: the library stays in " + source.getFullPathName()
                           + ".\n\nMake sure Halvane may write to its own folder, then try again.");
        manager.sendTaskState (Task::moveContent, State::finished, 0.0f);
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

    // Every file is in place: from here on the move completes, unless a quit
    // has just told it to stop; one that comes later leaves the old folder's
    // removal to the next start.
    auto copying = (int) ContentMoveStep::copying;
    if (ok && ! manager.contentMoveStep.compare_exchange_strong (copying, (int) ContentMoveStep::completing))
        ok = false;

    if (ok)
    {
        // The bar is full once every file is in place, whatever the last
        // walk of the destination found.
        if (reported.load() < 1.0f)
            manager.sendTaskState (Task::moveContent, State::progress, 1.0f);
        if (manager.contentMoveCopiedForTests)
            manager.contentMoveCopiedForTests();

        journal.storing();
        if (storeNewPlace())
        {
            // The library is whole at its new place, and stored: the checks
            // may look at it while the old folder goes.
            rewriting.reset();
            removeSource (source);
            manager.sendTaskState (Task::moveContent, State::finished, 0.0f);
            return jobHasFinished;
        }
    }

    // A failed or cancelled move puts back what it moved, so that the
    // library stays whole where the setting still points.
    const bool restored = rollBack();
    if (restored)
        journal.end();

    const auto destinationGone = platform::driveHasGone (destinationDrive) ? destinationDrive.mountPoint.getFullPathName() : juce::String();
    manager.sendError (product::contentMoveFailureText ({ .family = family, .source = source, .destination = destination,
                                                          .restored = restored, .stopped = stopAsked(),
                                                          .sourceDriveGone = manager.libraryDriveGone (family),
                                                          .destinationDriveGone = destinationGone,
                                                          .firstFailure = firstFailure, .copy = firstFailureCopy,
                                                          .neededBytes = libraryRoom }));
    manager.sendTaskState (Task::moveContent, State::finished, 0.0f);
    return jobHasFinished;
}

bool ProductManager::MoveContentFolderJob::storeNewPlace()
{
    // Only the store runs as if on the message thread. A job asked to stop
    // while it waits for that (the manager goes) gives the move up like a
    // cancelled one. The families' folders are made and tried on the
    // maintenance thread once the move has ended, not here, where the
    // message thread waits.
    {
        const juce::MessageManagerLock lock (this);
        if (! lock.lockWasGained())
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
    platform::RemoveControl control;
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
        if (++keptTold <= 20)
            Tamsor::Logging::logMessage ("Kept " + f.getFullPathName() + " in the old folder: " + why, LogLevel::warn);
    };

    const auto result = platform::removeWhereCounterpart (source, destination, control);
    if (result.stopped())
    {
        Tamsor::Logging::logMessage ("The " + family + " library is in " + destination.getFullPathName() + "; what is left of "
                                         + source.getFullPathName() + " is removed at the next start", LogLevel::info);
        return;   // the record stays for the next start
    }

    journal.end();
    if (result.removed())
    {
        Tamsor::Logging::logMessage ("Moved the " + family + " library to " + destination.getFullPathName() + ": "
                                         + source.getFullPathName() + " is removed", LogLevel::info);
        return;
    }

    if (result.keptEntries > 0)
    {
        Tamsor::Logging::logMessage ("Kept " + juce::String (result.keptEntries) + " entries in " + source.getFullPathName()
                                         + " that were not moved", LogLevel::warn);
        manager.sendError ("The " + family + " library is now in " + destination.getFullPathName() + ".\n\n"
                           + "Files that were not part of the move stay in " + source.getFullPathName()
                           + " (the log names them): look through them before you remove that folder.");
    }
    if (result.error.isNotEmpty())
    {
        Tamsor::Logging::logMessage ("Could not remove all of " + source.getFullPathName() + ": " + result.error, LogLevel::err);
        manager.sendError ("The " + family + " library is now in " + destination.getFullPathName() + ".\n\n"
                           + "Part of the old folder " + source.getFullPathName() + " could not be removed: " + result.error
                           + ".\n\nYou may remove that folder yourself.");
    }
}

bool ProductManager::MoveContentFolderJob::moveChildren (const juce::File& source)
{
    if (! source.isDirectory())
        return ! stopAsked();

    bool ok = true;

    // (Listed as the copy lists every folder below: never with the entries
    // of a write check in it.)
    for (const auto& child : platform::listFolder (source))
    {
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
        else if (renameInPlace (child, step.target))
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

            const auto copied = platform::copyKeepingDates (child, step.target, control);
            if (copied.stopped())
                ok = false;
            else if (! copied.ok())
                failed (copied);
            steps.push_back (std::move (step));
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
            platform::removeTree (it->target);
        }
        else if (! platform::removeMade (it->made))
        {
            Tamsor::Logging::logMessage ("Left part of a copy in " + it->target.getFullPathName()
                                             + ": it could not be removed", LogLevel::warn);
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
    for (size_t i = 0; i < records.size(); ++i)
        if (! finishInterruptedContentMove (records[i], atStart, i + 1 == records.size(), stop))
            return false;
    return true;
}

bool ProductManager::finishInterruptedContentMove (const juce::File& journalFile, bool atStart, bool lastRecord,
                                                   const std::function<bool()>& stop)
{
    if (! journalFile.existsAsFile())
        return true;

    // The checks wait no longer than for the last record's renames.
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

    // The place that is not the library's: what is left of the source once
    // the new place was stored, else what the move made at the destination.
    const bool stored = current == record.destination && (record.storing || record.removing);
    const bool undo = ! stored && current == record.source && ! record.removing;
    if (! stored && ! undo)
    {
        Tamsor::Logging::logMessage (what + ". Both places are left as they are: the library's setting names neither",
                                     LogLevel::warn);
        journalFile.deleteFile();
        return true;
    }

    // Nothing is judged while either place is on a drive that is not there:
    // the place the setting names may not be told from a missing one, nor
    // what is left at the other from what belongs there.
    juce::String away;
    for (const auto* drive : { &record.sourceDrive, &record.destinationDrive })
        if (away.isEmpty() && drive->isValid() && platform::driveHasGone (*drive))
            away = drive->mountPoint.getFullPathName();
    if (away.isNotEmpty())
    {
        if (atStart)
        {
            Tamsor::Logging::logMessage (what + ". Nothing of it is removed while the drive at " + away
                                             + " is not there: it is finished at a start once the drive is back",
                                         LogLevel::warn);
            return true;
        }
        // A new move begins: this record waits beside it for the drive.
        const auto kept = product::ContentMoveJournal::setAside (journalFile);
        if (kept != journalFile)
            Tamsor::Logging::logMessage (what + ". It waits for the drive at " + away + ": it is finished at a start once the drive is back ("
                                             + kept.getFileName() + ")", LogLevel::warn);
        return true;
    }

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
    platform::RemoveControl control;
    control.shouldStop = stop;
    control.fileRemoved = [this]
    {
        if (interruptedMoveFileRemovedForTests)
            interruptedMoveFileRemovedForTests (*this);
    };
    control.kept = [&keptTold] (const juce::File& f, const juce::String& why)
    {
        if (++keptTold <= 20)
            Tamsor::Logging::logMessage ("Kept " + f.getFullPathName() + ": " + why, LogLevel::warn);
    };

    const auto clear = [&] (const juce::File& place, const juce::File& counterpart) -> bool
    {
        if (holdsNamedFolder (place))
        {
            Tamsor::Logging::logMessage ("Kept " + place.getFullPathName() + ": a library or user folder lies there", LogLevel::warn);
            return true;
        }
        const auto result = platform::removeWhereCounterpart (place, counterpart, control);
        if (result.stopped())
            return false;
        if (result.error.isNotEmpty())
            Tamsor::Logging::logMessage ("Could not remove all of " + place.getFullPathName() + ": " + result.error, LogLevel::err);
        return true;
    };

    if (stored)
    {
        Tamsor::Logging::logMessage (what + ": the library is in " + record.destination.getFullPathName()
                                         + ", and what is left of " + record.source.getFullPathName() + " is removed",
                                     LogLevel::info);
        checksMayGoOn();
        if (! clear (record.source, record.destination))
            return false;
    }
    else
    {
        Tamsor::Logging::logMessage (what + ": the library stays in " + record.source.getFullPathName()
                                         + ", and what the move made in " + record.destination.getFullPathName() + " is removed",
                                     LogLevel::info);

        // What was renamed away goes back first: until then the library
        // lacks it (the checks wait for this).
        bool restored = true;
        for (auto it = record.renames.rbegin(); it != record.renames.rend(); ++it)
        {
            const auto& [from, to] = *it;
            if (from.exists() || ! to.exists())
                continue;
            if (! platform::renameFileOver (to, from))
            {
                restored = false;
                Tamsor::Logging::logMessage ("Failed to restore " + from.getFullPathName() + " from " + to.getFullPathName(),
                                             LogLevel::err);
            }
        }
        checksMayGoOn();

        for (const auto& target : record.copies)
            if (! clear (target, record.source.getChildFile (target.getFileName())))
                return false;

        if (! record.made.empty())
            platform::removeMade (record.made);

        // The folders made for the move go, as long as they hold nothing.
        const auto& made = record.madeFrom;
        if (made != juce::File() && (record.destination == made || record.destination.isAChildOf (made)))
            for (auto f = record.destination; f.isDirectory() && ! holdsNamedFolder (f); f = f.getParentDirectory())
            {
                if (f.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0 || ! f.deleteFile() || f == made)
                    break;
            }

        if (! restored)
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
}

juce::ThreadPoolJob::JobStatus ProductManager::FinishInterruptedMoveJob::runJob()
{
    if (! manager.finishInterruptedContentMove (true, [this] { return shouldExit(); }))
        Tamsor::Logging::logMessage ("Stopped putting right what the unfinished content move left: the rest is done at the next start",
                                     LogLevel::info);
    // Whatever the records left, the flagship's registry value names the
    // library its setting names.
    manager.keepContentPathWithSetting ("VARNEL");
    return jobHasFinished;
}
