#pragma once

// Shared helpers of the product-management tests: a sandbox with injected
// drives, a message loop to pump, a log capture and a recording listener.

#include "CatalogueReply.h"
#include "MessagePump.h"
#include "ProductServer.h"
#include "TestSupport.h"

#include "products/ProductManager.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/Network/ServerLogin.h"
#include "modules/platform/Platform.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>


/** Reaches the manager's private state for the tests. */
struct ProductManagerTestAccess
{
    static void deliverCatalogue (ProductManager& pm, const juce::String& body, bool ok = true)
    {
        pm.handleCatalogueReply (halvane::test::catalogueReply (body, ok));
        // The reply is parsed on the catalogue reader's thread: its result is taken on a later turn.
        halvane::test::pumpUntil ([&pm] { return pm.cataloguesBeingRead == 0; }, 60000);
    }

    /** The reply's handling alone, without waiting for its result. */
    static void handleCatalogueReply (ProductManager& pm, Tamsor::DownloadManager::DownloadResult result)
    {
        pm.handleCatalogueReply (std::move (result));
    }

    /** Catalogue replies handed to the reader and not yet taken (or dropped). */
    static int cataloguesBeingRead (const ProductManager& pm)   { return pm.cataloguesBeingRead; }

    /** Puts an entry into the queue the way a download request does; returns its ticket. */
    static juce::uint32 enqueue (ProductManager& pm, int productId, int kind)
    {
        auto& p = pm.getProduct (productId);
        const auto ticket = pm.downloadQueue.add (p, kind);
        if (kind == product::DownloadQueue::verify)
            p.queueState = product::QueueState::verifying;
        return ticket;
    }

    static const std::unordered_map<juce::String, juce::String>& placeholders (ProductManager& pm) { return pm.folders.placeholders; }
    static void setPlaceholder (ProductManager& pm, const juce::String& token, const juce::String& folder) { pm.setPlaceholder (token, folder); }
    static int pendingTasks (ProductManager& pm) { return pm.firstRun.getPendingTasks(); }
    static int maintenanceJobs (ProductManager& pm) { return pm.maintenancePool.getNumJobs(); }
    /** One of the manager's job pools: "catalogue", "status", "maintenance", "downloads" or "installer". */
    static juce::ThreadPool& pool (ProductManager& pm, const juce::String& which)
    {
        if (which == "catalogue")     return *pm.catalogueReader;
        if (which == "status")        return pm.statusChecksPool;
        if (which == "maintenance")   return pm.maintenancePool;
        if (which == "downloads")     return pm.downloadsPool;
        jassert (which == "installer");
        return pm.installerPool;
    }
    /** Called on a content move's progress thread for each entry its walk reaches. */
    static void setProgressWalkStep (ProductManager& pm, std::function<void()> f) { pm.progressWalkStepForTests = std::move (f); }
    /** Called on a content move's thread after each file it copied, and once
        every file is in place before its end takes the message thread. */
    static void setContentMoveHooks (ProductManager& pm, std::function<void (const juce::File&)> fileCopied,
                                     std::function<void()> allCopied)
    {
        pm.contentMoveFileCopiedForTests = std::move (fileCopied);
        pm.contentMoveCopiedForTests = std::move (allCopied);
    }
    /** What getContentMoveWritingDrive answers, as a move that tells the task state writing sets it. */
    static void setContentMoveWritingDrive (ProductManager& pm, const juce::String& mountPoint)
    {
        const std::lock_guard<std::mutex> locked (pm.contentMoveWritingLock);
        pm.contentMoveWritingDrive = mountPoint;
    }
    /** Called on the move's thread after each file the old folder's removal removed. */
    static void setContentMoveRemovalHook (ProductManager& pm, std::function<void()> fileRemoved)
    {
        pm.contentMoveFileRemovedForTests = std::move (fileRemoved);
    }
    /** Called on the maintenance thread after each file that the start's
        clean-up of an interrupted content move removed; set before the
        manager is made, and for every manager made after (empty: none). */
    static void holdInterruptedMovesCleanUp (std::function<void (ProductManager&)> hold)
    {
        ProductManager::interruptedMoveFileRemovedForTests = std::move (hold);
    }
    /** Called on the user folder move's thread before each file with the
        files handled so far, and with the temporary file once a file copied
        to another drive is whole but not yet in place; set before the move. */
    static void setUserFolderMoveStep (ProductManager& pm, std::function<void (int, const juce::File&)> step)
    {
        pm.userFolderMoveStepForTests = std::move (step);
    }
    /** Runs a job of the test's own on the manager's maintenance pool (the pool deletes it). */
    static void addMaintenanceJob (ProductManager& pm, juce::ThreadPoolJob* job) { pm.maintenancePool.addJob (job, true); }
    /** Whether the maintenance pool's first job is one of this name and is running. */
    static bool firstMaintenanceJobRuns (ProductManager& pm, const juce::String& name)
    {
        auto* job = pm.maintenancePool.getJob (0);
        return job != nullptr && job->getJobName() == name && pm.maintenancePool.isJobRunning (job);
    }
    static void waitForMaintenance (ProductManager& pm)
    {
        // The message loop keeps running: jobs may wait for the message thread.
        halvane::test::pumpUntil ([&pm] { return pm.maintenancePool.getNumJobs() == 0 && pm.statusChecksPool.getNumJobs() == 0; }, 10000);
    }
    static void addFamilyName (ProductManager& pm, const juce::String& family) { pm.table.families.push_back (family); }
    /** Called with each product's id on the status checks' thread before the product is checked in bulk. */
    static void setBeforeBulkCheck (ProductManager& pm, std::function<void (int)> f) { pm.beforeBulkCheck = std::move (f); }
    /** Called with each product's id on the message thread as the result of its bulk check is taken. */
    static void setWhileTakingBulkCheck (ProductManager& pm, std::function<void (int)> f) { pm.whileTakingBulkCheck = std::move (f); }
    /** How long a plug-in's is-running answer counts after the question. */
    static void setPluginAnswerWindow (ProductManager& pm, int ms) { pm.pluginAnswerWindowMs = ms; }

