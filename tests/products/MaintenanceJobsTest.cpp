#include "FilesTestSupport.h"
#include "InstallerTestSupport.h"

#include "modules/core/Utilities.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace halvane::test;
using product::Status;
using product::QueueState;

namespace
{
    class MaintenanceTest : public VarnelLibraryTest
    {
    public:
        void SetUp() override
        {
            VarnelLibraryTest::SetUp();
            vst2 = juce::File (juce::String (sandbox())).getChildFile ("vst2");
            vst2.createDirectory();
            manager().setVst2Folder (vst2, false);
        }

        void prepareManager()
        {
            useLibrary();
            manager().setVst2Folder (vst2, false);
        }

        /** Writes a file below the library and answers its list entry. */
        product::Filesystem::File makeFile (const juce::String& relative, const juce::String& content = "data")
        {
            const auto file = library.getChildFile (relative);
            platform::makeFolder (file.getParentDirectory());
            file.replaceWithText (content);
            return entry (relative, content);
        }

        static product::Filesystem::File entry (const juce::String& relative, const juce::String& content = "data")
        {
            product::Filesystem::File f;
            f.name = ("$varnel$/" + relative).toStdString();
            f.size = (juce::int64) content.getNumBytesAsUTF8();
            f.crc32c = crc32c (content.toRawUTF8(), content.getNumBytesAsUTF8());
            return f;
        }

        product::Instance& addProduct (int id, std::vector<product::Filesystem::File> files, Status status = Status::installed)
        {
            product::Instance p;
            p.id = id;
            p.family = "Varnel";
            p.category = "exp";
            p.displayName = "Varnel Expansion " + juce::String (id);
            p.version = "1.0.0";
            for (const auto& f : files)
                p.totalLength += f.size;
            p.files = std::move (files);
            auto& added = manager().addProduct (std::move (p));
            added.status = status;
            added.progress = status == Status::installed ? 1.0 : 0.0;
            return added;
        }

        /** Deletes the product and waits for the job's end. */
        void deleteAndWait (int id)
        {
            ASSERT_TRUE (manager().deleteProduct (id));
            ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("flash:delete:" + juce::String (id)); }));
            ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (manager()));
        }

        juce::File vst2;
    };
}

//==============================================================================
TEST_F (MaintenanceTest, DeleteRemovesTheFilesAndEmptiedFolders)
{
    auto& p = addProduct (1, { makeFile ("Presets/Pads/a.fxp"), makeFile ("Samples/b.vrs"), makeFile ("Samples/c.vrs") });
    library.getChildFile ("Samples/user notes.txt").replaceWithText ("mine");
    StateRecorder states (manager());
    manager().addListener (&states);

    deleteAndWait (1);

    EXPECT_EQ (p.status, Status::notInstalled);
    EXPECT_EQ (p.progress, 0.0);
    EXPECT_TRUE (p.isIdle());
    EXPECT_FALSE (library.getChildFile ("Presets/Pads").exists());           // emptied: removed
    EXPECT_TRUE (library.getChildFile ("Presets").isDirectory());            // only the file's own folder goes
    EXPECT_FALSE (library.getChildFile ("Samples/b.vrs").exists());
    EXPECT_TRUE (library.getChildFile ("Samples/user notes.txt").existsAsFile());
    EXPECT_EQ (listener.count ("error"), 0);

    // The uninstall animation: the uninstalling state, at most 20 progress steps ending at 1.
    EXPECT_TRUE (states.saw (QueueState::uninstalling));
    EXPECT_GE (listener.count ("progressUpdate 1"), 1);
    EXPECT_LE (listener.count ("progressUpdate 1"), 20);
    EXPECT_EQ (p.taskProgress, 1.0);
    manager().removeListener (&states);
}

TEST_F (MaintenanceTest, DeleteOfFilesAlreadyGoneEndsNotInstalled)
{
    auto& p = addProduct (1, { entry ("Presets/a.fxp"), entry ("Samples/b.vrs") });
    deleteAndWait (1);
    EXPECT_EQ (p.status, Status::notInstalled);
    EXPECT_EQ (listener.count ("error"), 0);
}

