/*
 * Decision rules for product cards, content-area ordering and batch commands, written as free
 * functions that read only their arguments and keep no shared state, so they can be called in any
 * order. Cards combine ringFraction, ringFadeTarget, isRingShown and ringText to draw progress,
 * and routeClick and cardMenu to act on input. Content areas build one SortKey per card with
 * makeSortKey and then order the keys with compareProducts. planBatch turns a header command and
 * an id list into manager calls, consulting the lookup callback per id.
 */
#include "ViewRules.h"

#include "products/ProductText.h"

namespace viewRules
{
    namespace
    {
        // The ring ends a little before 1 so that float rounding of a
        // finished product never leaves a full ring on screen.
        constexpr double ringEnd = 0.9999999701976776;
    }

    bool isNewProduct (const juce::String& paymentDate, juce::Time now)
    {
        // A date whose first four characters give no positive leading number is rejected before
        // any age is computed.
        if (product::leadingInteger (paymentDate.substring (0, 4)) <= 0)
            return false;
        // Bought today up to 30 days ago; a date still to come is not new.
        const auto age = product::ageInDays (paymentDate, now);
        // Age 30.5 is new, 31.0 is not, and -0.2 (a date still to come) is not.
        return age >= 0.0 && age < 31.0;
    }

    double ringFraction (const product::Instance& p)
    {
        // Queued, idle and any unlisted state fall through to the overall progress.
        switch (p.queueState)
        {
            case product::QueueState::downloading:  return p.fileFraction;
            case product::QueueState::verifying:
            case product::QueueState::uninstalling: return p.taskProgress;
            case product::QueueState::idle:
            case product::QueueState::queued:
            default:                                return p.progress;
        }
    }

    bool isRingShown (double fraction, float fadeValue)
    {
        // Fade 0.005 hides the ring whatever the fraction; with fade 1, a fraction of 1.0 also
        // hides it, since it is not below ringEnd.
        return fadeValue >= 0.01f && fraction < ringEnd;
    }

    juce::String ringText (double fraction)
    {
        // Truncated, not rounded: 0.456 becomes 45.6 as a float, then 45, giving "45%"; 0.999
        // gives "99%".
        return juce::String ((int) ((float) fraction * 100.0f)) + "%";
    }

    float ringFadeTarget (product::QueueState state)
    {
        return state == product::QueueState::downloading || state == product::QueueState::verifying
                    || state == product::QueueState::uninstalling
                 ? 1.0f : 0.0f;
    }

    CardClick routeClick (bool rightButton, product::Status status, product::QueueState state, bool uninstallWaiting)
    {
        // The right button wins in every state, so the menu can always open.
        if (rightButton)
            return CardClick::menu;

        // Checked before the non-idle test so an uninstalling card never maps to cancel.
        if (state == product::QueueState::uninstalling || uninstallWaiting)
            return CardClick::nothing;

        // Queued, downloading and verifying all map to cancel.
        if (state != product::QueueState::idle)
            return CardClick::cancel;

        if (status == product::Status::outdated || status == product::Status::notInstalled)
            return CardClick::download;

        if (status == product::Status::unknown)
            return CardClick::findState;

        // Any remaining status on an idle product does nothing.
        return CardClick::nothing;
    }

    juce::String unknownStateTooltip (const juce::String& name, bool pending, const juce::String& problem)
    {
        // Non-breaking spaces become plain spaces for the tooltip text.
        const auto plain = name.replaceCharacter ((juce::juce_wchar) 0x00a0, ' ');
        // Pending takes precedence over a problem text.
        if (pending || problem.isEmpty())
            return "Finding out what of " + plain + " is on this computer";
        return plain + ": its state is not known: " + problem + ". Click to try again.";
    }

    juce::String uninstallWaitingTooltip (const juce::String& name)
    {
        return name.replaceCharacter ((juce::juce_wchar) 0x00a0, ' ')
             + " is uninstalled once every product's file list is known (they are still on their way)";
    }

