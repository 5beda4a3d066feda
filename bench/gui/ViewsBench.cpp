// The product views' costs, run by hand (under xvfb-run without a display):
//   bench_views paint            full repaint of a 1600 x 1000 family view with 32 cards
//                                against painting its background alone
//   bench_views tick             the area one progress tick of a downloading card repaints
//   bench_views catalogue N F    loading a catalogue of N products in F families from the
//                                stand-in server to the first family shown: time, peak
//                                memory and the artwork requests made
//   bench_views sweep N F        the main component signed in to the stand-in with a catalogue
//                                of N products in F families, shown: how long until every
//                                product's state is known, the artwork requested, the longest
//                                message-loop stall meanwhile and peak memory (cold cache,
//                                then a reload with the file lists cached)
//   bench_views sweep-installed N F
//                                the sweep of sweep N F (cold, then a reload with the lists
//                                cached and nothing installed); then every product installed
//                                through the queue (small lists: one preset and one sample a
//                                product) and the catalogue loaded once more: how long until
//                                every state is known, the stall, peak memory, what is installed
//   bench_views search N F       the same window: from a key press in the search box to the
//                                repainted grid, median and worst over a typed word
//   bench_views arrival F        sign-in through a catalogue of F families (8 products
//                                each) shown, from the stand-in server, with the
//                                folder checks the main window runs and its first
//                                paint: the longest message-thread stall and the
//                                disk syncs made on it
// Each mode prints one line per figure.

#include "GuiTestSupport.h"
#include "MessagePump.h"
#include "ProductServer.h"
#include "ProductsTestSupport.h"

#include "ViewHost.h"

#include "app/MainComponent.h"
#include "modules/Network/PlatformQuery.h"
#include "modules/platform/Platform.h"
#include "modules/gui/LookAndFeel.h"
#include "views/GUI_ExpHeader.h"
#include "views/GUI_LookAndFeel.h"
#include "views/GUI_ProductCard.h"