TEST_F (MaintenanceTest, InstallerEntryUninstallsThePluginBinaries)
{
    product::Filesystem::File installer;
    installer.name = "$tmp$/Varnel Setup.EXE";
    installer.size = 10;
    const auto installerFile = platform::tempFolder().getChildFile ("Varnel Setup.EXE");
    installerFile.replaceWithText ("setup");

    // Every format, then the CLAP binary alone: a CLAP-only install is
    // installed as far as the check goes, and the uninstall removes it.
    const auto clap = platform::clapFolder().getChildFile ("Varnel.clap");
    const struct { const char* what; bool clapOnly; } cases[] = { { "every format", false }, { "CLAP only", true } };
    for (const auto& c : cases)
    {
        if (! c.clapOnly)
        {
            ASSERT_TRUE (writeFakeBinary (vst2.getChildFile ("Varnel.dll"), "1.0.0"));
            ASSERT_TRUE (writeFakeBinary (platform::vst3Folder().getChildFile ("Varnel.vst3"), "1.0.0"));
        }
        ASSERT_TRUE (writeFakeBinary (clap, "1.0.0"));
        auto& p = addProduct (1, { installer, makeFile ("Presets/a.fxp") });
        p.hasVst2 = p.hasVst3 = ! c.clapOnly;
        p.hasClap = true;
        actions.messages.clear();

        EXPECT_EQ (manager().checkProductFiles (p, false, true, {}).filesIntact, 2) << c.what;
        deleteAndWait (1);

        EXPECT_FALSE (vst2.getChildFile ("Varnel.dll").exists()) << c.what;
        EXPECT_FALSE (platform::vst3Folder().getChildFile ("Varnel.vst3").exists()) << c.what;
        EXPECT_FALSE (clap.exists()) << c.what;
        EXPECT_TRUE (platform::clapFolder().isDirectory()) << c.what;
        EXPECT_TRUE (installerFile.existsAsFile()) << c.what;   // the entry itself is not deleted
        EXPECT_EQ (p.status, Status::notInstalled) << c.what;
        EXPECT_EQ (manager().checkProductFiles (p, false, true, {}).filesIntact, 0) << c.what;
    }
    EXPECT_EQ (elevation->launches(), 0);
}

