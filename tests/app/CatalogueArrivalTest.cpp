// The main component when a catalogue arrives: the grids it builds and
// shows, the content-drive question, the content-move progress.

#include "ShellTestSupport.h"

#include "views/GUI_ProductCard.h"
#include "views/ViewRules.h"

using namespace shelltest;
using halvane::test::pumpPending;
using halvane::test::pumpUntil;

namespace
{
    class CatalogueArrivalTest : public MainComponentFixture
    {
    protected:
        void SetUp() override
        {
            MainComponentFixture::SetUp();
            drive = juce::File (juce::String (sandbox())).getChildFile ("drive");
            drive.createDirectory();
            ::setenv ("HALVANE_DRIVES", drive.getFullPathName().toRawUTF8(), 1);
        }

        MainComponent& loaded()
        {
            auto& m = signedIn ("demo@halvane.test", "halvane-demo");
            pumpUntil ([&] { return m.getProductManager().isCatalogueLoaded() && ! m.getContentAreas().isEmpty(); });
            return m;
        }

        juce::File drive;
    };
}

TEST_F (CatalogueArrivalTest, OneGridPerFamilyAndTheQueueRebuiltOnEveryLoad)
{
    auto& m = make();
    // Before any catalogue: only the queue grid, and the loading screen for a family.
    EXPECT_TRUE (m.getContentAreas().isEmpty());
    ASSERT_NE (m.getQueueArea(), nullptr);
    EXPECT_TRUE (m.getLoadingScreen().isVisible());
    main.reset();

    auto& l = loaded();
    auto& pm = l.getProductManager();
    const auto& areas = l.getContentAreas();
    ASSERT_EQ ((size_t) areas.size(), pm.getFamilies().size());
    for (int i = 0; i < areas.size(); ++i)
    {
        EXPECT_EQ (areas[i]->getFamily(), pm.getFamilies()[(size_t) i]);
        EXPECT_EQ (areas[i]->getBounds(), l.getContentPlace());
        EXPECT_EQ (areas[i]->getParentComponent(), &l);
    }

    auto* queue = l.getQueueArea();
    ASSERT_NE (queue, nullptr);
    EXPECT_TRUE (queue->isQueueView());
    EXPECT_EQ (queue->filterMode, product::filterInQueue);
    EXPECT_EQ (queue->sortMode, viewRules::sortQueuePosition);
    EXPECT_EQ (queue->getBounds(), l.getContentPlace());

    // The selection decides which one shows; the loading screen stands in
    // for a family without a grid.
    l.selectFamily (1);
    EXPECT_TRUE (areas[1]->isVisible());
    EXPECT_FALSE (areas[0]->isVisible());
    EXPECT_FALSE (queue->isVisible());
    EXPECT_FALSE (l.getLoadingScreen().isVisible());
    l.selectFamily (MainComponent::queueFamilyIndex);
    EXPECT_TRUE (queue->isVisible());
    EXPECT_FALSE (areas[1]->isVisible());
    l.selectFamily (areas.size());
    EXPECT_TRUE (l.getLoadingScreen().isVisible());
    l.selectFamily (0);
    ASSERT_TRUE (pumpUntil ([&] { return ! halvane::test::findChildren<GUI_ProductCard> (*areas[0]).isEmpty(); }));

    // A new load replaces every grid: the old ones leave the component.
    const juce::Component::SafePointer<GUI_ContentArea> oldFirst (areas[0]), oldQueue (queue);
    l.sendActionMessage ("load_data");
    ASSERT_TRUE (pumpUntil ([&] { return oldFirst == nullptr && pm.isCatalogueLoaded() && ! l.getContentAreas().isEmpty(); }));
    EXPECT_EQ (oldQueue.getComponent(), nullptr);
    EXPECT_EQ ((size_t) l.getContentAreas().size(), pm.getFamilies().size());
    int grids = 0;
    for (auto* child : l.getChildren())
        grids += dynamic_cast<GUI_ContentArea*> (child) != nullptr ? 1 : 0;
    EXPECT_EQ (grids, l.getContentAreas().size() + 1);
    EXPECT_TRUE (l.getContentAreas()[0]->isVisible());
}

TEST_F (CatalogueArrivalTest, ContentDriveGoneAsksToQuitOrReset)
{
    // Orbis's library lies on a drive that is not there.
    const auto unplugged = juce::File (juce::String (sandbox())).getChildFile ("unplugged/Tamsor/Orbis library");
    {
        Tamsor::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Orbis"));
        familySettings.set ("/library_folder", unplugged.getFullPathName());
        ASSERT_TRUE (familySettings.save());
    }

    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    ASSERT_TRUE (waitForDialog ("Setup"));
    EXPECT_EQ (m.getDialogQueue().currentRequest()->text,
               "Content drive not available. Please reconnect external drive and restart or reset to default location?");
    EXPECT_NE (dialogButton (m, "Quit"), nullptr);
    saveScreenshot (m, "dialog-content-drive");

    // A second load while the question stands does not ask again.
    m.sendActionMessage ("load_data");
    ASSERT_TRUE (pumpUntil ([&] { return m.getProductManager().isCatalogueLoaded(); }));
    pumpPending();
    EXPECT_EQ (m.getDialogQueue().size(), 1);

    click ("Reset");
    const auto reset = juce::File (ProductManager::getLibraryFolder ("Orbis"));
    EXPECT_TRUE (reset.isAChildOf (drive)) << reset.getFullPathName();
    EXPECT_TRUE (m.getProductManager().checkContentDrives().ok);
    EXPECT_FALSE (quitCode.has_value());
    EXPECT_FALSE (unplugged.exists());

    // Gone again: " Quit " ends the program (0: a user's own choice).
    {
        Tamsor::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Orbis"));
        familySettings.set ("/library_folder", unplugged.getFullPathName());
        ASSERT_TRUE (familySettings.save());
    }
    m.checkPaths();
    ASSERT_TRUE (waitForDialog ("Setup"));
    click ("Quit");
    ASSERT_TRUE (quitCode.has_value());
    EXPECT_EQ (*quitCode, 0);
}

TEST_F (CatalogueArrivalTest, ContentMoveShowsItsProgressUntilItEnds)
{
    auto& m = make();
    using PM = ProductManager;
    m.taskState (PM::Task::moveContent, PM::State::started, 0.0f);
    ASSERT_TRUE (waitForDialog ("Move Content"));
    auto bars = halvane::test::findChildren<juce::ProgressBar> (m.getDialogComponent());
    ASSERT_EQ (bars.size(), 1);
    EXPECT_EQ (bars[0]->getWidth(), 400);

    m.taskState (PM::Task::moveContent, PM::State::progress, 0.5f);
    pumpPending();
    saveScreenshot (m, "dialog-move-content");

    m.taskState (PM::Task::moveContent, PM::State::finished, 1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogShown (m); }));
    EXPECT_TRUE (halvane::test::findChildren<juce::ProgressBar> (m.getDialogComponent()).isEmpty());
}
