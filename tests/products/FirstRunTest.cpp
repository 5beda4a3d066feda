// First run of product families and the automatic updates, on a small
// catalogue whose product states come from "lastKnownState.json".

#include "ProductsTestSupport.h"
#include "products/ProductManagerJobs.h"

using namespace halvane::test;

namespace
{
    juce::String product (int id, const juce::String& family, const juce::String& name, bool inDevelopment = false)
    {
        return "{\"PRODUCT_ID\": \"" + juce::String (id) + "\", \"FAMILY\": \"" + family
             + "\", \"CATEGORY\": \"exp\", \"STATUS\": \"" + (inDevelopment ? "IN DEVELOPMENT" : "RELEASED")
             + "\", \"DISPLAY_NAME\": \"" + name + "\", \"VERSION\": \"1.0.0\", \"LAST_MODIFICATION\": \"2024-01-01 00:00:00\"}";
    }

    // Alpha: two outdated products named "Pack 10" and "pack 9", an outdated
    // one in development and an installed one. Beta: nothing outdated.
    juce::String catalogue()
    {
        return "{\"families\": [1, 2], \"familyNames\": {\"1\": \"Alpha\", \"2\": \"Beta\"},"
               " \"categories\": {\"1\": [\"exp\"], \"2\": [\"exp\"]},"
               " \"data\": {\"1\": {\"exp\": [" + product (101, "Alpha", "Pack_10") + ", " + product (102, "Alpha", "pack_9") + ", "
             + product (103, "Alpha", "Pack_2_Dev", true) + ", " + product (104, "Alpha", "Pack_1") + "]},"
               " \"2\": {\"exp\": [" + product (201, "Beta", "Beta_Core") + "]}}}";
    }

    void writeStates()
    {
        writeFile (platform::dataFolder().getChildFile ("lastKnownState.json").getFullPathName().toStdString(),
                   R"([{"id": 101, "status": 4}, {"id": 102, "status": 4}, {"id": 103, "status": 4},
                       {"id": 104, "status": 3}, {"id": 201, "status": 3}])");
    }

    /** What the main component does with "firstrun:end". */
    struct FirstRunEndHandler : juce::ActionListener
    {
        explicit FirstRunEndHandler (ProductManager& m) : manager (m) {}
        void actionListenerCallback (const juce::String& message) override
        {
            if (message == "firstrun:end")
            {
                manager.triggerFirstRunOrAutoUpdates();
                pendingAfterEnd.push_back (ProductManagerTestAccess::pendingTasks (manager));
            }
        }
        ProductManager& manager;
        std::vector<int> pendingAfterEnd;
    };

    juce::String nbsp (juce::String name)   { return name.replace ("_", juce::String::charToString ((juce::juce_wchar) 0x00a0)); }
}

class FirstRunTest : public ProductsTest
{
protected:
    // Downloads that the automatic updates start go to a closed local port.
    void SetUp() override
    {
        ProductsTest::SetUp();
        ::setenv ("HALVANE_SERVER", "https://127.0.0.1:9", 1);
    }

    void TearDown() override
    {
        ProductsTest::TearDown();
        ::unsetenv ("HALVANE_SERVER");
    }

    void markVerified (const juce::String& family)
    {
        // A family with its library folder in place (a new one would get a
        // first run of its own).
        const auto library = driveFolder.getChildFile ("Tamsor/" + family + " library");
        library.createDirectory();
        auto file = familySettings (family);
        platform::makeFolder (file.getParentDirectory());
        file.replaceWithText ("{\"deep_verified\": true, \"library_folder\": \"" + library.getFullPathName() + "\"}");
    }

    bool settled()
    {
        return ProductManagerTestAccess::pendingTasks (*pm) == 0 && ! pm->hasFirstRunJob ("Alpha")
            && ! pm->hasFirstRunJob ("Beta");
    }

    /** Ids in the order their first state update reached the listeners. */
    std::vector<int> firstStateUpdates() const
    {
        std::vector<int> ids;
        for (auto& e : listener.events)
            if (e.startsWith ("stateUpdate "))
                if (const auto id = e.fromFirstOccurrenceOf (" ", false, false).getIntValue();
                    std::find (ids.begin(), ids.end(), id) == ids.end())
                    ids.push_back (id);
        return ids;
    }
};

