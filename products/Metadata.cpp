#include "Metadata.h"
#include "ProductManager.h"

#include "modules/core/JsonReader.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/Network/MultiplexedCurl.h"
#include "modules/Network/NetworkCommon.h"
#include "modules/Network/ServerAddress.h"
#include "modules/Network/ServerLogin.h"
#include "modules/platform/Platform.h"

using Tamsor::LogLevel;

namespace
{
    constexpr int maxConcurrentTransfers = 30;

    /** Icons and product lists are small and wanted on screen: their ten
        attempts wait at most 2 s each (about 12 to 16 s in all), not the
        downloads' 8 s. */
    const Tamsor::RetryBackoff metadataBackoff { 500, 2000, 0.25 };

    juce::File imagesFolder()    { return platform::dataFolder().getChildFile ("cache/images"); }
    juce::File productsFolder()  { return platform::dataFolder().getChildFile ("cache/products"); }

    void log (const juce::String& text, LogLevel level)   { Tamsor::Logging::logMessage (text, level); }

    /** A cache file replaced whole; the cache is fetched again whenever a
        file is missing, so the write does not wait for the disk. */
    template <typename Bytes>
    bool writeCacheFile (const juce::File& file, const Bytes& bytes)
    {
        return platform::replaceFileAtomically (file, bytes.data(), bytes.size(), platform::Durability::none);
    }

    /** Writes a cache file, making its folder first (another thread may be
        making it at the same moment); why it failed, or empty. */
    template <typename Bytes>
    juce::String writeIntoCache (const juce::File& file, const Bytes& bytes)
    {
        if (const auto made = platform::makeFolder (file.getParentDirectory()); made.failed())
            return "its folder cannot be made: " + made.getErrorMessage();
        if (! writeCacheFile (file, bytes))
            return "it cannot be written";
        return {};
    }

    /** A cache name must stay one plain file name inside the cache folder. */
    bool isPlainFileName (const juce::String& name)
    {
        return name.isNotEmpty() && ! name.containsAnyOf ("/\\") && ! name.contains ("..")
            && name != "." && ! name.containsChar (0);
    }
}

//==============================================================================
/** Fetches one batch of artwork and writes each file into the image cache. */
class Metadata::IconRequestThread : public juce::Thread
{
public:
    explicit IconRequestThread (std::vector<Request> batch)
        : juce::Thread ("IconRequestThread"), requests (std::move (batch))
    {
        startThread (juce::Thread::Priority::low);
    }

    ~IconRequestThread() override   { stopThread (-1); }

    void run() override
    {
        Tamsor::MultiplexedCurl transfers (maxConcurrentTransfers);
        transfers.userAgent = juce::String ("halvane/") + Tamsor::programVersion;
        transfers.retryBackoff = metadataBackoff;
        transfers.shouldAbort = [this] { return threadShouldExit(); };

        for (const auto& request : requests)
            transfers.addTransfer (request.url, [this, request] (Tamsor::MultiplexedCurl::Transfer& t) { completion (request, t); });

        transfers.performAll();
    }

private:
    void completion (const Request& request, Tamsor::MultiplexedCurl::Transfer& t)
    {
        if (! t.finished)
            return;

        if (! t.ok)
        {
            log ("Failed to download: " + t.error + " " + t.url.toString (false), LogLevel::err);
            tellLost (request);
            return;
        }

        // Written before the message thread is held: the cache is fetched
        // again whenever it is missing, so it need not wait for the disk.
        const juce::File file (request.targetFile);
        if (const auto why = writeIntoCache (file, t.data); why.isNotEmpty())
        {
            // The requester would load a file that is not there (or is old);
            // it may ask again.
            log ("Write failed: " + file.getFullPathName() + " (" + why + ")", LogLevel::err);
            tellLost (request);
            return;
        }

        const juce::MessageManagerLock lock (this);
        if (! lock.lockWasGained())
            return;

        if (request.callback)
            request.callback();
    }

