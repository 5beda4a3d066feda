// The settings pages inside the main component: what they hand the product
// manager at start, the sidebar's settings entry and leaving the pages.

#include "ShellTestSupport.h"
#include "ProductsTestSupport.h"

#include "views/GUI_SettingsFamilies.h"
#include "views/GUI_SettingsFrame.h"
#include "views/GUI_SettingsPaths.h"
#include "views/SettingsPage.h"

using namespace shelltest;
using halvane::test::pumpUntil;

namespace
{
    class SettingsShellTest : public MainComponentFixture
    {
    protected:
        void SetUp() override
        {
            MainComponentFixture::SetUp();
            drive = juce::File (makeDrive());
        }

        juce::File drive;
    };
}

TEST_F (SettingsShellTest, StoredFoldersAndOptionsReachTheManagerBeforeThePagesAreOpened)
{
    const auto userFolder = juce::File (juce::String (sandbox())).getChildFile ("mine/User Content");
    settings->set ("/userpath", userFolder.getFullPathName());
    settings->set ("/notifications", false);
    auto& m = make();

    EXPECT_FALSE (m.getSettingsFrame().isVisible());
    EXPECT_EQ (m.getProductManager().getUserRoot(), userFolder);
    EXPECT_FALSE (m.getProductManager().getNotifications());
    EXPECT_TRUE (m.getProductManager().getAutoUpdate());
    EXPECT_EQ (m.getSettingsFrame().getBounds(), m.getContentPlace());
}

TEST_F (SettingsShellTest, TheSettingsEntryShowsThePagesAndABrokenLibraryKeepsThemOpen)
{
    auto& m = signedInAndSettled();
    auto& pm = m.getProductManager();
    ASSERT_TRUE (halvane::test::showOnDesktop (m));

    // A click on the sidebar's entry, as a user makes it: Settings lights up, no family does.
    auto& sidebar = m.getSidebar();
    halvane::test::click (sidebar.getSettingsButton());
    auto& frame = m.getSettingsFrame();
    ASSERT_TRUE (pumpUntil ([&] { return frame.isVisible(); }, 5000));
    EXPECT_TRUE (sidebar.getSettingsButton().getToggleState());
    for (auto* b : halvane::test::findChildren<juce::Button> (sidebar))
        EXPECT_EQ (b->getToggleState(), b == &sidebar.getSettingsButton()) << b->getButtonText();
    for (auto* area : m.getContentAreas())
        EXPECT_FALSE (area->isVisible());
    auto* families = frame.getFamiliesPage();
    ASSERT_NE (families, nullptr);
    ASSERT_EQ ((size_t) families->getFamilyRows().size(), pm.getFamilies().size());
    // The folders the catalogue's arrival made show as they are now, not as
    // they were when the rows were built.
    for (auto* row : families->getFamilyRows())
        EXPECT_EQ (row->pathLabel.getText(), pm.getFamilyFolder (row->family) + "/");
    saveScreenshot (m, "settings-window");
    m.removeFromDesktop();

    // A family whose library has gone: the pages stay until it is mended.
    const auto family = pm.getFamilies().front();
    const juce::File library (pm.getFamilyFolder (family));
    ASSERT_TRUE (library.deleteRecursively());
    m.selectFamily (0);
    ASSERT_TRUE (waitForDialog ("Error"));
    EXPECT_EQ (m.getDialogComponent().message, "Please set a valid library folder for " + family);
    EXPECT_TRUE (frame.isVisible());
    click ("OK");

    library.createDirectory();
    m.selectFamily (0);
    EXPECT_FALSE (frame.isVisible());
    EXPECT_TRUE (m.getContentAreas()[0]->isVisible());
}

