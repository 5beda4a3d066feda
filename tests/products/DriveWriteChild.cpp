// A program that moves a library or the user folder onto a drive of the
// test's (an ext4 image on a loop device, in a mount namespace of the test's
// own) and either holds the move where the test looks at what reached that
// drive, or has the drive fail its writes.
//
//   halvane_drive_write_child content <catalogue> <library> <destination> <manifest> look|fail [<folder to fill>]
//   halvane_drive_write_child user <catalogue> <old root> <new root> <manifest> look|fail [<folder to fill>]
//   halvane_drive_write_child copykill <catalogue> <library> <destination> <manifest>
//   halvane_drive_write_child name <catalogue> <folder>
//   halvane_drive_write_child finish <catalogue> <manifest>
//
// "content" makes the VARNEL library at <library> (300 files of 1 to 24 KiB
// in folders of 50, and three of 2, 3 and 4 MiB, each of bytes of its own),
// writes what it made to <manifest> (a line a file: "library", its path
// below the library, its size and its hash, tab-separated) and moves the
// library to <destination> (made as the drive picker makes it, with its
// parent). "user" starts with the user folder <old root>, puts files of the
// user's own into the folders of MESKAR (100 files and one of 2 MiB) and
// VARNEL (200 files and two of 2 and 3 MiB), writes the manifest the same
// way (the family in place of "library", the path below the family's user
// folder) and moves the user folder to <new root> as the File Locations page
// does.
//
// "look": at the first removal of an old file (the content move's removal of
// the old folder once it is stored, the user folder move's removal of a file
// it copied) the move is held for good: the program says "expect <tag>\t<path>"
// for each file of the manifest that must be on the drive by then (every
// file of a library, whose move copies all of it before it removes
// anything; of the user files, each that is no longer at its old place,
// the one just removed among them), then "held <process id>", and the test
// kills it once it has looked. A move that ends without removing anything
// says "ended without removing anything".
//
// "fail": once every file is copied and before the move syncs the drive (the
// content move's end; the user folder move's batch after which every file
// stands at its new place, or has been copied whole under a temporary name
// there), <folder to fill> (the tmpfs that holds the drive's image) is filled,
// so that nothing more can reach the drive: "filled <folder>". Without it
// the test has made that tmpfs too small for the move. Once the move has
// ended the program says each error shown ("error <text>", its lines joined
// by " | "), "log <line>" for each "Moved the user files of" line,
// "left <n>" (the files and folders below <destination> or in the new
// root's family folders, as the program sees them), "old <tag>\t<path>\t<size>\t<hash>"
// for each file of the manifest found at its old place, and "done".
//
// "copykill" makes the library as "content" does and moves it to
// <destination> (on another drive); the move is held for good once it has
// copied 100 files, and the program says "copying held <process id>" for the
// test to kill it. "name" sets VARNEL's "/library_folder" in its family
// settings file to <folder>, as a user does by hand. "finish" is the next
// start: the record of the killed move is finished by it, and at its first
// removal of a file the program says "expect" for every file of the
// manifest (all of them are brought into the library before anything of the
// move's places goes) and "held <process id>", as "look" does; a start that
// removes nothing says "ended without removing anything". What keeps the
// program itself from doing what the test asks it says as "trouble: ...".

#include "CatalogueReply.h"
#include "ChildProgram.h"
#include "FileManifest.h"
#include "products/ContentMoveJournal.h"
#include "products/ProductManager.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/Network/ServerLogin.h"
#include "modules/platform/Platform.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>


/** What the program reaches of the manager. */
struct ProductManagerTestAccess
{
    static void deliverCatalogue (ProductManager& pm, const juce::String& body)
    {
        pm.handleCatalogueReply (halvane::test::catalogueReply (body));
    }

    static void onContentMoveRemoval (ProductManager& pm, std::function<void()> f)        { pm.contentMoveFileRemovedForTests = std::move (f); }
    static void onContentMoveCopied (ProductManager& pm, std::function<void()> f)         { pm.contentMoveCopiedForTests = std::move (f); }
    static void onContentMoveFileCopied (ProductManager& pm, std::function<void (const juce::File&)> f)
    {
        pm.contentMoveFileCopiedForTests = std::move (f);
    }
    static void onUserFileRemoved (ProductManager& pm, std::function<void (const juce::File&)> f)
    {
        pm.userFolderMoveFileRemovedForTests = std::move (f);
    }
    static void onUserMoveStep (ProductManager& pm, std::function<void (int, const juce::File&)> f)
    {
        pm.userFolderMoveStepForTests = std::move (f);
    }
    static void onUserBatchCopied (ProductManager& pm, std::function<void()> f)           { pm.userFolderMoveBatchCopiedForTests = std::move (f); }
    static void onInterruptedMoveRemoval (std::function<void (ProductManager&)> f)        { ProductManager::interruptedMoveFileRemovedForTests = std::move (f); }
    static bool finishingInterruptedMove (ProductManager& pm)                             { return pm.finishingInterruptedMove.load(); }
    static bool maintenanceIdle (ProductManager& pm)                                      { return pm.maintenancePool.getNumJobs() == 0; }
};

