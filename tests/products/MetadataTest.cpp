// The metadata cache: artwork names and stamps, and the artwork and product
// file-list requests against the stand-in server over TLS and HTTP/2.

#include "ProductsTestSupport.h"
#include "tests/support/ProductServer.h"

#include "products/Metadata.h"
#include "products/StatusSweep.h"
#include "modules/Network/PlatformQuery.h"

using namespace halvane::test;

TEST (MetadataNames, CacheNameAndStamp)
{
    struct Case { const char* url; const char* name; int stamp; };
    const Case cases[] = {
        { "https://h/artwork/1/hero_1700000000.svg",     "hero.svg",       1700000000 },
        { "/artwork/1/12_hero_1700000000.png",           "hero.png",       1700000000 },
        { "/artwork/1/2_big-shot_1733000000.webp",       "big-shot.webp",  1733000000 },
        { "/artwork/1/1_a_b_5.PNG",                      "a_b.PNG",        5 },
        { "/artwork/1/Logo_1700000000.SVG",              "Logo.SVG",       1700000000 },
        { "/artwork/1/hero.png",                         "",               0 },   // no "_": no name, never fetched
        { "/artwork/1/1_hero.png",                       "hero.png.png",   0 },   // no stamp
        { "/artwork/1/1_hero_x12.png",                   "hero.png",       0 },
        { "1_hero_42.png",                               "hero.png",       42 },  // no "/"
        { "/artwork/1/1_hero_99999999999.png",           "hero.png",       juce::String ("99999999999").getIntValue() },
    };

    for (const auto& c : cases)
    {
        const auto entry = Metadata::getIconCacheEntry (c.url);
        EXPECT_EQ (entry.name, juce::String (c.name)) << c.url;
        EXPECT_EQ (entry.stamp, c.stamp) << c.url;
    }

    // Names that would leave the cache folder give no cache file at all.
    for (auto url : { "/artwork/1/1_..\\..\\evil_1733000000.png", "/artwork/1/1_.._1733000000.png" })
        EXPECT_EQ (Metadata::getIconCacheFile (url), juce::File()) << url;

    EXPECT_TRUE (Metadata::getIconCacheFile ("/a/1_hero_5.png").getFullPathName().endsWith ("/cache/images/hero.png"));
}

TEST (MetadataNames, CachedLastModificationByteScan)
{
    TempDir dir;
    const auto file = juce::File (juce::String (dir.path())).getChildFile ("1.json");
    struct Case { const char* text; const char* value; };
    const Case cases[] = {
        { R"({"last_modification": "2024-06-01 12:00:00", "files": []})", "2024-06-01 12:00:00" },
        { R"({"a": 1,"last_modification":"x"})",                         "x" },
        { R"({"last_modification": "", "files": []})",                   "" },
        { R"({"files": [], "other": "2024-06-01"})",                       "" },
        { R"({"last_modification")",                                       "" },
        { "short",                                                        "" },
    };
    for (const auto& c : cases)
    {
        file.replaceWithText (c.text);
        EXPECT_EQ (Metadata::readCachedLastModification (file), juce::String (c.value)) << c.text;
    }
    EXPECT_EQ (Metadata::readCachedLastModification (file.getSiblingFile ("missing.json")), juce::String());
}

class MetadataServerTest : public ProductsTest
{
protected:
    void startServer()
    {
        ProductServer::Options options;
        options.setEnvironment = true;
        server = std::make_unique<ProductServer> (options);
        serverAddress = server->base();
    }

    int requests (const juce::String& path) const
    {
        return (int) server->counters()["paths"][juce::Identifier (path)]["requests"];
    }

    juce::StringArray protocols (const std::string& prefix) const
    {
        juce::StringArray result;
        const auto entries = server->requestLog (prefix);
        if (auto* array = entries.getArray())
            for (auto& e : *array)
                result.addIfNotAlreadyThere (e["protocol"].toString());
        return result;
    }

    int pending() { return ProductManagerTestAccess::pendingTasks (*pm); }

