// The user folder's move: each family's user files go from its old folder to
// <new root>/<family> on the maintenance thread. A root asked for is looked
// at first: no earlier move may wait for a drive that is not there, every
// folder the move makes or empties must be writable, and where the files
// cross drives, the new root's drive must have room for them, or nothing
// changes (the root is made only then). Then what is to move is written down (the
// journal, "user-folder-move.json" in the data folder, with the drives of the
// old folders and of the new root), and each family leaves the journal only
// once all its files are in the new folder and its settings name that
// folder: a family whose files did not all move keeps its old folder, and a
// move a kill or a quit cuts short is finished at the next start that finds
// its drives, so no file stays in a folder no setting names.

#include "ProductManager.h"
#include "ProductManagerFileJobs.h"
#include "ContentMoveFailure.h"
#include "ContentMoveJournal.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"
#include "modules/platform/Platform.h"

#include <algorithm>
#include <set>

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

    // Beside "/user_folder" in the family settings: the drive the user
    // folder was found on, so that a drive gone before a start is known.
    const juce::String userDriveKey = "user_folder_drive";

    platform::DriveMark rememberedUserDrive (const Tamsor::JsonFile& settings)
    {
        return product::driveMarkFromVar (settings.data[juce::Identifier (userDriveKey)]);
    }

    /** The drive of folder, or (not made yet) of the user folder root that
        holds it, unless that root is a drive's own folder: an unmounted
        drive leaves its empty folder on the drive beneath. */
    platform::DriveMark userDriveOf (const juce::File& folder)
    {
        if (folder.isDirectory())
            return platform::markDriveOf (folder);
        const auto root = folder.getParentDirectory();
        return root.isDirectory() && ! platform::isMountPoint (root) ? platform::markDriveOf (root) : platform::DriveMark();
    }
}

namespace
{
    // Beside "/userpath" in the application settings: the drive the user
    // folder root was found on, so that no family's folder is made below
    // it while that drive is away, whatever families are known then.
    const juce::String userRootDriveKey = "userpath_drive";

    bool sameMark (const platform::DriveMark& a, const platform::DriveMark& b)
    {
        const auto text = [] (const platform::DriveMark& mark) { return juce::JSON::toString (product::driveMarkToVar (mark), true); };
        return text (a) == text (b);
    }

    bool hasGone (const platform::DriveMark& mark)
    {
        return mark.isValid() && platform::driveHasGone (mark);
    }
}

juce::String ProductManager::userRootDriveGone() const
{
    if (! juce::File::isAbsolutePath (userRoot))
        return {};
    const juce::File root (userRoot);
    const auto mark = product::driveMarkFromVar (appSettings.data[juce::Identifier (userRootDriveKey)]);
    if (mark.isValid() && (root == mark.folder || root.isAChildOf (mark.folder)) && platform::driveHasGone (mark))
        return mark.mountPoint.getFullPathName();
    return {};
}

void ProductManager::rememberUserRootDrive()
{
    if (! juce::File::isAbsolutePath (userRoot) || userRootDriveGone().isNotEmpty())
        return;
    const auto now = userDriveOf (juce::File (userRoot));
    if (! now.isValid())
        return;
    const auto remembered = product::driveMarkFromVar (appSettings.data[juce::Identifier (userRootDriveKey)]);
    if ((remembered.isValid() && sameMark (now, remembered))
        || (! remembered.isValid() && now.mountPoint.getParentDirectory() == now.mountPoint))
        return;
    appSettings.set ("/" + userRootDriveKey, product::driveMarkToVar (now));
    const auto sync = std::exchange (appSettings.syncInBackground, true);
    if (! appSettings.save())
        log ("Failed to save: " + appSettings.file.getFullPathName(), LogLevel::err);
    appSettings.syncInBackground = sync;
}

bool ProductManager::rememberUserFolderDrive (Tamsor::JsonFile& settings, const juce::File& folder)
{
    const auto now = userDriveOf (folder);
    if (! now.isValid())
        return false;
    const auto remembered = rememberedUserDrive (settings);
    const auto text = [] (const platform::DriveMark& mark) { return juce::JSON::toString (product::driveMarkToVar (mark), true); };
    if ((remembered.isValid() && text (now) == text (remembered))
        || (! remembered.isValid() && now.mountPoint.getParentDirectory() == now.mountPoint))
        return false;
    settings.set ("/" + userDriveKey, product::driveMarkToVar (now));
    return true;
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
    return dynamic_cast<MoveUserFolderJob*> (job) != nullptr || dynamic_cast<FinishInterruptedMoveJob*> (job) != nullptr
        || dynamic_cast<LetGoContentMoveWaitJob*> (job) != nullptr;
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
    userMoveRootDrive = product::driveMarkFromVar (journal["root_drive"]);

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
            userMoves.push_back ({ family, juce::File (from), juce::File (to), (bool) entry["sweep"], true,
                                   product::driveMarkFromVar (entry["from_drive"]), product::driveMarkFromVar (entry["to_drive"]) });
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
        if (move.fromDrive.isValid())
            entry->setProperty ("from_drive", product::driveMarkToVar (move.fromDrive));
        if (move.toDrive.isValid())
            entry->setProperty ("to_drive", product::driveMarkToVar (move.toDrive));
        moves.add (juce::var (entry));
    }
    auto* journal = new juce::DynamicObject();
    journal->setProperty ("root", userMoveRoot);
    if (userMoveRootDrive.isValid())
        journal->setProperty ("root_drive", product::driveMarkToVar (userMoveRootDrive));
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
bool ProductManager::UserFolderMove::isSameMove (const UserFolderMove& other) const
{
    return family == other.family && from == other.from && to == other.to;
}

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

juce::String ProductManager::userMoveDriveAway (const juce::File& folder)
{
    loadUserMoves();

    std::vector<platform::DriveMark> marks;
    if (! userMoves.empty())
        marks.push_back (userMoveRootDrive);
    for (const auto& move : userMoves)
        marks.insert (marks.end(), { move.fromDrive, move.toDrive });
    // The drive the root was last found on, and those the families' user
    // folders were last found on.
    marks.push_back (product::driveMarkFromVar (appSettings.data[juce::Identifier (userRootDriveKey)]));
    for (const auto& family : table.getFamilies())
        if (const auto file = getFamilySettingsFile (family); file != juce::File() && file.existsAsFile())
            marks.push_back (rememberedUserDrive (Tamsor::JsonFile (file)));
    for (const auto& mark : marks)
        if (mark.isValid() && (folder == mark.mountPoint || folder.isAChildOf (mark.mountPoint)) && platform::driveHasGone (mark))
            return mark.mountPoint.getFullPathName();
    return {};
}

juce::String ProductManager::userFolderDriveGone (const juce::String& family)
{
    const auto file = getFamilySettingsFile (family);
    if (file == juce::File() || ! file.existsAsFile())
        return {};
    Tamsor::JsonFile settings (file);
    const auto path = normaliseFolder (settings.get<juce::String> ("/user_folder", ""));
    if (path.isEmpty())
        return {};

    const juce::File folder (path);
    if (const auto mark = rememberedUserDrive (settings);
        mark.isValid() && (folder == mark.folder || folder.isAChildOf (mark.folder)) && platform::driveHasGone (mark))
    {
        const auto gone = mark.mountPoint.getFullPathName();
        const juce::ScopedLock sl (userMoveLock);
        if (userFolderDrivesAwayTold.insert (family).second)
            log ("The user folder of " + family + " (" + path + ") is on the drive at " + gone
                     + ", which is not there: nothing is made in it or moved into it until the drive is back",
                 LogLevel::warn);
        return gone;
    }

    settings.syncInBackground = true;   // saved on the message thread
    if (rememberUserFolderDrive (settings, folder) && ! settings.save())
        log ("Failed to save: " + file.getFullPathName(), LogLevel::err);
    return {};
}

juce::String ProductManager::userFolderDriveGoneText (const juce::String& mountPoint)
{
    return "The drive of the user folder is no longer available: " + mountPoint;
}

std::vector<ProductManager::UserFilesAway> ProductManager::getUserFilesAway (const juce::File& newRoot)
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::vector<UserFolderMove> moves;
    {
        const juce::ScopedLock sl (userMoveLock);
        loadUserMoves();
        moves = userMoves;
    }

    std::vector<UserFilesAway> away;
    const auto add = [&away] (UserFilesAway entry)
    {
        if (std::none_of (away.begin(), away.end(), [&entry] (const UserFilesAway& a) { return a.family == entry.family && a.folder == entry.folder; }))
            away.push_back (std::move (entry));
    };
    for (const auto& move : moves)
    {
        if (hasGone (move.fromDrive))
            add ({ move.family, move.from, move.fromDrive.mountPoint.getFullPathName(), true });
        if (hasGone (move.toDrive))
            add ({ move.family, move.to, move.toDrive.mountPoint.getFullPathName(), true });
    }
    for (const auto& family : table.getFamilies())
    {
        const auto folder = getUserFolder (family);
        if (std::any_of (moves.begin(), moves.end(), [&family] (const UserFolderMove& m) { return m.family == family; })
            || (newRoot != juce::File() && folder.getFullPathName().equalsIgnoreCase (newRoot.getChildFile (family.toLowerCase()).getFullPathName())))
            continue;
        if (const auto gone = userFolderDriveGone (family); gone.isNotEmpty())
            add ({ family, folder, gone, false });
    }
    return away;
}

