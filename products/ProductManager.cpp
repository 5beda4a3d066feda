#include "ProductManager.h"
#include "ProductManagerInternal.h"
#include "FileCheck.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/core/Toasts.h"
#include "modules/Network/MultiplexedCurl.h"
#include "modules/Network/ServerLogin.h"
#include "modules/platform/Platform.h"

using Tamsor::LogLevel;

namespace
{
    constexpr int poolShutdownTimeoutMs = 5000;

    juce::ThreadPoolOptions singleLowPriorityThread (const char* name)
    {
        return juce::ThreadPoolOptions{}
            .withThreadName (name)
            .withNumberOfThreads (1)
            .withDesiredThreadPriority (juce::Thread::Priority::low);
    }

    juce::File lastKnownStateFile()
    {
        return platform::dataFolder().getChildFile ("lastKnownState.json");
    }

    /** Age in days of a date whose first ten characters are yyyy-mm-dd, taken as local midnight. */
    double ageInDays (const juce::String& date, juce::Time now)
    {
        const auto year = leadingInteger (date.substring (0, 4));
        const auto month = leadingInteger (date.substring (5, 7));
        const auto day = leadingInteger (date.substring (8, 10));
        const juce::Time midnight (year, month - 1, day, 0, 0, 0, 0, true);
        return (double) (now.toMilliseconds() - midnight.toMilliseconds()) / (1000.0 * 60.0 * 60.0 * 24.0);
    }
}

//==============================================================================
ProductManager::ProductManager (Tamsor::ServerLogin& login, Tamsor::JsonFile& settings)
    : downloadManager (30000, 30000),
      serverLogin (login),
      appSettings (settings),
      maintenancePoolOwner (std::make_unique<juce::ThreadPool> (singleLowPriorityThread ("Maintenance"))),
      downloadsPoolOwner (std::make_unique<juce::ThreadPool> (singleLowPriorityThread ("Downloads"))),
      installerPoolOwner (std::make_unique<juce::ThreadPool> (singleLowPriorityThread ("Installer"))),
      maintenancePool (*maintenancePoolOwner),
      downloadsPool (*downloadsPoolOwner),
      installerPool (*installerPoolOwner)
{
    // Create the shared weak-reference master now, on the message thread, so
    // that job threads taking weak references later never race to create it.
    juce::WeakReference<ProductManager> self (this);
    juce::ignoreUnused (self);

    moveOldUserFiles();
    resetPlaceholders();
    readLastKnownState();
}

ProductManager::~ProductManager()
{
    writeLastKnownState();
    hideAllToasts();
    stopAll();

    // Every job has been told to stop, but one that is slow to notice must
    // still be gone before the members it works on are destroyed.
    for (auto* pool : { &maintenancePool, &downloadsPool, &installerPool })
        while (! pool->removeAllJobs (true, poolShutdownTimeoutMs))
            Tamsor::Logging::logMessage ("Waiting for background jobs to stop", Tamsor::LogLevel::warn);

    // A pool reports a job gone before its thread has deleted it: ending the
    // pools joins their threads, so every job destructor has run before any
    // member goes.
    for (auto* pool : { &maintenancePoolOwner, &downloadsPoolOwner, &installerPoolOwner })
        pool->reset();

    masterReference.clear();
    multiplexedCurl.reset();
}

void ProductManager::resetPlaceholders()
{
    setPlaceholder ("$tmp$", platform::tempFolder().getFullPathName());
    setPlaceholder ("$app$", platform::commonAppDataFolder().getChildFile ("Tamsor").getFullPathName());
}

void ProductManager::moveOldUserFiles()
{
    static const char* const userFileNames[] = { "bookmarks.csv", "favorites.csv", "likes.csv",
                                                 "preferences.json", "user_tags.csv" };

    for (auto family : { "VARNEL", "MESKAR" })
    {
        const auto oldFolder = platform::publicDocumentsFolder().getChildFile ("Tamsor")
                                                                .getChildFile (juce::String (family).toLowerCase());
        const auto userFolder = getUserFolder (family);

        if (! oldFolder.isDirectory() || userFolder == juce::File() || userFolder.isDirectory()
            || ! isOnAvailableDrive (userFolder))
            continue;

        userFolder.createDirectory();

        for (const auto& child : oldFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                           juce::File::FollowSymlinks::no))
        {
            const auto name = child.getFileName();
            bool known = false;
            for (auto n : userFileNames)
                known = known || name.equalsIgnoreCase (n);

            if (! known)
                continue;

            const auto target = userFolder.getChildFile (name);
            if (! child.moveFileTo (target))
            {
                if (child.isDirectory())
                    child.copyDirectoryTo (target);
                else
                    child.copyFileTo (target);
            }
        }
    }
}

