// A download process killed part-way (SIGKILL, as a crash or a power cut would
// end it) leaves its in-flight temporary files behind. What is at the final
// paths is always whole; the next download, verification or uninstall of the
// product takes the leftovers away.

#include "ServedProduct.h"
#include "ChildOutput.h"

#include <csignal>
#include <map>

using namespace halvane::test;

namespace
{
    constexpr int productId = 700;

    const std::vector<CatalogueProduct> catalogue = {
        { productId, "VARNEL", "exp", "Interrupted", "" },
    };

    /** Small files arrive at once; the big ones crawl under a rate rule, so a
        kill finds them in flight. */
    std::vector<ServedFile> productFiles()
    {
        std::vector<ServedFile> files;
        for (int i = 0; i < 4; ++i)
            files.push_back ({ "$varnel$/Interrupted/small " + juce::String (i) + ".bin", "/fast/s" + juce::String (i) + ".bin",
                               randomContent (48 * 1024, 10 + i), 0 });
        for (int i = 0; i < 4; ++i)
            files.push_back ({ "$varnel$/Interrupted/Big/big " + juce::String (i) + ".bin", "/slow/b" + juce::String (i) + ".bin",
                               randomContent (4 * 1024 * 1024, 20 + i), 0 });
        return files;
    }

    // Slow enough that a big file stays in flight for a minute.
    constexpr const char* slowRule = R"({"path":"/slow/*","rateBps":65536})";

    /** Stops every thread of a process (SIGSTOP) and returns once none runs:
        from then on its files stay as they are. */
    bool freeze (pid_t pid)
    {
        if (::kill (pid, SIGSTOP) != 0)
            return false;
        return waitUntil ([pid]
        {
            for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
            {
                // "pid (name) S ...": the state follows the name's closing bracket.
                const auto stat = task.getChildFile ("stat").loadFileAsString();
                const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart().substring (0, 1);
                if (state != "T" && state != "t")
                    return false;
            }
            return true;
        }, 20000);
    }

    class InterruptedDownloadTest : public ProductsServerTest
    {
    protected:
        void SetUp() override
        {
            ProductsServerTest::SetUp();
            files = productFiles();
            serveProduct (*server, productId, files);
            catalogueFile = juce::File (juce::String (sandbox())).getChildFile ("catalogue.json");
            catalogueFile.replaceWithText (makeCatalogue (catalogue));

            // Where everything goes, as the family's settings (which the child
            // reads too) place it; no manager runs beside the child.
            start();
            for (const auto& f : files)
                targets[f.name] = juce::File (manager().expandPlaceholders (f.name));
            folder = juce::File (manager().expandPlaceholders ("$varnel$/Interrupted"));
            destroyManager();
            ASSERT_TRUE (juce::File::isAbsolutePath (folder.getFullPathName()));
        }

        /** The manager with the catalogue, nothing automatic beside the test's own work. */
        ProductManager& start()
        {
            auto& pm = manager();
            pm.setNotifications (false);
            pm.setAutoUpdate (false);
            ProductManagerTestAccess::deliverCatalogue (pm, makeCatalogue (catalogue));
            pumpUntil ([&] { return pm.hasProduct (productId); });
            return pm;
        }

        juce::File target (const juce::String& name)   { return targets.at (name); }
        juce::File productFolder()                     { return folder; }

        juce::Array<juce::File> partialFiles()
        {
            return productFolder().findChildFiles (juce::File::findFiles, true, ".*.part");
        }

