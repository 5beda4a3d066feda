// Downloads the same files from the stand-in server over loopback with
// Tamsor::MultiplexedCurl (8 streams, file sinks) and with the curl tool
// (--parallel --parallel-max 8 --http2), and prints both throughputs, their
// ratio and the peak resident memory of our client.
//
//   bench_transfers                 all scenarios
//   bench_transfers --quick         fewer and smaller files (a smoke run)
//   bench_transfers --huge          only the memory check, with 8 files of 2 GiB (needs 16 GiB of disk)
//
// Each client runs as a child process, so that its peak memory is its own.

#include <modules/Network/MultiplexedCurl.h>
#include <modules/core/Utilities.h>

#include "NetTestSupport.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

using halvane::test::NetServer;

namespace
{
    // One download as the list file gives it: its address, the byte count and CRC-32C it must
    // arrive with, and the file name it is saved under in the output folder.
    struct Item
    {
        juce::String url;
        juce::int64 size = 0;
        juce::uint32 crc = 0;
        juce::String name;
    };

    // Peak resident set of the calling process; on Linux ru_maxrss is in kilobytes. Only runClient
    // calls it, inside the child process, so the figure covers the client alone.
    long peakRssKb()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }

    //==============================================================================
    // The client side: one list, one output folder, eight streams.
    int runClient (const juce::File& list, const juce::File& outDir)
    {
        std::vector<Item> items;

        // Each line holds url, size, crc and name separated by tabs, as writeList writes them; a
        // line without exactly four fields, such as an empty last line, is skipped.
        for (auto& line : juce::StringArray::fromLines (list.loadFileAsString()))
        {
            auto fields = juce::StringArray::fromTokens (line, "\t", {});
            // The CRC is read as a 64-bit number and then narrowed, because writeList prints it
            // widened to int64; a CRC of 4294967295 comes back as 0xFFFFFFFF.
            if (fields.size() == 4)
                items.push_back ({ fields[0], fields[1].getLargeIntValue(), (juce::uint32) fields[2].getLargeIntValue(), fields[3] });
        }

        int failed = 0;
        // The clock starts before the MultiplexedCurl is built, so setting it up counts in the
        // time.
        const auto start = juce::Time::getMillisecondCounterHiRes();

        Tamsor::MultiplexedCurl curl (8);
        curl.maxAttempts = 5;
        curl.userAgent = "halvane/bench";

        for (auto& item : items)
        {
            // The callback can be called before a transfer ends and acts only once finished is
            // set. A transfer counts as failed when it is not ok, its byte count or CRC differs
            // from the list, or committing the file sink fails. commitFileSink runs only when the
            // earlier checks pass, because || stops at the first true term.
            curl.addTransferToFile (juce::URL (item.url), outDir.getChildFile (item.name),
                                    [&failed, &item] (Tamsor::MultiplexedCurl::Transfer& t)
                                    {
                                        if (! t.finished)
                                            return;

                                        if (! t.ok || t.bytesReceived != item.size || t.crc != item.crc || ! t.commitFileSink())
                                            ++failed;
                                    });
        }

        // performAll returns once the transfers are done, so the time and peak memory printed next
        // cover the whole download.
        curl.performAll();
        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
        // The parent finds this line by its "RESULT " prefix and reads the three numbers in this
        // order: milliseconds, peak KiB and the failed count.
        std::printf ("RESULT %.3f %ld %d\n", ms, peakRssKb(), failed);
        return failed == 0 ? 0 : 1;
    }

    //==============================================================================
    struct Run
    {
        // Wall time in ms. It stays 0 when a run could not start or its result could not be read,
        // and mibPerSecond turns that into 0 MiB/s.
        double ms = 0;
        // Filled only by runOurs; curl runs leave it at 0.
        long rssKb = 0;
        // Transfers that went wrong, or -1 when a client could not be started or, for ours, gave
        // no readable result; compare treats any nonzero value as a failure.
        int failed = 0;
        double cpuMs = 0;   // user + system time of the client process
    };

    /** CPU time of every waited-for child so far. */
    double childrenCpuMs()
    {
        // RUSAGE_CHILDREN counts only children that have ended and been waited for, so callers
        // take the difference around a run after its wait.
        rusage usage {};
        getrusage (RUSAGE_CHILDREN, &usage);
        // Seconds and microseconds are summed separately: 1 s of user time and 0 s of system time,
        // plus 600000 and 700000 µs, give 1000 + 1300 = 2300 ms.
        return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
             + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    }

    Run runOurs (const juce::File& self, const juce::File& list, const juce::File& outDir)
    {
        juce::ChildProcess child;
        Run run;
        const auto cpuBefore = childrenCpuMs();

        // The bench starts its own executable with --client, which main sends straight to
        // runClient; environment set in main, such as HALVANE_CA_FILE, passes to the child.
        if (! child.start (juce::StringArray { self.getFullPathName(), "--client", list.getFullPathName(), outDir.getFullPathName() }))
        {
            run.failed = -1;
            return run;
        }

        // Reading all output blocks until the child closes its output, so the wait after it only
        // reaps the process; that wait must come before childrenCpuMs can see the child's time.
        auto output = child.readAllProcessOutput();
        child.waitForProcessToFinish (-1);
        run.cpuMs = childrenCpuMs() - cpuBefore;
        // Only the text after the last "RESULT " is split, so any earlier output of the client is
        // ignored.
        auto fields = juce::StringArray::fromTokens (output.fromLastOccurrenceOf ("RESULT ", false, false).trim(), " ", {});

        if (! output.contains ("RESULT ") || fields.size() < 3)
        {
            std::fprintf (stderr, "client said: %s\n", output.toRawUTF8());
            run.failed = -1;
            return run;
        }

        run.ms = fields[0].getDoubleValue();
        run.rssKb = fields[1].getLargeIntValue();
        run.failed = fields[2].getIntValue();
        return run;
    }

    // Loads the whole file into memory and checks its size and CRC-32C against the list; a missing
    // file fails the load and counts as wrong.
    bool fileIsRight (const Item& item, const juce::File& outDir)
    {
        juce::MemoryBlock data;
        return outDir.getChildFile (item.name).loadFileAsData (data) && (juce::int64) data.getSize() == item.size
            && crc32c (data.getData(), data.getSize()) == item.crc;
    }

    /** One curl --parallel run over items; returns false when curl could not be started. */
    bool curlOnce (const std::vector<const Item*>& items, const juce::String& caFile, const juce::File& outDir,
                   const juce::File& config)
    {
        // Each item becomes a url/output pair in a curl config file, so thousands of addresses
        // need not fit on one command line.
        juce::String text;
        for (auto* item : items)
            text << "url = \"" << item->url << "\"\noutput = \"" << outDir.getChildFile (item->name).getFullPathName() << "\"\n";
        config.replaceWithText (text);

        juce::ChildProcess child;

        if (! child.start (juce::StringArray { "curl", "--silent", "--show-error", "--no-progress-meter", "--fail",
                                               "--parallel", "--parallel-max", "8", "--http2", "--cacert", caFile,
                                               "--config", config.getFullPathName() }))
            return false;

        // curl's exit status is not looked at; whether each transfer worked is judged afterwards
        // from the files themselves.
        child.readAllProcessOutput();
        child.waitForProcessToFinish (-1);
        return true;
    }

    /** curl --parallel over all items; transfers that curl gives up on (the stand-in
        ends an HTTP/2 connection now and then) are fetched again by a further run,
        inside the timing, as MultiplexedCurl retries them inside its run. */
    Run runCurlTool (const std::vector<Item>& items, const juce::String& caFile, const juce::File& outDir,
                     const juce::File& config, int& refetched)
    {
        Run run;
        const auto cpuBefore = childrenCpuMs();
        const auto start = juce::Time::getMillisecondCounterHiRes();

        // Pointers into items, so each round's list can shrink to the ones still wrong without
        // copying them.
        std::vector<const Item*> todo;
        for (auto& item : items)
            todo.push_back (&item);

        // At most five curl runs; each one fetches only the files that the previous check found
        // wrong or missing.
        for (int round = 0; round < 5 && ! todo.empty(); ++round)
        {
            if (! curlOnce (todo, caFile, outDir, config))
            {
                run.failed = -1;
                return run;
            }

            std::vector<const Item*> missing;
            for (auto* item : todo)
                if (! fileIsRight (*item, outDir))
                    missing.push_back (item);

            // refetched is shared by every run of one comparison, so it adds up the transfers that
            // needed a further round: 3 wrong after the first round and 1 after the second adds 4.
            if (round > 0 || ! missing.empty())
                refetched += (int) missing.size();

            todo = std::move (missing);
        }

        run.ms = juce::Time::getMillisecondCounterHiRes() - start;
        run.cpuMs = childrenCpuMs() - cpuBefore;
        // Whatever is still wrong after five rounds counts as failed.
        run.failed = (int) todo.size();
        return run;
    }

    std::vector<Item> makeItems (NetServer& server, const juce::String& seed, int count, juce::int64 size)
    {
        std::vector<Item> items;
        // The server is asked for one generated file; every item reuses its size and CRC and only
        // swaps the last part of its address for the item's own name.
        const auto facts = server.generated (seed, size, "f.bin");
        const auto base = facts.url.upToLastOccurrenceOf ("/", true, false);

        for (int i = 0; i < count; ++i)
        {
            // Names are zero-padded to five digits, f00000.bin to f03999.bin for 4000 files.
            const auto name = "f" + juce::String (i).paddedLeft ('0', 5) + ".bin";
            items.push_back ({ base + name, facts.size, facts.crc, name });
        }

        return items;
    }

    void writeList (const std::vector<Item>& items, const juce::File& list)
    {
        juce::String text;
        // The CRC is widened to int64 before printing so it is written without a sign; runClient
        // reads it back the same way.
        for (auto& item : items)
            text << item.url << "\t" << item.size << "\t" << (juce::int64) item.crc << "\t" << item.name << "\n";
        list.replaceWithText (text);
    }

    // 1024 MiB in 2000 ms gives 1024 / 2 = 512 MiB/s; a zero time, as a failed run leaves it,
    // gives 0 instead of dividing by zero.
    double mibPerSecond (juce::int64 bytes, double ms) { return ms > 0 ? (double) bytes / (1024.0 * 1024.0) / (ms / 1000.0) : 0; }

    bool compare (NetServer& server, const juce::File& self, const juce::File& work, const char* title,
                  const juce::String& seed, int count, juce::int64 size, int rounds)
    {
        const auto items = makeItems (server, seed, count, size);
        const auto list = work.getChildFile (seed + ".list");
        writeList (items, list);
        // 64 files of 16 MiB make 1 GiB; 4000 files of 32 KiB make 125 MiB.
        const auto bytes = (juce::int64) count * size;

        Run bestOurs, bestCurl;
        bool ok = true;
        int refetched = 0;

        for (int round = 0; round < rounds; ++round)
        {
            for (int which = 0; which < 2; ++which)
            {
                // The output folder is emptied before every run, so files left by the other client
                // cannot pass as downloaded.
                const auto out = work.getChildFile ("out");
                out.deleteRecursively();
                out.createDirectory();

                // Alternate who goes first, so neither always meets a warmer server.
                const bool oursNow = (round + which) % 2 == 0;
                // Round 0 runs ours first and curl second, round 1 the other way round, and so on.
                const auto run = oursNow ? runOurs (self, list, out)
                                         : runCurlTool (items, server.caFile(), out, work.getChildFile ("curl.config"), refetched);
                auto& best = oursNow ? bestOurs : bestCurl;

                if (run.failed != 0)
                {
                    std::printf ("  %s: %d failed transfers\n", oursNow ? "MultiplexedCurl" : "curl", run.failed);
                    ok = false;
                }

                // Only the fastest run of each client is kept for the report; a best.ms of 0 means
                // none has been kept yet.
                if (best.ms == 0 || run.ms < best.ms)
                    best = run;
            }
        }

        const auto ours = mibPerSecond (bytes, bestOurs.ms);
        const auto theirs = mibPerSecond (bytes, bestCurl.ms);
        std::printf ("%s (%d x %s, best of %d)\n", title, count, juce::File::descriptionOfSizeInBytes (size).toRawUTF8(), rounds);
        std::printf ("  MultiplexedCurl: %8.1f MiB/s  %7.0f ms  %6.0f files/s  client CPU %6.0f ms  peak RSS %ld KiB\n",
                     ours, bestOurs.ms, count / (bestOurs.ms / 1000.0), bestOurs.cpuMs, bestOurs.rssKb);
        std::printf ("  curl --parallel: %8.1f MiB/s  %7.0f ms  %6.0f files/s  client CPU %6.0f ms\n",
                     theirs, bestCurl.ms, count / (bestCurl.ms / 1000.0), bestCurl.cpuMs);
        if (refetched > 0)
            std::printf ("  (curl lost %d transfers in %d runs to ended connections; fetched again within its time)\n",
                         refetched, rounds);
        // The ratio is of throughputs, so a value above 1 means MultiplexedCurl moved the bytes
        // faster; it prints 0 when curl's throughput is 0.
        std::printf ("  ratio (ours / curl): %.2f\n", theirs > 0 ? ours / theirs : 0.0);
        // Flushed so each section shows before the next, longer scenario starts.
        std::fflush (stdout);
        return ok;
    }

    // Downloads 8 files of the given size into a fresh folder in one client run and reports its
    // peak resident memory; the folder is removed afterwards so its disk space is free for the
    // next check.
    bool memory (NetServer& server, const juce::File& self, const juce::File& work, juce::int64 size)
    {
        const auto items = makeItems (server, "rss" + juce::String (size), 8, size);
        const auto list = work.getChildFile ("rss.list");
        writeList (items, list);
        const auto out = work.getChildFile ("out");
        out.deleteRecursively();
        out.createDirectory();

        const auto run = runOurs (self, list, out);
        std::printf ("  8 x %-8s peak RSS %6ld KiB  (%.1f MiB/s)%s\n", juce::File::descriptionOfSizeInBytes (size).toRawUTF8(),
                     run.rssKb, mibPerSecond (8 * size, run.ms), run.failed != 0 ? "  FAILED" : "");
        std::fflush (stdout);
        out.deleteRecursively();
        return run.failed == 0;
    }
}