    /** Waits until every request handed to the metadata cache so far has ended
        and whatever it posted has been handled: the sign that nothing more comes. */
    bool requestsDone()
    {
        return pumpUntilIdle() && pumpUntil ([this] { return metadata->getNumRunningThreads() == 0; }) && pumpUntilIdle();
    }

    /** Signs the demo account in and loads its catalogue until every family is verified. */
    void signInAndLoad()
    {
        auto& pm = manager();
        bool answered = false;
        login->loginWithCredentials ("demo@halvane.test", "halvane-demo", getPlatformQuery(),
                                     [&] (Tamsor::DownloadManager::DownloadResult) { answered = true; });
        ASSERT_TRUE (pumpUntil ([&] { return answered; }));
        pm.setAutoUpdate (false);
        pm.refreshProducts();
        ASSERT_TRUE (pumpUntil ([&]
        {
            if (! pm.hasProduct (300101) || pending() != 0)
                return false;
            for (const auto& family : pm.getFamilies())
                if (! pm.isDeepVerified (family))
                    return false;
            return true;
        }));
    }

    static juce::File imageCache (const juce::String& name)
    {
        return platform::dataFolder().getChildFile ("cache/images").getChildFile (name);
    }

    void TearDown() override
    {
        sweep.reset();
        metadata.reset();
        destroyManager();
        server.reset();
        ProductsTest::TearDown();
    }

    std::unique_ptr<ProductServer> server;
    std::unique_ptr<Metadata> metadata;
    std::unique_ptr<StatusSweep> sweep;
};

TEST_F (MetadataServerTest, ProductFileListsAreFetchedOnlyWhenStale)
{
    startServer();
    ASSERT_NO_FATAL_FAILURE (signInAndLoad());
    auto& pm = manager();
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));

    metadata = std::make_unique<Metadata> (pm, login.get());
    LogCapture log;
    server->control ("DELETE", "/counters");
    server->clearLog();

    // Missing: one request, written, loaded and verified; the count goes back to 0.
    auto& deepSpace = pm.getProduct (300101);
    const auto listPath = juce::String ("/products/list/windows/300101.json");
    const auto cacheFile = ProductManager::getCachedFileListFile (300101);
    ASSERT_FALSE (metadata->requestProductJson (deepSpace, {}));
    EXPECT_EQ (pending(), 1);
    ASSERT_TRUE (pumpUntil ([&] { return pending() == 0 && listener.count ("fileListUpdated 300101") > 0; }));
    EXPECT_EQ (requests (listPath), 1);
    EXPECT_EQ (protocols ("/products/list/"), juce::StringArray { "2.0" });
    EXPECT_EQ (Metadata::readCachedLastModification (cacheFile), juce::String (deepSpace.lastModification));
    EXPECT_FALSE (deepSpace.files.empty());
    EXPECT_TRUE (pumpUntil ([&] { return deepSpace.status != product::Status::unknown; }));   // verified

    // Up to date: answered at once, no request.
    EXPECT_TRUE (metadata->requestProductJson (deepSpace, {}));
    ASSERT_TRUE (requestsDone());
    EXPECT_EQ (requests (listPath), 1);
    EXPECT_EQ (pending(), 0);

    // Stale: fetched again and rewritten.
    cacheFile.replaceWithText (R"({"last_modification": "2000-01-01 00:00:00", "files": []})");
    EXPECT_FALSE (metadata->requestProductJson (deepSpace, {}));
    ASSERT_TRUE (pumpUntil ([&] { return pending() == 0; }));
    EXPECT_EQ (requests (listPath), 2);
    EXPECT_EQ (Metadata::readCachedLastModification (cacheFile), juce::String (deepSpace.lastModification));

    // HTTP 500 on every attempt: logged with the name, nothing written, the count still ends.
    server->addRule (R"({"path":"/products/list/windows/300102.json","status":500})");
    auto& dreams = pm.getProduct (300102);
    EXPECT_FALSE (metadata->requestProductJson (dreams, {}));
    ASSERT_TRUE (pumpUntil ([&] { return pending() == 0; }));
    EXPECT_TRUE (log.contains ("Failed to download json for: " + dreams.displayName));
    EXPECT_FALSE (ProductManager::getCachedFileListFile (300102).exists());
    ASSERT_TRUE (requestsDone());   // a thread counts its task done a moment before it ends

    // A slow answer keeps its task pending until it arrives; finished request
    // threads are gone by the next hand-over.
    server->addRule (R"({"path":"/products/list/windows/300106.json","delayMs":1500})");
    EXPECT_FALSE (metadata->requestProductJson (pm.getProduct (300106), {}));
    ASSERT_TRUE (pumpUntil ([&] { return server->loggedRequests ("/products/list/windows/300106.json") == 1; }));
    EXPECT_EQ (pending(), 1);
    EXPECT_EQ (metadata->getNumThreads(), 1);
    ASSERT_TRUE (pumpUntil ([&] { return pending() == 0; }));
    EXPECT_TRUE (ProductManager::getCachedFileListFile (300106).existsAsFile());

    // A product that a download has taken over keeps the list its job works
    // with: the answer is written to the cache but not loaded over it.
    auto& varnel = pm.getProduct (251439);
    ProductManagerTestAccess::enqueue (pm, 251439, 0);
    EXPECT_FALSE (metadata->requestProductJson (varnel, {}));
    ASSERT_TRUE (pumpUntil ([&] { return pending() == 0; }));
    EXPECT_TRUE (ProductManager::getCachedFileListFile (251439).existsAsFile());
    pm.loadCachedFileList (varnel);
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
    EXPECT_EQ (listener.count ("fileListUpdated 251439"), 0);
    EXPECT_TRUE (varnel.files.empty());
    EXPECT_FALSE (varnel.fileListPending.load());
}