void ProductManager::moveUserFolderWithoutFilesAway (const juce::File& root, const platform::DriveMark& chosenDrive)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (root == juce::File())
        return;
    const juce::ScopedLock sl (userMoveLock);
    loadUserMoves();
    log ("The user folder moves to " + root.getFullPathName() + " without the user files on drives that are not there");
    userRootsAsked.push_back (root);
    userRootDrivesChosen[root.getFullPathName()] = chosenDrive;
    userRootsLeavingFilesAway.insert (root.getFullPathName());
    queueUserMoveJob();
}

ProductManager::UserMoveLetGo ProductManager::planUserMoveLetGo()
{
    std::vector<UserFolderMove> moves;
    juce::String root;
    platform::DriveMark rootDrive;
    {
        const juce::ScopedLock sl (userMoveLock);
        loadUserMoves();
        moves = userMoves;
        root = userMoveRoot;
        rootDrive = userMoveRootDrive;
    }

    UserMoveLetGo letGo;
    const bool rootGone = root.isNotEmpty() && hasGone (rootDrive);
    const auto leave = [&letGo] (const juce::String& family, const juce::File& folder, const platform::DriveMark& drive, bool waiting)
    {
        if (std::none_of (letGo.left.begin(), letGo.left.end(), [&folder] (const UserFilesAway& a) { return a.folder == folder; }))
            letGo.left.push_back ({ family, folder, drive.mountPoint.getFullPathName(), waiting });
    };
    const auto setFolder = [&letGo] (const juce::String& family, const juce::File& folder)
    {
        for (auto& [f, named] : letGo.settings)
            if (f == family)
            {
                named = folder;
                return;
            }
        letGo.settings.emplace_back (family, folder);
    };

    juce::File oldRoot;
    for (const auto& move : moves)
    {
        const bool fromGone = hasGone (move.fromDrive);
        const bool toGone = hasGone (move.toDrive) || rootGone;
        if (! fromGone && ! toGone)
            continue;
        letGo.ended.push_back (move);
        if (fromGone)
            leave (move.family, move.from, move.fromDrive, true);
        if (toGone)
            leave (move.family, move.to, move.toDrive.isValid() ? move.toDrive : rootDrive, true);
        // The folder its files can be reached in: the new one, unless the
        // new root's drive is the one away.
        setFolder (move.family, toGone ? move.from : move.to);
        if (oldRoot == juce::File())
            oldRoot = move.from.getParentDirectory();
    }
    if (letGo.ended.empty())
        return letGo;

    // The new root's drive away: the root goes back to the old one, and a
    // family whose move had ended there gets its folder below the old root.
    if (rootGone && oldRoot != juce::File())
    {
        letGo.rootAfter = oldRoot.getFullPathName();
        for (const auto& family : table.getFamilies())
        {
            if (std::any_of (letGo.ended.begin(), letGo.ended.end(), [&family] (const UserFolderMove& m) { return m.family == family; }))
                continue;
            const auto folder = getUserFolder (family);
            if (folder == juce::File(root) || folder.isAChildOf (juce::File (root)))
            {
                leave (family, folder, rootDrive, false);
                setFolder (family, oldRoot.getChildFile (family.toLowerCase()));
            }
        }
    }
    return letGo;
}

std::vector<ProductManager::UserFilesAway> ProductManager::getUserFolderMoveWaitFolders()
{
    JUCE_ASSERT_MESSAGE_THREAD
    return planUserMoveLetGo().left;
}

void ProductManager::letGoUserFolderMoveWait()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (userMoveLock);
    loadUserMoves();
    log ("The user lets go of the user folder's move waiting for a drive that is not there");
    userMoveLetGoAsked = true;
    queueUserMoveJob();
}

void ProductManager::queueUserMoveJob()
{
    if (! std::exchange (userMoveJobQueued, true))
        maintenancePool.addJob (new MoveUserFolderJob (*this), true);
}

