// The waits between attempts: their growth, cap and jitter (no network), and
// that the multiplexed transfers and the download manager keep to them,
// measured on a clock the test moves, never by waiting real seconds.

#include "NetTestSupport.h"

#include <modules/Network/DownloadManager.h>
#include <modules/Network/MultiplexedCurl.h>
#include <modules/Network/NetworkCommon.h>
#include <modules/Network/RetryBackoff.h>

#include <atomic>
#include <optional>
#include <set>
#include <system_error>

using namespace halvane::test;
using Tamsor::RetryBackoff;

TEST (RetryBackoff, DoublesFromHalfASecondUpToEightWithJitterBelowTheFullWait)
{
    const RetryBackoff b;
    struct Row { int failures; int full; };
    const Row rows[] = { { 1, 500 }, { 2, 1000 }, { 3, 2000 }, { 4, 4000 }, { 5, 8000 }, { 6, 8000 }, { 40, 8000 } };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.failures);
        EXPECT_EQ (b.longestDelayMs (row.failures), row.full);
        EXPECT_EQ (b.shortestDelayMs (row.failures), row.full * 3 / 4);
        EXPECT_EQ (b.delayMs (row.failures, 0.5), juce::roundToInt (row.full * 0.875));

        for (int i = 0; i < 50; ++i)
        {
            const auto d = b.delayMs (row.failures);
            EXPECT_GE (d, row.full * 3 / 4);
            EXPECT_LE (d, row.full);
        }
    }

    EXPECT_EQ (b.delayMs (0, 0.5), 0) << "before any failure there is nothing to wait for";

    // Five attempts of one transfer span at least 5.6 s: four waits, none of them zero.
    int shortest = 0;
    for (int n = 1; n <= 4; ++n)
        shortest += b.shortestDelayMs (n);
    EXPECT_EQ (shortest, 5625);

    // Jitter spreads transfers that failed together over the window.
    std::set<int> seen;
    for (int i = 0; i < 20; ++i)
        seen.insert (b.delayMs (3));
    EXPECT_GT (seen.size(), 5u);
}

TEST (TransferFailureText, SaysWhatHappened)
{
    struct Row { int curl; int os; int http; juce::int64 got, expected; const char* text; };
    const Row rows[] = {
        { CURLE_COULDNT_CONNECT, (int) std::errc::connection_refused, 0, 0, -1, "connection refused" },
        { CURLE_OPERATION_TIMEDOUT, 0, 0, 0, -1, "timed out waiting for an answer" },
        { CURLE_OPERATION_TIMEDOUT, 0, 200, 20000, 90000, "timed out (stalled) after 20000 bytes" },
        { CURLE_PARTIAL_FILE, 0, 200, 100, 5000, "cut off after 100 of 5000 bytes" },
        { CURLE_HTTP2_STREAM, 0, 200, 100, -1, "cut off after 100 bytes" },
        { CURLE_RECV_ERROR, 0, 0, 0, -1, "connection lost before an answer" },
        { CURLE_OK, 0, 200, 100, 5000, "cut off after 100 of 5000 bytes" },
        { CURLE_OK, 0, 503, 10, 10, "HTTP 503" },
        { CURLE_OK, 0, 200, 0, 0, "empty answer" },
        { CURLE_OK, 0, 200, 10, 10, "" },
    };

    for (auto& r : rows)
        EXPECT_EQ (Tamsor::describeTransferFailure (r.curl, r.os, r.http, r.got, r.expected), juce::String (r.text));
}

TEST (TransferFailureText, TheWayOnBlamesTheServerOnlyWhenItAnswered)
{
    const juce::String connection ("Check the internet connection, then try again.");
    const std::pair<const char*, juce::String> rows[] = {
        { "HTTP 500", "The server answered HTTP 500. Try again later." },
        { "HTTP 503: The requested URL returned error: 503", "The server answered HTTP 503. Try again later." },
        { "its file list could not be fetched (HTTP 404)", "The server answered HTTP 404. Try again later." },
        { "the server's answer could not be read", "The server sent an answer that this program cannot read. Try again later." },
        { "the answer is no file list", "The server sent an answer that this program cannot read. Try again later." },
        { "empty answer", "The server sent an answer that this program cannot read. Try again later." },
        // No answer, or none that came whole: the connection.
        { "connection refused", connection },
        { "timed out (stalled) after 0 bytes: Operation too slow", connection },
        { "cut off after 100 of 5000 bytes", connection },
        { "no answer", connection },
        { "HTTP/2 stream 1 was not closed cleanly", connection },
        { "", connection },
    };

    for (auto& [what, advice] : rows)
        EXPECT_EQ (Tamsor::failureAdvice (what, connection), advice) << what;
}

namespace
{
    class RetryTest : public NetworkTest {};

    /** A clock that stands still until the test moves it. */
    struct ManualClock
    {
        std::atomic<double> now { 1000.0 };
        Tamsor::RetryClock clock() { return { [this] { return now.load(); } }; }
    };
}

