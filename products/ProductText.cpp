/*
 * Converts between the product records' UTF-8 fields, their display and comparison texts, and
 * numbers. The functions screen a name for control characters, bytes that were replaced and
 * U+FFFD, and escape control characters for the log. They also read leading integers with
 * saturation, convert JSON values to int within range and work out how many days old a yyyy-mm-dd
 * date is.
 */
#include "ProductText.h"

#include <limits>

namespace product
{
    juce::String fromUtf8 (const std::string& text)
    {
        // The byte count comes from the std::string, so no terminator is searched for.
        return juce::String::fromUTF8 (text.c_str(), (int) text.size());
    }

    juce::String pathKey (const juce::String& path)
    {
        return path.toLowerCase();
    }

    bool holdsUnfitCharacter (std::string_view utf8)
    {
        for (size_t i = 0; i < utf8.size(); ++i)
        {
            const auto c = (unsigned char) utf8[i];
            // A single-byte test is enough for these: every byte of a multi-byte UTF-8 sequence is
            // 0x80 or above.
            if (c < 0x20 || c == 0x7f)
                return true;
            // U+0080 to U+009F, the second set of control characters.
            if (c == 0xc2 && i + 1 < utf8.size() && (unsigned char) utf8[i + 1] >= 0x80 && (unsigned char) utf8[i + 1] <= 0x9f)
                return true;
            // EF BF BD is the UTF-8 form of U+FFFD.
            if (c == 0xef && utf8.substr (i, 3) == "\xef\xbf\xbd")
                return true;
        }
        return false;
    }

    bool holdsUnfitCharacter (const juce::String& name)
    {
        return holdsUnfitCharacter (std::string_view (name.toRawUTF8(), name.getNumBytesAsUTF8()));
    }

    juce::String printableName (const juce::String& name)
    {
        juce::String out;
        for (auto p = name.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
                out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
            else
                out << juce::String::charToString (c);
        }
        return out;
    }

    namespace
    {
        template <typename CharPointer>
        int leadingIntegerAt (CharPointer p)
        {
            // Digits accumulate in 64 bits and are capped at max + 1, so a long run of digits
            // cannot overflow. That cap is exactly the magnitude of INT_MIN.
            constexpr auto max = (juce::int64) std::numeric_limits<int>::max();

            while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
                ++p;

            bool negative = false;
            if (*p == '-' || *p == '+')
                negative = (*p++ == '-');

            juce::int64 value = 0;
            for (; *p >= '0' && *p <= '9'; ++p)
                value = std::min (max + 1, value * 10 + (juce::int64) (*p - '0'));   // stops growing; saturates below

            if (negative)
                return (int) -value;
            return (int) std::min (max, value);
        }
    }

    int leadingInteger (const juce::String& text)
    {
        return leadingIntegerAt (text.getCharPointer());
    }

    int leadingInteger (const char* utf8)
    {
        return leadingIntegerAt (utf8);
    }

    int toInt (const juce::var& value)
    {
        constexpr auto lowest = std::numeric_limits<int>::min();
        constexpr auto highest = std::numeric_limits<int>::max();

        if (value.isDouble())
        {
            const auto d = (double) value;
            // Only NaN compares unequal to itself. Infinities pass on and are clamped.
            if (! (d == d))
                return 0;
            // After the clamp, the cast truncates toward zero: 3.9 gives 3 and -3.9 gives -3.
            return (int) juce::jlimit ((double) lowest, (double) highest, d);
        }
        if (value.isInt64())
            return (int) juce::jlimit ((juce::int64) lowest, (juce::int64) highest, (juce::int64) value);
        if (value.isString())
            return leadingInteger (value.toString());
        return (int) value;
    }

    double ageInDays (const juce::String& date, juce::Time now)
    {
        const auto year = leadingInteger (date.substring (0, 4));
        const auto month = leadingInteger (date.substring (5, 7));
        const auto day = leadingInteger (date.substring (8, 10));
        // juce::Time counts months from 0, hence month - 1. The final true makes this local
        // midnight.
        const juce::Time midnight (year, month - 1, day, 0, 0, 0, 0, true);
        // The millisecond difference is divided by 86,400,000: a now 36 hours after that midnight
        // gives 1.5.
        return (double) (now.toMilliseconds() - midnight.toMilliseconds()) / (1000.0 * 60.0 * 60.0 * 24.0);
    }
}