void ProductManager::setUserFolder (const juce::File& requestedRoot, bool moveFiles, const platform::DriveMark& chosenDrive)
{
    auto root = requestedRoot;
    const juce::ScopedLock sl (userMoveLock);
    if (root != juce::File())
        loadUserMoves();

    // A move is the job's from the start: it looks at what the files take
    // where they go (a walk of the folders, never on the message thread)
    // before anything changes, the root in force and its setting too.
    if (moveFiles && root != juce::File())
    {
        userRootsAsked.push_back (root);
        userRootDrivesChosen[root.getFullPathName()] = chosenDrive;
        queueUserMoveJob();
        return;
    }

    // Without a move of its own (the settings page hands the stored root over
    // at every start), a move not ended yet decides the root: its journal was
    // written before the root was stored, and its job stores it.
    if (root != juce::File() && ! userMoves.empty() && userMoveRoot.isNotEmpty()
        && ! juce::File (userMoveRoot).getFullPathName().equalsIgnoreCase (root.getFullPathName()))
    {
        log ("User folder " + root.getFullPathName() + " not taken: the move to " + userMoveRoot + " has not ended");
        root = juce::File (userMoveRoot);
    }

    log ("User folder: " + root.getFullPathName());
    userRoot = root.getFullPathName();

    if (root == juce::File())
        return;

    // (Its drive is looked at, and remembered while it is there.)
    rememberUserRootDrive();

    for (const auto& family : table.getFamilies())
    {
        const auto settingsFile = getFamilySettingsFile (family);

        // A family whose files are still on their way keeps naming its old
        // folder: the move's job stores the new one once they are there.
        if (settingsFile == juce::File() || listsUserMove (family))
            continue;

        // (Its drive is looked at, and remembered while it is there.) A
        // family whose files are on a drive that is not there keeps naming
        // their folder: switching it would leave them in one no setting names.
        if (userFolderDriveGone (family).isNotEmpty())
            continue;

        Tamsor::JsonFile settings (settingsFile);
        settings.syncInBackground = true;   // saved on the message thread
        const auto newFolder = root.getChildFile (family.toLowerCase());
        if (normaliseFolder (settings.get<juce::String> ("/user_folder", "")).equalsIgnoreCase (newFolder.getFullPathName()))
            continue;

        if (const auto away = userMoveDriveAway (newFolder); away.isNotEmpty())
        {
            log ("The user folder of " + family + " is left as it is while the drive at " + away + " is not there", LogLevel::warn);
            continue;
        }

        newFolder.createDirectory();
        settings.set ("/user_folder", newFolder.getFullPathName());
        rememberUserFolderDrive (settings, newFolder);
        settings.save();
    }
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
        // A family whose move this run could not end says why; the others
        // (a stop) are finished at the next start.
        juce::StringArray stopped;
        for (const auto& move : userMoves)
        {
            const auto fromTo = move.from.getFullPathName() + " -> " + move.to.getFullPathName();
            if (const auto why = userMovesLeftWhy.find (move.family); why != userMovesLeftWhy.end())
                left.add ("the user folder's move of " + move.family + " did not end (" + fromTo + "): " + why->second
                          + "; the next start tries again");
            else
                stopped.add (move.family + ": " + fromTo);
        }
        if (! stopped.isEmpty())
            left.add ("the user folder's move did not end (" + stopped.joinIntoString ("; ") + "); its files are moved at the next start");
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
namespace
{
    /** The room the files to move take on one drive that is not theirs. */
    struct RoomOnDrive
    {
        juce::File place;   // a folder of the move there
        juce::int64 room = 0, files = 0, bytes = 0;
    };

    /** What the user can do about a file that did not move, ending the
        sentence "..., then restart Halvane or choose the user folder again". */
    juce::String wayOn (const platform::CopyResult& why, const juce::File& to)
    {
        using Problem = platform::CopyResult::Problem;
        if (why.problem == Problem::noSpace)
            return "Free some space on " + platform::mountPointOf (to).getFullPathName();
        if (why.side == platform::CopyResult::Side::destination)
            return "Make sure that you may write to " + to.getFullPathName();
        return "Make sure that the file may be moved (remove its protection, change its permissions, or make its drive writable)";
    }

    /** Why a folder could not be made, if it could not. */
    struct FolderNotMade
    {
        juce::String why;         // empty when the folder stands
        bool driveGone = false;   // the drive it had to be made on is not there
        platform::CopyResult made;   // the failure as the drive told it, for a judgement of the drive's
    };

    /** Makes the folder and its missing parents: on the marked drive only
        when the mark is valid (never at the empty place of one that went),
        else where its path leads. */
    FolderNotMade makeFolderOn (const juce::File& folder, const platform::DriveMark& drive)
    {
        if (! drive.isValid())
        {
            const auto made = platform::makeFolder (folder);
            if (! made.failed())
                return {};
            return { made.getErrorMessage(), false,
                     { platform::CopyResult::Outcome::failed, folder.getFullPathName() + ": " + made.getErrorMessage(), 0,
                       platform::CopyResult::Problem::other, platform::CopyResult::Side::destination, folder } };
        }
        const auto made = platform::makeFolderOnDrive (folder, drive);
        if (made.problem == platform::CopyResult::Problem::driveGone)
            return { "the drive at " + drive.mountPoint.getFullPathName() + " is not there", true, made };
        // (The reason, without the path the error names first.)
        return { made.ok() ? juce::String() : made.error.fromLastOccurrenceOf (": ", false, false), false, made };
    }
}

ProductManager::MoveUserFolderJob::MoveUserFolderJob (ProductManager& owner)
    : juce::ThreadPoolJob ("MoveUserFolderJob"), manager (owner)
{
}

bool ProductManager::MoveUserFolderJob::Plan::operator== (const Plan& other) const
{
    const auto sameMoves = std::equal (moves.begin(), moves.end(), other.moves.begin(), other.moves.end(),
                                       [] (const UserFolderMove& a, const UserFolderMove& b) { return a.isSameMove (b) && a.sweep == b.sweep; });
    const auto sameLeft = std::equal (leftAway.begin(), leftAway.end(), other.leftAway.begin(), other.leftAway.end(),
                                      [] (const UserFilesAway& a, const UserFilesAway& b) { return a.family == b.family && a.folder == b.folder; });
    return sameMoves && sameLeft && storedOnly == other.storedOnly && notEmptied == other.notEmptied && rootBefore == other.rootBefore
        && endedWaits == other.endedWaits && rootAway == other.rootAway;
}

juce::ThreadPoolJob::JobStatus ProductManager::MoveUserFolderJob::runJob()
{
    std::vector<UserFolderMove> moves;
    {
        const juce::ScopedLock sl (manager.userMoveLock);
        manager.loadUserMoves();
        moves = manager.userMoves;
    }

    if (std::any_of (moves.begin(), moves.end(), [] (const UserFolderMove& m) { return m.fromEarlierRun; }) && ! adoptRoot())
    {
        stopped (nullptr);
        return jobHasFinished;
    }

    for (const auto& move : moves)
        totalFiles += countFiles (move.from, [this] { return shouldExit(); });

    // The journal's order, each family's moves in turn; a family left on
    // the journal is not tried again until a new root is asked for. Then
    // the roots asked for, each in turn.
    std::set<juce::String> leftThisTime;
    for (;;)
    {
        if (shouldExit())
        {
            stopped (nullptr);
            return jobHasFinished;
        }

        // The user let go of the waits for a drive: done before anything else.
        bool letGo = false;
        {
            const juce::ScopedLock sl (manager.userMoveLock);
            letGo = std::exchange (manager.userMoveLetGoAsked, false);
        }
        if (letGo)
        {
            if (! letGoWaits())
            {
                stopped (nullptr);
                return jobHasFinished;
            }
            continue;
        }

        std::optional<UserFolderMove> next;
        juce::File askedRoot;
        {
            const juce::ScopedLock sl (manager.userMoveLock);
            for (const auto& move : manager.userMoves)
                if (leftThisTime.count (move.family) == 0)
                {
                    next = move;
                    break;
                }

            if (! next)
            {
                if (manager.userMoveLetGoAsked)
                    continue;
                if (manager.userRootsAsked.empty())
                {
                    // (A journal without a move that can be made, each entry
                    // left out logged, is done with.)
                    if (manager.userMoves.empty())
                        manager.writeUserMoveJournal();
                    manager.userMoveJobQueued = false;
                    break;
                }
                askedRoot = manager.userRootsAsked.front();
                manager.userRootsAsked.erase (manager.userRootsAsked.begin());
                leavingFilesAway = manager.userRootsLeavingFilesAway.erase (askedRoot.getFullPathName()) > 0;
                chosenRootDrive = {};
                if (const auto chosen = manager.userRootDrivesChosen.find (askedRoot.getFullPathName());
                    chosen != manager.userRootDrivesChosen.end())
                {
                    chosenRootDrive = chosen->second;
                    manager.userRootDrivesChosen.erase (chosen);
                }
            }
        }

        if (next)
        {
            const auto outcome = moveFamily (*next);
            if (outcome == Outcome::stopped)
                return jobHasFinished;
            if (outcome == Outcome::left)
                leftThisTime.insert (next->family);
            continue;
        }

        const auto begun = beginMove (askedRoot);
        if (begun == Outcome::stopped)
        {
            stopped (nullptr);
            return jobHasFinished;
        }
        // What an earlier move left is tried again with the new one.
        if (begun == Outcome::done)
            leftThisTime.clear();
    }

    // One error for every family that stays where it was (a move asked for
    // in this run, or files that did not move), before the note goes.
    // (The first few families in full, the others by name: the log says of
    // each what stayed and why.)
    if (! failures.empty())
    {
        constexpr int toldInFull = 3;
        juce::StringArray paragraphs, others;
        for (const auto& [family, text] : failures)
        {
            if (paragraphs.size() < toldInFull)
                paragraphs.add (text);
            else
                others.add (family);
        }
        if (! others.isEmpty())
            paragraphs.add ((others.size() == 1 ? juce::String ("And 1 more family keeps its user folder as well: ")
                                                : "And " + juce::String (others.size()) + " more families keep their user folders as well: ")
                            + others.joinIntoString (", ") + (others.size() == 1 ? ". The log says which of its files stayed and why."
                                                                                : ". The log says which of their files stayed and why."));
        manager.sendError ("Failed to move the user folder\n\n" + paragraphs.joinIntoString ("\n\n"));
    }
    manager.sendTaskState (Task::moveUserFiles, State::finished, failures.empty() && ! refused ? 1.0f : 0.0f);
    return jobHasFinished;
}

ProductManager::MoveUserFolderJob::Plan ProductManager::MoveUserFolderJob::planMove (const juce::File& root)
{
    Plan plan;
    plan.rootBefore = manager.userRoot;
    const juce::ScopedLock sl (manager.userMoveLock);
    // Nothing is made on a drive that is not there.
    plan.rootAway = manager.userMoveDriveAway (root);

    for (const auto& family : manager.table.getFamilies())
    {
        const auto settingsFile = getFamilySettingsFile (family);
        if (settingsFile == juce::File())
            continue;

        auto oldPath = normaliseFolder (Tamsor::JsonFile (settingsFile).get<juce::String> ("/user_folder", ""));
        const auto newFolder = root.getChildFile (family.toLowerCase());

        // A move not ended yet (an earlier run's too) takes the family's
        // files to its new folder first: this one starts from there.
        const auto last = std::find_if (manager.userMoves.rbegin(), manager.userMoves.rend(),
                                        [&family] (const UserFolderMove& m) { return m.family == family; });
        const bool fromPendingMove = last != manager.userMoves.rend();
        if (fromPendingMove)
            oldPath = last->to.getFullPathName();

        // A move that goes on without the files on drives that are not
        // there: a family whose earlier move waits for such a drive ends
        // that wait, and what of it can be reached moves on.
        if (leavingFilesAway && fromPendingMove)
        {
            std::vector<UserFolderMove> waiting;
            for (const auto& m : manager.userMoves)
                if (m.family == family)
                    waiting.push_back (m);
            if (std::any_of (waiting.begin(), waiting.end(), [] (const UserFolderMove& m) { return hasGone (m.fromDrive) || hasGone (m.toDrive); }))
            {
                plan.endedWaits.add (family);
                std::vector<std::pair<juce::File, bool>> reachable;
                const auto reach = [&reachable] (const juce::File& place, bool sweep)
                {
                    if (std::none_of (reachable.begin(), reachable.end(), [&place] (const auto& r) { return r.first == place; }))
                        reachable.emplace_back (place, sweep);
                };
                for (const auto& m : waiting)
                {
                    if (hasGone (m.fromDrive))
                        plan.leftAway.push_back ({ family, m.from, m.fromDrive.mountPoint.getFullPathName(), true });
                    else
                        reach (m.from, m.sweep);
                    if (hasGone (m.toDrive))
                        plan.leftAway.push_back ({ family, m.to, m.toDrive.mountPoint.getFullPathName(), true });
                    else
                        reach (m.to, true);
                }
                bool moves = false;
                for (const auto& [place, sweep] : reachable)
                {
                    if (place.getFullPathName().equalsIgnoreCase (newFolder.getFullPathName()))
                        continue;
                    UserFolderMove move;
                    move.family = family;
                    move.from = place;
                    move.to = newFolder;
                    move.sweep = sweep;
                    plan.moves.push_back (move);
                    moves = true;
                }
                if (! moves)
                    plan.storedOnly.emplace_back (family, newFolder);
                continue;
            }
        }

        if (oldPath.equalsIgnoreCase (newFolder.getFullPathName()))
            continue;

        // The family's folder in force on a drive that is not there: its
        // files stay there (the move is refused unless the user said to go
        // on without them), and its setting names the new folder.
        if (! fromPendingMove)
            if (const auto gone = manager.userFolderDriveGone (family); gone.isNotEmpty())
            {
                plan.leftAway.push_back ({ family, juce::File (oldPath), gone, false });
                plan.storedOnly.emplace_back (family, newFolder);
                continue;
            }

        if (oldPath.isNotEmpty())
        {
            const juce::File oldFolder (oldPath);

            // Only a folder of the shape every family user folder has
            // (<root>/<family>) is emptied into the new one.
            if (oldFolder.getFileName().equalsIgnoreCase (family.toLowerCase()))
            {
                // Sweep only the folder this program made: the family's folder
                // below the root it used until now.
                const auto madeByUs = fromPendingMove
                                   || (plan.rootBefore.isNotEmpty()
                                       && oldFolder.getFullPathName().equalsIgnoreCase (
                                              juce::File (plan.rootBefore).getChildFile (family.toLowerCase()).getFullPathName()));
                UserFolderMove move;
                move.family = family;
                move.from = oldFolder;
                move.to = newFolder;
                move.sweep = madeByUs;
                plan.moves.push_back (move);
                continue;
            }

            plan.notEmptied.add (oldPath);
        }

        plan.storedOnly.emplace_back (family, newFolder);
    }
    return plan;
}

ProductManager::MoveUserFolderJob::Outcome ProductManager::MoveUserFolderJob::beginMove (const juce::File& root)
{
    for (;;)
    {
        Plan plan;
        {
            const juce::MessageManagerLock lock (this);
            if (! lock.lockWasGained())
            {
                removeFoldersMade();
                return Outcome::stopped;
            }
            plan = planMove (root);
        }
        // The drive the root is made on: the one the user chose it on, else
        // the one it stands on as the move is looked at.
        const auto rootStandsOn = chosenRootDrive.isValid() ? chosenRootDrive
                                                            : platform::markDriveOf (platform::nearestExistingFolder (root));

        // A root no longer on the drive it was chosen on (that drive went
        // between the choice and now), a move that waits for its drive, or
        // a folder that may not be written, refuses the whole move before
        // anything changes.
        if (refusedOffTheChosenDrive (root, plan) || (! leavingFilesAway && refusedForADriveAway (root, plan))
            || refusedForFilesAway (root, plan) || refusedForWriting (root, plan))
        {
            removeFoldersMade();
            return Outcome::left;
        }

        // Files that cross drives take room there, each as that drive
        // stores it; a rename on one drive takes none, but the folders it
        // makes there do.
        std::map<std::uint64_t, RoomOnDrive> rooms;
        juce::int64 files = 0;
        for (const auto& move : plan.moves)
        {
            if (! move.from.isDirectory())
                continue;
            const auto fromVolume = platform::getVolumeId (move.from), toVolume = platform::getVolumeId (move.to);
            const bool renamed = fromVolume.has_value() && fromVolume == toVolume;

            platform::MeasureControl control;
            control.shouldStop = [this] { return shouldExit(); };
            control.filesUnderTemporaryNames = ! renamed;   // as moveFileWhole copies them
            control.filesRenamed = renamed;
            const auto layout = platform::getDriveLayout (move.to);
            const auto measure = platform::measureTree (move.from, layout, control);
            files += measure.files;
            auto& room = rooms[toVolume.value_or (0)];
            room.place = move.to;
            // (The count takes the family's new folder as standing: what it
            // takes when made is counted with the root below.)
            room.room += measure.room;
            if (! renamed)
            {
                room.files += measure.files;
                room.bytes += measure.bytes;
            }
        }

        // Every folder the move makes above the files: each family's new
        // folder, the root, and each level of the root's path that does not
        // stand yet, with what the folder it is made in grows by.
        {
            const auto layout = platform::getDriveLayout (root);
            std::vector<juce::String> made;
            juce::int64 familyFolders = 0;
            const auto familyFolder = [&] (const juce::File& folder)
            {
                if (folder.isDirectory())
                    return;
                if (folder.getParentDirectory() == root)
                    made.push_back (folder.getFileName());
                // (Its entries are counted with its files.)
                familyFolders += platform::folderRoomOnDrive ({}, 0, layout);
            };
            for (const auto& move : plan.moves)
                familyFolder (move.to);
            for (const auto& [family, folder] : plan.storedOnly)
                familyFolder (folder);

            auto& room = rooms[platform::getVolumeId (root).value_or (0)];
            room.place = root;
            room.room += familyFolders + platform::roomOfFoldersMade (root, made, layout);
        }
        if (shouldExit())
        {
            removeFoldersMade();
            return Outcome::stopped;
        }

        for (const auto& [volume, room] : rooms)
        {
            if (manager.userFolderMoveRoomForTests)
                manager.userFolderMoveRoomForTests (room.place, room.room);
            juce::int64 total = 0, free = 0;
            if (! platform::getVolumeSpace (platform::nearestExistingFolder (room.place), total, free) || free >= room.room)
                continue;

            const auto drive = platform::mountPointOf (room.place).getFullPathName();
            log ("Not moving the user folder to " + root.getFullPathName() + ": its files take " + juce::String (room.room)
                     + " bytes on " + drive + " (" + juce::String (room.files) + " files of " + juce::String (room.bytes)
                     + " bytes), and " + juce::String (free) + " are free",
                 LogLevel::err);
            const auto [neededText, freeText] = formatByteSizesApart (room.room, free);
            manager.sendError ("Failed to move the user folder\n\nNot enough free space on " + drive + " for the user files: "
                               + neededText + " needed, " + freeText + " free. Nothing was moved: the user folder stays "
                               + plan.rootBefore + ".\n\nFree some space on " + drive
                               + ", or choose a folder on another drive, then try again.");
            refused = true;
            removeFoldersMade();
            return Outcome::left;
        }

        // The root is made only now, once the move may be made (what it
        // made goes again should the move be refused after all).
        if (! root.isDirectory())
        {
            const auto stood = platform::nearestExistingFolder (root);
            if (const auto notMade = makeFolderOn (root, rootStandsOn); notMade.why.isNotEmpty())
            {
                removeFoldersMade();
                refuse (root, plan, "The folder " + root.getFullPathName() + " could not be made: " + notMade.why,
                        notMade.driveGone ? "Connect the drive at " + rootStandsOn.mountPoint.getFullPathName()
                                                + " again, or choose a folder on another drive, then try again."
                                          : juce::String ("Choose a folder on a drive you may write to, then try again."));
                return Outcome::left;
            }
            for (auto f = root; f != stood && f != juce::File(); f = f.getParentDirectory())
                foldersMade.add (f);
        }

        // The drives the move is written down with: nothing of it is done
        // while one of them is not there.
        const auto rootDrive = chosenRootDrive.isValid() ? chosenRootDrive : platform::markDriveOf (root);
        for (auto& move : plan.moves)
            move.fromDrive = platform::markDriveOf (move.from);

        const juce::MessageManagerLock lock (this);
        if (! lock.lockWasGained())
        {
            removeFoldersMade();
            return Outcome::stopped;
        }

        // Families or folders that changed meanwhile are looked at again.
        if (! (planMove (root) == plan))
            continue;

        foldersMade.clear();
        acceptMove (root, std::move (plan), rootDrive);
        totalFiles += files;
        return Outcome::done;
    }
}

void ProductManager::MoveUserFolderJob::refuse (const juce::File& root, const Plan& plan, const juce::StringArray& why,
                                                const juce::String& wayOn)
{
    for (const auto& sentence : why)
        log ("Not moving the user folder to " + root.getFullPathName() + ": " + sentence, LogLevel::err);
    manager.sendError ("Failed to move the user folder\n\n" + why.joinIntoString ("\n") + "\n\nNothing was moved: the user folder stays "
                       + plan.rootBefore + ".\n\n" + wayOn);
    refused = true;
}

bool ProductManager::MoveUserFolderJob::refusedOffTheChosenDrive (const juce::File& root, const Plan& plan)
{
    if (! chosenRootDrive.isValid() || platform::isFolderOnDrive (platform::nearestExistingFolder (root), chosenRootDrive))
        return false;
    const auto drive = chosenRootDrive.mountPoint.getFullPathName();
    refuse (root, plan, ProductManager::chosenDriveGoneText (drive) + ".",
            "Connect the drive at " + drive + " again, then choose the user folder again.");
    return true;
}

bool ProductManager::MoveUserFolderJob::refusedForADriveAway (const juce::File& root, const Plan& plan)
{
    // A family whose earlier move waits for a drive has files in both of
    // that move's places: moving it on would leave those on the drive that
    // is away in a folder no setting names, and moving only the others
    // would split the user folder. The whole move waits for that drive.
    std::vector<UserFolderMove> moves;
    {
        const juce::ScopedLock sl (manager.userMoveLock);
        moves = manager.userMoves;
    }

    juce::StringArray why, drives;
    for (const auto& move : moves)
        for (const auto* drive : { &move.fromDrive, &move.toDrive })
            if (drive->isValid() && platform::driveHasGone (*drive))
            {
                const auto away = drive->mountPoint.getFullPathName();
                why.add ("The user files of " + move.family + " are on their way from " + move.from.getFullPathName() + " to "
                         + move.to.getFullPathName() + ", and that move waits for the drive at " + away + ", which is not there.");
                drives.addIfNotAlreadyThere (away);
                break;
            }
    if (why.isEmpty())
        return false;

    refuse (root, plan, why,
            "Connect the drive at " + drives.joinIntoString (" and the drive at ")
                + " again and restart Halvane: the move waiting for it is finished then. Then choose the user folder again.");
    return true;
}

bool ProductManager::MoveUserFolderJob::refusedForFilesAway (const juce::File& root, const Plan& plan)
{
    if (plan.rootAway.isNotEmpty())
    {
        refuse (root, plan, "The folder " + root.getFullPathName() + " is on the drive at " + plan.rootAway + ", which is not there.",
                "Connect the drive at " + plan.rootAway + " again, or choose a folder on another drive, then try again.");
        return true;
    }
    // The user is asked before such a move; one asked without the answer
    // to go on (the drive went meanwhile) changes nothing.
    if (leavingFilesAway || plan.leftAway.empty())
        return false;

    juce::StringArray why, drives;
    for (const auto& away : plan.leftAway)
    {
        why.add ("The user files of " + away.family + " are in " + away.folder.getFullPathName() + ", on the drive at " + away.mountPoint
                 + ", which is not there.");
        drives.addIfNotAlreadyThere (away.mountPoint);
    }
    refuse (root, plan, why,
            "Connect the drive at " + drives.joinIntoString (" and the drive at ")
                + " and try again to bring the files along.");
    return true;
}

void ProductManager::MoveUserFolderJob::tellFilesLeftAway (const std::vector<UserFilesAway>& left, const juce::String& what)
{
    if (left.empty())
        return;
    juce::StringArray folders;
    for (const auto& away : left)
    {
        log ("The user files of " + away.family + " in " + away.folder.getFullPathName() + " stay on the drive at " + away.mountPoint
                 + ", which is not there: no setting names that folder now",
             LogLevel::warn);
        folders.add (away.family + ": " + away.folder.getFullPathName() + " (on the drive at " + away.mountPoint + ")");
    }
    manager.sendNote ("User Folder", what + "\n\nThese folders are on a drive that is not there, and no setting names them now; "
                                            "the user files in them stay where they are:\n\n"
                                     + folders.joinIntoString ("\n")
                                     + "\n\nOnce the drive is back, copy what you want to keep from them into your user folder.");
}

bool ProductManager::MoveUserFolderJob::letGoWaits()
{
    // Family settings, the root and its setting belong to the message thread.
    const juce::MessageManagerLock lock (this);
    if (! lock.lockWasGained())
        return false;

    const auto letGo = manager.planUserMoveLetGo();
    if (letGo.ended.empty())
    {
        log ("No user folder move waits for a drive that is not there: nothing to let go");
        return true;
    }

    // Each family names the folder its files can be reached in; nothing is
    // made on a drive that is not there.
    for (const auto& [family, folder] : letGo.settings)
    {
        juce::String away;
        {
            const juce::ScopedLock sl (manager.userMoveLock);
            away = manager.userMoveDriveAway (folder);
        }
        Tamsor::JsonFile settings (getFamilySettingsFile (family));
        settings.syncInBackground = true;   // saved under the message-thread lock
        settings.set ("/user_folder", folder.getFullPathName());
        if (away.isEmpty())
        {
            if (const auto made = platform::makeFolder (folder); made.failed())
                log ("The user folder of " + family + " (" + folder.getFullPathName() + ") could not be made: " + made.getErrorMessage(),
                     LogLevel::err);
            rememberUserFolderDrive (settings, folder);
        }
        if (! settings.save())
            log ("Failed to save: " + settings.file.getFullPathName(), LogLevel::err);
        log ("The user folder of " + family + " is " + folder.getFullPathName() + " now");
    }

    {
        const juce::ScopedLock sl (manager.userMoveLock);
        for (const auto& ended : letGo.ended)
        {
            log ("Let go of the user folder's move of " + ended.family + " (" + ended.from.getFullPathName() + " -> "
                 + ended.to.getFullPathName() + "), which waited for a drive that is not there", LogLevel::warn);
            const auto it = std::find_if (manager.userMoves.begin(), manager.userMoves.end(),
                                          [&ended] (const UserFolderMove& m) { return m.isSameMove (ended); });
            if (it != manager.userMoves.end())
                manager.userMoves.erase (it);
            if (! manager.listsUserMove (ended.family))
                manager.userMovesLeftWhy.erase (ended.family);
            failures.erase (ended.family);
        }
        manager.writeUserMoveJournal();
    }

    if (letGo.rootAfter.isNotEmpty())
    {
        log ("User folder: " + letGo.rootAfter);
        manager.userRoot = letGo.rootAfter;
        auto& settings = manager.appSettings;
        settings.set ("/userpath", letGo.rootAfter);
        const auto sync = std::exchange (settings.syncInBackground, true);
        if (! settings.save())
            log ("Failed to save: " + settings.file.getFullPathName(), LogLevel::err);
        settings.syncInBackground = sync;
        manager.rememberUserRootDrive();
    }

    tellFilesLeftAway (letGo.left, "The user folder no longer waits for the drive that is not there.");
    manager.listeners.call ([] (Listener& l) { l.foldersChanged(); });
    return true;
}

bool ProductManager::MoveUserFolderJob::refusedForWriting (const juce::File& root, const Plan& plan)
{
    // Every folder the move makes or writes (the new root, each family's
    // new folder) and every old folder it empties is looked at first: a
    // read-only drive or mount, or one the user may not change, refuses the
    // move before anything is copied, made or stored.
    juce::StringArray newSide, oldSide;
    const auto lookAtNew = [&newSide] (const juce::File& folder)
    {
        const auto why = platform::whyFolderNotWritable (folder);
        if (why.isEmpty())
            return true;
        newSide.add (folder.isDirectory() ? "Files may not be written to " + folder.getFullPathName() + ": " + why + "."
                                          : "The folder " + folder.getFullPathName() + " may not be made: " + why + ".");
        return false;
    };

    // (Below a root that may not be written, no family's folder may be.)
    if (lookAtNew (root))
    {
        for (const auto& move : plan.moves)
            lookAtNew (move.to);
        for (const auto& [family, folder] : plan.storedOnly)
            lookAtNew (folder);
    }

    for (const auto& move : plan.moves)
        if (move.from.isDirectory())
            if (const auto why = platform::whyFolderNotWritable (move.from); why.isNotEmpty())
                oldSide.add ("The user files of " + move.family + " may not be removed from " + move.from.getFullPathName() + ": "
                             + why + ".");

    if (newSide.isEmpty() && oldSide.isEmpty())
        return false;

    juce::StringArray ways;
    if (! newSide.isEmpty())
        ways.add ("Choose a folder on a drive you may write to (or make " + platform::mountPointOf (root).getFullPathName()
                   + " writable), then try again.");
    if (! oldSide.isEmpty())
        ways.add ("Make the drive of the user folder writable (or give yourself the right to change its folders), then try again.");
    newSide.addArray (oldSide);
    refuse (root, plan, newSide, ways.joinIntoString ("\n"));
    return true;
}

void ProductManager::MoveUserFolderJob::removeFoldersMade()
{
    // (Only while empty: a folder something else put files into stays.)
    for (const auto& folder : foldersMade)
        folder.deleteFile();
    foldersMade.clear();
}

void ProductManager::MoveUserFolderJob::acceptMove (const juce::File& root, Plan plan, const platform::DriveMark& rootDrive)
{
    // Written down before the root is stored and before any file moves; a
    // journal an earlier run left now leads to this root.
    {
        const juce::ScopedLock sl (manager.userMoveLock);
        // The moves that waited for a drive end: what of them could be
        // reached moves on with this one.
        for (const auto& family : plan.endedWaits)
        {
            log ("The user folder's move of " + family + " no longer waits for a drive that is not there", LogLevel::warn);
            manager.userMoves.erase (std::remove_if (manager.userMoves.begin(), manager.userMoves.end(),
                                                     [&family] (const UserFolderMove& m) { return m.family == family; }),
                                     manager.userMoves.end());
            manager.userMovesLeftWhy.erase (family);
            failures.erase (family);
        }
        for (auto& move : plan.moves)
        {
            move.toDrive = rootDrive;
            manager.userMoves.push_back (move);
        }
        manager.userMoveRoot = root.getFullPathName();
        manager.userMoveRootDrive = rootDrive;
        manager.writeUserMoveJournal();
    }

    // A family with no folder of the usual shape to empty names its new
    // folder at once.
    for (const auto& path : plan.notEmptied)
        log ("User files not moved from " + path, LogLevel::warn);
    for (const auto& [family, folder] : plan.storedOnly)
    {
        // (Made on the root's drive only: never at the empty place of one that went.)
        if (const auto notMade = makeFolderOn (folder, rootDrive); notMade.why.isNotEmpty())
        {
            const auto why = "its new folder " + folder.getFullPathName() + " could not be made: " + notMade.why;
            log ("The user folder of " + family + " was left as it is: " + why, LogLevel::err);
            failures[family] = "The user folder of " + family + " was left as it is: " + why + ".\n\n"
                             + (notMade.driveGone ? "Connect the drive at " + rootDrive.mountPoint.getFullPathName() + " again"
                                                  : "Make sure that you may write to " + root.getFullPathName())
                             + ", then choose the user folder again.";
            continue;
        }
        Tamsor::JsonFile settings (getFamilySettingsFile (family));
        settings.syncInBackground = true;   // saved under the message-thread lock
        settings.set ("/user_folder", folder.getFullPathName());
        rememberUserFolderDrive (settings, folder);
        settings.save();
    }

    log ("User folder: " + root.getFullPathName());
    manager.userRoot = root.getFullPathName();
    auto& settings = manager.appSettings;
    settings.set ("/userpath", root.getFullPathName());
    const auto sync = std::exchange (settings.syncInBackground, true);
    if (! settings.save())
        log ("Failed to save: " + settings.file.getFullPathName(), LogLevel::err);
    settings.syncInBackground = sync;
    manager.rememberUserRootDrive();
    tellFilesLeftAway (plan.leftAway, "The user folder moved to " + root.getFullPathName()
                                          + " without the user files on a drive that is not there.");
    manager.listeners.call ([] (Listener& l) { l.foldersChanged(); });
}

ProductManager::MoveUserFolderJob::Outcome ProductManager::MoveUserFolderJob::moveFamily (const UserFolderMove& move)
{
    const auto fromTo = move.from.getFullPathName() + " -> " + move.to.getFullPathName();

    // A drive that did not take what this run wrote to it gets nothing more:
    // the families after the one it failed keep their old folders.
    if (failedMountPoint.isNotEmpty()
        && (failedDrive.isValid() && move.toDrive.isValid() ? sameMark (failedDrive, move.toDrive)
                                                            : platform::mountPointOf (move.to).getFullPathName() == failedMountPoint))
    {
        log ("The user folder's move of " + move.family + " (" + fromTo + ") was not begun: the drive at " + failedMountPoint
                 + " did not take the user files of " + failedFamily + "; " + move.family + " keeps its user folder "
                 + move.from.getFullPathName() + ", and the next start tries again",
             LogLevel::warn);
        leftBehind (move, "it was not begun: " + failedWhy,
                    "The user files of " + move.family + " were not taken to " + move.to.getFullPathName() + ": the drive at "
                        + failedMountPoint + " could not be written while those of " + failedFamily + " were on their way. "
                        + move.family + " keeps its user folder " + move.from.getFullPathName() + ", with every file of it.");
        return Outcome::left;
    }

    // Nothing is moved, made or stored while the drive of either folder is
    // not there: the new folder would go into the empty place the drive
    // leaves, and what is left at the old one cannot be told.
    juce::String away;
    for (const auto* drive : { &move.toDrive, &move.fromDrive })
        if (away.isEmpty() && drive->isValid() && platform::driveHasGone (*drive))
            away = drive->mountPoint.getFullPathName();
    if (away.isNotEmpty())
    {
        log ("The user folder's move of " + move.family + " (" + fromTo + ") waits for the drive at " + away
                 + ", which is not there: nothing of it is moved, and it is finished at a start once the drive is back",
             LogLevel::warn);
        // A move of an earlier run that waits for its drive is the log's
        // (a start finds it so until the drive is back); the window tells
        // of what this run was asked to move.
        leftBehind (move, "it waits for the drive at " + away + ", which is not there",
                    move.fromEarlierRun ? juce::String() : "The drive at " + away + " is not there: the user files of " + move.family + " did not move to "
                        + move.to.getFullPathName() + ", and " + move.family + " keeps its user folder " + move.from.getFullPathName()
                        + ".\n\nConnect the drive again, then restart Halvane or choose the user folder again.");
        return Outcome::left;
    }

    if (move.fromEarlierRun)
        log ("Finishing the user folder's move that the last run did not end: " + fromTo);

    int moved = 0, alreadyThere = 0;
    NotMoved notMoved;
    if (! moveFiles (move, moved, alreadyThere, notMoved))
    {
        stopped (&move);
        return Outcome::stopped;
    }

    // A drive of the move that went meanwhile fails the family, however
    // its files fared: those not read yet, or not written, are on it.
    if (notMoved.driveWent.isValid())
        return driveWent (move, notMoved.driveWent, moved + alreadyThere);
    for (const auto* drive : { &move.toDrive, &move.fromDrive })
        if (hasGone (*drive))
            return driveWent (move, *drive, moved + alreadyThere);

    // A drive that did not take the files fails the family, whatever else
    // did not move: every file not on it is still in the old folder.
    if (! notMoved.driveFailed.ok())
        return driveFailed (move, notMoved.driveFailed, moved + alreadyThere);

    // The family keeps its old folder until every file of it has moved;
    // those that did are in the new one, where the rest follows.
    if (notMoved.files > 0)
    {
        const auto stayed = juce::String (notMoved.files) + " file(s) stayed in " + move.from.getFullPathName() + ", the first "
                          + notMoved.first.error;
        // What is in the new folder already: moved in this run, or in one before.
        const int movedNow = moved + alreadyThere;
        const int there = move.to.isDirectory() ? (int) countFiles (move.to) : 0;
        const int before = juce::jmax (0, there - movedNow);
        juce::String arrived = "none has yet.";
        if (there > 0)
            arrived = "the " + juce::String (there) + " that did are in " + move.to.getFullPathName()
                    + (before > 0 && movedNow > 0 ? " (" + juce::String (movedNow) + " in this run, " + juce::String (before) + " before)"
                       : before > 0               ? " (moved before this run)"
                                                  : juce::String())
                    + ".";
        log ("Not every user file of " + move.family + " moved (" + fromTo + "): " + stayed + "; " + move.family
                 + " keeps its user folder there until they have, and the next start tries again",
             LogLevel::err);
        leftBehind (move, stayed,
                    (notMoved.files == 1 ? juce::String ("1 user file of ") + move.family + " did not move to "
                                         : juce::String (notMoved.files) + " user files of " + move.family + " did not move to ")
                        + move.to.getFullPathName() + " and stayed in " + move.from.getFullPathName()
                        + (notMoved.files == 1 ? ": " : "; the first: ") + notMoved.first.error + ". " + move.family
                        + " keeps its user folder " + move.from.getFullPathName() + " until every file of it has moved; "
                        + arrived
                        + "\n\n" + (notMoved.firstChanged ? juce::String ("Close what may still be changing it (the plug-in, or the program you "
                                                                          "edited it with)")
                                                            : wayOn (notMoved.first, move.to))
                        + ", then restart Halvane or choose the user folder again: the files that stayed move then.");
        return Outcome::left;
    }

    // The new folder stands before the family names it (a family without
    // files too), and before its old one goes: on the drive of the move.
    if (const auto notMade = makeFolderOn (move.to, move.toDrive); notMade.driveGone)
    {
        return driveWent (move, move.toDrive, moved + alreadyThere);
    }
    else if (notMade.why.isNotEmpty())
    {
        const auto why = "its new folder " + move.to.getFullPathName() + " could not be made: " + notMade.why;
        log ("The user folder of " + move.family + " did not move (" + fromTo + "): " + why + "; " + move.family
                 + " keeps its user folder there, and the next start tries again",
             LogLevel::err);
        leftBehind (move, why,
                    "The user folder of " + move.family + " did not move: " + why + ". " + move.family + " keeps its user folder "
                        + move.from.getFullPathName() + ".\n\nMake sure that you may write to "
                        + move.to.getParentDirectory().getFullPathName() + ", then restart Halvane or choose the user folder again.");
        return Outcome::left;
    }

    if (move.sweep)
        cleanUpOldUserFolder (move.from);

    if (const auto stored = completeMove (move); stored == Outcome::stopped)
    {
        stopped (&move);
        return Outcome::stopped;
    }
    else if (stored == Outcome::left)
    {
        return driveWent (move, move.toDrive, moved + alreadyThere);
    }

    log (juce::String (move.fromEarlierRun ? "Finished the user folder's move that the last run did not end: "
                                           : "Moved the user files of " + move.family + ": ")
         + juce::String (moved) + " file(s) moved" + (alreadyThere > 0 ? ", " + juce::String (alreadyThere) + " already there" : "")
         + " (" + fromTo + ")");
    return Outcome::done;
}

void ProductManager::MoveUserFolderJob::leftBehind (const UserFolderMove& move, const juce::String& why,
                                                    const juce::String& forTheUser)
{
    const juce::ScopedLock sl (manager.userMoveLock);
    manager.userMovesLeftWhy[move.family] = why;
    if (forTheUser.isNotEmpty())
        failures[move.family] = forTheUser;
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
        manager.rememberUserRootDrive();
        manager.listeners.call ([] (Listener& l) { l.foldersChanged(); });
    }
    return true;
}

