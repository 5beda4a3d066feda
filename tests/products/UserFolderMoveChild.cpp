// A program that moves the user folder from one drive to another and is
// killed part-way, then starts again on the same home, as the program does.
//
//   halvane_user_folder_child first <catalogue file> <drive A> <drive B> <manifest> <family> <files>
//   halvane_user_folder_child second <catalogue file> <drive A> <drive B> <manifest> [<files>]
//   halvane_user_folder_child unattended <catalogue file> <drive A> <drive B> <manifest>
//   halvane_user_folder_child setup <catalogue file> <drive A> <drive B> <manifest>
//   halvane_user_folder_child move <catalogue file> <drive A> <drive B> <manifest> [<root>]
//   halvane_user_folder_child onb <catalogue file> <drive A> <drive B> <manifest>
//
// "first" starts as the program does with the user folder "<drive A>/User
// Content" (the catalogue's families get their folders there), puts files of
// the user's own into each family's folder (a few thousand in nested folders
// for VARNEL, a thousand for MESKAR; in each family one file identical to one
// already at the new place and one whose name is taken there by another),
// writes what it put where into <manifest> (a line a file: family, path
// below the family's folder, content), then moves the user folder to
// "<drive B>/User Content" as the settings page does (which leaves storing
// the new root to the move). Once <files> files of <family>'s move have
// been handled and the next one is copied whole but not yet in place, the
// move is held there and the program says "held <process id>"; the test
// kills it (SIGKILL).
//
// "second" starts as the program does on the same home (the stored root
// handed to the manager without a move, the catalogue), waits for what the
// start finishes and says what it finds: for each family "folder <family>
// <its user folder>" and "files <family> <in place> of <expected>", then
// "missing ..." for a file of the manifest that is not where it should be
// (by content), "extra ..." for a file there that the manifest does not
// account for, "left ..." for a file still below "<drive A>/User Content",
// "temporary ..." for a temporary file of a copy anywhere on either drive
// (the first five of each kind, then "<kind> and <n> more"), for a family
// of the catalogue without files of the user's (ORBIS) only its folder,
// "new root files <n>" for the files below "<drive B>/User Content", "journal
// <family> ..." when the move's journal is still there (the families it
// lists), and "done". With <files>, the move the start finishes is held
// once it has handled that many files, and the program says "held <process
// id>" for the test to kill it again.
//
// "unattended" starts on the same home as an unattended run does: the
// stored root handed over, the catalogue (its products' file lists current
// in the cache, so that no server is asked), then the batch install once
// the catalogue is there. The move the start finishes goes on only once the
// batch has decided what to install; a run that ends meanwhile stops it, as
// the program's end does. The program says "exit <code>" when the batch
// ends, "message <text>" for each error the window would have shown, and,
// once the manager has gone, what it finds as "second" does.
//
// "setup" starts as "first" does and puts the user's files in place (none
// at the new place, and one more of VARNEL's in a folder of its own,
// "Locked/Kept.fxp", that the test may make read-only), then ends.
// "move" starts as "second" does, moves the user folder to "<drive B>/User
// Content" (or <root>) as the settings page does (the folder handed to the
// manager, which makes it), waits for the move's end and says "message <text>" for each error the window
// would show (its lines joined by " | "), "steps <n>" for the files the
// move took in hand, then what it finds as "second" does. With <spare>,
// once the move has counted the room it takes on a drive (one nothing else
// writes to) the drive is filled (files "filler <n>" at its mount point)
// until that room and <spare> allocation units more are free: it says
// "room <bytes> unit <bytes>" and "free <bytes>" (read back), and once the
// move has ended "free after <bytes>"; the fillers go at the end.
//
// "away <root> go|asked" starts as "second" does, says "away <family>
// <folder> <mount point> waiting|in force" for each folder of user files
// on a drive that is not there (as the settings page asks about them), then
// moves the user folder to <root>: "go" as the page does once the user said
// to go on without those files, "asked" as a move asked without that
// answer; then it reports as "move" does, with "note <text>" for each note.
//
// "letgo" starts as "second" does, says "waits <family> <folder> <mount
// point>" for each folder the user folder move's wait would leave, lets the
// wait go as the File Locations page does once the user said so, and
// reports as "away" does.
//
// "onb [<family>...]" starts as "setup" does, with the user folder "<drive B>/User
// Content" instead, then removes each family's folder there (as if the
// user had), puts an old "favorites.csv" of VARNEL's in the shared folder
// of earlier versions (which a start moves into the family's user folder
// when that folder is not there yet) and writes the manifest: that file in
// VARNEL's user folder; the settings of each family named are removed
// then (a family this home has not seen yet). Every mode's report ends with "old favorites
// there|gone", whether that file is still in the old folder.
//
// "detach <drive> <files> move|start" unmounts <drive> lazily (as the
// desktop does with a drive pulled out) before the next file once <files>
// of VARNEL's files have been copied to "<drive B>/User Content/varnel",
// and says "detached <drive>": during the move as "move" asks
// for it, or during the one a start finishes as "second" does; then it
// reports as "move" does.
//
// "change" moves as "move" does, and once VARNEL's files are copied and
// before the drive is synced for them, changes one of them at its old place,
// "Presets/Bank 0/Set 0/Preset 0000.fxp" (the manifest then holds the new
// content), and says "changed <file>".
//
// "fill <folder> <family> <files>" moves as "move" does, and once <files>
// of <family>'s files have been copied to drive B, fills <folder> (the tmpfs
// that holds drive B's image) so that the drive takes nothing more, and says
// "filled <folder>".
//
// At each step of a start ("page": the stored root handed over, before and
// after the families are there; "catalogue": the families added; "moving":
// the move the start finishes under way, where "second" is held) the
// program says "early <step> <family> ..." for a family whose settings name
// its new folder while files of it are still in the old one.

