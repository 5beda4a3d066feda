/*
 * Drives MultiplexedCurl against the local test server. Most tests queue transfers with callbacks,
 * call performAll, and then compare what recordInto collected in Calls with the server's request
 * log and connection counters, the program's log lines and the files left on disk. Server rules
 * added before a run pick the fault under test: delays, error statuses, and dropped, stalled or
 * corrupted bodies. File transfers write to a temporary sink beside the target, which the callback
 * must commit. The tests check that nothing else is left behind. A last test covers how URLs are
 * shortened for logging.
 */
#include "NetTestSupport.h"

#include <modules/Network/MultiplexedCurl.h>
#include <modules/Network/NetworkCommon.h>
#include <modules/core/Utilities.h>
#include <modules/platform/Platform.h>
#include <FileLimits.h>

#include <atomic>
#include <thread>

using namespace halvane::test;
using Tamsor::MultiplexedCurl;

namespace
{
    // Adds nothing. NetworkTest's SetUp resets the server, points the CA variable at it and marks
    // where this test's log lines begin.
    class MultiplexedCurlTest : public NetworkTest {};

    /** What the callbacks of one transfer saw. */
    struct Calls
    {
        // Counts callbacks that are neither final nor retry notices, that is progress with bytes
        // received.
        int data = 0;
        int retries = 0;           // ok false, not finished
        int finals = 0;
        bool ok = false;
        // The fields from here to size are taken from the final callback only.
        int httpCode = 0;
        int attempts = 0;
        juce::String error;
        juce::uint32 crc = 0;
        juce::int64 size = 0;
        // Starts true and is ANDed with each retry notice's emptiness, so a transfer with no
        // retries leaves it true.
        bool retriesHadEmptyData = true;
    };

    // Callbacks are sorted by the transfer's state: finished means final; not finished, not ok and
    // no bytes yet means a retry notice; anything else is data. With commit set, a successful file
    // transfer is committed from its final callback.
    std::function<void (MultiplexedCurl::Transfer&)> recordInto (Calls& c, bool commit = false)
    {
        return [&c, commit] (MultiplexedCurl::Transfer& t)
        {
            if (t.finished)
            {
                c.finals++;
                c.ok = t.ok;
                c.httpCode = t.httpCode;
                c.attempts = t.attempts;
                c.error = t.error;
                c.size = t.bytesReceived;
                // A file transfer's data stays empty, so its running crc is used. A memory
                // transfer's checksum is computed over the whole body, which makes both comparable
                // with the server's crc.
                c.crc = t.hasFileSink() ? t.crc : crc32c (t.data.data(), t.data.size());

                if (commit && t.ok)
                {
                    EXPECT_TRUE (t.commitFileSink());
                }
            }
            else if (! t.ok && t.bytesReceived == 0)
            {
                c.retries++;
                c.retriesHadEmptyData = c.retriesHadEmptyData && t.data.empty();
            }
            else
            {
                c.data++;
            }
        };
    }

    // The server's per-connection records, as an array of objects.
    juce::var connectionsOf (const juce::var& counters)
    {
        return counters["connections"];
    }
}

TEST_F (MultiplexedCurlTest, EightStreamsShareOneHttp2Connection)
{
    std::vector<NetServer::Generated> files;
    // Sizes of 262144 + i bytes make all 24 bodies distinct, so a mixed-up stream fails its crc
    // check.
    for (int i = 0; i < 24; ++i)
        files.push_back (server().generated ("mux" + juce::String (i), 256 * 1024 + i));

    // Hold every answer back a little, so that the streams really overlap.
    server().addRule (R"({"path": "/gen/mux*", "delayMs": 300})");

    std::vector<Calls> calls (files.size());
    // The argument is the stream limit, as the peakStreams check of 8 below shows.
    MultiplexedCurl curl (8);
    curl.maxAttempts = 5;
    curl.userAgent = "halvane/3.1.5";

    for (size_t i = 0; i < files.size(); ++i)
        curl.addTransfer (juce::URL (files[i].url), recordInto (calls[i]));

    EXPECT_TRUE (curl.performAll());

    for (size_t i = 0; i < files.size(); ++i)
    {
        EXPECT_EQ (calls[i].finals, 1);
        EXPECT_TRUE (calls[i].ok);
        EXPECT_EQ (calls[i].httpCode, 200);
        EXPECT_EQ (calls[i].size, files[i].size);
        EXPECT_EQ (calls[i].crc, files[i].crc);
        EXPECT_GT (calls[i].data, 0);
    }

    const auto connections = connectionsOf (server().counters());
    // Asserted, not expected, because connections[0] is read below.
    ASSERT_EQ (connections.size(), 1) << juce::JSON::toString (connections);
    EXPECT_EQ (connections[0]["alpn"].toString(), "h2");
    // All 24 requests share one connection, yet no more than 8 of them are in flight at once.
    EXPECT_EQ ((int) connections[0]["requests"], 24);
    EXPECT_EQ ((int) connections[0]["peakStreams"], 8);

    auto log = server().requests ("/gen/mux");
    ASSERT_EQ (log.size(), 24);
    // The first logged request checks the HTTP version and that the userAgent set above reaches
    // the server.
    EXPECT_EQ (log[0]["protocol"].toString(), "2.0");
    EXPECT_EQ (log[0]["headers"]["user-agent"].toString(), "halvane/3.1.5");
}

