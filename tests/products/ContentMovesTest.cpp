#include "FilesTestSupport.h"
#include "ProductsTestSupport.h"
#include "DownloadTestSupport.h"
#include "ChildOutput.h"
#include "FileLimits.h"

#include "products/ProductManagerFileJobs.h"
#include "products/ContentMoveFailure.h"
#include "modules/core/Utilities.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <sys/ioctl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace halvane::test;

namespace
{
    /** The room child's lines of one move, from "spare <units>" to the next. */
    juce::StringArray linesOfSpare (const juce::StringArray& lines, const juce::String& spare)
    {
        const auto from = lines.indexOf ("spare " + spare);
        juce::StringArray part;
        for (int i = from + 1; from >= 0 && i < lines.size() && ! lines[i].startsWith ("spare "); ++i)
            part.add (lines[i]);
        return part;
    }

    class ContentMovesTest : public ProductsTest
    {
    protected:
        void SetUp() override
        {
            ProductsTest::SetUp();
            elevation = std::make_unique<NoElevation>();

            // Two folders stand for two drives.
            secondDrive = juce::File (juce::String (sandbox())).getChildFile ("drive2");
            secondDrive.createDirectory();
            ::setenv ("HALVANE_DRIVES", (driveFolder.getFullPathName() + ":" + secondDrive.getFullPathName()).toRawUTF8(), 1);
        }

        void TearDown() override
        {
            destroyManager();
            elevation.reset();
            ProductsTest::TearDown();
        }

        /** Orbis's library of files on a drive of its own in /dev/shm,
            another file system than the sandbox's (so that a move to the
            second drive copies), listed with the second drive, and the place
            on the second drive it moves to (made: the folder the move makes
            for it). No drive where /dev/shm cannot be written. */
        struct LibraryOnShm
        {
            std::unique_ptr<halvane::test::TempDir> drive;
            juce::File source, made, destination;
            std::map<juce::String, juce::String> files;
        };

        LibraryOnShm libraryOnShm (const char* name, int files)
        {
            const juce::File shm ("/dev/shm");
            if (! shm.isDirectory() || ! shm.hasWriteAccess())
                return {};
            LibraryOnShm library;
            library.drive = std::make_unique<halvane::test::TempDir> (shm.getFullPathName().toStdString(), name);
            ::setenv ("HALVANE_DRIVES", (juce::String (library.drive->path()) + ":" + secondDrive.getFullPathName()).toRawUTF8(), 1);
            library.source = juce::File (juce::String (library.drive->path())).getChildFile ("Tamsor/Orbis library");
            library.made = secondDrive.getChildFile ("Tamsor");
            library.destination = library.made.getChildFile ("Orbis library");
            library.files = populate (library.source, files);
            setUpFamily (library.source);
            return library;
        }

        /** The room tests' places: drive A and drive B (the two drives), the
            files staged for the library, the place of drive B's image, and a
            catalogue of the Orbis expansion alone. */
        struct RoomFolders
        {
            juce::File driveA, driveB, staged, image, catalogueFile;
        };

        void makeRoomFolders (RoomFolders& room)
        {
            const auto folder = juce::File (juce::String (sandbox())).getChildFile ("room");
            room = { folder.getChildFile ("drive A"), folder.getChildFile ("drive B"), folder.getChildFile ("staged"),
                     folder.getChildFile ("drive B.img"), folder.getChildFile ("catalogue.json") };
            ASSERT_TRUE (room.driveA.createDirectory() && room.driveB.createDirectory() && room.staged.createDirectory());
            ::setenv ("HALVANE_DRIVES", (room.driveA.getFullPathName() + ":" + room.driveB.getFullPathName()).toRawUTF8(), 1);
            ASSERT_TRUE (room.catalogueFile.replaceWithText (makeCatalogue ({ { 990, "Orbis", "exp", "Orbis Pack", "" } })));
        }

        /** A library folder with files in nested folders; answers the relative paths and contents. */
        std::map<juce::String, juce::String> populate (const juce::File& folder, int count)
        {
            std::map<juce::String, juce::String> files;
            for (int i = 0; i < count; ++i)
            {
                const auto relative = juce::String ("Samples/set") + juce::String (i % 7) + "/file" + juce::String (i) + ".wav";
                files[relative] = "content of " + relative;
            }
            files["Presets/a.vrs"] = "preset";
            files["top.txt"] = "top";
            for (auto& [relative, content] : files)
            {
                const auto f = folder.getChildFile (relative);
                platform::makeFolder (f.getParentDirectory());
                f.replaceWithText (content);
            }
            return files;
        }

        static void expectHolds (const juce::File& folder, const std::map<juce::String, juce::String>& files)
        {
            for (auto& [relative, content] : files)
                EXPECT_EQ (folder.getChildFile (relative).loadFileAsString(), content) << relative;
            EXPECT_EQ (ProductManager::countFiles (folder), (juce::int64) files.size());
        }

        /** The task states seen so far: "0 <state> <progress>" each. */
        juce::StringArray taskStates() const
        {
            juce::StringArray out;
            for (auto& e : listener.events)
                if (e.startsWith ("taskState "))
                    out.add (e.substring (10));
            return out;
        }

        bool moveFinished() const   { return taskStates().contains ("0 2 0"); }

        void setUpFamily (const juce::File& folder)
        {
            manager().setAutoUpdate (false);   // the family's first run would end in one
            ProductManagerTestAccess::addFamilyName (manager(), "Orbis");
            manager().setLibraryFolder ("Orbis", folder, false);
            ProductManagerTestAccess::waitForMaintenance (manager());
            listener.events.clear();
        }

        juce::File secondDrive;
        std::unique_ptr<NoElevation> elevation;
    };
}

//==============================================================================
TEST_F (ContentMovesTest, ContentDrivesFromTheDriveList)
{
    // The root file system stands for the home folder; pseudo, network,
    // optical and read-only mounts are no drives.
    const std::string mountInfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:5 / /dev/shm rw shared:2 - tmpfs tmpfs rw\n"
        "24 22 8:17 / /data rw,relatime shared:3 - ext4 /dev/sdb1 rw\n"
        "25 22 11:0 / /media/cdrom ro shared:4 - iso9660 /dev/sr0 ro\n"
        "26 22 0:40 / /mnt/share rw shared:5 - nfs4 server:/share rw\n"
        "27 22 8:33 / /mnt/old ro,relatime shared:6 - ext4 /dev/sdc1 ro\n";
    const auto drives = ProductManager::getContentDrives (platform::drivesFromMountInfo (mountInfo));

    ASSERT_EQ (drives.size(), 2u);
    juce::StringArray folders;
    for (auto& d : drives)
        folders.add (d.first);
    EXPECT_TRUE (folders.contains (platform::homeFolder().getChildFile ("Tamsor").getFullPathName()));
    EXPECT_TRUE (folders.contains ("/data/Tamsor"));
    EXPECT_GE (drives[0].second, drives[1].second);   // most free space first

    // The injected list: each folder is a drive.
    const auto injected = ProductManager::getContentDrives();
    ASSERT_EQ (injected.size(), 2u);
    for (auto& d : injected)
        EXPECT_TRUE (d.first == driveFolder.getChildFile ("Tamsor").getFullPathName()
                     || d.first == secondDrive.getChildFile ("Tamsor").getFullPathName()) << d.first;
}

TEST_F (ContentMovesTest, MissingContentDrivesAndContentFolders)
{
    auto& pm = manager();
    const auto gone = juce::File (juce::String (sandbox())).getChildFile ("unplugged/Tamsor/Meskar library");

    for (auto f : { "Meskar", "Orbis", "Varnel" })
        ProductManagerTestAccess::addFamilyName (pm, f);
    pm.setLibraryFolder ("Meskar", gone, false);
    pm.setLibraryFolder ("Orbis", driveFolder.getChildFile ("Tamsor/Orbis library"), false);
    ProductManagerTestAccess::waitForMaintenance (pm);

    // Varnel has no library folder at all; Meskar's drive is not there.
    const auto drives = pm.checkContentDrives();
    EXPECT_FALSE (drives.ok);
    EXPECT_EQ (drives.items, (juce::StringArray { "Meskar", "Varnel" }));
    EXPECT_TRUE (pm.checkRelocatedFolders().ok);

    // The folder on a missing drive is skipped without elevation; the other is made.
    listener.events.clear();
    EXPECT_TRUE (pm.createContentFolders (false));
    EXPECT_FALSE (gone.exists());
    EXPECT_TRUE (driveFolder.getChildFile ("Tamsor/Orbis library").isDirectory());
    EXPECT_TRUE (pm.isFamilyFolderWritable ("Orbis"));
    EXPECT_FALSE (pm.isFamilyFolderWritable ("Meskar"));
    EXPECT_FALSE (pm.isFamilyFolderWritable ("Nobody"));
    EXPECT_EQ (elevation->launches(), 0);
    EXPECT_TRUE (listener.events.isEmpty());

    // verifyContentFolders: the missing drive fails; its folder is not made
    // below the empty mount point and not handed to the elevated session.
    EXPECT_FALSE (pm.verifyContentFolders());
    ASSERT_TRUE (pumpUntil ([&] { return ! actions.messages.isEmpty(); }));
    EXPECT_EQ (actions.messages, juce::StringArray { "verifycontent:fail: " + gone.getFullPathName() });
    EXPECT_FALSE (gone.exists());

    // With every folder in place and writable nothing is queued.
    pm.setLibraryFolder ("Meskar", secondDrive.getChildFile ("Tamsor/Meskar library"), false);
    ProductManagerTestAccess::setPlaceholder (pm, "$varnel$", driveFolder.getChildFile ("Varnel").getFullPathName());
    ProductManagerTestAccess::waitForMaintenance (pm);
    actions.messages.clear();
    EXPECT_TRUE (pm.verifyContentFolders());   // creates what it can itself
    EXPECT_TRUE (driveFolder.getChildFile ("Varnel").isDirectory());
    EXPECT_TRUE (secondDrive.getChildFile ("Tamsor/Meskar library").isDirectory());
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
    EXPECT_TRUE (actions.messages.isEmpty());
}

