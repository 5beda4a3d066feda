// The product manager's own behaviour: its table lookups, the remembered
// state between runs, queue handling on reset and the notifications from
// other threads (the table's own rules: ProductTableTest).

#include "ProductsTestSupport.h"
#include "modules/core/JsonReader.h"

#include <atomic>
#include <map>
#include <thread>

using namespace halvane::test;

namespace
{
    const char* smallCatalogue = R"({
        "families": ["1"], "familyNames": { "1": "VARNEL" }, "categories": { "1": ["main"] },
        "data": { "1": { "main": [
            { "PRODUCT_ID": "1", "FAMILY": "VARNEL", "DISPLAY_NAME": "One" },
            { "PRODUCT_ID": "2", "FAMILY": "VARNEL", "DISPLAY_NAME": "Two" },
            { "PRODUCT_ID": "3", "FAMILY": "VARNEL", "DISPLAY_NAME": "Three" } ] } } })";
}

class ProductManagerTest : public ProductsTest {};

namespace
{
    /** Goes on for holdMs whatever it is told, as a read from a slow drive
        does; then runs then (when given). Counts its runs and destructions. */
    struct HeldJob : juce::ThreadPoolJob
    {
        HeldJob (int ms, std::atomic<int>& runs, std::atomic<int>& gone, std::function<void()> f = {})
            : juce::ThreadPoolJob ("Held"), holdMs (ms), started (runs), ended (gone), then (std::move (f)) {}
        ~HeldJob() override   { ++ended; }

        JobStatus runJob() override
        {
            ++started;
            juce::Thread::sleep (holdMs);
            if (then)
                then();
            return jobHasFinished;
        }

        const int holdMs;
        std::atomic<int>& started;
        std::atomic<int>& ended;
        std::function<void()> then;
    };
}

// A manager that goes while its jobs hold on past every limit a pool's
// destructor gives (5 s, then 0.5 s, then a kill) waits for them, also for a
// job that one of them queues on a pool already emptied; every job's
// destructor has run once it is gone.
TEST_F (ProductManagerTest, AManagerGoingWhileItsJobsAreHeldPastThePoolsLimitsEndsWithoutAKill)
{
    const struct { const char* pool; const char* queuesOn; } cases[] = {
        { "catalogue", nullptr },
        { "downloads", "status" },
    };
    constexpr int holdMs = 6000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pool);
        auto& pm = manager();
        std::atomic<int> started { 0 }, ended { 0 };
        auto* other = c.queuesOn != nullptr ? &ProductManagerTestAccess::pool (pm, c.queuesOn) : nullptr;
        ProductManagerTestAccess::pool (pm, c.pool).addJob (new HeldJob (holdMs, started, ended, [&, other]
        {
            if (other == nullptr)
                return;
            // Queued once the manager has emptied that pool, and running before it goes on.
            other->addJob (new HeldJob (holdMs, started, ended), true);
            waitUntil ([&] { return started >= 2; }, 60000);
        }), true);
        ASSERT_TRUE (waitUntil ([&] { return started >= 1; }, 60000));

        destroyManager();
        const int jobs = other != nullptr ? 2 : 1;
        EXPECT_EQ (started.load(), jobs);
        EXPECT_EQ (ended.load(), jobs);
    }
}

TEST_F (ProductManagerTest, DefaultInstanceAndMove)
{
    product::Instance fresh;
    EXPECT_TRUE (fresh.visible);
    EXPECT_TRUE (fresh.isIdle());
    EXPECT_EQ (fresh.status, product::Status::unknown);
    EXPECT_TRUE (fresh.files.empty());
    EXPECT_EQ (fresh.totalLength, 0);
    EXPECT_EQ (fresh.version, "");

    product::Instance source;
    source.id = 5;
    source.files.push_back ({ "$varnel$/a.vrs", 10, 0, 0x1E3069283LL, 0, false, 0, 0 });
    source.fileListPending = true;
    source.images[2] = juce::Image (juce::Image::ARGB, 2, 2, true);
    source.urls[-7] = "https://x";

    product::Instance target;
    target = std::move (source);
    EXPECT_EQ (target.id, 5);
    ASSERT_EQ (target.files.size(), 1u);
    EXPECT_EQ (target.files[0].crcLow32(), 0xE3069283u);   // compared by the low 32 bits
    EXPECT_EQ (target.files[0].mtime, 0);
    EXPECT_TRUE (target.fileListPending.load());
    EXPECT_TRUE (target.images[2].isValid());
    EXPECT_FALSE (source.images[2].isValid());              // exchanged with the empty one
    EXPECT_EQ (target.urls.at (-7), "https://x");
}