    /** Waits until the manager has nothing left to do: no job running or
        waiting in its pools, no request of its own download manager (auto-
        downloads) unanswered, and the message loop idle with all of that still
        true afterwards. This is the sign that "nothing more happens". */
    /** Verifications posted to run once their product has left the download queue. */
    static int verifiesWaiting (const ProductManager& pm)   { return pm.verifiesWaiting.load(); }

    static bool waitForQuiet (ProductManager& pm, int timeoutMs = 30000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        const auto left = [end] { return (int) std::max<juce::int64> (1, (juce::int64) end - (juce::int64) juce::Time::getMillisecondCounter()); };
        const auto poolsEmpty = [&pm]
        {
            return pm.cataloguesBeingRead == 0
                && pm.maintenancePool.getNumJobs() == 0 && pm.downloadsPool.getNumJobs() == 0
                && pm.installerPool.getNumJobs() == 0 && pm.statusChecksPool.getNumJobs() == 0
                && pm.downloadManager.getNumDownloads() == 0
                && pm.verifiesWaiting.load() == 0;
        };

        while (juce::Time::getMillisecondCounter() < end)
        {
            if (! halvane::test::pumpUntil (poolsEmpty, left()) || ! halvane::test::pumpUntilIdle (left()))
                return false;
            if (poolsEmpty())
                return true;
        }
        return false;
    }
};

namespace halvane::test
{
    /** Runs the message loop for a while. Only for letting time itself pass:
        to wait for work use pumpUntil, pumpUntilIdle or
        ProductManagerTestAccess::waitForQuiet, which hold under load. */
    inline void pumpFor (int milliseconds)
    {
        pumpUntil ([] { return false; }, milliseconds);
    }

    /** The log lines written since construction. */
    class LogCapture
    {
    public:
        LogCapture() : start (Tamsor::Logging::getInstance()->getLastEntryNumber()) {}

        /** (Only what memory still holds: the newest Logging::maxEntriesInMemory.) */
        juce::StringArray lines (const juce::String& prefix = {}) const
        {
            juce::StringArray result;
            for (const auto& entry : Tamsor::Logging::getInstance()->getEntriesAfter (start))
                if (entry.message.startsWith (prefix))
                    result.add (entry.message.substring (prefix.length()));
            return result;
        }

        bool contains (const juce::String& text) const   { return lines().contains (text); }

    private:
        juce::int64 start;
    };

