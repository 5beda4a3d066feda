// The icon loader: the six variants, the size limit of raster logos, loads
// from the cache (PNG and SVG), a missing file, and a loader destroyed while
// its loads are queued. Crosses threads: run under ./test --tsan too.

#include "views/GUI_IconLoader.h"

#include "ProductsTestSupport.h"

#include "products/Metadata.h"
#include "modules/core/ThreadEnding.h"

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using halvane::test::pumpUntil;

namespace
{
    juce::Image solid (int w, int h, juce::Colour colour)
    {
        juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        image.clear (image.getBounds(), colour);
        return image;
    }

    struct CountingListener : GUI_IconLoader::Listener
    {
        void iconLoaded (int id) override   { loaded.add (id); }
        juce::Array<int> loaded;
    };
}

TEST (IconVariants, SixVariantsFromOneImage)
{
    const auto v = GUI_IconLoader::makeVariants (solid (64, 32, juce::Colour (0xffff0000)));

    EXPECT_EQ (v[GUI_IconLoader::icon].getPixelAt (10, 10), juce::Colour (0xffff0000));
    EXPECT_EQ (v[GUI_IconLoader::iconHover].getBounds(), juce::Rectangle<int> (64, 32));

    // Grey: the red's intensity (0.30 x 255 = 76) times the tint, at 66 % opacity.
    const auto grey = v[GUI_IconLoader::iconGrey].getPixelAt (10, 10);
    EXPECT_NEAR (grey.getAlpha(), 168, 2);
    EXPECT_NEAR (grey.getRed(), 76 * 0x94 / 255, 3);
    EXPECT_NEAR (grey.getBlue(), 76 * 0xc2 / 255, 3);
    EXPECT_NE (v[GUI_IconLoader::iconGreyHover].getPixelAt (10, 10), grey);          // brightness and contrast applied

    // Glows: 60 pixels of room on every side, blurred out to the edges.
    for (auto index : { GUI_IconLoader::iconGlow, GUI_IconLoader::iconGreyGlow })
    {
        const auto& glow = v[index];
        ASSERT_EQ (glow.getBounds(), juce::Rectangle<int> (184, 152));
        EXPECT_GT (glow.getPixelAt (92, 76).getAlpha(), glow.getPixelAt (40, 76).getAlpha());
        EXPECT_GT (glow.getPixelAt (40, 76).getAlpha(), 0);
        EXPECT_EQ (glow.getPixelAt (0, 0).getAlpha(), 0);
    }

    for (const auto& image : GUI_IconLoader::makeVariants (juce::Image()))
        EXPECT_FALSE (image.isValid());
}

TEST (IconVariants, LargeRasterLogosAreScaledDown)
{
    EXPECT_EQ (GUI_IconLoader::limitSize (solid (600, 200, juce::Colours::red)).getBounds(), juce::Rectangle<int> (216, 72));
    EXPECT_EQ (GUI_IconLoader::limitSize (solid (300, 900, juce::Colours::red)).getBounds(), juce::Rectangle<int> (72, 216));
    const auto small = solid (64, 64, juce::Colours::red);
    EXPECT_EQ (GUI_IconLoader::limitSize (small), small);   // the same image, untouched
}

