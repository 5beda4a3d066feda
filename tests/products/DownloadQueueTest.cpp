// The download queue's own rules: which requests enter the queue (state,
// duplicates, library folder, free space), the requirement and expansion
// follow-ups, the toast texts and when the toast comes, the product progress
// thinning and the queue totals. Jobs that do get queued here find no server
// (a refused port) and fail on their own; the tests look at what the request
// did synchronously.

#include "DownloadTestSupport.h"

#include "modules/core/Utilities.h"

using namespace halvane::test;

namespace
{
    const std::vector<CatalogueProduct> catalogue = {
        { 100, "VARNEL", "main", "Varnel", "\"HALVANE_REQUIREMENTS\": [101]" },
        { 101, "VARNEL", "main", "Factory", "" },
        { 200, "VARNEL", "exp", "Deep Space", "" },
        { 201, "VARNEL", "exp", "Analog Dreams", "" },
        { 202, "VARNEL", "exp", "Unreleased", "\"STATUS\": \"IN DEVELOPMENT\"" },
        { 203, "VARNEL", "exp", "Owned", "" },
        { 204, "VARNEL", "exp", "Needs Meskar", "\"HALVANE_REQUIREMENTS\": [205]" },
        { 205, "MESKAR", "exp", "Meskar Pack", "" },
        { 300, "MESKAR", "main", "Meskar", "\"HALVANE_REQUIREMENTS\": [301, 999]" },
        { 301, "MESKAR", "main", "Meskar Core", "\"HALVANE_REQUIREMENTS\": [300]" },
        { 400, "GHOST", "exp", "Nowhere", "" },
    };

    /** The drive below folder shows these figures while it lasts: other
        tests write to the disk the sandbox is on, and its free space moves. */
    struct DriveOfItsOwn
    {
        DriveOfItsOwn (const juce::File& folder, juce::int64 totalBytes, juce::int64 freeBytes)
        {
            platform::setVolumeSpaceBelowForTests (folder, totalBytes, freeBytes);
        }
        ~DriveOfItsOwn()   { platform::setVolumeSpaceBelowForTests ({}, 0, 0); }
    };
}

class DownloadQueueTest : public ProductsTest
{
protected:
    void SetUp() override
    {
        ProductsTest::SetUp();
        noServer = std::make_unique<ScopedEnv> ("HALVANE_SERVER", "https://127.0.0.1:9");

        auto& pm = manager();
        pm.setAutoUpdate (false);
        ProductManagerTestAccess::deliverCatalogue (pm, makeCatalogue (catalogue));
        // The new families' first runs end before the cases change any status.
        ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));   // and their last messages have been handled
        // The "GHOST" family has no folder.
        ProductManagerTestAccess::setPlaceholder (pm, "$ghost$", "");

        for (auto id : pm.getProductIds())
        {
            auto& p = pm.getProduct (id);
            p.status = id == 203 ? product::Status::installed : product::Status::notInstalled;
            p.totalLength = 1000;
        }

        // Action messages arrive through the message loop.
        pumpUntil ([this] { return actions.messages.contains ("data_loaded"); });
        listener.events.clear();
        actions.messages.clear();
    }

    void TearDown() override
    {
        destroyManager();
        noServer.reset();
        ProductsTest::TearDown();
    }

    juce::StringArray queuedFlashes() const
    {
        juce::StringArray ids;
        for (auto& m : actions.messages)
            if (m.startsWith ("flash:queued:"))
                ids.add (m.fromLastOccurrenceOf (":", false, false));
        return ids;
    }

    std::unique_ptr<ScopedEnv> noServer;
};

TEST_F (DownloadQueueTest, RequestsThatChangeNothing)
{
    auto& pm = manager();
    ProductManagerTestAccess::enqueue (pm, 201, 1);   // a deep verify waits for 201

    struct Case { int id; product::Status status; };
    const Case cases[] = {
        { 203, product::Status::installed },
        { 200, product::Status::unknown },
        { 200, product::Status::notAvailable },
        { 200, product::Status::incompatible },
        { 201, product::Status::notInstalled },   // already in the queue
    };

    for (const auto& c : cases)
    {
        pm.getProduct (c.id).status = c.status;
        pm.download (c.id, false);
        EXPECT_EQ (DownloadTestAccess::queue (pm), juce::StringArray ("201v")) << c.id;
    }

    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
    EXPECT_TRUE (listener.events.isEmpty()) << listener.events.joinIntoString ("; ");
    EXPECT_TRUE (actions.messages.isEmpty());
    EXPECT_EQ (DownloadTestAccess::downloadJobCount (pm), 0);
}

