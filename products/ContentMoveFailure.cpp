/*
 * Builds the error text a failed content move shows, from the fields of a ContentMoveFailure. A
 * stopped move gets the bare title. A drive that went during the move comes next and outranks the
 * copy's problem. Otherwise a switch on the copy's problem sets what happened and the advice, and
 * notes on whether the library was put back and what was left behind are added. noSpaceText and
 * writeFailedText supply the wording for a full drive and for a drive that could not be written;
 * noSpaceText asks the drive for its free space itself when the failure carries none.
 */
#include "ContentMoveFailure.h"
#include "ProductManager.h"

#include "modules/core/Utilities.h"

#include <cerrno>

namespace product
{
    namespace
    {
        using Problem = platform::CopyResult::Problem;
        using Side = platform::CopyResult::Side;

        /** "Not enough free space on <drive> for the <family> library: <needed>
            needed, <free> free." with the figures that are known, needed
            always above free. A copy that ran out of room on a drive with
            room for the library now (the copy's files gone again) filled it
            up only when the drive has less free than the check before the
            copy saw: something else wrote to it meanwhile. Otherwise the
            library took more there than was counted, so all that is known
            of its need is that it exceeds the room free. */
        juce::String noSpaceText (const ContentMoveFailure& f, const juce::File& mountPoint)
        {
            // free starts as the figure the move was refused for; below 0 it was not refused for
            // space, so the drive is asked now, and a failed lookup keeps -1 so the free figure is
            // left out of the text.
            juce::int64 total = 0, free = f.freeBytes;
            // The copy's own path when it reported one, else the destination; the folder nearest
            // it that exists is what gets asked for its space.
            const auto place = f.copy.path != juce::File() ? f.copy.path : f.destination;
            if (free < 0 && ! platform::getVolumeSpace (platform::nearestExistingFolder (place), total, free))
                free = -1;

            const auto drive = mountPoint.getFullPathName();
            // Both figures known and the library fits in what is free now, e.g. 4 GB needed and 6
            // GB free: a check that saw 7 GB gives "filled up", while a check that saw 5 GB, or
            // none (-1 is never above free), gives "more than 6 GB needed".
            if (f.neededBytes >= 0 && free >= 0 && f.neededBytes <= free)
            {
                const auto [neededText, freeText] = formatByteSizesApart (f.neededBytes, free);
                if (f.freeAtCheckBytes > free)
                    return "The drive " + drive + " filled up while the " + f.family + " library was being copied to it: the library takes "
                         + neededText + " there, and " + freeText + " is free now.";

                const auto freeAlone = formatByteSize (free);
                return "Not enough free space on " + drive + " for the " + f.family + " library: more than " + freeAlone + " needed, "
                     + freeAlone + " free.";
            }

            // Only the figures that are known are named; with neither known the sentence ends
            // right after the family name.
            juce::String figures;
            if (f.neededBytes >= 0 && free >= 0)
            {
                const auto [neededText, freeText] = formatByteSizesApart (f.neededBytes, free);
                figures = ": " + neededText + " needed, " + freeText + " free";
            }
            else if (f.neededBytes >= 0)
            {
                figures = ": " + formatByteSize (f.neededBytes) + " needed";
            }
            else if (free >= 0)
            {
                figures = ": " + formatByteSize (free) + " free";
            }
            return "Not enough free space on " + drive + " for the " + f.family + " library" + figures + ".";
        }
    }

    juce::String writeFailedText (const juce::File& mountPoint, int systemError)
    {
        // Only EROFS picks the read-only wording; any other error number, 0 included, gives the
        // plain input/output error.
        return "The drive at " + mountPoint.getFullPathName() + " could not be written ("
             + (systemError == EROFS ? juce::String ("its file system turned read-only after an input/output error")
                                     : juce::String ("an input/output error"))
             + ": the drive may be failing or was pulled out).";
    }