TEST_F (ProductManagerTest, UnknownIdLogsAndGivesTheSharedDefault)
{
    LogCapture log;
    auto& pm = manager();
    auto& a = pm.getProduct (77);
    auto& b = pm.getProduct (77);
    EXPECT_EQ (&a, &b);
    EXPECT_EQ (a.status, product::Status::unknown);
    EXPECT_TRUE (a.isIdle());
    EXPECT_EQ (log.lines(), (juce::StringArray { "Unknown product id: 77", "Unknown product id: 77" }));
    EXPECT_FALSE (pm.hasProduct (77));
}

TEST_F (ProductManagerTest, LastKnownStateRoundTrip)
{
    const auto stateFile = platform::dataFolder().getChildFile ("lastKnownState.json");

    // First run: nothing remembered, so everything starts unknown.
    ProductManagerTestAccess::deliverCatalogue (manager(), smallCatalogue);
    auto& pm = manager();
    for (int id : { 1, 2, 3 })
    {
        EXPECT_EQ (pm.getProduct (id).status, product::Status::unknown);
        EXPECT_EQ (pm.getProduct (id).progress, 0.0);
    }

    const juce::File library (pm.getFamilyFolder ("VARNEL"));
    ASSERT_TRUE (library.isAbsolutePath (library.getFullPathName()));
    const auto presets = library.getChildFile ("Presets/Bank");
    const auto samples = library.getChildFile ("Samples");
    presets.getChildFile ("a.FXP").create();
    samples.getChildFile ("b.vrs").create();

    auto& one = pm.getProduct (1);
    one.status = product::Status::installed;
    one.progress = 1.0;
    one.files = { { "$varnel$/Readme.txt" }, { "$varnel$/Presets/Bank/a.FXP" }, { "$varnel$/Presets/c.fxp" },
                  { "$varnel$/Samples/b.vrs" } };
    auto& two = pm.getProduct (2);
    two.status = product::Status::outdated;
    two.progress = 0.123456789012345;
    two.files = { { "$varnel$/Presets/missing.fxp" }, { "$tmp$/setup.exe" } };

    destroyManager();

    const auto written = juce::JSON::parse (stateFile);
    ASSERT_TRUE (written.isArray());
    EXPECT_EQ (written.size(), 3);
    std::map<int, juce::var> byId;
    for (auto& e : *written.getArray())
        byId[(int) e["id"]] = e;
    EXPECT_EQ (byId[1]["presetFolder"].toString(), presets.getFullPathName());
    EXPECT_EQ (byId[1]["sampleFolder"].toString(), samples.getFullPathName());
    EXPECT_FALSE (byId[2].hasProperty ("presetFolder"));  // its first .fxp does not exist
    EXPECT_FALSE (byId[2].hasProperty ("sampleFolder"));
    EXPECT_EQ (byId[2].getDynamicObject()->getProperties().size(), 3);
    EXPECT_EQ ((int) byId[2]["status"], 4);

    // Second run: the remembered state seeds the table.
    ProductManagerTestAccess::deliverCatalogue (manager(), smallCatalogue);
    EXPECT_EQ (manager().getProduct (1).status, product::Status::installed);
    EXPECT_EQ (manager().getProduct (1).progress, 1.0);
    EXPECT_EQ (manager().getProduct (2).status, product::Status::outdated);
    EXPECT_DOUBLE_EQ (manager().getProduct (2).progress, 0.123456789012345);
    EXPECT_EQ (manager().getProduct (3).status, product::Status::unknown);
    manager().getProduct (1).files = { { "$varnel$/Presets/Bank/a.FXP" } };
    destroyManager();

    // Third run: the remembered preset folder is gone, so product 1 is not installed.
    presets.deleteRecursively();
    ProductManagerTestAccess::deliverCatalogue (manager(), smallCatalogue);
    EXPECT_EQ (manager().getProduct (1).status, product::Status::notInstalled);
    EXPECT_EQ (manager().getProduct (1).progress, 0.0);
    EXPECT_EQ (manager().getProduct (2).status, product::Status::outdated);
}

