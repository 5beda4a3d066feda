#include "FilesTestSupport.h"
#include "ProductsTestSupport.h"

#include "products/ProductManagerFileJobs.h"
#include "modules/core/Utilities.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace halvane::test;
using product::Status;
using product::QueueState;

namespace
{
    constexpr juce::int64 baseTime = 1600000000000LL;   // whole seconds: file dates keep them exactly

    class VerifyTest : public VarnelLibraryTest
    {
    public:
        /** Writes a file below the library and answers its list entry. */
        product::Filesystem::File makeFile (const juce::String& relative, const juce::String& content,
                                            juce::int64 mtime = baseTime)
        {
            const auto file = library.getChildFile (relative);
            platform::makeFolder (file.getParentDirectory());
            file.replaceWithText (content);
            file.setLastModificationTime (juce::Time (mtime));
            return entry (relative, content, mtime);
        }

        /** A list entry for content, without touching the disk. */
        static product::Filesystem::File entry (const juce::String& relative, const juce::String& content,
                                                juce::int64 mtime = baseTime)
        {
            product::Filesystem::File f;
            f.name = ("$varnel$/" + relative).toStdString();
            f.size = (juce::int64) content.getNumBytesAsUTF8();
            f.crc32c = crc32c (content.toRawUTF8(), content.getNumBytesAsUTF8());
            f.mtime = mtime;
            return f;
        }

        product::Instance& addProduct (int id, std::vector<product::Filesystem::File> files, juce::int64 totalLength = -1)
        {
            product::Instance p;
            p.id = id;
            p.family = "Varnel";
            p.displayName = "Varnel " + juce::String (id);
            p.version = "1.2.3";
            juce::int64 sum = 0;
            for (auto& f : files)
                sum += f.size;
            p.files = std::move (files);
            p.totalLength = totalLength < 0 ? sum : totalLength;
            return manager().addProduct (std::move (p));
        }

        /** Runs a verification and waits for its end. */
        void verifyAndWait (int id, bool deep, bool updateRequirements = false)
        {
            listener.events.clear();
            manager().verify (id, deep, updateRequirements);
            // The job's end sends the queue size and then the state; a deep
            // verification sent the queue size once already when it was queued.
            const auto sizes = deep ? 2 : 1;
            ASSERT_TRUE (pumpUntil ([this, id, sizes] { return listener.count ("queueSizeChange") >= sizes
                                                            && listener.events.strings.getLast() == "stateUpdate " + juce::String (id); }));
        }

    };
}

//==============================================================================
TEST_F (VerifyTest, UpdateFileListAppliesOnTheMessageThread)
{
    auto& p = addProduct (1, {});
    p.totalLength = 77;

    EXPECT_FALSE (manager().updateFileList (p, ""));
    EXPECT_FALSE (manager().updateFileList (p, "[1, 2]"));
    EXPECT_FALSE (manager().updateFileList (p, "{ broken"));
    EXPECT_FALSE (p.fileListPending);

    ASSERT_TRUE (manager().updateFileList (p, R"({ "total_length": 10,
        "files": [ { "NAME": "$varnel$/a.bin", "SIZE": 10, "CRC32C": 3 } ], "urls": { "3": "https://x/a" } })"));
    EXPECT_TRUE (p.fileListPending);
    EXPECT_TRUE (p.files.empty());   // not before the message thread ran the apply step

    ASSERT_TRUE (pumpUntil ([&] { return ! p.fileListPending; }));
    ASSERT_EQ (p.files.size(), 1u);
    EXPECT_EQ (p.totalLength, 10);
    EXPECT_EQ (p.urls.at (3), "https://x/a");
    EXPECT_TRUE (listener.events.contains ("fileListUpdated 1"));

    // A list without "total_length" or "urls" keeps the total and drops the addresses.
    ASSERT_TRUE (manager().updateFileList (p, R"({ "files": [] })"));
    ASSERT_TRUE (pumpUntil ([&] { return ! p.fileListPending; }));
    EXPECT_TRUE (p.files.empty());
    EXPECT_TRUE (p.urls.empty());
    EXPECT_EQ (p.totalLength, 10);

    // A record that left the table before its list arrived is not written.
    ASSERT_TRUE (manager().updateFileList (p, R"({ "total_length": 5 })"));
    manager().reset();
    listener.events.clear();
    ASSERT_TRUE (pumpUntilIdle());
    EXPECT_FALSE (listener.events.contains ("fileListUpdated 1"));
}

