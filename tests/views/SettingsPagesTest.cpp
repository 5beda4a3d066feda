#include "Child.h"
#include "FilesTestSupport.h"
#include "ViewsTestSupport.h"

#include "views/GUI_DiskSpace.h"
#include "views/GUI_LookAndFeel.h"
#include "views/GUI_SettingsFamilies.h"
#include "views/GUI_SettingsFrame.h"
#include "views/GUI_SettingsOptions.h"
#include "views/GUI_SettingsPaths.h"
#include "products/ContentMoveJournal.h"
#include "modules/core/Utilities.h"
#include "modules/gui/ModalDialog.h"
#include "modules/platform/Platform.h"
#include "products/ContentMoveJournal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace halvane::test;

namespace
{
    using Checksums = std::map<juce::String, juce::uint32>;

    /** The settings view in a stand-in main window, with two folders standing
        for two drives and a fake "zenity" on PATH answering folder choosers. */
    class SettingsPagesTest : public ViewsTest
    {
    protected:
        void SetUp() override
        {
            ViewsTest::SetUp();
            // The program's own look: its buttons, switches and labels.
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            lookAndFeel = std::make_unique<GUI_LookAndFeel>();
            juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
            juce::Typeface::clearTypefaceCache();

            root = juce::File (juce::String (sandbox()));
            driveA = root.getChildFile ("driveA");
            driveB = root.getChildFile ("driveB");
            setDrives ({ driveA, driveB });

            const auto bin = root.getChildFile ("bin");
            bin.createDirectory();
            const auto zenity = bin.getChildFile ("zenity");
            zenity.replaceWithText ("#!/bin/sh\n"
                                    "{ printf 'cwd=%s\\n' \"$PWD\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> \"$FAKE_ZENITY_LOG\"\n"
                                    "[ \"$1\" = --version ] && { echo 3.44.0; exit 0; }\n"
                                    // A drive pulled while the chooser is open, before its answer.
                                    "[ -n \"$FAKE_ZENITY_UNMOUNT\" ] && umount -l \"$FAKE_ZENITY_UNMOUNT\"\n"
                                    "[ -f \"$FAKE_ZENITY_ANSWER\" ] && { cat \"$FAKE_ZENITY_ANSWER\"; exit 0; }\n"
                                    "exit 1\n", false, false, "\n");
            ::chmod (zenity.getFullPathName().toRawUTF8(), 0755);
            zenityLog = root.getChildFile ("zenity.log");
            zenityAnswer = root.getChildFile ("zenity.answer");
            previousPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
            ::setenv ("PATH", (bin.getFullPathName().toStdString() + ":" + previousPath).c_str(), 1);
            ::setenv ("FAKE_ZENITY_LOG", zenityLog.getFullPathName().toRawUTF8(), 1);
            ::setenv ("FAKE_ZENITY_ANSWER", zenityAnswer.getFullPathName().toRawUTF8(), 1);

            elevation = std::make_unique<NoElevation>();
            build();
            pm->setAutoUpdate (false);
        }

        void TearDown() override
        {
            if (pm != nullptr)
                pm->removeListener (&events);
            frame.reset();
            if (pm != nullptr)
                ProductManagerTestAccess::waitForQuiet (*pm);
            ViewsTest::TearDown();
            elevation.reset();
            ::setenv ("PATH", previousPath.c_str(), 1);
            ::unsetenv ("FAKE_ZENITY_LOG");
            ::unsetenv ("FAKE_ZENITY_ANSWER");
            ::unsetenv ("FAKE_ZENITY_UNMOUNT");
        }

        static void setDrives (std::initializer_list<juce::File> drives)
        {
            juce::StringArray paths;
            for (auto& d : drives)
            {
                d.createDirectory();
                paths.add (d.getFullPathName());
            }
            ::setenv ("HALVANE_DRIVES", paths.joinIntoString (":").toRawUTF8(), 1);
        }

        /** Orbis with its user folder "<userRoot>/orbis" on drive B, found
            there (so its drive is remembered), then drive B gone. */
        void orbisUserFolderOnADriveThatWent (const juce::File& userRoot)
        {
            addFamily ("Orbis", driveA.getChildFile ("Orbis library"), 1, 0);
            const auto folder = userRoot.getChildFile ("orbis");
            ASSERT_TRUE (folder.createDirectory());
            {
                Tamsor::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Orbis"));
                familySettings.set ("/user_folder", folder.getFullPathName());
                ASSERT_TRUE (familySettings.save());
            }
            EXPECT_EQ (pm->userFolderDriveGone ("Orbis"), "");   // found there: its drive is remembered
            settings->set ("/userpath", userRoot.getFullPathName());
            ASSERT_TRUE (driveB.deleteRecursively());
        }

        /** A family with its library folder and one installed product of that size. */
        void addFamily (const juce::String& family, const juce::File& library, int productId, juce::int64 installedBytes)
        {
            product::Instance p;
            p.id = productId;
            p.family = family.toStdString();
            p.displayName = family + " Main";
            p.totalLength = installedBytes;
            auto& added = pm->addProduct (std::move (p));
            added.status = product::Status::installed;
            added.progress = 1.0;

            ProductManagerTestAccess::addFamilyName (*pm, family);
            pm->setDeepVerified (family);
            library.createDirectory();
            ProductManagerTestAccess::setPlaceholder (*pm, "$" + family.toLowerCase() + "$", library.getFullPathName());
            Tamsor::JsonFile familySettings (ProductManager::getFamilySettingsFile (family));
            familySettings.set ("/library_folder", library.getFullPathName());
            familySettings.save();
        }

        /** Builds the settings frame in the host window and shows it. */
        GUI_SettingsFrame& showFrame (bool onDesktop = true)
        {
            frame = std::make_unique<GUI_SettingsFrame> (*settings, *controller, *pm);
            host->addAndMakeVisible (*frame);
            frame->setBounds (host->getLocalBounds());
            pm->addListener (&events);
            if (onDesktop)
            {
                EXPECT_TRUE (showOnDesktop (*host));
            }
            return *frame;
        }

        GUI_SettingsFamilies& families()                { return *frame->getFamiliesPage(); }
        GUI_SettingsFamilies::GUI_Family& row (int i)   { return *families().getFamilyRows()[i]; }

        static Checksums fill (const juce::File& folder)
        {
            Checksums sums;
            juce::Random random (7);
            for (int i = 0; i < 12; ++i)
            {
                const auto relative = juce::String (i % 3 == 0 ? "Samples/Kicks/" : i % 3 == 1 ? "Presets/" : "")
                                    + "file " + juce::String (i) + (i == 5 ? " \"quoted\" ü.wav" : ".wav");
                juce::MemoryBlock data ((size_t) (1000 + i * 4099));
                random.fillBitsRandomly (data.getData(), data.getSize());
                const auto f = folder.getChildFile (relative);
                f.getParentDirectory().createDirectory();
                f.replaceWithData (data.getData(), data.getSize());
                sums[relative] = crc32c (data);
            }
            return sums;
        }

        static Checksums checksums (const juce::File& folder)
        {
            Checksums sums;
            for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            {
                juce::MemoryBlock data;
                f.loadFileAsData (data);
                sums[f.getRelativePathFrom (folder)] = crc32c (data);
            }
            return sums;
        }

        /** Clicks the row's "Move" and waits for the drive picker. */
        Tamsor::ModalDialog* openPicker (GUI_SettingsFamilies::GUI_Family& r)
        {
            click (r.moveButton);
            pumpUntil ([this] { return families().getDrivePicker() != nullptr && families().getDrivePicker()->isShowing(); }, 20000);
            return families().getDrivePicker();
        }

        void answerPicker (Tamsor::ModalDialog& picker, int driveIndex, int button)
        {
            if (auto* combo = picker.findComboBox ("drives"))
                combo->setSelectedItemIndex (driveIndex, juce::dontSendNotification);
            click (picker.getButton (button));
            pumpUntil ([&picker] { return ! picker.isShowing(); }, 10000);
        }

        bool moveFinished() const   { return events.events.contains ("taskState 0 2 0"); }

        static juce::String storedLibrary (const juce::String& family)
        {
            return Tamsor::JsonFile (ProductManager::getFamilySettingsFile (family)).get<juce::String> ("/library_folder", "");
        }

        /** Sets what the fake chooser answers (nothing: it is cancelled). */
        void chooserAnswers (const juce::File& folder)
        {
            if (folder == juce::File())
                zenityAnswer.deleteFile();
            else
                zenityAnswer.replaceWithText (folder.getFullPathName() + "\n");
        }

        /** Waits until the fake chooser has been asked count times in all. */
        bool waitForChooser (int count = 1)
        {
            return pumpUntil ([this, count] { return countOf ("--directory") >= count; }, 20000);
        }

        int countOf (const juce::String& line) const
        {
            int n = 0;
            for (auto& l : juce::StringArray::fromLines (zenityLog.loadFileAsString()))
                n += l == line ? 1 : 0;
            return n;
        }

