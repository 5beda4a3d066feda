// The queue on its own, without a manager: entry tickets and what a late
// report of an old entry may change, lookup by kind, the round totals, the
// registry of live download jobs, and all of it from several threads at once.

#include "products/DownloadQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using product::QueueState;

namespace
{
    product::Instance makeProduct (int id, std::vector<product::Filesystem::File> files = {})
    {
        product::Instance p;
        p.id = id;
        p.files = std::move (files);
        return p;
    }

    product::Filesystem::File makeFile (const std::string& name, juce::int64 size, bool ok, juce::int64 bytesDone = 0)
    {
        product::Filesystem::File f;
        f.name = name;
        f.size = size;
        f.ok = ok;
        f.bytesDone = bytesDone;
        return f;
    }

    struct NamedJob : juce::ThreadPoolJob
    {
        NamedJob() : juce::ThreadPoolJob ("job") {}
        JobStatus runJob() override   { return jobHasFinished; }
    };
}

TEST (DownloadQueueClassTest, ALateEndOfAnOldEntryLeavesTheProductsNewEntryAlone)
{
    struct Case { int kind; QueueState running; };
    const Case cases[] = {
        { product::DownloadQueue::download, QueueState::downloading },
        { product::DownloadQueue::verify, QueueState::verifying },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        product::DownloadQueue queue;
        auto p = makeProduct (7);

        // The first entry is taken away (cancel all) while its job still runs;
        // the product is queued again and its new job begins.
        const auto stopped = queue.add (p, c.kind);
        queue.clear();
        const auto current = queue.add (p, c.kind);
        EXPECT_NE (stopped, current);
        EXPECT_NE (current, 0u);
        ASSERT_TRUE (queue.setStateWhileQueued (p, current, c.running));

        // What the stopped job reports now changes nothing.
        EXPECT_FALSE (queue.setStateWhileQueued (p, stopped, QueueState::idle));
        EXPECT_FALSE (queue.end (p, stopped, c.kind));
        EXPECT_FALSE (queue.holds (stopped));
        EXPECT_TRUE (queue.holds (current));
        EXPECT_EQ (p.queueState, c.running);
        EXPECT_EQ (queue.getProductIds(), std::vector<int> { 7 });

        // Its own end does.
        EXPECT_TRUE (queue.end (p, current, c.kind));
        EXPECT_EQ (p.queueState, QueueState::idle);
        EXPECT_TRUE (queue.isEmpty());

        // Once the entry has gone, a state set for it is not stored.
        EXPECT_FALSE (queue.setStateWhileQueued (p, current, c.running));
        EXPECT_EQ (p.queueState, QueueState::idle);
    }
}

TEST (DownloadQueueClassTest, TheEndOfAnEntryTakesBackOnlyTheStatesItsKindGives)
{
    struct Case { int kind; QueueState before; bool otherEntry; QueueState after; };
    const Case cases[] = {
        { product::DownloadQueue::download, QueueState::queued,       false, QueueState::idle },
        { product::DownloadQueue::download, QueueState::downloading,  false, QueueState::idle },
        { product::DownloadQueue::download, QueueState::verifying,    false, QueueState::verifying },
        { product::DownloadQueue::download, QueueState::uninstalling, false, QueueState::uninstalling },
        { product::DownloadQueue::verify,   QueueState::verifying,    false, QueueState::idle },
        { product::DownloadQueue::verify,   QueueState::downloading,  false, QueueState::downloading },
        { product::DownloadQueue::download, QueueState::queued,       true,  QueueState::queued },   // a newer entry holds it
        { product::DownloadQueue::verify,   QueueState::verifying,    true,  QueueState::verifying },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.kind) + " " + juce::String ((int) c.before) + (c.otherEntry ? " other" : ""));
        product::DownloadQueue queue;
        auto p = makeProduct (1);
        const auto ticket = queue.add (p, c.kind);
        if (c.otherEntry)
            queue.add (p, product::DownloadQueue::download);
        p.queueState = c.before;

        EXPECT_TRUE (queue.end (p, ticket, c.kind));
        EXPECT_EQ (p.queueState, c.after);
        EXPECT_EQ (queue.size(), c.otherEntry ? 1 : 0);
    }
}

