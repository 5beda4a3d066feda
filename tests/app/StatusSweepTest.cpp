// Every owned product gets its state after a catalogue load whether or not a
// view ever shows it, and what acts on several products waits for those
// states instead of leaving products out: against the stand-in server, with
// the main component.

#include "ShellTestSupport.h"

#include "views/GUI_ExpHeader.h"
#include "views/GUI_ProductCard.h"
#include "ProductsTestSupport.h"

#include <optional>

using namespace shelltest;
using halvane::test::pumpUntil;

namespace
{
    // alphaOne is the only expansion of family Alpha. Zeta's expansions take consecutive ids from
    // zetaFirst on, so the tests address them as zetaFirst + i.
    constexpr int alphaOne = 700001;
    constexpr int zetaFirst = 710001;

    // Builds one catalogue entry. The id is stored as a string, and the logo path is built from
    // it: id 700001 gives "/artwork/700001/1_p700001_1700000000.png", which artworkRequestsOf
    // matches by its "/artwork/<id>/" prefix.
    juce::var entry (int id, const juce::String& family, const juce::String& category, const juce::String& name)
    {
        // The object becomes owned by the var it is wrapped in on return.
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

    // Id of Zeta's optional main product. It lies outside zetaFirst's range, so the loops over
    // Zeta's expansions never include it.
    constexpr int zetaMain = 709000;

    /** Two families: a first one, shown first ("Alpha" with one expansion,
        or "Beta" with firstMains main products from 690001 on), and "Zeta"
        with zetaCount expansions (and a main product when asked), which no
        test opens. */
    std::string catalogue (int zetaCount, int firstMains = 0, bool withZetaMain = false)
    {
        // The root holds the family order. Three maps are keyed by family key: display names,
        // kinds of product, and data grouped by kind.
        auto* root = new juce::DynamicObject();
        auto* names = new juce::DynamicObject();
        auto* categories = new juce::DynamicObject();
        auto* data = new juce::DynamicObject();

        // Registers one family under key. "main" is added only when mains is non-empty, while
        // "exp" is always added, even with no expansions, as Beta has.
        const auto family = [&] (const char* key, const char* name, juce::Array<juce::var> mains, juce::Array<juce::var> exps)
        {
            names->setProperty (key, name);
            juce::Array<juce::var> kinds;
            auto* byCategory = new juce::DynamicObject();
            if (! mains.isEmpty())
            {
                kinds.add ("main");
                byCategory->setProperty ("main", mains);
            }
            kinds.add ("exp");
            byCategory->setProperty ("exp", exps);
            categories->setProperty (key, kinds);
            data->setProperty (key, juce::var (byCategory));
        };

        // A positive firstMains replaces Alpha with Beta. For example, 6 gives main products
        // 690001 to 690006, named Beta_Main_1 to Beta_Main_6.
        if (firstMains > 0)
        {
            juce::Array<juce::var> mains;
            for (int i = 0; i < firstMains; ++i)
                mains.add (entry (690001 + i, "Beta", "main", "Beta_Main_" + juce::String (i + 1)));
            family ("1", "Beta", mains, {});
        }
        else
        {
            // Alpha has no main products and a single expansion.
            family ("1", "Alpha", {}, { entry (alphaOne, "Alpha", "exp", "Alpha_One") });
        }
        juce::Array<juce::var> zeta;
        for (int i = 0; i < zetaCount; ++i)
            zeta.add (entry (zetaFirst + i, "Zeta", "exp", "Zeta_Pack_" + juce::String (i + 1)));
        juce::Array<juce::var> zetaMains;
        if (withZetaMain)
            zetaMains.add (entry (zetaMain, "Zeta", "main", "Zeta"));
        // Zeta always lies under key "2", with its main product only when withZetaMain is set.
        family ("2", "Zeta", zetaMains, zeta);

        // The order "1", "2" puts the first family ahead, so it is the one shown and Zeta stays
        // hidden.
        root->setProperty ("families", juce::Array<juce::var> { "1", "2" });
        root->setProperty ("familyNames", juce::var (names));
        root->setProperty ("categories", juce::var (categories));
        root->setProperty ("data", juce::var (data));
        // The second argument asks for the JSON on a single line.
        return juce::JSON::toString (juce::var (root), true).toStdString();
    }

    /** The error messages the product manager sends (each one a dialog). */
    struct ErrorRecorder : ProductManager::Listener
    {
        // Registers on construction and unregisters on destruction, so a recorder must be
        // destroyed before its manager.
        explicit ErrorRecorder (ProductManager& m) : manager (m)   { manager.addListener (this); }
        ~ErrorRecorder() override                                   { manager.removeListener (this); }
        // Errors are kept in the order they arrive. The tests count them to prove that exactly one
        // message was sent.
        void error (const juce::String& message) override          { errors.add (message); }

        ProductManager& manager;
        juce::StringArray errors;
    };

    class StatusSweepTest : public MainComponentFixture
    {
    protected:
        void SetUp() override
        {
            MainComponentFixture::SetUp();
            // Every test of this fixture also gets makeDrive after the base setup.
            makeDrive();
        }

        // Sets the automatic update setting before signing in, then waits for the catalogue and at
        // least one content area. It uses EXPECT, so a timeout is reported but the component is
        // still returned.
        MainComponent& loaded (bool autoUpdate)
        {
            settings->set ("/autoupdate", autoUpdate);
            auto& m = signedIn ("demo@halvane.test", "halvane-demo");
            EXPECT_TRUE (pumpUntil ([&] { return m.getProductManager().isCatalogueLoaded() && ! m.getContentAreas().isEmpty(); }));
            return m;
        }

        // Returns the first content area of the named family, or nullptr when there is none.
        GUI_ContentArea* area (MainComponent& m, const juce::String& family)
        {
            for (auto* a : m.getContentAreas())
                if (a->getFamily() == family)
                    return a;
            return nullptr;
        }

        /** The stand-in with small file lists: one preset and one sample a product. */
        void useSmallLists()
        {
            // One preset of 100 bytes and one sample of 200 bytes per product, all with one fixed
            // modification time.
            useLists (R"({"defaults": {"presets": 1, "presetSize": 100, "samples": 1,
                                       "sampleSize": 200, "mtime": "2024-09-01T10:00:00Z"}})");
        }

        /** The stand-in with file lists described by json (tools/product-server/data/filelists.json). */
        void useLists (const juce::String& json)
        {
            // Writes the lists to the sandbox and restarts the server with --filelists pointing at
            // them. The account server variable is set to the new server's base.
            const auto lists = juce::File (juce::String (sandbox())).getChildFile ("small-filelists.json");
            ASSERT_TRUE (lists.replaceWithText (json));
            // The old server is destroyed before the new one is made.
            server.reset();
            halvane::test::ProductServer::Options options;
            options.extraArgs = { "--filelists", lists.getFullPathName().toStdString() };
            options.setEnvironment = true;
            server = std::make_unique<halvane::test::ProductServer> (options);
            ::setenv ("HALVANE_ACCOUNT_SERVER", server->base().c_str(), 1);
        }

        /** The log lines that contain text. */
        static int loggedLines (const juce::String& text)
        {
            // Counts log entries whose message contains text. An entry counts once however often
            // the text appears in it.
            int n = 0;
            for (auto& e : Tamsor::Logging::getInstance()->getEntries())
                n += e.message.contains (text) ? 1 : 0;
            return n;
        }

