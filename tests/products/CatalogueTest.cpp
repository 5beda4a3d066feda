// Catalogue parsing: every member of a product record, the families, the
// maintenance lists and the failure paths.

#include "ProductsTestSupport.h"

using namespace halvane::test;

namespace
{
    const juce::String nbsp = juce::String::charToString ((juce::juce_wchar) 0x00a0);

    struct Expected
    {
        int id;
        const char* family;
        const char* familyName;
        const char* category;
        juce::String displayName;
        const char* version;
        juce::uint32 colour;
        bool inDevelopment;
        bool free;
        const char* paymentDate;
        std::vector<int> requirements;
        std::vector<int> parents;
    };

    const juce::uint32 grey = 0xff505254;
}

class CatalogueTest : public ProductsTest
{
protected:
    void load (const juce::String& body, bool ok = true)
    {
        ProductManagerTestAccess::deliverCatalogue (manager(), body, ok);
        ASSERT_TRUE (pumpUntilIdle());   // action messages arrive through the message loop
    }

    /** The action messages of the load itself: the first-run jobs of the new
        families run on their own and may already have reported. */
    juce::StringArray loadMessages() const
    {
        juce::StringArray result;
        for (auto& m : actions.messages)
            if (! m.startsWith ("firstrun:"))
                result.add (m);
        return result;
    }
};

TEST_F (CatalogueTest, FixtureFillsEveryRecordMember)
{
    load (fixture ("catalogue.json"));
    auto& pm = manager();

    const std::vector<Expected> table {
        // id      family    familyName category displayName                                 version  colour      inDev  free   paymentDate            req       parents
        { 251439, "VARNEL", "VARNEL", "main", "Varnel",                                     "3.2.1", 0xffff3366, false, false, "2023-05-01",          { 230447 }, {} },
        { 230447, "VARNEL", "VARNEL", "main", "Varnel" + nbsp + "Factory" + nbsp + "Library", "0.0.0", grey,     true,  false, "2022-01-15",          {},       { 251439 } },
        { 300001, "VARNEL", "VARNEL", "exp",  "Deep" + nbsp + "Space",                      "1.1.0", grey,       false, true,  "",                    {},       {} },
        { 300002, "VARNEL", "VARNEL", "exp",  "Red Alert",                                  "0.0.0", 0xffff0000, false, false, "",                    {},       { 251439, 230447 } },
        { 227757, "MESKAR", "MESKAR", "main", "Meskar",                                     "2.0.4", 0xff3366cc, false, false, "",                    {},       {} },
        { 400001, "ORBIS",  "Orbis",  "exp",  "Orbis" + nbsp + "Pads",                      "0.0.0", grey,       false, false, "",                    {},       {} },
        // out-of-range numbers are held to the range of int
        { 400002, "ORBIS",  "Orbis",  "",     "",                                           "0.0.0", grey,       false, false, "",                    { 2147483647, 12, 3, -4 }, { 2147483647 } },
    };

    for (const auto& e : table)
    {
        SCOPED_TRACE (e.id);
        ASSERT_TRUE (pm.hasProduct (e.id));
        const auto& p = pm.getProduct (e.id);
        EXPECT_EQ (p.family, e.family);
        EXPECT_EQ (p.familyName, e.familyName);
        EXPECT_EQ (p.category, e.category);
        EXPECT_EQ (p.displayName, e.displayName);
        EXPECT_EQ (p.version, e.version);
        EXPECT_EQ (p.primaryColour.getARGB(), e.colour);
        EXPECT_EQ (p.inDevelopment, e.inDevelopment);
        EXPECT_EQ (p.free, e.free);
        EXPECT_EQ (p.paymentDate, e.paymentDate);
        EXPECT_EQ (p.requirements, e.requirements);
        EXPECT_EQ (p.parents, e.parents);
        EXPECT_EQ (p.status, product::Status::unknown);
    }

    // The flagship record carries the rest of the members.
    const auto& varnel = pm.getProduct (251439);
    EXPECT_EQ (varnel.displayNameShort, "VRN");
    EXPECT_TRUE (varnel.hasVst2 && varnel.hasVst3 && varnel.hasAax && varnel.hasClap);
    EXPECT_FALSE (varnel.hasAu);
    EXPECT_EQ (varnel.minWin, "10.0.19041");
    EXPECT_EQ (varnel.logo, "/artwork/251439/1_logo_1700000000.png");
    EXPECT_EQ (varnel.halvaneLogo, "/artwork/251439/varnel_1700000100.svg");
    EXPECT_EQ (varnel.halvaneScreenshot, "/artwork/251439/2_shot_1700000200.webp");
    EXPECT_EQ (varnel.halvaneDescription, "The flagship synthesizer.");
    EXPECT_EQ (varnel.lastModification, "2024-06-01 12:00:00");
    EXPECT_EQ (varnel.releaseDate, "2023-05-01");

    // A product listed twice keeps the later record and both places in the order.
    const std::vector<int> order { 251439, 230447, 300001, 300002, 300001, 227757, 400001, 400002 };
    EXPECT_EQ (pm.getProductIds(), order);

    // A record that is no object has no family of the catalogue: it is left out.
    EXPECT_FALSE (pm.hasProduct (0));

    // The family without a name is skipped with its products; the rest load.
    EXPECT_FALSE (pm.hasProduct (999));
}