#include <algorithm>
#include <vector>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace
{
    using Clock = std::chrono::steady_clock;

    double msSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    long peakRssKb()
    {
        std::ifstream status ("/proc/self/status");
        std::string line;
        while (std::getline (status, line))
            if (line.rfind ("VmHWM:", 0) == 0)
                return std::stol (line.substr (6));
        return 0;
    }

    /** A sandboxed program: the product manager and the views' collaborators. */
    struct Program : halvane::test::ViewParts
    {
        explicit Program (const juce::String& server)
        {
            dir = std::make_unique<halvane::test::TempDir>();
            const juce::File root (juce::String (dir->path()));
            for (const auto& v : halvane::test::sandboxVariables())
            {
                const auto folder = root.getChildFile ("env").getChildFile (juce::String (v));
                folder.createDirectory();
                ::setenv (v.c_str(), folder.getFullPathName().toRawUTF8(), 1);
            }
            ::setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
            ::setenv ("TMPDIR", root.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);
            root.getChildFile ("home").createDirectory();
            root.getChildFile ("tmp").createDirectory();
            root.getChildFile ("drive").createDirectory();
            ::setenv ("HALVANE_DRIVES", root.getChildFile ("drive").getFullPathName().toRawUTF8(), 1);
            platform::dataFolder().createDirectory();
            // Every request goes to this server (the metadata cache reads the variable).
            ::setenv ("HALVANE_SERVER", server.toRawUTF8(), 1);

            build (server);
            pm->setAutoUpdate (false);
        }

        ~Program()   { reset(); }

        std::unique_ptr<halvane::test::TempDir> dir;
    };

    /** 32 expansions of one family with artwork, a few of them busy. */
    void addFamily (Program& p, int count)
    {
        const auto images = platform::dataFolder().getChildFile ("cache/images");
        images.createDirectory();
        p.pm->setDeepVerified ("Orbis");
        ProductManagerTestAccess::addFamilyName (*p.pm, "Orbis");

        for (int i = 0; i < count; ++i)
        {
            product::Instance inst;
            inst.id = 1000 + i;
            inst.family = "Orbis";
            inst.category = i == 0 ? "main" : "exp";
            inst.displayName = "Expansion " + juce::String (i);
            inst.paymentDate = "2023-01-01";
            inst.logo = ("/artwork/" + juce::String (inst.id) + "/1_logo" + juce::String (i) + "_1.png").toStdString();
            juce::Image art (juce::Image::ARGB, 64, 64, true);
            {
                juce::Graphics g (art);
                g.setColour (juce::Colour::fromHSV ((float) i / (float) count, 0.7f, 0.9f, 1.0f));
                g.fillEllipse (4.0f, 4.0f, 56.0f, 56.0f);
            }
            juce::FileOutputStream out (images.getChildFile ("logo" + juce::String (i) + ".png"));
            juce::PNGImageFormat().writeImageToStream (art, out);

            auto& added = p.pm->addProduct (std::move (inst));
            added.status = i % 3 == 0 ? product::Status::installed : product::Status::notInstalled;
            added.progress = added.status == product::Status::installed ? 1.0 : 0.0;
            if (i == 5)
            {
                added.queueState = product::QueueState::downloading;
                added.fileFraction = 0.4;
                added.progress = 0.35;
            }
        }
    }

    void waitForIcons (Program& p)
    {
        halvane::test::pumpUntil ([&p]
        {
            for (auto id : p.pm->getProductIds())
                if (p.pm->getProduct (id).category == "exp" && ! p.pm->getProduct (id).iconsLoaded)
                    return false;
            return true;
        }, 60000);
        halvane::test::pumpFor (300);
    }

    /** The family of addFamily in a 1600 x 1000 view on the desktop, its artwork loaded. */
    GUI_ContentArea& showFamilyView (Program& p)
    {
        addFamily (p, 33);
        p.host->setSize (1600, 1000);
        auto& area = p.addArea ("Orbis", true);
        halvane::test::showOnDesktop (*p.host);
        area.requestVisibleIcons();
        waitForIcons (p);
        return area;
    }

    int paintMode()
    {
        Program p ("https://127.0.0.1:9");
        auto& area = showFamilyView (p);

        juce::Image canvas (juce::Image::ARGB, 1600, 1000, true, juce::SoftwareImageType());
        const auto time = [&] (const std::function<void()>& paint)
        {
            for (int i = 0; i < 5; ++i)
                paint();
            const int runs = 40;
            const auto start = Clock::now();
            for (int i = 0; i < runs; ++i)
                paint();
            return msSince (start) / runs;
        };

        const double full = time ([&] { juce::Graphics g (canvas); p.host->paintEntireComponent (g, true); });
        const double background = time ([&] { juce::Graphics g (canvas); p.host->paint (g); });
        const auto cards = halvane::test::findChildren<GUI_ProductCard> (area);
        const double redrawn = time ([&]
        {
            for (auto* c : cards)
                c->repaint();       // drops each card's kept pixels
            juce::Graphics g (canvas);
            p.host->paintEntireComponent (g, true);
        });
        std::printf ("cards shown: %d\n", halvane::test::findChildren<GUI_ProductCard> (area).size());
        std::printf ("full repaint 1600x1000: %.2f ms\n", full);
        std::printf ("background alone: %.2f ms\n", background);
        std::printf ("ratio: %.2f (aim: at most 4)\n", full / background);
        std::printf ("full repaint with every card drawn afresh: %.2f ms (ratio %.2f)\n", redrawn, redrawn / background);
        return 0;
    }

    int tickMode()
    {
        Program p ("https://127.0.0.1:9");
        showFamilyView (p);
        halvane::test::pumpFor (500);

        // The card's product downloads: it is in the queue, so the progress
        // texts only change when the figures move enough.
        ProductManagerTestAccess::enqueue (*p.pm, 1005, 0);
        p.pm->getProduct (1005).queueState = product::QueueState::downloading;
        p.formatter->update();
        halvane::test::pumpFor (300);
        auto& product = p.pm->getProduct (1005);
        const auto tick = [&] (double fileFraction, double bytes)
        {
            p.host->painted = {};
            p.host->paintedArea = 0;
            product.fileFraction = fileFraction;
            product.progress = bytes;
            p.pm->sendProgressUpdate (1005);
            halvane::test::pumpFor (200);
        };

        tick (0.41, 0.351);
        std::printf ("one progress tick repainted %lld px (%d x %d); the card is 137 x 197 = 26989 px, the view 1600000 px\n",
                     (long long) p.host->paintedArea, p.host->painted.getWidth(), p.host->painted.getHeight());
        tick (0.42, 0.40);
        std::printf ("a tick that changes the artwork's cross-fade repainted %lld px\n", (long long) p.host->paintedArea);
        return 0;
    }

    /** A catalogue of n products in the families' shape, one main product each. */
    juce::var makeCatalogue (int n, int familyCount)
    {
        auto* root = new juce::DynamicObject();
        juce::Array<juce::var> familyIds;
        auto* names = new juce::DynamicObject();
        auto* categories = new juce::DynamicObject();
        auto* data = new juce::DynamicObject();

        for (int f = 0; f < familyCount; ++f)
        {
            const auto key = juce::String (100 + f);
            const auto name = "Family" + juce::String (f);
            familyIds.add (key);
            names->setProperty (key, name);
            categories->setProperty (key, juce::Array<juce::var> { "main", "exp" });

            juce::Array<juce::var> mains, exps;
            const int perFamily = n / familyCount;
            for (int i = 0; i < perFamily; ++i)
            {
                auto* p = new juce::DynamicObject();
                const int id = 500000 + f * 1000 + i;
                p->setProperty ("PRODUCT_ID", juce::String (id));
                p->setProperty ("FAMILY", name);
                p->setProperty ("CATEGORY", i == 0 ? "main" : "exp");
                p->setProperty ("DISPLAY_NAME", "Product_" + juce::String (id));
                p->setProperty ("VERSION", "1.0.0");
                p->setProperty ("LOGO", "/artwork/" + juce::String (id) + "/1_p" + juce::String (id) + "_1700000000.png");
                p->setProperty ("LAST_MODIFICATION", "2024-06-01 12:00:00");
                p->setProperty ("PAYMENT_DATE", "2023-01-01");
                p->setProperty ("RELEASEDATE", "2023-01-01");
                (i == 0 ? mains : exps).add (juce::var (p));
            }
            auto* byCategory = new juce::DynamicObject();
            byCategory->setProperty ("main", mains);
            byCategory->setProperty ("exp", exps);
            data->setProperty (key, juce::var (byCategory));
        }

        root->setProperty ("families", familyIds);
        root->setProperty ("familyNames", juce::var (names));
        root->setProperty ("categories", juce::var (categories));
        root->setProperty ("data", juce::var (data));
        return juce::var (root);
    }

    int catalogueMode (int n, int familyCount)
    {
        halvane::test::ProductServer server;
        server.setEnvironment();
        server.control ("PUT", "/catalogue/demo@halvane.test", juce::JSON::toString (makeCatalogue (n, familyCount), true).toStdString());

        Program p (juce::String (server.base()));
        p.host->setSize (945, 1000);
        halvane::test::showOnDesktop (*p.host);

        bool signedIn = false;
        p.login->loginWithCredentials ("demo@halvane.test", "halvane-demo", getPlatformQuery(),
                                       [&] (Tamsor::DownloadManager::DownloadResult r) { signedIn = r.ok; });
        halvane::test::pumpUntil ([&] { return signedIn; });
        server.control ("DELETE", "/counters");
        const long rssBefore = peakRssKb();

        const auto start = Clock::now();
        bool changed = false;
        struct Waiter : ProductManager::Listener
        {
            bool* flag;
            void productsChanged() override   { *flag = true; }
        } waiter;
        waiter.flag = &changed;
        p.pm->addListener (&waiter);
        p.pm->refreshProducts();
        halvane::test::pumpUntil ([&] { return changed && ! p.pm->getFamilies().empty(); }, 120000);
        const double parsed = msSince (start);

        // What the main component does: a queue area, one area per family, the first shown.
        p.addArea ({}, false);
        for (size_t i = 0; i < p.pm->getFamilies().size(); ++i)
            p.addArea (p.pm->getFamilies()[i], i == 0);
        p.areas[1]->requestVisibleIcons();
        juce::Image canvas (juce::Image::ARGB, p.host->getWidth(), p.host->getHeight(), true);
        {
            juce::Graphics g (canvas);
            p.host->paintEntireComponent (g, true);
        }
        const double shown = msSince (start);
        p.pm->removeListener (&waiter);

        halvane::test::pumpFor (2000);
        const auto counters = server.controlJson ("GET", "/counters");
        int artwork = 0;
        if (auto* paths = counters["paths"].getDynamicObject())
            for (const auto& entry : paths->getProperties())
                if (entry.name.toString().startsWith ("/artwork/"))
                    artwork += (int) entry.value["requests"];

        int cards = 0;
        for (auto* area : p.areas)
            cards += halvane::test::findChildren<GUI_ProductCard> (*area).size();

        std::printf ("products: %d in %d families\n", (int) p.pm->getProductIds().size(), (int) p.pm->getFamilies().size());
        std::printf ("catalogue parsed: %.0f ms; first family shown: %.0f ms\n", parsed, shown);
        std::printf ("cards built: %d; artwork requests: %d\n", cards, artwork);
        std::printf ("peak memory: %ld kB (before loading %ld kB)\n", peakRssKb(), rssBefore);
        return 0;
    }
}

