// A content move across two drives against cp -a of the same tree.
//
//   bench_move                   1 GiB in 64 files, and 100,000 files of 1 KiB
//   bench_move --quick           the same shapes, smaller (a smoke run)
//   bench_move --only big|small [--rounds N]   one data set, N rounds (default 3)
//
// Run by hand from build/bench/move/. The bench runs itself again in a user
// and mount namespace of its own (unshare -rm) and mounts two tmpfs (3 GiB
// each) on folders of its own, drive A and drive B, so that the move copies
// across file systems and nothing is left mounted when it ends; it says so
// and exits non-zero where that cannot be done. tmpfs is always in memory:
// both sides meet the same (warm) state and no disk is timed.
//
// Each data set is written once to drive A as the library of a family, every
// file and folder with its own modification time (nanoseconds) and mode.
// Each round then times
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
//     call to the job's "finished" task state, which comes after the source
//     was removed and the new folder stored under the message-thread lock,
//   - mv of the moved library back to drive A (GNU mv across file systems:
//     cp -a then rm, the same work as the move; shown for reference), and
//   - a move stopped half-way, the way a quit does it (stopContentMoveForQuit
//     on the message thread, and the pool's stop: signalJobShouldExit), once
//     the destination holds half the bytes (64 files) or 50,000 files
//     (100,000 files), counted by the manager's copied-file hook: the time
//     from the stop to the job's "finished" task state.
// After each move every file and folder below the library must have its
// original modification time (to the nanosecond), mode and size at drive B
// (but for the dates of the top content folders, which the manager's write
// probe changes when it stores the new folder: see isProbedFolder);
// after each stop the library must be whole at drive A and nothing of the
// copy left on drive B. Printed: the best of the rounds for the times, the
// worst for the stop; ratio = move / cp -a (aim: at most 1.2), ratio* =
// move / cp -a*, stop (aim: under 1 s).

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
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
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
        const char* label;
        int folders;           // below the one top folder
        int filesPerFolder;
        juce::int64 bytesEach;
        const char* top;
    };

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

    /** Unmounts the drives (they would go with the namespace anyway) and
        removes the bench's folder. */
    void removeDrives()
    {
        if (benchRoot == juce::File())
            return;
        for (const auto* drive : { "drive A", "drive B" })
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

    /** A content sub-folder at the top of the library ("Presets", "Samples"):
        the manager's write probe (isFolderWritable, run again when a moved
        library is stored, as at every start) makes and removes an entry in
        each, which dates the folder anew. Their own dates are not compared;
        everything below them is. */
    bool isProbedFolder (const std::string& path, const Meta& meta)
    {
        return S_ISDIR (meta.mode) && path.find ('/') == std::string::npos
            && (path == "NKS" || path == "Presets" || path == "Samples" || path == "Skins");
    }

    /** Empty when the tree at folder matches the manifest, else what differs first and how often. */
    juce::String compare (const Manifest& expected, const juce::File& folder)
    {
        const auto actual = manifestOf (folder);
        int differences = 0;
        juce::String first;
        const auto note = [&] (const std::string& path, const juce::String& what)
        {
            if (differences++ == 0)
                first = juce::String (path) + ": " + what;
        };

        for (const auto& [path, want] : expected)
        {
            const auto it = actual.find (path);
            if (it == actual.end())
            {
                note (path, "missing");
                continue;
            }
            const auto& got = it->second;
            if (got.mode != want.mode)
                note (path, juce::String::formatted ("mode %o, not %o", (unsigned) got.mode, (unsigned) want.mode));
            else if ((got.mtime.tv_sec != want.mtime.tv_sec || got.mtime.tv_nsec != want.mtime.tv_nsec) && ! isProbedFolder (path, want))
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
    // The move.

    struct MoveListener : ProductManager::Listener
    {
        void taskState (ProductManager::Task task, ProductManager::State state, float) override
        {
            if (task != ProductManager::Task::moveContent)
                return;
            if (state == ProductManager::State::progress)
                ++progressTicks;
            if (state == ProductManager::State::finished)
            {
                finished = true;
                finishedAt = now();
            }
        }
        void error (const juce::String& message) override   { errors.add (message); }

        void reset()
        {
            finished = false;
            finishedAt = 0;
            progressTicks = 0;
            errors.clear();
        }

        bool finished = false;
        double finishedAt = 0;
        int progressTicks = 0;
        juce::StringArray errors;
    };

    struct Bench
    {
        ProductManager& pm;
        MoveListener& listener;
        juce::File driveA, driveB;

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
            pm.moveContent (family, destination(), made());
            if (! pumpUntil ([this] { return listener.finished; }, 30 * 60 * 1000))
                fatal ("the move did not end");
            result.ms = listener.finishedAt - start;
            result.endMs = allCopiedAt.load() > 0 ? listener.finishedAt - allCopiedAt.load() : 0;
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
        double cp = 0, cpHeap = 0, move = 0, end = 0, stop = 0, gone = 0;
        juce::int64 filesAtStop = 0, bytesAtStop = 0;
        int ticks = 0;
        bool datesOk = true, stopOk = true;
    };

    double best (double current, double value)   { return current == 0 || value < current ? value : current; }

    int runBench (bool quick, const juce::String& only, int rounds, const juce::File& driveA, const juce::File& driveB)
    {
        const Shape shapes[] = {
            { "64 files", 1, 64, quick ? (juce::int64) 1 << 20 : (juce::int64) 16 << 20, "Samples" },
            { "small files", quick ? 10 : 100, 1000, 1024, "Presets" },
        };

        Tamsor::ServerLogin login (platform::dataFolder(), "halvane", "https://127.0.0.1:9");
        Tamsor::JsonFile settings (platform::dataFolder().getChildFile ("settings.json"));
        MoveListener listener;
        int status = 0;
        std::vector<std::pair<const Shape*, Row>> rows;
        juce::StringArray notes;
        {
            ProductManager pm (login, settings);
            pm.setNotifications (false);
            pm.setAutoUpdate (false);
            pm.addListener (&listener);
            ProductManagerTestAccess::addFamilyName (pm, family);
            Bench bench { pm, listener, driveA, driveB };

            for (const auto& shape : shapes)
            {
                if (only.isNotEmpty() && ! juce::String (shape.label).containsIgnoreCase (only))
                    continue;

                const auto fileCount = shape.folders * shape.filesPerFolder;
                std::printf ("%s: writing %d files into %s ...\n", shape.label, fileCount, bench.library().getFullPathName().toRawUTF8());
                std::fflush (stdout);
                bench.library().deleteRecursively();
                writeShape (shape, bench.library());
                const auto original = manifestOf (bench.library());
                bench.pointAt (bench.library());

                Row row;
                const auto cpTarget = driveB.getChildFile ("cp -a");
                for (int round = 1; round <= rounds; ++round)
                {
                    // cp -a, then the move (from drive A to drive B), then mv back.
                    const auto cp = runShell ("cp -a " + quoted (bench.library()) + " " + quoted (cpTarget));
                    runShell ("rm -rf " + quoted (cpTarget));
                    const auto cpHeap = runShell (heapCp + " -a " + quoted (bench.library()) + " " + quoted (cpTarget));
                    runShell ("rm -rf " + quoted (cpTarget));

                    const auto move = bench.move();
                    if (move.problem.isNotEmpty())
                    {
                        notes.add (juce::String (shape.label) + ", round " + juce::String (round) + ": the move failed: " + move.problem);
                        status = 1;
                        row.datesOk = false;
                        break;
                    }
                    const auto differs = compare (original, bench.destination());
                    if (differs.isNotEmpty())
                    {
                        notes.add (juce::String (shape.label) + ", round " + juce::String (round) + ": after the move " + differs);
                        row.datesOk = false;
                        status = 1;
                    }

                    const auto mv = runShell ("mv " + quoted (bench.destination()) + " " + quoted (bench.library()));
                    runShell ("rm -rf " + quoted (bench.made()));
                    if (const auto restored = compare (original, bench.library()); restored.isNotEmpty())
                        fatal ("mv did not put the library back as it was: " + restored);
                    bench.pointAt (bench.library());

                    const auto halfBytes = (juce::int64) fileCount * shape.bytesEach / 2;
                    const auto stop = bench.stoppedMove (original, [&] (juce::int64 files, juce::int64 bytes)
                    {
                        return shape.folders == 1 ? bytes >= halfBytes : files >= fileCount / 2;
                    });
                    if (stop.problem.isNotEmpty())
                    {
                        notes.add (juce::String (shape.label) + ", round " + juce::String (round) + ": the stopped move: " + stop.problem);
                        row.stopOk = false;
                        status = 1;
                    }

                    std::printf ("  round %d: cp -a %.0f ms, cp -a* %.0f ms, move %.0f ms (end %.0f ms), mv back %.0f ms, "
                                 "stop after %lld files / %.0f MiB: %.0f ms (job gone %.0f ms)\n",
                                 round, cp, cpHeap, move.ms, move.endMs, mv, (long long) stop.filesAtStop, (double) stop.bytesAtStop / 1048576.0,
                                 stop.ms, stop.goneMs);
                    std::fflush (stdout);

                    row.cp = best (row.cp, cp);
                    row.cpHeap = best (row.cpHeap, cpHeap);
                    if (row.move == 0 || move.ms < row.move)
                    {
                        row.move = move.ms;
                        row.end = move.endMs;
                        row.ticks = move.progressTicks;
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
                bench.library().deleteRecursively();
            }
            pm.removeListener (&listener);
        }

        std::printf ("\n%-12s %7s %7s %9s %9s %8s %6s %6s %7s %6s %7s %9s %6s\n", "data set", "files", "MiB", "cp -a ms", "cp -a* ms",
                     "move ms", "ratio", "ratio*", "end ms", "dates", "stop ms", "stopped", "whole");
        for (const auto& [shape, row] : rows)
        {
            const auto files = shape->folders * shape->filesPerFolder;
            const auto mib = (double) files * (double) shape->bytesEach / 1048576.0;
            const auto stoppedAt = shape->folders == 1 ? juce::String ((double) row.bytesAtStop / 1048576.0, 0) + " MiB"
                                                       : juce::String (row.filesAtStop) + " f";
            std::printf ("%-12s %7d %7.1f %9.0f %9.0f %8.0f %6.2f %6.2f %7.0f %6s %7.0f %9s %6s\n", shape->label, files, mib, row.cp,
                         row.cpHeap, row.move, row.cp > 0 ? row.move / row.cp : 0.0, row.cpHeap > 0 ? row.move / row.cpHeap : 0.0, row.end,
                         row.datesOk ? "OK" : "FAIL", row.stop, stoppedAt.toRawUTF8(), row.stopOk ? "OK" : "FAIL");
        }
        std::printf ("(best of %d rounds; ratio = move / cp -a, aim: at most 1.20; cp -a*: cp -a keeping its buffer, ratio* = move / cp -a*;\n"
                     " end: of the move, after every file was in place (the source removed, the new folder stored);\n"
                     " dates: every file's and folder's mtime (ns), mode and size as before (of the top content folders, Presets and\n"
                     " Samples, the date aside: the manager's write probe re-dates them); stop: the worst, aim: under 1000 ms;\n"
                     " whole: after the stop the library is whole at the source and nothing is left on the destination drive)\n",
                     rounds);
        for (const auto& [shape, row] : rows)
        {
            if (row.move > 1.2 * row.cp)
                std::printf ("%s: the move takes %.2f times as long as cp -a (aim: at most 1.20)\n", shape->label, row.move / row.cp);
            if (row.stop > 1000)
                std::printf ("%s: the stop took %.0f ms (aim: under 1000 ms)\n", shape->label, row.stop);
        }
        for (const auto& note : notes)
            std::printf ("FAIL: %s\n", note.toRawUTF8());
        return status;
    }

    //==========================================================================
    /** Runs this program again in a user and mount namespace of its own. */
    int reRunInNamespace (char** argv)
    {
        if (std::system ("unshare -rm true >/dev/null 2>&1") != 0)
        {
            std::fprintf (stderr, "bench_move: cannot make a user and mount namespace here (unshare -rm): no tmpfs drives of its own, "
                                  "nothing measured\n");
            return 2;
        }
        ::setenv (insideVariable, "1", 1);
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
        std::vector<char*> args { (char*) "unshare", (char*) "-rm", (char*) self.c_str() };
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

    // The program's own folders beside the drives; the two drives are the
    // content drives.
    for (auto v : { "HALVANE_APPDATA", "HALVANE_PUBLIC_DOCUMENTS", "HALVANE_PROGRAM_DATA" })
        ::setenv (v, root.getChildFile (v).getFullPathName().toRawUTF8(), 1);
    ::setenv ("HALVANE_DRIVES", (driveA.getFullPathName() + ":" + driveB.getFullPathName()).toRawUTF8(), 1);
    juce::MessageManager::getInstance();
    platform::dataFolder().createDirectory();

    const auto status = runBench (args.contains ("--quick"), option ("--only"), rounds > 0 ? rounds : 3, driveA, driveB);

    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    removeDrives();
    return status;
}