TEST_F (SettingsShellTest, NoRowsWithoutACatalogueAndTheNewRowsAfterTheNextOne)
{
    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    auto& pm = m.getProductManager();
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded() && ! m.getContentAreas().isEmpty(); }));
    m.selectFamily (MainComponent::settingsFamilyIndex);
    auto* families = m.getSettingsFrame().getFamiliesPage();
    ASSERT_NE (families, nullptr);
    const auto rowsBefore = families->getFamilyRows().size();
    ASSERT_GT (rowsBefore, 0);

    auto rowTexts = [&]
    {
        juce::StringArray texts;
        for (auto* label : halvane::test::findChildren<juce::Label> (*families))
            texts.add (label->getText());
        return texts;
    };
    auto buttonsOnPage = [&] { return halvane::test::findChildren<juce::Button> (*families).size(); };

    // A reload whose catalogue fails: the old families are gone, and no row
    // (no "Folder does not exist: /", no button) stands in for them.
    struct Replies : juce::ActionListener
    {
        void actionListenerCallback (const juce::String& message) override { count += message == "data_loaded" ? 1 : 0; }
        int count = 0;
    } replies;
    pm.addActionListener (&replies);
    // (A refusal: a 5xx would be asked again, and arrive.)
    server->addRule (R"({"path":"/products/owned/*","status":404,"times":1})");
    m.actionListenerCallback ("load_data");
    EXPECT_TRUE (pm.getFamilies().empty());
    EXPECT_EQ (families->getFamilyRows().size(), 0);
    ASSERT_TRUE (pumpUntil ([&] { return replies.count == 1; }));
    pm.removeActionListener (&replies);
    halvane::test::pumpUntilIdle();
    EXPECT_EQ (families->getFamilyRows().size(), 0);
    EXPECT_EQ (buttonsOnPage(), 0);
    EXPECT_FALSE (rowTexts().joinIntoString ("|").contains ("Folder does not exist")) << rowTexts().joinIntoString ("|");

    // The next catalogue brings the rows back, with their folders (a page
    // nobody looks at is built when it is shown).
    m.actionListenerCallback ("load_data");
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded() && ! pm.getFamilies().empty(); }));
    halvane::test::pumpUntilIdle();
    m.selectFamily (MainComponent::settingsFamilyIndex);
    ASSERT_EQ (families->getFamilyRows().size(), rowsBefore);
    for (auto* row : families->getFamilyRows())
        EXPECT_EQ (row->pathLabel.getText(), pm.getFamilyFolder (row->family) + "/");
    EXPECT_GT (buttonsOnPage(), 0);
}

// While the user folder's move waits for the drive to have what it copied
// (before it removes the old files), its note says that it writes to the
// drive, and says it moves again once the move goes on.
TEST_F (SettingsShellTest, TheUserFolderMovesNoteSaysWhenItWritesToTheDrive)
{
    auto& m = signedInAndSettled();
    using PM = ProductManager;
    const auto text = [&m] { return m.getDialogQueue().currentRequest() != nullptr ? m.getDialogQueue().currentRequest()->text : juce::String(); };
    m.taskState (PM::Task::moveUserFiles, PM::State::started, 0.0f);
    ASSERT_TRUE (waitForDialog ("Move User Folder"));
    m.taskState (PM::Task::moveUserFiles, PM::State::progress, 0.4f);
    m.taskState (PM::Task::moveUserFiles, PM::State::writing, 0.4f);
    ASSERT_TRUE (pumpUntil ([&] { return text() == "Writing your user files to the drive, please wait a moment.\n\n\n"; })) << text();
    EXPECT_NEAR (m.getDialogProgress(), 0.4, 1e-6);
    // (The bar moves to the share copied in steps of its own.)
    const auto bars = halvane::test::findChildren<juce::ProgressBar> (m.getDialogComponent());
    ASSERT_EQ (bars.size(), 1);
    EXPECT_TRUE (pumpUntil ([&]
    {
        const auto bar = halvane::test::renderComponent (*bars[0]);
        const int y = bar.getHeight() / 2;
        return bar.getPixelAt (bar.getWidth() * 3 / 8, y) != bar.getPixelAt (bar.getWidth() - 3, y);
    }));
    saveDialogScreenshot (m, "dialog-move-user-folder-writing");

    m.taskState (PM::Task::moveUserFiles, PM::State::progress, 0.6f);
    EXPECT_TRUE (pumpUntil ([&] { return text() == "Moving your user files, please wait a moment.\n\n\n"; })) << text();
    m.taskState (PM::Task::moveUserFiles, PM::State::finished, 1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return ! dialogShown (m); }));
}

TEST_F (SettingsShellTest, TheUserFolderMovesBehindANoteWhileTheWindowAnswers)
{
    const auto oldRoot = juce::File (juce::String (sandbox())).getChildFile ("old/User Content");
    settings->set ("/userpath", oldRoot.getFullPathName());
    auto& m = signedInAndSettled();
    auto& pm = m.getProductManager();
    ASSERT_FALSE (pm.getFamilies().empty());
    int files = 0;
    for (const auto& family : pm.getFamilies())
    {
        const auto presets = ProductManager::getUserFolder (family).getChildFile ("Presets");
        ASSERT_TRUE (presets.createDirectory());
        for (int i = 0; i < 100; ++i, ++files)
            ASSERT_TRUE (presets.getChildFile ("p" + juce::String (i) + ".fxp").replaceWithText (family + " " + juce::String (i)));
    }

    // Held half-way until let go (or until the manager goes).
    juce::WaitableEvent held, letGo;
    ProductManagerTestAccess::setUserFolderMoveStep (pm, [&] (int done, const juce::File&)
    {
        if (done != files / 2)
            return;
        held.signal();
        while (! letGo.wait (5) && ! juce::ThreadPoolJob::getCurrentThreadPoolJob()->shouldExit()) {}
    });

    // "Default" of the user folder's row, clicked as a user clicks it.
    m.selectFamily (MainComponent::settingsFamilyIndex);
    auto* paths = dynamic_cast<GUI_SettingsPaths*> (m.getSettingsFrame().getPage (1));
    ASSERT_NE (paths, nullptr);
    ASSERT_TRUE (halvane::test::showOnDesktop (m));
    halvane::test::click (paths->userRow.defaultButton);
    const auto newRoot = GUI_SettingsPaths::defaultUserFolder();

    // The click returned at once: the root is stored, the move runs behind
    // a note whose bar shows the share done, and the window answers.
    EXPECT_TRUE (pumpUntil ([&] { return settings->get<juce::String> ("/userpath", "") == newRoot.getFullPathName(); }, 10000));
    ASSERT_TRUE (pumpUntil ([&] { return held.wait (0); }, 20000));
    ASSERT_TRUE (waitForDialog ("Move User Folder"));
    EXPECT_EQ (m.getDialogQueue().currentRequest()->text, "Moving your user files, please wait a moment.\n\n\n");
    EXPECT_TRUE (pumpUntil ([&] { return m.getDialogProgress() >= 0.45; }, 10000)) << m.getDialogProgress();
    EXPECT_TRUE (halvane::test::pumpUntilIdle (5000));
    EXPECT_TRUE (m.isMovingUserFiles());
    saveDialogScreenshot (m, "dialog-move-user-folder");

    letGo.signal();
    ASSERT_TRUE (pumpUntil ([&] { return ! m.isMovingUserFiles() && ! dialogShown (m); }, 20000));
    for (const auto& family : pm.getFamilies())
    {
        EXPECT_EQ (ProductManager::getUserFolder (family), newRoot.getChildFile (family.toLowerCase()));
        EXPECT_EQ (newRoot.getChildFile (family.toLowerCase() + "/Presets/p99.fxp").loadFileAsString(), family + " 99");
        EXPECT_FALSE (oldRoot.getChildFile (family.toLowerCase()).exists());
    }
    EXPECT_EQ (paths->userRow.pathLabel.getText(), newRoot.getFullPathName() + "/");
    m.removeFromDesktop();
}

// The user folder's move fails for every family of the catalogue, four, in
// folders with long names (at the new root a file stands where each
// family's "Presets" folder goes): one error, inside the window, its title
// and its "OK" in sight; the first families are told in full, the last by
// name (the log says the rest), and what does not fit scrolls. Before, the
// dialog grew past the window, its title and its button cut off.
TEST_F (SettingsShellTest, TheUserFolderErrorOfFourFamiliesStaysInsideTheWindow)
{
    const auto deep = juce::File (juce::String (sandbox())).getChildFile ("A folder with a name long enough to take a line of its own")
                                                             .getChildFile ("and another one below it where the user files are kept");
    const auto oldRoot = deep.getChildFile ("User Content of the previous years");
    const auto newRoot = deep.getChildFile ("User Content from now on");
    settings->set ("/userpath", oldRoot.getFullPathName());
    auto& m = signedInAndSettled();
    auto& pm = m.getProductManager();
    ASSERT_EQ (pm.getFamilies().size(), 4u);
    for (const auto& family : pm.getFamilies())
    {
        const auto presets = ProductManager::getUserFolder (family).getChildFile ("Presets");
        ASSERT_TRUE (presets.createDirectory() && presets.getChildFile ("mine.fxp").replaceWithText (family));
        const auto blocked = newRoot.getChildFile (family.toLowerCase()).getChildFile ("Presets");
        ASSERT_TRUE (blocked.getParentDirectory().createDirectory() && blocked.replaceWithText ("not a folder"));
    }

    m.selectFamily (MainComponent::settingsFamilyIndex);
    auto* paths = dynamic_cast<GUI_SettingsPaths*> (m.getSettingsFrame().getPage (1));
    ASSERT_NE (paths, nullptr);
    ASSERT_TRUE (halvane::test::showOnDesktop (m));
    paths->applyUserFolder (newRoot, settingsPage::markDrives (platform::listDrives()));
    ASSERT_TRUE (waitForDialog ("Error", 60000));
    ASSERT_TRUE (halvane::test::pumpUntilIdle (5000));

    const auto text = m.getDialogQueue().currentRequest()->text;
    EXPECT_TRUE (text.startsWith ("Failed to move the user folder\n\n1 user file of MESKAR did not move to ")) << text;
    EXPECT_TRUE (text.endsWith ("\n\nAnd 1 more family keeps its user folder as well: VARNEL. The log says which of its files stayed and "
                                "why.")) << text;
    for (const auto& family : pm.getFamilies())
        EXPECT_EQ (ProductManager::getUserFolder (family), oldRoot.getChildFile (family.toLowerCase())) << family;

    auto& dialog = m.getDialogComponent();
    EXPECT_TRUE (m.getLocalBounds().contains (dialog.getBounds())) << dialog.getBounds().toString();
    EXPECT_TRUE (dialog.messageScrolls());
    auto& ok = dialog.getButton (0);
    EXPECT_EQ (ok.getButtonText(), "OK");
    EXPECT_TRUE (ok.isShowing() && dialog.getLocalBounds().contains (ok.getBounds()));
    EXPECT_GE (dialog.getMessageViewport().getY(), 35) << "under the title";
    saveDialogScreenshot (m, "dialog-user-folder-error-four-families");
    click ("OK");
}
