// The main window (position, size, migration) and the application object
// (elevated modes, single instance) under a display.

#include "app/HalvaneApplication.h"
#include "app/MainWindow.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/imaging/ImageFormats.h"
#include "modules/imaging/WebPImageFormat.h"
#include "modules/platform/InstanceLock.h"
#include "modules/platform/Platform.h"

#include "ChildOutput.h"
#include "GuiTestSupport.h"
#include "MessagePump.h"
#include "ProductServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using halvane::test::pumpPending;

namespace
{
    // Fixture that holds at most one main window at a time and tears it down before the base GUI
    // fixture, so each test starts from a fresh window over the settings file the last one wrote.
    class WindowTest : public halvane::test::GuiTest
    {
    protected:
        void TearDown() override
        {
            // The window goes first, so it is closed (and its position stored) while the
            // look-and-feel it was given still exists and before the default look-and-feel is
            // cleared.
            window.reset();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            GuiTest::TearDown();
        }

        // A window with a plain content: the tests here are about the window.
        HalvaneApplication::MainWindow& open()
        {
            // The old window is destroyed before the new one is built, so its position is written
            // to the settings file before the new window reads it.
            window.reset();
            // The content factory ignores the settings it is handed and returns a fixed 1113 x
            // 1113 component, which the default-size check relies on (width at least 1113).
            window = std::make_unique<HalvaneApplication::MainWindow> ("Tamsor Halvane 3.1.5", lookAndFeel, [] (Tamsor::JsonFile&)
            {
                auto c = std::make_unique<juce::Component>();
                c->setSize (1113, 1113);
                return c;
            });
            // Lets queued messages run, so the caller sees the window as placed rather than as
            // just constructed.
            pumpPending();
            return *window;
        }

        juce::File dataFolder() const { return platform::dataFolder(); }

        juce::Rectangle<int> primaryUserArea() const
        {
            return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        }

        // Declared before the window, so by reverse member destruction order the window is always
        // destroyed before the look-and-feel it refers to.
        GUI_LookAndFeel lookAndFeel;
        std::unique_ptr<HalvaneApplication::MainWindow> window;
    };

    void writeFile (const juce::File& f, const juce::String& text)
    {
        // The parent folder is made first, so nested paths such as "cache/images/logo.png" can be
        // written in one call.
        platform::makeFolder (f.getParentDirectory());
        f.replaceWithText (text);
    }
}

TEST_F (WindowTest, PositionEmptyStoredAndOffScreen)
{
    const auto area = primaryUserArea();

    // Empty: the default size, centred.
    {
        auto& w = open();
        EXPECT_EQ (w.getWidth(), w.getDefaultSize().getWidth());
        EXPECT_GE (w.getWidth(), 1113);
        // The default height is 90 % of the user area, rounded: an area 800 high gives 720.
        EXPECT_EQ (w.getHeight(), juce::roundToInt (0.9 * area.getHeight()));
        EXPECT_NEAR (w.getBounds().getCentreX(), area.getCentreX(), 1);
        EXPECT_NEAR (w.getBounds().getCentreY(), area.getCentreY(), 1);
        EXPECT_EQ (w.getTitleBarHeight(), 26);
        EXPECT_FALSE (w.isUsingNativeTitleBar());
        // A non-default place, so the position written on close can be told apart from the centred
        // default.
        w.setBounds (40, 30, 1150, 700);
    }
    // Closing stores the position; the next window comes back there.
    window.reset();
    // Compared by prefix because the stored string may carry more after the four numbers, as the
    // "frame" part parsed below shows.
    EXPECT_TRUE (Tamsor::JsonFile (dataFolder().getChildFile ("settings.json")).get<juce::String> ("/windowPos", "")
                     .startsWith ("40 30 1150 700"));
    EXPECT_EQ (open().getBounds(), juce::Rectangle<int> (40, 30, 1150, 700));
    window.reset();

    // A stored position on a monitor that is gone gives the centred default.
    {
        Tamsor::JsonFile s (dataFolder().getChildFile ("settings.json"));
        // A place beyond the primary display's area, standing for a monitor that is no longer
        // attached.
        s.set ("/windowPos", juce::String ("5000 4000 1150 700"));
        s.save();
    }
    auto& w = open();
    EXPECT_EQ (w.getHeight(), juce::roundToInt (0.9 * area.getHeight()));
    EXPECT_NEAR (w.getBounds().getCentreX(), area.getCentreX(), 1);

    // A leading "fs" and the trailing "frame" part are dropped; only the first four numbers become
    // the bounds.
    EXPECT_EQ (HalvaneApplication::MainWindow::storedBounds ("fs 1 2 3 4 frame 0 0 0 0"), juce::Rectangle<int> (1, 2, 3, 4));
    EXPECT_TRUE (HalvaneApplication::MainWindow::storedBounds ("garbage").isEmpty());
    EXPECT_TRUE (HalvaneApplication::MainWindow::fitsOnDisplays ({ 0, 0, 100, 100 }, juce::RectangleList<int> (area)));
    // Growing the area by one pixel on every side makes it stick out, so a rectangle must lie
    // wholly inside the displays to fit.
    EXPECT_FALSE (HalvaneApplication::MainWindow::fitsOnDisplays (area.expanded (1), juce::RectangleList<int> (area)));
}

