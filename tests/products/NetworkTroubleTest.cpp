// Network and disk trouble during downloads, against the stand-in server over
// TLS and HTTP/2: the server gone for a while part-way through a queue, a file
// list cut off and then stalled, drives too small for a product (a tmpfs
// of a few kilobytes in a mount namespace of the download child's own), and
// a drive that does not tell letter case apart (vfat).

#include "ServedProduct.h"
#include "ChildOutput.h"

#include "products/FileCheck.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace halvane::test;

namespace
{
    constexpr int firstId = 950;
    constexpr int productCount = 5;

    const juce::String nbsp = juce::String::charToString ((juce::juce_wchar) 0x00a0);

    std::vector<CatalogueProduct> catalogue()
    {
        std::vector<CatalogueProduct> products;
        for (int i = 0; i < productCount; ++i)
            products.push_back ({ firstId + i, "VARNEL", "exp", "Outage_" + juce::String (i), "" });
        return products;
    }

    std::vector<ServedFile> filesOf (int productId, int count, size_t size)
    {
        std::vector<ServedFile> files;
        for (int i = 0; i < count; ++i)
        {
            const auto name = juce::String (productId) + "-" + juce::String (i) + ".bin";
            files.push_back ({ "$varnel$/Outage " + juce::String (productId) + "/" + name, "/dl/" + name,
                               randomContent (size, productId * 100 + i), 0 });
        }
        return files;
    }

    bool sameContent (const juce::File& file, const juce::MemoryBlock& content)
    {
        juce::MemoryBlock onDisk;
        return file.loadFileAsData (onDisk) && onDisk == content;
    }
}

class NetworkTroubleTest : public DownloadsServerTest
{
protected:
    ProductManager& start (const Tamsor::RetryBackoff& backoff)
    {
        return startWith (makeCatalogue (catalogue()), backoff);
    }

    void expectNoFailureLine (const LogCapture& log)
    {
        for (auto& line : log.lines())
            EXPECT_FALSE (line.contains ("(HTTP 200)")) << line;
    }
};