void ProductManager::readLastKnownState()
{
    // A damaged file is logged and kept aside; nothing is restored from it.
    const auto parsed = Tamsor::readJsonFile (lastKnownStateFile(), Tamsor::JsonTop::array);
    if (! parsed.isArray())
        return;

    const auto folderOf = [] (const juce::var& v)
    {
        const auto path = v.toString();
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    };

    for (const auto& element : *parsed.getArray())
    {
        LastKnownState state;
        state.status = toInt (element["status"]);
        state.completion = (double) element["completion"];
        state.presetFolder = folderOf (element["presetFolder"]);
        state.sampleFolder = folderOf (element["sampleFolder"]);
        lastKnownState[toInt (element["id"])] = state;
    }
}

void ProductManager::writeLastKnownState()
{
    // Without a catalogue in this run the table says nothing about the
    // products; keep what the last run remembered.
    if (! catalogueLoaded)
        return;

    juce::Array<juce::var> entries;

    const auto firstExisting = [this] (const product::Instance& p, const char* extension) -> juce::String
    {
        for (const auto& f : p.files)
        {
            const auto path = expandPlaceholders (juce::String::fromUTF8 (f.name.c_str()));
            if (path.isEmpty())
                continue;

            const juce::File file (path);
            if (file.hasFileExtension (extension))
                return file.existsAsFile() ? file.getParentDirectory().getFullPathName() : juce::String();
        }
        return {};
    };

    for (const auto& [id, p] : products)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("id", id);
        object->setProperty ("status", (int) p.status.load());
        object->setProperty ("completion", p.progress.load());

        if (auto presets = firstExisting (p, "fxp"); presets.isNotEmpty())
            object->setProperty ("presetFolder", presets);
        if (auto samples = firstExisting (p, "vrs"); samples.isNotEmpty())
            object->setProperty ("sampleFolder", samples);

        entries.add (juce::var (object));
    }

    const auto text = juce::JSON::toString (juce::var (entries), juce::JSON::FormatOptions{}
                                                                      .withSpacing (juce::JSON::Spacing::multiLine)
                                                                      .withMaxDecimalPlaces (15));
    const auto file = lastKnownStateFile();
    file.getParentDirectory().createDirectory();
    overwriteFileWithText (file, text, false, false, nullptr);
}

//==============================================================================
void ProductManager::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void ProductManager::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

template <typename Callback>
void ProductManager::notifyListeners (Callback&& callback)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        listeners.call (callback);
        return;
    }

    juce::WeakReference<ProductManager> weak (this);
    juce::MessageManager::callAsync ([weak, callback]
    {
        if (auto* manager = weak.get())
            manager->listeners.call (callback);
    });
}

void ProductManager::sendStateUpdate (int productId)
{
    notifyListeners ([productId] (Listener& l) { l.stateUpdate (productId); });
}

void ProductManager::sendFileListUpdated (int productId)
{
    notifyListeners ([productId] (Listener& l) { l.fileListUpdated (productId); });
}

void ProductManager::sendProgressUpdate (int productId)
{
    notifyListeners ([productId] (Listener& l) { l.progressUpdate (productId); });
}

void ProductManager::sendQueueSizeChange (int queueSize)
{
    notifyListeners ([queueSize] (Listener& l) { l.queueSizeChange (queueSize); });
}

void ProductManager::sendError (const juce::String& message)
{
    notifyListeners ([message] (Listener& l) { l.error (message); });
}

void ProductManager::sendTaskState (Task task, State state, float progress)
{
    notifyListeners ([task, state, progress] (Listener& l) { l.taskState (task, state, progress); });
}

//==============================================================================
product::Instance& ProductManager::getProduct (int productId)
{
    if (auto it = products.find (productId); it != products.end())
        return it->second;

    Tamsor::Logging::logMessage ("Unknown product id: " + juce::String (productId), LogLevel::err);
    static product::Instance unknownProduct;
    return unknownProduct;
}

bool ProductManager::hasProduct (int productId) const
{
    return products.find (productId) != products.end();
}

product::Instance& ProductManager::addProduct (product::Instance&& instance)
{
    const auto id = instance.id;
    productIds.push_back (id);

    instance.status = product::Status::unknown;
    instance.progress = 0.0;

    if (auto it = lastKnownState.find (id); it != lastKnownState.end())
    {
        const auto& remembered = it->second;
        const auto gone = [] (const juce::File& f) { return f != juce::File() && ! f.isDirectory(); };

        if (gone (remembered.presetFolder) || gone (remembered.sampleFolder))
        {
            instance.status = product::Status::notInstalled;
        }
        else
        {
            instance.status = static_cast<product::Status> (juce::jlimit (0, 5, remembered.status));
            instance.progress = remembered.completion;
        }
    }

    auto& slot = products[id];
    slot = std::move (instance);
    return slot;
}