TEST_F (MaintenanceTest, EmptiedFoldersGoButNeverALibraryPlaceholderOrPluginFolder)
{
    // A product whose only file lies directly in its family's library
    // folder, one whose file lies directly in the temporary folder, one whose
    // file lies in a plug-in folder that a library folder holds, and one of
    // a folder of its own, which goes.
    const auto orbis = driveFolder.getChildFile ("Orbis library");
    ASSERT_TRUE (orbis.createDirectory());
    ProductManagerTestAccess::setPlaceholder (manager(), "$orbis$", orbis.getFullPathName());
    const auto pluginFolder = library.getChildFile ("plugins");
    ::setenv ("HALVANE_CLAP_DIR", pluginFolder.getFullPathName().toRawUTF8(), 1);

    const struct { const char* what; const char* listed; juce::File folder; bool stays; } cases[] = {
        { "a library folder",       "$orbis$/only.vrs",        orbis,                  true },
        { "the temporary folder",   "$tmp$/leftover.bin",      platform::tempFolder(), true },
        { "a plug-in folder",       "$varnel$/plugins/x.vrs",  pluginFolder,           true },
        { "a product's own folder", "$varnel$/Own/x.vrs",      library.getChildFile ("Own"), false },
    };

    for (const auto& c : cases)
    {
        const juce::File file (manager().expandPlaceholders (c.listed));
        ASSERT_TRUE (file.getParentDirectory().createDirectory()) << c.what;
        ASSERT_TRUE (file.replaceWithText ("data")) << c.what;
        auto listed = entry ("x");
        listed.name = c.listed;
        auto& p = addProduct (1, { listed });
        actions.messages.clear();
        LogCapture log;

        deleteAndWait (1);

        EXPECT_FALSE (file.exists()) << c.what;
        EXPECT_EQ (p.status, Status::notInstalled) << c.what;
        EXPECT_EQ (c.folder.isDirectory(), c.stays) << c.what;
        EXPECT_EQ (listener.count ("error"), 0) << c.what;
        // An emptied folder that stays says why.
        if (c.stays && c.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
        {
            EXPECT_EQ (log.lines ("Left alone: " + c.folder.getFullPathName()).size(), 1) << c.what << "\n" << log.lines().joinIntoString ("\n");
        }
    }
    EXPECT_EQ (orbis.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (MaintenanceTest, FileListedByAnotherProductOnDiskStays)
{
    const struct { Status other; bool stays; } cases[] = {
        { Status::installed,    true },
        { Status::outdated,     true },
        { Status::notInstalled, false },
    };

    for (const auto& c : cases)
    {
        const auto shared = makeFile ("Shared/Common.wav");
        auto& p = addProduct (1, { shared, makeFile ("Own/one.wav") });
        addProduct (2, { entry ("shared/common.WAV"), entry ("Own/two.wav") }, c.other);   // the same file in other letter case
        actions.messages.clear();
        LogCapture log;

        deleteAndWait (1);

        EXPECT_EQ (library.getChildFile ("Shared/Common.wav").existsAsFile(), c.stays) << (int) c.other;
        EXPECT_FALSE (library.getChildFile ("Own/one.wav").exists());
        EXPECT_EQ (p.status, Status::notInstalled);
        EXPECT_EQ (log.lines ("Kept ").size(), c.stays ? 1 : 0);
        EXPECT_EQ (listener.count ("error"), 0);
    }
}

TEST_F (MaintenanceTest, AProductWhoseListIsNotKnownKeepsEveryFileItMayUse)
{
    // Product 2 came with the catalogue; its list (which names the shared
    // file) is not known yet. Its card offers no "Try again" (it says
    // INSTALLED): the advice names what the window offers.
    auto& p = addProduct (1, { makeFile ("Shared/Common.wav"), makeFile ("Own/one.wav") });
    product::Instance other;
    other.id = 2;
    other.family = "Varnel";
    other.category = "exp";
    other.displayName = "Varnel Expansion 2";
    manager().addProduct (std::move (other)).status = Status::installed;

    LogCapture log;
    deleteAndWait (1);
    EXPECT_TRUE (library.getChildFile ("Shared/Common.wav").existsAsFile());
    EXPECT_TRUE (library.getChildFile ("Own/one.wav").existsAsFile());
    EXPECT_EQ (log.lines ("Kept 2 file(s) of Varnel Expansion 1 (the first: ").size(), 1) << log.lines().joinIntoString ("\n");
    ASSERT_EQ (listener.count ("error"), 1);
    EXPECT_TRUE (listener.events.joinIntoString ("\n").contains (
        "2 files were kept because the file list of 1 product is not known (Varnel Expansion 2), and it may use them"))
        << listener.events.joinIntoString ("\n");
    EXPECT_TRUE (listener.events.joinIntoString ("\n").contains (
        "). Choose \"Check for updates\" in the user menu or sign in again later, then uninstall again."))
        << listener.events.joinIntoString ("\n");
    EXPECT_EQ (p.status, Status::installed);   // the verification after it finds every file in place

    // Its list comes: the uninstall keeps the shared file alone.
    ASSERT_TRUE (manager().updateFileList (manager().getProduct (2), R"({ "total_length": 4,
        "files": [ { "NAME": "$varnel$/Shared/Common.wav", "SIZE": 4, "CRC32C": 0 } ] })"));
    ASSERT_TRUE (pumpUntil ([&] { return ! manager().getProduct (2).fileListPending; }));
    actions.messages.clear();
    deleteAndWait (1);
    EXPECT_TRUE (library.getChildFile ("Shared/Common.wav").existsAsFile());
    EXPECT_FALSE (library.getChildFile ("Own/one.wav").exists());
    EXPECT_EQ (p.status, Status::notInstalled);
}

TEST_F (MaintenanceTest, AProductWithoutItsOwnListIsLeftAsItWasAndTheUserIsTold)
{
    // Installed as the last session remembers; its list came neither from
    // the cache nor from the server, so which files are its own is not known.
    makeFile ("Samples/Own/one.wav");
    product::Instance unlisted;
    unlisted.id = 1;
    unlisted.family = "Varnel";
    unlisted.category = "exp";
    unlisted.displayName = "Varnel Expansion 1";
    auto& p = manager().addProduct (std::move (unlisted));
    p.status = Status::installed;
    p.progress = 1.0;
    p.statusProblem = "its file list could not be fetched (HTTP Error 404)";
    StateRecorder states (manager());
    manager().addListener (&states);

    EXPECT_FALSE (manager().deleteProduct (1));
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (manager()));
    ASSERT_TRUE (pumpUntilIdle());

    EXPECT_TRUE (library.getChildFile ("Samples/Own/one.wav").existsAsFile());
    EXPECT_EQ (p.status, Status::installed);
    EXPECT_EQ (p.progress, 1.0);
    EXPECT_FALSE (states.saw (QueueState::uninstalling));
    EXPECT_EQ (listener.count ("error"), 1) << listener.events.joinIntoString ("\n");
    EXPECT_TRUE (listener.events.contains ("error Unable to uninstall \"Varnel Expansion 1\": nothing was deleted.\n\n"
                                           "Its file list could not be fetched (HTTP Error 404), so which files are its own is "
                                           "not known. Choose \"Check for updates\" in the user menu or sign in again later, "
                                           "then uninstall again."))
        << listener.events.joinIntoString ("\n");
    manager().removeListener (&states);
}

// A library's drive away (unplugged while the window is open): its files are
// out of reach, not gone. An uninstall of one product, each one of Uninstall
// All, and one whose drive went after it was queued are refused with the
// words a check or a download of that drive gets; nothing is deleted, every
// card keeps its state, and Uninstall All tells it in its one report, naming
// the drive. Before, each uninstall found nothing to delete and turned its
// card to DOWNLOAD without a word, and the next start with the drive back
// found every product installed.
TEST_F (MaintenanceTest, AnUninstallWhileTheDriveIsAwayIsRefused)
{
    for (int id = 1; id <= 5; ++id)
        addProduct (id, { makeFile ("Samples/" + juce::String (id) + ".wav") });
    ASSERT_EQ (manager().libraryDriveGone ("Varnel"), juce::String());   // seen where it is
    const auto away = driveFolder.getSiblingFile ("drive away");
    const auto words = ProductManager::driveGoneText ("Varnel", driveFolder.getFullPathName());
    const juce::String advice ("Connect the drive again, then uninstall again.");
    StateRecorder states (manager());
    manager().addListener (&states);
    LogCapture log;

    // Queued while the drive is there (behind a job that holds the pool), run once it has gone.
    struct HeldJob : juce::ThreadPoolJob
    {
        HeldJob (std::shared_ptr<juce::WaitableEvent> r, std::shared_ptr<juce::WaitableEvent> g)
            : juce::ThreadPoolJob ("HeldJob"), running (std::move (r)), go (std::move (g)) {}
        JobStatus runJob() override   { running->signal(); go->wait (-1); return jobHasFinished; }
        std::shared_ptr<juce::WaitableEvent> running, go;
    };
    auto running = std::make_shared<juce::WaitableEvent>(), go = std::make_shared<juce::WaitableEvent>();
    ProductManagerTestAccess::addMaintenanceJob (manager(), new HeldJob (running, go));
    ASSERT_TRUE (running->wait (30000));
    EXPECT_TRUE (manager().deleteProduct (5));

    // The drive goes: one product, then Uninstall All of three.
    ASSERT_TRUE (driveFolder.moveFileTo (away));
    go->signal();
    EXPECT_FALSE (manager().deleteProduct (1));
    manager().deleteProducts ({ 2, 3, 4 });
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (manager()));
    ASSERT_TRUE (pumpUntilIdle());

    for (int id = 1; id <= 5; ++id)
    {
        SCOPED_TRACE (id);
        const auto& p = manager().getProduct (id);
        EXPECT_EQ (p.status, Status::installed);
        EXPECT_EQ (p.progress, 1.0);
        EXPECT_TRUE (p.isIdle());
        EXPECT_TRUE (away.getChildFile ("Varnel library/Samples/" + juce::String (id) + ".wav").existsAsFile());
    }
    EXPECT_FALSE (states.saw (QueueState::uninstalling));
    EXPECT_FALSE (driveFolder.exists()) << "something was made where the drive was";

    const auto one = [&] (int id)
    {
        return "error Unable to uninstall \"Varnel Expansion " + juce::String (id) + "\": nothing was deleted.\n\n" + words
             + ".\n\n" + advice;
    };
    EXPECT_EQ (listener.count ("error"), 3) << listener.events.joinIntoString ("\n");
    EXPECT_TRUE (listener.events.contains (one (1))) << listener.events.joinIntoString ("\n");
    EXPECT_TRUE (listener.events.contains (one (5))) << listener.events.joinIntoString ("\n");
    EXPECT_TRUE (listener.events.contains ("error Unable to uninstall 3 of 3 products.\n\n*Varnel Expansion 2*, *Varnel Expansion 3* "
                                           "and *Varnel Expansion 4*: nothing was deleted. " + words + ".\n\n" + advice))
        << listener.events.joinIntoString ("\n");
    EXPECT_EQ (log.lines ("Varnel Expansion ").size(), 5) << log.lines().joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("Varnel Expansion 3: not uninstalled: " + words + "; nothing was deleted"))
        << log.lines().joinIntoString ("\n");

    // The drive back: the uninstall goes through, and only then the card turns to DOWNLOAD.
    ASSERT_TRUE (away.moveFileTo (driveFolder));
    deleteAndWait (1);
    EXPECT_EQ (manager().getProduct (1).status, Status::notInstalled);
    EXPECT_FALSE (library.getChildFile ("Samples/1.wav").exists());
    manager().removeListener (&states);
}