namespace
{
    using halvane::child::say;
    using halvane::child::pumpUntil;
    using halvane::test::contentHash;
    using halvane::test::readManifest;
    using Entry = halvane::test::ManifestEntry;

    const juce::String flagship ("VARNEL");

    /** small files of 1 to 24 KiB in folders of 50, and large ones of 2 MiB,
        3 MiB and so on, below folder: every file of bytes of its own. */
    std::vector<Entry> makeFiles (const juce::File& folder, const juce::String& tag, int small, int large, juce::int64 seed)
    {
        juce::Random random (seed);
        std::vector<Entry> made;
        const auto write = [&] (const juce::String& path, int size)
        {
            juce::MemoryBlock data ((size_t) size);
            random.fillBitsRandomly (data.getData(), data.getSize());
            const auto f = folder.getChildFile (path);
            if (! f.getParentDirectory().createDirectory() || ! f.replaceWithData (data.getData(), data.getSize()))
                say ("trouble: could not write " + f.getFullPathName());
            made.push_back ({ tag, path, (juce::int64) size, contentHash (f) });
        };
        for (int i = 0; i < small; ++i)
            write ("Presets/Bank " + juce::String (i / 50) + "/Preset " + juce::String (i).paddedLeft ('0', 3) + ".fxp",
                   1024 + random.nextInt (23 * 1024));
        for (int i = 0; i < large; ++i)
            write ("Samples/Long " + juce::String (i + 1) + ".wav", (2 + i) * 1024 * 1024 + 1000 * i + 7);
        return made;
    }

    void saveManifest (const juce::File& file, const std::vector<Entry>& entries)
    {
        if (! halvane::test::writeManifest (file, entries))
            say ("trouble: could not write " + file.getFullPathName());
    }

    /** Says "held <pid>" (after prefix) and holds the calling thread for good: the test kills the program. */
    [[noreturn]] void holdForGood (const juce::String& prefix = {})
    {
        say (prefix + "held " + juce::String ((int) ::getpid()));
        for (;;)
            juce::Thread::sleep (1000);
    }

    /** Takes every byte that is free on the drive of folder (a tmpfs) with
        a file there, so that nothing more can be written to it. */
    void fillUp (const juce::File& folder)
    {
        const auto filler = folder.getChildFile ("filler");
        const int fd = ::open (filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            say ("trouble: filler not made: " + juce::String (std::strerror (errno)));
            return;
        }
        off_t end = 0;
        for (const off_t step : { (off_t) 1 << 20, (off_t) 4096 })
            while (::fallocate (fd, 0, end, step) == 0)
                end += step;
        ::close (fd);
        say ("filled " + folder.getFullPathName() + " with " + juce::String ((juce::int64) end) + " bytes");
    }

