// The user folder's move: each family's user files go from its old folder to
// <new root>/<family> on the maintenance thread. What is to move is written
// down first (the journal, "user-folder-move.json" in the data folder), and
// each family leaves the journal only once its files are in the new folder
// and its settings name that folder: a move a kill or a quit cuts short is
// finished at the next start, so no file stays in a folder no setting names.

#include "ProductManager.h"
#include "ProductManagerFileJobs.h"
#include "ContentMoveJournal.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/platform/Platform.h"

#include <algorithm>

using Tamsor::LogLevel;

namespace
{
    /** An absolute folder path from a settings value; empty for anything else. */
    juce::String normaliseFolder (const juce::String& path)
    {
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            return {};
        return juce::File (path).getFullPathName();
    }

    bool sameContent (const juce::File& a, const juce::File& b)
    {
        return a.getSize() == b.getSize() && a.hasIdenticalContentTo (b);
    }

    void log (const juce::String& text, LogLevel level = LogLevel::info)
    {
        Tamsor::Logging::logMessage (text, level);
    }
}

//==============================================================================
juce::File ProductManager::getUserFolderMoveJournal()
{
    return platform::dataFolder().getChildFile ("user-folder-move.json");
}

bool ProductManager::outlivesStops (juce::ThreadPoolJob* job)
{
    // Neither holds a product or a queue entry; a sign-in or catalogue load
    // at the start must not break either off (only the manager's end does).
    return dynamic_cast<MoveUserFolderJob*> (job) != nullptr || dynamic_cast<FinishInterruptedMoveJob*> (job) != nullptr;
}

void ProductManager::loadUserMoves()
{
    if (std::exchange (userMovesLoaded, true))
        return;

    const auto file = getUserFolderMoveJournal();
    if (! file.existsAsFile())
        return;

    // A damaged journal is logged and kept aside by the reader.
    const auto journal = Tamsor::readJsonFile (file, Tamsor::JsonTop::object);
    userMoveRoot = normaliseFolder (journal["root"].toString());

    if (const auto* moves = journal["moves"].getArray())
    {
        for (const auto& entry : *moves)
        {
            const auto family = entry["family"].toString();
            const auto from = normaliseFolder (entry["from"].toString());
            const auto to = normaliseFolder (entry["to"].toString());
            if (! isUsableFamilyName (family) || from.isEmpty() || to.isEmpty())
            {
                log ("Left out of the user folder's move journal: " + juce::JSON::toString (entry, true), LogLevel::err);
                continue;
            }
            userMoves.push_back ({ family, juce::File (from), juce::File (to), (bool) entry["sweep"], true });
        }
    }
}

void ProductManager::writeUserMoveJournal()
{
    const auto file = getUserFolderMoveJournal();
    if (userMoves.empty())
    {
        file.deleteFile();
        return;
    }

    juce::Array<juce::var> moves;
    for (const auto& move : userMoves)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("family", move.family);
        entry->setProperty ("from", move.from.getFullPathName());
        entry->setProperty ("to", move.to.getFullPathName());
        entry->setProperty ("sweep", move.sweep);
        moves.add (juce::var (entry));
    }
    auto* journal = new juce::DynamicObject();
    journal->setProperty ("root", userMoveRoot);
    journal->setProperty ("moves", moves);

    // Written on the message thread (or under its lock): not waited for on
    // the disk. A kill keeps what the system was given; a power cut loses
    // only what the background sync had not reached.
    const auto text = juce::JSON::toString (juce::var (journal)).toStdString();
    file.getParentDirectory().createDirectory();
    if (! platform::replaceFileAtomically (file, text.data(), text.size(), platform::Durability::soon))
        log ("Failed to save: " + file.getFullPathName(), LogLevel::err);
}

//==============================================================================
bool ProductManager::listsUserMove (const juce::String& family) const
{
    return std::any_of (userMoves.begin(), userMoves.end(), [&family] (const UserFolderMove& m) { return m.family == family; });
}

bool ProductManager::isUserFolderMovePending (const juce::String& family)
{
    const juce::ScopedLock sl (userMoveLock);
    loadUserMoves();
    return listsUserMove (family);
}