TEST_F (MaintenanceTest, DeleteIsRefusedForBusyOrUndeterminedProducts)
{
    auto& queued = addProduct (1, { makeFile ("a.wav") });
    addProduct (2, { makeFile ("b.wav") }, Status::unknown);
    addProduct (3, { makeFile ("c.wav") }, Status::notAvailable);
    ProductManagerTestAccess::enqueue (manager(), 1, 0);

    for (int id : { 1, 2, 3 })
    {
        LogCapture log;
        EXPECT_FALSE (manager().deleteProduct (id)) << id;
        EXPECT_TRUE (log.contains ("Deleting product: Varnel Expansion " + juce::String (id))) << id;
    }

    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (manager()));
    EXPECT_TRUE (library.getChildFile ("a.wav").existsAsFile());
    EXPECT_EQ (queued.status, Status::installed);
}

TEST_F (MaintenanceTest, StoppedDeleteEndsWithAVerification)
{
    auto& p = addProduct (1, { makeFile ("Presets/a.fxp"), makeFile ("Presets/b.fxp") });
    ASSERT_TRUE (manager().deleteProduct (1));
    ASSERT_TRUE (pumpUntil ([&] { return p.queueState == QueueState::uninstalling; }));

    manager().stopAll();   // asks the running job to stop while it animates

    ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("flash:delete:1"); }));
    ASSERT_TRUE (pumpUntil ([&] { return listener.count ("stateUpdate 1") >= 4 && p.isIdle(); }));
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (manager()));
    EXPECT_TRUE (library.getChildFile ("Presets/a.fxp").existsAsFile());
    EXPECT_EQ (p.status, Status::installed);   // decided by the verification, never notInstalled
}

