// A content move across two drives against cp -a of the same tree, and how
// long it holds the message thread.
//
//   bench_move                   1 GiB in 64 files and 100,000 files of 1 KiB
//                                between two tmpfs, then the 100,000 files
//                                from the project's disk to a tmpfs
//   bench_move --quick           the same sets, smaller (a smoke run)
//   bench_move --only big|small|disk|ext4   one data set (ext4: only when
//                                asked, and only as root)
//   bench_move --rounds N        N rounds of each (default 3, and 2 of disk:
//                                each of its rounds removes 100,000 files from
//                                the disk twice, 1.5 to 5 minutes where this
//                                was written)
//   bench_move --disk-folder DIR the disk run's folder, disk-run, in DIR rather
//                                than beside this program (in the build tree)
//
// Run by hand from build/bench/move/. The bench runs itself again in a user
// and mount namespace of its own (unshare -rm) and mounts two tmpfs (3 GiB
// each) on folders of its own, drive A and drive B, so that the move copies
// across file systems and nothing is left mounted when it ends; it says so
// and exits non-zero where that cannot be done. tmpfs is always in memory:
// both sides meet the same (warm) state and no disk is timed.
//
// big and small: each data set is written once to drive A as the library of
// a family, every file and folder with its own modification time
// (nanoseconds) and mode. Each round then times
//   - cp -a of the library from drive A to drive B (the copy then removed),
//   - cp -a* : the same with glibc's allocator told to keep cp's buffer
//     (GLIBC_TUNABLES mmap_threshold and trim_threshold): cp maps and unmaps
//     a buffer of at least 128 KiB for each file, and on a virtual machine
//     whose TLB flushes are costly (as where this bench was written) that
//     alone makes cp -a of small files three to four times slower: a fairer
//     baseline there,
//   - the content move: ProductManager::moveContent to a folder on drive B
//     (made first, as the drive picker does), on this (message) thread with
//     the message loop running, so the real MoveContentFolderJob runs on the
//     manager's maintenance pool with its progress thread; timed from the
//     call to the job's "finished" task state; its end is the part after
//     every file was in place (the manager's contentMoveCopiedForTests hook):
//     the new folder's storing (under the message thread's lock), then the
//     old folder's removal (on the move's own thread),
//   - mv of the moved library back to drive A (GNU mv across file systems:
//     cp -a then rm, the same work as the move; shown for reference), and
//   - a move stopped half-way, the way a quit does it (stopContentMoveForQuit
//     on the message thread, and the pool's stop: signalJobShouldExit), once
//     the destination holds half the bytes (64 files) or 50,000 files
//     (100,000 files), counted by the manager's copied-file hook: the time
//     from the stop to the job's "finished" task state.
// During each move a 5 ms juce::Timer runs on the message thread: the hold
// is the longest gap between two of its callbacks (the moveContent call and
// the "finished" task state count as callbacks), which is how long the
// window could not have repainted; it lies in the end when most of the gap
// comes after every file was in place, else in the copy.
//
// disk: the small data set moved from the project's own disk (the disk-run
// folder; statfs must find a file system there that is not tmpfs or ramfs,
// else the run is left out, said, and the exit status is 2) to drive B, so
// that the source's removal at the end costs what it costs on a disk. The
// set is written once to a pristine folder there; each round's source is a
// cp -a of it (not timed; every file then read once, so that no timed run
// pays for access times, and the file system synced, as for a library that
// has lain on the disk a while: files the kernel has not written out yet
// have no blocks to free, and go some ten times faster). Each round times
// cp -a and cp -a* to drive B, the stopped move (first: it leaves the source whole), the move, and
// rm -rf of another such copy on the disk: cp -a + rm -rf is the work of the
// move. What is on the disk is in the page cache: reads are warm on both
// sides. The disk-run folder goes at the end, also when the bench fails; one
// a killed run left goes at the next start.
//
// ext4 (--only ext4, as root): the move writes to a drive that has what it
// wrote only once it is synced. Each run writes to an ext4 image of its own
// (2 GiB, made afresh, its inode tables and journal written at once) on a
// loop device (mount -o loop: the device goes with the mount, also when the
// namespace goes), the images on a tmpfs of the bench's own, and times, for
// 1 GiB in 64 files and 100,000 files of 1 KiB on drive A:
//   - cp -a of the library onto the image, then sync -f of it (the baseline),
//   - the content move onto the image (its copy synced before the new folder
//     is stored, and the source removed), and
//   - the user folder move of the same files (ProductManager::setUserFolder
//     with a move, the family's user folder on drive A), to its finished
//     task state.
// Each source is a cp -a of a pristine copy on drive A (not timed). Printed:
// the best of the rounds (default 2), move / (cp -a + sync -f) for each.
//
// After each move every file and folder below the library must have its
// original modification time (to the nanosecond), mode and size at drive B;
// after each stop the library must be whole at its source and nothing of the
// copy left on drive B. Printed: the best of the rounds for the times, the
// worst for the hold and the stop; ratio = move / cp -a (aim: at most 1.2),
// ratio* = move / cp -a*, hold (aim: under 100 ms), stop (aim: under 1 s);
// for disk also ratio+rm = move / (cp -a + rm -rf) (aim: at most 1.2) and
// ratio+rm* = move / (cp -a* + rm -rf), the fair ones there: the move
// removes its source.

#include "MessagePump.h"

#include "products/ProductManager.h"
#include "products/ProductManagerFileJobs.h"
#include "modules/core/JsonFile.h"
#include "modules/Network/ServerLogin.h"
#include "modules/platform/Platform.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/magic.h>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

/** Reaches the manager's private state for the bench (as the tests' own does). */
struct ProductManagerTestAccess
{
    static void addFamilyName (ProductManager& pm, const juce::String& family)   { pm.table.families.push_back (family); }
    static int maintenanceJobs (ProductManager& pm)                               { return pm.maintenancePool.getNumJobs(); }

    /** Runs f on the maintenance pool. Its one thread deletes a finished job
        (the move's destructor removes the folders made for it) only after
        the pool's count has dropped, and before it runs the next job: f runs
        once every job before it is gone. */
    static void addToMaintenance (ProductManager& pm, std::function<void()> f)    { pm.maintenancePool.addJob (std::move (f)); }

