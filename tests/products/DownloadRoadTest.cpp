// The road of one request, below the user interface, from a fresh data
// folder: sign in to the stand-in server, load the catalogue, download an
// expansion and a main product (with the main product's required library),
// hand the main product's installer over, and tell the plug-ins and the
// desktop when it is done.

#include "ChildOutput.h"
#include "ServedProduct.h"
#include "FakeNotificationServer.h"

#include "modules/Network/CurlInputStream.h"
#include "modules/Network/PlatformQuery.h"

using namespace halvane::test;

namespace
{
    constexpr int expansionId = 300103;    // "Neon Nights"
    constexpr int mainId = 251439;         // "Varnel", requires 230447
    constexpr int libraryId = 230447;      // "Varnel_Factory_Library"



    /** Consecutive repeats dropped. */
    juce::StringArray changes (const juce::StringArray& values)
    {
        juce::StringArray result;
        for (auto& v : values)
            if (result.isEmpty() || result[result.size() - 1] != v)
                result.add (v);
        return result;
    }
}

class DownloadRoadTest : public ProductsTest {};

TEST_F (DownloadRoadTest, SignInCatalogueDownloadInstallNotify)
{
    // The desktop's notification service and a plug-in listening for new content.
    const auto busFolder = sandbox() + "/bus";
    juce::File (busFolder).createDirectory();
    PrivateBus bus (busFolder);
    ScopedEnv busAddress ("DBUS_SESSION_BUS_ADDRESS", bus.address());
    FakeNotificationServer desktop (bus.address());
    ASSERT_TRUE (desktop.isServing());

    Child plugin;
    juce::String pluginOutput;
    ASSERT_TRUE (plugin.start (juce::StringArray { HALVANE_EVENT_TOOL, "wait", "com.tamsor.varnel.new_content",
                                                   "--count", "1", "--timeout", "60000" },
                               Child::wantStdOut));
    ASSERT_TRUE (readUntil (plugin, "ready", pluginOutput));

    ProductServer server;
    server.setEnvironment();
    serverAddress = server.base();

    // Sign in and load the catalogue.
    auto& pm = manager();
    pm.setVst2Folder (platform::vst2Folder(), false);
    bool signedIn = false;
    login->loginWithCredentials ("demo@halvane.test", "halvane-demo", getPlatformQuery(),
                                 [&] (Tamsor::DownloadManager::DownloadResult r) { signedIn = r.ok; });
    ASSERT_TRUE (pumpUntil ([&] { return signedIn; }));

    pm.refreshProducts();
    ASSERT_TRUE (pumpUntil ([&] { return listener.events.contains ("productsChanged"); }));
    for (auto id : { expansionId, mainId, libraryId })
        ASSERT_TRUE (pm.hasProduct (id)) << id;

    // What the metadata cache and the cards do before a download: the
    // product's list (without addresses) into the cache, loaded, and a quick verify.
    std::map<int, juce::var> lists;
    for (auto id : { expansionId, mainId, libraryId })
    {
        // On a starved machine the stand-in may not answer within the low-speed
        // limit: the test's own request is asked again until it has the list.
        juce::String text;
        for (int attempt = 0; attempt < 10 && ! juce::JSON::parse (text)["files"].isArray(); ++attempt)
        {
            Tamsor::CurlInputStream request (juce::URL (juce::String (server.url ("/products/list/windows/" + std::to_string (id) + ".json"))), false);
            request.withExtraHeaders (login->getCookieHeader());
            text = request.readEntireStreamAsString();
        }
        lists[id] = juce::JSON::parse (text);
        ASSERT_TRUE (lists[id]["files"].isArray()) << text;

        const auto cache = ProductManager::getCachedFileListFile (id);
        platform::makeFolder (cache.getParentDirectory());
        ASSERT_TRUE (cache.replaceWithText (text));
        pm.loadCachedFileList (pm.getProduct (id));
    }
    ProductManagerTestAccess::waitForMaintenance (pm);
    for (auto id : { expansionId, mainId, libraryId })
    {
        ASSERT_TRUE (pumpUntil ([&] { return ! pm.getProduct (id).fileListPending && ! pm.getProduct (id).files.empty(); })) << id;
        pm.verify (id, false, false);
    }
    ASSERT_TRUE (pumpUntil ([&] {
        for (auto id : { expansionId, mainId, libraryId })
            if (pm.getProduct (id).status != product::Status::notInstalled)
                return false;
        return true;
    }));
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));

    LogCapture log;
    listener.events.clear();
    actions.messages.clear();

    pm.download (expansionId, false);
    pm.download (mainId, false);
    EXPECT_EQ (DownloadTestAccess::queue (pm), juce::StringArray ("300103", "251439", "230447"));

    // A condition, not a time: a slow machine (or ThreadSanitizer) takes its time.
    ASSERT_TRUE (pumpUntil ([&] { return pm.getQueueSize() == 0 && DownloadTestAccess::downloadJobCount (pm) == 0; }, 400000));
    ASSERT_TRUE (pumpUntil ([&] { return desktop.shown().size() == 1; }));

    // Every listed file in place with its listed size, content and date.
    for (const auto& [id, list] : lists)
    {
        int count = 0;
        for (const auto& entry : *list["files"].getArray())
        {
            const auto name = entry["NAME"].toString();
            ++count;
            if (product::isInstallerFile (name.toStdString()))
                continue;   // run and removed: see below
            const juce::File file (pm.expandPlaceholders (name));
            juce::MemoryBlock onDisk;
            ASSERT_TRUE (file.loadFileAsData (onDisk)) << name;
            EXPECT_EQ ((juce::int64) onDisk.getSize(), (juce::int64) entry["SIZE"]) << name;
            EXPECT_EQ (crc32c (onDisk), (juce::uint32) ((juce::int64) entry["CRC32C"] & 0xffffffff)) << name;
            if (entry.hasProperty ("MTIME"))
            {
                EXPECT_EQ (file.getLastModificationTime(), juce::Time::fromISO8601 (entry["MTIME"].toString())) << name;
            }
        }

        // The cached list keeps no addresses.
        const auto cached = juce::JSON::parse (ProductManager::getCachedFileListFile (id));
        EXPECT_TRUE (cached.isObject()) << id;
        EXPECT_FALSE (cached.hasProperty ("urls")) << id;
        EXPECT_EQ (cached["files"].size(), count) << id;
    }

    // The installer went to the installer run, checked, and ran once; the
    // main product's status comes from the verification after that run.
    const juce::File installer (pm.expandPlaceholders ("$tmp$/Varnel Setup.exe"));
    ASSERT_TRUE (pumpUntil ([&] { return pm.getProduct (mainId).status == product::Status::installed && ! installer.exists(); }));
    // Start and end of the run frame it; other products' messages may come in between.
    juce::StringArray installMessages;
    for (auto& m : actions.messages)
        if (m.startsWith ("install:"))
            installMessages.add (m);
    EXPECT_EQ (installMessages, juce::StringArray ("install:start:Varnel 3.2.1", "install:finished"));
    EXPECT_EQ (pm.getProduct (expansionId).status, product::Status::installed);
    EXPECT_EQ (pm.getProduct (libraryId).status, product::Status::installed);
    for (auto id : { expansionId, mainId, libraryId })
    {
        EXPECT_TRUE (pm.getProduct (id).isIdle()) << id;
        EXPECT_TRUE (log.contains (pm.getProduct (id).displayName + ": Download completed successfully")) << id;
    }

    // Notifications: the queue grew to three and shrank to none; the
    // expansion went queued, downloading, checked, done, with its progress
    // in between, ending at the whole product.
    juce::StringArray sizes, expansionEvents;
    for (auto& e : listener.events)
    {
        if (e.startsWith ("queueSizeChange "))
            sizes.add (e.fromFirstOccurrenceOf (" ", false, false));
        if (e.endsWith (" 300103"))
            expansionEvents.add (e.upToFirstOccurrenceOf (" ", false, false));
    }
    EXPECT_EQ (changes (sizes), juce::StringArray ("1", "2", "3", "2", "1", "0"));

    EXPECT_EQ (changes (expansionEvents), juce::StringArray ("stateUpdate", "fileListUpdated", "progressUpdate", "stateUpdate"))
        << expansionEvents.joinIntoString (",");
    EXPECT_GE (pm.getProduct (expansionId).progress, 0.999);

    EXPECT_EQ (actions.messages.indexOf ("flash:queued:300103"), 0);
    EXPECT_LT (actions.messages.indexOf ("flash:download:300103"), actions.messages.indexOf ("flash:finished:300103"));
    EXPECT_TRUE (actions.messages.contains ("flash:finished:251439"));
    EXPECT_TRUE (actions.messages.contains ("flash:finished:230447"));

    // The plug-in saw the new content; the desktop showed one toast.
    EXPECT_TRUE (readUntil (plugin, "received com.tamsor.varnel.new_content", pluginOutput)) << pluginOutput;
    EXPECT_TRUE (plugin.waitForProcessToFinish (20000));
    EXPECT_EQ (plugin.getExitCode(), 0u);

    const auto toasts = desktop.shown();
    ASSERT_EQ (toasts.size(), 1u);
    EXPECT_EQ (toasts[0].summary, "Download Complete");
    EXPECT_EQ (juce::String::fromUTF8 (toasts[0].body.c_str()),
               "Neon Nights, Varnel and 1 other have completed downloading.");
}