        // Adds up the request counts of every path the server counted under "/products/list/". It
        // gives 0 when the counters hold no "paths" object.
        int listRequests()
        {
            int n = 0;
            const auto counters = server->counters();
            if (auto* paths = counters["paths"].getDynamicObject())
                for (const auto& p : paths->getProperties())
                    if (p.name.toString().startsWith ("/products/list/"))
                        n += (int) p.value["requests"];
            return n;
        }

        // Holds only when the product exists, has the wanted status and has nothing under way.
        // hasProduct comes first, so getProduct is never asked for an id it lacks.
        bool waitForStatus (ProductManager& pm, int id, product::Status status, int timeoutMs = 60000)
        {
            return pumpUntil ([&] { return pm.hasProduct (id) && pm.getProduct (id).status == status
                                           && pm.getProduct (id).isIdle(); }, timeoutMs);
        }

        // Requests for artwork of ids firstId to firstId + count - 1. The trailing slash in the
        // prefix keeps one id from matching another that begins with the same digits.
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

        /** The card of a product in the family's area, brought on screen. */
        GUI_ProductCard* showCard (MainComponent& m, const juce::String& family, int id)
        {
            // Selects the family's area in the sidebar, then polls until a visible card with the
            // id is among its shown cards. It returns nullptr on timeout.
            GUI_ProductCard* found = nullptr;
            const auto& areas = m.getContentAreas();
            for (int i = 0; i < areas.size(); ++i)
                if (areas[i]->getFamily() == family)
                    m.getSidebar().selectFamily (i);
            pumpUntil ([&]
            {
                if (auto* a = area (m, family))
                    for (auto* c : a->getShownCards())
                        if (c->getProductId() == id && c->isVisible())
                            found = c;
                return found != nullptr;
            });
            return found;
        }

        /** A first session installs these Zeta packs (the others stay not
            installed); closing the program remembers every state. Each one's
            files on disk go into files. */
        void installInAFirstSession (int zetaCount, std::vector<int> ids, std::map<int, std::vector<juce::File>>& files)
        {
            // Puts the Zeta catalogue in place for the account. Automatic updates are off, so only
            // the downloads asked for here run, and they are asked for once the sweep has ended.
            server->control ("PUT", "/catalogue/demo@halvane.test", catalogue (zetaCount));
            auto& m = loaded (false);
            auto& pm = m.getProductManager();
            ASSERT_TRUE (pumpUntil ([&] { return ! m.getStatusSweep().isRunning(); }, 60000));
            for (const auto id : ids)
                pm.download (id, false);
            for (const auto id : ids)
            {
                ASSERT_TRUE (waitForStatus (pm, id, product::Status::installed)) << id;
                for (const auto& f : pm.getProduct (id).files)
                {
                    // File names may hold placeholders. Expanded, each must be a file on disk once
                    // the product is installed.
                    files[id].emplace_back (pm.expandPlaceholders (juce::String::fromUTF8 (f.name.c_str())));
                    ASSERT_TRUE (files[id].back().existsAsFile());
                }
            }
            // The window goes before the component, then pending messages are pumped, so the
            // session is fully closed before the caller's next start.
            window.reset();
            main.reset();
            halvane::test::pumpPending();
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
            ASSERT_FALSE (pm.getProduct (id).files.empty());
            // The first listed file of the installed product is the one to damage.
            const auto file = juce::File (pm.expandPlaceholders (juce::String::fromUTF8 (pm.getProduct (id).files.front().name.c_str())));
            window.reset();
            main.reset();
            halvane::test::pumpPending();
            // The file must still be there after closing. Appending text changes its content while
            // the program is not running.
            ASSERT_TRUE (file.existsAsFile());
            ASSERT_TRUE (file.appendText ("damaged"));
        }
    };
}

