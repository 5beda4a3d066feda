#pragma once

#include <juce_core/juce_core.h>

#include "Product.h"

#include <map>
#include <unordered_map>
#include <vector>

struct FolderMap;
struct ProductManagerTestAccess;

namespace product
{
    /** What is remembered of a product between runs. */
    struct LastKnownState
    {
        int status = 0;
        double completion = 0.0;
        juce::File presetFolder;
        juce::File sampleFolder;
    };

    /** The products of the catalogue by id (in catalogue order), the families,
        and the states remembered from the last run that seed new records.

        The message thread owns the table: only it adds, clears or walks it.
        A record keeps its address from add() until clear(): records live in
        the nodes of a node-based map, which adding other records (a rehash
        included) never moves, so jobs may hold a reference to a record until
        the table is cleared (the manager removes every job first). */
    class ProductTable
    {
    public:
        using Records = std::unordered_map<int, Instance>;

        ProductTable() = default;

        /** The record of an id, or nullptr. */
        Instance* find (int id) noexcept;
        const Instance* find (int id) const noexcept;
        bool contains (int id) const noexcept   { return records.find (id) != records.end(); }

        /** Adds the record, its status and progress taken from the state
            remembered for its id (not installed when a remembered preset or
            sample folder has gone), else unknown and 0. An id already in the
            table keeps its record's address, whose contents are replaced, and
            stands in the order once more (a catalogue may list a product in
            two places). */
        Instance& add (Instance&& instance);

        /** The ids in the order they were added. */
        const std::vector<int>& getIds() const noexcept   { return ids; }

        /** The family names, sorted ignoring letter case. */
        const std::vector<juce::String>& getFamilies() const noexcept   { return families; }
        void addFamily (const juce::String& family);

        /** The bytes of the family's products on disk: each product's total
            length times its progress, truncated; the family ignores case. */
        juce::int64 getInstalledSize (const juce::String& family) const;

        /** Something of the product is on disk (or it is incompatible) and no
            parent product in the table is on disk. */
        bool canUninstall (int id) const;

        /** Sets every record's visible flag: its name (no-break spaces as
            blanks) matches "*<text>*" ignoring case, leading "*" of the text
            dropped, and the record passes the filter mode (FilterMode). */
        void applyFilter (juce::String searchText, int mode, juce::Time now);

        /** Forgets the records, ids and families; the remembered states stay. */
        void clear();

        //======================================================================
        /** Replaces the remembered states with those of a parsed
            "lastKnownState.json" array (a later entry of an id wins). */
        void setLastKnownState (const juce::var& entries);

        /** The records' states as that file keeps them: id, status,
            completion, and the folders of the first listed .fxp and .vrs
            files where those exist (paths placed through the folders). */
        juce::var getLastKnownState (const FolderMap& folders) const;

        //======================================================================
        // Every record, in no particular order.
        Records::iterator begin() noexcept               { return records.begin(); }
        Records::iterator end() noexcept                 { return records.end(); }
        Records::const_iterator begin() const noexcept   { return records.begin(); }
        Records::const_iterator end() const noexcept     { return records.end(); }

    private:
        friend struct ::ProductManagerTestAccess;

        std::vector<int> ids;
        Records records;
        std::vector<juce::String> families;
        std::map<int, LastKnownState> lastKnownState;

        JUCE_DECLARE_NON_COPYABLE (ProductTable)
    };
}