TEST_F (MetadataServerTest, AChangedLastModificationInTheCatalogueFetchesTheListAgain)
{
    startServer();
    ASSERT_NO_FATAL_FAILURE (signInAndLoad());
    auto& pm = manager();
    metadata = std::make_unique<Metadata> (pm, login.get());
    const auto listPath = juce::String ("/products/list/windows/300101.json");
    const auto cacheFile = ProductManager::getCachedFileListFile (300101);

    const auto fetch = [&] (int id)
    {
        EXPECT_FALSE (metadata->requestProductJson (pm.getProduct (id), {})) << id;
        EXPECT_TRUE (pumpUntil ([&] { return pending() == 0; })) << id;
    };

    fetch (300101);
    EXPECT_TRUE (metadata->requestProductJson (pm.getProduct (300101), {})) << "unchanged: answered from the cache";

    // The account's catalogue now says Deep Space changed, and has a product
    // the description does not know.
    auto catalogue = server->controlJson ("GET", "/catalogue/demo@halvane.test");
    auto* exp = catalogue["data"]["7"]["exp"].getArray();
    ASSERT_NE (exp, nullptr);
    for (auto& p : *exp)
        if (p["PRODUCT_ID"].toString() == "300101")
            p.getDynamicObject()->setProperty ("LAST_MODIFICATION", "2025-01-02 03:04:05");
    exp->add (juce::JSON::parse (R"({"PRODUCT_ID":"300199","CATEGORY":"exp","FAMILY":"VARNEL","DISPLAY_NAME":"New_Pack",
                                     "VERSION":"1.0.0","LAST_MODIFICATION":"2025-02-03 04:05:06"})"));
    server->controlJson ("PUT", "/catalogue/demo@halvane.test", juce::JSON::toString (catalogue).toStdString());
    pm.refreshProducts();
    ASSERT_TRUE (pumpUntil ([&] { return pm.hasProduct (300199) && pm.getProduct (300101).lastModification == "2025-01-02 03:04:05"; }));

    // Changed: fetched once more, and the cache then holds the new stamp, so
    // the next request is answered from it.
    const int before = requests (listPath);
    fetch (300101);
    EXPECT_EQ (requests (listPath), before + 1);
    EXPECT_EQ (Metadata::readCachedLastModification (cacheFile), "2025-01-02 03:04:05");
    EXPECT_TRUE (metadata->requestProductJson (pm.getProduct (300101), {})) << "unchanged again";
    EXPECT_EQ (requests (listPath), before + 1);

    // The new product has a list of its own.
    LogCapture log;
    fetch (300199);
    EXPECT_FALSE (log.contains ("Failed to download json for"));
    EXPECT_EQ (Metadata::readCachedLastModification (ProductManager::getCachedFileListFile (300199)), "2025-02-03 04:05:06");
    EXPECT_TRUE (metadata->requestProductJson (pm.getProduct (300199), {}));
}

