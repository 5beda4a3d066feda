#pragma once

#include "Child.h"

#include <juce_core/juce_core.h>

#include <string>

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

    /** What readUntil read (a character a byte) as the UTF-8 text it is. */
    inline juce::String asUtf8 (const juce::String& bytes)
    {
        std::string utf8;
        for (auto c : bytes)
            utf8 += (char) c;
        return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
    }

    /** The rest of the first line that starts with start; empty when none does. */
    inline juce::String lineStarting (const juce::StringArray& lines, const juce::String& start)
    {
        for (const auto& line : lines)
            if (line.startsWith (start))
                return line.substring (start.length());
        return {};
    }
}