TEST_F (ContentMovesTest, FolderStatistics)
{
    const auto folder = driveFolder.getChildFile ("stats");
    EXPECT_EQ (ProductManager::countFiles (folder), 0);
    EXPECT_EQ (ProductManager::getFolderSize (folder), 0);

    folder.getChildFile ("a/b").createDirectory();
    folder.getChildFile ("one").replaceWithText ("12345");
    folder.getChildFile ("a/two").replaceWithText ("12");
    folder.getChildFile ("a/b/.three").replaceWithText ("1");
    EXPECT_EQ (ProductManager::countFiles (folder), 3);
    EXPECT_EQ (ProductManager::getFolderSize (folder), 8);

    // The one walk of a library that is to move counts the files and bytes
    // countFiles counts (the progress compares the destination's count with
    // them): not a partial file, nor what a link to a folder leads to, and a
    // link to a file as that file. The room counts all of them.
    const auto outside = driveFolder.getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory() && outside.getChildFile ("inner").replaceWithText ("inner"));
    ASSERT_TRUE (outside.createSymbolicLink (folder.getChildFile ("linked folder"), true));
    ASSERT_TRUE (folder.getChildFile ("one").createSymbolicLink (folder.getChildFile ("a/link to one"), true));
    folder.getChildFile (".x.wav.0123abcd.part").replaceWithText ("partial");
    juce::int64 bytes = 0;
    EXPECT_EQ (ProductManager::countFiles (folder, {}, &bytes), 4);
    EXPECT_EQ (bytes, 13);
    const auto library = ProductManager::measureLibrary (folder, { platform::DriveLayout::Folders::none, 4096 });
    EXPECT_EQ (library.files, 4);
    EXPECT_EQ (library.bytes, 13);
    EXPECT_EQ (library.room, (6 + 3) * 4096) << "the 4 files, the partial file and the inner one; a, b and the linked folder";

    using PT = ProductManager::MoveContentFolderJob::ProgressThread;
    EXPECT_EQ (PT::fractionFor (10, 10), 1.0f);
    EXPECT_EQ (PT::fractionFor (0, 0), 1.0f);
    EXPECT_FLOAT_EQ (PT::fractionFor (5, 10), 0.5f);
    EXPECT_FLOAT_EQ (PT::fractionFor (999, 1000), 0.99f);
    EXPECT_FLOAT_EQ (PT::fractionFor (12, 10), 0.99f);   // a destination that held files already
    EXPECT_FLOAT_EQ (PT::fractionFor (3, 0), 0.99f);
}

TEST_F (ContentMovesTest, MovesAPopulatedLibraryToAnotherDrive)
{
    // Another file system where there is one (/dev/shm), so that folders are
    // copied across and the progress has something to count.
    const juce::File shm ("/dev/shm");
    juce::File otherDrive = secondDrive;
    std::optional<halvane::test::TempDir> ownFolder;
    if (shm.isDirectory() && shm.hasWriteAccess())
    {
        ownFolder.emplace (shm.getFullPathName().toStdString(), "halvane-move-test");
        otherDrive = juce::File (ownFolder->path());
        ::setenv ("HALVANE_DRIVES", (driveFolder.getFullPathName() + ":" + otherDrive.getFullPathName()).toRawUTF8(), 1);
    }

    const auto source = driveFolder.getChildFile ("Tamsor/Orbis library");
    const auto destination = otherDrive.getChildFile ("Tamsor/Orbis library");
    const auto files = populate (source, 1500);
    setUpFamily (source);

    manager().moveContent ("Orbis", destination);
    ASSERT_TRUE (pumpUntil ([this] { return moveFinished(); }, 60000));

    // The copy's share of files, ending full, then the wait for its drive to
    // have it, then the old folder's removal.
    const auto states = taskStates();
    ASSERT_GE (states.size(), 4);
    EXPECT_EQ (states[0], "0 0 0");
    EXPECT_EQ (states[states.size() - 1], "0 2 0");
    float last = 0.0f;
    int i = 1;
    for (; i < states.size() - 1 && states[i].startsWith ("0 1 "); ++i)
    {
        const auto fraction = states[i].substring (4).getFloatValue();
        EXPECT_GT (fraction, last + 0.005f) << states[i];
        if (! states[i + 1].startsWith ("0 1 "))
        {
            EXPECT_EQ (fraction, 1.0f) << "every file in place";
        }
        else
        {
            EXPECT_LE (fraction, 0.99f);   // only the count that matches the total reports 1
        }
        last = fraction;
    }
    ASSERT_TRUE (states[i].startsWith ("0 5 ")) << states.joinIntoString ("|");
    ASSERT_EQ (states[++i], "0 3 0") << states.joinIntoString ("|");
    for (last = 0.0f, ++i; i < states.size() - 1; ++i)
    {
        ASSERT_TRUE (states[i].startsWith ("0 3 ")) << states[i];
        const auto fraction = states[i].substring (4).getFloatValue();
        EXPECT_GT (fraction, last + 0.004f) << states[i];
        EXPECT_LE (fraction, 0.99f);
        last = fraction;
    }
    EXPECT_FALSE (listener.events.joinIntoString ("|").contains ("error"));

    expectHolds (destination, files);
    EXPECT_FALSE (source.exists());
    EXPECT_EQ (ProductManager::getLibraryFolder ("Orbis"), destination.getFullPathName());
    EXPECT_EQ (manager().getFamilyFolder ("Orbis"), destination.getFullPathName());
}

// The progress of a move walks the destination again and again. A walk that
// is slow (a large library on a slow drive), here one that is still at it
// when the move has ended, stops at its next entry: stopped by force after a
// limit (10 s, as it was), it took the program with it after every file had
// moved and before the new place was stored.
TEST_F (ContentMovesTest, ASlowProgressWalkEndsWithoutAKill)
{
    // Another file system, so that the move copies: a pipe in the library
    // holds the move until the walk is under way.
    const juce::File shm ("/dev/shm");
    if (! shm.isDirectory() || ! shm.hasWriteAccess())
        GTEST_SKIP() << "no second file system here (/dev/shm) to move across";
    const halvane::test::TempDir ownFolder (shm.getFullPathName().toStdString(), "halvane-walk-test");
    const juce::File otherDrive (ownFolder.path());
    ::setenv ("HALVANE_DRIVES", (driveFolder.getFullPathName() + ":" + otherDrive.getFullPathName()).toRawUTF8(), 1);

    const auto source = driveFolder.getChildFile ("Tamsor/Orbis library");
    const auto destination = otherDrive.getChildFile ("Sounds");
    auto files = populate (source, 20);
    const auto pipe = source.getChildFile ("slow.pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    files["slow.pipe"] = "";

    // The user's own files where the library goes: the walk has entries at once.
    std::map<juce::String, juce::String> own;
    for (int i = 0; i < 400; ++i)
        own["Mine/take" + juce::String (i) + ".wav"] = "take " + juce::String (i);
    for (auto& [relative, content] : own)
    {
        const auto f = destination.getChildFile (relative);
        platform::makeFolder (f.getParentDirectory());
        f.replaceWithText (content);
    }
    setUpFamily (source);

    // Each entry takes 40 ms (400 of them: 16 s), and the first waits until
    // the move has asked the walk to stop.
    std::atomic<bool> walking { false };
    ProductManagerTestAccess::setProgressWalkStep (manager(), [&walking]
    {
        if (! walking.exchange (true))
            while (! juce::Thread::currentThreadShouldExit())
                juce::Thread::sleep (5);
        juce::Thread::sleep (40);
    });

    // The pipe's copy ends (empty) once the walk is under way.
    std::thread writer ([&]
    {
        int fd = -1;
        waitUntil ([&]
        {
            if (walking.load())
                fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        }, 60000);
        if (fd >= 0)
            ::close (fd);
    });

    manager().moveContent ("Orbis", destination);
    const bool finished = pumpUntil ([this] { return moveFinished(); }, 60000);
    writer.join();
    ASSERT_TRUE (finished);
    EXPECT_FALSE (listener.events.joinIntoString ("|").contains ("error")) << listener.events.joinIntoString ("|");

    auto all = files;
    all.insert (own.begin(), own.end());
    expectHolds (destination, all);
    EXPECT_FALSE (source.exists());
    EXPECT_EQ (ProductManager::getLibraryFolder ("Orbis"), destination.getFullPathName());
}

TEST_F (ContentMovesTest, MovesAnEmptyLibrary)
{
    const auto source = driveFolder.getChildFile ("Tamsor/Orbis library");
    const auto destination = secondDrive.getChildFile ("new place");
    source.createDirectory();
    setUpFamily (source);

    manager().moveContent ("Orbis", destination);
    ASSERT_TRUE (pumpUntil ([this] { return moveFinished(); }));
    EXPECT_FALSE (source.exists());
    EXPECT_TRUE (destination.isDirectory());
    EXPECT_EQ (ProductManager::getLibraryFolder ("Orbis"), destination.getFullPathName());
}

TEST_F (ContentMovesTest, RefusedMovesLeaveEverythingInPlace)
{
    const auto source = driveFolder.getChildFile ("Tamsor/Orbis library");
    const auto files = populate (source, 20);
    setUpFamily (source);

    struct Case { juce::File destination; juce::String error; };
    const auto blocker = secondDrive.getChildFile ("a file");
    blocker.replaceWithText ("in the way");
    const Case cases[] = {
        { source, "error Cannot move the library folder into itself: \n" + source.getFullPathName() },
        { source.getChildFile ("Samples/inside"), "error Cannot move the library folder into itself: \n"
                                                  + source.getChildFile ("Samples/inside").getFullPathName() },
        { blocker, "error Library folder not found: \n" + blocker.getFullPathName() },
    };

    for (auto& c : cases)
    {
        listener.events.clear();
        manager().moveContent ("Orbis", c.destination);
        ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (manager()));
        EXPECT_TRUE (listener.events.contains (c.error)) << listener.events.joinIntoString ("|");
        EXPECT_TRUE (taskStates().isEmpty());
        expectHolds (source, files);
        EXPECT_EQ (ProductManager::getLibraryFolder ("Orbis"), source.getFullPathName());
    }
    EXPECT_TRUE (blocker.existsAsFile());
    EXPECT_FALSE (source.getChildFile ("Samples/inside").exists());
}

