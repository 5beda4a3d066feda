#pragma once

#include <juce_core/juce_core.h>

#include <limits>

/** True when file lies somewhere below folder. JUCE's isAChildOf recurses
    once per path segment, which a listed name of a few hundred kilobytes
    of "a/" would turn into a stack overflow; this compares the texts. */
inline bool isBelowFolder (const juce::File& file, const juce::File& folder)
{
    auto prefix = folder.getFullPathName();
    if (prefix.isEmpty())
        return false;
    if (! prefix.endsWithChar (juce::File::getSeparatorChar()))
        prefix += juce::File::getSeparatorString();
    return file.getFullPathName().startsWith (prefix) && file.getFullPathName().length() > prefix.length();
}

/** The leading decimal integer of a text (an optional "-", then digits),
    held to the range of int; 0 when it has none. */
inline int leadingInteger (const juce::String& text)
{
    auto s = text.trimStart();
    const bool negative = s.startsWithChar ('-');
    if (negative)
        s = s.substring (1);

    juce::int64 value = 0;
    for (auto c : s)
    {
        if (c < '0' || c > '9')
            break;
        value = juce::jmin ((juce::int64) std::numeric_limits<int>::max() + 1, value * 10 + (c - '0'));
    }
    if (negative)
        value = -value;
    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), value);
}

/** A JSON value as int: numbers held to the range of int (fractions cut off),
    texts by their leading integer, anything else by the framework's conversion. */
inline int toInt (const juce::var& v)
{
    if (v.isDouble())
    {
        const auto d = (double) v;
        if (! (d == d))
            return 0;
        return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), d);
    }
    if (v.isInt64())
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(), (juce::int64) v);
    if (v.isString())
        return leadingInteger (v.toString());
    return (int) v;
}
