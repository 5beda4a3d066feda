#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

namespace product
{
    /** Install status of a product. */
    enum class Status : int
    {
        unknown = 0,        // not determined yet
        notAvailable = 1,   // nothing for this platform
        notInstalled = 2,   // no file present
        installed = 3,      // every listed file present and intact
        outdated = 4,       // some files present, some missing or different
        incompatible = 5    // needs a newer system
    };

    /** What is being done to a product right now. */
    enum class QueueState : int
    {
        idle = 0,
        queued = 1,
        downloading = 2,
        verifying = 3,
        uninstalling = 4
    };

    /** True for installed or outdated: something of the product is on disk. */
    inline bool isOnDisk (Status s) noexcept   { return s == Status::installed || s == Status::outdated; }

    namespace Filesystem
    {
        /** One entry of a product's file list. */
        struct File
        {
            std::string name;               // relative path beginning with a folder placeholder
            juce::int64 size = 0;
            juce::int64 sizeOnDisk = 0;
            juce::int64 crc32c = 0;         // only the low 32 bits are compared
            juce::int64 mtime = 0;          // ms since 1970; 0 = not given
            bool ok = false;
            juce::int64 bytesDone = 0;
            int round = 0;

            /** The checksum as it is compared: its low 32 bits. */
            juce::uint32 crcLow32() const noexcept   { return (juce::uint32) (crc32c & 0xffffffff); }
        };
    }

    /** Counters of one check of a product's files. */
    struct CheckResult
    {
        int filesMissing = 0;
        int sizeMismatch = 0;
        int dateMismatch = 0;
        int readFailed = 0;
        int contentMismatch = 0;
        int dateSetFailed = 0;

        /** Logs each counter above 0 at error level as "<productName>: <reason>: <count>". */
        void log (const juce::String& productName) const;
    };

    /** Filter modes of ProductManager::applyFilter. */
    enum FilterMode : int
    {
        filterAll = 0,
        filterInstalled = 1,
        filterNotInstalled = 2,
        filterOutdated = 3,
        filterInQueue = 4,
        filterFree = 5,
        filterRecent = 6
    };

    /** One owned product: its catalogue record and its run-time state. */
    struct Instance
    {
        Instance() = default;
        Instance (Instance&& other) noexcept;
        Instance& operator= (Instance&& other) noexcept;
        Instance (const Instance&) = delete;
        Instance& operator= (const Instance&) = delete;

        bool isIdle() const noexcept   { return queueState == QueueState::idle; }

        // Run-time state
        Status status = Status::unknown;
        QueueState queueState = QueueState::idle;
        double fileFraction = 0.0;
        double progress = 0.0;
        double taskProgress = 0.0;
        bool visible = true;
        juce::Time lastProgressTime;

        // Catalogue record
        int id = 0;
        std::string family;
        std::string category;
        std::string familyName;
        juce::String displayName;
        juce::String displayNameShort;
        std::string version;
        std::string minWin;
        bool hasVst2 = false, hasVst3 = false, hasAu = false, hasAax = false, hasClap = false;
        bool inDevelopment = false;
        bool free = false;
        std::string logo;
        juce::Colour primaryColour;
        std::string lastModification;
        std::string paymentDate;
        std::string releaseDate;
        std::string halvaneLogo, halvaneScreenshot, halvaneDescription;
        std::vector<int> requirements;
        std::vector<int> parents;

        // File-list state
        std::vector<Filesystem::File> files;
        juce::int64 totalLength = 0;
        std::atomic<bool> fileListPending { false };
        std::unordered_map<int, std::string> urls;

        // View state (written by the icon loader only)
        bool iconRequested = false;
        bool iconsLoaded = false;
        std::array<juce::Image, 6> images;
    };
}
