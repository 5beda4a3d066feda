/*
 * Collects free helpers. Size texts pick a unit and round, and a pair of size texts gets more
 * decimals until two different values read differently. Dotted versions pack into one 32-bit
 * number, Base64 decodes, UTF-8 converts to wide text, and thin wrappers pass through to the
 * platform layer for access rights, drives, system facts, file versions and per-user registry
 * strings. formatByteSize builds on formatWithUnits, and formatByteSizesApart calls formatByteSize
 * repeatedly and compares the results through amountShown. The functions share no state; reading
 * and writing registry strings build the same key through registryKey.
 */
#include "Utilities.h"

#include "JsonFile.h"
#include "Registry.h"
#include "modules/platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

//==============================================================================
juce::String formatWithUnits (juce::int64 value, const char* const units[], int unitCount,
                              juce::int64 base, int decimals, bool dropPointZero)
{
    // Works on the magnitude so negative values divide the same way; the sign goes back in front
    // at the end. Dividing stops at the last unit, so a value beyond it shows a number of base or
    // more in that unit.
    double number = std::fabs ((double) value);
    const double reciprocal = 1.0 / (double) base;
    int unit = 0;
    while (number >= (double) base && unit < unitCount - 1)
    {
        number *= reciprocal;
        ++unit;
    }

    // Round to one place more than wanted, then cut that place off.
    char format[32];
    // With decimals 1 the format is "%.2f": 1549 bytes becomes 1.549, printed "1.55" and cut to
    // "1.5"; 999999 becomes 999.999, printed "1000.00" and cut to "1000.0", so a value can read as
    // 1000 of one unit rather than 1 of the next.
    std::snprintf (format, sizeof (format), "%%.%df", decimals + 1);
    char text[32];
    std::snprintf (text, sizeof (text), format, number);
    juce::String result = juce::String (text).dropLastCharacters (1);

    if (unitCount > 0)
        result << units[unit];
    if (value < 0)
        result = "-" + result;
    // Only a ".0" followed by a space, that is before a unit, is dropped; the byte unit " " keeps
    // a trailing space so that "5.0 " also becomes "5 ", and trimEnd then removes the space.
    if (dropPointZero)
        result = result.replace (".0 ", " ");
    return result.trimEnd();
}

juce::String formatByteSize (juce::int64 value, juce::int64 base, int decimals, bool dropPointZero)
{
    // The first unit is a lone space so that plain byte counts get the space that the ".0 "
    // replacement and trimEnd rely on.
    static const char* const units[] = { " ", " kB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB" };
    return formatWithUnits (value, units, 9, base, decimals, dropPointZero);
}

juce::String upperFirst (const juce::String& text)
{
    return text.substring (0, 1).toUpperCase() + text.substring (1);
}

namespace
{
    /** The amount a size text of formatByteSize (base 1000) shows, in bytes. */
    double amountShown (const juce::String& text)
    {
        static const char* const units[] = { "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB" };
        // Text without a space has no unit and counts as bytes, as does a unit not in the list;
        // "1000 kB" scales by 1000 and "1 MB" by 1000000, so both give 1000000.
        const auto unit = text.containsChar (' ') ? text.fromLastOccurrenceOf (" ", false, false) : juce::String();
        double scale = 1.0, next = 1000.0;
        for (auto u : units)
        {
            if (unit == u)
                scale = next;
            next *= 1000.0;
        }
        return text.getDoubleValue() * scale;
    }

    bool readTheSame (const juce::String& a, const juce::String& b)
    {
        if (a == b)
            return true;
        // "1000 kB" and "1 MB": a rounding that carried into the next unit.
        // Both amounts are the same whole number, which a double holds exactly.
        return amountShown (a) == amountShown (b);
    }
}

std::pair<juce::String, juce::String> formatByteSizesApart (juce::int64 a, juce::int64 b)
{
    std::pair<juce::String, juce::String> texts { formatByteSize (a), formatByteSize (b) };
    // Equal values may read the same; only different values that read alike go on to more
    // decimals.
    if (a == b || ! readTheSame (texts.first, texts.second))
        return texts;

    // Down to the byte at most (three decimals per unit), and no further
    // than a double holds digits for.
    int unit = 0;
    // unit is the index of the unit the larger magnitude is shown in, capped at 8 (YB).
    for (auto rest = std::max (std::fabs ((double) a), std::fabs ((double) b)); rest >= 1000.0 && unit < 8; rest /= 1000.0)
        ++unit;

    // Example: 2,100,000 and 2,140,000 both read "2.1 MB"; unit is 2, so decimals run from 2 to 6,
    // and at 2 they read "2.10 MB" and "2.14 MB". Below 1000 bytes unit is 0 and the loop does not
    // run; dropPointZero is off so trailing zeros stay as digits.
    for (int decimals = 2; decimals <= std::min (3 * unit, 12); ++decimals)
    {
        texts = { formatByteSize (a, 1000, decimals, false), formatByteSize (b, 1000, decimals, false) };
        if (! readTheSame (texts.first, texts.second))
            return texts;
    }
    // No precision tried told them apart, so the exact counts are shown.
    return { juce::String (a) + " bytes", juce::String (b) + " bytes" };
}

