// Windows at scale 1 and 2 on a 2560 x 1600 screen: stored places are kept
// in logical pixels and come back at the same logical place and size at the
// other scale, checked against the display once; and the family view drawn
// at scale 2 (family-view-scale2.png).

#include "ShellTestSupport.h"

#include "modules/core/LoggingWindow.h"
#include "modules/gui/LogWindow.h"
#include "modules/imaging/ImageFormats.h"
#include "modules/imaging/WebPImageFormat.h"
#include "views/GUI_ProductCard.h"

#include "ProductsTestSupport.h"

using namespace shelltest;
using halvane::test::nativeWindowBounds;
using halvane::test::pumpUntil;
using halvane::test::pumpUntilIdle;

class ScaleTest : public MainComponentFixture
{
protected:
    void SetUp() override
    {
        ::setenv ("HALVANE_TEST_SCREEN_SIZE", "2560x1600", 1);
        MainComponentFixture::SetUp();
        static const bool webp = []
        {
            gin::ImageFormats::add (std::make_unique<gin::WEBPImageFormat>());
            return true;
        }();
        juce::ignoreUnused (webp);
        // The windows read the settings file; each writes its place back.
        settings->save();
    }

    void TearDown() override
    {
        window.reset();
        Tamsor::Logging::deleteInstance();
        setScale (1.0f);
        MainComponentFixture::TearDown();
    }

    static void setScale (float scale)
    {
        juce::Desktop::getInstance().setGlobalScaleFactor (scale);
        pumpUntilIdle();
    }

    juce::String storedPosition() const
    {
        return Tamsor::JsonFile (platform::dataFolder().getChildFile ("settings.json")).get<juce::String> ("/windowPos", "");
    }
};

TEST_F (ScaleTest, TheMainWindowsPlaceRoundTripsAtScalesOneAndTwo)
{
    // Each pass opens the window where the last one left it (the first, with
    // nothing stored, at its default), moves it to a place of its own and
    // closes it: what one scale stored, the next reads at the same logical place.
    struct Pass { float scale; juce::Rectangle<int> place; };
    const Pass passes[] = { { 1.0f, { 40, 30, 1150, 700 } }, { 2.0f, { 70, 50, 1180, 720 } }, { 1.0f, { 20, 40, 1160, 650 } } };
    ASSERT_TRUE (storedPosition().isEmpty());

    std::optional<juce::Rectangle<int>> stored;
    for (const auto& pass : passes)
    {
        SCOPED_TRACE (pass.scale);
        setScale (pass.scale);
        auto& w = openPlainWindow();
        if (stored)
        {
            // The same logical place, drawn at the scale by the window system.
            EXPECT_EQ (w.getBounds(), *stored);
            EXPECT_EQ (nativeWindowBounds (w), (stored->toFloat() * pass.scale).toNearestInt());
        }
        else
        {
            EXPECT_NE (w.getBounds(), pass.place);
        }
        w.setBounds (pass.place);
        window.reset();
        EXPECT_TRUE (storedPosition().startsWith (pass.place.toString())) << storedPosition();
        stored = pass.place;
    }

    // A place that a scale-2 screen (1280 x 800 logical) cannot hold gives the
    // default there: checked once, in logical pixels.
    {
        Tamsor::JsonFile s (platform::dataFolder().getChildFile ("settings.json"));
        s.set ("/windowPos", juce::String ("0 0 1113 1440"));
        s.save();
    }
    setScale (2.0f);
    auto& w = openPlainWindow();
    EXPECT_EQ (w.getHeight(), 720);
    EXPECT_TRUE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.contains (w.getBounds()));
}

TEST_F (ScaleTest, TheLoggingWindowsPlaceRoundTripsAtScalesOneAndTwo)
{
    auto& host = openPlainWindow();
    const auto file = Tamsor::LoggingWindow::getSettingsFile();
    platform::makeFolder (file.getParentDirectory());
    ASSERT_TRUE (file.replaceWithText (R"({"/window_pos": "100 60 300 300"})"));

    for (float scale : { 1.0f, 2.0f, 1.0f })
    {
        setScale (scale);
        auto& log = Tamsor::getLogWindow (host);
        EXPECT_EQ (log.getBounds(), juce::Rectangle<int> (100, 60, 300, 300)) << scale;
        log.setVisible (true);
        ASSERT_TRUE (pumpUntil ([&] { return halvane::test::isMappedOnScreen (log); }, 5000));
        EXPECT_EQ (nativeWindowBounds (log), (juce::Rectangle<int> (100, 60, 300, 300).toFloat() * scale).toNearestInt()) << scale;
        Tamsor::Logging::deleteInstance();
        EXPECT_TRUE (file.loadFileAsString().contains ("100 60 300 300")) << scale << ": " << file.loadFileAsString();
    }

    // Without a stored place, at scale 2 the default fits the screen (1280 x 800 logical).
    file.deleteFile();
    setScale (2.0f);
    auto& log = Tamsor::getLogWindow (host);
    log.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return halvane::test::isMappedOnScreen (log); }, 5000));
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 2560, 1600).contains (nativeWindowBounds (log))) << nativeWindowBounds (log).toString();
    EXPECT_EQ (log.getBounds(), juce::Rectangle<int> (100, 100, 600, 700));
}

TEST_F (ScaleTest, TheFamilyViewAtScaleTwo)
{
    setScale (2.0f);
    auto& m = openMainWindow ({ "--username", "demo@halvane.test", "--password", "halvane-demo" });
    auto& pm = m.getProductManager();
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded() && ! m.getContentAreas().isEmpty(); }));
    ASSERT_TRUE (pumpUntil ([&] { return ! halvane::test::findChildren<GUI_ProductCard> (m).isEmpty(); }));
    ProductManagerTestAccess::waitForQuiet (pm);
    pumpUntilIdle();

    // The window fills 90 % of the logical screen's height, drawn twice as large.
    EXPECT_EQ (window->getHeight(), 720);
    EXPECT_EQ (nativeWindowBounds (*window).getHeight(), 1440);
    const auto image = halvane::test::renderComponent (m, 2.0f);
    halvane::test::saveScreenshot (image, "family-view-scale2");
    EXPECT_EQ (image.getWidth(), m.getWidth() * 2);
    // The sidebar and the content keep their colours at the new size.
    EXPECT_EQ (image.getPixelAt (20, 1200), juce::Colour (0xff13161b));
    EXPECT_EQ (image.getPixelAt (image.getWidth() - 10, image.getHeight() - 10), juce::Colour (0xff191f26));
}