// The damage marks reach the state file as they change, from whatever thread
// changed them: into the file as the last run left it, which the reader takes
// as ever. (That they outlast a kill: InterruptedDownloadTest.)
TEST_F (ProductManagerTest, DamageMarksAreWrittenIntoTheStateFileAsTheyChange)
{
    const auto stateFile = platform::dataFolder().getChildFile ("lastKnownState.json");
    ASSERT_TRUE (stateFile.replaceWithText (R"([ { "id": 1, "status": 3, "completion": 1.0, "installUnfinished": 2,
                                                   "damagedFiles": [ "$varnel$/a" ] },
                                                 { "id": 2, "status": 4, "completion": 0.5 } ])"));
    const auto onDisk = [&stateFile]
    {
        std::map<int, juce::var> byId;
        const auto state = Tamsor::parseJson (stateFile.loadFileAsString());
        if (const auto* entries = state.getArray())
            for (const auto& e : *entries)
                byId[(int) e["id"]] = e;
        return byId;
    };
    const auto names = [] (const juce::var& list)
    {
        juce::StringArray result;
        if (const auto* array = list.getArray())
            for (const auto& name : *array)
                result.add (name.toString());
        return result;
    };

    product::DamageMarks marks;
    marks.restore (stateFile, Tamsor::readJsonFile (stateFile, Tamsor::JsonTop::array));
    EXPECT_EQ (marks.get (1), product::DamageMarks::Names { "$varnel$/a" });

    // A verification's thread: product 1's file put right, products 2 and 3
    // (which the file does not know) found damaged.
    std::thread ([&marks]
    {
        marks.letGo (1, "$varnel$/a");
        marks.take (2, { "$varnel$/b" }, {});
        marks.take (3, { "$varnel$/d", "$varnel$/c" }, {});
    }).join();

    ASSERT_TRUE (waitUntil ([&] { return onDisk().count (3) > 0 && ! onDisk()[1].hasProperty ("damagedFiles"); }))
        << stateFile.loadFileAsString();
    auto state = onDisk();
    EXPECT_EQ (state.size(), 3u);
    EXPECT_EQ ((int) state[1]["status"], 3);
    EXPECT_EQ ((double) state[1]["completion"], 1.0);
    EXPECT_EQ ((int) state[1]["installUnfinished"], 2);
    EXPECT_EQ ((int) state[2]["status"], 4);
    EXPECT_EQ (names (state[2]["damagedFiles"]), juce::StringArray ("$varnel$/b"));
    EXPECT_EQ (names (state[3]["damagedFiles"]), juce::StringArray ("$varnel$/c", "$varnel$/d"));
    EXPECT_EQ (state[3].getDynamicObject()->getProperties().size(), 2);   // id and marks: "state unknown" to the reader

    // A manager started on it has the marks.
    EXPECT_TRUE (manager().getDamagedFiles (1).empty());
    EXPECT_EQ (manager().getDamagedFiles (3), (product::DamageMarks::Names { "$varnel$/c", "$varnel$/d" }));
    destroyManager();

    // The entry made for marks alone goes with them.
    marks.take (3, {}, { "$varnel$/c", "$varnel$/d" });
    ASSERT_TRUE (waitUntil ([&] { return onDisk().count (3) == 0; })) << stateFile.loadFileAsString();
    EXPECT_EQ (names (onDisk()[2]["damagedFiles"]), juce::StringArray ("$varnel$/b"));
}

TEST_F (ProductManagerTest, NoCatalogueLeavesRememberedStateAlone)
{
    const auto stateFile = platform::dataFolder().getChildFile ("lastKnownState.json");
    const juce::String remembered = R"([ { "id": 1, "status": 3, "completion": 1.0 } ])";
    ASSERT_TRUE (stateFile.replaceWithText (remembered));

    manager();
    destroyManager();
    EXPECT_EQ (stateFile.loadFileAsString(), remembered);

    // A reset forgets the catalogue: nothing is written either.
    ProductManagerTestAccess::deliverCatalogue (manager(), smallCatalogue);
    EXPECT_EQ (manager().getProduct (1).status, product::Status::installed);
    manager().reset();
    destroyManager();
    EXPECT_EQ (stateFile.loadFileAsString(), remembered);

    // A catalogue that owns nothing is still a catalogue: the empty list is written.
    ProductManagerTestAccess::deliverCatalogue (manager(), R"({ "families": [] })");
    destroyManager();
    EXPECT_EQ (juce::JSON::parse (stateFile.loadFileAsString()).size(), 0);
    EXPECT_TRUE (juce::JSON::parse (stateFile.loadFileAsString()).isArray());
}