TEST_F (DownloadQueueTest, EnteringTheQueue)
{
    auto& pm = manager();
    auto& p = pm.getProduct (200);
    p.status = product::Status::outdated;
    p.urls[5] = "https://old.example/address";
    p.files = { { "$varnel$/a.vrs", 10, 10, 1, 0, true, 10, 0 },      // intact: kept as it is
                { "$varnel$/b.vrs", 20, 0, 2, 0, false, 7, 0 },      // missing: counted in this round
                { "$tmp$/Setup.exe", 30, 30, 3, 0, true, 30, 0 } };  // installers always count

    LogCapture log;
    pm.download (200, false);

    EXPECT_EQ (DownloadTestAccess::queue (pm), juce::StringArray ("200"));
    EXPECT_TRUE (p.urls.empty());
    EXPECT_TRUE (pumpUntil ([&] { return ! actions.messages.isEmpty(); }));
    EXPECT_EQ (actions.messages[0], "flash:queued:200");
    // What the job reports next (it fails on the refused port) may already follow.
    listener.events.removeRange (2, listener.events.size());
    EXPECT_EQ (listener.events, (juce::StringArray { "queueSizeChange 1", "stateUpdate 200" }));

    const int round = DownloadTestAccess::downloadRound (pm);
    EXPECT_EQ (p.files[0].round, 0);
    EXPECT_EQ (p.files[0].bytesDone, 10);
    EXPECT_EQ (p.files[1].round, round);
    EXPECT_EQ (p.files[1].bytesDone, 0);
    EXPECT_EQ (p.files[2].round, round);
    EXPECT_EQ (p.files[2].bytesDone, 0);

    // The first request of a run opens it with the self-update check.
    EXPECT_TRUE (pumpUntil ([&] { return log.contains ("Self-update check"); }));
}

TEST_F (DownloadQueueTest, RequirementsAreFollowedAndCyclesEnd)
{
    auto& pm = manager();

    pm.download (300, false);   // 300 needs 301 (and an id the table lacks), 301 needs 300 again
    EXPECT_EQ (DownloadTestAccess::queue (pm), juce::StringArray ("300", "301"));

    pm.download (100, false);   // the main product brings its factory library
    EXPECT_EQ (DownloadTestAccess::queue (pm), juce::StringArray ("300", "301", "100", "101"));
    pumpUntil ([&] { return queuedFlashes().size() >= 4; });
    EXPECT_EQ (queuedFlashes(), juce::StringArray ("300", "301", "100", "101"));
}

TEST_F (DownloadQueueTest, InstallAllQueuesTheFamilysMissingExpansions)
{
    auto& pm = manager();
    for (int id : { 200, 201, 204 })
        pm.getProduct (id).totalLength = 1000 * id;

    const auto missing = pm.getUninstalledExpansions (100);
    EXPECT_EQ (missing.count, 3);   // not 202 (in development), 203 (installed) or 205 (other family)
    EXPECT_EQ (missing.totalBytes, 1000 * (200 + 201 + 204));

    pm.download (100, true);
    // The main product's own requirement is not followed; an expansion's is.
    EXPECT_EQ (DownloadTestAccess::queue (pm), juce::StringArray ("100", "200", "201", "204", "205"));
    EXPECT_EQ (pm.getUninstalledExpansions (100).count, 0);
}

TEST_F (DownloadQueueTest, NoLibraryFolder)
{
    auto& pm = manager();
    pm.download (400, false);
    EXPECT_TRUE (DownloadTestAccess::queue (pm).isEmpty());
    EXPECT_EQ (listener.events, juce::StringArray ("error Library folder can not be found."));
}

