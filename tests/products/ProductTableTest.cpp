// The product table on its own: records and their addresses, the states
// remembered from the last run, the filter, the uninstall rule, family sizes.

#include "TestSupport.h"

#include "modules/platform/Platform.h"
#include "products/FolderMap.h"
#include "products/ProductTable.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

using product::Instance;
using product::ProductTable;
using S = product::Status;
using Q = product::QueueState;

namespace
{
    // Builds a bare record with only id, family and display name set; every other field keeps the
    // Instance defaults, so each test sets just the fields it checks.
    Instance makeProduct (int id, const juce::String& name = "p", const char* family = "VARNEL")
    {
        Instance p;
        p.id = id;
        p.family = family;
        p.displayName = name;
        return p;
    }
}

class ProductTableTest : public halvane::test::SandboxTest
{
protected:
    // Resolves a name inside the test's sandbox, so the folders made here are absolute paths that
    // later tests in this file can create or leave missing at will.
    juce::File folder (const char* name) const   { return juce::File (juce::String (sandbox())).getChildFile (name); }
};

TEST_F (ProductTableTest, RecordsKeepTheirAddressAndPlaceUntilCleared)
{
    ProductTable table;
    // The address is taken before 5000 more records go in, so finding the same pointer later shows
    // a record never moves while the table grows.
    auto* first = &table.add (makeProduct (7, "seven"));
    auto* second = &table.add (makeProduct (3, "three"));

    // Jobs hold records by reference while many more are added (rehashing the table).
    for (int id = 100; id < 5100; ++id)
        table.add (makeProduct (id));
    EXPECT_EQ (table.find (7), first);
    EXPECT_EQ (table.find (3), second);
    EXPECT_EQ (first->displayName, "seven");

    // An id added again keeps its record's address and stands in the order twice.
    auto again = makeProduct (3, "three again");
    EXPECT_EQ (&table.add (std::move (again)), second);
    EXPECT_EQ (second->displayName, "three again");
    // 5003 is the 2 first records, the 5000 from the loop, and id 3 appended once more by its
    // second add, which reuses the old record.
    ASSERT_EQ (table.getIds().size(), 5003u);
    EXPECT_EQ (table.getIds()[0], 7);
    EXPECT_EQ (table.getIds()[1], 3);
    EXPECT_EQ (table.getIds()[2], 100);
    EXPECT_EQ (table.getIds().back(), 3);

    EXPECT_TRUE (table.contains (5099));
    EXPECT_EQ (table.find (5100), nullptr);
    // std::as_const makes this call go through the const overload of find.
    EXPECT_EQ (std::as_const (table).find (-1), nullptr);

    // A family is added first so that clear is seen to empty the family list as well as the
    // records.
    table.addFamily ("VARNEL");
    table.clear();
    EXPECT_TRUE (table.getIds().empty());
    EXPECT_TRUE (table.getFamilies().empty());
    EXPECT_FALSE (table.contains (7));
    EXPECT_EQ (table.begin(), table.end());
}

TEST_F (ProductTableTest, FamiliesAreSortedIgnoringCase)
{
    ProductTable table;
    for (auto f : { "orbis", "VARNEL", "Deep Space", "meskar", "Alpha" })
        table.addFamily (f);
    // Sorting by raw character codes would put the capitalised "Alpha", "Deep Space" and "VARNEL"
    // ahead of "meskar"; here "VARNEL" comes last because case is ignored.
    EXPECT_EQ (table.getFamilies(), (std::vector<juce::String> { "Alpha", "Deep Space", "meskar", "orbis", "VARNEL" }));
}