TEST_F (ProductManagerTest, BrokenStateFileRestoresNothing)
{
    const auto stateFile = platform::dataFolder().getChildFile ("lastKnownState.json");
    for (auto text : { "{ \"id\": 1 }", "not json", "[ { \"id\": 1, \"status\": 3, \"completion\": 0.5 }, { \"id\": 1, \"status\": 4 } ]" })
    {
        SCOPED_TRACE (text);
        ASSERT_TRUE (stateFile.replaceWithText (text));
        ProductManagerTestAccess::deliverCatalogue (manager(), smallCatalogue);
        const bool laterEntryWins = juce::String (text).startsWith ("[");
        EXPECT_EQ (manager().getProduct (1).status, laterEntryWins ? product::Status::outdated : product::Status::unknown);
        EXPECT_EQ (manager().getProduct (1).progress, 0.0);
        manager().reset();
        destroyManager();
    }
}

TEST_F (ProductManagerTest, DamagedStateFileIsKeptAsideAndLogged)
{
    const auto stateFile = platform::dataFolder().getChildFile ("lastKnownState.json");
    const auto damaged = platform::dataFolder().getChildFile ("lastKnownState.json.damaged");
    const auto repeated = [] (const char* s, int n) { return juce::String::repeatedString (s, n); };

    struct Case { const char* name; juce::String text; const char* logged; };
    const Case cases[] = {
        { "deep nesting", repeated ("[", 100000), "nested deeper than 256 levels" },
        { "truncated", R"([ { "id": 1, "status": 3 )", "error: Expected ',' or '}'" },
        { "an object", R"({ "id": 1 })", "not a JSON array" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        damaged.deleteFile();
        ASSERT_TRUE (stateFile.replaceWithText (c.text));
        LogCapture log;
        ProductManagerTestAccess::deliverCatalogue (manager(), smallCatalogue);
        EXPECT_EQ (manager().getProduct (1).status, product::Status::unknown);
        EXPECT_EQ (damaged.loadFileAsString(), c.text);
        EXPECT_TRUE (log.lines().joinIntoString ("\n").contains ("lastKnownState.json (")) << log.lines().joinIntoString ("\n");
        EXPECT_TRUE (log.lines().joinIntoString ("\n").contains (c.logged)) << log.lines().joinIntoString ("\n");

        // Without the damaged file in the way the next run writes a fresh state.
        destroyManager();
        EXPECT_TRUE (Tamsor::parseJson (stateFile.loadFileAsString()).isArray());
        EXPECT_EQ (damaged.loadFileAsString(), c.text);
    }
}

// Under AddressSanitizer this shows that no listener can reach a freed
// product through a queue entry when the catalogue is reloaded.
TEST_F (ProductManagerTest, LoadDataWithQueuedDownload)
{
    auto& pm = manager();
    ProductManagerTestAccess::deliverCatalogue (pm, smallCatalogue);
    ProductManagerTestAccess::enqueue (pm, 2, 0);
    ProductManagerTestAccess::enqueue (pm, 3, 1);
    ASSERT_EQ (pm.getQueueSize(), 2);
    EXPECT_EQ (pm.getQueueIndex (3), 1);
    EXPECT_TRUE (pm.isQueuedForVerify (3));
    EXPECT_FALSE (pm.isQueuedForVerify (2));

    std::vector<int> seenInside;
    listener.onProductsChanged = [&]
    {
        seenInside.push_back (pm.getQueueSize());
        seenInside.push_back (pm.getQueueIndex (2));
        seenInside.push_back (pm.isQueuedForVerify (3) ? 1 : 0);
    };

    // What the application does on "load_data".
    listener.events.clear();
    pm.reset();
    pm.stopAll();
    pm.refreshProducts();

    EXPECT_EQ (seenInside, (std::vector<int> { 0, -1, 0 }));
    EXPECT_TRUE (pm.getProductIds().empty());
    EXPECT_EQ (listener.events, (juce::StringArray { "productsChanged", "queueSizeChange 0" }));

    ASSERT_TRUE (pumpUntil ([this] { return actions.messages.contains ("data_loaded"); }));
}

TEST_F (ProductManagerTest, ResetClearsTableAndRestoresBuiltInPlaceholders)
{
    auto& pm = manager();
    ProductManagerTestAccess::deliverCatalogue (pm, smallCatalogue);
    EXPECT_EQ (ProductManagerTestAccess::placeholders (pm).size(), 3u);
    pm.reset();
    EXPECT_TRUE (pm.getFamilies().empty());
    EXPECT_FALSE (pm.hasProduct (1));
    const auto& map = ProductManagerTestAccess::placeholders (pm);
    EXPECT_EQ (map.size(), 2u);
    EXPECT_EQ (map.at ("$tmp$"), platform::tempFolder().getFullPathName());
    EXPECT_EQ (map.at ("$app$"), platform::commonAppDataFolder().getChildFile ("Tamsor").getFullPathName());
}

// A job holding a record that is slow to notice it should stop (it notices
// only once the pool has given up waiting for it once): a reset clears the
// table only after it has gone. Under AddressSanitizer the job's write would
// show a freed record.
TEST_F (ProductManagerTest, ResetClearsTheTableOnlyOnceASlowJobHasGone)
{
    struct SlowJob : juce::ThreadPoolJob
    {
        SlowJob (product::Instance& r, juce::WaitableEvent& s, juce::WaitableEvent& g, std::atomic<bool>& e)
            : juce::ThreadPoolJob ("SlowJob"), record (r), started (s), go (g), ended (e) {}

        JobStatus runJob() override
        {
            started.signal();
            go.wait (-1);
            record.taskProgress = 0.5;
            ended = true;
            return jobHasFinished;
        }

        product::Instance& record;
        juce::WaitableEvent& started;
        juce::WaitableEvent& go;
        std::atomic<bool>& ended;
    };

    auto& pm = manager();
    pm.setAutoUpdate (false);
    ProductManagerTestAccess::deliverCatalogue (pm, smallCatalogue);
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));

    LogCapture log;
    juce::WaitableEvent started, go;
    std::atomic<bool> ended { false }, resetReturned { false };
    ProductManagerTestAccess::addMaintenanceJob (pm, new SlowJob (pm.getProduct (1), started, go, ended));
    ASSERT_TRUE (started.wait (10000));

    std::thread releaser ([&]
    {
        waitUntil ([&] { return resetReturned || log.contains ("Waiting for background jobs to stop"); }, 60000);
        go.signal();
    });
    pm.reset();
    const bool endedBeforeTheTableWent = ended;
    resetReturned = true;
    go.signal();
    releaser.join();

    EXPECT_TRUE (endedBeforeTheTableWent);
    EXPECT_FALSE (pm.hasProduct (1));
}

