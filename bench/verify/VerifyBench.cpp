// Deep verification against reading the same files with cat.
//
//   bench_verify [--dir <folder>] [--keep]
//   bench_verify --list <entries>
//
// Writes 2 GiB in 200 files (and one 1 GiB file for the memory check) into a
// fresh folder below <folder> (default: the temporary folder), warms the page
// cache, then times three rounds each of
//   - cat of all 200 files into /dev/null, and
//   - ProductManager::checkProductFiles, deep, on a product listing them
//     (quiet: no progress pacing, so the check runs as fast as it can),
// and prints the best throughput of each and their ratio (aim: 0.7 or more).
// The peak resident memory of the process is reported after verifying the
// 200 files and again after verifying the single large file: it must not
// grow with the file size.
//
// With --list, a product file list of that many entries (the server's shape,
// addresses included) is read instead: the time to parse it, against the
// general JSON parser on the same text, the memory the parsed list holds,
// and a quick verify of the product (its files not on disk yet).

#include "products/ProductManager.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Utilities.h"
#include "modules/Network/ServerLogin.h"
#include "modules/platform/Platform.h"

#include <juce_events/juce_events.h>

#include "products/FileCheck.h"
#include "modules/core/JsonReader.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <unistd.h>
#include <memory>

namespace
{
    // The 200 files hold 2 GiB together; largeFileBytes is the size of the single file used only
    // for the memory check.
    constexpr int fileCount = 200;
    constexpr juce::int64 totalBytes = (juce::int64) 2 << 30;
    constexpr juce::int64 largeFileBytes = (juce::int64) 1 << 30;

    /** Writes size bytes of pseudo-random data; answers their CRC-32C. */
    juce::uint32 writeData (const juce::File& file, juce::int64 size, juce::uint64 seed)
    {
        juce::HeapBlock<juce::uint64> block (1 << 17);   // 1 MiB
        // The seed is spread by a multiply, and 1 is added so seed 0 still gives a nonzero state;
        // the shift-and-xor steps below would keep a zero state at zero.
        juce::uint64 x = seed * 0x9E3779B97F4A7C15ull + 1;
        juce::uint32 crc = 0;

        file.deleteFile();
        juce::FileOutputStream out (file);
        // Each pass refills the whole 1 MiB block with new values and writes at most 1 MiB of it;
        // a file of 10737418 bytes takes ten full MiB and then 251658 bytes of an eleventh block.
        for (juce::int64 left = size; left > 0;)
        {
            for (int i = 0; i < (1 << 17); ++i)
            {
                x ^= x << 13; x ^= x >> 7; x ^= x << 17;
                block[i] = x;
            }
            const auto n = (size_t) std::min<juce::int64> (left, 1 << 20);
            out.write (block.get(), n);
            // The CRC is carried from chunk to chunk, so it is the CRC-32C of the whole file as
            // written.
            crc = crc32c (block.get(), n, crc);
            left -= (juce::int64) n;
        }
        out.flush();
        // A write error ends the whole bench with exit code 1, as the later checks need every file
        // whole.
        if (out.getStatus().failed())
        {
            std::fprintf (stderr, "Cannot write %s\n", file.getFullPathName().toRawUTF8());
            std::exit (1);
        }
        return crc;
    }

    double seconds()   { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

    double runCat (const juce::Array<juce::File>& files)
    {
        // With sh -c, the "sh" after the script fills $0 and the file names become $@, so one cat
        // reads them all and its output goes to /dev/null instead of through a pipe to this
        // process.
        juce::StringArray args { "sh", "-c", "cat \"$@\" > /dev/null", "sh" };
        for (auto& f : files)
            args.add (f.getFullPathName());

        // The time includes starting sh and cat.
        const auto start = seconds();
        juce::ChildProcess cat;
        // Stream flags of 0 keep the child's output away from this process; a failed start, a run
        // over 600000 ms or a nonzero exit ends the bench.
        if (! cat.start (args, 0) || ! cat.waitForProcessToFinish (600000) || cat.getExitCode() != 0)
        {
            std::fprintf (stderr, "cat failed\n");
            std::exit (1);
        }
        return seconds() - start;
    }

    /** VmHWM of this process in MiB, from the proc file system. */
    double peakResidentMiB()
    {
        // VmHWM is given in kB, so dividing by 1024 gives MiB: "VmHWM: 51200 kB" gives 50.
        const auto status = juce::File ("/proc/self/status").loadFileAsString();
        const auto line = status.fromFirstOccurrenceOf ("VmHWM:", false, false).upToFirstOccurrenceOf ("\n", false, false);
        return line.trim().getDoubleValue() / 1024.0;
    }

    // Writing 5 to clear_refs resets the peak resident figure to the current resident size, so the
    // next peakResidentMiB reads the peak since this call.
    void resetPeakResident()
    {
        // Written in place (a proc file cannot be replaced through a temporary one).
        std::ofstream ("/proc/self/clear_refs") << "5";
    }

    // Builds a file list entry with the name under "$bench$/", plus the size and the CRC that
    // writeData returned; checkProductFiles compares the files on disk against these.
    product::Filesystem::File entryFor (const juce::String& name, juce::int64 size, juce::uint32 crc)
    {
        product::Filesystem::File f;
        f.name = ("$bench$/" + name).toStdString();
        f.size = size;
        f.crc32c = crc;
        return f;
    }
}

namespace
{
    /** Resident memory of this process in MiB, after handing freed memory back. */
    double residentMiB()
    {
        ::malloc_trim (0);
        const auto statm = juce::File ("/proc/self/statm").loadFileAsString();
        // The second field of statm is the resident page count; 25600 pages of 4096 bytes make 100
        // MiB.
        const auto pages = juce::StringArray::fromTokens (statm, " ", {})[1].getLargeIntValue();
        return (double) pages * (double) ::sysconf (_SC_PAGESIZE) / (1 << 20);
    }