        juce::File root, driveA, driveB, zenityLog, zenityAnswer;
        std::string previousPath;
        std::unique_ptr<NoElevation> elevation;
        std::unique_ptr<GUI_SettingsFrame> frame;
        RecordingListener events;
    };

    //==========================================================================
    /** The move through the drive picker, to a plainly named drive folder and
        to one with blanks, quotes and letters beyond ASCII whose library path
        has 250 characters. */
    class LibraryMove : public SettingsPagesTest, public ::testing::WithParamInterface<bool> {};

    TEST_P (LibraryMove, MovesEveryFileToThePickedDriveAndVerifiesThere)
    {
        juce::String name = "plain";
        if (GetParam())
        {
            name = juce::String::fromUTF8 ("Dr ive \"quoted\" 'single' \xc3\x9cmlaut \xc3\xb1 ");
            const auto base = root.getFullPathName().length() + 1 + juce::String ("/Tamsor/Orbis library").length();
            while (base + name.length() < 250)
                name << "x";
        }
        const auto otherDrive = root.getChildFile (name);
        const auto source = driveA.getChildFile ("Orbis library");
        const auto target = otherDrive.getChildFile ("Tamsor/Orbis library");
        setDrives ({ driveA, otherDrive });
        if (GetParam())
        {
            EXPECT_EQ (target.getFullPathName().length(), 250);
        }

        addFamily ("Orbis", source, 1, 0);
        const auto before = fill (source);
        showFrame();

        auto* picker = openPicker (row (0));
        ASSERT_NE (picker, nullptr);
        auto* combo = picker->findComboBox ("drives");
        ASSERT_NE (combo, nullptr);
        ASSERT_EQ (combo->getNumItems(), 2);
        EXPECT_EQ (combo->getSelectedItemIndex(), 0);   // the drive that holds the library
        EXPECT_TRUE (combo->getItemText (1).startsWith ("Local Disk (" + otherDrive.getFullPathName() + ") - "))
            << combo->getItemText (1);

        answerPicker (*picker, 1, 1);
        ASSERT_TRUE (pumpUntil ([this] { return moveFinished(); }, 30000));
        ProductManagerTestAccess::waitForQuiet (*pm);

        EXPECT_EQ (checksums (target), before);
        EXPECT_FALSE (source.exists());
        EXPECT_EQ (storedLibrary ("Orbis"), target.getFullPathName());
        EXPECT_EQ (pm->getFamilyFolder ("Orbis"), target.getFullPathName());
        EXPECT_TRUE (host->questions.isEmpty()) << host->questions.joinIntoString ("\n");
        // The family's product is checked again where its content now is.
        EXPECT_TRUE (events.events.contains ("queueSizeChange 1")) << events.events.joinIntoString (", ");
        // The page shows the new place.
        EXPECT_EQ (row (0).pathLabel.getText(), target.getFullPathName() + "/");
    }

    INSTANTIATE_TEST_SUITE_P (DriveNames, LibraryMove, ::testing::Values (false, true),
                              [] (const auto& info) { return info.param ? "OddLongName" : "PlainName"; });

    TEST_F (SettingsPagesTest, CancellingThePickerKeepsTheQueueAndTheLibrary)
    {
        const auto source = driveA.getChildFile ("Orbis library");
        addFamily ("Orbis", source, 1, 0);
        const auto before = fill (source);
        ProductManagerTestAccess::enqueue (*pm, 1, 0);
        showFrame();

        auto* picker = openPicker (row (0));
        ASSERT_NE (picker, nullptr);
        // Choosing does not stop the downloads.
        EXPECT_EQ (pm->getQueueSize(), 1);
        answerPicker (*picker, 1, 0);
        pumpUntilIdle (5000);

        EXPECT_EQ (pm->getQueueSize(), 1);
        EXPECT_EQ (pm->getProduct (1).queueState, product::QueueState::queued);
        EXPECT_EQ (checksums (source), before);
        EXPECT_FALSE (driveB.getChildFile ("Tamsor").exists());
        EXPECT_EQ (storedLibrary ("Orbis"), source.getFullPathName());
        EXPECT_TRUE (host->questions.isEmpty());
    }