int main (int argc, char** argv)
{
    // The child mode the bench starts for its own client runs; it needs exactly a list file and an
    // output folder.
    if (argc == 4 && juce::String (argv[1]) == "--client")
        return runClient (juce::File (argv[2]), juce::File (argv[3]));

    // Only the first argument selects a mode; with neither flag all scenarios run at full size.
    const bool quick = argc > 1 && juce::String (argv[1]) == "--quick";
    const bool huge = argc > 1 && juce::String (argv[1]) == "--huge";

    auto& server = NetServer::get();
    // Set before any child starts, so client runs pick up the server's CA file.
    setenv ("HALVANE_CA_FILE", server.caFile().toRawUTF8(), 1);

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // A fresh folder under the temporary folder, removed before each normal return.
    const auto work = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bench-transfers", {});
    work.createDirectory();

    std::printf ("%s against curl %s over loopback HTTP/2 (TLS, verification on)\n\n",
                 Tamsor::getCurlVersion().toRawUTF8(), "command-line tool");

    bool ok = true;

    if (huge)
    {
        std::printf ("peak resident memory of MultiplexedCurl with file sinks\n");
        // 8 files of 2 GiB, 16 GiB on disk in all.
        ok &= memory (server, self, work, (juce::int64) 2 * 1024 * 1024 * 1024);
        work.deleteRecursively();
        return ok ? 0 : 1;
    }

    ok &= compare (server, self, work, "(a) large files", "big", quick ? 8 : 64, 16 * 1024 * 1024, quick ? 1 : 3);
    ok &= compare (server, self, work, "(b) small files", "small", quick ? 400 : 4000, 32 * 1024, quick ? 1 : 3);

    std::printf ("peak resident memory of MultiplexedCurl with file sinks\n");
    // Two file sizes, so a peak that grew with the file size would show between these two lines.
    ok &= memory (server, self, work, 16 * 1024 * 1024);
    ok &= memory (server, self, work, (quick ? 64 : 256) * 1024 * 1024);

    work.deleteRecursively();
    return ok ? 0 : 1;
}
