#pragma once

// Words kept for each product by one thread and read by another: why its
// installer run or its download ended as it did.

#include <juce_core/juce_core.h>

#include <map>

namespace product
{
    /** Any thread: a note per product id, under a lock of its own. */
    class ProductNotes
    {
    public:
        void set (int productId, const juce::String& text)
        {
            const juce::ScopedLock sl (lock);
            notes[productId] = text;
        }

        void erase (int productId)
        {
            const juce::ScopedLock sl (lock);
            notes.erase (productId);
        }

        /** The product's note; empty when there is none. */
        juce::String get (int productId) const
        {
            const juce::ScopedLock sl (lock);
            const auto it = notes.find (productId);
            return it != notes.end() ? it->second : juce::String();
        }

    private:
        juce::CriticalSection lock;
        std::map<int, juce::String> notes;
    };
}
