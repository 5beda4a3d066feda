/*
 * Builds the text shown to the user when an uninstall did not fully succeed: one message for a
 * single product from its UninstallProblem, and one for a batch of them. The single-product text
 * picks its wording by the problem's kind; filesStayed and any unlisted kind get one paragraph for
 * each nonzero count of files not deleted, left alone or kept. The batch text gives each product
 * with a problem a paragraph after its name and merges products whose shareable reason reads the
 * same. It shows at most maxParagraphs paragraphs and ends with each kind of advice once. The
 * helpers in the anonymous namespace supply the plural wording and the name lists.
 */
#include "UninstallReport.h"

#include "modules/core/Utilities.h"

#include <map>

namespace product
{
    namespace
    {
        using Kind = UninstallProblem::Kind;

        // Paragraphs past this count are not written; their products are only counted into one
        // closing "other products" line that points to the log.
        constexpr int maxParagraphs = 6;

        const char* const listAdvice = "Choose \"Check for updates\" in the user menu or sign in again later, then uninstall again.";
        const char* const driveAdvice = "Connect the drive again, then uninstall again.";

        // The count followed by the singular or plural suffix, which carries its own leading
        // space: files (3, " file", " files") gives "3 files". It is also used for "1 other
        // product".
        juce::String files (int n, const char* one, const char* many)
        {
            return juce::String (n) + (n == 1 ? one : many);
        }

        // Falls back to a generic reason when the problem carries none, so the sentence built
        // around it never has an empty gap.
        juce::String listUnknownWhy (const UninstallProblem& p)
        {
            return p.why.isNotEmpty() ? p.why : juce::String ("its file list is not known");
        }

        /** The way on for files kept for lists not known: "Try again" only
            where every card of those products offers it, else what the
            window offers for any list. */
        juce::String keptUnsureAdvice (const UninstallProblem& p)
        {
            if (! p.unknownRetryOffered)
                return listAdvice;
            return juce::String ("Choose \"Try again\" on ") + (p.unknownLists == 1 ? "that product" : "those products")
                 + " or sign in again later, then uninstall again.";
        }

        juce::String notDeletedText (const UninstallProblem& p)
        {
            return files (p.notDeleted, " file", " files") + " could not be deleted (the first: " + p.firstNotDeleted + ")";
        }

        juce::String leftAloneText (const UninstallProblem& p)
        {
            return files (p.leftAlone, " file was", " files were") + " left alone because the way to "
                 + (p.leftAlone == 1 ? "it" : "them") + " leads out of the library folder (the first: " + p.firstLeftAlone + ")";
        }

        /** What an uninstall whose drive is not there did. */
        juce::String driveGoneWhat (const UninstallProblem& p)
        {
            return p.partly ? "the drive went while its files were being deleted, and the rest of them stay"
                            : "nothing was deleted";
        }

        /** "*A*", "*A* and *B*", "*A*, *B* and *C*", "*A*, *B* and 3 others". */
        juce::String nameList (const juce::StringArray& names)
        {
            // Each name is wrapped in asterisks; an empty array gives an empty string.
            const auto em = [] (const juce::String& n) { return "*" + n + "*"; };
            if (names.size() <= 1)
                return names.isEmpty() ? juce::String() : em (names[0]);
            if (names.size() == 2)
                return em (names[0]) + " and " + em (names[1]);
            if (names.size() == 3)
                return em (names[0]) + ", " + em (names[1]) + " and " + em (names[2]);
            // With four or more names only the first two are shown, so five names give "*A*, *B*
            // and 3 others".
            return em (names[0]) + ", " + em (names[1]) + " and " + juce::String (names.size() - 2) + " others";
        }
    }

    // Names the products whose lists are not known, counting any beyond unknownNames as others;
    // fileCount only chooses between "it" and "them". Example: unknownLists 3 with unknownNames
    // {A} gives "the file lists of 3 products are not known (A and 2 others), and one of them may
    // use them".
    juce::String keptUnsureReason (const UninstallProblem& p, int fileCount)
    {
        // When this is zero or negative, no "and N others" part is written.
        const int others = p.unknownLists - p.unknownNames.size();
        juce::String text;
        text << (p.unknownLists == 1 ? "the file list of 1 product is" : "the file lists of " + juce::String (p.unknownLists) + " products are")
             << " not known (" << p.unknownNames.joinIntoString (", ")
             << (others > 0 ? " and " + juce::String (others) + (others == 1 ? " other" : " others") : juce::String())
             << "), and " << (p.unknownLists == 1 ? "it" : "one of them") << " may use " << (fileCount == 1 ? "it" : "them");
        return text;
    }