TEST_F (FirstRunTest, EveryUnverifiedFamilyIsVerifiedOnceThenMarked)
{
    writeStates();
    LogCapture log;
    auto& pm = manager();
    pm.setAutoUpdate (false);
    FirstRunEndHandler handler (pm);
    pm.addActionListener (&handler);

    ProductManagerTestAccess::deliverCatalogue (pm, catalogue());
    ASSERT_TRUE (pumpUntil ([&] { return pm.isDeepVerified ("Alpha") && pm.isDeepVerified ("Beta") && settled(); }));
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));   // a second job, if one had been queued, has run now

    // The "firstrun:end" that arrives before the job has written its mark
    // queued no second job: the pending tasks are Alpha's running job and
    // Beta's queued one.
    EXPECT_EQ (handler.pendingAfterEnd, std::vector<int> { 2 });

    // Each outdated product of Alpha once, in table order.
    EXPECT_EQ (log.lines ("First run verify of: "),
               (juce::StringArray { nbsp ("Pack_10"), nbsp ("pack_9"), nbsp ("Pack_2_Dev") }));

    // One dialog (Beta, with nothing outdated, sent neither start nor end).
    juce::StringArray framing;
    for (auto& m : actions.messages)
    {
        if (m.startsWith ("firstrun:status:"))
        {
            const auto value = m.fromFirstOccurrenceOf ("firstrun:status:", false, false);
            EXPECT_TRUE (value.containsOnly ("0123456789.e-")) << m;
            EXPECT_GE (value.getDoubleValue(), 0.0);
            EXPECT_LE (value.getDoubleValue(), 1.0);
        }
        else if (m.startsWith ("firstrun:"))
        {
            framing.add (m);
        }
    }
    EXPECT_EQ (framing, (juce::StringArray { "firstrun:start", "firstrun:end" }));

    for (auto family : { "Alpha", "Beta" })
        EXPECT_TRUE (Tamsor::JsonFile (familySettings (family)).get<bool> ("/deep_verified", false)) << family;

    // Verified families get no job again.
    pm.triggerFirstRunOrAutoUpdates();
    EXPECT_FALSE (pm.hasFirstRunJob ("Alpha"));
    EXPECT_EQ (ProductManagerTestAccess::pendingTasks (pm), 0);
    pm.removeActionListener (&handler);
}

TEST_F (FirstRunTest, FamilyWithoutOutdatedProductsIsMarkedSilently)
{
    markVerified ("Alpha");
    LogCapture log;
    auto& pm = manager();
    pm.setAutoUpdate (false);

    ProductManagerTestAccess::deliverCatalogue (pm, catalogue());
    EXPECT_FALSE (pm.hasFirstRunJob ("Alpha"));
    ASSERT_TRUE (pumpUntil ([&] { return pm.isDeepVerified ("Beta") && settled(); }));
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));

    EXPECT_TRUE (log.lines ("First run verify of: ").isEmpty());
    for (auto& m : actions.messages)
        EXPECT_TRUE (m == "data_loaded" || m == "firstrun:status:0") << m;
}

TEST_F (FirstRunTest, AutoUpdatesDownloadOutdatedReleasedProductsInNaturalOrder)
{
    markVerified ("Alpha");
    markVerified ("Beta");
    writeStates();
    LogCapture log;
    auto& pm = manager();

    // The events are kept from before the catalogue arrives: one turn of the
    // message loop runs every message queued, those posted while it runs
    // too, so the updates may have started in the very turn that took the
    // catalogue, before its delivery returned.
    ProductManagerTestAccess::deliverCatalogue (pm, catalogue());
    ASSERT_TRUE (pumpUntil ([&] { return log.lines ("Auto updating: ").size() == 2; }));
    ASSERT_TRUE (pumpUntilIdle());

    EXPECT_EQ (log.lines ("Auto updating: "), (juce::StringArray { nbsp ("Pack_10"), nbsp ("pack_9") }));
    const auto order = firstStateUpdates();
    ASSERT_GE (order.size(), 2u);
    EXPECT_EQ (order[0], 102);   // "pack 9" before "Pack 10"
    EXPECT_EQ (order[1], 101);
    EXPECT_EQ (std::count (order.begin(), order.end(), 103), 0);   // in development
    EXPECT_EQ (std::count (order.begin(), order.end(), 104), 0);   // installed

    pm.cancelAll (false);
    EXPECT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
}