void ProductManager::setUserFolder (const juce::File& requestedRoot, bool moveFiles)
{
    auto root = requestedRoot;
    const juce::ScopedLock sl (userMoveLock);
    if (root != juce::File())
        loadUserMoves();

    // Without a move of its own (the settings page hands the stored root over
    // at every start), a move not ended yet decides the root: its journal was
    // written before the root was stored, and its job stores it.
    if (! moveFiles && root != juce::File() && ! userMoves.empty() && userMoveRoot.isNotEmpty()
        && ! juce::File (userMoveRoot).getFullPathName().equalsIgnoreCase (root.getFullPathName()))
    {
        log ("User folder " + root.getFullPathName() + " not taken: the move to " + userMoveRoot + " has not ended");
        root = juce::File (userMoveRoot);
    }

    log ("User folder: " + root.getFullPathName());

    const auto previousRoot = userRoot;
    userRoot = root.getFullPathName();

    if (root == juce::File())
        return;

    bool anyMove = false;
    for (const auto& family : table.getFamilies())
    {
        const auto settingsFile = getFamilySettingsFile (family);
        if (settingsFile == juce::File())
            continue;

        // A family whose files are still on their way keeps naming its old
        // folder: the move's job stores the new one once they are there.
        const bool pending = listsUserMove (family);
        if (pending && ! moveFiles)
            continue;

        Tamsor::JsonFile settings (settingsFile);
        settings.syncInBackground = true;   // saved on the message thread
        auto oldPath = normaliseFolder (settings.get<juce::String> ("/user_folder", ""));
        const auto newFolder = root.getChildFile (family.toLowerCase());

        // A move not ended yet (an earlier run's too) takes the family's
        // files to its new folder first: this one starts from there.
        bool fromPendingMove = false;
        if (pending)
        {
            const auto last = std::find_if (userMoves.rbegin(), userMoves.rend(),
                                            [&family] (const UserFolderMove& m) { return m.family == family; });
            oldPath = last->to.getFullPathName();
            fromPendingMove = true;
        }

        if (oldPath.equalsIgnoreCase (newFolder.getFullPathName()))
            continue;

        if (moveFiles && oldPath.isNotEmpty())
        {
            const juce::File oldFolder (oldPath);

            // Only a folder of the shape every family user folder has
            // (<root>/<family>) is emptied into the new one.
            if (oldFolder.getFileName().equalsIgnoreCase (family.toLowerCase()))
            {
                // Sweep only the folder this program made: the family's folder
                // below the root it used until now.
                const auto madeByUs = fromPendingMove
                                   || (previousRoot.isNotEmpty()
                                       && oldFolder.getFullPathName().equalsIgnoreCase (
                                              juce::File (previousRoot).getChildFile (family.toLowerCase()).getFullPathName()));

                // The family's setting is changed by the job, once its files are there.
                userMoves.push_back ({ family, oldFolder, newFolder, madeByUs, false });
                anyMove = true;
                continue;
            }

            log ("User files not moved from " + oldPath, LogLevel::warn);
        }

        newFolder.createDirectory();
        settings.set ("/user_folder", newFolder.getFullPathName());
        settings.save();
    }

    if (! moveFiles || userMoves.empty())
        return;

    // Written before the caller stores the new root and before any file
    // moves; a journal an earlier run left now leads to this root.
    userMoveRoot = root.getFullPathName();
    writeUserMoveJournal();
    if (anyMove)
        maintenancePool.addJob (new MoveUserFolderJob (*this), true);
}

juce::StringArray ProductManager::getStartMovesUnderWay() const
{
    // By the jobs' names: a job leaves the pool's list once it has run (or
    // was taken off before it ran), and no pointer to it is kept.
    juce::StringArray what;
    const auto names = maintenancePool.getNamesOfAllJobs (false);
    if (names.contains ("MoveUserFolderJob"))
        what.add ("the user folder's move");
    if (names.contains ("FinishInterruptedMoveJob"))
        what.add ("the clean-up of a library move that an earlier run did not end");
    return what;
}

juce::StringArray ProductManager::getStartMovesLeftUnfinished()
{
    juce::StringArray left;
    {
        const juce::ScopedLock sl (userMoveLock);
        loadUserMoves();
        if (! userMoves.empty())
        {
            juce::StringArray moves;
            for (const auto& move : userMoves)
                moves.add (move.family + ": " + move.from.getFullPathName() + " -> " + move.to.getFullPathName());
            left.add ("the user folder's move did not end (" + moves.joinIntoString ("; ")
                      + "); its files are moved at the next start");
        }
    }

    for (const auto& contentJournal : product::ContentMoveJournal::recordFiles())
    {
        const auto record = product::ContentMoveJournal::read (contentJournal);
        left.add ((record.valid ? "what the unfinished move of the " + record.family + " library ("
                                      + record.source.getFullPathName() + " -> " + record.destination.getFullPathName()
                                      + ") left is not put right yet"
                                : "the record of an unfinished library move is still there (" + contentJournal.getFullPathName() + ")")
                  + "; the lines above say why, and the next start tries again");
    }
    return left;
}