    /** A list of n entries as the server sends one. */
    juce::String makeList (int n)
    {
        juce::MemoryOutputStream out;
        // total_length is n × 150000, so 15000000 for 100 entries.
        out << "{\n  \"total_length\": " << (juce::int64) n * 150000 << ",\n  \"files\": [\n";
        for (int i = 0; i < n; ++i)
        {
            // Entries are grouped 1000 to a folder: entry 1234 lands in "Bench Expansion 001" as
            // "Sample 001234".
            const auto folder = "Bench Expansion " + juce::String (i / 1000).paddedLeft ('0', 3);
            // Sizes run from 100000 to 199999, and the CRC is i times a constant, kept to 32 bits;
            // every entry carries the same MTIME text.
            out << "    {\n      \"NAME\": \"$bench$/Samples/" << folder << "/" << folder << " Sample " << juce::String (i).paddedLeft ('0', 6)
                << ".vrs\",\n      \"SIZE\": " << 100000 + (i % 100000) << ",\n      \"CRC32C\": " << (juce::int64) (juce::uint32) (i * 2654435761u)
                << ",\n      \"MTIME\": \"2024-06-01T12:00:00Z\"\n    }" << (i + 1 < n ? ",\n" : "\n");
        }
        out << "  ],\n  \"urls\": {\n";
        // The urls object holds one address per entry, keyed by that entry's CRC value written as
        // a signed int.
        for (int i = 0; i < n; ++i)
            out << "    \"" << (int) (juce::uint32) (i * 2654435761u) << "\": \"https://127.0.0.1:9/dl/0123456789abcdef/1/" << i
                << "/Sample%20" << i << ".vrs\"" << (i + 1 < n ? ",\n" : "\n");
        out << "  }\n}\n";
        return out.toString();
    }

