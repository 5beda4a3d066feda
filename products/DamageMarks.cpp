/*
 * Keeps each product's set of damaged-file names in memory under one mutex, and patches them into
 * the state file from a background thread. restore loads the marks, keeps a clone of the parsed
 * file as the base, and maps each id to its entry object in that clone. take and letGo edit the
 * marks, add the id to unwritten and wake the writer, which changed starts at the first change.
 * The writer waits gatherMs for more changes, copies the affected marks under the lock, then calls
 * write without it; write patches the base and rewrites the whole file. stopWriting ends the
 * thread and may write once more on the caller's thread.
 */
#include "DamageMarks.h"
#include "ProductText.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/platform/Platform.h"

#include <chrono>
#include <utility>

namespace product
{
    namespace
    {
        // Passing the size keeps the whole UTF-8 byte string; restore stores names as UTF-8
        // through toStdString.
        juce::var namesToVar (const DamageMarks::Names& names)
        {
            juce::Array<juce::var> list;
            for (const auto& name : names)
                list.add (juce::String::fromUTF8 (name.c_str(), (int) name.size()));
            return list;
        }
    }

    DamageMarks::~DamageMarks()
    {
        // Passes false: changes not yet written are dropped here.
        stopWriting (false);
    }

    void DamageMarks::restore (const juce::File& stateFile, const juce::var& parsed)
    {
        const std::lock_guard lock (mutex);
        // write reads base and entries without the lock, so restore must run before any writer
        // thread exists.
        jassert (! writer.joinable());
        file = stateFile;
        marks.clear();
        entries.clear();
        entriesAdded.clear();

        // A copy of our own: the writes change it.
        base = parsed.isArray() ? parsed.clone() : juce::var (juce::Array<juce::var>());

        for (const auto& element : *base.getArray())
        {
            auto* object = element.getDynamicObject();
            if (object == nullptr)
                continue;

            // Empty or non-string names are skipped, and the set drops duplicates.
            const auto id = toInt (element["id"]);
            if (const auto* names = element["damagedFiles"].getArray())
                for (const auto& name : *names)
                    if (name.isString() && name.toString().isNotEmpty())
                        marks[id].insert (name.toString().toStdString());

            // The reader takes the names of every entry of an id; a write
            // puts them all on the id's last entry, which it keeps.
            if (const auto earlier = entries.find (id); earlier != entries.end())
                earlier->second->removeProperty ("damagedFiles");
            // The map keeps the last entry of an id. For example, entries for id 7 holding {a} and
            // then {b} give marks[7] = {a, b}; the first entry loses its property and the second
            // gets both.
            entries[id] = object;
        }

        // Every id in marks got its entry in the same pass, so this lookup always finds an object.
        for (const auto& [id, names] : marks)
            entries[id]->setProperty ("damagedFiles", namesToVar (names));
    }

    DamageMarks::Names DamageMarks::get (int productId) const
    {
        const std::lock_guard lock (mutex);
        if (const auto it = marks.find (productId); it != marks.end())
            return it->second;
        return {};
    }

    void DamageMarks::take (int productId, const std::vector<std::string>& damaged, const std::vector<std::string>& repaired)
    {
        const std::lock_guard lock (mutex);
        auto it = marks.find (productId);
        if (it == marks.end())
        {
            // A product with nothing damaged gets no empty set.
            if (damaged.empty())
                return;
            it = marks.emplace (productId, Names()).first;
        }

        auto& names = it->second;
        const auto before = names;
        // Repaired names go before damaged ones are added, so a name in both lists stays marked.
        for (const auto& name : repaired)
            names.erase (name);
        names.insert (damaged.begin(), damaged.end());

        const bool different = names != before;
        // An empty set is erased, so get returns {} and write removes the property.
        if (names.empty())
            marks.erase (it);
        if (different)
            changed (productId);
    }

    void DamageMarks::letGo (int productId, const std::string& name)
    {
        const std::lock_guard lock (mutex);
        const auto it = marks.find (productId);
        // Letting go of a name that was not marked starts no write.
        if (it == marks.end() || it->second.erase (name) == 0)
            return;
        if (it->second.empty())
            marks.erase (it);
        changed (productId);
    }