TEST_F (NetworkTroubleTest, AServerOutagePartWayThroughAQueueLosesNoProduct)
{
    // The program's own waits between attempts: the outage is real time.
    auto& pm = start ({});

    std::map<int, std::vector<ServedFile>> served;
    for (int i = 0; i < productCount; ++i)
        served[firstId + i] = filesOf (firstId + i, 6, 96 * 1024);

    const auto serveAll = [&]
    {
        for (auto& [id, files] : served)
            serveProduct (*server, id, files);
    };
    serveAll();
    // Slow enough that the queue is still running when the server goes.
    server->addRule (R"({"path":"/dl/*","rateBps":400000})");

    LogCapture log;
    for (int i = 0; i < productCount; ++i)
    {
        pm.getProduct (firstId + i).status = product::Status::notInstalled;
        pm.download (firstId + i, false);
    }

    // The first product is in place and more are under way: the server goes.
    const auto firstFile = target (served[firstId].back().name);
    ASSERT_TRUE (pumpUntil ([&] { return pm.getProduct (firstId).isIdle() && server->loggedRequests ("/dl/") > 8; }, 60000));
    server->stopServing();

    // Transfers and file lists fail and wait; a few rounds of that pass
    // (at least three failed attempts seen) before the server is back.
    ASSERT_TRUE (pumpUntil ([&] { return log.lines ("Download failed: ").size() + log.lines ("Failed to download: ").size() >= 3; },
                            30000));
    server->startServingAgain();
    serveAll();

    ASSERT_TRUE (waitForDownloads());

    for (auto& [id, files] : served)
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (pm.getProduct (id).status, product::Status::installed);
        for (auto& f : files)
            EXPECT_TRUE (sameContent (target (f.name), f.content)) << f.name;
    }

    EXPECT_EQ (countActions ("flash:failed:"), 0) << actions.messages.joinIntoString ("\n");
    EXPECT_EQ (countActions ("flash:finished:"), productCount);
    EXPECT_EQ (listener.count ("error "), 0) << listener.events.joinIntoString ("\n");
    EXPECT_TRUE (firstFile.existsAsFile());

    // The log says what happened to the transfers the outage cut.
    bool said = false;
    for (auto& line : log.lines())
        said = said || line.contains ("connection refused") || line.contains ("cut off after") || line.contains ("connection lost");
    EXPECT_TRUE (said) << log.lines().joinIntoString ("\n");
    expectNoFailureLine (log);
}

TEST_F (NetworkTroubleTest, AFileListCutOffOnceAndStalledOnceIsAskedForAgain)
{
    auto& pm = start ({ 20, 100, 0.25 });
    const auto files = filesOf (firstId, 3, 4096);
    serveProduct (*server, firstId, files);

    // The newest rule applies first: cut after a few bytes, then stalled
    // (the low-speed limit ends that after 10 s), then the whole list.
    const auto list = fileListPath (firstId);
    server->addRule (R"({"path":")" + list + R"(","stall":true,"times":1})");
    server->addRule (R"({"path":")" + list + R"(","dropAfterBytes":40,"times":1})");

    LogCapture log;
    ASSERT_TRUE (downloadAlone (firstId));

    EXPECT_EQ (pm.getProduct (firstId).status, product::Status::installed);
    for (auto& f : files)
        EXPECT_TRUE (sameContent (target (f.name), f.content)) << f.name;
    EXPECT_EQ (server->loggedRequests (list), 3);
    EXPECT_EQ (listener.count ("error "), 0) << listener.events.joinIntoString ("\n");

    const auto failures = log.lines ("Failed to download: ");
    ASSERT_EQ (failures.size(), 2) << log.lines().joinIntoString ("\n");
    EXPECT_TRUE (failures[0].contains ("cut off after 40 ")) << failures[0];
    EXPECT_TRUE (failures[1].contains ("timed out")) << failures[1];
    expectNoFailureLine (log);
}

//==============================================================================
// A drive of its own: the download child runs in a user and mount namespace
// (unshare) with a small tmpfs mounted over the family's library folder, so
// that the drive's free space and its filling up are real.

namespace
{
    struct ChildRun
    {
        bool ran = false;
        juce::String output;
        juce::StringArray errors;
        int status = -1;
        std::map<juce::String, juce::int64> files;   // path -> size
        bool unmounted = false;   // written by the unmounting thread, read after it was joined
    };
}

class SmallDriveTest : public NetworkTroubleTest
{
protected:
    /** The drive a linked library lies on (see runOnSmallDrive). */
    juce::File linkedDrive() const   { return juce::File (juce::String (sandbox())).getChildFile ("other drive"); }

    /** unmountWhen: when given, the drive is unmounted (lazily, as a drive
        pulled out of a busy system is) once it returns true, while the
        download runs. linkedLibrary: the tmpfs goes on linkedDrive(), and
        the library folder is a link to "Moved library" on it, as a user who
        moved the library to another disk and linked it back has it. */
    ChildRun runOnSmallDrive (int productId, const juce::String& tmpfsOptions, std::function<bool()> unmountWhen = {},
                              bool linkedLibrary = false)
    {
        return runOnDrive (productId, { "unshare", "-rm" }, "mount -t tmpfs -o " + tmpfsOptions + " halvane-test",
                           std::move (unmountWhen), linkedLibrary);
    }

    /** As runOnSmallDrive, with the drive that mount (a command that takes
        the folder to mount on as its last argument) mounts, in the namespace
        that unshare makes. */
    ChildRun runOnDrive (int productId, const juce::StringArray& unshare, const juce::String& mount,
                         std::function<bool()> unmountWhen = {}, bool linkedLibrary = false)
    {
        ChildRun run;
        auto& pm = start ({ 10, 40, 0.25 });
        auto library = target ("$varnel$");
        library.createDirectory();
        if (linkedLibrary)
        {
            // This process's manager has made its content folders first.
            if (! ProductManagerTestAccess::waitForQuiet (pm))
                return run;
            linkedDrive().createDirectory();
            if (! library.deleteRecursively() || ! linkedDrive().getChildFile ("Moved library").createSymbolicLink (library, false))
                return run;
            library = linkedDrive();
        }
        juce::String makeLibrary = linkedLibrary ? " && mkdir \"$1/Moved library\"" : "";
        if (onTheDrive.isNotEmpty())
            makeLibrary << " && { " << onTheDrive << "; }";

        const auto catalogueFile = juce::File (juce::String (sandbox())).getChildFile ("catalogue.json");
        catalogueFile.replaceWithText (makeCatalogue (catalogue()));

        // The unmount waits for a line through a FIFO from the test; the
        // script ends with the download, whether or not that line came.
        const auto fifo = juce::File (juce::String (sandbox())).getChildFile ("unmount.fifo");
        if (unmountWhen && ::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600) != 0)
            return run;
        const juce::String script = unmountWhen
            ? mount + " \"$1\"" + makeLibrary + " || exit 1; library=\"$1\"; shift; "
              "\"$@\" & download=$!; { read line < \"" + fifo.getFullPathName() + "\"; umount -l \"$library\"; } & wait $download"
            : mount + " \"$1\"" + makeLibrary + " && shift && exec \"$@\"";
        auto arguments = unshare;
        arguments.addArray ({ "sh", "-c", script, "sh", library.getFullPathName(), DOWNLOAD_CHILD_PATH, childMode,
                              juce::String (productId), catalogueFile.getFullPathName() });
        arguments.addArray (childExtras);
        Child child;
        if (! child.start (arguments, Child::wantStdOut | Child::wantStdErr))
            return run;

        std::thread unmounter;
        if (unmountWhen)
        {
            unmounter = std::thread ([&]
            {
                // The script's reader is there once the download runs. A
                // download that ended before the moment came (the reader
                // still waits) is let go too, but counts as no unmount.
                int fd = -1;
                bool due = false;
                waitUntil ([&]
                {
                    due = due || unmountWhen();
                    if (due)
                        fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
                    return fd >= 0 || ! child.isRunning();
                }, 60000);
                if (fd < 0)
                    fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                {
                    run.unmounted = ::write (fd, "go\n", 3) == 3 && due;
                    ::close (fd);
                }
            });
        }

        // Everything up to the child's end, one byte at a time.
        juce::String raw;
        if (whenTheChildSays.second && readUntil (child, "\n" + whenTheChildSays.first, raw))
            whenTheChildSays.second();
        readUntil (child, "\nno such line\n", raw);
        child.waitForProcessToFinish (60000);
        if (unmounter.joinable())
            unmounter.join();

        run.output = asUtf8 (raw);
        run.ran = run.output.contains ("status ");

        for (auto& line : juce::StringArray::fromLines (run.output))
        {
            if (line.startsWith ("error "))
                run.errors.add (line.substring (6));
            else if (line.startsWith ("status "))
                run.status = line.substring (7).getIntValue();
            else if (line.startsWith ("file "))
                run.files[line.substring (5).upToLastOccurrenceOf (" ", false, false)] = line.fromLastOccurrenceOf (" ", false, false).getLargeIntValue();
        }
        return run;
    }

    /** How the download child runs: "install" one product, or "beside" with
        its further arguments (see DownloadChild.cpp). */
    juce::String childMode = "install";
    juce::StringArray childExtras;
    /** Shell commands run once the drive is mounted, before the child
        starts ("$1" is the folder it is mounted on). */
    juce::String onTheDrive;
    /** Done once the child's output holds a line that begins with the text. */
    std::pair<juce::String, std::function<void()>> whenTheChildSays;
};