TEST_F (DownloadQueueTest, FreeSpace)
{
    auto& pm = manager();
    const juce::int64 free = 5'000'000'000;
    const DriveOfItsOwn drive (driveFolder, 8'000'000'000, free);

    const auto expectedError = [] (juce::int64 freeBytes, juce::int64 need)
    {
        return "error Insufficent free space on content drive. " + formatByteSize (freeBytes, 1000, 1, true)
               + " avaliable. " + formatByteSize (need, 1000, 1, true) + " required.";
    };
    // After the numbers: the product, where the library is, on which drive, and the way on.
    const auto family = juce::String::fromUTF8 (pm.getProduct (204).family.c_str());
    const auto whereAndWhatToDo = "\n\n\"Needs Meskar\" was not queued. The " + family + " library is in "
                                + pm.getFamilyFolder (family) + ", on the drive at ";

    // Far too big: refused, and its requirement is not requested either.
    const juce::int64 huge = (juce::int64) 1 << 60;
    pm.getProduct (204).totalLength = huge;
    pm.download (204, false);
    EXPECT_TRUE (DownloadTestAccess::queue (pm).isEmpty());
    ASSERT_EQ (listener.events.size(), 1);
    EXPECT_TRUE (listener.events[0].startsWith (expectedError (free, huge) + whereAndWhatToDo)) << listener.events[0];
    EXPECT_TRUE (listener.events[0].endsWith (". Free some space there, or move the library to another drive in Settings, "
                                              "then try again."))
        << listener.events[0];

    // Exactly as much as is free fits; a byte more is refused, and
    // "5.0 GB avaliable. 5.0 GB required." would say nothing: the figures get
    // the digits that tell them apart, in the message and in the log.
    ASSERT_TRUE (pumpUntilIdle());   // a product is told once per turn of the message loop
    listener.events.clear();
    pm.getProduct (200).totalLength = free;
    EXPECT_TRUE (pm.hasEnoughSpace (200)) << listener.events.joinIntoString ("\n");
    {
        LogCapture log;
        pm.getProduct (200).totalLength = free + 1;
        EXPECT_FALSE (pm.hasEnoughSpace (200));

        const auto [freeText, needText] = formatByteSizesApart (free, free + 1);
        ASSERT_NE (freeText, needText);
        ASSERT_EQ (listener.events.size(), 1);
        EXPECT_TRUE (listener.events[0].startsWith ("error Insufficent free space on content drive. " + freeText
                                                    + " avaliable. " + needText + " required.\n\n\"Deep Space\""))
            << listener.events[0];
        const auto lines = log.lines ("Deep Space: not queued. Not enough free space on ");
        ASSERT_EQ (lines.size(), 1);
        EXPECT_TRUE (lines[0].endsWith (": " + needText + " needed, " + freeText + " free")) << lines[0];
    }
    pm.getProduct (200).totalLength = 1000;
    ASSERT_TRUE (pumpUntilIdle());
    listener.events.clear();

    // What is on disk already is not needed again.
    auto& p = pm.getProduct (204);
    p.status = product::Status::outdated;
    p.files = { { "$varnel$/big.vrs", huge, huge, 1, 0, false, 0, 0 } };
    pm.download (204, false);
    EXPECT_EQ (DownloadTestAccess::queue (pm), juce::StringArray ("204", "205"));

    // Products waiting in the queue count too, of any family.
    auto& waiting = pm.getProduct (205);
    waiting.totalLength = free / 10 * 6;
    pm.getProduct (200).totalLength = free / 10 * 6;
    listener.events.clear();
    pm.download (200, false);
    EXPECT_EQ (DownloadTestAccess::queue (pm), juce::StringArray ("204", "205"));
    EXPECT_EQ (listener.count ("error Insufficent free space on content drive. "), 1);
}

// An unattended pass asks for every product with its family's expansions:
// a product too big for the drive is asked for by each request of its family.
TEST_F (DownloadQueueTest, AProductRefusedForSpaceIsToldOnceAndByName)
{
    auto& pm = manager();
    pm.getProduct (200).totalLength = (juce::int64) 1 << 60;   // Deep Space
    LogCapture log;

    for (int id : { 200, 201, 204, 205 })
        pm.download (id, true);

    EXPECT_EQ (DownloadTestAccess::queue (pm), juce::StringArray ("201", "204", "205"));
    ASSERT_EQ (listener.count ("error Insufficent free space on content drive. "), 1) << listener.events.joinIntoString ("\n");
    juce::String refusal;
    for (auto& e : listener.events)
        if (e.startsWith ("error Insufficent"))
            refusal = e;
    EXPECT_TRUE (refusal.contains (" required.\n\n\"Deep Space\" was not queued. The VARNEL library is in ")) << refusal;

    juce::StringArray refusedLines;
    for (auto& line : log.lines())
        if (line.contains ("Not enough free space"))
            refusedLines.add (line);
    ASSERT_EQ (refusedLines.size(), 1) << refusedLines.joinIntoString ("\n");
    EXPECT_TRUE (refusedLines[0].startsWith ("Deep Space: not queued. Not enough free space on " + driveFolder.getFullPathName() + ": "))
        << refusedLines[0];

    // Asked for again later, it is told again.
    ASSERT_TRUE (pumpUntilIdle());
    pm.download (200, false);
    EXPECT_EQ (listener.count ("error Insufficent free space on content drive. "), 2);
}

// A library a user moved to another drive and linked back: the refusal
// names the drive it really lies on, not the one that holds the link.
TEST_F (DownloadQueueTest, TheFreeSpaceRefusalNamesTheDriveALinkedLibraryIsOn)
{
    auto& pm = manager();
    const auto otherDrive = juce::File (juce::String (sandbox())).getChildFile ("other drive");
    const auto moved = otherDrive.getChildFile ("VARNEL library");
    ASSERT_TRUE (moved.createDirectory());
    const juce::File library (pm.getFamilyFolder ("VARNEL"));
    ASSERT_TRUE (library.deleteRecursively());
    ASSERT_TRUE (moved.createSymbolicLink (library, false));
    ::setenv ("HALVANE_DRIVES", (driveFolder.getFullPathName() + ":" + otherDrive.getFullPathName()).toRawUTF8(), 1);

    pm.getProduct (200).totalLength = (juce::int64) 1 << 60;
    pm.download (200, false);
    ASSERT_EQ (listener.count ("error Insufficent free space on content drive. "), 1) << listener.events.joinIntoString ("\n");
    EXPECT_TRUE (listener.events.joinIntoString ("\n").contains ("The VARNEL library is in " + library.getFullPathName()
                                                                 + ", on the drive at " + otherDrive.getFullPathName() + ". "))
        << listener.events.joinIntoString ("\n");
}

// A drive is asked for what goes to it: the product and the queued products,
// of any family, whose libraries lie on that drive. /dev/shm stands for a
// drive of its own, the MESKAR library linked into it as a user would after
// moving it there.
TEST_F (DownloadQueueTest, EachDriveIsAskedOnlyForWhatGoesToIt)
{
    auto& pm = manager();
    const juce::File shm ("/dev/shm");
    if (! shm.isDirectory() || ! shm.hasWriteAccess() || platform::getVolumeId (shm) == platform::getVolumeId (driveFolder))
        GTEST_SKIP() << "needs a writable /dev/shm as a second file system";

    const halvane::test::TempDir ownFolder (shm.getFullPathName().toStdString(), "halvane-space-test");
    const juce::File ownDrive (ownFolder.path());

    // Each sum of these reads as another figure.
    const juce::int64 PB = (juce::int64) 1000 * 1000 * 1000 * 1000 * 1000;
    pm.getProduct (200).totalLength = 1000 * PB;   // Deep Space (VARNEL), queued
    pm.getProduct (205).totalLength = 400 * PB;    // Meskar Pack (MESKAR), queued
    pm.getProduct (201).totalLength = 200 * PB;    // Analog Dreams (VARNEL), asked for
    pm.getProduct (301).totalLength = 100 * PB;    // Meskar Core (MESKAR), asked for
    ProductManagerTestAccess::enqueue (pm, 200, product::DownloadQueue::download);
    ProductManagerTestAccess::enqueue (pm, 205, product::DownloadQueue::download);
    pm.getProduct (200).queueState = product::QueueState::downloading;

    const auto refusal = [&] (int id, juce::int64 need, const juce::File& drive)
    {
        EXPECT_TRUE (pumpUntilIdle());   // a product is told once per turn of the message loop
        listener.events.clear();
        LogCapture log;
        const auto name = pm.getProduct (id).displayName;
        const bool refused = ! pm.hasEnoughSpace (id);
        const auto lines = log.lines (name + ": not queued. Not enough free space on ");
        if (! refused || lines.size() != 1 || listener.events.size() != 1)
            return "refused: " + juce::String (refused ? "yes" : "no") + "; " + lines.joinIntoString ("; ") + "; "
                   + listener.events.joinIntoString ("; ");

        juce::String text;
        if (! lines[0].startsWith (drive.getFullPathName() + ": " + formatByteSize (need) + " needed, "))
            text << lines[0] << "\n";
        if (! listener.events[0].contains (" " + formatByteSize (need) + " required.\n\n\"" + name + "\" was not queued.")
            || ! listener.events[0].contains (", on the drive at " + drive.getFullPathName() + ". "))
            text << listener.events[0] << "\n";
        return text;
    };

    // Every library on one drive: the whole queue counts, as it always has.
    EXPECT_EQ (refusal (201, (200 + 1000 + 400) * PB, driveFolder), juce::String());
    EXPECT_EQ (refusal (301, (100 + 1000 + 400) * PB, driveFolder), juce::String());

    // MESKAR's library on a drive of its own: each drive counts what goes to it.
    const juce::File meskar (pm.getFamilyFolder ("MESKAR"));
    ASSERT_TRUE (meskar.deleteRecursively());
    ASSERT_TRUE (ownDrive.getChildFile ("MESKAR library").createDirectory());
    ASSERT_TRUE (ownDrive.getChildFile ("MESKAR library").createSymbolicLink (meskar, false));
    EXPECT_EQ (refusal (201, (200 + 1000) * PB, driveFolder), juce::String());
    EXPECT_EQ (refusal (301, (100 + 400) * PB, shm), juce::String());

    // A small product on its own drive fits, whatever another drive waits for.
    pm.getProduct (205).totalLength = 1000;
    pm.getProduct (301).totalLength = 1000;
    EXPECT_TRUE (pumpUntilIdle());
    listener.events.clear();
    EXPECT_TRUE (pm.hasEnoughSpace (301)) << listener.events.joinIntoString ("\n");
    EXPECT_FALSE (pm.hasEnoughSpace (201));
}

TEST_F (DownloadQueueTest, ToastTexts)
{
    const juce::StringArray names { "Deep Space", "Analog Dreams", "Owned", "Fourth", "Fifth" };
    const char* expected[] = {
        "",
        "Deep Space has completed downloading.",
        "Deep Space and Analog Dreams have completed downloading.",
        "Deep Space, Analog Dreams and 1 other have completed downloading.",
        "Deep Space, Analog Dreams and 2 others have completed downloading.",
        "Deep Space, Analog Dreams and 3 others have completed downloading.",
    };

    for (int n = 0; n <= 5; ++n)
    {
        juce::StringArray first;
        for (int i = 0; i < n; ++i)
            first.add (names[i]);
        EXPECT_EQ (ProductManager::getDownloadToastText (first), expected[n]) << n;
    }
}

TEST_F (DownloadQueueTest, EndOfDownloadsAndTheToastRound)
{
    auto& pm = manager();
    pm.setNotifications (false);
    ProductManagerTestAccess::enqueue (pm, 200, 0);
    ProductManagerTestAccess::enqueue (pm, 201, 1);   // a deep verify still waits
    const int round = DownloadTestAccess::downloadRound (pm);

    pm.downloadFinished (200, false, false);
    EXPECT_EQ (DownloadTestAccess::queue (pm), juce::StringArray ("201v"));
    EXPECT_TRUE (pm.getProduct (200).isIdle());
    pumpUntil ([&] { return ! actions.messages.isEmpty(); });
    EXPECT_EQ (actions.messages, juce::StringArray ("flash:finished:200"));
    EXPECT_EQ (listener.events, (juce::StringArray { "stateUpdate 200", "queueSizeChange 1" }));

    // The toast waits while anything is queued; the names pile up.
    ASSERT_TRUE (pumpUntilIdle());
    EXPECT_EQ (DownloadTestAccess::finishedNames (pm), juce::StringArray ("Deep Space"));

    // A cancelled download adds no name.
    ProductManagerTestAccess::enqueue (pm, 204, 0);
    pm.downloadFinished (204, true, false);
    pumpUntil ([&] { return actions.messages.size() >= 2; });
    EXPECT_EQ (actions.messages.joinIntoString (","), "flash:finished:200,flash:cancel:204");
    ASSERT_TRUE (pumpUntilIdle());
    EXPECT_EQ (DownloadTestAccess::finishedNames (pm), juce::StringArray ("Deep Space"));

    // Once the queue is empty the names go and the round advances, even with
    // notifications off.
    pm.cancelAll (false);
    pm.showDownloadToast();
    EXPECT_TRUE (DownloadTestAccess::finishedNames (pm).isEmpty());
    EXPECT_EQ (DownloadTestAccess::downloadRound (pm), round + 1);

    // An unknown id is ignored.
    pm.downloadFinished (12345, false, false);
    EXPECT_EQ (DownloadTestAccess::downloadRound (pm), round + 1);
}

TEST_F (DownloadQueueTest, ProgressIsThinned)
{
    auto& pm = manager();
    auto& p = pm.getProduct (200);
    const auto now = juce::Time::getCurrentTime();

    struct Step { juce::int64 bytesNow; juce::Time last; bool reported; };
    const Step steps[] = {
        { 400, now - juce::RelativeTime::seconds (1), true },     // a step of 0.04 after a second
        { 400, now - juce::RelativeTime::seconds (1), false },     // no step
        { 5000, now + juce::RelativeTime::hours (1), false },     // a big step, but too soon
        { 4000, now + juce::RelativeTime::hours (1), false },     // too soon again
        { 9990, now + juce::RelativeTime::hours (1), true },      // the last thousandth always goes
    };

    ProductManager::DownloadTotals totals { 4, 1, 10000, 0 };
    for (const auto& s : steps)
    {
        listener.events.clear();
        p.lastProgressMs = s.last.toMilliseconds();
        totals.bytesNow = s.bytesNow;
        pm.updateDownloadProgress (p, totals);
        EXPECT_EQ (listener.events.contains ("progressUpdate 200"), s.reported) << s.bytesNow;
    }

    EXPECT_DOUBLE_EQ (p.progress, 0.999);
    EXPECT_DOUBLE_EQ (p.fileFraction, 0.25);
}

TEST_F (DownloadQueueTest, QueueTotalsAndKindsOfTheManagersQueue)
{
    // The rules are the queue's own (DownloadQueueClassTest); here the
    // manager's answers come from its queue.
    auto& pm = manager();
    pm.getProduct (200).files = { { "$varnel$/a", 100, 0, 1, 0, false, 40, 0 },
                                  { "$varnel$/b", 50, 0, 2, 0, true, 50, 0 } };
    pm.getProduct (101).files = { { "$tmp$/Setup.EXE", 5, 0, 6, 0, false, 0, 0 } };

    EXPECT_FALSE (pm.hasDownloadsQueued());
    ProductManagerTestAccess::enqueue (pm, 200, 1);
    EXPECT_FALSE (pm.hasDownloadsQueued());
    EXPECT_TRUE (pm.isQueuedForVerify (200));
    EXPECT_EQ (pm.getQueueFileCount(), 0);

    ProductManagerTestAccess::enqueue (pm, 101, 0);
    ProductManagerTestAccess::enqueue (pm, 200, 0);
    EXPECT_TRUE (pm.hasDownloadsQueued());
    EXPECT_TRUE (pm.isInstallerQueued());
    EXPECT_EQ (pm.getQueueIndex (101), 1);
    EXPECT_EQ (pm.getQueuedProductIds(), (std::vector<int> { 200, 101, 200 }));
    pm.getProduct (200).files[0].bytesDone = 100;
    EXPECT_EQ (pm.getQueueTotalBytes(), 105);
    EXPECT_EQ (pm.getQueueDownloadedBytes(), 100);
    EXPECT_EQ (pm.getQueueFileCount(), 2);
    EXPECT_EQ (pm.getQueueFinishedFileCount(), 1);

    pm.setStopPending();
    EXPECT_TRUE (pm.isStopPending());
    pm.clearStopPending();
    EXPECT_FALSE (pm.isStopPending());
}

TEST_F (DownloadQueueTest, ALateEndOfAStoppedDownloadLeavesTheProductQueuedAgainAlone)
{
    auto& pm = manager();
    auto& p = pm.getProduct (200);

    // The first download is stopped (cancel all) before its job has reported
    // its end; the product is requested again meanwhile.
    const auto stopped = ProductManagerTestAccess::enqueue (pm, 200, 0);
    pm.cancelAll (false);
    ProductManagerTestAccess::enqueue (pm, 200, 0);
    p.queueState = product::QueueState::downloading;
    listener.events.clear();

    pm.downloadFinished (200, true, false, stopped);
    EXPECT_EQ (DownloadTestAccess::queue (pm), juce::StringArray ("200"));
    EXPECT_EQ (p.queueState, product::QueueState::downloading);
    EXPECT_EQ (pm.getQueueSize(), 1);
    pumpUntil ([&] { return listener.events.contains ("queueSizeChange 1"); });
    EXPECT_FALSE (listener.events.contains ("queueSizeChange 0"));
}

TEST_F (DownloadQueueTest, CancellingWhatIsNotRunning)
{
    auto& pm = manager();
    LogCapture log;
    pm.cancelDownload (999, true);
    EXPECT_EQ (log.lines(), juce::StringArray ("Invalid product id: 999"));

    ProductManagerTestAccess::enqueue (pm, 200, 0);
    ProductManagerTestAccess::enqueue (pm, 201, 1);
    pm.cancelAll (true);
    EXPECT_TRUE (DownloadTestAccess::queue (pm).isEmpty());
    EXPECT_EQ (listener.events, juce::StringArray ("queueSizeChange 0"));
}