TEST (DownloadQueueClassTest, LookupByKind)
{
    product::DownloadQueue queue;
    auto a = makeProduct (1), b = makeProduct (2), c = makeProduct (3, { makeFile ("$tmp$/Setup.EXE", 5, false) });

    queue.add (a, product::DownloadQueue::verify);
    queue.add (b, product::DownloadQueue::download);
    queue.add (a, product::DownloadQueue::download);
    EXPECT_EQ (a.queueState, QueueState::queued);

    struct Case { int id; int kind; int index; };
    const Case cases[] = {
        { 1, product::DownloadQueue::anyKind, 0 }, { 1, product::DownloadQueue::verify, 0 }, { 1, product::DownloadQueue::download, 2 },
        { 2, product::DownloadQueue::anyKind, 1 }, { 2, product::DownloadQueue::verify, -1 }, { 3, product::DownloadQueue::anyKind, -1 },
    };
    for (const auto& k : cases)
        EXPECT_EQ (queue.indexOf (k.id, k.kind), k.index) << k.id << " " << k.kind;

    EXPECT_EQ (queue.firstKindOf (1), product::DownloadQueue::verify);
    EXPECT_EQ (queue.firstKindOf (2), product::DownloadQueue::download);
    EXPECT_EQ (queue.firstKindOf (3), product::DownloadQueue::anyKind);
    EXPECT_EQ (queue.getProductIds(), (std::vector<int> { 1, 2, 1 }));
    EXPECT_TRUE (queue.hasDownloads());
    EXPECT_FALSE (queue.hasInstallerDownload());

    // Without a ticket the first entry of the kind goes, and the product is idle.
    a.queueState = QueueState::verifying;
    EXPECT_TRUE (queue.removeFirst (a, product::DownloadQueue::verify));
    EXPECT_EQ (a.queueState, QueueState::idle);
    EXPECT_FALSE (queue.removeFirst (a, product::DownloadQueue::verify));
    EXPECT_EQ (queue.getProductIds(), (std::vector<int> { 2, 1 }));

    // Installers count only in downloads.
    queue.add (c, product::DownloadQueue::verify);
    EXPECT_FALSE (queue.hasInstallerDownload());
    queue.add (c, product::DownloadQueue::download);
    EXPECT_TRUE (queue.hasInstallerDownload());

    queue.clear();
    EXPECT_FALSE (queue.hasDownloads());
    EXPECT_EQ (queue.indexOf (1), -1);
}

TEST (DownloadQueueClassTest, TotalsCountTheFilesOfTheCurrentRound)
{
    product::DownloadQueue queue;
    const int round = queue.getRound();

    auto a = makeProduct (1, { makeFile ("$varnel$/a", 100, false, 40),        // missing: counts from nothing
                               makeFile ("$varnel$/b", 50, true, 50),          // intact: not in the round
                               makeFile ("$tmp$/Setup.exe", 30, true, 30) });  // installers always count
    auto verified = makeProduct (2, { makeFile ("$varnel$/c", 70, false) });
    auto idle = makeProduct (3, { makeFile ("$varnel$/d", 999, false) });
    idle.files[0].round = round;   // marked, but never queued in this round

    const auto ticket = queue.add (a, product::DownloadQueue::download);
    queue.add (verified, product::DownloadQueue::verify);   // a verification joins no round

    EXPECT_EQ (a.files[0].round, round);
    EXPECT_EQ (a.files[0].bytesDone, 0);
    EXPECT_EQ (a.files[1].round, 0);
    EXPECT_EQ (a.files[1].bytesDone, 50);
    EXPECT_EQ (a.files[2].round, round);

    auto totals = queue.getTotals();
    EXPECT_EQ (totals.totalBytes, 130);
    EXPECT_EQ (totals.downloadedBytes, 0);
    EXPECT_EQ (totals.fileCount, 2);
    EXPECT_EQ (totals.finishedFileCount, 0);

    // The transfers move on; a product's entry leaving does not take its files out.
    a.files[0].bytesDone = 100;
    a.files[2].bytesDone = 10;
    queue.end (a, ticket, product::DownloadQueue::download);
    totals = queue.getTotals();
    EXPECT_EQ (totals.downloadedBytes, 110);
    EXPECT_EQ (totals.finishedFileCount, 1);

    // A download that marks more files once it has its list joins them.
    EXPECT_EQ (queue.joinRound (verified), round);
    verified.files[0].round = round;
    EXPECT_EQ (queue.getTotals().totalBytes, 200);

    // A cancelled product's files leave the round (its download unmarks them).
    a.files[0].round = 0;
    EXPECT_EQ (queue.getTotals().fileCount, 2);

    // A new round starts empty, and so does one after a reset.
    queue.advanceRound();
    EXPECT_EQ (queue.getRound(), round + 1);
    EXPECT_EQ (queue.getTotals().fileCount, 0);
    queue.add (idle, product::DownloadQueue::download);
    EXPECT_EQ (queue.getTotals().totalBytes, 999);
    queue.reset();
    EXPECT_TRUE (queue.isEmpty());
    EXPECT_EQ (queue.getTotals().fileCount, 0);
    EXPECT_EQ (queue.getRound(), round + 1);
}

