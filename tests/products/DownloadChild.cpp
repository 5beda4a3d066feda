// A program that starts one download (or one verification and the download
// that repairs what it found) of a product and then runs its message loop until it is killed: the tests end it
// with SIGKILL part-way, as a crash or a power cut would.
//
//   halvane_download_child download|verify|check|install <product id> <catalogue file>
//   halvane_download_child beside <product id> <catalogue file> <second id> <third id> <held bytes>
//   halvane_download_child all <product id> <catalogue file> <held id>
//   halvane_download_child move <product id> <catalogue file> <drive A> <drive B>
//   halvane_download_child toosmall <product id> <catalogue file> <library> <destination>
//   halvane_download_child room <product id> <catalogue file> <library> <destination> [<spares>]
//   halvane_download_child checkedmove <product id> <catalogue file> <library> <destination> [named]
//   halvane_download_child fragment <folder> <piece bytes>
//
// Prints "started <process id>" once the work is under way ("check": once a
// deep verification of the cached list has ended). Everything else (folders, the
// server's address and CA) comes from the environment it inherits. "install"
// instead runs the download to its end (for a test that gives it a drive of
// its own, e.g. a small tmpfs in a mount namespace) and prints what came of
// it: "error <text>" for each error shown ("note <title>: <text>" for each
// note), "status <n>", then "file <path>
// <size>" for every file below the library folder, and ends.
//
// "beside" asks for two more products while the first downloads: once the
// partial files below the library hold <held bytes> (the test holds the
// first product's transfers part-way), it says "held <on disk> <counted>
// free <bytes>" (what the partial files hold, what the download counts as
// written, the drive's free space), asks for the second and the third
// product (their lists come from the cache the test wrote), says "asked
// <queue state of the second> <of the third>" and "held after <on disk>",
// and runs everything to its end like "install", with "status <n>" of the
// first and a line "state <id> <n>" for each of the others.
//
// "all" is the Install All of the product's family (a download of each of
// its expansions, in catalogue order) while the look at every product that
// follows the catalogue still waits for the list of <held id> (the test
// holds it): once every other product of the family has its state, it asks,
// says "asked <queue state of each, in that order>", and runs everything to
// its end, with a line "state <id> <n>" for each product of the family and
// "file" lines as "install" does. With each error it says "at the error:
// free <bytes> partial <bytes>" (the drive's free space, what partial files
// below the library hold).
//
// "move" takes the product's family from one drive to another (two folders
// of HALVANE_DRIVES on file systems of their own): it installs every product
// of the family into "<drive A>/VARNEL library", adds files of the user's own
// beside them (a note and a folder of a few thousand files, each with a date
// to the nanosecond and a mode of its own) and to the family's user folder
// below "<drive A>/User content", moves the library to "<drive B>/VARNEL
// library" with the move the settings page starts and, once the move and
// what follows it have ended, says for each file and folder below the
// library whether it kept its date and mode ("differs ..." for the first few
// that did not, then "library kept <n> of <all>"). It then checks every
// product as a start does (a quick check, "checked <id> <state>"), asks for
// a download of each one that check did not find installed, as the
// automatic updates do ("updated <id> <state>"), moves the user folder to
// "<drive B>/User content" and says the same of its files ("user kept ...").
// "devices <library's> <destination's>" says that the two are other file
// systems, "done" ends it.
//
// "movekill" sets up the same library (the family installed into "<drive
// A>/Tamsor/VARNEL library", where the drive's default library folder is, a
// note and 3,000 files of the user's own beside it), writes what the library
// holds to "<drive A>/../library.manifest" (a line "<path below the
// library>\t<size>\t<hash>\t<modified, ns>\t<mode>" a file), and moves it
// to "<drive B>/Tamsor/VARNEL library" (made as the drive picker makes it).
// The move is held for good once it has copied 1,000 files ("copy") or
// removed 1,000 of the old folder's ("remove"): "held <process id>" says so,
// and the test kills the program. "afterkill" is the next start on the same
// home: the catalogue, the look at every product that follows it (the
// status sweep), and what the start puts right; then "library <folder>"
// (the setting), "state <id> <n>" for each product of the family, "manifest
// <found> of <all>" (the files of the manifest found as they were at the
// setting's place), "extra <n>" (files there that the manifest does not
// name), "left <n>" (entries at the other place, the old library folder or
// the destination folder), "left at <folder> <n>" for the "Tamsor/VARNEL
// library" folder of each drive beside drive A that is not the library
// (entries there, the folder counting one), "journal <n>" (the records of
// moves still there) and "done". "afterkill ... away" is a start while the
// drive of the new place is not there: once the start's clean-up has ended,
// "old files <n>" (below the old library folder), "journal <n>" and "done".
// "afterkill ... back" asks, while the start's clean-up of the killed move
// is held at its 100th removed file (saying whether the manager counts the
// library as walked then), to move the library back to the old library
// folder, and lets the clean-up go on once the move is asked; then
// it says what "afterkill" says, "left" counting what is below the new
// place's library folder. "afterkill ... reset" is a start while the drive
// the library's setting names is not there that, once the start's clean-up
// has ended, does what the Setup dialog's Reset does (the family's library
// set to its default folder, on the drives HALVANE_DRIVES names) and then
// changes the note in that library as its user would (the manifest with
// it); "afterkill ... move <drive C>" moves the library, once the start's
// clean-up has ended, to "<drive C>/Tamsor/VARNEL library" (made as the
// drive picker makes it). Both then say "library <folder>", "journal <n>"
// and "done". "afterkill ... unattended" is an unattended run: the batch
// install from the catalogue's arrival to its end, then its failed lines
// ("log Unattended install: failed: ..."), "exit <code>", "journal <n>" and
// "done". "afterkill ... letgo" lets go, as the user does in Settings, of
// the family's move records that wait for a drive, once the start's
// clean-up has ended: "waits for <mount points>" first, then the log lines
// of the letting go ("log ..."), "library <folder>", "journal <n>" and
// "done".
//
// "movegone" sets up the library as "movekill" does and moves it the same
// way, but a drive goes during the move, unmounted as umount -l does: with
// "other" or "none", once every file is in place (before the new place is
// stored), the drive of the old library folder, "<drive A>" (a mount point
// of the test's), which "none" then removes, so that its place holds
// another file system or nothing; with "removing", that drive once 1,000
// files of the old folder are removed; with "copying", the destination's,
// "<drive B>", once 1,000 files are copied, and with "copied" once every
// file is in place (before the store). Once the move has ended it says
// "library <folder>" (the setting), "contentpath <folder>" (the registry's
// ContentPath), "journal <n>" and "done".
//
// "toosmall" moves the product's family library, which the test made at
// <library>, to <destination> (made here, as the drive picker makes it) on a
// drive too small for it (a tmpfs of the test's). Once the move has ended it
// says each error shown whole ("shown <text>", each line break as the two
// characters \n), "copied <n>" (the files the copy put at the destination,
// whether or not they stayed), "free <bytes>" of the destination's drive,
// "left <n>" for the files and folders below the destination, "library now
// <folder>" and "done". With "fill", something else fills the drive once
// the first file is copied: the copy runs out of room part-way (the move's
// own look at the room let it begin), and the filler goes once the move has
// ended.
//
// "room" moves the product's family library, which the test made at
// <library>, to <destination> (made here) on a drive of the test's that
// nothing else writes to, twice: with the drive filled (files "filler <n>"
// beside the destination, made with fallocate) so that one allocation unit
// less than the room the library takes there is free, then one unit more
// (<spares>, e.g. "-1,0": the units more than that room free for each move).
// It says "layout <kind> <unit>" (the destination's, as the move reads it)
// and "needed <bytes>" (the room ProductManager::measureLibrary counts with
// it), then for each move "spare <units>", "free <bytes>" (read back once
// the fillers stand), "shown <text>" for each error, "copied <n>", "library
// now <folder>" and, once the disk has it all, "free after <bytes>" and for
// each folder at the destination "folder <path below it, . for itself> took
// <bytes> counted <bytes>" (its blocks, and folderRoomOnDrive of its
// entries); the fillers go after each move; "done" ends it.
//
// "checkedmove" makes the product's family library at <library> (a note, a
// folder of 3,000 files and "Presets" with 200, each file and folder with a
// date to the nanosecond and a mode of its own; no "NKS", "Samples" or
// "Skins") and moves it to <destination> (made here) on another drive,
// while a thread asks again and again, as fast as it goes, whether the
// library and the destination may be written (ProductManager::
// isFolderWritable, as the settings page and the folder jobs ask). With
// "named", every such check makes named entries, as on a file system
// without unnamed files. Once the move has ended it says each error shown
// ("shown <text>"), "checks <n> yes <n>" (the checks made from just before
// the move to its end, and how many found a folder writable), "library now
// <folder>", then for what the library held before the move ("missing",
// "extra" or "differs" <path>, the first few: a name, a file's size, or a
// date or mode that is not the same at the destination) "same <n> of <all>
// extra <n>", "left <n>" (what is left at the old place) and "done".
//
// "fragment" leaves the free space of the drive of <folder> (one of the
// test's that nothing else writes to) in pieces of <piece bytes>: files
// "piece <n>" in <folder> fill it, and every other one goes again. It says
// "fragmented <pieces> free <bytes>" and ends, 1 when no piece was made.