TEST_F (ProductTableTest, RememberedStatesSeedNewRecords)
{
    const auto presets = folder ("presets"), samples = folder ("samples");
    ASSERT_TRUE (presets.createDirectory());
    ASSERT_TRUE (samples.createDirectory());
    // This folder is never created, so product 2's remembered sample folder names a path that does
    // not exist.
    const auto gone = folder ("gone").getFullPathName();

    ProductTable table;
    // From the cases below, status 3 reads back as installed, 4 as outdated and 2 as notInstalled;
    // 9 and -2 lie outside the known values and come back as incompatible and unknown.
    table.setLastKnownState (juce::JSON::parse (
        "[ { \"id\": 1, \"status\": 3, \"completion\": 1.0, \"presetFolder\": \"" + presets.getFullPathName()
        + "\", \"sampleFolder\": \"" + samples.getFullPathName() + "\" },"
        "  { \"id\": 2, \"status\": 4, \"completion\": 0.25, \"sampleFolder\": \"" + gone + "\" },"
        "  { \"id\": 3, \"status\": 9, \"completion\": 0.5 },"
        "  { \"id\": 4, \"status\": -2, \"completion\": 0.5 },"
        "  { \"id\": \"5\", \"status\": \"4\", \"completion\": 0.75, \"presetFolder\": \"relative/presets\" },"
        "  { \"id\": 6, \"status\": 3, \"completion\": 1.0 }, { \"id\": 6, \"status\": 2 } ]"));

    struct Case { int id; S status; double progress; };
    const Case cases[] = {
        { 1, S::installed,    1.0 },    // its folders are there
        { 2, S::notInstalled, 0.0 },    // a remembered folder has gone
        { 3, S::incompatible, 0.5 },    // held to the known statuses
        { 4, S::unknown,      0.5 },
        { 5, S::outdated,     0.75 },   // texts read as numbers; a relative folder is no folder
        { 6, S::notInstalled, 0.0 },    // the later entry wins
        { 7, S::unknown,      0.0 },    // nothing remembered
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // What a record brings with it is replaced by what was remembered.
        auto p = makeProduct (c.id);
        // The record is handed over as installed at 0.9, so every case, including id 7 with no
        // remembered entry, shows that add overwrites these with the remembered state or the
        // defaults.
        p.status = S::installed;
        p.progress = 0.9;
        auto& added = table.add (std::move (p));
        EXPECT_EQ (added.status, c.status);
        EXPECT_DOUBLE_EQ (added.progress, c.progress);
    }
}

TEST_F (ProductTableTest, StatesToRememberNameTheFoldersOfTheFirstPresetAndSample)
{
    const auto library = folder ("library");
    ASSERT_TRUE (library.getChildFile ("Presets/Bank/a.FXP").create());
    ASSERT_TRUE (library.getChildFile ("Samples/b.vrs").create());
    FolderMap folders;
    // Maps the $varnel$ placeholder to the library folder, so getLastKnownState can turn listed
    // file paths into real paths and check that they exist.
    folders.placeholders["$varnel$"] = library.getFullPathName();

    ProductTable table;
    auto& one = table.add (makeProduct (1));
    one.status = S::installed;
    one.progress = 1.0;
    // "$unknown$/x.fxp" has no mapping and is passed over; a.FXP with its uppercase extension then
    // becomes the first preset, so c.fxp, listed after it, plays no part.
    one.files = { { "$varnel$/Readme.txt" }, { "$unknown$/x.fxp" }, { "$varnel$/Presets/Bank/a.FXP" },
                  { "$varnel$/Presets/c.fxp" }, { "$varnel$/Samples/b.vrs" } };
    auto& two = table.add (makeProduct (2));
    two.status = S::outdated;
    two.progress = 0.123456789012345;
    two.files = { { "$varnel$/Presets/missing.fxp" }, { "$varnel$/Presets/Bank/a.FXP" }, { "$tmp$/setup.exe" } };

    const auto written = table.getLastKnownState (folders);
    ASSERT_TRUE (written.isArray());
    std::map<int, juce::var> byId;
    for (auto& e : *written.getArray())
        byId[(int) e["id"]] = e;
    ASSERT_EQ (byId.size(), 2u);

    EXPECT_EQ (byId[1]["presetFolder"].toString(), library.getChildFile ("Presets/Bank").getFullPathName());
    EXPECT_EQ (byId[1]["sampleFolder"].toString(), library.getChildFile ("Samples").getFullPathName());
    EXPECT_EQ ((int) byId[1]["status"], 3);
    // Only the first listed preset counts, and it is not there.
    EXPECT_EQ (byId[2].getDynamicObject()->getProperties().size(), 3);
    // Product 2's three properties are id, status and completion; its first preset is missing, so
    // no presetFolder is written even though a.FXP is listed after it.
    EXPECT_EQ ((int) byId[2]["status"], 4);
    // Completion is compared exactly, so the full double value has to survive the write.
    EXPECT_EQ ((double) byId[2]["completion"], 0.123456789012345);

    // Read back, the states seed the next run's records.
    ProductTable next;
    // The written value is fed straight back, so this checks that what the table writes can be
    // read by the table itself.
    next.setLastKnownState (written);
    EXPECT_EQ (next.add (makeProduct (1)).status, S::installed);
    EXPECT_DOUBLE_EQ (next.add (makeProduct (2)).progress, 0.123456789012345);
}