    static void tellLost (const Request& request)
    {
        if (request.lost)
            juce::MessageManager::callAsync (request.lost);
    }

    std::vector<Request> requests;
};

//==============================================================================
/** Fetches one batch of product file lists and writes them into the cache.
    What arrived goes to the message thread in bursts, one message for all
    the lists that ended since the last one was handled: there the product
    manager loads and verifies each (or the requester's done callback is
    told). The message thread is never held from here. */
class Metadata::JsonRequestThread : public juce::Thread
{
public:
    JsonRequestThread (std::vector<Request> batch, Metadata& owner, ProductManager& manager, Tamsor::ServerLogin* login)
        : juce::Thread ("JsonRequestThread"), requests (std::move (batch)), metadata (&owner),
          productManager (manager), serverLogin (login)
    {
        startThread (juce::Thread::Priority::low);
    }

    ~JsonRequestThread() override   { stopThread (-1); }

    void run() override
    {
        Tamsor::MultiplexedCurl transfers (maxConcurrentTransfers);
        transfers.retryBackoff = metadataBackoff;
        if (! requests.empty() && requests.front().attempts > 0)
            transfers.maxAttempts = requests.front().attempts;
        transfers.shouldAbort = [this] { return threadShouldExit(); };
        // A refusal (a 404 of a product without a list there, a 401 or 403)
        // is final: its product is reported at once instead of after every
        // attempt's wait. Time-outs and overloads (408, 429) may pass.
        transfers.onHttpError = [] (int status) { return status >= 400 && status < 500 && status != 408 && status != 429; };

        for (size_t i = 0; i < requests.size(); ++i)
        {
            const auto headers = serverLogin != nullptr ? serverLogin->getCookieHeader() : juce::String();
            transfers.addTransfer (requests[i].url,
                                   [this, i] (Tamsor::MultiplexedCurl::Transfer& t) { completion (i, t); },
                                   headers);
        }

        transfers.performAll();
    }

private:
    /** One list's end, handed to the message thread. */
    struct Arrival
    {
        Request request;
        bool ok = false;
        juce::String error;   // why not, when not ok
    };

    /** Ends waiting for the message thread; shared with the messages that
        carry them, which may outlive the thread. */
    struct Outbox
    {
        juce::CriticalSection lock;
        std::vector<Arrival> arrivals;
    };

    void completion (size_t index, Tamsor::MultiplexedCurl::Transfer& t)
    {
        if (! t.finished)
            return;

        const auto& request = requests[index];

        // The list is written here, off the message thread (the cache is
        // fetched again whenever it is missing, so it need not wait for the
        // disk). A list that cannot be written has not arrived: the cache
        // would still hold the old one, or none.
        juce::String notWritten;
        if (t.ok && ! t.data.empty())
        {
            const juce::File file (request.targetFile);

            // The download job writes the same file from its own reply.
            const juce::ScopedLock sl (productManager.getCacheFileLock());
            notWritten = writeIntoCache (file, t.data);
            if (notWritten.isNotEmpty())
            {
                log ("Write failed: " + file.getFullPathName() + " (" + notWritten + ")", LogLevel::err);
                notWritten = juce::String (listNotSaved) + " in " + file.getParentDirectory().getFullPathName()
                           + " (" + notWritten + ")";
            }
        }

        // A reply that arrives while the thread is being stopped is dropped.
        if (threadShouldExit())
            return;

        bool first = false;
        {
            const juce::ScopedLock sl (outbox->lock);
            first = outbox->arrivals.empty();
            const bool arrived = t.ok && ! t.data.empty() && notWritten.isEmpty();
            const auto why = arrived ? juce::String()
                                     : notWritten.isNotEmpty() ? notWritten
                                     : t.ok ? juce::String ("the server sent an empty reply")
                                            : (t.error.isNotEmpty() ? t.error : juce::String ("no answer from the server"));
            outbox->arrivals.push_back ({ request, arrived, why });
        }

        if (first)
            juce::MessageManager::callAsync ([weak = metadata, box = outbox] { deliver (weak, *box); });
    }