TEST_F (StatusSweepTest, InstallAllInAFamilyNeverOpenedInstallsEveryProduct)
{
    // 24 Zeta expansions, none of whose cards are ever shown.
    constexpr int zetaCount = 24;
    server->control ("PUT", "/catalogue/demo@halvane.test", catalogue (zetaCount));
    // The file lists come slowly: the command is given while the states are
    // still being found out.
    server->addRule (R"({"path":"/products/list/*","delayMs":700})");

    auto& m = loaded (false);
    auto& pm = m.getProductManager();
    auto* zeta = area (m, "Zeta");
    ASSERT_NE (zeta, nullptr);
    // The Zeta area is hidden because the first family is the one shown.
    EXPECT_FALSE (zeta->isVisible());
    // The sweep is still running, because each list takes 700 ms, and the state is still unknown:
    // the command comes before it.
    ASSERT_TRUE (m.getStatusSweep().isRunning());
    EXPECT_EQ (pm.getProduct (zetaFirst).status, product::Status::unknown);

    // A family nobody opened builds its lists (not its cards) shortly after
    // the catalogue arrived.
    ASSERT_TRUE (pumpUntil ([&] { return zeta->isBuilt(); }));
    // The area has its lists built but no cards.
    EXPECT_TRUE (zeta->getShownCards().isEmpty());
    auto* header = dynamic_cast<GUI_ExpHeader*> (zeta->getHeader());
    ASSERT_NE (header, nullptr);
    // Install All is run from the expansions header while most states are still being found out.
    header->runBatch (viewRules::BatchCommand::installAll);

    // Each expansion gets up to 120 seconds to end up installed.
    for (int i = 0; i < zetaCount; ++i)
        EXPECT_TRUE (waitForStatus (pm, zetaFirst + i, product::Status::installed, 120000)) << zetaFirst + i;

    // Every state came without a view: the hidden family's artwork was never asked for.
    EXPECT_EQ (artworkRequestsOf (zetaFirst, zetaCount), 0);
    // The Zeta area is still hidden after every install.
    EXPECT_FALSE (zeta->isVisible());
}

TEST_F (StatusSweepTest, UpdateDotLightsForAFamilyNeverOpened)
{
    // The second Zeta pack is installed in a first run and damaged while the program is closed.
    constexpr int damaged = zetaFirst + 1;
    // ASSERT_NO_FATAL_FAILURE stops the test if an ASSERT inside the helper failed.
    ASSERT_NO_FATAL_FAILURE (installThenDamage (3, damaged));

    auto& m = loaded (false);
    auto& pm = m.getProductManager();
    // The damaged file makes the product outdated, although no view asked for it.
    ASSERT_TRUE (waitForStatus (pm, damaged, product::Status::outdated));
    EXPECT_FALSE (pm.getProduct (damaged).iconRequested) << "no view asked for it";
    EXPECT_FALSE (area (m, "Zeta")->isVisible());

    auto& sidebar = m.getSidebar();
    // Family button 1 is Zeta, the second family. Its update dot lights, while Alpha's, button 0,
    // stays off.
    ASSERT_TRUE (pumpUntil ([&] { return sidebar.getNumFamilyButtons() == 2 && sidebar.getFamilyButton (1)->hasUpdates; }));
    EXPECT_FALSE (sidebar.getFamilyButton (0)->hasUpdates);
}

TEST_F (StatusSweepTest, AutomaticUpdatesReachAProductNoViewAskedFor)
{
    // The third Zeta pack is damaged this time, and automatic updates are on.
    constexpr int damaged = zetaFirst + 2;
    ASSERT_NO_FATAL_FAILURE (installThenDamage (3, damaged));

    auto& m = loaded (true);
    auto& pm = m.getProductManager();
    // The log names the family as it updates automatically, and the damaged pack ends up installed
    // again.
    ASSERT_TRUE (pumpUntil ([&] { return loggedLine ("Auto updating: Zeta"); }, 60000));
    ASSERT_TRUE (waitForStatus (pm, damaged, product::Status::installed));
    EXPECT_FALSE (pm.getProduct (damaged).iconRequested) << "no view asked for it";
}

TEST_F (StatusSweepTest, InstallRequiredOnTheFlagshipInstallsItsSecondMainProduct)
{
    // Two ids from the server's own catalogue, since no catalogue is put in place here: the
    // flagship and its factory library.
    constexpr int varnel = 251439, factoryLibrary = 230447;
    auto& m = loaded (false);
    auto& pm = m.getProductManager();
    ASSERT_TRUE (pumpUntil ([&] { return ! m.getStatusSweep().isRunning(); }, 60000));
    // The start's dialogs must be gone before the download, so the next dialog awaited is the one
    // it brings.
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogShown (m); }));
    EXPECT_EQ (pm.getProduct (factoryLibrary).status, product::Status::notInstalled);

    // Downloading the flagship asks "Install All?". "Install required" installs the flagship and
    // its factory library, which was not installed before.
    m.getController().download (varnel);
    ASSERT_TRUE (waitForDialog ("Install All?"));
    click ("Install required");

    EXPECT_TRUE (waitForStatus (pm, varnel, product::Status::installed, 120000));
    EXPECT_TRUE (waitForStatus (pm, factoryLibrary, product::Status::installed, 120000));
}

TEST_F (StatusSweepTest, EveryProductsStateAndListReachTheListenersFromServerAndCache)
{
    // 150 Zeta expansions, all fetched from the server on the first load and read from the cache
    // on the second.
    constexpr int zetaCount = 150;
    server->control ("PUT", "/catalogue/demo@halvane.test", catalogue (zetaCount));
    settings->set ("/autoupdate", false);

    // Sets keep only distinct ids, so a count of 1 means each product was reported at least once,
    // not exactly once.
    struct Recorder : ProductManager::Listener
    {
        std::set<int> states, lists;
        void stateUpdate (int id) override       { states.insert (id); }
        void fileListUpdated (int id) override   { lists.insert (id); }
    } recorder;

    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    auto& pm = m.getProductManager();
    pm.addListener (&recorder);

    // Waits for the catalogue and the end of the sweep. It then checks that nothing failed, that
    // four sample products have file lists, and that every Zeta product is not installed and
    // reached both listener calls.
    const auto expectEveryState = [&] (const char* when)
    {
        ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded() && ! m.getStatusSweep().isRunning(); }, 120000)) << when;
        EXPECT_EQ (m.getStatusSweep().getNumFailed(), 0) << when;
        // Alpha's one product and Zeta's first, middle and last.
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
    const int fetched = listRequests();
    // Every Zeta product and Alpha's needed a list, so at least 151 requests.
    EXPECT_GE (fetched, zetaCount + 1);

    // A reload: the same, from the cached lists alone.
    recorder.states.clear();
    recorder.lists.clear();
    // reset followed by refreshProducts loads the catalogue anew within the same component.
    pm.reset();
    pm.refreshProducts();
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded(); }));
    expectEveryState ("from the cache");
    // Not one more list request: the second load took every list from the cache.
    EXPECT_EQ (listRequests(), fetched);
    // The listener is removed before the recorder on the stack goes away.
    pm.removeListener (&recorder);
}

TEST_F (StatusSweepTest, ADownloadTheUserAsksForOvertakesTheSweep)
{
    // 300 products whose lists each take 700 ms, so the sweep lasts many rounds.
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
    // The product asked for gets its list and installs ahead of the sweep. When it is installed,
    // the sweep is still running with fewer than half of its products settled.
    ASSERT_TRUE (waitForStatus (pm, last, product::Status::installed, 120000));
    EXPECT_TRUE (sweep.isRunning()) << sweep.getNumSettled() << " of " << sweep.getNumProducts() << " settled";
    EXPECT_LT (sweep.getNumSettled(), sweep.getNumProducts() / 2);

    // The sweep then finishes with no failures.
    ASSERT_TRUE (pumpUntil ([&] { return ! sweep.isRunning(); }, 180000));
    EXPECT_EQ (sweep.getNumFailed(), 0);
}

TEST_F (StatusSweepTest, AnInstalledFamilyOfHundredsReloadsAndItsCleanUpTakesOnlyTheStaleFile)
{
    // 400 products with one small preset and one small sample each, so writing them all to disk
    // stays cheap.
    constexpr int zetaCount = 400;
    ASSERT_NO_FATAL_FAILURE (useSmallLists());
    server->control ("PUT", "/catalogue/demo@halvane.test", catalogue (zetaCount));

    auto& m = loaded (false);
    auto& pm = m.getProductManager();
    auto& sweep = m.getStatusSweep();
    ASSERT_TRUE (pumpUntil ([&] { return ! sweep.isRunning(); }, 120000));
    ASSERT_EQ (sweep.getNumFailed(), 0);

    // Every Zeta product on disk as its list says, as its install left it.
    const auto placeOf = [&] (const product::Filesystem::File& f)
    {
        return juce::File (pm.expandPlaceholders (juce::String::fromUTF8 (f.name.c_str())));
    };
    // Each listed file gets the listed size in zero bytes and the listed modification time. A
    // later check then sees the product as its install left it.
    for (int id = zetaFirst; id < zetaFirst + zetaCount; ++id)
        for (const auto& f : pm.getProduct (id).files)
        {
            const auto file = placeOf (f);
            ASSERT_TRUE (platform::makeFolder (file.getParentDirectory()).wasOk());
            juce::MemoryBlock bytes ((size_t) f.size, true);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            ASSERT_TRUE (file.setLastModificationTime (juce::Time (f.mtime)));
        }

    // In one product's sample folder: a file no product lists, and the
    // user's own recordings in a folder of their own.
    const auto& seventh = pm.getProduct (zetaFirst + 6);
    const auto sample = std::find_if (seventh.files.begin(), seventh.files.end(), [] (const auto& f)
    {
        return juce::String (f.name).endsWithIgnoreCase (".vrs");
    });
    ASSERT_NE (sample, seventh.files.end());
    const auto listed = placeOf (*sample);
    const auto folder = listed.getParentDirectory();
    // "Left over.vrs" lies next to a listed sample, but no list names it. "My takes/take 1.wav"
    // lies in a subfolder of the same folder.
    const auto stale = folder.getChildFile ("Left over.vrs");
    const auto users = folder.getChildFile ("My takes/take 1.wav");
    ASSERT_TRUE (stale.replaceWithText ("old"));
    ASSERT_TRUE (platform::makeFolder (users.getParentDirectory()).wasOk());
    ASSERT_TRUE (users.replaceWithText ("mine"));

    // The next catalogue load: every product installed, each one's clean-up
    // asking the index of listed paths.
    pm.reset();
    pm.refreshProducts();
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded(); }));
    ASSERT_TRUE (pumpUntil ([&] { return ! sweep.isRunning(); }, 120000));
    EXPECT_EQ (sweep.getNumFailed(), 0);
    // Every product is installed as written, with none outdated.
    for (int id = zetaFirst; id < zetaFirst + zetaCount; ++id)
        EXPECT_EQ (pm.getProduct (id).status, product::Status::installed) << id;

    // The clean-up waits until every product's list is known, then takes the stale file alone.
    EXPECT_TRUE (pumpUntil ([&] { return ! stale.exists(); }));
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
    EXPECT_TRUE (users.existsAsFile());
    EXPECT_TRUE (listed.existsAsFile());
}

TEST_F (StatusSweepTest, AServerThatFailsEveryFileListIsReportedOnceAndAskedAgainLater)
{
    constexpr int zetaCount = 60;
    // 60 Zeta expansions and Alpha's one make 61 products.
    constexpr int products = zetaCount + 1;
    server->control ("PUT", "/catalogue/demo@halvane.test", catalogue (zetaCount));
    // addRule returns the ids of the rules it added. This single rule fails every list request
    // with 500 and is removed later by its id.
    const auto rule = server->addRule (R"({"path":"/products/list/*","status":500})");
    ASSERT_EQ (rule.size(), 1u);
    settings->set ("/autoupdate", false);

    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    auto& pm = m.getProductManager();
    auto& sweep = m.getStatusSweep();
    // The sweep's list pauses are set before the catalogue loads.
    sweep.setListPauses (100, 2);
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded(); }));
    ASSERT_TRUE (pumpUntil ([&] { return ! sweep.isRunning(); }, 60000));

    // Every product without a state, each saying why, in one line for all.
    EXPECT_EQ (sweep.getNumFailed(), products);
    for (const auto id : pm.getProductIds())
    {
        EXPECT_EQ (sweep.getState (id), StatusSweep::State::failed) << id;
        EXPECT_EQ (pm.getProduct (id).statusProblem, "its file list could not be fetched (HTTP Error 500)") << id;
    }
    // Exactly one line says that the server does not answer, and one line sums up how many
    // products were affected. No product gets a line of its own.
    EXPECT_EQ (loggedLines ("The server does not answer file list requests (HTTP Error 500)"), 1);
    EXPECT_EQ (loggedLines ("File lists not fetched for " + juce::String (products)
                            + " product(s): the server does not answer file list requests (HTTP Error 500)."), 1);
    EXPECT_EQ (loggedLines ("its state is not known"), 0);
    // The first batch and a request after each wait, not ten attempts a product.
    EXPECT_LE (listRequests(), (StatusSweep::maxListRequests + 2) * StatusSweep::listRequestAttempts);

    // The server answers again: "Try again" on one product asks it at once,
    // and the next catalogue load settles every other one.
    server->removeRule (rule.front());
    // Once the rule is gone, requestStatus asks for this one product at once and returns true. Its
    // state arrives without a reload.
    ASSERT_TRUE (pm.requestStatus (zetaFirst));
    EXPECT_TRUE (waitForStatus (pm, zetaFirst, product::Status::notInstalled));
    // A fresh catalogue load then settles every other product with no failures.
    pm.reset();
    pm.refreshProducts();
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded(); }));
    ASSERT_TRUE (pumpUntil ([&] { return ! sweep.isRunning(); }, 60000));
    EXPECT_EQ (sweep.getNumFailed(), 0);
    for (const auto id : pm.getProductIds())
        EXPECT_EQ (pm.getProduct (id).status, product::Status::notInstalled) << id;
}

TEST_F (StatusSweepTest, TheUnattendedRunInstallsWhatItShouldWhileAFirstRunOutlastsTheStallLimit)
{
    // 6 Beta main products, 150 Zeta expansions and a stall limit of 2000 ms for the unattended
    // batch.
    constexpr int betaMains = 6, zetaCount = 150, stallLimitMs = 2000;
    ASSERT_NO_FATAL_FAILURE (useSmallLists());
    server->control ("PUT", "/catalogue/demo@halvane.test", catalogue (zetaCount, betaMains));
    // Zeta's lists take their time: its quick checks come while Beta's first run runs.
    server->addRule (R"({"path":"/products/list/windows/71*","delayMs":300})");

    // Beta's main products lie in its library with a sample of the wrong
    // size: outdated, so the first run verifies each in depth (a second or
    // more each, far beyond the stall limit in all). The batch leaves main
    // products alone.
    const auto betaLibrary = juce::File (juce::String (sandbox())).getChildFile ("drive/Beta library");
    {
        // Beta's library folder is set to the sandbox's "drive/Beta library" and saved before
        // signing in, so the manager looks there.
        Tamsor::JsonFile beta (ProductManager::getFamilySettingsFile ("Beta"));
        beta.set ("/library_folder", betaLibrary.getFullPathName());
        beta.save();
    }
    for (int i = 1; i <= betaMains; ++i)
    {
        const auto title = "Beta Main " + juce::String (i);
        // For example, i = 1 gives "Samples/Beta Main 1/Beta Main 1 01.vrs", holding the text
        // "short".
        const auto sample = betaLibrary.getChildFile ("Samples/" + title + "/" + title + " 01.vrs");
        ASSERT_TRUE (platform::makeFolder (sample.getParentDirectory()).wasOk());
        ASSERT_TRUE (sample.replaceWithText ("short"));
    }

    settings->set ("/autoupdate", false);
    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    auto& pm = m.getProductManager();
    auto& sweep = m.getStatusSweep();
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded() && sweep.isRunning(); }));

    // The batch gets the manager, the sweep, a timer and the stall limit. onFinished must be set
    // before start so that the exit code is caught.
    gin::LambdaTimer timer;
    std::optional<int> exitCode;
    UnattendedBatch batch (pm, sweep, timer, stallLimitMs);
    batch.onFinished = [&] (int code) { exitCode = code; };
    batch.start();

    // Beta's first-run verify has begun before the batch is waited for.
    ASSERT_TRUE (pumpUntil ([&] { return loggedLines ("First run verify of: Beta") > 0; }, 60000));
    // The run may take up to five minutes. It ends with code 0, every Zeta expansion installed,
    // and no line saying a state could not be determined.
    ASSERT_TRUE (pumpUntil ([&] { return exitCode.has_value(); }, 300000));
    EXPECT_EQ (*exitCode, 0);
    EXPECT_FALSE (loggedLine ("its state could not be determined"));
    for (int id = zetaFirst; id < zetaFirst + zetaCount; ++id)
        EXPECT_EQ (pm.getProduct (id).status, product::Status::installed) << id;
    // In the end, every Beta main product was verified once, so 6 lines.
    EXPECT_TRUE (pumpUntil ([&] { return loggedLines ("First run verify of: Beta") == betaMains; }, 60000));
}

TEST_F (StatusSweepTest, InstallAllCountsTheExpansionsWhoseStateIsOnItsWayAndReportsOneThatGetsNone)
{
    // broken is the third Zeta pack, named "Zeta Pack 3" in the error.
    constexpr int zetaCount = 12, broken = zetaFirst + 2;
    server->control ("PUT", "/catalogue/demo@halvane.test", catalogue (zetaCount, 0, true));
    // The main product's list comes at once, the expansions' slowly; one
    // expansion's list never comes.
    server->addRule (R"({"path":"/products/list/windows/71*","delayMs":6000})");
    // Only this pack's list fails, with 500.
    server->addRule (R"({"path":"/products/list/windows/)" + std::to_string (broken) + R"(.json","status":500})");

    auto& m = loaded (false);
    auto& pm = m.getProductManager();
    auto& sweep = m.getStatusSweep();
    // The main product's state is known while the expansions' lists, including the broken one's,
    // are still pending.
    ASSERT_TRUE (waitForStatus (pm, zetaMain, product::Status::notInstalled));
    ASSERT_TRUE (sweep.isPending (zetaFirst));
    ASSERT_TRUE (sweep.isPending (broken));

    m.getController().download (zetaMain);
    ASSERT_TRUE (waitForDialog ("Install All?"));
    // The dialog counts all 12 expansions, including those whose state has not yet arrived.
    EXPECT_TRUE (m.getDialogQueue().currentRequest()->text.contains ("for *" + juce::String (zetaCount) + "* expansions"))
        << m.getDialogQueue().currentRequest()->text;
    click ("Install all");

    // Every expansion but the broken one installs, and so does the main product.
    for (int id = zetaFirst; id < zetaFirst + zetaCount; ++id)
        if (id != broken)
        {
            EXPECT_TRUE (waitForStatus (pm, id, product::Status::installed, 120000)) << id;
        }
    EXPECT_TRUE (waitForStatus (pm, zetaMain, product::Status::installed));

    // The one that has no state is asked for again and then named.
    ASSERT_TRUE (waitForDialog ("Error", 60000));
    EXPECT_TRUE (m.getDialogQueue().currentRequest()->text.contains ("*Zeta Pack 3* was left as it is"))
        << m.getDialogQueue().currentRequest()->text;
}

namespace
{
    // Two flagship expansions whose samples share one folder, and fillers numbered from 720001.
    constexpr int neonNights = 300103, tranceGate = 300104, fillerFirst = 720001;

    /** The flagship's family with two expansions whose samples share one
        folder, and fillers that each have a folder of their own. */
    std::string sharedFolderCatalogue (int fillers)
    {
        juce::Array<juce::var> exps { entry (neonNights, "VARNEL", "exp", "Neon Nights"),
                                      entry (tranceGate, "VARNEL", "exp", "Trance_Gate_Essentials") };
        for (int i = 0; i < fillers; ++i)
            exps.add (entry (fillerFirst + i, "VARNEL", "exp", "Filler_" + juce::String (i + 1)));

        auto* byCategory = new juce::DynamicObject();
        byCategory->setProperty ("exp", exps);
        auto* data = new juce::DynamicObject();
        data->setProperty ("1", juce::var (byCategory));
        auto* names = new juce::DynamicObject();
        names->setProperty ("1", "VARNEL");
        auto* categories = new juce::DynamicObject();
        categories->setProperty ("1", juce::Array<juce::var> { "exp" });

        auto* root = new juce::DynamicObject();
        root->setProperty ("families", juce::Array<juce::var> { "1" });
        root->setProperty ("familyNames", juce::var (names));
        root->setProperty ("categories", juce::var (categories));
        root->setProperty ("data", juce::var (data));
        return juce::JSON::toString (juce::var (root), true).toStdString();
    }
}

TEST_F (StatusSweepTest, TwoProductsWhoseSamplesShareAFolderKeepEachOthersFilesThroughReloads)
{
    // 40 fillers, so the sweep has enough lists to fetch besides the two sharing ones.
    constexpr int fillers = 40;
    // By default there are no presets and one 200-byte sample per product. The two sharing
    // products have no samples of their own and one extra file each in "Samples/Shared".
    ASSERT_NO_FATAL_FAILURE (useLists (R"({"defaults": {"presets": 0, "samples": 1, "sampleSize": 200},
                                           "products": {
                                             "300103": {"samples": 0, "extra": [{"name": "Samples/Shared/neon.vrs", "size": 300}]},
                                             "300104": {"samples": 0, "extra": [{"name": "Samples/Shared/trance.vrs", "size": 400}]}}})"));
    server->control ("PUT", "/catalogue/demo@halvane.test", sharedFolderCatalogue (fillers));

    auto& m = loaded (false);
    auto& pm = m.getProductManager();
    auto& sweep = m.getStatusSweep();

    // An unattended run, once the catalogue is there: its exit code.
    const auto unattendedRun = [&]
    {
        gin::LambdaTimer timer;
        std::optional<int> exitCode;
        UnattendedBatch batch (pm, sweep, timer, 60000);
        batch.onFinished = [&] (int code) { exitCode = code; };
        batch.start();
        EXPECT_TRUE (pumpUntil ([&] { return exitCode.has_value(); }, 120000));
        return exitCode.value_or (-1);
    };

    // The first run installs everything.
    ASSERT_EQ (unattendedRun(), 0);
    ASSERT_EQ (pm.getProduct (neonNights).status, product::Status::installed);
    ASSERT_EQ (pm.getProduct (tranceGate).status, product::Status::installed);
    // The "$varnel$" placeholder expands to the flagship's folder, where the shared sample folder
    // lies.
    const auto shared = juce::File (pm.expandPlaceholders ("$varnel$/Samples/Shared"));
    const auto neon = shared.getChildFile ("neon.vrs"), trance = shared.getChildFile ("trance.vrs");
    ASSERT_TRUE (neon.existsAsFile());
    ASSERT_TRUE (trance.existsAsFile());

    // Counts the requests for download addresses and for files, so a rise means something was
    // downloaded.
    const auto downloads = [&]
    {
        int n = 0;
        const auto counters = server->counters();
        if (auto* paths = counters["paths"].getDynamicObject())
            for (const auto& p : paths->getProperties())
                if (p.name.toString().startsWith ("/products/urls/") || p.name.toString().startsWith ("/dl/"))
                    n += (int) p.value["requests"];
        return n;
    };

    // The next start, with the lists from the cache, then with each list
    // fetched again: every check of one of the two sees the other's file.
    const auto reload = [&] (const char* how)
    {
        pm.reset();
        pm.refreshProducts();
        ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded(); })) << how;
        ASSERT_TRUE (pumpUntil ([&] { return ! sweep.isRunning(); }, 120000)) << how;
        ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm)) << how;
        EXPECT_EQ (sweep.getNumFailed(), 0) << how;
        EXPECT_TRUE (neon.existsAsFile()) << how;
        EXPECT_TRUE (trance.existsAsFile()) << how;
        EXPECT_EQ (pm.getProduct (neonNights).status, product::Status::installed) << how;
        EXPECT_EQ (pm.getProduct (tranceGate).status, product::Status::installed) << how;
    };

    const int downloadsBefore = downloads();
    const int listsBefore = listRequests();
    reload ("cached lists");
    EXPECT_EQ (listRequests(), listsBefore) << "every list came from the cache";

    // Deletes every cached list in the folder that holds the cached lists, so the next reload
    // fetches each list from the server.
    for (const auto& cached : ProductManager::getCachedFileListFile (neonNights).getParentDirectory()
                                  .findChildFiles (juce::File::findFiles, false, "*.json"))
        ASSERT_TRUE (cached.deleteFile());
    reload ("lists from the server");
    // At least one new request per filler and per sharing product, with still no downloads.
    EXPECT_GE (listRequests(), listsBefore + fillers + 2) << "every list came from the server";
    EXPECT_EQ (downloads(), downloadsBefore);

    // A second unattended run finds everything in place and fetches nothing.
    pm.reset();
    pm.refreshProducts();
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded(); }));
    // The capture records the log from here on, so it holds only the second run's lines.
    const halvane::test::LogCapture log;
    EXPECT_EQ (unattendedRun(), 0);
    EXPECT_TRUE (log.contains ("Unattended install: everything is already up to date")) << log.lines().joinIntoString ("\n");
    EXPECT_EQ (downloads(), downloadsBefore);
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
    EXPECT_TRUE (neon.existsAsFile());
    EXPECT_TRUE (trance.existsAsFile());
}

