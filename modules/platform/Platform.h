#pragma once

// The operating-system services the program needs, in one place. Nothing
// outside this folder calls Linux APIs directly; it calls these functions.

#include <juce_core/juce_core.h>

#include <thread>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform
{
    //==========================================================================
    // Known folders. Each has a per-user default and an environment variable
    // that overrides it (empty variables count as unset). Relative values are
    // taken relative to the current working directory.

    /** $HOME, else the home folder from the password database. */
    juce::File homeFolder();

    /** Roaming application data: HALVANE_APPDATA, else $XDG_CONFIG_HOME, else ~/.config. */
    juce::File roamingAppDataFolder();

    /** The program's data folder: roamingAppDataFolder() / "Tamsor/halvane" (not created). */
    juce::File dataFolder();

    /** Public (shared) documents: HALVANE_PUBLIC_DOCUMENTS, else $XDG_DATA_HOME, else ~/.local/share. */
    juce::File publicDocumentsFolder();

    /** Common application data: HALVANE_PROGRAM_DATA, else $XDG_DATA_HOME/tamsor-common,
        else ~/.local/share/tamsor-common. */
    juce::File commonAppDataFolder();

    /** The program's private temporary folder "halvane-<uid>" (mode 0700) in $TMPDIR,
        else /tmp. Created when missing; a folder of that name that is not ours or
        is open to others is never used (a fresh private one is made instead). */
    juce::File tempFolder();

    /** The desktop folder (XDG desktop folder below $HOME). Created when missing. */
    juce::File desktopFolder();

    /** Plug-in folders: HALVANE_VST2_DIR / _VST3_DIR / _CLAP_DIR / _AAX_DIR,
        else ~/.vst, ~/.vst3, ~/.clap, ~/.aax. Not created. */
    juce::File vst2Folder();
    juce::File vst3Folder();
    juce::File clapFolder();
    juce::File aaxFolder();

    /** Stand-in for "Program Files" and "Common Files": HALVANE_PROGRAM_FILES,
        else ~/.local/lib/tamsor. Not created. */
    juce::File programFilesFolder();

    /** The per-user runtime folder for events, sockets and locks, one for
        every process of the user on this machine: $XDG_RUNTIME_DIR/tamsor,
        else "runtime-<host name>" in the user's own cache folder
        ($XDG_CACHE_HOME/tamsor, else ~/.cache/tamsor), which other users
        cannot make first. Mode 0700, created when missing (with the same
        ownership checks as tempFolder()). */
    juce::File runtimeFolder();

    /** The running program's executable file. */
    juce::File executableFile();

    //==========================================================================
    // Drives: mounted, local, writable block-device file systems. The root file
    // system is always the first drive and stands for the user's home folder.

    struct Drive
    {
        /** The folder that stands for the drive's root: its "Tamsor" folder goes
            here. The home folder for the root file system, the mount point for
            the others, the listed folder itself under HALVANE_DRIVES. */
        juce::File root;
        juce::String mountPoint;   // "/" for the root file system
        juce::String device;       // "/dev/..." or empty
        juce::String fsType;
        juce::String label;        // from /dev/disk/by-label, else "Local Disk"
        juce::int64 totalBytes = 0;
        juce::int64 freeBytes = 0; // available to an unprivileged user
    };

    /** One line of /proc/self/mountinfo, octal escapes decoded. */
    struct MountEntry
    {
        int id = 0, parentId = 0;
        unsigned major = 0, minor = 0;
        std::string root, mountPoint, mountOptions, fsType, source, superOptions;
    };

    /** Parses a mountinfo text; malformed lines are skipped. */
    std::vector<MountEntry> parseMountInfo (const std::string& text);

    /** The drives of a mount table (mountinfo text), root file system first,
        then the others in table order; sizes from statvfs (0 when the mount
        point cannot be queried). */
    std::vector<Drive> drivesFromMountInfo (const std::string& mountInfoText);

    /** The drives of this machine: HALVANE_DRIVES (folders separated by ':')
        when set, else the current /proc/self/mountinfo. */
    std::vector<Drive> listDrives();

    /** True when the path lies on a drive whose mount is present now. A path
        below a removable-media parent (/media, /mnt, /run/media) counts only
        when a mount at or below that parent holds it; under HALVANE_DRIVES
        the path must lie below one of the listed folders. Empty or relative
        paths answer false. */
    bool isOnAvailableDrive (const juce::File& path);

    /** Total and free bytes of the file system holding path (statvfs); false on failure. */
    bool getVolumeSpace (const juce::File& path, juce::int64& totalBytes, juce::int64& freeBytes);

    /** The allocation unit of the file system that holds path (or would
        hold it: its nearest existing parent is asked): the size of the
        blocks its free space is counted in (statvfs's fragment size), so the
        least room a file with any content takes there. 0 when it cannot be
        had. */
    juce::int64 getAllocationUnit (const juce::File& path);

    /** The room a file takes once copied to a drive of that allocation unit:
        its size rounded up to whole units, or the blocks it takes where it is
        now (blocksBytes: st_blocks times 512, rounded up the same way),
        whichever is larger. A unit below 1 counts as 1. */
    juce::int64 roomOnDrive (juce::int64 size, juce::int64 blocksBytes, juce::int64 allocationUnit) noexcept;

    /** How a drive stores what a copy puts on it: the unit its free space is
        counted in, and how its file system lays out a folder. */
    struct DriveLayout
    {
        enum class Folders
        {
            /** ext2, ext3, ext4: each entry 8 bytes and its name rounded up
                to 4 in blocks that keep a 12-byte checksum tail; a folder
                that outgrows its block becomes a tree hashed by name, whose
                leaf blocks split in half when full (so at worst they stay
                about half full, as names that arrive in hash order leave
                them). A file's or a folder's blocks lie in runs, and more
                than 4 runs take blocks of their own to map them. */
            ext,
            /** tmpfs, ramfs: folders take no room. */
            none,
            /** vfat: 32 bytes an entry and 32 more for every 13 characters
                of its long name, in whole clusters. */
            fat,
            /** Anything else: as ext, or as the folder takes it now,
                whichever is more. */
            unknown
        };

        Folders folders = Folders::unknown;
        juce::int64 allocationUnit = 0;   // getAllocationUnit's figure; 0 when not known
    };

    /** The layout of the file system that holds path (or would hold it: its
        nearest existing parent is asked); unknown with a unit of 0 when no
        part of it can be queried. */
    DriveLayout getDriveLayout (const juce::File& path);

    /** The room a folder that a copy makes takes on a drive of that layout
        once it holds entries of these names (as the destination's file
        system lays them out; where it spreads them by a hash of their names,
        as the least full layout any order of their arrival can leave, so
        never less than it really takes there), at least one unit, and never
        less than the blocks it takes where it is now (blocksBytes, rounded
        up to whole units). temporaryNameLength: each file is written under
        a temporary name of up to that many bytes beside its own, then
        renamed (0: each under its own name). */
    juce::int64 folderRoomOnDrive (const std::vector<std::string_view>& names, juce::int64 blocksBytes, const DriveLayout& drive,
                                   juce::int64 temporaryNameLength = 0);

    /** The room a file of size bytes takes once copied to a drive of that
        layout: its bytes in whole units of that drive (what it takes where
        it is now does not count: a copy writes its bytes, not the larger
        unit, page or preallocation of its source, and fills what is sparse
        there), and on ext (and unknown) file systems the blocks that map
        its runs, each block counted as a run of its own: the most a drive
        whose free space lies in small pieces can make it take. */
    juce::int64 fileRoomOnDrive (juce::int64 size, const DriveLayout& drive) noexcept;

    /** Test hook, never called by the program: while it is set,
        getVolumeSpace gives these figures for folder and every path below
        it, as a drive of the test's own that nothing else writes to would.
        The empty folder lifts it. */
    void setVolumeSpaceBelowForTests (const juce::File& folder, juce::int64 totalBytes, juce::int64 freeBytes);

    /** The device number (st_dev) of the file system that holds path, or of
        its nearest existing parent when path does not exist yet; nothing when
        no part of it can be queried. Two paths are on one volume exactly when
        their ids are equal. */
    std::optional<std::uint64_t> getVolumeId (const juce::File& path);

    /** The path itself, or its nearest parent that exists (the empty file when
        none does, e.g. for an empty or relative path). */
    juce::File nearestExistingFolder (const juce::File& path);

    /** True when path is the root of a mounted file system ("/" included: its
        device differs from its parent's, or it is its own parent), or one of
        the folders listed in HALVANE_DRIVES, which stand for drive roots. */
    bool isMountPoint (const juce::File& path);

    /** True when a file system is mounted at path itself: its device is
        not its parent's ("/" included). Unlike isMountPoint, the folders of
        HALVANE_DRIVES count only where something is mounted on them. */
    bool hasFileSystemMountedAt (const juce::File& path);

    /** The root of the file system that holds path (or would hold it: its
        nearest existing parent is taken), the drive a message can name. The
        path is taken where it really lies (realLocation): a folder reached
        through a link is on the drive the link leads to. */
    juce::File mountPointOf (const juce::File& path);

    /** The drive a folder was on when it was looked at: the root of its file
        system (mountPointOf), that file system's device number, and what
        names the file system itself wherever it is mounted, where it has
        such a name: uuid, the name of its link in /dev/disk/by-uuid (when
        the system keeps those links), and fileSystemId, the statfs id of a
        file system that derives it from its own UUID (ext2/3/4, btrfs), as
        16 hex digits. Both are empty where the file system has neither (a
        tmpfs; a vfat drive without the links). folder is the path as given,
        realFolder where it really lay then (every link on the way
        resolved). */
    struct DriveMark
    {
        juce::File folder, realFolder, mountPoint;
        std::uint64_t device = 0;
        juce::String uuid, fileSystemId;
        bool isValid() const noexcept   { return mountPoint != juce::File(); }
        bool hasIdentity() const noexcept   { return uuid.isNotEmpty() || fileSystemId.isNotEmpty(); }
    };

    /** The drive that holds the folder now, where the folder really lies (a
        library reached through a link is marked on the drive the link leads
        to); an invalid mark when the folder is no folder (missing, a link
        that leads nowhere, or not reachable). */
    DriveMark markDriveOf (const juce::File& folder);

    /** True when the marked drive has gone since: its root is missing or
        cannot be reached (an I/O error), or its place now holds another file
        system (unmounted, also lazily: the place is then the folder below,
        on its parent's device); also when the marked folder itself answers
        with an I/O error. A drive whose file system has an identity (see
        DriveMark) is the marked one whenever the file system at its place
        has that identity, under whatever device number it is mounted again
        (a drive plugged in again, or into another port), and another one
        whenever it has not (another drive mounted there, even under the
        same number). Without an identity, the same drive mounted again
        under another number counts as back once the folder is on it. Never
        true for the root file system or an invalid mark. */
    bool driveHasGone (const DriveMark& mark);

    /** True when the folder lies on the marked drive now. The folder is
        opened and the file system of what was opened is looked at (by the
        identity the mark has, else by its device number, as driveHasGone
        tells the same drive back under another), so the answer is about the
        folder itself, never about the drive beneath the empty place a drive
        that went leaves. False for an invalid mark or what is no folder. */
    bool isFolderOnDrive (const juce::File& folder, const DriveMark& mark);

    /** The user's own folders by their configured places: home, desktop and
        the XDG user folders (documents, downloads, music, pictures, videos,
        templates, public share) from $XDG_CONFIG_HOME/user-dirs.dirs, else
        their usual names below home. */
    std::vector<juce::File> personalFolders();

    /** The system trees no user content belongs in: "/bin", "/boot", "/dev",
        "/etc", "/lib" (and its 32/64 variants), "/opt", "/proc", "/sbin",
        "/srv", "/sys", "/usr", "/var". Not "/run" (removable media mount in
        /run/media) nor "/root" (root's home, which holds its Tamsor folder). */
    std::vector<juce::File> systemFolders();

    /** The system's temporary folder: $TMPDIR, else /tmp (not the program's
        private folder inside it, which tempFolder() gives). */
    juce::File temporaryRootFolder();

    //==========================================================================
    // System facts.

    /** Access mask for the current effective user: 0 when the path does not
        exist, else 8 plus 4 (read), 2 (write), 1 (execute/traverse). */
    int getAccessRights (const juce::String& path);

    /** True when the effective user is root (the administrators group stand-in). */
    bool isAdmin();

    /** The kernel release as "major.minor.build" (first three numbers of
        uname's release, missing ones 0), or "0.0.0" when it cannot be read. */
    juce::String getOSVersion();

    /** The Windows version text that product requirements ("MIN_WIN") are
        compared with: "12" on this system (what a system that is not a known
        Windows reports), or HALVANE_WINDOWS_VERSION when set. */
    juce::String getWindowsVersionText();

    /** True when uname's machine is "aarch64". */
    bool isRunningOnArm64();

    /** True when a display is named (DISPLAY is set and not empty). Without
        one the window toolkit would fall back to ":0", somebody else's screen
        or none at all. */
    bool isDisplayNamed();

    /** Milliseconds since the system started (CLOCK_BOOTTIME). */
    juce::int64 getSystemUptimeMs();

    /** The file's creation (birth) time in milliseconds since 1970 (statx),
        falling back to its modification time; 0 when the file is missing. */
    juce::int64 getCreationTimeMs (const juce::File& file);

    /** The four 16-bit parts of the file version of a binary's version
        resource (the VS_FIXEDFILEINFO block, found by its signature
        0xFEEF04BD), or nothing when there is none. */
    std::optional<std::array<std::uint16_t, 4>> readFileVersion (const juce::String& path);

    //==========================================================================
    // Text.

    /** The lower case of a character by the Unicode tables ("É" gives
        "é"), whatever the process's locale: the C library's towlower,
        which JUCE's case-blind comparisons call, follows the locale, and in
        the "C" locale the program runs in only ASCII letters have cases. */
    juce::juce_wchar toLowerCase (juce::juce_wchar c) noexcept;

    /** The text with every character as toLowerCase gives it. */
    juce::String toLowerCase (const juce::String& text);

    //==========================================================================
    // Files.

    /** Replaces the file's content atomically: writes a temporary file in the
        same folder, flushes it to disk and renames it over the target, so the
        old content stays whole when anything fails (disk full, size limit,
        crash). A symbolic link is followed and its target replaced; an
        existing file keeps its permissions (and owner, when we may set it);
        a new one gets 0666 minus the umask. The parent folder must exist.
        False when the content could not be put in place. */
    bool replaceFileAtomically (const juce::File& target, const void* data, size_t size);

    /** Same, but the file always ends up with mode 0600 (secrets). */
    bool replaceFileAtomicallyPrivate (const juce::File& target, const void* data, size_t size);

    /** When a replaced file is flushed to disk: before the call returns;
        soon, by a background thread, so that the caller does not wait for
        the disk; or whenever the system writes it (a file that is written
        anew on every start, or a scratch file). */
    enum class Durability { now, soon, none };

    bool replaceFileAtomically (const juce::File& target, const void* data, size_t size, Durability durability);
    bool replaceFileAtomicallyPrivate (const juce::File& target, const void* data, size_t size, Durability durability);

    /** Waits until every file written with Durability::soon so far is on disk. */
    void syncPendingFiles();

    /** Counts the disk syncs that replacing files makes on one thread (the
        benches watch the message thread with it); the count starts at 0. */
    void countSyncsOn (std::thread::id thread);
    int countedSyncs();

    /** Renames a file over another on the same file system in one step
        (rename(2)): `to`, when it exists, is replaced (a symbolic link there
        is replaced itself, not followed). Nothing is copied: false when the
        rename fails. */
    bool renameFileOver (const juce::File& from, const juce::File& to);

    /** What a copy is told, and tells, while it runs; every member may be empty. */
    struct CopyControl
    {
        /** Asked before each file and, in a big file, between its blocks
            (copyBlockSize): true stops the copy there. */
        std::function<bool()> shouldStop;
        /** Each file or folder the copy makes at its destination, as it is
            made (a folder that stood already is not named). */
        std::function<void (const juce::File&)> made;
        /** Each file once it is copied whole (tests hold a copy with it). */
        std::function<void (const juce::File&)> fileCopied;
        /** The drive the copy must write to, when it must: the folder the
            target goes into is opened and looked at first (isFolderOnDrive),
            and everything is made and renamed through that handle, so that
            nothing is ever made at the empty place a drive that went leaves
            (on the drive beneath); the copy fails with driveGone instead.
            What is written after that look goes with the drive, or fails. */
        std::optional<DriveMark> destinationDrive;
        /** Each file's bytes are handed to the drive as they are written
            (its write-back begun, not waited for), so that a sync of the
            drive once the copy is done (DriveSync) waits only for the last
            of them, and what the drive fails to take shows there. */
        bool startWriteBack = false;
        /** moveFileWhole: a file copied to another file system leaves its
            source where it is (CopyResult::sourceKept), for the caller to
            remove once the copy is on the drive (DriveSync); a rename still
            moves it. */
        bool keepSource = false;
    };

    /** A big file is copied in blocks of this size; a stop is heard between them. */
    constexpr juce::int64 copyBlockSize = 8 << 20;

    struct CopyResult
    {
        enum class Outcome { copied, failed, stopped };

        /** What kept a failed copy from going on, for a message that says
            what to do about it. */
        enum class Problem
        {
            none,           // copied, or stopped
            noSpace,        // the destination's file system is full (or the user's quota): ENOSPC, EDQUOT
            danglingLink,   // a symbolic link that leads nowhere; path: the link
            linkLoop,       // a symbolic link that leads back to a folder it lies in; path: the link
            noPermission,   // EACCES, EPERM (EROFS on the destination); path: what may not be read or written
            driveGone,      // the folder written to is not on the drive it must be on (CopyControl::destinationDrive): it went
            writeFailed,    // the drive written to did not take what was written: an input/output error (EIO) of a write, a
                            // close or a sync, or its file system turned read-only part-way (its journal aborted), as a
                            // failing drive or one pulled out does; path: what was written, or the drive's folder
            other
        };
        /** Which side a problem lies on: what is read, or what is written. */
        enum class Side { source, destination };

        Outcome outcome = Outcome::copied;
        juce::String error;      // failed: what could not be copied, and why
        juce::int64 files = 0;   // files copied whole
        Problem problem = Problem::none;
        Side side = Side::source;
        /** failed: the file or folder the problem concerns (a link itself for
            the link problems; for a file that may not be made, its folder). */
        juce::File path;
        /** failed: the system's error number, where one was told (0 otherwise). */
        int systemError = 0;
        /** moveFileWhole with CopyControl::keepSource: the file was copied,
            and its source stands still. */
        bool sourceKept = false;

        bool ok() const noexcept        { return outcome == Outcome::copied; }
        bool stopped() const noexcept   { return outcome == Outcome::stopped; }
    };

    /** The drive a move writes to, held open (a folder of it) from before
        the move's first write until its last sync, so that whatever the
        drive failed to take in between is heard: an input/output error that
        a write, or the system's own write-back of it, met (the file system
        keeps the first such error since the handle was opened), or a file
        system that turned read-only since. Not copyable. */
    class DriveSync
    {
    public:
        /** Opens folder, or the nearest folder above it that stands, found
            on the marked drive when the mark is valid (a folder at the empty
            place of a drive that went is not it: the sync then fails with
            driveGone). */
        DriveSync (const juce::File& folder, const DriveMark& drive);
        ~DriveSync();
        DriveSync (const DriveSync&) = delete;
        DriveSync& operator= (const DriveSync&) = delete;

        bool isOpen() const noexcept   { return fd >= 0; }
        /** The folder held open. */
        const juce::File& getFolder() const noexcept   { return folder; }

        /** Waits until everything written to the drive's file system so far
            is on the drive (syncfs), and fails (writeFailed, whatever error
            the drive gave) when the drive did not take some of it since this
            was opened, or its file system turned read-only or gave up its
            journal since (also where another sync met that first). A
            failure stays: every later sync answers it again. Never on the
            message thread: this waits for the drive. */
        CopyResult sync();

        /** A copy's failure on this drive in the drive's words: one on the
            destination side with an input/output error, or refused by a file
            system that was writable when this was opened and is read-only
            now (or answers EROFS where no read-only mount of a folder below
            it, such as a bind mount, is what refused), becomes writeFailed.
            Anything else is answered as it is. */
        CopyResult judged (const CopyResult& failure) const;

    private:
        /** True when the drive's file system is read-only now while it was
            not when this was opened. */
        bool turnedReadOnly() const;

        int fd = -1;
        bool readOnlyAtOpen = false;
        juce::File folder;
        CopyResult failure;
    };

    /** Copies a file, or a folder with everything below it, file by file:
        each file keeps its modification (and access) time to the file
        system's resolution and its permission bits, and so does each folder
        the copy makes. Symbolic links are followed, as a copy always did
        here: a link to a file arrives as a file with its content, a link to
        a folder as a folder (one that leads back to a folder it lies in
        fails the copy), a link that leads nowhere fails it. A file at the
        target is replaced (a link there too, never written through); a
        folder there takes the content beside its own; a folder where a file
        should go fails the copy. A file whose copy fails or is stopped is
        removed; what was copied before it stays (made names all of it). */
    CopyResult copyKeepingDates (const juce::File& source, const juce::File& target, const CopyControl& control = {});

    /** What measureTree is told while it walks; every member may be empty. */
    struct MeasureControl
    {
        /** Asked before each entry: true stops the walk there. */
        std::function<bool()> shouldStop;
        /** Whether a file of this name counts in files and bytes (all of
            them when empty); room counts every file whatever this says. */
        std::function<bool (const juce::String& name)> counts;
        /** Each file is copied as moveFileWhole copies it: under a temporary
            name beside its own, which its folder's room allows for. */
        bool filesUnderTemporaryNames = false;
        /** Each file is renamed into its place on the drive it is on: only
            the folders its move makes there take room. */
        bool filesRenamed = false;
    };

    /** What one walk of a folder found below it. */
    struct TreeMeasure
    {
        /** The entries below the folder that are no folders (a link counts as
            what it leads to; one that leads nowhere as a file of no bytes),
            and their sizes: what a walk that does not go through links to
            folders finds. */
        juce::int64 files = 0, bytes = 0;
        /** What copyKeepingDates of everything below the folder into a
            folder that stands there takes on a drive of the layout the walk
            was given: each file as fileRoomOnDrive counts it, each folder as
            folderRoomOnDrive counts it with its entries, what links to
            folders lead to as the copy follows them (not a link that leads
            back to a folder it lies in, which the copy refuses), and what the
            folder that takes the top's entries grows beyond its first unit. */
        juce::int64 room = 0;
        bool stopped = false;
    };

    /** Walks the folder (a link to a folder is followed at the top) once,
        each entry reached from its folder, and counts what lies below it; a
        folder that may not be read counts as empty. A stop ends the walk
        with what it has counted so far. */
    TreeMeasure measureTree (const juce::File& folder, const DriveLayout& drive, const MeasureControl& control = {});

    /** The room that making entries of these names in folder takes on a drive
        of that layout beyond what stands there now: folder itself as
        folderRoomOnDrive counts it with them when it does not stand yet,
        each folder above it that does not stand either with the one entry
        it then holds, and what the nearest folder that stands grows by with
        its new entry (or folder by them, when it stands: its count with
        what it holds and them, less the blocks it takes now). */
    juce::int64 roomOfFoldersMade (const juce::File& folder, const std::vector<juce::String>& names, const DriveLayout& drive);

    /** Moves a file or a folder: renamed where one file system holds both
        (a file at the target is replaced); elsewhere, or when the rename is
        refused, copied with copyKeepingDates and the source removed once
        the whole copy is in place. A copy that fails or is stopped removes
        what it made, and the source stays as it was. */
    CopyResult moveKeepingDates (const juce::File& source, const juce::File& target, const CopyControl& control = {});

    /** Moves one file as moveKeepingDates does, so that it never stands
        half-written under its new name: where the rename is refused (another
        file system) it is copied, keeping its date and mode, into a hidden
        temporary file beside the target (isMoveTemporary), which is renamed
        into place once whole; then the source is removed. A process killed
        during the copy leaves at most that temporary file; a copy that fails
        or is stopped removes it. A source that would not go afterwards stays,
        and its copy goes. A folder is moved as moveKeepingDates moves it. */
    CopyResult moveFileWhole (const juce::File& source, const juce::File& target, const CopyControl& control = {});

    /** Makes a folder and its missing parents as makeFolder does, but only
        on the marked drive: the nearest folder that stands is opened and
        looked at (isFolderOnDrive), and each missing one is made in the one
        above it through its handle, so that none is made at the empty place
        a drive that went leaves. Fails with driveGone (path: the folder
        looked at) when what stands is not on that drive, also when the
        folder itself stands there already. */
    CopyResult makeFolderOnDrive (const juce::File& folder, const DriveMark& drive);
    /** True for the name of a temporary file moveFileWhole copies into. */
    bool isMoveTemporary (const juce::File& file);

    /** Removes a file, a link, or a folder with everything in it, as
        juce::File::deleteRecursively (false) does (a link is removed itself,
        never followed; what cannot be removed stays and the rest goes on),
        with each entry reached from its folder (the *at calls) and a file
        removed in one call, without a look at it first: 50,000 small files
        on tmpfs go in 0.3 s, against 1.0 to 1.4 s. True when nothing of it
        is left (nothing there is true); otherwise errno tells the first
        failure. */
    bool removeTree (const juce::File& fileOrFolder);

    /** Removes what a copy made (the files and folders its made named, in
        that order): files and links go, folders only once empty. Returns
        false when something it names could not be removed. */
    bool removeMade (const std::vector<juce::File>& made);

    /** What a removal of moved files is told, and tells, while it runs; every
        member may be empty. */
    struct RemoveControl
    {
        /** Asked before each entry: true stops the removal there. */
        std::function<bool()> shouldStop;
        /** After each file or link removed. */
        std::function<void()> fileRemoved;
        /** Each entry that stays, with the reason. */
        std::function<void (const juce::File&, const juce::String&)> kept;
        /** A file (or what a link there leads to) goes only while it is still
            the one a copy that kept its date made: the same size and
            modification time as its counterpart, where a drive that keeps
            coarser times may have stored the copy's time up to a grain
            earlier (2 s when the copy's time has no nanoseconds, else the
            largest power of ten they are a multiple of). Any other stays,
            told with changedReason. */
        bool onlyWhereSame = false;

        /** The reason kept is told for a file that onlyWhereSame keeps. */
        static constexpr const char* changedReason
            = "it was changed after the copy (its size or date is not that of the file at the new place)";
    };

    struct RemoveResult
    {
        enum class Outcome { removed, kept, stopped, failed };
        Outcome outcome = Outcome::removed;
        juce::int64 files = 0;     // files and links removed
        juce::int64 keptEntries = 0;
        juce::String error;        // failed: the first entry that could not be removed, and why

        bool removed() const noexcept   { return outcome == Outcome::removed; }
        bool stopped() const noexcept   { return outcome == Outcome::stopped; }
    };

    /** Removes from folder what was moved from it (or made from it) to the
        same place below counterpart: each file, link or other entry whose
        name stands at the same place below counterpart (where a link there
        is followed, as the copy followed it; with onlyWhereSame, only while
        it is what was copied), and each folder whose
        counterpart is a folder, once it is empty; a folder itself is never
        followed through a link. What has no counterpart stays (kept says
        which), and so does every folder above it, folder too. A stop is
        heard before each entry; what was removed until then stays removed.
        Each entry is reached from its folder (the *at calls). */
    RemoveResult removeWhereCounterpart (const juce::File& folder, const juce::File& counterpart, const RemoveControl& control = {});

    /** True when copy (a file) has the modification time a copy of source
        that kept its date was given: the same, or up to the grain that
        copy's drive keeps times to earlier (as onlyWhereSame tells it). What
        a move copied carries its source's time, whatever its bytes became
        on a drive that did not take them; a file of other bytes that was
        there before hardly ever does. */
    bool hasDateOfCopy (const juce::File& source, const juce::File& copy);

    /** What bringing files into a folder is told, and tells, while it runs;
        every member may be empty. */
    struct BringControl
    {
        /** Asked before each entry: true stops there (what was brought stays). */
        std::function<bool()> shouldStop;
        /** Asked for a file that both folders hold (the one that would be
            brought, the one that stands in its place): true puts the first in
            the second's place, which is otherwise left as it is. */
        std::function<bool (const juce::File& from, const juce::File& standing)> replaces;
        /** Each file once it stands whole at its new place. */
        std::function<void (const juce::File&)> brought;
        /** Each copied file's write-back is begun as it is written (as
            CopyControl::startWriteBack). */
        bool startWriteBack = false;
    };

    struct BringResult
    {
        enum class Outcome { brought, stopped, failed };
        Outcome outcome = Outcome::brought;
        juce::int64 files = 0;   // files and links brought
        juce::String error;      // failed: what could not be brought, and why
        CopyResult::Problem problem = CopyResult::Problem::none;

        bool ok() const noexcept        { return outcome == Outcome::brought; }
        bool stopped() const noexcept   { return outcome == Outcome::stopped; }
    };

    /** Puts into `into` every file and link below `folder` that `into` lacks
        at the same place below it: renamed where one file system holds both
        (it then leaves folder), else copied as copyKeepingDates copies it
        (its date and mode kept, a link followed) into a hidden temporary
        file beside its place (isMoveTemporary; the same name each time, so
        that one a kill left is written over), which takes the name only
        once whole, and only while nothing stands there. A folder `into`
        lacks is made and, once its content is in, given the date and mode
        of the one it stands for. Whatever `into` holds stays as it is, a
        link there too (it is not followed), unless replaces says otherwise
        of a file. Entries that are neither files, folders nor links are
        left, and so are temporary files of moves. `into` is made when it is
        missing; a folder that is missing (or no folder) has nothing to
        bring. The first failure ends it. Each entry is reached from its
        folder (the *at calls). What stays in folder is not removed here:
        removeWhereCounterpart clears it against `into`. */
    BringResult bringWhereMissing (const juce::File& folder, const juce::File& into, const BringControl& control = {});

    /** Which file a path reaches, as the file system tells it (device and
        inode): two paths with the same identity are one file, whether a link
        leads from one to the other or the file system does not tell their
        letter case apart. An inode of 0 is no file. */
    struct FileIdentity
    {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;

        bool isKnown() const noexcept   { return inode != 0; }
        bool operator== (const FileIdentity&) const = default;

        struct Hash
        {
            size_t operator() (const FileIdentity& id) const noexcept
            {
                return std::hash<std::uint64_t>() (id.inode ^ (id.device * 0x9e3779b97f4a7c15ull));
            }
        };
    };

    /** What one stat(2) of a path tells (symbolic links followed). */
    struct FileStatus
    {
        bool exists = false;
        bool isRegularFile = false;
        bool isDirectory = false;
        juce::int64 size = 0;
        juce::int64 modificationTimeMs = 0;   // milliseconds since 1970
        bool isSymbolicLink = false;          // only when the link was not followed
        FileIdentity identity;
    };

    /** What the file system says of a path in one query; with followLinks
        false, a symbolic link at the path is described itself. */
    FileStatus getFileStatus (const juce::File& file, bool followLinks = true);

    /** Where a path really leads: every symbolic link on the way resolved, one
        at its end too (a dangling link leads where it points), and the part
        that does not exist yet appended to the real path of its nearest
        existing parent. The empty file for a relative path or a loop of links. */
    juce::File realLocation (const juce::File& path);

    /** Makes a folder and its missing parents. A folder that another thread
        or process makes at the same moment counts as made (juce::File's
        createDirectory fails then, and leaves the folders below unmade). */
    juce::Result makeFolder (const juce::File& folder);

    /** Whether the effective user may make files and folders in folder,
        found out without making anything another look at the folder can see
        and without changing its times: an unnamed temporary file
        (O_TMPFILE), closed at once and never linked, where the file system
        makes one. Where it makes none (vfat, some FUSE file systems), a file
        with some content and a sub-folder of free names are made and
        removed again while no listing of the folder runs (listFolder, and
        every walk of the copies, removals and measures here, waits for
        that), and the folder's access and modification times are put back
        (its change time moves). False for what is no folder or cannot be
        opened as one. */
    bool probeFolderWritable (const juce::File& folder);

    /** Why files and folders may not be made in folder, in the system's
        words as part of a sentence ("read-only file system", "permission
        denied"); empty when they may. A folder that does not stand yet is
        looked at in the nearest folder above it that does (where it would
        be made). A read-only mount is told by its flags, whatever the
        folder's modes (which root ignores); else probeFolderWritable's
        check finds it out, leaving no trace. */
    juce::String whyFolderNotWritable (const juce::File& folder);

    /** Test hook, never called by the program: while it is set,
        probeFolderWritable of folder and of every folder below it makes
        named entries, as on a file system without unnamed files. The empty
        folder lifts it. */
    void probeWithNamedEntriesBelowForTests (const juce::File& folder);

    /** The entries of a folder ("." and ".." left out, hidden ones and
        links among them), listed as the copies and removals here list a
        folder: never with the entries of a write check in it. Empty when
        the folder cannot be listed. */
    std::vector<juce::File> listFolder (const juce::File& folder);

    /** The longest name of one file or folder the file systems take, in
        UTF-8 bytes (NAME_MAX). */
    constexpr int longestFileName = 255;

    /** The longest path a system call takes, in UTF-8 bytes (PATH_MAX, 4096,
        counts the closing NUL). */
    constexpr int longestPath = 4095;

    /** True when the last makeFolder, renameFileOver or
        ExclusiveFileLock::createNew of this thread failed because a name, or
        the whole path, was longer than the file system takes: a matter of
        the name, not of rights or room. */
    bool lastFailureWasNameTooLong() noexcept;

    /** Test hook, never called by the program: while it is set, makeFolder,
        renameFileOver and ExclusiveFileLock::createNew refuse a name longer
        than longestName bytes below folder with ENAMETOOLONG, as a file
        system mounted there whose names are shorter than longestFileName
        would (the kernel here has none that a test may mount). The empty
        folder lifts it. */
    void limitNamesBelowForTests (const juce::File& folder, int longestName);

    /** Makes a folder private to its owner (mode 0700), creating it and its
        parents when missing. False for a link, another user's folder or a
        folder that cannot be made. */
    bool makePrivateFolder (const juce::File& folder);

    /** Creates the file empty with mode 0600 when it is missing, else sets an
        existing regular file of ours to 0600. False for a link, another
        user's file or a file that cannot be made. */
    bool makePrivateFile (const juce::File& file);

    //==========================================================================
    // The process's arguments.

    /** The program's arguments with the value that follows any of
        secretOptions ("--password") wiped from the process's own argument
        memory, where /proc/<pid>/cmdline shows it to every local user. The
        answer (argc pointers and a null) points at copies that keep every
        value for the program and live as long as the process. */
    const char** hideArgumentValues (int argc, char** argv, const std::vector<std::string>& secretOptions);
}