TEST_F (MetadataServerTest, AListThatCannotBeSavedHasNotArrived)
{
    startServer();
    ASSERT_NO_FATAL_FAILURE (signInAndLoad());
    auto& pm = manager();
    metadata = std::make_unique<Metadata> (pm, login.get());

    // A file lies where the cache's folder of lists belongs.
    const auto lists = ProductManager::getCachedFileListFile (300101).getParentDirectory();
    lists.deleteRecursively();
    platform::makeFolder (lists.getParentDirectory());
    ASSERT_TRUE (lists.replaceWithText ("not a folder"));

    std::optional<std::pair<bool, juce::String>> answer;
    metadata->fetchProductJson (pm.getProduct (300101), [&] (bool arrived, const juce::String& why) { answer.emplace (arrived, why); });
    ASSERT_TRUE (pumpUntil ([&] { return answer.has_value(); }));
    EXPECT_FALSE (answer->first);
    EXPECT_TRUE (answer->second.startsWith (juce::String (Metadata::listNotSaved) + " in " + lists.getFullPathName()))
        << answer->second;
}

TEST_F (MetadataServerTest, ArtworkIsFetchedWhenOlderThanItsStamp)
{
    startServer();
    auto& pm = manager();
    metadata = std::make_unique<Metadata> (pm, login.get());
    LogCapture log;

    const juce::String current ("/artwork/251439/1_varnel-logo_1717200000.png");
    const juce::String newer ("/artwork/300101/1_deep-space-logo_1733000000.png");
    const auto old = juce::Time ((juce::int64) 1717200000 * 1000);

    auto varnel = imageCache ("varnel-logo.png");
    platform::makeFolder (varnel.getParentDirectory());
    varnel.replaceWithText ("cached");
    varnel.setLastModificationTime (old);

    int calls = 0;
    const auto callback = [&] { ++calls; };

    // As new as its stamp: nothing asked for.
    metadata->requestIcon (current.toStdString(), callback);
    ASSERT_TRUE (requestsDone());
    EXPECT_EQ (requests (current), 0);
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (readFile (varnel.getFullPathName().toStdString()), "cached");

    // One second older than the stamp, but the cache file cannot be written:
    // logged, and the requester is told it is lost (so that it asks again),
    // not that the artwork is there.
    auto deepSpace = imageCache ("deep-space-logo.png");
    deepSpace.createDirectory();
    deepSpace.setLastModificationTime (juce::Time ((juce::int64) (1733000000 - 1) * 1000));
    int lost = 0;
    metadata->requestIcon (newer.toStdString(), callback, [&] { ++lost; });
    ASSERT_TRUE (pumpUntil ([&] { return lost == 1; }));
    EXPECT_EQ (log.lines ("Write failed: ").size(), 1);
    ASSERT_TRUE (requestsDone());
    EXPECT_EQ (calls, 0);

    // Fetched and written, then current.
    deepSpace.deleteRecursively();
    metadata->requestIcon (newer.toStdString(), callback);
    ASSERT_TRUE (pumpUntil ([&] { return calls == 1; }));
    EXPECT_EQ (readFile (deepSpace.getFullPathName().toStdString()).substr (1, 3), "PNG");
    metadata->requestIcon (newer.toStdString(), callback);
    ASSERT_TRUE (requestsDone());
    EXPECT_EQ (requests (newer), 2);
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (protocols ("/artwork/"), juce::StringArray { "2.0" });

    // A failed download is logged without calling back; a name that would
    // leave the cache folder is never asked for.
    server->addRule (R"({"path":"/artwork/300101/1_gone_1733000000.png","status":404})");
    metadata->requestIcon (serverAddress.toStdString() + "/artwork/300101/1_gone_1733000000.png?x=1", callback);
    ASSERT_TRUE (pumpUntil ([&] { return log.lines ("Failed to download: ").size() == 1; }));
    EXPECT_FALSE (log.lines ("Failed to download: ")[0].contains ("x=1"));
    metadata->requestIcon ("/artwork/1/1_..\\..\\evil_1733000000.png", callback);
    ASSERT_TRUE (requestsDone());
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (requests ("/artwork/1/1_..\\..\\evil_1733000000.png"), 0);
}