TEST_F (MultiplexedCurlTest, StreamLimitOfOneRunsTransfersOneAfterAnother)
{
    std::vector<Calls> calls (12);
    // Counts final callbacks made while performAll runs. Reaching 12 shows that every transfer
    // ended before the call returned.
    int finalsBeforeReturn = 0;
    MultiplexedCurl curl (1);

    for (int i = 0; i < 12; ++i)
    {
        auto record = recordInto (calls[(size_t) i]);
        curl.addTransfer (juce::URL (url ("/gen/one/" + juce::String (1000 + i))),
                          [record, &finalsBeforeReturn] (MultiplexedCurl::Transfer& t)
                          {
                              record (t);
                              finalsBeforeReturn += t.finished ? 1 : 0;
                          });
    }

    curl.performAll();
    EXPECT_EQ (finalsBeforeReturn, 12);

    const auto connections = connectionsOf (server().counters());
    ASSERT_EQ (connections.size(), 1);
    // With a limit of one, the server never sees two streams at once.
    EXPECT_EQ ((int) connections[0]["peakStreams"], 1);

    // Nothing is sent for a transfer added after the run, until the next run.
    Calls late;
    curl.addTransfer (juce::URL (url ("/gen/late/10")), recordInto (late));
    // Transfers run only on the thread inside performAll, so there is nothing to wait for.
    EXPECT_EQ (server().requests ("/gen/late").size(), 0);
    curl.performAll();
    EXPECT_EQ (late.finals, 1);
    EXPECT_TRUE (late.ok);
}