TEST_F (WindowTest, AFullScreenWindowComesBackFullScreen)
{
    // Reads the file afresh on each call, so it sees what the last closed window wrote.
    auto storedPosition = [&] { return Tamsor::JsonFile (dataFolder().getChildFile ("settings.json")).get<juce::String> ("/windowPos", ""); };
    {
        Tamsor::JsonFile s (dataFolder().getChildFile ("settings.json"));
        // The "fs" prefix marks a window that was full screen; the numbers after it are the place
        // beneath.
        s.set ("/windowPos", juce::String ("fs 40 30 1150 700"));
        s.save();
    }
    auto& w = open();
    EXPECT_TRUE (w.isFullScreen());
    EXPECT_EQ (w.getBounds(), primaryUserArea());
    window.reset();
    // Closing while full screen keeps both the marker and the place beneath it.
    EXPECT_TRUE (storedPosition().startsWith ("fs 40 30 1150 700")) << storedPosition();

    // Leaving full screen goes back to the place below it.
    open().setFullScreen (false);
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (40, 30, 1150, 700));
    window.reset();
    EXPECT_TRUE (storedPosition().startsWith ("40 30 1150 700")) << storedPosition();
}

TEST_F (WindowTest, MigrationRunsOnceAndTheSettingsAreReadAfterIt)
{
    // A subfolder with a 32-character hex-style name is treated as old user content; the "short"
    // folder below is not and must be left alone.
    const auto old = dataFolder().getChildFile ("0123456789abcdef0123456789abcdef");
    // The value 42 shows later that the settings in use came from this copied file.
    writeFile (old.getChildFile ("settings.json"), R"({"eula_version": 42, "windowPos": ""})");
    writeFile (old.getChildFile ("cache/images/logo.png"), "png");
    writeFile (dataFolder().getChildFile ("short/ignored.txt"), "x");

    open();
    EXPECT_EQ (dataFolder().getChildFile ("cache/images/logo.png").loadFileAsString(), "png");
    EXPECT_FALSE (dataFolder().getChildFile ("ignored.txt").exists());
    // The copied settings file is what the program goes on with.
    EXPECT_EQ (window->getSettings().get<int> ("/eula_version", 0), 42);
    // This flag is what stops a second migration on the next start.
    EXPECT_TRUE (window->getSettings().get<bool> ("/movedUserContent", false));
    window.reset();

    // Never again, even with new files in the old folder.
    writeFile (old.getChildFile ("later.txt"), "new");
    open();
    EXPECT_FALSE (dataFolder().getChildFile ("later.txt").exists());
}

TEST_F (WindowTest, MigrationKeepsNewerTargets)
{
    const auto folder = dataFolder();
    const auto old = folder.getChildFile ("ffffffffffffffffffffffffffffffff");
    writeFile (old.getChildFile ("a.txt"), "old a");
    writeFile (old.getChildFile ("b.txt"), "new b");
    writeFile (folder.getChildFile ("a.txt"), "kept a");
    writeFile (folder.getChildFile ("b.txt"), "older b");
    const auto now = juce::Time::getCurrentTime();
    old.getChildFile ("a.txt").setLastModificationTime (now - juce::RelativeTime::hours (1));
    // Equal times count as not newer: the target's "kept a" stays.
    folder.getChildFile ("a.txt").setLastModificationTime (now - juce::RelativeTime::hours (1));   // as old: kept
    // The target b.txt is older than the source, so the source's "new b" replaces it.
    folder.getChildFile ("b.txt").setLastModificationTime (now - juce::RelativeTime::hours (2));

    HalvaneApplication::MainWindow::migrateUserContent (folder);
    EXPECT_EQ (folder.getChildFile ("a.txt").loadFileAsString(), "kept a");
    EXPECT_EQ (folder.getChildFile ("b.txt").loadFileAsString(), "new b");

    bool noNeed = false;
    // Scans every log entry for the skip message naming the old a.txt.
    for (auto& e : Tamsor::Logging::getInstance()->getEntries())
        noNeed = noNeed || e.message.startsWith ("No need to copy " + old.getChildFile ("a.txt").getFullPathName());
    EXPECT_TRUE (noNeed);
}

//==============================================================================
namespace
{
    // Encodes a blank 4 x 4 ARGB image as WebP, giving bytes that only a registered WebP format
    // recognises.
    juce::MemoryBlock webpBytes()
    {
        juce::Image image (juce::Image::ARGB, 4, 4, true);
        juce::MemoryOutputStream out;
        gin::WEBPImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    // True once the WebP format has been registered with the shared format list.
    bool webpRegistered()
    {
        const auto bytes = webpBytes();
        juce::MemoryInputStream in (bytes, false);
        return gin::ImageFormats::findFormatForStream (in) != nullptr;
    }

}

// Reuses the window fixture, so its TearDown clears any window and look-and-feel left by the
// application.
class ApplicationTest : public WindowTest {};

TEST_F (ApplicationTest, ElevatedFlagsOpenNoWindowTakeNoLockRegisterNothing)
{
    for (auto flag : { "--elevatedsession", "--elevatedfilecopy" })
    {
        HalvaneApplication app;
        app.initialise (flag);
        EXPECT_EQ (app.getMainWindow(), nullptr) << flag;
        EXPECT_FALSE (app.isInstanceLockHeld()) << flag;
        EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0) << flag;
        EXPECT_FALSE (webpRegistered()) << flag;
        // A fresh lock under the same name can be entered only if the application left it free.
        platform::InstanceLock probe ("Tamsor_Halvane");
        EXPECT_TRUE (probe.tryEnter()) << flag;
    }
}