    /** Message thread: every list that ended since the last burst. */
    static void deliver (const juce::WeakReference<Metadata>& weak, Outbox& box)
    {
        std::vector<Arrival> arrivals;
        {
            const juce::ScopedLock sl (box.lock);
            arrivals.swap (box.arrivals);
        }

        for (auto& arrival : arrivals)
        {
            // The cache (and its product manager) has gone: nothing more happens.
            auto* owner = weak.get();
            if (owner == nullptr)
                return;
            owner->listArrived (arrival.request, arrival.ok, arrival.error);
        }
    }

    std::vector<Request> requests;
    std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
    juce::WeakReference<Metadata> metadata;
    ProductManager& productManager;
    Tamsor::ServerLogin* serverLogin;
};

void Metadata::listArrived (Request& request, bool ok, const juce::String& error)
{
    bool arrived = false;
    juce::String why = "the product has left the catalogue";

    if (productManager.hasProduct (request.productId))
    {
        auto& product = productManager.getProduct (request.productId);

        if (! ok)
        {
            // A requester told of the end says it itself (the status sweep
            // sums up a server that fails many).
            if (! request.done)
                log ("Failed to download json for: " + product.displayName, LogLevel::err);
            why = error;
        }
        else
        {
            arrived = true;

            // A requester told of the arrival checks the product itself. A
            // product that a download (or another queue entry) has taken over
            // gets its list from that job; its list is not replaced here.
            if (! request.done && product.isIdle())
            {
                productManager.loadCachedFileList (product);
                productManager.verify (product.id, false, false);
            }
        }
    }

    if (request.done)
        request.done (arrived, arrived ? juce::String() : why);

    productManager.endPendingTask();
}

//==============================================================================
Metadata::Metadata (ProductManager& manager, Tamsor::ServerLogin* login)
    : productManager (manager), serverLogin (login)
{
    // The weak-reference master is made here, before a request thread copies it.
    juce::WeakReference<Metadata> self (this);
    juce::ignoreUnused (self);
}

Metadata::~Metadata()
{
    cancelPendingUpdate();
    threads.clear (true);   // each thread is told to exit and waited for
    iconRequests.clear();
    jsonRequests.clear();
    masterReference.clear();
}

Metadata::IconCacheEntry Metadata::getIconCacheEntry (const juce::String& url)
{
    auto n = url.containsChar ('/') ? url.fromLastOccurrenceOf ("/", false, false) : url;

    if (! n.endsWithIgnoreCase (".svg"))
        n = n.containsChar ('_') ? n.fromFirstOccurrenceOf ("_", false, false) : juce::String();

    const auto extension = n.containsChar ('.') ? n.fromLastOccurrenceOf (".", true, false) : n;
    const auto base = n.containsChar ('_') ? n.upToLastOccurrenceOf ("_", false, false) : n;

    const auto t = n.containsChar ('_') ? n.fromLastOccurrenceOf ("_", false, false) : n;
    const auto s = t.containsChar ('.') ? t.upToLastOccurrenceOf (".", false, false) : t;

    IconCacheEntry entry;
    entry.name = base + extension;
    entry.stamp = juce::CharacterFunctions::isDigit (s[0]) || (s[0] == '-' && juce::CharacterFunctions::isDigit (s[1]))
                      ? s.getIntValue() : 0;
    return entry;
}

juce::File Metadata::getIconCacheFile (const juce::String& url)
{
    const auto entry = getIconCacheEntry (url);
    return isPlainFileName (entry.name) ? imagesFolder().getChildFile (entry.name) : juce::File();
}

juce::String Metadata::readCachedLastModification (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() <= 16)
        return {};

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return {};

    return findLastModification ({ static_cast<const char*> (bytes.getData()), bytes.getSize() });
}

