// The product views' decisions as tables: the NEW badge, the ring, where a
// click goes, the card menu, the order of cards and the batch commands.

#include "views/ViewRules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>

using namespace viewRules;
using product::QueueState;
using product::Status;

namespace
{
    /** Pins the local time zone for one test. */
    struct ScopedTimeZone
    {
        explicit ScopedTimeZone (const char* zone)
        {
            if (const char* old = std::getenv ("TZ"))
                previous = old;
            ::setenv ("TZ", zone, 1);
            ::tzset();
        }

        ~ScopedTimeZone()
        {
            if (previous)
                ::setenv ("TZ", previous->c_str(), 1);
            else
                ::unsetenv ("TZ");
            ::tzset();
        }

        std::optional<std::string> previous;
    };

    juce::String menuText (const std::vector<MenuItem>& items)
    {
        juce::StringArray parts;
        for (const auto& item : items)
            parts.add (item.id == 0 ? juce::String ("---")
                                    : juce::String (item.id) + " " + item.text + (item.enabled ? "" : " (off)"));
        return parts.joinIntoString (" | ");
    }
}

TEST (ProductCardRules, NewProductIsUnderThirtyOneDaysSinceLocalMidnight)
{
    // Berlin moves its clocks forward on 29 March 2026: the 31 days from
    // 1 March to 1 April are one hour short, so that date is still new.
    ScopedTimeZone zone ("Europe/Berlin");
    const juce::Time now (2026, 3, 1, 0, 0, 0, 0, true);   // 1 April 2026, 00:00 local

    struct Case { const char* date; bool isNew; };
    const Case cases[] = {
        { "2026-04-01", true },             // today
        { "2026-03-02", true },
        { "2026-03-01", true },             // 30 d 23 h because of the clock change
        { "2026-02-28", false },
        { "2025-04-01", false },
        { "2026-03-15 10:22:00", true },    // the time of day is ignored
        { "", false },                      // never new
        { "0000-00-00", false },
        { "abcd-ef-gh", false },
        { "2026-04-02", false },            // tomorrow
        { "2099-01-01", false },            // far in the future
    };

    for (const auto& c : cases)
        EXPECT_EQ (isNewProduct (c.date, now), c.isNew) << c.date;

    // Without a clock change 31 whole days are no longer new.
    const juce::Time may (2026, 4, 1, 0, 0, 0, 0, true);
    EXPECT_FALSE (isNewProduct ("2026-05-01", may + juce::RelativeTime::days (31)));
    EXPECT_TRUE (isNewProduct ("2026-05-01", may + juce::RelativeTime::days (31) - juce::RelativeTime::seconds (1)));
}

TEST (ProductCardRules, RingFractionTextAndVisibility)
{
    struct Case { QueueState state; double file, bytes, task; float fade; bool shown; const char* text; };
    const Case cases[] = {
        { QueueState::downloading,  0.456, 0.9, 0.1,  1.0f,  true,  "45%" },     // files while downloading
        { QueueState::verifying,    0.9,   0.9, 0.25, 1.0f,  true,  "25%" },     // task while verifying
        { QueueState::uninstalling, 0.9,   0.9, 0.999, 0.5f, true,  "99%" },     // truncated, never rounded up
        { QueueState::idle,         0.0,   0.5, 0.1,  0.3f,  true,  "50%" },     // bytes while fading out
        { QueueState::downloading,  0.9999999701976776, 0.5, 0.0, 1.0f, false, "100%" },
        { QueueState::downloading,  0.5,   0.5, 0.0,  0.009f, false, "50%" },    // fade not visible yet
    };

    for (const auto& c : cases)
    {
        product::Instance p;
        p.queueState = c.state;
        p.fileFraction = c.file;
        p.progress = c.bytes;
        p.taskProgress = c.task;
        const auto f = ringFraction (p);
        EXPECT_EQ (isRingShown (f, c.fade), c.shown) << (int) c.state << " " << f;
        EXPECT_EQ (ringText (f), juce::String (c.text)) << (int) c.state;
    }

    // Only a running task brings the ring in: a queued product shows none.
    EXPECT_EQ (ringFadeTarget (QueueState::queued), 0.0f);
    EXPECT_EQ (ringFadeTarget (QueueState::idle), 0.0f);
    for (auto s : { QueueState::downloading, QueueState::verifying, QueueState::uninstalling })
        EXPECT_EQ (ringFadeTarget (s), 1.0f);
}