TEST_F (SmallDriveTest, AProductLargerThanTheFreeSpaceFailsAtOnceAndWritesNothing)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drive of the test's own";

    const auto files = filesOf (firstId, 4, 200 * 1024);
    serveProduct (*server, firstId, files);

    const auto run = runOnSmallDrive (firstId, "size=256k");
    ASSERT_TRUE (run.ran) << run.output;

    ASSERT_EQ (run.errors.size(), 1) << run.output;
    const auto library = target ("$varnel$").getFullPathName();
    EXPECT_TRUE (run.errors[0].startsWith ("Failed to download \"Outage" + nbsp + "0\". Not enough free space on " + library
                                           + ": 819.2 kB needed, "))
        << run.errors[0];
    EXPECT_TRUE (run.errors[0].endsWith (" free.")) << run.errors[0];
    EXPECT_TRUE (run.files.empty()) << run.output;
    EXPECT_EQ (server->loggedRequests ("/dl/"), 0) << "nothing is fetched for a product that cannot fit";
    EXPECT_EQ (run.status, (int) product::Status::notInstalled);
}

TEST_F (SmallDriveTest, ADriveThatFillsPartWaySaysSoAndLeavesNoPartialFile)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drive of the test's own";

    // 40 files of 1 kB fit the free-space check (40 kB of 64 KiB), but each
    // takes a whole 4 KiB page on the tmpfs: the drive fills part-way.
    const auto files = filesOf (firstId, 40, 1000);
    serveProduct (*server, firstId, files);

    const auto run = runOnSmallDrive (firstId, "size=64k");
    ASSERT_TRUE (run.ran) << run.output;

    ASSERT_EQ (run.errors.size(), 1) << run.output;
    EXPECT_TRUE (run.errors[0].contains ("the disk is full. There is no space left to write into "
                                         + target ("$varnel$/Outage 950").getFullPathName()))
        << run.errors[0];

    // What is there is whole; no temporary file is left.
    int whole = 0;
    for (auto& [path, size] : run.files)
    {
        EXPECT_FALSE (path.endsWith (".part")) << path;
        EXPECT_EQ (size, 1000) << path;
        ++whole;
    }
    EXPECT_LT (whole, 40);
    EXPECT_NE (run.status, (int) product::Status::installed);
}

