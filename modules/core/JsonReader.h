#pragma once

// The program's one way of reading JSON text. JUCE's parser recurses once per
// nesting level, so a hostile or damaged text of a few hundred kilobytes of
// "[" would overflow the stack; the text is measured first, by a linear scan,
// and refused when it is nested deeper than any real reply or file is.

#include <juce_core/juce_core.h>

#include <charconv>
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

    /** The text with every number literal that JUCE's parser cannot read
        without overflowing rewritten as the same value in a form it can.

        The parser gathers a number's integer digits in a 64-bit signed value
        and its exponent digits in an int, both without a limit, so an integer
        part beyond 2^63 - 1 or a long exponent is undefined behaviour there.
        Such a literal becomes the double it stands for, in scientific notation
        ("1e999" when it is too large for a double, 0 when too small); all other
        literals and the rest of the text stay as they are. Numbers are found
        where the parser reads them: after "[", "{", ",", ":" or "-", outside
        strings. */
    inline juce::String withReadableJsonNumbers (const juce::String& text)
    {
        const auto* raw = text.toRawUTF8();
        const auto size = std::strlen (raw);
        auto isDigit = [&] (size_t i) { return i < size && raw[i] >= '0' && raw[i] <= '9'; };

        std::string out;
        size_t copied = 0;      // raw[copied...] is not in out yet
        bool changed = false;
        juce::juce_wchar previous = 0;      // as in checkJsonNesting
        juce::juce_wchar quote = 0;
        bool escaped = false;

        for (size_t i = 0; i < size;)
        {
            juce::CharPointer_UTF8 p (raw + i);
            const auto c = p.getAndAdvance();
            const auto next = (size_t) (p.getAddress() - raw);
            if (quote != 0)
            {
                if (escaped) escaped = false;
                else if (c == '\\') escaped = true;
                else if (c == quote) { previous = c; quote = 0; }
                i = next;
                continue;
            }
            if (juce::CharacterFunctions::isWhitespace (c)) { i = next; continue; }
            if ((c == '"' || c == '\'')
                && (previous == 0 || previous == '[' || previous == '{' || previous == ',' || previous == ':'))
            {
                quote = c;
                escaped = false;
                i = next;
                continue;
            }

            const bool valuePlace = previous == 0 || previous == '[' || previous == '{' || previous == ','
                                    || previous == ':' || previous == '-';
            if (! (valuePlace && isDigit (i)))
            {
                previous = c;
                i = next;
                continue;
            }

            // One literal as the parser reads it: digits, an optional fraction
            // and an optional exponent.
            const size_t start = i;
            while (isDigit (i)) ++i;
            const size_t integerEnd = i;
            size_t fractionEnd = i;
            if (i < size && raw[i] == '.')
            {
                ++i;
                while (isDigit (i)) ++i;
                fractionEnd = i;
            }
            bool exponentNegative = false;
            std::string exponentDigits;     // without leading zeros
            if (i < size && (raw[i] == 'e' || raw[i] == 'E'))
            {
                size_t e = i + 1;
                if (e < size && (raw[e] == '+' || raw[e] == '-'))
                    exponentNegative = raw[e++] == '-';
                if (isDigit (e))
                {
                    while (isDigit (e))
                    {
                        if (raw[e] != '0' || ! exponentDigits.empty())
                            exponentDigits += raw[e];
                        ++e;
                    }
                    i = e;
                }
            }
            previous = (juce::juce_wchar) raw[i - 1];

            std::string integer (raw + start, integerEnd - start);
            integer.erase (0, std::min (integer.find_first_not_of ('0'), integer.size()));
            const bool integerOverflows = integer.size() > 19 || (integer.size() == 19 && integer > "9223372036854775807");
            if (! integerOverflows && exponentDigits.size() <= 4)
                continue;

            // The value: 0.<significant digits> x 10^scale.
            std::string digits (raw + start, integerEnd - start);
            if (fractionEnd > integerEnd)
                digits.append (raw + integerEnd + 1, fractionEnd - integerEnd - 1);
            const auto firstSignificant = std::min (digits.find_first_not_of ('0'), digits.size());
            long long exponent = exponentDigits.size() > 7 ? 10000000 : std::atoll (exponentDigits.c_str());
            if (exponentNegative)
                exponent = -exponent;
            const long long scale = (long long) (integerEnd - start) - (long long) firstSignificant + exponent;

            std::string replacement;
            if (firstSignificant == digits.size() || scale < -400)
                replacement = "0.0";
            else if (scale > 400)
                replacement = "1e999";
            else
            {
                const auto normalised = "0." + digits.substr (firstSignificant, 40) + "e" + std::to_string (scale);
                double value = 0.0;
                const auto parsed = std::from_chars (normalised.data(), normalised.data() + normalised.size(), value);
                if (parsed.ec == std::errc::result_out_of_range)
                    replacement = scale > 0 ? "1e999" : "0.0";
                else
                {
                    char buffer[64];
                    const auto written = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::scientific);
                    replacement.assign (buffer, written.ptr);
                }
            }

            out.append (raw + copied, start - copied);
            out += replacement;
            copied = i;
            changed = true;
        }

        if (! changed)
            return text;
        out.append (raw + copied, size - copied);
        return juce::String::fromUTF8 (out.data(), (int) out.size());
    }

    /** The text with every "\\u" escape that JUCE's parser cannot take rewritten
        as "\\ufffd", the replacement character: a NUL ("\\u0000", which the
        parser reads as the end of the text) and a surrogate that is not half of
        a pair. Pairs and every other escape stay as they are. A backslash
        always escapes the character after it, so a scan of backslashes finds
        the escapes without following strings. */
    inline juce::String withReadableJsonEscapes (const juce::String& text)
    {
        const auto* raw = text.toRawUTF8();
        const auto size = std::strlen (raw);
        if (std::memchr (raw, '\\', size) == nullptr)
            return text;

        // The code unit of the escape "\\uXXXX" at raw[i], or -1 when there is none.
        const auto codeUnitAt = [raw, size] (size_t i) -> int
        {
            if (i + 6 > size || raw[i] != '\\' || raw[i + 1] != 'u')
                return -1;
            int value = 0;
            for (size_t k = i + 2; k < i + 6; ++k)
            {
                const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) raw[k]);
                if (digit < 0)
                    return -1;
                value = (value << 4) | digit;
            }
            return value;
        };

        std::string out;
        size_t copied = 0;
        for (size_t i = 0; i < size; ++i)
        {
            if (raw[i] != '\\')
                continue;

            const auto unit = codeUnitAt (i);
            if (unit < 0)
            {
                ++i;   // "\\\\", "\\n" and the like: the next character is taken
                continue;
            }

            bool replace = unit == 0 || (unit >= 0xdc00 && unit <= 0xdfff);
            if (unit >= 0xd800 && unit <= 0xdbff)
            {
                const auto low = codeUnitAt (i + 6);
                if (low >= 0xdc00 && low <= 0xdfff)
                {
                    i += 11;   // the whole pair stays
                    continue;
                }
                replace = true;
            }

            if (replace)
            {
                out.append (raw + copied, i - copied);
                out.append ("\\ufffd");
                copied = i + 6;
            }
            i += 5;
        }

        if (copied == 0)
            return text;
        out.append (raw + copied, size - copied);
        return juce::String::fromUTF8 (out.data(), (int) out.size());
    }

    /** Parses a JSON text (its top level an object or an array, as JUCE's
        parser wants it) after checking its nesting. A NUL or a lone surrogate
        in a string reads as U+FFFD (see withReadableJsonEscapes). On failure
        result is void and the error says why. An empty text parses as void
        without error. */
    inline juce::Result parseJson (const juce::String& text, juce::var& result, int limit = maxJsonNesting)
    {
        result = juce::var();
        const auto valid = validText (text);
        if (auto nesting = checkJsonNesting (valid, limit); nesting.failed())
            return nesting;

        auto parsed = juce::JSON::parse (withReadableJsonNumbers (withReadableJsonEscapes (valid)), result);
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