    TEST_F (SettingsPagesTest, ARefusedTargetLeavesNoStrayFolder)
    {
        const auto source = driveA.getChildFile ("Orbis library");
        addFamily ("Orbis", source, 1, 0);
        const auto before = fill (source);
        showFrame();
        const auto temporary = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});

        // With the second drive in the temporary folder, where content may
        // not go, the picker does not offer it at all.
        ::setenv ("TMPDIR", driveB.getFullPathName().toRawUTF8(), 1);
        auto* picker = openPicker (row (0));
        ASSERT_NE (picker, nullptr);
        auto* combo = picker->findComboBox ("drives");
        ASSERT_NE (combo, nullptr);
        ASSERT_EQ (combo->getNumItems(), 1);
        EXPECT_TRUE (combo->getItemText (0).contains ("(" + driveA.getFullPathName() + ")")) << combo->getItemText (0);
        answerPicker (*picker, 0, 0);

        // Offered while it was fine, refused after the pick: what the pick made goes again.
        if (temporary.isNotEmpty())
            ::setenv ("TMPDIR", temporary.toRawUTF8(), 1);
        else
            ::unsetenv ("TMPDIR");
        picker = openPicker (row (0));
        ASSERT_NE (picker, nullptr);
        ASSERT_EQ (picker->findComboBox ("drives")->getNumItems(), 2);
        ::setenv ("TMPDIR", driveB.getFullPathName().toRawUTF8(), 1);
        answerPicker (*picker, 1, 1);
        ASSERT_TRUE (pumpUntil ([this] { return ! host->questions.isEmpty(); }, 10000));

        const auto target = driveB.getChildFile ("Tamsor/Orbis library");
        EXPECT_EQ (host->questions[0], "Error: Unable to set library to: '" + target.getFullPathName()
                                           + "'. Not a suitable location for content. [OK]");
        EXPECT_FALSE (driveB.getChildFile ("Tamsor").exists());
        EXPECT_EQ (checksums (source), before);
        EXPECT_EQ (storedLibrary ("Orbis"), source.getFullPathName());
    }

    TEST_F (SettingsPagesTest, ADriveRemovedWhileThePickerIsOpenNeverGetsTheContentSentElsewhere)
    {
        const auto driveC = root.getChildFile ("driveC");
        setDrives ({ driveA, driveB, driveC });
        const auto source = driveA.getChildFile ("Orbis library");
        addFamily ("Orbis", source, 1, 0);
        const auto before = fill (source);
        showFrame();

        auto* picker = openPicker (row (0));
        ASSERT_NE (picker, nullptr);
        ASSERT_EQ (picker->findComboBox ("drives")->getNumItems(), 3);

        // The user picks the second drive; it goes away before "Move", and the
        // third one takes its place in the list.
        setDrives ({ driveA, driveC });
        answerPicker (*picker, 1, 1);
        ASSERT_TRUE (pumpUntil ([this] { return ! host->questions.isEmpty(); }, 10000));

        EXPECT_TRUE (host->questions[0].startsWith ("Error: The selected drive is no longer available")) << host->questions[0];
        EXPECT_FALSE (driveC.getChildFile ("Tamsor").exists());
        EXPECT_FALSE (driveB.getChildFile ("Tamsor").exists());
        EXPECT_EQ (checksums (source), before);
        EXPECT_EQ (storedLibrary ("Orbis"), source.getFullPathName());
    }

    //==========================================================================
    /** A drive chosen, then pulled out (unmounted as umount -l does, as the
        desktop does with a drive pulled out) before the click that moves
        there: in a library's Move dialog (the drive picked, then "Move") and
        in File Locations' chooser (a folder on the drive chosen; the drive
        goes while the chooser is open). The drive, d2, is an ext4 image on
        a loop device, mounted in the home or under /mnt (a tmpfs over /mnt
        first), and listed as a drive. Nothing is made or moved at its
        mount point, now an empty folder of the disk beneath, no setting
        changes, and the error names the drive. Before, the library was
        renamed into that empty folder (the setting naming it, on the disk
        beneath), and the user files were moved there, hidden under d2 once
        it was back. Run in a mount namespace of its own: the test runs
        itself again under "unshare -m". */
    struct PulledDriveCase
    {
        const char* name;
        bool fileLocations;   // File Locations' chooser, else the library's Move dialog
        bool underMnt;        // d2 mounted under /mnt, else in the home folder
    };

    void PrintTo (const PulledDriveCase& c, std::ostream* os)   { *os << c.name; }

    class DrivePulledBeforeTheClick : public SettingsPagesTest, public ::testing::WithParamInterface<PulledDriveCase>
    {
    protected:
        static constexpr const char* ownMountsVariable = "HALVANE_TEST_OWN_MOUNTS";
        static bool inOwnMounts()   { return std::getenv (ownMountsVariable) != nullptr; }

        // Only the run in the namespace of its own sets up the window.
        void SetUp() override
        {
            if (inOwnMounts())
                SettingsPagesTest::SetUp();
        }

        void TearDown() override
        {
            if (! inOwnMounts())
                return;
            platform::setVolumeSpaceBelowForTests ({}, 0, 0);

            // The loop device goes with the last mount of its image (mount
            // -o loop attaches it to be cleared so); one still attached is
            // detached here, and is a fault of the test's. (Before the
            // sandbox, which holds the image, goes.)
            juce::String said;
            for (const auto& mounted : mountedHere)
                run ({ "umount", "-l", mounted.getFullPathName() }, said);
            if (image != juce::File())
            {
                const auto attached = [this]
                {
                    juce::String devices;
                    run ({ "losetup", "-j", image.getFullPathName() }, devices, Child::wantStdOut);
                    return devices.trim();
                };
                if (! waitUntil ([&] { return attached().isEmpty(); }, 20000))
                {
                    const auto devices = attached();
                    ADD_FAILURE() << "loop device still attached: " << devices;
                    run ({ "losetup", "-d", devices.upToFirstOccurrenceOf (":", false, false) }, said);
                }
            }
            SettingsPagesTest::TearDown();
        }

        /** Runs a program (found on PATH, the system's own folders too) and
            waits for its end: true when it ended with 0; output gets what it
            wrote (on the streams asked for). */
        static bool run (const juce::StringArray& arguments, juce::String& output, int streams = Child::wantStdOut | Child::wantStdErr)
        {
            Child child;
            juce::StringArray line { "sh", "-c", "PATH=\"$PATH:/usr/sbin:/sbin\"; exec \"$@\"", "sh" };
            line.addArray (arguments);
            if (! child.start (line, streams))
                return false;
            output = child.readAllProcessOutput();
            return child.waitForProcessToFinish (60000) && child.getExitCode() == 0;
        }

        /** This test again, in a mount namespace of its own ("unshare -m",
            private: nothing it mounts is seen outside), with the variable
            that has it run its body. */
        void runInOwnMounts()
        {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            Child child;
            ASSERT_TRUE (child.start ({ "unshare", "-m", "--propagation", "private", "env", juce::String (ownMountsVariable) + "=1",
                                        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                        "--gtest_filter=" + juce::String (info->test_suite_name()) + "." + info->name() }));
            const auto output = child.readAllProcessOutput();
            ASSERT_TRUE (child.waitForProcessToFinish (60000)) << output;
            if (output.contains ("[  SKIPPED ] 1 test"))
                GTEST_SKIP() << output;
            EXPECT_EQ (child.getExitCode(), 0u) << output;
            EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test.")) << output;
        }

        juce::File image;
        juce::Array<juce::File> mountedHere;
    };

    TEST_P (DrivePulledBeforeTheClick, ADrivePulledBetweenTheChoiceAndTheClickGetsNothing)
    {
        if (! inOwnMounts())
        {
            if (! runningAsRoot())
                GTEST_SKIP() << "not root: no mount namespace or loop device of the test's own";
            runInOwnMounts();
            return;
        }

        const auto& c = GetParam();
        juce::String said;
        const juce::File mnt ("/mnt");
        if (c.underMnt)
        {
            if (! run ({ "mount", "-t", "tmpfs", "-o", "size=1m", "halvane-mnt", mnt.getFullPathName() }, said))
                GTEST_SKIP() << "no tmpfs could be mounted over /mnt here: " << said;
            mountedHere.add (mnt);
        }
        const auto d2 = c.underMnt ? mnt.getChildFile ("d2") : juce::File (juce::String (home())).getChildFile ("d2");
        ASSERT_TRUE (d2.createDirectory());
        image = root.getChildFile ("d2.img");
        if (! run ({ "mkfs.ext4", "-q", "-F", image.getFullPathName(), "16M" }, said))
            GTEST_SKIP() << "no ext4 image could be made here: " << said;
        if (! run ({ "mount", "-o", "loop", image.getFullPathName(), d2.getFullPathName() }, said))
            GTEST_SKIP() << "this system mounts no ext4 image here: " << said;
        mountedHere.insert (0, d2);

        // Both listed as drives; d2 as large as a drive the picker offers.
        setDrives ({ driveA, d2 });
        platform::setVolumeSpaceBelowForTests (d2, 64000000000LL, 60000000000LL);
        const auto d2Mark = platform::markDriveOf (d2);
        const auto pull = [&d2]
        {
            juce::String unmounted;
            return run ({ "umount", "-l", d2.getFullPathName() }, unmounted);
        };

        const auto library = driveA.getChildFile ("Orbis library");
        addFamily ("Orbis", library, 1, 0);
        const auto presets = fill (library);
        const auto userRoot = root.getChildFile ("old/User Content");
        settings->set ("/userpath", userRoot.getFullPathName());
        ASSERT_TRUE (settings->save());
        const auto userFiles = userRoot.getChildFile ("orbis");
        const auto mine = fill (userFiles);
        showFrame();
        const auto userFolder = ProductManager::getUserFolder ("Orbis");
        ASSERT_EQ (userFolder, userFiles);

        if (c.fileLocations)
        {
            // d2 chosen; it is pulled while the chooser is open, before "Open".
            auto* paths = dynamic_cast<GUI_SettingsPaths*> (frame->getPage (1));
            ASSERT_NE (paths, nullptr);
            ::setenv ("FAKE_ZENITY_UNMOUNT", d2.getFullPathName().toRawUTF8(), 1);
            chooserAnswers (d2);
            click (paths->userRow.moveButton);
            ASSERT_TRUE (waitForChooser (1));
        }
        else
        {
            // d2 picked, pulled, then "Move".
            auto* picker = openPicker (row (0));
            ASSERT_NE (picker, nullptr);
            ASSERT_EQ (picker->findComboBox ("drives")->getNumItems(), 2);
            picker->findComboBox ("drives")->setSelectedItemIndex (1, juce::dontSendNotification);
            ASSERT_TRUE (pull());
            answerPicker (*picker, 1, 1);
        }
        ASSERT_TRUE (pumpUntil ([this] { return ! host->questions.isEmpty(); }, 20000));
        ProductManagerTestAccess::waitForQuiet (*pm);
        pumpUntilIdle (5000);

        // The error names d2 and the way on; nothing else was said or begun.
        ASSERT_EQ (host->questions.size(), 1) << host->questions.joinIntoString ("\n");
        EXPECT_TRUE (host->questions[0].startsWith ("Error: The drive at " + d2.getFullPathName() + " is no longer available"))
            << host->questions[0];
        EXPECT_TRUE (host->questions[0].contains ("Connect the drive again, then try again.")) << host->questions[0];
        EXPECT_EQ (events.count ("error "), 0) << events.events.joinIntoString ("\n");
        EXPECT_EQ (events.count ("taskState "), 0) << events.events.joinIntoString ("\n");

        // The move's own job refuses the same way a drive pulled after the
        // page looked (the move asked for with the drive as it was chosen),
        // before anything is made there.
        if (c.fileLocations)
        {
            pm->setUserFolder (d2.getChildFile ("Tamsor User Content"), true, d2Mark);
            ASSERT_TRUE (pumpUntil ([this] { return events.count ("taskState 1 2 ") > 0; }, 20000)) << events.events.joinIntoString ("\n");
            EXPECT_EQ (events.count ("error Failed to move the user folder\n\nThe drive at " + d2.getFullPathName()
                                     + " is no longer available.\n\nNothing was moved"), 1) << events.events.joinIntoString ("\n");
        }
        else
        {
            // d2 back, and the move asked for: d2 is pulled once the page's
            // look has passed, before the move's own thread takes it up (by
            // a job of the test's that holds that thread until the move
            // stops what runs there as it begins).
            ASSERT_TRUE (run ({ "mount", "-o", "loop", image.getFullPathName(), d2.getFullPathName() }, said)) << said;
            struct PullWhenStopped : juce::ThreadPoolJob
            {
                PullWhenStopped (juce::WaitableEvent& s, std::atomic<bool>& p, std::function<bool()> f)
                    : juce::ThreadPoolJob ("PullWhenStopped"), started (s), pulled (p), pull (std::move (f)) {}
                JobStatus runJob() override
                {
                    started.signal();
                    juce::WaitableEvent never;
                    while (! shouldExit())
                        never.wait (5);
                    pulled = pull();
                    return jobHasFinished;
                }
                juce::WaitableEvent& started;
                std::atomic<bool>& pulled;
                std::function<bool()> pull;
            };
            juce::WaitableEvent started;
            std::atomic<bool> pulled { false };
            ProductManagerTestAccess::addMaintenanceJob (*pm, new PullWhenStopped (started, pulled, pull));
            ASSERT_TRUE (started.wait (10000));
            pm->moveContent ("Orbis", d2.getChildFile ("Tamsor/Orbis library"), d2.getChildFile ("Tamsor"), platform::markDriveOf (d2));
            ASSERT_TRUE (pulled.load());
            ASSERT_TRUE (pumpUntil ([this] { return events.count ("taskState 0 2 ") > 0; }, 20000)) << events.events.joinIntoString ("\n");
            EXPECT_EQ (events.count ("error Failed to move content folder\n\nThe drive at " + d2.getFullPathName()
                                     + " is no longer available. Nothing was moved"), 1) << events.events.joinIntoString ("\n");
        }
        ProductManagerTestAccess::waitForQuiet (*pm);

        // Nothing at d2's place, every setting as it was, every file where it was.
        EXPECT_TRUE (d2.isDirectory());
        EXPECT_TRUE (platform::listFolder (d2).empty());
        EXPECT_EQ (storedLibrary ("Orbis"), library.getFullPathName());
        EXPECT_EQ (checksums (library), presets);
        EXPECT_EQ (Tamsor::JsonFile (settings->file).get<juce::String> ("/userpath", ""), userRoot.getFullPathName());
        EXPECT_EQ (pm->getUserRoot(), userRoot);
        EXPECT_EQ (ProductManager::getUserFolder ("Orbis"), userFolder);
        EXPECT_EQ (checksums (userFiles), mine);
        EXPECT_TRUE (product::ContentMoveJournal::recordFiles().empty());
        EXPECT_FALSE (ProductManager::getUserFolderMoveJournal().exists());
    }

    INSTANTIATE_TEST_SUITE_P (Drives, DrivePulledBeforeTheClick,
                              ::testing::Values (PulledDriveCase { "MoveDialogInTheHome", false, false },
                                                 PulledDriveCase { "MoveDialogUnderMnt", false, true },
                                                 PulledDriveCase { "FileLocationsInTheHome", true, false },
                                                 PulledDriveCase { "FileLocationsUnderMnt", true, true }),
                              [] (const auto& info) { return std::string (info.param.name); });

    TEST_F (SettingsPagesTest, MoveWithOneDriveOrAModifierKey)
    {
        const auto source = driveA.getChildFile ("Orbis library");
        addFamily ("Orbis", source, 1, 0);
        fill (source);
        setDrives ({ driveA });
        showFrame();

        click (row (0).moveButton);
        ASSERT_TRUE (pumpUntil ([this] { return ! host->questions.isEmpty(); }, 10000));
        EXPECT_EQ (host->questions[0], "Error: Content can not be moved to another drive, no additional drives detected. [OK]");

        // A modifier key opens the folder chooser instead: Shift to set the
        // folder only, Ctrl to move the content there. Both are cancelled here.
        const struct { juce::ModifierKeys keys; const char* title; } cases[] = {
            { juce::ModifierKeys::shiftModifier, "--title=Set library folder for Orbis" },
            { juce::ModifierKeys::ctrlModifier, "--title=Move library folder for Orbis" },
        };
        int asked = 0;
        for (auto& c : cases)
        {
            click (row (0).moveButton, {}, c.keys);
            ASSERT_TRUE (waitForChooser (++asked)) << c.title;
            EXPECT_EQ (countOf (c.title), 1) << zenityLog.loadFileAsString();
            EXPECT_EQ (countOf ("cwd=" + driveA.getFullPathName()), asked);   // starts in the library's parent
        }
        pumpUntilIdle (5000);
        EXPECT_EQ (host->questions.size(), 1);
        EXPECT_EQ (storedLibrary ("Orbis"), source.getFullPathName());
    }

    TEST_F (SettingsPagesTest, ChooserTargetNamedForTheFamilyAndDefaultWithShift)
    {
        const auto source = driveB.getChildFile ("Orbis library");
        addFamily ("Orbis", source, 1, 0);
        const auto before = fill (source);
        showFrame();

        // Ctrl + Move to a folder without the family's name: its sub-folder "Orbis library".
        const auto chosen = driveB.getChildFile ("Sounds");
        chosen.createDirectory();
        chooserAnswers (chosen);
        click (row (0).moveButton, {}, juce::ModifierKeys::ctrlModifier);
        ASSERT_TRUE (pumpUntil ([this] { return moveFinished(); }, 30000));
        ProductManagerTestAccess::waitForQuiet (*pm);
        const auto moved = chosen.getChildFile ("Orbis library");
        EXPECT_EQ (checksums (moved), before);
        EXPECT_EQ (storedLibrary ("Orbis"), moved.getFullPathName());

        // Shift + Default points the family at the default folder and leaves the content.
        const auto defaultFolder = driveA.getChildFile ("Tamsor/Orbis library");
        events.events.clear();
        click (row (0).defaultButton, {}, juce::ModifierKeys::shiftModifier);
        ProductManagerTestAccess::waitForQuiet (*pm);
        EXPECT_EQ (storedLibrary ("Orbis"), defaultFolder.getFullPathName());
        EXPECT_EQ (checksums (moved), before);
        EXPECT_FALSE (moveFinished());
        EXPECT_TRUE (host->questions.isEmpty()) << host->questions.joinIntoString ("\n");
    }

    TEST_F (SettingsPagesTest, ResettingAFamilyOnAMissingDrivePointsItAtTheDefault)
    {
        const auto gone = root.getChildFile ("unplugged/Orbis library");
        addFamily ("Orbis", gone, 1, 0);
        addFamily ("Nova", driveB.getChildFile ("Nova library"), 2, 0);
        gone.deleteRecursively();
        showFrame (false);
        EXPECT_TRUE (row (0).pathLabel.getText().startsWith ("Folder does not exist: "));

        frame->resetFamilies ({ "Orbis" });
        ProductManagerTestAccess::waitForQuiet (*pm);

        const auto defaultFolder = driveA.getChildFile ("Tamsor/Orbis library");
        EXPECT_EQ (storedLibrary ("Orbis"), defaultFolder.getFullPathName());
        EXPECT_TRUE (defaultFolder.isDirectory());
        EXPECT_EQ (storedLibrary ("Nova"), driveB.getChildFile ("Nova library").getFullPathName());
        EXPECT_EQ (row (0).pathLabel.getText(), defaultFolder.getFullPathName() + "/");
        EXPECT_TRUE (host->questions.isEmpty()) << host->questions.joinIntoString ("\n");
    }

    //==========================================================================
    /** A library Move (through the drive picker) or Default while the drive
        that holds the files it would move is away: drive B, a listed drive
        root that goes at once, as an unplugged drive does. Either the
        library's own folder is on it, or the library is on drive A and a
        move record (drive B to drive A, the old folder's removal) waits for
        it. The question comes first; the safe answer (Escape) changes
        nothing, the other goes on without the files. Before, the setting
        named an empty folder at once, without a word, and the files on
        drive B stayed in folders no setting named. */
    struct DriveAwayCase
    {
        const char* name;
        bool viaDefault;       // Default, else Move through the drive picker
        bool waitingRecord;    // a move record waits for drive B; else the library's own folder is on it
        bool goOn;             // the user goes on without the files; else the safe answer
    };

    void PrintTo (const DriveAwayCase& c, std::ostream* os)   { *os << c.name; }

    class LibraryDriveAwayMove : public SettingsPagesTest, public ::testing::WithParamInterface<DriveAwayCase> {};

    TEST_P (LibraryDriveAwayMove, AMoveWhileItsDriveIsAwayStrandsNoFile)
    {
        const auto& c = GetParam();
        const LogCapture log;
        const auto onB = driveB.getChildFile ("Tamsor/Varnel library");
        const auto onA = driveA.getChildFile ("Varnel library");
        const auto library = c.waitingRecord ? onA : onB;
        addFamily ("Varnel", library, 1, 0);
        const auto presets = fill (library);
        EXPECT_EQ (pm->libraryDriveGone ("Varnel"), "");   // found there: its drive is remembered
        ASSERT_TRUE (setRegistryString ("Tamsor", "Varnel", "ContentPath", library.getFullPathName().toStdString()));
        if (c.waitingRecord)
        {
            fill (onB);
            product::ContentMoveJournal journal;
            ASSERT_TRUE (journal.begin ("Varnel", onB, onA, {}, platform::markDriveOf (onB), platform::markDriveOf (onA)));
            journal.storing();
            journal.removing();
        }

        // Drive B is unplugged (kept aside whole, to look at afterwards); a
        // third drive is there, so that Move offers a choice.
        const auto unplugged = root.getChildFile ("driveB unplugged");
        ASSERT_TRUE (driveB.moveFileTo (unplugged));
        const auto driveC = root.getChildFile ("driveC");
        setDrives ({ driveA, driveC });
        const auto onDriveB = checksums (unplugged);
        const auto records = product::ContentMoveJournal::recordFiles();
        ASSERT_EQ (records.size(), c.waitingRecord ? 1u : 0u);

        host->setSize (900, 800);
        showFrame();
        const auto drive = driveB.getFullPathName();
        EXPECT_EQ (row (0).pathLabel.getText(), c.waitingRecord ? ProductManager::contentMoveWaitText ("Varnel", drive)
                                                                : ProductManager::driveGoneText ("Varnel", drive));
        EXPECT_EQ (row (0).letGoButton.isVisible(), c.waitingRecord);

        if (c.viaDefault)
        {
            click (row (0).defaultButton);
        }
        else
        {
            auto* picker = openPicker (row (0));
            ASSERT_NE (picker, nullptr);
            answerPicker (*picker, 0, 1);
        }
        ASSERT_TRUE (pumpUntil ([this] { return families().getDriveQuestion() != nullptr && families().getDriveQuestion()->isShowing(); },
                                20000)) << host->questions.joinIntoString ("\n");
        auto& question = *families().getDriveQuestion();
        EXPECT_EQ (question.title, "Move Content");
        EXPECT_TRUE (question.message.contains ("Varnel library") && question.message.contains ("drive at " + drive + ",")
                     && question.message.contains ("\n" + onB.getFullPathName() + "\n")
                     && question.message.contains ("Keep: nothing changes. Connect the drive and try again to bring the files along."))
            << question.message;
        ASSERT_EQ (question.buttonLabels, juce::StringArray ({ "Go on without them", "Keep" }));
        if (! c.goOn)
            saveScreenshot (*host, juce::String ("settings-library-drive-away-") + (c.waitingRecord ? "waiting-move" : "library")
                                       + (c.viaDefault ? "-default" : "-move"));

        const auto target = driveA.getChildFile ("Tamsor/Varnel library");
        if (! c.goOn)
        {
            // Escape gives the safe answer: nothing changes, not even the
            // folder made for the target.
            EXPECT_TRUE (question.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
            ASSERT_TRUE (pumpUntil ([&] { return ! question.isShowing(); }, 10000));
            ProductManagerTestAccess::waitForQuiet (*pm);
            pumpUntilIdle (2000);

            EXPECT_EQ (storedLibrary ("Varnel"), library.getFullPathName());
            EXPECT_EQ (pm->getFamilyFolder ("Varnel"), library.getFullPathName());
            EXPECT_EQ (getRegistryString ("Tamsor", "Varnel", "ContentPath", ""), library.getFullPathName().toStdString());
            EXPECT_FALSE (driveA.getChildFile ("Tamsor").exists());
            EXPECT_FALSE (driveC.getChildFile ("Tamsor").exists());
            if (c.waitingRecord)
            {
                EXPECT_EQ (checksums (onA), presets);
            }
            EXPECT_EQ (product::ContentMoveJournal::recordFiles(), records);
            EXPECT_EQ (events.count ("note "), 0) << events.events.joinIntoString ("\n");
            EXPECT_TRUE (log.contains ("The Varnel library stays as it was: the drive at " + drive
                                       + " is not there. Connect it and try again to bring the files along"));
        }
        else
        {
            click (question.getButton (0));
            ASSERT_TRUE (pumpUntil ([&] { return storedLibrary ("Varnel") == target.getFullPathName()
                                                 && (! c.waitingRecord || moveFinished()) && events.count ("note ") > 0; }, 30000))
                << events.events.joinIntoString ("\n");
            ProductManagerTestAccess::waitForQuiet (*pm);

            EXPECT_EQ (pm->getFamilyFolder ("Varnel"), target.getFullPathName());
            EXPECT_EQ (juce::File (juce::String (getRegistryString ("Tamsor", "Varnel", "ContentPath", ""))), target);
            EXPECT_TRUE (target.isDirectory());
            // What could be reached moved; the record waits no more.
            if (c.waitingRecord)
            {
                EXPECT_EQ (checksums (target), presets);
                EXPECT_FALSE (onA.exists());
            }
            EXPECT_TRUE (product::ContentMoveJournal::recordFiles().empty());

            // The folder left on drive B is named in the log and in one note.
            const auto stranded = "these folders hold files that no setting names now: " + onB.getFullPathName();
            EXPECT_EQ (log.lines ("The Varnel library's folder is ").size(), 1) << log.lines().joinIntoString ("\n");
            EXPECT_TRUE (log.lines ("The Varnel library's folder is ")[0].endsWith (stranded)) << log.lines().joinIntoString ("\n");
            ASSERT_EQ (events.count ("note Move Content: "), 1) << events.events.joinIntoString ("\n");
            // It says where the library is going, not only where it was.
            const auto going = c.waitingRecord ? "is being moved from " + onA.getFullPathName() + " to " + target.getFullPathName()
                                               : "is now in " + target.getFullPathName();
            for (const auto& e : events.events)
                if (e.startsWith ("note "))
                {
                    EXPECT_TRUE (e.startsWith ("note Move Content: The Varnel library " + going + ". ")) << e;
                    EXPECT_TRUE (e.contains ("The drive at " + drive + " is not connected") && e.contains ("\n" + onB.getFullPathName() + "\n"))
                        << e;
                }
        }

        // Nothing was made where drive B was, and its files are as they were.
        EXPECT_FALSE (driveB.exists());
        EXPECT_EQ (checksums (unplugged), onDriveB);
    }

    INSTANTIATE_TEST_SUITE_P (LibraryDriveAway, LibraryDriveAwayMove,
                              ::testing::Values (DriveAwayCase { "MoveLibraryAwayKeep", false, false, false },
                                                 DriveAwayCase { "MoveLibraryAwayGoOn", false, false, true },
                                                 DriveAwayCase { "DefaultLibraryAwayKeep", true, false, false },
                                                 DriveAwayCase { "DefaultLibraryAwayGoOn", true, false, true },
                                                 DriveAwayCase { "MoveWaitingRecordKeep", false, true, false },
                                                 DriveAwayCase { "MoveWaitingRecordGoOn", false, true, true },
                                                 DriveAwayCase { "DefaultWaitingRecordKeep", true, true, false },
                                                 DriveAwayCase { "DefaultWaitingRecordGoOn", true, true, true }),
                              [] (const auto& info) { return juce::String (info.param.name).toStdString(); });

    /** A move of a library that waits for a drive that never comes back:
        the family's row says so and offers "Let Go", whose question names
        the folder the wait leaves with files no setting names. The safe
        answer (Escape) changes nothing; "Let go" ends the record, the log
        and a note name the folder, and the row shows the library's folder
        again. Before, nothing in the window could let the record go. */
    TEST_F (SettingsPagesTest, AMovesWaitForADriveIsLetGoFromTheFamilysRow)
    {
        const LogCapture log;
        const auto onB = driveB.getChildFile ("Tamsor/Orbis library");
        const auto onA = driveA.getChildFile ("Orbis library");
        addFamily ("Orbis", onA, 1, 0);
        const auto presets = fill (onA);
        fill (onB);
        {
            product::ContentMoveJournal journal;
            ASSERT_TRUE (journal.begin ("Orbis", onB, onA, {}, platform::markDriveOf (onB), platform::markDriveOf (onA)));
            journal.storing();
            journal.removing();
        }
        const auto unplugged = root.getChildFile ("driveB unplugged");
        ASSERT_TRUE (driveB.moveFileTo (unplugged));
        const auto onDriveB = checksums (unplugged);
        setDrives ({ driveA });
        host->setSize (900, 800);
        showFrame();

        const auto wait = ProductManager::contentMoveWaitText ("Orbis", driveB.getFullPathName());
        EXPECT_EQ (row (0).pathLabel.getText(), wait);
        ASSERT_TRUE (row (0).letGoButton.isVisible());
        EXPECT_LT (row (0).pathLabel.getRight(), row (0).letGoButton.getX());
        EXPECT_LT (row (0).letGoButton.getRight(), row (0).defaultButton.getX());
        saveScreenshot (*host, "settings-library-move-waits-for-a-drive");

        const auto ask = [this]() -> Tamsor::ModalDialog*
        {
            click (row (0).letGoButton);
            if (! pumpUntil ([this] { return families().getDriveQuestion() != nullptr && families().getDriveQuestion()->isShowing(); }, 20000))
                return nullptr;
            return families().getDriveQuestion();
        };

        auto* question = ask();
        ASSERT_NE (question, nullptr);
        EXPECT_EQ (question->title, "Move Content");
        EXPECT_TRUE (question->message.startsWith ("A move of the Orbis library that did not end waits for the drive at "
                                                   + driveB.getFullPathName() + ", which is not connected.")
                     && question->message.contains ("this folder keeps files that no setting names")
                     && question->message.contains ("\n" + onB.getFullPathName() + "\n")) << question->message;
        ASSERT_EQ (question->buttonLabels, juce::StringArray ({ "Let go", "Keep waiting" }));
        saveScreenshot (*host, "settings-library-let-go-question");

        // Escape: the safe answer, nothing changes.
        EXPECT_TRUE (question->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        ASSERT_TRUE (pumpUntil ([&] { return ! question->isShowing(); }, 10000));
        pumpUntilIdle (2000);
        EXPECT_EQ (product::ContentMoveJournal::recordFiles().size(), 1u);
        EXPECT_EQ (row (0).pathLabel.getText(), wait);
        EXPECT_EQ (events.count ("note "), 0);

        question = ask();
        ASSERT_NE (question, nullptr);
        click (question->getButton (0));
        ASSERT_TRUE (pumpUntil ([&] { return product::ContentMoveJournal::recordFiles().empty() && events.count ("note ") > 0; }, 20000));
        pumpUntilIdle (2000);

        EXPECT_EQ (row (0).pathLabel.getText(), onA.getFullPathName() + "/");
        EXPECT_FALSE (row (0).letGoButton.isVisible());
        EXPECT_EQ (storedLibrary ("Orbis"), onA.getFullPathName());
        EXPECT_EQ (checksums (onA), presets);
        EXPECT_EQ (log.lines ("Let go of the record of the unfinished move of the Orbis library from " + onB.getFullPathName()
                              + " to " + onA.getFullPathName()).size(), 1) << log.lines().joinIntoString ("\n");
        ASSERT_EQ (events.count ("note Move Content: The Orbis library is in " + onA.getFullPathName() + ". "), 1)
            << events.events.joinIntoString ("\n");
        EXPECT_TRUE (events.events.joinIntoString ("\n").contains ("\n" + onB.getFullPathName() + "\n\nHalvane waits for that drive no longer"))
            << events.events.joinIntoString ("\n");
        EXPECT_FALSE (driveB.exists());
        EXPECT_EQ (checksums (unplugged), onDriveB);
    }

    //==========================================================================
    TEST_F (SettingsPagesTest, UserFolderMoveStoresTheFolderAndMovesTheFiles)
    {
        addFamily ("Orbis", driveA.getChildFile ("Orbis library"), 1, 0);
        const auto oldFolder = root.getChildFile ("old/User Content");
        settings->set ("/userpath", oldFolder.getFullPathName());
        showFrame();

        // The stored folder reached the product manager when the page was built.
        EXPECT_EQ (pm->getUserRoot(), oldFolder);
        auto* paths = dynamic_cast<GUI_SettingsPaths*> (frame->getPage (1));
        ASSERT_NE (paths, nullptr);
        EXPECT_EQ (paths->userRow.pathLabel.getText(), oldFolder.getFullPathName() + "/");
        const auto preset = oldFolder.getChildFile ("orbis/Presets/mine.preset");
        preset.getParentDirectory().createDirectory();
        preset.replaceWithText ("my sound");

        // Cancelled: nothing changes.
        chooserAnswers ({});
        click (paths->userRow.moveButton);
        ASSERT_TRUE (waitForChooser (1));
        pumpUntilIdle (5000);
        EXPECT_EQ (countOf ("--title=Set user data folder"), 1);
        EXPECT_EQ (countOf ("cwd=" + oldFolder.getFullPathName()), 1);
        EXPECT_EQ (settings->get<juce::String> ("/userpath", ""), oldFolder.getFullPathName());

        // A folder without "User Content" in its name gets one made inside.
        const auto chosen = root.getChildFile ("new place");
        chosen.createDirectory();
        chooserAnswers (chosen);
        click (paths->userRow.moveButton);
        ASSERT_TRUE (waitForChooser (2));
        const auto newFolder = chosen.getChildFile ("Tamsor User Content");
        ASSERT_TRUE (pumpUntil ([&] { return settings->get<juce::String> ("/userpath", "") == newFolder.getFullPathName(); }, 10000));
        ProductManagerTestAccess::waitForQuiet (*pm);

        EXPECT_EQ (Tamsor::JsonFile (settings->file).get<juce::String> ("/userpath", ""), newFolder.getFullPathName());
        EXPECT_EQ (newFolder.getChildFile ("orbis/Presets/mine.preset").loadFileAsString(), "my sound");
        EXPECT_FALSE (preset.exists());
        EXPECT_EQ (paths->userRow.pathLabel.getText(), newFolder.getFullPathName() + "/");
    }

    TEST_F (SettingsPagesTest, AUserFolderMoveRefusedForRoomKeepsTheRowAndTheSetting)
    {
        // Another file system, which the test says is nearly full.
        const juce::File shm ("/dev/shm");
        if (! shm.isDirectory() || ! shm.hasWriteAccess() || platform::getVolumeId (shm) == platform::getVolumeId (root))
            GTEST_SKIP() << "needs a writable /dev/shm as a second file system";
        const halvane::test::TempDir ownFolder (shm.getFullPathName().toStdString(), "halvane-user-folder");
        const juce::File small (ownFolder.path());
        const struct Cleanup { ~Cleanup() { platform::setVolumeSpaceBelowForTests ({}, 0, 0); } } cleanup;
        platform::setVolumeSpaceBelowForTests (small, 1000000, 3000);

        addFamily ("Orbis", driveA.getChildFile ("Orbis library"), 1, 0);
        const auto oldFolder = root.getChildFile ("old/User Content");
        settings->set ("/userpath", oldFolder.getFullPathName());
        ASSERT_TRUE (settings->save());
        showFrame();
        auto* paths = dynamic_cast<GUI_SettingsPaths*> (frame->getPage (1));
        ASSERT_NE (paths, nullptr);
        const auto preset = oldFolder.getChildFile ("orbis/Presets/mine.preset");
        ASSERT_TRUE (preset.getParentDirectory().createDirectory() && preset.replaceWithText ("my sound"));

        // Refused: one error, the row shows the folder in force again, and
        // nothing is stored or moved.
        chooserAnswers (small);
        click (paths->userRow.moveButton);
        ASSERT_TRUE (waitForChooser (1));
        ASSERT_TRUE (pumpUntil ([&] { return events.events.contains ("taskState 1 2 0"); }, 10000)) << events.events.joinIntoString ("\n");
        pumpUntilIdle (5000);

        EXPECT_EQ (events.count ("error Failed to move the user folder\n\nNot enough free space on /dev/shm for the user files: "), 1)
            << events.events.joinIntoString ("\n");
        EXPECT_EQ (Tamsor::JsonFile (settings->file).get<juce::String> ("/userpath", ""), oldFolder.getFullPathName());
        EXPECT_EQ (pm->getUserRoot(), oldFolder);
        EXPECT_EQ (paths->userRow.pathLabel.getText(), oldFolder.getFullPathName() + "/");
        EXPECT_EQ (ProductManager::getUserFolder ("Orbis"), oldFolder.getChildFile ("orbis"));
        EXPECT_EQ (preset.loadFileAsString(), "my sound");
        EXPECT_FALSE (ProductManager::getUserFolderMoveJournal().exists());
        // Nor is a folder left on the drive chosen.
        EXPECT_FALSE (small.getChildFile ("Tamsor User Content").exists());
    }

    // The user folder on a drive that has gone since it was last found
    // there: the File Locations page's row says so in red, as a family's row
    // says its library's drive has gone, and handing the stored folder over
    // makes nothing in its place. Before, the row showed the folder as if it
    // were there.
    TEST_F (SettingsPagesTest, TheUserFoldersDriveAwayIsShownInItsRow)
    {
        const auto userRoot = driveB.getChildFile ("User Content");
        ASSERT_NO_FATAL_FAILURE (orbisUserFolderOnADriveThatWent (userRoot));
        host->setSize (760, 700);
        showFrame (false);

        auto* paths = dynamic_cast<GUI_SettingsPaths*> (frame->getPage (1));
        ASSERT_NE (paths, nullptr);
        EXPECT_EQ (paths->userRow.pathLabel.getText(), "The drive of the user folder is no longer available: " + driveB.getFullPathName());
        EXPECT_EQ (paths->userRow.pathLabel.findColour (juce::Label::textColourId), juce::Colour (0xb2ff0000));
        EXPECT_FALSE (driveB.exists()) << "made in the drive's place";
        saveScreenshot (*host, "settings-user-folder-drive-gone");
    }

    // Default with the user folder's drive away asks first, naming the
    // family, its folder and the drive: the safe answer (Escape, the last
    // button) changes nothing and says to connect the drive; "Move Without
    // Them" names the new folder and leaves the files where they are.
    // Before, the move went on at once and named a new empty folder.
    TEST_F (SettingsPagesTest, AUserFolderMoveAsksWhileItsDriveIsAway)
    {
        const auto userRoot = driveB.getChildFile ("User Content");
        const auto folder = userRoot.getChildFile ("orbis");
        ASSERT_NO_FATAL_FAILURE (orbisUserFolderOnADriveThatWent (userRoot));
        host->setSize (760, 700);
        showFrame();
        auto* paths = dynamic_cast<GUI_SettingsPaths*> (frame->getPage (1));
        ASSERT_NE (paths, nullptr);
        const auto newRoot = GUI_SettingsPaths::defaultUserFolder();

        const auto askDefault = [&]
        {
            click (paths->userRow.defaultButton);
            return pumpUntil ([&] { return paths->question != nullptr && paths->question->isShowing(); }, 10000);
        };
        ASSERT_TRUE (askDefault());
        auto& question = *paths->question;
        EXPECT_EQ (question.title, "User Folder");
        EXPECT_TRUE (question.message.contains ("Orbis: " + folder.getFullPathName() + " (on the drive at " + driveB.getFullPathName() + ")"))
            << question.message;
        ASSERT_EQ (question.getNumLabels(), 2);
        EXPECT_EQ (question.buttonLabels[1], "Don't Move");
        EXPECT_TRUE ((bool) question.getButton (1).getProperties()["defaultButton"]);
        saveScreenshot (*host, "dialog-user-folder-files-away");

        // Escape: nothing changes, and the way on is said (not as an error).
        EXPECT_TRUE (question.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        ASSERT_TRUE (pumpUntil ([&] { return ! host->questions.isEmpty(); }, 10000));
        EXPECT_EQ (host->questions[0], "User Folder: Nothing was moved: the user folder stays " + userRoot.getFullPathName()
                                           + ".\n\nConnect the drive at " + driveB.getFullPathName()
                                           + " and try again to bring the files along. [OK]");
        pumpUntilIdle (2000);
        EXPECT_EQ (settings->get<juce::String> ("/userpath", ""), userRoot.getFullPathName());
        EXPECT_EQ (ProductManager::getUserFolder ("Orbis"), folder);
        EXPECT_FALSE (newRoot.exists());
        EXPECT_FALSE (driveB.exists()) << "made in the drive's place";

        // Go on without them: the new folder is named, the files' drive left alone.
        ASSERT_TRUE (askDefault());
        click (paths->question->getButton (0));
        ASSERT_TRUE (pumpUntil ([&] { return ProductManager::getUserFolder ("Orbis") == newRoot.getChildFile ("orbis"); }, 20000));
        ProductManagerTestAccess::waitForQuiet (*pm);
        EXPECT_TRUE (newRoot.getChildFile ("orbis").isDirectory());
        EXPECT_EQ (settings->get<juce::String> ("/userpath", ""), newRoot.getFullPathName());
        EXPECT_FALSE (driveB.exists()) << "made in the drive's place";
    }

    // A user folder move that waits for the new root's drive, which is
    // away: the row says so and offers "Let Go"; its question names the
    // folder left on that drive. "Keep Waiting" changes nothing; "Let Go"
    // ends the record, and the family names its old folder again, below
    // the old root. Before, nothing in the window let the wait go.
    TEST_F (SettingsPagesTest, TheUserFolderMovesWaitCanBeLetGoFromItsRow)
    {
        const auto oldRoot = driveA.getChildFile ("User Content"), newRoot = driveB.getChildFile ("User Content");
        const auto from = oldRoot.getChildFile ("orbis"), to = newRoot.getChildFile ("orbis");
        ASSERT_TRUE (from.getChildFile ("Presets").createDirectory() && to.createDirectory());
        ASSERT_TRUE (from.getChildFile ("Presets/mine.fxp").replaceWithText ("mine"));
        {
            const auto mark = product::driveMarkToVar (platform::markDriveOf (newRoot));
            auto* move = new juce::DynamicObject();
            move->setProperty ("family", "Orbis");
            move->setProperty ("from", from.getFullPathName());
            move->setProperty ("to", to.getFullPathName());
            move->setProperty ("sweep", true);
            move->setProperty ("to_drive", mark);
            auto* journal = new juce::DynamicObject();
            journal->setProperty ("root", newRoot.getFullPathName());
            journal->setProperty ("root_drive", mark);
            journal->setProperty ("moves", juce::Array<juce::var> { juce::var (move) });
            ASSERT_TRUE (ProductManager::getUserFolderMoveJournal().replaceWithText (juce::JSON::toString (juce::var (journal))));
        }
        addFamily ("Orbis", driveA.getChildFile ("Orbis library"), 1, 0);
        {
            Tamsor::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Orbis"));
            familySettings.set ("/user_folder", from.getFullPathName());
            ASSERT_TRUE (familySettings.save());
        }
        settings->set ("/userpath", newRoot.getFullPathName());
        ASSERT_TRUE (driveB.deleteRecursively());
        host->setSize (760, 700);
        showFrame();
        auto* paths = dynamic_cast<GUI_SettingsPaths*> (frame->getPage (1));
        ASSERT_NE (paths, nullptr);
        paths->refreshLabels();
        EXPECT_EQ (paths->userRow.pathLabel.getText(),
                   "Waiting for the drive at " + driveB.getFullPathName() + ", which is not there");
        ASSERT_TRUE (paths->userRow.letGoButton.isVisible());
        EXPECT_LT (paths->userRow.pathLabel.getRight(), paths->userRow.letGoButton.getX());
        saveScreenshot (*host, "settings-user-folder-wait");

        const auto askLetGo = [&]
        {
            click (paths->userRow.letGoButton);
            return pumpUntil ([&] { return paths->question != nullptr && paths->question->isShowing(); }, 10000);
        };
        ASSERT_TRUE (askLetGo());
        EXPECT_TRUE (paths->question->message.contains ("Orbis: " + to.getFullPathName() + " (on the drive at " + driveB.getFullPathName() + ")"))
            << paths->question->message;
        EXPECT_EQ (paths->question->buttonLabels.joinIntoString ("|"), "Let Go|Keep Waiting");
        saveScreenshot (*host, "dialog-user-folder-let-go");

        click (paths->question->getButton (1));
        pumpUntilIdle (2000);
        EXPECT_TRUE (ProductManager::getUserFolderMoveJournal().existsAsFile());

        ASSERT_TRUE (askLetGo());
        click (paths->question->getButton (0));
        ASSERT_TRUE (pumpUntil ([&] { return ! ProductManager::getUserFolderMoveJournal().exists(); }, 20000));
        ProductManagerTestAccess::waitForQuiet (*pm);
        ASSERT_TRUE (pumpUntil ([&] { return ! paths->userRow.letGoButton.isVisible(); }, 10000));
        EXPECT_EQ (ProductManager::getUserFolder ("Orbis"), from);
        EXPECT_EQ (pm->getUserRoot(), oldRoot);
        EXPECT_EQ (settings->get<juce::String> ("/userpath", ""), oldRoot.getFullPathName());
        EXPECT_EQ (from.getChildFile ("Presets/mine.fxp").loadFileAsString(), "mine");
        EXPECT_FALSE (driveB.exists()) << "made in the drive's place";
    }

    TEST_F (SettingsPagesTest, Vst2FolderInsideALibraryIsRefusedItsParentAccepted)
    {
        const auto library = driveA.getChildFile ("Orbis library");
        addFamily ("Orbis", library, 1, 0);
        showFrame();
        auto* paths = dynamic_cast<GUI_SettingsPaths*> (frame->getPage (1));
        ASSERT_NE (paths, nullptr);
        const auto before = settings->get<juce::String> ("/vst2path", "none");

        library.getChildFile ("VST").createDirectory();
        chooserAnswers (library.getChildFile ("VST"));
        click (paths->vst2Row.moveButton);
        ASSERT_TRUE (pumpUntil ([this] { return ! host->questions.isEmpty(); }, 20000));
        EXPECT_EQ (host->questions[0], "Error: VST2 plugins can not be installed into the library folder [OK]");
        EXPECT_EQ (settings->get<juce::String> ("/vst2path", "none"), before);

        chooserAnswers (driveA);
        click (paths->vst2Row.moveButton);
        ASSERT_TRUE (pumpUntil ([&] { return settings->get<juce::String> ("/vst2path", "") == driveA.getFullPathName(); }, 20000));
        EXPECT_EQ (pm->getVst2Folder(), driveA);
        EXPECT_EQ (host->questions.size(), 1);
    }

    //==========================================================================
    TEST_F (SettingsPagesTest, AdvancedSwitchesStartFromTheFileAndWriteIt)
    {
        const struct { const char* stored; bool notifications, autoUpdate; } cases[] = {
            { "{}", true, true },
            { "{\"notifications\": false}", false, true },
            { "{\"autoupdate\": false, \"confirmDestructive\": false}", true, false },
        };
        for (auto& c : cases)
        {
            SCOPED_TRACE (c.stored);
            settings->file.replaceWithText (c.stored);
            settings->load();
            pm->setNotifications (! c.notifications);
            pm->setAutoUpdate (! c.autoUpdate);

            GUI_SettingsOptions page (*settings, *pm);
            EXPECT_EQ (pm->getNotifications(), c.notifications);
            EXPECT_EQ (pm->getAutoUpdate(), c.autoUpdate);
            for (size_t i = 0; i < 3; ++i)
                EXPECT_EQ (page.getSwitch (i).getToggleState(),
                           settings->get<bool> (GUI_SettingsOptions::options[i].key, true));

            // A click stores the new state at once and hands it on.
            page.getSwitch (1).triggerClick();
            page.getSwitch (2).triggerClick();
            pumpUntilIdle (5000);
            const Tamsor::JsonFile reread (settings->file);
            EXPECT_EQ (reread.get<bool> ("/notifications", c.notifications), ! c.notifications);
            EXPECT_EQ (reread.get<bool> ("/autoupdate", c.autoUpdate), ! c.autoUpdate);
            EXPECT_EQ (pm->getNotifications(), ! c.notifications);
            EXPECT_EQ (pm->getAutoUpdate(), ! c.autoUpdate);
        }
    }

    TEST_F (SettingsPagesTest, WithConfirmationsOffTheNextUninstallAsksNothing)
    {
        addFamily ("Orbis", driveA.getChildFile ("Orbis library"), 1, 1000);
        settings->file.deleteFile();
        settings->load();
        GUI_SettingsOptions page (*settings, *pm);
        host->addAndMakeVisible (page);

        controller->deleteProduct (1);
        ASSERT_EQ (host->questions.size(), 1);
        host->answer (0);   // "Cancel"

        auto deletions = []
        {
            int n = 0;
            for (auto& e : Tamsor::Logging::getInstance()->getEntries())
                n += e.message == "Deleting product: Orbis Main" ? 1 : 0;
            return n;
        };
        EXPECT_EQ (deletions(), 0);

        page.getSwitch (0).triggerClick();
        pumpUntilIdle (5000);
        EXPECT_FALSE (Tamsor::JsonFile (settings->file).get<bool> ("/confirmDestructive", true));
        controller->deleteProduct (1);
        pumpUntilIdle (5000);
        EXPECT_EQ (host->questions.size(), 1);
        // No question, but the uninstall ran.
        EXPECT_EQ (deletions(), 1);
        ProductManagerTestAccess::waitForQuiet (*pm);
        host->removeChildComponent (&page);
    }

    //==========================================================================
    TEST_F (SettingsPagesTest, BrokenFoldersShowWhyInRed)
    {
        const auto locked = root.getChildFile ("locked/Nova library");
        locked.createDirectory();
        ::chmod (locked.getFullPathName().toRawUTF8(), 0);
        // The window's threads run: the check runs on a thread of its own as that user.
        const int code = runOnUnprivilegedThread ([&locked]
        {
            const auto [text, colour] = GUI_SettingsFamilies::GUI_Family::describeFolder (locked);
            return text == "No write access: " + locked.getFullPathName() + "/" && colour == juce::Colour (0xb2ff0000) ? 0 : 1;
        });
        EXPECT_EQ (code, 0);
        ::chmod (locked.getFullPathName().toRawUTF8(), 0755);

        const auto missing = driveB.getChildFile ("gone/Nova library");
        addFamily ("Alpha", driveA.getChildFile ("Alpha library"), 1, 80LL * 1000 * 1000 * 1000);
        addFamily ("Nova", missing, 2, 0);
        missing.deleteRecursively();
        host->setSize (760, 700);
        showFrame (false);

        EXPECT_EQ (row (0).pathLabel.getText(), driveA.getChildFile ("Alpha library").getFullPathName() + "/");
        EXPECT_EQ (row (1).pathLabel.getText(), "Folder does not exist: " + missing.getFullPathName() + "/");
        EXPECT_EQ (row (1).pathLabel.findColour (juce::Label::textColourId), juce::Colour (0xb2ff0000));
        EXPECT_EQ (row (0).pathLabel.findColour (juce::Label::textColourId), juce::Colour (0x6694aac2));
        saveScreenshot (*host, "settings-broken-folder");
    }

    // While a move of the family walks its library, the family's row shows
    // the folder as it last showed it and tries nothing on disk (here a
    // check would find a file where "Skins" goes); once the walk has ended
    // the row looks at the folder again (the new place, with a file where
    // "NKS" goes). Before, every rebuild of the page tried the library while
    // the move walked it, making the content sub-folders it lacked.
    TEST_F (SettingsPagesTest, ARowShowsTheLibraryAsItWasWhileItsMoveWalksIt)
    {
        const auto source = driveA.getChildFile ("Orbis library");
        const auto target = driveB.getChildFile ("Orbis library");
        addFamily ("Orbis", source, 1, 0);
        fill (source);
        showFrame();
        ASSERT_EQ (row (0).pathLabel.getText(), source.getFullPathName() + "/");
        const juce::Colour plain (0x6694aac2);

        // The move held once every file is in place, before it stores its new place.
        std::atomic<bool> held { false }, release { false };
        ProductManagerTestAccess::setContentMoveHooks (*pm, {}, [&]
        {
            held = true;
            waitUntil ([&] { return release.load(); }, 120000);
        });
        ASSERT_TRUE (target.createDirectory());
        pm->moveContent ("Orbis", target);
        ASSERT_TRUE (pumpUntil ([&] { return held.load(); }, 30000));
        EXPECT_TRUE (pm->isLibraryBeingWalked ("ORBIS"));

        ASSERT_TRUE (source.getChildFile ("Skins").replaceWithText ("in the way"));
        ASSERT_TRUE (target.getChildFile ("NKS").replaceWithText ("in the way"));
        families().refreshRows();   // as showing the page does
        EXPECT_EQ (row (0).pathLabel.getText(), source.getFullPathName() + "/");
        EXPECT_EQ (row (0).pathLabel.findColour (juce::Label::textColourId), plain);
        ASSERT_TRUE (source.getChildFile ("Skins").deleteFile());
        release = true;

        ASSERT_TRUE (pumpUntil ([&] { return moveFinished() && ! pm->isLibraryBeingWalked ("Orbis"); }, 30000));
        EXPECT_TRUE (pumpUntil ([&] { return row (0).pathLabel.getText() == "No write access: " + target.getFullPathName() + "/"; }, 20000))
            << row (0).pathLabel.getText();
        ProductManagerTestAccess::setContentMoveHooks (*pm, {}, {});
    }

    // Told on a job's thread that holds the message thread (a move storing
    // its new place), the page builds its rows once the job has let the
    // message thread go, on it: not on the job's thread, where every row
    // would try its folder on disk while the message thread waits.
    TEST_F (SettingsPagesTest, FoldersChangedOnAJobsThreadBuildTheRowsOnTheMessageThread)
    {
        addFamily ("Orbis", driveA.getChildFile ("Orbis library"), 1, 0);
        showFrame();
        const juce::Component::SafePointer<GUI_SettingsFamilies::GUI_Family> old (&row (0));

        std::atomic<bool> told { false }, sameRowMeanwhile { false };
        std::thread job ([&]
        {
            const juce::MessageManagerLock lock;
            families().foldersChanged();
            sameRowMeanwhile = old != nullptr;
            told = true;
        });
        const bool ended = pumpUntil ([&] { return told.load(); }, 20000);
        job.join();
        ASSERT_TRUE (ended);
        EXPECT_TRUE (sameRowMeanwhile);
        EXPECT_TRUE (pumpUntil ([&] { return old == nullptr && families().getFamilyRows().size() == 1; }, 20000));
    }

    TEST_F (SettingsPagesTest, AllFourPagesAndTheDrivePicker)
    {
        constexpr juce::int64 GB = 1000LL * 1000 * 1000;
        addFamily ("Alpha", driveA.getChildFile ("Tamsor/Alpha library"), 1, 120 * GB);
        addFamily ("Nova", driveB.getChildFile ("Tamsor/Nova library"), 2, 45 * GB);
        auto& f = showFrame();

        // Both folders are on one file system here: one bar for both families.
        ASSERT_EQ (families().getDriveRows().size(), 1);
        auto& bar = families().getDriveRows()[0]->diskSpace;
        EXPECT_EQ (bar.getFamilySizes().at ("Alpha"), 120 * GB);
        EXPECT_GT (bar.getTotalBytes(), 0);   // read when the page was built, not when painted
        EXPECT_EQ (families().getHeight(), GUI_SettingsFamilies::heightFor (1, 2));

        // Page widths and centring follow the view's width.
        const struct { int width, page; } widths[] = { { 500, 480 }, { 900, 650 }, { 945, 650 } };
        for (auto& w : widths)
        {
            f.setSize (w.width, 1000);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ (f.getPage (i)->getWidth(), w.page) << w.width;
            const auto holder = f.getPage (1)->getParentComponent()->getBounds();
            const int inner = f.getGrid().getViewport()->getWidth() - f.getLookAndFeel().getDefaultScrollbarWidth();
            EXPECT_EQ (holder.getX(), inner / 2 - w.page / 2) << w.width;
        }
        EXPECT_EQ (f.getPage (2)->getParentComponent()->getY(),
                   f.getPage (1)->getParentComponent()->getBottom() + GUI_SettingsFrame::gap);

        // Figures the screenshot can show the same everywhere.
        bar.setVolumeFigures (1000 * GB, 250 * GB);
        saveScreenshot (*host, "settings");

        auto* picker = openPicker (row (0));
        ASSERT_NE (picker, nullptr);
        // The entry names the drive by its mount point, which may be long: the
        // box shows what fits, and the tooltip the whole entry.
        auto* combo = picker->findComboBox ("drives");
        ASSERT_NE (combo, nullptr);
        EXPECT_EQ (combo->getTooltip(), combo->getText());
        saveScreenshot (*host, "dialog-drive-picker");
        answerPicker (*picker, 0, 0);
    }
}