void ProductManager::cleanUpOldUserFolder (const juce::File& oldFolder)
{
    // A link among the folders (the listing names one to a folder as a
    // folder) stays as it is, and so does whatever it leads to.
    const auto sweep = [] (const juce::File& folder)
    {
        if (folder.isSymbolicLink())
            return;
        for (auto name : { ".DS_Store", "thumbs.db" })
            if (const auto junk = folder.getChildFile (name); ! junk.isSymbolicLink())
                junk.deleteFile();
        folder.deleteFile();   // removes the folder only when it is empty
    };

    auto folders = oldFolder.findChildFiles (juce::File::findDirectories, true, "*", juce::File::FollowSymlinks::no);
    for (int i = folders.size(); --i >= 0;)
        sweep (folders.getReference (i));

    sweep (oldFolder);
}

//==============================================================================
ProductManager::MoveUserFolderJob::MoveUserFolderJob (ProductManager& owner)
    : juce::ThreadPoolJob ("MoveUserFolderJob"), manager (owner)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::MoveUserFolderJob::runJob()
{
    std::vector<UserFolderMove> moves;
    {
        const juce::ScopedLock sl (manager.userMoveLock);
        manager.loadUserMoves();
        moves = manager.userMoves;
        // A journal without a move that can be made (each entry left out
        // was logged) is done with.
        if (moves.empty())
            manager.writeUserMoveJournal();
    }
    if (moves.empty())
        return jobHasFinished;

    if (std::any_of (moves.begin(), moves.end(), [] (const UserFolderMove& m) { return m.fromEarlierRun; }) && ! adoptRoot())
    {
        stopped (nullptr);
        return jobHasFinished;
    }

    for (const auto& move : moves)
        totalFiles += countFiles (move.from, [this] { return shouldExit(); });

    // The journal's order: moves asked for while this one runs come after.
    for (size_t taken = 0;; ++taken)
    {
        UserFolderMove move;
        {
            const juce::ScopedLock sl (manager.userMoveLock);
            if (manager.userMoves.empty())
                break;
            move = manager.userMoves.front();
        }
        if (taken >= moves.size())
            totalFiles += countFiles (move.from, [this] { return shouldExit(); });

        const auto fromTo = move.from.getFullPathName() + " -> " + move.to.getFullPathName();
        if (move.fromEarlierRun)
            log ("Finishing the user folder's move that the last run did not end: " + fromTo);

        int moved = 0, alreadyThere = 0;
        if (! moveFiles (move, moved, alreadyThere))
        {
            stopped (&move);
            return jobHasFinished;
        }

        if (move.sweep)
            cleanUpOldUserFolder (move.from);

        if (! completeMove (move))
        {
            stopped (&move);
            return jobHasFinished;
        }

        log (juce::String (move.fromEarlierRun ? "Finished the user folder's move that the last run did not end: "
                                               : "Moved the user files of " + move.family + ": ")
             + juce::String (moved) + " file(s) moved" + (alreadyThere > 0 ? ", " + juce::String (alreadyThere) + " already there" : "")
             + " (" + fromTo + ")");
    }

    manager.sendTaskState (Task::moveUserFiles, State::finished, 1.0f);
    return jobHasFinished;
}

bool ProductManager::MoveUserFolderJob::adoptRoot()
{
    // The application settings and the root in force belong to the message thread.
    const juce::MessageManagerLock lock (this);
    if (! lock.lockWasGained())
        return false;

    juce::String root;
    {
        const juce::ScopedLock sl (manager.userMoveLock);
        root = manager.userMoveRoot;
    }
    if (root.isEmpty())
        return true;

    // The journal was written before the root was stored: a run killed
    // between the two leaves the old root in the settings.
    auto& settings = manager.appSettings;
    if (settings.get<juce::String> ("/userpath", "") != root)
    {
        settings.set ("/userpath", root);
        const auto sync = std::exchange (settings.syncInBackground, true);
        settings.save();
        settings.syncInBackground = sync;
        log ("User folder stored as " + root + ": the last run's move to it had not ended");
    }

    if (manager.userRoot != root)
    {
        manager.userRoot = root;
        manager.listeners.call ([] (Listener& l) { l.foldersChanged(); });
    }
    return true;
}