TEST_F (SmallDriveTest, ADriveUnmountedMidDownloadIsSaidToBeGoneAndNothingMoreIsWritten)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drive of the test's own";

    // Slow enough that the drive goes while every file is still on its way.
    const auto files = filesOf (firstId, 4, 2 * 1024 * 1024);
    serveProduct (*server, firstId, files);
    server->addRule (R"({"path":"/dl/*","rateBps":200000})");

    const auto run = runOnSmallDrive (firstId, "size=64m", [&] { return server->loggedRequests ("/dl/") >= 4; });
    ASSERT_TRUE (run.ran) << run.output;
    ASSERT_TRUE (run.unmounted) << run.output;

    // One message, about the drive: not about rights, not about the network.
    const auto library = target ("$varnel$").getFullPathName();
    ASSERT_EQ (run.errors.size(), 1) << run.output;
    EXPECT_TRUE (run.errors[0].startsWith ("The drive of VARNEL library is no longer available: " + library)) << run.errors[0];
    EXPECT_FALSE (run.output.contains ("write access")) << run.output;
    EXPECT_NE (run.status, (int) product::Status::installed);

    // The transfers were given up as soon as the drive was seen gone, not
    // written on to their ends (each would take 10 s more at this rate).
    EXPECT_TRUE (run.output.contains ("VARNEL library is no longer available")) << run.output;
    EXPECT_FALSE (run.output.contains ("Download Attempt 2")) << run.output;
    EXPECT_TRUE (run.files.empty()) << run.output;
}

// A request while another product downloads to the same drive: what that
// download has written into its partial files is gone from the free space
// already, and is not needed again. A product that fits is queued and
// installs; one that does not is refused with figures that add up: what is
// still to be written there against what is free.
TEST_F (SmallDriveTest, WhileAnotherDownloadsWhatItHasWrittenIsNotCountedAgain)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drive of the test's own";

    constexpr int downloading = firstId, fits = firstId + 1, tooLarge = firstId + 2;
    constexpr juce::int64 mib = 1024 * 1024, held = 3 * 4 * mib;
    const std::map<int, std::vector<ServedFile>> products { { downloading, filesOf (downloading, 3, (size_t) (8 * mib)) },
                                                            { fits, filesOf (fits, 2, (size_t) mib) },
                                                            { tooLarge, filesOf (tooLarge, 2, (size_t) (4 * mib)) } };
    std::map<int, juce::int64> totals;
    for (const auto& [id, files] : products)
    {
        serveProduct (*server, id, files);
        for (const auto& f : files)
            totals[id] += f.size();
    }
    // The two requested later know their sizes, as after the look at every
    // product that follows a sign-in: their lists are in the cache.
    for (const auto id : { fits, tooLarge })
    {
        const auto cached = ProductManager::getCachedFileListFile (id);
        ASSERT_TRUE (cached.getParentDirectory().createDirectory());
        ASSERT_TRUE (cached.replaceWithText (product::fileListForCache (makeFileList (*server, products.at (id)))));
    }

    // The first product's three files get 4 MiB each, then nothing until the
    // low-speed limit gives them up (10 s); their second attempts get everything.
    server->addRule (R"({"path":"/dl/950-*","stallAfterBytes":4194304,"times":3})");
    childMode = "beside";
    childExtras = { juce::String (fits), juce::String (tooLarge), juce::String (held) };
    const auto run = runOnSmallDrive (downloading, "size=32m");
    ASSERT_TRUE (run.ran) << run.output;

    juce::int64 onDisk = -1, counted = -1, free = -1, onDiskAfter = -1;
    juce::StringArray asked, states;
    for (const auto& line : juce::StringArray::fromLines (run.output))
    {
        const auto words = juce::StringArray::fromTokens (line, " ", "");
        if (words.size() == 5 && words[0] == "held" && words[3] == "free")
        {
            onDisk = words[1].getLargeIntValue();
            counted = words[2].getLargeIntValue();
            free = words[4].getLargeIntValue();
        }
        else if (words.size() == 3 && words[0] == "held" && words[1] == "after")
            onDiskAfter = words[2].getLargeIntValue();
        else if (words.size() == 3 && words[0] == "asked")
            asked = { words[1], words[2] };
        else if (words.size() == 3 && words[0] == "state")
            states.add (words[1] + " " + words[2]);
    }

    // The moment of the requests: the first product's transfers held, what
    // their partial files hold counted as written, and nothing moved meanwhile.
    ASSERT_EQ (onDisk, held) << run.output;
    EXPECT_EQ (counted, held) << run.output;
    EXPECT_EQ (onDiskAfter, held) << run.output;
    // The case: the second fits beside what is still to come, and would not
    // beside the whole of the first; the third does not fit.
    const auto stillToCome = totals[downloading] - held;
    ASSERT_LE (stillToCome + totals[fits], free);
    ASSERT_GT (totals[downloading] + totals[fits], free);
    const auto need = stillToCome + totals[fits] + totals[tooLarge];
    ASSERT_GT (need, free);

    EXPECT_EQ (asked.joinIntoString (" "), juce::String ((int) product::QueueState::queued) + " " + juce::String ((int) product::QueueState::idle))
        << run.output;
    const auto [freeText, needText] = formatByteSizesApart (free, need);
    ASSERT_EQ (run.errors.size(), 1) << run.output;
    EXPECT_TRUE (run.errors[0].startsWith ("Insufficent free space on content drive. " + freeText + " avaliable. " + needText + " required. "))
        << run.errors[0] << "\n" << needText << " needed, " << freeText << " free";
    EXPECT_TRUE (run.output.contains ("Outage" + nbsp + "2: not queued. Not enough free space on " + target ("$varnel$").getFullPathName()
                                      + ": " + needText + " needed, " + freeText + " free"))
        << run.output;

    // Both ended installed, whole; the refused one left nothing.
    EXPECT_EQ (run.status, (int) product::Status::installed) << run.output;
    EXPECT_EQ (states.joinIntoString ("\n"), juce::String (fits) + " " + juce::String ((int) product::Status::installed) + "\n"
                                              + juce::String (tooLarge) + " " + juce::String ((int) product::Status::notInstalled))
        << run.output;
    std::map<juce::String, juce::int64> expected;
    for (const auto id : { downloading, fits })
        for (const auto& f : products.at (id))
            expected[target (f.name).getFullPathName()] = f.size();
    EXPECT_EQ (run.files, expected) << run.output;
}

// Install All while the look at every product after the start still waits
// for a file list, and the partial files an interrupted download left take
// room on the library's drive: they go once every list is known, and the
// requests wait for that. The product that fits only without them is queued
// and installs; one too large for the empty drive is refused once, with the
// free space after the clean-up against its need.
TEST_F (SmallDriveTest, InstallAllBeforeTheCleanUpEndsIsJudgedOnTheRoomTheLeftoversFree)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drive of the test's own";

    // Asked for first: 40 MiB, more than the drive holds (never served). Then
    // 24 MiB that fit the drive of 32 MiB only once the 12 MiB of partial
    // files beside them are gone. The others list nothing; the
    // list of the last is held.
    constexpr int tooLarge = firstId, fits = firstId + 1, held = firstId + 4;
    constexpr juce::int64 mib = 1024 * 1024, leftovers = 3 * 4 * mib;
    std::map<int, std::vector<ServedFile>> products { { fits, filesOf (fits, 3, (size_t) (8 * mib)) } };
    for (int i = 0; i < 2; ++i)
    {
        ServedFile large;
        large.name = "$varnel$/Outage " + juce::String (tooLarge) + "/" + juce::String (tooLarge) + "-" + juce::String (i) + ".bin";
        large.path = "/dl/never-" + juce::String (i);
        large.generatedSize = 20 * mib;
        products[tooLarge].push_back (large);
    }
    for (int id = firstId + 2; id < firstId + productCount; ++id)
        products[id] = {};

    std::map<int, juce::int64> totals;
    for (const auto& [id, files] : products)
    {
        if (id == fits)
            serveProduct (*server, id, files);
        server->putFile ("/products/list/windows/" + std::to_string (id) + ".json", makeFileList (*server, files).toStdString(),
                         "application/json");
        for (const auto& f : files)
            totals[id] += f.size();
    }

    // What a kill during the download of the second left beside its files.
    const auto folder = "\"$1/Outage " + juce::String (fits) + "\"";
    onTheDrive = "mkdir " + folder;
    for (int i = 0; i < 3; ++i)
        onTheDrive << " && head -c " << (4 * mib) << " /dev/zero > " << folder << "/." << fits << "-" << i << ".bin.00000000000000a" << i << ".part";

    // The list is held until the requests have been made.
    const auto hold = server->addRule (R"({"path":"/products/list/windows/)" + std::to_string (held) + R"(.json","stall":true})");
    ASSERT_EQ (hold.size(), 1u);
    whenTheChildSays = { "asked ", [&] { server->removeRule (hold[0]); } };
    childMode = "all";
    childExtras = { juce::String (held) };
    const auto run = runOnSmallDrive (fits, "size=32m");
    ASSERT_TRUE (run.output.contains ("\nasked ")) << run.output;

    std::map<int, int> states;
    juce::int64 freeAtError = -1, partialAtError = -1;
    for (const auto& line : juce::StringArray::fromLines (run.output))
    {
        const auto words = juce::StringArray::fromTokens (line, " ", "");
        if (words.size() == 3 && words[0] == "state")
            states[words[1].getIntValue()] = words[2].getIntValue();
        else if (line.startsWith ("at the error: ") && words.size() == 7)
        {
            freeAtError = words[4].getLargeIntValue();
            partialAtError = words[6].getLargeIntValue();
        }
    }

    // One refusal, of the product too large for the empty drive, judged once
    // the partial files had gone: the free space then against its need.
    ASSERT_EQ (run.errors.size(), 1) << run.output;
    EXPECT_EQ (partialAtError, 0) << run.output;
    ASSERT_GE (freeAtError, totals[fits]) << run.output;
    ASSERT_LT (freeAtError - leftovers, totals[fits]) << "the case: without the clean-up the second would not fit";
    const auto [freeText, needText] = formatByteSizesApart (freeAtError, totals[tooLarge]);
    EXPECT_TRUE (run.errors[0].startsWith ("Insufficent free space on content drive. " + freeText + " avaliable. " + needText + " required. "))
        << run.errors[0];
    EXPECT_TRUE (run.output.contains ("Outage" + nbsp + "0: not queued. Not enough free space on " + target ("$varnel$").getFullPathName()
                                      + ": " + needText + " needed, " + freeText + " free"))
        << run.output;

    // The one that fits waited, then installed, whole, and no partial file is left.
    EXPECT_TRUE (run.output.contains ("Outage 1: downloaded once the clean-up of interrupted downloads has ended")) << run.output;
    EXPECT_EQ (states[tooLarge], (int) product::Status::notInstalled) << run.output;
    EXPECT_EQ (states[fits], (int) product::Status::installed) << run.output;
    std::map<juce::String, juce::int64> expected;
    for (const auto& f : products.at (fits))
        expected[target (f.name).getFullPathName()] = f.size();
    EXPECT_EQ (run.files, expected) << run.output;
}

// A library folder never seen, on a drive that is not mounted (its empty
// mount point stands, on the disk beneath): it is not made there.
TEST_F (NetworkTroubleTest, ALibraryNeverSeenIsNotMadeWhereNoDriveIsMounted)
{
    auto& pm = start ({ 10, 40, 0.25 });
    serveProduct (*server, firstId, filesOf (firstId, 2, 1000));
    const auto mountPoint = juce::File (juce::String (sandbox())).getChildFile ("unplugged");   // on no listed drive
    ASSERT_TRUE (mountPoint.createDirectory());
    const auto library = mountPoint.getChildFile ("VARNEL library");
    ProductManagerTestAccess::setPlaceholder (pm, "$varnel$", library.getFullPathName());

    pm.getProduct (firstId).status = product::Status::notInstalled;
    pm.download (firstId, false);
    ASSERT_TRUE (waitForDownloads());

    EXPECT_EQ (listener.count ("error The drive of VARNEL library is no longer available: " + mountPoint.getFullPathName()), 1)
        << listener.events.joinIntoString ("\n");
    EXPECT_FALSE (library.exists());
    EXPECT_EQ (server->loggedRequests ("/dl/"), 0);
    EXPECT_NE (pm.getProduct (firstId).status, product::Status::installed);
}

TEST_F (SmallDriveTest, ADriveGoneWhileTheFileListIsOnItsWayGetsNoFolderBelowItsEmptyMountPoint)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drive of the test's own";

    // The list comes late: the download has found the drive there when it
    // began, and the drive goes before any target folder is made.
    serveProduct (*server, firstId, filesOf (firstId, 4, 1000));
    server->addRule (R"({"path":"/products/urls/*","delayMs":3000})");

    const auto run = runOnSmallDrive (firstId, "size=64m", [&] { return server->loggedRequests ("/products/urls/") >= 1; });
    ASSERT_TRUE (run.ran) << run.output;
    ASSERT_TRUE (run.unmounted) << run.output;
    EXPECT_EQ (server->loggedRequests ("/products/urls/"), 1) << "the download's own request, after its first look at the drive";

    const auto library = target ("$varnel$");
    ASSERT_EQ (run.errors.size(), 1) << run.output;
    EXPECT_TRUE (run.errors[0].startsWith ("The drive of VARNEL library is no longer available: " + library.getFullPathName()))
        << run.errors[0];

    // The empty mount point is the folder of the disk beneath: nothing of
    // the product was made there.
    EXPECT_FALSE (target ("$varnel$/Outage 950").exists());
    EXPECT_EQ (server->loggedRequests ("/dl/"), 0);
}

// A library the user moved to another drive and linked back: the drive it
// really lies on is the one measured, named and watched.
TEST_F (SmallDriveTest, ALinkedLibraryTooSmallForAProductNamesTheDriveItLeadsTo)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drive of the test's own";

    serveProduct (*server, firstId, filesOf (firstId, 4, 200 * 1024));

    const auto run = runOnSmallDrive (firstId, "size=256k", {}, true);
    ASSERT_TRUE (run.ran) << run.output;
    ASSERT_EQ (run.errors.size(), 1) << run.output;
    EXPECT_TRUE (run.errors[0].startsWith ("Failed to download \"Outage" + nbsp + "0\". Not enough free space on "
                                           + linkedDrive().getFullPathName() + ": 819.2 kB needed, "))
        << run.errors[0];
    EXPECT_EQ (server->loggedRequests ("/dl/"), 0);
}

TEST_F (SmallDriveTest, ALinkedLibraryWhoseDriveIsUnmountedMidDownloadIsSaidToBeGone)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drive of the test's own";

    serveProduct (*server, firstId, filesOf (firstId, 4, 2 * 1024 * 1024));
    server->addRule (R"({"path":"/dl/*","rateBps":200000})");

    const auto run = runOnSmallDrive (firstId, "size=64m", [&] { return server->loggedRequests ("/dl/") >= 4; }, true);
    ASSERT_TRUE (run.ran) << run.output;
    ASSERT_TRUE (run.unmounted) << run.output;

    ASSERT_EQ (run.errors.size(), 1) << run.output;
    EXPECT_TRUE (run.errors[0].startsWith ("The drive of VARNEL library is no longer available: " + linkedDrive().getFullPathName()))
        << run.errors[0];
    EXPECT_FALSE (run.output.contains ("write access")) << run.output;
    EXPECT_FALSE (run.output.contains ("Download Attempt 2")) << run.output;
    EXPECT_TRUE (run.files.empty()) << run.output;

    // Nothing was made where the link now leads, on the disk beneath.
    EXPECT_FALSE (linkedDrive().getChildFile ("Moved library").exists());
}

//==============================================================================
// A drive that does not tell letter case apart: a vfat image, mounted through
// a loop device in a mount namespace of the download child's own (that takes
// root, which the tests have; a user namespace may mount no vfat).

namespace
{
    juce::String findProgram (const juce::String& name)
    {
        for (const auto* folder : { "/usr/sbin", "/sbin" })
            if (const auto file = juce::File (folder).getChildFile (name); file.existsAsFile())
                return file.getFullPathName();
        return name;
    }

    /** Runs a program to its end; its output, or empty with ok false when it
        could not be started or failed. */
    juce::String runProgram (const juce::StringArray& arguments, bool& ok)
    {
        Child process;
        ok = process.start (arguments, Child::wantStdOut | Child::wantStdErr);
        if (! ok)
            return {};
        const auto output = process.readAllProcessOutput();
        ok = process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
        return output.trim();
    }

    /** Makes an empty vfat image; the reason when this system cannot mount
        one for the test, empty when it can. */
    juce::String whyNoVfatDrive (const juce::File& image, const juce::File& probeFolder)
    {
        bool ok = false;
        const auto made = runProgram ({ findProgram ("mkfs.vfat"), "-C", image.getFullPathName(), "8192" }, ok);
        if (! ok)
            return "no vfat image could be made (mkfs.vfat of dosfstools): " + made;

        probeFolder.createDirectory();
        const auto mounted = runProgram ({ "unshare", "-m", "mount", "-t", "vfat", "-o", "loop", image.getFullPathName(),
                                           probeFolder.getFullPathName() }, ok);
        if (! ok)
            return "this system mounts no vfat drive here (unshare -m, mount -o loop): " + mounted;
        return {};
    }
}

