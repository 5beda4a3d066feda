// The main component under a display against the stand-in server: the dialog
// service, the shell's own action messages, the write-access check, the quit
// question and the loading screen.

#include "ShellTestSupport.h"
#include "ProductsTestSupport.h"

#include "modules/Network/CurlInputStream.h"
#include "products/ContentMoveJournal.h"

#include <atomic>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace shelltest;
using halvane::test::pumpPending;
using halvane::test::pumpUntil;

namespace
{
    class MainComponentTest : public MainComponentFixture
    {
    protected:
        /** A folder not yet made on /dev/shm, a file system other than the
            libraries' for a move to copy across; removed once the program
            has gone. None when /dev/shm cannot be written. */
        juce::File folderOnAnotherFileSystem (const juce::String& name)
        {
            const juce::File shm ("/dev/shm");
            if (! shm.isDirectory() || ! shm.hasWriteAccess())
                return {};
            // In a folder of the test's own: another run of the same test
            // (another checkout's) may use /dev/shm at the same time.
            made.push_back (std::make_unique<halvane::test::TempDir> (shm.getFullPathName().toStdString(), name.toStdString()));
            return juce::File (made.back()->path()).getChildFile (name);
        }

        void TearDown() override
        {
            MainComponentFixture::TearDown();
            made.clear();
        }

    private:
        std::vector<std::unique_ptr<halvane::test::TempDir>> made;
    };

    const juce::Colour sidebarColour { 0xff13161b };
    const juce::Colour contentColour { 0xff191f26 };
    const juce::Colour textColour { 0xff94aac2 };

    /** Where a thread of the program waits until the test lets it go. What
        the waiting thread holds is shared with it, and the gate lets go when
        it goes, so that a test that ends early leaves no thread waiting on
        something gone. */
    struct Gate
    {
        std::shared_ptr<juce::WaitableEvent> reached = std::make_shared<juce::WaitableEvent> (true),
                                             goOn = std::make_shared<juce::WaitableEvent> (true);
        ~Gate()   { goOn->signal(); }

        /** For the waiting thread: the first call says that it is there and
            waits; later ones go on at once. */
        std::function<void()> holdFirst() const
        {
            return [reached = reached, goOn = goOn, calls = std::make_shared<std::atomic<int>> (0)]
            {
                if ((*calls)++ == 0)
                {
                    reached->signal();
                    goOn->wait (60000);
                }
            };
        }
        bool isReached() const   { return reached->wait (0); }
        void letGo() const       { goOn->signal(); }
    };
}

TEST_F (MainComponentTest, DialogLabelsSkipAndPlaceholders)
{
    auto& m = signedInAndSettled();
    std::vector<int> results;

    m.showDialog ("Setup", "Folder *{file}* and {missing}", " Quit | Reset ",
                  [&] (int i) { results.push_back (i); }, false, { { "file", "/mnt/Ext Drive/Tamsor" } });
    ASSERT_TRUE (waitForDialog ("Setup"));
    EXPECT_EQ (m.getDialogQueue().currentRequest()->text, "Folder */mnt/Ext Drive/Tamsor* and {missing}");
    ASSERT_NE (dialogButton (m, "Quit"), nullptr);
    saveDialogScreenshot (m, "dialog-setup");
    click ("Reset");
    EXPECT_EQ (results, (std::vector<int> { 1 }));
    EXPECT_FALSE (dialogShown (m));

    // Skipping answers with the last label at once and shows nothing.
    m.showDialog ("Uninstall", "Sure?", " Cancel | Uninstall ", [&] (int i) { results.push_back (i); }, true);
    pumpPending();
    EXPECT_EQ (results, (std::vector<int> { 1, 1 }));
    EXPECT_FALSE (dialogShown (m));
    EXPECT_EQ (m.getDialogQueue().size(), 0);

    // A switched-off confirmation setting skips; a missing one asks.
    settings->set ("/confirmDestructive", false);
    MainComponent::showConfirmationFromComponent (&m.getLoadingScreen(), "Uninstall", "Sure?", " Cancel | Uninstall ",
                                                  [&] (int i) { results.push_back (i); }, "/confirmDestructive");
    pumpPending();
    EXPECT_EQ (results.back(), 1);
    EXPECT_EQ (results.size(), 3u);
    EXPECT_EQ (MainComponent::showErrorFromComponent (nullptr, "nobody shows this"), 0);
}

TEST_F (MainComponentTest, SecondQuestionWaitsAndHideTakesOnlyItsOwn)
{
    auto& m = make();
    std::vector<int> first, second;
    m.showDialog ("First", "one", "A|B", [&] (int i) { first.push_back (i); });
    m.showDialog ("Second", "two", "OK", [&] (int i) { second.push_back (i); });
    ASSERT_TRUE (waitForDialog ("First"));
    click ("B");
    ASSERT_TRUE (waitForDialog ("Second"));
    click ("OK");
    EXPECT_EQ (first, (std::vector<int> { 1 }));
    EXPECT_EQ (second, (std::vector<int> { 0 }));

    // An installer's note, an error arriving meanwhile, and the installer's
    // end: the end takes down the note and never the error.
    m.actionListenerCallback ("install:start:Deep Space");
    ASSERT_TRUE (waitForDialog ("Install"));
    EXPECT_EQ (m.getDialogQueue().currentRequest()->text, "Installing Deep Space");
    m.error ("Not enough space");
    m.actionListenerCallback ("install:finished");
    ASSERT_TRUE (waitForDialog ("Error"));
    m.actionListenerCallback ("install:finished");
    pumpPending();
    EXPECT_EQ (dialogTitle (m), "Error");
    click ("OK");
    EXPECT_FALSE (dialogShown (m));
}

