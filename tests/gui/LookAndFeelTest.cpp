/*
 * Checks the toolkit look and feel that the fixture holds as lf. The tests cover the embedded
 * Inter font resources, fonts chosen by weight and how they are scaled, and which typeface a plain
 * font resolves to. They also check the colour table, where a tooltip is placed, the dimming of
 * tooltip lines, and the log window, which owns a look and feel of its own.
 */
#include "ToolkitFixture.h"

#include <modules/gui/LogWindow.h>
#include <modules/gui/FocusHighlighter.h>
#include <modules/gui/PathButton.h>

#include <BinaryData.h>

using Tamsor::LookAndFeel;

// Each weight has to be present under its resource name and be larger than 100000 bytes, so an
// empty or cut-short entry fails.
TEST_F (ToolkitTest, EmbedsTheInterWeightsUnderTheirResourceNames)
{
    for (auto* name : { "InterLight_ttf", "InterRegular_ttf", "InterMedium_ttf", "InterSemiBold_ttf", "InterBold_ttf" })
    {
        int size = 0;
        EXPECT_NE (BinaryData::getNamedResource (name, size), nullptr) << name;
        EXPECT_GT (size, 100000) << name;
    }
    // size starts at 7, not 0, so the check two lines down proves that a failed lookup writes 0
    // into it rather than leaving it untouched.
    int size = 7;
    EXPECT_EQ (BinaryData::getNamedResource ("ellipsis-v.svg", size), nullptr) << "file names are not resource names";
    EXPECT_EQ (size, 0);
    EXPECT_NE (BinaryData::getNamedResource ("ellipsisv_svg", size), nullptr);
}

TEST_F (ToolkitTest, FontsByWeightAreTheEmbeddedInterFacesScaled)
{
    // Every weight in the table maps to its own Inter style, and all share one height scale: a
    // request for 10 gives 11.0315, about 1.103 times, with -0.02 extra kerning and no horizontal
    // squeeze.
    const struct { int weight; const char* style; } cases[] = {
        { 300, "Light" }, { 400, "Regular" }, { 500, "Medium" }, { 600, "Semi Bold" }, { 700, "Bold" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.weight);
        const auto font = lf->getFontForWeight (c.weight, 10.0f);
        EXPECT_NEAR (font.getHeight(), 11.0315f, 1e-4f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), -0.02f);
        EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
        ASSERT_NE (font.getTypefacePtr(), nullptr);
        EXPECT_EQ (font.getTypefacePtr()->getName(), "Inter");
        EXPECT_EQ (font.getTypefacePtr()->getStyle(), c.style);
        // getFont (weight, height) forwards unchanged.
        EXPECT_EQ (lf->getFont (c.weight, 10.0f), font);
    }

    // The height-only font is Medium.
    EXPECT_EQ (lf->getFont (10.0f), lf->getFontForWeight (500, 10.0f));
    EXPECT_EQ (lf->getFont (10.0f).getTypefacePtr()->getStyle(), "Medium");

    // A weight outside the table: the default font, unscaled, cached from then on.
    const auto other = lf->getFontForWeight (900, 20.0f);
    // A weight of 900 is not in the table, so a request for height 20 stays at 20. The second call
    // must return an equal font.
    EXPECT_FLOAT_EQ (other.getHeight(), 20.0f);
    EXPECT_EQ (lf->getFontForWeight (900, 20.0f), other);
}

TEST_F (ToolkitTest, TheBaseLookAndFeelServesDefaultFontsByWeight)
{
    // The base class has no embedded faces, so its fonts keep the requested height, and weight 400
    // gives the same font as the height-only call.
    Tamsor::LookAndFeelBase base;
    const auto font = base.getFont (12.0f);
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
    EXPECT_EQ (base.getFontForWeight (400, 12.0f), font);

    juce::Component plain;
    juce::LookAndFeel_V4 v4;
    plain.setLookAndFeel (&v4);
    // Tamsor::getFont on a component whose look and feel is a plain LookAndFeel_V4 still returns a
    // font of the requested height. Once lf is set, the call goes through to lf's weight table.
    EXPECT_FLOAT_EQ (Tamsor::getFont (plain, 700, 18.0f).getHeight(), 18.0f);
    plain.setLookAndFeel (lf);
    EXPECT_EQ (Tamsor::getFont (plain, 700, 18.0f), lf->getFontForWeight (700, 18.0f));
    plain.setLookAndFeel (nullptr);
}