TEST_F (CatalogueTest, FamiliesListenersAndMaintenanceCallsInOrder)
{
    LogCapture log;
    load (fixture ("catalogue.json"));
    auto& pm = manager();

    EXPECT_TRUE (log.lines().contains ("13 is missing a family name"));

    const std::vector<juce::String> families { "MESKAR", "Orbis", "VARNEL" };
    EXPECT_EQ (pm.getFamilies(), families);

    // familyAdded per named family in catalogue order, then one productsChanged at the end.
    juce::StringArray expectedEvents { "familyAdded VARNEL", "familyAdded MESKAR", "familyAdded Orbis" };
    juce::StringArray seen;
    for (auto& e : listener.events)
        if (e.startsWith ("familyAdded") || e == "productsChanged")
            seen.add (e);
    expectedEvents.add ("productsChanged");
    EXPECT_EQ (seen, expectedEvents);
    EXPECT_EQ (listener.events.indexOf ("productsChanged"), listener.events.size() - 1) << listener.events.joinIntoString (", ");

    EXPECT_EQ (loadMessages(), juce::StringArray { "data_loaded" }) << actions.messages.joinIntoString (", ");

    // The maintenance steps, after the families (whose first-run jobs and
    // cleanup job run on the maintenance pool and are left out here). The
    // content migrations and renames between them are real work; their tests
    // show the order.
    juce::StringArray calls;
    for (auto& c : log.lines())
        if (c.startsWith ("Auto-download: "))
            calls.add (c);

    const juce::StringArray expectedCalls {
        "Auto-download: $varnel$/Skins/Default/skin.png",
        "Auto-download: ",
    };
    EXPECT_EQ (calls, expectedCalls);
}

TEST_F (CatalogueTest, DeleteListIsCarriedOut)
{
    const auto stale = platform::tempFolder().getChildFile ("stale.exe");
    stale.replaceWithText ("old setup");
    load (fixture ("catalogue.json"));
    EXPECT_TRUE (pumpUntil ([&] { return ! stale.exists(); }));
}

TEST_F (CatalogueTest, EmptyListsQueueNothing)
{
    LogCapture log;
    load (R"({ "families": [], "auto-downloads": [], "delete-list": [], "rename-list": [] })");

    for (auto& c : log.lines())
        EXPECT_FALSE (c.startsWith ("Auto-download: ")) << c;
    EXPECT_EQ (listener.count ("productsChanged"), 1);
}

TEST_F (CatalogueTest, TheNoProductsFlagFollowsTheLastLoad)
{
    EXPECT_FALSE (manager().noProducts);

    load (R"({ "families": [] })");
    EXPECT_TRUE (manager().noProducts);

    load (fixture ("catalogue.json"));
    EXPECT_FALSE (manager().noProducts);

    load (R"({ "families": [] })");
    EXPECT_TRUE (manager().noProducts);

    manager().reset();
    EXPECT_FALSE (manager().noProducts);
}

