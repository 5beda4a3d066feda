/*
 * Runs a batch of deletes, folder creations, copies and moves with the program's own rights first
 * and collects what failed. Only those failures are turned into one command script for an elevated
 * session. The same code also serves the elevated instance: processCommandLine finds the script
 * path on the command line, runs it through an elevation launcher and passes its exit code back as
 * the application's return value, which lastReturnValue keeps for getLastReturnValue.
 */
#include "ElevatedFileOperations.h"
#include "ElevatedSession.h"
#include "Logging.h"

#include "ElevationLauncher.h"
#include "ShellScript.h"
#include "Platform.h"

#include <juce_events/juce_events.h>

#include <atomic>

namespace
{
    // Atomic so that it can be read from any thread after processCommandLine has set it.
    std::atomic<int> lastReturnValue { 0 };

    void setReturnValue (int value)
    {
        lastReturnValue = value;
        // Without an application object the value is only kept here.
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->setApplicationReturnValue (value);
    }

    /** Copy or move of one pair, creating the destination's folder first. */
    template <typename Transfer>
    bool transfer (const ElevatedFileOperations::FilePair& pair, Transfer&& run)
    {
        const auto parent = pair.destination.getParentDirectory();
        if (! parent.isDirectory())
            parent.createDirectory();
        // run is not called when the folder could not be made, and the pair then counts as failed.
        return parent.isDirectory() && run (pair.source, pair.destination);
    }
}

void ElevatedFileOperations::createFolder (const juce::File& folder)
{
    foldersToCreate.add (folder);
}

void ElevatedFileOperations::moveFile (const juce::File& source, const juce::File& destination)
{
    moves.add ({ source, destination });
}

void ElevatedFileOperations::deleteFile (const juce::File& fileOrFolder)
{
    filesToDelete.add (fileOrFolder);
}

bool ElevatedFileOperations::performUnelevated (juce::Array<juce::File>& failedDeletes,
                                                juce::Array<juce::File>& failedFolders,
                                                juce::Array<FilePair>& failedCopies,
                                                juce::Array<FilePair>& failedMoves) const
{
    // Deletes run first, then folder creations, copies and moves, in that order; a path that is
    // neither a file nor a folder counts as deleted.
    for (auto& f : filesToDelete)
    {
        if (f.existsAsFile())
        {
            if (! f.deleteFile())
                failedDeletes.add (f);
        }
        else if (f.isDirectory())
        {
            // Symbolic links inside the folder are not followed.
            if (! f.deleteRecursively (false))
                failedDeletes.add (f);
        }
    }

    for (auto& folder : foldersToCreate)
    {
        if (! folder.isDirectory())
            folder.createDirectory();
        if (! folder.isDirectory())
            failedFolders.add (folder);
    }

    for (auto& pair : copies)
        if (! transfer (pair, [] (const juce::File& s, const juce::File& d) { return platform::copyKeepingDates (s, d).ok(); }))
            failedCopies.add (pair);

    for (auto& pair : moves)
        if (! transfer (pair, [] (const juce::File& s, const juce::File& d) { return platform::moveKeepingDates (s, d).ok(); }))
            failedMoves.add (pair);

    // True means something is left for the elevated script.
    return ! failedDeletes.isEmpty() || ! failedFolders.isEmpty() || ! failedCopies.isEmpty() || ! failedMoves.isEmpty();
}

