/*
 * Tests DownloadManager and AsyncDownload against the test server. Managers and downloads are
 * created, configured and destroyed on the message thread through runOnMessageThread, and each
 * download's completion lambda writes into a caller-owned Slot or Delivery. The test thread then
 * polls the atomic done flag with waitUntil, and every completion asserts it runs on the message
 * thread. Checks cover the concurrency limit and start order, the result fields and single log
 * line for each kind of answer, retries, progress reporting, and blocking downloads on the calling
 * thread. They also check that cancelling or destroying stops stalled transfers quickly without
 * any completion.
 */
#include "NetTestSupport.h"

#include <modules/Network/AsyncDownload.h>
#include <modules/Network/DownloadManager.h>
#include <modules/core/Utilities.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using namespace halvane::test;
using Tamsor::DownloadManager;

namespace
{
    class DownloadManagerTest : public NetworkTest
    {
    protected:
        void SetUp() override
        {
            NetworkTest::SetUp();
            // The message thread must exist before any runOnMessageThread call below can hand work
            // to it.
            ensureMessageThread();
        }

        /** Made and destroyed on the message thread, as the program does. */
        std::unique_ptr<DownloadManager> makeManager (int connectTimeout = 3000, int shutdownTimeout = 1000)
        {
            std::unique_ptr<DownloadManager> m;
            // Both timeouts are in milliseconds. The shutdown one is the wait per download thread
            // that the cancel test measures against.
            runOnMessageThread ([&] { m = std::make_unique<DownloadManager> (connectTimeout, shutdownTimeout); });
            return m;
        }

        void destroy (std::unique_ptr<DownloadManager>& m)
        {
            runOnMessageThread ([&] { m.reset(); });
        }

        /** Queues a download on the message thread; results land in the returned slot. */
        struct Slot
        {
            // The id returned by startAsyncDownload, or -1 until the download is queued.
            int id = -1;
            // This is set last, after the result is written, so a thread that sees it true also
            // sees the result.
            std::atomic<bool> done { false };
            DownloadManager::DownloadResult result;
            // Counts completion calls, so a download that completes twice is caught.
            std::atomic<int> completions { 0 };
        };

        int queue (DownloadManager& m, const juce::String& address, Slot& slot, const juce::String& post = {},
                   DownloadManager::ProgressFunction progress = {})
        {
            runOnMessageThread ([&]
            {
                // The lambda captures the slot by reference, so the slot must outlive the manager
                // or at least any completion it could still deliver.
                slot.id = m.startAsyncDownload (address, post, [&slot] (DownloadManager::DownloadResult r)
                {
                    EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                    slot.result = std::move (r);
                    slot.completions++;
                    slot.done = true;
                }, std::move (progress));
            });
            return slot.id;
        }

        // Returns false if the download does not finish within waitUntil's limit.
        static bool waitFor (Slot& s) { return waitUntil ([&] { return s.done.load(); }); }
    };

    struct CountingListener : DownloadManager::Listener
    {
        void allDownloadsFinished() override { finishedCalls++; }
        void downloadProgress (const juce::URL&, juce::int64, juce::int64, juce::int64) override { progressCalls++; }
        // Atomic because the manager's thread writes these while the test thread reads them.
        std::atomic<int> finishedCalls { 0 }, progressCalls { 0 };
    };
}