TEST_F (StatusSweepTest, ADownloadAskedForAtAnyMomentOfAProductsCheckIsQueuedAndRuns)
{
    // The second Zeta pack, named "Zeta Pack 2" in the log line awaited below.
    constexpr int subject = zetaFirst + 1;
    ASSERT_NO_FATAL_FAILURE (useSmallLists());
    server->control ("PUT", "/catalogue/demo@halvane.test", catalogue (3));
    settings->set ("/autoupdate", false);

    // A session installs the product; closing the program remembers its state.
    juce::File sample;
    {
        auto& m = loaded (false);
        auto& pm = m.getProductManager();
        ASSERT_TRUE (pumpUntil ([&] { return ! m.getStatusSweep().isRunning(); }, 60000));
        pm.download (subject, false);
        ASSERT_TRUE (waitForStatus (pm, subject, product::Status::installed));
        // The last .vrs file of the pack's list is the sample deleted before each case.
        for (const auto& f : pm.getProduct (subject).files)
            if (juce::String (f.name).endsWithIgnoreCase (".vrs"))
                sample = juce::File (pm.expandPlaceholders (juce::String::fromUTF8 (f.name.c_str())));
        main.reset();
        halvane::test::pumpPending();
    }
    ASSERT_TRUE (sample.existsAsFile());

    // The three moments of a product's check at which the download is asked for.
    enum class Moment { listOnItsWay, checkRunning, resultBeingTaken };
    const struct { Moment moment; bool remembered; const char* what; } cases[] = {
        { Moment::listOnItsWay,     false, "while its list is on its way" },
        { Moment::checkRunning,     false, "while its check runs" },
        { Moment::resultBeingTaken, false, "while its result is being taken" },
        // The last session's state ("installed") stands until the check says otherwise.
        { Moment::listOnItsWay,     true,  "while its list is on its way, installed as remembered" },
        { Moment::checkRunning,     true,  "while its check runs, installed as remembered" },
        { Moment::resultBeingTaken, true,  "while its result is being taken, installed as remembered" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The product's sample went while the program was closed.
        ASSERT_TRUE (sample.deleteFile());
        if (! c.remembered)
        {
            // Without the remembered states, the product starts this session with an unknown
            // state.
            ASSERT_TRUE (platform::dataFolder().getChildFile ("lastKnownState.json").deleteFile());
        }
        std::vector<int> rules;
        if (c.moment == Moment::listOnItsWay)
        {
            // With no cached list and a 1.5-second delay, the product's list is still on its way
            // when the download is asked for.
            ASSERT_TRUE (ProductManager::getCachedFileListFile (subject).deleteFile());
            rules = server->addRule (R"({"path":"/products/list/windows/)" + std::to_string (subject) + R"(.json","delayMs":1500})");
        }

        const halvane::test::LogCapture log;
        auto& m = signedIn ("demo@halvane.test", "halvane-demo");
        auto& pm = m.getProductManager();
        auto& sweep = m.getStatusSweep();

        // The state the product must still show when the download is asked for.
        const auto stateBefore = c.remembered ? product::Status::installed : product::Status::unknown;

        // The sweep is held at that moment of the product's check, and the download asked for then.
        std::atomic<bool> armed { true }, held { false };
        juce::WaitableEvent release;
        bool asked = false;
        if (c.moment == Moment::checkRunning)
            ProductManagerTestAccess::setBeforeBulkCheck (pm, [&] (int id)
            {
                if (id == subject && armed.exchange (false))
                {
                    held = true;
                    release.wait (30000);
                }
            });
        if (c.moment == Moment::resultBeingTaken)
            ProductManagerTestAccess::setWhileTakingBulkCheck (pm, [&] (int id)
            {
                if (id == subject && armed.exchange (false))
                {
                    EXPECT_EQ (sweep.getState (subject), StatusSweep::State::checking);
                    EXPECT_EQ (pm.getProduct (subject).status, stateBefore);
                    pm.download (subject, false);
                    asked = true;
                }
            });

        ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded(); }));
        if (c.moment == Moment::listOnItsWay)
        {
            ASSERT_TRUE (pumpUntil ([&] { return sweep.getState (subject) == StatusSweep::State::fetching; }));
            EXPECT_EQ (pm.getProduct (subject).status, stateBefore);
            pm.download (subject, false);
            asked = true;
        }
        if (c.moment == Moment::checkRunning)
        {
            // Once the check is held, the download is asked for, and only then is the check
            // released.
            ASSERT_TRUE (pumpUntil ([&] { return held.load(); }));
            EXPECT_EQ (sweep.getState (subject), StatusSweep::State::checking);
            EXPECT_EQ (pm.getProduct (subject).status, stateBefore);
            pm.download (subject, false);
            asked = true;
            release.signal();
        }

        // True once the log holds the completion line. Character 0x00a0 in a line is replaced by a
        // plain space before the lines are compared.
        const auto downloaded = [&]
        {
            for (const auto& line : log.lines())
                if (line.replaceCharacter ((juce::juce_wchar) 0x00a0, ' ') == "Zeta Pack 2: Download completed successfully")
                    return true;
            return false;
        };
        ASSERT_TRUE (pumpUntil ([&] { return asked; }, 60000));
        EXPECT_TRUE (pumpUntil (downloaded, 60000)) << log.lines().joinIntoString ("\n");
        EXPECT_TRUE (waitForStatus (pm, subject, product::Status::installed));
        EXPECT_TRUE (sample.existsAsFile());

        // When the manager is quiet, the hooks are cleared, this case's rules are removed and the
        // component is destroyed, so the next case starts clean.
        ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
        ProductManagerTestAccess::setBeforeBulkCheck (pm, {});
        ProductManagerTestAccess::setWhileTakingBulkCheck (pm, {});
        for (const auto id : rules)
            server->removeRule (id);
        main.reset();
        halvane::test::pumpPending();
    }
}

