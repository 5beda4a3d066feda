#include "Platform.h"
#include "PlatformInternal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform
{
    namespace
    {
        using Outcome = CopyResult::Outcome;
        using Problem = CopyResult::Problem;
        using Side = CopyResult::Side;

        /** The longest name moveFileWhole copies a file into: its prefix, a
            process id (up to 7 digits) and a count (up to 10). */
        constexpr juce::int64 longestMoveTemporaryName = 16 + 7 + 1 + 10;

        juce::String reason (int error)
        {
            char buffer[256] {};
            return juce::String::fromUTF8 (::strerror_r (error, buffer, sizeof (buffer)));
        }

        /** The kind of problem an error number is, on that side. */
        Problem problemOf (int error, Side side)
        {
            switch (error)
            {
                case ENOSPC:
                case EDQUOT:  return Problem::noSpace;
                case EACCES:
                case EPERM:   return Problem::noPermission;
                case EROFS:   return side == Side::destination ? Problem::noPermission : Problem::other;
                // What the drive written to could not store; a read of the
                // source that fails is the source's own problem.
                case EIO:     return side == Side::destination ? Problem::writeFailed : Problem::other;
                default:      return Problem::other;
            }
        }

        /** The folder a path names an entry of. */
        std::string folderOf (const std::string& path)
        {
            const auto slash = path.find_last_of ('/');
            if (slash == std::string::npos)
                return path;
            return slash == 0 ? std::string ("/") : path.substr (0, slash);
        }

        /** A descriptor closed when it goes. */
        struct Descriptor
        {
            explicit Descriptor (int d = -1) noexcept : fd (d) {}
            ~Descriptor()   { reset(); }
            Descriptor (const Descriptor&) = delete;
            Descriptor& operator= (const Descriptor&) = delete;

            void reset() noexcept
            {
                if (fd >= 0)
                    ::close (std::exchange (fd, -1));
            }
            int release() noexcept   { return std::exchange (fd, -1); }

            int fd;
        };

        /** The last part of a path (the name an entry has in its folder). */
        std::string nameOf (const std::string& path)
        {
            const auto slash = path.find_last_of ('/');
            return slash == std::string::npos ? path : path.substr (slash + 1);
        }

        /** The folder at path opened, and found on the marked drive: what
            is reached through it stays on that drive whatever its path leads
            to later. Otherwise nothing is open and failure says why (the
            drive went, or the folder cannot be opened). */
        Descriptor openOnDrive (const std::string& path, const DriveMark& drive, CopyResult& failure)
        {
            Descriptor folder (::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const int error = errno;
            if (folder.fd >= 0 && detail::isOpenFolderOnDrive (folder.fd, drive))
                return Descriptor (folder.release());

            failure.outcome = Outcome::failed;
            failure.side = Side::destination;
            failure.path = juce::File (juce::String::fromUTF8 (path.c_str()));
            // A folder that opened elsewhere, or that cannot be opened while
            // the drive is away, is the drive's going; else the folder's own
            // problem.
            if (folder.fd < 0 && ! driveHasGone (drive))
            {
                failure.problem = problemOf (error, Side::destination);
                failure.error = juce::String::fromUTF8 (path.c_str()) + ": " + reason (error);
                return Descriptor();
            }
            failure.problem = Problem::driveGone;
            failure.error = juce::String::fromUTF8 (path.c_str()) + ": not on the drive at " + drive.mountPoint.getFullPathName()
                          + ", which is not there";
            return Descriptor();
        }

        /** rename(2) of from to the entry name of the folder open at dir
            (target: its whole path), as renameFileOver renames. */
        bool renameInto (const std::string& from, int dir, const std::string& name, const std::string& target)
        {
            const bool refused = detail::nameRefusedForTests (target.c_str());
            const bool renamed = ! refused && ::renameat (AT_FDCWD, from.c_str(), dir, name.c_str()) == 0;
            detail::noteFileFailure (renamed ? 0 : refused ? ENAMETOOLONG : errno);
            if (refused)
                errno = ENAMETOOLONG;
            return renamed;
        }

        /** The permission bits a copy keeps: neither set-user nor set-group id. */
        constexpr mode_t keptModeBits = 01777;

        using detail::listEntries;
        using detail::removeEmptyFolder;

        /** One copy of a file or a folder tree. Each folder is opened once and
            everything in it reached from there (the *at calls), so that a
            deep tree costs no more path lookups than a flat one. */
        class Copier
        {
        public:
            explicit Copier (const CopyControl& c) : control (c) {}

            CopyResult result;

            bool copyEntry (int srcDir, const char* srcName, const std::string& srcPath,
                            int dstDir, const char* dstName, const std::string& dstPath)
            {
                struct stat st {};
                if (::fstatat (srcDir, srcName, &st, 0) != 0)
                {
                    // A link to nothing, or to a link that leads round to itself.
                    const int error = errno;
                    struct stat link {};
                    if ((error == ENOENT || error == ENOTDIR || error == ELOOP)
                        && ::fstatat (srcDir, srcName, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK (link.st_mode))
                        return fail (Side::source, Problem::danglingLink, srcPath, "a symbolic link that leads nowhere");
                    // (A folder on the way that may not be searched is named.)
                    return fail (Side::source, srcPath, error, folderOf (srcPath));
                }

                if (S_ISDIR (st.st_mode))
                    return copyFolder (srcDir, srcName, srcPath, st, dstDir, dstName, dstPath);
                return copyFile (srcDir, srcName, srcPath, st, dstDir, dstName, dstPath);
            }

        private:
            bool stopNow()
            {
                if (! control.shouldStop || ! control.shouldStop())
                    return false;
                result.outcome = Outcome::stopped;
                return true;
            }

            /** Fails for an error number on that side: path is named in the
                error, concerns (path when empty) is the path the problem
                concerns (for a file that may not be made, its folder). */
            bool fail (Side side, const std::string& path, int error, const std::string& concerns = {})
            {
                fail (side, problemOf (error, side), path, reason (error), concerns);
                result.systemError = error;
                return false;
            }

            bool fail (Side side, Problem problem, const std::string& path, const juce::String& why,
                       const std::string& concerns = {})
            {
                result.outcome = Outcome::failed;
                result.error = juce::String::fromUTF8 (path.c_str()) + ": " + why;
                result.problem = problem;
                result.side = side;
                result.systemError = 0;
                result.path = juce::File (juce::String::fromUTF8 ((concerns.empty() ? path : concerns).c_str()));
                return false;
            }

            void noteMade (const std::string& path)
            {
                if (control.made)
                    control.made (juce::File (juce::String::fromUTF8 (path.c_str())));
            }

            bool copyFile (int srcDir, const char* srcName, const std::string& srcPath, const struct stat& st,
                           int dstDir, const char* dstName, const std::string& dstPath)
            {
                if (stopNow())
                    return false;

                // Opened as any reader would (a pipe waits for its writer).
                Descriptor in (::openat (srcDir, srcName, O_RDONLY | O_CLOEXEC | O_NOCTTY));
                if (in.fd < 0)
                    return fail (Side::source, srcPath, errno);

                // What stands at the target goes first, a link itself rather
                // than what it leads to; a folder stays and stops the copy.
                struct stat there {};
                if (::fstatat (dstDir, dstName, &there, AT_SYMLINK_NOFOLLOW) == 0)
                {
                    if (S_ISDIR (there.st_mode))
                        return fail (Side::destination, Problem::other, dstPath, "a folder of that name is in the way");
                    if (::unlinkat (dstDir, dstName, 0) != 0)
                        return fail (Side::destination, dstPath, errno, folderOf (dstPath));
                }

                Descriptor out (::openat (dstDir, dstName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
                if (out.fd < 0)
                    return fail (Side::destination, dstPath, errno, folderOf (dstPath));
                noteMade (dstPath);

                bool ok = copyData (in.fd, out.fd, srcPath, dstPath);
                if (ok && ::fchmod (out.fd, st.st_mode & keptModeBits) != 0)
                    ok = fail (Side::destination, dstPath, errno);

                const struct timespec times[2] = { st.st_atim, st.st_mtim };
                if (ok && ::futimens (out.fd, times) != 0)
                    ok = fail (Side::destination, dstPath, errno);
                // (A drive that could not store what was written may say so here.)
                if (ok && ::close (out.release()) != 0)
                    ok = fail (Side::destination, dstPath, errno);

                if (! ok)
                {
                    out.reset();
                    ::unlinkat (dstDir, dstName, 0);
                    return false;
                }

                ++result.files;
                if (control.fileCopied)
                    control.fileCopied (juce::File (juce::String::fromUTF8 (dstPath.c_str())));
                return true;
            }

            /** Copies to the end of the input, a block at a time, with a look
                at the stop before each: in the kernel where it can (within one
                file system, else from a file that can be mapped), else through
                a buffer. */
            bool copyData (int in, int out, const std::string& srcPath, const std::string& dstPath)
            {
                bool any = false;
                off_t written = 0;
                for (;;)
                {
                    if (stopNow())
                        return false;

                    // One block, by the first way that works for these files.
                    ssize_t n = -1;
                    for (;;)
                    {
                        if (rangeWorks)
                        {
                            n = ::copy_file_range (in, nullptr, out, nullptr, (size_t) copyBlockSize, 0);
                            if (n < 0 && ! any && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF))
                            {
                                rangeWorks = false;
                                continue;
                            }
                        }
                        else if (sendfileWorks)
                        {
                            n = ::sendfile (out, in, nullptr, (size_t) copyBlockSize);
                            if (n < 0 && ! any && (errno == EINVAL || errno == ENOSYS))
                            {
                                sendfileWorks = false;
                                continue;
                            }
                        }
                        else
                        {
                            n = readWriteBlock (in, out);
                            if (n == -2)
                                return fail (Side::destination, dstPath, errno);
                        }
                        break;
                    }

                    if (n < 0)
                    {
                        const int error = errno;
                        if (error == EINTR)
                            continue;
                        // An input/output error in the kernel's copy is the
                        // source's when it cannot be read there, else the
                        // drive's that is written to.
                        if (error == EIO && ! sourceReadable (in, written))
                            return fail (Side::source, srcPath, error);
                        return fail (Side::destination, dstPath, error);
                    }
                    if (n == 0)
                        return true;
                    any = true;

                    // The drive gets these bytes now rather than minutes
                    // later: the sync after the copy waits for little, and
                    // a drive that cannot take them says so at once.
                    if (control.startWriteBack
                        && ::sync_file_range (out, written, (off_t) n, SYNC_FILE_RANGE_WRITE) != 0
                        && errno != EINVAL && errno != ESPIPE && errno != ENOSYS)
                        return fail (Side::destination, dstPath, errno);
                    written += (off_t) n;
                }
            }

            /** True when the source can be read at that offset (a byte of it). */
            static bool sourceReadable (int in, off_t at)
            {
                char byte = 0;
                return ::pread (in, &byte, 1, at) >= 0;
            }

            /** One block through the buffer: the bytes copied, 0 at the end,
                -1 when the read failed, -2 when the write did. */
            ssize_t readWriteBlock (int in, int out)
            {
                buffer.resize (1 << 20);
                ssize_t total = 0;
                while (total < copyBlockSize)
                {
                    const ssize_t n = ::read (in, buffer.data(), buffer.size());
                    if (n < 0)
                    {
                        if (errno == EINTR)
                            continue;
                        return total > 0 ? total : -1;
                    }
                    if (n == 0)
                        break;
                    for (ssize_t done = 0; done < n;)
                    {
                        const ssize_t w = ::write (out, buffer.data() + done, (size_t) (n - done));
                        if (w < 0 && errno == EINTR)
                            continue;
                        if (w <= 0)
                        {
                            if (w == 0)
                                errno = ENOSPC;
                            return -2;
                        }
                        done += w;
                    }
                    total += n;
                }
                return total;
            }

            bool copyFolder (int srcDir, const char* srcName, const std::string& srcPath, const struct stat& st,
                             int dstDir, const char* dstName, const std::string& dstPath)
            {
                // A link that leads back up would copy the tree into itself for ever.
                const FileIdentity identity { (std::uint64_t) st.st_dev, (std::uint64_t) st.st_ino };
                for (const auto& above : ancestors)
                    if (above == identity)
                        return fail (Side::source, Problem::linkLoop, srcPath, "a symbolic link that leads back to a folder it lies in");

                Descriptor src (::openat (srcDir, srcName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (src.fd < 0)
                    return fail (Side::source, srcPath, errno);

                // Made private until its content is in, then given the source's bits.
                bool madeHere = false;
                if (::mkdirat (dstDir, dstName, 0700) == 0)
                {
                    madeHere = true;
                    noteMade (dstPath);
                }
                else if (errno == EEXIST)
                {
                    struct stat there {};
                    if (::fstatat (dstDir, dstName, &there, 0) != 0 || ! S_ISDIR (there.st_mode))
                        return fail (Side::destination, Problem::other, dstPath, "a file of that name is in the way");
                }
                else
                {
                    return fail (Side::destination, dstPath, errno, folderOf (dstPath));
                }

                Descriptor dst (::openat (dstDir, dstName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (dst.fd < 0)
                    return fail (Side::destination, dstPath, errno);

                // The folder's times as its listing had them: a write check in
                // the folder gives it others for a moment, never while it is listed.
                std::vector<std::pair<std::string, unsigned char>> entries;
                struct stat listed {};
                if (! listEntries (src.fd, entries, &listed))
                    return fail (Side::source, srcPath, errno);

                ancestors.push_back (identity);
                bool ok = true;
                for (const auto& [name, type] : entries)
                    if (! (ok = copyEntry (src.fd, name.c_str(), srcPath + "/" + name, dst.fd, name.c_str(), dstPath + "/" + name)))
                        break;
                ancestors.pop_back();

                if (ok && madeHere)
                {
                    // (Never between a write check's look at the folder's times and their return.)
                    const detail::FolderListingLock dating (dst.fd);
                    const struct timespec times[2] = { listed.st_atim, listed.st_mtim };
                    if (::fchmod (dst.fd, st.st_mode & keptModeBits) != 0 || ::futimens (dst.fd, times) != 0)
                        return fail (Side::destination, dstPath, errno);
                }
                return ok;
            }

            const CopyControl& control;
            std::vector<FileIdentity> ancestors;
            std::vector<char> buffer;
            bool rangeWorks = true, sendfileWorks = true;
        };

        /** Removes everything in the folder open at dir, each entry reached
            from its folder (the *at calls) and a link removed itself, never
            followed; goes on past what cannot be removed. The first failure's
            error goes to firstError (also one inside a folder that went in
            the end: whether anything stayed, the folder's own removal tells). */
        void removeEntries (int dir, int& firstError)
        {
            const auto failed = [&firstError] (int error)
            {
                if (firstError == 0)
                    firstError = error;
            };

            std::vector<std::pair<std::string, unsigned char>> entries;
            if (! listEntries (dir, entries))
                failed (errno);

            for (const auto& [name, type] : entries)
            {
                // What the listing says is no folder goes at once (one call);
                // a folder, or an entry of a kind not told, is opened as a
                // folder, never through a link.
                if (type != DT_DIR && type != DT_UNKNOWN)
                {
                    if (::unlinkat (dir, name.c_str(), 0) == 0 || errno == ENOENT)
                        continue;
                    if (errno != EISDIR)
                    {
                        failed (errno);
                        continue;
                    }
                }

                const int sub = ::openat (dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0)
                {
                    // No folder after all (a link, a file): removed itself. A
                    // folder that may not be read goes if it is empty.
                    const int error = errno;
                    const bool folder = error != ENOTDIR && error != ELOOP;
                    if (error == ENOENT || (folder ? removeEmptyFolder (dir, name.c_str()) : ::unlinkat (dir, name.c_str(), 0)) == 0
                        || errno == ENOENT)
                        continue;
                    failed (folder ? error : errno);
                    continue;
                }
                removeEntries (sub, firstError);
                ::close (sub);
                if (removeEmptyFolder (dir, name.c_str()) != 0 && errno != ENOENT)
                    failed (errno);
            }
        }

        /** True when a copy that kept source's modification time may have
            been given copy's: the same, or up to a grain later where the
            drive of the copy keeps coarser times (vfat: 2 s, rounded down; a
            drive that keeps whole seconds; or tenths, hundredths ... of
            one). The grain is read off the copy's own time: 2 s without
            nanoseconds, else the largest power of ten they are a multiple of. */
        bool sameTimeAsCopy (const timespec& source, const timespec& copy)
        {
            constexpr long long second = 1000000000LL;
            const auto seconds = (long long) source.tv_sec - (long long) copy.tv_sec;
            if (seconds < 0 || seconds > 2)
                return false;
            long long grain = 2 * second;
            if (copy.tv_nsec != 0)
                for (grain = 1; copy.tv_nsec % (grain * 10) == 0;)
                    grain *= 10;
            const auto later = seconds * second + ((long long) source.tv_nsec - (long long) copy.tv_nsec);
            return later >= 0 && later < grain;
        }

        /** True when the entry name in the folder open at dir (followed, as
            a copy follows it) is still what a copy that kept its date made
            into copy (stat of the counterpart): the same size and time. A
            link that leads to a folder, with a folder there, is what was
            copied too: it goes itself, and what it leads to is never touched. */
        bool stillWhatWasCopied (int dir, const char* name, const struct stat& copy)
        {
            struct stat st {};
            if (::fstatat (dir, name, &st, 0) != 0)
                return false;
            if (S_ISDIR (st.st_mode) || S_ISDIR (copy.st_mode))
                return S_ISDIR (st.st_mode) && S_ISDIR (copy.st_mode);
            return st.st_size == copy.st_size && sameTimeAsCopy (st.st_mtim, copy.st_mtim);
        }

        /** removeWhereCounterpart below its top folder. */
        class CounterpartRemover
        {
        public:
            explicit CounterpartRemover (const RemoveControl& c) : control (c) {}

            RemoveResult result;

            bool stopNow()
            {
                if (! control.shouldStop || ! control.shouldStop())
                    return false;
                result.outcome = RemoveResult::Outcome::stopped;
                return true;
            }

            void keep (const std::string& path, const char* why)
            {
                ++result.keptEntries;
                if (control.kept)
                    control.kept (juce::File (juce::String::fromUTF8 (path.c_str())), why);
            }

            void failed (const std::string& path, int error)
            {
                if (result.error.isEmpty())
                    result.error = juce::String::fromUTF8 (path.c_str()) + ": " + reason (error);
            }

            void fileGone()
            {
                ++result.files;
                if (control.fileRemoved)
                    control.fileRemoved();
            }

            /** The entries of the folder open at dir (at path) whose counterparts
                stand in the folder open at other (-1: there is none). False once
                stopped. */
            bool removeIn (int dir, const std::string& path, int other)
            {
                std::vector<std::pair<std::string, unsigned char>> entries;
                if (! listEntries (dir, entries))
                    failed (path, errno);

                for (const auto& [name, listedType] : entries)
                {
                    if (stopNow())
                        return false;

                    const auto entryPath = path + "/" + name;
                    struct stat there {};
                    const bool hasCounterpart = other >= 0 && ::fstatat (other, name.c_str(), &there, 0) == 0;

                    bool isFolder = listedType == DT_DIR;
                    if (listedType == DT_UNKNOWN)
                    {
                        struct stat st {};
                        if (::fstatat (dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                        {
                            if (errno != ENOENT)
                                failed (entryPath, errno);
                            continue;
                        }
                        isFolder = S_ISDIR (st.st_mode);
                    }

                    if (! isFolder)
                    {
                        if (! hasCounterpart)
                        {
                            keep (entryPath, "it is not at the new place");
                            continue;
                        }
                        if (control.onlyWhereSame && ! stillWhatWasCopied (dir, name.c_str(), there))
                        {
                            keep (entryPath, RemoveControl::changedReason);
                            continue;
                        }
                        if (::unlinkat (dir, name.c_str(), 0) == 0)
                            fileGone();
                        else if (errno == EISDIR)
                            keep (entryPath, "it became a folder");
                        else if (errno != ENOENT)
                            failed (entryPath, errno);
                        continue;
                    }

                    if (! hasCounterpart || ! S_ISDIR (there.st_mode))
                    {
                        keep (entryPath, hasCounterpart ? "a file stands at its new place" : "it is not at the new place");
                        continue;
                    }

                    // Never through a link: one that took the folder's place
                    // meanwhile goes itself.
                    Descriptor sub (::openat (dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    if (sub.fd < 0)
                    {
                        const int error = errno;
                        if (error == ENOTDIR || error == ELOOP)
                        {
                            if (::unlinkat (dir, name.c_str(), 0) == 0)
                                fileGone();
                            else if (errno != ENOENT)
                                failed (entryPath, errno);
                        }
                        else if (error != ENOENT)
                        {
                            failed (entryPath, error);
                        }
                        continue;
                    }

                    Descriptor subOther (::openat (other, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    if (! removeIn (sub.fd, entryPath, subOther.fd))
                        return false;
                    sub.reset();

                    // A folder that kept something stays (what it kept was said).
                    if (removeEmptyFolder (dir, name.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
                        failed (entryPath, errno);
                }
                return true;
            }

        private:
            const RemoveControl& control;
        };

        /** measureTree below its top folder. */
        class TreeMeasurer
        {
        public:
            TreeMeasurer (const DriveLayout& d, const MeasureControl& c) : drive (d), control (c) {}

            TreeMeasure result;
            std::vector<FileIdentity> ancestors;

            /** The entries of the folder open at dir, and the folder as the
                drive stores it with them (blocksBytes: what it takes here;
                the top one stands there already, so only its growth beyond
                a unit counts); throughLink: it was reached through a link to
                a folder, so its entries count as room only. False once
                stopped. */
            bool measureIn (int dir, bool throughLink, juce::int64 blocksBytes, bool top)
            {
                std::vector<std::pair<std::string, unsigned char>> entries;
                listEntries (dir, entries);   // what could be listed counts

                std::vector<std::string_view> names;
                names.reserve (entries.size());
                for (const auto& entry : entries)
                    names.push_back (entry.first);
                const auto temporary = control.filesUnderTemporaryNames ? longestMoveTemporaryName : 0;
                result.room += top ? folderRoomOnDrive (names, 0, drive, temporary) - folderRoomOnDrive ({}, 0, drive)
                                   : folderRoomOnDrive (names, blocksBytes, drive, temporary);

                for (const auto& [name, listedType] : entries)
                {
                    if (control.shouldStop && control.shouldStop())
                    {
                        result.stopped = true;
                        return false;
                    }

                    // As the copy sees it: a link as what it leads to.
                    struct stat st {};
                    const bool reached = ::fstatat (dir, name.c_str(), &st, 0) == 0;
                    if (! reached || ! S_ISDIR (st.st_mode))
                    {
                        if (! throughLink && (! control.counts || control.counts (juce::String::fromUTF8 (name.c_str()))))
                        {
                            ++result.files;
                            result.bytes += reached ? (juce::int64) st.st_size : 0;
                        }
                        if (reached)
                            result.room += control.filesRenamed ? 0 : fileRoomOnDrive ((juce::int64) st.st_size, drive);
                        continue;
                    }

                    // The copy refuses a link that leads back to a folder it lies in.
                    const FileIdentity identity { (std::uint64_t) st.st_dev, (std::uint64_t) st.st_ino };
                    if (std::find (ancestors.begin(), ancestors.end(), identity) != ancestors.end())
                        continue;

                    bool isLink = listedType == DT_LNK;
                    if (listedType == DT_UNKNOWN)
                    {
                        struct stat own {};
                        isLink = ::fstatat (dir, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK (own.st_mode);
                    }

                    Descriptor sub (::openat (dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    if (sub.fd < 0)
                    {
                        // May not be read: the copy makes it empty.
                        result.room += folderRoomOnDrive ({}, (juce::int64) st.st_blocks * 512, drive);
                        continue;
                    }

                    ancestors.push_back (identity);
                    const bool goOn = measureIn (sub.fd, throughLink || isLink, (juce::int64) st.st_blocks * 512, false);
                    ancestors.pop_back();
                    if (! goOn)
                        return false;
                }
                return true;
            }

        private:
            const DriveLayout drive;
            const MeasureControl& control;
        };
    }

    //==========================================================================
    CopyResult copyKeepingDates (const juce::File& source, const juce::File& target, const CopyControl& control)
    {
        Copier copier (control);
        const std::string from (source.getFullPathName().toRawUTF8());
        const std::string to (target.getFullPathName().toRawUTF8());
        if (from.empty() || to.empty())
        {
            copier.result.outcome = Outcome::failed;
            copier.result.error = "no file to copy";
            copier.result.problem = Problem::other;
        }
        else if (control.destinationDrive)
        {
            // Made through a handle of its folder found on the drive.
            if (Descriptor folder = openOnDrive (folderOf (to), *control.destinationDrive, copier.result); folder.fd >= 0)
            {
                const auto name = nameOf (to);
                copier.copyEntry (AT_FDCWD, from.c_str(), from, folder.fd, name.c_str(), to);
            }
        }
        else
        {
            copier.copyEntry (AT_FDCWD, from.c_str(), from, AT_FDCWD, to.c_str(), to);
        }
        return copier.result;
    }

    namespace
    {
        /** What a move says of a source it cannot look at (st is what lstat
            found otherwise). */
        std::optional<CopyResult> lookAtSource (const juce::File& source, const std::string& from, struct stat& st)
        {
            if (! from.empty() && ::lstat (from.c_str(), &st) == 0)
                return std::nullopt;
            const int error = from.empty() ? ENOENT : errno;
            return CopyResult { CopyResult::Outcome::failed, source.getFullPathName() + ": " + reason (error), 0,
                                problemOf (error, CopyResult::Side::source), CopyResult::Side::source, source };
        }
    }

    CopyResult moveKeepingDates (const juce::File& source, const juce::File& target, const CopyControl& control)
    {
        const std::string from (source.getFullPathName().toRawUTF8());
        struct stat st {};
        if (auto missing = lookAtSource (source, from, st))
            return *missing;

        if (control.destinationDrive)
        {
            // Renamed only into a folder found on the drive.
            const std::string to (target.getFullPathName().toRawUTF8());
            CopyResult gone;
            Descriptor folder = openOnDrive (folderOf (to), *control.destinationDrive, gone);
            if (folder.fd < 0)
                return gone;
            if (renameInto (from, folder.fd, nameOf (to), to))
            {
                CopyResult renamed;
                renamed.files = S_ISDIR (st.st_mode) ? 0 : 1;
                return renamed;
            }
        }
        else if (renameFileOver (source, target))
        {
            CopyResult renamed;
            renamed.files = S_ISDIR (st.st_mode) ? 0 : 1;
            return renamed;
        }

        // Another file system: what the copy makes is known, so that a copy
        // that does not end leaves nothing behind.
        std::vector<juce::File> made;
        CopyControl counted = control;
        counted.made = [&made, &control] (const juce::File& f)
        {
            made.push_back (f);
            if (control.made)
                control.made (f);
        };

        auto result = copyKeepingDates (source, target, counted);
        if (! result.ok())
        {
            removeMade (made);
            return result;
        }

        const bool removed = S_ISDIR (st.st_mode) ? removeTree (source) : ::unlink (from.c_str()) == 0;
        if (! removed)
        {
            const int error = errno;
            // A file that would not go stays where it was, and its copy goes;
            // of a folder that went in part, the copy keeps what went.
            if (! S_ISDIR (st.st_mode))
                removeMade (made);
            return { Outcome::failed, source.getFullPathName() + ": could not be removed after the copy: " + reason (error), result.files,
                     problemOf (error, Side::source), Side::source, source };
        }
        return result;
    }

    namespace
    {
        constexpr const char* moveTemporaryPrefix = ".halvane-moving-";
        static_assert (std::char_traits<char>::length (moveTemporaryPrefix) + 7 + 1 + 10 == longestMoveTemporaryName);

        /** A name no other copy of this process takes; one a killed process
            left under the same name is replaced. */
        juce::String moveTemporaryName()
        {
            static std::atomic<unsigned> counter { 0 };
            return moveTemporaryPrefix + juce::String ((int) ::getpid()) + "-" + juce::String (++counter);
        }
    }

    bool isMoveTemporary (const juce::File& file)
    {
        return file.getFileName().startsWith (moveTemporaryPrefix);
    }

    namespace
    {
        /** moveFileWhole of a file that must land on control's drive: its
            folder is opened and found on the drive once, and the rename, the
            copy into the temporary file and its rename into place all go
            through that handle. */
        CopyResult moveFileWholeOnDrive (const juce::File& source, const std::string& from, const juce::File& target,
                                         const CopyControl& control)
        {
            const std::string to (target.getFullPathName().toRawUTF8());
            const auto name = nameOf (to);
            CopyResult result;
            Descriptor folder = openOnDrive (folderOf (to), *control.destinationDrive, result);
            if (folder.fd < 0)
                return result;

            if (renameInto (from, folder.fd, name, to))
            {
                result.files = 1;
                return result;
            }

            // Another file system: the copy gets its name only once it is whole.
            const std::string temporary (moveTemporaryName().toRawUTF8());
            const auto temporaryPath = folderOf (to) + "/" + temporary;
            Copier copier (control);
            if (! copier.copyEntry (AT_FDCWD, from.c_str(), from, folder.fd, temporary.c_str(), temporaryPath))
                return copier.result;   // (the copy removed what it wrote)

            const bool refused = detail::nameRefusedForTests (to.c_str());
            if (refused || ::renameat (folder.fd, temporary.c_str(), folder.fd, name.c_str()) != 0)
            {
                const int error = refused ? ENAMETOOLONG : errno;
                detail::noteFileFailure (error);
                ::unlinkat (folder.fd, temporary.c_str(), 0);
                return { Outcome::failed, target.getFullPathName() + ": " + reason (error), 0, problemOf (error, Side::destination),
                         Side::destination, target.getParentDirectory(), error };
            }

            if (control.keepSource)
            {
                copier.result.sourceKept = true;
                return copier.result;
            }
            if (::unlink (from.c_str()) != 0)
            {
                const int error = errno;
                ::unlinkat (folder.fd, name.c_str(), 0);
                return { Outcome::failed, source.getFullPathName() + ": could not be removed after the copy: " + reason (error), 0,
                         problemOf (error, Side::source), Side::source, source };
            }
            return copier.result;
        }
    }

    CopyResult makeFolderOnDrive (const juce::File& folder, const DriveMark& drive)
    {
        detail::noteFileFailure (0);
        CopyResult result;
        const std::string path (folder.getFullPathName().toRawUTF8());
        if (path.empty() || path[0] != '/' || ! drive.isValid())
            return { Outcome::failed, folder.getFullPathName() + ": no folder on a known drive", 0, Problem::other, Side::destination, folder };

        // The missing parts, from the nearest folder that stands.
        std::vector<std::string> missing;
        auto standing = path;
        for (struct stat st {}; ::stat (standing.c_str(), &st) != 0;)
        {
            if (errno != ENOENT || standing == "/")
                break;
            missing.push_back (nameOf (standing));
            standing = folderOf (standing);
        }

        Descriptor at = openOnDrive (standing, drive, result);
        if (at.fd < 0)
            return result;

        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        {
            standing += (standing == "/" ? "" : "/") + *it;
            const bool refused = detail::nameRefusedForTests (standing.c_str());
            if (refused || (::mkdirat (at.fd, it->c_str(), 0777) != 0 && errno != EEXIST))
            {
                const int error = refused ? ENAMETOOLONG : errno;
                detail::noteFileFailure (error);
                return { Outcome::failed, juce::String::fromUTF8 (standing.c_str()) + ": " + reason (error), 0,
                         problemOf (error, Side::destination), Side::destination, juce::File (juce::String::fromUTF8 (folderOf (standing).c_str())) };
            }
            Descriptor next (::openat (at.fd, it->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (next.fd < 0)
            {
                const int error = errno;
                return { Outcome::failed, juce::String::fromUTF8 (standing.c_str()) + ": " + reason (error), 0,
                         problemOf (error, Side::destination), Side::destination, juce::File (juce::String::fromUTF8 (standing.c_str())) };
            }
            at.reset();
            at.fd = next.release();
        }
        return result;
    }

    CopyResult moveFileWhole (const juce::File& source, const juce::File& target, const CopyControl& control)
    {
        const std::string from (source.getFullPathName().toRawUTF8());
        struct stat st {};
        if (auto missing = lookAtSource (source, from, st))
            return *missing;
        if (S_ISDIR (st.st_mode))
            return moveKeepingDates (source, target, control);

        if (control.destinationDrive)
            return moveFileWholeOnDrive (source, from, target, control);

        if (renameFileOver (source, target))
        {
            CopyResult renamed;
            renamed.files = 1;
            return renamed;
        }

        // Another file system: the copy gets its name only once it is whole.
        const auto temporary = target.getSiblingFile (moveTemporaryName());
        auto result = copyKeepingDates (source, temporary, control);
        if (! result.ok())
            return result;   // (the copy removed what it wrote)

        if (! renameFileOver (temporary, target))
        {
            const int error = errno;
            ::unlink (temporary.getFullPathName().toRawUTF8());
            return { Outcome::failed, target.getFullPathName() + ": " + reason (error), 0, problemOf (error, Side::destination),
                     Side::destination, target.getParentDirectory(), error };
        }

        if (control.keepSource)
        {
            result.sourceKept = true;
            return result;
        }
        if (::unlink (from.c_str()) != 0)
        {
            const int error = errno;
            ::unlink (target.getFullPathName().toRawUTF8());
            return { Outcome::failed, source.getFullPathName() + ": could not be removed after the copy: " + reason (error), 0,
                     problemOf (error, Side::source), Side::source, source };
        }
        return result;
    }

    bool removeTree (const juce::File& fileOrFolder)
    {
        const std::string path (fileOrFolder.getFullPathName().toRawUTF8());
        struct stat st {};
        if (path.empty() || ::lstat (path.c_str(), &st) != 0)
            return ! path.empty() && errno == ENOENT;
        if (! S_ISDIR (st.st_mode))
            return ::unlink (path.c_str()) == 0;

        // (A folder that may not be read goes if it is empty.) Whatever
        // failed on the way, the folder gone is all of it gone.
        int firstError = 0;
        if (const int folder = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); folder >= 0)
        {
            removeEntries (folder, firstError);
            ::close (folder);
        }
        else
        {
            firstError = errno;
        }
        if (removeEmptyFolder (AT_FDCWD, path.c_str()) == 0)
            return true;
        errno = firstError != 0 ? firstError : errno;
        return false;
    }

    bool removeMade (const std::vector<juce::File>& made)
    {
        bool all = true;
        for (auto it = made.rbegin(); it != made.rend(); ++it)
        {
            const std::string path (it->getFullPathName().toRawUTF8());
            struct stat st {};
            if (::lstat (path.c_str(), &st) != 0)
                continue;
            const bool gone = S_ISDIR (st.st_mode) ? removeEmptyFolder (AT_FDCWD, path.c_str()) == 0 : ::unlink (path.c_str()) == 0;
            all = all && gone;
        }
        return all;
    }

    bool hasDateOfCopy (const juce::File& source, const juce::File& copy)
    {
        struct stat from {}, to {};
        return ::stat (source.getFullPathName().toRawUTF8(), &from) == 0 && ::stat (copy.getFullPathName().toRawUTF8(), &to) == 0
            && S_ISREG (from.st_mode) && S_ISREG (to.st_mode) && sameTimeAsCopy (from.st_mtim, to.st_mtim);
    }

    RemoveResult removeWhereCounterpart (const juce::File& folder, const juce::File& counterpart, const RemoveControl& control)
    {
        CounterpartRemover remover (control);
        auto& result = remover.result;
        const std::string path (folder.getFullPathName().toRawUTF8());
        const std::string other (counterpart.getFullPathName().toRawUTF8());

        struct stat st {};
        if (path.empty() || ::lstat (path.c_str(), &st) != 0)
        {
            if (path.empty() || errno != ENOENT)
                result = { RemoveResult::Outcome::failed, 0, 0, folder.getFullPathName() + ": " + reason (path.empty() ? ENOENT : errno) };
            return result;
        }

        struct stat there {};
        const bool hasCounterpart = ! other.empty() && ::stat (other.c_str(), &there) == 0;

        if (! S_ISDIR (st.st_mode))
        {
            if (! hasCounterpart)
                remover.keep (path, "it is not at the new place");
            else if (control.onlyWhereSame && ! stillWhatWasCopied (AT_FDCWD, path.c_str(), there))
                remover.keep (path, RemoveControl::changedReason);
            else if (::unlink (path.c_str()) == 0)
                remover.fileGone();
            else
                remover.failed (path, errno);
        }
        else if (! hasCounterpart || ! S_ISDIR (there.st_mode))
        {
            remover.keep (path, hasCounterpart ? "a file stands at its new place" : "it is not at the new place");
        }
        else
        {
            Descriptor dir (::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            Descriptor otherDir (::open (other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (dir.fd < 0)
                remover.failed (path, errno);
            else if (! remover.removeIn (dir.fd, path, otherDir.fd))
                return result;   // stopped
            dir.reset();
            if (removeEmptyFolder (AT_FDCWD, path.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
                remover.failed (path, errno);
        }

        if (result.error.isNotEmpty())
            result.outcome = RemoveResult::Outcome::failed;
        else if (result.keptEntries > 0 || ::lstat (path.c_str(), &st) == 0)
            result.outcome = RemoveResult::Outcome::kept;   // (also what came meanwhile)
        return result;
    }

    namespace
    {
        /** bringWhereMissing below its top folder. */
        class Bringer
        {
        public:
            explicit Bringer (const BringControl& c) : control (c) {}

            BringResult result;

            /** The entries of the folder open at dir (at path) that the folder
                open at into (at intoPath) lacks. False once stopped or failed. */
            bool bringIn (int dir, const std::string& path, int into, const std::string& intoPath)
            {
                std::vector<std::pair<std::string, unsigned char>> entries;
                if (! listEntries (dir, entries))
                    return fail (path, errno);

                for (const auto& [name, listedType] : entries)
                {
                    if (stopNow())
                        return false;
                    // What a copy cut short left is no file of the library.
                    if (name.rfind (moveTemporaryPrefix, 0) == 0)
                        continue;

                    const auto from = path + "/" + name, to = intoPath + "/" + name;
                    struct stat st {};
                    if (::fstatat (dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    {
                        if (errno == ENOENT)
                            continue;
                        return fail (from, errno);
                    }
                    struct stat there {};
                    const bool standing = ::fstatat (into, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
                    if (! standing && errno != ENOENT)
                        return fail (to, errno);

                    if (S_ISDIR (st.st_mode))
                    {
                        if (standing && ! S_ISDIR (there.st_mode))
                            continue;   // a file or a link stands at its place
                        if (! bringFolder (dir, name, from, st, into, to, standing))
                            return false;
                        continue;
                    }

                    if (! S_ISREG (st.st_mode) && ! S_ISLNK (st.st_mode))
                        continue;

                    const bool replacing = standing && S_ISREG (st.st_mode) && S_ISREG (there.st_mode) && control.replaces
                                        && control.replaces (file (from), file (to));
                    if (standing && ! replacing)
                        continue;

                    // One file system: the entry itself goes there.
                    if (renameInto (dir, name.c_str(), into, name.c_str(), replacing))
                    {
                        broughtOne (to);
                        continue;
                    }
                    if (errno == EEXIST)
                        continue;   // something took the place meanwhile: it stays
                    if (errno != EXDEV)
                        return fail (from, errno);

                    if (! copyInto (dir, name, from, into, to, replacing))
                        return false;
                }
                return true;
            }

        private:
            static juce::File file (const std::string& path)   { return juce::File (juce::String::fromUTF8 (path.c_str())); }

            bool stopNow()
            {
                if (! control.shouldStop || ! control.shouldStop())
                    return false;
                result.outcome = BringResult::Outcome::stopped;
                return true;
            }

            bool fail (const std::string& path, int error)
            {
                return fail (path, reason (error), problemOf (error, Side::destination));
            }

            bool fail (const std::string& path, const juce::String& why, Problem problem)
            {
                result.outcome = BringResult::Outcome::failed;
                result.error = juce::String::fromUTF8 (path.c_str()) + ": " + why;
                result.problem = problem;
                return false;
            }

            void broughtOne (const std::string& path)
            {
                ++result.files;
                if (control.brought)
                    control.brought (file (path));
            }

            /** Renamed to its place: over what stands there when replacing,
                else only while nothing does (EEXIST otherwise). */
            static bool renameInto (int fromDir, const char* fromName, int toDir, const char* toName, bool replacing)
            {
                if (replacing)
                    return ::renameat (fromDir, fromName, toDir, toName) == 0;
                if (::renameat2 (fromDir, fromName, toDir, toName, RENAME_NOREPLACE) == 0)
                    return true;
                if (errno != EINVAL && errno != ENOSYS)
                    return false;
                // A file system that cannot be asked so: a last look instead.
                struct stat there {};
                if (::fstatat (toDir, toName, &there, AT_SYMLINK_NOFOLLOW) == 0)
                {
                    errno = EEXIST;
                    return false;
                }
                return ::renameat (fromDir, fromName, toDir, toName) == 0;
            }

            bool bringFolder (int dir, const std::string& name, const std::string& from, const struct stat& st,
                              int into, const std::string& to, bool standing)
            {
                // Made private until its content is in, then given the bits
                // and date of the folder it stands for.
                bool made = false;
                if (! standing)
                {
                    if (::mkdirat (into, name.c_str(), 0700) == 0)
                        made = true;
                    else if (errno != EEXIST)
                        return fail (to, errno);
                }

                Descriptor sub (::openat (dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sub.fd < 0)
                {
                    const int error = errno;
                    return fail (from, reason (error), problemOf (error, Side::source));
                }
                Descriptor subInto (::openat (into, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (subInto.fd < 0)
                {
                    if (errno == ENOTDIR || errno == ELOOP)
                        return true;   // a file or a link took its place meanwhile: it stays
                    return fail (to, errno);
                }

                if (! bringIn (sub.fd, from, subInto.fd, to))
                    return false;

                if (made)
                {
                    const struct timespec times[2] = { st.st_atim, st.st_mtim };
                    if (::fchmod (subInto.fd, st.st_mode & keptModeBits) != 0 || ::futimens (subInto.fd, times) != 0)
                        return fail (to, errno);
                }
                return true;
            }

            /** Another file system: copied beside its place under a name of
                the program's, then given its name once whole. */
            bool copyInto (int dir, const std::string& name, const std::string& from, int into, const std::string& to, bool replacing)
            {
                const std::string temporary = std::string (moveTemporaryPrefix) + "brought";
                const auto temporaryPath = folderOf (to) + "/" + temporary;

                // What a kill left under that name goes first.
                removeAt (into, temporary);
                CopyControl copyControl;
                copyControl.shouldStop = control.shouldStop;
                copyControl.startWriteBack = control.startWriteBack;
                Copier copier (copyControl);
                const bool copied = copier.copyEntry (dir, name.c_str(), from, into, temporary.c_str(), temporaryPath);
                if (! copied)
                {
                    removeAt (into, temporary);
                    if (copier.result.stopped())
                    {
                        result.outcome = BringResult::Outcome::stopped;
                        return false;
                    }
                    // Named as the file it was to become, or the one it was read from.
                    const auto& failed = copier.result;
                    return fail (failed.side == Side::source ? from : to,
                                 failed.error.fromLastOccurrenceOf (": ", false, false), failed.problem);
                }

                if (renameInto (into, temporary.c_str(), into, name.c_str(), replacing))
                {
                    broughtOne (to);
                    return true;
                }
                const int error = errno;
                removeAt (into, temporary);
                if (error == EEXIST)
                    return true;   // something took the place meanwhile: it stays
                return fail (to, error);
            }

            /** Removes an entry of the folder open at dir, a folder with all in it. */
            static void removeAt (int dir, const std::string& name)
            {
                if (::unlinkat (dir, name.c_str(), 0) == 0 || errno == ENOENT)
                    return;
                const int sub = ::openat (dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0)
                    return;
                int ignored = 0;
                removeEntries (sub, ignored);
                ::close (sub);
                ::unlinkat (dir, name.c_str(), AT_REMOVEDIR);
            }

            const BringControl& control;
        };
    }

    BringResult bringWhereMissing (const juce::File& folder, const juce::File& into, const BringControl& control)
    {
        Bringer bringer (control);
        auto& result = bringer.result;
        const std::string path (folder.getFullPathName().toRawUTF8());
        const std::string intoPath (into.getFullPathName().toRawUTF8());
        if (intoPath.empty())
            return { BringResult::Outcome::failed, 0, "no folder to bring files into", Problem::other };

        // A folder itself is never followed through a link.
        Descriptor top (path.empty() ? -1 : ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (top.fd < 0)
        {
            const int error = path.empty() ? ENOENT : errno;
            if (error != ENOENT && error != ENOTDIR && error != ELOOP)
                return { BringResult::Outcome::failed, 0, folder.getFullPathName() + ": " + reason (error), problemOf (error, Side::source) };
            return result;
        }

        if (const auto made = makeFolder (into); made.failed())
            return { BringResult::Outcome::failed, 0, into.getFullPathName() + ": " + made.getErrorMessage(), Problem::other };
        Descriptor target (::open (intoPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (target.fd < 0)
        {
            const int error = errno;
            return { BringResult::Outcome::failed, 0, into.getFullPathName() + ": " + reason (error), problemOf (error, Side::destination) };
        }

        bringer.bringIn (top.fd, path, target.fd, intoPath);
        return result;
    }

    //==========================================================================
    TreeMeasure measureTree (const juce::File& folder, const DriveLayout& drive, const MeasureControl& control)
    {
        TreeMeasurer measurer (drive, control);
        const std::string path (folder.getFullPathName().toRawUTF8());
        if (path.empty())
            return measurer.result;

        Descriptor top (::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (top.fd < 0 || ::fstat (top.fd, &st) != 0)
            return measurer.result;

        measurer.ancestors.push_back ({ (std::uint64_t) st.st_dev, (std::uint64_t) st.st_ino });
        measurer.measureIn (top.fd, false, 0, true);
        return measurer.result;
    }

    juce::int64 roomOfFoldersMade (const juce::File& folder, const std::vector<juce::String>& names, const DriveLayout& drive)
    {
        const auto standing = nearestExistingFolder (folder);
        if (standing == juce::File())
            return 0;

        // Each level that does not stand yet holds the one below it; the
        // lowest holds the names.
        juce::int64 room = 0;
        std::vector<std::string> added;
        for (const auto& name : names)
            added.push_back (name.toStdString());
        for (auto level = folder; level != standing; level = level.getParentDirectory())
        {
            const std::vector<std::string_view> views (added.begin(), added.end());
            room += folderRoomOnDrive (views, 0, drive);
            added = { level.getFileName().toStdString() };
        }

        // The one that stands grows by what it takes with the new entries
        // beyond the blocks it takes now.
        const std::string path (standing.getFullPathName().toRawUTF8());
        Descriptor dir (::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (dir.fd < 0 || ::fstat (dir.fd, &st) != 0)
            return room;
        std::vector<std::pair<std::string, unsigned char>> entries;
        listEntries (dir.fd, entries);
        std::vector<std::string_view> views;
        for (const auto& entry : entries)
            views.push_back (entry.first);
        for (const auto& name : added)
            if (std::find (views.begin(), views.end(), std::string_view (name)) == views.end())
                views.push_back (name);
        return room + std::max<juce::int64> (0, folderRoomOnDrive (views, 0, drive) - (juce::int64) st.st_blocks * 512);
    }

    //==========================================================================
    namespace
    {
        bool isReadOnlyFileSystem (int fd)
        {
            struct statvfs st {};
            return ::fstatvfs (fd, &st) == 0 && (st.f_flag & ST_RDONLY) != 0;
        }
    }

    DriveSync::DriveSync (const juce::File& wanted, const DriveMark& drive)
    {
        folder = nearestExistingFolder (wanted);
        const std::string path (folder.getFullPathName().toRawUTF8());
        if (path.empty())
        {
            failure = { Outcome::failed, wanted.getFullPathName() + ": no folder of it stands", 0, Problem::other, Side::destination, wanted };
            return;
        }

        if (drive.isValid())
        {
            Descriptor opened = openOnDrive (path, drive, failure);
            fd = opened.release();
        }
        else
        {
            fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
            {
                const int error = errno;
                failure = { Outcome::failed, folder.getFullPathName() + ": " + reason (error), 0, problemOf (error, Side::destination),
                            Side::destination, folder, error };
            }
        }
        if (fd >= 0)
            readOnlyAtOpen = isReadOnlyFileSystem (fd);
    }

    DriveSync::~DriveSync()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool DriveSync::turnedReadOnly() const
    {
        return fd >= 0 && ! readOnlyAtOpen && isReadOnlyFileSystem (fd);
    }

    CopyResult DriveSync::sync()
    {
        if (! failure.ok() || fd < 0)
        {
            if (failure.ok())
                failure = { Outcome::failed, folder.getFullPathName() + ": not open", 0, Problem::other, Side::destination, folder };
            return failure;
        }

        // The file system keeps the first error its write-back met since
        // this handle was opened, and tells it once: it is kept here.
        int error = 0;
        while (::syncfs (fd) != 0)
            if ((error = errno) != EINTR)
                break;
        if (error == EINTR)
            error = 0;
        if (error == 0 && turnedReadOnly())
            error = EROFS;

        // A journal that another sync of the drive (anybody's: sync(1), the
        // system's own) found it could not write has been given up, and a
        // sync after that has nothing left to commit and says nothing. The
        // next change there says so: an unnamed file is made, and goes
        // again when closed (nothing any listing sees). Where the file
        // system makes none, or is full now, nothing is learnt from it.
        if (error == 0 && ! readOnlyAtOpen)
        {
            const int probe = ::openat (fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
            if (probe >= 0)
                ::close (probe);
            else if (errno == EROFS || errno == EIO)
                error = errno;
        }
        if (error != 0)
        {
            // Whatever the drive answers (a loop device whose file beneath
            // is full answers "no space"), it did not take what its file
            // system had room for: what was written is not on it.
            failure = { Outcome::failed, folder.getFullPathName() + ": could not be written: "
                                             + (error == EROFS ? juce::String ("its file system turned read-only") : reason (error)),
                        0, Problem::writeFailed, Side::destination, folder, error };
        }
        return failure;
    }

    CopyResult DriveSync::judged (const CopyResult& copy) const
    {
        if (copy.ok() || copy.stopped() || copy.side != Side::destination || copy.problem == Problem::driveGone)
            return copy;
        auto result = copy;
        // A read-only mount of a folder below the drive's (a bind mount)
        // refuses what goes into it while the drive itself takes writes: a
        // matter of rights, not of the drive.
        const bool turned = turnedReadOnly();
        const auto refusedAt = copy.path != juce::File() ? nearestExistingFolder (copy.path) : juce::File();
        const bool readOnlyMountThere = [&refusedAt]
        {
            struct statvfs st {};
            return refusedAt != juce::File() && ::statvfs (refusedAt.getFullPathName().toRawUTF8(), &st) == 0 && (st.f_flag & ST_RDONLY) != 0;
        }();
        const bool refusedSince = ! readOnlyAtOpen && (turned || (copy.systemError == EROFS && ! readOnlyMountThere))
                               && (copy.problem == Problem::noPermission || copy.problem == Problem::other);
        if (copy.problem == Problem::writeFailed || copy.systemError == EIO || refusedSince)
            result.problem = Problem::writeFailed;
        return result;
    }
}