juce::String Metadata::findLastModification (std::string_view data)
{
    if (data.size() <= 16)
        return {};

    const auto key = data.find ("last_modification");
    if (key == std::string_view::npos)
        return {};

    const auto open = data.find ('"', key + 18);
    if (open == std::string_view::npos)
        return {};

    const auto close = data.find ('"', open + 1);
    if (close == std::string_view::npos || close == open + 1)
        return {};

    return Tamsor::textFromUtf8 (data.data() + open + 1, close - open - 1);
}

void Metadata::requestIcon (const std::string& urlText, std::function<void()> callback, std::function<void()> lost)
{
    const auto url = juce::String::fromUTF8 (urlText.c_str(), (int) urlText.size());
    if (url.isEmpty())
        return;

    const auto entry = getIconCacheEntry (url);
    const auto file = getIconCacheFile (url);
    if (file == juce::File())
    {
        if (entry.name.isNotEmpty())
            log ("Artwork name refused: " + Tamsor::urlForLog (url), LogLevel::warn);
        return;
    }

    const auto modified = file.existsAsFile() ? file.getLastModificationTime().toMilliseconds() / 1000 : (juce::int64) 0;
    if (modified >= entry.stamp)
        return;

    const auto address = url.startsWith ("/") ? Tamsor::getProductServerAddress() + url : url;
    Request request { 0, juce::URL (address), file.getFullPathName(), std::move (callback), {}, std::move (lost), 0 };
    iconRequests.push_back (std::move (request));
    triggerAsyncUpdate();
}

bool Metadata::requestProductJson (product::Instance& product, std::function<void()> callback)
{
    const auto file = productsFolder().getChildFile (juce::String (product.id) + ".json");
    const auto cached = readCachedLastModification (file);

    if (cached.isNotEmpty() && cached == juce::String::fromUTF8 (product.lastModification.c_str(), (int) product.lastModification.size()))
        return true;

    productManager.beginPendingTask();
    const auto address = Tamsor::getProductServerAddress() + "/products/list/" + "windows" + "/" + juce::String (product.id) + ".json";
    jsonRequests.push_back ({ product.id, juce::URL (address), file.getFullPathName(), std::move (callback), {}, {}, 0 });
    triggerAsyncUpdate();
    return false;
}

void Metadata::fetchProductJson (product::Instance& product, std::function<void (bool, const juce::String&)> done, int attempts)
{
    const auto file = productsFolder().getChildFile (juce::String (product.id) + ".json");
    productManager.beginPendingTask();
    const auto address = Tamsor::getProductServerAddress() + "/products/list/" + "windows" + "/" + juce::String (product.id) + ".json";
    Request request { product.id, juce::URL (address), file.getFullPathName(), {}, std::move (done), {}, attempts };
    jsonRequests.push_back (std::move (request));
    triggerAsyncUpdate();
}

int Metadata::getNumRunningThreads() const
{
    int n = 0;
    for (auto* t : threads)
        n += t->isThreadRunning() ? 1 : 0;
    return n;
}

void Metadata::reapFinishedThreads()
{
    for (int i = threads.size(); --i >= 0;)
        if (! threads.getUnchecked (i)->isThreadRunning())
            threads.remove (i, true);
}

void Metadata::handleAsyncUpdate()
{
    reapFinishedThreads();

    if (! iconRequests.empty())
    {
        threads.add (new IconRequestThread (std::move (iconRequests)));
        iconRequests.clear();
    }

    // One transfer set for each number of attempts asked for.
    while (! jsonRequests.empty())
    {
        const int attempts = jsonRequests.front().attempts;
        std::vector<Request> batch, rest;
        for (auto& r : jsonRequests)
            (r.attempts == attempts ? batch : rest).push_back (std::move (r));
        jsonRequests = std::move (rest);
        threads.add (new JsonRequestThread (std::move (batch), *this, productManager, serverLogin));
    }
}