TEST_F (ContentMovesTest, FailedMovePutsEverythingBack)
{
    const auto source = driveFolder.getChildFile ("Tamsor/Orbis library");
    const auto destination = secondDrive.getChildFile ("target");
    const auto files = populate (source, 200);
    setUpFamily (source);

    // A folder in the destination where the source has the file "top.txt":
    // that file can be neither moved nor copied there.
    const auto obstacle = destination.getChildFile ("top.txt/keep");
    platform::makeFolder (obstacle.getParentDirectory());
    obstacle.replaceWithText ("already there");

    LogCapture log;
    manager().moveContent ("Orbis", destination);
    ASSERT_TRUE (pumpUntil ([this] { return moveFinished(); }, 60000));

    // The error names what could not go where, and that nothing was lost.
    EXPECT_TRUE (listener.events.contains ("error Failed to move content folder\n\n" + source.getChildFile ("top.txt").getFullPathName()
                                           + " could not be copied to " + destination.getFullPathName()
                                           + ". Nothing was moved: the library stays in " + source.getFullPathName()
                                           + ".\n\nMake sure the destination has room and may be written to, then try again."))
        << listener.events.joinIntoString ("|");
    EXPECT_TRUE (log.contains ("Failed to copy " + source.getChildFile ("top.txt").getFullPathName() + " to "
                               + destination.getChildFile ("top.txt").getFullPathName()));
    expectHolds (source, files);
    EXPECT_EQ (ProductManager::getLibraryFolder ("Orbis"), source.getFullPathName());
    EXPECT_EQ (manager().getFamilyFolder ("Orbis"), source.getFullPathName());

    // The destination keeps what it held and nothing of ours.
    EXPECT_EQ (ProductManager::countFiles (destination), 1);
    EXPECT_EQ (obstacle.loadFileAsString(), "already there");
}

// A failed move's undo removes what it copied. What it cannot remove (a
// folder of the copy the test makes immutable part-way, so that the copy
// fails there and nothing in that folder may be removed, as on a drive that
// turned read-only) keeps the move's record, and the error says what stays
// where and when it goes: at the next start, which, with the folder
// removable again, removes it, the library whole where it was; a start
// before that keeps the record too. Before, the record was dropped ("Left
// ... on the target: it is not empty"), and the copy stayed for good in a
// folder no setting named.
TEST_F (ContentMovesTest, AnUndoThatCannotRemoveItsCopyKeepsTheRecord)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "not root: no folder can be made immutable";
    // The library on another file system, so that the move copies into the
    // sandbox's drive, whose file system keeps the immutable flag.
    const auto library = libraryOnShm ("halvane-undo-test", 200);
    if (library.drive == nullptr)
        GTEST_SKIP() << "needs a writable /dev/shm as a second file system";
    const auto& [ownDrive, source, made, destination, files] = library;

    // The immutable flag, set or cleared (and cleared whatever the test meets).
    const auto setImmutable = [] (const juce::File& folder, bool on)
    {
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        const bool done = fd >= 0 && ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0
                       && ::ioctl (fd, FS_IOC_SETFLAGS, (flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL, &flags)) == 0;
        if (fd >= 0)
            ::close (fd);
        return done;
    };
    juce::File frozen;
    bool frozenOk = false;
    const struct Thaw
    {
        const std::function<bool (const juce::File&, bool)>& set;
        const juce::File& folder;
        ~Thaw()   { if (folder != juce::File()) set (folder, false); }
    } thaw { setImmutable, frozen };

    // Once 5 files of a folder of samples are copied, that folder may be
    // changed no more: its next file fails, and nothing in it may go.
    std::map<juce::String, int> copiedIn;
    ProductManagerTestAccess::setContentMoveHooks (manager(), [&] (const juce::File& copied)
    {
        const auto folder = copied.getParentDirectory();
        if (frozen == juce::File() && folder.getFileName().startsWith ("set") && ++copiedIn[folder.getFullPathName()] == 5)
        {
            frozen = folder;
            frozenOk = setImmutable (folder, true);
        }
    }, {});

    LogCapture log;
    const auto logged = [&log] { return log.lines().joinIntoString ("\n"); };
    ASSERT_TRUE (destination.createDirectory());
    manager().moveContent ("Orbis", destination, made);
    ASSERT_TRUE (pumpUntil ([this] { return moveFinished(); }, 60000));
    ProductManagerTestAccess::setContentMoveHooks (manager(), {}, {});
    if (! frozenOk)
        GTEST_SKIP() << "this file system takes no immutable flag: " << frozen.getFullPathName();

    // The library is whole where it was; the copy in the frozen folder
    // stays, and so does the record that names it; the error says so.
    expectHolds (source, files);
    EXPECT_EQ (ProductManager::getLibraryFolder ("Orbis"), source.getFullPathName());
    EXPECT_GE (ProductManager::countFiles (frozen), 5);
    EXPECT_TRUE (product::ContentMoveJournal::defaultFile().existsAsFile()) << "the record was dropped";
    EXPECT_TRUE (log.contains ("Could not remove all of " + destination.getChildFile ("Samples").getFullPathName()
                               + ", copied for the move: it goes at the next start")) << logged();
    const auto errors = listener.events.joinIntoString ("|");
    EXPECT_TRUE (errors.contains ("error Failed to move content folder\n\n")) << errors;
    EXPECT_TRUE (errors.contains ("Nothing was moved: the library stays in " + source.getFullPathName() + ". What was copied to "
                                  + destination.getFullPathName()
                                  + " could not all be removed (the log says why): it goes at the next start of Halvane.")) << errors;

    // A start while the folder still may not be changed removes what it can
    // and keeps the record, saying what stays where.
    destroyManager();
    listener.events.clear();
    manager();
    ASSERT_TRUE (pumpUntil ([this] { return listener.events.joinIntoString ("|").contains ("error "); }, 60000));
    ProductManagerTestAccess::waitForMaintenance (manager());
    EXPECT_TRUE (product::ContentMoveJournal::defaultFile().existsAsFile()) << "the record was dropped at a start";
    EXPECT_GE (ProductManager::countFiles (frozen), 5);
    expectHolds (source, files);
    const auto atStart = listener.events.joinIntoString ("|");
    EXPECT_TRUE (atStart.contains ("The library stays in " + source.getFullPathName() + ". Not all of what the move copied to "
                                   + destination.getFullPathName() + " could be removed (" + frozen.getFullPathName()))
        << atStart;
    EXPECT_TRUE (atStart.contains ("Halvane tries again the next time it starts, or remove that folder yourself.")) << atStart;
    EXPECT_FALSE (logged().contains ("what the move made in " + destination.getFullPathName() + " is removed")) << logged();

    // The next start, with the folder removable again, removes it, and the
    // folders made for the move.
    ASSERT_TRUE (setImmutable (frozen, false));
    destroyManager();
    listener.events.clear();
    manager();
    ASSERT_TRUE (pumpUntil ([] { return ! product::ContentMoveJournal::defaultFile().exists(); }, 60000));
    ProductManagerTestAccess::waitForMaintenance (manager());
    EXPECT_FALSE (made.exists());
    expectHolds (source, files);
    EXPECT_EQ (ProductManager::getLibraryFolder ("Orbis"), source.getFullPathName());
    EXPECT_TRUE (logged().contains ("the library stays in " + source.getFullPathName() + ", and what the move made in "
                                    + destination.getFullPathName() + " is removed")) << logged();
}

// A quit once every file is copied, while the move waits for its drive to
// have them: nothing waits for that drive (whose sync may never end), the
// new place is not stored, the copy stays where it is, and so does the
// move's record, which the next start undoes: the library whole where it
// was, nothing of the copy left.
TEST_F (ContentMovesTest, AQuitWhileTheCopyIsWrittenToItsDriveLeavesItToTheNextStart)
{
    const auto library = libraryOnShm ("halvane-quit-writing", 100);
    if (library.drive == nullptr)
        GTEST_SKIP() << "needs a writable /dev/shm as a second file system";
    const auto& [ownDrive, source, made, destination, files] = library;

    // The quit comes once the last file is copied, before the drive is synced.
    juce::WaitableEvent copied, quitTold;
    ProductManagerTestAccess::setContentMoveHooks (manager(), {}, [&]
    {
        copied.signal();
        quitTold.wait (60000);
    });
    LogCapture log;
    ASSERT_TRUE (destination.createDirectory());
    manager().moveContent ("Orbis", destination, made);
    ASSERT_TRUE (pumpUntil ([&] { return copied.wait (0); }, 60000));
    EXPECT_EQ (manager().stopContentMoveForQuit(), ProductManager::ContentMoveStep::copying);
    quitTold.signal();
    ASSERT_TRUE (pumpUntil ([this] { return moveFinished(); }, 60000));
    ProductManagerTestAccess::setContentMoveHooks (manager(), {}, {});

    EXPECT_FALSE (taskStates().joinIntoString ("|").contains ("0 3 ")) << "the move went on";
    EXPECT_EQ (ProductManager::getLibraryFolder ("Orbis"), source.getFullPathName());
    expectHolds (source, files);
    EXPECT_EQ (ProductManager::countFiles (destination), (juce::int64) files.size()) << "the copy is left to the next start";
    EXPECT_TRUE (product::ContentMoveJournal::defaultFile().existsAsFile());
    EXPECT_TRUE (log.lines().joinIntoString ("\n").contains ("is removed at the next start")) << log.lines().joinIntoString ("\n");

    destroyManager();
    manager();
    ASSERT_TRUE (pumpUntil ([] { return ! product::ContentMoveJournal::defaultFile().exists(); }, 60000));
    ProductManagerTestAccess::waitForMaintenance (manager());
    EXPECT_FALSE (made.exists());
    expectHolds (source, files);
    EXPECT_EQ (ProductManager::getLibraryFolder ("Orbis"), source.getFullPathName());
}

TEST_F (ContentMovesTest, MoveStoppedByClosingLeavesNothingOnTheTarget)
{
    const auto source = driveFolder.getChildFile ("Tamsor/Orbis library");
    const auto files = populate (source, 40);
    setUpFamily (source);

    // What the drive picker makes before the move: "Tamsor/Orbis library" on the other drive.
    const auto made = secondDrive.getChildFile ("Tamsor");
    const auto destination = made.getChildFile ("Orbis library");

    {
        SCOPED_TRACE ("stopped part-way");
        destination.createDirectory();
        LogCapture log;
        {
            ProductManager::MoveContentFolderJob job (manager(), "Orbis", destination, made);
            job.signalJobShouldExit();   // the window closes while the first folder moves
            job.runJob();
        }
        expectHolds (source, files);
        EXPECT_FALSE (made.exists());
        EXPECT_TRUE (log.contains ("Moving the Orbis library to " + destination.getFullPathName()
                                   + " did not end; the library stays where it was"));
        EXPECT_TRUE (log.contains ("Removed " + made.getFullPathName() + ", made for the move"));
        EXPECT_EQ (ProductManager::getLibraryFolder ("Orbis"), source.getFullPathName());
    }
    {
        SCOPED_TRACE ("closed before it began");
        destination.createDirectory();
        struct Hold : juce::ThreadPoolJob
        {
            Hold() : juce::ThreadPoolJob ("Hold") {}
            JobStatus runJob() override
            {
                while (! shouldExit())
                    juce::Thread::sleep (5);
                return jobHasFinished;
            }
        };
        ProductManagerTestAccess::addMaintenanceJob (manager(), new Hold());
        manager().moveContent ("Orbis", destination, made);
        destroyManager();
        expectHolds (source, files);
        EXPECT_FALSE (made.exists());
        EXPECT_EQ (ProductManager::getLibraryFolder ("Orbis"), source.getFullPathName());
    }
    {
        SCOPED_TRACE ("a folder that holds something of the user's stays");
        destination.createDirectory();
        made.getChildFile ("mine.txt").replaceWithText ("mine");
        {
            ProductManager::MoveContentFolderJob job (manager(), "Orbis", destination, made);
            job.signalJobShouldExit();
            job.runJob();
        }
        expectHolds (source, files);
        EXPECT_FALSE (destination.exists());
        EXPECT_EQ (made.getChildFile ("mine.txt").loadFileAsString(), "mine");
    }
}

