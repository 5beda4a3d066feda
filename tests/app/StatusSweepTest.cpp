// Every owned product gets its state after a catalogue load whether or not a
// view ever shows it, and what acts on several products waits for those
// states instead of leaving products out: against the stand-in server, with
// the main component.

#include "ShellTestSupport.h"

#include "views/GUI_ExpHeader.h"
#include "views/GUI_ProductCard.h"

using namespace shelltest;
using halvane::test::pumpUntil;

namespace
{
    constexpr int alphaOne = 700001;
    constexpr int zetaFirst = 710001;

    juce::var entry (int id, const juce::String& family, const juce::String& category, const juce::String& name)
    {
        auto* p = new juce::DynamicObject();
        p->setProperty ("PRODUCT_ID", juce::String (id));
        p->setProperty ("FAMILY", family);
        p->setProperty ("CATEGORY", category);
        p->setProperty ("DISPLAY_NAME", name);
        p->setProperty ("VERSION", "1.0.0");
        p->setProperty ("LOGO", "/artwork/" + juce::String (id) + "/1_p" + juce::String (id) + "_1700000000.png");
        p->setProperty ("LAST_MODIFICATION", "2024-06-01 12:00:00");
        p->setProperty ("PAYMENT_DATE", "2023-01-01");
        return juce::var (p);
    }

    /** Two families: "Alpha" (one expansion), shown first, and "Zeta" with
        zetaCount expansions, which no test opens. */
    std::string catalogue (int zetaCount)
    {
        auto* root = new juce::DynamicObject();
        auto* names = new juce::DynamicObject();
        auto* categories = new juce::DynamicObject();
        auto* data = new juce::DynamicObject();

        const auto family = [&] (const char* key, const char* name, juce::Array<juce::var> exps)
        {
            names->setProperty (key, name);
            categories->setProperty (key, juce::Array<juce::var> { "exp" });
            auto* byCategory = new juce::DynamicObject();
            byCategory->setProperty ("exp", exps);
            data->setProperty (key, juce::var (byCategory));
        };

        family ("1", "Alpha", { entry (alphaOne, "Alpha", "exp", "Alpha_One") });
        juce::Array<juce::var> zeta;
        for (int i = 0; i < zetaCount; ++i)
            zeta.add (entry (zetaFirst + i, "Zeta", "exp", "Zeta_Pack_" + juce::String (i + 1)));
        family ("2", "Zeta", zeta);

        root->setProperty ("families", juce::Array<juce::var> { "1", "2" });
        root->setProperty ("familyNames", juce::var (names));
        root->setProperty ("categories", juce::var (categories));
        root->setProperty ("data", juce::var (data));
        return juce::JSON::toString (juce::var (root), true).toStdString();
    }

    class StatusSweepTest : public MainComponentFixture
    {
    protected:
        void SetUp() override
        {
            MainComponentFixture::SetUp();
            const auto drive = juce::File (juce::String (sandbox())).getChildFile ("drive");
            drive.createDirectory();
            ::setenv ("HALVANE_DRIVES", drive.getFullPathName().toRawUTF8(), 1);
        }

        MainComponent& loaded (bool autoUpdate)
        {
            settings->set ("/autoupdate", autoUpdate);
            auto& m = signedIn ("demo@halvane.test", "halvane-demo");
            EXPECT_TRUE (pumpUntil ([&] { return m.getProductManager().isCatalogueLoaded() && ! m.getContentAreas().isEmpty(); }));
            return m;
        }

        GUI_ContentArea* area (MainComponent& m, const juce::String& family)
        {
            for (auto* a : m.getContentAreas())
                if (a->getFamily() == family)
                    return a;
            return nullptr;
        }

        bool waitForStatus (ProductManager& pm, int id, product::Status status, int timeoutMs = 60000)
        {
            return pumpUntil ([&] { return pm.hasProduct (id) && pm.getProduct (id).status == status
                                           && pm.getProduct (id).isIdle(); }, timeoutMs);
        }

        int artworkRequestsOf (int firstId, int count)
        {
            int requests = 0;
            const auto counters = server->counters();
            if (auto* paths = counters["paths"].getDynamicObject())
                for (const auto& p : paths->getProperties())
                    for (int id = firstId; id < firstId + count; ++id)
                        if (p.name.toString().startsWith ("/artwork/" + juce::String (id) + "/"))
                            requests += (int) p.value["requests"];
            return requests;
        }