    /** Writes down every notification as a short text. */
    struct RecordingListener : ProductManager::Listener
    {
        void familyAdded (const juce::String& family) override   { events.add ("familyAdded " + family); }
        void foldersChanged() override                            { events.add ("foldersChanged"); }
        void productsChanged() override                           { events.add ("productsChanged"); if (onProductsChanged) onProductsChanged(); }
        void stateUpdate (int id) override                        { events.add ("stateUpdate " + juce::String (id)); }
        void fileListUpdated (int id) override                    { events.add ("fileListUpdated " + juce::String (id)); }
        void progressUpdate (int id) override                     { events.add ("progressUpdate " + juce::String (id)); }
        void queueSizeChange (int size) override                  { events.add ("queueSizeChange " + juce::String (size)); }
        void error (const juce::String& message) override         { events.add ("error " + message); }
        void note (const juce::String& title, const juce::String& message) override
        {
            events.add ("note " + title + ": " + message);
        }
        void taskState (ProductManager::Task t, ProductManager::State s, float p) override
        {
            events.add ("taskState " + juce::String ((int) t) + " " + juce::String ((int) s) + " " + juce::String (p));
        }

        int count (const juce::String& prefix) const
        {
            int n = 0;
            for (auto& e : events)
                n += e.startsWith (prefix) ? 1 : 0;
            return n;
        }

        juce::StringArray events;
        std::function<void()> onProductsChanged;
    };

    /** Collects action messages. */
    struct ActionRecorder : juce::ActionListener
    {
        void actionListenerCallback (const juce::String& message) override   { messages.add (message); }
        juce::StringArray messages;
    };

    /** A sandbox with a message loop, one injected drive and a product
        manager built on demand. */
    class ProductsTest : public SandboxTest
    {
    protected:
        void SetUp() override
        {
            SandboxTest::SetUp();
            juce::MessageManager::getInstance();
            driveFolder = juce::File (juce::String (sandbox())).getChildFile ("drive");
            driveFolder.createDirectory();
            ::setenv ("HALVANE_DRIVES", driveFolder.getFullPathName().toRawUTF8(), 1);
            platform::dataFolder().createDirectory();
        }

        void TearDown() override
        {
            destroyManager();
            SandboxTest::TearDown();
        }

        ProductManager& manager()
        {
            if (pm == nullptr)
            {
                if (login == nullptr)
                    login = std::make_unique<Tamsor::ServerLogin> (platform::dataFolder(), "halvane", serverAddress);
                settings = std::make_unique<Tamsor::JsonFile> (platform::dataFolder().getChildFile ("settings.json"));
                pm = std::make_unique<ProductManager> (*login, *settings);
                pm->addListener (&listener);
                pm->addActionListener (&actions);
            }
            return *pm;
        }

        void destroyManager()
        {
            if (pm != nullptr)
                pm->removeActionListener (&actions);
            pm.reset();
            settings.reset();
            login.reset();
        }

        static juce::String publicDocs()   { return platform::publicDocumentsFolder().getFullPathName(); }

        juce::File familySettings (const juce::String& family) const
        {
            return ProductManager::getFamilySettingsFile (family);
        }

        juce::String serverAddress { "https://127.0.0.1:9" };
        juce::File driveFolder;
        RecordingListener listener;
        ActionRecorder actions;
        std::unique_ptr<Tamsor::ServerLogin> login;
        std::unique_ptr<Tamsor::JsonFile> settings;
        std::unique_ptr<ProductManager> pm;
    };

    /** Lets JUCE's singletons go before the process ends. */
    struct JuceShutdown : ::testing::Environment
    {
        void TearDown() override
        {
            juce::DeletedAtShutdown::deleteAll();
            juce::MessageManager::deleteInstance();
        }
    };
    inline auto* const juceShutdown = ::testing::AddGlobalTestEnvironment (new JuceShutdown);

    /** Reads a fixture file of this folder. */
    inline juce::String fixture (const juce::String& name)
    {
        const auto* dir = std::getenv ("HALVANE_SOURCE_DIR");
        return juce::File (juce::String (dir != nullptr ? dir : ""))
                   .getChildFile ("tests/products/fixtures").getChildFile (name).loadFileAsString();
    }

    /** A ProductsTest with one stand-in server for the whole suite, reset
        before each test; the program is pointed at it. */
    class ProductsServerTest : public ProductsTest
    {
    protected:
        static void SetUpTestSuite()
        {
            server = new ProductServer();
            server->setEnvironment();
        }

        static void TearDownTestSuite()
        {
            delete server;
            server = nullptr;
        }

        void SetUp() override
        {
            ProductsTest::SetUp();
            server->reset();
        }

        static inline ProductServer* server = nullptr;
    };
}