TEST (ProductCardRules, ClickRoutingOverStatusAndQueueState)
{
    const std::map<QueueState, const char*> busy = {
        { QueueState::queued, "cancel" }, { QueueState::downloading, "cancel" },
        { QueueState::verifying, "cancel" }, { QueueState::uninstalling, "nothing" },   // a deletion runs to its end
    };
    const std::map<Status, const char*> idle = {
        // A product without a state is asked about first (again after a failure).
        { Status::unknown, "findState" }, { Status::notAvailable, "nothing" }, { Status::notInstalled, "download" },
        { Status::installed, "nothing" }, { Status::outdated, "download" }, { Status::incompatible, "nothing" },
    };
    const auto name = [] (CardClick c)
    {
        switch (c)
        {
            case CardClick::menu:     return "menu";
            case CardClick::cancel:   return "cancel";
            case CardClick::download: return "download";
            case CardClick::findState: return "findState";
            case CardClick::nothing:
            default:                  return "nothing";
        }
    };

    for (const auto& [status, expected] : idle)
    {
        EXPECT_STREQ (name (routeClick (false, status, QueueState::idle)), expected) << (int) status;
        EXPECT_STREQ (name (routeClick (true, status, QueueState::idle)), "menu");
        // An uninstall that waits for the file lists runs to its end too.
        EXPECT_STREQ (name (routeClick (false, status, QueueState::idle, true)), "nothing") << (int) status;
        EXPECT_STREQ (name (routeClick (true, status, QueueState::idle, true)), "menu");

        for (const auto& [state, busyExpected] : busy)
        {
            EXPECT_STREQ (name (routeClick (false, status, state)), busyExpected) << (int) status << "/" << (int) state;
            EXPECT_STREQ (name (routeClick (true, status, state)), "menu");
        }
    }
}

TEST (ProductCardRules, TooltipOfAProductWithoutState)
{
    const auto name = juce::String::fromUTF8 ("Deep\xc2\xa0Space");
    EXPECT_EQ (unknownStateTooltip (name, true, {}), "Finding out what of Deep Space is on this computer");
    EXPECT_EQ (unknownStateTooltip (name, true, "its file list could not be fetched (HTTP Error 500)"),
               "Finding out what of Deep Space is on this computer") << "a new attempt is under way";
    EXPECT_EQ (unknownStateTooltip (name, false, "its file list could not be fetched (HTTP Error 500)"),
               "Deep Space: its state is not known: its file list could not be fetched (HTTP Error 500). Click to try again.");
}

TEST (ProductCardRules, ContextMenuPerState)
{
    // The command flags of the status rows: download, uninstall, verify.
    const std::map<Status, CommandFlags> flags = {
        { Status::unknown, {} }, { Status::notAvailable, {} },
        { Status::notInstalled, { true, false, false } },
        { Status::installed, { false, true, true } },
        { Status::outdated, { true, true, true } },
        { Status::incompatible, { false, true, true } },
    };

    struct Case { const char* category; Status status; QueueState state; bool managerCanUninstall; const char* menu;
                  bool uninstallWaiting = false; };
    const Case cases[] = {
        { "exp", Status::notInstalled, QueueState::idle, false, "2 Verify (off) | --- | 4 Download | 1 Uninstall (off)" },
        { "exp", Status::installed, QueueState::idle, true, "2 Verify | --- | 1 Uninstall" },
        { "exp", Status::installed, QueueState::idle, false, "2 Verify | --- | 1 Uninstall [Disabled: required expansion] (off)" },
        { "exp", Status::outdated, QueueState::idle, true, "2 Verify | --- | 4 Download | 1 Uninstall" },
        { "exp", Status::incompatible, QueueState::idle, true, "2 Verify | --- | 1 Uninstall" },
        { "exp", Status::unknown, QueueState::idle, true, "2 Verify (off) | --- | 1 Uninstall (off)" },
        { "exp", Status::outdated, QueueState::downloading, true, "2 Verify (off) | --- | 1 Uninstall (off)" },
        { "exp", Status::installed, QueueState::uninstalling, true, "2 Verify (off) | --- | 1 Uninstall (off)" },
        { "main", Status::installed, QueueState::idle, true, "5 Version History | 2 Verify | --- | 1 Uninstall" },
        { "Main", Status::installed, QueueState::idle, true, "2 Verify | --- | 1 Uninstall" },
        // While its uninstall waits for the file lists, the product is busy.
        { "exp", Status::outdated, QueueState::idle, true, "2 Verify (off) | --- | 1 Uninstall (off)", true },
    };

    for (const auto& c : cases)
    {
        product::Instance p;
        p.category = c.category;
        p.status = c.status;
        p.queueState = c.state;
        EXPECT_EQ (menuText (cardMenu (p, flags.at (c.status), c.managerCanUninstall, c.uninstallWaiting)), juce::String (c.menu))
            << c.category << " " << (int) c.status << "/" << (int) c.state;
    }
}