namespace
{
    /** The sandbox of Program without its parts: folders, drives, the server's address. */
    struct Sandbox
    {
        explicit Sandbox (const juce::String& server)
        {
            const juce::File root (juce::String (dir.path()));
            for (const auto& v : halvane::test::sandboxVariables())
            {
                const auto folder = root.getChildFile ("env").getChildFile (juce::String (v));
                folder.createDirectory();
                ::setenv (v.c_str(), folder.getFullPathName().toRawUTF8(), 1);
            }
            for (const auto* name : { "home", "tmp", "drive" })
                root.getChildFile (name).createDirectory();
            ::setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
            ::setenv ("TMPDIR", root.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);
            ::setenv ("HALVANE_DRIVES", root.getChildFile ("drive").getFullPathName().toRawUTF8(), 1);
            ::setenv ("HALVANE_SERVER", server.toRawUTF8(), 1);
            ::setenv ("HALVANE_ACCOUNT_SERVER", server.toRawUTF8(), 1);
            platform::dataFolder().createDirectory();
        }

        halvane::test::TempDir dir;
    };

    /** Measures the message loop's turns: a 1 ms timer (its callbacks come
        through the message loop) notes the longest gap between two of them,
        less the millisecond it asked for. */
    struct LoopWatch : juce::Timer
    {
        LoopWatch()            { startTimer (1); }
        ~LoopWatch() override  { stopTimer(); }

        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (last > 0.0)
                longest = std::max (longest, now - last - 1.0);
            last = now;
        }