TEST_F (StatusSweepTest, AnUninstallWithoutItsOwnFileListDeletesNothingAndOneMessageSaysWhy)
{
    // The second of four Zeta packs, all installed in a first session, loses its list.
    constexpr int zetaCount = 4, unlisted = zetaFirst + 1;
    ASSERT_NO_FATAL_FAILURE (useSmallLists());
    std::map<int, std::vector<juce::File>> files;
    ASSERT_NO_FATAL_FAILURE (installInAFirstSession (zetaCount, { zetaFirst, zetaFirst + 1, zetaFirst + 2, zetaFirst + 3 }, files));
    // With destructive actions unconfirmed, the uninstall runs without asking first.
    settings->set ("/confirmDestructive", false);

    // The next start: one pack's list is neither cached nor to be had; the
    // last session's state still calls it installed.
    ASSERT_TRUE (ProductManager::getCachedFileListFile (unlisted).deleteFile());
    // The pack has no cached list, and the server answers 404 for it.
    server->addRule (R"({"path":"/products/list/windows/)" + std::to_string (unlisted) + R"(.json","status":404})");
    auto& m = loaded (false);
    auto& pm = m.getProductManager();
    ErrorRecorder recorder (pm);
    ASSERT_TRUE (pumpUntil ([&] { return ! m.getStatusSweep().isRunning(); }, 60000));
    ASSERT_TRUE (loggedLine ("Zeta Pack 2: its state is not known: its file list could not be fetched (HTTP Error 404)"));
    // The remembered state still calls the pack installed, although its state is not known.
    ASSERT_EQ (pm.getProduct (unlisted).status, product::Status::installed);
    // True only when every file installed in the first session is still on disk.
    const auto allFilesThere = [&]
    {
        for (const auto& [id, list] : files)
            for (const auto& f : list)
                if (! f.existsAsFile())
                    return false;
        return true;
    };

    // Its uninstall: nothing goes, its state stays, one message says why.
    m.getController().deleteProduct (unlisted);
    EXPECT_TRUE (waitForDialog ("Error"));
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
    ASSERT_TRUE (halvane::test::pumpUntilIdle());
    // Exactly one error names the pack, says nothing was deleted and gives the HTTP error. The
    // pack stays installed and every file stays.
    EXPECT_EQ (recorder.errors.size(), 1) << recorder.errors.joinIntoString ("\n---\n");
    EXPECT_TRUE (recorder.errors[0].startsWith ("Unable to uninstall \"" + pm.getProduct (unlisted).displayName + "\": nothing was deleted"))
        << recorder.errors[0];
    EXPECT_TRUE (recorder.errors[0].contains ("HTTP Error 404")) << recorder.errors[0];
    EXPECT_EQ (pm.getProduct (unlisted).status, product::Status::installed);
    EXPECT_TRUE (allFilesThere());
    // The screenshot is taken only if the error dialog is showing. Then OK dismisses it.
    if (dialogShown (m))
    {
        saveDialogScreenshot (m, "dialog-uninstall-list-not-known");
        click ("OK");
    }

    // "Uninstall All": every other pack keeps its files too, since the pack
    // without a list may use them. One message names them all.
    recorder.errors.clear();
    auto* zeta = area (m, "Zeta");
    ASSERT_NE (zeta, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return zeta->isBuilt(); }));
    auto* header = dynamic_cast<GUI_ExpHeader*> (zeta->getHeader());
    ASSERT_NE (header, nullptr);
    // Uninstall All on Zeta's header. Every pack stays installed.
    header->runBatch (viewRules::BatchCommand::uninstallAll);
    ASSERT_TRUE (waitForDialog ("Error", 60000));
    for (int id = zetaFirst; id < zetaFirst + zetaCount; ++id)
        EXPECT_TRUE (waitForStatus (pm, id, product::Status::installed)) << id;
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
    ASSERT_TRUE (halvane::test::pumpUntilIdle());
    ASSERT_EQ (recorder.errors.size(), 1) << recorder.errors.joinIntoString ("\n---\n");
    const auto& text = recorder.errors[0];
    // One message counts all 4 of 4 packs and names each one between asterisks.
    EXPECT_TRUE (text.startsWith ("Unable to uninstall 4 of 4 products.")) << text;
    for (int id = zetaFirst; id < zetaFirst + zetaCount; ++id)
        EXPECT_TRUE (text.contains ("*" + pm.getProduct (id).displayName + "*")) << text;
    EXPECT_TRUE (allFilesThere());
    saveDialogScreenshot (m, "dialog-uninstall-all-list-not-known");
}