TEST_F (CatalogueTest, UnreadableRepliesFailTheRequestAndChangeNothing)
{
    load (fixture ("catalogue.json"));
    const auto ids = manager().getProductIds();
    const auto families = manager().getFamilies();
    ASSERT_FALSE (ids.empty());
    const auto files = [this]
    {
        std::map<juce::String, juce::int64> sizes;
        for (const auto& f : juce::File (juce::String (sandbox())).findChildFiles (juce::File::findFilesAndDirectories, true))
            sizes[f.getFullPathName()] = f.getSize();
        return sizes;
    };
    // The good catalogue's own work ends first: its maintenance jobs, and its
    // auto-downloads, whose failures are logged from their own threads.
    ASSERT_TRUE (pumpUntil ([this] { return ProductManagerTestAccess::pendingTasks (manager()) == 0; }));
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (manager()));
    const auto before = files();

    const auto repeated = [] (const char* s, int n) { return juce::String::repeatedString (s, n); };
    struct Case { const char* name; juce::String body; const char* logged; };
    const Case cases[] = {
        { "100,000 nested arrays", repeated ("[", 100000), "Error parsing product data: JSON nested deeper than 256 levels" },
        { "deep inside the data", "{\"families\":[\"1\"],\"data\":" + repeated ("{\"1\":", 100000), "Error parsing product data: JSON nested deeper" },
        { "truncated", fixture ("catalogue.json").dropLastCharacters (40), "Error parsing product data: " },
        { "not JSON", "{ this is not json", "Error parsing product data: " },
        { "an array", "[{\"families\":[]}]", "Error parsing product data: not a JSON object" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LogCapture log;
        actions.messages.clear();
        listener.events.clear();
        load (c.body);

        EXPECT_EQ (manager().getProductIds(), ids);
        EXPECT_EQ (manager().getFamilies(), families);
        // The window is told, so that it can say so and offer another try.
        EXPECT_EQ (loadMessages(), (juce::StringArray { "data_loaded", "catalogue_failed:the server's answer could not be read" }));
        EXPECT_EQ (listener.events, juce::StringArray()) << "no listener hears of a reply that could not be read";
        ASSERT_EQ (log.lines().size(), 1) << log.lines().joinIntoString ("\n");
        EXPECT_TRUE (log.lines()[0].startsWith (c.logged)) << log.lines()[0];
        EXPECT_EQ (ProductManagerTestAccess::pendingTasks (manager()), 0);
    }
    const auto after = files();
    for (const auto& [path, size] : after)
        EXPECT_TRUE (before.count (path) == 1 && before.at (path) == size) << "changed on disk: " << path;
    EXPECT_EQ (after.size(), before.size());
}

TEST_F (CatalogueTest, OddButReadableRepliesLoadWhatTheyCan)
{
    // Wrong types for every member, numbers out of range, huge texts and
    // repeated ids: none crashes, each product gets the defaults it can.
    const auto huge = juce::String::repeatedString ("x", 1 << 20);
    LogCapture log;
    load (R"({ "families": ["1", "1", 2, {"a":1}, null, "3", "3"],
               "familyNames": { "1": "ORBIS", "2": ["no"], "3": "ORBIS" },
               "categories": { "1": ["main", 5, "main"], "3": "main" },
               "data": { "1": { "main": [
                   { "PRODUCT_ID": "99999999999999999999", "FAMILY": "ORBIS", "DISPLAY_NAME": [1, 2], "VERSION": 5, "HAS_VST2": "yes",
                     "HALVANE_REQUIREMENTS": "1,2", "HALVANE_PARENTS": [1e999, -1e999, {"x":1}], "PRIMARY_COLOR": 12,
                     "FREE": {}, "PAYMENT_DATE": null },
                   { "PRODUCT_ID": 7, "FAMILY": "ORBIS", "DISPLAY_NAME": ")" + huge + R"(" },
                   { "PRODUCT_ID": 7, "FAMILY": "ORBIS", "DISPLAY_NAME": "Second of two" },
                   "not an object", 12, null ] } },
               "auto-downloads": { "NAME": "$tmp$/a" },
               "delete-list": "$tmp$/everything",
               "rename-list": 5 })");

    auto& pm = manager();
    EXPECT_EQ (pm.getFamilies(), std::vector<juce::String> { "ORBIS" }) << "a family listed twice is one family";
    EXPECT_EQ (listener.count ("familyAdded"), 1);
    EXPECT_EQ (listener.count ("productsChanged"), 1);
    EXPECT_EQ (pm.getProduct (7).displayName, "Second of two") << "a repeated product id keeps the later record";

    const auto& odd = pm.getProduct (2147483647);
    EXPECT_EQ (odd.version, "5");
    EXPECT_TRUE (odd.requirements.empty());
    EXPECT_EQ (odd.parents.size(), 3u);
    for (const auto& line : log.lines())
        EXPECT_FALSE (line.startsWith ("Auto-download: ")) << "no list of the wrong type starts maintenance work: " << line;
}

TEST_F (CatalogueTest, FailedRequestSendsDataLoadedAndWhyItFailed)
{
    LogCapture log;
    load (fixture ("catalogue.json"), false);

    EXPECT_EQ (loadMessages(), (juce::StringArray { "data_loaded", "catalogue_failed:no answer" }));
    EXPECT_TRUE (log.contains ("The product catalog could not be loaded: no answer")) << log.lines().joinIntoString ("\n");
    EXPECT_TRUE (listener.events.isEmpty());
    EXPECT_TRUE (manager().getProductIds().empty());
}