    void DamageMarks::addTo (juce::var& state) const
    {
        const std::lock_guard lock (mutex);
        if (auto* list = state.getArray())
            for (auto& entry : *list)
                if (const auto it = marks.find (toInt (entry["id"])); it != marks.end())
                    if (auto* object = entry.getDynamicObject())
                        object->setProperty ("damagedFiles", namesToVar (it->second));
    }

    void DamageMarks::changed (int productId)
    {
        // The id is recorded even without a file; without one, nothing is ever written.
        unwritten.insert (productId);
        if (stopped || file == juce::File())
            return;
        if (! writer.joinable())
            writer = std::thread ([this] { writerLoop(); });
        wake.notify_all();
    }

    void DamageMarks::stopWriting (bool writePending)
    {
        {
            const std::lock_guard lock (mutex);
            // Set under the lock, so the writer's wait predicates cannot miss it.
            stopped = true;
        }
        wake.notify_all();
        // The join runs outside the lock, because the writer needs the mutex to return.
        if (writer.joinable())
            writer.join();

        std::map<int, Names> marksOf;
        {
            const std::lock_guard lock (mutex);
            // After a failed write with no new changes, marksOf stays empty and write saves the
            // base again, as the failed write had already patched it.
            if (! writePending || file == juce::File() || (unwritten.empty() && ! lastWriteFailed))
                return;
            for (const auto id : std::exchange (unwritten, {}))
                marksOf[id] = marks.count (id) > 0 ? marks.at (id) : Names();
        }
        write (marksOf);
    }

    void DamageMarks::writerLoop()
    {
        std::unique_lock lock (mutex);
        for (;;)
        {
            wake.wait (lock, [this] { return stopped || ! unwritten.empty(); });
            // The rest of a burst comes with it.
            wake.wait_for (lock, std::chrono::milliseconds (gatherMs), [this] { return stopped; });
            // A stop during the gathering wait leaves the gathered ids in unwritten, so that
            // stopWriting(true) can write them.
            if (stopped)
                return;

            std::map<int, Names> marksOf;
            // Emptying unwritten here means changes that arrive during the write are collected for
            // the next round.
            for (const auto id : std::exchange (unwritten, {}))
                marksOf[id] = marks.count (id) > 0 ? marks.at (id) : Names();

            // Unlocked during the file write, so get, take and letGo do not wait on the disk.
            lock.unlock();
            write (marksOf);
            lock.lock();
        }
    }

    void DamageMarks::write (const std::map<int, Names>& marksOf)
    {
        auto& list = *base.getArray();
        for (const auto& [id, names] : marksOf)
        {
            auto entry = entries.find (id);
            if (names.empty())
            {
                if (entry == entries.end())
                    continue;
                // An entry this class added holds only the id, so it leaves the list entirely. An
                // entry that came from the file keeps its other fields and loses only the marks.
                if (entriesAdded.erase (id) > 0)
                {
                    // The match is by object pointer, the same DynamicObject that was added.
                    list.removeFirstMatchingValue (juce::var (entry->second.get()));
                    entries.erase (entry);
                }
                else
                {
                    entry->second->removeProperty ("damagedFiles");
                }
                continue;
            }

            if (entry == entries.end())
            {
                // A product the file did not know yet: only its marks.
                juce::DynamicObject::Ptr object (new juce::DynamicObject());
                object->setProperty ("id", id);
                list.add (juce::var (object.get()));
                entry = entries.emplace (id, object).first;
                entriesAdded.insert (id);
            }
            entry->second->setProperty ("damagedFiles", namesToVar (names));
        }

        const auto text = juce::JSON::toString (base, juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::multiLine)
                                                                                 .withMaxDecimalPlaces (15));
        file.getParentDirectory().createDirectory();
        const bool written = overwriteFileWithText (file, text, false, false, nullptr);
        // Warns only on the first of a run of failures; a later success resets lastWriteFailed.
        if (! written && ! lastWriteFailed)
            Tamsor::Logging::logMessage ("Could not save the files found damaged in " + file.getFullPathName()
                                             + "; they are saved again with the next change and when the program ends",
                                         Tamsor::LogLevel::warn);
        lastWriteFailed = ! written;
    }
}