TEST_F (VerifyTest, CachedListIsLoadedByAJob)
{
    auto& p = addProduct (42, {});
    manager().loadCachedFileList (p);   // no cache file: nothing happens
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (manager()));
    EXPECT_FALSE (listener.events.contains ("fileListUpdated 42"));

    const auto cache = ProductManager::getCachedFileListFile (42);
    EXPECT_EQ (cache, platform::dataFolder().getChildFile ("cache/products/42.json"));
    platform::makeFolder (cache.getParentDirectory());
    cache.replaceWithText (R"({ "last_modification": "x", "total_length": 3, "files": [ { "NAME": "$varnel$/c", "SIZE": 3 } ] })");

    manager().loadCachedFileList (p);
    ASSERT_TRUE (pumpUntil ([&] { return listener.events.contains ("fileListUpdated 42"); }));
    EXPECT_EQ (p.files.size(), 1u);
    EXPECT_EQ (p.totalLength, 3);
    EXPECT_TRUE (p.urls.empty());
}

TEST_F (VerifyTest, HostileFileListsAreRefusedOrReadSafely)
{
    auto& p = addProduct (7, { entry ("kept.bin", "keep") });
    const auto repeated = [] (const char* s, int n) { return juce::String::repeatedString (s, n); };
    const auto hugeName = "$varnel$/" + repeated ("n", 1 << 20);

    struct Case { const char* name; juce::String text; bool taken; const char* logged; std::vector<std::string> names; };
    const std::vector<Case> cases {
        { "deep nesting", repeated ("[", 100000), false, "Varnel 7: Unreadable file list (JSON nested deeper than 256 levels", {} },
        { "deep inside the files", "{\"files\":" + repeated ("[", 300) + repeated ("]", 300) + "}", false, "Varnel 7: Unreadable file list (JSON nested deeper", {} },
        { "truncated", R"({ "files": [ { "NAME": "$varnel$/a", "SIZE": 1)", false, "Varnel 7: Unreadable file list (", {} },
        { "an array", R"([ { "NAME": "$varnel$/a" } ])", false, "Varnel 7: Unreadable file list (not a JSON object)", {} },
        { "wrong types for every member", R"({ "files": [ { "NAME": 5, "SIZE": "x", "CRC32C": [], "MTIME": 7 }, "text" ],
                                               "urls": [1], "total_length": {} })", true, nullptr, { "5", "" } },
        { "numbers out of range", R"({ "files": [ { "NAME": "$varnel$/a", "SIZE": 1e999, "CRC32C": 99999999999999999999 },
                                                   { "NAME": "$varnel$/b", "SIZE": -1e999, "CRC32C": -1 } ],
                                      "urls": { "99999999999999999999": "https://x/a" }, "total_length": -5 })", true, nullptr,
          { "$varnel$/a", "$varnel$/b" } },
        { "a huge name", "{ \"files\": [ { \"NAME\": \"" + hugeName + "\", \"SIZE\": 1 } ] }", true, nullptr, { hugeName.toStdString() } },
        { "a name listed twice", R"({ "files": [ { "NAME": "$varnel$/a", "SIZE": 1 }, { "NAME": "$varnel$/b" }, { "NAME": "$varnel$/a", "SIZE": 2 } ] })",
          true, "Varnel 7: File listed twice, the later entry is ignored: $varnel$/a", { "$varnel$/a", "$varnel$/b" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LogCapture log;
        const auto before = p.files;
        EXPECT_EQ (manager().updateFileList (p, c.text), c.taken);
        if (c.logged != nullptr)
            EXPECT_TRUE (log.lines().size() == 1 && log.lines()[0].startsWith (c.logged)) << log.lines().joinIntoString ("\n");
        else
            EXPECT_TRUE (log.lines().isEmpty()) << log.lines().joinIntoString ("\n");

        ASSERT_TRUE (pumpUntil ([&] { return ! p.fileListPending; }));
        if (! c.taken)
        {
            EXPECT_EQ (p.files.size(), before.size()) << "the product keeps its list";
            continue;
        }
        std::vector<std::string> names;
        for (const auto& f : p.files)
            names.push_back (f.name);
        EXPECT_EQ (names, c.names);
    }

    // The same texts from the cache: a damaged cache file is kept aside and the
    // product keeps its list; a readable one is left where it is.
    const auto cache = ProductManager::getCachedFileListFile (7);
    platform::makeFolder (cache.getParentDirectory());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto damaged = cache.getSiblingFile ("7.json.damaged");
        damaged.deleteFile();
        ASSERT_TRUE (cache.replaceWithText (c.text));
        listener.events.clear();
        manager().loadCachedFileList (p);
        ProductManagerTestAccess::waitForMaintenance (manager());
        ASSERT_TRUE (pumpUntil ([&] { return ! p.fileListPending; }));
        EXPECT_EQ (damaged.existsAsFile(), ! c.taken);
        EXPECT_EQ (cache.existsAsFile(), c.taken);
        if (! c.taken)
        {
            EXPECT_EQ (damaged.loadFileAsString(), c.text);
        }
    }
}

