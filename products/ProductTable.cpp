/*
 * Keeps the catalogue's product records by id, the sorted family names and the per-product states
 * remembered from the last run. setLastKnownState loads those states, add seeds each new record's
 * status and progress from them, and getLastKnownState writes the current records back in the same
 * shape. applyFilter marks each record visible or hidden from a name search and a filter mode.
 * canUninstall and getInstalledSize read the records along with their parents and families.
 */
#include "ProductTable.h"
#include "FolderMap.h"
#include "ProductText.h"
#include "modules/platform/Platform.h"

#include <algorithm>
#include <vector>

namespace product
{
    namespace
    {
        // A relative or empty path gives the default File, which add() treats as no remembered
        // folder, so it never marks a product as gone.
        juce::File absoluteFolder (const juce::var& v)
        {
            const auto path = v.toString();
            return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
        }

        constexpr juce::juce_wchar noBreakSpace = 0x00a0;

        /** Whether a display name (its no-break spaces read as spaces) holds
            the search text, case ignored: what matching it against
            "*<text>*" does, for a text without wildcards, without copying
            the name. */
        class NameSearch
        {
        public:
            explicit NameSearch (const juce::String& text)
            {
                // Each character of the text is stored twice, as typed and lower-cased, so
                // matches() lower-cases only the name's side and does so only when the exact
                // character differs.
                for (auto p = text.getCharPointer(); ! p.isEmpty();)
                {
                    const auto c = p.getAndAdvance();
                    chars.push_back (c);
                    lowered.push_back (platform::toLowerCase (c));
                }
            }

            bool matches (const juce::String& name) const
            {
                // As the wildcard match, an empty name holds nothing, not even
                // the empty text.
                for (auto start = name.getCharPointer(); ! start.isEmpty(); ++start)
                {
                    // Tries the text at every start position of the name, which is a naive
                    // substring search.
                    auto p = start;
                    size_t k = 0;
                    for (; k < chars.size(); ++k)
                    {
                        auto c = p.getAndAdvance();
                        if (c == noBreakSpace)
                            c = ' ';
                        // When the name runs out, c is 0 and never equals a stored character,
                        // because the constructor stops at the text's terminator, so the attempt
                        // breaks instead of matching past the end.
                        if (c != chars[k] && (c == 0 || platform::toLowerCase (c) != lowered[k]))
                            break;
                    }
                    if (k == chars.size())
                        return true;
                }
                return false;
            }

        private:
            std::vector<juce::juce_wchar> chars, lowered;
        };
    }

    Instance* ProductTable::find (int id) noexcept
    {
        const auto it = records.find (id);
        return it != records.end() ? &it->second : nullptr;
    }

    const Instance* ProductTable::find (int id) const noexcept
    {
        const auto it = records.find (id);
        return it != records.end() ? &it->second : nullptr;
    }

    Instance& ProductTable::add (Instance&& instance)
    {
        // The id is read before the move, because instance is left moved-from below.
        const auto id = instance.id;

        instance.status = Status::unknown;
        instance.progress = 0.0;

        if (const auto it = lastKnownState.find (id); it != lastKnownState.end())
        {
            const auto& remembered = it->second;
            // Only a remembered folder that was set and is no longer a directory counts as gone.
            const auto gone = [] (const juce::File& f) { return f != juce::File() && ! f.isDirectory(); };

            if (gone (remembered.presetFolder) || gone (remembered.sampleFolder))
            {
                instance.status = Status::notInstalled;
            }
            else
            {
                // The remembered status is held to 0–5 before the cast: a stored 9 becomes 5 and a
                // stored -1 becomes 0.
                instance.status = static_cast<Status> (juce::jlimit (0, 5, remembered.status));
                instance.progress = remembered.completion;
            }
        }

        // The id is appended even when it is already present, so getIds() can list it twice.
        ids.push_back (id);
        // operator[] reuses the existing node for a known id, so references held by jobs stay
        // valid and only the contents are move-assigned.
        auto& record = records[id];
        record = std::move (instance);
        return record;
    }

    void ProductTable::addFamily (const juce::String& family)
    {
        const auto before = [] (const juce::String& a, const juce::String& b) { return a.compareIgnoreCase (b) < 0; };
        // upper_bound keeps the list sorted and places a name after any equal to it ignoring case:
        // adding "alpha" to {"Alpha", "Beta"} puts it between them. Duplicates are not removed.
        families.insert (std::upper_bound (families.begin(), families.end(), family, before), family);
    }

    juce::int64 ProductTable::getInstalledSize (const juce::String& family) const
    {
        juce::int64 total = 0;
        for (const auto& [id, p] : records)
            if (family.equalsIgnoreCase (fromUtf8 (p.family)))
                total += (juce::int64) ((double) p.totalLength * p.progress);
        return total;
    }