TEST_F (SmallDriveTest, TwoNamesADriveTakesForOneFailTheirProductByName)
{
    const auto image = juce::File (juce::String (sandbox())).getChildFile ("case-blind.img");
    if (const auto why = whyNoVfatDrive (image, juce::File (juce::String (sandbox())).getChildFile ("vfat probe")); why.isNotEmpty())
        GTEST_SKIP() << why;

    // Two NAMEs that differ in letter case only, of one size and other content.
    serveProduct (*server, firstId, { { "$varnel$/Outage 950/Samples/a.vrs", "/dl/lower.vrs", randomContent (1000, 1), 0 },
                                      { "$varnel$/Outage 950/Samples/A.vrs", "/dl/upper.vrs", randomContent (1000, 2), 0 } });

    const auto run = runOnDrive (firstId, { "unshare", "-m" }, "mount -t vfat -o loop \"" + image.getFullPathName() + "\"");
    ASSERT_TRUE (run.ran) << run.output;

    ASSERT_EQ (run.errors.size(), 1) << run.output;
    EXPECT_TRUE (run.errors[0].startsWith ("Failed to download \"Outage" + nbsp + "0\".  Two of its listed files are the same file on disk: "
                                           "$varnel$/Outage 950/Samples/a.vrs and $varnel$/Outage 950/Samples/A.vrs."))
        << run.errors[0];
    EXPECT_NE (run.status, (int) product::Status::installed);
    EXPECT_FALSE (run.output.contains ("Download completed successfully")) << run.output;
    EXPECT_EQ (run.files.size(), 1u) << "one file on the drive for both: " << run.output;
}