    /** The content move running on the maintenance pool, if there is one. */
    static juce::ThreadPoolJob* moveJob (ProductManager& pm)
    {
        for (int i = 0; i < pm.maintenancePool.getNumJobs(); ++i)
            if (auto* job = pm.maintenancePool.getJob (i); job != nullptr && job->getJobName() == "MoveContentFolderJob")
                return job;
        return nullptr;
    }

    static void setFileCopied (ProductManager& pm, std::function<void (const juce::File&)> f)   { pm.contentMoveFileCopiedForTests = std::move (f); }
    static void setAllCopied (ProductManager& pm, std::function<void()> f)                       { pm.contentMoveCopiedForTests = std::move (f); }
};

using halvane::test::pumpUntil;

namespace
{
    const juce::String family = "Orbis";
    constexpr const char* insideVariable = "HALVANE_MOVE_BENCH_INSIDE";

    double now()   { return juce::Time::getMillisecondCounterHiRes(); }

    //==========================================================================
    // The data sets.

    struct Shape
    {
        const char* key;       // as --only names it
        const char* label;
        int folders;           // below the one top folder
        int filesPerFolder;
        juce::int64 bytesEach;
        const char* top;
        bool onDisk;           // the source on the project's disk, else on drive A
    };

    /** The data sets: 1 GiB in 64 files, and 100,000 files of 1 KiB (on
        drive A, or on the disk); smaller with quick. */
    Shape bigFiles (bool quick)   { return { "big", "64 files", 1, 64, quick ? (juce::int64) 1 << 20 : (juce::int64) 16 << 20, "Samples", false }; }
    Shape smallFiles (bool quick, bool onDisk = false)
    {
        return { onDisk ? "disk" : "small", onDisk ? "small, disk" : "small files", quick ? 10 : 100, 1000, 1024, "Presets", onDisk };
    }

