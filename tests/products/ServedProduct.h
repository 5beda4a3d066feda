#pragma once

// Products whose files the tests place on the stand-in server: random
// content at chosen paths and the file list that names them, served at the
// file-list address of the product.

#include "DownloadTestSupport.h"
#include "ProductServer.h"

#include "modules/core/Utilities.h"
#include "modules/Network/ServerAddress.h"

#include <set>

namespace halvane::test
{
    struct ServedFile
    {
        juce::String name;        // NAME with its placeholder
        juce::String path;        // where the server serves it
        juce::MemoryBlock content;
        juce::int64 mtime = 0;    // ms since 1970, whole seconds; 0 = none

        // For content the server generates (and the test never holds): its
        // size and checksum as the server reports them.
        juce::int64 generatedSize = -1;
        juce::uint32 generatedCrc = 0;

        juce::int64 size() const   { return generatedSize >= 0 ? generatedSize : (juce::int64) content.getSize(); }
        juce::uint32 crc() const   { return generatedSize >= 0 ? generatedCrc : crc32c (content); }
    };

    inline juce::MemoryBlock randomContent (size_t size, juce::int64 seed)
    {
        juce::MemoryBlock block (size);
        juce::Random random (seed);
        random.fillBitsRandomly (block.getData(), size);
        return block;
    }

    /** The file-list address of a product, below the server's base. */
    inline std::string fileListPath (int productId)
    {
        return "/products/urls/" + std::string (Tamsor::programVersion) + "/windows/" + std::to_string (productId) + "/";
    }

    /** The file list of the files as the server sends it; files whose NAME is
        in withoutUrl get no address; query (such as "?token=...") follows each address. */
    inline juce::String makeFileList (const ProductServer& server, const std::vector<ServedFile>& files,
                                      const std::set<juce::String>& withoutUrl = {}, bool withUrls = true,
                                      const juce::String& query = {})
    {
        auto* root = new juce::DynamicObject();
        auto* urls = new juce::DynamicObject();
        juce::Array<juce::var> list;
        juce::int64 total = 0;

        for (const auto& f : files)
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("NAME", f.name);
            entry->setProperty ("SIZE", f.size());
            entry->setProperty ("CRC32C", (juce::int64) f.crc());
            if (f.mtime != 0)
                entry->setProperty ("MTIME", juce::Time (f.mtime).toISO8601 (true));
            list.add (juce::var (entry));
            total += f.size();

            if (withoutUrl.count (f.name) == 0)
                urls->setProperty (juce::String ((int) f.crc()), juce::String (server.url (f.path.toStdString())) + query);
        }

        root->setProperty ("total_length", total);
        root->setProperty ("files", list);
        if (withUrls)
            root->setProperty ("urls", juce::var (urls));
        else
            delete urls;

        return juce::JSON::toString (juce::var (root), true);
    }

    /** Places the files and the product's file list on the server. */
    inline void serveProduct (const ProductServer& server, int productId, const std::vector<ServedFile>& files,
                              const std::set<juce::String>& withoutUrl = {}, bool listNeedsSession = false,
                              const juce::String& query = {})
    {
        for (const auto& f : files)
            server.putFile (f.path.toStdString(), f.content.isEmpty() ? std::string()
                                                                      : std::string (static_cast<const char*> (f.content.getData()),
                                                                                     f.content.getSize()));

        server.putFile (fileListPath (productId), makeFileList (server, files, withoutUrl, true, query).toStdString(),
                        "application/json", listNeedsSession);
    }

    /** count expansions of the flagship family with ids from firstId, named
        namePrefix + "_" + their number. */
    inline std::vector<CatalogueProduct> flagshipExpansions (int firstId, int count, const juce::String& namePrefix)
    {
        std::vector<CatalogueProduct> products;
        for (int i = 0; i < count; ++i)
            products.push_back ({ firstId + i, "VARNEL", "exp", namePrefix + "_" + juce::String (i), "" });
        return products;
    }

    /** count files of a flagship expansion, each with a date of its own:
        "<id>-<n>.bin" in "$varnel$/<folderWord> <id>/" (the first in its
        "Samples" folder), served at "/dl/<id>-<n>.bin", of firstSize bytes
        and step more for each next one. */
    inline std::vector<ServedFile> datedFiles (int productId, const juce::String& folderWord, int count, size_t firstSize, size_t step)
    {
        std::vector<ServedFile> files;
        for (int i = 0; i < count; ++i)
        {
            const auto name = juce::String (productId) + "-" + juce::String (i) + ".bin";
            files.push_back ({ "$varnel$/" + folderWord + " " + juce::String (productId) + (i == 0 ? "/Samples/" : "/") + name,
                               "/dl/" + name, randomContent (firstSize + (size_t) i * step, productId * 100 + i),
                               (1262304000LL + productId * 86400LL + i * 3607LL) * 1000 });
        }
        return files;
    }

    /** Modification time of a file in whole seconds, as lists give it. */
    inline juce::int64 wholeSeconds (juce::int64 ms)   { return ms / 1000 * 1000; }

    /** A stand-in server test whose product manager downloads: the catalogue
        given without toasts or automatic updates, and waits that end when the
        queue and its jobs are done. */
    class DownloadsServerTest : public ProductsServerTest
    {
    protected:
        /** The manager with the catalogue once it is loaded and the family's
            first run has decided (it must not run late over the states a case
            sets), with what that said forgotten. */
        ProductManager& startWith (const juce::String& catalogueJson, const Tamsor::RetryBackoff& backoff)
        {
            auto& pm = manager();
            pm.setNotifications (false);
            // The cases queue their own downloads: no automatic updates beside them.
            pm.setAutoUpdate (false);
            pm.setRetryBackoff (backoff);
            ProductManagerTestAccess::deliverCatalogue (pm, catalogueJson);
            pumpUntil ([this] { return actions.messages.contains ("data_loaded"); });
            pumpUntil ([&pm] { return ! pm.hasFirstRunJob ("VARNEL"); });
            listener.events.clear();
            actions.messages.clear();
            return pm;
        }

        juce::File target (const juce::String& name)   { return juce::File (manager().expandPlaceholders (name)); }

        /** Runs the message loop until the queue is empty and no job is left. */
        bool waitForDownloads (int timeoutMs = 120000)
        {
            auto& pm = manager();
            const bool done = pumpUntil ([&] { return pm.getQueueSize() == 0 && DownloadTestAccess::downloadJobCount (pm) == 0; },
                                         timeoutMs);
            return done && ProductManagerTestAccess::waitForQuiet (pm);
        }

        /** Downloads one product as if nothing of it were installed and waits until the queue is done. */
        bool downloadAlone (int productId)
        {
            auto& pm = manager();
            pm.getProduct (productId).status = product::Status::notInstalled;
            pm.download (productId, false);
            return waitForDownloads();
        }

        int countActions (const juce::String& prefix)
        {
            int n = 0;
            for (auto& m : actions.messages)
                n += m.startsWith (prefix) ? 1 : 0;
            return n;
        }
    };
}