TEST_F (RetryTest, MultiplexedRetriesWaitOnTheClockAndGrowWithEachFailure)
{
    const auto file = server().generated ("retry", 64 * 1024);
    server().addRule (R"({"path": ")" + file.path + R"(", "status": 503, "times": 3})");

    ManualClock clock;
    std::vector<int> delays;
    bool ok = false;

    Tamsor::MultiplexedCurl curl (8);
    curl.maxAttempts = 5;
    curl.clock = clock.clock();

    curl.addTransfer (juce::URL (file.url), [&] (Tamsor::MultiplexedCurl::Transfer& t)
    {
        if (t.finished)
        {
            ok = t.ok;
        }
        else if (! t.ok && t.bytesReceived == 0)
        {
            // A failed attempt: the next one waits for the clock.
            delays.push_back (t.retryDelayMs);
        }
    });

    // Time moves only once the server has seen exactly the attempts so far:
    // the next one must not come before the clock says so.
    // Per failure: first the clock goes to 1 ms short of the wait (a pass
    // runs and must send nothing), then to the wait itself.
    int moves = 0;
    bool shortOfIt = false;
    curl.shouldAbort = [&]
    {
        const int seen = server().requests (file.path).size();
        EXPECT_LE (seen, moves + 1) << "an attempt came before its wait was over";
        if (seen == (int) delays.size() && moves < seen)
        {
            if (! shortOfIt)
            {
                clock.now = clock.now + delays.back() - 1;
                shortOfIt = true;
            }
            else
            {
                clock.now = clock.now + 1;
                shortOfIt = false;
                ++moves;
            }
        }
        return false;
    };

    curl.performAll();

    EXPECT_TRUE (ok);
    ASSERT_EQ (delays.size(), 3u);
    const RetryBackoff b;
    for (size_t i = 0; i < delays.size(); ++i)
    {
        EXPECT_GE (delays[i], b.shortestDelayMs ((int) i + 1)) << i;
        EXPECT_LE (delays[i], b.longestDelayMs ((int) i + 1)) << i;
    }
    EXPECT_EQ (server().requests (file.path).size(), 4);
}

TEST_F (RetryTest, MultiplexedRetryComesNoSoonerThanItsWaitOnTheRealClock)
{
    const auto file = server().generated ("retry-real", 1024);
    server().addRule (R"({"path": ")" + file.path + R"(", "status": 500, "times": 1})");

    Tamsor::MultiplexedCurl curl (8);
    curl.maxAttempts = 2;
    curl.retryBackoff = { 300, 300, 0.0 };
    double failedAt = 0, finishedAt = 0;
    bool ok = false;

    curl.addTransfer (juce::URL (file.url), [&] (Tamsor::MultiplexedCurl::Transfer& t)
    {
        if (t.finished)
        {
            ok = t.ok;
            finishedAt = juce::Time::getMillisecondCounterHiRes();
        }
        else if (! t.ok && t.bytesReceived == 0)
        {
            failedAt = juce::Time::getMillisecondCounterHiRes();
        }
    });
    curl.performAll();

    EXPECT_TRUE (ok);
    EXPECT_GE (finishedAt - failedAt, 300.0);
}

TEST_F (RetryTest, DownloadManagerWaitsLongerBeforeEachRetry)
{
    // The download thread waits on a clock that moves only when the test
    // says. After each failure the clock goes to 1 ms short of the shortest
    // wait the back-off allows (the thread must look at it and wait on), then
    // to the longest (the next attempt must come without another move).
    struct CountingClock
    {
        std::atomic<double> now { 1000.0 };
        std::atomic<int> reads { 0 };
        Tamsor::RetryClock clock() { return { [this] { ++reads; return now.load(); } }; }

        /** True once the download thread has read the clock twice more: it
            has taken the time its wait began and looked again since. */
        bool readTwiceMore()
        {
            const int from = reads.load();
            return waitUntil ([&] { return reads.load() >= from + 2; });
        }
    } clock;

    const juce::String path ("/status/503");
    std::atomic<bool> done { false };
    std::optional<Tamsor::DownloadManager::DownloadResult> result;

    std::unique_ptr<Tamsor::DownloadManager> manager;
    runOnMessageThread ([&]
    {
        manager = std::make_unique<Tamsor::DownloadManager> (3000, 1000);
        manager->setRetryLimit (4);
        manager->setRetryClock (clock.clock());
        manager->startAsyncDownload (url (path), {}, [&] (Tamsor::DownloadManager::DownloadResult r)
        {
            result = std::move (r);
            done = true;
        });
    });

    const RetryBackoff b;
    for (int failures = 1; failures <= 4; ++failures)
    {
        SCOPED_TRACE (failures);
        ASSERT_TRUE (waitUntil ([&] { return server().requests (path).size() >= failures; }));
        ASSERT_TRUE (clock.readTwiceMore());
        const double start = clock.now.load();

        clock.now = start + b.shortestDelayMs (failures) - 1;
        ASSERT_TRUE (clock.readTwiceMore());
        EXPECT_EQ (server().requests (path).size(), failures) << "an attempt came before its wait was over";

        clock.now = start + b.longestDelayMs (failures);
        ASSERT_TRUE (waitUntil ([&] { return server().requests (path).size() > failures || done.load(); }));
        EXPECT_EQ (server().requests (path).size(), failures + 1) << "no attempt once the longest wait was over";
    }

    ASSERT_TRUE (waitUntil ([&] { return done.load(); }));
    EXPECT_EQ (result->attempts, 5);
    EXPECT_FALSE (result->ok);
    EXPECT_EQ (result->failure, "HTTP 503");
    EXPECT_EQ (server().requests (path).size(), 5);

    runOnMessageThread ([&] { manager.reset(); });
}
