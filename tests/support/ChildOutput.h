#pragma once

#include "Child.h"

#include <juce_core/juce_core.h>

namespace halvane::test
{
    /** Reads a child's output into output until it holds text (true) or the
        output ends (false). One byte at a time, so that nothing after text
        is taken from the pipe. */
    inline bool readUntil (Child& child, const juce::String& text, juce::String& output)
    {
        while (! output.contains (text))
        {
            char c = 0;
            if (child.readProcessOutput (&c, 1) != 1)
                return false;
            output += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
        }
        return true;
    }
}
