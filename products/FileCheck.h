#pragma once

// The pieces of a product file check that do not need the product manager:
// the parsed form of a product file list, the installer-file test, the
// streamed checksum of a file and the test of one listed file on disk.

#include "FolderMap.h"
#include "Product.h"

#include "modules/platform/Platform.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace product
{
    /** What one file check returns. */
    struct CheckTotals
    {
        juce::int64 bytesIntact = 0;   // summed sizes of the intact files
        int filesIntact = 0;
        int filesBroken = 0;           // files that exist but failed a test

        // A deep check's findings on content: the NAMEs whose content was
        // found damaged (or could not be read), and those an earlier deep
        // check had found damaged that are intact now or listed no more.
        std::vector<std::string> foundDamaged, foundRepaired;

        // Two NAMEs whose places on disk are one file (a file system that
        // does not tell letter case apart, a link between folders): the one
        // listed first, then the other, which counts as broken.
        std::vector<std::pair<std::string, std::string>> sameFile;
    };

    /** A product file list as read from the server's reply or the cache file. */
    struct ParsedFileList
    {
        std::vector<Filesystem::File> files;
        std::unordered_map<int, std::string> urls;
        bool hasTotalLength = false;
        juce::int64 totalLength = 0;
        std::vector<std::string> repeatedNames;   // entries dropped because their NAME came earlier
        std::vector<std::string> refusedNames;    // entries dropped because their NAME can be no file
    };

    /** True for a NAME that can name no file: one that holds an unfit
        character (holdsUnfitCharacter), a "." segment or an empty one between
        two separators ("/" or "\\"). */
    bool isUnfitListedName (const std::string& name);

    /** Reads the members "urls", "files" and "total_length" of a parsed list
        (anything else is ignored; every member is optional). Entries whose
        NAME ends in ".nksf" (any case) or contains "$nks_system$" are dropped,
        an entry whose NAME can be no file (isUnfitListedName) is refused, and
        a later entry with a (non-empty) NAME listed before, "\\" read as "/",
        is dropped: one place holds one file. */
    ParsedFileList parseFileList (const juce::var& root);

    /** Parses a list text (through Tamsor::parseJson, as every outside text)
        and reads it as parseFileList does; result fails, with an empty list,
        when the text does not parse or is no JSON object. */
    ParsedFileList readFileList (const juce::String& json, juce::Result& result);

    /** The key of a "urls" member name: the name read as a signed decimal
        32-bit number (leading blanks and a sign accepted, stops at the first
        non-digit, saturates at the 32-bit range, no digits give 0). */
    int urlKeyFromName (const juce::String& name);

    /** The key a file is looked up with in the addresses: its CRC-32C's low
        32 bits taken as a signed number. */
    inline int urlKeyForCrc (juce::int64 crc) noexcept   { return (int) (juce::uint32) (crc & 0xffffffff); }

    /** The text that the file-list cache keeps of a list reply: the reply
        without its top-level "urls" (addresses carry tokens). Empty when the
        text is no JSON object. */
    juce::String fileListForCache (const juce::String& json);

    /** A product installer: NAME begins with "$tmp$" and ends with ".exe" (any case). */
    bool isInstallerFile (const std::string& name);

    /** Streams a file through CRC-32C in large chunks; nothing holds more than
        one chunk. */
    struct StreamedChecksum
    {
        enum class Result { ok, readFailed, aborted };

        Result result = Result::readFailed;
        juce::int64 bytesRead = 0;
        juce::uint32 crc = 0;
    };

    /** The checksum of the file's whole content. readFailed when the file
        cannot be opened, a read fails, or the content is not exactly
        expectedSize bytes long. shouldAbort (may be empty) is asked between
        chunks. The buffer is grown to chunkSize and reused. */
    StreamedChecksum checksumFile (const juce::File& file, juce::int64 expectedSize,
                                   const std::function<bool()>& shouldAbort,
                                   juce::HeapBlock<char>& buffer, size_t& bufferSize);

    /** Bytes read per chunk by checksumFile. */
    constexpr size_t checksumChunkSize = 1 << 20;

    /** Checks one listed file (not an installer) at its expanded path, as a
        quick check (size and date) or a deep one (size and content; a date 3 s
        or more off is set to the listed one). Fills the file's sizeOnDisk
        when the file exists and counts failures. A folder found missing is
        remembered in missingFolders so that its other files cost no disk
        query. Given the folders (places), a file reached through a symbolic
        link that leads out of its placeholder's folder counts as missing: it
        is neither read, dated nor sized (each folder is looked at once).
        Every file found is known by its identity on disk: a later file of
        the same check that is the same file as an earlier one (sameFile) is
        not looked at further, and sharedWith names the earlier one. */
    class SingleFileCheck
    {
    public:
        enum class Outcome { intact, broken, missing, aborted, sameFile };

        SingleFileCheck (bool deepCheck, CheckResult& counters, const FolderMap* places = nullptr)
            : deep (deepCheck), result (counters)
        {
            if (places != nullptr)
            {
                ownPlaceCheck = std::make_unique<FolderMap::PlaceCheck> (*places);
                placeCheck = ownPlaceCheck.get();
            }
        }

        /** As above, with the real folders another check of the same job
            has already worked out (onDisk must outlive this check). */
        SingleFileCheck (bool deepCheck, CheckResult& counters, FolderMap::PlaceCheck& onDisk)
            : deep (deepCheck), result (counters), placeCheck (&onDisk)
        {
        }

        /** placedAs: the file a download put at this place moments ago, its
            size and content checked on the way in. A quick check takes it as
            it is; a file found there that is not that one any more (something
            wrote over it since) has its content read. The file records passed
            in must stay where they are for the check's lifetime. */
        Outcome check (Filesystem::File& file, const juce::String& path, const std::function<bool()>& shouldAbort,
                       const platform::FileIdentity* placedAs = nullptr);

        /** After a sameFile outcome: the file listed earlier that is that file. */
        const Filesystem::File& sharedWith() const   { return *shared; }

    private:
        bool deep;
        CheckResult& result;
        std::unique_ptr<FolderMap::PlaceCheck> ownPlaceCheck;
        FolderMap::PlaceCheck* placeCheck = nullptr;
        std::unordered_map<juce::String, bool> foldersInside;
        std::set<juce::String> missingFolders;
        std::unordered_map<platform::FileIdentity, const Filesystem::File*, platform::FileIdentity::Hash> filesFound;
        const Filesystem::File* shared = nullptr;
        juce::HeapBlock<char> buffer;
        size_t bufferSize = 0;
    };
}
