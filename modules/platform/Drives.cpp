#include "Platform.h"
#include "PlatformInternal.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>
#include <map>
#include <mutex>
#include <numeric>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform
{
    namespace
    {
        /** mountinfo escapes blanks, tabs, newlines and backslashes as \ooo. */
        std::string decodeOctal (const std::string& s)
        {
            std::string out;
            out.reserve (s.size());
            for (size_t i = 0; i < s.size(); ++i)
            {
                if (s[i] == '\\' && i + 3 < s.size()
                    && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7'
                    && s[i + 3] >= '0' && s[i + 3] <= '7')
                {
                    out += (char) (((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
                    i += 3;
                }
                else
                    out += s[i];
            }
            return out;
        }

        /** udev escapes unsafe characters of labels as \xNN. */
        std::string decodeHex (const std::string& s)
        {
            std::string out;
            for (size_t i = 0; i < s.size(); ++i)
            {
                if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x'
                    && std::isxdigit ((unsigned char) s[i + 2]) && std::isxdigit ((unsigned char) s[i + 3]))
                {
                    out += (char) std::strtol (s.substr (i + 2, 2).c_str(), nullptr, 16);
                    i += 3;
                }
                else
                    out += s[i];
            }
            return out;
        }

        bool hasOption (const std::string& options, const char* option)
        {
            std::stringstream ss (options);
            std::string token;
            while (std::getline (ss, token, ','))
                if (token == option)
                    return true;
            return false;
        }

        /** path equals folder or lies beneath it (both absolute, no trailing slash except "/"). */
        bool isAtOrBelow (const std::string& path, const std::string& folder)
        {
            if (folder == "/")
                return ! path.empty() && path[0] == '/';
            return path == folder || (path.size() > folder.size() && path.compare (0, folder.size(), folder) == 0
                                      && path[folder.size()] == '/');
        }

        std::string canonical (const std::string& path)
        {
            char buffer[PATH_MAX];
            if (::realpath (path.c_str(), buffer) != nullptr)
                return buffer;
            return path;
        }

        juce::String labelForDevice (const std::string& device)
        {
            if (device.rfind ("/dev/", 0) == 0)
            {
                const auto wanted = canonical (device);
                if (DIR* dir = ::opendir ("/dev/disk/by-label"))
                {
                    std::string found;
                    while (auto* e = ::readdir (dir))
                    {
                        std::string name = e->d_name;
                        if (name == "." || name == "..")
                            continue;
                        if (canonical ("/dev/disk/by-label/" + name) == wanted)
                        {
                            found = decodeHex (name);
                            break;
                        }
                    }
                    ::closedir (dir);
                    if (! found.empty())
                        return juce::String::fromUTF8 (found.c_str());
                }
            }
            return "Local Disk";
        }

        bool isPseudoOrNetwork (const std::string& fsType)
        {
            static const std::set<std::string> excluded {
                "proc", "sysfs", "tmpfs", "devtmpfs", "devpts", "ramfs", "overlay", "aufs", "squashfs",
                "cgroup", "cgroup2", "autofs", "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph",
                "glusterfs", "afs", "fuse.sshfs", "sshfs", "davfs", "fuse.gvfsd-fuse", "iso9660", "udf"
            };
            return excluded.count (fsType) > 0;
        }

        bool isSystemMountPoint (const std::string& mountPoint)
        {
            for (const char* prefix : { "/proc", "/sys", "/dev", "/run", "/boot", "/efi", "/snap", "/var/lib/docker" })
                if (isAtOrBelow (mountPoint, prefix) && ! isAtOrBelow (mountPoint, "/run/media"))
                    return true;
            return false;
        }

        void fillSpace (Drive& d)
        {
            getVolumeSpace (d.root, d.totalBytes, d.freeBytes);
        }

        std::string readProcMountInfo()
        {
            std::ifstream in ("/proc/self/mountinfo");
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        }

        std::vector<std::string> drivesOverride()
        {
            std::vector<std::string> folders;
            if (auto v = detail::getEnv ("HALVANE_DRIVES"))
            {
                std::stringstream ss (*v);
                std::string item;
                while (std::getline (ss, item, ':'))
                    if (! item.empty())
                        folders.push_back (detail::fileFromPath (item).getFullPathName().toStdString());
            }
            return folders;
        }
    }

    std::vector<MountEntry> parseMountInfo (const std::string& text)
    {
        std::vector<MountEntry> result;
        std::stringstream lines (text);
        std::string line;
        while (std::getline (lines, line))
        {
            std::stringstream fields (line);
            std::vector<std::string> f;
            std::string token;
            while (fields >> token)
                f.push_back (token);

            // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
            size_t dash = 0;
            for (size_t i = 6; i < f.size(); ++i)
                if (f[i] == "-") { dash = i; break; }
            if (f.size() < 10 || dash == 0 || dash + 3 > f.size())
                continue;

            MountEntry e;
            char* end = nullptr;
            e.id = (int) std::strtol (f[0].c_str(), &end, 10);
            e.parentId = (int) std::strtol (f[1].c_str(), &end, 10);
            const auto colon = f[2].find (':');
            if (colon == std::string::npos)
                continue;
            e.major = (unsigned) std::strtoul (f[2].substr (0, colon).c_str(), nullptr, 10);
            e.minor = (unsigned) std::strtoul (f[2].substr (colon + 1).c_str(), nullptr, 10);
            e.root = decodeOctal (f[3]);
            e.mountPoint = decodeOctal (f[4]);
            e.mountOptions = f[5];
            e.fsType = f[dash + 1];
            e.source = decodeOctal (f[dash + 2]);
            e.superOptions = dash + 3 < f.size() ? f[dash + 3] : std::string();
            result.push_back (std::move (e));
        }
        return result;
    }

    std::vector<Drive> drivesFromMountInfo (const std::string& mountInfoText)
    {
        const auto mounts = parseMountInfo (mountInfoText);
        const auto home = homeFolder().getFullPathName().toStdString();

        Drive rootDrive;
        rootDrive.root = homeFolder();
        rootDrive.mountPoint = "/";
        for (auto& m : mounts)
        {
            if (m.mountPoint == "/")
            {
                // The last mount on "/" is the one in effect.
                rootDrive.device = juce::String::fromUTF8 (m.source.c_str());
                rootDrive.fsType = juce::String::fromUTF8 (m.fsType.c_str());
            }
        }
        rootDrive.label = labelForDevice (rootDrive.device.toStdString());
        fillSpace (rootDrive);

        std::vector<Drive> drives { rootDrive };
        std::set<std::pair<unsigned, unsigned>> seen;
        for (auto& m : mounts)
        {
            if (m.mountPoint == "/")
                seen.insert ({ m.major, m.minor });
        }

        for (auto& m : mounts)
        {
            if (m.mountPoint == "/" || m.root != "/" || m.source.rfind ("/dev/", 0) != 0)
                continue;
            if (isPseudoOrNetwork (m.fsType) || isSystemMountPoint (m.mountPoint))
                continue;
            if (! hasOption (m.mountOptions, "rw") || hasOption (m.superOptions, "ro"))
                continue;
            // The root drive stands for the home folder, wherever that is mounted.
            if (isAtOrBelow (home, m.mountPoint))
                continue;
            if (! seen.insert ({ m.major, m.minor }).second)
                continue;

            Drive d;
            d.mountPoint = juce::String::fromUTF8 (m.mountPoint.c_str());
            d.root = juce::File (d.mountPoint);
            d.device = juce::String::fromUTF8 (m.source.c_str());
            d.fsType = juce::String::fromUTF8 (m.fsType.c_str());
            d.label = labelForDevice (m.source);
            fillSpace (d);
            drives.push_back (d);
        }
        return drives;
    }

    std::vector<Drive> listDrives()
    {
        const auto folders = drivesOverride();
        if (! folders.empty())
        {
            // Folders on one file system share its space: it is measured once,
            // so that they never differ by what another program wrote between
            // two measurements (which would reorder them by free space).
            std::map<dev_t, std::pair<juce::int64, juce::int64>> spaceOfDevice;
            std::vector<Drive> drives;
            for (auto& f : folders)
            {
                Drive d;
                d.root = juce::File (juce::String::fromUTF8 (f.c_str()));
                d.mountPoint = d.root.getFullPathName();
                d.label = "Local Disk";
                struct stat st {};
                if (::stat (f.c_str(), &st) == 0)
                {
                    auto [at, added] = spaceOfDevice.try_emplace (st.st_dev);
                    if (added)
                        getVolumeSpace (d.root, at->second.first, at->second.second);
                    d.totalBytes = at->second.first;
                    d.freeBytes = at->second.second;
                }
                else
                {
                    fillSpace (d);
                }
                drives.push_back (d);
            }
            return drives;
        }
        return drivesFromMountInfo (readProcMountInfo());
    }

    bool isOnAvailableDrive (const juce::File& file)
    {
        // Where the path really leads: a folder reached through a link is on
        // the drive the link leads to.
        if (! file.getFullPathName().startsWithChar ('/'))
            return false;
        const auto path = realLocation (file).getFullPathName().toStdString();
        if (path.empty() || path[0] != '/')
            return false;

        const auto folders = drivesOverride();
        if (! folders.empty())
        {
            for (auto& f : folders)
                if (isAtOrBelow (path, f) || isAtOrBelow (path, realLocation (juce::File (f)).getFullPathName().toStdString()))
                    return true;
            return false;
        }

        for (const char* parent : { "/media", "/mnt", "/run/media" })
        {
            if (! isAtOrBelow (path, parent) || path == parent)
                continue;
            // Removable media: the path counts only while a mount there holds it.
            for (auto& m : parseMountInfo (readProcMountInfo()))
                if (isAtOrBelow (m.mountPoint, parent) && isAtOrBelow (path, m.mountPoint))
                    return true;
            return false;
        }
        return true;
    }

    namespace
    {
        struct VolumeSpaceForTests
        {
            std::atomic<bool> set { false };
            std::mutex lock;
            juce::File folder;
            juce::int64 totalBytes = 0, freeBytes = 0;
        };

        VolumeSpaceForTests& volumeSpaceForTests()
        {
            static VolumeSpaceForTests space;
            return space;
        }
    }

    void setVolumeSpaceBelowForTests (const juce::File& folder, juce::int64 totalBytes, juce::int64 freeBytes)
    {
        auto& space = volumeSpaceForTests();
        const std::lock_guard<std::mutex> sl (space.lock);
        space.folder = folder;
        space.totalBytes = totalBytes;
        space.freeBytes = freeBytes;
        space.set = folder != juce::File();
    }

    bool getVolumeSpace (const juce::File& path, juce::int64& totalBytes, juce::int64& freeBytes)
    {
        if (auto& space = volumeSpaceForTests(); space.set)
        {
            const std::lock_guard<std::mutex> sl (space.lock);
            if (space.folder != juce::File() && (path == space.folder || path.isAChildOf (space.folder)))
            {
                totalBytes = space.totalBytes;
                freeBytes = space.freeBytes;
                return true;
            }
        }

        totalBytes = freeBytes = 0;
        struct statvfs s {};
        if (::statvfs (path.getFullPathName().toRawUTF8(), &s) != 0)
            return false;
        totalBytes = (juce::int64) s.f_blocks * (juce::int64) s.f_frsize;
        freeBytes = (juce::int64) s.f_bavail * (juce::int64) s.f_frsize;
        return true;
    }

    juce::int64 getAllocationUnit (const juce::File& path)
    {
        const auto folder = nearestExistingFolder (path);
        struct statvfs s {};
        if (folder == juce::File() || ::statvfs (folder.getFullPathName().toRawUTF8(), &s) != 0)
            return 0;
        return (juce::int64) (s.f_frsize > 0 ? s.f_frsize : s.f_bsize);
    }

    juce::int64 roomOnDrive (juce::int64 size, juce::int64 blocksBytes, juce::int64 allocationUnit) noexcept
    {
        const auto unit = std::max<juce::int64> (1, allocationUnit);
        const auto wholeUnits = [unit] (juce::int64 bytes) { return bytes <= 0 ? 0 : (bytes + unit - 1) / unit * unit; };
        return std::max (wholeUnits (size), wholeUnits (blocksBytes));
    }

    DriveLayout getDriveLayout (const juce::File& path)
    {
        DriveLayout layout;
        const auto folder = nearestExistingFolder (path);
        struct statfs s {};
        if (folder == juce::File() || ::statfs (folder.getFullPathName().toRawUTF8(), &s) != 0)
            return layout;

        layout.allocationUnit = (juce::int64) (s.f_frsize > 0 ? s.f_frsize : s.f_bsize);
        switch ((unsigned long) s.f_type)
        {
            case EXT4_SUPER_MAGIC:   layout.folders = DriveLayout::Folders::ext; break;   // ext2 and ext3 too
            case TMPFS_MAGIC:
            case RAMFS_MAGIC:        layout.folders = DriveLayout::Folders::none; break;
            case MSDOS_SUPER_MAGIC:  layout.folders = DriveLayout::Folders::fat; break;
            default:                 layout.folders = DriveLayout::Folders::unknown; break;
        }
        return layout;
    }

    namespace
    {
        juce::int64 ceilDiv (juce::int64 a, juce::int64 b) noexcept   { return (a + b - 1) / b; }

        /** The block size an ext layout is worked out with: the unit, or the
            usual 4 KiB when that is not known. */
        juce::int64 extBlockSize (const DriveLayout& drive) noexcept
        {
            return drive.allocationUnit >= 1024 ? drive.allocationUnit : 4096;
        }

        /** The blocks that map a file's or a folder's blocks on ext, lying in
            that many runs (extents): the inode holds 4; more go in leaf
            blocks of their own, 12 bytes each after a 12-byte header, and
            more leaves than the inode can point to take index blocks above
            them, as many entries to a block, level upon level until the
            inode's 4 point to the top. */
        juce::int64 extMapBlocks (juce::int64 runs, juce::int64 blockSize) noexcept
        {
            constexpr juce::int64 inInode = 4;
            const auto perBlock = (blockSize - 12) / 12;
            juce::int64 blocks = 0;
            for (auto level = runs; level > inInode;)
            {
                level = ceilDiv (level, perBlock);
                blocks += level;
            }
            return blocks;
        }

        /** The blocks of an ext folder at the end of a copy that makes these
            entries in it (sizes as a folder entry takes them: 8 bytes and the
            name rounded up to 4; step: a size that divides every one of them,
            4 at least), whatever order they arrive in; temporary: the size of
            an entry each file takes beside its own while it is copied, gone
            again once it is renamed to its name (0: none).
            Every block keeps a 12-byte checksum tail (metadata_csum, which
            cannot be told from here: 12 bytes a block too few where it is
            off). One block holds "." and ".." (12 bytes each) and the
            entries while they fit; beyond that the folder is a tree hashed
            by name: a root block, the leaves, and index blocks once the root
            cannot index every leaf.
            A full leaf splits in two: the entries of the highest hashes go to
            a new leaf while they take no more than half a block, each counted
            with the free bytes behind it, and the new entry goes to the half
            its hash falls in; a half that no later entry falls in stays as
            the split left it. That is the least full a leaf can be: half a
            block, less the checksum tail, half the largest entry (the split
            falls between two), and the free bytes behind an entry that stays
            (less than the entry that did not fit), each a whole number of
            steps. Names that arrive in hash order split so every time: each
            leaf but the last keeps the lower half, or in the reverse order
            the upper one (a library copied back onto the drive it was copied
            from arrives so; 3,000 names took 59 blocks of 4 KiB, 4 more than
            leaves 58% full). A temporary entry can stand in a leaf when it
            splits and leave a hole of its size there. Where one entry can
            take more than the rest of a half block with its free bytes (1
            KiB blocks, names of some 180 bytes and more), the split falls
            halfway by count, and a leaf may keep a single entry.
            The folder grows a block at a time while the copy writes its
            files, so its blocks may lie apart: counted as one run each,
            whose map takes a block once there are more than 4 (a folder of
            1,000 files took 18 blocks of 4 KiB so, 17 of them its entries). */
        juce::int64 extFolderBlocks (juce::int64 entries, juce::int64 entryBytes, juce::int64 largest, juce::int64 step,
                                     juce::int64 temporary, juce::int64 blockSize) noexcept
        {
            constexpr juce::int64 tail = 12, dots = 24;
            const auto usable = blockSize - tail, half = blockSize / 2;
            if (entries == 0 || dots + entryBytes + 2 * temporary <= usable)
                return 1;

            // The entry that does not fit and the one the split falls beside
            // may be the temporary one; its hole and itself leave the half too.
            largest = std::max (largest, temporary);
            const auto spare = largest - 4;   // free behind the last entry: less than the one that did not fit
            juce::int64 leaves = 0;
            if (largest + spare + dots + temporary + (largest + temporary) / 2 >= half - tail)
            {
                // Halved by count: every leaf holds an entry at least; with
                // temporary entries, each split comes from an entry made (the
                // final and the temporary one of each file).
                leaves = temporary > 0 ? 2 * entries + 1 : entries;
            }
            else
            {
                // The leaves the folder begins with take the entries of its
                // first block, whose free bytes then include those of "." and "..".
                const auto leastLeaf = half - tail - largest / 2 - spare - 2 * temporary;
                leaves = std::max<juce::int64> (2, (entryBytes + dots) / leastLeaf);

                if (temporary == 0 && step > 4)
                {
                    // Entries of sizes that share a larger step fill a leaf
                    // in whole steps: a split moves whole steps, and what is
                    // free behind the last entry is what whole steps leave.
                    const auto roundedUp = [step] (juce::int64 bytes) { return ceilDiv (std::max<juce::int64> (bytes, 1), step) * step; };
                    const auto free = usable % step + (largest - 1 - usable % step) / step * step;
                    const auto keptBehindFree = roundedUp (usable - (half + largest / 2) / step * step - free);
                    const auto keptMovedFree = roundedUp (usable - half - (largest + free) / 2);
                    const auto moved = ((half - largest / 2 - free) / step + 1) * step;
                    const auto steppedLeaf = std::min ({ keptBehindFree, keptMovedFree, moved });
                    // (Beside the two it begins with, which hold what was in its first block.)
                    if (steppedLeaf > leastLeaf)
                        leaves = std::min (leaves, 2 + entryBytes / steppedLeaf);
                }
            }

            // An index block splits in half by count when full.
            const auto rootIndexes = (blockSize - 40) / 8, halfIndexBlock = (blockSize - 16) / 16;
            const auto indexBlocks = leaves <= rootIndexes ? 0 : ceilDiv (leaves, halfIndexBlock);
            const auto upperIndexBlocks = indexBlocks <= rootIndexes ? 0 : ceilDiv (indexBlocks, halfIndexBlock);
            const auto blocks = 1 + leaves + indexBlocks + upperIndexBlocks;
            return blocks + extMapBlocks (blocks, blockSize);
        }

        /** UTF-16 units of a UTF-8 name, as a long file name entry holds it. */
        juce::int64 utf16Length (std::string_view name) noexcept
        {
            juce::int64 units = 0;
            for (const auto c : name)
            {
                const auto byte = (unsigned char) c;
                if ((byte & 0xc0) != 0x80)
                    units += byte >= 0xf0 ? 2 : 1;
            }
            return units;
        }
    }

    juce::int64 folderRoomOnDrive (const std::vector<std::string_view>& names, juce::int64 blocksBytes, const DriveLayout& drive,
                                   juce::int64 temporaryNameLength)
    {
        const auto unit = std::max<juce::int64> (1, drive.allocationUnit);
        juce::int64 room = unit;

        switch (drive.folders)
        {
            case DriveLayout::Folders::none:
                break;

            case DriveLayout::Folders::fat:
            {
                // "." and "..", then each name's short entry and its long name
                // (counted for every name: one in the short form needs none).
                juce::int64 bytes = 64;
                for (const auto name : names)
                    bytes += 32 * (1 + ceilDiv (utf16Length (name), 13));
                room = std::max (room, ceilDiv (bytes, unit) * unit);
                break;
            }

            case DriveLayout::Folders::ext:
            case DriveLayout::Folders::unknown:
            {
                const auto entryBytes = [] (juce::int64 length) { return 8 + ((length + 3) & ~(juce::int64) 3); };
                juce::int64 bytes = 0, largest = 0, step = 0;
                for (const auto name : names)
                {
                    const auto size = entryBytes ((juce::int64) name.size());
                    bytes += size;
                    largest = std::max (largest, size);
                    step = std::gcd (step, size);
                }
                const auto temporary = temporaryNameLength > 0 ? entryBytes (temporaryNameLength) : 0;
                const auto blockSize = extBlockSize (drive);
                const auto blocks = extFolderBlocks ((juce::int64) names.size(), bytes, largest, step, temporary, blockSize);
                room = std::max (room, roomOnDrive (blocks * blockSize, 0, unit));
                break;
            }
        }

        return std::max (room, roomOnDrive (0, blocksBytes, unit));
    }

    juce::int64 fileRoomOnDrive (juce::int64 size, const DriveLayout& drive) noexcept
    {
        const auto room = roomOnDrive (size, 0, drive.allocationUnit);
        if (drive.folders != DriveLayout::Folders::ext && drive.folders != DriveLayout::Folders::unknown)
            return room;

        // A file's blocks lie in as many runs as the drive's free space
        // gives: where it is in small pieces, a run may be as short as one
        // block (a file of 500 MiB lay in 7,895 runs on 1 KiB blocks whose
        // free space was in pieces of 64 KiB, and took 103 blocks to map
        // them). Counted so: each block a run of its own.
        const auto blockSize = extBlockSize (drive);
        const auto mapBlocks = extMapBlocks (ceilDiv (room, blockSize), blockSize);
        return mapBlocks == 0 ? room : room + roomOnDrive (mapBlocks * blockSize, 0, drive.allocationUnit);
    }
}

namespace platform
{
    juce::File nearestExistingFolder (const juce::File& path)
    {
        if (path == juce::File() || ! path.getFullPathName().startsWithChar ('/'))
            return {};

        for (auto f = path;; f = f.getParentDirectory())
        {
            struct stat st {};
            if (::stat (f.getFullPathName().toRawUTF8(), &st) == 0)
                return f;
            if (f.getParentDirectory() == f)
                return {};
        }
    }

    std::optional<std::uint64_t> getVolumeId (const juce::File& path)
    {
        const auto existing = nearestExistingFolder (path);
        if (existing == juce::File())
            return std::nullopt;

        struct stat st {};
        if (::stat (existing.getFullPathName().toRawUTF8(), &st) != 0)
            return std::nullopt;
        return (std::uint64_t) st.st_dev;
    }

    bool isMountPoint (const juce::File& path)
    {
        const auto full = path.getFullPathName().toStdString();
        if (full.empty() || full[0] != '/')
            return false;

        for (auto& f : drivesOverride())
            if (f == full || realLocation (juce::File (f)).getFullPathName().toStdString() == full)
                return true;

        return hasFileSystemMountedAt (path);
    }

    bool hasFileSystemMountedAt (const juce::File& path)
    {
        const auto full = path.getFullPathName().toStdString();
        struct stat self {}, parent {};
        if (full.empty() || full[0] != '/' || ::stat (full.c_str(), &self) != 0 || ! S_ISDIR (self.st_mode)
            || ::stat ((full + "/..").c_str(), &parent) != 0)
            return false;
        return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
    }

    juce::File mountPointOf (const juce::File& path)
    {
        // Walked up from where the path really lies: the text of a link's
        // own path leads to the drive that holds the link, not its target.
        auto folder = nearestExistingFolder (realLocation (path));
        while (folder != juce::File() && ! isMountPoint (folder) && folder.getParentDirectory() != folder)
            folder = folder.getParentDirectory();
        return folder;
    }

    namespace
    {
        /** The statfs id of a file system that derives it from its own UUID
            (ext2/3/4 and btrfs give the halves of their UUID, folded), as 16
            hex digits; empty for others (which give their device number, or
            nothing). */
        juce::String fileSystemIdOf (const struct statfs& fs)
        {
            if (fs.f_type != EXT4_SUPER_MAGIC && fs.f_type != BTRFS_SUPER_MAGIC)
                return {};
            unsigned int words[2] {};
            static_assert (sizeof (words) == sizeof (fs.f_fsid));
            std::memcpy (words, &fs.f_fsid, sizeof (words));
            if (words[0] == 0 && words[1] == 0)
                return {};
            return juce::String::toHexString ((int) words[0]).paddedLeft ('0', 8)
                 + juce::String::toHexString ((int) words[1]).paddedLeft ('0', 8);
        }

        /** The UUID udev's links name the file system of that block device
            by, lower case; empty when none does. (A file system on no block
            device of its own, such as btrfs, is under a device number no
            link leads to.) */
        juce::String uuidOfDevice (std::uint64_t device)
        {
            juce::String uuid;
            if (auto* links = ::opendir ("/dev/disk/by-uuid"))
            {
                while (const auto* entry = ::readdir (links))
                {
                    const std::string name (entry->d_name);
                    if (name.empty() || name[0] == '.')
                        continue;
                    struct stat st {};
                    if (::stat (("/dev/disk/by-uuid/" + name).c_str(), &st) == 0 && S_ISBLK (st.st_mode)
                        && (std::uint64_t) st.st_rdev == device)
                    {
                        uuid = juce::String (name).toLowerCase();
                        break;
                    }
                }
                ::closedir (links);
            }
            return uuid;
        }

        /** What names the file system mounted at root (of device number
            device) wherever it is mounted: see DriveMark. */
        std::pair<juce::String, juce::String> fileSystemIdentity (const juce::File& root, std::uint64_t device)
        {
            struct statfs fs {};
            const auto fileSystemId = ::statfs (root.getFullPathName().toRawUTF8(), &fs) == 0 ? fileSystemIdOf (fs) : juce::String();
            return { uuidOfDevice (device), fileSystemId };
        }
    }

    DriveMark markDriveOf (const juce::File& folder)
    {
        if (folder == juce::File())
            return {};

        const auto real = realLocation (folder);
        struct stat st {};
        if (real == juce::File() || ::stat (real.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
            return {};

        DriveMark mark;
        mark.folder = folder;
        mark.realFolder = real;
        mark.mountPoint = mountPointOf (real);
        struct stat root {};
        if (mark.mountPoint == juce::File() || ::stat (mark.mountPoint.getFullPathName().toRawUTF8(), &root) != 0)
            return {};
        mark.device = (std::uint64_t) root.st_dev;
        std::tie (mark.uuid, mark.fileSystemId) = fileSystemIdentity (mark.mountPoint, mark.device);
        return mark;
    }

    bool driveHasGone (const DriveMark& mark)
    {
        if (! mark.isValid() || mark.mountPoint.getParentDirectory() == mark.mountPoint)
            return false;

        // A drive pulled out without unmounting answers with I/O errors.
        const auto unreachable = [] (int error) { return error == EIO || error == ENODEV || error == ENXIO || error == ESTALE; };

        struct stat root {};
        if (::stat (mark.mountPoint.getFullPathName().toRawUTF8(), &root) != 0)
            return true;

        struct stat folder {};
        const bool folderThere = ::stat (mark.folder.getFullPathName().toRawUTF8(), &folder) == 0;
        if (! folderThere && unreachable (errno))
            return true;

        // A file system with an identity is known by it wherever it is
        // mounted. One without any where the mark has one (its place
        // unmounted, another kind of drive there) is another drive; a UUID
        // alone that cannot be looked up now (no links) decides nothing.
        if (mark.hasIdentity())
        {
            const auto [uuid, fileSystemId] = fileSystemIdentity (mark.mountPoint, (std::uint64_t) root.st_dev);
            if (mark.uuid.isNotEmpty() && uuid.isNotEmpty())
                return uuid != mark.uuid;
            if (mark.fileSystemId.isNotEmpty())
                return fileSystemId != mark.fileSystemId;
            if (fileSystemId.isNotEmpty())
                return true;
        }

        if ((std::uint64_t) root.st_dev == mark.device)
            return false;

        return ! (isMountPoint (mark.mountPoint) && folderThere && folder.st_dev == root.st_dev);
    }

    namespace
    {
        /** True when the folder open at fd lies on the btrfs mounted at the
            marked drive's place, that place showing the mark's id: the two
            are asked for their file system's own UUID. */
        bool isOnTheBtrfsAt (int fd, const DriveMark& mark)
        {
            const int root = ::open (mark.mountPoint.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (root < 0)
                return false;
            struct statfs fs {};
            btrfs_ioctl_fs_info_args atRoot {}, atFolder {};
            const bool same = ::fstatfs (root, &fs) == 0 && fileSystemIdOf (fs) == mark.fileSystemId
                           && ::ioctl (root, BTRFS_IOC_FS_INFO, &atRoot) == 0 && ::ioctl (fd, BTRFS_IOC_FS_INFO, &atFolder) == 0
                           && std::memcmp (atRoot.fsid, atFolder.fsid, sizeof (atRoot.fsid)) == 0;
            ::close (root);
            return same;
        }
    }

    bool detail::isOpenFolderOnDrive (int fd, const DriveMark& mark)
    {
        struct stat st {};
        if (::fstat (fd, &st) != 0)
            return false;

        // A file system with an identity is known by it, under whatever
        // number it is mounted; one without any where the mark has one is
        // another drive (the drive beneath an empty mount point, say).
        if (mark.fileSystemId.isNotEmpty())
        {
            struct statfs fs {};
            if (::fstatfs (fd, &fs) != 0)
                return false;
            if (fileSystemIdOf (fs) == mark.fileSystemId)
                return true;
            // btrfs mixes the subvolume into that id: a folder in a subvolume
            // not mounted by itself is on the drive when the btrfs found at
            // the drive's place by the mark's id is its file system.
            return fs.f_type == BTRFS_SUPER_MAGIC && isOnTheBtrfsAt (fd, mark);
        }
        if (mark.uuid.isNotEmpty())
        {
            // (The links are looked up once a device number, as a copy asks
            // for every file; the link found is looked at again each time, as
            // another drive may come under that number.)
            thread_local std::pair<std::uint64_t, juce::String> last { ~(std::uint64_t) 0, {} };
            struct stat link {};
            if (last.first != (std::uint64_t) st.st_dev
                || (last.second.isNotEmpty()
                    && (::stat (("/dev/disk/by-uuid/" + last.second).toRawUTF8(), &link) != 0 || link.st_rdev != st.st_dev)))
                last = { (std::uint64_t) st.st_dev, uuidOfDevice ((std::uint64_t) st.st_dev) };
            if (last.second.isNotEmpty())
                return last.second == mark.uuid;
        }

        if ((std::uint64_t) st.st_dev == mark.device)
            return true;

        // The same drive without an identity, back under another number:
        // as driveHasGone tells it, and the folder on the file system now at
        // the drive's place.
        struct stat root {};
        return ! driveHasGone (mark) && ::stat (mark.mountPoint.getFullPathName().toRawUTF8(), &root) == 0
            && root.st_dev == st.st_dev;
    }

    bool isFolderOnDrive (const juce::File& folder, const DriveMark& mark)
    {
        if (! mark.isValid())
            return false;
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool on = detail::isOpenFolderOnDrive (fd, mark);
        ::close (fd);
        return on;
    }

    std::vector<juce::File> personalFolders()
    {
        const auto home = homeFolder();
        std::vector<juce::File> folders { home, juce::File::getSpecialLocation (juce::File::userDesktopDirectory) };

        // user-dirs.dirs lines read XDG_<NAME>_DIR="$HOME/<folder>" or an absolute path.
        std::map<std::string, std::string> configured;
        const auto config = detail::envFolder ("XDG_CONFIG_HOME", [&home] { return home.getChildFile (".config"); });
        std::ifstream in (config.getChildFile ("user-dirs.dirs").getFullPathName().toStdString());
        std::string line;
        while (std::getline (in, line))
        {
            while (! line.empty() && std::isspace ((unsigned char) line.back()))
                line.pop_back();
            const auto eq = line.find ('=');
            if (line.rfind ("XDG_", 0) != 0 || eq == std::string::npos)
                continue;
            auto value = line.substr (eq + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr (1, value.size() - 2);
            if (value.rfind ("$HOME", 0) == 0)
                value = home.getFullPathName().toStdString() + value.substr (5);
            if (! value.empty() && value[0] == '/')
                configured[line.substr (0, eq)] = value;
        }

        const std::pair<const char*, const char*> names[] = {
            { "XDG_DESKTOP_DIR", "Desktop" },     { "XDG_DOCUMENTS_DIR", "Documents" },
            { "XDG_DOWNLOAD_DIR", "Downloads" },  { "XDG_MUSIC_DIR", "Music" },
            { "XDG_PICTURES_DIR", "Pictures" },   { "XDG_VIDEOS_DIR", "Videos" },
            { "XDG_TEMPLATES_DIR", "Templates" }, { "XDG_PUBLICSHARE_DIR", "Public" }
        };
        for (auto& [key, fallback] : names)
        {
            const auto it = configured.find (key);
            folders.push_back (it != configured.end() ? detail::fileFromPath (it->second) : home.getChildFile (fallback));
        }
        return folders;
    }

    std::vector<juce::File> systemFolders()
    {
        std::vector<juce::File> folders;
        for (const char* p : { "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/opt",
                               "/proc", "/sbin", "/srv", "/sys", "/usr", "/var" })
            folders.emplace_back (p);
        return folders;
    }

    juce::File temporaryRootFolder()
    {
        return detail::fileFromPath (detail::getEnv ("TMPDIR").value_or ("/tmp"));
    }
}