bool ProductManager::MoveUserFolderJob::moveFiles (const UserFolderMove& move, int& moved, int& alreadyThere, NotMoved& notMoved)
{
    // The drive the files go to, held open from before the family's first
    // write there, so that a sync of it hears whatever the drive did not
    // take since. Nothing of the old folder goes before its copy is on the
    // drive: the files are copied a batch at a time, the drive is synced,
    // and only then do that batch's old files go.
    platform::DriveSync drive (move.to, move.toDrive);
    if (! drive.isOpen())
    {
        if (const auto why = drive.sync(); why.problem == platform::CopyResult::Problem::driveGone)
            notMoved.driveWent = move.toDrive;
        else
            notMoved.driveFailed = why;
        return ! shouldExit();
    }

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

    const auto didNotMove = [this, &notMoved, &move] (const platform::CopyResult& why) { notMovedFile (move, notMoved, why); };

    // Each folder is made, and each file put, only through a folder found
    // on the drive the move was written down with: a drive that goes
    // part-way leaves an empty place on the drive beneath, and nothing goes
    // there. (A journal of a version that kept no drives has none.)
    const std::optional<platform::DriveMark> toDrive = move.toDrive.isValid() ? std::optional (move.toDrive) : std::nullopt;

    // The batch copied since the last sync: some hundreds of MiB at most,
    // so that a sync of the drive waits for a share of the family at a time.
    constexpr juce::int64 batchBytes = 256 << 20;
    std::vector<Pending> batch;
    juce::int64 batchSize = 0;
    juce::File folderMade;   // the folder the last file was put into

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

        // What stands at the target counts only on the drive: a file at the
        // empty place of a drive that went is no copy of the source.
        if (toDrive && target.exists() && ! platform::isFolderOnDrive (target.getParentDirectory(), *toDrive))
        {
            notMoved.driveWent = *toDrive;
            break;
        }

        // A source the same as the file at its target only has to go (once
        // the drive has that file too).
        if (target.existsAsFile() && sameContent (source, target))
        {
            batch.push_back ({ source, target, false, {} });
            fileDone();
            continue;
        }

        // A copy of this file that an earlier move made and the drive did
        // not keep whole (it failed, or the power went before it had it)
        // carries the source's date: it is written over, not kept beside
        // the file as if it were another one.
        if (target.exists() && ! (target.existsAsFile() && platform::hasDateOfCopy (source, target)))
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
                    batch.push_back ({ source, candidate, false, {} });
                    target = juce::File();
                    break;
                }
            }

            if (target == juce::File())
            {
                fileDone();
                continue;
            }
        }

        // Across drives the file is copied keeping its date and mode, and
        // gets its name only once whole; its original stays until the
        // drive has the copy.
        // (A folder made for the file before needs no second look: the copy
        // opens it and finds it on the drive itself.)
        const auto folder = target.getParentDirectory();
        const auto folderNotMade = folder == folderMade ? FolderNotMade {} : makeFolderOn (folder, move.toDrive);
        if (folderNotMade.driveGone)
        {
            notMoved.driveWent = move.toDrive;
            break;
        }
        if (folderNotMade.why.isNotEmpty())
        {
            if (const auto judged = drive.judged (folderNotMade.made); judged.problem == platform::CopyResult::Problem::writeFailed)
            {
                notMoved.driveFailed = judged;
                break;
            }
            didNotMove ({ platform::CopyResult::Outcome::failed,
                          source.getFullPathName() + ": could not be moved: the folder " + folder.getFullPathName()
                              + " could not be made: " + folderNotMade.why,
                          0, platform::CopyResult::Problem::other, platform::CopyResult::Side::destination, folder });
            fileDone();
            continue;
        }
        folderMade = folder;
        platform::CopyControl control;
        control.shouldStop = [this] { return shouldExit(); };
        control.destinationDrive = toDrive;
        control.keepSource = true;
        control.startWriteBack = true;
        if (manager.userFolderMoveStepForTests)
            control.fileCopied = [this] (const juce::File& temporary) { manager.userFolderMoveStepForTests ((int) filesDone, temporary); };

        auto result = platform::moveFileWhole (source, target, control);
        if (result.stopped())
            return false;
        // A drive that went stops the family's files there: the rest would
        // fail alike, and the family waits for the drive.
        if (result.problem == platform::CopyResult::Problem::driveGone)
        {
            notMoved.driveWent = move.toDrive;
            break;
        }
        if (! result.ok() && result.side == platform::CopyResult::Side::source && hasGone (move.fromDrive))
        {
            notMoved.driveWent = move.fromDrive;
            break;
        }
        // A drive that does not take what is written fails the family
        // there, before anything of its old folder goes.
        if (const auto judged = drive.judged (result); judged.problem == platform::CopyResult::Problem::writeFailed)
        {
            notMoved.driveFailed = judged;
            break;
        }
        // A failure on the way in names the hidden file the copy writes:
        // the user's file and where it was going are named instead.
        if (! result.ok() && result.side == platform::CopyResult::Side::destination)
        {
            const auto folderPath = target.getParentDirectory().getFullPathName() + "/";
            const auto named = result.error.upToFirstOccurrenceOf (": ", false, false);
            if (named.startsWith (folderPath) && platform::isMoveTemporary (juce::File (named)))
                result.error = source.getFullPathName() + ": could not be copied to " + target.getFullPathName() + ": "
                             + result.error.fromFirstOccurrenceOf (": ", false, false);
        }
        // A file that did not move stays whole where it was (a copy it left
        // goes again), and keeps its family on its old folder; one renamed
        // on its drive has moved.
        if (result.ok() && result.sourceKept)
        {
            batch.push_back ({ source, target, true, platform::getFileStatus (target, false) });
            batchSize += source.getSize();
        }
        else if (result.ok())
        {
            ++moved;
        }
        else
        {
            didNotMove (result);
        }
        fileDone();

        if (batchSize >= batchBytes)
        {
            const auto finished = finishBatch (move, drive, batch, moved, alreadyThere, notMoved);
            if (finished == Outcome::stopped)
                return false;
            if (finished == Outcome::left)
                break;
            batchSize = 0;
        }
    }

    // A drive that failed takes the batch's copies with it where it can; one
    // that went keeps them (they are the move's, and the start that finishes
    // it finds them there); otherwise the last batch is synced and its old
    // files go.
    if (! notMoved.driveFailed.ok())
        removeCopies (batch);
    else if (! notMoved.driveWent.isValid() && finishBatch (move, drive, batch, moved, alreadyThere, notMoved) == Outcome::stopped)
        return false;
    return true;
}