TEST_F (VerifyTest, QuickAndDeepCheckTable)
{
    struct Case
    {
        const char* what;
        std::function<product::Filesystem::File (VerifyTest&)> make;
        bool quickIntact, deepIntact;
        const char* counterQuick;   // the counter a failure raises
        const char* counterDeep;
    };

    const auto other = "the same length";
    const Case cases[] = {
        { "intact", [] (VerifyTest& t) { return t.makeFile ("a.bin", "content"); }, true, true, "", "" },
        { "date 2.9 s later", [] (VerifyTest& t) { auto f = t.makeFile ("b.bin", "content"); f.mtime = baseTime + 2900; return f; }, true, true, "", "" },
        { "date 3.0 s later", [] (VerifyTest& t) { auto f = t.makeFile ("c.bin", "content"); f.mtime = baseTime + 3000; return f; }, false, true, "dateMismatch", "" },
        { "date 3.0 s earlier", [] (VerifyTest& t) { auto f = t.makeFile ("d.bin", "content"); f.mtime = baseTime - 3000; return f; }, false, true, "dateMismatch", "" },
        { "no listed date", [] (VerifyTest& t) { auto f = t.makeFile ("e.bin", "content"); f.mtime = 0; return f; }, true, true, "", "" },
        { "other bytes, same size and date", [other] (VerifyTest& t) { t.makeFile ("f.bin", other); return entry ("f.bin", "THE SAME LENGTH"); }, true, false, "", "contentMismatch" },
        { "other size", [] (VerifyTest& t) { auto f = t.makeFile ("g.bin", "content"); f.size = 8; return f; }, false, false, "sizeMismatch", "sizeMismatch" },
        { "missing", [] (VerifyTest&) { return entry ("h.bin", "content"); }, false, false, "filesMissing", "filesMissing" },
        { "missing folder", [] (VerifyTest&) { return entry ("gone/i.bin", "content"); }, false, false, "filesMissing", "filesMissing" },
    };

    for (const auto& c : cases)
    {
        for (const bool deep : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (deep ? " (deep)" : " (quick)"));
            auto& p = addProduct (7, { c.make (*this) });

            LogCapture log;
            const auto totals = manager().checkProductFiles (p, deep, true, {});
            const auto intact = deep ? c.deepIntact : c.quickIntact;
            const juce::String counter (deep ? c.counterDeep : c.counterQuick);

            EXPECT_EQ (p.files[0].ok, intact);
            EXPECT_EQ (totals.filesIntact, intact ? 1 : 0);
            EXPECT_EQ (totals.bytesIntact, intact ? p.files[0].size : 0);
            EXPECT_EQ (totals.filesBroken, (! intact && counter != "filesMissing") ? 1 : 0);

            static const std::map<juce::String, juce::String> reasons {
                { "filesMissing", "Files missing" }, { "sizeMismatch", "Size mismatch" }, { "dateMismatch", "Date mismatch" },
                { "contentMismatch", "Content mismatch" } };
            if (counter.isNotEmpty())
                EXPECT_TRUE (log.contains ("Varnel 7: " + reasons.at (counter) + ": 1")) << log.lines().joinIntoString ("\n");
            else
                EXPECT_TRUE (log.lines ("Varnel 7: ").isEmpty()) << log.lines().joinIntoString ("\n");
        }
    }

    // The deep check set the date that was 3.0 s off; a quick check now passes.
    EXPECT_EQ (library.getChildFile ("c.bin").getLastModificationTime().toMilliseconds(), baseTime + 3000);
    auto& p = addProduct (8, { entry ("c.bin", "content", baseTime + 3000) });
    EXPECT_EQ (manager().checkProductFiles (p, false, true, {}).filesIntact, 1);

    // sizeOnDisk is what the disk holds; a missing file keeps its earlier value.
    auto& q = addProduct (9, { entry ("a.bin", "longer than on disk"), entry ("h.bin", "x") });
    q.files[1].sizeOnDisk = 99;
    manager().checkProductFiles (q, false, true, {});
    EXPECT_EQ (q.files[0].sizeOnDisk, 7);
    EXPECT_EQ (q.files[1].sizeOnDisk, 99);
}

