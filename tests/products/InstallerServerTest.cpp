// Installer runs and the self-update check against the stand-in server, from
// a fresh data folder: the server's own file lists, its installers (which it
// can make fail or print a lot), its update answer and its setup.

#include "FilesTestSupport.h"
#include "InstallerTestSupport.h"
#include "ServedProduct.h"

#include "products/Plugin.h"
#include "modules/Network/PlatformQuery.h"
#include "modules/platform/Platform.h"

using namespace halvane::test;
using product::Status;
using product::QueueState;

namespace
{
    constexpr int meskarId = 227757;   // a main product with VST2, VST3 and CLAP, nothing required
    const juce::String label = "Meskar 2.0.4";
}

class InstallerServerTest : public ProductsServerTest
{
protected:
    void SetUp() override
    {
        ProductsServerTest::SetUp();
        serverAddress = server->base();
        elevation = std::make_unique<NoElevation>();
        vst2 = juce::File (juce::String (sandbox())).getChildFile ("My VST \"2\" plug-ins");
        vst2.createDirectory();
    }

    void TearDown() override
    {
        destroyManager();
        elevation.reset();
        ProductsTest::TearDown();
    }

    /** Signs in, loads the catalogue and sets the VST2 folder. */
    ProductManager& start()
    {
        auto& pm = manager();
        pm.setNotifications (false);
        pm.setVst2Folder (vst2, false);

        bool signedIn = false;
        login->loginWithCredentials ("demo@halvane.test", "halvane-demo", getPlatformQuery(),
                                     [&] (Tamsor::DownloadManager::DownloadResult r) { signedIn = r.ok; });
        EXPECT_TRUE (pumpUntil ([&] { return signedIn; }));

        pm.refreshProducts();
        EXPECT_TRUE (pumpUntil ([&] { return listener.events.contains ("productsChanged"); }));
        EXPECT_TRUE (pm.hasProduct (meskarId));
        pm.getProduct (meskarId).status = Status::notInstalled;
        listener.events.clear();
        actions.messages.clear();
        return pm;
    }

    /** Downloads the product and waits until its download, its installer and
        the verifications after it are over. */
    void downloadAndWait (int id)
    {
        auto& pm = manager();
        pm.download (id, false);
        ASSERT_TRUE (pumpUntil ([&] { return pm.getQueueSize() == 0 && DownloadTestAccess::downloadJobCount (pm) == 0; }, 90000));
        ASSERT_TRUE (pumpUntil ([&] { return InstallerTestAccess::installerJobs (pm) == 0; }));
        ASSERT_TRUE (pumpUntil ([&] { return pm.getQueueSize() == 0 && pm.getProduct (id).isIdle()
                                             && InstallerTestAccess::maintenanceJobs (pm) == 0; }));
        ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
    }

    int countActions (const juce::String& prefix) const
    {
        int n = 0;
        for (auto& m : actions.messages)
            n += m.startsWith (prefix) ? 1 : 0;
        return n;
    }

    Plugin meskarPlugin()
    {
        const auto& p = manager().getProduct (meskarId);
        return Plugin ("MESKAR", p.displayName, vst2, Plugin::Formats { p.hasVst2, p.hasVst3, p.hasAu, p.hasAax, p.hasClap });
    }

    juce::File installerFile()   { return juce::File (manager().expandPlaceholders ("$tmp$/Meskar Setup.exe")); }

    std::unique_ptr<NoElevation> elevation;
    juce::File vst2;
};