TEST_F (MaintenanceTest, UndeletableFileGivesTheErrorAndOutdated)
{
    // Root could delete anything: the job runs as an unprivileged user, for
    // whom one folder is read-only.
    const auto locked = library.getChildFile ("Locked");
    auto files = std::vector<product::Filesystem::File> { makeFile ("Open/a.wav"), makeFile ("Locked/b.wav"), makeFile ("Open/c.wav") };
    destroyManager();

    namespace fs = std::filesystem;
    for (auto& entry : fs::recursive_directory_iterator (sandbox()))
        if (entry.is_directory())
            fs::permissions (entry.path(), fs::perms::all);
    fs::permissions (sandbox(), fs::perms::all);
    fs::permissions (locked.getFullPathName().toStdString(), fs::perms (0555));

    const int code = runAsUnprivileged ([&]
    {
        // A message loop of the child's own: the parent's shares its wake-up socket with us.
        juce::MessageManager::deleteInstance();
        juce::MessageManager::getInstance();
        prepareManager();
        auto& p = addProduct (1, files);
        if (! manager().deleteProduct (1))
            return 10;
        if (! pumpUntil ([&] { return actions.messages.contains ("flash:delete:1"); }))
            return 11;
        if (p.status != Status::outdated)
            return 12;
        // The error says which file would not go and what to do.
        if (! listener.events.contains ("error Unable to delete all files in \"Varnel Expansion 1\"\n\n1 file could not be deleted "
                                        "(the first: " + locked.getChildFile ("b.wav").getFullPathName() + "). Close any program "
                                        "that uses it, such as your DAW, then uninstall again."))
            return 13;
        // The verification that follows finds the file that stayed.
        if (! pumpUntil ([&] { return listener.count ("stateUpdate 1") >= 4; }))
            return 14;
        if (! ProductManagerTestAccess::waitForQuiet (manager()))
            return 16;
        return p.status == Status::outdated ? 0 : 15;
    });

    fs::permissions (locked.getFullPathName().toStdString(), fs::perms::all);
    EXPECT_EQ (code, 0);
    EXPECT_FALSE (library.getChildFile ("Open/a.wav").exists());
    EXPECT_FALSE (library.getChildFile ("Open/c.wav").exists());   // deletion went on after the failure
    EXPECT_TRUE (library.getChildFile ("Locked/b.wav").existsAsFile());
}