#include "CatalogueReply.h"
#include "ChildProgram.h"
#include "FileManifest.h"
#include "DriveFill.h"
#include "app/UnattendedBatch.h"
#include "products/ContentMoveJournal.h"
#include "products/Metadata.h"
#include "products/ProductManager.h"
#include "products/StatusSweep.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"
#include "modules/Network/ServerLogin.h"
#include "modules/platform/Platform.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>


/** The catalogue goes in the way the tests hand it over. */
struct ProductManagerTestAccess
{
    static void holdMove (ProductManager& pm, bool whileRemoving, std::function<void()> hold)
    {
        if (whileRemoving)
            pm.contentMoveFileRemovedForTests = std::move (hold);
        else
            pm.contentMoveFileCopiedForTests = [hold] (const juce::File&) { hold(); };
    }
    static void beforeTheStore (ProductManager& pm, std::function<void()> f)   { pm.contentMoveCopiedForTests = std::move (f); }
    static bool finishingInterruptedMove (ProductManager& pm)   { return pm.finishingInterruptedMove.load(); }
    static void holdInterruptedMovesCleanUp (std::function<void (ProductManager&)> hold)
    {
        ProductManager::interruptedMoveFileRemovedForTests = std::move (hold);
    }
    static int maintenanceJobs (ProductManager& pm)             { return pm.maintenancePool.getNumJobs(); }

    static void deliverCatalogue (ProductManager& pm, const juce::String& body)
    {
        pm.handleCatalogueReply (halvane::test::catalogueReply (body));
    }
};

namespace
{
    std::atomic<bool> cleanUpHeld { false }, moveAsked { false };
}

namespace
{
    using halvane::child::say;
    using halvane::child::pumpUntil;
    using halvane::child::freeSpaceOnDisk;
    using halvane::child::fillDriveTo;
    using halvane::test::contentHash;

