#pragma once

// What an uninstall left as it was, and how the user is told: one error for
// one uninstall, and one for all the uninstalls of a batch ("Uninstall All").

#include <juce_core/juce_core.h>

#include <vector>

namespace product
{
    /** Why an uninstall left its product, or some of its files, as they were. */
    struct UninstallProblem
    {
        enum class Kind
        {
            none,           // uninstalled (or stopped with the rest of the work)
            listNotKnown,   // its own file list could not be had: nothing was deleted
            notUninstalled, // refused before anything was looked at (why says why)
            filesStayed,    // some files stayed (the counts below say which)
            driveGone       // its library's drive is not there (why names it): nothing
                            // was deleted, or (partly) it went while files were deleted
        };

        Kind kind = Kind::none;
        juce::String name;          // the product's display name
        juce::String why;           // listNotKnown: why the list is not known; notUninstalled: why not;
                                    // driveGone: the drive's words ("The drive of ... library is no longer available: ...")
        bool partly = false;        // driveGone: the drive went while the files were being deleted

        int notDeleted = 0;         // files that would not go
        juce::String firstNotDeleted;
        int leftAlone = 0;          // files whose way leads out of the library folder
        juce::String firstLeftAlone;
        int keptUnsure = 0;         // files a product whose list is not known may use
        juce::String firstKeptUnsure;
        int unknownLists = 0;       // how many products' lists were not known
        juce::StringArray unknownNames;   // the first few of them
        bool unknownRetryOffered = false; // each of them offers "Try again" on its card

        bool isProblem() const noexcept   { return kind != Kind::none; }
    };

    /** "the file lists of 2 products are not known (A, B), and one of them
        may use them" ("the file list of 1 product is not known (A), and it
        may use them"): why files of a product were kept (files: how many the
        last word stands for). */
    juce::String keptUnsureReason (const UninstallProblem& problem, int files);

    /** The error for one uninstall that the user asked for; empty when there
        was no problem. */
    juce::String uninstallErrorText (const UninstallProblem& problem);

    /** One error for the uninstalls of a batch of batchSize products: the
        products it could not uninstall (whole), each with why, and the way
        on; empty when none had a problem. Products whose files were kept for
        the same lists not known are named together. */
    juce::String uninstallBatchErrorText (const std::vector<UninstallProblem>& problems, int batchSize);
}