TEST (ContentAreaRules, CompareProductsPerSortMode)
{
    const auto key = [] (const char* name, const char* purchase, const char* release, int queueIndex)
    {
        return SortKey { name, purchase, release, queueIndex };
    };

    struct Case { int mode; SortKey a, b; bool aFirst; };
    const Case cases[] = {
        { sortAlphabetical, key ("Pad 2", "", "", -1), key ("Pad 10", "", "", -1), true },     // digits by value
        { sortAlphabetical, key ("pad 10", "", "", -1), key ("Pad 2", "", "", -1), false },
        { sortAlphabetical, key ("alpha", "", "", -1), key ("Beta", "", "", -1), true },       // case ignored
        { 0, key ("alpha", "", "", -1), key ("Beta", "", "", -1), true },                       // unknown modes: by name
        { sortPurchaseDate, key ("Zed", "2024-05-01", "", -1), key ("Ant", "2023-01-01", "", -1), true },   // newest first
        { sortPurchaseDate, key ("Ant", "2023-01-01", "2030-01-01", -1), key ("Zed", "2024-05-01", "", -1), false },
        { sortReleaseDate, key ("Pad 10", "", "2024-01-01", -1), key ("Pad 2", "", "2024-01-01", -1), false },  // tie: by name
        { sortReleaseDate, key ("Pad 2", "", "2024-01-01", -1), key ("Pad 10", "", "2024-01-01", -1), true },
        { sortQueuePosition, key ("A", "", "", -1), key ("B", "", "", 0), true },   // not queued comes first
        { sortQueuePosition, key ("A", "", "", 3), key ("B", "", "", 1), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (compareProducts (c.mode, c.a, c.b), c.aFirst) << c.mode << " " << c.a.name << " / " << c.b.name;

    product::Instance p;
    p.displayName = juce::String::fromUTF8 ("Deep\xc2\xa0Space");
    EXPECT_EQ (makeSortKey (p, 2).name, juce::String ("Deep Space"));
}

TEST (ExpansionHeaderRules, BatchCommands)
{
    // Products 1..6: outdated, not installed, installed, downloading, installed but required by
    // another, and one whose state is still being found out (it waits for it in the product manager).
    const std::map<int, BatchProduct> table = {
        { 6, { Status::unknown, QueueState::idle, false } },
        { 1, { Status::outdated, QueueState::idle, true } },
        { 2, { Status::notInstalled, QueueState::idle, false } },
        { 3, { Status::installed, QueueState::idle, true } },
        { 4, { Status::installed, QueueState::downloading, true } },
        { 5, { Status::installed, QueueState::idle, false } },
    };
    const auto lookup = [&table] (int id) { return table.at (id); };
    const juce::Array<int> all { 1, 2, 3, 4, 5, 6 };

    const auto plan = [&] (BatchCommand command, const juce::Array<int>& ids)
    {
        juce::StringArray out;
        for (const auto& call : planBatch (command, ids, lookup))
            out.add (call.describe());
        return out.joinIntoString (", ");
    };

    EXPECT_EQ (plan (BatchCommand::installAll, all),
               "download 1 false, download 2 false, download 3 false, download 4 false, download 5 false, download 6 false");
    EXPECT_EQ (plan (BatchCommand::updateAll, all), "download 1 false, download 2 false, download 6 false");
    EXPECT_EQ (plan (BatchCommand::verifyAll, { 3, 1 }), "verify 3 true, verify 1 true");
    EXPECT_EQ (plan (BatchCommand::verifyAll, {}), "");
    // A busy product is skipped, never cancelled, and the rest still go.
    EXPECT_EQ (plan (BatchCommand::uninstallAll, all), "delete 1, delete 3, delete 6");
}