        /** Runs the child until partial files of its own with some bytes in
            them are on disk and every small file is in place, then kills it. */
        void runChildAndKill (const juce::String& mode)
        {
            server->addRule (slowRule);

            Child child;
            ASSERT_TRUE (child.start (juce::StringArray { DOWNLOAD_CHILD_PATH, mode, juce::String (productId),
                                                          catalogueFile.getFullPathName() },
                                      Child::wantStdOut | Child::wantStdErr));
            juce::String output;
            ASSERT_TRUE (readUntil (child, "started ", output)) << output;
            juce::String line;
            ASSERT_TRUE (readUntil (child, "\n", line)) << output << line;
            output += line;
            const auto pid = (pid_t) line.getIntValue();
            ASSERT_GT (pid, 0) << output;

            const auto before = partialFiles();
            auto holds = [&]
            {
                int growing = 0;
                for (const auto& f : partialFiles())
                    growing += f.getSize() > 0 && ! before.contains (f) ? 1 : 0;

                bool smallInPlace = true;
                for (const auto& f : files)
                    if (f.path.startsWith ("/fast/"))
                        smallInPlace = smallInPlace && target (f.name).getSize() == f.size();
                return growing > 0 && smallInPlace;
            };
            // The state is judged on the stopped child, so that the kill finds
            // it as it was seen: a transfer cannot end (and take its partial
            // file away) between the look and the kill.
            const bool inFlight = waitUntil ([&]
            {
                if (! holds())
                    return false;
                if (freeze (pid) && holds())
                    return true;
                ::kill (pid, SIGCONT);
                return false;
            }, 240000);

            child.kill();
            output += child.readAllProcessOutput();
            child.waitForProcessToFinish (10000);
            server->clearRules();
            ASSERT_TRUE (inFlight) << output;
        }

        /** Every file at its final path is whole; answers how many are there. */
        int wholeFilesInPlace()
        {
            int count = 0;
            for (const auto& f : files)
            {
                const auto file = target (f.name);
                if (! file.exists())
                    continue;
                juce::MemoryBlock onDisk;
                EXPECT_TRUE (file.loadFileAsData (onDisk));
                EXPECT_EQ ((juce::int64) onDisk.getSize(), f.size()) << f.name;
                EXPECT_EQ (crc32c (onDisk), f.crc()) << f.name;
                ++count;
            }
            return count;
        }

        void expectEverythingInstalled()
        {
            EXPECT_EQ (wholeFilesInPlace(), (int) files.size());
            EXPECT_TRUE (partialFiles().isEmpty()) << partialFiles()[0].getFullPathName();
            EXPECT_EQ (manager().getProduct (productId).status, product::Status::installed);
        }

        bool waitForIdle (int timeoutMs = 60000)
        {
            auto& pm = manager();
            return pumpUntil ([&] { return pm.getQueueSize() == 0 && DownloadTestAccess::downloadJobCount (pm) == 0
                                           && pm.getProduct (productId).isIdle(); }, timeoutMs);
        }

        /** A fresh start that downloads the product whole; true once every file is in place. */
        bool startAndInstall()
        {
            auto& pm = start();
            pm.getProduct (productId).status = product::Status::notInstalled;
            pm.download (productId, false);
            return waitForIdle() && wholeFilesInPlace() == (int) files.size();
        }

        /** Loads the list the killed process cached, as a restart does. */
        void loadCachedList()
        {
            auto& p = manager().getProduct (productId);
            manager().loadCachedFileList (p);
            ASSERT_TRUE (pumpUntil ([&] { return ! p.files.empty() && ! p.fileListPending; }));
        }

        std::vector<ServedFile> files;
        std::map<juce::String, juce::File> targets;
        juce::File folder, catalogueFile;
    };
}

TEST_F (InterruptedDownloadTest, TheNextDownloadTakesTheLeftoversAway)
{
    runChildAndKill ("download");
    EXPECT_GE (wholeFilesInPlace(), 4);
    const auto first = partialFiles();
    EXPECT_FALSE (first.isEmpty());

    // The next interrupted download takes the first one's leftovers away
    // before it writes its own...
    runChildAndKill ("download");
    EXPECT_GE (wholeFilesInPlace(), 4);
    EXPECT_FALSE (partialFiles().isEmpty());
    for (const auto& f : first)
        EXPECT_FALSE (f.exists()) << f.getFullPathName();

    // ...and a download to the end leaves nothing.
    auto& pm = start();
    pm.getProduct (productId).status = product::Status::outdated;
    pm.download (productId, false);
    ASSERT_TRUE (waitForIdle());
    expectEverythingInstalled();
}

TEST_F (InterruptedDownloadTest, TheNextVerificationTakesTheLeftoversOfAnInterruptedRepairAway)
{
    ASSERT_TRUE (startAndInstall());

    for (const auto& f : files)
    {
        if (f.path.startsWith ("/slow/"))
        {
            ASSERT_TRUE (target (f.name).deleteFile());
        }
    }

    destroyManager();
    runChildAndKill ("verify");
    EXPECT_EQ (wholeFilesInPlace(), 4);
    EXPECT_FALSE (partialFiles().isEmpty());

    // The verification alone takes the leftovers away; the repair then
    // downloads what it found missing.
    auto& again = start();
    loadCachedList();
    auto& p = again.getProduct (productId);
    again.verify (productId, true, false);
    ASSERT_TRUE (pumpUntil ([&] { return p.isIdle() && p.status == product::Status::outdated && again.getQueueSize() == 0; }, 30000));
    EXPECT_TRUE (partialFiles().isEmpty()) << partialFiles()[0].getFullPathName();
    EXPECT_EQ (wholeFilesInPlace(), 4);

    again.download (productId, false);
    ASSERT_TRUE (waitForIdle());
    expectEverythingInstalled();
}

