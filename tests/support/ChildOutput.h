#pragma once

#include <juce_core/juce_core.h>

namespace halvane::test
{
    /** Reads a child's output into output until it holds text (true) or the
        child ends (false). One byte at a time: a larger read waits until the
        buffer is full. */
    inline bool readUntil (juce::ChildProcess& child, const juce::String& text, juce::String& output)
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