#include "CatalogueReply.h"
#include "ChildProgram.h"
#include "DriveFill.h"
#include "app/UnattendedBatch.h"
#include "products/Metadata.h"
#include "products/ProductManager.h"
#include "products/StatusSweep.h"
#include "modules/core/JsonFile.h"
#include "modules/Network/ServerLogin.h"
#include "modules/platform/Platform.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>


/** What the tests reach of the manager. */
struct ProductManagerTestAccess
{
    static void deliverCatalogue (ProductManager& pm, const juce::String& body)
    {
        pm.handleCatalogueReply (halvane::test::catalogueReply (body));
    }

    static void setUserFolderMoveStep (ProductManager& pm, std::function<void (int, const juce::File&)> step)
    {
        pm.userFolderMoveStepForTests = std::move (step);
    }

    static void setUserFolderMoveRoom (ProductManager& pm, std::function<void (const juce::File&, juce::int64)> room)
    {
        pm.userFolderMoveRoomForTests = std::move (room);
    }

    static void setUserFolderMoveBatchCopied (ProductManager& pm, std::function<void()> copied)
    {
        pm.userFolderMoveBatchCopiedForTests = std::move (copied);
    }

    static bool maintenanceIdle (ProductManager& pm)   { return pm.maintenancePool.getNumJobs() == 0; }
};

namespace
{
    using halvane::child::say;
    using halvane::child::pumpUntil;

    const char* const families[] { "VARNEL", "MESKAR" };

    struct ManifestEntry
    {
        juce::String family, path, content;
    };

    /** The user's files: path below the family's folder and content. */
    std::vector<ManifestEntry> userFiles (const juce::String& family)
    {
        const int count = family == "VARNEL" ? 3000 : 1000;
        std::vector<ManifestEntry> files;
        for (int i = 0; i < count; ++i)
        {
            const auto path = "Presets/Bank " + juce::String (i / 500) + "/Set " + juce::String ((i / 50) % 10) + "/Preset "
                            + juce::String (i).paddedLeft ('0', 4) + ".fxp";
            // 1 KiB, different in every file.
            files.push_back ({ family, path, (family + " preset " + juce::String (i) + " ").paddedRight ('.', 1024) });
        }
        return files;
    }

    juce::File userRoot (const juce::File& drive)   { return drive.getChildFile ("User Content"); }

    /** The families the catalogue names. */
    juce::StringArray catalogueFamilies (const juce::String& catalogue)
    {
        juce::StringArray names;
        const auto parsed = juce::JSON::parse (catalogue);
        if (auto* named = parsed["familyNames"].getDynamicObject())
            for (const auto& family : named->getProperties())
                names.add (family.value.toString());
        return names;
    }