ProductManager::MoveUserFolderJob::Outcome ProductManager::MoveUserFolderJob::finishBatch (const UserFolderMove& move,
                                                                                           platform::DriveSync& drive,
                                                                                           std::vector<Pending>& batch, int& moved,
                                                                                           int& alreadyThere, NotMoved& notMoved)
{
    if (batch.empty())
        return Outcome::done;
    // The note says that the move writes to the drive while it waits.
    manager.sendTaskState (Task::moveUserFiles, State::writing, lastFraction);
    if (manager.userFolderMoveBatchCopiedForTests)
        manager.userFolderMoveBatchCopiedForTests();
    const auto synced = drive.sync();
    manager.sendTaskState (Task::moveUserFiles, State::progress, lastFraction);
    if (! synced.ok())
    {
        if (synced.problem == platform::CopyResult::Problem::driveGone)
            notMoved.driveWent = move.toDrive;
        else
            notMoved.driveFailed = synced;
        return Outcome::left;   // (the caller takes the copies away)
    }

    const auto removed = [this] (const juce::File& source)
    {
        if (manager.userFolderMoveFileRemovedForTests)
            manager.userFolderMoveFileRemovedForTests (source);
    };
    const auto sourceFailure = [] (const juce::File& source, const juce::String& why)
    {
        return platform::CopyResult { platform::CopyResult::Outcome::failed, source.getFullPathName() + ": " + why, 0,
                                      platform::CopyResult::Problem::other, platform::CopyResult::Side::source, source };
    };

    // Each old file goes only while it is still what was copied (or found
    // the same): one changed meanwhile stays, named, and so does its family.
    for (const auto& pending : batch)
    {
        const auto& [source, target, copied, copiedAs] = pending;
        // (What is left of the batch stands in both places, the copies on
        // the drive: the next start removes those old files.)
        if (shouldExit())
            return Outcome::stopped;

        juce::String kept, failure;
        bool gone = false;
        if (! copied)
        {
            // (Looked at again: it may have changed since.)
            if (! source.exists())
                gone = true;
            else if (! source.existsAsFile() || ! sameContent (source, target))
                kept = "it was changed while it was being moved (it is not the same as " + target.getFullPathName() + " any more)";
            else
                gone = source.deleteFile();
        }
        else
        {
            platform::RemoveControl control;
            control.onlyWhereSame = true;
            control.kept = [&kept] (const juce::File&, const juce::String& why) { kept = why; };
            const auto result = platform::removeWhereCounterpart (source, target, control);
            // (A source the user removed meanwhile leaves its copy moved.)
            gone = result.removed();
            failure = result.error.fromLastOccurrenceOf (": ", false, false);
        }

        if (gone)
        {
            ++(copied ? moved : alreadyThere);
            removed (source);
            continue;
        }

        // The old folder's drive went: what is left stands in both places.
        if (hasGone (move.fromDrive))
        {
            notMoved.driveWent = move.fromDrive;
            return Outcome::left;
        }

        if (kept.isNotEmpty())
        {
            // The copy is of what the file was: it goes, and the file moves
            // as it is now at the next start.
            log ("Kept " + source.getFullPathName() + ": " + kept, LogLevel::warn);
            if (copied && ! removeCopy (pending))
                log ("The copy of " + source.getFullPathName() + " at " + target.getFullPathName()
                         + " could not be removed: the next move of the file writes over it", LogLevel::warn);
            notMovedFile (move, notMoved, sourceFailure (source, kept), true);
            continue;
        }

        // A source that would not go after its copy stays whole, and its
        // copy goes again.
        if (copied)
            removeCopy (pending);
        notMovedFile (move, notMoved, sourceFailure (source, copied ? "could not be removed after the copy: " + failure
                                                                    : "could not be removed (the same file is at "
                                                                          + target.getFullPathName() + ")"));
    }
    batch.clear();
    return Outcome::done;
}

