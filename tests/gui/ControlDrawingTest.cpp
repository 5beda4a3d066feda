// The toolkit look and feel's drawing of framework controls, probed in
// software images.

#include "ToolkitFixture.h"

#include <modules/gui/IOSToggle.h>
#include <modules/gui/PathButton.h>
#include <modules/gui/TextEditorEx.h>

namespace
{
    // Cleared ARGB software image, so every pixel starts fully transparent and any alpha read back
    // was put there by the draw call under test.
    juce::Image canvas (int w, int h)
    {
        return juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    }

    // True at the first pixel with non-zero alpha, scanning rows [getY, getBottom) and columns
    // [getX, getRight); an area of zero width or height scans nothing and gives false.
    bool anyInk (const juce::Image& image, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getAlpha() != 0)
                    return true;
        return false;
    }

    // Column of the first pixel on row y, from column from rightwards, whose alpha is above 128,
    // so faint anti-aliased fringes do not count; -1 when the row has none.
    int firstInkX (const juce::Image& image, int y, int from = 0)
    {
        for (int x = from; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 128)
                return x;
        return -1;
    }
}

TEST_F (ToolkitTest, SwitchHalfWayHasItsKnobAndTrackColourInBetween)
{
    Tamsor::IOSToggle toggle ("");
    toggle.setSize (100, 30);
    toggle.setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff01e789));
    // With the on-state thumb outline transparent, no outline colour mixes into the probed pixels.
    toggle.setColour (Tamsor::LookAndFeel::switchThumbOutlineOnColourId, juce::Colours::transparentBlack);

    // The track is 1.66 h wide; the knob's left edge goes from 3 px to
    // (1.66 h - h) + 3 px, at t = 0.5 to 0.33 h + 3.
    const struct { float t, knobLeft; } cases[] = { { 0.0f, 3.0f }, { 0.5f, 12.9f }, { 1.0f, 22.8f } };
    for (auto& c : cases)
    {
        toggle.position = c.t;
        auto image = canvas (100, 30);
        {
            juce::Graphics g (image);
            lf->drawToggleButton (g, toggle, false, false);
        }
        const float h = 30.0f, w = 1.66f * h;
        int knobX = -1;
        // The first pixel on row 15 that is bright, nearly unsaturated and almost opaque counts as
        // the knob's left edge.
        for (int x = 0; x < 100 && knobX < 0; ++x)
            if (image.getPixelAt (x, 15).getBrightness() > 0.6f && image.getPixelAt (x, 15).getSaturation() < 0.1f
                && image.getPixelAt (x, 15).getAlpha() > 200)
                knobX = x;
        // One pixel of slack absorbs the anti-aliased edge.
        EXPECT_NEAR ((float) knobX, c.knobLeft, 1.0f) << c.t;
        // The track, away from the knob.
        const int trackX = c.t < 0.5f ? (int) w - 6 : 6;
        // Expected track colour: the off colour blended towards the tick colour by t squared, so
        // the weight is 0.25 at t = 0.5 and the tick colour itself at t = 1.
        const auto track = juce::Colour (0xcc000000).interpolatedWith (juce::Colour (0xff01e789), c.t * c.t);
        // While t < 0.5 the knob sits left and the probe is at (int) 49.8 − 6 = 43; otherwise at
        // column 6, left of the knob's 12.9 or 22.8.
        const auto seen = image.getPixelAt (trackX, 15);
        EXPECT_NEAR (seen.getRed(), track.getRed(), 3) << c.t;
        EXPECT_NEAR (seen.getGreen(), track.getGreen(), 3) << c.t;
        EXPECT_NEAR (seen.getAlpha(), track.getAlpha(), 3) << c.t;
        // Columns 50 to 99, from one past the track's integer width to the image's edge, must stay
        // transparent for a toggle with an empty label.
        EXPECT_FALSE (anyInk (image, { (int) w + 1, 0, 100 - (int) w - 1, 30 })) << "no text, nothing right of the track";
    }
}

TEST_F (ToolkitTest, PathButtonCornersFollowTheRadiusAndTheConnectedEdges)
{
    // A 120 x 30 button without an icon: only its background is drawn.
    Tamsor::PathButton button ({}, 0.1f, false);
    button.setSize (120, 30);
    button.setColour (Tamsor::PathButton::backgroundColourId, juce::Colours::red);
    // Renders the whole button again on every call, so each probe sees the settings made just
    // before it; alpha above 128 counts as inked.
    auto inked = [&] (int x, int y) { return halvane::test::renderComponent (button).getPixelAt (x, y).getAlpha() > 128; };

    const struct { float radius; int connected; bool topLeft, nearTopLeft, topRight, middleLeft; } cases[] = {
        { 1.0f, 0, false, false, false, true },                                // round ends, 15 px
        { -4.0f, 0, false, true, false, true },                                // 4 px corners
        { 1.0f, juce::Button::ConnectedOnLeft, true, true, false, true },      // square on the connected side
        { 0.0f, 0, true, true, true, true },                                   // no rounding
    };
    for (auto& c : cases)
    {
        button.cornerRadius = c.radius;
        // With ConnectedOnLeft the left corners turn square, so (0, 0) is inked while the
        // top-right corner stays round.
        button.setConnectedEdges (c.connected);
        EXPECT_EQ (inked (0, 0), c.topLeft) << c.radius << " " << c.connected;
        EXPECT_EQ (inked (5, 1), c.nearTopLeft) << c.radius << " " << c.connected;
        EXPECT_EQ (inked (119, 0), c.topRight) << c.radius << " " << c.connected;
        EXPECT_EQ (inked (1, 15), c.middleLeft) << c.radius << " " << c.connected;
    }
}