TEST_F (ProductTableTest, ApplyFilter)
{
    ProductTable table;
    const auto nbsp = juce::String::charToString ((juce::juce_wchar) 0x00a0);

    auto add = [&] (int id, juce::String name, S status, Q queue, bool isFree, const char* date)
    {
        auto& added = table.add (makeProduct (id, name));
        added.status = status;
        added.queueState = queue;
        added.free = isFree;
        added.paymentDate = date;
    };

    // Purchase dates are counted from local midnight: at midnight on 15 May,
    // 15 April is 30 days back and 14 April 31.
    const juce::Time now (2026, 4, 15, 0, 0, 0, 0, true);
    add (1, "Deep" + nbsp + "Space", S::installed,    Q::idle,         false, "2026-05-15");
    // Only the date counts: at 10:00 on 15 April this record is still 30 days back and stays
    // recent.
    add (2, "Abc Pads",              S::outdated,     Q::queued,       true,  "2026-04-15 10:00:00");
    add (3, "xABCx",                 S::notInstalled, Q::downloading,  false, "2026-04-14");
    add (4, "Other",                 S::unknown,      Q::verifying,    true,  "2026-06-01");
    add (5, "Quiet",                 S::incompatible, Q::uninstalling, false, "");
    // An all-zero date, like the empty date on product 5, is dropped by the recent filter.
    add (6, "Old",                   S::notAvailable, Q::idle,         false, "0000-00-00");

    struct Case { juce::String text; int mode; std::vector<int> visible; };
    const std::vector<Case> cases {
        { "",            product::filterAll,          { 1, 2, 3, 4, 5, 6 } },
        { "*abc",        product::filterAll,          { 2, 3 } },
        { "***ABC",      product::filterAll,          { 2, 3 } },
        { "deep space",  product::filterAll,          { 1 } },         // no-break space matches a typed blank
        { "d?ep",        product::filterAll,          { 1 } },
        { "a*s",         product::filterAll,          { 2 } },
        { "zzz",         product::filterAll,          {} },
        { "",            product::filterInstalled,    { 1, 2 } },
        { "",            product::filterNotInstalled, { 3, 4, 5, 6 } },
        { "",            product::filterOutdated,     { 2 } },
        { "",            product::filterInQueue,      { 2, 3, 4 } },
        { "",            product::filterFree,         { 2, 4 } },
        { "",            product::filterRecent,       { 1, 2, 4 } },   // today, 30 days and the future stay; 31 days and no date go
        { "abc",         product::filterRecent,       { 2 } },
        { "",            99,                          { 1, 2, 3, 4, 5, 6 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text + " mode " + juce::String (c.mode));
        // The time is passed in rather than read from the clock, so the recent cases give the same
        // result on any day.
        table.applyFilter (c.text, c.mode, now);
        std::vector<int> visible;
        // Ids are read in ascending order, so each expected list must also be in ascending order.
        for (int id = 1; id <= 6; ++id)
            if (table.find (id)->visible)
                visible.push_back (id);
        EXPECT_EQ (visible, c.visible);
    }
}

TEST_F (ProductTableTest, PlainSearchFindsWhatTheWildcardFinds)
{
    // A search without wildcards is matched without the wildcard matcher: it
    // must find exactly what "*<text>*" finds, no-break spaces read as blanks.
    const auto nbsp = juce::String::charToString ((juce::juce_wchar) 0x00a0);
    const auto utf8 = [] (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); };
    // The list holds an empty name, a name with no-break spaces and a long digit run, so the plain
    // search gets tested on spacing, emptiness and partial numbers.
    const juce::StringArray names { "Deep" + nbsp + "Space" + nbsp + "Pads", "", "a", "Aaab", "xABCx", "ab",
                                    utf8 ("\xc3\x89" "clat Keys"), "Product_500012" };
    const juce::StringArray texts { "", "a", "A", "aab", "AAB", "p sp", "EP SPACE P", "pads", "padsx", "b", "ba",
                                    utf8 ("\xc3\xa9" "CLAT"), "5001", "500123", nbsp, " " };

    ProductTable table;
    // Record ids are list positions plus one, and the found helper relies on this.
    for (int i = 0; i < names.size(); ++i)
        table.add (makeProduct (i + 1, names[i]));

    const auto found = [&] (const juce::String& text)
    {
        table.applyFilter (text, product::filterAll, juce::Time::getCurrentTime());
        std::vector<int> ids;
        for (int i = 0; i < names.size(); ++i)
            if (table.find (i + 1)->visible)
                ids.push_back (i + 1);
        return ids;
    };

    // The wildcard matcher, its case ignored by the same Unicode tables.
    for (const auto& text : texts)
    {
        std::vector<int> expected;
        for (int i = 0; i < names.size(); ++i)
            if (platform::toLowerCase (names[i].replaceCharacter (0x00a0, ' ')).matchesWildcard (platform::toLowerCase ("*" + text + "*"), false))
                expected.push_back (i + 1);
        EXPECT_EQ (found (text), expected) << "searched for \"" << text << "\"";
    }

    // Case is ignored letter by letter, beyond ASCII too and whatever the
    // process's locale: "é" finds "É" and the other way round, on both roads.
    EXPECT_EQ (found ("ab"), (std::vector<int> { 4, 5, 6 }));
    for (const auto* text : { "\xc3\xa9" "CLAT", "\xc3\x89" "clat k", "*\xc3\xa9" "cl?t*", "\xc3\x89" "CLA*" })
        EXPECT_EQ (found (utf8 (text)), (std::vector<int> { 7 })) << text;
    // Only case is folded and accents are kept, so a plain "e" never matches "É".
    EXPECT_TRUE (found ("eclat").empty());

    // Stars around the text add nothing: a name that ends with the text is found too.
    for (const auto* text : { "b*", "*b", "**b**" })
        EXPECT_EQ (found (text), (std::vector<int> { 4, 5, 6 })) << text;
    // "?" stands for exactly one character: only "aaab" holds a, one letter and then b.
    EXPECT_EQ (found ("a?b"), (std::vector<int> { 4 }));
}

