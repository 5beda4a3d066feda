/*
 * Keeps the message thread's reports of product file lists in a queue under changesLock, and turns
 * them into the path-key index only when a Reader is made, under indexLock. set, unknown, clear
 * and foldersChanged only append to or overwrite what catchUp later swaps out. catchUp first
 * applies a clear, then the new folders, then each change in the order told, and rebuilds every
 * key when the folders changed. toldUnknown answers the writers' view at once, while
 * unknownInIndex counts the same thing as of the last catch-up.
 */
#include "ListedPaths.h"
#include "ProductText.h"

#include <algorithm>

namespace product
{
    void ListedPaths::set (int productId, const std::vector<Filesystem::File>& files)
    {
        // The names are copied here, on the telling thread, so that a reader can expand them later
        // without touching the product.
        auto names = std::make_shared<Names>();
        names->reserve (files.size());
        for (const auto& f : files)
            names->push_back (f.name);

        const std::lock_guard<std::mutex> sl (changesLock);
        changes.push_back ({ productId, std::move (names) });
        toldUnknown.erase (productId);
    }

    void ListedPaths::unknown (int productId)
    {
        const std::lock_guard<std::mutex> sl (changesLock);
        changes.push_back ({ productId, nullptr });
        toldUnknown.insert (productId);
    }

    void ListedPaths::clear()
    {
        const std::lock_guard<std::mutex> sl (changesLock);
        // Changes told before the clear are dropped; cleared makes the next catch-up empty the
        // index before it applies anything told after the clear.
        changes.clear();
        toldUnknown.clear();
        cleared = true;
    }

    bool ListedPaths::allKnown() const
    {
        const std::lock_guard<std::mutex> sl (changesLock);
        return toldUnknown.empty();
    }

    int ListedPaths::numUnknown() const
    {
        const std::lock_guard<std::mutex> sl (changesLock);
        return (int) toldUnknown.size();
    }

    std::vector<int> ListedPaths::unknownProducts (size_t max) const
    {
        const std::lock_guard<std::mutex> sl (changesLock);
        std::vector<int> ids;
        for (auto it = toldUnknown.begin(); it != toldUnknown.end() && ids.size() < max; ++it)
            ids.push_back (*it);
        return ids;
    }

    bool ListedPaths::isListKnown (int productId) const
    {
        const std::lock_guard<std::mutex> sl (changesLock);
        return toldUnknown.count (productId) == 0;
    }

    void ListedPaths::foldersChanged (const FolderMap& map)
    {
        const std::lock_guard<std::mutex> sl (changesLock);
        // Only the latest map is kept, so two folder changes before a question cost one rebuild.
        newFolders = map;
    }

    void ListedPaths::addKeys (int productId, Listed& listed) const
    {
        listed.keys.clear();
        if (listed.names == nullptr)
            return;

        listed.keys.reserve (listed.names->size());
        for (const auto& name : *listed.names)
        {
            // expand returns empty for a refused path and leaves a plain relative one relative;
            // neither names a file on disk, so neither gets a key.
            const auto path = folders.expand (fromUtf8 (name));
            if (! juce::File::isAbsolutePath (path))
                continue;

            auto key = pathKey (juce::File (path).getFullPathName());
            auto& ids = keys[key];
            // A key lists each product once even when the product names the file twice;
            // listed.keys then holds the key twice, and removeKeys skips the second one because it
            // is already gone.
            if (std::find (ids.begin(), ids.end(), productId) == ids.end())
                ids.push_back (productId);
            listed.keys.push_back (std::move (key));
        }
    }

    void ListedPaths::removeKeys (int productId, Listed& listed) const
    {
        for (const auto& key : listed.keys)
        {
            const auto it = keys.find (key);
            if (it == keys.end())
                continue;
            auto& ids = it->second;
            ids.erase (std::remove (ids.begin(), ids.end(), productId), ids.end());
            if (ids.empty())
                keys.erase (it);
        }
        listed.keys.clear();
    }

    void ListedPaths::catchUp() const
    {
        std::vector<Change> told;
        std::optional<FolderMap> map;
        bool emptied = false;
        {
            const std::lock_guard<std::mutex> sl (changesLock);
            // Swapped out so that changesLock is held only for the swap; telling threads never
            // wait on the expansion below.
            told.swap (changes);
            map.swap (newFolders);
            emptied = std::exchange (cleared, false);
        }

        if (emptied)
        {
            products.clear();
            keys.clear();
            unknownInIndex = 0;
        }

        // New folders: every name is expanded again once the lists told are in.
        const bool again = map.has_value();
        if (again)
            folders = std::move (*map);

        for (auto& change : told)
        {
            const auto [it, isNew] = products.try_emplace (change.productId);
            auto& listed = it->second;
            const bool known = change.names != nullptr;
            // A new entry starts with known false, so only an existing unknown entry comes off the
            // count. For example, unknown(5) then set(5) in one batch gives +1 then -1, leaving 0.
            if (! isNew && ! listed.known)
                --unknownInIndex;
            if (! known)
                ++unknownInIndex;
            listed.known = known;

            // With new folders, keys are neither removed nor added per change: the old keys came
            // from the old folders, and all of them are rebuilt below.
            if (! again)
                removeKeys (change.productId, listed);
            listed.names = std::move (change.names);
            if (! again)
                addKeys (change.productId, listed);
        }

        if (again)
        {
            keys.clear();
            for (auto& [id, listed] : products)
                addKeys (id, listed);
        }
    }

    // lock is declared before index, so indexLock is taken before catchUp runs and stays held for
    // the Reader's whole lifetime.
    ListedPaths::Reader::Reader (const ListedPaths& owner)
        : lock (owner.indexLock), index (owner)
    {
        index.catchUp();
    }

    bool ListedPaths::Reader::contains (const juce::String& key) const
    {
        return index.keys.count (key) > 0;
    }

    const std::vector<int>* ListedPaths::Reader::listers (const juce::String& key) const
    {
        const auto it = index.keys.find (key);
        return it != index.keys.end() ? &it->second : nullptr;
    }

    bool ListedPaths::Reader::allKnown() const
    {
        // This counts as of this Reader's catch-up, not what was told since; ListedPaths::allKnown
        // reads toldUnknown instead.
        return index.unknownInIndex == 0;
    }

    int ListedPaths::Reader::numUnknown() const
    {
        return index.unknownInIndex;
    }

    bool ListedPaths::Reader::knows (int productId) const
    {
        const auto it = index.products.find (productId);
        return it != index.products.end() && it->second.known;
    }
}