//==============================================================================
TEST_F (InstallerServerTest, MainProductRunsItsInstallerOnceAndEndsInstalled)
{
    auto& pm = start();
    downloadAndWait (meskarId);

    EXPECT_EQ (countActions ("install:start:"), 1);
    // The installer ran between its two messages; what other threads post may
    // reach the message thread in between.
    const int started = actions.messages.indexOf ("install:start:" + label);
    EXPECT_GE (started, 0) << actions.messages.joinIntoString ("\n");
    EXPECT_GT (actions.messages.indexOf ("install:finished"), started) << actions.messages.joinIntoString ("\n");
    EXPECT_EQ (listener.count ("error"), 0) << listener.events.joinIntoString ("\n");

    Tamsor::JsonFile family (familySettings ("MESKAR"));
    EXPECT_EQ (family.get<juce::String> ("/vst2path", ""), vst2.getFullPathName());
    EXPECT_EQ (family.get<juce::String> ("/version", ""), "2.0.4");

    // Installed, with the versions the installer wrote into the binaries,
    // the VST2 one in the folder whose name has blanks and quotes.
    EXPECT_EQ (pm.getProduct (meskarId).status, Status::installed);
    const auto formats = meskarPlugin().getFormatFolders();
    ASSERT_EQ (formats.size(), 3);
    for (const auto& f : formats)
    {
        EXPECT_TRUE (f.exists) << f.format;
        EXPECT_EQ (f.version, "2.0.4") << f.format;
    }
    EXPECT_TRUE (vst2.getChildFile ("Meskar.dll").existsAsFile());
    EXPECT_FALSE (installerFile().exists());   // removed after its run
}

TEST_F (InstallerServerTest, WorkStaysUnderWayUntilTheCheckAfterTheInstallerHasJudgedTheProduct)
{
    // The installer takes a while after its download has left the queue.
    server->controlJson ("POST", "/installers", R"({"product":"227757","delayMs":1500})");
    auto& pm = start();
    pm.download (meskarId, false);
    ASSERT_TRUE (pm.hasWorkUnderWay());

    // Looked at after every message the loop handles: the work never seems
    // over before the product has its final state.
    bool installerAlone = false;
    ASSERT_TRUE (pumpUntil ([&]
    {
        installerAlone = installerAlone || (pm.getQueueSize() == 0 && InstallerTestAccess::installerJobs (pm) > 0);
        return ! pm.hasWorkUnderWay();
    }, 90000));
    EXPECT_TRUE (installerAlone);
    EXPECT_EQ (pm.getProduct (meskarId).status, Status::installed);
    EXPECT_TRUE (vst2.getChildFile ("Meskar.dll").existsAsFile());
}

TEST_F (InstallerServerTest, RunningPluginKeepsTheInstallerFromRunning)
{
    AnsweringPlugin meskar ("Meskar", 10, 5);
    ASSERT_TRUE (meskar.isReady());

    auto& pm = start();
    ProductManagerTestAccess::setPluginAnswerWindow (pm, generousAnswerWindowMs);
    downloadAndWait (meskarId);

    EXPECT_TRUE (listener.events.contains ("error " + label + " is currently running. Please exit your DAW before installing."));
    EXPECT_EQ (countActions ("install:"), 0);
    EXPECT_FALSE (meskarPlugin().isInstalled());
    EXPECT_FALSE (Tamsor::JsonFile (familySettings ("MESKAR")).get<juce::String> ("/version", "").isNotEmpty());
    EXPECT_EQ (pm.getProduct (meskarId).status, Status::outdated);   // the content is there, the plug-in is not
}

TEST_F (InstallerServerTest, FailingInstallerIsReportedAndVerifiedDeeply)
{
    server->controlJson ("POST", "/installers", R"({"product":"227757","exit":1})");
    auto& pm = start();
    StateRecorder states (pm);
    pm.addListener (&states);

    downloadAndWait (meskarId);

    EXPECT_EQ (countActions ("install:start:" + label), 1);
    EXPECT_EQ (countActions ("install:finished"), 1);
    EXPECT_TRUE (listener.events.contains ("error " + label + " failed to install.\n\nThe installer ended with exit code 1.\n\n"
                                           "Try the installation again. If it keeps failing, choose \"Show log window\" in the "
                                           "user menu and save the log to the desktop for Tamsor support."))
        << listener.events.joinIntoString ("\n");
    EXPECT_TRUE (states.saw (QueueState::verifying));   // the deep verification
    EXPECT_FALSE (Tamsor::JsonFile (familySettings ("MESKAR")).get<juce::String> ("/version", "").isNotEmpty());
    EXPECT_EQ (pm.getProduct (meskarId).status, Status::outdated);
    pm.removeListener (&states);
}