TEST_F (FirstRunTest, AutoUpdatesOffOrHeldBackOrWithoutDrive)
{
    markVerified ("Alpha");
    markVerified ("Beta");
    writeStates();
    LogCapture log;
    auto& pm = manager();

    // Off: nothing.
    pm.setAutoUpdate (false);
    ProductManagerTestAccess::deliverCatalogue (pm, catalogue());
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
    EXPECT_TRUE (log.lines ("Auto updating: ").isEmpty());
    EXPECT_EQ (pm.getQueueSize(), 0);

    // A pending product-JSON request holds the updates back until it ends.
    pm.setAutoUpdate (true);
    pm.beginPendingTask();
    pm.triggerFirstRunOrAutoUpdates();
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
    EXPECT_TRUE (log.lines ("Auto updating: ").isEmpty());
    EXPECT_EQ (pm.getQueueSize(), 0);

    // The content drive is gone by the time the updates run: stopped, logged.
    ::setenv ("HALVANE_DRIVES", juce::File (juce::String (sandbox())).getChildFile ("other").getFullPathName().toRawUTF8(), 1);
    pm.endPendingTask();
    ASSERT_TRUE (pumpUntil ([&] { return log.lines ("Automatic updates stopped: content drive missing for ").size() == 1; }));
    EXPECT_TRUE (log.lines ("Auto updating: ").isEmpty());
    EXPECT_EQ (pm.getQueueSize(), 0);
}

TEST_F (FirstRunTest, FirstRunsRemovedBeforeTheyRunAreNoLongerPending)
{
    writeStates();
    auto& pm = manager();
    pm.setAutoUpdate (false);

    // A job of the test's own holds the maintenance thread while the
    // catalogue arrives: both families' first runs queue up behind it.
    struct Gate : juce::ThreadPoolJob
    {
        Gate (juce::WaitableEvent& s, juce::WaitableEvent& g) : juce::ThreadPoolJob ("Gate"), started (s), go (g) {}
        JobStatus runJob() override
        {
            started.signal();
            while (! go.wait (5) && ! shouldExit()) {}
            return jobHasFinished;
        }
        juce::WaitableEvent& started;
        juce::WaitableEvent& go;
    };
    juce::WaitableEvent started, go;
    ProductManagerTestAccess::addMaintenanceJob (pm, new Gate (started, go));
    ASSERT_TRUE (started.wait (10000));
    ProductManagerTestAccess::deliverCatalogue (pm, catalogue());
    ASSERT_TRUE (pm.hasFirstRunJob ("Alpha"));
    ASSERT_TRUE (pm.hasFirstRunJob ("Beta"));

    // Once the gate opens Alpha's job runs and waits for the message thread,
    // which this test keeps busy; Beta's job waits behind it.
    go.signal();
    const auto until = juce::Time::getMillisecondCounter() + 10000;
    while (! ProductManagerTestAccess::firstMaintenanceJobRuns (pm, "FirstRunJob") && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (1);
    ASSERT_TRUE (ProductManagerTestAccess::firstMaintenanceJobRuns (pm, "FirstRunJob"));
    ASSERT_TRUE (pm.hasFirstRunJob ("Beta"));

    pm.reset();
    ASSERT_TRUE (pumpUntil ([&] { return settled(); }, 10000))
        << "pending tasks: " << ProductManagerTestAccess::pendingTasks (pm);

    // With nothing pending the next catalogue's decision may start automatic updates again.
    markVerified ("Alpha");
    markVerified ("Beta");
    LogCapture log;
    pm.setAutoUpdate (true);
    ProductManagerTestAccess::deliverCatalogue (pm, catalogue());
    EXPECT_TRUE (pumpUntil ([&] { return log.lines ("Auto updating: ").size() >= 2; }));
    pm.stopAll();
}