    std::vector<MenuItem> cardMenu (const product::Instance& p, CommandFlags flags, bool managerCanUninstall, bool uninstallWaiting)
    {
        std::vector<MenuItem> items;
        const bool idle = p.isIdle() && ! uninstallWaiting;

        // Version History is offered only for the "main" category.
        if (p.category == "main")
            items.push_back ({ menuVersionHistory, "Version History", true });

        items.push_back ({ menuVerify, "Verify", flags.canVerify && idle });
        // Id 0 marks a separator.
        items.push_back ({ 0, {}, true });

        if (flags.canDownload && idle)
            items.push_back ({ menuDownload, "Download", true });

        // Uninstall is always listed: enabled only when the flag, idleness and the manager all
        // agree, otherwise disabled, with an explanatory label when only the manager refuses.
        if (flags.canUninstall && idle && managerCanUninstall)
            items.push_back ({ menuUninstall, "Uninstall", true });
        else if (flags.canUninstall && idle)
            items.push_back ({ menuUninstall, "Uninstall [Disabled: required expansion]", false });
        else
            items.push_back ({ menuUninstall, "Uninstall", false });

        return items;
    }

    //==========================================================================
    SortKey makeSortKey (const product::Instance& p, int queueIndex)
    {
        SortKey key;
        key.name = p.displayName.replace (juce::String::charToString ((juce::juce_wchar) 0x00a0), " ");
        key.purchaseDate = product::fromUtf8 (p.paymentDate);
        key.releaseDate = product::fromUtf8 (p.releaseDate);
        key.queueIndex = queueIndex;
        return key;
    }

    bool compareProducts (int sortMode, const SortKey& a, const SortKey& b)
    {
        // Equal indices compare false both ways, so their order is left to the sort.
        if (sortMode == sortQueuePosition)
            return a.queueIndex < b.queueIndex;

        if (sortMode == sortReleaseDate || sortMode == sortPurchaseDate)
        {
            const auto& da = sortMode == sortReleaseDate ? a.releaseDate : a.purchaseDate;
            const auto& db = sortMode == sortReleaseDate ? b.releaseDate : b.purchaseDate;
            // Dates compare as strings and the greater one goes first, so same-format
            // year-month-day dates list newest first; equal dates fall through to the name.
            if (da != db)
                return da.compare (db) > 0;
        }

        // Case-insensitive natural order puts "Item 2" before "Item 10".
        return a.name.compareNatural (b.name, false) < 0;
    }

    //==========================================================================
    juce::String ProductCall::describe() const
    {
        // The leading space separates the flag from the id: download, 12, false yields "download
        // 12 false"; delete leaves the flag out.
        const auto f = juce::String (flag ? " true" : " false");
        switch (kind)
        {
            case Kind::download:       return "download " + juce::String (id) + f;
            case Kind::deleteProduct:  return "delete " + juce::String (id);
            case Kind::verify:         return "verify " + juce::String (id) + f;
            case Kind::cancelDownload: return "cancel " + juce::String (id) + f;
            case Kind::none:
            default:                   return "none";
        }
    }

    std::vector<ProductCall> planBatch (BatchCommand command, const juce::Array<int>& ids,
                                        const std::function<BatchProduct (int)>& lookup)
    {
        using Kind = ProductCall::Kind;
        std::vector<ProductCall> calls;

        for (const auto id : ids)
        {
            // Looked up for every id, even for commands that ignore the result.
            const auto p = lookup (id);

            switch (command)
            {
                case BatchCommand::installAll:
                    // Every id is downloaded whatever its status.
                    calls.push_back ({ Kind::download, id, false });
                    break;

                case BatchCommand::updateAll:
                    // A product whose state is not known yet waits for it in the product manager.
                    if (p.status == product::Status::outdated || p.status == product::Status::notInstalled
                        || p.status == product::Status::unknown)
                        calls.push_back ({ Kind::download, id, false });
                    break;

                case BatchCommand::verifyAll:
                    // Verification is always asked for with the flag set.
                    calls.push_back ({ Kind::verify, id, true });
                    break;

                case BatchCommand::uninstallAll:
                    // Only idle products are taken, so queued or running ones are skipped.
                    if (p.queueState == product::QueueState::idle
                        && (p.canUninstall || p.status == product::Status::unknown))
                        calls.push_back ({ Kind::deleteProduct, id, false });
                    break;
            }
        }

        // Calls follow the order of ids; a duplicated id yields duplicate calls.
        return calls;
    }
}