// A move to another drive copies file by file. Stopped part-way, in the middle
// of a folder of many files or of one big file, it goes no further than the
// file or block under way: nothing after the stop is copied, what was copied
// goes again (no partial file either), and the library stays whole where its
// setting points. Before, the stop was looked at only between the library's
// top-level folders, so a quit waited for the whole copy of "Presets".
TEST_F (ContentMovesTest, AMoveStoppedPartWayStopsBetweenFilesAndBlocksAndLeavesTheLibraryWhole)
{
    const juce::File shm ("/dev/shm");
    if (! shm.isDirectory() || ! shm.hasWriteAccess())
        GTEST_SKIP() << "no second file system here (/dev/shm) to move across";

    struct Case
    {
        const char* what;
        int smallFiles;            // in "Presets"
        juce::int64 bigFileBytes;  // "Samples/big.wav", none when 0
    };
    const Case cases[] = {
        { "in a folder of many files", 3000, 0 },
        { "in a big file", 0, (juce::int64) 320 << 20 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const halvane::test::TempDir ownFolder (shm.getFullPathName().toStdString(), "halvane-stop-test");
        const juce::File otherDrive (ownFolder.path());
        ::setenv ("HALVANE_DRIVES", (driveFolder.getFullPathName() + ":" + otherDrive.getFullPathName()).toRawUTF8(), 1);

        const auto source = driveFolder.getChildFile ("Tamsor/Orbis library");
        source.deleteRecursively();
        std::map<juce::String, juce::String> files;
        files["top.txt"] = "top";
        for (int i = 0; i < c.smallFiles; ++i)
            files["Presets/bank" + juce::String (i / 500) + "/p" + juce::String (i) + ".vrs"] = "preset " + juce::String (i);
        for (auto& [relative, content] : files)
        {
            const auto f = source.getChildFile (relative);
            platform::makeFolder (f.getParentDirectory());
            ASSERT_TRUE (f.replaceWithText (content));
        }
        const auto big = source.getChildFile ("Samples/big.wav");
        if (c.bigFileBytes > 0)
        {
            platform::makeFolder (big.getParentDirectory());
            juce::FileOutputStream out (big);
            juce::MemoryBlock block (1 << 20);
            for (juce::int64 written = 0; written < c.bigFileBytes; written += (juce::int64) block.getSize())
                ASSERT_TRUE (out.write (block.getData(), block.getSize()));
        }
        setUpFamily (source);

        const auto destination = otherDrive.getChildFile ("Orbis library");
        ASSERT_TRUE (destination.createDirectory());

        // The stop comes from the message thread, as a quit's does: in the
        // middle of the folder (the move waits at its 1000th file until the
        // stop was asked), or once the big file's copy holds 64 MiB.
        std::atomic<int> copied { 0 }, copiedAfterTheStop { 0 };
        std::atomic<bool> stopAsked { false };
        juce::WaitableEvent stopped;
        ProductManagerTestAccess::setContentMoveHooks (manager(), [&] (const juce::File&)
        {
            copiedAfterTheStop += stopAsked ? 1 : 0;
            if (++copied == 1000)
                stopped.wait (60000);
        }, {});

        LogCapture log;
        manager().moveContent ("Orbis", destination);
        const auto bigCopy = destination.getChildFile ("Samples/big.wav");
        juce::int64 copiedBytesAtTheStop = 0;
        ASSERT_TRUE (pumpUntil ([&]
        {
            const bool due = c.bigFileBytes > 0 ? bigCopy.getSize() >= (64 << 20) : copied.load() >= 1000;
            if (due && ! stopAsked)
            {
                copiedBytesAtTheStop = bigCopy.getSize();
                EXPECT_EQ (manager().stopContentMoveForQuit(), ProductManager::ContentMoveStep::copying);
                stopAsked = true;
                stopped.signal();
            }
            return moveFinished();
        }, 120000));

        EXPECT_EQ (copiedAfterTheStop.load(), 0) << "nothing after the stop is copied";
        if (c.smallFiles > 0)
        {
            EXPECT_EQ (copied.load(), 1000);
        }
        else
        {
            EXPECT_LT (copiedBytesAtTheStop, c.bigFileBytes) << "stopped while the big file was on its way";
        }
        EXPECT_EQ (manager().getContentMoveStep(), ProductManager::ContentMoveStep::none);

        // Nothing of ours is left at the destination, not even part of a file.
        EXPECT_EQ (destination.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);
        EXPECT_EQ (ProductManager::countFiles (destination), 0);
        for (auto& [relative, content] : files)
            EXPECT_EQ (source.getChildFile (relative).loadFileAsString(), content) << relative;
        EXPECT_EQ (ProductManager::countFiles (source), (juce::int64) files.size() + (c.bigFileBytes > 0 ? 1 : 0));
        EXPECT_EQ (big.getSize(), c.bigFileBytes);
        EXPECT_EQ (ProductManager::getLibraryFolder ("Orbis"), source.getFullPathName());
        EXPECT_TRUE (log.contains ("Moving the Orbis library to " + destination.getFullPathName()
                                   + " did not end; the library stays where it was"));
        listener.events.clear();
    }
}

// A move's end is told once it has ended: whatever looks at the move's step
// or at its destination when "finished" arrives (the Quit question does)
// finds no move under way, nothing of the move at the destination and the
// move's last log line written, whether a quit stopped it part-way or a copy
// failed. Before, "finished" went out before the step was reset and before
// the folders made for the move were taken away.
TEST_F (ContentMovesTest, TheMovesEndIsToldOnceItHasEnded)
{
    const juce::File shm ("/dev/shm");
    if (! shm.isDirectory() || ! shm.hasWriteAccess())
        GTEST_SKIP() << "no second file system here (/dev/shm) to move across";

    struct Case
    {
        const char* what;
        bool stoppedByAQuit;   // else a link that leads nowhere fails the copy
    };
    const Case cases[] = {
        { "stopped part-way by a quit", true },
        { "failed", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const halvane::test::TempDir ownFolder (shm.getFullPathName().toStdString(), "halvane-end-test");
        const juce::File otherDrive (ownFolder.path());
        ::setenv ("HALVANE_DRIVES", (driveFolder.getFullPathName() + ":" + otherDrive.getFullPathName()).toRawUTF8(), 1);

        const auto source = driveFolder.getChildFile ("Tamsor/Orbis library");
        source.deleteRecursively();
        const auto files = populate (source, 300);
        const auto broken = source.getChildFile ("Presets/broken.vrs");
        if (! c.stoppedByAQuit)
        {
            ASSERT_TRUE (otherDrive.getChildFile ("gone.vrs").createSymbolicLink (broken, true));
        }
        setUpFamily (source);

        // What the drive picker makes before a move: the folder and the
        // library's folder in it, both taken away again by a move that does
        // not complete.
        const auto made = otherDrive.getChildFile ("Tamsor");
        const auto destination = made.getChildFile ("Orbis library");
        ASSERT_TRUE (destination.createDirectory());

        // What the end finds, looked at in a listener as "finished" arrives.
        LogCapture log;
        struct AtTheEnd : ProductManager::Listener
        {
            std::function<void()> look;
            void taskState (ProductManager::Task t, ProductManager::State s, float) override
            {
                if (t == ProductManager::Task::moveContent && s == ProductManager::State::finished)
                    look();
            }
        } atTheEnd;
        bool ended = false, madeLeft = true, lastLineWritten = false;
        auto step = ProductManager::ContentMoveStep::copying;
        atTheEnd.look = [&]
        {
            ended = true;
            step = manager().getContentMoveStep();
            madeLeft = made.exists();
            lastLineWritten = log.contains ("Moving the Orbis library to " + destination.getFullPathName()
                                            + " did not end; the library stays where it was");
        };
        manager().addListener (&atTheEnd);
        const struct Unlisten
        {
            ProductManager& pm;
            ProductManager::Listener* l;
            ~Unlisten() { pm.removeListener (l); }
        } unlisten { manager(), &atTheEnd };

        // The quit's stop comes from the message thread while the copy waits
        // at its 100th file.
        std::atomic<int> copied { 0 };
        juce::WaitableEvent stopAsked { true };
        ProductManagerTestAccess::setContentMoveHooks (manager(), [&] (const juce::File&)
        {
            if (++copied == 100 && c.stoppedByAQuit)
                stopAsked.wait (60000);
        }, {});

        manager().moveContent ("Orbis", destination, made);
        ASSERT_TRUE (pumpUntil ([&]
        {
            if (c.stoppedByAQuit && copied.load() >= 100 && ! stopAsked.wait (0))
            {
                EXPECT_EQ (manager().stopContentMoveForQuit(), ProductManager::ContentMoveStep::copying);
                stopAsked.signal();
            }
            return ended;
        }, 120000));

        EXPECT_EQ (step, ProductManager::ContentMoveStep::none) << "the step still read a move under way";
        EXPECT_FALSE (madeLeft) << "the folders made for the move were still there";
        EXPECT_TRUE (lastLineWritten);
        EXPECT_GE (copied.load(), 100) << "the move had copied files that went again";
        EXPECT_EQ (listener.count ("error Failed to move content folder"), 1) << listener.events.joinIntoString ("|");

        broken.deleteFile();
        expectHolds (source, files);
        EXPECT_EQ (ProductManager::getLibraryFolder ("Orbis"), source.getFullPathName());
        ProductManagerTestAccess::setContentMoveHooks (manager(), {}, {});
        listener.events.clear();
    }
}

// A move to another drive that cannot copy something says what kept it and
// what to do about it: the link (that leads nowhere, or back into a folder it
// lies in) by its full path with the advice to remove or fix it, the folder
// that may not be read or written to. Before, every one of them advised to
// make sure the destination had room and could be written to, and the cause
// was only in the log. Each time the library stays whole where it was.
TEST_F (ContentMovesTest, AFailedCopyNamesItsCauseAndTheWayOn)
{
    const juce::File shm ("/dev/shm");
    if (! shm.isDirectory() || ! shm.hasWriteAccess())
        GTEST_SKIP() << "no second file system here (/dev/shm) to move across";

    // The manager's threads obey file permissions even as root.
    {
        const ScopedPermissionChecks checks;
        manager();
    }

    const auto source = driveFolder.getChildFile ("Tamsor/Orbis library");
    const auto gone = juce::File (juce::String (sandbox())).getChildFile ("gone.vrs");
    struct Case
    {
        const char* what;
        juce::String obstacle;                   // below the source ("<dest>/..." below the destination)
        std::function<void (const juce::File& obstacle)> make, undo;
        juce::String entry;                      // the library's entry that could not be copied
        juce::String cause;                      // after "<entry> could not be copied to <destination>: "
        juce::String advice;
    };
    const auto linkAdvice = juce::String ("Remove that link, or make it lead to what it should, then try again.");
    const Case cases[] = {
        { "a link that leads nowhere", "Presets/broken.vrs",
          [&] (const juce::File& f) { ASSERT_TRUE (gone.createSymbolicLink (f, true)); },
          [] (const juce::File& f) { EXPECT_TRUE (f.isSymbolicLink()); f.deleteFile(); },
          "Presets", "{obstacle} is a symbolic link that leads nowhere.", linkAdvice },
        { "a link that leads back into a folder it lies in", "Samples/set1/back",
          [&] (const juce::File& f) { ASSERT_TRUE (source.getChildFile ("Samples").createSymbolicLink (f, true)); },
          [] (const juce::File& f) { EXPECT_TRUE (f.isSymbolicLink()); f.deleteFile(); },
          "Samples", "{obstacle} is a symbolic link that leads back to a folder it lies in.", linkAdvice },
        { "a folder that may not be read", "Samples/set3",
          [] (const juce::File& f) { ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), 0300), 0); },
          [] (const juce::File& f) { ::chmod (f.getFullPathName().toRawUTF8(), 0755); },
          "Samples", "{obstacle} may not be read.", "Change its permissions so that you may read it, then try again." },
        { "a folder at the destination that may not be written to", "<dest>/Presets",
          [] (const juce::File& f) { ASSERT_TRUE (f.createDirectory()); ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), 0555), 0); },
          [] (const juce::File& f)
          {
              EXPECT_EQ (f.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
              ::chmod (f.getFullPathName().toRawUTF8(), 0755);
              f.deleteFile();
          },
          "Presets", "{obstacle} may not be written to.",
          "Choose a folder you may write to, or change the permissions of that one, then try again." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const halvane::test::TempDir ownFolder (shm.getFullPathName().toStdString(), "halvane-cause-test");
        const juce::File otherDrive (ownFolder.path());
        ::setenv ("HALVANE_DRIVES", (driveFolder.getFullPathName() + ":" + otherDrive.getFullPathName()).toRawUTF8(), 1);
        const auto destination = otherDrive.getChildFile ("Orbis library");
        ASSERT_TRUE (destination.createDirectory());

        source.deleteRecursively();
        const auto files = populate (source, 30);
        const auto obstacle = c.obstacle.startsWith ("<dest>/") ? destination.getChildFile (c.obstacle.substring (7))
                                                                : source.getChildFile (c.obstacle);
        c.make (obstacle);
        setUpFamily (source);

        LogCapture log;
        manager().moveContent ("Orbis", destination);
        ASSERT_TRUE (pumpUntil ([this] { return moveFinished(); }, 60000));

        const auto entry = source.getChildFile (c.entry);
        juce::StringArray errors;
        for (const auto& e : listener.events)
            if (e.startsWith ("error "))
                errors.add (e.substring (6));
        EXPECT_EQ (errors, juce::StringArray ("Failed to move content folder\n\n" + entry.getFullPathName() + " could not be copied to "
                                              + destination.getFullPathName() + ": "
                                              + c.cause.replace ("{obstacle}", obstacle.getFullPathName())
                                              + " Nothing was moved: the library stays in " + source.getFullPathName() + ".\n\n"
                                              + c.advice));
        EXPECT_TRUE (log.contains ("Failed to copy " + entry.getFullPathName() + " to " + destination.getChildFile (c.entry).getFullPathName()));
        EXPECT_EQ (log.lines ("Not copied: ").size(), 1);

        // The library is whole where it was (the obstacle still there), and
        // nothing of it is left at the destination.
        c.undo (obstacle);
        expectHolds (source, files);
        EXPECT_EQ (destination.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ (ProductManager::getLibraryFolder ("Orbis"), source.getFullPathName());
        listener.events.clear();
    }
}

