// The main component when a catalogue arrives: the grids it builds and
// shows, the content-drive question, the content-move progress.

#include "ShellTestSupport.h"

#include "modules/imaging/ImageFormats.h"
#include "modules/imaging/WebPImageFormat.h"
#include "views/GUI_ExpHeader.h"
#include "views/GUI_ProductCard.h"
#include "views/GUI_SettingsFamilies.h"
#include "views/ViewRules.h"
#include "products/ContentMoveJournal.h"

#include "ProductsTestSupport.h"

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
            // The screenshots of the plug-in headers are WebP, as the application registers it.
            static const bool webp = []
            {
                gin::ImageFormats::add (std::make_unique<gin::WEBPImageFormat>());
                return true;
            }();
            juce::ignoreUnused (webp);
            drive = juce::File (makeDrive());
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
    ASSERT_TRUE (pumpUntil ([&] { return ! areas[0]->getShownCards().isEmpty(); }));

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
    // The question names the library that is missing, so the user knows which drive to plug in.
    EXPECT_EQ (m.getDialogQueue().currentRequest()->text,
               "Content drive not available. Please reconnect external drive and restart or reset to default location?"
               "\n\nNot found:\nOrbis: " + unplugged.getFullPathName());
    EXPECT_NE (dialogButton (m, "Quit"), nullptr);
    saveDialogScreenshot (m, "dialog-content-drive");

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
    // The program reads a family's folder when the catalogue brings the
    // family, so the changed setting counts from the next load.
    m.sendActionMessage ("load_data");
    ASSERT_TRUE (waitForDialog ("Setup"));
    click ("Quit");
    ASSERT_TRUE (quitCode.has_value());
    EXPECT_EQ (*quitCode, 0);
}

TEST_F (CatalogueArrivalTest, FamiliesThatCannotBeShownAreNamedInOneMessage)
{
    // The demo catalogue with two more families whose names no folder can
    // carry, one product each.
    auto catalogue = server->controlJson ("GET", "/catalogue/demo@halvane.test");
    for (const auto& [key, name] : { std::pair { "990", "A/B" }, std::pair { "991", "C\\D" } })
    {
        auto* product = new juce::DynamicObject();
        product->setProperty ("PRODUCT_ID", juce::String (key) + "001");
        product->setProperty ("FAMILY", name);
        product->setProperty ("CATEGORY", "exp");
        product->setProperty ("DISPLAY_NAME", juce::String (name) + " One");
        product->setProperty ("VERSION", "1.0.0");
        product->setProperty ("LAST_MODIFICATION", "2024-06-01 12:00:00");
        auto* byCategory = new juce::DynamicObject();
        byCategory->setProperty ("exp", juce::Array<juce::var> { juce::var (product) });
        catalogue["families"].getArray()->add (key);
        catalogue["familyNames"].getDynamicObject()->setProperty (key, name);
        catalogue["categories"].getDynamicObject()->setProperty (key, juce::Array<juce::var> { "exp" });
        catalogue["data"].getDynamicObject()->setProperty (key, juce::var (byCategory));
    }
    server->control ("PUT", "/catalogue/demo@halvane.test", juce::JSON::toString (catalogue).toStdString());

    auto& m = loaded();
    ASSERT_TRUE (waitForDialog ("Product Families"));
    const auto text = m.getDialogQueue().currentRequest()->text;
    EXPECT_TRUE (text.startsWith ("Some product families of your account cannot be shown, nor any of their products:\n\n"
                                  "A/B: its name holds \"/\", which a folder name cannot hold\n"
                                  "C\\D: its name holds \"\\\", which a folder name cannot hold\n\n"))
        << text;
    EXPECT_TRUE (text.contains ("please tell Tamsor support")) << text;
    EXPECT_NE (dialogButton (m, "OK"), nullptr);
    saveDialogScreenshot (m, "family-cannot-be-shown");

    // The other families are there as always; these two have no grid.
    auto& pm = m.getProductManager();
    EXPECT_FALSE (pm.getFamilies().empty());
    for (const auto& family : pm.getFamilies())
        EXPECT_TRUE (family != "A/B" && family != "C\\D") << family;
    EXPECT_FALSE (pm.hasProduct (990001) || pm.hasProduct (991001));

    // Loaded again with the same families, the window says nothing new.
    click ("OK");
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogShown (m); }));
    m.sendActionMessage ("load_data");
    ASSERT_TRUE (pumpUntil ([&] { return ! pm.isCatalogueLoaded(); }));
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded() && ! m.getContentAreas().isEmpty(); }));
    halvane::test::pumpUntilIdle();
    EXPECT_EQ (pm.getFailedFamilies().size(), 2u);
    EXPECT_FALSE (dialogShown (m)) << dialogTitle (m);
}