    int listMode (int entries)
    {
        const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("halvane-list-bench", "");
        root.createDirectory();
        // The program's folders are pointed into the temporary root before the manager is built,
        // so its settings and data land there and are removed with the root.
        for (auto v : { "HALVANE_APPDATA", "HALVANE_PUBLIC_DOCUMENTS", "HALVANE_PROGRAM_DATA" })
            ::setenv (v, root.getChildFile (v).getFullPathName().toRawUTF8(), 1);
        ::setenv ("HALVANE_DRIVES", root.getFullPathName().toRawUTF8(), 1);
        // Created before any of the program's objects and deleted last, after
        // DeletedAtShutdown::deleteAll.
        juce::MessageManager::getInstance();

        const auto text = makeList (entries);
        std::printf ("file list: %d entries, %.1f MiB of text\n", entries, (double) text.getNumBytesAsUTF8() / (1 << 20));

        // The baseline: the general parser on the same text.
        double general = 0;
        {
            // The baseline covers both the general JSON parse and turning its result into a file
            // list, the two steps readFileList does in one.
            const auto start = seconds();
            juce::var parsed;
            Tamsor::parseJson (text, parsed);
            const auto list = product::parseFileList (parsed);
            general = seconds() - start;
            // A differing count is only reported; it does not change the exit code.
            if (list.files.size() != (size_t) entries)
                std::fprintf (stderr, "general parser read %d entries\n", (int) list.files.size());
        }

        int exitCode = 0;
        {
            auto settings = std::make_unique<Tamsor::JsonFile> (platform::dataFolder().getChildFile ("settings.json"));
            auto login = std::make_unique<Tamsor::ServerLogin> (platform::dataFolder(), "halvane", "https://127.0.0.1:9");
            auto manager = std::make_unique<ProductManager> (*login, *settings);
            manager->setLibraryFolder ("Bench", root.getChildFile ("library"), false);

            // Resident memory is taken after the manager is built, so held counts only what the
            // parsed list adds.
            const auto before = residentMiB();
            resetPeakResident();
            const auto peakBefore = peakResidentMiB();

            auto start = seconds();
            auto parsed = juce::Result::ok();
            auto list = product::readFileList (text, parsed);
            const auto parseTime = seconds() - start;
            // The peak was reset just before parsing, so this is how far it rose while parsing,
            // above the memory already in use, which includes the text.
            const auto peakParse = peakResidentMiB() - peakBefore;

            product::Instance p;
            p.id = 1;
            p.family = "Bench";
            p.displayName = "Bench";
            p.files = std::move (list.files);
            p.urls = std::move (list.urls);
            p.totalLength = list.totalLength;
            // files and urls are moved into the product, so the memory measured next is the list
            // as the manager holds it, not a copy beside it.
            auto& product = manager->addProduct (std::move (p));
            const auto held = residentMiB() - before;

            if (parsed.failed() || product.files.size() != (size_t) entries || product.urls.size() != (size_t) entries)
            {
                std::fprintf (stderr, "the list was not read whole (%d files, %d addresses)\n",
                              (int) product.files.size(), (int) product.urls.size());
                exitCode = 1;
            }

            start = seconds();
            // The files are not on disk, so a correct check finds none intact; any intact file
            // sets exit code 1.
            const auto totals = manager->checkProductFiles (product, false, true, {});
            const auto verifyTime = seconds() - start;
            const auto afterVerify = residentMiB() - before;
            if (totals.filesIntact != 0)
                exitCode = 1;

            // A parse of 0.2 s against 0.8 s for the general parser prints ratio 0.25.
            std::printf ("parse: %.3f s (general JSON parser: %.3f s, ratio %.2f; aim: under 0.5 s)\n",
                         parseTime, general, parseTime / general);
            // 30 MiB held for 100000 entries prints about 315 bytes an entry.
            std::printf ("memory held by the parsed list: %.1f MiB (%.0f bytes an entry; aim: under 40 MiB)\n",
                         held, held * (1 << 20) / entries);
            std::printf ("memory while parsing, above the text: %.1f MiB at most\n", peakParse);
            std::printf ("quick verify (files not on disk): %.3f s\n", verifyTime);
            std::printf ("memory held after the quick verify: %.1f MiB\n", afterVerify);

            // The manager is destroyed explicitly while the login and settings it was built on
            // still exist.
            manager.reset();
        }

        root.deleteRecursively();
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
        return exitCode;
    }
}

int main (int argc, char** argv)
{
    // --list is looked for anywhere and wins over every other option; the entry count comes from
    // the argument after it.
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--list")
            return listMode (juce::String (argv[i + 1]).getIntValue());

    juce::File base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    bool keep = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        // --dir is taken relative to the working directory; a fresh folder is then made below it.
        if (a == "--dir" && i + 1 < argc)
            base = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (a == "--keep")
            keep = true;
    }

    // getNonexistentChildFile picks a new name, so the folder of an earlier run is never reused.
    const auto root = base.getNonexistentChildFile ("halvane-verify-bench", "");
    const auto library = root.getChildFile ("library");
    library.createDirectory();

    // Keep the program's own folders inside the bench folder.
    for (auto v : { "HALVANE_APPDATA", "HALVANE_PUBLIC_DOCUMENTS", "HALVANE_PROGRAM_DATA" })
        ::setenv (v, root.getChildFile (v).getFullPathName().toRawUTF8(), 1);
    ::setenv ("HALVANE_DRIVES", root.getFullPathName().toRawUTF8(), 1);

    // Created before the program's objects and deleted at the very end, after
    // DeletedAtShutdown::deleteAll.
    juce::MessageManager::getInstance();

    std::printf ("Writing %d files, %.2f GiB, and one of %.2f GiB into %s\n", fileCount,
                 (double) totalBytes / (1 << 30), (double) largeFileBytes / (1 << 30), root.getFullPathName().toRawUTF8());

    product::Instance p;
    p.id = 1;
    p.family = "Bench";
    p.displayName = "Bench";
    p.totalLength = totalBytes;