    juce::String uninstallErrorText (const UninstallProblem& p)
    {
        // Kind none returns an empty string. filesStayed, and any kind not handled here, leaves
        // the switch and gets the per-count paragraphs below.
        switch (p.kind)
        {
            case Kind::none:
                return {};

            case Kind::listNotKnown:
                return "Unable to uninstall \"" + p.name + "\": nothing was deleted.\n\n"
                     + upperFirst (listUnknownWhy (p))
                     + ", so which files are its own is not known. " + listAdvice;

            case Kind::notUninstalled:
                return "Unable to uninstall \"" + p.name + "\": " + p.why + ".";

            case Kind::driveGone:
                return "Unable to uninstall \"" + p.name + "\": " + driveGoneWhat (p) + ".\n\n" + p.why + ".\n\n" + driveAdvice;

            case Kind::filesStayed:
            default:
                break;
        }

        // Each nonzero count adds its own paragraph after a blank line; if every count is zero,
        // only the heading is returned.
        juce::String why;
        if (p.notDeleted > 0)
            why << "\n\n" << notDeletedText (p) << ". Close any program that uses " << (p.notDeleted == 1 ? "it" : "them")
                << ", such as your DAW, then uninstall again.";
        if (p.leftAlone > 0)
            why << "\n\n" << leftAloneText (p) << ".";
        if (p.keptUnsure > 0)
            why << "\n\n" << files (p.keptUnsure, " file was", " files were") << " kept because " << keptUnsureReason (p, p.keptUnsure)
                << " (the first: " << p.firstKeptUnsure << "). " << keptUnsureAdvice (p);
        return "Unable to delete all files in \"" + p.name + "\"" + why;
    }

    juce::String uninstallBatchErrorText (const std::vector<UninstallProblem>& problems, int batchSize)
    {
        // Paragraphs in the order their first product came; the products
        // whose files were kept only for the same lists not known share one.
        struct Paragraph
        {
            juce::StringArray names;
            juce::String text;      // after "<names>: "
        };
        std::vector<Paragraph> paragraphs;
        // Maps a shareable paragraph's exact text to its index in paragraphs, so a later product
        // with the same text joins it.
        std::map<juce::String, size_t> byReason;
        int count = 0;
        bool closePrograms = false, listsMissing = false, drivesAway = false;

        for (const auto& p : problems)
        {
            // Products without a problem are skipped and are not part of count.
            if (! p.isProblem())
                continue;
            ++count;

            juce::String text;
            bool shared = false;
            switch (p.kind)
            {
                case Kind::listNotKnown:
                    text = "nothing was deleted: " + listUnknownWhy (p) + ", so which files are its own is not known.";
                    listsMissing = true;
                    break;

                case Kind::notUninstalled:
                    text = p.why + ".";
                    break;

                case Kind::driveGone:
                    // The products of one drive share one paragraph.
                    text = driveGoneWhat (p) + ". " + p.why + ".";
                    shared = true;
                    drivesAway = true;
                    break;

                case Kind::filesStayed:
                case Kind::none:
                default:
                {
                    juce::StringArray parts;
                    if (p.notDeleted > 0)
                        parts.add (notDeletedText (p));
                    if (p.leftAlone > 0)
                        parts.add (leftAloneText (p));
                    // Passing 2 makes the wording end in "them", which fits the plural "files were
                    // kept" used here whatever the real number is.
                    if (p.keptUnsure > 0)
                        parts.add ("files were kept because " + keptUnsureReason (p, 2));
                    text = parts.joinIntoString ("; ") + ".";
                    // Shared only when the text holds nothing but the kept-files reason, which can
                    // read the same for several products; texts with a not-deleted or left-alone
                    // part name a first file and stay with their own product.
                    shared = p.notDeleted == 0 && p.leftAlone == 0;
                    closePrograms = closePrograms || p.notDeleted > 0;
                    listsMissing = listsMissing || p.keptUnsure > 0;
                    break;
                }
            }

            if (shared)
            {
                // On a match the name joins the earlier paragraph, so the product that first gave
                // that text decides where the paragraph sits.
                if (const auto it = byReason.find (text); it != byReason.end())
                {
                    paragraphs[it->second].names.add (p.name);
                    continue;
                }
                byReason[text] = paragraphs.size();
            }
            paragraphs.push_back ({ juce::StringArray (p.name), text });
        }

        if (count == 0)
            return {};

        juce::String result;
        // count is the number of products with a problem, not of paragraphs, so merged products
        // are still each counted.
        result << "Unable to uninstall " << count << " of " << batchSize << (batchSize == 1 ? " product." : " products.");

        int shown = 0, notShown = 0;
        for (const auto& para : paragraphs)
        {
            if (shown < maxParagraphs)
            {
                result << "\n\n" << nameList (para.names) << ": " << para.text;
                ++shown;
            }
            else
            {
                // notShown adds up the products of the hidden paragraphs, so one hidden paragraph
                // with three names counts as three.
                notShown += para.names.size();
            }
        }
        if (notShown > 0)
            result << "\n\n" << files (notShown, " other product", " other products") << ": see the log.";

        // Each advice appears at most once, in a fixed order (close programs, list advice, drive
        // advice), joined into one final paragraph.
        juce::StringArray advice;
        if (closePrograms)
            advice.add ("Close any program that uses their files, such as your DAW, then uninstall again.");
        if (listsMissing)
            advice.add (listAdvice);
        if (drivesAway)
            advice.add (driveAdvice);
        if (! advice.isEmpty())
            result << "\n\n" << advice.joinIntoString (" ");
        return result;
    }
}