juce::String ElevatedFileOperations::buildBatchScript (const juce::Array<juce::File>& failedDeletes,
                                                       const juce::Array<juce::File>& failedFolders,
                                                       const juce::Array<FilePair>& failedCopies,
                                                       const juce::Array<FilePair>& failedMoves)
{
    namespace script = platform::script;
    juce::StringArray lines;

    for (auto& f : failedDeletes)
    {
        // Checked again here: a path that has vanished since the failure gets no line.
        if (f.isDirectory())
            lines.add (script::removeFolder (f));
        else if (f.existsAsFile())
            lines.add (script::removeFile (f));
    }

    // Folders to create: the failed creations as they are, then the missing
    // destination folders of copies and moves, each once.
    juce::Array<juce::File> folders (failedFolders);
    // A parent that exists by now, or is already listed, is skipped; e.g. two failed copies into
    // one missing folder add that folder once.
    auto addParentOf = [&folders] (const FilePair& pair)
    {
        const auto parent = pair.destination.getParentDirectory();
        if (! parent.isDirectory() && ! folders.contains (parent))
            folders.add (parent);
    };
    for (auto& pair : failedCopies)
        addParentOf (pair);
    for (auto& pair : failedMoves)
        addParentOf (pair);
    for (auto& folder : folders)
        lines.add (script::createFolderIfMissing (folder));

    // An empty line separates the folder lines from the transfers.
    lines.add ({});

    for (auto& pair : failedCopies)
    {
        lines.add (script::copy (pair.source, pair.destination));
        lines.add (script::stopOnError());
    }
    for (auto& pair : failedMoves)
    {
        lines.add (script::move (pair.source, pair.destination));
        lines.add (script::stopOnError());
    }

    lines.addArray (script::ending());

    juce::String text;
    // Every line, the last one included, ends with the script's line end.
    for (auto& line : lines)
        text << line << script::lineEnd;
    return text;
}

int ElevatedFileOperations::execute (ElevatedSession& session) const
{
    juce::Array<juce::File> failedDeletes, failedFolders;
    juce::Array<FilePair> failedCopies, failedMoves;

    // When nothing failed this returns 0 without starting an elevated session or raising a prompt.
    if (! performUnelevated (failedDeletes, failedFolders, failedCopies, failedMoves))
        return 0;

    const auto text = buildBatchScript (failedDeletes, failedFolders, failedCopies, failedMoves);
    // The session lock is held for the whole script run, so runs on one session that take this
    // lock do not overlap.
    const juce::ScopedLock sl (session.lock);
    return session.runScript (text);
}

bool ElevatedFileOperations::processCommandLine (juce::String commandLine)
{
    if (! commandLine.contains ("--elevatedfilecopy"))
        return false;
    // The flag is checked before a launcher is made, so ordinary starts create none.
    auto launcher = platform::createDefaultElevationLauncher();
    return processCommandLine (commandLine, *launcher);
}

bool ElevatedFileOperations::processCommandLine (juce::String commandLine, platform::ElevationLauncher& launcher)
{
    if (! commandLine.contains ("--elevatedfilecopy"))
        return false;

    const juce::String marker ("--elevatedfilecopy \"");
    // E.g. app --elevatedfilecopy "/tmp/ops.sh" gives /tmp/ops.sh, while a flag with no following
    // space and quote gives an empty path.
    const auto path = commandLine.contains (marker)
        ? commandLine.fromFirstOccurrenceOf (marker, false, false).upToFirstOccurrenceOf ("\"", false, false)
        : juce::String();

    // A script that is not there could not be launched: that is a failure too.
    int value = 1;
    // A relative path is taken from the current working directory; an absolute one stands as it
    // is.
    const auto scriptFile = path.isNotEmpty() ? juce::File::getCurrentWorkingDirectory().getChildFile (path) : juce::File();
    if (path.isEmpty() || ! scriptFile.existsAsFile())
    {
        Tamsor::Logging::logMessage ("Elevated file operations: no script at \"" + path + "\"", Tamsor::LogLevel::err);
    }
    else
    {
        auto outcome = launcher.launch (platform::script::shell(), { scriptFile.getFullPathName() });
        // A launch that did not start, or that gave no process, leaves value at 1.
        if (outcome.status == platform::ElevationLauncher::Status::started && outcome.process != nullptr)
        {
            // Blocks until the elevated script ends, with no time limit.
            outcome.process->waitForExit (-1);
            const int code = outcome.process->getExitCode();
            // pkexec's own codes for a refused or failed prompt count as a launch failure.
            const int early = launcher.resultForEarlyExit (code);
            // Any other exit code, 0 included, becomes the return value unchanged.
            value = (early == 2 || early == 3) ? 1 : code;
        }
    }
    setReturnValue (value);

    // Only an existing message manager is asked to quit; none is created for it.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        mm->stopDispatchLoop();
    // True whenever the flag was present, whatever the outcome of the script.
    return true;
}

int ElevatedFileOperations::getLastReturnValue() noexcept
{
    return lastReturnValue;
}
