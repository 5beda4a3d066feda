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
    /** A value that one thread writes while another reads it: atomic, yet
        copyable as a plain value (a copy takes the value as it is now), so
        that records holding it can still be copied and moved. */
    template <typename T>
    class CrossThread
    {
    public:
        CrossThread() = default;
        CrossThread (T v) noexcept : value (v) {}
        CrossThread (const CrossThread& other) noexcept : value (other.load()) {}
        CrossThread& operator= (const CrossThread& other) noexcept   { store (other.load()); return *this; }
        CrossThread& operator= (T v) noexcept                         { store (v); return *this; }

        operator T() const noexcept    { return load(); }
        T load() const noexcept        { return value.load (std::memory_order_acquire); }
        void store (T v) noexcept      { value.store (v, std::memory_order_release); }

        /** Only the one thread that writes the value uses these. */
        CrossThread& operator+= (T delta) noexcept   { store (load() + delta); return *this; }
        CrossThread& operator-= (T delta) noexcept   { store (load() - delta); return *this; }

    private:
        std::atomic<T> value {};
    };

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
            CrossThread<juce::int64> sizeOnDisk = 0;
            juce::int64 crc32c = 0;         // only the low 32 bits are compared
            juce::int64 mtime = 0;          // ms since 1970; 0 = not given

            // Written by the job that owns the product now (check, download),
            // read by the message thread (queue totals, free space).
            CrossThread<bool> ok = false;
            CrossThread<juce::int64> bytesDone = 0;
            CrossThread<int> round = 0;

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

        /** Progress reports are thinned: value is stored into field (and
            true returned) when it is complete (0.999 or more), or when it
            has grown by at least 0.001 and 50 ms have passed since the last
            value taken. Only the thread that reports the product's progress
            calls it. */
        bool takeProgress (CrossThread<double>& field, double value);

        // Run-time state: written by the job that owns the product now and by
        // the message thread, read by both.
        CrossThread<Status> status = Status::unknown;
        CrossThread<QueueState> queueState = QueueState::idle;
        CrossThread<double> fileFraction = 0.0;
        CrossThread<double> progress = 0.0;
        CrossThread<double> taskProgress = 0.0;
        bool visible = true;   // message thread only
        // Message thread only: why no status could be found out (the file
        // list could not be had); empty while one may still come.
        juce::String statusProblem;
        CrossThread<juce::int64> lastProgressMs = 0;
        // Written by the download job that owns the product: the bytes its
        // transfers under way have received into their partial files so far
        // (a file in place counts by its sizeOnDisk instead). The free-space
        // check of another request reads it: that room is taken already.
        CrossThread<juce::int64> bytesInPartialFiles = 0;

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

    /** A product's display name for log lines and messages: its no-break
        spaces as plain ones. */
    inline juce::String plainName (const Instance& p)
    {
        return p.displayName.replaceCharacter ((juce::juce_wchar) 0x00a0, ' ');
    }
}