TEST_F (StatusSweepTest, AnUninstallKeptBackByListsNotKnownAdvisesWhatTheirCardsOffer)
{
    // A pack remembered from the last session keeps its card (DOWNLOAD) when
    // its list cannot be had; a pack new in the catalogue has no state and
    // its card offers RETRY. Only where every card of the products whose
    // lists are missing offers it does the advice name "Try again".
    const auto zeta = [] (int n) { return zetaFirst + n - 1; };
    constexpr int subject = zetaFirst;
    // The advice expected whenever a remembered pack is among those whose lists are missing.
    const juce::String checkForUpdates = "Choose \"Check for updates\" in the user menu or sign in again later, then uninstall again.";
    // Each row gives the catalogue size, the packs remembered and the packs new to this catalogue,
    // whose lists are all missing, the expected reason and the advice at the end.
    const struct
    {
        int zetaCount;
        std::vector<int> remembered;    // not installed, as an earlier session left them
        std::vector<int> fresh;         // new in this session's catalogue
        const char* reason;
        juce::String advice;
    } rows[] = {
        { 3, { zeta (2) }, {},
          "2 files were kept because the file list of 1 product is not known (Zeta Pack 2), and it may use them",
          checkForUpdates },
        { 3, { zeta (2), zeta (3) }, {},
          "2 files were kept because the file lists of 2 products are not known (Zeta Pack 2, Zeta Pack 3), and one of them may use them",
          checkForUpdates },
        { 4, {}, { zeta (4) },
          "2 files were kept because the file list of 1 product is not known (Zeta Pack 4), and it may use them",
          "Choose \"Try again\" on that product or sign in again later, then uninstall again." },
        { 6, {}, { zeta (5), zeta (6) },
          "2 files were kept because the file lists of 2 products are not known (Zeta Pack 5, Zeta Pack 6), and one of them may use them",
          "Choose \"Try again\" on those products or sign in again later, then uninstall again." },
        { 7, { zeta (2) }, { zeta (7) },
          "2 files were kept because the file lists of 2 products are not known (Zeta Pack 2, Zeta Pack 7), and one of them may use them",
          checkForUpdates },
    };

    ASSERT_NO_FATAL_FAILURE (useSmallLists());
    std::map<int, std::vector<juce::File>> files;
    // The first session uses a 3-pack catalogue and installs only the subject. Packs 2 and 3 are
    // remembered as not installed, and packs 4 to 7 are new when a row's catalogue is larger.
    ASSERT_NO_FATAL_FAILURE (installInAFirstSession (3, { subject }, files));
    settings->set ("/confirmDestructive", false);
    // std::exchange returns the old value, so only the first row saves the screenshot.
    bool pictured = false;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.reason);
        // The next start: the lists of those packs are neither cached nor to be had.
        server->control ("PUT", "/catalogue/demo@halvane.test", catalogue (row.zetaCount));
        std::vector<int> rules;
        std::map<int, bool> offersRetry;
        // Remembered packs must offer no retry and new packs must. Every pack in the map loses its
        // cached list and gets a 404 rule, whose ids are kept for removal.
        for (const auto id : row.remembered)
            offersRetry[id] = false;
        for (const auto id : row.fresh)
            offersRetry[id] = true;
        for (const auto& [id, retry] : offersRetry)
        {
            ProductManager::getCachedFileListFile (id).deleteFile();
            for (const auto rule : server->addRule (R"({"path":"/products/list/windows/)" + std::to_string (id) + R"(.json","status":404})"))
                rules.push_back (rule);
        }
        auto& m = loaded (false);
        auto& pm = m.getProductManager();
        // Leaves before the main component that owns the manager it listens to.
        std::optional<ErrorRecorder> recording (std::in_place, pm);
        auto& recorder = *recording;
        ASSERT_TRUE (pumpUntil ([&] { return ! m.getStatusSweep().isRunning(); }, 60000));

        // What each of their cards offers.
        for (const auto& [id, retry] : offersRetry)
        {
            // Each affected card is brought on screen. Its button text ends in " retry" only for a
            // new pack.
            auto* card = showCard (m, "Zeta", id);
            ASSERT_NE (card, nullptr) << id;
            EXPECT_EQ (card->getButtonText().endsWith (" retry"), retry) << card->getButtonText();
        }

        // The uninstall keeps every file of the subject and says what to do.
        m.getController().deleteProduct (subject);
        EXPECT_TRUE (waitForDialog ("Error"));
        ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
        ASSERT_TRUE (halvane::test::pumpUntilIdle());
        ASSERT_EQ (recorder.errors.size(), 1) << recorder.errors.joinIntoString ("\n---\n");
        const auto& text = recorder.errors[0];
        EXPECT_TRUE (text.contains (row.reason)) << text;
        // The advice closes the message, right after the reason's closing parenthesis.
        EXPECT_TRUE (text.endsWith ("). " + row.advice)) << text;
        for (const auto& f : files[subject])
            EXPECT_TRUE (f.existsAsFile()) << f.getFullPathName();
        if (! std::exchange (pictured, true))
            saveDialogScreenshot (m, "dialog-uninstall-kept-for-lists-not-known");

        // The subject stays installed. Then rules, the recorder, the window and the component go
        // in that order before the next row.
        EXPECT_TRUE (waitForStatus (pm, subject, product::Status::installed));
        ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
        for (const auto rule : rules)
            server->removeRule (rule);
        recording.reset();
        window.reset();
        main.reset();
        halvane::test::pumpPending();
    }
}