void ProductManager::MoveUserFolderJob::notMovedFile (const UserFolderMove& move, NotMoved& notMoved, const platform::CopyResult& why,
                                                      bool changed)
{
    // The first few are logged; the family's line at the end gives the count.
    if (notMoved.files++ == 0)
    {
        notMoved.first = why;
        notMoved.firstChanged = changed;
    }
    if (notMoved.files <= 5)
        log ("User file not moved: " + why.error, LogLevel::warn);
    else if (notMoved.files == 6)
        log ("More user files of " + move.family + " not moved: how many follows once its move has ended", LogLevel::warn);
}

bool ProductManager::MoveUserFolderJob::removeCopy (const Pending& pending)
{
    // Only while it is still the copy the move made: one changed at the new
    // place since is somebody's work, and stays.
    const auto now = platform::getFileStatus (pending.target, false);
    if (! now.exists)
        return true;
    if (! now.isRegularFile || now.size != pending.copiedAs.size || now.modificationTimeMs != pending.copiedAs.modificationTimeMs
        || now.identity != pending.copiedAs.identity)
    {
        log ("Left " + pending.target.getFullPathName() + " as it is: it changed after the move copied " + pending.source.getFullPathName()
                 + " there", LogLevel::warn);
        return true;
    }
    return pending.target.deleteFile();
}