namespace
{
    /** An amount formatByteSize shows ("1.7 MB"), in bytes. */
    double bytesShown (const juce::String& text)
    {
        const auto unit = text.fromLastOccurrenceOf (" ", false, false);
        const double scale = unit == "kB" ? 1e3 : unit == "MB" ? 1e6 : unit == "GB" ? 1e9 : 1.0;
        return text.upToFirstOccurrenceOf (" ", false, false).getDoubleValue() * scale;
    }

    /** What the download child said of a move onto a drive of 1 MiB. */
    struct SmallDriveMove
    {
        juce::String output;
        juce::StringArray lines, shown;   // shown: each error whole
        juce::File library, destination, mountPoint;
        juce::String line (const juce::String& start) const   { return lineStarting (lines, start); }

        /** The room the refusal's log line says the library takes on the drive; -1 without one. */
        juce::int64 roomLogged() const
        {
            const auto at = output.indexOf (": it takes ");
            return at < 0 ? -1 : output.substring (at + 11).upToFirstOccurrenceOf (" bytes there (", false, false).getLargeIntValue();
        }

        /** The figures of "Not enough free space on <drive> for the Orbis
            library: <needed> needed, <free> free." with the rest of the
            words checked; false when the error says something else. */
        bool notEnoughSpace (juce::String& neededText, juce::String& freeText) const
        {
            const auto start = "Failed to move content folder\n\nNot enough free space on " + mountPoint.getFullPathName()
                             + " for the Orbis library: ";
            const auto end = " free. Nothing was moved: the library stays in " + library.getFullPathName() + ".\n\nFree some space on "
                           + mountPoint.getFullPathName() + ", or choose a folder on another drive, then try again.";
            if (shown.size() != 1 || ! shown[0].startsWith (start) || ! shown[0].endsWith (end))
                return false;
            const auto figures = shown[0].substring (start.length(), shown[0].length() - end.length());
            neededText = figures.upToFirstOccurrenceOf (" needed, ", false, false);
            freeText = figures.fromFirstOccurrenceOf (" needed, ", false, false);
            return figures.contains (" needed, ");
        }
    };
}

// Moves the Orbis library, which make puts in its folder on drive A (a folder
// of the sandbox), to drive B with the download child's "toosmall": drive B
// is a tmpfs of 1 MiB in a mount namespace of the child's own. fill:
// something else fills drive B once the copy has put its first file there.
static SmallDriveMove moveOntoSmallDrive (const juce::File& folder, const std::function<void (const juce::File& library)>& make,
                                          bool fill = false)
{
    SmallDriveMove move;
    const auto driveA = folder.getChildFile ("drive A"), driveB = folder.getChildFile ("drive B");
    EXPECT_TRUE (driveA.createDirectory() && driveB.createDirectory());
    ::setenv ("HALVANE_DRIVES", (driveA.getFullPathName() + ":" + driveB.getFullPathName()).toRawUTF8(), 1);
    const auto catalogueFile = folder.getChildFile ("catalogue.json");
    EXPECT_TRUE (catalogueFile.replaceWithText (makeCatalogue ({ { 990, "Orbis", "exp", "Orbis Pack", "" } })));
    move.library = driveA.getChildFile ("Orbis library");
    move.destination = driveB.getChildFile ("Orbis library");
    move.mountPoint = driveB;
    make (move.library);

    Child child;
    juce::StringArray arguments { "unshare", "-rm", "sh", "-c",
                                  "mount -t tmpfs -o size=1m halvane-small \"$1\" && shift && exec \"$@\"",
                                  "sh", driveB.getFullPathName(), DOWNLOAD_CHILD_PATH, "toosmall", "990",
                                  catalogueFile.getFullPathName(), move.library.getFullPathName(), move.destination.getFullPathName() };
    if (fill)
        arguments.add ("fill");
    EXPECT_TRUE (child.start (arguments, Child::wantStdOut | Child::wantStdErr));
    move.output = child.readAllProcessOutput();
    EXPECT_TRUE (child.waitForProcessToFinish (120000));
    move.lines = juce::StringArray::fromLines (move.output);
    for (const auto& line : move.lines)
        if (line.startsWith ("shown "))
            move.shown.add (line.substring (6).replace ("\\n", "\n"));
    return move;
}