TEST_F (StatusSweepTest, AnUninstallAskedForWhileListsAreOnTheirWayIsShownWaitingAndRunsOnceTheyAreIn)
{
    // The subject and the slow pack are installed in a first session of three packs.
    constexpr int zetaCount = 3, subject = zetaFirst, slow = zetaFirst + 2;
    ASSERT_NO_FATAL_FAILURE (useSmallLists());
    std::map<int, std::vector<juce::File>> files;
    ASSERT_NO_FATAL_FAILURE (installInAFirstSession (zetaCount, { subject, slow }, files));
    settings->set ("/confirmDestructive", false);

    // The next start: one pack's list comes slowly. Until it is in, any file
    // of the subject may be one that pack lists too.
    ASSERT_TRUE (ProductManager::getCachedFileListFile (slow).deleteFile());
    // The slow pack has no cached list, and its list takes 5 seconds.
    server->addRule (R"({"path":"/products/list/windows/)" + std::to_string (slow) + R"(.json","delayMs":5000})");
    const halvane::test::LogCapture log;
    auto& m = loaded (false);
    auto& pm = m.getProductManager();
    auto& sweep = m.getStatusSweep();
    ErrorRecorder recorder (pm);
    auto* card = showCard (m, "Zeta", subject);
    ASSERT_NE (card, nullptr);
    // The subject's state is known while the slow pack's list is still being fetched.
    ASSERT_TRUE (pumpUntil ([&] { return sweep.getState (subject) == StatusSweep::State::known; }));
    ASSERT_EQ (sweep.getState (slow), StatusSweep::State::fetching);

    m.getController().deleteProduct (subject);

    // The card and the log say that the uninstall waits; nothing has gone.
    halvane::test::pumpPending();
    // While the uninstall waits, the card reads "<name> waiting". Its tooltip and an info-level
    // log line say why, and every file of the subject is still there.
    EXPECT_EQ (card->getButtonText(), pm.getProduct (subject).displayName + " waiting");
    EXPECT_EQ (card->getTooltip(), "Zeta Pack 1 is uninstalled once every product's file list is known (they are still on their way)");
    EXPECT_FALSE (log.lines ("Zeta Pack 1: uninstalled once every product's file list is known").isEmpty()) << log.lines().joinIntoString ("\n");
    for (const auto& e : Tamsor::Logging::getInstance()->getEntries())
    {
        if (e.message.startsWith ("Zeta Pack 1: uninstalled once"))
        {
            EXPECT_EQ (e.level, Tamsor::LogLevel::info);
        }
    }
    for (const auto& f : files[subject])
        EXPECT_TRUE (f.existsAsFile());
    EXPECT_EQ (sweep.getState (slow), StatusSweep::State::fetching);
    saveScreenshot (m, "card-uninstall-waiting");

    // The list comes: the uninstall runs and takes every file of the subject.
    EXPECT_TRUE (waitForStatus (pm, subject, product::Status::notInstalled));
    EXPECT_NE (sweep.getState (slow), StatusSweep::State::fetching);
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
    ASSERT_TRUE (halvane::test::pumpUntilIdle());
    for (const auto& f : files[subject])
        EXPECT_FALSE (f.exists()) << f.getFullPathName();
    for (const auto& f : files[slow])
        EXPECT_TRUE (f.existsAsFile()) << f.getFullPathName();
    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n---\n");
    EXPECT_EQ (card->getButtonText(), pm.getProduct (subject).displayName + " download");
}