bool ProductManager::MoveUserFolderJob::moveFiles (const UserFolderMove& move, int& moved, int& alreadyThere)
{
    // A copy a killed run did not end left its temporary file at the new place.
    if (move.fromEarlierRun && move.to.isDirectory())
    {
        juce::Array<juce::File> leftovers;
        for (const auto& entry : juce::RangedDirectoryIterator (move.to, true, "*", juce::File::findFiles,
                                                                juce::File::FollowSymlinks::no))
        {
            if (shouldExit())
                return false;
            if (platform::isMoveTemporary (entry.getFile()))
                leftovers.add (entry.getFile());
        }
        for (const auto& leftover : leftovers)
            if (leftover.deleteFile())
                log ("Removed the temporary file of a copy the last run did not end: " + leftover.getFullPathName());
    }

    if (! move.from.isDirectory())
        return ! shouldExit();

    for (const auto& source : move.from.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        if (manager.userFolderMoveStepForTests)
            manager.userFolderMoveStepForTests ((int) filesDone, {});
        if (shouldExit())
            return false;

        // The note shows once there is a file to move (folders without
        // any are stored without a flash of it).
        if (! announced)
        {
            announced = true;
            manager.sendTaskState (Task::moveUserFiles, State::started, 0.0f);
        }

        // (Ours, never the user's: only a move makes such a file.)
        if (platform::isMoveTemporary (source))
        {
            source.deleteFile();
            continue;
        }

        auto target = move.to.getChildFile (source.getRelativePathFrom (move.from));

        if (target.existsAsFile() && sameContent (source, target))
        {
            source.deleteFile();
            ++alreadyThere;
            fileDone();
            continue;
        }

        if (target.exists())
        {
            const auto stem = target.getFileNameWithoutExtension();
            const auto extension = target.getFileExtension();
            for (int n = 2;; ++n)
            {
                const auto candidate = target.getSiblingFile (stem + " (" + juce::String (n) + ")" + extension);
                if (! candidate.exists())
                {
                    target = candidate;
                    break;
                }

                // Finishing a killed run's move: the copy it put in place
                // before it could remove the original.
                if (move.fromEarlierRun && candidate.existsAsFile() && sameContent (source, candidate))
                {
                    target = juce::File();
                    break;
                }
            }

            if (target == juce::File())
            {
                source.deleteFile();
                ++alreadyThere;
                fileDone();
                continue;
            }
        }

        // Across drives the file is copied keeping its date and mode, and
        // gets its name only once whole; then the original is removed.
        target.getParentDirectory().createDirectory();
        platform::CopyControl control;
        control.shouldStop = [this] { return shouldExit(); };
        if (manager.userFolderMoveStepForTests)
            control.fileCopied = [this] (const juce::File& temporary) { manager.userFolderMoveStepForTests ((int) filesDone, temporary); };

        const auto result = platform::moveFileWhole (source, target, control);
        if (result.stopped())
            return false;
        if (result.ok())
            ++moved;
        else
            log ("User file not moved from " + source.getFullPathName() + ": " + result.error, LogLevel::warn);
        fileDone();
    }

    return true;
}

bool ProductManager::MoveUserFolderJob::completeMove (const UserFolderMove& move)
{
    move.to.createDirectory();

    // Family settings files are written on the message thread or under its
    // lock (the plug-ins share them); held for two small writes.
    const juce::MessageManagerLock lock (this);
    if (! lock.lockWasGained())
        return false;

    Tamsor::JsonFile settings (getFamilySettingsFile (move.family));
    settings.syncInBackground = true;   // saved under the message-thread lock
    settings.set ("/user_folder", move.to.getFullPathName());
    if (! settings.save())
        log ("Failed to save: " + settings.file.getFullPathName(), LogLevel::err);

    // Moves are only ever added behind: the first one is this one.
    const juce::ScopedLock sl (manager.userMoveLock);
    if (! manager.userMoves.empty())
        manager.userMoves.erase (manager.userMoves.begin());
    manager.writeUserMoveJournal();
    return true;
}

void ProductManager::MoveUserFolderJob::fileDone()
{
    ++filesDone;
    const auto fraction = totalFiles > 0 ? (float) juce::jlimit (0.0, 1.0, (double) filesDone / (double) totalFiles) : 1.0f;
    if (fraction >= lastFraction + 0.005f)
    {
        lastFraction = fraction;
        manager.sendTaskState (Task::moveUserFiles, State::progress, fraction);
    }
}

void ProductManager::MoveUserFolderJob::stopped (const UserFolderMove* move)
{
    log ((move != nullptr ? "Moving the user files from " + move->from.getFullPathName() + " to " + move->to.getFullPathName()
                          : juce::String ("The user folder's move"))
             + " was stopped: the files not moved yet are moved at the next start");
    manager.sendTaskState (Task::moveUserFiles, State::finished, 0.0f);
}
