// The gallery of every control family drawn with the toolkit look and feel,
// written to build/screenshots and probed at known points for the colours
// the look and feel promises.

#include "ToolkitFixture.h"
#include "ToolkitGallery.h"

using halvane::test::ToolkitGallery;

namespace
{
    ::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
    {
        const auto d = [] (int a, int b) { return std::abs (a - b); };
        if (d (actual.getRed(), expected.getRed()) <= tolerance && d (actual.getGreen(), expected.getGreen()) <= tolerance
            && d (actual.getBlue(), expected.getBlue()) <= tolerance && d (actual.getAlpha(), expected.getAlpha()) <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << actual.toDisplayString (true) << " is not " << expected.toDisplayString (true);
    }

    juce::Colour over (juce::uint32 below, juce::Colour above)
    {
        return juce::Colour (below).overlaidWith (above);
    }
}

TEST_F (ToolkitTest, GalleryShowsEveryControlFamilyInTheLookAndFeelsColours)
{
    ToolkitGallery gallery (*lf);
    ASSERT_TRUE (halvane::test::showOnDesktop (gallery, 0, 0));
    gallery.passwordField.editor.grabKeyboardFocus();
    ASSERT_TRUE (halvane::test::pumpUntil ([&] { return gallery.passwordField.editor.hasKeyboardFocus (false); }, 3000));

    const auto image = halvane::test::renderComponent (gallery);
    halvane::test::saveScreenshot (image, "toolkit-gallery");
    const auto& a = ToolkitGallery::areas;
    const std::pair<const char*, juce::Rectangle<int>> families[] = {
        { "toolkit-switches", a.switches }, { "toolkit-buttons", a.buttons.getUnion (a.combo).getUnion (a.label) },
        { "toolkit-popup-menu", a.menu }, { "toolkit-tooltip", a.tooltip }, { "toolkit-editors", a.editors },
        { "toolkit-busy-cover", a.cover }, { "toolkit-scrollbars", a.scrollbars },
    };
    for (auto& [name, area] : families)
        halvane::test::saveScreenshot (image.getClippedImage (area.expanded (0, 30).withTrimmedBottom (-10)), name);

    const auto page = ToolkitGallery::pageColour;
    const auto pixel = [&] (int x, int y) { return image.getPixelAt (x, y); };

    // Switches: the off track, the grey and the white knob, the "on" track.
    EXPECT_TRUE (near (pixel (40 + 42, 85), over (page, juce::Colour (0xcc000000))));
    EXPECT_TRUE (near (pixel (40 + 15, 85), juce::Colour (0xffd3d3d3)));
    EXPECT_TRUE (near (pixel (40 + 35, 135), juce::Colours::white));
    EXPECT_TRUE (near (pixel (40 + 6, 135), over (page, lf->findColour (juce::ToggleButton::tickColourId))));

    // Text buttons: half-transparent whitesmoke; over it slightly contrasting;
    // disabled at half the alpha again.
    const auto buttonColour = juce::Colour (0x80f5f5f5).withMultipliedSaturation (0.9f);
    EXPECT_TRUE (near (pixel (446, 74), over (page, buttonColour)));
    EXPECT_TRUE (near (pixel (626, 74), over (page, buttonColour.contrasting (0.05f))));
    EXPECT_TRUE (near (pixel (806, 74), over (page, buttonColour.withMultipliedAlpha (0.5f))));

    // Combo box: its background inside a black outline.
    EXPECT_TRUE (near (pixel (1004, 74), juce::Colour (0xff212a30)));
    EXPECT_TRUE (near (pixel (1100, 70), juce::Colours::black, 40));

    // Popup menu: background, and the highlighted item's rounded bar.
    EXPECT_TRUE (near (pixel (a.menu.getX() + 8, a.menu.getY() + 20), juce::Colour (0xff212a30)));
    EXPECT_TRUE (near (pixel (a.menu.getX() + 30, a.menu.getY() + 10 + 30 + 32 + 16), juce::Colour (0xff4a5359)));

    // Tooltip: its body, and a shadow below it darker than the page.
    const auto tipText = juce::String ("Download all expansions\n#Needs 12.4 GB of free space");
    const auto tip = lf->getTooltipBounds (tipText, { 0, 0 }, { 0, 0, a.tooltip.getWidth(), a.tooltip.getHeight() });
    const juce::Point<int> tipOrigin (a.tooltip.getX() + 20, a.tooltip.getY() + 20);
    EXPECT_TRUE (near (pixel (tipOrigin.x + 14, tipOrigin.y + tip.getHeight() / 2), juce::Colour (0xff212a30)));
    EXPECT_LT (pixel (tipOrigin.x + tip.getWidth() / 2, tipOrigin.y + tip.getHeight() - 4).getBrightness(),
               juce::Colour (page).getBrightness() - 0.01f);

    // Icon text editors: the field background; the focus outline only on the
    // focused field that has a border width.
    EXPECT_TRUE (near (pixel (a.editors.getX() + 200, a.editors.getY() + 10 + 35), juce::Colour (0xff29333f)));
    EXPECT_TRUE (near (pixel (a.editors.getX() + 200, a.editors.getY() + 10), juce::Colour (0xff29333f)));
    EXPECT_TRUE (near (pixel (a.editors.getX() + 540, a.editors.getY() + 10), over (0xff29333f, juce::Colour (0x8094aac2)), 12));

    // Busy cover: half-transparent dark over the panel it covers.
    EXPECT_TRUE (near (pixel (a.cover.getX() + 20, a.cover.getBottom() - 10), over (0xff29333f, juce::Colour (0x80202730))));

    // Label text in whitesmoke.
    bool whitesmoke = false;
    for (int y = a.label.getY() + 10; y < a.label.getY() + 40 && ! whitesmoke; ++y)
        for (int x = a.label.getX(); x < a.label.getX() + 200 && ! whitesmoke; ++x)
            whitesmoke = near (pixel (x, y), juce::Colours::whitesmoke, 2);
    EXPECT_TRUE (whitesmoke);
}