//==============================================================================
TEST_F (MaintenanceTest, DeleteListStaysInsideItsFolders)
{
    const auto outside = juce::File (juce::String (sandbox())).getChildFile ("outside.txt");
    outside.replaceWithText ("not ours");
    makeFile ("old/a.txt");
    makeFile ("Folder/inner.txt");
    const auto tmpFile = platform::tempFolder().getChildFile ("leftover.exe");
    tmpFile.replaceWithText ("x");

    const struct { juce::String path; juce::File file; bool deleted; } cases[] = {
        { "$varnel$/old/a.txt",                 library.getChildFile ("old/a.txt"),     true },
        { "$tmp$/leftover.exe",                 tmpFile,                                true },
        { "$varnel$/Folder",                    library.getChildFile ("Folder"),        false },  // a folder: left alone
        { "$varnel$/../outside.txt",            outside,                                false },
        { "$varnel$\\..\\outside.txt",          outside,                                false },
        { outside.getFullPathName(),            outside,                                false },
        { "../outside.txt",                     outside,                                false },
        { "$unknown$/outside.txt",              outside,                                false },
        { "outside.txt",                        outside,                                false },
    };

    juce::StringArray paths;
    for (const auto& c : cases)
        paths.add (c.path);

    LogCapture log;
    manager().deleteFiles (paths);
    ASSERT_TRUE (pumpUntil ([&] { return InstallerTestAccess::maintenanceJobs (manager()) == 0; }));

    for (const auto& c : cases)
        EXPECT_EQ (! c.file.exists(), c.deleted) << c.path;
    EXPECT_TRUE (library.getChildFile ("Folder/inner.txt").existsAsFile());
    EXPECT_GE (log.lines ("Refused path outside its folder: ").size(), 5);
}