TEST_F (VerifyTest, InstallerEntryIsJudgedByThePluginBinaries)
{
    auto installer = entry ("x", "setup");
    installer.name = "$tmp$/Varnel Setup.exe";
    auto& p = addProduct (5, { installer });
    p.hasVst2 = true;
    p.hasVst3 = true;
    const auto vst2 = juce::File (juce::String (sandbox())).getChildFile ("vst2");
    manager().setVst2Folder (vst2, false);

    LogCapture log;
    EXPECT_EQ (manager().checkProductFiles (p, true, true, {}).filesIntact, 0);
    EXPECT_TRUE (log.contains ("Varnel 5: Files missing: 1"));

    ASSERT_TRUE (writeFakeBinary (vst2.getChildFile ("Varnel.dll"), "1.2.3"));
    ASSERT_TRUE (writeFakeBinary (platform::vst3Folder().getChildFile ("Varnel.vst3"), "1.2.2"));
    auto totals = manager().checkProductFiles (p, true, true, {});
    EXPECT_EQ (totals.filesBroken, 1);
    EXPECT_TRUE (log.contains ("Varnel 5: Size mismatch: 1"));

    ASSERT_TRUE (writeFakeBinary (platform::vst3Folder().getChildFile ("Varnel.vst3"), "1.2.3"));
    totals = manager().checkProductFiles (p, false, true, {});
    EXPECT_EQ (totals.filesIntact, 1);
    EXPECT_EQ (totals.bytesIntact, installer.size);
    EXPECT_TRUE (p.files[0].ok);
}

TEST_F (VerifyTest, StatusDecisions)
{
    // Nothing on disk: not installed.
    addProduct (1, { entry ("one/a", "a"), entry ("one/b", "b") });
    verifyAndWait (1, false);
    EXPECT_EQ (manager().getProduct (1).status, Status::notInstalled);
    EXPECT_EQ (manager().getProduct (1).progress, 0.0);

    // One intact file among missing ones: outdated, with the intact share.
    addProduct (2, { makeFile ("two/a", "aaaa"), entry ("two/b", "bbbbbbbbbbbb") });
    verifyAndWait (2, false);
    EXPECT_EQ (manager().getProduct (2).status, Status::outdated);
    EXPECT_DOUBLE_EQ (manager().getProduct (2).progress, 0.25);

    // Everything intact: installed.
    addProduct (3, { makeFile ("three/a", "aaaa"), makeFile ("three/b", "bbbbbbbbbbbb") });
    verifyAndWait (3, true);
    EXPECT_EQ (manager().getProduct (3).status, Status::installed);
    EXPECT_EQ (manager().getProduct (3).progress, 1.0);

    // A broken file alone (no intact one) is outdated, not "not installed".
    addProduct (4, { makeFile ("four/a", "aaaa") });
    manager().getProduct (4).files[0].size = 3;
    verifyAndWait (4, false);
    EXPECT_EQ (manager().getProduct (4).status, Status::outdated);

    // Total length 0: not available, even with every file on disk.
    addProduct (5, { makeFile ("five/a", "aaaa") }, 0);
    LogCapture log;
    verifyAndWait (5, true);
    EXPECT_EQ (manager().getProduct (5).status, Status::notAvailable);
    EXPECT_EQ (manager().getProduct (5).queueState, QueueState::idle);
    EXPECT_TRUE (log.contains ("5 is not available"));

    // A product for a newer Windows than the one reported.
    auto& six = addProduct (6, { makeFile ("six/a", "aaaa") });
    six.minWin = "13";
    verifyAndWait (6, false);
    EXPECT_EQ (six.status, Status::incompatible);
    EXPECT_TRUE (log.contains ("Varnel 6 is incompativle with your OS Version"));

    ::setenv ("HALVANE_WINDOWS_VERSION", "10", 1);
    six.minWin = "11";
    verifyAndWait (6, false);
    EXPECT_EQ (six.status, Status::incompatible);
    six.minWin = "10";
    verifyAndWait (6, false);
    EXPECT_EQ (six.status, Status::installed);
    EXPECT_TRUE (ProductManager::VerifyJob::isOsVersionSupported ("6.1"));
    EXPECT_FALSE (ProductManager::VerifyJob::isOsVersionSupported ("10.0.1"));
}