TEST_F (CatalogueArrivalTest, ContentMoveShowsItsProgressUntilItEnds)
{
    auto& m = signedInAndSettled();
    using PM = ProductManager;
    m.taskState (PM::Task::moveContent, PM::State::started, 0.0f);
    ASSERT_TRUE (waitForDialog ("Move Content"));
    auto bars = halvane::test::findChildren<juce::ProgressBar> (m.getDialogComponent());
    ASSERT_EQ (bars.size(), 1);
    EXPECT_EQ (bars[0]->getWidth(), 400);

    m.taskState (PM::Task::moveContent, PM::State::progress, 0.5f);
    pumpPending();
    saveDialogScreenshot (m, "dialog-move-content");

    // Every file is copied: the note says that the move waits for the drive
    // to have them, and names it; the bar stays full.
    ProductManagerTestAccess::setContentMoveWritingDrive (m.getProductManager(), "/media/d2");
    m.taskState (PM::Task::moveContent, PM::State::writing, 1.0f);
    pumpPending();
    EXPECT_EQ (m.getDialogQueue().currentRequest()->text,
               "Every file is copied. Writing them to the drive at /media/d2, please wait a moment.\n\n\n");
    saveDialogScreenshot (m, "dialog-move-writing");

    m.taskState (PM::Task::moveContent, PM::State::finished, 1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogShown (m); }));
    EXPECT_TRUE (halvane::test::findChildren<juce::ProgressBar> (m.getDialogComponent()).isEmpty());
}

//==============================================================================
// The family view of the demo account as a musician sees it, with downloads
// running against the stand-in.
namespace
{
    class FamilyViewEndToEnd : public CatalogueArrivalTest
    {
    protected:
        int familyIndex (MainComponent& m, const juce::String& family)
        {
            const auto& families = m.getProductManager().getFamilies();
            for (size_t i = 0; i < families.size(); ++i)
                if (families[i] == family)
                    return (int) i;
            return -1;
        }

        GUI_ProductCard* card (GUI_ContentArea& area, int id)
        {
            return halvane::test::findChild<GUI_ProductCard> (area, [id] (GUI_ProductCard& c) { return c.getProductId() == id; });
        }

        /** Every card on screen shows its artwork and a known state. */
        bool cardsSettled (MainComponent& m, GUI_ContentArea& area)
        {
            auto& pm = m.getProductManager();
            const auto cards = area.getShownCards();
            if (cards.isEmpty())
                return false;
            for (auto* c : cards)
            {
                const auto bounds = area.getLocalArea (c, c->getLocalBounds());
                if (bounds.getY() >= area.getHeight() || ! pm.hasProduct (c->getProductId()))
                    continue;
                const auto& p = pm.getProduct (c->getProductId());
                if (! p.iconsLoaded || p.status == product::Status::unknown)
                    return false;
            }
            return true;
        }

        /** Every card's fades have come to rest (rings fully in or out). */
        bool fadesResting (GUI_ContentArea& area)
        {
            for (auto* c : area.getShownCards())
                if (! c->getProgressFade().isResting() || ! c->getHoverFade().isResting())
                    return false;
            return true;
        }

        bool waitForStatus (ProductManager& pm, int id, product::Status status)
        {
            return pumpUntil ([&] { return pm.getProduct (id).status == status && pm.getProduct (id).isIdle(); }, 60000);
        }
    };
}