TEST_F (ProductManagerTest, StopAllWithEmptyQueueSendsZero)
{
    manager().stopAll();
    EXPECT_EQ (listener.events, juce::StringArray { "queueSizeChange 0" });
}

TEST_F (ProductManagerTest, NotificationsFromOtherThreadsArriveInOrder)
{
    auto& pm = manager();
    std::thread worker ([&pm]
    {
        for (int i = 1; i <= 5; ++i)
            pm.sendStateUpdate (i);
        pm.sendError ("disk full");
        pm.sendTaskState (ProductManager::Task::moveContent, ProductManager::State::progress, 0.5f);
        pm.sendFileListUpdated (7);
        pm.sendProgressUpdate (8);
        pm.sendQueueSizeChange (3);
    });
    worker.join();
    EXPECT_TRUE (listener.events.isEmpty());   // nothing runs on the worker itself

    ASSERT_TRUE (pumpUntil ([this] { return listener.events.size() == 10; }));
    EXPECT_EQ (listener.events, (juce::StringArray { "stateUpdate 1", "stateUpdate 2", "stateUpdate 3", "stateUpdate 4",
                                                     "stateUpdate 5", "error disk full", "taskState 0 1 0.5",
                                                     "fileListUpdated 7", "progressUpdate 8", "queueSizeChange 3" }));
}

TEST_F (ProductManagerTest, NotificationAfterDestructionDoesNothing)
{
    auto& pm = manager();
    std::thread worker ([&pm] { pm.sendError ("too late"); pm.sendStateUpdate (1); });
    worker.join();

    destroyManager();
    listener.events.clear();   // the destructor's own queue-size notice
    ASSERT_TRUE (pumpUntilIdle());
    EXPECT_TRUE (listener.events.isEmpty());

    // A listener removed while the messages wait hears nothing either.
    auto& second = manager();
    std::thread again ([&second] { second.sendError ("gone"); });
    again.join();
    second.removeListener (&listener);
    ASSERT_TRUE (pumpUntilIdle());
    EXPECT_TRUE (listener.events.isEmpty());
}