TEST_F (MultiplexedCurlTest, FailedAttemptsAreRetriedUpToTheLimit)
{
    // Each case gives the expected ok, attempts, retry notices and server requests. For example,
    // "500 always" with a limit of 5 makes 5 requests, and the first 4 failures bring 4 retry
    // notices before the final failure.
    struct Case { const char* name; const char* rule; int maxAttempts; bool ok; int attempts; int retries; int requests; };
    const Case cases[] = {
        { "500 twice, then served", R"({"path": "/gen/retry-a/5000", "status": 500, "times": 2})", 5, true, 2, 2, 3 },
        { "500 always",             R"({"path": "/gen/retry-b/5000", "status": 500})",              5, false, 5, 4, 5 },
        { "dropped twice",          R"({"path": "/gen/retry-c/5000", "dropAfterBytes": 100, "times": 2})", 3, true, 2, 2, 3 },
        { "missing body always",    R"({"path": "/gen/retry-d/5000", "missingBody": true})",         2, false, 2, 1, 2 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server().addRule (c.rule);
        const auto path = juce::JSON::parse (c.rule)["path"].toString();

        Calls calls;
        MultiplexedCurl curl (8);
        curl.maxAttempts = c.maxAttempts;
        curl.retryBackoff = { 10, 40, 0.25 };   // the waits themselves are RetryTest's
        // Returns false for 500, so the statuses and drops used here are all retried up to
        // maxAttempts.
        curl.onHttpError = [] (int status) { return status >= 300 && status < 499 && status != 404; };
        curl.addTransfer (juce::URL (url (path)), recordInto (calls));
        curl.performAll();

        EXPECT_EQ (calls.finals, 1);
        EXPECT_EQ (calls.ok, c.ok);
        EXPECT_EQ (calls.attempts, c.attempts);
        EXPECT_EQ (calls.retries, c.retries);
        // Retry notices must carry no body from the failed attempt.
        EXPECT_TRUE (calls.retriesHadEmptyData);
        EXPECT_EQ (server().requests (path).size(), c.requests);

        if (c.ok)
        {
            EXPECT_EQ (calls.size, 5000);
            EXPECT_EQ (calls.error, juce::String());
        }
    }
}

TEST_F (MultiplexedCurlTest, VetoedStatusEndsAfterOneAttemptWithOneLogLine)
{
    struct Case { int status; bool vetoed; };
    const Case cases[] = { { 404, true }, { 403, true }, { 500, false } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        const auto path = "/status/" + juce::String (c.status);
        // Log lines already written by earlier cases are removed below, leaving only this case's
        // lines.
        const auto before = logLinesSince().size();

        Calls calls;
        MultiplexedCurl curl (8);
        curl.maxAttempts = 3;
        curl.retryBackoff = { 10, 40, 0.25 };
        // Returns true for 404 and for 300–498, which ends the transfer after one attempt. For 500
        // it returns false, so that case runs all 3 attempts.
        curl.onHttpError = [] (int status) { return status != 404 ? status >= 300 && status <= 498 : true; };
        curl.addTransfer (juce::URL (url (path)), recordInto (calls));
        curl.performAll();

        const int expectedAttempts = c.vetoed ? 1 : 3;
        EXPECT_EQ (calls.attempts, expectedAttempts);
        EXPECT_FALSE (calls.ok);
        EXPECT_EQ (calls.httpCode, c.status);
        EXPECT_EQ (calls.error, "HTTP Error " + juce::String (c.status));

        auto lines = logLinesSince();
        lines.removeRange (0, before);
        // One log line per attempt: 1 for a vetoed status, 3 otherwise.
        ASSERT_EQ (lines.size(), expectedAttempts);
        EXPECT_EQ (lines[0], "Download failed: HTTP " + juce::String (c.status) + " " + url (path));
    }
}

TEST_F (MultiplexedCurlTest, ConnectionFailureIsLoggedWithSizeAndLibcurlText)
{
    Calls calls;
    MultiplexedCurl curl (8);
    curl.maxAttempts = 1;
    // Port 1 on the loopback address refuses the connection. The expected log line below shows the
    // query dropped from the URL.
    curl.addTransfer (juce::URL ("https://127.0.0.1:1/files/a.bin?token=secret"), recordInto (calls));
    curl.performAll();

    EXPECT_EQ (calls.finals, 1);
    EXPECT_FALSE (calls.ok);
    EXPECT_EQ (calls.httpCode, 0);
    EXPECT_EQ (calls.error, "Couldn't connect to server");

    const auto lines = logLinesSince();
    ASSERT_EQ (lines.size(), 1);
    // The line carries the byte count, libcurl's error text with its detail in brackets, and the
    // shortened URL.
    EXPECT_EQ (lines[0], "Download failed: (0 bytes) Couldn't connect to server (connection refused) https://127.0.0.1:1/files/a.bin");
    // takeErrorMessage hands the message over once. The second call finds it empty.
    EXPECT_TRUE (curl.takeErrorMessage().isNotEmpty());
    EXPECT_TRUE (curl.takeErrorMessage().isEmpty());
}

TEST_F (MultiplexedCurlTest, StopAndShouldAbortEndTheRunWithoutFurtherCallbacks)
{
    for (const bool viaStop : { true, false })
    {
        SCOPED_TRACE (viaStop ? "stop()" : "shouldAbort");
        // The fixture resets the server once per test, so the second pass resets it again to clear
        // the first pass's requests and rule.
        server().reset();
        server().addRule (R"({"path": "/gen/stalled/*", "stallAfterBytes": 1000})");

        std::vector<Calls> calls (20);
        std::atomic<bool> abortNow { false };
        // A limit of 4 means only 4 of the 20 requests reach the server. The stall rule then holds
        // them.
        MultiplexedCurl curl (4);
        curl.shouldAbort = [&] { return abortNow.load(); };

        for (int i = 0; i < 20; ++i)
            curl.addTransfer (juce::URL (url ("/gen/stalled/" + juce::String (100000 + i))), recordInto (calls[(size_t) i]));

        double returnedAt = 0;
        // performAll blocks, so it runs on its own thread while this thread stops it.
        std::thread runner ([&]
        {
            curl.performAll();
            returnedAt = juce::Time::getMillisecondCounterHiRes();
        });

        // The server holds four requests: the run is waiting for their answers.
        ASSERT_TRUE (waitUntil ([&] { return server().requests ("/gen/stalled/").size() == 4; }));

        const auto stoppedAt = juce::Time::getMillisecondCounterHiRes();

        if (viaStop)
        {
            curl.stop();
        }
        else
        {
            // The flag is set before wakeUp, so the woken run finds shouldAbort true.
            abortNow = true;
            curl.wakeUp();
        }

        runner.join();
        // The run must return within 100 ms of being stopped.
        EXPECT_LT (returnedAt - stoppedAt, 100.0);

        for (auto& c : calls)
        {
            // A stopped run makes no final callbacks and no retry notices, even for the 16
            // transfers never started.
            EXPECT_EQ (c.finals, 0);
            EXPECT_EQ (c.retries, 0);
        }

        // No queued transfer is sent after the stop.
        EXPECT_EQ (server().requests ("/gen/stalled/").size(), 4);
    }
}

TEST_F (MultiplexedCurlTest, EmptyRunReportsZeroSpeedOnce)
{
    MultiplexedCurl curl (8);
    std::vector<double> speeds;
    // Even with no transfers queued, the run reports progress once, with a speed of 0.
    curl.onProgress = [&] (double s) { speeds.push_back (s); };
    EXPECT_TRUE (curl.performAll());
    ASSERT_EQ (speeds.size(), 1u);
    EXPECT_EQ (speeds[0], 0.0);
}

//==============================================================================
TEST_F (MultiplexedCurlTest, FileSinksWriteBesideTheTargetWithRunningCrc)
{
    // TemporaryFile supplies an unused path, which is made a folder here and removed at the end.
    juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE (folder.createDirectory());

    std::vector<NetServer::Generated> files;
    // About 3 MiB each, with 1000 bytes more per file so that the files differ.
    for (int i = 0; i < 6; ++i)
        files.push_back (server().generated ("sink" + juce::String (i), 3 * 1024 * 1024 + 1000 * i));

    // One file fails once mid-body: its retry starts a fresh temporary file.
    server().addRule (R"({"path": ")" + files[2].path + R"(", "dropAfterBytes": 1500000, "times": 1})");

    std::vector<Calls> calls (files.size());
    MultiplexedCurl curl (8);

    for (size_t i = 0; i < files.size(); ++i)
    {
        // The sub folder is never created by the test. The loads at the end show that the transfer
        // makes it.
        auto target = folder.getChildFile ("sub/file" + juce::String ((int) i) + ".bin");
        auto record = recordInto (calls[i], true);
        curl.addTransferToFile (juce::URL (files[i].url), target, [record] (MultiplexedCurl::Transfer& t)
        {
            // A file transfer hands over no data in memory.
            EXPECT_TRUE (t.data.empty());

            if (! t.finished && t.bytesReceived > 0)
            {
                // While bytes are arriving, the sink sits in the target's folder and the target
                // itself does not exist yet.
                EXPECT_TRUE (t.sinkFile.getParentDirectory() == t.targetFile.getParentDirectory());
                EXPECT_FALSE (t.targetFile.exists());
            }

            record (t);
        });
    }

    curl.performAll();

    for (size_t i = 0; i < files.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_TRUE (calls[i].ok);
        EXPECT_EQ (calls[i].crc, files[i].crc);

        juce::MemoryBlock written;
        ASSERT_TRUE (folder.getChildFile ("sub/file" + juce::String ((int) i) + ".bin").loadFileAsData (written));
        EXPECT_EQ ((juce::int64) written.getSize(), files[i].size);
        EXPECT_EQ (crc32c (written.getData(), written.getSize()), files[i].crc);
    }

    // The single drop of file 2 gives exactly one retry notice.
    EXPECT_EQ (calls[2].retries, 1);
    // Only the six targets are left: no temporary files.
    EXPECT_EQ (folder.getChildFile ("sub").findChildFiles (juce::File::findFiles, false, "*").size(), 6);
    folder.deleteRecursively();
}

TEST_F (MultiplexedCurlTest, UncommittedOrFailedSinksLeaveNothingBehind)
{
    juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE (folder.createDirectory());

    const auto corrupted = server().generated ("corrupt", 200000);
    // Four bytes at offset 1000 are changed, so the size stays right while the crc differs.
    server().addRule (R"({"path": ")" + corrupted.path + R"(", "corrupt": [{"offset": 1000, "length": 4}]})");
    server().addRule (R"({"path": "/gen/gone/*", "status": 404})");

    Calls corruptCalls, goneCalls;
    MultiplexedCurl curl (8);
    // Every HTTP error is vetoed, so the 404 ends after one attempt.
    curl.onHttpError = [] (int) { return true; };

    // The caller only moves a file into place when its checksum is right.
    curl.addTransferToFile (juce::URL (corrupted.url), folder.getChildFile ("c.bin"), [&] (MultiplexedCurl::Transfer& t)
    {
        recordInto (corruptCalls) (t);
        // Commits only when the crc matches, which the corrupted body never does.
        if (t.finished && t.ok && t.crc == corrupted.crc)
            t.commitFileSink();
    });
    curl.addTransferToFile (juce::URL (url ("/gen/gone/10")), folder.getChildFile ("g.bin"), recordInto (goneCalls, true));
    curl.performAll();

    EXPECT_TRUE (corruptCalls.ok);
    EXPECT_EQ (corruptCalls.size, corrupted.size);
    EXPECT_NE (corruptCalls.crc, corrupted.crc);
    EXPECT_FALSE (goneCalls.ok);
    EXPECT_EQ (goneCalls.attempts, 1);
    // Neither target nor any sink remains, so an uncommitted sink and a failed sink are both
    // removed.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, "*").size(), 0);
    folder.deleteRecursively();
}

TEST_F (MultiplexedCurlTest, TransferThatCannotStartStillGetsItsFinalCallback)
{
    juce::TemporaryFile blocker;
    // A plain file at this path means no folder can be created under it for the target.
    ASSERT_TRUE (blocker.getFile().replaceWithText ("a file where a folder should be"));

    Calls failed, fine;
    MultiplexedCurl curl (8);
    curl.addTransferToFile (juce::URL (url ("/gen/x/10")), blocker.getFile().getChildFile ("t.bin"), recordInto (failed));
    curl.addTransfer (juce::URL (url ("/gen/y/10")), recordInto (fine));
    curl.performAll();

    EXPECT_EQ (failed.finals, 1);
    EXPECT_FALSE (failed.ok);
    // The transfer ends before any request: the error comes from creating the file, and the server
    // log for it stays empty.
    EXPECT_TRUE (failed.error.startsWith ("Could not create"));
    EXPECT_EQ (fine.finals, 1);
    EXPECT_TRUE (fine.ok);
    EXPECT_EQ (server().requests ("/gen/x").size(), 0);
}

TEST_F (MultiplexedCurlTest, TransfersThatEndInTheFirstStepStillLetTheOthersRunAndAllGetTheirFinalCallbacks)
{
    // A transfer refused by libcurl itself (a plain http address) ends in the
    // run's very first step, as a small body over an open connection may on
    // a slow machine; the transfers queued behind it, and a file whose body
    // is still on its way to the disk, must still run and be told.
    const auto folder = juce::File::createTempFile ("first-step");
    ASSERT_TRUE (folder.createDirectory());

    // Runs with a limit of one stream and with eight, so the refused transfer either blocks the
    // queue or shares the first step with the others.
    for (const int streams : { 1, 8 })
    {
        SCOPED_TRACE (streams);
        Calls refused, queued, toFile;
        MultiplexedCurl curl (streams);
        curl.maxAttempts = 1;
        curl.addTransfer (juce::URL ("http://127.0.0.1:1/refused"), recordInto (refused));
        curl.addTransfer (juce::URL (url ("/gen/q/100")), recordInto (queued));
        curl.addTransferToFile (juce::URL (url ("/gen/f/100")), folder.getChildFile ("f" + juce::String (streams) + ".bin"),
                                recordInto (toFile, true));
        curl.performAll();

        EXPECT_EQ (refused.finals, 1);
        EXPECT_FALSE (refused.ok);
        EXPECT_EQ (queued.finals, 1);
        EXPECT_TRUE (queued.ok);
        EXPECT_EQ (toFile.finals, 1);
        EXPECT_TRUE (toFile.ok);
        // The committed target holds all 100 bytes.
        EXPECT_EQ (folder.getChildFile ("f" + juce::String (streams) + ".bin").getSize(), 100);
    }
    folder.deleteRecursively();
}

TEST_F (MultiplexedCurlTest, WritesThatFailOnTheWriterThreadsFailTheirTransfersAndLeaveNothing)
{
    juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE (folder.createDirectory());

    std::vector<NetServer::Generated> files;
    for (int i = 0; i < 4; ++i)
        files.push_back (server().generated ("full" + juce::String (i), 2 * 1024 * 1024 + i));
    // This body is kept in memory, so the size limit does not touch it.
    const auto small = server().generated ("fullmem", 300000);

    std::vector<Calls> calls (files.size());
    Calls inMemory;
    MultiplexedCurl curl (8);
    curl.maxAttempts = 2;

    for (size_t i = 0; i < files.size(); ++i)
        curl.addTransferToFile (juce::URL (files[i].url), folder.getChildFile ("f" + juce::String ((int) i)),
                                recordInto (calls[i], true));
    curl.addTransfer (juce::URL (small.url), recordInto (inMemory));

    {
        // No file may grow past 1 MiB: the disk is full half-way through every body.
        const ScopedFileSizeLimit limit (1024 * 1024);
        curl.performAll();
    }

    for (auto& c : calls)
    {
        EXPECT_EQ (c.finals, 1);
        EXPECT_FALSE (c.ok);
        EXPECT_EQ (c.attempts, 2);
        // Each file transfer fails twice with libcurl's write-error text, once per attempt allowed
        // by maxAttempts 2.
        EXPECT_EQ (c.error, juce::String (curl_easy_strerror (CURLE_WRITE_ERROR)));
    }

    EXPECT_TRUE (inMemory.ok);
    EXPECT_EQ (inMemory.crc, small.crc);
    // The failed sinks are removed, so nothing is left on disk.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, "*").size(), 0);
    folder.deleteRecursively();
}

TEST_F (MultiplexedCurlTest, LongTargetNamesGetTemporaryFilesThatFitAndNamesThatCannotFitSaySo)
{
    juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE (folder.createDirectory());

    // A folder so deep that no temporary file fits beside a file in it, though
    // the file's own path (4095 bytes) does.
    auto deep = folder;
    // Path length in UTF-8 bytes, which is what the limits here are measured in.
    const auto bytes = [] (const juce::File& f) { return (int) f.getFullPathName().getNumBytesAsUTF8(); };
    // Adds 200-byte folders while one more, with its separator, still fits below 4088 bytes, which
    // is 4095 minus "/x.bin" minus one separator.
    while (bytes (deep) + 201 < 4095 - 6 - 1)
        deep = deep.getChildFile (juce::String::repeatedString ("d", 200));
    // The last folder takes the remaining bytes. Its name is 1–201 bytes long, so deep ends at
    // 4089 bytes and deep/x.bin at 4095.
    deep = deep.getChildFile (juce::String::repeatedString ("e", 4095 - 6 - 1 - bytes (deep)));
    ASSERT_EQ (bytes (deep.getChildFile ("x.bin")), 4095);
    ASSERT_TRUE (platform::makeFolder (deep).wasOk());

    struct Case { const char* what; juce::File target; bool fits; };
    const Case cases[] = {
        { "a name of 255 bytes", folder.getChildFile (juce::String::repeatedString ("n", 251) + ".bin"), true },
        { "255 bytes, two-byte characters cut between", // the name's start that fits is 231 bytes, not 232
          folder.getChildFile ("a" + juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 125) + ".bin"), true },
        { "a path of 4095 bytes with no room for a temporary file", deep.getChildFile ("x.bin"), false },
        { "a folder name of 256 bytes", folder.getChildFile (juce::String::repeatedString ("f", 256)).getChildFile ("y.bin"), false },
    };

    const auto body = server().generated ("longnames", 300000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Set from the callbacks of this case's single transfer.
        bool ok = false, nameTooLong = false, committed = false;
        int attempts = 0;
        juce::String sinkName;
        MultiplexedCurl curl (8);
        curl.addTransferToFile (juce::URL (body.url), c.target, [&] (MultiplexedCurl::Transfer& t)
        {
            // Keeps the name of the last sink a callback showed, for the checks below.
            if (t.sinkFile != juce::File())
                sinkName = t.sinkFile.getFileName();
            if (t.finished)
            {
                ok = t.ok;
                attempts = t.attempts;
                nameTooLong = t.nameTooLong;
                // Short-circuit: commit is tried only for an ok body with the right crc.
                committed = t.ok && t.crc == body.crc && t.commitFileSink();
            }
        });
        curl.performAll();

        EXPECT_EQ (committed, c.fits);
        EXPECT_EQ (nameTooLong, ! c.fits);
        if (! c.fits)
        {
            EXPECT_EQ (attempts, 1) << "a name too long is not tried again";
        }
        if (c.fits)
        {
            // A sink name that fits keeps within 255 bytes, is "." + stem + "." followed by more,
            // and keeps at least 231 bytes of the target's name.
            EXPECT_LE (sinkName.getNumBytesAsUTF8(), 255u);
            EXPECT_TRUE (sinkName.startsWith ("." + Tamsor::partialFileStem (c.target) + "."));
            EXPECT_TRUE (c.target.getFileName().startsWith (Tamsor::partialFileStem (c.target)));
            EXPECT_GE (Tamsor::partialFileStem (c.target).getNumBytesAsUTF8(), 231u);
            EXPECT_EQ (c.target.getSize(), body.size);
        }
        // A target whose name cannot fit must never end ok.
        EXPECT_FALSE (ok && ! c.fits);
    }
    // No sink, which ends in .part, is left in any case.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, "*.part").size(), 0);
    folder.deleteRecursively();
}

TEST_F (MultiplexedCurlTest, AStopMidBodyLeavesNoTemporaryFileOnceTheRunReturns)
{
    juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE (folder.createDirectory());

    // Well past the first blocks handed to the writers, then nothing more.
    server().addRule (R"({"path": "/gen/held/*", "stallAfterBytes": 3000000})");

    MultiplexedCurl curl (4);
    int finals = 0;

    // 8,000,000-byte bodies held at 3,000,000 bytes, so every transfer is stopped mid-body.
    for (int i = 0; i < 4; ++i)
        curl.addTransferToFile (juce::URL (url ("/gen/held/" + juce::String (8000000 + i))),
                                folder.getChildFile ("h" + juce::String (i)),
                                [&] (MultiplexedCurl::Transfer& t) { finals += t.finished ? 1 : 0; });

    std::thread runner ([&] { curl.performAll(); });

    // Waits for all four sink files, which start with "." and end with ".part", and for all four
    // requests.
    ASSERT_TRUE (waitUntil ([&] { return folder.findChildFiles (juce::File::findFiles, false, ".*.part").size() == 4
                                         && server().requests ("/gen/held/").size() == 4; }));
    // Then waits until each sink holds at least two sink blocks, so data has really reached the
    // writers before the stop.
    ASSERT_TRUE (waitUntil ([&]
    {
        for (auto& f : folder.findChildFiles (juce::File::findFiles, false, ".*.part"))
            if (f.getSize() < 2 * (juce::int64) MultiplexedCurl::sinkBlockSize)
                return false;
        return true;
    }));

    curl.stop();
    runner.join();

    // The stop brings no final callbacks, and no file of any kind is left.
    EXPECT_EQ (finals, 0);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, "*").size(), 0);
    folder.deleteRecursively();
}

//==============================================================================
TEST (UrlForLog, DropsQueriesCredentialsAndGeneratedSegments)
{
    // Each pair is an input and its expected log form. Queries, credentials and fragments go. A
    // segment like those in the fourth and fifth cases becomes <redacted>, and everything after it
    // is dropped, while version numbers and ordinary names stay.
    const std::pair<const char*, const char*> cases[] = {
        { "https://h.example/products/urls/3.1.5/windows/12/", "https://h.example/products/urls/3.1.5/windows/12/" },
        { "https://h.example/dl/file.bin?token=abc&x=1",        "https://h.example/dl/file.bin" },
        { "https://user:pw@h.example:8443/a#frag",              "https://h.example:8443/a" },
        { "https://h.example/dl/3f9a1c0e7b2d4a6f8e1c/Varnel Library.zip", "https://h.example/dl/<redacted>" },
        { "https://h.example/d/eyJhbGciOiJIUzI1NiJ9_abc123DEF456ghi789jkl012mno345/f", "https://h.example/d/<redacted>" },
        { "https://h.example/gen/seed/16M/Factory_Library_2024.zip", "https://h.example/gen/seed/16M/Factory_Library_2024.zip" },
        { "https://h.example",                                   "https://h.example" },
    };

    for (auto [in, out] : cases)
        EXPECT_EQ (Tamsor::urlForLog (juce::String (in)), juce::String (out)) << in;
}