TEST_F (MainComponentTest, ActionMessagesOfTheShell)
{
    auto& m = signedInAndSettled();

    // A folder holding ":" does not move where the text starts.
    m.actionListenerCallback ("permission_error:D:\\Tamsor\\Lib:x:Failed to download *Deep Space*.\n\nTamsor Halvane can not "
                              "create files in *D:\\Tamsor\\Lib:x*.\n\nEnsure you have write access to this folder and try again.");
    ASSERT_TRUE (waitForDialog ("File Permission Error"));
    EXPECT_TRUE (m.getDialogQueue().currentRequest()->text.startsWith ("Failed to download *Deep Space*."));
    EXPECT_TRUE (m.getDialogQueue().currentRequest()->text.contains ("*D:\\Tamsor\\Lib:x*"));
    click ("OK");

    // First run: its progress bar comes and goes with its note.
    m.actionListenerCallback ("firstrun:start");
    ASSERT_TRUE (waitForDialog ("First Run"));
    m.actionListenerCallback ("firstrun:status:0.5");
    juce::Array<juce::Component*> bars;
    for (auto* c : m.getDialogComponent().getChildren())
        if (dynamic_cast<juce::ProgressBar*> (c) != nullptr)
            bars.add (c);
    ASSERT_EQ (bars.size(), 1);
    EXPECT_EQ (bars[0]->getBounds().getWidth(), 400);
    saveDialogScreenshot (m, "dialog-first-run");
    m.actionListenerCallback ("firstrun:status:abc");
    m.actionListenerCallback ("firstrun:end");
    pumpUntil ([&] { return ! dialogShown (m); }, 5000);
    EXPECT_FALSE (dialogShown (m));
    EXPECT_EQ (bars[0]->getParentComponent(), nullptr);

    // "verifycontent:" hides the folder note; "fail:" goes to the settings.
    m.selectFamily (0);
    m.actionListenerCallback ("verifycontent:fail: /x/Tamsor/VARNEL library");
    pumpPending();
    EXPECT_FALSE (m.getLoadingScreen().isVisible());

    // Ignored messages change nothing.
    m.actionListenerCallback ("flash:queued:12");
    pumpPending();
    EXPECT_FALSE (dialogShown (m));
}

TEST_F (MainComponentTest, NoWriteAccessShowsItsDialogAndStartsNothing)
{
    // The shared documents folder is a file: nothing can be created in it.
    const auto blocked = sandbox() + "/blocked";
    halvane::test::writeFile (blocked, "not a folder");
    ::setenv ("HALVANE_PUBLIC_DOCUMENTS", blocked.c_str(), 1);

    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    ASSERT_TRUE (waitForDialog ("Error"));
    EXPECT_TRUE (m.getDialogQueue().currentRequest()->text.contains ("*" + juce::String (blocked) + "/Tamsor*"));
    EXPECT_TRUE (loggedLine ("No write access to public documents folder: "));
    pumpPending();
    EXPECT_EQ (server->requestLog ("/update/").size(), 0);
    EXPECT_EQ (server->requestLog ("/login/").size(), 0);

    click ("Exit");
    ASSERT_TRUE (quitCode.has_value());
    EXPECT_EQ (*quitCode, 1);
}