TEST_F (ApplicationTest, SecondInstanceExitsAtOnceWithZero)
{
    halvane::test::ProductServer server;
    server.setEnvironment();
    const auto program = juce::File (std::getenv ("HALVANE_BINARY_DIR")).getChildFile ("app/halvane").getFullPathName();

    halvane::test::Child first;
    ASSERT_TRUE (first.start (juce::StringArray { program }, halvane::test::Child::wantStdErr | halvane::test::Child::wantStdOut));
    juce::String output;
    // The "Uptime: " line is taken as proof that the first instance is up and holds the instance
    // lock.
    ASSERT_TRUE (halvane::test::readUntil (first, "Uptime: ", output)) << output;

    halvane::test::Child second;
    ASSERT_TRUE (second.start (juce::StringArray { program }, halvane::test::Child::wantStdErr | halvane::test::Child::wantStdOut));
    // Reads until the second process closes its output, which it does on exit.
    const auto secondOutput = second.readAllProcessOutput();
    ASSERT_TRUE (second.waitForProcessToFinish (20000));
    EXPECT_EQ (second.getExitCode(), 0u);
    // No version banner means the second instance quit before its startup logging.
    EXPECT_FALSE (secondOutput.contains ("Tamsor Halvane 3.1.5 (")) << secondOutput;
    EXPECT_TRUE (first.isRunning());
    first.kill();

    // With the first gone, a start that only opens its window runs normally.
    halvane::test::Child third;
    // With the first instance killed the lock is free; this flag makes the third start exit by
    // itself after opening its window.
    ASSERT_TRUE (third.start (juce::StringArray { program, HalvaneApplication::exitAfterWindowFlag },
                              halvane::test::Child::wantStdErr | halvane::test::Child::wantStdOut));
    const auto thirdOutput = third.readAllProcessOutput();
    ASSERT_TRUE (third.waitForProcessToFinish (30000));
    EXPECT_EQ (third.getExitCode(), 0u);
    EXPECT_TRUE (thirdOutput.contains ("Tamsor Halvane 3.1.5 (curl ")) << thirdOutput;
    EXPECT_TRUE (thirdOutput.contains ("Computer Name: ")) << thirdOutput;
}

TEST_F (ApplicationTest, StartWithoutADisplaySaysSoAndExitsWithOne)
{
    const auto program = juce::File (std::getenv ("HALVANE_BINARY_DIR")).getChildFile ("app/halvane").getFullPathName();

    // A display number nobody serves.
    int unused = 90;
    // Starts at 90 and steps past every number that already has an X socket, so the chosen display
    // answers no one.
    while (juce::File ("/tmp/.X11-unix/X" + juce::String (unused)).exists())
        ++unused;

    // One command removes DISPLAY altogether; the other sets it to the unserved number.
    const juce::StringArray noDisplay { "env", "-u", "DISPLAY" };
    const juce::StringArray deadDisplay { "env", "DISPLAY=:" + juce::String (unused) };
    for (const auto& environment : { noDisplay, deadDisplay })
    {
        // Each environment is tried with no arguments, with the unattended install flag and with
        // help, six runs in all.
        for (const auto& arguments : { juce::StringArray(), juce::StringArray { "--install_all" }, juce::StringArray { "--help" } })
        {
            auto command = environment;
            command.add (program);
            command.addArray (arguments);
            const auto what = command.joinIntoString (" ");

            halvane::test::Child child;
            ASSERT_TRUE (child.start (command, halvane::test::Child::wantStdErr | halvane::test::Child::wantStdOut)) << what;
            // Trimmed so a trailing newline does not fail the single-line check below.
            const auto output = child.readAllProcessOutput().trim();
            ASSERT_TRUE (child.waitForProcessToFinish (30000)) << what;
            // Exit code 1 and not a signal: no crash, no core dump.
            EXPECT_EQ (child.getExitCode(), 1u) << what << "\n" << output;
            // One line and nothing else: the program did not get as far as logging.
            EXPECT_TRUE (output.startsWith ("Tamsor Halvane needs a display")) << what << "\n" << output;
            EXPECT_FALSE (output.containsChar ('\n')) << what << "\n" << output;
            // The hint naming xvfb-run appears exactly when the unattended install flag is given.
            EXPECT_EQ (output.contains ("xvfb-run"), arguments.contains ("--install_all")) << what << "\n" << output;
        }
    }
}
