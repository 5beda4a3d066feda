// Downloads, verifications, stopAll, cancelAll and reset against the stand-in
// server while the message thread keeps reading the table and the queue
// totals: run under ./test --tsan, where any data race between the job
// threads and the message thread fails it.

#include "ServedProduct.h"

using namespace halvane::test;

namespace
{
    const std::vector<CatalogueProduct> catalogue = {
        { 600, "VARNEL", "exp", "Stress_A", "\"HALVANE_REQUIREMENTS\": [601]" },
        { 601, "VARNEL", "exp", "Stress_B", "" },
        { 602, "VARNEL", "exp", "Stress_C", "" },
        { 603, "VARNEL", "exp", "Stress_D", "" },
    };

    std::vector<ServedFile> filesOf (int id)
    {
        std::vector<ServedFile> files;
        for (int i = 0; i < 6; ++i)
        {
            const auto name = juce::String (id) + "/f" + juce::String (i) + ".bin";
            files.push_back ({ "$varnel$/Stress/" + name, "/dl/" + name,
                               randomContent ((size_t) (20000 + 7000 * i), id * 10 + i), 0 });
        }
        return files;
    }
}

class ProductManagerStressTest : public ProductsServerTest
{
protected:
    void load()
    {
        auto& pm = manager();
        ProductManagerTestAccess::deliverCatalogue (pm, makeCatalogue (catalogue));
        for (const auto& p : catalogue)
            pm.getProduct (p.id).status = product::Status::notInstalled;
    }

    /** What the views read on every repaint and timer tick. */
    juce::int64 readEverything()
    {
        auto& pm = manager();
        juce::int64 sum = pm.getQueueTotalBytes() + pm.getQueueDownloadedBytes() + pm.getQueueFileCount()
                          + pm.getQueueFinishedFileCount() + pm.getQueueSize();
        pm.applyFilter ("Stress", product::filterInQueue);
        for (auto id : pm.getProductIds())
        {
            const auto& p = pm.getProduct (id);
            sum += (juce::int64) p.status.load() + (juce::int64) p.queueState.load() + (juce::int64) (p.progress * 100.0)
                   + (juce::int64) (p.taskProgress * 100.0) + (p.visible ? 1 : 0);
            sum += pm.getQueueIndex (id) + (pm.isQueuedForVerify (id) ? 1 : 0) + (pm.canUninstall (id) ? 1 : 0);
            sum += pm.getUninstalledExpansions (id).count;
        }
        sum += pm.hasDownloadsQueued() ? 1 : 0;
        sum += pm.isInstallerQueued() ? 1 : 0;
        return sum;
    }

    /** Runs the message loop, reading between messages, until done or the time is up. */
    bool pumpReading (const std::function<bool()>& done, int timeoutMs)
    {
        juce::int64 sink = 0;
        const auto ok = pumpUntil ([&] { sink += readEverything(); return done(); }, timeoutMs);
        juce::ignoreUnused (sink);
        return ok;
    }
};

TEST_F (ProductManagerStressTest, JobsAndTheMessageThreadShareTheTableWithoutRaces)
{
    for (const auto& p : catalogue)
        serveProduct (*server, p.id, filesOf (p.id));
    // Slow transfers keep jobs running while they are stopped.
    server->addRule (R"({"path": "/dl/602/f5.bin", "delayMs": 300})");

    auto& pm = manager();
    pm.setNotifications (false);
    pm.setAutoUpdate (false);
    load();

    const auto queueEmpty = [&pm] { return pm.getQueueSize() == 0 && DownloadTestAccess::downloadJobCount (pm) == 0; };

    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE (round);

        // Downloads (the first brings its requirement along) and deep verifies side by side.
        pm.download (600, false);
        pm.download (602, false);
        pm.verify (603, true, true);
        pumpReading ([&] { return pm.getQueueFileCount() > 0 || queueEmpty(); }, 5000);
        pumpReading ([] { return false; }, 50 + 40 * round);

        switch (round % 3)
        {
            case 0:  pm.cancelAll (round % 2 == 0); break;
            case 1:  pm.stopAll(); break;
            default: pm.reset(); load(); break;
        }

        ASSERT_TRUE (pumpReading (queueEmpty, 60000));

        // And once to the end: what was fetched is checked and installed.
        if (round == 5)
        {
            pm.download (600, false);
            ASSERT_TRUE (pumpReading ([&] { return ! pm.getProduct (600).isIdle(); }, 5000));
            ASSERT_TRUE (pumpReading ([&] { return queueEmpty() && pm.getProduct (600).isIdle(); }, 60000));
            EXPECT_EQ (pm.getProduct (600).status, product::Status::installed);
            EXPECT_EQ (pm.getProduct (601).status, product::Status::installed);
        }
    }

    // Nothing is left queued or held after all that.
    pumpReading ([] { return false; }, 200);
    for (auto id : pm.getProductIds())
        EXPECT_TRUE (pm.getProduct (id).isIdle()) << id;
}
