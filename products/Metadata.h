#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Product.h"

class ProductManager;
namespace Tamsor { class ServerLogin; }

/** The on-disk cache of artwork ("cache/images/") and product file lists
    ("cache/products/<id>.json") in the data folder. Requests that need a
    download are collected on the message thread and handed, one batch per
    kind and message-loop turn, to a background thread that fetches the batch
    with multiplexed transfers and writes the files. */
class Metadata : public juce::AsyncUpdater
{
public:
    struct Request
    {
        int productId = 0;
        juce::URL url;
        juce::String targetFile;
        std::function<void()> callback;
        // Product file lists: told on the message thread, once the request
        // has ended, whether the list arrived (and why not).
        std::function<void (bool arrived, const juce::String& why)> done;
        // Artwork: told on the message thread when it could not be had
        // (not fetched, or not written), so that it can be asked for again.
        std::function<void()> lost;
        // Attempts of each transfer (0: the cache's usual ten).
        int attempts = 0;
    };

    /** The cache name and stamp of an artwork address. */
    struct IconCacheEntry
    {
        juce::String name;
        int stamp = 0;
    };

    Metadata (ProductManager& productManager, Tamsor::ServerLogin* serverLogin);
    ~Metadata() override;

    /** Message thread. Queues a download when the cached artwork is missing
        or older than the stamp in the address; the callback runs after the
        file was written, lost (on the message thread, after a log line)
        when it could not be fetched or written. Nothing queued: neither is
        called. */
    void requestIcon (const std::string& url, std::function<void()> callback, std::function<void()> lost = {});

    /** Message thread. True: the cached file list is current and nothing was
        queued. False: a download was queued; its arrival loads and verifies. */
    bool requestProductJson (product::Instance& product, std::function<void()> callback);

    /** Message thread. Fetches the product's file list whatever the cache
        holds (the caller found it missing or stale) and writes it into the
        cache; done is then called on the message thread with whether the
        list arrived and was written, and why not (the caller logs it).
        Nothing is loaded or checked: that is the caller's. attempts: of the
        transfer, 0 for the usual ten. */
    void fetchProductJson (product::Instance& product, std::function<void (bool arrived, const juce::String& why)> done,
                           int attempts = 0);

    /** How the reason of a list that arrived but could not be saved begins. */
    static constexpr const char* listNotSaved = "its file list could not be saved";

    /** The cache name and stamp of an artwork address. */
    static IconCacheEntry getIconCacheEntry (const juce::String& url);

    /** The cache file of an artwork address; the empty file when the address
        names no usable file (no name, or a name that is not one plain segment). */
    static juce::File getIconCacheFile (const juce::String& url);

    /** The "last_modification" text of a cached product file list, read by a
        byte scan (empty when there is none). */
    static juce::String readCachedLastModification (const juce::File& file);

    /** The same scan over a list's bytes. */
    static juce::String findLastModification (std::string_view bytes);

    /** Request threads alive now (tests). */
    int getNumThreads() const noexcept   { return threads.size(); }

    /** Request threads still running (tests: a sign that every request handed over has ended). */
    int getNumRunningThreads() const;

    class IconRequestThread;
    class JsonRequestThread;

private:
    void handleAsyncUpdate() override;
    /** Message thread: a file list requested ended (ok: it arrived and was written). */
    void listArrived (Request& request, bool ok, const juce::String& error);
    void reapFinishedThreads();

    ProductManager& productManager;
    Tamsor::ServerLogin* serverLogin;
    std::vector<Request> iconRequests;
    std::vector<Request> jsonRequests;
    juce::OwnedArray<juce::Thread> threads;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Metadata)
    JUCE_DECLARE_NON_COPYABLE (Metadata)
};
