#pragma once

// How the product manager reads the texts and numbers of product records:
// UTF-8 fields, path comparison keys and integers in texts.

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace product
{
    /** A UTF-8 field of a record as text. */
    juce::String fromUtf8 (const std::string& text);

    /** The key two paths are compared under: the way the platform the
        products come from compares them, ignoring letter case. */
    juce::String pathKey (const juce::String& path);

    /** True when a name from the server holds a character that no name of a
        file or folder here may hold: a control character (a NUL, a newline, a
        tab, DEL, or one of U+0080 to U+009F), or U+FFFD, which stands in for a NUL, a lone surrogate or a
        broken byte of the server's text (see Tamsor::parseJson). */
    bool holdsUnfitCharacter (std::string_view utf8);
    bool holdsUnfitCharacter (const juce::String& name);

    /** The name for a log line: control characters (DEL and U+0080 to
        U+009F too) shown as "\\uXXXX". */
    juce::String printableName (const juce::String& name);

    /** The leading decimal integer of a text: leading blanks and one sign
        accepted, reading stops at the first non-digit, a value beyond the
        range of int saturates, and a text without digits gives 0. Product
        ids, file-list address keys and dates are all read this way. */
    int leadingInteger (const juce::String& text);
    /** The same for a name as UTF-8 bytes, without making a String of it. */
    int leadingInteger (const char* utf8);

    /** A JSON value as int: numbers held to the range of int (fractions cut
        off, NaN gives 0), texts by their leading integer, anything else by the
        framework's conversion. */
    int toInt (const juce::var& value);

    /** The age in days at now of a date whose first ten characters are
        yyyy-mm-dd, taken as local midnight. */
    double ageInDays (const juce::String& date, juce::Time now);
}
