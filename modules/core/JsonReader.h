#pragma once

// The program's one way of reading JSON text. JUCE's parser recurses once per
// nesting level, so a hostile or damaged text of a few hundred kilobytes of
// "[" would overflow the stack; the text is measured first, by a linear scan,
// and refused when it is nested deeper than any real reply or file is.
//
// Header-only so that the platform layer's own files can use it too.

#include <juce_core/juce_core.h>

#include <cstring>
#include <string>

namespace Tamsor
{
    /** The length of the well-formed UTF-8 sequence at bytes[i] (1 to 4), or 0
        when it is malformed, truncated, overlong, a surrogate or beyond U+10FFFF. */
    inline size_t utf8SequenceLength (const unsigned char* bytes, size_t size, size_t i)
    {
        const auto c = bytes[i];
        if (c < 0x80)
            return 1;
        const int extra = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : -1;
        if (extra < 0 || i + (size_t) extra >= size)
            return 0;
        juce::uint32 code = extra == 1 ? (c & 0x1fu) : extra == 2 ? (c & 0x0fu) : (c & 0x07u);
        for (int k = 1; k <= extra; ++k)
        {
            const auto next = bytes[i + (size_t) k];
            if ((next & 0xc0) != 0x80)
                return 0;
            code = (code << 6) | (next & 0x3fu);
        }
        const bool overlong = (extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000);
        if (overlong || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
            return 0;
        return (size_t) extra + 1;
    }

    /** Text from bytes that came from outside (a reply, a header, a file).
        JUCE keeps a string's bytes as given and steps over a malformed UTF-8
        sequence by its lead byte alone, which can walk past the end of the
        string; so every malformed or truncated sequence becomes U+FFFD here
        (a NUL byte still ends the text, as it does for JUCE). */
    inline juce::String textFromUtf8 (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        size_t i = 0;
        while (i < size)
        {
            const auto n = utf8SequenceLength (bytes, size, i);
            if (n == 0)
                break;
            i += n;
        }
        if (i == size)
            return juce::String::fromUTF8 (static_cast<const char*> (data), (int) size);

        std::string out (reinterpret_cast<const char*> (bytes), i);
        while (i < size)
        {
            if (const auto n = utf8SequenceLength (bytes, size, i); n > 0)
            {
                out.append (reinterpret_cast<const char*> (bytes + i), n);
                i += n;
            }
            else
            {
                out.append ("\xef\xbf\xbd");
                ++i;
            }
        }
        return juce::String::fromUTF8 (out.data(), (int) out.size());
    }

    /** The text itself, or a copy with its malformed UTF-8 replaced (see textFromUtf8). */
    inline juce::String validText (const juce::String& text)
    {
        const auto* raw = text.toRawUTF8();
        const auto size = std::strlen (raw);
        for (size_t i = 0; i < size;)
        {
            const auto n = utf8SequenceLength (reinterpret_cast<const unsigned char*> (raw), size, i);
            if (n == 0)
                return textFromUtf8 (raw, size);
            i += n;
        }
        return text;
    }

    /** Deepest nesting of arrays and objects that a JSON text may have. */
    inline constexpr int maxJsonNesting = 256;

    /** Fails when text is nested deeper than limit. The scan follows the
        parser: brackets inside string literals do not count, a backslash
        escapes the next character, and a quote opens a string only where the
        parser expects a value or a member name. */
    inline juce::Result checkJsonNesting (const juce::String& text, int limit = maxJsonNesting)
    {
        int depth = 0;
        juce::juce_wchar previous = 0;      // last character outside strings that is not white space
        juce::juce_wchar quote = 0;         // the open string's quote, 0 outside strings
        bool escaped = false;
        int position = 0;

        for (auto p = text.getCharPointer();; ++position)
        {
            const auto c = p.getAndAdvance();
            if (c == 0)
                break;

            if (quote != 0)
            {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == quote)
                {
                    previous = c;
                    quote = 0;
                }
                continue;
            }

            if (juce::CharacterFunctions::isWhitespace (c))
                continue;

            // The parser reads a string only as a value or a member name: at the
            // start, after "[", "{", "," or ":". Anywhere else (after "-", say) a
            // quote is no string to the parser, and so none to this scan.
            if ((c == '"' || c == '\'')
                && (previous == 0 || previous == '[' || previous == '{' || previous == ',' || previous == ':'))
            {
                quote = c;
                escaped = false;
                continue;
            }

            if (c == '[' || c == '{')
            {
                if (++depth > limit)
                    return juce::Result::fail ("JSON nested deeper than " + juce::String (limit)
                                               + " levels (at character " + juce::String (position + 1) + ")");
            }
            else if ((c == ']' || c == '}') && depth > 0)
            {
                --depth;
            }

            previous = c;
        }

        return juce::Result::ok();
    }

    /** Parses a JSON text (its top level an object or an array, as JUCE's
        parser wants it) after checking its nesting. On failure result is void
        and the error says why. An empty text parses as void without error. */
    inline juce::Result parseJson (const juce::String& text, juce::var& result, int limit = maxJsonNesting)
    {
        result = juce::var();
        const auto valid = validText (text);
        if (auto nesting = checkJsonNesting (valid, limit); nesting.failed())
            return nesting;

        auto parsed = juce::JSON::parse (valid, result);
        if (parsed.failed())
            result = juce::var();
        return parsed;
    }

    /** The parsed value, or void when the text is refused or does not parse. */
    inline juce::var parseJson (const juce::String& text)
    {
        juce::var result;
        parseJson (text, result);
        return result;
    }
}