TEST_F (MainComponentTest, LoadingScreenWhileTheCatalogueIsHeldBack)
{
    server->addRule (R"({"path":"/products/owned/*","delayMs":30000})");
    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    ASSERT_TRUE (pumpUntil ([&] { return server->requestLog ("/products/owned/").size() > 0; }));
    pumpPending();

    ASSERT_TRUE (m.getLoadingScreen().isVisible());
    EXPECT_EQ (m.getLoadingScreen().getBounds(), m.getContentPlace());
    EXPECT_TRUE (m.getLoadingScreen().getSpinner().isVisible());
    // The bar fills with the animation's phase (3.6 s a turn): the picture is
    // taken early enough in a turn to show part of it drawn, never right at its start.
    ASSERT_TRUE (pumpUntil ([] { const auto d = Tamsor::SpinnerArc::degreeAt (juce::Time::getMillisecondCounter());
                                 return d >= 60 && d <= 240; }));
    auto image = saveScreenshot (m, "window-loading");

    EXPECT_EQ (image.getPixelAt (20, 600), sidebarColour);
    EXPECT_EQ (image.getPixelAt (1100, 880), contentColour);
    const auto centre = m.getContentPlace().getCentre();
    EXPECT_TRUE (areaHasColour (image, juce::Rectangle<int> (200, 20).withCentre (centre), textColour, 30));
    const auto bar = GUI_LoadingScreen::barBounds (m.getContentPlace().getWidth(), m.getContentPlace().getHeight())
                         .translated (m.getContentPlace().getX(), m.getContentPlace().getY());
    EXPECT_TRUE (areaHasColour (image, bar, textColour, 30));

    // Each hiding logs the time since start-up.
    m.selectFamily (MainComponent::queueFamilyIndex);
    m.selectFamily (0);
    m.selectFamily (MainComponent::settingsFamilyIndex);
    int lines = 0;
    for (auto& e : Tamsor::Logging::getInstance()->getEntries())
        lines += e.message.startsWith ("Start up time: ") ? 1 : 0;
    EXPECT_EQ (lines, 2);
}

TEST_F (MainComponentTest, AccountWithoutProducts)
{
    server->controlJson ("POST", "/accounts",
                         R"({"username":"empty@halvane.test","password":"empty-pass","firstname":"E","fullname":"E Mpty"})");
    auto& m = signedIn ("empty@halvane.test", "empty-pass");
    ASSERT_TRUE (pumpUntil ([&] { return m.getProductManager().noProducts; }));
    pumpPending();

    EXPECT_TRUE (m.getLoadingScreen().noProducts);
    EXPECT_FALSE (m.getLoadingScreen().getSpinner().isVisible());
    auto image = saveScreenshot (m, "window-empty-account");
    const auto centre = m.getContentPlace().getCentre();
    EXPECT_TRUE (areaHasColour (image, juce::Rectangle<int> (240, 20).withCentre (centre), textColour, 30));
    const auto bar = GUI_LoadingScreen::barBounds (m.getContentPlace().getWidth(), m.getContentPlace().getHeight())
                         .translated (m.getContentPlace().getX(), m.getContentPlace().getY());
    EXPECT_FALSE (areaHasColour (image, bar, textColour, 30));
}

TEST_F (MainComponentTest, QuitQuestionWithEmptyAndBusyQueue)
{
    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    ASSERT_TRUE (pumpUntil ([&] { return m.getProductManager().isCatalogueLoaded(); }));
    EXPECT_FALSE (m.hasActiveDownloads());

    // A download that cannot finish keeps the queue busy. Its file list
    // goes through the cache and a quick check, as the cards do it.
    server->addRule (R"({"path":"/dl/*","stall":true})");
    const int deepSpace = 300101;
    auto& pm = m.getProductManager();
    ASSERT_TRUE (pm.hasProduct (deepSpace));
    Tamsor::CurlInputStream request (juce::URL (juce::String (server->url ("/products/list/windows/300101.json"))), false);
    request.withExtraHeaders (m.getServerLogin().getCookieHeader());
    const auto list = request.readEntireStreamAsString();
    const auto cache = ProductManager::getCachedFileListFile (deepSpace);
    platform::makeFolder (cache.getParentDirectory());
    ASSERT_TRUE (cache.replaceWithText (list));
    pm.loadCachedFileList (pm.getProduct (deepSpace));
    ASSERT_TRUE (pumpUntil ([&] { return ! pm.getProduct (deepSpace).fileListPending && ! pm.getProduct (deepSpace).files.empty(); }));
    pm.verify (deepSpace, false, false);
    ASSERT_TRUE (pumpUntil ([&] { return pm.getProduct (deepSpace).status == product::Status::notInstalled; }));
    pm.download (deepSpace, false);
    ASSERT_TRUE (pumpUntil ([&] { return m.hasActiveDownloads(); }));

    m.askUserToQuit();
    m.askUserToQuit();   // asked twice, one question
    ASSERT_TRUE (waitForDialog ("Quit"));
    EXPECT_EQ (m.getDialogQueue().size(), 1);
    saveDialogScreenshot (m, "dialog-quit");
    click ("Continue");
    EXPECT_TRUE (m.hasActiveDownloads());

    // While an installer's note stands (the user watching the queue), the
    // close button's question comes at once, over it; the note comes back.
    m.selectFamily (MainComponent::queueFamilyIndex);
    m.actionListenerCallback ("install:start:Deep Space");
    ASSERT_TRUE (waitForDialog ("Install"));
    m.askUserToQuit();
    ASSERT_TRUE (waitForDialog ("Quit"));
    EXPECT_EQ (m.getDialogQueue().size(), 2) << "the note waits behind the question";
    saveDialogScreenshot (m, "dialog-quit-over-note");
    click ("Continue");
    ASSERT_TRUE (waitForDialog ("Install"));
    EXPECT_EQ (m.getDialogQueue().currentRequest()->text, "Installing Deep Space");
    m.actionListenerCallback ("install:finished");
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogShown (m); }, 5000));

    m.askUserToQuit();
    ASSERT_TRUE (waitForDialog ("Quit"));
    click ("Exit");
    EXPECT_FALSE (m.hasActiveDownloads());
}

TEST_F (MainComponentTest, ClosingDuringAContentMoveAsksAndStoppingKeepsTheLibraryWhole)
{
    // The move goes to another file system (so it copies instead of renaming
    // at once), and a named pipe in the library holds the copy until the
    // test lets it go: the move is surely under way when the user closes.
    const auto target = folderOnAnotherFileSystem ("halvane-quit-move");
    if (target == juce::File())
        GTEST_SKIP() << "needs a writable /dev/shm as a second file system";

    auto& m = signedInAndSettled();
    auto& pm = m.getProductManager();
    EXPECT_FALSE (m.askBeforeQuitting()) << "nothing under way: the window closes without a question";

    const juce::String family = "Orbis";
    const juce::File source (ProductManager::getLibraryFolder (family));
    ASSERT_TRUE (source.getChildFile ("Samples").createDirectory());
    std::map<juce::String, juce::String> files;
    for (int i = 0; i < 40; ++i)
    {
        const auto f = source.getChildFile ("Samples/sample " + juce::String (i) + ".vrs");
        const auto text = juce::String::repeatedString ("sample " + juce::String (i), 100);
        ASSERT_TRUE (f.replaceWithText (text));
        files[f.getRelativePathFrom (source)] = text;
    }
    const auto pipe = source.getChildFile ("held.pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    const auto destination = target.getChildFile ("Orbis library");
    ASSERT_TRUE (destination.createDirectory());

    pm.moveContent (family, destination);
    ASSERT_TRUE (pumpUntil ([&] { return m.isMovingContent(); }));
    ASSERT_TRUE (waitForDialog ("Move Content"));

    EXPECT_TRUE (m.askBeforeQuitting());
    EXPECT_TRUE (m.askBeforeQuitting()) << "asked twice, one question";
    ASSERT_TRUE (waitForDialog ("Quit"));
    EXPECT_EQ (m.getDialogQueue().currentRequest()->text,
               "A library folder is being moved. Would you like to stop the move and exit?\n\n"
               "Nothing is lost: the files copied so far are removed, and the library stays where it was.");
    saveDialogScreenshot (m, "dialog-quit-during-move");
    click ("Continue");
    EXPECT_FALSE (quitCode.has_value()) << "Continue lets the move go on";
    EXPECT_TRUE (m.isMovingContent());

    EXPECT_TRUE (m.askBeforeQuitting());
    ASSERT_TRUE (waitForDialog ("Quit"));
    click ("Exit");
    EXPECT_EQ (quitCode, 0);
    EXPECT_TRUE (loggedLine ("Quitting during a content move: the move is stopped; the files copied so far are removed, "
                             "and the library stays where it was"));

    // The application quitting takes the main component down, which stops
    // the move; the pipe gives the copy its end once the copy has opened it.
    std::atomic<bool> done { false };
    std::thread writer ([&]
    {
        while (! done)
        {
            if (const int fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
            {
                ::close (fd);
                return;
            }
            std::this_thread::yield();
        }
    });
    main.reset();
    done = true;
    writer.join();

    for (const auto& [path, text] : files)
    {
        EXPECT_EQ (source.getChildFile (path).loadFileAsString(), text) << path;
        EXPECT_FALSE (destination.getChildFile (path).exists()) << path;
    }
    EXPECT_EQ (ProductManager::getLibraryFolder (family), source.getFullPathName());
}

// Once every file is at the new place, the move stores the library there and
// only then removes the old folder, off the message thread: the window
// answers all the while, the note says what it does, and a Quit question
// asked while the files were being copied takes the words (and the answer)
// of that step. Exit then ends the program at once; what is left of the old
// folder goes at the next start. Before, the removal ran under the message
// thread's lock: the window did not repaint or take a click for all of it
// (15 to 35 s for 100,000 files on a disk), and the question still promised
// that the library stays where it was.
TEST_F (MainComponentTest, TheWindowAnswersDuringTheMoveAndTheQuitQuestionFollowsItsStep)
{
    const auto target = folderOnAnotherFileSystem ("halvane-quit-removing");
    if (target == juce::File())
        GTEST_SKIP() << "needs a writable /dev/shm as a second file system";

    auto& m = signedInAndSettled();
    auto& pm = m.getProductManager();
    const juce::String family = "Orbis";
    const juce::File source (ProductManager::getLibraryFolder (family));
    for (int i = 0; i < 2000; ++i)
    {
        const auto f = source.getChildFile ("Presets/bank " + juce::String (i / 200) + "/preset " + juce::String (i) + ".vrs");
        ASSERT_TRUE (f.getParentDirectory().createDirectory());
        ASSERT_TRUE (f.replaceWithText ("preset " + juce::String (i)));
    }

    const auto files = ProductManager::countFiles (source);
    const auto destination = target.getChildFile ("Orbis library");
    ASSERT_TRUE (destination.createDirectory());

    // The copy is held at its 1,000th file until the question stands; the
    // removal at its 500th until the test has seen the window answer and
    // said Exit.
    juce::WaitableEvent copyHeld, copyGoOn, removalHeld, removalGoOn;
    std::atomic<int> copied { 0 }, removed { 0 };
    ProductManagerTestAccess::setContentMoveHooks (pm, [&] (const juce::File&)
    {
        if (++copied == 1000)
        {
            copyHeld.signal();
            copyGoOn.wait (60000);
        }
    }, {});
    ProductManagerTestAccess::setContentMoveRemovalHook (pm, [&]
    {
        if (++removed == 500)
        {
            removalHeld.signal();
            removalGoOn.wait (60000);
        }
    });

    pm.moveContent (family, destination);
    ASSERT_TRUE (pumpUntil ([&] { return m.isMovingContent() && copyHeld.wait (0); }, 60000));
    ASSERT_TRUE (waitForDialog ("Move Content"));

    // Asked while copying: the words of that step.
    EXPECT_TRUE (m.askBeforeQuitting());
    ASSERT_TRUE (waitForDialog ("Quit"));
    EXPECT_EQ (m.getDialogQueue().currentRequest()->text, MainComponent::quitDuringMoveText (false));

    // The copy ends while the question stands, and the removal begins: the
    // message thread runs its timers meanwhile, the question takes the words
    // of the completing step, and the note says what happens.
    struct Ticks : juce::Timer
    {
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (last > 0)
                longest = juce::jmax (longest, now - last);
            last = now;
            ++count;
        }
        double last = 0, longest = 0;
        int count = 0;
    } ticks;
    copyGoOn.signal();
    ASSERT_TRUE (pumpUntil ([&] { return removalHeld.wait (0); }, 60000));
    ticks.startTimer (10);
    const auto completingWords = MainComponent::quitDuringMoveText (true);
    ASSERT_TRUE (pumpUntil ([&]
    {
        return ticks.count >= 30 && m.getDialogQueue().currentRequest() != nullptr
            && m.getDialogQueue().currentRequest()->text == completingWords;
    }, 60000));
    ticks.stopTimer();
    EXPECT_TRUE (completingWords.contains ("Every file is at its new place, and the library is stored there.")) << completingWords;
    EXPECT_FALSE (completingWords.contains ("stays where it was"));
    EXPECT_LT (ticks.longest, 2000.0) << "the message thread waited for the removal";
    std::cout << "longest gap between 10 ms timer callbacks while the removal was held: " << ticks.longest << " ms\n";
    saveDialogScreenshot (m, "dialog-quit-move-completing");
    EXPECT_EQ (ProductManager::getLibraryFolder (family), destination.getFullPathName()) << "stored before the removal";

    // The note under the question: the old folder goes.
    click ("Continue");
    ASSERT_TRUE (waitForDialog ("Move Content"));
    EXPECT_TRUE (pumpUntil ([&]
    {
        return m.getDialogQueue().currentRequest()->text.startsWith ("Every file is at its new place. Removing the old folder");
    }));
    saveDialogScreenshot (m, "dialog-move-removing");

    // Exit: the removal stops at its next entry and the program ends.
    EXPECT_TRUE (m.askBeforeQuitting());
    ASSERT_TRUE (waitForDialog ("Quit"));
    EXPECT_EQ (m.getDialogQueue().currentRequest()->text, completingWords);
    click ("Exit");
    EXPECT_TRUE (loggedLine ("Quitting during a content move with every file at its new place: the library is stored "
                             "there, and what is left of the old folder is removed at the next start"));
    removalGoOn.signal();
    ASSERT_TRUE (pumpUntil ([&] { return quitCode.has_value(); }, 60000));
    EXPECT_EQ (quitCode, 0);
    EXPECT_EQ (removed.load(), 500) << "nothing removed after the quit";

    EXPECT_EQ (ProductManager::getLibraryFolder (family), destination.getFullPathName());
    EXPECT_EQ (ProductManager::countFiles (destination), files);
    EXPECT_TRUE (product::ContentMoveJournal::defaultFile().existsAsFile()) << "the next start removes the rest";

    // The next start does.
    main.reset();
    EXPECT_EQ (ProductManager::countFiles (source), files - 500);
    {
        auto& again = make();
        ASSERT_TRUE (pumpUntil ([&] { return ! source.exists() && ! product::ContentMoveJournal::defaultFile().exists(); }, 60000));
        EXPECT_EQ (ProductManager::countFiles (destination), files);
        juce::ignoreUnused (again);
    }
}

// A Quit question asked during a move and left standing outlives the move:
// at its end the question speaks of it no more. With nothing else under way
// it goes and the program stays open (nobody answered); with downloads under
// way it asks what a quit does to them, and Exit cancels them. Before, it
// went on saying that the old folder "is being removed" after the move had
// ended, and Exit answered it as a move's quit.
TEST_F (MainComponentTest, AQuitQuestionTheMoveOutlivesTakesThePlainWordsOrGoes)
{
    const auto target = folderOnAnotherFileSystem ("halvane-quit-outlived");
    if (target == juce::File())
        GTEST_SKIP() << "needs a writable /dev/shm as a second file system";

    auto& m = signedInAndSettled();
    auto& pm = m.getProductManager();
    const juce::String family = "Orbis";
    const juce::File source (ProductManager::getLibraryFolder (family));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE (source.getChildFile ("Presets/preset " + juce::String (i) + ".vrs").create());
    m.selectFamily (MainComponent::settingsFamilyIndex);   // where a move is asked for

    // Each move's copy is held at its first file until the question stands.
    juce::WaitableEvent copyHeld, copyGoOn;
    std::atomic<int> copied { 0 };
    ProductManagerTestAccess::setContentMoveHooks (pm, [&] (const juce::File&)
    {
        if (copied++ == 0)
        {
            copyHeld.signal();
            copyGoOn.wait (60000);
        }
    }, {});
    const auto moveWhileTheQuestionStands = [&] (const juce::File& destination, const std::function<void()>& meanwhile)
    {
        ASSERT_TRUE (destination.createDirectory());
        copied = 0;
        pm.moveContent (family, destination);
        ASSERT_TRUE (pumpUntil ([&] { return m.isMovingContent() && copyHeld.wait (0); }, 60000));
        EXPECT_TRUE (m.askBeforeQuitting());
        ASSERT_TRUE (waitForDialog ("Quit"));
        EXPECT_EQ (m.getDialogQueue().currentRequest()->text, MainComponent::quitDuringMoveText (false));
        meanwhile();
        copyGoOn.signal();
        ASSERT_TRUE (pumpUntil ([&] { return ! m.isMovingContent(); }, 60000));
        halvane::test::pumpUntilIdle();
        EXPECT_EQ (ProductManager::getLibraryFolder (family), destination.getFullPathName());
    };

    // Nothing else runs: the question goes, and the program stays.
    moveWhileTheQuestionStands (target.getChildFile ("Orbis library"), [] {});
    EXPECT_NE (dialogTitle (m), "Quit");
    EXPECT_EQ (m.getDialogQueue().size(), 0);
    EXPECT_FALSE (quitCode.has_value()) << "the question went unanswered";
    saveScreenshot (m, "settings-quit-question-gone-after-move");
    EXPECT_FALSE (m.askBeforeQuitting()) << "nothing under way: a close now quits without a question";

    // A download runs when the move (back to the first drive) ends: the
    // downloads' question, and its Exit.
    server->addRule (R"({"path":"/dl/*","stall":true})");
    const int deepSpace = 300101;
    ASSERT_TRUE (pumpUntil ([&] { return pm.getProduct (deepSpace).status != product::Status::unknown; }, 30000));
    moveWhileTheQuestionStands (source.getSiblingFile ("Orbis back"), [&]
    {
        pm.download (deepSpace, false);
        ASSERT_TRUE (pumpUntil ([&] { return m.hasActiveDownloads(); }));
    });
    ASSERT_TRUE (waitForDialog ("Quit"));
    EXPECT_EQ (m.getDialogQueue().currentRequest()->text, "Downloads are currently in progress. Would you like to cancel and exit?");
    saveDialogScreenshot (m, "dialog-quit-downloads-after-move");
    click ("Exit");
    EXPECT_FALSE (m.hasActiveDownloads());
    EXPECT_FALSE (loggedLine ("Quitting during a content move"));
}

// A Quit question speaks only of what is under way. Asked during a move and
// left standing, it takes the downloads' words at the move's end while the
// checks that the store of the new place queued are in the queue; once they
// have ended it goes, and the program stays open (nobody answered). Before,
// it went on asking about downloads long after the queue had emptied.
TEST_F (MainComponentTest, AQuitQuestionGoesWithWhatItSpeaksOf)
{
    const auto target = folderOnAnotherFileSystem ("halvane-quit-checks");
    if (target == juce::File())
        GTEST_SKIP() << "needs a writable /dev/shm as a second file system";

    auto& m = signedInAndSettled();
    auto& pm = m.getProductManager();
    const juce::String family = "VARNEL";
    const juce::File source (ProductManager::getLibraryFolder (family));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE (source.getChildFile ("Presets/preset " + juce::String (i) + ".vrs").create());
    const auto destination = target.getChildFile ("VARNEL library");
    ASSERT_TRUE (destination.createDirectory());
    m.selectFamily (MainComponent::settingsFamilyIndex);

    // The store checks the family's products thoroughly (they stand in the
    // queue meanwhile) once their states are known.
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (const int id : pm.getProductIds())
            if (pm.getProduct (id).status == product::Status::unknown)
                return false;
        return true;
    }, 30000));

    // The copy is held at its first file until the question stands.
    const Gate copy;
    ProductManagerTestAccess::setContentMoveHooks (pm, [hold = copy.holdFirst()] (const juce::File&) { hold(); }, {});
    pm.moveContent (family, destination);
    ASSERT_TRUE (pumpUntil ([&] { return m.isMovingContent() && copy.isReached(); }, 60000));
    EXPECT_TRUE (m.askBeforeQuitting());
    ASSERT_TRUE (waitForDialog ("Quit"));
    EXPECT_EQ (m.getDialogQueue().currentRequest()->text, MainComponent::quitDuringMoveText (false));

    // The checks the store queues wait behind a job of the test's own on the
    // maintenance thread (after the move's) until the question has their words.
    struct Hold : juce::ThreadPoolJob
    {
        explicit Hold (std::function<void()> h) : juce::ThreadPoolJob ("Hold"), hold (std::move (h)) {}
        JobStatus runJob() override   { hold(); return jobHasFinished; }
        std::function<void()> hold;
    };
    const Gate checks;
    ProductManagerTestAccess::addMaintenanceJob (pm, new Hold (checks.holdFirst()));

    copy.letGo();
    ASSERT_TRUE (pumpUntil ([&] { return ! m.isMovingContent(); }, 60000));
    halvane::test::pumpUntilIdle();
    EXPECT_EQ (ProductManager::getLibraryFolder (family), destination.getFullPathName());
    ASSERT_TRUE (m.hasActiveDownloads()) << "the store queued no checks";
    ASSERT_TRUE (waitForDialog ("Quit"));
    EXPECT_EQ (m.getDialogQueue().currentRequest()->text, "Downloads are currently in progress. Would you like to cancel and exit?");
    saveDialogScreenshot (m, "dialog-quit-checks-after-move");

    // The checks end: the question goes with them, and the program stays.
    checks.letGo();
    ASSERT_TRUE (pumpUntil ([&] { return ! m.hasActiveDownloads(); }, 60000));
    halvane::test::pumpUntilIdle();
    EXPECT_NE (dialogTitle (m), "Quit") << "the question still asks about downloads that have ended";
    EXPECT_EQ (m.getDialogQueue().size(), 0);
    EXPECT_FALSE (quitCode.has_value()) << "the question went unanswered";
    EXPECT_FALSE (m.askBeforeQuitting()) << "nothing under way: a close now quits without a question";
}

// A move asked for while the start still puts right what a killed move left
// (that can take tens of seconds) waits for it, and says so from the click:
// its note stands, a close asks, saying that nothing has been copied and the
// move will not begin, and Exit keeps the library where it is: the move does
// not begin and nothing is copied. Left alone, the move begins once the
// clean-up has ended, with its usual note and bar (a question asked while it
// waited takes the copy's words). Before, nothing showed until the clean-up ended, and a close meanwhile
// quit at once, dropping the move without a word.
TEST_F (MainComponentTest, AMoveWaitingForTheCleanUpSaysSo)
{
    const auto target = folderOnAnotherFileSystem ("halvane-move-waiting");
    if (target == juce::File())
        GTEST_SKIP() << "needs a writable /dev/shm as a second file system";

    // A first start gives the family its library folder and setting.
    const juce::String family = "Orbis";
    signedInAndSettled();
    const juce::File source (ProductManager::getLibraryFolder (family));
    main.reset();
    std::map<juce::String, juce::String> files;
    for (int i = 0; i < 20; ++i)
        files["Presets/preset " + juce::String (i) + ".vrs"] = "preset " + juce::String (i);
    for (const auto& [path, text] : files)
    {
        ASSERT_TRUE (source.getChildFile (path).getParentDirectory().createDirectory());
        ASSERT_TRUE (source.getChildFile (path).replaceWithText (text));
    }

    // The next start's clean-up of what a killed move left (its record, and
    // its copy of "Presets" at the other place) is held at its first file.
    // (The program goes before the hold does.)
    const struct AtTheEnd { std::function<void()> f; ~AtTheEnd() { f(); } } atTheEnd { [this]
    {
        main.reset();
        ProductManagerTestAccess::holdInterruptedMovesCleanUp ({});
    } };

    const auto killedMoveTo = source.getSiblingFile ("Orbis killed move");
    const auto destination = target.getChildFile ("Orbis library");

    // The move is asked for during the held clean-up; its note says that it waits.
    const auto askWhileTheCleanUpIsHeld = [&] (const Gate& cleanUp)
    {
        main.reset();
        for (const auto& [path, text] : files)
        {
            const auto copy = killedMoveTo.getChildFile (path);
            EXPECT_TRUE (copy.getParentDirectory().createDirectory());
            EXPECT_TRUE (copy.replaceWithText (text));
        }
        {
            product::ContentMoveJournal record;
            EXPECT_TRUE (record.begin (family, source, killedMoveTo, {}, platform::markDriveOf (source),
                                       platform::markDriveOf (killedMoveTo)));
            record.copying (killedMoveTo.getChildFile ("Presets"));
        }
        ProductManagerTestAccess::holdInterruptedMovesCleanUp ([hold = cleanUp.holdFirst()] (ProductManager&) { hold(); });
        EXPECT_TRUE (destination.createDirectory());

        auto& m = signedInAndSettled();
        ASSERT_TRUE (pumpUntil ([&] { return cleanUp.isReached(); }, 60000));
        m.selectFamily (MainComponent::settingsFamilyIndex);
        m.getProductManager().moveContent (family, destination);
        ASSERT_TRUE (waitForDialog ("Move Content")) << "the move that waits says nothing";
        EXPECT_EQ (m.getDialogQueue().currentRequest()->text, MainComponent::moveWaitingText);
        EXPECT_EQ (m.getProductManager().getContentMoveStep(), ProductManager::ContentMoveStep::waiting);
        EXPECT_TRUE (m.isMovingContent());
    };

    {
        SCOPED_TRACE ("a close while it waits, and Exit");
        const Gate cleanUp;
        askWhileTheCleanUpIsHeld (cleanUp);
        ASSERT_FALSE (HasFatalFailure());
        auto& m = *main;
        saveDialogScreenshot (m, "dialog-move-waiting");

        // Nothing has been copied: the question does not speak of a copy to remove.
        EXPECT_TRUE (m.askBeforeQuitting());
        ASSERT_TRUE (waitForDialog ("Quit"));
        const auto question = m.getDialogQueue().currentRequest()->text;
        EXPECT_EQ (question, MainComponent::quitWhileMoveWaitsText);
        EXPECT_TRUE (question.contains ("Nothing has been copied yet: the move will not begin, and the library stays where it is."))
            << question;
        EXPECT_FALSE (question.contains ("copied so far")) << question;
        saveDialogScreenshot (m, "dialog-quit-move-waiting");
        click ("Continue");
        ASSERT_TRUE (waitForDialog ("Move Content"));
        EXPECT_FALSE (quitCode.has_value());

        EXPECT_TRUE (m.askBeforeQuitting());
        ASSERT_TRUE (waitForDialog ("Quit"));
        click ("Exit");
        EXPECT_EQ (quitCode, 0);
        EXPECT_TRUE (loggedLine ("Quitting while a content move waits for the clean-up of an earlier move: the move does not "
                                 "begin, nothing is copied, and the library stays where it was"));

        // The clean-up ends (in the program, the quit stops it at its next
        // file): the move it held back does not begin.
        cleanUp.letGo();
        ASSERT_TRUE (pumpUntil ([&] { return ! m.isMovingContent(); }, 60000));
        EXPECT_TRUE (loggedLine ("Moving the Orbis library to " + destination.getFullPathName()
                                 + " did not end; the library stays where it was"));
        EXPECT_EQ (m.getProductManager().getContentMoveStep(), ProductManager::ContentMoveStep::none);
        EXPECT_EQ (destination.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "something was copied";
        EXPECT_EQ (ProductManager::getLibraryFolder (family), source.getFullPathName());
        for (const auto& [path, text] : files)
            EXPECT_EQ (source.getChildFile (path).loadFileAsString(), text) << path;
        quitCode.reset();
    }
    {
        SCOPED_TRACE ("the clean-up ends");
        const Gate cleanUp;
        askWhileTheCleanUpIsHeld (cleanUp);
        ASSERT_FALSE (HasFatalFailure());
        auto& m = *main;
        auto& pm = m.getProductManager();

        // Its copy is held at its first file, so that its note can be seen.
        // A Quit question asked while the move waits takes the copy's words
        // once it copies (Continue keeps it going).
        const Gate copy;
        ProductManagerTestAccess::setContentMoveHooks (pm, [hold = copy.holdFirst()] (const juce::File&) { hold(); }, {});
        EXPECT_TRUE (m.askBeforeQuitting());
        ASSERT_TRUE (waitForDialog ("Quit"));
        EXPECT_EQ (m.getDialogQueue().currentRequest()->text, MainComponent::quitWhileMoveWaitsText);
        cleanUp.letGo();
        ASSERT_TRUE (pumpUntil ([&]
        {
            const auto* question = m.getDialogQueue().currentRequest();
            return copy.isReached() && question != nullptr && question->title == "Quit"
                && question->text == MainComponent::quitDuringMoveText (false);
        }, 60000)) << "the question still says that nothing has been copied";
        click ("Continue");
        EXPECT_FALSE (quitCode.has_value());
        ASSERT_TRUE (pumpUntil ([&]
        {
            const auto* note = m.getDialogQueue().currentRequest();
            return copy.isReached() && note != nullptr && note->text.startsWith ("Moving content folder, please wait a moment.");
        }, 60000));
        EXPECT_EQ (pm.getContentMoveStep(), ProductManager::ContentMoveStep::copying);
        EXPECT_EQ (halvane::test::findChildren<juce::ProgressBar> (m.getDialogComponent()).size(), 1);

        copy.letGo();
        ASSERT_TRUE (pumpUntil ([&] { return ! m.isMovingContent(); }, 60000));
        halvane::test::pumpUntilIdle();
        EXPECT_NE (dialogTitle (m), "Error");
        EXPECT_EQ (ProductManager::getLibraryFolder (family), destination.getFullPathName());
        for (const auto& [path, text] : files)
            EXPECT_EQ (destination.getChildFile (path).loadFileAsString(), text) << path;
        EXPECT_FALSE (killedMoveTo.getChildFile ("Presets").exists()) << "the clean-up finished";
        EXPECT_FALSE (quitCode.has_value());
    }
}

// A killed move's record whose finish put the library right (the old folder
// was being removed when the program was killed, and the family's setting
// names it again: it lacked what the removal had taken, which the new place
// held) is no failure: the window tells it as a note under the move's title,
// in its own words, and no "Error" comes. Before, it came in a dialog titled
// "Error" (and an unattended run logged `dialog "Error"`).
TEST_F (MainComponentTest, AFinishedRecordIsNotToldAsAnError)
{
    const juce::String family = "Orbis";
    signedInAndSettled();
    const juce::File source (ProductManager::getLibraryFolder (family));
    main.reset();

    const auto movedTo = source.getSiblingFile ("Orbis moved");
    std::map<juce::String, juce::String> files;
    for (int i = 0; i < 20; ++i)
        files["Presets/preset " + juce::String (i).paddedLeft ('0', 2) + ".vrs"] = "preset " + juce::String (i);
    const juce::Time date (2024, 1, 2, 3, 4);
    int made = 0;
    for (const auto& [path, text] : files)
    {
        // The first five went with the old folder's removal.
        for (const auto& place : { movedTo, source })
        {
            if (place == source && made < 5)
                continue;
            const auto file = place.getChildFile (path);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithText (text));
            ASSERT_TRUE (file.setLastModificationTime (date));
        }
        ++made;
    }
    {
        product::ContentMoveJournal record;
        ASSERT_TRUE (record.begin (family, source, movedTo, {}, platform::markDriveOf (source), platform::markDriveOf (movedTo)));
        record.storing();
        record.removing();
    }

    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    bool errorShown = false;
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto title = dialogTitle (m);
        return title == ProductManager::contentMoveNoteTitle || title == "Error";
    }, 60000)) << "the finish was not told";
    ASSERT_EQ (dialogTitle (m), ProductManager::contentMoveNoteTitle) << m.getDialogQueue().currentRequest()->text;
    const auto text = m.getDialogQueue().currentRequest()->text;
    EXPECT_TRUE (text.startsWith ("The move of the " + family + " library from " + source.getFullPathName() + " to "
                                  + movedTo.getFullPathName() + " did not end in an earlier run.")) << text;
    EXPECT_TRUE (text.contains ("5 files that it lacked were brought into it from " + movedTo.getFullPathName() + ".")) << text;
    EXPECT_TRUE (text.contains ("Nothing else of the move is left.")) << text;
    EXPECT_NE (dialogButton (m, "OK"), nullptr);
    saveDialogScreenshot (m, "dialog-finished-move-record");
    click ("OK");

    ASSERT_TRUE (pumpUntil ([&]
    {
        errorShown = errorShown || dialogTitle (m) == "Error";
        return m.getProductManager().isCatalogueLoaded() && ! dialogShown (m);
    }, 60000)) << dialogTitle (m);
    halvane::test::pumpUntilIdle();
    EXPECT_FALSE (errorShown) << "the finish came as an error";
    EXPECT_NE (dialogTitle (m), "Error");
    for (const auto& [path, content] : files)
        EXPECT_EQ (source.getChildFile (path).loadFileAsString(), content) << path;
    EXPECT_FALSE (movedTo.exists()) << "something of the move is left";
    EXPECT_TRUE (product::ContentMoveJournal::recordFiles().empty());
}

namespace
{
    /** The entries made directly in the folders from its making on (inotify). */
    struct EntriesMade
    {
        explicit EntriesMade (const std::vector<juce::File>& folders)
            : fd (::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
        {
            for (const auto& f : folders)
                watched[::inotify_add_watch (fd, f.getFullPathName().toRawUTF8(), IN_CREATE)] = f;
        }
        ~EntriesMade()   { if (fd >= 0) ::close (fd); }

        bool watching() const   { return fd >= 0 && watched.count (-1) == 0; }

        juce::StringArray read()
        {
            alignas (struct inotify_event) char buffer[8192];
            for (ssize_t n; (n = ::read (fd, buffer, sizeof buffer)) > 0;)
                for (const char* p = buffer; p < buffer + n;)
                {
                    const auto* event = reinterpret_cast<const struct inotify_event*> (p);
                    if (event->len > 0)
                        made.add (watched[event->wd].getChildFile (event->name).getFullPathName());
                    p += sizeof (struct inotify_event) + event->len;
                }
            return made;
        }

        const int fd;
        std::map<int, juce::File> watched;
        juce::StringArray made;
    };
}

// While the start's clean-up of a killed move walks a family's library, no
// page tries that library on disk, however the settings are shown and left
// and the families chosen: the write check is forced to make named entries
// in it (as on a file system without unnamed files), and none appears.
// Once the walk has ended, leaving the settings tries it again. Before,
// leaving the settings probed every family's library, the walked one too.
TEST_F (MainComponentTest, LeavingTheSettingsProbesNoLibraryBeingWalked)
{
    const juce::String family = "Orbis";
    signedInAndSettled();
    const juce::File source (ProductManager::getLibraryFolder (family));
    main.reset();
    ASSERT_TRUE (source.getChildFile ("Presets").createDirectory());
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE (source.getChildFile ("Presets/preset " + juce::String (i) + ".vrs").replaceWithText ("preset"));

    // A killed move's copy of "Presets" and its record: the next start's
    // clean-up walks the library, held at its first file removed.
    const auto killedMoveTo = source.getSiblingFile ("Orbis killed move");
    ASSERT_TRUE (source.getChildFile ("Presets").copyDirectoryTo (killedMoveTo.getChildFile ("Presets")));
    {
        product::ContentMoveJournal record;
        ASSERT_TRUE (record.begin (family, source, killedMoveTo, {}, platform::markDriveOf (source),
                                   platform::markDriveOf (killedMoveTo)));
        record.copying (killedMoveTo.getChildFile ("Presets"));
    }
    const struct AtTheEnd { std::function<void()> f; ~AtTheEnd() { f(); } } atTheEnd { [this]
    {
        main.reset();
        ProductManagerTestAccess::holdInterruptedMovesCleanUp ({});
        platform::probeWithNamedEntriesBelowForTests ({});
    } };
    const Gate cleanUp;
    ProductManagerTestAccess::holdInterruptedMovesCleanUp ([hold = cleanUp.holdFirst()] (ProductManager&) { hold(); });
    platform::probeWithNamedEntriesBelowForTests (source);

    auto& m = signedInAndSettled();
    auto& pm = m.getProductManager();
    ASSERT_TRUE (pumpUntil ([&] { return cleanUp.isReached(); }, 60000));
    ASSERT_TRUE (pm.isLibraryBeingWalked (family));
    ASSERT_GE (m.getContentAreas().size(), 2);

    EntriesMade made ({ source, source.getChildFile ("Presets") });
    ASSERT_TRUE (made.watching()) << std::strerror (errno);

    // Shown and left for a family, another, the queue; families chosen between.
    for (const int to : { 0, 1, MainComponent::queueFamilyIndex, 1, 0 })
    {
        m.selectFamily (MainComponent::settingsFamilyIndex);
        halvane::test::pumpUntilIdle();
        EXPECT_EQ (m.getSelectedIndex(), MainComponent::settingsFamilyIndex);
        m.selectFamily (to);
        halvane::test::pumpUntilIdle();
        EXPECT_EQ (m.getSelectedIndex(), to) << "the settings could not be left";
        m.selectFamily (1 - juce::jmax (0, to));
        halvane::test::pumpUntilIdle();
    }
    EXPECT_TRUE (pm.isLibraryBeingWalked (family));
    EXPECT_TRUE (made.read().isEmpty()) << "probed while walked: " << made.read().joinIntoString (", ");
    EXPECT_NE (dialogTitle (m), "Error");

    // The walk ends: leaving the settings tries the library again (a probe
    // shows here, so the test could see one).
    cleanUp.letGo();
    ASSERT_TRUE (pumpUntil ([&] { return ! pm.isLibraryBeingWalked (family); }, 60000));
    halvane::test::pumpUntilIdle();
    m.selectFamily (MainComponent::settingsFamilyIndex);
    halvane::test::pumpUntilIdle();
    m.selectFamily (0);
    halvane::test::pumpUntilIdle();
    EXPECT_EQ (m.getSelectedIndex(), 0);
    EXPECT_FALSE (made.read().isEmpty()) << "no probe once the walk had ended";
}

TEST_F (MainComponentTest, AnInstallerThatFailsSaysWhyAndWhatToDo)
{
    server->controlJson ("POST", "/installers", R"({"product":"227757","exit":3})");
    auto& m = signedInAndSettled();
    m.getProductManager().download (227757, false);   // Meskar, whose installer now ends with 3

    ASSERT_TRUE (waitForDialog ("Error", 60000));
    const auto text = m.getDialogQueue().currentRequest()->text;
    EXPECT_EQ (text, "Meskar 2.0.4 failed to install.\n\nThe installer ended with exit code 3.\n\nTry the installation again. "
                     "If it keeps failing, choose \"Show log window\" in the user menu and save the log to the desktop "
                     "for Tamsor support.");
    saveDialogScreenshot (m, "dialog-installer-failed");
}

TEST_F (MainComponentTest, TooLittleRoomNamesTheDriveAndTheWayOn)
{
    auto& m = signedInAndSettled();
    auto& pm = m.getProductManager();
    const int id = 300101;   // Deep Space
    ASSERT_TRUE (pumpUntil ([&] { return pm.getProduct (id).status != product::Status::unknown; }, 30000));
    pm.getProduct (id).totalLength = (juce::int64) 1 << 60;
    pm.download (id, false);

    ASSERT_TRUE (waitForDialog ("Error"));
    const auto text = m.getDialogQueue().currentRequest()->text;
    EXPECT_TRUE (text.startsWith ("Insufficent free space on content drive. ")) << text;
    EXPECT_TRUE (text.contains ("\n\n\"" + pm.getProduct (id).displayName + "\" was not queued. The VARNEL library is in " + pm.getFamilyFolder ("VARNEL")
                                + ", on the drive at "))
        << text;
    EXPECT_TRUE (text.endsWith ("Free some space there, or move the library to another drive in Settings, then try again.")) << text;
    saveDialogScreenshot (m, "dialog-no-space");
}