TEST_F (ProductTableTest, CanUninstall)
{
    ProductTable table;

    struct Case { S status; S parentStatus; bool parentInTable; bool expected; };
    // Going by these cases, the child must be installed, outdated or incompatible, and an
    // installed or outdated parent that is in the table blocks the uninstall; a parent that is
    // unknown, not installed, incompatible or absent does not block it.
    const std::vector<Case> cases {
        { S::unknown,      S::notInstalled, true,  false },
        { S::notAvailable, S::notInstalled, true,  false },
        { S::notInstalled, S::notInstalled, true,  false },
        { S::installed,    S::notInstalled, true,  true },
        { S::outdated,     S::unknown,      true,  true },
        { S::incompatible, S::incompatible, true,  true },
        { S::installed,    S::installed,    true,  false },
        { S::installed,    S::outdated,     true,  false },
        { S::installed,    S::installed,    false, true },
    };

    int id = 100;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (id);
        // Ids go up by two for each case, so each case gets its own fresh child and parent and
        // earlier records cannot affect it.
        const int parentId = id + 1, childId = id;
        id += 2;
        if (c.parentInTable)
            table.add (makeProduct (parentId, "parent")).status = c.parentStatus;

        auto child = makeProduct (childId, "child");
        // Id 999999 is never added, so each case also shows that a parent missing from the table
        // is skipped.
        child.parents = { 999999, parentId };
        table.add (std::move (child)).status = c.status;
        EXPECT_EQ (table.canUninstall (childId), c.expected);
    }

    // An id that is not in the table cannot be uninstalled.
    EXPECT_FALSE (table.canUninstall (424242));
}

TEST_F (ProductTableTest, InstalledSizeTruncatesPerProductAndIgnoresCase)
{
    ProductTable table;
    auto add = [&] (int id, const char* family, juce::int64 total, double progress)
    {
        auto& p = table.add (makeProduct (id, "p", family));
        p.totalLength = total;
        p.progress = progress;
    };
    add (1, "VARNEL", 1000, 0.5);
    add (2, "varnel", 333, 0.5);                          // 166.5 counts as 166
    add (3, "MESKAR", 1000000, 1.0);
    add (4, "VARNEL", 5'000'000'000LL, 1.0);
    // Each record adds its total times its progress, cut to a whole number, and family names are
    // matched ignoring case: 500 + 166 + 5,000,000,000. MESKAR is left out, and the sum needs 64
    // bits.
    EXPECT_EQ (table.getInstalledSize ("Varnel"), 500 + 166 + 5'000'000'000LL);
    // A family with no records gives a size of zero.
    EXPECT_EQ (table.getInstalledSize ("ORBIS"), 0);
}