TEST_F (InstallerServerTest, InstallerStoppedByClosingLeavesTheStatusAndRunsNothingAtTheNextStart)
{
    // An installer that takes long enough to be broken off.
    server->controlJson ("POST", "/installers", R"({"product":"227757","delayMs":120000})");
    auto& pm = start();
    pm.setAutoUpdate (true);
    LogCapture log;
    pm.download (meskarId, false);
    ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("install:start:" + label); }, 90000));

    // Closing the window: the main component stops everything, then the manager goes.
    pm.stopAll();
    pumpUntilIdle (2000);
    EXPECT_EQ (pm.getProduct (meskarId).status, Status::notInstalled);
    EXPECT_FALSE (listener.events.contains ("error " + label + " failed to install.")) << listener.events.joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("Installation of " + label + " was stopped before it ended; the product keeps its earlier state"));
    const auto plugin = meskarPlugin();
    destroyManager();
    EXPECT_FALSE (plugin.isInstalled());

    // The next start, with automatic updates on: the content is on disk and
    // the plug-in is not, which a check would call outdated; the product is
    // shown as before the run, and no installer runs.
    server->controlJson ("DELETE", "/installers");
    listener.events.clear();
    actions.messages.clear();
    auto& again = manager();
    again.setNotifications (false);
    again.setVst2Folder (vst2, false);
    again.setAutoUpdate (true);
    bool signedIn = false;
    login->loginWithCredentials ("demo@halvane.test", "halvane-demo", getPlatformQuery(),
                                 [&] (Tamsor::DownloadManager::DownloadResult r) { signedIn = r.ok; });
    ASSERT_TRUE (pumpUntil ([&] { return signedIn; }));
    again.refreshProducts();
    ASSERT_TRUE (pumpUntil ([&] { return listener.events.contains ("productsChanged"); }));
    EXPECT_EQ (again.getProduct (meskarId).status, Status::notInstalled);

    // The check the window runs for each product it shows, with the file list from the cache.
    again.loadCachedFileList (again.getProduct (meskarId));
    again.verify (meskarId, false, false);
    ASSERT_TRUE (pumpUntil ([&] { return again.getQueueSize() == 0 && again.getProduct (meskarId).isIdle()
                                         && InstallerTestAccess::maintenanceJobs (again) == 0; }));
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (again));
    EXPECT_EQ (again.getProduct (meskarId).status, Status::notInstalled);
    EXPECT_EQ (countActions ("install:start:"), 0);
    EXPECT_EQ (InstallerTestAccess::installerJobs (again), 0);

    // Asked for by the user, the download installs it, and from then on it is checked as usual.
    downloadAndWait (meskarId);
    EXPECT_EQ (countActions ("install:start:" + label), 1);
    EXPECT_EQ (again.getProduct (meskarId).status, Status::installed);
}

TEST_F (InstallerServerTest, InstallerPrintingAMegabyteFinishes)
{
    server->controlJson ("POST", "/installers", R"({"product":"227757","outputBytes":1048576})");
    auto& pm = start();
    downloadAndWait (meskarId);

    EXPECT_EQ (listener.count ("error"), 0) << listener.events.joinIntoString ("\n");
    EXPECT_EQ (pm.getProduct (meskarId).status, Status::installed);
}