TEST_F (StatusSweepTest, ADownloadThatHoldsTheSweepHoldsNoUninstallOnceTheListsAreIn)
{
    // The first pack is uninstalled, the second has no list, and the third is downloaded.
    constexpr int zetaCount = 3, subject = zetaFirst, unlisted = zetaFirst + 1, downloading = zetaFirst + 2;
    // The pack to download has many files, each of which comes slowly: its
    // download, and with it the sweep, lasts many seconds.
    ASSERT_NO_FATAL_FAILURE (useLists (R"({"defaults": {"presets": 1, "presetSize": 100, "samples": 1, "sampleSize": 200,
                                                         "mtime": "2024-09-01T10:00:00Z"},
                                           "products": { ")" + juce::String (downloading) + R"(": {"samples": 24} }})"));
    // Only the subject is installed in the first session, so the pack to download is remembered as
    // not installed.
    std::map<int, std::vector<juce::File>> files;
    ASSERT_NO_FATAL_FAILURE (installInAFirstSession (zetaCount, { subject }, files));
    settings->set ("/confirmDestructive", false);

    // The next start: one pack's list cannot be had at all; the one to
    // download has none cached either, and its check waits for its list.
    for (const auto id : { unlisted, downloading })
        ASSERT_TRUE (ProductManager::getCachedFileListFile (id).deleteFile());
    // The second pack gets 404 for its list. The third pack's list takes 4 seconds, and each file
    // download takes 6 seconds.
    server->addRule (R"({"path":"/products/list/windows/)" + std::to_string (unlisted) + R"(.json","status":404})");
    server->addRule (R"({"path":"/products/list/windows/)" + std::to_string (downloading) + R"(.json","delayMs":4000})");
    server->addRule (R"({"path":"/dl/*","delayMs":6000})");
    auto& m = loaded (false);
    auto& pm = m.getProductManager();
    auto& sweep = m.getStatusSweep();
    ErrorRecorder recorder (pm);

    // Not installed, as remembered: its download starts at once and holds
    // the sweep until it ends.
    ASSERT_TRUE (pumpUntil ([&] { return sweep.getState (downloading) == StatusSweep::State::fetching; }));
    // The download is asked for while the pack's own list is being fetched, and it is under way at
    // once.
    pm.download (downloading, false);
    ASSERT_FALSE (pm.getProduct (downloading).isIdle());
    ASSERT_TRUE (pumpUntil ([&] { return sweep.getState (subject) == StatusSweep::State::known; }));
    // The uninstall is asked for once the subject's state is known.
    m.getController().deleteProduct (subject);

    // Once the download has its list and the other list has failed, no list
    // is on its way: the uninstall runs while the download still does. The
    // list that cannot be had keeps the subject's files, and says so.
    ASSERT_TRUE (pumpUntil ([&] { return ! recorder.errors.isEmpty() || pm.getProduct (downloading).isIdle(); }, 120000));
    EXPECT_FALSE (pm.getProduct (downloading).isIdle()) << "the uninstall waited for the download's end";
    EXPECT_TRUE (sweep.isRunning());
    ASSERT_EQ (recorder.errors.size(), 1);
    // The single error says that the subject's files were kept because one product's list, that of
    // the second pack, is not known.
    EXPECT_TRUE (recorder.errors[0].contains ("kept because the file list of 1 product is not known (Zeta Pack 2)"))
        << recorder.errors[0];
    for (const auto& f : files[subject])
        EXPECT_TRUE (f.existsAsFile());

    // The held download still ends with the pack installed.
    EXPECT_TRUE (waitForStatus (pm, downloading, product::Status::installed, 120000));
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
}