TEST_F (VerifyTest, WhatADeepVerifyFoundDamagedHoldsForQuickChecksUntilADeepOneFindsItIntact)
{
    // Same size, same date, other bytes: only a deep check sees it.
    auto& p = addProduct (1, { makeFile ("one/a", "THE SAME LENGTH"), makeFile ("one/b", "bbbb"), makeFile ("one/c", "cccc") });
    p.files[0] = entry ("one/a", "the same length");
    const std::set<std::string> a { "$varnel$/one/a" };

    verifyAndWait (1, true);
    EXPECT_EQ (p.status, Status::outdated);
    EXPECT_EQ (manager().getDamagedFiles (1), a);
    verifyAndWait (1, false);
    EXPECT_EQ (p.status, Status::outdated);
    EXPECT_FALSE (p.files[0].ok);

    // Put right by hand, a deep check lets it go.
    makeFile ("one/a", "the same length");
    verifyAndWait (1, false);
    EXPECT_EQ (p.status, Status::outdated);
    verifyAndWait (1, true);
    EXPECT_EQ (p.status, Status::installed);
    EXPECT_TRUE (manager().getDamagedFiles (1).empty());

    // So does a deep check of a list that no longer names it (a quick check
    // does not).
    makeFile ("one/a", "THE SAME LENGTH");
    verifyAndWait (1, true);
    EXPECT_EQ (manager().getDamagedFiles (1), a);
    p.files.erase (p.files.begin());
    verifyAndWait (1, false);
    EXPECT_EQ (manager().getDamagedFiles (1), a);
    verifyAndWait (1, true);
    EXPECT_EQ (p.status, Status::installed);
    EXPECT_TRUE (manager().getDamagedFiles (1).empty());
}

TEST_F (VerifyTest, StoppingDeepVerificationsWaitsOnlyForThemAndLeavesNothingQueued)
{
    auto& three = addProduct (3, { makeFile ("a", "aaaa"), makeFile ("b", "bbbb") });
    auto& four = addProduct (4, { makeFile ("c", "cccc") });
    three.status = Status::installed;
    four.status = Status::installed;

    for (const bool stopAll : { false, true })
    {
        SCOPED_TRACE (stopAll ? "stopAll" : "cancelAll");

        // Three runs (its check is paced to about a second), four waits behind it.
        manager().verify (3, true, false);
        manager().verify (4, true, false);
        ASSERT_EQ (manager().getQueueSize(), 2);
        ASSERT_TRUE (pumpUntil ([&] { return three.queueState == QueueState::verifying; }));

        if (stopAll)
            manager().stopAll();
        else
            manager().cancelAll (false);

        // The running check was waited for to its end, not given up on after
        // a time-out with the queue lock held (which the check needs).
        EXPECT_EQ (ProductManagerTestAccess::maintenanceJobs (manager()), 0);
        EXPECT_EQ (manager().getQueueSize(), 0);

        ASSERT_TRUE (pumpUntil ([&] { return three.isIdle() && four.isIdle(); }, 5000))
            << (int) three.queueState.load() << " " << (int) four.queueState.load();

        // A check stopped part-way says nothing: the status stays as it was.
        EXPECT_EQ (three.status, Status::installed);

        // A later verification is taken, not dropped, and what the stopped
        // ones report late (still unhandled here) leaves its entry alone: the
        // product is idle again only once its own check has ended.
        four.taskProgress = 0.0;
        manager().verify (4, true, false);
        EXPECT_EQ (manager().getQueueSize(), 1);
        ASSERT_TRUE (pumpUntil ([&] { return four.isIdle() && manager().getQueueSize() == 0; }));
        // The job posts its end before its pool lets go of it.
        EXPECT_TRUE (pumpUntil ([&] { return ProductManagerTestAccess::maintenanceJobs (manager()) == 0; }));
        EXPECT_EQ (four.taskProgress, 1.0);
        EXPECT_EQ (four.status, Status::installed);
    }
}