TEST_F (ToolkitTest, DefaultFontsResolveToInterRegularOrBold)
{
    // A font built without a family name, or with the default sans-serif name, resolves to Inter.
    // Bold picks the Bold face, while italic still gives Regular. A named family is kept as it is,
    // and a null style skips the style check.
    const struct { juce::FontOptions options; const char* expectedName; const char* expectedStyle; } cases[] = {
        { juce::FontOptions (14.0f), "Inter", "Regular" },
        { juce::FontOptions (14.0f, juce::Font::bold), "Inter", "Bold" },
        { juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::italic), "Inter", "Regular" },
        { juce::FontOptions ("DejaVu Sans Mono", 14.0f, juce::Font::plain), "DejaVu Sans Mono", nullptr },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.expectedName);
        auto typeface = juce::Font (c.options).getTypefacePtr();
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), c.expectedName);
        if (c.expectedStyle != nullptr)
        {
            EXPECT_EQ (typeface->getStyle(), c.expectedStyle);
        }
    }
    // A label, which never names a font, is drawn in Inter.
    juce::Label label;
    // A label's default font reaches Inter through the same resolution.
    EXPECT_EQ (label.getFont().getTypefacePtr()->getName(), "Inter");
}

TEST_F (ToolkitTest, ColourTableHasTheDerivedValues)
{
    const std::pair<int, juce::uint32> cases[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff212a30 },
        { juce::TextButton::buttonColourId, 0x80f5f5f5 },
        { juce::TextButton::buttonOnColourId, 0xbff5f5f5 },
        { juce::TextEditor::outlineColourId, 0x1a94aac2 },
        { juce::TextEditor::focusedOutlineColourId, 0x8094aac2 },
        { Tamsor::FocusHighlighter::focusColourId, 0xff6495ed },
        { juce::ScrollBar::thumbColourId, 0xff333333 },
        { juce::ScrollBar::trackColourId, 0xff7f7f7f },
        { juce::TooltipWindow::outlineColourId, 0x1a000000 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff4a5359 },
        { Tamsor::PathButton::iconColourId, 0x80f5f5f5 },
        { LookAndFeel::switchTrackOffColourId, 0xcc000000 },
        { LookAndFeel::switchThumbOutlineOnColourId, 0x00000000 },
    };
    // The id is printed in hex on failure so the row that failed can be found.
    for (auto& [id, argb] : cases)
        EXPECT_EQ (lf->findColour (id).getARGB(), argb) << std::hex << id;

    // Keyboard focus counts as enabled only through keyboardFocusQuery. Before the query is set,
    // the answer is false.
    EXPECT_FALSE (lf->isKeyboardFocusEnabled());
    lf->keyboardFocusQuery = [] { return true; };
    EXPECT_TRUE (lf->isKeyboardFocusEnabled());
    EXPECT_FLOAT_EQ (juce::Font::getDefaultMinimumHorizontalScaleFactor(), 1.0f);
}