// A library that does not fit on the drive it is to move to is refused
// before anything is copied, and a drive that fills up during the move stops
// it: either is named by its mount point, with the room the library takes
// there and the room the drive has (once what was copied has gone again),
// and the advice to make room or choose another drive. Before, the error
// named the library's top folder that was being copied, with no figures,
// and advised to make sure the destination had room.
TEST_F (ContentMovesTest, AMoveOntoADriveTooSmallNamesTheDriveAndTheFigures)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drive of the test's own";

    const struct
    {
        const char* what;
        int bigBlocks;       // of 500,000 bytes each in "Samples/big.wav"
        bool fill;           // something else fills the drive during the copy
    } cases[] { { "too large", 5, false }, { "full during the copy", 1, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // 2,500,000 bytes of samples (500,000 for the full drive) and a few small files.
        std::map<juce::String, juce::String> files;
        juce::int64 bytes = 0;
        const auto move = moveOntoSmallDrive (juce::File (juce::String (sandbox())).getChildFile (c.fill ? "fill" : "large"),
                                              [&] (const juce::File& library)
        {
            files = populate (library, 10);
            for (const auto& [relative, content] : files)
                bytes += content.getNumBytesAsUTF8();
            juce::FileOutputStream out (library.getChildFile ("Samples/big.wav"));
            juce::MemoryBlock block (500000);
            for (int i = 0; i < c.bigBlocks; ++i)
                ASSERT_TRUE (out.write (block.getData(), block.getSize()));
            bytes += 500000 * c.bigBlocks;
        }, c.fill);
        const auto& output = move.output;
        ASSERT_TRUE (move.lines.contains ("done")) << output;

        // The room it takes there: each of the 13 files in whole pages of 4
        // KiB (its bytes and a page at most more), and the 9 folders.
        const auto room = (double) bytes + 13 * 4096 + 9 * 4096;
        juce::String neededText, freeText;
        ASSERT_TRUE (move.notEnoughSpace (neededText, freeText)) << move.shown.joinIntoString ("\n---\n") << "\n" << output;
        EXPECT_GT (bytesShown (neededText), bytesShown (freeText)) << neededText << " needed, " << freeText << " free";
        if (! c.fill)
        {
            EXPECT_TRUE (output.contains ("Not moving the Orbis library to " + move.destination.getFullPathName() + ": it takes "
                                          + juce::String (move.roomLogged()) + " bytes there (13 files of " + juce::String (bytes)
                                          + " bytes), and " + juce::String (1 << 20) + " are free"))
                << output;
            EXPECT_GE ((double) move.roomLogged(), room - 13 * 4096) << output;
            EXPECT_LE ((double) move.roomLogged(), room) << output;
            EXPECT_EQ (neededText + " needed, " + freeText, "2.5 MB needed, 1 MB");
            EXPECT_EQ (move.line ("copied "), "0") << "refused before anything was copied";
            EXPECT_FALSE (output.contains ("Failed to copy"));
        }
        else
        {
            EXPECT_GE (bytesShown (neededText), room - 13 * 4096 - 100) << neededText;   // (shown cut to 0.1 kB)
            EXPECT_TRUE (output.contains ("Not copied: ") && output.contains (": No space left on device")) << output;
        }

        // The drive has all its room again, and the library is whole where it was.
        EXPECT_TRUE (move.lines.contains ("free " + juce::String (1 << 20))) << output;
        EXPECT_EQ (move.line ("left "), "0") << output;
        EXPECT_EQ (move.line ("library now "), move.library.getFullPathName()) << output;
        for (const auto& [relative, content] : files)
            EXPECT_EQ (move.library.getChildFile (relative).loadFileAsString(), content) << relative;
        EXPECT_EQ (move.library.getChildFile ("Samples/big.wav").getSize(), 500000 * c.bigBlocks);
        EXPECT_EQ (ProductManager::countFiles (move.library), (juce::int64) files.size() + 1);
    }
}

// A full drive is told with figures that agree with the words: "not enough
// free space" where the room the library takes there exceeds the room free,
// however close the two; a drive that has that room free (again, once the
// copy's files have gone) filled up during the copy only when it has less
// free than the check before the copy saw, as something else wrote to it;
// otherwise the library took more there than counted, and needs more than
// is free. Before, such a copy said "502.4 MB needed, 650.1 MB free", and
// later that the drive filled up although nothing else wrote to it.
TEST_F (ContentMovesTest, AFullDriveIsToldWithFiguresThatAgreeWithTheWords)
{
    const auto source = driveFolder.getChildFile ("Orbis library"), destination = secondDrive.getChildFile ("Orbis library");
    const auto drive = secondDrive.getFullPathName();
    const struct
    {
        juce::int64 needed, free, freeAtCheck;
        juce::String words;
    } cases[] {
        { 2588672, 1 << 20, 1 << 20, "Not enough free space on " + drive + " for the Orbis library: 2.5 MB needed, 1 MB free." },
        { 1000001, 1000000, -1, "Not enough free space on " + drive + " for the Orbis library: 1.000001 MB needed, 1.000000 MB free." },
        { 502400000, 650100000, 700000000, "The drive " + drive + " filled up while the Orbis library was being copied to it: "
                                           "the library takes 502.4 MB there, and 650.1 MB is free now." },
        { 1000000, 1000000, 1000001, "The drive " + drive + " filled up while the Orbis library was being copied to it: "
                                     "the library takes 1 MB there, and 1 MB is free now." },
        { 817827840, 817836032, 817836032, "Not enough free space on " + drive + " for the Orbis library: "
                                           "more than 817.8 MB needed, 817.8 MB free." },
        { 1000000, 1000000, -1, "Not enough free space on " + drive + " for the Orbis library: more than 1 MB needed, 1 MB free." },
    };
    for (const auto& c : cases)
    {
        product::ContentMoveFailure failure;
        failure.family = "Orbis";
        failure.source = failure.firstFailure = source;
        failure.destination = destination;
        failure.copy.outcome = platform::CopyResult::Outcome::failed;
        failure.copy.problem = platform::CopyResult::Problem::noSpace;
        failure.copy.side = platform::CopyResult::Side::destination;
        failure.copy.path = destination;
        failure.neededBytes = c.needed;
        failure.freeBytes = c.free;
        failure.freeAtCheckBytes = c.freeAtCheck;
        EXPECT_EQ (product::contentMoveFailureText (failure),
                   "Failed to move content folder\n\n" + c.words + " Nothing was moved: the library stays in " + source.getFullPathName()
                       + ".\n\nFree some space on " + drive + ", or choose a folder on another drive, then try again.");
    }
}

// A drive that went during a move is named by its mount point, as the
// library's or as the one the library was being moved to, and the words say
// where the library is and what becomes of what the move left on a drive
// that went. Before, a destination that went was said to be "no longer
// available", and one whose copy was left for a start with it back was
// said to have kept files from being put back.
TEST_F (ContentMovesTest, ADriveThatWentDuringAMoveIsNamed)
{
    const juce::File source ("/media/s/Tamsor/Orbis library"), destination ("/media/d/Tamsor/Orbis library");
    const juce::String s = source.getFullPathName(), d = destination.getFullPathName();
    const struct
    {
        const char* sourceGone;
        const char* destinationGone;
        bool restored;
        juce::String words;
    } cases[] {
        { "", "/media/d", true,
          "The drive at /media/d, which the Orbis library was being moved to, went during the move. Nothing was moved: the library stays "
          "whole in " + s + ". What was copied to " + d + " goes at the next start of Halvane with that drive there.\n\n"
          "Connect the drive again" },
        { "/media/d", "/media/d", false,
          "The drive at /media/d, which holds the Orbis library and the folder it was being moved to, went during the move. What was "
          "moved to " + d + " goes back into " + s + " at the next start of Halvane with that drive there.\n\nConnect the drive again" },
        { "/media/s", "/media/d", true,
          "The drive of Orbis library is no longer available: /media/s. The drive at /media/d, which the Orbis library was being moved "
          "to, went during the move. Nothing was moved: the library stays whole in " + s + ". What was copied to " + d
          + " goes at the next start of Halvane with both drives there.\n\nConnect them again" },
        { "/media/s", "", true,
          "The drive of Orbis library is no longer available: /media/s. Nothing was moved: the library stays in " + s
          + ".\n\nConnect the drive again" },
    };
    for (const auto& c : cases)
    {
        product::ContentMoveFailure failure;
        failure.family = "Orbis";
        failure.source = source;
        failure.destination = destination;
        failure.restored = c.restored;
        failure.sourceDriveGone = c.sourceGone;
        failure.destinationDriveGone = c.destinationGone;
        failure.undoneAtStart = failure.destinationDriveGone.isNotEmpty();
        EXPECT_EQ (product::contentMoveFailureText (failure),
                   "Failed to move content folder\n\n" + c.words + ", then try again.");
    }
}