    /** Files and folders below each of folders. */
    int entriesBelow (const juce::Array<juce::File>& folders)
    {
        int n = 0;
        for (const auto& folder : folders)
            n += folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no).size();
        return n;
    }

    /** "old ..." for each file of entries whole at its old place (oldFolder of its tag). */
    void sayWhatIsAtTheOldPlace (const std::vector<Entry>& entries, const std::function<juce::File (const juce::String&)>& oldFolder)
    {
        for (const auto& e : entries)
            if (const auto f = oldFolder (e.tag).getChildFile (e.path); f.existsAsFile())
                say ("old " + e.tag + "\t" + e.path + "\t" + juce::String (f.getSize()) + "\t" + contentHash (f));
    }

    struct Listening : ProductManager::Listener
    {
        void error (const juce::String& message) override   { say ("error " + juce::StringArray::fromLines (message).joinIntoString (" | ")); }
        void note (const juce::String& title, const juce::String& message) override
        {
            say ("note " + title + ": " + juce::StringArray::fromLines (message).joinIntoString (" | "));
        }
        void taskState (ProductManager::Task task, ProductManager::State state, float) override
        {
            if (state != ProductManager::State::finished)
                return;
            if (task == ProductManager::Task::moveContent)
                contentMoveEnded = true;
            if (task == ProductManager::Task::moveUserFiles)
                userMoveEnded = true;
        }
        bool contentMoveEnded = false, userMoveEnded = false;
    };

    void waitUntilIdle (ProductManager& pm)
    {
        pumpUntil ([&] { return ! pm.hasWorkUnderWay() && pm.getQueueSize() == 0 && ProductManagerTestAccess::maintenanceIdle (pm); });
    }

    /** The library made at library and named by VARNEL's setting, its manifest written. */
    std::vector<Entry> makeLibrary (ProductManager& pm, const juce::File& library, const juce::File& manifest)
    {
        const auto entries = makeFiles (library, "library", 300, 3, 20240601);
        saveManifest (manifest, entries);
        pm.setLibraryFolder (flagship, library, true);
        waitUntilIdle (pm);
        return entries;
    }

    void moveLibrary (ProductManager& pm, const juce::File& destination)
    {
        // As the drive picker does: the folders made, the outermost one named.
        const auto made = destination.getParentDirectory();
        if (! destination.createDirectory())
            say ("trouble: could not make " + destination.getFullPathName());
        pm.moveContent (flagship, destination, made);
    }

    int contentMove (ProductManager& pm, Listening& listening, const juce::File& library, const juce::File& destination,
                     const juce::File& manifest, bool look, const juce::File& toFill)
    {
        const auto entries = makeLibrary (pm, library, manifest);
        if (look)
        {
            ProductManagerTestAccess::onContentMoveRemoval (pm, [entries]
            {
                for (const auto& e : entries)
                    say ("expect " + e.tag + "\t" + e.path);
                holdForGood();
            });
        }
        else if (toFill != juce::File())
        {
            ProductManagerTestAccess::onContentMoveCopied (pm, [toFill] { fillUp (toFill); });
        }

        moveLibrary (pm, destination);
        pumpUntil ([&] { return listening.contentMoveEnded && ProductManagerTestAccess::maintenanceIdle (pm); });
        halvane::child::pumpWhatIsQueued();
        if (look)
            say ("ended without removing anything");
        say ("left " + juce::String (entriesBelow ({ destination })));
        sayWhatIsAtTheOldPlace (entries, [&library] (const juce::String&) { return library; });
        return 0;
    }

    int userFolderMove (ProductManager& pm, Tamsor::JsonFile& settings, Listening& listening, const juce::String& catalogue,
                        const juce::File& oldRoot, const juce::File& newRoot, const juce::File& manifest, bool look, const juce::File& toFill)
    {
        // A start with the user folder at the old root: the families' folders are made there.
        settings.set ("/userpath", oldRoot.getFullPathName());
        settings.save();
        pm.setUserFolder (oldRoot, false);
        ProductManagerTestAccess::deliverCatalogue (pm, catalogue);
        pumpUntil ([&] { return pm.getFamilies().size() == 2; });
        waitUntilIdle (pm);

        const auto oldFolder = [oldRoot] (const juce::String& family) { return oldRoot.getChildFile (family.toLowerCase()); };
        const auto newFolder = [newRoot] (const juce::String& family) { return newRoot.getChildFile (family.toLowerCase()); };
        std::vector<Entry> entries;
        for (const auto& [family, small, large] : { std::tuple { juce::String ("MESKAR"), 100, 1 }, std::tuple { flagship, 200, 2 } })
        {
            if (ProductManager::getUserFolder (family) != oldFolder (family))
                say ("trouble: the user folder of " + family + " is " + ProductManager::getUserFolder (family).getFullPathName());
            const auto made = makeFiles (oldFolder (family), family, small, large, 1000 + large);
            entries.insert (entries.end(), made.begin(), made.end());
        }
        saveManifest (manifest, entries);

        if (look)
        {
            ProductManagerTestAccess::onUserFileRemoved (pm, [entries, oldFolder] (const juce::File& removed)
            {
                say ("removed " + removed.getFullPathName());
                for (const auto& e : entries)
                    if (! oldFolder (e.tag).getChildFile (e.path).exists())
                        say ("expect " + e.tag + "\t" + e.path);
                holdForGood();
            });
        }
        else if (toFill != juce::File())
        {
            // The batch that holds the last file: every file of the move
            // copied, whether it has taken its name at its new place yet or
            // is still whole under the copy's temporary one.
            auto copied = std::make_shared<std::atomic<int>> (0);
            ProductManagerTestAccess::onUserMoveStep (pm, [copied] (int, const juce::File& temporary)
            {
                if (temporary != juce::File())
                    ++*copied;
            });
            auto filled = std::make_shared<bool> (false);
            ProductManagerTestAccess::onUserBatchCopied (pm, [entries, newFolder, toFill, filled, copied]
            {
                const bool allNamed = std::all_of (entries.begin(), entries.end(), [&newFolder] (const Entry& e)
                {
                    return newFolder (e.tag).getChildFile (e.path).existsAsFile();
                });
                if ((allNamed || *copied >= (int) entries.size()) && ! std::exchange (*filled, true))
                    fillUp (toFill);
            });
        }

        pm.setUserFolder (newRoot, true);
        pumpUntil ([&] { return listening.userMoveEnded && ProductManagerTestAccess::maintenanceIdle (pm); });
        halvane::child::pumpWhatIsQueued();
        if (look)
            say ("ended without removing anything");
        say ("left " + juce::String (entriesBelow ({ newFolder ("MESKAR"), newFolder (flagship) })));
        sayWhatIsAtTheOldPlace (entries, oldFolder);
        return 0;
    }

    int copyAndBeKilled (ProductManager& pm, const juce::File& library, const juce::File& destination, const juce::File& manifest)
    {
        makeLibrary (pm, library, manifest);
        auto copied = std::make_shared<std::atomic<int>> (0);
        ProductManagerTestAccess::onContentMoveFileCopied (pm, [copied] (const juce::File&)
        {
            if (++*copied == 100)
                holdForGood ("copying ");
        });
        moveLibrary (pm, destination);
        pumpUntil ([] { return false; });
        return 0;
    }
}