TEST_F (ToolkitTest, TooltipBoundsFollowTheMouseAndStayInside)
{
    const juce::Rectangle<int> screen (0, 0, 1000, 800);
    // f, the height of lf->fonts[1], is the unit for every tooltip size and offset below.
    const auto f = lf->fonts[1].getHeight();
    const auto layout = lf->layoutTooltipText ("Two\nlines");
    // The tooltip box is the text layout plus 3.5 f in width and 2.5 f in height.
    const int h = (int) (f * 2.5f + layout.getHeight()), w = (int) (layout.getWidth() + f * 3.5f);

    // In the top-left quarter the box goes f to the right of the mouse and f/3 below it. In the
    // bottom-right quarter its right edge sits on the mouse x and its bottom f/3 above the mouse
    // y. At (999, 5) the box is placed left of the mouse, since right of it would leave the
    // 1000-wide screen, but it stays below the mouse.
    const struct { juce::Point<int> mouse; juce::Rectangle<int> expected; } cases[] = {
        // top left quarter: below and right of the mouse
        { { 100, 100 }, { (int) (100 + f), 100 + (int) (f / 3), w, h } },
        // bottom right quarter: above and left of the mouse
        { { 900, 700 }, { 900 - w, 700 - (int) (f / 3 + (float) h), w, h } },
        // right at the edge: pushed inside
        { { 999, 5 }, { 999 - w, 5 + (int) (f / 3), w, h } },
        { { 5, 799 }, { (int) (5 + f), 799 - (int) (f / 3 + (float) h), w, h } },
    };
    for (auto& c : cases)
    {
        const auto r = lf->getTooltipBounds ("Two\nlines", c.mouse, screen);
        EXPECT_EQ (r, c.expected) << c.mouse.toString();
        EXPECT_TRUE (screen.contains (r));
    }
    // A tip larger than the area is cut to it and kept inside.
    const juce::Rectangle<int> tiny (10, 10, 40, 20);
    // The tip is larger than the 40 by 20 area, so the result is exactly that area.
    const auto r = lf->getTooltipBounds ("A rather long tooltip text", { 45, 25 }, tiny);
    EXPECT_EQ (r, tiny);
}

TEST_F (ToolkitTest, TooltipLinesWithAHashAreDimmedAndLoseIt)
{
    // Only a line that starts with # is dimmed, to halfway between the text and background
    // colours. Every # is dropped from the text, including the one in the middle of the second
    // line, which leaves two spaces.
    const auto layout = lf->layoutTooltipText ("#Dim line\nA # in the middle");
    ASSERT_GE (layout.getNumLines(), 2);

    const auto normal = lf->findColour (juce::TooltipWindow::textColourId);
    const auto dim = normal.interpolatedWith (lf->findColour (juce::TooltipWindow::backgroundColourId), 0.5f);
    EXPECT_EQ (layout.getLine (0).runs.getFirst()->colour, dim);
    EXPECT_EQ (layout.getLine (1).runs.getFirst()->colour, normal);
    EXPECT_EQ (layout.getLine (0).stringRange.getLength(), juce::String ("Dim line\n").length());
    EXPECT_EQ (layout.getLine (1).stringRange.getLength(), juce::String ("A  in the middle\n").length());
}

TEST_F (ToolkitTest, LogWindowIsOpenedOnceWithTheToolkitLook)
{
    // The requester carries lf. getLogWindow creates the window on the first call and returns the
    // same window on the second.
    juce::Component requester;
    requester.setLookAndFeel (lf);
    Tamsor::Logging::logMessage ("Program started", Tamsor::LogLevel::info);
    Tamsor::Logging::logMessage ("Catalogue could not be loaded", Tamsor::LogLevel::err);
    auto& window = Tamsor::getLogWindow (requester);
    EXPECT_NE (dynamic_cast<LookAndFeel*> (&window.getLookAndFeel()), nullptr);
    EXPECT_NE (&window.getLookAndFeel(), lf) << "the window owns a look and feel of its own";
    EXPECT_EQ (&Tamsor::getLogWindow (requester), &window);
    window.setSize (600, 300);
    window.refresh();
    // Pending messages are delivered before the window is captured.
    halvane::test::pumpPending();
    halvane::test::saveScreenshot (window, "logging-window-toolkit");
    requester.setLookAndFeel (nullptr);
    // The Logging instance, which holds the two messages logged above, is deleted at the end.
    Tamsor::Logging::deleteInstance();
}