//==============================================================================
juce::uint32 packVersion (const std::string& version)
{
    // Parts are unsigned numbers separated by any single character. A part that fails to read, and
    // every part after it, counts as 0, and each part keeps only its low byte. "1.2.3" gives
    // 0x01020300: reading "3" reaches the end, so the loop stops and the fourth byte stays 0.
    std::istringstream in (version);
    juce::uint32 parts[4] = { 0, 0, 0, 0 };

    auto extract = [&in] () -> juce::uint32 {
        unsigned int v = 0;
        in >> v;
        return in.fail() ? 0u : (v & 0xffu);
    };

    parts[0] = extract();
    int count = 1;
    while (! in.eof() && count < 4)
    {
        char separator = 0;
        in.get (separator);
        parts[count++] = extract();
    }
    return (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
}

int compareVersions (const std::string& a, const std::string& b)
{
    return (int) (packVersion (b) - packVersion (a));
}

//==============================================================================
std::string base64Decode (const std::string& text)
{
    auto valueOf = [] (unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };

    std::string out;
    out.reserve (text.size() * 3 / 4);
    // bits gathers 6 bits per character and a byte goes out as soon as 8 are pending, so count
    // stays below 8 after each step and only the low bits matter; four characters give three
    // bytes. Padding "=" ends the loop like any other character outside the alphabet, and leftover
    // bits are dropped.
    juce::uint32 bits = 0;
    int count = 0;
    for (unsigned char c : text)
    {
        const int v = valueOf (c);
        if (v < 0)
            break;
        bits = (bits << 6) | (juce::uint32) v;
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            out += (char) ((bits >> count) & 0xff);
        }
    }
    return out;
}

std::wstring utf8ToWide (const std::string& text)
{
    const auto s = juce::String::fromUTF8 (text.data(), (int) text.size());
    return std::wstring (s.toWideCharPointer());
}

//==============================================================================
int getAccessRights (const juce::String& path)
{
    return platform::getAccessRights (path);
}

bool canWriteToFolder (const juce::File& folder)
{
    // 15 is 8 (exists) plus read, write and execute in getAccessRights' encoding, so any missing
    // right refuses before the probe is tried.
    if (! folder.isDirectory() || ! folder.hasWriteAccess() || getAccessRights (folder.getFullPathName()) != 15)
        return false;

    // Tried without leaving anything in the folder that a move or a copy
    // walking it could meet, and without changing its date.
    return platform::probeFolderWritable (folder);
}

bool canWritePublicDocumentsFolder()
{
    const auto folder = platform::publicDocumentsFolder().getChildFile ("Tamsor");
    // The result of creating is not checked; a folder that could not be made fails the isDirectory
    // test in canWriteToFolder.
    folder.createDirectory();
    return canWriteToFolder (folder);
}

//==============================================================================
juce::String getOSVersion()
{
    return platform::getOSVersion();
}

bool isRunningOnArm64()
{
    return platform::isRunningOnArm64();
}

juce::int64 getSystemUptime()
{
    return platform::getSystemUptimeMs();
}

int countDrives()
{
    return (int) platform::listDrives().size();
}

juce::Array<DriveEntry> listDrives (const std::vector<platform::Drive>& drives)
{
    juce::Array<DriveEntry> result;
    for (auto& d : drives)
    {
        // The first drive in the list is kept whatever its size, later ones only above
        // 3,000,000,000 bytes; a drive without a label is shown as "Local Disk".
        if (result.isEmpty() || d.totalBytes > 3000000000LL)
            result.add ({ d.root.getFullPathName(), d.label.isNotEmpty() ? d.label : juce::String ("Local Disk") });
    }
    return result;
}

juce::Array<DriveEntry> listDrives()
{
    return listDrives (platform::listDrives());
}

juce::String getFullPath (const juce::File& file)
{
    return file.getFullPathName();
}

juce::String getFileVersion (const juce::String& path)
{
    const auto v = platform::readFileVersion (path);
    // No version read gives empty text; only the first three parts are printed.
    if (! v)
        return {};
    char text[64];
    std::snprintf (text, sizeof (text), "%d.%d.%d", (int) (*v)[0], (int) (*v)[1], (int) (*v)[2]);
    return text;
}

//==============================================================================
namespace
{
    juce::String registryKey (const std::string& company, const std::string& product)
    {
        // Company and product are taken as UTF-8, and the key ends in a backslash.
        return "Software\\" + juce::String::fromUTF8 (company.c_str()) + "\\" + juce::String::fromUTF8 (product.c_str()) + "\\";
    }
}

bool setRegistryString (const std::string& company, const std::string& product,
                        const std::string& valueName, const std::string& value, bool waitForDisk)
{
    return Tamsor::setRegistryValue (Tamsor::RegistryScope::user, registryKey (company, product),
                                     juce::String::fromUTF8 (valueName.c_str()),
                                     juce::String::fromUTF8 (value.data(), (int) value.size()), waitForDisk);
}

std::string getRegistryString (const std::string& company, const std::string& product,
                               const std::string& valueName, const std::string& defaultValue)
{
    const auto value = Tamsor::getRegistryValue (Tamsor::RegistryScope::user, registryKey (company, product),
                                                 juce::String::fromUTF8 (valueName.c_str()));
    if (! value)
        return defaultValue;

    // The value must fit 260 UTF-16 units and, converted back, 260 UTF-8
    // bytes, each with its terminator; a longer value reads as the default.
    const auto utf16Units = juce::CharPointer_UTF16::getBytesRequiredFor (value->getCharPointer()) / 2;
    // getBytesRequiredFor counts bytes without the terminator, so halving gives UTF-16 units: a
    // value of 259 units passes, one of 260 reads as the default.
    const auto utf8Bytes = value->getNumBytesAsUTF8();
    if (utf16Units + 1 > 260 || utf8Bytes + 1 > 260)
        return defaultValue;
    return value->toStdString();
}