// A drive that did not take what the move wrote (an input/output error of a
// copy, a file system whose journal aborted part-way and turned read-only,
// a sync once every file was copied that failed, also as "no space" from a
// loop device whose file beneath is full) is told as the drive's: named by
// its mount point, that it could not be written, an input/output error,
// and nothing of rights or room. What of the copy could not be removed is
// said with where it is and when it goes. Before, the journal's abort read
// as "may not be written to ... change the permissions of that one".
TEST_F (ContentMovesTest, ADriveThatCouldNotBeWrittenIsNamed)
{
    const auto source = driveFolder.getChildFile ("Tamsor/Orbis library");
    const auto destination = secondDrive.getChildFile ("Tamsor/Orbis library");
    const auto preset = source.getChildFile ("Presets");
    const auto drive = platform::mountPointOf (destination).getFullPathName();
    const juce::String d = destination.getFullPathName(), s = source.getFullPathName();
    const struct
    {
        const char* name;
        int systemError;
        bool atTheSync;   // no entry failed: the sync after the last did
        bool copyLeft;
        juce::String words;
    } cases[] {
        { "a copy's input/output error", EIO, false, false,
          "The drive at " + drive + " could not be written (an input/output error: the drive may be failing or was pulled out). "
              + preset.getFullPathName() + " and what follows it did not reach " + d + ". Nothing was moved: the library stays in " + s + "." },
        { "a journal that aborted", EROFS, false, false,
          "The drive at " + drive + " could not be written (its file system turned read-only after an input/output error: the drive "
              "may be failing or was pulled out). " + preset.getFullPathName() + " and what follows it did not reach " + d + "." },
        { "the sync after the last file", EIO, true, true,
          "The drive at " + drive + " could not be written (an input/output error: the drive may be failing or was pulled out). What "
              "was copied to " + d + " did not all reach it. Nothing was moved: the library stays in " + s + ". What was copied to " + d
              + " could not all be removed (the log says why): it goes at the next start of Halvane." },
        { "a sync told \"no space\" by the drive beneath", ENOSPC, true, false,
          "The drive at " + drive + " could not be written (an input/output error: the drive may be failing or was pulled out)." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        product::ContentMoveFailure failure;
        failure.family = "Orbis";
        failure.source = source;
        failure.destination = destination;
        failure.firstFailure = c.atTheSync ? juce::File() : preset;
        failure.copy.outcome = platform::CopyResult::Outcome::failed;
        failure.copy.problem = platform::CopyResult::Problem::writeFailed;
        failure.copy.side = platform::CopyResult::Side::destination;
        failure.copy.path = c.atTheSync ? destination : destination.getChildFile ("Presets");
        failure.copy.systemError = c.systemError;
        failure.neededBytes = 1 << 20;
        failure.freeAtCheckBytes = 1 << 30;
        failure.copyLeft = c.copyLeft;

        const auto text = product::contentMoveFailureText (failure);
        EXPECT_TRUE (text.startsWith ("Failed to move content folder\n\n" + c.words)) << text;
        EXPECT_TRUE (text.endsWith ("\n\nCheck the drive at " + drive + " (connect it firmly, or try another drive), then try again."))
            << text;
        for (const auto* wrong : { "permission", "may not be", "space", "room", "filled up", "free" })
            EXPECT_FALSE (text.contains (wrong)) << wrong << " in " << text;
    }
}

// Room is what the files take on the drive, not their bytes: 400 presets of
// 1 KiB hold 409.6 kB and take 1.6 MB on a drive of 4 KiB pages. A drive of
// 1 MiB has room for their bytes, not for their pages: the move is refused
// before anything is copied, with figures where the room needed exceeds the
// room free. Before, the look at the room counted bytes and let the copy
// begin; it ran out of room part-way, was rolled back, and the error said
// "409.6 kB needed, 1 MB free".
TEST_F (ContentMovesTest, CountsWhatFilesTakeOnTheDrive)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drive of the test's own";

    constexpr int presets = 400, banks = 4;
    const auto move = moveOntoSmallDrive (juce::File (juce::String (sandbox())), [] (const juce::File& library)
    {
        const juce::String preset (juce::String::repeatedString ("x", 1024));
        for (int i = 0; i < presets; ++i)
        {
            const auto f = library.getChildFile ("Presets/Bank " + juce::String (i % banks) + "/preset" + juce::String (i) + ".vrs");
            ASSERT_TRUE (platform::makeFolder (f.getParentDirectory()).wasOk());
            ASSERT_TRUE (f.replaceWithText (preset));
        }
    });
    const auto& output = move.output;
    ASSERT_TRUE (move.lines.contains ("done")) << output;

    // Nothing was copied, and the library is whole where it was.
    EXPECT_EQ (move.line ("copied "), "0") << output;
    EXPECT_FALSE (output.contains ("Failed to copy")) << output;
    EXPECT_EQ (move.line ("left "), "0") << output;
    EXPECT_EQ (move.line ("library now "), move.library.getFullPathName()) << output;
    EXPECT_EQ (ProductManager::countFiles (move.library), presets);
    EXPECT_EQ (ProductManager::getFolderSize (move.library), presets * 1024);

    // Each preset takes a page of the drive at least, and so does each of the
    // 5 folders: the room needed exceeds the room free, in the log and in
    // the error's words.
    const auto room = move.roomLogged();
    EXPECT_GE (room, (presets + banks + 1) * 4096) << output;
    EXPECT_TRUE (output.contains (" bytes there (" + juce::String (presets) + " files of " + juce::String (presets * 1024)
                                  + " bytes), and " + juce::String (1 << 20) + " are free"))
        << output;
    juce::String neededText, freeText;
    ASSERT_TRUE (move.notEnoughSpace (neededText, freeText)) << move.shown.joinIntoString ("\n---\n") << "\n" << output;
    EXPECT_EQ (std::make_pair (neededText, freeText), formatByteSizesApart (room, 1 << 20));
    EXPECT_GT (bytesShown (neededText), bytesShown (freeText)) << neededText << " needed, " << freeText << " free";
}

// A library on a tmpfs, whose folders take no blocks, moved to an ext4 drive:
// each folder counts as ext4 stores it, from its entries (1,000 long names
// take 14 to 18 blocks of 4 KiB there), so the room counted is within a few
// blocks of what the copy takes, never below it. With one block less than
// that free the move is refused before anything is copied, with the
// figures; with one block more it completes. Before, each folder counted a
// block, the move began with room for the files and one block a folder, ran
// out of room part-way and said the drive had filled up while nothing else
// wrote to it.
// Each file counts as the destination stores its bytes, not as its source
// does: 5,000 files of 1 KiB on an ext4 drive of 4 KiB blocks, moved to one
// of 1 KiB blocks, count a block of 1 KiB each (and their folders), close to
// what the copy takes. Before, each counted the 4 KiB it took at the
// source, 4 times what the copy took, and a drive with room for the library
// refused it.
TEST_F (ContentMovesTest, CountsFoldersAsTheDestinationStoresThem)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "not root: no loop device to mount an ext4 drive on";

    const struct
    {
        const char* what;
        juce::int64 unit;        // the destination's blocks
        const char* source;      // how drive A is mounted at $3 ($6: an image for it)
        int files, perFolder;    // the library's files, in folders of that many
        bool kibibyte;           // each file 1 KiB, or a few bytes
        juce::int64 slackUnits;  // what the count may lie above what the copy took (its folders' worst order: 5,000
                                 // names in folders of 100 took 5,452 blocks of 1 KiB in the order of their names,
                                 // 5,337 in others, counted 5,555)
    } cases[] {
        { "1,000 long names on a tmpfs, to 4 KiB blocks", 4096, "mount -t tmpfs halvane-source \"$3\"", 1000, 1000, false, 8 },
        { "5,000 files of 1 KiB on 4 KiB blocks, to 1 KiB blocks", 1024,
          "truncate -s 64M \"$6\"; mkfs.ext4 -q -F -m 0 -b 4096 -E hash_seed=\"$7\" \"$6\"; mount -o loop \"$6\" \"$3\"", 5000, 100, true, 250 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RoomFolders room;
        ASSERT_NO_FATAL_FAILURE (makeRoomFolders (room));
        const auto& [driveA, driveB, staged, image, catalogueFile] = room;
        image.deleteFile();
        staged.deleteRecursively();
        for (int i = 1; i <= c.files; ++i)
        {
            const auto name = "Varnel Factory Library " + juce::String (i).paddedLeft ('0', 4) + ".vrs";
            const auto file = staged.getChildFile (c.perFolder < c.files ? "Presets/Bank " + juce::String ((i - 1) / c.perFolder) + "/" + name
                                                                         : "Presets/" + name);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            const auto content = "preset " + juce::String (i);
            ASSERT_TRUE (file.replaceWithText (c.kibibyte ? content.paddedRight ('.', 1024) : content));
        }
        ASSERT_TRUE (staged.getChildFile ("Orbis.txt").replaceWithText ("the library's own note"));

        // Drive B is an ext4 image that root reserves nothing of, drive A
        // the library's drive, both in a mount namespace of the child's own.
        // How many blocks a folder of ext4 takes hangs on the order its names
        // arrive in and on the drive's hash seed, which mkfs draws at random:
        // each drive gets the same seed every run, and the library is made in
        // the order of its names (the copy reads a tmpfs in the order its
        // entries were made, an ext4 folder of one block too; cp would make
        // them in an order that changes from run to run), so that every run
        // lays out the same blocks.
        const auto library = driveA.getChildFile ("Orbis library"), destination = driveB.getChildFile ("Orbis library");
        Child child;
        ASSERT_TRUE (child.start ({ "unshare", "-m", "sh", "-c",
                                    "PATH=\"$PATH:/usr/sbin:/sbin\"; set -e; truncate -s 64M \"$1\"; mkfs.ext4 -q -F -m 0 -b "
                                        + juce::String (c.unit) + " -E hash_seed=\"$7\" \"$1\"; "
                                    "mount -o loop \"$1\" \"$2\" || { echo 'no loop mount here'; exit 3; }; "
                                        + juce::String (c.source) + "; mkdir \"$5\"; "
                                    "tar -C \"$4\" --sort=name -cf - . | tar -C \"$5\" -xf -; shift 7; exec \"$@\"",
                                    "sh", image.getFullPathName(), driveB.getFullPathName(), driveA.getFullPathName(),
                                    staged.getFullPathName(), library.getFullPathName(), image.getSiblingFile ("drive A.img").getFullPathName(),
                                    "2f3c6d4e-8a1b-4c5d-9e0f-7a6b5c4d3e2f",
                                    DOWNLOAD_CHILD_PATH, "room", "990", catalogueFile.getFullPathName(), library.getFullPathName(),
                                    destination.getFullPathName() },
                                  Child::wantStdOut | Child::wantStdErr));
        const auto output = child.readAllProcessOutput();
        ASSERT_TRUE (child.waitForProcessToFinish (120000));
        if (child.getExitCode() == 3 && output.contains ("no loop mount here"))
            GTEST_SKIP() << "this system mounts no ext4 image here (unshare -m, mount -o loop): " << output;
        const auto lines = juce::StringArray::fromLines (output);
        ASSERT_TRUE (lines.contains ("done")) << output;

        // The destination is ext4 in blocks of the case's size, as the move sees it.
        const auto unit = c.unit;
        ASSERT_EQ (lineStarting (lines, "layout "), juce::String ((int) platform::DriveLayout::Folders::ext) + " " + juce::String (unit))
            << output;
        const auto needed = lineStarting (lines, "needed ").getLargeIntValue();

        const auto moveLines = [&] (const juce::String& spare) { return linesOfSpare (lines, spare); };

        // One block short: refused before anything was copied, with the room
        // counted and the room free, and the library stays where it was.
        const auto refused = moveLines ("-1");
        ASSERT_EQ (lineStarting (refused, "free ").getLargeIntValue(), needed - unit) << output;
        EXPECT_TRUE (output.contains ("Not moving the Orbis library to " + destination.getFullPathName() + ": it takes " + juce::String (needed)
                                      + " bytes there (" + juce::String (c.files + 1) + " files of "))
            << output;
        const auto [neededText, freeText] = formatByteSizesApart (needed, needed - unit);
        EXPECT_EQ (lineStarting (refused, "shown "),
                   "Failed to move content folder\\n\\nNot enough free space on " + driveB.getFullPathName() + " for the Orbis library: " + neededText
                       + " needed, " + freeText + " free. Nothing was moved: the library stays in " + library.getFullPathName()
                       + ".\\n\\nFree some space on " + driveB.getFullPathName() + ", or choose a folder on another drive, then try again.")
            << output;
        EXPECT_EQ (lineStarting (refused, "copied "), "0") << output;
        EXPECT_EQ (lineStarting (refused, "library now "), library.getFullPathName()) << output;

        // One block to spare: the move completes, and what it took is within a
        // few blocks below what was counted.
        const auto completed = moveLines ("1");
        const auto freeBefore = lineStarting (completed, "free ").getLargeIntValue();
        ASSERT_EQ (freeBefore, needed + unit) << output;
        EXPECT_EQ (lineStarting (completed, "shown "), "") << output;
        EXPECT_EQ (lineStarting (completed, "copied "), juce::String (c.files + 1)) << output;
        EXPECT_EQ (lineStarting (completed, "library now "), destination.getFullPathName()) << output;
        const auto took = freeBefore - lineStarting (completed, "free after ").getLargeIntValue();
        std::printf ("%s: needed %lld bytes (%lld blocks), the copy took %lld (%lld blocks)\n", c.what, (long long) needed,
                     (long long) (needed / unit), (long long) took, (long long) (took / unit));
        EXPECT_GE (needed, took);
        EXPECT_LE (needed, took + c.slackUnits * unit);
    }
}