    juce::String contentMoveFailureText (const ContentMoveFailure& f)
    {
        const juce::String title = "Failed to move content folder";
        // A stopped move returns the title before any other field is looked at, so nothing else it
        // records is shown.
        if (f.stopped)
            return title;

        const auto source = f.source.getFullPathName(), destination = f.destination.getFullPathName();

        // A drive that went away during the move is said as such, by the
        // place it was at.
        const auto fromGone = f.sourceDriveGone, toGone = f.destinationDriveGone;
        // A drive that went is reported instead of the copy's problem, whatever that problem was.
        if (fromGone.isNotEmpty() || toGone.isNotEmpty())
        {
            juce::String what;
            // One drive holding both ends gets one sentence; two different drives that both went
            // get the source's text followed by the destination's; only the source gone uses
            // driveGoneText alone.
            if (fromGone.isNotEmpty() && fromGone == toGone)
                what = "The drive at " + toGone + ", which holds the " + f.family + " library and the folder it was being moved to, "
                       "went during the move.";
            else if (toGone.isNotEmpty())
                what = (fromGone.isNotEmpty() ? ProductManager::driveGoneText (f.family, fromGone) + ". " : juce::String())
                     + "The drive at " + toGone + ", which the " + f.family + " library was being moved to, went during the move.";
            else
                what = ProductManager::driveGoneText (f.family, fromGone) + ".";

            // "both drives" only when two different drives went; the same string later chooses
            // "them" over "the drive" in the last line.
            const auto drives = fromGone.isNotEmpty() && toGone.isNotEmpty() && fromGone != toGone ? "both drives" : "that drive";
            juce::String where;
            // Without undoneAtStart nothing waits for a later start, so restored alone says where
            // the library is; with it, the destination's leftovers, or the files renamed away from
            // the source, are dealt with at a start once the drive is back.
            if (! f.undoneAtStart)
                where = f.restored ? "Nothing was moved: the library stays in " + source + "."
                                   : "Some files could not be put back into " + source + " (the log names them).";
            else if (f.restored)
                where = "Nothing was moved: the library stays whole in " + source + ". What was copied to " + destination
                      + " goes at the next start of Halvane with " + drives + " there.";
            else
                where = "What was moved to " + destination + " goes back into " + source + " at the next start of Halvane with "
                      + drives + " there.";

            return title + "\n\n" + what + " " + where + "\n\nConnect " + (drives == juce::String ("both drives") ? "them" : "the drive")
                 + " again, then try again.";
        }

        // (A drive that did not take the copy may have failed only at its
        // sync, after every file was copied.)
        if (f.firstFailure == juce::File() && f.copy.problem != Problem::writeFailed)
            return title;

        // Built for every problem, though the noSpace and writeFailed cases do not use it.
        const auto notCopied = f.firstFailure.getFullPathName() + " could not be copied to " + destination;
        const auto path = f.copy.path.getFullPathName();
        juce::String what, advice;
        switch (f.copy.problem)
        {
            case Problem::noSpace:
            {
                // The same choice of place as in noSpaceText, so the drive named in the advice is
                // the one whose figures the text gives.
                const auto mountPoint = platform::mountPointOf (f.copy.path != juce::File() ? f.copy.path : f.destination);
                what = noSpaceText (f, mountPoint);
                advice = "Free some space on " + mountPoint.getFullPathName() + ", or choose a folder on another drive, then try again.";
                break;
            }
            case Problem::danglingLink:
                what = notCopied + ": " + path + " is a symbolic link that leads nowhere.";
                advice = "Remove that link, or make it lead to what it should, then try again.";
                break;
            case Problem::linkLoop:
                what = notCopied + ": " + path + " is a symbolic link that leads back to a folder it lies in.";
                advice = "Remove that link, or make it lead to what it should, then try again.";
                break;
            case Problem::noPermission:
                // The side the copy failed on decides between the reading and the writing wording
                // and their advice.
                if (f.copy.side == Side::source)
                {
                    what = notCopied + ": " + path + " may not be read.";
                    advice = "Change its permissions so that you may read it, then try again.";
                }
                else
                {
                    what = notCopied + ": " + path + " may not be written to.";
                    advice = "Choose a folder you may write to, or change the permissions of that one, then try again.";
                }
                break;
            case Problem::driveGone:
                what = notCopied + ": " + path + " is not on the drive it was on when the move began.";
                advice = "Connect the drive again, then try again.";
                break;
            case Problem::writeFailed:
            {
                const auto mountPoint = platform::mountPointOf (f.copy.path != juce::File() ? f.copy.path : f.destination);
                // With a known first failure the text names it and what follows; without one it
                // speaks of the whole copy.
                what = writeFailedText (mountPoint, f.copy.systemError) + " "
                     + (f.firstFailure != juce::File() ? f.firstFailure.getFullPathName() + " and what follows it did not reach " + destination + "."
                                                       : "What was copied to " + destination + " did not all reach it.");
                advice = "Check the drive at " + mountPoint.getFullPathName() + " (connect it firmly, or try another drive), then try again.";
                break;
            }
            // No problem recorded and an unclassified one get the same general text and advice.
            case Problem::none:
            case Problem::other:
                what = notCopied + ".";
                advice = "Make sure the destination has room and may be written to, then try again.";
                break;
        }

        juce::String left;
        // copyLeft outranks madeFolderLeft: at most one note about leftovers is added.
        if (f.copyLeft)
            left = " What was copied to " + destination + " could not all be removed (the log says why): it goes at the next start of Halvane.";
        else if (f.madeFolderLeft != juce::File())
            left = " " + f.madeFolderLeft.getFullPathName() + ", made for the move, could not be removed: it goes at the next start of "
                   "Halvane.";

        // restored false means some files stay in the destination, which the text says in place of
        // "nothing was moved".
        return title + "\n\n" + what + " "
             + (f.restored ? "Nothing was moved: the library stays in " + source + "."
                           : "Some files could not be put back into " + source + " and are still in " + destination
                                 + " (the log names them).")
             + left + "\n\n" + advice;
    }
}
