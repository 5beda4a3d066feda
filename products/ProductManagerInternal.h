#pragma once

#include <juce_core/juce_core.h>

#include "ProductText.h"

using product::leadingInteger;
using product::toInt;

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