void ProductManager::MoveUserFolderJob::removeCopies (const std::vector<Pending>& batch)
{
    // (On a drive that failed, often none of them: the first few are named.)
    int stayed = 0;
    for (const auto& pending : batch)
        if (pending.copied && ! removeCopy (pending) && ++stayed <= 3)
            log ("The copy of " + pending.source.getFullPathName() + " at " + pending.target.getFullPathName()
                     + " could not be removed from the drive that failed", LogLevel::warn);
    if (stayed > 0)
        log (juce::String (stayed) + " copies this move made on the drive that failed could not be removed"
                 + (stayed > 3 ? " (the first three are named above)" : juce::String())
                 + "; the old files stay whole, and the move that finishes them writes over such a copy, as it carries its file's date",
             LogLevel::warn);
}

ProductManager::MoveUserFolderJob::Outcome ProductManager::MoveUserFolderJob::completeMove (const UserFolderMove& move)
{
    // The family names its new folder only while that is on the drive of
    // the move. (Looked at before the lock: the message thread does not
    // wait for a drive.)
    if (move.toDrive.isValid() && ! platform::isFolderOnDrive (move.to, move.toDrive))
        return Outcome::left;

    // Family settings files are written on the message thread or under its
    // lock (the plug-ins share them); held for two small writes.
    const juce::MessageManagerLock lock (this);
    if (! lock.lockWasGained())
        return Outcome::stopped;

    Tamsor::JsonFile settings (getFamilySettingsFile (move.family));
    settings.syncInBackground = true;   // saved under the message-thread lock
    settings.set ("/user_folder", move.to.getFullPathName());
    rememberUserFolderDrive (settings, move.to);
    if (! settings.save())
        log ("Failed to save: " + settings.file.getFullPathName(), LogLevel::err);

    // (A family left on the journal in this run may come before it.)
    const juce::ScopedLock sl (manager.userMoveLock);
    const auto it = std::find_if (manager.userMoves.begin(), manager.userMoves.end(),
                                  [&move] (const UserFolderMove& m) { return m.isSameMove (move); });
    if (it != manager.userMoves.end())
        manager.userMoves.erase (it);
    if (! manager.listsUserMove (move.family))
        manager.userMovesLeftWhy.erase (move.family);
    failures.erase (move.family);
    manager.writeUserMoveJournal();
    return Outcome::done;
}