int main (int argc, char* argv[])
{
    const juce::String mode (argc > 1 ? argv[1] : "");
    const bool moving = (mode == "content" || mode == "user") && (argc == 7 || argc == 8)
                     && (juce::String (argv[6]) == "look" || juce::String (argv[6]) == "fail");
    if (! (moving || (mode == "copykill" && argc == 6) || (mode == "name" && argc == 4) || (mode == "finish" && argc == 4)))
    {
        std::fprintf (stderr, "usage: %s content <catalogue> <library> <destination> <manifest> look|fail [<folder to fill>]\n"
                              "       %s user <catalogue> <old root> <new root> <manifest> look|fail [<folder to fill>]\n"
                              "       %s copykill <catalogue> <library> <destination> <manifest>\n"
                              "       %s name <catalogue> <folder>\n"
                              "       %s finish <catalogue> <manifest>\n",
                      argv[0], argv[0], argv[0], argv[0], argv[0]);
        return 2;
    }

    const auto catalogue = juce::File (juce::String (argv[2])).loadFileAsString();
    const auto argument = [argv] (int i) { return juce::File (juce::String (argv[i])); };

    if (mode == "name")
    {
        // As a user does it, in the family settings file itself.
        Tamsor::JsonFile familySettings (ProductManager::getFamilySettingsFile (flagship));
        familySettings.set ("/library_folder", argument (3).getFullPathName());
        return familySettings.save() ? 0 : 1;
    }

    juce::MessageManager::getInstance();
    platform::dataFolder().createDirectory();

    // The start's finishing of a move record is held at its first removal.
    if (mode == "finish")
    {
        const auto entries = readManifest (argument (3));
        ProductManagerTestAccess::onInterruptedMoveRemoval ([entries] (ProductManager&)
        {
            for (const auto& e : entries)
                say ("expect " + e.tag + "\t" + e.path);
            holdForGood();
        });
    }

    const auto firstLogEntry = Tamsor::Logging::getInstance()->getLastEntryNumber();
    Tamsor::ServerLogin login (platform::dataFolder(), "halvane", "https://127.0.0.1:9");
    Tamsor::JsonFile settings (platform::dataFolder().getChildFile ("settings.json"));
    ProductManager pm (login, settings);
    pm.setNotifications (false);
    pm.setAutoUpdate (false);
    Listening listening;
    pm.addListener (&listening);

    int code = 0;
    if (mode == "finish")
    {
        ProductManagerTestAccess::deliverCatalogue (pm, catalogue);
        pumpUntil ([&] { return ! ProductManagerTestAccess::finishingInterruptedMove (pm) && ProductManagerTestAccess::maintenanceIdle (pm); });
        halvane::child::pumpWhatIsQueued();
        say ("ended without removing anything");
    }
    else if (mode == "user")
    {
        code = userFolderMove (pm, settings, listening, catalogue, argument (3), argument (4), argument (5), juce::String (argv[6]) == "look",
                               argc == 8 ? argument (7) : juce::File());
    }
    else
    {
        ProductManagerTestAccess::deliverCatalogue (pm, catalogue);
        pumpUntil ([&] { return ! pm.getFamilies().empty(); });
        if (mode == "copykill")
            code = copyAndBeKilled (pm, argument (3), argument (4), argument (5));
        else
            code = contentMove (pm, listening, argument (3), argument (4), argument (5), juce::String (argv[6]) == "look",
                                argc == 8 ? argument (7) : juce::File());
    }

    for (const auto& entry : Tamsor::Logging::getInstance()->getEntriesAfter (firstLogEntry))
        if (entry.message.startsWith ("Moved the user files of "))
            say ("log " + entry.message);
    say ("journal " + juce::String ((int) product::ContentMoveJournal::recordFiles().size()));
    say ("done");
    pm.removeListener (&listening);
    return code;
}