        double last = 0.0, longest = 0.0;
    };

    /** The program's main component, signed in to the stand-in as the demo
        account, with a catalogue of n products in familyCount families, shown
        on the desktop. */
    struct ShownProgram
    {
        ShownProgram (int n, int familyCount, const std::vector<std::string>& serverArguments = {})
            : server (serverOptions (serverArguments))
        {
            server.setEnvironment();
            sandbox = std::make_unique<Sandbox> (juce::String (server.base()));
            server.control ("PUT", "/catalogue/demo@halvane.test", juce::JSON::toString (makeCatalogue (n, familyCount), true).toStdString());

            // The stand-in draws artwork only for its own catalogue: the logos
            // of the first two families (the one shown and the next) are placed.
            juce::MemoryOutputStream png;
            {
                juce::Image art (juce::Image::ARGB, 64, 64, true);
                juce::Graphics g (art);
                g.setColour (juce::Colours::orange);
                g.fillEllipse (4.0f, 4.0f, 56.0f, 56.0f);
                juce::PNGImageFormat().writeImageToStream (art, png);
            }
            const std::string bytes (static_cast<const char*> (png.getData()), png.getDataSize());
            const int perFamily = n / juce::jmax (1, familyCount);
            for (int f = 0; f < juce::jmin (2, familyCount); ++f)
                for (int i = 0; i < perFamily; ++i)
                {
                    const int id = 500000 + f * 1000 + i;
                    server.putFile ("/artwork/" + std::to_string (id) + "/1_p" + std::to_string (id) + "_1700000000.png", bytes);
                }
            juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
            settings = std::make_unique<Tamsor::JsonFile> (platform::dataFolder().getChildFile ("settings.json"));
            settings->set ("/eula_version", MainComponent::getEulaHash());
            settings->set ("/autoupdate", false);
        }

        ~ShownProgram()
        {
            main.reset();
            halvane::test::pumpPending();
            settings.reset();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }

        MainComponent& open()
        {
            MainComponent::Options options;
            options.arguments = juce::StringArray { "--username", "demo@halvane.test", "--password", "halvane-demo" };
            main = std::make_unique<MainComponent> (*settings, options);
            main->onQuit = [] (int) {};
            main->setSize (1280, 1000);
            halvane::test::showOnDesktop (*main, 0, 0);
            return *main;
        }

        int artworkRequests() const
        {
            const auto counters = server.controlJson ("GET", "/counters");
            int artwork = 0;
            if (auto* paths = counters["paths"].getDynamicObject())
                for (const auto& entry : paths->getProperties())
                    if (entry.name.toString().startsWith ("/artwork/"))
                        artwork += (int) entry.value["requests"];
            return artwork;
        }

        int cardsOnScreen() const
        {
            int shown = 0;
            for (auto* area : main->getContentAreas())
                if (area->isShowing())
                    for (auto* card : area->getShownCards())
                        shown += card->getScreenBounds().intersects (area->getScreenBounds()) ? 1 : 0;
            return shown;
        }

        static halvane::test::ProductServer::Options serverOptions (const std::vector<std::string>& arguments)
        {
            halvane::test::ProductServer::Options options;
            options.extraArgs = arguments;
            return options;
        }

        halvane::test::ProductServer server;
        std::unique_ptr<Sandbox> sandbox;
        GUI_LookAndFeel lookAndFeel;
        std::unique_ptr<Tamsor::JsonFile> settings;
        std::unique_ptr<MainComponent> main;
    };

    int knownStatuses (ProductManager& pm)
    {
        int known = 0;
        for (auto id : pm.getProductIds())
            known += pm.getProduct (id).status != product::Status::unknown ? 1 : 0;
        return known;
    }

    /** Waits for the sweep of the catalogue now loading, prints its figures
        and returns how long it took until every state was known. */
    double measureSweep (ShownProgram& program, const char* label)
    {
        auto& main = *program.main;
        auto& pm = main.getProductManager();
        auto& sweep = main.getStatusSweep();

        LoopWatch watch;
        const auto start = Clock::now();
        halvane::test::pumpUntil ([&] { return pm.isCatalogueLoaded() && ! main.getContentAreas().isEmpty(); }, 300000);
        const double arrived = msSince (start);
        // The catalogue's parse and the grids it builds are measured apart
        // from the sweep that runs on behind them.
        const double loadStall = watch.longest;
        watch.longest = 0.0;
        halvane::test::pumpUntil ([&] { return ! sweep.isRunning(); }, 600000);
        const double swept = msSince (start);
        const double stall = watch.longest;

        const int n = (int) pm.getProductIds().size();
        std::printf ("%s\n", label);
        std::printf ("catalogue shown after %.0f ms (longest stall meanwhile: %.0f ms)\n", arrived, loadStall);
        std::printf ("statuses known: %d of %d in %.0f ms\n", knownStatuses (pm), n, swept);
        if (sweep.getNumFailed() > 0)
            std::printf ("products without a state: %d\n", sweep.getNumFailed());
        halvane::test::pumpFor (1000);
        std::printf ("artwork requests: %d (cards on screen: %d)\n", program.artworkRequests(), program.cardsOnScreen());
        std::printf ("longest message-thread stall: %.0f ms (while the sweep ran on after the catalogue was shown)\n", stall);
        std::printf ("peak memory: %ld kB\n", peakRssKb());
        return swept;
    }

    int installedCount (ProductManager& pm)
    {
        int installed = 0;
        for (auto id : pm.getProductIds())
            installed += pm.getProduct (id).status == product::Status::installed ? 1 : 0;
        return installed;
    }

    int sweepInstalledMode (int n, int familyCount)
    {
        // Small lists, so that installing thousands of products takes minutes, not hours.
        halvane::test::TempDir listsDir;
        const auto lists = juce::File (juce::String (listsDir.path())).getChildFile ("filelists.json");
        lists.replaceWithText (R"({"defaults": {"presets": 1, "presetSize": 2000, "samples": 1,
                                                "sampleSize": "8K", "mtime": "2024-09-01T10:00:00Z"}})");

        ShownProgram program (n, familyCount, { "--filelists", lists.getFullPathName().toStdString() });
        program.server.control ("DELETE", "/counters");
        program.open();
        measureSweep (program, "cold (no file list cached):");

        auto& pm = program.main->getProductManager();
        const auto reload = [&] (const char* label)
        {
            program.server.control ("DELETE", "/counters");
            pm.reset();
            pm.refreshProducts();
            return measureSweep (program, label);
        };
        const double notInstalled = reload ("reload (file lists cached, nothing installed):");

        // Every product through the queue, as "Install All" of each family would.
        const auto start = Clock::now();
        for (auto id : pm.getProductIds())
            pm.download (id, false);
        halvane::test::pumpUntil ([&] { return pm.getQueueSize() == 0; }, 3600000);
        halvane::test::pumpUntilIdle();
        std::printf ("installed: %d of %d (in %.0f s)\n", installedCount (pm), (int) pm.getProductIds().size(),
                     msSince (start) / 1000.0);

        const double installed = reload ("reload (file lists cached, everything installed):");
        std::printf ("installed after reload: %d\n", installedCount (pm));
        std::printf ("installed reload / not-installed reload: %.2f (aim: at most 4)\n",
                     notInstalled > 0.0 ? installed / notInstalled : 0.0);
        return 0;
    }

    int sweepMode (int n, int familyCount)
    {
        ShownProgram program (n, familyCount);
        program.server.control ("DELETE", "/counters");
        program.open();
        measureSweep (program, "cold (no file list cached):");

        // A reload: every list is cached and current now.
        program.server.control ("DELETE", "/counters");
        program.main->getProductManager().reset();
        program.main->getProductManager().refreshProducts();
        measureSweep (program, "reload (file lists cached):");
        return 0;
    }

    int searchMode (int n, int familyCount)
    {
        ShownProgram program (n, familyCount);
        auto& main = program.open();
        auto& pm = main.getProductManager();
        halvane::test::pumpUntil ([&] { return pm.isCatalogueLoaded() && ! main.getContentAreas().isEmpty(); }, 300000);
        halvane::test::pumpUntil ([&] { return ! main.getStatusSweep().isRunning(); }, 600000);
        halvane::test::pumpUntilIdle();

        auto* area = main.getContentAreas().getFirst();
        auto* header = dynamic_cast<GUI_ExpHeader*> (area != nullptr ? area->getHeader() : nullptr);
        if (header == nullptr)
        {
            std::printf ("no expansion header shown\n");
            return 1;
        }
        auto& editor = header->getSearchBox().getEditor();
        editor.grabKeyboardFocus();
        auto* peer = main.getPeer();
        // As after a click into the field, the window is drawn with the focus
        // before the first key.
        halvane::test::pumpUntilIdle();
        if (peer != nullptr)
            peer->performAnyPendingRepaintsNow();

        // A word typed into the search box and deleted again, key by key;
        // each step ends when the window has been painted anew.
        std::vector<double> times;
        const auto step = [&] (const juce::KeyPress& key)
        {
            halvane::test::pumpUntilIdle();
            const auto start = Clock::now();
            editor.keyPressed (key);
            halvane::test::pumpUntilIdle();
            if (peer != nullptr)
                peer->performAnyPendingRepaintsNow();
            times.push_back (msSince (start));
        };

        const juce::String word ("50012");
        for (auto c : word)
            step (juce::KeyPress (c, juce::ModifierKeys(), c));
        const int shownAtEnd = area->getExpIds().size();
        for (int i = 0; i < word.length(); ++i)
            step (juce::KeyPress (juce::KeyPress::backspaceKey));

        auto sorted = times;
        std::sort (sorted.begin(), sorted.end());
        std::printf ("products: %d in %d families; search \"%s\" typed and deleted (%d cards left at its end)\n",
                     (int) pm.getProductIds().size(), (int) pm.getFamilies().size(), word.toRawUTF8(), shownAtEnd);
        std::printf ("key press to repainted grid: median %.1f ms, worst %.1f ms over %d keys\n",
                     sorted[sorted.size() / 2], sorted.back(), (int) sorted.size());
        return 0;
    }

    /** Posts a message to the message thread every 2 ms (the next only once
        the last has run) and keeps the longest wait any of them had: the
        longest time the message thread did not answer. */
    class StallProbe
    {
    public:
        StallProbe()
            : thread ([state = state] { run (*state, state); })
        {
        }

        ~StallProbe()   { stop(); }

        void stop()
        {
            {
                const std::lock_guard lock (state->mutex);
                state->stopping = true;
            }
            state->answered.notify_all();
            if (thread.joinable())
                thread.join();
        }

        double longestMs() const   { return state->longest.load(); }
        /** When the longest wait ended (read once the probe has stopped). */
        Clock::time_point longestEnded() const   { return state->longestAt; }

    private:
        struct State
        {
            std::mutex mutex;
            std::condition_variable answered;
            bool stopping = false, pending = false;
            std::atomic<double> longest { 0.0 };
            Clock::time_point longestAt;
        };

        // A ping still queued when the probe goes keeps the state alive.
        static void run (State& s, std::shared_ptr<State> shared)
        {
            std::unique_lock lock (s.mutex);
            while (! s.stopping)
            {
                const auto sent = Clock::now();
                s.pending = true;
                lock.unlock();
                juce::MessageManager::callAsync ([shared, sent]
                {
                    const auto waited = msSince (sent);
                    const std::lock_guard l (shared->mutex);
                    if (waited > shared->longest.load())
                    {
                        shared->longest = waited;
                        shared->longestAt = Clock::now();
                    }
                    shared->pending = false;
                    shared->answered.notify_all();
                });
                lock.lock();
                s.answered.wait (lock, [&s] { return s.stopping || ! s.pending; });
                s.answered.wait_for (lock, std::chrono::milliseconds (2), [&s] { return s.stopping; });
            }
        }

        std::shared_ptr<State> state = std::make_shared<State>();
        std::thread thread;
    };

    int arrivalMode (int familyCount)
    {
        halvane::test::ProductServer server;
        server.setEnvironment();
        server.control ("PUT", "/catalogue/demo@halvane.test",
                        juce::JSON::toString (makeCatalogue (8 * familyCount, familyCount), true).toStdString());

        Program p (juce::String (server.base()));
        p.host->setSize (945, 1000);
        halvane::test::showOnDesktop (*p.host);
        halvane::test::pumpFor (300);

        // The reply's handling runs in one message-thread step, from the
        // first family added to the products changed.
        struct Waiter : ProductManager::Listener
        {
            bool changed = false;
            Clock::time_point handlingStarted, handlingEnded;
            bool started = false;
            void familyAdded (const juce::String&) override
            {
                if (! std::exchange (started, true))
                    handlingStarted = Clock::now();
            }
            void productsChanged() override   { changed = true; handlingEnded = Clock::now(); }
        } waiter;
        p.pm->addListener (&waiter);

        platform::countSyncsOn (std::this_thread::get_id());
        StallProbe probe;
        const auto start = Clock::now();

        // Sign-in, then what the main window does on "load_data" and when the
        // products changed: a queue area and one area per family, the first
        // shown, and the checks of the content drives and folders.
        bool signedIn = false, answered = false;
        p.login->loginWithCredentials ("demo@halvane.test", "halvane-demo", getPlatformQuery(),
                                       [&] (Tamsor::DownloadManager::DownloadResult r)
                                       {
                                           answered = true;
                                           signedIn = r.ok && p.login->lastError.empty();
                                           if (! signedIn)
                                               return;
                                           p.pm->reset();
                                           p.pm->stopAll();
                                           p.pm->refreshProducts();
                                       });
        halvane::test::pumpUntil ([&] { return answered; }, 60000);
        if (! signedIn)
        {
            std::fprintf (stderr, "sign-in failed\n");
            return 1;
        }
        halvane::test::pumpUntil ([&] { return waiter.changed && ! p.pm->getFamilies().empty(); }, 120000);

        const auto viewsStart = Clock::now();
        p.addArea ({}, false);
        for (size_t i = 0; i < p.pm->getFamilies().size(); ++i)
            p.addArea (p.pm->getFamilies()[i], i == 0);
        const double built = msSince (viewsStart);
        p.pm->checkContentDrives();
        p.pm->verifyContentFolders();
        const double checked = msSince (viewsStart) - built;
        p.areas[1]->requestVisibleIcons();

        // As in the window: the paint comes in a turn of the message loop
        // of its own, after the one that built the views.
        halvane::test::pumpPending();
        const auto paintStart = Clock::now();
        {
            juce::Image canvas (juce::Image::ARGB, p.host->getWidth(), p.host->getHeight(), true);
            juce::Graphics g (canvas);
            p.host->paintEntireComponent (g, true);
        }
        const double painted = msSince (paintStart);
        const double shown = msSince (start);

        // The hidden families build in the background, one per turn.
        halvane::test::pumpUntil ([&]
        {
            for (auto* area : p.areas)
                if (! area->isBuilt())
                    return false;
            return true;
        }, 60000);
        const double allBuilt = msSince (start);

        // What the arrival queued (folders, first runs, icons) settles.
        halvane::test::pumpFor (3000);
        probe.stop();
        const auto syncs = platform::countedSyncs();
        platform::countSyncsOn ({});
        p.pm->removeListener (&waiter);
        const auto handled = std::chrono::duration<double, std::milli> (waiter.handlingEnded - waiter.handlingStarted).count();

        std::printf ("families: %d, products: %d\n", (int) p.pm->getFamilies().size(), (int) p.pm->getProductIds().size());
        std::printf ("catalogue reply handled in one step: %.1f ms\n", handled);
        std::printf ("sign-in to catalogue shown: %.0f ms (the views built in one step: %.1f ms; the folder checks: %.1f ms; "
                     "the first paint, a step of its own: %.1f ms); every hidden family built by %.0f ms\n",
                     shown, built, checked, painted, allBuilt);
        std::printf ("longest message-thread stall: %.1f ms (aim: under 100 ms), ended %.0f ms after the sign-in began\n",
                     probe.longestMs(), std::chrono::duration<double, std::milli> (probe.longestEnded() - start).count());
        std::printf ("catalogue handled from %.0f ms to %.0f ms; views built by %.0f ms\n",
                     std::chrono::duration<double, std::milli> (waiter.handlingStarted - start).count(),
                     std::chrono::duration<double, std::milli> (waiter.handlingEnded - start).count(), shown);
        std::printf ("disk syncs on the message thread: %d\n", syncs);
        return 0;
    }
}