TEST_F (InterruptedDownloadTest, AnUninstallTakesTheLeftoversAwayWithTheProduct)
{
    runChildAndKill ("download");
    ASSERT_FALSE (partialFiles().isEmpty());

    start();
    loadCachedList();
    auto& pm = manager();
    pm.getProduct (productId).status = product::Status::outdated;
    ASSERT_TRUE (pm.deleteProduct (productId));
    ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("flash:delete:" + juce::String (productId)); }));

    EXPECT_TRUE (partialFiles().isEmpty()) << partialFiles()[0].getFullPathName();
    EXPECT_EQ (wholeFilesInPlace(), 0);
    EXPECT_FALSE (productFolder().getChildFile ("Big").exists());
}

// What a deep verification found damaged is on disk while the program runs:
// a crash after it loses nothing, and the next start's quick check, which
// reads no content, still counts the file damaged.
TEST_F (InterruptedDownloadTest, WhatADeepVerificationFoundDamagedOutlastsAKill)
{
    ASSERT_TRUE (startAndInstall());
    destroyManager();   // the state of a normal end: installed, nothing damaged

    // Bytes of a file change, its size stays (the list gives no date).
    const auto& victim = files[0];
    ASSERT_EQ (victim.mtime, 0);
    auto bytes = victim.content;
    bytes[100] = (char) ~bytes[100];
    ASSERT_TRUE (target (victim.name).replaceWithData (bytes.getData(), bytes.getSize()));

    const auto stateFile = platform::dataFolder().getChildFile ("lastKnownState.json");
    struct Remembered { int status = -1; juce::StringArray damaged; };
    const auto remembered = [&]
    {
        Remembered r;
        const auto state = juce::JSON::parse (stateFile);
        if (const auto* entries = state.getArray())
            for (const auto& entry : *entries)
                if ((int) entry["id"] == productId)
                {
                    r.status = (int) entry["status"];
                    if (const auto* names = entry["damagedFiles"].getArray())
                        for (const auto& name : *names)
                            r.damaged.add (name.toString());
                }
        return r;
    };

    // The child's deep verification finds it; the child is killed while it runs.
    Child child;
    ASSERT_TRUE (child.start (juce::StringArray { DOWNLOAD_CHILD_PATH, "check", juce::String (productId),
                                                  catalogueFile.getFullPathName() },
                              Child::wantStdOut | Child::wantStdErr));
    juce::String output, line;
    ASSERT_TRUE (readUntil (child, "started ", output)) << output;
    ASSERT_TRUE (readUntil (child, "\n", line)) << output << line;
    const auto pid = (pid_t) line.getIntValue();
    ASSERT_GT (pid, 0) << output;

    const bool written = waitUntil ([&] { return remembered().damaged == juce::StringArray (victim.name); }, 30000);
    ::kill (pid, SIGKILL);
    child.waitForProcessToFinish (10000);
    ASSERT_TRUE (written) << "the mark is not on disk while the program runs\n" << output;
    // The rest of the entry is the last run's, as it was.
    EXPECT_EQ (remembered().status, (int) product::Status::installed);

    // The next start: a quick check counts the file damaged...
    auto& again = start();
    loadCachedList();
    LogCapture log;
    again.verify (productId, false, false);
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (again));
    EXPECT_EQ (again.getProduct (productId).status, product::Status::outdated);
    EXPECT_TRUE (log.contains ("Interrupted: Content mismatch: 1")) << log.lines().joinIntoString ("\n");

    // ...until the repair puts it right, which is on disk while it runs too.
    again.download (productId, false);
    ASSERT_TRUE (waitForIdle());
    expectEverythingInstalled();
    EXPECT_TRUE (waitUntil ([&] { return remembered().damaged.isEmpty() && remembered().status >= 0; }, 30000));
}