TEST (DownloadQueueClassTest, JobRegistry)
{
    product::DownloadQueue queue;
    NamedJob first, other, second, third;
    queue.registerJob (5, &first);
    queue.registerJob (6, &other);
    queue.registerJob (5, &second);
    queue.registerJob (5, &third);
    queue.deregisterJob (&second);

    // Newest first, only the product's jobs; a job that goes while being
    // visited (removed from its pool on this thread) does not end the walk.
    std::vector<juce::ThreadPoolJob*> visited;
    queue.visitJobs (5, [&] (juce::ThreadPoolJob& job)
    {
        visited.push_back (&job);
        queue.deregisterJob (&job);
    });
    EXPECT_EQ (visited, (std::vector<juce::ThreadPoolJob*> { &third, &first }));
    EXPECT_EQ (queue.getNumJobs(), 1);

    visited.clear();
    queue.visitJobs (5, [&] (juce::ThreadPoolJob& job) { visited.push_back (&job); });
    EXPECT_TRUE (visited.empty());
}

TEST (DownloadQueueClassTest, EntriesTotalsAndJobsFromSeveralThreads)
{
    // Run under ./test --tsan: jobs add, settle and end entries and register
    // themselves while another thread reads what the views read.
    product::DownloadQueue queue;
    constexpr int workers = 4;
    std::vector<product::Instance> products;
    for (int i = 0; i < workers; ++i)
        products.push_back (makeProduct (i, { makeFile ("$x$/a", 10, false), makeFile ("$x$/b", 20, false) }));

    std::atomic<bool> done { false };
    std::thread reader ([&]
    {
        while (! done)
        {
            const auto totals = queue.getTotals();
            EXPECT_LE (totals.downloadedBytes, totals.totalBytes);
            queue.getProductIds();
            queue.hasInstallerDownload();
            queue.visitJobs (0, [] (juce::ThreadPoolJob&) {});
        }
    });

    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i)
    {
        threads.emplace_back ([&, i]
        {
            auto& p = products[(size_t) i];
            NamedJob job;
            for (int n = 0; n < 200; ++n)
            {
                queue.registerJob (i, &job);
                const auto ticket = queue.add (p, n % 3 == 0 ? product::DownloadQueue::verify : product::DownloadQueue::download);
                queue.setStateWhileQueued (p, ticket, QueueState::downloading);
                for (auto& f : p.files)
                    f.bytesDone = f.size;
                EXPECT_TRUE (queue.end (p, ticket, product::DownloadQueue::download));
                queue.deregisterJob (&job);
            }
        });
    }

    for (auto& t : threads)
        t.join();
    done = true;
    reader.join();

    EXPECT_TRUE (queue.isEmpty());
    EXPECT_EQ (queue.getNumJobs(), 0);
    EXPECT_EQ (queue.getTotals().finishedFileCount, 2 * workers);
}
