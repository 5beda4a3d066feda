// A library move asked for while a drive of its files is away, and the
// records of library moves that wait for a drive that may never come back:
// what each would leave where no setting names it, and letting those
// records go once the user says so.

#include "ProductManager.h"
#include "ProductManagerFileJobs.h"
#include "ContentMoveJournal.h"

#include "modules/core/Logging.h"
#include "modules/platform/Platform.h"

using Tamsor::LogLevel;

namespace
{
    juce::File folderOf (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }

    /** The mount point of a drive of the record's places that has gone; empty when both are there. */
    juce::String driveRecordWaitsFor (const product::ContentMoveJournal::Record& record)
    {
        for (const auto* drive : { &record.sourceDrive, &record.destinationDrive })
            if (drive->isValid() && platform::driveHasGone (*drive))
                return drive->mountPoint.getFullPathName();
        return {};
    }
}

//==============================================================================
juce::StringArray ProductManager::LibraryDriveAway::strandedFolders (const juce::File& newFolder, bool withRecords) const
{
    juce::StringArray folders;
    if (folderInForce != juce::File() && folderInForce != newFolder)
        folders.add (folderInForce.getFullPathName());
    if (withRecords)
        for (const auto& place : recordFolders)
            if (juce::File (place) != newFolder)
                folders.addIfNotAlreadyThere (place);
    return folders;
}

ProductManager::LibraryDriveAway ProductManager::getLibraryDriveAway (const juce::String& family)
{
    JUCE_ASSERT_MESSAGE_THREAD
    LibraryDriveAway away;
    const auto inForce = folderOf (getFamilyFolder (family));
    if (const auto gone = libraryDriveGone (family); gone.isNotEmpty())
    {
        away.mountPoint = gone;
        away.folderInForce = inForce;
    }

    // Only a record's first line: the steps it lists may run to many
    // thousands, and its places and drives are all that is asked here.
    for (const auto& file : product::ContentMoveJournal::recordFiles())
    {
        const auto record = product::ContentMoveJournal::readBeginning (file);
        if (! record.valid || ! record.family.equalsIgnoreCase (family))
            continue;
        const auto waitsFor = driveRecordWaitsFor (record);
        if (waitsFor.isEmpty())
            continue;

        away.records.push_back (file);
        away.recordDrives.addIfNotAlreadyThere (waitsFor);
        for (const auto& place : { record.source, record.destination })
        {
            if (place != inForce)
                away.recordFolders.addIfNotAlreadyThere (place.getFullPathName());
            else if (away.folderInForce != juce::File())
                away.recordHoldsFolderInForce = true;
        }
        if (away.mountPoint.isEmpty())
            away.mountPoint = waitsFor;
    }
    return away;
}

juce::String ProductManager::contentMoveWaitText (const juce::String& family, const juce::String& mountPoint)
{
    return "A move of the " + family + " library waits for the drive at " + mountPoint;
}

juce::String ProductManager::chosenDriveGoneText (const juce::String& mountPoint)
{
    return "The drive at " + mountPoint + " is no longer available";
}

//==============================================================================
ProductManager::LetGoContentMoveWaitJob::LetGoContentMoveWaitJob (ProductManager& owner, std::vector<juce::File> recordsToEnd,
                                                                  juce::StringArray folderLines, juce::String noteText,
                                                                  std::function<void()> whenDone)
    : juce::ThreadPoolJob ("LetGoContentMoveWaitJob"), manager (owner), records (std::move (recordsToEnd)),
      lines (std::move (folderLines)), note (std::move (noteText)), done (std::move (whenDone))
{
}

juce::ThreadPoolJob::JobStatus ProductManager::LetGoContentMoveWaitJob::runJob()
{
    juce::StringArray notEnded;
    for (const auto& file : records)
    {
        if (! file.existsAsFile())
            continue;
        const auto record = product::ContentMoveJournal::readBeginning (file);
        const auto what = record.valid ? "the record of the unfinished move of the " + record.family + " library from "
                                             + record.source.getFullPathName() + " to " + record.destination.getFullPathName()
                                       : juce::String ("the record of an unfinished library move");
        if (file.deleteFile())
        {
            Tamsor::Logging::logMessage ("Let go of " + what + " (" + file.getFullPathName() + "), which waited for a drive that is "
                                         "not there: nothing of it is finished or removed when that drive is back", LogLevel::warn);
        }
        else
        {
            notEnded.add (file.getFullPathName());
            Tamsor::Logging::logMessage ("Could not remove " + file.getFullPathName() + ", " + what
                                         + ": it still waits for its drive", LogLevel::err);
        }
    }

    for (const auto& line : lines)
        Tamsor::Logging::logMessage (line, LogLevel::warn);

    // A record that could not be removed still waits: that is said as the
    // failure it is, not as a wait let go.
    const auto failure = notEnded.isEmpty() ? juce::String()
                       : "The record of a library move that waits for a drive could not be removed (" + notEnded.joinIntoString (", ")
                             + "), so Halvane still waits for that drive. The log says why.\n\nMake sure Halvane may write to its own "
                               "folder, then try again.";

    juce::WeakReference<ProductManager> weak (&manager);
    juce::MessageManager::callAsync ([weak, text = note, failure, whenDone = done]
    {
        auto* pm = weak.get();
        if (pm == nullptr)
            return;
        if (failure.isNotEmpty())
            pm->sendError (failure);
        else if (text.isNotEmpty())
            pm->sendNote (contentMoveNoteTitle, text);
        pm->listeners.call ([] (Listener& l) { l.foldersChanged(); });
        if (whenDone)
            whenDone();
    });
    return jobHasFinished;
}