TEST_F (MetadataServerTest, SweepGivesEveryProductItsStateAndSaysWhyOneHasNone)
{
    constexpr int neonNights = 300103;
    startServer();
    auto& pm = manager();
    pm.setAutoUpdate (false);
    metadata = std::make_unique<Metadata> (pm, login.get());
    sweep = std::make_unique<StatusSweep> (pm, *metadata);
    const auto rule = server->addRule (R"({"path":"/products/list/windows/300103.json","status":500})");
    // A product the server has no list for: reported at once, its request not tried again.
    constexpr int unlisted = 300104;
    server->addRule (R"({"path":"/products/list/windows/300104.json","status":404})");
    LogCapture log;

    bool answered = false;
    login->loginWithCredentials ("demo@halvane.test", "halvane-demo", getPlatformQuery(),
                                 [&] (Tamsor::DownloadManager::DownloadResult) { answered = true; });
    ASSERT_TRUE (pumpUntil ([&] { return answered; }));
    pm.refreshProducts();
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded(); }));
    EXPECT_TRUE (sweep->isRunning());
    EXPECT_GT (pending(), 0) << "the automatic updates wait for the sweep";
    ASSERT_TRUE (pumpUntil ([&] { return ! sweep->isRunning(); }, 120000));

    // Every product has its state without a view, but the one whose list
    // the server refuses: that one is logged with the reason and keeps it.
    for (auto id : pm.getProductIds())
    {
        if (id != neonNights && id != unlisted)
        {
            EXPECT_NE (pm.getProduct (id).status, product::Status::unknown) << id;
        }
    }
    EXPECT_EQ (sweep->getState (unlisted), StatusSweep::State::failed);
    EXPECT_EQ (pm.getProduct (unlisted).statusProblem, "its file list could not be fetched (HTTP Error 404)");
    // One request, not a transfer's ten attempts (the sweep may probe once more
    // after two lists failed in a row).
    EXPECT_LE (server->loggedRequests ("/products/list/windows/300104.json"), 2);
    auto& neon = pm.getProduct (neonNights);
    EXPECT_EQ (neon.status, product::Status::unknown);
    EXPECT_EQ (sweep->getState (neonNights), StatusSweep::State::failed);
    EXPECT_EQ (neon.statusProblem, "its file list could not be fetched (HTTP Error 500)");
    EXPECT_TRUE (log.contains ("Neon Nights: its state is not known: its file list could not be fetched (HTTP Error 500)"))
        << log.lines().joinIntoString ("\n");
    EXPECT_TRUE (requestsDone());
    EXPECT_EQ (pending(), 0);

    // Asked for while the server still refuses: tried again, then reported.
    listener.events.clear();
    pm.download (neonNights, false);
    EXPECT_TRUE (sweep->isPending (neonNights));
    ASSERT_TRUE (pumpUntil ([&] { return listener.count ("error ") > 0; }, 60000));
    EXPECT_TRUE (listener.events.contains ("error *Neon Nights* was left as it is: its file list could not be fetched (HTTP Error 500)."
                                           "\n\nCheck the connection to the Tamsor server and choose the command again."))
        << listener.events.joinIntoString ("\n");
    EXPECT_EQ (pm.getQueueSize(), 0);

    // Once the server answers, the same request waits for the state and downloads.
    server->removeRule (rule.front());
    pm.download (neonNights, false);
    ASSERT_TRUE (pumpUntil ([&] { return neon.status == product::Status::installed && neon.isIdle(); }, 60000));
    EXPECT_TRUE (neon.statusProblem.isEmpty());
    EXPECT_EQ (sweep->getState (neonNights), StatusSweep::State::known);
}