TEST_F (MaintenanceTest, AutoDownloadIsConfinedAndReplacesWholeFiles)
{
    const auto outside = juce::File (juce::String (sandbox())).getChildFile ("evil.txt");
    makeFile ("Data/existing.txt", "old content");

    const struct { juce::String destination; bool ok; int status; juce::File file; const char* content; } cases[] = {
        { "$varnel$/Data/new.txt",       true,  200, library.getChildFile ("Data/new.txt"),      "fresh" },
        { "$varnel$/Data/existing.txt",  true,  200, library.getChildFile ("Data/existing.txt"), "replaced" },
        { "$varnel$/Data/partial.txt",   false, 200, library.getChildFile ("Data/partial.txt"),  nullptr },
        { "$varnel$/Data/partial.txt",   true,  206, library.getChildFile ("Data/partial.txt"),  nullptr },
        { "$varnel$/../evil.txt",        true,  200, outside,                                    nullptr },
        { outside.getFullPathName(),     true,  200, outside,                                    nullptr },
        { "evil.txt",                    true,  200, outside,                                    nullptr },
        { "$missing$/evil.txt",          true,  200, outside,                                    nullptr },
        { "$varnel$/No folder/x.txt",    true,  200, library.getChildFile ("No folder/x.txt"),   nullptr },
    };

    for (const auto& c : cases)
    {
        const auto content = c.content != nullptr ? juce::String (c.content) : juce::String ("should not be written");
        InstallerTestAccess::deliverAutoDownload (manager(), c.destination, content, c.ok, c.status);
        if (c.content != nullptr)
            EXPECT_EQ (c.file.loadFileAsString(), c.content) << c.destination;
        else
            EXPECT_FALSE (c.file.exists()) << c.destination;
    }

    // Nothing half-written is left beside the files, and a missing folder is not created.
    EXPECT_EQ (library.getChildFile ("Data").getNumberOfChildFiles (juce::File::findFiles), 2);
    EXPECT_FALSE (library.getChildFile ("No folder").exists());
}

TEST_F (MaintenanceTest, LinksLeadingOutOfTheLibraryAreNeverFollowed)
{
    // Outside the library, what must stay as it is; inside, a folder and a
    // file that are links leading out, and the user's own link between two
    // of its folders, which keeps working.
    const auto outside = juce::File (juce::String (sandbox())).getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory());
    for (auto name : { "a.fxp", "b.fxp", "c.fxp", "file.txt" })
        outside.getChildFile (name).replaceWithText ("theirs", false, false, "\n");
    ASSERT_TRUE (outside.createSymbolicLink (library.getChildFile ("Escape"), true));
    ASSERT_TRUE (outside.getChildFile ("file.txt").createSymbolicLink (library.getChildFile ("Link.txt"), true));
    library.getChildFile ("Real").createDirectory();
    ASSERT_EQ (::symlink ("Real", library.getChildFile ("Mine").getFullPathName().toRawUTF8()), 0);
    for (auto name : { "Real/gone.fxp", "Real/keep.fxp", "Real/r.fxp", "Real/own.fxp" })
        makeFile (name);

    const auto unchanged = [&] (const juce::String& name) { return outside.getChildFile (name).loadFileAsString() == "theirs"; };
    LogCapture log;

    // The delete list.
    manager().deleteFiles ({ "$varnel$/Escape/a.fxp", "$varnel$/Link.txt", "$varnel$/Mine/gone.fxp" });
    ASSERT_TRUE (pumpUntil ([&] { return InstallerTestAccess::maintenanceJobs (manager()) == 0; }));
    EXPECT_TRUE (unchanged ("a.fxp"));
    EXPECT_TRUE (library.getChildFile ("Link.txt").isSymbolicLink());
    EXPECT_FALSE (library.getChildFile ("Real/gone.fxp").exists());

    // Automatic downloads.
    InstallerTestAccess::deliverAutoDownload (manager(), "$varnel$/Escape/new.txt", "written out");
    InstallerTestAccess::deliverAutoDownload (manager(), "$varnel$/Link.txt", "written through");
    InstallerTestAccess::deliverAutoDownload (manager(), "$varnel$/Mine/new.txt", "mine");
    EXPECT_FALSE (outside.getChildFile ("new.txt").exists());
    EXPECT_TRUE (unchanged ("file.txt"));
    EXPECT_EQ (library.getChildFile ("Real/new.txt").loadFileAsString(), "mine");

    // Renames out of the library, into it and within it.
    manager().renameContent ("$varnel$/Escape/b.fxp", "$varnel$/Moved/b.fxp");
    manager().renameContent ("$varnel$/Real/keep.fxp", "$varnel$/Escape/keep.fxp");
    manager().renameContent ("$varnel$/Mine/r.fxp", "$varnel$/Real/Sub/r.fxp");
    EXPECT_TRUE (unchanged ("b.fxp"));
    EXPECT_FALSE (library.getChildFile ("Moved/b.fxp").exists());
    EXPECT_TRUE (library.getChildFile ("Real/keep.fxp").existsAsFile());
    EXPECT_FALSE (outside.getChildFile ("keep.fxp").exists());
    EXPECT_TRUE (library.getChildFile ("Real/Sub/r.fxp").existsAsFile());

    // Uninstalling: what lies through the link stays, and the user hears of it.
    auto& p = addProduct (1, { entry ("Escape/c.fxp", "theirs"), entry ("Mine/own.fxp") });
    deleteAndWait (1);
    EXPECT_TRUE (unchanged ("c.fxp"));
    EXPECT_FALSE (library.getChildFile ("Real/own.fxp").exists());
    EXPECT_TRUE (listener.events.contains ("error Unable to delete all files in \"Varnel Expansion 1\"\n\n1 file was left alone "
                                           "because the way to it leads out of the library folder (the first: "
                                           + library.getChildFile ("Escape/c.fxp").getFullPathName() + ")."))
        << listener.events.joinIntoString ("\n");
    // The verification that follows does not count the file behind the link
    // as the product's: nothing of it is left in the library.
    EXPECT_EQ (p.status, Status::notInstalled);

    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 4);
    EXPECT_GE (log.lines ("Refused path through a link that leads outside its folder: ").size(), 6);
}