TEST_F (CatalogueTest, TheReplyIsReadOffTheMessageThreadAndAResetDropsIt)
{
    auto& pm = manager();
    const auto reply = [] (const juce::String& body) { return halvane::test::catalogueReply (body); };

    // The reply's handling only hands it over: nothing of it is in the table,
    // and no notification went out, until a later turn takes the result.
    ProductManagerTestAccess::handleCatalogueReply (pm, reply (fixture ("catalogue.json")));
    EXPECT_TRUE (pm.getProductIds().empty());
    EXPECT_FALSE (pm.isCatalogueLoaded());
    ASSERT_TRUE (pumpUntil ([&pm] { return ProductManagerTestAccess::cataloguesBeingRead (pm) == 0; }));
    ASSERT_TRUE (pumpUntilIdle());
    EXPECT_TRUE (pm.isCatalogueLoaded());
    EXPECT_TRUE (pm.hasProduct (251439));
    EXPECT_EQ (loadMessages().joinIntoString ("|").upToFirstOccurrenceOf ("|", false, false), "data_loaded");
    EXPECT_EQ (listener.count ("productsChanged"), 1);

    // A reset (and a stopAll, as a sign-out makes them) while a reply is being
    // read: its result is dropped, with no notification and no product.
    for (const bool viaStopAll : { false, true })
    {
        SCOPED_TRACE (viaStopAll ? "stopAll" : "reset");
        pm.reset();
        ASSERT_TRUE (pumpUntilIdle());
        actions.messages.clear();
        listener.events.clear();

        ProductManagerTestAccess::handleCatalogueReply (pm, reply (fixture ("catalogue.json")));
        if (viaStopAll)
            pm.stopAll();
        else
            pm.reset();
        const auto changedByReset = listener.count ("productsChanged");
        ASSERT_TRUE (pumpUntil ([&pm] { return ProductManagerTestAccess::cataloguesBeingRead (pm) == 0; }));
        ASSERT_TRUE (pumpUntilIdle());
        EXPECT_TRUE (pm.getProductIds().empty());
        EXPECT_FALSE (pm.isCatalogueLoaded());
        EXPECT_FALSE (actions.messages.contains ("data_loaded")) << actions.messages.joinIntoString ("|");
        EXPECT_EQ (listener.count ("productsChanged"), changedByReset);
        EXPECT_EQ (listener.count ("familyAdded VARNEL"), 0);
    }

    // The next reply after the reset loads as ever.
    load (fixture ("catalogue.json"));
    EXPECT_TRUE (pm.hasProduct (251439));
    EXPECT_TRUE (actions.messages.contains ("data_loaded"));
}

TEST_F (CatalogueTest, RefreshWithoutServerLeavesTableEmpty)
{
    manager().refreshProducts();
    ASSERT_TRUE (pumpUntil ([this] { return actions.messages.contains ("data_loaded"); }));
    EXPECT_TRUE (manager().getProductIds().empty());
    EXPECT_EQ (listener.count ("productsChanged"), 0);
}

TEST_F (CatalogueTest, AProductWhoseFamilyIsNotOneOfTheCatalogueIsLeftOut)
{
    // "FAMILY" names the plug-in binaries an uninstall deletes: a value that
    // climbs, names a place or belongs to no family of the catalogue is no
    // family at all.
    const struct { int id; const char* family; bool kept; } cases[] = {
        { 1, "ORBIS",        true },
        { 2, "orbis",        true },    // the same family in other letter case
        { 3, "Other",        false },   // no family of the catalogue
        { 4, "/abs/path/x",  false },
        { 5, "../x",         false },
        { 6, "ORBIS/../x",   false },
        { 7, "tmp",          false },   // listed below, but refused as a family
        { 8, "APP",          false },
        { 9, "",             false },
        { 10, nullptr,       false },   // no "FAMILY" at all
    };

    juce::StringArray records;
    for (const auto& c : cases)
        records.add ("{ \"PRODUCT_ID\": \"" + juce::String (c.id) + "\""
                     + (c.family != nullptr ? ", \"FAMILY\": \"" + juce::String (c.family) + "\"" : juce::String()) + " }");

    LogCapture log;
    load (R"({ "families": ["1", "2"], "familyNames": { "1": "ORBIS", "2": "tmp" },
               "categories": { "1": ["exp"], "2": ["exp"] },
               "data": { "1": { "exp": [ )" + records.joinIntoString (", ") + R"( ] },
                         "2": { "exp": [ { "PRODUCT_ID": "11", "FAMILY": "tmp" } ] } } })");

    auto& pm = manager();
    for (const auto& c : cases)
    {
        EXPECT_EQ (pm.hasProduct (c.id), c.kept) << c.id;
        if (! c.kept)
        {
            EXPECT_EQ (log.lines ("Product " + juce::String (c.id) + " left out: ").size(), 1) << c.id;
        }
    }
    EXPECT_FALSE (pm.hasProduct (11));
    EXPECT_EQ (pm.getFamilies(), std::vector<juce::String> { "ORBIS" });
    EXPECT_EQ (listener.count ("productsChanged"), 1);
}