TEST (IconVariants, CacheFileNames)
{
    struct Case { const char* url; const char* file; };
    const Case cases[] = {
        { "/artwork/1/12_pad_1699999999.png", "pad.png" },
        { "https://cdn.example/x/pad_1699999999.svg", "pad.svg" },
        { "/a/pad.svg", "pad.svg.svg" },
        { "/a/12_pad.png", "pad.png.png" },
        { "/a/pad.png", "" },                                   // nothing to load
        { "/a/1_..\\..\\evil_5.png", "" },                      // would leave the cache folder
        { "/a/1_.._5.png", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (GUI_IconLoader::getIconFile (c.url).getFileName(), juce::String (c.file)) << c.url;
}

class IconLoaderTest : public halvane::test::ProductsTest
{
protected:
    void SetUp() override
    {
        ProductsTest::SetUp();
        // Nothing here may reach the real product server.
        if (const char* old = std::getenv ("HALVANE_SERVER"))
            previousServer = old;
        ::setenv ("HALVANE_SERVER", "https://127.0.0.1:9", 1);
        metadata = std::make_unique<Metadata> (manager(), nullptr);
        loader = std::make_unique<GUI_IconLoader> (manager(), *metadata);
        loader->addListener (&listener);
    }

    void TearDown() override
    {
        if (loader != nullptr)
            loader->removeListener (&listener);
        loader.reset();
        metadata.reset();
        if (previousServer)
            ::setenv ("HALVANE_SERVER", previousServer->c_str(), 1);
        else
            ::unsetenv ("HALVANE_SERVER");
        ProductsTest::TearDown();
    }

    std::optional<std::string> previousServer;

    /** A product whose logo is cached as fileName (stamp 1: the file is current). */
    product::Instance& addProduct (int id, const juce::String& logoUrl)
    {
        product::Instance p;
        p.id = id;
        p.family = "Orbis";
        p.category = "exp";
        p.displayName = "Pad " + juce::String (id);
        p.logo = logoUrl.toStdString();
        return manager().addProduct (std::move (p));
    }

    static juce::File imagesFolder()   { return platform::dataFolder().getChildFile ("cache/images"); }

    std::unique_ptr<Metadata> metadata;
    std::unique_ptr<GUI_IconLoader> loader;
    CountingListener listener;
};

TEST_F (IconLoaderTest, CachedPngAndSvgBecomeVariants)
{
    imagesFolder().createDirectory();
    {
        juce::FileOutputStream out (imagesFolder().getChildFile ("wide.png"));
        juce::PNGImageFormat().writeImageToStream (solid (432, 144, juce::Colour (0xff3366ff)), out);
    }
    imagesFolder().getChildFile ("mark.svg").replaceWithText (
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#00ff00"/>)"
        // Families this system lacks: drawn in the default face instead of failing.
        R"(<text x="1" y="8" font-family="NoSuchFamily" font-size="3">Pad</text>)"
        R"(<text x="1" y="4" style="font-size:2px;font-family:'Other Missing Face'">A</text></svg>)");

    auto& png = addProduct (1, "/artwork/1/1_wide_1.png");
    auto& svg = addProduct (2, "/artwork/2/mark_1.svg");

    loader->loadIconAsync (1);
    loader->loadIconAsync (2);
    EXPECT_TRUE (png.iconRequested && svg.iconRequested);
    ASSERT_TRUE (pumpUntil ([&] { return png.iconsLoaded && svg.iconsLoaded; }, 20000));

    EXPECT_EQ (png.images[GUI_IconLoader::icon].getBounds(), juce::Rectangle<int> (216, 72));
    EXPECT_EQ (png.images[GUI_IconLoader::icon].getPixelAt (100, 30), juce::Colour (0xff3366ff));
    EXPECT_EQ (svg.images[GUI_IconLoader::icon].getBounds(), juce::Rectangle<int> (216, 216));
    EXPECT_EQ (svg.images[GUI_IconLoader::icon].getPixelAt (100, 100), juce::Colour (0xff00ff00));
    for (const auto& image : svg.images)
        EXPECT_TRUE (image.isValid());

    listener.loaded.sort();
    EXPECT_EQ (listener.loaded, juce::Array<int> ({ 1, 2 }));
}

TEST_F (IconLoaderTest, MissingFileGivesNoArtworkButCountsAsLoaded)
{
    auto& p = addProduct (3, "/artwork/3/1_gone_1.png");
    loader->loadIconAsync (3);
    ASSERT_TRUE (pumpUntil ([&] { return p.iconsLoaded; }, 20000));
    for (const auto& image : p.images)
        EXPECT_FALSE (image.isValid());
}

TEST_F (IconLoaderTest, DestroyedLoaderStoresNothing)
{
    imagesFolder().createDirectory();
    {
        juce::FileOutputStream out (imagesFolder().getChildFile ("big.png"));
        juce::PNGImageFormat().writeImageToStream (solid (1024, 1024, juce::Colours::orange), out);
    }

    std::vector<product::Instance*> products;
    for (int id = 10; id < 40; ++id)
        products.push_back (&addProduct (id, "/artwork/x/1_big_1.png"));
    for (int id = 10; id < 40; ++id)
        loader->loadIconAsync (id);

    loader->removeListener (&listener);
    loader.reset();                         // while loads are queued or running
    ASSERT_TRUE (halvane::test::pumpUntilIdle());   // its threads are gone; results already posted find no loader

    for (auto* p : products)
        EXPECT_FALSE (p->iconsLoaded) << p->id;
    EXPECT_TRUE (listener.loaded.isEmpty());
}

// A load held on a slow file (a pipe no one writes yet) when its loader goes:
// the loader goes at once, the load ends on its own once the file answers,
// and no thread is stopped by force on the way (a pool's destructor gives
// its jobs 5.5 s, then kills them).
TEST_F (IconLoaderTest, ALoadHeldPastThePoolsLimitWhenTheLoaderGoesEndsWithoutAKill)
{
    // Loads an earlier test in this process left to finish are not counted below.
    Tamsor::waitForThreadsLeftToFinish();
    imagesFolder().createDirectory();
    const auto pipe = imagesFolder().getChildFile ("slow.png");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    std::atomic<bool> opened { false };
    std::thread writer ([&]
    {
        // Opening waits for the load to open the other end.
        const int fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
        opened = fd >= 0;
        juce::Thread::sleep (6500);
        if (fd >= 0)
            ::close (fd);
    });

    auto& p = addProduct (50, "/artwork/50/1_slow_1.png");
    loader->loadIconAsync (50);
    ASSERT_TRUE (pumpUntil ([&] { return opened.load(); }, 60000));

    loader->removeListener (&listener);
    loader.reset();
    EXPECT_EQ (Tamsor::getNumThreadsLeftToFinish(), 1) << "the load was left to finish";

    Tamsor::waitForThreadsLeftToFinish();
    writer.join();
    ASSERT_TRUE (halvane::test::pumpUntilIdle());
    EXPECT_FALSE (p.iconsLoaded);
    EXPECT_TRUE (listener.loaded.isEmpty());
}
