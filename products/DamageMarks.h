#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace product
{
    /** The NAMEs of each product's files that a deep verification found
        damaged and that nothing has put right since (see
        ProductManager::getDamagedFiles), and their place in the state file
        ("damagedFiles" of the product's entry in "lastKnownState.json").

        A quick check cannot see such damage, so the marks must outlast a
        crash as well as a normal end: each change is written to the state
        file soon after it is made, by a thread of this object's own (started
        at the first change), never by the thread that made it. Changes that
        come in a burst (a repair letting go of its files one by one) go into
        one write. What is written is the file as it was read at the start
        with the changed products' marks put in (an entry added for a product
        it lacked, which the reader takes as "state unknown", as it does no
        entry), replaced atomically; the end of a run writes the whole state
        as before, marks included (addTo). */
    class DamageMarks
    {
    public:
        using Names = std::set<std::string>;

        DamageMarks() = default;
        /** Stops the writer; what it has not written yet stays unwritten
            (see stopWriting). */
        ~DamageMarks();

        /** The marks of a parsed state file (the "damagedFiles" of its
            entries; anything but an array holds none), and that text as the
            base of the writes that follow, which go to stateFile. Before any
            change. */
        void restore (const juce::File& stateFile, const juce::var& parsed);

        /** Any thread. */
        Names get (int productId) const;

        /** Any thread: what a deep check found: the damaged names marked,
            the repaired ones let go. */
        void take (int productId, const std::vector<std::string>& damaged, const std::vector<std::string>& repaired);

        /** Any thread: the file was put in place whole. */
        void letGo (int productId, const std::string& name);

        /** Sets "damagedFiles" on each entry of a state file's array whose
            product has marks. */
        void addTo (juce::var& state) const;

        /** Ends the writer, waiting for a write under way. writePending:
            what changed since its last write is written now, on this thread
            (the caller writes no state of its own); otherwise it is dropped,
            because the caller writes the whole state. Changes made later are
            not written. */
        void stopWriting (bool writePending);

        /** How long the writer lets changes gather before it writes. */
        static constexpr int gatherMs = 250;

    private:
        void changed (int productId);      // with mutex held
        void writerLoop();
        /** The base with these products' marks, to the file. Only the
            writer thread (or, once it has ended, stopWriting) calls it. */
        void write (const std::map<int, Names>& marksOf);

        mutable std::mutex mutex;
        std::condition_variable wake;
        std::map<int, Names> marks;
        std::set<int> unwritten;
        bool stopped = false;
        bool lastWriteFailed = false;
        std::thread writer;

        // The writer's own: the state file as read (an array of entries),
        // and each product's entry in it.
        juce::File file;
        juce::var base;
        std::map<int, juce::DynamicObject::Ptr> entries;
        std::set<int> entriesAdded;

        JUCE_DECLARE_NON_COPYABLE (DamageMarks)
    };
}