TEST_F (FamilyViewEndToEnd, ALibraryDriveThatGoesMidDownloadIsSaidToBeGoneEverywhere)
{
    constexpr int deepSpace = 300101, cinematic = 300105;
    auto& m = loaded();
    auto& pm = m.getProductManager();
    m.setSize (1113, 900);
    ASSERT_TRUE (halvane::test::showOnDesktop (m, 0, 0));
    ASSERT_TRUE (pumpUntil ([&] { return pm.getProduct (deepSpace).status == product::Status::notInstalled
                                         && pm.getProduct (cinematic).status == product::Status::notInstalled
                                         && ! dialogShown (m); }, 60000));
    const auto library = juce::File (ProductManager::getLibraryFolder ("VARNEL"));
    ASSERT_TRUE (library.isAChildOf (drive)) << library.getFullPathName();

    // Two downloads of the family, the first under way, when the drive (a
    // listed drive root here) goes.
    server->addRule (R"({"path":"/dl/*","rateBps":200000})");
    m.getController().download (deepSpace);
    m.getController().download (cinematic);
    ASSERT_TRUE (pumpUntil ([&] { return pm.getProduct (deepSpace).progress > 0.0001; }, 30000));
    // All at once, as an unmount takes it: a removal file by file would let
    // a write fail on a folder gone while the drive's root still stands.
    const auto away = juce::File (juce::String (sandbox())).getChildFile ("drive taken away");
    ASSERT_TRUE (drive.moveFileTo (away));
    ASSERT_TRUE (away.deleteRecursively());

    ASSERT_TRUE (waitForDialog ("Error", 30000));
    const auto text = m.getDialogQueue().currentRequest()->text;
    EXPECT_TRUE (text.startsWith ("The drive of VARNEL library is no longer available: " + drive.getFullPathName() + "\n\n")) << text;
    EXPECT_FALSE (text.contains ("write access")) << text;
    saveDialogScreenshot (m, "drive-gone");

    // The family's queue has stopped: nothing is left of either download,
    // and no second message comes for the one behind.
    ASSERT_TRUE (pumpUntil ([&] { return pm.getQueueSize() == 0; }, 30000));
    halvane::test::pumpUntilIdle();
    EXPECT_EQ (m.getDialogQueue().size(), 1);
    EXPECT_NE (pm.getProduct (deepSpace).status, product::Status::installed);
    EXPECT_FALSE (drive.exists()) << "nothing was written where the drive was";

    // The settings page says the same of the family's library.
    click ("OK");
    m.selectFamily (MainComponent::settingsFamilyIndex);
    ASSERT_TRUE (pumpUntil ([&] { return m.getSettingsFrame().isVisible(); }));
    GUI_SettingsFamilies::GUI_Family* row = nullptr;
    ASSERT_TRUE (pumpUntil ([&]
    {
        row = halvane::test::findChild<GUI_SettingsFamilies::GUI_Family> (m.getSettingsFrame(), [] (GUI_SettingsFamilies::GUI_Family& r)
        {
            return r.family == "VARNEL";
        });
        return row != nullptr;
    }));
    row->refresh();
    EXPECT_EQ (row->pathLabel.getText(), "The drive of VARNEL library is no longer available: " + drive.getFullPathName());
    pumpPending();
    saveScreenshot (m, "settings-drive-gone");
}

// A library whose drive went while the program was closed: the drive is a
// listed drive root removed between two starts, and the library lies below
// it, or is a link in the usual place that leads onto it (a library moved to
// another disk and linked back), also one set only after the drive went (as
// the "Setup" question's Reset sets the usual place), or is the drive's root
// itself, whose unmount leaves an empty folder of the disk beneath. The next
// start says that the drive went, in the "Setup" question, on the cards and
// in the settings, and makes nothing where it was (the flagship's factory
// clean-up included). A Reset that puts the library on another drive says,
// in the log and a note, which folder on the drive that went keeps files
// no setting names; or, while a move of that library waits for the drive,
// that the files the library lacks come back from there with the drive
// (the start that finishes the move brings them: DriveMoveTest).
namespace
{
    struct GoneLibrary
    {
        const char* name;
        const char* family;
        int productId;
        bool throughLink;
        bool neverSeen = false;   // the link is the library only from the second start on
        bool isTheDrive = false;  // the library folder is the drive's root
        bool reset = false;       // " Reset " in the "Setup" question puts the library at its usual place (the same link, or one on the other drive)
        bool retry = false;       // the card's RETRY is clicked, twice, while the drive is still gone
        bool moveWaits = false;   // a move of the library off the drive, killed while copying, waits for it
    };

    void PrintTo (const GoneLibrary& library, std::ostream* os)   { *os << library.name; }

    class DriveGoneBeforeTheStart : public FamilyViewEndToEnd, public ::testing::WithParamInterface<GoneLibrary> {};
}

TEST_P (DriveGoneBeforeTheStart, IsToldAsTheDriveGoneAndNothingIsMadeThere)
{
    const juce::String family = GetParam().family;
    const int productId = GetParam().productId;
    const bool throughLink = GetParam().throughLink;
    const bool pictures = juce::String (GetParam().name) == "BelowItsRoot";
    const auto usb = juce::File (juce::String (sandbox())).getChildFile ("usb");
    ASSERT_TRUE (usb.createDirectory());
    ::setenv ("HALVANE_DRIVES", (drive.getFullPathName() + ":" + usb.getFullPathName()).toRawUTF8(), 1);

    const bool isTheDrive = GetParam().isTheDrive, neverSeen = GetParam().neverSeen;
    const auto onDrive = isTheDrive ? usb : usb.getChildFile ("Tamsor/" + family + " library");
    auto library = onDrive;
    if (throughLink)
    {
        library = drive.getChildFile ("Tamsor/" + family + " library");
        ASSERT_TRUE (onDrive.createDirectory());
        ASSERT_TRUE (library.getParentDirectory().createDirectory());
        ASSERT_TRUE (onDrive.createSymbolicLink (library, false));
    }
    // The other families' libraries stay on the first drive.
    for (const juce::String name : { "MESKAR", "Orbis", "Tallow", "VARNEL" })
    {
        Tamsor::JsonFile familySettings (ProductManager::getFamilySettingsFile (name));
        familySettings.set ("/library_folder", name == family ? (neverSeen ? onDrive : library).getFullPathName()
                                                              : drive.getChildFile ("Tamsor/" + name + " library").getFullPathName());
        ASSERT_TRUE (familySettings.save());
    }

    // A start with the drive there: the library is there, its products' states known.
    {
        auto& first = signedInAndSettled();
        auto& pm = first.getProductManager();
        ASSERT_TRUE (pumpUntil ([&] { return ! pm.isStatusPending (productId); }, 60000));
        ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
        ASSERT_TRUE (onDrive.isDirectory());
        ASSERT_EQ (pm.getProduct (productId).status, product::Status::notInstalled);
    }
    main.reset();
    pumpPending();

    // A move of the library to the first drive, killed while it copied: its
    // record waits for the drive that goes now.
    if (GetParam().moveWaits)
    {
        const auto copy = drive.getChildFile ("Tamsor/" + family + " library (copy)");
        ASSERT_TRUE (copy.createDirectory());
        product::ContentMoveJournal journal;
        ASSERT_TRUE (journal.begin (family, library, copy, {}, platform::markDriveOf (library), platform::markDriveOf (copy)));
    }

    if (isTheDrive || neverSeen)
    {
        // The drive's place now holds an empty folder, of the disk beneath.
        for (const auto& f : usb.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            ASSERT_TRUE (f.deleteRecursively());
        Tamsor::JsonFile familySettings (ProductManager::getFamilySettingsFile (family));
        if (isTheDrive)
        {
            // No longer mounted, and the folder there is on the disk's own
            // device and file system, not on the drive's.
            ::setenv ("HALVANE_DRIVES", drive.getFullPathName().toRawUTF8(), 1);
            const auto device = familySettings.get ("/library_drive/device", (juce::int64) 0);
            ASSERT_NE (device, 0);
            familySettings.set ("/library_drive/device", device + 1);
            for (const auto* identity : { "/library_drive/uuid", "/library_drive/file_system_id" })
                if (const auto text = familySettings.get<juce::String> (identity, ""); text.isNotEmpty())
                    familySettings.set (identity, juce::String ("0000000000000000") + text);
        }
        if (neverSeen)
            familySettings.set ("/library_folder", library.getFullPathName());
        ASSERT_TRUE (familySettings.save());
    }
    else
    {
        ASSERT_TRUE (usb.deleteRecursively());
    }
    halvane::test::LogCapture log;
    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    ASSERT_TRUE (halvane::test::showOnDesktop (m, 0, 0));
    auto& pm = m.getProductManager();
    const auto gone = "The drive of " + family + " library is no longer available: " + usb.getFullPathName();

    ASSERT_TRUE (waitForDialog ("Setup"));
    EXPECT_EQ (m.getDialogQueue().currentRequest()->text,
               "Content drive not available. Please reconnect external drive and restart or reset to default location?"
               "\n\nNot found:\n" + family + ": " + library.getFullPathName() + " (the drive at " + usb.getFullPathName()
                   + " is no longer available)");
    if (pictures)
        saveDialogScreenshot (m, "dialog-content-drive-gone");

    // The cards: no state, and why.
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded() && ! pm.isStatusPending (productId); }, 60000));
    EXPECT_EQ (pm.getProduct (productId).status, product::Status::unknown);
    EXPECT_EQ (pm.getProduct (productId).statusProblem, gone);
    const auto index = familyIndex (m, family);
    ASSERT_GE (index, 0);
    m.selectFamily (index);
    GUI_ProductCard* productCard = nullptr;
    ASSERT_TRUE (pumpUntil ([&] { return (productCard = card (*m.getContentAreas()[index], productId)) != nullptr; }));
    EXPECT_TRUE (productCard->getTooltip().contains (gone)) << productCard->getTooltip();

    // " Quit " is the user's; here the window stays, and the settings say
    // the same of the family's library. " Reset " puts the library where
    // it was, and what it asks of the family's products (a thorough check)
    // cannot be done: said once, of the drive, with the way on.
    const bool resetElsewhere = GetParam().reset && ! throughLink;
    if (resetElsewhere)
    {
        // The library's folder on the drive that went keeps its files,
        // named by no setting from now on: the log and a note say so.
        click ("Reset");
        ASSERT_TRUE (waitForDialog (ProductManager::contentMoveNoteTitle, 60000));
        const auto text = m.getDialogQueue().currentRequest()->text;
        const bool comesBack = GetParam().moveWaits;
        EXPECT_TRUE (text.startsWith ("The " + family + " library is now in " + ProductManager::getLibraryFolder (family) + ". The drive at "
                                      + usb.getFullPathName() + " is not connected, and this folder holds files that no setting names now"
                                      + (comesBack ? ":\n" : "; they stay where they are:\n") + library.getFullPathName() + "\n")) << text;
        EXPECT_TRUE (text.endsWith (comesBack ? "A move of the " + family + " library that did not end waits for that drive: the next start "
                                                "of Halvane with the drive connected brings the files that the library lacks from there into "
                                                + ProductManager::getLibraryFolder (family) + ", and removes there what the library then holds "
                                                  "the same. Anything else stays there, and Halvane says so then."
                                              : juce::String ("Connect the drive to copy what you need from it."))) << text;
        EXPECT_EQ (log.lines ("The " + family + " library's folder is ").size(), 1) << log.lines().joinIntoString ("\n");
        saveDialogScreenshot (m, comesBack ? "dialog-reset-while-a-move-waits-for-the-drive" : "dialog-reset-leaves-a-library-on-a-gone-drive");
        click ("OK");
        ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
        halvane::test::pumpUntilIdle();
    }
    else if (GetParam().reset)
    {
        click ("Reset");
        ASSERT_TRUE (waitForDialog ("Error", 60000));
        const auto text = m.getDialogQueue().currentRequest()->text;
        EXPECT_TRUE (text.contains (": " + gone + ".\n\nConnect the drive again, then choose \"Try again\" on ")) << text;
        EXPECT_TRUE (text.endsWith (", or choose another library folder for " + family + " in Settings.")) << text;
        EXPECT_FALSE (text.contains ("server")) << text;
        if (text.contains ("products were left as they are"))
            saveDialogScreenshot (m, "dialog-states-kept-by-a-gone-drive");
        click ("OK");
        ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
        halvane::test::pumpUntilIdle();
        EXPECT_FALSE (dialogShown (m)) << dialogTitle (m) << ": "
                                       << (dialogShown (m) ? m.getDialogQueue().currentRequest()->text : juce::String());
    }
    else
    {
        click ("Quit");
    }
    if (GetParam().retry)
    {
        // RETRY on the card, as a user clicks it, while the drive is still
        // gone: each click is told why it could not be done, and the way on.
        for (int attempt = 1; attempt <= 2; ++attempt)
        {
            SCOPED_TRACE (attempt);
            ASSERT_TRUE (pumpUntil ([&]
            {
                productCard = card (*m.getContentAreas()[index], productId);
                return productCard != nullptr && pm.offersStateRetry (productId) && productCard->getButtonText().endsWith (" retry");
            }, 60000));
            halvane::test::click (*productCard, juce::Point<int> (productCard->getWidth() / 2, productCard->getHeight() - 20));
            ASSERT_TRUE (waitForDialog ("Error", 60000));
            const auto text = m.getDialogQueue().currentRequest()->text;
            EXPECT_TRUE (text.endsWith (": " + gone + ".\n\nConnect the drive again, then choose \"Try again\" on that product,"
                                        " or choose another library folder for " + family + " in Settings."))
                << text;
            EXPECT_EQ (m.getDialogQueue().size(), 1);
            if (attempt == 1)
                saveDialogScreenshot (m, "dialog-retry-while-the-drive-is-gone");
            click ("OK");
            ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
            halvane::test::pumpUntilIdle();
            EXPECT_FALSE (dialogShown (m)) << dialogTitle (m);
            EXPECT_EQ (pm.getProduct (productId).status, product::Status::unknown);
        }
    }
    if (pictures)
    {
        auto& area = *m.getContentAreas()[index];
        ASSERT_TRUE (pumpUntil ([&]
        {
            const auto cards = area.getShownCards();
            return ! cards.isEmpty() && std::all_of (cards.begin(), cards.end(), [&] (GUI_ProductCard* c)
            {
                return area.getLocalArea (c, c->getLocalBounds()).getY() >= area.getHeight()
                    || pm.getProduct (c->getProductId()).iconsLoaded;
            });
        }));
        pumpPending();
        saveScreenshot (m, "family-drive-gone-at-start");
    }
    m.selectFamily (MainComponent::settingsFamilyIndex);
    GUI_SettingsFamilies::GUI_Family* row = nullptr;
    ASSERT_TRUE (pumpUntil ([&]
    {
        row = halvane::test::findChild<GUI_SettingsFamilies::GUI_Family> (m.getSettingsFrame(), [&] (GUI_SettingsFamilies::GUI_Family& r)
        {
            return r.family == family;
        });
        return row != nullptr;
    }));
    if (resetElsewhere)
    {
        EXPECT_EQ (row->pathLabel.getText(), GetParam().moveWaits ? ProductManager::contentMoveWaitText (family, usb.getFullPathName())
                                                                  : ProductManager::getLibraryFolder (family) + "/");
    }
    else
    {
        EXPECT_EQ (row->pathLabel.getText(), gone);
    }
    if (pictures)
    {
        pumpPending();
        saveScreenshot (m, "settings-drive-gone-at-start");
    }

    // Another family's library set meanwhile gets its folders, and the
    // gone drive none.
    const juce::String other = family == "MESKAR" ? "Orbis" : "MESKAR";
    m.getController().setFamilyLibraryFolder (other, drive.getChildFile ("Tamsor/Elsewhere").getFullPathName());
    EXPECT_TRUE (drive.getChildFile ("Tamsor/Elsewhere").isDirectory());

    // Nothing was made where the drive was, and nothing was said of a
    // missing folder or of rights.
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
    if (isTheDrive || neverSeen)
        EXPECT_TRUE (usb.isDirectory() && usb.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0);
    else
        EXPECT_FALSE (usb.exists());
    EXPECT_EQ (library.isSymbolicLink(), throughLink);
    for (const auto& line : log.lines())
    {
        EXPECT_FALSE (line.startsWith ("Content folder ") && ! line.startsWith ("Content folder of " + family + " reset to ")) << line;
        EXPECT_FALSE (line.contains ("Write failed") || line.contains ("write access") || line.contains ("folder not found")) << line;
    }
    EXPECT_FALSE (dialogShown (m)) << dialogTitle (m);
}

INSTANTIATE_TEST_SUITE_P (Libraries, DriveGoneBeforeTheStart,
                          ::testing::Values (GoneLibrary { "BelowItsRoot", "MESKAR", 310001, false },
                                             GoneLibrary { "ThroughALink", "MESKAR", 310001, true },
                                             GoneLibrary { "ThroughALinkAndReset", "MESKAR", 310001, true, false, false, true },
                                             GoneLibrary { "BelowItsRootAndReset", "MESKAR", 310001, false, false, false, true },
                                             GoneLibrary { "BelowItsRootResetWhileAMoveWaits", "MESKAR", 310001, false, false, false, true,
                                                           false, true },
                                             GoneLibrary { "ThroughALinkRetryWhileTheDriveIsGone", "MESKAR", 310001, true, false, false, false, true },
                                             GoneLibrary { "ThroughALinkToNowhereNeverSeen", "MESKAR", 310001, true, true },
                                             GoneLibrary { "TheLibraryIsTheDrive", "MESKAR", 310001, false, false, true },
                                             GoneLibrary { "FlagshipBelowItsRoot", "VARNEL", 300101, false }),
                          [] (const ::testing::TestParamInfo<GoneLibrary>& info) { return std::string (info.param.name); });

TEST_F (FamilyViewEndToEnd, CardsDownloadsFilterQueueAndInstallAll)
{
    constexpr int deepSpace = 300101, analogDreams = 300102, neonNights = 300103, tranceGate = 300104,
                  cinematic = 300105, varnel = 251439;

    auto& m = loaded();
    auto& pm = m.getProductManager();
    m.setSize (1113, 1000);
    ASSERT_TRUE (halvane::test::showOnDesktop (m, 0, 0));
    const int index = familyIndex (m, "VARNEL");
    ASSERT_GE (index, 0);
    m.getSidebar().selectFamily (index);
    auto& area = *m.getContentAreas()[index];
    ASSERT_TRUE (area.isVisible());
    ASSERT_TRUE (pumpUntil ([&] { return cardsSettled (m, area); }, 60000));

    // One installed, one outdated (a file of it damaged), one downloading
    // (the server holds its files back) and one queued behind it.
    m.getController().download (neonNights);
    m.getController().download (tranceGate);
    ASSERT_TRUE (waitForStatus (pm, neonNights, product::Status::installed));
    ASSERT_TRUE (waitForStatus (pm, tranceGate, product::Status::installed));
    const auto library = juce::File (ProductManager::getLibraryFolder ("VARNEL"));
    auto samples = library.getChildFile ("Samples/Trance Gate Essentials").findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (samples.isEmpty());
    ASSERT_TRUE (samples[0].replaceWithText ("damaged"));
    pm.verify (tranceGate, false, false);
    ASSERT_TRUE (waitForStatus (pm, tranceGate, product::Status::outdated));

    server->addRule (R"({"path":"/dl/*","rateBps":1000000})");
    m.getController().download (deepSpace);
    m.getController().download (cinematic);
    auto& formatter = m.getProgressFormatter();
    ASSERT_TRUE (pumpUntil ([&] { return pm.getProduct (deepSpace).queueState == product::QueueState::downloading
                                         && pm.getProduct (cinematic).queueState == product::QueueState::queued
                                         && pm.getProduct (deepSpace).progress > 0.001
                                         && formatter.speedText.isNotEmpty() && formatter.speedText != "-"
                                         && formatter.remainingText.isNotEmpty() && formatter.remainingText != "..."; }, 30000));
    ASSERT_TRUE (pumpUntil ([&] { return fadesResting (area); }));
    pumpPending();
    auto image = saveScreenshot (m, "family-view");
    for (int id : { deepSpace, analogDreams, neonNights, tranceGate, cinematic })
        EXPECT_NE (card (area, id), nullptr) << id;
    EXPECT_EQ (pm.getProduct (analogDreams).status, product::Status::notInstalled);
    // A name too long for one line wraps between its words (the catalogue
    // joins them with no-break spaces) instead of being cut off.
    const auto secondLine = [&] (int id)
    {
        const auto origin = m.getLocalPoint (card (area, id), juce::Point<int>());
        return juce::Rectangle<int> (origin.x + 15, origin.y + GUI_ProductCard::cardWidth + 28, GUI_ProductCard::cardWidth - 30, 14);
    };
    EXPECT_TRUE (areaHasColour (image, secondLine (cinematic), juce::Colour (0xff94aac2), 30));
    EXPECT_FALSE (areaHasColour (image, secondLine (deepSpace), juce::Colour (0xff94aac2), 30));
    // The sidebar column and the content keep their colours around the grid.
    EXPECT_EQ (image.getPixelAt (20, 600), juce::Colour (0xff13161b));

    // Filtered to what is installed, then searched.
    auto* header = halvane::test::findChild<GUI_ExpHeader> (area);
    ASSERT_NE (header, nullptr);
    ASSERT_TRUE (header->applyFilterMenuResult (1 + product::filterInstalled));
    EXPECT_EQ (area.getExpIds(), juce::Array<int> ({ neonNights, tranceGate }));
    header->getSearchBox().getEditor().setText ("neon", true);
    pumpPending();
    EXPECT_EQ (area.getExpIds(), juce::Array<int> ({ neonNights }));
    saveScreenshot (m, "family-view-filtered");
    header->getSearchBox().getEditor().setText ({}, true);
    header->applyFilterMenuResult (1 + product::filterAll);

    // The queue: its header line and the two cards in queue order.
    m.getSidebar().selectFamily (MainComponent::queueFamilyIndex);
    auto* queue = m.getQueueArea();
    ASSERT_TRUE (queue->isVisible());
    EXPECT_EQ (queue->getExpIds(), juce::Array<int> ({ deepSpace, cinematic }));
    ASSERT_TRUE (pumpUntil ([&] { return m.getProgressFormatter().totalText.isNotEmpty(); }));
    saveScreenshot (m, "queue-downloading");

    // The plug-in's install asks about its expansions first.
    m.getSidebar().selectFamily (index);
    m.getController().download (varnel);
    ASSERT_TRUE (waitForDialog ("Install All?"));
    EXPECT_TRUE (m.getDialogQueue().currentRequest()->text.contains ("Do you want to install all expansions for *Varnel*?"));
    saveDialogScreenshot (m, "dialog-install-all");
    click ("Install required");

    // Everything stopped: the queue is empty and says so.
    pm.cancelAll (false);
    ASSERT_TRUE (pumpUntil ([&] { return pm.getQueueSize() == 0; }));
    m.getSidebar().selectFamily (MainComponent::queueFamilyIndex);
    ASSERT_TRUE (pumpUntil ([&] { return m.getQueueArea()->getExpIds().isEmpty() && m.getQueueArea()->getMainIds().isEmpty(); }));
    pumpPending();
    saveScreenshot (m, "queue-empty");
}
