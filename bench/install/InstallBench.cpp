// Installs two products from the stand-in server over loopback with the
// download job (file list, checks, up to eight multiplexed transfers, every
// file checked for size and CRC-32C before it is renamed into place, final
// verification) and fetches the same files with the curl command-line tool
// (--parallel --parallel-max 8 --http2, written to disk) in the same run.
// Prints both throughputs, their ratio and the peak resident memory of our
// side.
//
//   bench_install            1 GiB in 64 files, and 4,000 small files
//   bench_install --quick    the same shapes, smaller (a smoke run)
//   bench_install --only big|small [--rounds N]   one shape, N rounds (default 3)
//
// Our side runs as a child process of the bench, so that its peak memory is
// its own; each product is fetched three times by each side, alternating, and the
// best time of each side counts.

#include "DownloadTestSupport.h"
#include "ServedProduct.h"

#include <sys/resource.h>

#include <cstdio>

using namespace halvane::test;

namespace
{
    constexpr int bigId = 950;
    constexpr int smallId = 951;

    struct Shape
    {
        int id;
        const char* label;
        int files;
        juce::int64 bytesEach;   // 0: small files of 4 to 36 KiB
    };

    juce::String catalogueText()
    {
        return makeCatalogue ({ { bigId, "VARNEL", "exp", "Big_Pack", "" }, { smallId, "VARNEL", "exp", "Small_Pack", "" } });
    }

    /** Gives this process the folder layout of the tests below root. */
    struct Sandbox : SandboxTest
    {
        void TestBody() override {}
        using SandboxTest::SetUp;
        using SandboxTest::TearDown;
        using SandboxTest::sandbox;
    };