    void sayFiles (const juce::File& library)
    {
        for (const auto& f : library.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            say ("file " + f.getFullPathName() + " " + juce::String (f.getSize()));
    }

    /** What the partial files of downloads under way hold below folder now. */
    juce::int64 partialBytesBelow (const juce::File& folder)
    {
        juce::int64 bytes = 0;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, ".*.part", juce::File::FollowSymlinks::no))
            bytes += f.getSize();
        return bytes;
    }

    int downloadBeside (ProductManager& pm, product::Instance& first, const juce::File& library,
                        const std::array<int, 2>& others, juce::int64 heldBytes)
    {
        for (const auto id : others)
        {
            auto& other = pm.getProduct (id);
            pm.loadCachedFileList (other);
            pumpUntil ([&] { return ! other.files.empty() && ! other.fileListPending; });
            other.status = product::Status::notInstalled;
        }

        first.status = product::Status::notInstalled;
        pm.download (first.id, false);
        say ("started " + juce::String ((int) ::getpid()));

        // Looked at every 50 ms; a download that ended first says so by the figures.
        auto lastLook = juce::Time::getMillisecondCounter();
        pumpUntil ([&]
        {
            if (first.isIdle() && pm.getQueueSize() == 0)
                return true;
            if (juce::Time::getMillisecondCounter() - lastLook < 50)
                return false;
            lastLook = juce::Time::getMillisecondCounter();
            return partialBytesBelow (library) >= heldBytes;
        });

        juce::int64 total = 0, free = 0;
        platform::getVolumeSpace (library, total, free);
        say ("held " + juce::String (partialBytesBelow (library)) + " " + juce::String (first.bytesInPartialFiles.load()) + " free "
             + juce::String (free));

        for (const auto id : others)
            pm.download (id, false);
        say ("asked " + juce::String ((int) pm.getProduct (others[0]).queueState.load()) + " "
             + juce::String ((int) pm.getProduct (others[1]).queueState.load()));
        say ("held after " + juce::String (partialBytesBelow (library)));

        pumpUntil ([&]
        {
            return pm.getQueueSize() == 0 && first.isIdle() && pm.getProduct (others[0]).isIdle() && pm.getProduct (others[1]).isIdle();
        });
        say ("status " + juce::String ((int) first.status.load()));
        for (const auto id : others)
            say ("state " + juce::String (id) + " " + juce::String ((int) pm.getProduct (id).status.load()));
        sayFiles (library);
        return 0;
    }

    /** A file's or folder's modification time (ns since 1970) and permission bits. */
    struct Stamp
    {
        long long ns = 0;
        unsigned mode = 0;
        bool operator== (const Stamp& other) const   { return ns == other.ns && mode == other.mode; }
    };

    void setStamp (const juce::File& f, Stamp stamp)
    {
        const timespec time { (time_t) (stamp.ns / 1000000000), (long) (stamp.ns % 1000000000) };
        const timespec times[2] { time, time };
        if (::chmod (f.getFullPathName().toRawUTF8(), (mode_t) stamp.mode) != 0
            || ::utimensat (AT_FDCWD, f.getFullPathName().toRawUTF8(), times, 0) != 0)
            say ("error could not date " + f.getFullPathName());
    }

    /** Every file (and with folders, every folder) below root, by its path below root. */
    std::map<std::string, Stamp> stampsBelow (const juce::File& root, bool folders)
    {
        namespace fs = std::filesystem;
        std::map<std::string, Stamp> stamps;
        const auto base = root.getFullPathName().toStdString();
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator (base, ec); it != fs::recursive_directory_iterator(); it.increment (ec))
        {
            struct stat st {};
            if (::lstat (it->path().c_str(), &st) != 0 || (S_ISDIR (st.st_mode) && ! folders))
                continue;
            stamps[it->path().string().substr (base.size() + 1)]
                = { (long long) st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, (unsigned) (st.st_mode & 07777) };
        }
        return stamps;
    }

    /** Says the first few entries whose date or mode changed (or that went
        missing), then "<what> kept <n> of <all>". */
    void sayKept (const juce::String& what, const std::map<std::string, Stamp>& before, const std::map<std::string, Stamp>& after)
    {
        const auto text = [] (Stamp s)
        {
            char mode[8] {};
            std::snprintf (mode, sizeof (mode), "%04o", s.mode);
            return juce::String (s.ns) + " " + juce::String (mode);
        };
        int kept = 0, told = 0;
        for (const auto& [path, stamp] : before)
        {
            const auto found = after.find (path);
            if (found != after.end() && found->second == stamp)
                ++kept;
            else if (++told <= 5)
                say ("differs " + what + " " + juce::String (path) + " from " + text (stamp) + " to "
                     + (found == after.end() ? juce::String ("missing") : text (found->second)));
        }
        say (what + " kept " + juce::String (kept) + " of " + juce::String ((int) before.size()));
    }

    /** Files of the user's own below folder, each with its own date (to the
        nanosecond) and mode; folders get theirs once their files are in. */
    void addOwnFiles (const juce::File& folder, const juce::String& subfolder, int count, int perFolder, long long seed)
    {
        constexpr unsigned modes[] { 0644, 0640, 0600, 0755, 0444 };
        for (int i = 0; i < count; ++i)
        {
            const auto f = folder.getChildFile (subfolder + "/Set " + juce::String (i / perFolder) + "/Own "
                                                + juce::String (i).paddedLeft ('0', 4) + ".bin");
            f.getParentDirectory().createDirectory();
            f.replaceWithText ("own " + juce::String (i));
            setStamp (f, { 1000000000LL * (seed + i * 86413LL) + (i * 104729LL * 1000 + 17) % 1000000000, modes[i % 5] });
        }
        for (int k = 0; k * perFolder < count; ++k)
            setStamp (folder.getChildFile (subfolder + "/Set " + juce::String (k)),
                      { 1000000000LL * (seed - 3600LL * (k + 1)) + k * 1111LL, k % 2 == 0 ? 0750u : 0755u });
        setStamp (folder.getChildFile (subfolder), { 1000000000LL * (seed - 999999) + 42, 0700 });
    }

    bool familyDone (ProductManager& pm, const std::vector<int>& family)
    {
        if (pm.hasWorkUnderWay() || pm.getQueueSize() > 0)
            return false;
        for (const auto id : family)
            if (! pm.getProduct (id).isIdle())
                return false;
        return true;
    }

    /** The family's library made at library, and each of its products
        downloaded into it ("installed <id> <state>" each). */
    void installFamily (ProductManager& pm, const juce::String& family, const std::vector<int>& products, const juce::File& library)
    {
        library.createDirectory();
        pm.setLibraryFolder (family, library, true);
        pumpUntil ([&] { return familyDone (pm, products); });
        for (const auto id : products)
        {
            pm.getProduct (id).status = product::Status::notInstalled;
            pm.download (id, false);
        }
        pumpUntil ([&] { return familyDone (pm, products); });
        for (const auto id : products)
            say ("installed " + juce::String (id) + " " + juce::String ((int) pm.getProduct (id).status.load()));
    }

    int moveAcrossDrives (ProductManager& pm, const product::Instance& p, const juce::File& driveA, const juce::File& driveB,
                          const bool& moveEnded, const bool& userMoveEnded)
    {
        const auto family = juce::String (p.family);
        std::vector<int> products;
        for (const auto id : pm.getProductIds())
            if (pm.getProduct (id).family == p.family)
                products.push_back (id);

        const auto library = driveA.getChildFile ("VARNEL library");
        const auto destination = driveB.getChildFile ("VARNEL library");
        pm.setUserFolder (driveA.getChildFile ("User content"), false);
        const auto userFolder = ProductManager::getUserFolder (family);
        installFamily (pm, family, products, library);

        // The user's own: a note and a folder of many files in the library, files in the user folder.
        const auto note = library.getChildFile ("Notes by me.txt");
        note.replaceWithText ("mine");
        setStamp (note, { 1299215167123456789LL, 0640 });
        addOwnFiles (library, "My Kits", 3000, 100, 1300000000);
        addOwnFiles (userFolder, "Presets", 300, 60, 1400000000);
        const auto favourites = userFolder.getChildFile ("favourites.json");
        favourites.replaceWithText ("{}");
        setStamp (favourites, { 1500000000987654321LL, 0600 });

        const auto libraryBefore = stampsBelow (library, true);
        const auto userBefore = stampsBelow (userFolder, false);
        struct stat a {}, b {};
        destination.createDirectory();
        ::stat (library.getFullPathName().toRawUTF8(), &a);
        ::stat (destination.getFullPathName().toRawUTF8(), &b);
        say ("devices " + juce::String ((juce::int64) a.st_dev) + " " + juce::String ((juce::int64) b.st_dev));

        pm.moveContent (family, destination);
        pumpUntil ([&] { return moveEnded && familyDone (pm, products); });
        say ("library now " + ProductManager::getLibraryFolder (family) + (library.exists() ? " (the old one stays)" : ""));
        sayKept ("library", libraryBefore, stampsBelow (destination, true));

        // The look a start takes at every product, then the downloads the
        // automatic updates would ask for.
        for (const auto id : products)
        {
            pm.getProduct (id).status = product::Status::unknown;
            pm.verify (id, false, false);
        }
        pumpUntil ([&]
        {
            for (const auto id : products)
                if (pm.getProduct (id).status == product::Status::unknown)
                    return false;
            return familyDone (pm, products);
        });
        for (const auto id : products)
            say ("checked " + juce::String (id) + " " + juce::String ((int) pm.getProduct (id).status.load()));

        for (const auto id : products)
            if (pm.getProduct (id).status != product::Status::installed)
                pm.download (id, false);
        pumpUntil ([&] { return familyDone (pm, products); });
        for (const auto id : products)
            say ("updated " + juce::String (id) + " " + juce::String ((int) pm.getProduct (id).status.load()));

        pm.setUserFolder (driveB.getChildFile ("User content"), true);
        pumpUntil ([&] { return userMoveEnded; });
        const auto newUserFolder = ProductManager::getUserFolder (family);
        say ("user folder now " + newUserFolder.getFullPathName() + (userFolder.exists() ? " (the old one stays)" : ""));
        sayKept ("user", userBefore, stampsBelow (newUserFolder, false));
        say ("done");
        return 0;
    }

    /** A file's size, hash, modification time (ns) and permission bits, as the manifest has them. */
    juce::String manifestEntry (const juce::File& f)
    {
        struct stat st {};
        ::lstat (f.getFullPathName().toRawUTF8(), &st);
        char mode[8] {};
        std::snprintf (mode, sizeof (mode), "%04o", (unsigned) (st.st_mode & 07777));
        return juce::String (f.getSize()) + "\t" + contentHash (f) + "\t"
             + juce::String ((juce::int64) st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec) + "\t" + juce::String (mode);
    }

    /** Every file below root: its path below root, then what manifestEntry says of it. */
    std::map<juce::String, juce::String> manifestOf (const juce::File& root)
    {
        std::map<juce::String, juce::String> files;
        for (const auto& f : root.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            files[f.getRelativePathFrom (root)] = manifestEntry (f);
        return files;
    }

    juce::File manifestFile (const juce::File& driveA)
    {
        return driveA.getParentDirectory().getChildFile ("library.manifest");
    }

    std::vector<int> familyOf (ProductManager& pm, const product::Instance& p)
    {
        std::vector<int> products;
        for (const auto id : pm.getProductIds())
            if (pm.getProduct (id).family == p.family)
                products.push_back (id);
        return products;
    }

    /** The product's family installed in "<drive A>/Tamsor/VARNEL library",
        with a few thousand files of the user's own in it, and the manifest of
        what is where written on drive A. */
    void installWithOwnFiles (ProductManager& pm, const product::Instance& p, const juce::File& driveA)
    {
        const auto library = driveA.getChildFile ("Tamsor/VARNEL library");
        installFamily (pm, juce::String (p.family), familyOf (pm, p), library);

        library.getChildFile ("Notes by me.txt").replaceWithText ("mine");
        addOwnFiles (library, "Presets/My Kits", 3000, 100, 1300000000);

        juce::StringArray lines;
        for (const auto& [path, what] : manifestOf (library))
            lines.add (path + "\t" + what);
        manifestFile (driveA).replaceWithText (lines.joinIntoString ("\n"));
    }

    int moveAndKill (ProductManager& pm, const product::Instance& p, const juce::File& driveA, const juce::File& driveB,
                     bool whileRemoving)
    {
        const auto family = juce::String (p.family);
        installWithOwnFiles (pm, p, driveA);

        // Held for good at the 1,000th file; the test kills the program then.
        std::atomic<int> count { 0 };
        ProductManagerTestAccess::holdMove (pm, whileRemoving, [&count]
        {
            if (++count == 1000)
            {
                say ("held " + juce::String ((int) ::getpid()));
                for (;;)
                    juce::Thread::sleep (1000);
            }
        });

        // As the drive picker does: "Tamsor" made on the drive, then the library's folder in it.
        const auto made = driveB.getChildFile ("Tamsor");
        const auto destination = made.getChildFile ("VARNEL library");
        destination.createDirectory();
        pm.moveContent (family, destination, made);
        pumpUntil ([] { return false; });
        return 0;
    }

    int moveWhileItsDriveGoes (ProductManager& pm, const product::Instance& p, const juce::File& driveA, const juce::File& driveB,
                               const juce::String& variant, const bool& moveEnded)
    {
        const auto family = juce::String (p.family);
        const auto products = familyOf (pm, p);
        installWithOwnFiles (pm, p, driveA);

        // The drive goes as umount -l takes it: what the move holds open
        // stays reachable through what it holds, nothing through its place.
        const auto takeAway = [] (const juce::File& drive, bool removeMountPoint)
        {
            const auto mountPoint = drive.getFullPathName().toStdString();
            if (::umount2 (mountPoint.c_str(), MNT_DETACH) != 0 || (removeMountPoint && ::rmdir (mountPoint.c_str()) != 0))
                say ("drive not taken away: " + juce::String (std::strerror (errno)));
            else
                say ("drive taken away");
        };
        const auto drive = variant.startsWith ("cop") ? driveB : driveA;
        if (variant == "copying" || variant == "removing")
        {
            // Part-way through the copy or the old folder's removal.
            ProductManagerTestAccess::holdMove (pm, variant == "removing", [takeAway, drive, count = 0]() mutable
            {
                if (++count == 1000)
                    takeAway (drive, false);
            });
        }
        else
        {
            // Every file is in place, the new place not stored yet.
            ProductManagerTestAccess::beforeTheStore (pm, [takeAway, drive, none = variant == "none"] { takeAway (drive, none); });
        }

        const auto made = driveB.getChildFile ("Tamsor");
        const auto destination = made.getChildFile ("VARNEL library");
        destination.createDirectory();
        pm.moveContent (family, destination, made);
        pumpUntil ([&] { return moveEnded && familyDone (pm, products) && ProductManagerTestAccess::maintenanceJobs (pm) == 0; });
        halvane::child::pumpWhatIsQueued();

        say ("library " + ProductManager::getLibraryFolder (family));
        say ("contentpath " + juce::String::fromUTF8 (getRegistryString ("Tamsor", "Varnel", "ContentPath", "").c_str()));
        say ("journal " + juce::String ((int) product::ContentMoveJournal::recordFiles().size()));
        say ("done");
        return 0;
    }

    int startAfterKill (ProductManager& pm, const product::Instance& p, const juce::File& driveA, const juce::File& driveB,
                        const juce::String& variant, const juce::File& driveC, const bool& moveEnded, StatusSweep& sweep)
    {
        const auto family = juce::String (p.family);
        const auto products = familyOf (pm, p);
        const auto oldPlace = driveA.getChildFile ("Tamsor/VARNEL library");
        const auto journals = [] { return juce::String ((int) product::ContentMoveJournal::recordFiles().size()); };
        const auto cleanUpEnded = [&pm]
        {
            return ! ProductManagerTestAccess::finishingInterruptedMove (pm) && ProductManagerTestAccess::maintenanceJobs (pm) == 0;
        };

        if (variant == "reset" || variant == "move")
        {
            pumpUntil (cleanUpEnded);
            if (variant == "reset")
            {
                // As the Setup dialog's Reset does it.
                pm.setLibraryFolder (family, pm.getDefaultLibraryFolder (family, false), true);
                pumpUntil ([&] { return familyDone (pm, products) && cleanUpEnded(); });

                // The user changes a note that the move's other place holds too.
                const juce::File library (ProductManager::getLibraryFolder (family));
                const auto note = library.getChildFile ("Notes by me.txt");
                note.replaceWithText ("mine, changed after the reset");
                setStamp (note, { 1700000000123456789LL, 0600 });
                const auto manifest = manifestFile (driveA);
                juce::StringArray lines;
                for (const auto& line : juce::StringArray::fromLines (manifest.loadFileAsString()))
                    if (line.isNotEmpty() && ! line.startsWith (note.getFileName() + "\t"))
                        lines.add (line);
                lines.add (note.getFileName() + "\t" + manifestEntry (note));
                manifest.replaceWithText (lines.joinIntoString ("\n"));
            }
            else
            {
                const auto made = driveC.getChildFile ("Tamsor");
                const auto destination = made.getChildFile ("VARNEL library");
                destination.createDirectory();
                pm.moveContent (family, destination, made);
                pumpUntil ([&] { return moveEnded && familyDone (pm, products) && cleanUpEnded(); });
            }
            say ("library " + ProductManager::getLibraryFolder (family));
            say ("journal " + journals());
            say ("done");
            return 0;
        }

        // The log lines of this start that begin with one of these, each as "log <line>".
        const auto sayLogLines = [firstEntry = Tamsor::Logging::getInstance()->getLastEntryNumber()] (const juce::StringArray& starts)
        {
            for (const auto& entry : Tamsor::Logging::getInstance()->getEntriesAfter (firstEntry))
                for (const auto& start : starts)
                    if (entry.message.startsWith (start))
                        say ("log " + entry.message.replace ("\n", " "));
        };

        if (variant == "unattended")
        {
            // As the main component starts the batch once the catalogue is there.
            gin::LambdaTimer timer;
            std::optional<int> exitCode;
            UnattendedBatch batch (pm, sweep, timer);
            batch.onFinished = [&exitCode] (int code) { exitCode = code; };
            batch.start();
            pumpUntil ([&] { return exitCode.has_value(); });
            sayLogLines ({ "Unattended install: failed: " });
            say ("exit " + juce::String (*exitCode));
            say ("journal " + journals());
            say ("done");
            return 0;
        }

        if (variant == "letgo")
        {
            // As the family's row in Settings does once the user said "Let go".
            pumpUntil (cleanUpEnded);
            say ("waits for " + pm.getLibraryDriveAway (family).recordDrives.joinIntoString (", "));
            bool letGo = false;
            pm.letGoContentMoveWait (family, [&letGo] { letGo = true; });
            pumpUntil ([&] { return letGo && cleanUpEnded(); });
            halvane::child::pumpWhatIsQueued();
            sayLogLines ({ "Let go of ", "The " + family + " library's folder is " });
            say ("library " + ProductManager::getLibraryFolder (family));
            say ("journal " + journals());
            say ("done");
            return 0;
        }

        if (variant == "away")
        {
            pumpUntil (cleanUpEnded);
            say ("old files " + juce::String (oldPlace.findChildFiles (juce::File::findFiles, true, "*",
                                                                      juce::File::FollowSymlinks::no).size()));
            say ("journal " + journals());
            say ("done");
            return 0;
        }

        if (variant == "back")
        {
            pumpUntil ([] { return cleanUpHeld.load(); });
            say ("asked back while the clean-up runs");
            pm.moveContent (family, oldPlace);
            moveAsked = true;
        }

        // Every product's state found out by this start's look (not one
        // remembered from the last run).
        pumpUntil ([&]
        {
            for (const auto id : products)
                if (const auto state = sweep.getState (id); state != StatusSweep::State::known && state != StatusSweep::State::failed)
                    return false;
            return familyDone (pm, products) && ! ProductManagerTestAccess::finishingInterruptedMove (pm)
                && ProductManagerTestAccess::maintenanceJobs (pm) == 0 && (variant != "back" || moveEnded);
        });
        // What the clean-up told is shown before anything is said here.
        halvane::child::pumpWhatIsQueued();

        const juce::File library (ProductManager::getLibraryFolder (family));
        say ("library " + library.getFullPathName());
        for (const auto id : products)
            say ("state " + juce::String (id) + " " + juce::String ((int) pm.getProduct (id).status.load()));

        std::map<juce::String, juce::String> expected;
        for (const auto& line : juce::StringArray::fromLines (manifestFile (driveA).loadFileAsString()))
            if (line.isNotEmpty())
                expected[line.upToFirstOccurrenceOf ("\t", false, false)] = line.fromFirstOccurrenceOf ("\t", false, false);
        const auto found = manifestOf (library);
        int same = 0, extra = 0;
        int told = 0;
        for (const auto& [path, what] : expected)
            if (auto it = found.find (path); it != found.end() && it->second == what)
                ++same;
            else if (++told <= 5)
                say ("differs " + path + " " + (it == found.end() ? juce::String ("missing") : it->second) + " not " + what);
        for (const auto& [path, what] : found)
            if (expected.count (path) == 0)
            {
                ++extra;
                say ("extra file " + path);
            }
        say ("manifest " + juce::String (same) + " of " + juce::String ((int) expected.size()));
        say ("extra " + juce::String (extra));

        // The other place: the old library folder, or the destination and
        // what was made for it (moved back: the new place's library folder).
        const auto newPlace = driveB.getChildFile ("Tamsor");
        const auto other = variant == "back" ? newPlace.getChildFile ("VARNEL library") : library == oldPlace ? newPlace : oldPlace;
        int left = other.exists() ? 1 : 0;
        if (other.isDirectory())
            left += other.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*");
        for (const auto& f : other.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
            if (left < 8)
                say ("left entry " + f.getFullPathName());
        say ("left " + juce::String (left));

        // Every drive's library folder but the library's own.
        for (const auto& drive : driveA.getParentDirectory().findChildFiles (juce::File::findDirectories, false, "drive *",
                                                                             juce::File::FollowSymlinks::no))
        {
            const auto place = drive.getChildFile ("Tamsor/VARNEL library");
            if (place == library)
                continue;
            const auto entries = place.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);
            for (int i = 0; i < juce::jmin (5, entries.size()); ++i)
                say ("left entry " + entries[i].getFullPathName());
            say ("left at " + place.getFullPathName() + " " + juce::String ((place.exists() ? 1 : 0) + entries.size()));
        }
        say ("journal " + journals());
        say ("done");
        return 0;
    }

    int moveOntoTooSmall (ProductManager& pm, const product::Instance& p, const juce::File& library, const juce::File& destination,
                          const bool& moveEnded, const juce::StringArray& shown, bool fillDuringTheCopy)
    {
        const auto family = juce::String (p.family);
        pm.setLibraryFolder (family, library, true);
        pumpUntil ([&] { return ! pm.hasWorkUnderWay() && pm.getQueueSize() == 0; });

        // The files the copy put at the destination; with fillDuringTheCopy
        // something else fills the drive once the first one is there.
        const auto filler = destination.getParentDirectory().getChildFile ("filler");
        std::atomic<int> copied { 0 };
        ProductManagerTestAccess::holdMove (pm, false, [filler, fillDuringTheCopy, &copied]
        {
            if (++copied > 1 || ! fillDuringTheCopy)
                return;
            juce::FileOutputStream out (filler);
            juce::MemoryBlock block (4096);
            while (out.write (block.getData(), block.getSize()) && out.getStatus().wasOk())
                out.flush();
        });

        destination.createDirectory();
        pm.moveContent (family, destination);
        pumpUntil ([&] { return moveEnded && ! pm.hasWorkUnderWay(); });
        filler.deleteFile();

        for (const auto& message : shown)
            say ("shown " + message.replace ("\n", "\\n"));
        say ("copied " + juce::String (copied.load()));
        juce::int64 total = 0, free = 0;
        platform::getVolumeSpace (destination, total, free);
        say ("free " + juce::String (free));
        say ("left " + juce::String (destination.findChildFiles (juce::File::findFilesAndDirectories, true, "*",
                                                                 juce::File::FollowSymlinks::no).size()));
        say ("library now " + ProductManager::getLibraryFolder (family));
        say ("done");
        return 0;
    }

    int moveWithRoomToSpare (ProductManager& pm, const product::Instance& p, const juce::File& library, const juce::File& destination,
                             const juce::StringArray& spares, bool& moveEnded, juce::StringArray& shown)
    {
        const auto family = juce::String (p.family);
        pm.setLibraryFolder (family, library, true);
        pumpUntil ([&] { return ! pm.hasWorkUnderWay() && pm.getQueueSize() == 0; });

        destination.createDirectory();
        const auto layout = platform::getDriveLayout (destination);
        const auto needed = ProductManager::measureLibrary (library, layout).room;
        say ("layout " + juce::String ((int) layout.folders) + " " + juce::String (layout.allocationUnit));
        say ("needed " + juce::String (needed));

        std::atomic<int> copied { 0 };
        ProductManagerTestAccess::holdMove (pm, false, [&copied] { ++copied; });
        for (const auto& spareText : spares)
        {
            const auto spare = spareText.getIntValue();
            juce::Array<juce::File> fillers;
            say ("spare " + juce::String (spare));
            say ("free " + juce::String (fillDriveTo (destination.getParentDirectory(), needed + spare * layout.allocationUnit, fillers)));

            shown.clear();
            copied = 0;
            moveEnded = false;
            pm.moveContent (family, destination);
            pumpUntil ([&] { return moveEnded && ! pm.hasWorkUnderWay(); });

            for (const auto& message : shown)
                say ("shown " + message.replace ("\n", "\\n"));
            say ("copied " + juce::String (copied.load()));
            say ("library now " + ProductManager::getLibraryFolder (family));
            say ("free after " + juce::String (freeSpaceOnDisk (destination.getParentDirectory())));
            auto folders = destination.findChildFiles (juce::File::findDirectories, true, "*", juce::File::FollowSymlinks::no);
            folders.insert (0, destination);
            for (const auto& f : folders)
            {
                struct stat st {};
                if (! destination.isDirectory() || ::lstat (f.getFullPathName().toRawUTF8(), &st) != 0)
                    continue;
                std::vector<std::string> names;
                for (const auto& entry : f.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
                    names.push_back (entry.getFileName().toStdString());
                const std::vector<std::string_view> views (names.begin(), names.end());
                say ("folder " + (f == destination ? juce::String (".") : f.getRelativePathFrom (destination)) + " took "
                     + juce::String ((juce::int64) st.st_blocks * 512) + " counted " + juce::String (platform::folderRoomOnDrive (views, 0, layout)));
            }
            for (const auto& filler : fillers)
                filler.deleteFile();
        }
        say ("done");
        return 0;
    }

    /** Every file and folder below root by its path below root: a file's
        size, and the modification time (ns since 1970) and mode of each. */
    std::map<juce::String, juce::String> entriesBelow (const juce::File& root)
    {
        std::map<juce::String, juce::String> entries;
        const auto base = root.getFullPathName().length() + 1;
        for (const auto& f : root.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        {
            struct stat st {};
            if (::lstat (f.getFullPathName().toRawUTF8(), &st) != 0)
                continue;
            entries[f.getFullPathName().substring (base)]
                = (S_ISDIR (st.st_mode) ? juce::String ("folder") : "file of " + juce::String ((juce::int64) st.st_size))
                + " mode " + juce::String::formatted ("%04o", (unsigned) (st.st_mode & 07777)) + " at "
                + juce::String ((juce::int64) st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
        }
        return entries;
    }

    int moveWhileChecked (ProductManager& pm, const product::Instance& p, const juce::File& library, const juce::File& destination,
                          const bool& moveEnded, const juce::StringArray& shown)
    {
        const auto family = juce::String (p.family);
        library.createDirectory();
        library.getChildFile ("Notes by me.txt").replaceWithText ("mine");
        setStamp (library.getChildFile ("Notes by me.txt"), { 1299215167123456789LL, 0640 });
        addOwnFiles (library, "My Kits", 3000, 100, 1300000000);
        addOwnFiles (library, "Presets", 200, 50, 1350000000);
        destination.createDirectory();
        pm.setLibraryFolder (family, library, true);
        pumpUntil ([&] { return ! pm.hasWorkUnderWay() && pm.getQueueSize() == 0; });
        const auto before = entriesBelow (library);

        // The checks begin before the move, and go on until it has ended.
        std::atomic<bool> stop { false };
        std::atomic<int> checks { 0 }, yes { 0 };
        std::thread checker ([&]
        {
            while (! stop)
                for (const auto& folder : { library, destination })
                {
                    yes += ProductManager::isFolderWritable (folder) ? 1 : 0;
                    ++checks;
                }
        });
        pumpUntil ([&] { return checks > 10; });

        pm.moveContent (family, destination);
        pumpUntil ([&] { return moveEnded && ! pm.hasWorkUnderWay(); });
        stop = true;
        checker.join();

        for (const auto& message : shown)
            say ("shown " + message.replace ("\n", "\\n"));
        say ("checks " + juce::String (checks.load()) + " yes " + juce::String (yes.load()));
        say ("library now " + ProductManager::getLibraryFolder (family));

        const auto after = entriesBelow (destination);
        int same = 0, extra = 0, told = 0;
        for (const auto& [path, what] : before)
        {
            const auto found = after.find (path);
            if (found != after.end() && found->second == what)
                ++same;
            else if (++told <= 5)
                say ((found == after.end() ? "missing " + path : "differs " + path + ": " + what + ", there " + found->second));
        }
        for (const auto& [path, what] : after)
            if (before.count (path) == 0 && ++extra <= 5)
                say ("extra " + path + ": " + what);
        say ("same " + juce::String (same) + " of " + juce::String ((int) before.size()) + " extra " + juce::String (extra));
        say ("left " + juce::String (library.exists() ? 1 + (int) entriesBelow (library).size() : 0));
        say ("done");
        return 0;
    }

    int installAll (ProductManager& pm, const product::Instance& p, const juce::File& library, int heldId)
    {
        std::vector<int> family, expansions;
        for (const auto id : pm.getProductIds())
        {
            const auto& other = pm.getProduct (id);
            if (other.family != p.family)
                continue;
            family.push_back (id);
            if (other.category == "exp")
                expansions.push_back (id);
        }

        pumpUntil ([&]
        {
            for (const auto id : family)
                if (id != heldId && pm.getProduct (id).status == product::Status::unknown)
                    return false;
            return true;
        });

        for (const auto id : expansions)
            pm.download (id, false);
        juce::StringArray asked;
        for (const auto id : expansions)
            asked.add (juce::String ((int) pm.getProduct (id).queueState.load()));
        say ("asked " + asked.joinIntoString (" "));

        pumpUntil ([&]
        {
            if (pm.hasWorkUnderWay() || pm.getQueueSize() > 0)
                return false;
            for (const auto id : family)
                if (! pm.getProduct (id).isIdle() || pm.getProduct (id).status == product::Status::unknown)
                    return false;
            return true;
        });
        for (const auto id : family)
            say ("state " + juce::String (id) + " " + juce::String ((int) pm.getProduct (id).status.load()));
        sayFiles (library);
        return 0;
    }
}

int main (int argc, char* argv[])
{
    if (argc == 4 && juce::String (argv[1]) == "fragment")
    {
        const auto folder = juce::File (juce::String (argv[2]));
        const auto pieces = halvane::child::fragmentFreeSpace (folder, std::atoll (argv[3]));
        halvane::child::say ("fragmented " + juce::String (pieces) + " free " + juce::String (halvane::child::freeSpaceOnDisk (folder)));
        return pieces > 0 ? 0 : 1;
    }

    if (argc != 4 && ! (argc == 7 && juce::String (argv[1]) == "beside") && ! (argc == 5 && juce::String (argv[1]) == "all")
        && ! (argc == 6 && juce::String (argv[1]) == "move") && ! ((argc == 6 || argc == 7) && juce::String (argv[1]) == "toosmall")
        && ! ((argc == 6 || argc == 7) && juce::String (argv[1]) == "room")
        && ! (argc == 7 && juce::String (argv[1]) == "movekill") && ! (argc == 7 && juce::String (argv[1]) == "movegone")
        && ! ((argc >= 6 && argc <= 8) && juce::String (argv[1]) == "afterkill")
        && ! ((argc == 6 || argc == 7) && juce::String (argv[1]) == "checkedmove"))
    {
        std::fprintf (stderr, "usage: %s download|verify|check|install <product id> <catalogue file>\n"
                              "       %s beside <product id> <catalogue file> <second id> <third id> <held bytes>\n"
                              "       %s all <product id> <catalogue file> <held id>\n"
                              "       %s move <product id> <catalogue file> <drive A> <drive B>\n"
                              "       %s toosmall <product id> <catalogue file> <library> <destination> [fill]\n"
                              "       %s room <product id> <catalogue file> <library> <destination> [<spares>]\n"
                              "       %s movekill <product id> <catalogue file> <drive A> <drive B> copy|remove\n"
                              "       %s movegone <product id> <catalogue file> <drive A> <drive B> other|none|removing|copying|copied\n"
                              "       %s afterkill <product id> <catalogue file> <drive A> <drive B> [away|back|reset|unattended|letgo|move <drive C>]\n"
                              "       %s checkedmove <product id> <catalogue file> <library> <destination> [named]\n"
                              "       %s fragment <folder> <piece bytes>\n",
                      argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0]);
        return 2;
    }

    const juce::String mode (argv[1]);
    const int productId = std::atoi (argv[2]);
    const auto catalogue = juce::File (juce::String (argv[3])).loadFileAsString();

    juce::MessageManager::getInstance();
    platform::dataFolder().createDirectory();

    // "afterkill ... back": the start's clean-up is held until the move back is asked.
    if (argc == 7 && juce::String (argv[1]) == "afterkill" && juce::String (argv[6]) == "back")
        ProductManagerTestAccess::holdInterruptedMovesCleanUp ([count = 0] (ProductManager& held) mutable
        {
            if (++count != 100)
                return;
            say (held.isLibraryBeingWalked ("Varnel") ? "the clean-up walks the library" : "the clean-up walks no library");
            cleanUpHeld = true;
            while (! moveAsked)
                juce::Thread::sleep (5);
        });

    Tamsor::ServerLogin login (platform::dataFolder(), "halvane", "https://127.0.0.1:9");
    Tamsor::JsonFile settings (platform::dataFolder().getChildFile ("settings.json"));
    ProductManager pm (login, settings);
    pm.setNotifications (false);
    pm.setAutoUpdate (false);
    pm.setRetryBackoff ({ 10, 40, 0.25 });

    struct Errors : ProductManager::Listener, juce::ActionListener
    {
        void error (const juce::String& message) override
        {
            shown.add (message);
            say ("error " + message.replace ("\n", " "));
            if (afterError)
                afterError();
        }
        void note (const juce::String& title, const juce::String& message) override
        {
            say ("note " + title + ": " + message.replace ("\n", " "));
        }
        std::function<void()> afterError;
        juce::StringArray shown;
        bool moveEnded = false, userMoveEnded = false;
        void taskState (ProductManager::Task task, ProductManager::State state, float) override
        {
            moveEnded = moveEnded || (task == ProductManager::Task::moveContent && state == ProductManager::State::finished);
            userMoveEnded = userMoveEnded || (task == ProductManager::Task::moveUserFiles && state == ProductManager::State::finished);
        }
        // A file that cannot be written comes as an action message, which the window shows.
        void actionListenerCallback (const juce::String& message) override
        {
            if (message.startsWith ("permission_error:"))
                say ("error " + message.replace ("\n", " "));
        }
    } errors;
    pm.addListener (&errors);
    pm.addActionListener (&errors);

    // "all": the look at every product that follows a catalogue, as the program has it.
    std::unique_ptr<Metadata> metadata;
    std::unique_ptr<StatusSweep> sweep;
    if (mode == "all" || mode == "afterkill")
    {
        metadata = std::make_unique<Metadata> (pm, &login);
        sweep = std::make_unique<StatusSweep> (pm, *metadata);
    }

    ProductManagerTestAccess::deliverCatalogue (pm, catalogue);
    pumpUntil ([&] { return pm.hasProduct (productId); });
    auto& p = pm.getProduct (productId);
    const juce::File library (pm.expandPlaceholders ("$" + juce::String (p.family).toLowerCase() + "$"));

    // A mode that ends lets go of what watches the manager before it goes.
    const auto ended = [&] (int code)
    {
        sweep.reset();
        metadata.reset();
        pm.removeListener (&errors);
        pm.removeActionListener (&errors);
        return code;
    };

    if (mode == "beside")
    {
        const auto code = downloadBeside (pm, p, library, { std::atoi (argv[4]), std::atoi (argv[5]) }, std::atoll (argv[6]));
        return ended (code);
    }

    if (mode == "move")
    {
        const auto code = moveAcrossDrives (pm, p, juce::File (juce::String (argv[4])), juce::File (juce::String (argv[5])),
                                            errors.moveEnded, errors.userMoveEnded);
        return ended (code);
    }

    if (mode == "movekill" || mode == "afterkill")
    {
        const auto driveA = juce::File (juce::String (argv[4])), driveB = juce::File (juce::String (argv[5]));
        const auto code = mode == "movekill" ? moveAndKill (pm, p, driveA, driveB, juce::String (argv[6]) == "remove")
                                             : startAfterKill (pm, p, driveA, driveB, argc >= 7 ? juce::String (argv[6]) : juce::String(),
                                                               argc == 8 ? juce::File (juce::String (argv[7])) : juce::File(), errors.moveEnded,
                                                               *sweep);
        return ended (code);
    }

    if (mode == "movegone")
    {
        const auto code = moveWhileItsDriveGoes (pm, p, juce::File (juce::String (argv[4])), juce::File (juce::String (argv[5])),
                                                 juce::String (argv[6]), errors.moveEnded);
        return ended (code);
    }

    if (mode == "toosmall")
    {
        const auto code = moveOntoTooSmall (pm, p, juce::File (juce::String (argv[4])), juce::File (juce::String (argv[5])),
                                            errors.moveEnded, errors.shown, argc == 7 && juce::String (argv[6]) == "fill");
        return ended (code);
    }

    if (mode == "room")
    {
        const auto spares = juce::StringArray::fromTokens (argc == 7 ? juce::String (argv[6]) : juce::String ("-1,1"), ",", "");
        const auto code = moveWithRoomToSpare (pm, p, juce::File (juce::String (argv[4])), juce::File (juce::String (argv[5])), spares,
                                               errors.moveEnded, errors.shown);
        return ended (code);
    }

    if (mode == "checkedmove")
    {
        const auto library = juce::File (juce::String (argv[4])), destination = juce::File (juce::String (argv[5]));
        if (argc == 7 && juce::String (argv[6]) == "named")
            platform::probeWithNamedEntriesBelowForTests (library.getParentDirectory().getParentDirectory());
        const auto code = moveWhileChecked (pm, p, library, destination, errors.moveEnded, errors.shown);
        return ended (code);
    }

    if (mode == "all")
    {
        errors.afterError = [&library]
        {
            juce::int64 total = 0, free = 0;
            platform::getVolumeSpace (library, total, free);
            say ("at the error: free " + juce::String (free) + " partial " + juce::String (partialBytesBelow (library)));
        };
        const auto code = installAll (pm, p, library, std::atoi (argv[4]));
        return ended (code);
    }

    if (mode == "check")
    {
        // A deep verification alone, of the list an earlier run cached.
        pm.loadCachedFileList (p);
        pumpUntil ([&] { return ! p.files.empty() && ! p.fileListPending; });
        pm.verify (productId, true, false);
        pumpUntil ([&] { return p.isIdle() && p.status == product::Status::outdated && pm.getQueueSize() == 0; });
    }
    else if (mode == "verify")
    {
        // The list of the earlier download; the verification finds files
        // missing, and the repair downloads them again.
        pm.loadCachedFileList (p);
        pumpUntil ([&] { return ! p.files.empty() && ! p.fileListPending; });
        pm.verify (productId, true, false);
        pumpUntil ([&] { return p.isIdle() && p.status == product::Status::outdated && pm.getQueueSize() == 0; });
        pm.download (productId, false);
    }
    else
    {
        p.status = product::Status::notInstalled;
        pm.download (productId, false);
    }

    say ("started " + juce::String ((int) ::getpid()));

    if (mode == "install")
    {
        pumpUntil ([&] { return pm.getQueueSize() == 0 && p.isIdle(); });
        say ("status " + juce::String ((int) p.status.load()));
        sayFiles (library);
        return ended (0);
    }

    pumpUntil ([] { return false; });
    return 0;
}