// Draws a vertical 16 × 200 bar for each thumb range and mouse state. The background is probed at
// (8, 190), below a thumb spanning 20 to 80, and the thumb on its middle row, 20 + 60 / 2 = 50.
TEST_F (ToolkitTest, ScrollBarThumbAndBackgroundFollowTheMouse)
{
    juce::ScrollBar bar (true);
    bar.setSize (16, 200);
    const struct { int thumbStart, thumbSize; bool over, down; bool background, thumb; juce::uint32 thumbColour; } cases[] = {
        { 20, 60, false, false, false, true, 0xff333333 },
        { 20, 60, true, false, true, true, 0xff595959 },      // thumb half-way to the track colour
        { 20, 60, false, true, true, true, 0xff7f7f7f },      // pressed: the track colour
        { 0, 200, false, false, false, false, 0 },            // everything visible: nothing at all
        { 0, 200, true, false, true, false, 0 },              // ... but the background while hovered
    };
    for (auto& c : cases)
    {
        auto image = canvas (16, 200);
        {
            juce::Graphics g (image);
            lf->drawScrollbar (g, bar, 0, 0, 16, 200, true, c.thumbStart, c.thumbSize, c.over, c.down);
        }
        // Names the case in any failure below: the thumb start, then the over and down flags as 0
        // or 1.
        SCOPED_TRACE (juce::String (c.thumbStart) + " " + juce::String ((int) c.over) + juce::String ((int) c.down));
        EXPECT_EQ (image.getPixelAt (8, 190).getAlpha() != 0, c.background);
        if (c.thumb)
        {
            // The thumb's centre must be exactly the expected colour, so any blending left there
            // fails.
            EXPECT_EQ (image.getPixelAt (8, c.thumbStart + c.thumbSize / 2), juce::Colour (c.thumbColour));
            // Inset by 4, or by 2 while the mouse is over or down.
            const int inset = (c.over || c.down) ? 2 : 4;
            // The column just outside the inset shows only the background, opaque when one is
            // drawn and empty otherwise, while the inset column itself is already opaque thumb.
            EXPECT_EQ (image.getPixelAt (inset - 1, c.thumbStart + c.thumbSize / 2).getAlpha(), c.background ? 255 : 0);
            EXPECT_EQ (image.getPixelAt (inset, c.thumbStart + c.thumbSize / 2).getAlpha(), 255);
        }
    }
}

// Probes four 120 × 30 editors: the centre for the exact fill colour, the middle of the top edge
// for an outline and the top-left pixel for a square corner.
TEST_F (ToolkitTest, EditorBackgroundsAndOutlines)
{
    Tamsor::TextEditorEx ex;
    ex.setSize (120, 30);
    juce::TextEditor plain;
    plain.setSize (120, 30);
    Tamsor::TextEditorEx ownerDrawn;
    ownerDrawn.setSize (120, 30);
    ownerDrawn.ownerDrawsBackground = true;
    Tamsor::TextEditorEx noBorder;
    noBorder.setSize (120, 30);
    // A borderWidth of 0 and a corner size of 0 together mean no outline and a fill that reaches
    // the corner pixel.
    noBorder.getProperties().set ("borderWidth", 0);
    noBorder.cornerSize = 0.0f;

    const struct { juce::TextEditor* editor; const char* name; bool background; bool outline; bool squareCorner; } cases[] = {
        { &ex, "toolkit editor", true, true, false },
        { &plain, "framework editor", true, true, false },
        { &ownerDrawn, "owner draws", false, false, false },
        { &noBorder, "no border, square", true, false, true },
    };
    for (auto& c : cases)
    {
        auto image = canvas (120, 30);
        {
            juce::Graphics g (image);
            lf->fillTextEditorBackground (g, 120, 30, *c.editor);
            lf->drawTextEditorOutline (g, 120, 30, *c.editor);
        }
        EXPECT_EQ (image.getPixelAt (60, 15) == juce::Colour (0xff29333f), c.background) << c.name;
        const auto edge = image.getPixelAt (60, 0);
        // When an outline is expected, the middle of the top edge must differ from the fill
        // colour.
        EXPECT_EQ (c.outline && edge != juce::Colour (0xff29333f), c.outline) << c.name;
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha() == 255, c.squareCorner) << c.name;
    }
}