        /** A Zeta product installed by a first run of the program, then one of
            its files damaged while the program was closed. */
        void installThenDamage (int zetaCount, int id)
        {
            server->control ("PUT", "/catalogue/demo@halvane.test", catalogue (zetaCount));
            auto& m = loaded (false);
            auto& pm = m.getProductManager();
            ASSERT_TRUE (pumpUntil ([&] { return ! m.getStatusSweep().isRunning(); }));
            pm.download (id, false);
            ASSERT_TRUE (waitForStatus (pm, id, product::Status::installed));
            const auto file = juce::File (pm.expandPlaceholders (juce::String::fromUTF8 (pm.getProduct (id).files.front().name.c_str())));
            window.reset();
            main.reset();
            halvane::test::pumpPending();
            ASSERT_TRUE (file.existsAsFile());
            ASSERT_TRUE (file.appendText ("damaged"));
        }
    };
}

TEST_F (StatusSweepTest, InstallAllInAFamilyNeverOpenedInstallsEveryProduct)
{
    constexpr int zetaCount = 24;
    server->control ("PUT", "/catalogue/demo@halvane.test", catalogue (zetaCount));
    // The file lists come slowly: the command is given while the states are
    // still being found out.
    server->addRule (R"({"path":"/products/list/*","delayMs":700})");

    auto& m = loaded (false);
    auto& pm = m.getProductManager();
    auto* zeta = area (m, "Zeta");
    ASSERT_NE (zeta, nullptr);
    EXPECT_FALSE (zeta->isVisible());
    ASSERT_TRUE (m.getStatusSweep().isRunning());
    EXPECT_EQ (pm.getProduct (zetaFirst).status, product::Status::unknown);

    // A family nobody opened builds its lists (not its cards) shortly after
    // the catalogue arrived.
    ASSERT_TRUE (pumpUntil ([&] { return zeta->isBuilt(); }));
    EXPECT_TRUE (zeta->getShownCards().isEmpty());
    auto* header = dynamic_cast<GUI_ExpHeader*> (zeta->getHeader());
    ASSERT_NE (header, nullptr);
    header->runBatch (viewRules::BatchCommand::installAll);

    for (int i = 0; i < zetaCount; ++i)
        EXPECT_TRUE (waitForStatus (pm, zetaFirst + i, product::Status::installed, 120000)) << zetaFirst + i;

    // Every state came without a view: the hidden family's artwork was never asked for.
    EXPECT_EQ (artworkRequestsOf (zetaFirst, zetaCount), 0);
    EXPECT_FALSE (zeta->isVisible());
}

TEST_F (StatusSweepTest, UpdateDotLightsForAFamilyNeverOpened)
{
    constexpr int damaged = zetaFirst + 1;
    ASSERT_NO_FATAL_FAILURE (installThenDamage (3, damaged));

    auto& m = loaded (false);
    auto& pm = m.getProductManager();
    ASSERT_TRUE (waitForStatus (pm, damaged, product::Status::outdated));
    EXPECT_FALSE (pm.getProduct (damaged).iconRequested) << "no view asked for it";
    EXPECT_FALSE (area (m, "Zeta")->isVisible());

    auto& sidebar = m.getSidebar();
    ASSERT_TRUE (pumpUntil ([&] { return sidebar.getNumFamilyButtons() == 2 && sidebar.getFamilyButton (1)->hasUpdates; }));
    EXPECT_FALSE (sidebar.getFamilyButton (0)->hasUpdates);
}

TEST_F (StatusSweepTest, AutomaticUpdatesReachAProductNoViewAskedFor)
{
    constexpr int damaged = zetaFirst + 2;
    ASSERT_NO_FATAL_FAILURE (installThenDamage (3, damaged));

    auto& m = loaded (true);
    auto& pm = m.getProductManager();
    ASSERT_TRUE (pumpUntil ([&] { return loggedLine ("Auto updating: Zeta"); }, 60000));
    ASSERT_TRUE (waitForStatus (pm, damaged, product::Status::installed));
    EXPECT_FALSE (pm.getProduct (damaged).iconRequested) << "no view asked for it";
}

TEST_F (StatusSweepTest, InstallRequiredOnTheFlagshipInstallsItsSecondMainProduct)
{
    constexpr int varnel = 251439, factoryLibrary = 230447;
    auto& m = loaded (false);
    auto& pm = m.getProductManager();
    ASSERT_TRUE (pumpUntil ([&] { return ! m.getStatusSweep().isRunning(); }, 60000));
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogShown (m); }));
    EXPECT_EQ (pm.getProduct (factoryLibrary).status, product::Status::notInstalled);

    m.getController().download (varnel);
    ASSERT_TRUE (waitForDialog ("Install All?"));
    click ("Install required");

    EXPECT_TRUE (waitForStatus (pm, varnel, product::Status::installed, 120000));
    EXPECT_TRUE (waitForStatus (pm, factoryLibrary, product::Status::installed, 120000));
}

TEST_F (StatusSweepTest, EveryProductsStateAndListReachTheListenersFromServerAndCache)
{
    constexpr int zetaCount = 150;
    server->control ("PUT", "/catalogue/demo@halvane.test", catalogue (zetaCount));
    settings->set ("/autoupdate", false);

    struct Recorder : ProductManager::Listener
    {
        std::set<int> states, lists;
        void stateUpdate (int id) override       { states.insert (id); }
        void fileListUpdated (int id) override   { lists.insert (id); }
    } recorder;

    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    auto& pm = m.getProductManager();
    pm.addListener (&recorder);

    const auto expectEveryState = [&] (const char* when)
    {
        ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded() && ! m.getStatusSweep().isRunning(); }, 120000)) << when;
        EXPECT_EQ (m.getStatusSweep().getNumFailed(), 0) << when;
        for (const auto id : { alphaOne, zetaFirst, zetaFirst + zetaCount / 2, zetaFirst + zetaCount - 1 })
            EXPECT_FALSE (pm.getProduct (id).files.empty()) << when << " " << id;
        for (int id = zetaFirst; id < zetaFirst + zetaCount; ++id)
        {
            EXPECT_EQ (pm.getProduct (id).status, product::Status::notInstalled) << when << " " << id;
            EXPECT_EQ (recorder.states.count (id), 1u) << when << " " << id;
            EXPECT_EQ (recorder.lists.count (id), 1u) << when << " " << id;
        }
    };

    expectEveryState ("from the server");
    const auto listRequests = [&]
    {
        int n = 0;
        const auto counters = server->counters();
        if (auto* paths = counters["paths"].getDynamicObject())
            for (const auto& p : paths->getProperties())
                if (p.name.toString().startsWith ("/products/list/"))
                    n += (int) p.value["requests"];
        return n;
    };
    const int fetched = listRequests();
    EXPECT_GE (fetched, zetaCount + 1);

    // A reload: the same, from the cached lists alone.
    recorder.states.clear();
    recorder.lists.clear();
    pm.reset();
    pm.refreshProducts();
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded(); }));
    expectEveryState ("from the cache");
    EXPECT_EQ (listRequests(), fetched);
    pm.removeListener (&recorder);
}

TEST_F (StatusSweepTest, ADownloadTheUserAsksForOvertakesTheSweep)
{
    constexpr int zetaCount = 300;
    constexpr int last = zetaFirst + zetaCount - 1;
    server->control ("PUT", "/catalogue/demo@halvane.test", catalogue (zetaCount));
    // Every list takes its time: the sweep needs many rounds of requests.
    server->addRule (R"({"path":"/products/list/*","delayMs":700})");

    auto& m = loaded (false);
    auto& pm = m.getProductManager();
    auto& sweep = m.getStatusSweep();
    ASSERT_TRUE (sweep.isRunning());

    // The last product of the sweep's order, asked for at once.
    pm.download (last, false);
    ASSERT_TRUE (waitForStatus (pm, last, product::Status::installed, 120000));
    EXPECT_TRUE (sweep.isRunning()) << sweep.getNumSettled() << " of " << sweep.getNumProducts() << " settled";
    EXPECT_LT (sweep.getNumSettled(), sweep.getNumProducts() / 2);

    ASSERT_TRUE (pumpUntil ([&] { return ! sweep.isRunning(); }, 180000));
    EXPECT_EQ (sweep.getNumFailed(), 0);
}