//==============================================================================
TEST_F (InstallerServerTest, AutomaticDownloadIsWrittenOnlyWhenComplete)
{
    auto& pm = start();
    const auto target = juce::File (pm.expandPlaceholders ("$meskar$/Info/hello.txt"));
    ASSERT_TRUE (platform::makeFolder (target.getParentDirectory()).wasOk());   // beside the library folder being made
    const auto served = juce::File (juce::String (ProductServer::sourceDir())).getChildFile ("tools/product-server/data/static/hello.txt");

    const struct { const char* rule; bool written; } cases[] = {
        { R"({"path":"/static/hello.txt","missingBody":true})", false },
        { R"({"path":"/static/hello.txt","status":404})",       false },
        { nullptr,                                               true },
    };

    for (const auto& c : cases)
    {
        server->clearRules();
        if (c.rule != nullptr)
            server->addRule (c.rule);
        target.replaceWithText ("before");

        const auto requests = server->requestLog ("/static/hello.txt").size();
        pm.runAutoDownload ("$meskar$/Info/hello.txt", server->url ("/static/hello.txt"));
        ASSERT_TRUE (pumpUntil ([&] { return server->requestLog ("/static/hello.txt").size() > requests; })) << c.rule;
        ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm)) << c.rule;
        EXPECT_EQ (target.loadFileAsString(), c.written ? served.loadFileAsString() : juce::String ("before")) << c.rule;
    }
}

//==============================================================================
TEST_F (InstallerServerTest, FailedSelfUpdateLeavesTheQueueAndSaysSo)
{
    server->setUpdateReply (R"({"mode":"update","version":"3.2.0"})");
    server->addRule (R"({"path":"/downloads/*","status":500})");
    auto& pm = start();
    LogCapture log;

    downloadAndWait (meskarId);

    EXPECT_TRUE (listener.events.contains ("error Tamsor Halvane is out of date and will now update."));
    EXPECT_TRUE (log.contains ("The update could not be started; the downloads go on"));
    EXPECT_EQ (countActions ("flash:finished:" + juce::String (meskarId)), 1);
    EXPECT_EQ (pm.getProduct (meskarId).status, Status::installed);
}

TEST_F (InstallerServerTest, UnattendedRunOnlyLogsAnUpdate)
{
    server->setUpdateReply (R"({"mode":"update","version":"3.2.0"})");
    auto& pm = start();
    pm.unattended = true;
    LogCapture log;

    downloadAndWait (meskarId);

    EXPECT_TRUE (log.contains ("Tamsor Halvane is out of date - update it on this machine. Continuing."));
    EXPECT_FALSE (listener.events.contains ("error Tamsor Halvane is out of date and will now update."));
    EXPECT_EQ (server->requestLog ("/downloads/").size(), 0);
    EXPECT_EQ (pm.getProduct (meskarId).status, Status::installed);
}

TEST_F (InstallerServerTest, StartedSelfUpdateStopsTheDownloads)
{
    const auto record = juce::File (juce::String (sandbox())).getChildFile ("setup arguments.txt");
    ScopedEnv recordTo ("HALVANE_SETUP_RECORD", record.getFullPathName());
    server->setUpdateReply (R"({"mode":"update","version":"3.2.0"})");
    auto& pm = start();

    pm.download (meskarId, false);
    ASSERT_TRUE (pumpUntil ([&] { return DownloadTestAccess::downloadJobCount (pm) == 0; }));
    // The setup writes its record after the file appears: wait for the line itself.
    ASSERT_TRUE (pumpUntil ([&] { return record.loadFileAsString().trim() == "/VERYSILENT"; }));
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
    EXPECT_TRUE (listener.events.contains ("error Tamsor Halvane is out of date and will now update."));
    EXPECT_EQ (server->requestLog ("/products/urls/").size(), 0);   // no product download began
    EXPECT_TRUE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());   // the application quits

    // The message loop was told to stop: give the next test a fresh one.
    destroyManager();
    juce::MessageManager::deleteInstance();
    juce::MessageManager::getInstance();
}