void ProductManager::leaveLibrariesOnAbsentDrives (const std::vector<LibraryLeftBehind>& left, bool letGoWaits,
                                                   std::function<void()> done)
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::vector<juce::File> records;
    juce::StringArray lines, paragraphs;

    for (const auto& l : left)
    {
        if (letGoWaits)
            records.insert (records.end(), l.away.records.begin(), l.away.records.end());

        const auto stranded = l.away.strandedFolders (l.newFolder, letGoWaits);
        if (stranded.isEmpty())
            continue;

        juce::StringArray drives;
        if (l.away.folderInForce != juce::File())
            drives.add (l.away.mountPoint);
        if (letGoWaits)
            for (const auto& d : l.away.recordDrives)
                drives.addIfNotAlreadyThere (d);
        const auto drivesText = drives.joinIntoString (", ");

        // Where the library is once this is done: a move that goes on takes
        // it from its folder to the new one.
        const auto where = l.movingTo != juce::File() ? "is being moved from " + l.newFolder.getFullPathName() + " to "
                                                            + l.movingTo.getFullPathName()
                                                      : (l.changed ? "is now in " : "is in ") + l.newFolder.getFullPathName();
        lines.add ("The " + l.family + " library's folder is " + l.newFolder.getFullPathName()
                   + (l.movingTo != juce::File() ? " (it is being moved to " + l.movingTo.getFullPathName() + ")" : juce::String())
                   + "; the drive at " + drivesText
                   + " is not there, and these folders hold files that no setting names now: " + stranded.joinIntoString ("; "));

        // A record that waits for the drive and holds the folder in force
        // brings what the library lacks of its files back into it at the
        // start that finds the drive again (finishInterruptedContentMove: a
        // setting that names another folder by then gets them brought in,
        // and the rest of that place goes where the library holds the same).
        const bool comesBack = ! letGoWaits && l.away.recordHoldsFolderInForce;
        juce::String paragraph;
        const bool one = stranded.size() == 1;
        paragraph << "The " << l.family << " library " << where << ". The drive at " << drivesText << " is not connected, and "
                  << (one ? "this folder holds files that no setting names now" : "these folders hold files that no setting names now")
                  << (comesBack ? ":\n" : "; they stay where they are:\n") << stranded.joinIntoString ("\n") << "\n\n";
        if (letGoWaits)
            paragraph << "Halvane waits for that drive no longer: when it is connected again, nothing is brought from it or removed"
                         " from it. Copy what you need from " << (one ? "this folder, then remove it." : "these folders, then remove them.");
        else if (comesBack)
            paragraph << "A move of the " << l.family << " library that did not end waits for that drive: the next start of Halvane"
                         " with the drive connected brings the files that the library lacks from there into "
                      << l.newFolder.getFullPathName() << ", and removes there what the library then holds the same. Anything"
                         " else stays there, and Halvane says so then.";
        else
            paragraph << "Connect the drive to copy what you need from " << (one ? "it." : "them.");
        paragraphs.add (paragraph);
    }

    // The records go on the maintenance thread, after any move queued
    // before and before any move asked for after.
    if (! records.empty())
    {
        maintenancePool.addJob (new LetGoContentMoveWaitJob (*this, std::move (records), lines, paragraphs.joinIntoString ("\n\n"),
                                                             std::move (done)), true);
        return;
    }

    for (const auto& line : lines)
        Tamsor::Logging::logMessage (line, LogLevel::warn);
    if (! paragraphs.isEmpty())
        sendNote (contentMoveNoteTitle, paragraphs.joinIntoString ("\n\n"));
    if (done)
        done();
}

void ProductManager::letGoContentMoveWait (const juce::String& family, std::function<void()> done)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto away = getLibraryDriveAway (family);
    if (away.records.empty())
    {
        Tamsor::Logging::logMessage ("No move of the " + family + " library waits for a drive", LogLevel::info);
        listeners.call ([] (Listener& l) { l.foldersChanged(); });
        if (done)
            done();
        return;
    }

    // The setting keeps naming its folder: only the records' places are left.
    const auto inForce = folderOf (getFamilyFolder (family));
    away.folderInForce = juce::File();
    leaveLibrariesOnAbsentDrives ({ { family, away, inForce, false, {} } }, true, std::move (done));
}
