#pragma once

#include <juce_core/juce_core.h>

#include "FolderMap.h"
#include "Product.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace product
{
    /** Every file that a product of the table lists, by path key: what the
        clean-ups ask ("does any product list this file?") without walking
        the table.

        The message thread tells it each list a product takes and each change
        of the folders; that costs it a copy of the product's file names and
        never waits for a question being answered. The names are expanded
        into path keys on the thread that asks, before its first answer, from
        everything told since the last question (all of them again after the
        folders changed), so neither side walks every product per question
        and no question needs the message thread.

        "No product lists this file" is an answer only while every product of
        the table has its list in the index: a product whose list is not known
        yet (on its way, being checked, or not to be had) may list any file.
        The table tells it of each such product (unknown()); whoever would
        delete on a "no" asks allKnown() first. */
    class ListedPaths
    {
    public:
        /** The product's listed names replace what it listed before (none:
            it lists nothing); its list is known from now on. */
        void set (int productId, const std::vector<Filesystem::File>& files);
        /** The product is in the table, its list not known (yet): until it
            is set, no file counts as listed by no product. */
        void unknown (int productId);
        /** Every product leaves (the table is emptied). */
        void clear();

        /** Any thread, without waiting for a question: true when every
            product told of has its list in the index (as of what was told). */
        bool allKnown() const;
        /** Any thread: how many products' lists are not known, and (at most
            max of) those products. */
        int numUnknown() const;
        std::vector<int> unknownProducts (size_t max) const;
        /** Any thread: false when the product was told of as one whose list
            is not known, and its list has not been set since. */
        bool isListKnown (int productId) const;
        /** The placeholders or the VST2 folder changed: each name is
            expanded again. */
        void foldersChanged (const FolderMap& folders);

        /** The index brought up to date and held for a few questions; other
            readers wait meanwhile, whoever tells it something does not. */
        class Reader
        {
        public:
            /** True when any product lists the file with this path key. */
            bool contains (const juce::String& key) const;
            /** The products that list the file with this path key. */
            const std::vector<int>* listers (const juce::String& key) const;
            /** True when every product of the table has its list in the
                index: only then does a file that contains() denies belong
                to no product. */
            bool allKnown() const;
            /** How many products' lists are not known. */
            int numUnknown() const;
            /** True when the product is in the index with a known list. */
            bool knows (int productId) const;

        private:
            friend class ListedPaths;
            explicit Reader (const ListedPaths& owner);

            std::unique_lock<std::mutex> lock;
            const ListedPaths& index;
        };

        Reader read() const   { return Reader (*this); }

    private:
        using Names = std::vector<std::string>;

        struct Change
        {
            int productId = 0;
            std::shared_ptr<const Names> names;   // null: not known
        };

        struct Listed
        {
            std::shared_ptr<const Names> names;
            std::vector<juce::String> keys;
            bool known = false;
        };

        void catchUp() const;
        void addKeys (int productId, Listed& listed) const;
        void removeKeys (int productId, Listed& listed) const;

        // What the message thread told since the last question.
        mutable std::mutex changesLock;
        mutable std::vector<Change> changes;
        mutable std::optional<FolderMap> newFolders;
        mutable bool cleared = false;
        std::set<int> toldUnknown;          // as told: the products without a known list

        // The index itself, brought up to date by the readers.
        mutable std::mutex indexLock;
        mutable FolderMap folders;
        mutable std::unordered_map<int, Listed> products;
        mutable std::unordered_map<juce::String, std::vector<int>> keys;
        mutable int unknownInIndex = 0;     // the products of the index without a known list
    };
}
