#pragma once

// The decisions of the product views as plain functions: which badge, ring,
// click action and menu a card has, how a content area orders its cards and
// what a batch command does to a list of products. The components call these;
// the tests check them as tables.

#include <juce_core/juce_core.h>

#include "products/Product.h"

#include <functional>
#include <vector>

namespace viewRules
{
    //==========================================================================
    // Product cards

    /** True when the purchase date (year-month-day, taken as local midnight)
        lies from 0 to fewer than 31 days before now. An empty date or one
        still to come is never new. */
    bool isNewProduct (const juce::String& paymentDate, juce::Time now);

    /** The fraction a card's ring shows: while downloading, fileFraction
        (the share of the product's files that have arrived whole, not of
        its bytes); while verifying or uninstalling, taskProgress; else
        progress. */
    double ringFraction (const product::Instance& product);

    /** The ring is drawn while its fade is visible and the fraction has not
        reached the end. */
    bool isRingShown (double fraction, float fadeValue);

    /** The ring's percentage: whole percent, truncated ("45%"). */
    juce::String ringText (double fraction);

    /** The progress fade's target: 1 while the product is downloading,
        verifying or uninstalling, else 0. */
    float ringFadeTarget (product::QueueState state);

    enum class CardClick { nothing, menu, cancel, download, findState };

    /** What a click on a card does. A card whose product is being uninstalled
        ignores a left click: the deletion runs to its end; so does one whose
        uninstall waits for the file lists on their way. A product whose
        state is not known yet is asked about first (again, when its file
        list could not be had). */
    CardClick routeClick (bool rightButton, product::Status status, product::QueueState state,
                          bool uninstallWaiting = false);

    /** The commands a status allows in a card's menu. */
    struct CommandFlags
    {
        bool canDownload = false;
        bool canUninstall = false;
        bool canVerify = false;
    };

    struct MenuItem
    {
        int id = 0;                 // 0 for a separator
        juce::String text;
        bool enabled = true;
    };

    enum MenuResult { menuUninstall = 1, menuVerify = 2, menuDownload = 4, menuVersionHistory = 5 };

    /** The tooltip of a card whose product has no state: while the state is
        being found out (pending), or once it could not be (problem says why;
        the card's pill then offers to try again). */
    juce::String unknownStateTooltip (const juce::String& name, bool pending, const juce::String& problem);

    /** The tooltip of a card whose uninstall waits for the file lists on their way. */
    juce::String uninstallWaitingTooltip (const juce::String& name);

    /** The card's context menu, in order. managerCanUninstall is the product
        manager's answer for the product (no installed product requires it).
        While its uninstall waits, the product counts as busy. */
    std::vector<MenuItem> cardMenu (const product::Instance& product, CommandFlags flags, bool managerCanUninstall,
                                    bool uninstallWaiting = false);

    //==========================================================================
    // Content areas

    /** Order of a content area's expansion cards. */
    enum SortMode : int
    {
        sortAlphabetical = 1,
        sortPurchaseDate = 2,
        sortReleaseDate = 3,
        sortQueuePosition = 4
    };

    /** What the order of two cards depends on. */
    struct SortKey
    {
        juce::String name;              // display name, U+00A0 read as a space
        juce::String purchaseDate;
        juce::String releaseDate;
        int queueIndex = -1;
    };

    SortKey makeSortKey (const product::Instance& product, int queueIndex);

    /** True when a is shown before b. */
    bool compareProducts (int sortMode, const SortKey& a, const SortKey& b);

    //==========================================================================
    // Batch commands of an expansion header

    enum class BatchCommand { installAll, updateAll, verifyAll, uninstallAll };

    /** One call to the product manager. */
    struct ProductCall
    {
        enum class Kind { none, download, deleteProduct, verify, cancelDownload };

        Kind kind = Kind::none;
        int id = 0;
        bool flag = false;      // download: all expansions; verify: deep; cancel: delete partial files

        /** "download 12 false", "delete 3", "verify 4 true", "cancel 5 true" or "none". */
        juce::String describe() const;
        bool operator== (const ProductCall& other) const noexcept
        {
            return kind == other.kind && id == other.id && flag == other.flag;
        }
    };

    /** The state of a product that the batch commands read. */
    struct BatchProduct
    {
        product::Status status = product::Status::unknown;
        product::QueueState queueState = product::QueueState::idle;
        bool canUninstall = false;     // the product manager's answer
    };

    /** The calls a batch command makes for the ids, in order. "Verify All"
        yields the products to verify (each one then goes through the same
        question as a card's "Verify"); "Update All" takes the products whose
        state is not known yet too (they wait for it); "Uninstall All" leaves
        busy products alone and takes those that may be uninstalled, and those
        whose state is not known yet (uninstalled once it says they may be). */
    std::vector<ProductCall> planBatch (BatchCommand command, const juce::Array<int>& ids,
                                        const std::function<BatchProduct (int)>& lookup);
}