TEST_F (MaintenanceTest, AutoDownloadThatCannotBeWrittenIsLoggedWithTheReason)
{
    LogCapture log;
    InstallerTestAccess::deliverAutoDownload (manager(), "$varnel$/No folder/x.txt", "data");
    EXPECT_TRUE (log.contains ("Write failed: " + library.getChildFile ("No folder/x.txt").getFullPathName()
                               + ". Folder does not exist or is not writeable."));

    // The library's drive gone since it was seen: that is the reason, not a folder or rights.
    ASSERT_EQ (manager().libraryDriveGone ("Varnel"), juce::String());
    ASSERT_TRUE (driveFolder.deleteRecursively());
    InstallerTestAccess::deliverAutoDownload (manager(), "$varnel$/x.txt", "data");
    EXPECT_TRUE (log.contains ("Not written: " + library.getChildFile ("x.txt").getFullPathName()
                               + ". The drive of Varnel library is no longer available: " + driveFolder.getFullPathName()))
        << log.lines().joinIntoString ("\n");
    EXPECT_FALSE (driveFolder.exists());
}

//==============================================================================
namespace
{
    /** Stands in for the application: records its quit requests. */
    struct RecordingApplication : juce::JUCEApplicationBase
    {
        const juce::String getApplicationName() override              { return "test"; }
        const juce::String getApplicationVersion() override           { return "0"; }
        bool moreThanOneInstanceAllowed() override                    { return true; }
        void initialise (const juce::String&) override                {}
        void shutdown() override                                      {}
        void anotherInstanceStarted (const juce::String&) override    {}
        void systemRequestedQuit() override                           { if (onQuit) onQuit(); }
        void suspended() override                                     {}
        void resumed() override                                       {}
        void unhandledException (const std::exception*, const juce::String&, int) override {}

        std::function<void()> onQuit;
    };
}

TEST_F (MaintenanceTest, QuitJobAsksToQuitAfterTheMaintenanceQueuedBeforeIt)
{
    RecordingApplication app;
    auto& p = addProduct (1, { makeFile ("a.wav") });
    std::optional<Status> statusAtQuit;
    app.onQuit = [&] { statusAtQuit = p.status; };

    ASSERT_TRUE (manager().deleteProduct (1));   // about a third of a second of work
    manager().quit();

    ASSERT_TRUE (pumpUntil ([&] { return statusAtQuit.has_value(); }));
    EXPECT_EQ (*statusAtQuit, Status::notInstalled);
}