juce::int64 ProductManager::getInstalledSize (const juce::String& family) const
{
    juce::int64 total = 0;
    for (const auto& [id, p] : products)
        if (family.equalsIgnoreCase (juce::String::fromUTF8 (p.family.c_str())))
            total += (juce::int64) ((double) p.totalLength * p.progress);
    return total;
}

std::map<juce::String, juce::String> ProductManager::getListedFiles (const std::function<bool (const product::Instance&)>& include,
                                                                    bool withInstallers) const
{
    std::map<juce::String, juce::String> listed;
    for (const auto& [id, p] : products)
    {
        if (! include (p))
            continue;

        for (const auto& f : p.files)
        {
            if (! withInstallers && product::isInstallerFile (f.name))
                continue;
            const auto path = expandPlaceholders (product::fromUtf8 (f.name));
            if (juce::File::isAbsolutePath (path))
                listed.emplace (product::pathKey (juce::File (path).getFullPathName()), p.displayName);
        }
    }
    return listed;
}

bool ProductManager::canUninstall (int productId) const
{
    const auto it = products.find (productId);
    if (it == products.end())
        return false;

    const auto status = it->second.status;
    if (! product::isOnDisk (status) && status != product::Status::incompatible)
        return false;

    for (auto parentId : it->second.parents)
        if (auto parent = products.find (parentId); parent != products.end() && product::isOnDisk (parent->second.status))
            return false;

    return true;
}

void ProductManager::applyFilter (juce::String searchText, int mode)
{
    while (searchText.startsWithChar ('*'))
        searchText = searchText.substring (1);

    const auto pattern = "*" + searchText + "*";
    const auto noBreakSpace = juce::String::charToString ((juce::juce_wchar) 0x00a0);
    const auto now = juce::Time::getCurrentTime();

    for (auto& [id, p] : products)
    {
        const auto name = p.displayName.replace (noBreakSpace, " ");
        if (! name.matchesWildcard (pattern, true))
        {
            p.visible = false;
            continue;
        }

        switch (mode)
        {
            case product::filterInstalled:    p.visible = product::isOnDisk (p.status); break;
            case product::filterNotInstalled: p.visible = ! product::isOnDisk (p.status); break;
            case product::filterOutdated:     p.visible = p.status == product::Status::outdated; break;
            case product::filterInQueue:      p.visible = p.queueState == product::QueueState::queued
                                                           || p.queueState == product::QueueState::downloading
                                                           || p.queueState == product::QueueState::verifying; break;
            case product::filterFree:         p.visible = p.free; break;
            case product::filterRecent:
                p.visible = ageInDays (juce::String::fromUTF8 (p.paymentDate.c_str()), now) < 31.0;
                break;
            default:                          p.visible = true; break;
        }
    }
}

//==============================================================================
int ProductManager::getQueueSize() const
{
    return downloadQueue.size();
}

int ProductManager::getQueueIndex (int productId) const
{
    return downloadQueue.indexOf (productId);
}

bool ProductManager::isQueuedForVerify (int productId) const
{
    return downloadQueue.firstKindOf (productId) == product::DownloadQueue::verify;
}

//==============================================================================
void ProductManager::removeAllJobs()
{
    maintenancePool.removeAllJobs (true, poolShutdownTimeoutMs);
    downloadsPool.removeAllJobs (true, poolShutdownTimeoutMs);
    installerPool.removeAllJobs (true, poolShutdownTimeoutMs);
}

void ProductManager::stopAll()
{
    downloadManager.cancelAllDownloads();
    serverLogin.cancelAll();
    removeAllJobs();
    finishedNames.clear();

    downloadQueue.clear();
    sendQueueSizeChange (0);
}

void ProductManager::reset()
{
    downloadManager.cancelAllDownloads();
    downloadSpeed = 0.0;
    removeAllJobs();

    // Queue entries point into the table: drop them before the table goes,
    // so that nothing (a listener below included) can reach a freed product.
    downloadQueue.reset();

    finishedNames.clear();
    autoDownloads.clear();
    families.clear();
    {
        const juce::ScopedLock sl (folderLock);
        folders.placeholders.clear();
    }
    products.clear();
    productIds.clear();
    catalogueLoaded = false;
    noProducts = false;

    resetPlaceholders();

    listeners.call ([] (Listener& l) { l.productsChanged(); });
}

