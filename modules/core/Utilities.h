#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform { struct Drive; }

//==============================================================================
// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78): "123456789" gives
// 0xE3069283, an empty buffer 0. Uses the SSE4.2 instruction when the CPU has
// it and a table-driven slicing-by-8 version otherwise; both agree bit for bit.

/** Checksum of the block's bytes. */
juce::uint32 crc32c (const juce::MemoryBlock& block);

/** Checksum of size bytes at data. */
juce::uint32 crc32c (const void* data, size_t size);

/** Continues a checksum: crc32c (b, nb, crc32c (a, na)) equals the checksum
    of a followed by b. previous = 0 starts a new checksum. */
juce::uint32 crc32c (const void* data, size_t size, juce::uint32 previous);

/** The portable slicing-by-8 version (for tests and benchmarks). */
juce::uint32 crc32cPortable (const void* data, size_t size, juce::uint32 previous = 0);

/** The SSE4.2 version with three interleaved streams; falls back to the
    portable one when the CPU lacks the instruction. */
juce::uint32 crc32cHardware (const void* data, size_t size, juce::uint32 previous = 0);

/** True when crc32cHardware really uses the CPU's crc32 instruction. */
bool hasCrc32cInstruction();

//==============================================================================
// Texts.

/** The text with its first character in upper case ("its list ..." becomes
    "Its list ..."), for a clause that opens a sentence. */
juce::String upperFirst (const juce::String& text);

//==============================================================================
// Size texts.

/** value in units of base: the unit is chosen, then the number rounded to
    decimals + 1 places and cut to decimals places; "-" for negatives;
    dropPointZero turns "1.0 kB" into "1 kB". */
juce::String formatWithUnits (juce::int64 value, const char* const units[], int unitCount,
                              juce::int64 base, int decimals, bool dropPointZero);

/** formatWithUnits with the units " ", " kB", " MB" ... " YB". */
juce::String formatByteSize (juce::int64 value, juce::int64 base = 1000, int decimals = 1, bool dropPointZero = true);

/** Two sizes that are set side by side (free and needed): formatByteSize's
    usual texts (base 1000, one decimal), unless those would read as the same
    amount ("2.1 MB" and "2.1 MB", "1000 kB" and "1 MB") for two different
    values; then both get as many decimals as it takes to tell them apart,
    and when no number of decimals does, the byte counts. */
std::pair<juce::String, juce::String> formatByteSizesApart (juce::int64 a, juce::int64 b);

//==============================================================================
// Versions.

/** Up to four dotted parts, one byte each, the first in the top byte. */
juce::uint32 packVersion (const std::string& version);

/** packVersion (b) - packVersion (a): positive when b is newer. */
int compareVersions (const std::string& a, const std::string& b);

//==============================================================================
// Text.

/** Standard-alphabet Base64; stops at the first character outside the alphabet. */
std::string base64Decode (const std::string& text);

/** UTF-8 to wide characters. */
std::wstring utf8ToWide (const std::string& text);

//==============================================================================
// Access.

/** 0 when the path does not exist, else 8 plus 4 (read), 2 (write), 1 (execute). */
int getAccessRights (const juce::String& path);

/** True when files and folders can be made in folder: it exists, the user
    has full access to it, and the file system lets us make a file there.
    Nothing is left in the folder meanwhile that a walk of it could see, and
    its date stays (platform::probeFolderWritable). */
bool canWriteToFolder (const juce::File& folder);

/** canWriteToFolder for the folder "Tamsor" in the shared documents folder (created when missing). */
bool canWritePublicDocumentsFolder();

//==============================================================================
// System.

/** The system version as major.minor.build. */
juce::String getOSVersion();

bool isRunningOnArm64();

/** Milliseconds since the system started. */
juce::int64 getSystemUptime();

/** A drive entry: the folder standing for the drive's root, and its label. */
using DriveEntry = std::pair<juce::String, juce::String>;

/** Number of drives, unfiltered. */
int countDrives();

/** The drives offered for content: the first always, others only when their
    volume is larger than 3,000,000,000 bytes. */
juce::Array<DriveEntry> listDrives();

/** listDrives applied to a given drive list. */
juce::Array<DriveEntry> listDrives (const std::vector<platform::Drive>& drives);

juce::String getFullPath (const juce::File& file);

/** The binary's file version as "a.b.c" (fourth part left out), or empty. */
juce::String getFileVersion (const juce::String& path);

//==============================================================================
// Registry values under the current user's "Software\<company>\<product>\" key.

bool setRegistryString (const std::string& company, const std::string& product,
                        const std::string& valueName, const std::string& value, bool waitForDisk = true);

std::string getRegistryString (const std::string& company, const std::string& product,
                               const std::string& valueName, const std::string& defaultValue);