    int filesBelow (const juce::File& folder)
    {
        return folder.isDirectory() ? folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).size() : 0;
    }

    /** Says "early ..." for each family whose settings name its new folder
        while files of it are still in its old one (any thread). */
    void checkSettings (const juce::String& step, const juce::File& driveA, const juce::File& driveB)
    {
        for (const juce::String family : families)
        {
            const auto named = ProductManager::getUserFolder (family);
            const auto oldFolder = userRoot (driveA).getChildFile (family.toLowerCase());
            const auto newFolder = userRoot (driveB).getChildFile (family.toLowerCase());
            if (named == oldFolder)
                continue;   // its move has not ended
            if (named != newFolder)
                say ("early " + step + " " + family + " names " + named.getFullPathName());
            else if (const auto left = filesBelow (oldFolder); left > 0)
                say ("early " + step + " " + family + " names " + newFolder.getFullPathName() + " with " + juce::String (left)
                     + " file(s) still in " + oldFolder.getFullPathName());
        }
    }

    /** A start on the home the last run left: the settings page hands the
        stored root over without a move, and the catalogue adds the
        families; each step checked. The page does so when it is first laid
        out, before the families are there or after: both are done. */
    void start (ProductManager& pm, Tamsor::JsonFile& settings, const juce::String& catalogue, const juce::File& driveA,
                const juce::File& driveB)
    {
        const auto handOver = [&] { pm.setUserFolder (juce::File (settings.get<juce::String> ("/userpath", "")), false); };
        handOver();
        checkSettings ("page", driveA, driveB);
        ProductManagerTestAccess::deliverCatalogue (pm, catalogue);
        pumpUntil ([&] { return (int) pm.getFamilies().size() == catalogueFamilies (catalogue).size(); });
        checkSettings ("catalogue", driveA, driveB);
        handOver();
        checkSettings ("page", driveA, driveB);
    }

    /** A start with the user folder on drive A, and the user's files put
        into each family's folder there; with clashes, a file identical to
        one of them and another under the name of one are at drive B already.
        The manifest says what each family's folder holds once they have
        all moved. */
    void putUserFiles (ProductManager& pm, Tamsor::JsonFile& settings, const juce::String& catalogue, const juce::File& driveA,
                       const juce::File& driveB, const juce::File& manifest, bool clashes)
    {
        settings.set ("/userpath", userRoot (driveA).getFullPathName());
        settings.save();
        pm.setUserFolder (userRoot (driveA), false);
        ProductManagerTestAccess::deliverCatalogue (pm, catalogue);
        pumpUntil ([&] { return (int) pm.getFamilies().size() == catalogueFamilies (catalogue).size(); });

        juce::StringArray lines;
        for (const juce::String family : families)
        {
            const auto oldFolder = ProductManager::getUserFolder (family);
            const auto newFolder = userRoot (driveB).getChildFile (family.toLowerCase());
            if (oldFolder != userRoot (driveA).getChildFile (family.toLowerCase()))
                say ("error the user folder of " + family + " is " + oldFolder.getFullPathName());

            auto files = userFiles (family);
            std::optional<ManifestEntry> theirs;
            if (clashes)
            {
                // One that is at the new place already, and one whose name is taken there.
                const ManifestEntry same { family, "Presets/Same.fxp", family + " the same in both places" };
                const ManifestEntry clash { family, "Clash.txt", family + " the user's own" };
                theirs = ManifestEntry { family, "Clash.txt", family + " already at the new place" };
                for (const auto& there : { same, *theirs })
                {
                    const auto f = newFolder.getChildFile (there.path);
                    f.getParentDirectory().createDirectory();
                    f.replaceWithText (there.content);
                }
                files.push_back (same);
                files.push_back (clash);
            }
            else if (family == "VARNEL")
            {
                files.push_back ({ family, "Locked/Kept.fxp", family + " kept where it is" });
            }

            for (const auto& entry : files)
            {
                const auto f = oldFolder.getChildFile (entry.path);
                f.getParentDirectory().createDirectory();
                if (! f.replaceWithText (entry.content))
                    say ("error could not write " + f.getFullPathName());
            }

            // What the new folder holds afterwards: the file already there
            // once, the other under its name with " (2)".
            for (const auto& entry : files)
                lines.add (entry.family + "\t" + (clashes && &entry == &files.back() ? juce::String ("Clash (2).txt") : entry.path)
                           + "\t" + entry.content);
            if (theirs)
                lines.add (theirs->family + "\t" + theirs->path + "\t" + theirs->content);
        }
        manifest.replaceWithText (lines.joinIntoString ("\n"));
    }

    juce::File oldFavorites()
    {
        return platform::publicDocumentsFolder().getChildFile ("Tamsor/varnel/favorites.csv");
    }

    /** The user folder on drive B, its families' folders removed, and an old user file to move. */
    void userFolderOnB (ProductManager& pm, Tamsor::JsonFile& settings, const juce::String& catalogue, const juce::File& driveB,
                        const juce::File& manifest, const juce::StringArray& unseen)
    {
        settings.set ("/userpath", userRoot (driveB).getFullPathName());
        settings.save();
        userRoot (driveB).createDirectory();
        pm.setUserFolder (userRoot (driveB), false);
        ProductManagerTestAccess::deliverCatalogue (pm, catalogue);
        pumpUntil ([&] { return (int) pm.getFamilies().size() == catalogueFamilies (catalogue).size(); });

        for (const juce::String family : families)
        {
            const auto folder = ProductManager::getUserFolder (family);
            if (folder != userRoot (driveB).getChildFile (family.toLowerCase()) || ! folder.isDirectory())
                say ("error the user folder of " + family + " is " + folder.getFullPathName());
            folder.deleteRecursively();
        }
        const juce::String content ("an old favorite of the user's");
        oldFavorites().getParentDirectory().createDirectory();
        if (! oldFavorites().replaceWithText (content))
            say ("error could not write " + oldFavorites().getFullPathName());
        manifest.replaceWithText ("VARNEL\tfavorites.csv\t" + content);

        for (const auto& family : unseen)
            if (! ProductManager::getFamilySettingsFile (family).deleteFile())
                say ("error could not remove the settings of " + family);
    }

    void first (ProductManager& pm, Tamsor::JsonFile& settings, const juce::String& catalogue, const juce::File& driveA,
                const juce::File& driveB, const juce::File& manifest, const juce::String& heldFamily, int heldAfter)
    {
        putUserFiles (pm, settings, catalogue, driveA, driveB, manifest, true);

        // Held once the file after <heldAfter> of the family's files is
        // copied to drive B whole, and not yet under its name.
        const auto heldFolder = userRoot (driveB).getChildFile (heldFamily.toLowerCase());
        int familyStart = -1;
        ProductManagerTestAccess::setUserFolderMoveStep (pm, [=] (int done, const juce::File& temporary) mutable
        {
            if (temporary == juce::File() || ! temporary.isAChildOf (heldFolder))
                return;
            if (familyStart < 0)
                familyStart = done;
            if (done - familyStart < heldAfter)
                return;
            if (! platform::isMoveTemporary (temporary) || ! temporary.existsAsFile())
                say ("error no temporary file at the copy: " + temporary.getFullPathName());
            say ("held " + juce::String ((int) ::getpid()) + " " + juce::String (done));
            for (;;)
                juce::Thread::sleep (1000);
        });

        // The settings page: the move (which makes the folder and stores it).
        pm.setUserFolder (userRoot (driveB), true);

        pumpUntil ([] { return false; });
    }

    /** The move as the settings page asks for it on a start, to its end. */
    void move (ProductManager& pm, Tamsor::JsonFile& settings, const juce::String& catalogue, const juce::File& driveA,
               const juce::File& driveB, const juce::File& newRoot, bool& moveEnded, const juce::StringArray& messages,
               std::optional<int> spare = {}, std::function<void (int, const juce::File&)> alsoAtStep = {})
    {
        std::atomic<int> steps { 0 };
        ProductManagerTestAccess::setUserFolderMoveStep (pm, [&steps, alsoAtStep] (int done, const juce::File& temporary)
        {
            if (temporary == juce::File())
                ++steps;
            if (alsoAtStep)
                alsoAtStep (done, temporary);
        });

        juce::Array<juce::File> fillers;
        juce::File filled;
        if (spare.has_value())
            ProductManagerTestAccess::setUserFolderMoveRoom (pm, [&, spare] (const juce::File& place, juce::int64 room)
            {
                const auto unit = platform::getDriveLayout (place).allocationUnit;
                filled = platform::mountPointOf (place);
                say ("room " + juce::String (room) + " unit " + juce::String (unit));
                say ("free " + juce::String (halvane::child::fillDriveTo (filled, room + *spare * unit, fillers)));
            });

        start (pm, settings, catalogue, driveA, driveB);
        pumpUntil ([&] { return ProductManagerTestAccess::maintenanceIdle (pm); });
        // (The end of what the start finished is not this move's: it may
        // still be on its way to this thread, and is taken first.)
        halvane::child::pumpWhatIsQueued();
        moveEnded = false;
        pm.setUserFolder (newRoot, true);

        // The error comes before the end of the move.
        pumpUntil ([&] { return moveEnded && ProductManagerTestAccess::maintenanceIdle (pm); });
        for (const auto& message : messages)
            say ("message " + juce::StringArray::fromLines (message).joinIntoString (" | "));
        say ("steps " + juce::String (steps.load()));
        ProductManagerTestAccess::setUserFolderMoveStep (pm, {});
        ProductManagerTestAccess::setUserFolderMoveRoom (pm, {});
        if (filled != juce::File())
            say ("free after " + juce::String (halvane::child::freeSpaceOnDisk (filled)));
        for (const auto& filler : fillers)
            filler.deleteFile();
    }

    /** A step of the move that unmounts drive lazily before the next file
        once <files> of VARNEL's files have been copied whole to drive B
        (on the move's thread). */
    std::function<void (int, const juce::File&)> detachAfter (const juce::File& drive, const juce::File& driveB, int files)
    {
        const auto copiedTo = userRoot (driveB).getChildFile ("varnel");
        auto copied = std::make_shared<int> (0);
        return [=] (int, const juce::File& temporary)
        {
            if (temporary != juce::File())
            {
                *copied += temporary.isAChildOf (copiedTo) ? 1 : 0;
                return;
            }
            if (*copied != files)
                return;
            ++*copied;
            if (::umount2 (drive.getFullPathName().toRawUTF8(), MNT_DETACH) != 0)
                say ("error could not unmount " + drive.getFullPathName());
            say ("detached " + drive.getFullPathName());
        };
    }

    /** Once VARNEL's files are copied, before the drive is synced for
        them: one of them changed at its old place (a step of the move's
        thread), and the manifest made to expect it so. */
    std::function<void()> changeWhenCopied (const juce::File& driveA, const juce::File& driveB, const juce::File& manifest)
    {
        const juce::String path ("Presets/Bank 0/Set 0/Preset 0000.fxp");
        auto done = std::make_shared<bool> (false);
        return [=]
        {
            const auto old = userRoot (driveA).getChildFile ("varnel").getChildFile (path);
            if (*done || ! userRoot (driveB).getChildFile ("varnel").getChildFile (path).existsAsFile())
                return;
            *done = true;
            const juce::String content ("VARNEL preset 0, changed by the user while it was being moved");
            if (! old.replaceWithText (content))
                say ("error could not change " + old.getFullPathName());
            auto lines = juce::StringArray::fromLines (manifest.loadFileAsString());
            for (auto& line : lines)
                if (line.startsWith ("VARNEL\t" + path + "\t"))
                    line = "VARNEL\t" + path + "\t" + content;
            manifest.replaceWithText (lines.joinIntoString ("\n"));
            say ("changed " + old.getFullPathName());
        };
    }

    /** A step of the move that fills folder once <files> of the family's
        files have been copied to drive B: the drive whose image it holds
        takes nothing more. */
    std::function<void (int, const juce::File&)> fillAfter (const juce::File& folder, const juce::File& driveB, const juce::String& family,
                                                            int files)
    {
        const auto copiedTo = userRoot (driveB).getChildFile (family.toLowerCase());
        auto copied = std::make_shared<int> (0);
        return [=] (int, const juce::File& temporary)
        {
            if (temporary == juce::File() || ! temporary.isAChildOf (copiedTo) || ++*copied != files)
                return;
            const auto filler = folder.getChildFile ("filler");
            const int fd = ::open (filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            off_t end = 0;
            for (const off_t step : { (off_t) 1 << 20, (off_t) 4096 })
                while (fd >= 0 && ::fallocate (fd, 0, end, step) == 0)
                    end += step;
            if (fd < 0 || end == 0)
                say ("error could not fill " + folder.getFullPathName());
            if (fd >= 0)
                ::close (fd);
            say ("filled " + folder.getFullPathName());
        };
    }

    void sayNotes (const juce::StringArray& notes)
    {
        for (const auto& note : notes)
            say ("note " + juce::StringArray::fromLines (note).joinIntoString (" | "));
    }

    /** A move asked while files are on a drive that is not there. */
    void awayMove (ProductManager& pm, Tamsor::JsonFile& settings, const juce::String& catalogue, const juce::File& driveA,
                   const juce::File& driveB, const juce::File& newRoot, bool goOn, bool& moveEnded, const juce::StringArray& messages,
                   const juce::StringArray& notes)
    {
        start (pm, settings, catalogue, driveA, driveB);
        pumpUntil ([&] { return ProductManagerTestAccess::maintenanceIdle (pm); });
        halvane::child::pumpWhatIsQueued();
        for (const auto& away : pm.getUserFilesAway (newRoot))
            say ("away " + away.family + " " + away.folder.getFullPathName() + " " + away.mountPoint + (away.waiting ? " waiting" : " in force"));
        moveEnded = false;
        if (goOn)
            pm.moveUserFolderWithoutFilesAway (newRoot);
        else
            pm.setUserFolder (newRoot, true);
        pumpUntil ([&] { return moveEnded && ProductManagerTestAccess::maintenanceIdle (pm); });
        halvane::child::pumpWhatIsQueued();
        for (const auto& message : messages)
            say ("message " + juce::StringArray::fromLines (message).joinIntoString (" | "));
        sayNotes (notes);
    }

    /** The wait for a drive let go, as the File Locations page does it. */
    void letGo (ProductManager& pm, Tamsor::JsonFile& settings, const juce::String& catalogue, const juce::File& driveA,
                const juce::File& driveB, bool& moveEnded, const juce::StringArray& notes)
    {
        start (pm, settings, catalogue, driveA, driveB);
        pumpUntil ([&] { return ProductManagerTestAccess::maintenanceIdle (pm); });
        halvane::child::pumpWhatIsQueued();
        for (const auto& left : pm.getUserFolderMoveWaitFolders())
            say ("waits " + left.family + " " + left.folder.getFullPathName() + " " + left.mountPoint);
        moveEnded = false;
        pm.letGoUserFolderMoveWait();
        pumpUntil ([&] { return moveEnded && ProductManagerTestAccess::maintenanceIdle (pm); });
        halvane::child::pumpWhatIsQueued();
        sayNotes (notes);
    }

    void second (ProductManager& pm, Tamsor::JsonFile& settings, const juce::String& catalogue, const juce::File& driveA,
                 const juce::File& driveB, const bool& moveEnded, bool journalAtStart, int heldAfter)
    {
        if (! journalAtStart)
            say ("no journal at the start");

        // Held (to be killed) once the start's steps are checked and the
        // move has handled <heldAfter> files.
        auto startChecked = std::make_shared<juce::WaitableEvent> (true);
        if (heldAfter > 0)
            ProductManagerTestAccess::setUserFolderMoveStep (pm, [=] (int done, const juce::File& temporary)
            {
                if (temporary != juce::File() || done < heldAfter)
                    return;
                startChecked->wait (-1);
                checkSettings ("moving", driveA, driveB);
                say ("held " + juce::String ((int) ::getpid()) + " " + juce::String (done));
                for (;;)
                    juce::Thread::sleep (1000);
            });

        start (pm, settings, catalogue, driveA, driveB);
        startChecked->signal();
        pumpUntil ([&]
        {
            return (moveEnded || ! journalAtStart) && ProductManagerTestAccess::maintenanceIdle (pm);
        });
    }

    /** The catalogue's products with a current, empty file list in the
        cache: their states are found out without a server. */
    void cacheFileLists (const juce::String& catalogue)
    {
        const auto parsed = juce::JSON::parse (catalogue);
        if (auto* data = parsed["data"].getDynamicObject())
            for (const auto& family : data->getProperties())
                if (auto* categories = family.value.getDynamicObject())
                    for (const auto& category : categories->getProperties())
                        if (const auto* products = category.value.getArray())
                            for (const auto& product : *products)
                            {
                                auto* list = new juce::DynamicObject();
                                list->setProperty ("last_modification", product["LAST_MODIFICATION"]);
                                list->setProperty ("total_length", 0);
                                list->setProperty ("files", juce::Array<juce::var>());
                                const auto file = ProductManager::getCachedFileListFile (product["PRODUCT_ID"].toString().getIntValue());
                                file.getParentDirectory().createDirectory();
                                if (! file.replaceWithText (juce::JSON::toString (juce::var (list))))
                                    say ("error could not write " + file.getFullPathName());
                            }
    }

    /** Paces the move the unattended start finishes: held until the batch
        has decided what to install, and, once the run has ended, until the
        manager's end stops it. Outlives the manager, whose move may still
        call it. */
    struct Pacing
    {
        juce::WaitableEvent decided { true };
        std::atomic<bool> ended { false };
    };

    void unattended (ProductManager& pm, Tamsor::JsonFile& settings, const juce::String& catalogue, const juce::File& driveA,
                     const juce::File& driveB, Pacing& pacing)
    {
        cacheFileLists (catalogue);
        ProductManagerTestAccess::setUserFolderMoveStep (pm, [&pacing] (int, const juce::File&)
        {
            pacing.decided.wait (-1);
            // The run has ended: the program's end stops the move.
            if (pacing.ended)
                while (! juce::ThreadPoolJob::getCurrentThreadPoolJob()->shouldExit())
                    juce::Thread::sleep (1);
        });

        Metadata metadata (pm, nullptr);
        StatusSweep sweep (pm, metadata);
        start (pm, settings, catalogue, driveA, driveB);

        // As the main component starts it once the catalogue is there.
        gin::LambdaTimer timer;
        std::optional<int> exitCode;
        UnattendedBatch batch (pm, sweep, timer);
        batch.onFinished = [&] (int code)
        {
            exitCode = code;
            pacing.ended = true;
        };
        batch.start();
        pumpUntil ([&]
        {
            if (batch.getPhase() != UnattendedBatch::Phase::checking)
                pacing.decided.signal();
            return exitCode.has_value();
        });
        pacing.decided.signal();
        say ("exit " + juce::String (*exitCode));
    }

    /** What the start left: each family's folder and files, what is left
        behind or half-written, the journal, the root. */
    void report (const Tamsor::JsonFile& settings, const juce::File& rootInForce, const juce::File& driveA,
                 const juce::File& driveB, const juce::File& manifest, const juce::String& catalogue)
    {
        std::map<juce::String, std::map<juce::String, juce::String>> expected;   // family -> path -> content
        for (const auto& line : juce::StringArray::fromLines (manifest.loadFileAsString()))
        {
            const auto fields = juce::StringArray::fromTokens (line, "\t", "");
            if (fields.size() == 3)
                expected[fields[0]][fields[1]] = fields[2];
        }

        // The first five of a kind, then how many more.
        std::map<juce::String, int> told;
        const auto tell = [&told] (const juce::String& kind, const juce::String& what)
        {
            if (++told[kind] <= 5)
                say (kind + " " + what);
        };

        for (const juce::String family : families)
        {
            const auto folder = ProductManager::getUserFolder (family);
            say ("folder " + family + " " + folder.getFullPathName());
            int inPlace = 0;
            for (const auto& [path, content] : expected[family])
            {
                const auto f = folder.getChildFile (path);
                if (f.existsAsFile() && f.loadFileAsString() == content)
                    ++inPlace;
                else
                    tell ("missing", family + " " + path);
            }
            say ("files " + family + " " + juce::String (inPlace) + " of " + juce::String ((int) expected[family].size()));

            for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
                if (expected[family].count (f.getRelativePathFrom (folder)) == 0)
                    tell ("extra", f.getFullPathName());
        }
        for (const auto& family : catalogueFamilies (catalogue))
            if (! juce::StringArray (families, juce::numElementsInArray (families)).contains (family))
                say ("folder " + family + " " + ProductManager::getUserFolder (family).getFullPathName());

        for (const auto& drive : { driveA, driveB })
            for (const auto& f : drive.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            {
                if (platform::isMoveTemporary (f))
                    tell ("temporary", f.getFullPathName());
                else if (f.isAChildOf (userRoot (driveA)))
                    tell ("left", f.getFullPathName());
            }
        for (const auto& [kind, count] : told)
            if (count > 5)
                say (kind + " and " + juce::String (count - 5) + " more");

        say ("new root files " + juce::String (filesBelow (userRoot (driveB))));
        if (const auto journal = ProductManager::getUserFolderMoveJournal(); journal.exists())
        {
            juce::StringArray listed;
            const auto parsed = juce::JSON::parse (journal);
            if (const auto* moves = parsed["moves"].getArray())
                for (const auto& entry : *moves)
                    listed.add (entry["family"].toString());
            say ("journal " + listed.joinIntoString (" "));
        }
        say ("root " + Tamsor::JsonFile (settings.file).get<juce::String> ("/userpath", "") + " in force "
             + rootInForce.getFullPathName());
        say (juce::String ("old favorites ") + (oldFavorites().existsAsFile() ? "there" : "gone"));
        say ("done");
    }
}

int main (int argc, char* argv[])
{
    const juce::String mode (argc > 1 ? argv[1] : "");
    if (! ((mode == "first" && argc == 8) || (mode == "second" && (argc == 6 || argc == 7))
           || ((mode == "unattended" || mode == "setup" || mode == "letgo") && argc == 6) || (mode == "onb" && argc >= 6)
           || (mode == "move" && argc >= 6 && argc <= 8) || (mode == "away" && argc == 8) || (mode == "change" && argc == 6)
           || (mode == "fill" && argc == 9)
           || (mode == "detach" && argc == 9 && (juce::String (argv[8]) == "move" || juce::String (argv[8]) == "start"))))
    {
        std::fprintf (stderr, "usage: %s first <catalogue file> <drive A> <drive B> <manifest> <family> <files>\n"
                              "       %s second <catalogue file> <drive A> <drive B> <manifest> [<files>]\n"
                              "       %s unattended|setup|onb <catalogue file> <drive A> <drive B> <manifest>\n"
                              "       %s move <catalogue file> <drive A> <drive B> <manifest> [<root> [<spare>]]\n"
                              "       %s away <catalogue file> <drive A> <drive B> <manifest> <root> go|asked\n"
                              "       %s letgo <catalogue file> <drive A> <drive B> <manifest>\n"
                              "       %s onb <catalogue file> <drive A> <drive B> <manifest> [<family>...]\n"
                              "       %s detach <catalogue file> <drive A> <drive B> <manifest> <drive> <files> move|start\n"
                              "       %s change <catalogue file> <drive A> <drive B> <manifest>\n"
                              "       %s fill <catalogue file> <drive A> <drive B> <manifest> <folder to fill> <family> <files>\n",
                      argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0]);
        return 2;
    }

    const auto catalogue = juce::File (juce::String (argv[2])).loadFileAsString();
    const auto driveA = juce::File (juce::String (argv[3])), driveB = juce::File (juce::String (argv[4]));
    const auto manifest = juce::File (juce::String (argv[5]));

    juce::MessageManager::getInstance();
    platform::dataFolder().createDirectory();

    const auto journalAtStart = ProductManager::getUserFolderMoveJournal().existsAsFile();
    Tamsor::ServerLogin login (platform::dataFolder(), "halvane", "https://127.0.0.1:9");
    Tamsor::JsonFile settings (platform::dataFolder().getChildFile ("settings.json"));
    Pacing pacing;
    auto pm = std::make_unique<ProductManager> (login, settings);
    pm->setNotifications (false);
    pm->setAutoUpdate (false);

    struct Ends : ProductManager::Listener
    {
        void taskState (ProductManager::Task task, ProductManager::State state, float) override
        {
            moveEnded = moveEnded || (task == ProductManager::Task::moveUserFiles && state == ProductManager::State::finished);
        }
        void error (const juce::String& message) override   { messages.add (message); }
        void note (const juce::String& title, const juce::String& message) override   { notes.add (title + ": " + message); }
        bool moveEnded = false;
        juce::StringArray messages, notes;
    } ends;
    pm->addListener (&ends);

    if (mode == "setup")
    {
        putUserFiles (*pm, settings, catalogue, driveA, driveB, manifest, false);
        pm->removeListener (&ends);
        return 0;
    }

    if (mode == "onb")
    {
        juce::StringArray unseen;
        for (int i = 6; i < argc; ++i)
            unseen.add (argv[i]);
        userFolderOnB (*pm, settings, catalogue, driveB, manifest, unseen);
        pm->removeListener (&ends);
        return 0;
    }

    if (mode == "first")
        first (*pm, settings, catalogue, driveA, driveB, manifest, argv[6], std::atoi (argv[7]));
    else if (mode == "move")
        move (*pm, settings, catalogue, driveA, driveB, argc >= 7 ? juce::File (juce::String (argv[6])) : userRoot (driveB),
              ends.moveEnded, ends.messages, argc == 8 ? std::optional<int> (std::atoi (argv[7])) : std::nullopt);
    else if (mode == "change")
    {
        ProductManagerTestAccess::setUserFolderMoveBatchCopied (*pm, changeWhenCopied (driveA, driveB, manifest));
        move (*pm, settings, catalogue, driveA, driveB, userRoot (driveB), ends.moveEnded, ends.messages);
    }
    else if (mode == "fill")
        move (*pm, settings, catalogue, driveA, driveB, userRoot (driveB), ends.moveEnded, ends.messages, std::nullopt,
              fillAfter (juce::File (juce::String (argv[6])), driveB, argv[7], std::atoi (argv[8])));
    else if (mode == "away")
        awayMove (*pm, settings, catalogue, driveA, driveB, juce::File (juce::String (argv[6])), juce::String (argv[7]) == "go",
                  ends.moveEnded, ends.messages, ends.notes);
    else if (mode == "detach")
    {
        auto detach = detachAfter (juce::File (juce::String (argv[6])), driveB, std::atoi (argv[7]));
        if (juce::String (argv[8]) == "move")
        {
            move (*pm, settings, catalogue, driveA, driveB, userRoot (driveB), ends.moveEnded, ends.messages, std::nullopt, detach);
        }
        else
        {
            ProductManagerTestAccess::setUserFolderMoveStep (*pm, detach);
            second (*pm, settings, catalogue, driveA, driveB, ends.moveEnded, journalAtStart, 0);
            halvane::child::pumpWhatIsQueued();
            for (const auto& message : ends.messages)
                say ("message " + juce::StringArray::fromLines (message).joinIntoString (" | "));
        }
    }
    else if (mode == "letgo")
        letGo (*pm, settings, catalogue, driveA, driveB, ends.moveEnded, ends.notes);
    else if (mode == "second")
        second (*pm, settings, catalogue, driveA, driveB, ends.moveEnded, journalAtStart, argc == 7 ? std::atoi (argv[6]) : 0);
    else
        unattended (*pm, settings, catalogue, driveA, driveB, pacing);

    // The unattended run's end is the program's: the manager goes first.
    const auto rootInForce = pm->getUserRoot();
    pm->removeListener (&ends);
    if (mode == "unattended")
        for (const auto& message : ends.messages)
            say ("message " + juce::StringArray::fromLines (message).joinIntoString (" | "));
    if (mode == "unattended")
        pm.reset();
    report (settings, rootInForce, driveA, driveB, manifest, catalogue);
    return 0;
}