    juce::Array<juce::File> files;
    juce::int64 written = 0;
    for (int i = 0; i < fileCount; ++i)
    {
        // 2 GiB / 200 is 10737418 bytes with integer division; the last file takes the rest,
        // 2147483648 − 199 × 10737418 = 10737466 bytes, so the sizes add up to totalBytes exactly.
        const auto size = i < fileCount - 1 ? totalBytes / fileCount : totalBytes - written;
        const auto name = "Samples/part" + juce::String (i).paddedLeft ('0', 3) + ".bin";
        const auto file = library.getChildFile (name);
        file.getParentDirectory().createDirectory();
        // Each file is seeded with its index, so no two files hold the same data; the CRC returned
        // by writeData goes into its entry.
        p.files.push_back (entryFor (name, size, writeData (file, size, (juce::uint64) i)));
        files.add (file);
        written += size;
    }

    product::Instance large;
    large.id = 2;
    large.family = "Bench";
    large.displayName = "Bench large";
    large.totalLength = largeFileBytes;
    const auto largeFile = library.getChildFile ("Large/one.bin");
    largeFile.getParentDirectory().createDirectory();
    // The large file is a product of its own so that it can be checked alone for the memory
    // figure.
    large.files.push_back (entryFor ("Large/one.bin", largeFileBytes, writeData (largeFile, largeFileBytes, 999)));

    int exitCode = 0;
    {
        auto settings = std::make_unique<Tamsor::JsonFile> (platform::dataFolder().getChildFile ("settings.json"));
        auto login = std::make_unique<Tamsor::ServerLogin> (platform::dataFolder(), "halvane", "https://127.0.0.1:9");
        auto manager = std::make_unique<ProductManager> (*login, *settings);
        manager->setLibraryFolder ("Bench", library, false);

        // addProduct returns a reference to the product as the manager holds it, and the checks
        // below use that reference.
        auto& product = manager->addProduct (std::move (p));
        auto& largeProduct = manager->addProduct (std::move (large));

        // One untimed cat and one untimed deep check come first, so every timed round starts with
        // the files in the page cache.
        runCat (files);   // warm the page cache
        manager->checkProductFiles (product, true, true, {});

        double bestCat = 1e9, bestVerify = 1e9;
        for (int round = 1; round <= 3; ++round)
        {
            // cat and the check alternate within each round, and the best time of three is kept
            // for each.
            const auto catTime = runCat (files);

            const auto start = seconds();
            const auto totals = manager->checkProductFiles (product, true, true, {});
            const auto verifyTime = seconds() - start;

            // All 200 files and all 2 GiB must be found intact in every round; if not, the exit
            // code becomes 1 but the rounds go on.
            if (totals.filesIntact != fileCount || totals.bytesIntact != totalBytes)
            {
                std::fprintf (stderr, "Verification failed: %d files intact\n", totals.filesIntact);
                exitCode = 1;
            }

            std::printf ("round %d: cat %.3f s, deep verify %.3f s\n", round, catTime, verifyTime);
            bestCat = std::min (bestCat, catTime);
            bestVerify = std::min (bestVerify, verifyTime);
        }

        const auto gib = (double) totalBytes / (1 << 30);
        std::printf ("cat to /dev/null:  %.2f GiB/s\n", gib / bestCat);
        std::printf ("deep verification: %.2f GiB/s\n", gib / bestVerify);
        // Dividing cat's best time by the check's gives the check's throughput over cat's: cat in
        // 1.0 s and the check in 1.25 s give 0.80.
        std::printf ("ratio (verify / cat): %.2f (aim: 0.70 or more)\n", bestCat / bestVerify);

        // Reset just before this check, so the peak covers it and not the writing of the data or
        // the earlier rounds.
        resetPeakResident();
        manager->checkProductFiles (product, true, true, {});
        const auto peakSmall = peakResidentMiB();

        // cat runs in a child process, so warming the cache for the large file does not raise this
        // process's peak.
        runCat ({ largeFile });
        resetPeakResident();
        const auto largeTotals = manager->checkProductFiles (largeProduct, true, true, {});
        const auto peakLarge = peakResidentMiB();
        if (largeTotals.filesIntact != 1)
        {
            std::fprintf (stderr, "Verification of the large file failed\n");
            exitCode = 1;
        }

        // Each figure is VmHWM since its own reset, so the two can be set side by side.
        std::printf ("peak resident memory while verifying %d files of %.1f MiB: %.1f MiB\n",
                     fileCount, (double) totalBytes / fileCount / (1 << 20), peakSmall);
        std::printf ("peak resident memory while verifying 1 file of %.0f MiB:   %.1f MiB\n",
                     (double) largeFileBytes / (1 << 20), peakLarge);

        manager.reset();
    }

    // With --keep, the written files stay for a later look.
    if (! keep)
        root.deleteRecursively();

    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return exitCode;
}