TEST_F (DownloadManagerTest, LimitStartsTenAtOnceAndFinishesOnceAfterTheLast)
{
    // Each slow request is delayed 400 ms, so the downloads overlap long enough to count them.
    server().addRule (R"({"path": "/gen/slow/*", "delayMs": 400})");

    auto manager = makeManager();
    CountingListener listener;
    Slot slots[12];

    runOnMessageThread ([&]
    {
        manager->addListener (&listener);
        manager->setConcurrentDownloadLimit (10);
        manager->setThreadPriority (juce::Thread::Priority::low);
    });

    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (queue (*manager, url ("/gen/slow/" + juce::String (100 + i)), slots[i]), i + 1);

    // Ten run and two wait. On a busy machine the first may have ended while
    // the last were queued: then what had not ended runs, up to ten. (A
    // download's completion and its leaving the queue are one step on the
    // message thread, so the counts agree with the slots there.)
    int running = 0, queued = 0, ended = 0;
    runOnMessageThread ([&]
    {
        running = manager->getRunningCount();
        queued = manager->getNumDownloads();
        for (auto& s : slots)
            ended += s.done ? 1 : 0;
    });
    // If none has ended, 12 are queued and 10 run; if 3 have ended, 9 are queued and all 9 run.
    EXPECT_EQ (queued, 12 - ended);
    EXPECT_EQ (running, std::min (10, 12 - ended));

    for (auto& s : slots)
        ASSERT_TRUE (waitFor (s));

    // allDownloadsFinished fires once, after the last of the twelve, not each time the queue
    // momentarily drains.
    ASSERT_TRUE (waitUntil ([&] { return listener.finishedCalls.load() == 1; }));
    runOnMessageThread ([] {});   // every download has ended: whatever they posted has been handled
    EXPECT_EQ (listener.finishedCalls.load(), 1);

    for (int i = 0; i < 12; ++i)
    {
        EXPECT_TRUE (slots[i].result.ok);
        EXPECT_EQ (slots[i].result.downloadId, i + 1);
        // The generator's size is the number at the end of the path, 100 + i bytes.
        EXPECT_EQ ((int) slots[i].result.data.getSize(), 100 + i);
        EXPECT_EQ (slots[i].completions.load(), 1);
    }

    // The server saw ten requests before any of the last two.
    auto log = server().requests ("/gen/slow/");
    ASSERT_EQ (log.size(), 12);
    // The first ten requests the server logged carry sizes 100 to 109, so the two extra downloads
    // started only after them.
    for (int i = 0; i < 10; ++i)
        EXPECT_LT (log[i]["path"].toString().getTrailingIntValue(), 110);

    runOnMessageThread ([&] { manager->removeListener (&listener); });
    destroy (manager);
}

TEST_F (DownloadManagerTest, ResultsForStatusesBodiesAndEncodings)
{
    const auto file = server().generated ("dm", 300000);
    server().addRule (R"({"path": "/gen/encoded/200000", "encoding": "gzip"})");
    server().addRule (R"({"path": "/gen/empty/10", "emptyBody": true})");
    server().addRule (R"({"path": "/gen/cut/300000", "dropAfterBytes": 150000})");

    // logged: what follows "Failed to download: <address>" in the one line
    // logged (the request's error text when there is one, then what
    // happened), or nullptr for an answer that logs nothing.
    struct Case { const char* name; juce::String path; juce::String post; bool ok; int httpCode; juce::int64 size; const char* failure; const char* logged; };
    // A size of -1 leaves the body size unchecked. A 204 logs nothing although it fails, while a
    // 404 with a page logs its failure.
    const Case cases[] = {
        { "plain 200",           file.path,             {},     true,  200, file.size, "", nullptr },
        { "gzip, no length",     "/gen/encoded/200000", {},     true,  200, 200000,    "", nullptr },
        { "200 without a body",  "/gen/empty/10",       {},     false, 200, 0,         "empty answer", " (empty answer)" },
        { "204",                 "/status/204",         {},     false, 204, 0,         "HTTP 204", nullptr },
        { "404 with a page",     "/status/404",         {},     false, 404, -1,        "HTTP 404", " (HTTP 404)" },
        { "POST",                "/echo",               "a=1",  true,  200, -1,        "", nullptr },
        { "body cut short",      "/gen/cut/300000",     {},     false, 200, 150000,    "cut off after 150000 of 300000 bytes",
                                                                                       " transfer closed with 150000 bytes remaining to read [18]"
                                                                                       " (cut off after 150000 of 300000 bytes)" },
    };

    auto manager = makeManager();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The log count before each case lets the lines of that case be told apart below.
        const auto before = logLinesSince().size();
        Slot slot;
        queue (*manager, url (c.path), slot, c.post);
        ASSERT_TRUE (waitFor (slot));

        const auto& r = slot.result;
        EXPECT_EQ (r.ok, c.ok);
        EXPECT_EQ (r.httpCode, c.httpCode);
        EXPECT_EQ (r.attempts, 1);
        EXPECT_EQ (r.failure, c.failure);
        if (c.size >= 0)
        {
            EXPECT_EQ ((juce::int64) r.data.getSize(), c.size);
        }

        auto lines = logLinesSince();
        // This drops the lines logged before the case, leaving only its own lines.
        lines.removeRange (0, before);

        if (c.logged != nullptr)
        {
            ASSERT_EQ (lines.size(), 1);
            EXPECT_EQ (lines[0], "Failed to download: " + url (c.path) + c.logged);
        }
        else
        {
            EXPECT_EQ (lines.size(), 0) << lines.joinIntoString ("\n");
        }
    }

    // The 404's page is kept; the POST went out as a form post.
    Slot notFound, post, emptyPost;
    queue (*manager, url ("/status/404"), notFound);
    queue (*manager, url ("/echo"), post, "a=1&b=2");
    // An empty post string makes the request a GET, as the echo below shows.
    queue (*manager, url ("/echo"), emptyPost, "");
    ASSERT_TRUE (waitFor (notFound) && waitFor (post) && waitFor (emptyPost));

    EXPECT_TRUE (notFound.result.data.toString().contains ("404 Not Found"));
    // The HTTP error leaves lastError empty, because the transfer itself worked.
    EXPECT_TRUE (notFound.result.lastError.isEmpty());
    EXPECT_EQ (juce::JSON::parse (post.result.data.toString())["method"].toString(), "POST");
    EXPECT_EQ (juce::JSON::parse (post.result.data.toString())["body"].toString(), "a=1&b=2");
    EXPECT_EQ (juce::JSON::parse (emptyPost.result.data.toString())["method"].toString(), "GET");
    // The header lookup ignores case.
    EXPECT_EQ (post.result.responseHeaders["CONTENT-TYPE"], "application/json; charset=utf-8");

    destroy (manager);
}

TEST_F (DownloadManagerTest, FailedAttemptsAreRepeatedUpToTheRetryLimit)
{
    server().addRule (R"({"path": "/status/500", "status": 500})");
    auto manager = makeManager();
    // A retry limit of 2 means up to three attempts in all.
    runOnMessageThread ([&] { manager->setRetryLimit (2); manager->setRetryDelay (0.01); });

    Slot failing;
    queue (*manager, url ("/status/500"), failing);
    ASSERT_TRUE (waitFor (failing));
    EXPECT_FALSE (failing.result.ok);
    EXPECT_EQ (failing.result.attempts, 3);
    EXPECT_EQ (server().requests ("/status/500").size(), 3);
    // Each failed attempt logs its own line, three for the three tries.
    EXPECT_EQ (logLinesSince().size(), 3);

    // A transfer failure keeps the text of the first failed attempt.
    Slot unreachable;
    queue (*manager, "https://127.0.0.1:1/x?token=hidden", unreachable);
    ASSERT_TRUE (waitFor (unreachable));
    EXPECT_EQ (unreachable.result.attempts, 3);
    EXPECT_EQ (unreachable.result.httpCode, 0);
    EXPECT_TRUE (unreachable.result.lastError.endsWith (" [7]")) << unreachable.result.lastError;
    // Index 3 is the first line after the three from the 500 case, that is, the first attempt of
    // this download.
    EXPECT_TRUE (logLinesSince()[3].startsWith ("Failed to download: https://127.0.0.1:1/x "));
    EXPECT_TRUE (logLinesSince()[3].endsWith (" (connection refused)")) << logLinesSince()[3];
    EXPECT_EQ (unreachable.result.failure, "connection refused");
    EXPECT_FALSE (logLinesSince().joinIntoString ("\n").contains ("hidden"));

    destroy (manager);
}

TEST_F (DownloadManagerTest, ProgressReachesListenersAndTheProgressFunction)
{
    const auto file = server().generated ("progress", 2 * 1024 * 1024);
    auto manager = makeManager();
    CountingListener listener;
    // An interval of 0 reports every chunk, so a 2 MiB transfer reaches the listener more than
    // once.
    runOnMessageThread ([&] { manager->addListener (&listener); manager->setProgressInterval (0); });

    std::atomic<juce::int64> summed { 0 }, lastTotal { 0 };
    Slot slot;
    queue (*manager, file.url, slot, {}, [&] (juce::int64, juce::int64 total, juce::int64 increment)
    {
        // The increments must add up to exactly the file size, so no chunk is reported twice or
        // missed.
        summed += increment;
        lastTotal = total;
    });

    ASSERT_TRUE (waitFor (slot));
    EXPECT_EQ (summed.load(), file.size);
    EXPECT_EQ (lastTotal.load(), file.size);
    EXPECT_GT (listener.progressCalls.load(), 1);

    runOnMessageThread ([&] { manager->removeListener (&listener); });
    destroy (manager);
}

TEST_F (DownloadManagerTest, CancelAllEndsRunningDownloadsWithoutCallbacks)
{
    // Each stuck request sends 1000 bytes and then keeps the connection open without finishing.
    server().addRule (R"({"path": "/gen/stuck/*", "stallAfterBytes": 1000})");
    // A 5000 ms shutdown timeout makes a cancel that waits for its threads clearly longer than the
    // 1000 ms allowed below.
    auto manager = makeManager (3000, 5000);
    CountingListener listener;
    // With a limit of 3, two of the five downloads stay queued behind the stuck ones.
    runOnMessageThread ([&] { manager->addListener (&listener); manager->setConcurrentDownloadLimit (3); });

    Slot slots[5];
    for (int i = 0; i < 5; ++i)
        queue (*manager, url ("/gen/stuck/" + juce::String (100000 + i)), slots[i]);

    // The server holds the three requests, so their threads wait for the rest of the answers.
    ASSERT_TRUE (waitUntil ([&] { return server().requests ("/gen/stuck/").size() == 3; }));

    double took = 0;
    runOnMessageThread ([&]
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        manager->cancelAllDownloads();
        took = juce::Time::getMillisecondCounterHiRes() - start;
        EXPECT_EQ (manager->getRunningCount(), 0);
        EXPECT_EQ (manager->getNumDownloads(), 0);
    });

    // Far below the 5000 ms the manager would wait for each thread.
    EXPECT_LT (took, 1000.0);

    // The download threads were stopped inside the cancel: what they might have
    // posted is in the queue before this.
    runOnMessageThread ([] {});
    for (auto& s : slots)
        EXPECT_EQ (s.completions.load(), 0);
    EXPECT_EQ (listener.finishedCalls.load(), 0);

    EXPECT_TRUE (logLinesSince().isEmpty()) << logLinesSince().joinIntoString ("\n");
    // Ids go on from where they were.
    Slot next;
    // Ids 1 to 5 were used before the cancel, so the next one is 6.
    EXPECT_EQ (queue (*manager, url ("/gen/next/5"), next), 6);
    ASSERT_TRUE (waitFor (next));
    EXPECT_TRUE (next.result.ok);

    runOnMessageThread ([&] { manager->removeListener (&listener); });
    destroy (manager);
}

TEST_F (DownloadManagerTest, DestroyingTheManagerStopsItsDownloadsAtOnce)
{
    // The server sends 10 bytes and stalls, so the download thread stays blocked until the manager
    // is destroyed.
    server().addRule (R"({"path": "/gen/stuck2/*", "stallAfterBytes": 10})");
    auto manager = makeManager (3000, 5000);
    Slot slot;
    queue (*manager, url ("/gen/stuck2/1000"), slot);
    ASSERT_TRUE (waitUntil ([&] { return server().requests ("/gen/stuck2/").size() == 1; }));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    destroy (manager);
    // The destructor must stop the stalled thread well inside the 5000 ms shutdown timeout.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    runOnMessageThread ([] {});   // the threads are gone; what they posted has been handled
    EXPECT_EQ (slot.completions.load(), 0);
}

TEST_F (DownloadManagerTest, BlockingDownloadRunsOnTheCallingThread)
{
    const auto file = server().generated ("blocking", 100000);
    auto manager = makeManager();

    // Any thread, no message thread involved.
    auto result = manager->blockingDownload (juce::URL (file.url), "X-Test: yes");
    EXPECT_TRUE (result.ok);
    // A blocking download gets id 0 rather than one from the queue's counter.
    EXPECT_EQ (result.downloadId, 0);
    EXPECT_EQ (result.attempts, 1);
    EXPECT_EQ (crc32c (result.data.getData(), result.data.getSize()), file.crc);
    EXPECT_EQ (server().requests (file.path)[0]["headers"]["x-test"].toString(), "yes");

    destroy (manager);
}

//==============================================================================
namespace
{
    class AsyncDownloadTest : public NetworkTest
    {
    protected:
        void SetUp() override
        {
            NetworkTest::SetUp();
            ensureMessageThread();
        }

        struct Delivery
        {
            std::atomic<bool> done { false };
            std::atomic<int> calls { 0 };
            juce::MemoryBlock data;
            bool ok = false;
        };

        // A timeout of 0 is the default; only the first test passes one.
        std::unique_ptr<Tamsor::AsyncDownload> start (const juce::URL& u, Delivery& d, int timeout = 0)
        {
            std::unique_ptr<Tamsor::AsyncDownload> download;
            runOnMessageThread ([&]
            {
                download = std::make_unique<Tamsor::AsyncDownload> (u, [&d] (Tamsor::AsyncDownload*, juce::MemoryBlock data, bool ok)
                {
                    EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                    d.data = std::move (data);
                    d.ok = ok;
                    d.calls++;
                    d.done = true;
                }, timeout);
            });
            return download;
        }

        void destroy (std::unique_ptr<Tamsor::AsyncDownload>& d)
        {
            runOnMessageThread ([&] { d.reset(); });
        }
    };
}

TEST_F (AsyncDownloadTest, DeliversTheBodyOnTheMessageThread)
{
    const auto file = server().generated ("async", 1500000);
    Delivery d;
    auto download = start (juce::URL (file.url), d, 5000);
    ASSERT_TRUE (waitUntil ([&] { return d.done.load(); }));
    EXPECT_TRUE (d.ok);
    EXPECT_EQ (crc32c (d.data.getData(), d.data.getSize()), file.crc);
    // The download runs on its own thread, named "AsyncDownload".
    EXPECT_EQ (download->getThreadName(), "AsyncDownload");
    destroy (download);
    // It is still one call after destruction, so destroying a finished download does not deliver
    // again.
    EXPECT_EQ (d.calls.load(), 1);
}

TEST_F (AsyncDownloadTest, UnreachableAddressDeliversNothingAndFalse)
{
    Delivery d;
    auto download = start (juce::URL ("https://127.0.0.1:1/x"), d);
    ASSERT_TRUE (waitUntil ([&] { return d.done.load(); }));
    EXPECT_FALSE (d.ok);
    EXPECT_EQ (d.data.getSize(), 0u);
    destroy (download);
}

TEST_F (AsyncDownloadTest, BodyCutShortIsNoSuccess)
{
    server().addRule (R"({"path": "/gen/cut-async/400000", "dropAfterBytes": 100000})");
    Delivery d;
    auto download = start (juce::URL (url ("/gen/cut-async/400000")), d);
    ASSERT_TRUE (waitUntil ([&] { return d.done.load(); }));
    EXPECT_FALSE (d.ok);
    // At most the 100000 bytes sent before the drop are delivered, and the flag is false.
    EXPECT_LE (d.data.getSize(), 100000u);
    destroy (download);
}

TEST_F (AsyncDownloadTest, FileUrlIsReadWithoutNetwork)
{
    juce::TemporaryFile temp;
    temp.getFile().replaceWithText ("from disk");
    Delivery d;
    auto download = start (juce::URL (temp.getFile()), d);
    ASSERT_TRUE (waitUntil ([&] { return d.done.load(); }));
    EXPECT_TRUE (d.ok);
    EXPECT_EQ (d.data.toString(), "from disk");
    destroy (download);
}

TEST_F (AsyncDownloadTest, DestroyingItDuringASlowTransferEndsItWithoutCompletion)
{
    // The first rule stalls the body after it starts, the second delays the answer itself;
    // destruction must end both.
    for (const char* rule : { R"({"path": "/gen/slow-async/*", "stallAfterBytes": 2000})",
                              R"({"path": "/gen/slow-async/*", "delayMs": 5000})" })
    {
        SCOPED_TRACE (rule);
        // This clears the previous round's rule and request log, so the count below starts from
        // zero.
        server().reset();
        server().addRule (rule);

        Delivery d;
        auto download = start (juce::URL (url ("/gen/slow-async/100000")), d);
        ASSERT_TRUE (waitUntil ([&] { return server().requests ("/gen/slow-async/").size() == 1; }));

        double took = 0;
        runOnMessageThread ([&]
        {
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            download.reset();
            took = juce::Time::getMillisecondCounterHiRes() - t0;
        });

        // Destruction on the message thread must return within 100 ms, even though the transfer
        // would not end on its own.
        EXPECT_LT (took, 100.0);
        runOnMessageThread ([] {});   // the download's thread is gone; what it posted has been handled
        EXPECT_EQ (d.calls.load(), 0);
        // A download ended by destruction writes nothing to the log.
        EXPECT_TRUE (logLinesSince().isEmpty()) << logLinesSince().joinIntoString ("\n");
    }
}