TEST_F (VerifyTest, MissingLibraryFolderAndTheDeepVerifyQueue)
{
    auto& p = addProduct (3, { makeFile ("a", "aaaa") });

    // A deep verify enters the queue, shows as verifying, and leaves again.
    listener.events.clear();
    manager().verify (3, true, false);
    EXPECT_TRUE (p.queueState == QueueState::queued || p.queueState == QueueState::verifying);   // the job may have begun
    EXPECT_EQ (manager().getQueueSize(), 1);
    manager().verify (3, true, false);          // not idle (the paced check takes a second): dropped
    EXPECT_EQ (manager().getQueueSize(), 1);

    ASSERT_TRUE (pumpUntil ([&] { return listener.events.contains ("queueSizeChange 0"); }));
    pumpUntil ([&] { return listener.events.strings.getLast() == "stateUpdate 3"; });
    EXPECT_EQ (listener.events, (juce::StringArray { "queueSizeChange 1", "stateUpdate 3", "progressUpdate 3",
                                                     "queueSizeChange 0", "stateUpdate 3" }));
    EXPECT_EQ (p.queueState, QueueState::idle);
    EXPECT_EQ (p.status, Status::installed);

    // Without its library folder a product is not installed at once: no job, no queue.
    library.deleteRecursively();
    listener.events.clear();
    manager().verify (3, true, true);
    EXPECT_EQ (p.status, Status::notInstalled);
    EXPECT_EQ (listener.events, juce::StringArray { "stateUpdate 3" });
    EXPECT_EQ (manager().getQueueSize(), 0);

    // Unknown ids are ignored.
    manager().verify (999, true, true);
    EXPECT_EQ (manager().getQueueSize(), 0);
}

TEST_F (VerifyTest, AVerificationWhoseDriveHasGoneSaysSoAndWritesNoResult)
{
    auto& p = addProduct (3, { makeFile ("a", "aaaa") });
    p.status = Status::installed;
    ASSERT_EQ (manager().libraryDriveGone ("Varnel"), juce::String());   // the drive as it is now
    ASSERT_TRUE (driveFolder.deleteRecursively());

    // Asked for twice before the first was said: one message for both.
    for (int round = 0; round < 2; ++round)
    {
        listener.events.clear();
        manager().verify (3, true, false);
        manager().verify (3, true, false);
        ASSERT_TRUE (pumpUntil ([&] { return listener.count ("error ") >= 1; }));
        pumpUntilIdle();
        EXPECT_EQ (listener.count ("error The drive of Varnel library is no longer available: " + driveFolder.getFullPathName() + "\n\n"), 1)
            << listener.events.joinIntoString ("\n");
        // The product's files are not missing: their drive is.
        EXPECT_EQ (p.status, Status::installed);
        EXPECT_EQ (manager().getQueueSize(), 0);
    }

    // A quick check (the background's) says nothing and changes nothing.
    listener.events.clear();
    manager().verify (3, false, false);
    pumpUntilIdle();
    EXPECT_EQ (listener.count ("error "), 0);
    EXPECT_EQ (p.status, Status::installed);
}

TEST_F (VerifyTest, DeepVerifyIsPacedToAboutOneSecond)
{
    auto& p = addProduct (3, { makeFile ("a", "aaaa"), makeFile ("b", "bbbb") });
    p.status = Status::installed;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    verifyAndWait (3, true);
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 900.0);
    EXPECT_EQ (p.taskProgress, 1.0);
}