    juce::uint64 xorshift (juce::uint64& x)
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }

    juce::String errnoText()   { return juce::String::fromUTF8 (std::strerror (errno)); }

    /** The bench's folder in /tmp, with the two drives mounted below it. */
    juce::File benchRoot;

    /** The disk run's folder on the project's disk, while it is there. */
    juce::File diskRoot;

    void removeDiskFolder()
    {
        if (diskRoot == juce::File())
            return;
        std::error_code ignored;
        std::filesystem::remove_all (diskRoot.getFullPathName().toStdString(), ignored);
        diskRoot = juce::File();
    }

    /** Unmounts the drives (they would go with the namespace anyway) and
        removes the bench's folders. */
    void removeDrives()
    {
        removeDiskFolder();
        if (benchRoot == juce::File())
            return;
        // (An image's loop device goes with its mount.)
        for (const auto* drive : { "image", "images", "drive A", "drive B" })
            ::umount2 (benchRoot.getChildFile (drive).getFullPathName().toRawUTF8(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all (benchRoot.getFullPathName().toStdString(), ignored);
        benchRoot = juce::File();
    }

    [[noreturn]] void fatal (const juce::String& what)
    {
        std::fprintf (stderr, "bench_move: %s\n", what.toRawUTF8());
        removeDrives();
        std::exit (1);
    }

    struct timespec timeFor (juce::uint64 i)
    {
        // Spread over years, each with its own nanoseconds.
        struct timespec t {};
        t.tv_sec = (time_t) (1500000000 + (juce::int64) (i * 7919u % 250000000u));
        t.tv_nsec = (long) ((i * 104729u + 12345u) % 1000000000u);
        return t;
    }

    void setDates (const std::string& path, juce::uint64 i)
    {
        const struct timespec t[2] = { timeFor (i * 3 + 1), timeFor (i) };
        if (::utimensat (AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW) != 0)
            fatal ("cannot date " + juce::String (path) + ": " + errnoText());
    }

    void writeFile (const std::string& path, juce::int64 size, juce::uint64 seed, mode_t mode, std::vector<juce::uint64>& block)
    {
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            fatal ("cannot write " + juce::String (path) + ": " + errnoText());
        juce::uint64 x = seed * 0x9E3779B97F4A7C15ull + 1;
        for (juce::int64 left = size; left > 0;)
        {
            const auto n = (size_t) std::min<juce::int64> (left, (juce::int64) (block.size() * sizeof (juce::uint64)));
            for (size_t i = 0; i < (n + 7) / 8; ++i)
                block[i] = xorshift (x);
            if (::write (fd, block.data(), n) != (ssize_t) n)
                fatal ("cannot write " + juce::String (path) + ": " + errnoText());
            left -= (juce::int64) n;
        }
        if (::fchmod (fd, mode) != 0 || ::close (fd) != 0)
            fatal ("cannot finish " + juce::String (path) + ": " + errnoText());
    }

    /** Writes the data set into library (made here); answers the bytes written. */
    juce::int64 writeShape (const Shape& shape, const juce::File& library)
    {
        static const mode_t fileModes[] = { 0644, 0640, 0600, 0755, 0444 };
        static const mode_t folderModes[] = { 0755, 0750, 0700 };

        std::vector<juce::uint64> block ((size_t) std::min<juce::int64> (shape.bytesEach, 1 << 20) / 8 + 1);
        const std::string top = library.getChildFile (shape.top).getFullPathName().toStdString();
        if (! library.getChildFile (shape.top).createDirectory())
            fatal ("cannot make " + juce::String (top));

        juce::int64 bytes = 0;
        juce::uint64 index = 0;
        for (int f = 0; f < shape.folders; ++f)
        {
            const auto folder = shape.folders == 1 ? top : top + "/Bank " + juce::String (f).paddedLeft ('0', 3).toStdString();
            if (folder != top && ::mkdir (folder.c_str(), 0755) != 0)
                fatal ("cannot make " + juce::String (folder) + ": " + errnoText());
            for (int i = 0; i < shape.filesPerFolder; ++i, ++index)
            {
                const auto path = folder + "/" + (shape.folders == 1 ? "part " : "preset ") + juce::String (i).paddedLeft ('0', 4).toStdString()
                                  + (shape.folders == 1 ? ".bin" : ".vrs");
                writeFile (path, shape.bytesEach, index + 1, fileModes[index % 5], block);
                setDates (path, index);
                bytes += shape.bytesEach;
            }
            // Dated once their content is in (a new entry changes a folder's time).
            if (folder != top)
            {
                ::chmod (folder.c_str(), folderModes[(size_t) f % 3]);
                setDates (folder, 1000000u + (juce::uint64) f);
            }
        }
        setDates (top, 2000000u);
        return bytes;
    }

    //==========================================================================
    // What a tree holds: every entry below a folder with its mode, date and size.

    struct Meta
    {
        mode_t mode;
        struct timespec mtime;
        off_t size;
    };
    using Manifest = std::map<std::string, Meta>;

    void walk (int dirFd, const std::string& relative, Manifest& out)
    {
        const int listed = ::dup (dirFd);
        DIR* dir = listed >= 0 ? ::fdopendir (listed) : nullptr;
        if (dir == nullptr)
        {
            if (listed >= 0)
                ::close (listed);
            return;
        }
        std::vector<std::string> folders;
        while (const auto* entry = ::readdir (dir))
        {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            struct stat st {};
            if (::fstatat (dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            const auto path = relative.empty() ? std::string (name) : relative + "/" + name;
            out[path] = { st.st_mode, st.st_mtim, S_ISDIR (st.st_mode) ? 0 : st.st_size };
            if (S_ISDIR (st.st_mode))
                folders.push_back (name);
        }
        ::closedir (dir);
        for (const auto& name : folders)
        {
            const int sub = ::openat (dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0)
            {
                walk (sub, relative.empty() ? name : relative + "/" + name, out);
                ::close (sub);
            }
        }
    }

    Manifest manifestOf (const juce::File& folder)
    {
        Manifest m;
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
        {
            walk (fd, {}, m);
            ::close (fd);
        }
        return m;
    }

    /** Empty when the tree at folder matches the manifest, else what differs
        first and how often; filesOnly: its files alone (the user folder move
        keeps the dates of files, not of folders). */
    juce::String compare (const Manifest& expected, const juce::File& folder, bool filesOnly = false)
    {
        auto actual = manifestOf (folder);
        if (filesOnly)
            std::erase_if (actual, [] (const auto& entry) { return S_ISDIR (entry.second.mode); });
        int differences = 0;
        juce::String first;
        const auto note = [&] (const std::string& path, const juce::String& what)
        {
            if (differences++ == 0)
                first = juce::String (path) + ": " + what;
        };

        for (const auto& [path, want] : expected)
        {
            if (filesOnly && S_ISDIR (want.mode))
                continue;
            const auto it = actual.find (path);
            if (it == actual.end())
            {
                note (path, "missing");
                continue;
            }
            const auto& got = it->second;
            if (got.mode != want.mode)
                note (path, juce::String::formatted ("mode %o, not %o", (unsigned) got.mode, (unsigned) want.mode));
            else if ((got.mtime.tv_sec != want.mtime.tv_sec || got.mtime.tv_nsec != want.mtime.tv_nsec))
                note (path, juce::String::formatted ("modified %lld.%09ld, not %lld.%09ld", (long long) got.mtime.tv_sec, got.mtime.tv_nsec,
                                                     (long long) want.mtime.tv_sec, want.mtime.tv_nsec));
            else if (got.size != want.size)
                note (path, "size " + juce::String ((juce::int64) got.size) + ", not " + juce::String ((juce::int64) want.size));
        }
        for (const auto& [path, meta] : actual)
            if (expected.count (path) == 0)
                note (path, "not in the original");

        return differences == 0 ? juce::String() : juce::String (differences) + " differ, the first " + first;
    }

    int countEntries (const juce::File& folder)   { return (int) manifestOf (folder).size(); }

    //==========================================================================
    // The baselines.

    double runShell (const juce::String& command)
    {
        const auto start = now();
        if (std::system (command.toRawUTF8()) != 0)
            fatal ("failed: " + command);
        return now() - start;
    }

    juce::String quoted (const juce::File& f)   { return "'" + f.getFullPathName().replace ("'", "'\\''") + "'"; }

    /** cp with its copy buffer kept on the heap (see the top of this file). */
    const juce::String heapCp = "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824 cp";

    //==========================================================================
    // The disk run's sources.

    /** The file system that holds folder (statfs), by name; inMemory tells
        whether it is tmpfs or ramfs. */
    juce::String fileSystemOf (const juce::File& folder, bool& inMemory)
    {
        struct statfs st {};
        if (::statfs (folder.getFullPathName().toRawUTF8(), &st) != 0)
            fatal ("cannot look at the file system of " + folder.getFullPathName() + ": " + errnoText());
        const auto type = (unsigned long) st.f_type;
        inMemory = type == TMPFS_MAGIC || type == RAMFS_MAGIC;
        const char* name = type == EXT4_SUPER_MAGIC        ? "ext2/3/4"
                           : type == XFS_SUPER_MAGIC       ? "xfs"
                           : type == BTRFS_SUPER_MAGIC     ? "btrfs"
                           : type == OVERLAYFS_SUPER_MAGIC ? "overlay"
                           : type == TMPFS_MAGIC           ? "tmpfs"
                           : type == RAMFS_MAGIC           ? "ramfs"
                                                           : "a file system";
        return juce::String (name) + juce::String::formatted (" (statfs type 0x%lx)", type);
    }

    /** Reads every file of the manifest below folder once: its access time is
        then newer than its change time, so that no later read writes it. */
    void readEvery (const juce::File& folder, const Manifest& manifest)
    {
        std::vector<char> buffer (1 << 16);
        const auto base = folder.getFullPathName().toStdString() + "/";
        for (const auto& [path, meta] : manifest)
        {
            if (! S_ISREG (meta.mode))
                continue;
            const int fd = ::open ((base + path).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                fatal ("cannot read " + juce::String (base + path) + ": " + errnoText());
            while (::read (fd, buffer.data(), buffer.size()) > 0) {}
            ::close (fd);
        }
    }

    /** Writes out what the file system that holds folder has in memory. */
    void syncFileSystemOf (const juce::File& folder)
    {
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs (fd) != 0)
            fatal ("cannot sync the file system of " + folder.getFullPathName() + ": " + errnoText());
        ::close (fd);
    }

    /** A cp -a of the pristine library at target (not there yet), checked
        against the original, every file read once when asked, then synced.
        Answers the time it took. */
    double copyOfPristine (const juce::File& pristine, const juce::File& target, const Manifest& original, bool readBack)
    {
        const auto start = now();
        target.getParentDirectory().createDirectory();
        runShell ("cp -a " + quoted (pristine) + " " + quoted (target));
        if (const auto differs = compare (original, target); differs.isNotEmpty())
            fatal ("cp -a did not copy the library as it was: " + differs);
        if (readBack)
            readEvery (target, original);
        syncFileSystemOf (target);
        return now() - start;
    }

    //==========================================================================
    // The move.

    /** How long the message thread was held: the longest gap between the
        callbacks of a 5 ms timer on it, from begin() to end(), whose times
        count as callbacks too. */
    struct HoldWatch : private juce::Timer
    {
        void begin (double at)
        {
            last = from = to = at;
            longest = 0;
            startTimer (5);
        }

        void end (double at)
        {
            if (! isTimerRunning())
                return;
            note (at);
            stopTimer();
        }

        double longest = 0, from = 0, to = 0;   // the longest gap, and when it began and ended

    private:
        void timerCallback() override   { note (now()); }

        void note (double at)
        {
            if (at - last > longest)
            {
                longest = at - last;
                from = last;
                to = at;
            }
            last = std::max (last, at);
        }

        double last = 0;
    };

    struct MoveListener : ProductManager::Listener
    {
        void taskState (ProductManager::Task task, ProductManager::State state, float) override
        {
            if (task == ProductManager::Task::moveUserFiles && state == ProductManager::State::finished)
            {
                userMoveFinished = true;
                finishedAt = now();
            }
            if (task != ProductManager::Task::moveContent)
                return;
            if (state == ProductManager::State::progress)
                ++progressTicks;
            if (state == ProductManager::State::removing && removingAt == 0)
                removingAt = now();
            if (state == ProductManager::State::finished)
            {
                finished = true;
                finishedAt = now();
                hold.end (finishedAt);
            }
        }
        void error (const juce::String& message) override   { errors.add (message); }

        void reset()
        {
            finished = userMoveFinished = false;
            finishedAt = removingAt = 0;
            progressTicks = 0;
            errors.clear();
        }

        bool finished = false, userMoveFinished = false;
        double finishedAt = 0, removingAt = 0;   // removingAt: the old folder's removal began (after the sync and the store)
        int progressTicks = 0;
        juce::StringArray errors;
        HoldWatch hold;   // runs during a timed move
    };

    struct Bench
    {
        ProductManager& pm;
        MoveListener& listener;
        juce::File driveA, driveB;   // the library's drive (a tmpfs, or the disk run's folder), and the target's

        juce::File library() const     { return driveA.getChildFile ("Tamsor/Orbis library"); }
        juce::File made() const        { return driveB.getChildFile ("Tamsor"); }
        juce::File destination() const { return made().getChildFile ("Orbis library"); }

        /** Waits until the maintenance pool has no job, and every job it had is deleted. */
        void waitForMaintenance()
        {
            const auto idle = [this] { return ProductManagerTestAccess::maintenanceJobs (pm) == 0; };
            if (! pumpUntil (idle, 600000))
                fatal ("the manager's maintenance work did not end");
            auto ran = std::make_shared<std::atomic<bool>> (false);
            ProductManagerTestAccess::addToMaintenance (pm, [ran] { *ran = true; });
            if (! pumpUntil ([&] { return ran->load() && idle(); }, 600000))
                fatal ("the manager's maintenance work did not end");
        }

        void pointAt (const juce::File& folder)
        {
            pm.setLibraryFolder (family, folder, false);
            waitForMaintenance();
        }

        struct Move
        {
            double ms = 0;          // from moveContent to the finished task state
            double endMs = 0;       // of which after every file was in place (the source removed, the folder stored)
            double syncMs = 0;      // of which until the old folder's removal began: the sync of the destination's drive, the store
            double holdMs = 0;      // the longest hold of the message thread
            double holdFromMs = 0;  // when it began, from moveContent
            const char* holdAt = "copy";   // "end" when most of it came after every file was in place
            int progressTicks = 0;
            juce::String problem;   // empty when the move completed
        };

        Move move()
        {
            Move result;
            std::atomic<double> allCopiedAt { 0.0 };
            ProductManagerTestAccess::setAllCopied (pm, [&allCopiedAt] { allCopiedAt = now(); });

            destination().createDirectory();
            listener.reset();
            const auto start = now();
            listener.hold.begin (start);
            pm.moveContent (family, destination(), made());
            if (! pumpUntil ([this] { return listener.finished; }, 30 * 60 * 1000))
                fatal ("the move did not end");
            result.ms = listener.finishedAt - start;
            const auto copiedAt = allCopiedAt.load();
            result.endMs = copiedAt > 0 ? listener.finishedAt - copiedAt : 0;
            result.syncMs = copiedAt > 0 && listener.removingAt > copiedAt ? listener.removingAt - copiedAt : 0;
            const auto& hold = listener.hold;
            result.holdMs = hold.longest;
            result.holdFromMs = hold.from - start;
            const auto afterCopied = copiedAt > 0 ? std::max (0.0, hold.to - std::max (hold.from, copiedAt)) : 0.0;
            result.holdAt = hold.longest > 0 && 2 * afterCopied >= hold.longest ? "end" : "copy";
            result.progressTicks = listener.progressTicks;
            waitForMaintenance();
            ProductManagerTestAccess::setAllCopied (pm, {});

            if (! listener.errors.isEmpty())
                result.problem = listener.errors.joinIntoString ("; ");
            else if (ProductManager::getLibraryFolder (family) != destination().getFullPathName())
                result.problem = "the library folder was not stored";
            else if (library().exists())
                result.problem = "the source is still there";
            return result;
        }

        struct Stop
        {
            double ms = 0;              // from the stop to the finished task state
            double goneMs = 0;          // from the stop to the job gone (its folders removed)
            juce::int64 filesAtStop = 0, bytesAtStop = 0;
            juce::String problem;
        };

        /** A move stopped once stopWhen (files, bytes copied) says so. */
        Stop stoppedMove (const Manifest& original, std::function<bool (juce::int64, juce::int64)> stopWhen)
        {
            Stop result;
            std::atomic<juce::int64> files { 0 }, bytes { 0 };
            std::atomic<bool> due { false };
            ProductManagerTestAccess::setFileCopied (pm, [&] (const juce::File& f)
            {
                const auto n = ++files;
                const auto b = bytes += f.getSize();
                if (stopWhen (n, b))
                    due = true;
            });

            destination().createDirectory();
            listener.reset();
            pm.moveContent (family, destination(), made());
            if (! pumpUntil ([&] { return due.load() || listener.finished; }, 30 * 60 * 1000))
                fatal ("the move to stop did not get half-way");

            if (listener.finished)
            {
                result.problem = "the move ended before the stop";
            }
            else
            {
                // As a quit does it: the move is told on the message thread,
                // then the pool stops its job.
                const auto start = now();
                result.filesAtStop = files.load();
                result.bytesAtStop = bytes.load();
                pm.stopContentMoveForQuit();
                if (auto* job = ProductManagerTestAccess::moveJob (pm))
                    job->signalJobShouldExit();
                if (! pumpUntil ([this] { return listener.finished; }, 10 * 60 * 1000))
                    fatal ("the stopped move did not end");
                result.ms = listener.finishedAt - start;
                waitForMaintenance();
                result.goneMs = now() - start;
            }
            ProductManagerTestAccess::setFileCopied (pm, {});

            if (result.problem.isEmpty())
            {
                if (const auto differs = compare (original, library()); differs.isNotEmpty())
                    result.problem = "the library is not whole at the source: " + differs;
                else if (const auto left = countEntries (driveB); left > 0)
                    result.problem = juce::String (left) + " entries left on the destination drive";
                else if (ProductManager::getLibraryFolder (family) != library().getFullPathName())
                    result.problem = "the library folder changed";
            }
            // Whatever is left goes, for the next round.
            made().deleteRecursively();
            return result;
        }
    };

    struct Row
    {
        double cp = 0, cpHeap = 0, move = 0, end = 0, rm = 0, stop = 0, gone = 0, hold = 0;
        const char* holdAt = "";
        juce::int64 filesAtStop = 0, bytesAtStop = 0;
        int ticks = 0, rounds = 0;
        bool datesOk = true, stopOk = true;
    };

    double best (double current, double value)   { return current == 0 || value < current ? value : current; }

    /** A product manager as the moves need it, telling listener, the
        family known to it. */
    struct Manager
    {
        explicit Manager (MoveListener& l) : listener (l)
        {
            pm.setNotifications (false);
            pm.setAutoUpdate (false);
            pm.addListener (&listener);
            ProductManagerTestAccess::addFamilyName (pm, family);
        }
        ~Manager()   { pm.removeListener (&listener); }

        MoveListener& listener;
        Tamsor::ServerLogin login { platform::dataFolder(), "halvane", "https://127.0.0.1:9" };
        Tamsor::JsonFile settings { platform::dataFolder().getChildFile ("settings.json") };
        ProductManager pm { login, settings };
    };

    /** rounds: of each data set, 0 for the default; disk: the disk run's
        folder, or none when it does not run. */
    int runBench (bool quick, const juce::String& only, int rounds, const juce::File& driveA, const juce::File& driveB,
                  const juce::File& disk)
    {
        const Shape shapes[] = { bigFiles (quick), smallFiles (quick), smallFiles (quick, true) };

        MoveListener listener;
        int status = 0;
        std::vector<std::pair<const Shape*, Row>> rows;
        juce::StringArray notes;
        {
            Manager manager (listener);
            auto& pm = manager.pm;

            for (const auto& shape : shapes)
            {
                if ((only.isNotEmpty() && only != shape.key) || (shape.onDisk && disk == juce::File()))
                    continue;

                Bench bench { pm, listener, shape.onDisk ? disk : driveA, driveB };
                const auto pristine = disk.getChildFile ("pristine/Orbis library");
                const auto written = shape.onDisk ? pristine : bench.library();
                const auto fileCount = shape.folders * shape.filesPerFolder;
                std::printf ("%s: writing %d files into %s ...\n", shape.label, fileCount, written.getFullPathName().toRawUTF8());
                std::fflush (stdout);
                written.deleteRecursively();
                writeShape (shape, written);
                const auto original = manifestOf (written);
                if (! shape.onDisk)
                    bench.pointAt (bench.library());

                Row row;
                row.rounds = rounds > 0 ? rounds : shape.onDisk ? 2 : 3;
                const auto cpTarget = driveB.getChildFile ("cp -a");
                const auto removed = disk.getChildFile ("rm -rf/Orbis library");
                const auto halfBytes = (juce::int64) fileCount * shape.bytesEach / 2;
                const auto halfWay = [&] (juce::int64 files, juce::int64 bytes)
                {
                    return shape.folders == 1 ? bytes >= halfBytes : files >= fileCount / 2;
                };
                const auto failed = [&] (int round, const juce::String& what, bool& ok)
                {
                    notes.add (juce::String (shape.label) + ", round " + juce::String (round) + ": " + what);
                    ok = false;
                    status = 1;
                };

                for (int round = 1; round <= row.rounds; ++round)
                {
                    // On the disk, each round's source is a fresh copy of the
                    // pristine library (the move takes it away).
                    double sourcesMade = 0;
                    if (shape.onDisk)
                    {
                        sourcesMade = copyOfPristine (pristine, bench.library(), original, true);
                        bench.pointAt (bench.library());
                    }

                    const auto cp = runShell ("cp -a " + quoted (bench.library()) + " " + quoted (cpTarget));
                    runShell ("rm -rf " + quoted (cpTarget));
                    const auto cpHeap = runShell (heapCp + " -a " + quoted (bench.library()) + " " + quoted (cpTarget));
                    runShell ("rm -rf " + quoted (cpTarget));

                    // On the disk the stop comes first: it leaves the source whole.
                    Bench::Stop stop;
                    if (shape.onDisk)
                        stop = bench.stoppedMove (original, halfWay);

                    const auto move = bench.move();
                    if (move.problem.isNotEmpty())
                    {
                        failed (round, "the move failed: " + move.problem, row.datesOk);
                        break;
                    }
                    if (const auto differs = compare (original, bench.destination()); differs.isNotEmpty())
                        failed (round, "after the move " + differs, row.datesOk);

                    double mv = 0, rm = 0;
                    if (shape.onDisk)
                    {
                        // rm -rf of a copy on the disk made as the move's source was.
                        runShell ("rm -rf " + quoted (bench.made()));
                        sourcesMade += copyOfPristine (pristine, removed, original, false);
                        rm = runShell ("rm -rf " + quoted (removed));
                    }
                    else
                    {
                        mv = runShell ("mv " + quoted (bench.destination()) + " " + quoted (bench.library()));
                        runShell ("rm -rf " + quoted (bench.made()));
                        if (const auto restored = compare (original, bench.library()); restored.isNotEmpty())
                            fatal ("mv did not put the library back as it was: " + restored);
                        bench.pointAt (bench.library());
                        stop = bench.stoppedMove (original, halfWay);
                    }
                    if (stop.problem.isNotEmpty())
                        failed (round, "the stopped move: " + stop.problem, row.stopOk);

                    const auto moveText = juce::String::formatted ("move %.0f ms (end %.0f ms; hold %.0f ms in the %s, from %.0f ms)", move.ms,
                                                                   move.endMs, move.holdMs, move.holdAt, move.holdFromMs);
                    const auto stopText = juce::String::formatted ("stop after %lld files / %.0f MiB: %.0f ms (job gone %.0f ms)",
                                                                   (long long) stop.filesAtStop, (double) stop.bytesAtStop / 1048576.0,
                                                                   stop.ms, stop.goneMs);
                    if (shape.onDisk)
                        std::printf ("  round %d: cp -a %.0f ms, cp -a* %.0f ms, %s, %s, rm -rf %.0f ms (sources made in %.0f ms)\n", round,
                                     cp, cpHeap, stopText.toRawUTF8(), moveText.toRawUTF8(), rm, sourcesMade);
                    else
                        std::printf ("  round %d: cp -a %.0f ms, cp -a* %.0f ms, %s, mv back %.0f ms, %s\n", round, cp, cpHeap,
                                     moveText.toRawUTF8(), mv, stopText.toRawUTF8());
                    std::fflush (stdout);

                    row.cp = best (row.cp, cp);
                    row.cpHeap = best (row.cpHeap, cpHeap);
                    row.rm = best (row.rm, rm);
                    if (row.move == 0 || move.ms < row.move)
                    {
                        row.move = move.ms;
                        row.end = move.endMs;
                        row.ticks = move.progressTicks;
                    }
                    if (move.holdMs >= row.hold)
                    {
                        row.hold = move.holdMs;
                        row.holdAt = move.holdAt;
                    }
                    if (stop.ms >= row.stop)
                    {
                        row.stop = stop.ms;
                        row.gone = stop.goneMs;
                        row.filesAtStop = stop.filesAtStop;
                        row.bytesAtStop = stop.bytesAtStop;
                    }
                }
                rows.emplace_back (&shape, row);
                if (shape.onDisk)
                    removeDiskFolder();
                else
                    bench.library().deleteRecursively();
            }
        }

        std::printf ("\n%-12s %7s %7s %9s %9s %8s %6s %6s %7s %7s %4s %6s %7s %9s %6s\n", "data set", "files", "MiB", "cp -a ms",
                     "cp -a* ms", "move ms", "ratio", "ratio*", "end ms", "hold ms", "at", "dates", "stop ms", "stopped", "whole");
        for (const auto& [shape, row] : rows)
        {
            const auto files = shape->folders * shape->filesPerFolder;
            const auto mib = (double) files * (double) shape->bytesEach / 1048576.0;
            const auto stoppedAt = shape->folders == 1 ? juce::String ((double) row.bytesAtStop / 1048576.0, 0) + " MiB"
                                                       : juce::String (row.filesAtStop) + " f";
            std::printf ("%-12s %7d %7.1f %9.0f %9.0f %8.0f %6.2f %6.2f %7.0f %7.0f %4s %6s %7.0f %9s %6s\n", shape->label, files, mib,
                         row.cp, row.cpHeap, row.move, row.cp > 0 ? row.move / row.cp : 0.0, row.cpHeap > 0 ? row.move / row.cpHeap : 0.0,
                         row.end, row.hold, row.holdAt, row.datesOk ? "OK" : "FAIL", row.stop, stoppedAt.toRawUTF8(),
                         row.stopOk ? "OK" : "FAIL");
        }
        juce::StringArray roundCounts;
        for (const auto& [shape, row] : rows)
        {
            roundCounts.add (juce::String (shape->key) + " " + juce::String (row.rounds));
            if (shape->onDisk && row.move > 0)
                std::printf ("%s: rm -rf of a copy on the disk %.0f ms; cp -a + rm -rf %.0f ms, ratio+rm = move / (cp -a + rm -rf) %.2f;\n"
                             "             cp -a* + rm -rf %.0f ms, ratio+rm* = move / (cp -a* + rm -rf) %.2f;\n"
                             "             of the move, the copy %.0f ms (cp -a* %.0f ms), the end %.0f ms (rm -rf %.0f ms)\n",
                             shape->label, row.rm, row.cp + row.rm, row.move / (row.cp + row.rm), row.cpHeap + row.rm,
                             row.move / (row.cpHeap + row.rm), row.move - row.end, row.cpHeap, row.end, row.rm);
        }
        std::printf ("(best of the rounds: %s; ratio = move / cp -a, aim: at most 1.20; cp -a*: cp -a keeping its buffer, ratio* = move / cp -a*;\n"
                     " end: of the move, after every file was in place (the new folder's storing, the source's removal);\n"
                     " hold: the worst of the rounds, the longest gap between the callbacks of a 5 ms timer on the message thread\n"
                     " from the moveContent call to the finished task state, aim: under 100 ms; at: in the copy or in the end;\n"
                     " dates: every file's and folder's mtime (ns), mode and size as before; stop: the worst, aim: under 1000 ms;\n"
                     " whole: after the stop the library is whole at the source and nothing is left on the destination drive;\n"
                     " small, disk: from the project's disk to a tmpfs, each source a synced cp -a of a pristine copy, read once;\n"
                     " its aim: ratio+rm at most 1.20)\n",
                     roundCounts.joinIntoString (", ").toRawUTF8());
        for (const auto& [shape, row] : rows)
        {
            // From the disk the move removes its source as well.
            if (shape->onDisk && row.move > 1.2 * (row.cp + row.rm))
                std::printf ("%s: the move takes %.2f times as long as cp -a + rm -rf (aim: at most 1.20)\n", shape->label,
                             row.move / (row.cp + row.rm));
            else if (! shape->onDisk && row.move > 1.2 * row.cp)
                std::printf ("%s: the move takes %.2f times as long as cp -a (aim: at most 1.20)\n", shape->label, row.move / row.cp);
            if (row.hold > 100)
                std::printf ("%s: the move held the message thread for %.0f ms in the %s (aim: under 100 ms)\n", shape->label, row.hold,
                             row.holdAt);
            if (row.stop > 1000)
                std::printf ("%s: the stop took %.0f ms (aim: under 1000 ms)\n", shape->label, row.stop);
        }
        for (const auto& note : notes)
            std::printf ("FAIL: %s\n", note.toRawUTF8());
        return status;
    }

    //==========================================================================
    // The ext4 run.

    /** A fresh ext4 image of 2 GiB on the images' tmpfs, mounted at the bench's
        "image" folder through a loop device that goes with the mount. */
    juce::File mountFreshImage()
    {
        const auto image = benchRoot.getChildFile ("images/drive.img");
        const auto mountPoint = benchRoot.getChildFile ("image");
        mountPoint.createDirectory();
        runShell ("PATH=\"$PATH:/usr/sbin:/sbin\"; rm -f " + quoted (image) + " && truncate -s 2G " + quoted (image)
                  + " && mkfs.ext4 -q -F -m 0 -E lazy_itable_init=0,lazy_journal_init=0 " + quoted (image) + " && mount -o loop "
                  + quoted (image) + " " + quoted (mountPoint));
        return mountPoint;
    }

    /** Unmounts the image (its loop device goes with it) and removes it. */
    void dropImage()
    {
        const auto image = benchRoot.getChildFile ("images/drive.img");
        runShell ("umount " + quoted (benchRoot.getChildFile ("image")) + " && rm -f " + quoted (image));
    }

    struct Ext4Row
    {
        double cpSync = 0, move = 0, userMove = 0;
        int rounds = 0;
        bool ok = true;
    };

    /** Each data set moved from drive A onto a fresh ext4 image, by the
        content move and by the user folder move, against cp -a + sync -f. */
    int runExt4 (bool quick, int rounds, const juce::File& driveA)
    {
        const Shape shapes[] = { bigFiles (quick), smallFiles (quick) };

        benchRoot.getChildFile ("images").createDirectory();
        if (::mount ("halvane-bench-images", benchRoot.getChildFile ("images").getFullPathName().toRawUTF8(), "tmpfs", 0, "size=4g,mode=0755")
            != 0)
            fatal ("cannot mount a tmpfs for the images: " + errnoText());

        MoveListener listener;
        int status = 0;
        std::vector<std::pair<const Shape*, Ext4Row>> rows;
        juce::StringArray notes;
        {
            Manager manager (listener);
            auto& pm = manager.pm;
            Bench bench { pm, listener, driveA, benchRoot.getChildFile ("image") };
            const auto pristine = driveA.getChildFile ("pristine");
            const auto userRootA = driveA.getChildFile ("User Content");
            const auto userFolderA = userRootA.getChildFile (family.toLowerCase());

            for (const auto& shape : shapes)
            {
                const auto fileCount = shape.folders * shape.filesPerFolder;
                std::printf ("ext4, %s: writing %d files into %s ...\n", shape.label, fileCount, pristine.getFullPathName().toRawUTF8());
                std::fflush (stdout);
                pristine.deleteRecursively();
                writeShape (shape, pristine);
                const auto original = manifestOf (pristine);

                Ext4Row row;
                row.rounds = rounds > 0 ? rounds : 2;
                const auto failed = [&] (int round, const juce::String& what)
                {
                    notes.add ("ext4, " + juce::String (shape.label) + ", round " + juce::String (round) + ": " + what);
                    row.ok = false;
                    status = 1;
                };

                for (int round = 1; round <= row.rounds; ++round)
                {
                    // cp -a, then sync -f of what it wrote.
                    auto image = mountFreshImage();
                    const auto cpSync = runShell ("cp -a " + quoted (pristine) + " " + quoted (image.getChildFile ("cp -a")) + " && sync -f "
                                                  + quoted (image.getChildFile ("cp -a")));
                    dropImage();

                    // The content move.
                    bench.library().getParentDirectory().createDirectory();
                    runShell ("cp -a " + quoted (pristine) + " " + quoted (bench.library()));
                    bench.pointAt (bench.library());
                    image = mountFreshImage();
                    const auto move = bench.move();
                    if (move.problem.isNotEmpty())
                        failed (round, "the content move failed: " + move.problem);
                    else if (const auto differs = compare (original, bench.destination()); differs.isNotEmpty())
                        failed (round, "after the content move " + differs);
                    bench.pointAt (bench.library());
                    dropImage();
                    bench.library().deleteRecursively();

                    // The user folder move of the same files.
                    manager.settings.set ("/userpath", userRootA.getFullPathName());
                    manager.settings.save();
                    pm.setUserFolder (userRootA, false);
                    if (ProductManager::getUserFolder (family) != userFolderA)
                        fatal ("the user folder of " + family + " is " + ProductManager::getUserFolder (family).getFullPathName());
                    userFolderA.deleteRecursively();
                    runShell ("cp -a " + quoted (pristine) + " " + quoted (userFolderA));
                    image = mountFreshImage();
                    const auto userRootB = image.getChildFile ("User Content");
                    listener.reset();
                    const auto start = now();
                    pm.setUserFolder (userRootB, true);
                    if (! pumpUntil ([&] { return listener.userMoveFinished; }, 30 * 60 * 1000))
                        fatal ("the user folder move did not end");
                    const auto userMove = listener.finishedAt - start;
                    bench.waitForMaintenance();
                    if (! listener.errors.isEmpty())
                        failed (round, "the user folder move failed: " + listener.errors.joinIntoString ("; "));
                    else if (ProductManager::getUserFolder (family) != userRootB.getChildFile (family.toLowerCase()))
                        failed (round, "the user folder was not stored");
                    else if (const auto differs = compare (original, userRootB.getChildFile (family.toLowerCase()), true); differs.isNotEmpty())
                        failed (round, "after the user folder move " + differs);
                    pm.setUserFolder (userRootA, false);
                    bench.waitForMaintenance();
                    dropImage();

                    std::printf ("  round %d: cp -a + sync -f %.0f ms, content move %.0f ms (end %.0f ms, of it the sync and the store %.0f ms), "
                                 "user folder move %.0f ms\n", round, cpSync, move.ms, move.endMs, move.syncMs, userMove);
                    std::fflush (stdout);
                    row.cpSync = best (row.cpSync, cpSync);
                    row.move = best (row.move, move.ms);
                    row.userMove = best (row.userMove, userMove);
                }
                rows.emplace_back (&shape, row);
            }
            pristine.deleteRecursively();
            userRootA.deleteRecursively();
        }

        std::printf ("\n%-12s %7s %7s %14s %8s %6s %13s %6s\n", "ext4", "files", "MiB", "cp+sync -f ms", "move ms", "ratio", "user move ms",
                     "ratio");
        for (const auto& [shape, row] : rows)
        {
            const auto files = shape->folders * shape->filesPerFolder;
            std::printf ("%-12s %7d %7.1f %14.0f %8.0f %6.2f %13.0f %6.2f %s\n", shape->label, files,
                         (double) files * (double) shape->bytesEach / 1048576.0, row.cpSync, row.move,
                         row.cpSync > 0 ? row.move / row.cpSync : 0.0, row.userMove, row.cpSync > 0 ? row.userMove / row.cpSync : 0.0,
                         row.ok ? "" : "FAIL");
        }
        std::printf ("(best of the rounds; each onto a fresh ext4 image of 2 GiB on a loop device, the images on a tmpfs;\n"
                     " ratio = move / (cp -a then sync -f of the same files onto such an image); the moves also remove their source)\n");
        for (const auto& note : notes)
            std::printf ("FAIL: %s\n", note.toRawUTF8());
        return status;
    }

    //==========================================================================
    /** Runs this program again in a user and mount namespace of its own. */
    int reRunInNamespace (char** argv)
    {
        // Root takes a mount namespace alone (loop devices need the real
        // root); anyone else a user namespace as well.
        const bool root = ::geteuid() == 0;
        const char* how = root ? "-m" : "-rm";
        if (std::system ((juce::String ("unshare ") + how + " true >/dev/null 2>&1").toRawUTF8()) != 0)
        {
            std::fprintf (stderr, "bench_move: cannot make a mount namespace here (unshare %s): no tmpfs drives of its own, "
                                  "nothing measured\n", how);
            return 2;
        }
        ::setenv (insideVariable, root ? "root" : "1", 1);
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
        std::vector<char*> args { (char*) "unshare", (char*) how, (char*) self.c_str() };
        for (int i = 1; argv[i] != nullptr; ++i)
            args.push_back (argv[i]);
        args.push_back (nullptr);
        std::fflush (stdout);
        ::execvp ("unshare", args.data());
        std::fprintf (stderr, "bench_move: cannot run unshare: %s\n", std::strerror (errno));
        return 2;
    }
}

int main (int argc, char** argv)
{
    if (std::getenv (insideVariable) == nullptr)
        return reRunInNamespace (argv);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);
    const auto option = [&] (const char* name) { return args.indexOf (name) >= 0 ? args[args.indexOf (name) + 1] : juce::String(); };
    const auto rounds = option ("--rounds").getIntValue();
    const auto only = option ("--only");
    if (only.isNotEmpty() && only != "big" && only != "small" && only != "disk" && only != "ext4")
    {
        std::fprintf (stderr, "bench_move: --only takes big, small, disk or ext4\n");
        return 2;
    }
    if (only == "ext4" && juce::String (std::getenv (insideVariable)) != "root")
    {
        std::fprintf (stderr, "bench_move: --only ext4 runs as root only (an ext4 image on a loop device): nothing measured\n");
        return 2;
    }

    // Two drives of our own, gone with the namespace whatever happens.
    char rootTemplate[] = "/tmp/halvane-move-bench-XXXXXX";
    if (::mkdtemp (rootTemplate) == nullptr)
        fatal (juce::String ("cannot make a folder in /tmp: ") + errnoText());
    const juce::File root (rootTemplate);
    benchRoot = root;
    const auto driveA = root.getChildFile ("drive A"), driveB = root.getChildFile ("drive B");
    driveA.createDirectory();
    driveB.createDirectory();
    for (const auto& [drive, name] : { std::pair { driveA, "halvane-bench-a" }, std::pair { driveB, "halvane-bench-b" } })
    {
        if (::mount (name, drive.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=3g,mode=0755") != 0)
        {
            std::fprintf (stderr, "bench_move: cannot mount a tmpfs on %s (%s): no drives of its own, nothing measured\n",
                          drive.getFullPathName().toRawUTF8(), std::strerror (errno));
            removeDrives();
            return 2;
        }
    }
    std::printf ("drive A: tmpfs on %s\ndrive B: tmpfs on %s\n", driveA.getFullPathName().toRawUTF8(), driveB.getFullPathName().toRawUTF8());

    // The disk run's folder, on the disk that holds the build tree (or the
    // folder named), never in memory.
    juce::File disk;
    bool diskRefused = false;
    if (only.isEmpty() || only == "disk")
    {
        const auto named = option ("--disk-folder");
        const auto parent = named.isNotEmpty() ? juce::File::getCurrentWorkingDirectory().getChildFile (named)
                                               : juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
        bool inMemory = false;
        const auto fileSystem = fileSystemOf (parent, inMemory);
        if (inMemory)
        {
            std::fprintf (stderr, "bench_move: %s is on %s, in memory: no disk run\n", parent.getFullPathName().toRawUTF8(),
                          fileSystem.toRawUTF8());
            diskRefused = true;
            if (only == "disk")
            {
                removeDrives();
                return 2;
            }
        }
        else
        {
            disk = parent.getChildFile ("disk-run");
            if (disk.exists())
            {
                std::printf ("removing %s, left by an earlier run\n", disk.getFullPathName().toRawUTF8());
                std::error_code failed;
                std::filesystem::remove_all (disk.getFullPathName().toStdString(), failed);
                if (failed)
                    fatal ("cannot remove " + disk.getFullPathName() + ": " + juce::String (failed.message()));
            }
            if (! disk.createDirectory())
                fatal ("cannot make " + disk.getFullPathName());
            diskRoot = disk;
            std::printf ("disk: %s on %s\n", disk.getFullPathName().toRawUTF8(), fileSystem.toRawUTF8());
        }
    }

    // The program's own folders beside the drives; the drives are the
    // content drives.
    for (auto v : { "HALVANE_APPDATA", "HALVANE_PUBLIC_DOCUMENTS", "HALVANE_PROGRAM_DATA" })
        ::setenv (v, root.getChildFile (v).getFullPathName().toRawUTF8(), 1);
    auto drives = driveA.getFullPathName() + ":" + driveB.getFullPathName();
    if (only == "ext4")
        drives << ":" << root.getChildFile ("image").getFullPathName();
    if (disk != juce::File())
        drives << ":" << disk.getFullPathName();
    ::setenv ("HALVANE_DRIVES", drives.toRawUTF8(), 1);
    juce::MessageManager::getInstance();
    platform::dataFolder().createDirectory();

    const auto status = only == "ext4" ? runExt4 (args.contains ("--quick"), std::max (0, rounds), driveA)
                                       : runBench (args.contains ("--quick"), only, std::max (0, rounds), driveA, driveB, disk);

    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    removeDrives();
    return status != 0 ? status : diskRefused ? 2 : 0;
}