    long peakRssKb()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }

    //==========================================================================
    // Our side: the product manager in this process downloads one product.
    int runClient (int productId)
    {
        juce::MessageManager::getInstance();
        platform::dataFolder().createDirectory();

        int result = 1;
        {
            Tamsor::ServerLogin login (platform::dataFolder(), "halvane", Tamsor::getProductServerAddress());
            Tamsor::JsonFile settings (platform::dataFolder().getChildFile ("settings.json"));
            ProductManager pm (login, settings);
            pm.setNotifications (false);
            ProductManagerTestAccess::deliverCatalogue (pm, catalogueText());
            pm.getProduct (productId).status = product::Status::notInstalled;

            // What the catalogue's arrival sets off (folder checks, cached
            // lists) is over before the user asks for an install.
            if (! ProductManagerTestAccess::waitForQuiet (pm))
                return 1;

            const auto start = juce::Time::getMillisecondCounterHiRes();
            pm.download (productId, false);
            const bool done = pumpUntil ([&] { return pm.getQueueSize() == 0 && DownloadTestAccess::downloadJobCount (pm) == 0; },
                                         30 * 60 * 1000);
            const auto ms = juce::Time::getMillisecondCounterHiRes() - start;

            const bool installed = done && pm.getProduct (productId).status == product::Status::installed;
            std::printf ("RESULT %.3f %ld %d\n", ms, peakRssKb(), installed ? 0 : 1);
            std::fflush (stdout);
            result = installed ? 0 : 1;
        }

        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
        return result;
    }

    //==========================================================================
    struct Run
    {
        double ms = 0;
        long peakKb = 0;
        bool ok = false;
    };

    Run runOurs (int productId)
    {
        juce::ChildProcess child;
        Run run;
        if (! child.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                               "--client", juce::String (productId) }))
            return run;

        const auto output = child.readAllProcessOutput();
        for (auto& line : juce::StringArray::fromLines (output))
        {
            if (line.startsWith ("RESULT "))
            {
                auto fields = juce::StringArray::fromTokens (line, " ", {});
                run.ms = fields[1].getDoubleValue();
                run.peakKb = fields[2].getLargeIntValue();
                run.ok = fields[3] == "0";
            }
        }
        if (! run.ok)
            std::fprintf (stderr, "our side failed:\n%s\n", output.toRawUTF8());
        return run;
    }

    juce::File curlTarget (const ServedFile& f, const juce::File& outFolder)
    {
        return outFolder.getChildFile (f.name.fromFirstOccurrenceOf ("/", false, false));
    }

    /** One curl --parallel run over the files not yet on disk in full. */
    bool curlOnce (const ProductServer& server, const std::vector<const ServedFile*>& files, const juce::File& outFolder,
                   const juce::File& config)
    {
        juce::String text;
        for (const auto* f : files)
        {
            text << "url = \"" << juce::String (server.url (f->path.toStdString())) << "\"\n";
            text << "output = \"" << curlTarget (*f, outFolder).getFullPathName() << "\"\n";
        }
        config.replaceWithText (text);

        juce::ChildProcess child;
        if (! child.start (juce::StringArray { "curl", "--parallel", "--parallel-max", "8", "--http2", "--cacert",
                                               juce::String (server.caFile()), "--create-dirs", "--fail", "--silent",
                                               "--show-error", "--config", config.getFullPathName() }))
            return false;

        child.readAllProcessOutput();
        child.waitForProcessToFinish (-1);
        return true;
    }

    /** curl --parallel over all files. Transfers that curl gives up on (the
        stand-in ends an HTTP/2 connection now and then) are fetched again by
        further runs inside the timing, as our side retries them inside its run. */
    Run runCurl (const ProductServer& server, const std::vector<ServedFile>& files, const juce::File& outFolder,
                 const juce::File& config, int& refetched)
    {
        Run run;
        std::vector<const ServedFile*> todo;
        for (const auto& f : files)
            todo.push_back (&f);

        const auto start = juce::Time::getMillisecondCounterHiRes();

        for (int round = 0; round < 5 && ! todo.empty(); ++round)
        {
            if (! curlOnce (server, todo, outFolder, config))
                return run;

            std::vector<const ServedFile*> missing;
            for (const auto* f : todo)
                if (curlTarget (*f, outFolder).getSize() != f->size())
                    missing.push_back (f);

            refetched += (int) missing.size();
            todo = std::move (missing);
        }

        run.ms = juce::Time::getMillisecondCounterHiRes() - start;
        run.ok = todo.empty();
        return run;
    }

    /** The generated files of a shape, placed on the server with their list. */
    std::vector<ServedFile> describe (const ProductServer& server, const Shape& shape)
    {
        std::vector<ServedFile> files;
        juce::Random random (shape.id);

        for (int i = 0; i < shape.files; ++i)
        {
            const auto size = shape.bytesEach > 0 ? shape.bytesEach : (juce::int64) (4096 + random.nextInt (32768));
            const auto seed = juce::String (shape.label) + juce::String (i);
            const auto path = ProductServer::generatedPath (seed.toStdString(), size, "f.bin");
            const auto info = server.fileInfo (path);

            ServedFile f;
            f.name = "$varnel$/" + juce::String (shape.label) + "/d" + juce::String (i % 40) + "/f" + juce::String (i) + ".bin";
            f.path = juce::String (path);
            f.mtime = juce::Time (2024, 0, 1, 0, 0, 0, 0, false).toMilliseconds() + i * 1000;
            f.generatedCrc = info.crc32c;
            f.generatedSize = info.size;
            files.push_back (std::move (f));
        }

        server.putFile (fileListPath (shape.id), makeFileList (server, files).toStdString(), "application/json");
        return files;
    }

    int runBench (bool quick, const juce::String& only, int rounds)
    {
        Sandbox sandbox;
        sandbox.SetUp();
        const juce::File root (juce::String (sandbox.sandbox()));
        const auto drive = root.getChildFile ("drive");
        drive.createDirectory();
        ::setenv ("HALVANE_DRIVES", drive.getFullPathName().toRawUTF8(), 1);

        ProductServer server;
        server.setEnvironment();

        const Shape shapes[] = {
            { bigId, "Big Pack", 64, quick ? (juce::int64) 1 << 20 : (juce::int64) 16 << 20 },
            { smallId, "Small Pack", quick ? 400 : 4000, 0 },
        };

        std::printf ("%-11s %6s %10s %12s %12s %7s %10s\n", "product", "files", "MiB", "curl MB/s", "ours MB/s", "ratio", "peak MiB");

        int status = 0;
        for (const auto& shape : shapes)
        {
            if (only.isNotEmpty() && ! juce::String (shape.label).startsWithIgnoreCase (only))
                continue;

            const auto files = describe (server, shape);
            juce::int64 bytes = 0;
            for (const auto& f : files)
                bytes += f.size();

            const auto curlOut = root.getChildFile ("curl-out");
            const auto config = root.getChildFile ("curl.cfg");
            int refetched = 0;
            const auto ourFolder = drive.getChildFile ("Tamsor");

            Run bestCurl, bestOurs;
            for (int round = 0; round < rounds; ++round)
            {
                curlOut.deleteRecursively();
                const auto c = runCurl (server, files, curlOut, config, refetched);
                curlOut.deleteRecursively();

                ourFolder.deleteRecursively();
                platform::dataFolder().deleteRecursively();
                const auto o = runOurs (shape.id);
                ourFolder.deleteRecursively();

                if (! c.ok || ! o.ok)
                    status = 1;
                if (bestCurl.ms == 0 || c.ms < bestCurl.ms)
                    bestCurl = c;
                if (bestOurs.ms == 0 || o.ms < bestOurs.ms)
                    bestOurs = o;
                bestOurs.peakKb = juce::jmax (bestOurs.peakKb, o.peakKb);
            }

            const auto mbps = [bytes] (double ms) { return ms > 0 ? (double) bytes / 1.0e6 / (ms / 1000.0) : 0.0; };
            std::printf ("%-11s %6d %10.1f %12.1f %12.1f %7.2f %10.1f\n", shape.label, shape.files, (double) bytes / 1048576.0,
                         mbps (bestCurl.ms), mbps (bestOurs.ms), bestOurs.ms > 0 ? bestCurl.ms / bestOurs.ms : 0.0,
                         (double) bestOurs.peakKb / 1024.0);
            if (refetched > 0)
                std::printf ("            (curl gave up on %d transfers; fetched again within its time)\n", refetched);
            std::fflush (stdout);
        }

        sandbox.TearDown();
        return status;
    }
}

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    if (args[0] == "--client")
        return runClient (args[1].getIntValue());

    const auto option = [&] (const char* name) { return args.indexOf (name) >= 0 ? args[args.indexOf (name) + 1] : juce::String(); };
    const auto rounds = option ("--rounds").getIntValue();
    return runBench (args.contains ("--quick"), option ("--only"), rounds > 0 ? rounds : 3);
}