ProductManager::MoveUserFolderJob::Outcome ProductManager::MoveUserFolderJob::driveWent (const UserFolderMove& move,
                                                                                          const platform::DriveMark& drive, int arrived)
{
    const auto fromTo = move.from.getFullPathName() + " -> " + move.to.getFullPathName();
    const auto mountPoint = drive.mountPoint.getFullPathName();
    const bool destination = &drive == &move.toDrive || sameMark (drive, move.toDrive);
    log ("The user folder's move of " + move.family + " (" + fromTo + ") did not end: the drive at " + mountPoint
             + " went while its files were on their way (" + juce::String (arrived) + " of them reached " + move.to.getFullPathName()
             + " in this run); " + move.family + " keeps its user folder " + move.from.getFullPathName()
             + ", and the move is finished at a start once the drive is back",
         LogLevel::err);
    leftBehind (move, "the drive at " + mountPoint + " was disconnected during it",
                "The drive at " + mountPoint + " was disconnected while the user files of " + move.family + " were on their way from "
                    + move.from.getFullPathName() + " to " + move.to.getFullPathName() + ". " + move.family + " keeps its user folder "
                    + move.from.getFullPathName() + " until all of them are in the new one; "
                    + (destination ? "those that arrived stay on that drive." : "those still to move are on that drive.")
                    + "\n\nConnect the drive at " + mountPoint + " again, then restart Halvane: the move is finished then.");
    return Outcome::left;
}

ProductManager::MoveUserFolderJob::Outcome ProductManager::MoveUserFolderJob::driveFailed (const UserFolderMove& move,
                                                                                            const platform::CopyResult& why, int arrived)
{
    const auto fromTo = move.from.getFullPathName() + " -> " + move.to.getFullPathName();
    const auto mountPoint = move.toDrive.isValid() ? move.toDrive.mountPoint : platform::mountPointOf (move.to);
    const auto drive = mountPoint.getFullPathName();
    const bool inputOutput = why.problem == platform::CopyResult::Problem::writeFailed;

    // "The drive at <mount point> could not be written (...)." as a sentence
    // of its own, and as a reason after a colon.
    const auto sentence = inputOutput ? product::writeFailedText (mountPoint, why.systemError)
                                      : "What was copied to " + move.to.getFullPathName() + " could not be made sure to be on the drive at "
                                            + drive + ": " + why.error + ".";
    const auto reason = inputOutput ? sentence.substring (0, 1).toLowerCase() + sentence.substring (1).trimCharactersAtEnd (".")
                                    : "the drive at " + drive + " could not be synced: " + why.error;
    failedDrive = move.toDrive;
    failedMountPoint = drive;
    failedFamily = move.family;
    failedWhy = reason;

    log ("The user folder's move of " + move.family + " (" + fromTo + ") did not end: " + reason + " (" + why.error + "); "
             + move.family + " keeps its user folder " + move.from.getFullPathName() + ", and the next start tries again",
         LogLevel::err);
    leftBehind (move, reason,
                sentence + " The user files of " + move.family + " did not all reach " + move.to.getFullPathName() + ": "
                    + move.family + " keeps its user folder " + move.from.getFullPathName()
                    + ", where every file of it that is not on the drive stays"
                    + (arrived > 0 ? " (the " + juce::String (arrived) + " that reached the drive before are in " + move.to.getFullPathName() + ")"
                                   : juce::String())
                    + ".\n\nCheck the drive at " + drive + " (connect it again, or repair it if it is failing), then restart Halvane "
                      "or choose the user folder again.");
    return Outcome::left;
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
    {
        // Roots asked for and not looked at yet change nothing.
        const juce::ScopedLock sl (manager.userMoveLock);
        for (const auto& root : manager.userRootsAsked)
            log ("The move of the user folder to " + root.getFullPathName() + " was not begun: nothing of it changed");
        manager.userRootsAsked.clear();
        manager.userRootsLeavingFilesAway.clear();
        manager.userRootDrivesChosen.clear();
        manager.userMoveJobQueued = false;
    }
    manager.sendTaskState (Task::moveUserFiles, State::finished, 0.0f);
}