    bool ProductTable::canUninstall (int id) const
    {
        const auto* p = find (id);
        if (p == nullptr)
            return false;

        const auto status = p->status.load();
        if (! isOnDisk (status) && status != Status::incompatible)
            return false;

        // One parent present in the table and on disk is enough to block the uninstall. Parents
        // missing from the table are ignored.
        for (const auto parentId : p->parents)
            if (const auto* parent = find (parentId); parent != nullptr && isOnDisk (parent->status))
                return false;

        return true;
    }

    void ProductTable::applyFilter (juce::String searchText, int mode, juce::Time now)
    {
        // Stars at either end add nothing to "*<text>*" (and the toolkit's
        // matcher finds no name that ends with the text before "**").
        searchText = searchText.trimCharactersAtStart ("*").trimCharactersAtEnd ("*");

        // Runs on every key typed into a search box, over the whole catalogue:
        // a plain text is found in each name without copying it.
        // Case is ignored by the Unicode tables ("é" finds "É"), not by the
        // locale's, which in the program's "C" locale know only ASCII.
        const auto pattern = platform::toLowerCase ("*" + searchText + "*");
        // Any '*' or '?' still inside the text sends it to the wildcard path, which lower-cases a
        // copy of each name.
        const bool plain = ! searchText.containsAnyOf ("*?");
        // Built even when the text is not plain. In that case it is simply not used.
        const NameSearch search (searchText);

        for (auto& [id, p] : records)
        {
            const bool found = plain ? search.matches (p.displayName)
                                     : platform::toLowerCase (p.displayName.replaceCharacter (noBreakSpace, ' '))
                                           .matchesWildcard (pattern, false);
            if (! found)
            {
                p.visible = false;
                continue;
            }

            switch (mode)
            {
                case filterInstalled:    p.visible = isOnDisk (p.status); break;
                case filterNotInstalled: p.visible = ! isOnDisk (p.status); break;
                case filterOutdated:     p.visible = p.status == Status::outdated; break;
                case filterInQueue:      p.visible = p.queueState == QueueState::queued
                                                  || p.queueState == QueueState::downloading
                                                  || p.queueState == QueueState::verifying; break;
                case filterFree:         p.visible = p.free; break;
                case filterRecent:       p.visible = ageInDays (fromUtf8 (p.paymentDate), now) < 31.0; break;
                // An unknown mode shows every record that the search found.
                default:                 p.visible = true; break;
            }
        }
    }

    void ProductTable::clear()
    {
        families.clear();
        records.clear();
        // lastKnownState is left as it is, so records added after a reload are seeded from the
        // same states.
        ids.clear();
    }

    //==========================================================================
    void ProductTable::setLastKnownState (const juce::var& entries)
    {
        // Any input that is not an array leaves no remembered states at all.
        lastKnownState.clear();
        if (const auto* array = entries.getArray())
        {
            for (const auto& element : *array)
            {
                LastKnownState state;
                state.status = toInt (element["status"]);
                state.completion = (double) element["completion"];
                state.presetFolder = absoluteFolder (element["presetFolder"]);
                state.sampleFolder = absoluteFolder (element["sampleFolder"]);
                // Ids go through toInt, so an id held as a string such as "42" or as a number such
                // as 42.0 gives the same key.
                lastKnownState[toInt (element["id"])] = state;
            }
        }
    }

    juce::var ProductTable::getLastKnownState (const FolderMap& folders) const
    {
        const auto firstExisting = [&folders] (const Instance& p, const char* extension) -> juce::String
        {
            for (const auto& f : p.files)
            {
                const auto path = folders.expand (fromUtf8 (f.name));
                if (path.isEmpty())
                    continue;

                const juce::File file (path);
                // Only the first listed file with the extension decides. If that file does not
                // exist, the result is empty even when a later file of the same kind exists.
                if (file.hasFileExtension (extension))
                    return file.existsAsFile() ? file.getParentDirectory().getFullPathName() : juce::String();
            }
            return {};
        };

        juce::Array<juce::var> entries;
        for (const auto& [id, p] : records)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("id", id);
            object->setProperty ("status", (int) p.status.load());
            object->setProperty ("completion", p.progress.load());

            // Folders are written only when non-empty, so the entry read back gets a default File
            // and add() skips the gone test for it.
            if (auto presets = firstExisting (p, "fxp"); presets.isNotEmpty())
                object->setProperty ("presetFolder", presets);
            if (auto samples = firstExisting (p, "vrs"); samples.isNotEmpty())
                object->setProperty ("sampleFolder", samples);

            entries.add (juce::var (object));
        }
        return entries;
    }
}