// A library whose names reach an ext4 drive in that drive's own hash order
// (as when it goes back to the drive it was copied from by way of a tmpfs,
// which lists them in the order they were made) leaves each hashed folder's
// leaves about half full: every split keeps the lower half and never sees
// another name. Each folder's count holds that least full layout, in blocks
// of 1 and 4 KiB and for 100, 1,000 and 3,000 names: no folder takes more
// than counted, and the move completes with exactly the room counted free
// (one unit less: refused). Before, leaves counted 58% full: a folder of
// 3,000 names took 59 blocks of 4 KiB against 55 counted, and with the room
// counted free the copy ran out of room on its last file.
TEST_F (ContentMovesTest, RoomHoldsForTheWorstOrderOfNames)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "not root: no loop device to mount an ext4 drive on";

    RoomFolders room;
    ASSERT_NO_FATAL_FAILURE (makeRoomFolders (room));
    const auto& [driveA, driveB, staged, image, catalogueFile] = room;

    // The names of each folder, one a line; the script makes them on drive B
    // first, then in the library in the order drive B lists them, each a file
    // of 4 KiB (which the count takes as it takes it on the tmpfs).
    const struct
    {
        const char* folder;
        int names;
        const char* prefix;
        const char* suffix;
    } folders[] {
        { "Kits", 100, "Orbis Drum Kit ", " - Tamsor Collection, Dry Room.nki" },
        { "Presets", 1000, "Varnel Factory Library ", ".vrs" },
        { "Loops", 3000, "Orbis Loop ", ".wav" },
    };
    for (const auto& f : folders)
    {
        juce::StringArray names;
        for (int i = 1; i <= f.names; ++i)
            names.add (f.prefix + juce::String (i).paddedLeft ('0', 4) + f.suffix);
        ASSERT_TRUE (staged.getChildFile (juce::String (f.folder) + ".names").replaceWithText (names.joinIntoString ("\n") + "\n"));
    }

    // Each in the order drive B lists them and in the reverse order: the
    // highest hashes first leave every upper half as the split left it.
    const struct
    {
        int unit;
        bool reversed;
    } drives[] { { 1024, false }, { 1024, true }, { 4096, false }, { 4096, true } };
    for (const auto [unit, reversed] : drives)
    {
        const auto what = "blocks of " + std::to_string (unit) + (reversed ? ", names in the reverse hash order" : ", names in hash order");
        SCOPED_TRACE (what);
        image.deleteFile();
        const auto library = driveA.getChildFile ("Orbis library"), destination = driveB.getChildFile ("Orbis library");
        Child child;
        ASSERT_TRUE (child.start ({ "unshare", "-m", "sh", "-c",
                                    R"sh(PATH="$PATH:/usr/sbin:/sbin"; set -e; img=$1; b=$2; a=$3; staged=$4; lib=$5; unit=$6; order=$7; shift 7
truncate -s 64M "$img"; mkfs.ext4 -q -F -m 0 -b "$unit" "$img"
mount -o loop "$img" "$b" || { echo 'no loop mount here'; exit 3; }
mount -t tmpfs halvane-source "$a"
mkdir "$lib"
page=$(head -c 4096 /dev/zero | tr '\0' x)
for list in "$staged"/*.names; do
    name=$(basename "$list" .names)
    mkdir "$b/probe"
    while IFS= read -r n; do : > "$b/probe/$n"; done < "$list"
    mkdir "$lib/$name"
    find "$b/probe" -mindepth 1 -maxdepth 1 -printf '%f\n' | $order | while IFS= read -r n; do printf %s "$page" > "$lib/$name/$n"; done
    rm -r "$b/probe"
done
printf 'the library'"'"'s own note' > "$lib/Orbis.txt"
exec "$@")sh",
                                    "sh", image.getFullPathName(), driveB.getFullPathName(), driveA.getFullPathName(),
                                    staged.getFullPathName(), library.getFullPathName(), juce::String (unit), reversed ? "tac" : "cat",
                                    DOWNLOAD_CHILD_PATH, "room", "990", catalogueFile.getFullPathName(), library.getFullPathName(),
                                    destination.getFullPathName(), "-1,0" },
                                  Child::wantStdOut | Child::wantStdErr));
        const auto output = child.readAllProcessOutput();
        ASSERT_TRUE (child.waitForProcessToFinish (300000));
        if (child.getExitCode() == 3 && output.contains ("no loop mount here"))
            GTEST_SKIP() << "this system mounts no ext4 image here (unshare -m, mount -o loop): " << output;
        const auto lines = juce::StringArray::fromLines (output);
        ASSERT_TRUE (lines.contains ("done")) << output;
        ASSERT_EQ (lineStarting (lines, "layout "), juce::String ((int) platform::DriveLayout::Folders::ext) + " " + juce::String (unit))
            << output;
        const auto needed = lineStarting (lines, "needed ").getLargeIntValue();

        const auto from = [&] (const juce::String& spare) { return linesOfSpare (lines, spare); };

        // One unit short: refused, nothing copied.
        const auto refused = from ("-1");
        ASSERT_EQ (lineStarting (refused, "free ").getLargeIntValue(), needed - unit) << output;
        EXPECT_TRUE (lineStarting (refused, "shown ").contains ("Not enough free space on " + driveB.getFullPathName())) << output;
        EXPECT_EQ (lineStarting (refused, "copied "), "0") << output;

        // Exactly the room counted: the move completes, no folder takes
        // more than its count, nor the whole move more than counted.
        const auto completed = from ("0");
        const auto freeBefore = lineStarting (completed, "free ").getLargeIntValue();
        ASSERT_EQ (freeBefore, needed) << output;
        EXPECT_EQ (lineStarting (completed, "shown "), "") << output;
        EXPECT_EQ (lineStarting (completed, "copied "), "4101") << output;
        EXPECT_EQ (lineStarting (completed, "library now "), destination.getFullPathName()) << output;
        const auto took = freeBefore - lineStarting (completed, "free after ").getLargeIntValue();
        std::printf ("%s: needed %lld blocks, the copy took %lld\n", what.c_str(), (long long) (needed / unit), (long long) (took / unit));
        EXPECT_LE (took, needed);

        int seen = 0;
        for (const auto& line : completed)
        {
            if (! line.startsWith ("folder "))
                continue;
            ++seen;
            const auto name = line.fromFirstOccurrenceOf ("folder ", false, false).upToLastOccurrenceOf (" took ", false, false);
            const auto folderTook = line.fromLastOccurrenceOf (" took ", false, false).getLargeIntValue();
            const auto counted = line.fromLastOccurrenceOf (" counted ", false, false).getLargeIntValue();
            std::printf ("  %s: took %lld blocks, counted %lld\n", name.toRawUTF8(), (long long) (folderTook / unit),
                         (long long) (counted / unit));
            EXPECT_LE (folderTook, counted) << name;
        }
        EXPECT_EQ (seen, 4) << output;
    }
}

// Whether the library may be written is asked again and again while it moves
// to another drive (the settings page asks for every family's row on each
// rebuild, the folder jobs ask too): a check leaves nothing in a folder that
// the move's walks could meet and changes no folder's date, also where the
// file system makes no unnamed files and the check makes named entries.
// Before, a check made the content sub-folders the library lacked and removed
// them again: the move carried an empty "NKS" the library never had, or
// failed on a "Samples" that went while it copied it, and every folder the
// checks tried arrived with the date of the last check.
class MoveWhileChecked : public ContentMovesTest, public ::testing::WithParamInterface<bool> {};

TEST_P (MoveWhileChecked, AMoveIsNotDisturbedByWriteChecks)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drives of the test's own";

    const auto folder = juce::File (juce::String (sandbox()));
    const auto driveA = folder.getChildFile ("drive A"), driveB = folder.getChildFile ("drive B");
    ASSERT_TRUE (driveA.createDirectory() && driveB.createDirectory());
    ::setenv ("HALVANE_DRIVES", (driveA.getFullPathName() + ":" + driveB.getFullPathName()).toRawUTF8(), 1);
    const auto catalogueFile = folder.getChildFile ("catalogue.json");
    ASSERT_TRUE (catalogueFile.replaceWithText (makeCatalogue ({ { 990, "Orbis", "exp", "Orbis Pack", "" } })));
    const auto library = driveA.getChildFile ("Orbis library"), destination = driveB.getChildFile ("Orbis library");

    Child child;
    juce::StringArray arguments { "unshare", "-rm", "sh", "-c",
                                  "mount -t tmpfs -o size=64m halvane-a \"$1\" && mount -t tmpfs -o size=64m halvane-b \"$2\" "
                                  "&& shift 2 && exec \"$@\"",
                                  "sh", driveA.getFullPathName(), driveB.getFullPathName(), DOWNLOAD_CHILD_PATH, "checkedmove", "990",
                                  catalogueFile.getFullPathName(), library.getFullPathName(), destination.getFullPathName() };
    if (GetParam())
        arguments.add ("named");
    ASSERT_TRUE (child.start (arguments, Child::wantStdOut | Child::wantStdErr));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (120000));
    const auto lines = juce::StringArray::fromLines (output);
    ASSERT_TRUE (lines.contains ("done")) << output;

    // The move completed, and its checks found the folders writable.
    EXPECT_EQ (lineStarting (lines, "library now "), destination.getFullPathName()) << output;
    EXPECT_FALSE (output.contains ("\nshown ")) << output;
    const auto checks = juce::StringArray::fromTokens (lineStarting (lines, "checks "), " ", "");
    ASSERT_EQ (checks.size(), 3) << output;
    EXPECT_GT (checks[2].getIntValue(), 10) << output;

    // The destination holds what the library held, each file of its size and
    // each file and folder with its date and mode, and nothing else; nothing
    // is left at the old place.
    EXPECT_EQ (lineStarting (lines, "same "), "3237 of 3237 extra 0") << output;
    EXPECT_EQ (lineStarting (lines, "left "), "0") << output;
}

INSTANTIATE_TEST_SUITE_P (Checks, MoveWhileChecked, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? "NamedEntries" : "UnnamedFile"; });