static juce::JUCEApplicationBase* noApplication()   { return nullptr; }

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "paint";
    if (! halvane::test::ensureDisplay())
    {
        std::fprintf (stderr, "no display\n");
        return 1;
    }
    // As the GUI tests do: JUCE's tolerant X error handlers without an application.
    juce::JUCEApplicationBase::createInstance = noApplication;
    juce::ScopedJuceInitialiser_GUI gui;
    Tamsor::LookAndFeel lf;
    juce::LookAndFeel::setDefaultLookAndFeel (&lf);

    int result = 1;
    if (mode == "paint")
        result = paintMode();
    else if (mode == "tick")
        result = tickMode();
    else if (mode == "arrival")
        result = arrivalMode (argc > 2 ? std::atoi (argv[2]) : 40);
    else if (mode == "catalogue")
        result = catalogueMode (argc > 2 ? std::atoi (argv[2]) : 5000, argc > 3 ? std::atoi (argv[3]) : 40);
    else if (mode == "sweep-installed")
        result = sweepInstalledMode (argc > 2 ? std::atoi (argv[2]) : 2000, argc > 3 ? std::atoi (argv[3]) : 20);
    else if (mode == "sweep")
        result = sweepMode (argc > 2 ? std::atoi (argv[2]) : 5000, argc > 3 ? std::atoi (argv[3]) : 40);
    else if (mode == "search")
        result = searchMode (argc > 2 ? std::atoi (argv[2]) : 5000, argc > 3 ? std::atoi (argv[3]) : 40);

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return result;
}