TEST_F (VerifyTest, VerifyDuringADownloadLeavesTheProductAlone)
{
    auto& p = addProduct (3, { entry ("a", "aaaa") });
    p.status = Status::outdated;

    // The quick verify is requested while the product is idle, and runs once
    // a download has taken the product over.
    p.fileListPending = true;
    manager().verify (3, false, false);
    p.queueState = QueueState::downloading;
    p.files[0].ok = true;
    p.files[0].sizeOnDisk = 2;
    p.progress = 0.5;
    p.fileListPending = false;
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (manager()));

    EXPECT_EQ (p.queueState, QueueState::downloading);
    EXPECT_EQ (p.status, Status::outdated);
    EXPECT_EQ (p.progress, 0.5);
    EXPECT_TRUE (p.files[0].ok);
    EXPECT_EQ (p.files[0].sizeOnDisk, 2);

    // Run inline by the download job itself, the verification owns the product.
    ProductManager::VerifyJob inlineJob (manager(), 3, false, false);
    std::thread t ([&] { inlineJob.runJob(); });
    EXPECT_TRUE (pumpUntil ([&] { return p.queueState == QueueState::idle; }));
    t.join();
    EXPECT_EQ (p.status, Status::notInstalled);
    EXPECT_FALSE (p.files[0].ok);
}

TEST_F (VerifyTest, ListIsNotReplacedWhileACheckReadsIt)
{
    auto& p = addProduct (3, { makeFile ("a", "aaaa"), makeFile ("b", "bbbb") });

    std::atomic<bool> inCheck { false }, release { false };
    std::thread t ([&]
    {
        manager().checkProductFiles (p, false, true, [&]
        {
            inCheck = true;
            while (! release)
                juce::Thread::sleep (1);
            return false;
        });
    });

    ASSERT_TRUE (pumpUntil ([&] { return inCheck.load(); }));
    ASSERT_TRUE (manager().updateFileList (p, R"({ "files": [] })"));
    EXPECT_TRUE (pumpUntilIdle());   // the list has tried to go in, and waits
    EXPECT_EQ (p.files.size(), 2u);   // still the list the check reads
    EXPECT_TRUE (p.fileListPending);

    release = true;
    t.join();
    ASSERT_TRUE (pumpUntil ([&] { return ! p.fileListPending; }));
    EXPECT_TRUE (p.files.empty());
}

TEST_F (VerifyTest, StaleFilesGoOnlyInsideTheFamilyFolderAndOnlyWhenNoProductListsThem)
{
    // Two products share the family's sample folder.
    addProduct (1, { makeFile ("Samples/one.vrs", "1"), makeFile ("Samples/one.wav", "11") });
    addProduct (2, { makeFile ("Samples/two.vrs", "2") });
    const auto stale = library.getChildFile ("Samples/stale.wav");
    const auto hidden = library.getChildFile ("Samples/.stale");
    const auto nested = library.getChildFile ("Samples/sub/keep.wav");
    stale.replaceWithText ("x");
    hidden.replaceWithText ("x");
    platform::makeFolder (nested.getParentDirectory());
    nested.replaceWithText ("x");

    // A product whose samples lie in a folder shared beyond the family.
    const auto shared = platform::commonAppDataFolder().getChildFile ("Tamsor/Shared Samples");
    shared.createDirectory();
    const auto users = shared.getChildFile ("my own.wav");
    users.replaceWithText ("mine");
    auto sharedEntry = entry ("s.vrs", "s");
    sharedEntry.name = "$app$/Shared Samples/s.vrs";
    shared.getChildFile ("s.vrs").replaceWithText ("s");
    addProduct (3, { sharedEntry });

    // Each file that goes is named in the log (it may have been the user's), and only those.
    const auto deleted = [] (const LogCapture& log)
    {
        auto lines = log.lines ("Varnel 1: deleted a file that no product lists: ");
        lines.sort (false);
        return lines;
    };
    LogCapture log;

    for (const bool deep : { false, true })
        for (int id : { 1, 3 })
            manager().checkProductFiles (manager().getProduct (id), deep, true, {});

    EXPECT_FALSE (stale.exists());
    EXPECT_FALSE (hidden.exists());
    EXPECT_TRUE (nested.existsAsFile());
    EXPECT_TRUE (library.getChildFile ("Samples/two.vrs").existsAsFile());   // another product's file
    EXPECT_TRUE (library.getChildFile ("Samples/one.wav").existsAsFile());
    EXPECT_TRUE (users.existsAsFile());                                     // the user's own file
    EXPECT_EQ (deleted (log), juce::StringArray (hidden.getFullPathName(), stale.getFullPathName()))
        << log.lines().joinIntoString ("\n");

    // The library moves: what the other products list is theirs at its new place too.
    const auto moved = driveFolder.getChildFile ("Moved library");
    ASSERT_TRUE (library.copyDirectoryTo (moved));
    ProductManagerTestAccess::setPlaceholder (manager(), "$varnel$", moved.getFullPathName());
    const auto staleThere = moved.getChildFile ("Samples/stale.wav");
    staleThere.replaceWithText ("x");
    const LogCapture logThere;
    manager().checkProductFiles (manager().getProduct (1), false, true, {});
    EXPECT_FALSE (staleThere.exists());
    EXPECT_EQ (deleted (logThere), juce::StringArray (staleThere.getFullPathName()));
    EXPECT_TRUE (moved.getChildFile ("Samples/two.vrs").existsAsFile());
    ProductManagerTestAccess::setPlaceholder (manager(), "$varnel$", library.getFullPathName());

    // A product in development cleans nothing.
    stale.replaceWithText ("x");
    manager().getProduct (1).inDevelopment = true;
    manager().checkProductFiles (manager().getProduct (1), false, true, {});
    EXPECT_TRUE (stale.existsAsFile());
}