TEST_F (ToolkitTest, PopupMenuItemsSeparatorsAndColumns)
{
    const int w = 300, h = 30;
    auto draw = [&] (bool separator, const juce::String& text)
    {
        auto image = canvas (w, h);
        juce::Graphics g (image);
        // Active, but not highlighted, ticked or with a submenu, and with no shortcut, icon or
        // colour, so only the separator or the text is drawn.
        lf->drawPopupMenuItem (g, { 0, 0, w, h }, separator, true, false, false, false, text, {}, nullptr, nullptr);
        return image;
    };

    // A separator is only the 1.5 px line from 2h to width - 2h.
    const auto separator = draw (true, "ignored");
    // Rows 14 and 15 from x = 60 to 240 hold the line; rows 0 to 12, rows 17 to 29 and the first
    // 59 columns of rows 13 to 16 stay empty.
    EXPECT_TRUE (anyInk (separator, { 2 * h, 14, w - 4 * h, 2 }));
    EXPECT_FALSE (anyInk (separator, { 0, 0, w, 13 }));
    EXPECT_FALSE (anyInk (separator, { 0, 17, w, 13 }));
    EXPECT_FALSE (anyInk (separator, { 0, 13, 2 * h - 1, 4 }));

    // A tab starts the second column at a multiple of eight spaces' width.
    const auto font = lf->getPopupMenuFont().withHeight (juce::jmin (lf->getPopupMenuFont().getHeight(), h / 1.3f));
    juce::GlyphArrangement spaces;
    spaces.addLineOfText (font, "        ", 0, 0);
    // Width of eight spaces in the menu font, capped at h / 1.3 ≈ 23.08 px high: one tab stop.
    const auto tab = spaces.getBoundingBox (0, -1, true).getWidth();
    const auto columns = draw (false, "A\tB");
    const float margin = juce::jmin (w * 0.05f, 5.0f);
    // Text left edge: 2.5 px, plus margin min(300 × 0.05, 5) = 5, plus h / 1.3, so round(30.58) =
    // 31.
    const int textLeft = juce::roundToInt (2.5f + margin + h / 1.3f);
    // Starting half a tab past the text's left edge skips the "A", so the first ink found is the
    // "B".
    const int second = firstInkX (columns, 15, textLeft + 1 + (int) (tab / 2));
    ASSERT_GT (second, 0);
    EXPECT_NEAR (second - textLeft, tab, 2.5f);
    EXPECT_FALSE (anyInk (columns, { textLeft + (int) (tab * 0.5f), 0, (int) (tab * 0.4f), h })) << "the gap of the tab";
}

TEST_F (ToolkitTest, ComboBoxTextMakesRoomForTheArrowUnlessTold)
{
    juce::ComboBox box;
    box.setSize (200, 30);
    juce::Label label;
    lf->positionComboBoxText (box, label);
    const auto a = lf->getComboBoxFont (box).getAscent();
    // The label gives up round(ascent × 1.66) px on the right for the arrow and keeps the full
    // height.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (0, 0, 200 - juce::roundToInt (a * 1.66f), 30));
    EXPECT_FLOAT_EQ (lf->getComboBoxFont (box).getHeight(), 12.5f * 1.10315f);

    // With drawArrow false the label takes the box's whole local bounds.
    box.getProperties().set ("drawArrow", false);
    lf->positionComboBoxText (box, label);
    EXPECT_EQ (label.getBounds(), box.getLocalBounds());

    // No arrow drawn either: the right end is plain background.
    auto image = canvas (200, 30);
    {
        juce::Graphics g (image);
        lf->drawComboBox (g, 200, 30, false, 0, 0, 0, 0, box);
    }
    // One ascent in from the right, where an arrow would be drawn, the pixel is exactly the
    // background colour.
    EXPECT_EQ (image.getPixelAt (200 - (int) a, 15), juce::Colour (0xff212a30));
}

// A label with an altText property draws that text instead of its own, and when disabled draws at
// about half opacity.
TEST_F (ToolkitTest, LabelsDrawTheirAltTextAndFadeWhenDisabled)
{
    juce::Label label ({}, "X");
    label.setSize (200, 30);
    label.getProperties().set ("altText", "A much longer replacement text");
    auto image = canvas (200, 30);
    {
        juce::Graphics g (image);
        lf->drawLabel (g, label);
    }
    EXPECT_GT (firstInkX (image, 15), -1);
    int right = 0;
    // Scans columns from 199 leftwards and stops at the first one with ink on any row; the single
    // "X" alone would end far left of column 100.
    for (int x = 199; x > 0 && right == 0; --x)
        for (int y = 0; y < 30; ++y)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                right = x;
    EXPECT_GT (right, 100) << "the alternative text, not the label's one letter";

    label.setEnabled (false);
    auto faded = canvas (200, 30);
    {
        juce::Graphics g (faded);
        lf->drawLabel (g, label);
    }
    int maxAlpha = 0;
    for (int x = 0; x < 200; ++x)
        for (int y = 1; y < 29; ++y)
            maxAlpha = juce::jmax (maxAlpha, (int) faded.getPixelAt (x, y).getAlpha());
    // The strongest alpha in rows 1 to 28 must be 128 within 2, half of full opacity.
    EXPECT_NEAR (maxAlpha, 128, 2);
}