TEST_F (VerifyTest, NothingIsTakenForStaleWhileSomeProductsListIsNotKnown)
{
    // Product 2 came with the catalogue and has no list yet; its sample lies
    // beside product 1's, with a stale file and a download's leftover.
    addProduct (1, { makeFile ("Samples/one.vrs", "1") });
    addProduct (2, {});
    makeFile ("Samples/two.vrs", "2");
    const auto theirs = library.getChildFile ("Samples/two.vrs");
    const auto stale = library.getChildFile ("Samples/stale.wav");
    const auto partial = library.getChildFile ("Samples/.one.vrs.0123456789abcdef.part");
    ASSERT_TRUE (stale.replaceWithText ("x"));
    ASSERT_TRUE (partial.replaceWithText ("x"));

    LogCapture log;
    verifyAndWait (1, false);
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (manager()));
    EXPECT_EQ (manager().getProduct (1).status, Status::installed);
    EXPECT_TRUE (theirs.existsAsFile());
    EXPECT_TRUE (stale.existsAsFile());
    EXPECT_TRUE (partial.existsAsFile());
    EXPECT_EQ (log.lines ("Files that no known file list names are kept beside 1 product(s) (Varnel 1): the file lists of 1"
                          " product(s) are not known (Varnel 2)").size(), 1) << log.lines().joinIntoString ("\n");

    // Its list comes: the clean-up that waited takes what no product lists.
    ASSERT_TRUE (manager().updateFileList (manager().getProduct (2), R"({ "total_length": 1,
        "files": [ { "NAME": "$varnel$/Samples/two.vrs", "SIZE": 1, "CRC32C": 0 } ] })"));
    EXPECT_TRUE (pumpUntil ([&] { return ! stale.exists() && ! partial.exists(); }));
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (manager()));
    EXPECT_TRUE (theirs.existsAsFile());
    EXPECT_TRUE (library.getChildFile ("Samples/one.vrs").existsAsFile());
    // Both are named in the log as they go.
    EXPECT_EQ (log.lines ("Varnel 1: deleted a file that no product lists: "), juce::StringArray (stale.getFullPathName()))
        << log.lines().joinIntoString ("\n");
    EXPECT_EQ (log.lines ("Removed the partial file of an interrupted download: "), juce::StringArray (partial.getFullPathName()))
        << log.lines().joinIntoString ("\n");
}

TEST_F (VerifyTest, CheckResultLogsNonZeroCountersInOrder)
{
    product::CheckResult r;
    r.dateSetFailed = 2;
    r.filesMissing = 1;
    r.readFailed = 3;

    LogCapture log;
    r.log ("Orbis");
    EXPECT_EQ (log.lines(), (juce::StringArray { "Orbis: Files missing: 1", "Orbis: File content read failed: 3",
                                                 "Orbis: Date set failed: 2" }));
}
