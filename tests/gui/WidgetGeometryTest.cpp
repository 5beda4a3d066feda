// Geometry of the toolkit's widgets as plain functions of size and time.

#include <modules/gui/Cover.h>
#include <modules/gui/FocusHighlighter.h>
#include <modules/gui/IOSToggle.h>
#include <modules/gui/IconTextEditor.h>
#include <modules/gui/PathButton.h>
#include <modules/gui/Spinner.h>

#include <gtest/gtest.h>

using Tamsor::SpinnerArc;

// The table pins anglesFor at sample points of the 0..359 cycle. The arc stays 22.5 degrees long
// from d = 0 to d = 90 and then grows: d = 135 gives 135 to 315 (180 long), d = 180 gives 180 to
// 517.5, and d = 270 gives 427.5 to 607.5 (180 long again).
TEST (SpinnerArc, AnglesFollowTheThreePhasesOfTheCycle)
{
    const struct { int d; float start, end; } cases[] = {
        { 0, 0.0f, 22.5f },
        { 45, 45.0f, 67.5f },
        { 90, 90.0f, 112.5f },      // both formulas meet
        { 135, 135.0f, 315.0f },
        { 180, 180.0f, 517.5f },    // 337.5 degrees long
        { 270, 427.5f, 607.5f },
        { 359, 672.25f, 696.5f },   // back to 24.25 degrees long
    };
    for (auto& c : cases)
    {
        const auto [start, end] = SpinnerArc::anglesFor (c.d);
        EXPECT_FLOAT_EQ (start, c.start) << c.d;
        EXPECT_FLOAT_EQ (end, c.end) << c.d;
    }

    // These checks are consistent with integer division by 10 wrapped at 360 degrees. For example,
    // 1239 / 10 = 123, while 3600 and 3609 both wrap to 0 and 3610 gives 1.
    EXPECT_EQ (SpinnerArc::degreeAt (0), 0);
    EXPECT_EQ (SpinnerArc::degreeAt (1239), 123);
    EXPECT_EQ (SpinnerArc::degreeAt (3600), 0);
    EXPECT_EQ (SpinnerArc::degreeAt (3609), 0);
    EXPECT_EQ (SpinnerArc::degreeAt (3610), 1);
}

TEST (SpinnerArc, PathRunsAlongTheRingOfTheArea)
{
    // Every point of the arc, at any phase, lies on the circle of a square area.
    const juce::Rectangle<float> square (10, 20, 80, 80);
    // The 80 x 80 square has a circle of radius 40 about its centre. The 0.1 tolerance allows for
    // the error from flattening the curve into segments.
    const auto centre = square.getCentre();
    for (int d : { 0, 45, 90, 180, 300, 359 })
    {
        const auto path = SpinnerArc::pathFor (square, d);
        int points = 0;
        // PathFlatteningIterator breaks the path into line segments, and (x2, y2) is the end of
        // each one. Counting the segments makes the test fail on an empty or near-empty path,
        // which would otherwise pass the distance check without testing anything.
        for (juce::PathFlatteningIterator it (path); it.next(); ++points)
            EXPECT_NEAR (juce::Point<float> (it.x2, it.y2).getDistanceFrom (centre), 40.0f, 0.1f) << d;
        EXPECT_GT (points, 2) << d;
    }

    // Unrotated (d = 0) on an oblong area it follows the ellipse of the area.
    const juce::Rectangle<float> oblong (10, 20, 100, 60);
    const auto unrotated = SpinnerArc::pathFor (oblong, 0);
    for (juce::PathFlatteningIterator it (unrotated); it.next();)
    {
        // Dividing by the half-width 50 and the half-height 30 maps the ellipse of the oblong onto
        // the unit circle. So every point on the path should give dx² + dy² = 1.
        const float dx = (it.x2 - oblong.getCentreX()) / 50.0f, dy = (it.y2 - oblong.getCentreY()) / 30.0f;
        EXPECT_NEAR (dx * dx + dy * dy, 1.0f, 0.01f);
    }

    // A quarter-turn arc at d = 0 starts at the top (0 degrees is 12 o'clock).
    const auto p = SpinnerArc::pathFor ({ 0, 0, 100, 100 }, 0);
    // The first element of Path::Iterator starts the subpath, and x1, y1 hold its starting point.
    // In a 100 x 100 area, the top of the circle is (50, 0).
    juce::Path::Iterator it (p);
    ASSERT_TRUE (it.next());
    EXPECT_NEAR (it.x1, 50.0f, 0.01f);
    EXPECT_NEAR (it.y1, 0.0f, 0.01f);
}

TEST (SpinnerGeometry, BarModeWhenTwiceAsWideAsHigh)
{
    // The area passed in excludes the thickness. It is in bar mode when its width is at least
    // twice its height: 190 ≥ 2 × 90, but 140 < 180.
    EXPECT_TRUE (Tamsor::Spinner::isBarMode ({ 0, 0, 190, 90 }));   // a 200 x 100 spinner, thickness 10
    EXPECT_FALSE (Tamsor::Spinner::isBarMode ({ 0, 0, 140, 90 }));  // 150 x 100
    // This case shows that exactly twice as wide still counts as bar mode. The empty 0 x 0 area
    // fails even though 0 ≥ 0.
    EXPECT_TRUE (Tamsor::Spinner::isBarMode ({ 0, 0, 20, 10 }));
    EXPECT_FALSE (Tamsor::Spinner::isBarMode ({ 0, 0, 0, 0 }));
}

TEST (CoverGeometry, SpinnerSitsInTheBandAboveTheText)
{
    // The spinner square is centred across the width, for example (600 − 160) / 2 = 220. An area
    // too small for it gives an empty rectangle at the fixed position (120, 80).
    const struct { int w, h; juce::Rectangle<int> expected; } cases[] = {
        { 600, 400, { 220, 80, 160, 160 } },
        { 240, 240, { 120, 80, 0, 0 } },
        { 100, 50, { 120, 80, 0, 0 } },
        { 1000, 341, { 450, 80, 101, 101 } },
        { 301, 900, { 120, 380, 61, 61 } },
    };
    for (auto& c : cases)
        EXPECT_EQ (Tamsor::Cover::spinnerBounds (c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST (ToggleGeometry, KnobMovesInFifths)
{
    // This loop stops once the knob reaches 1. EXPECT_EQ compares the floats exactly, so each step
    // must produce exactly 0.2f, 0.4f and so on.
    float p = 0.0f;
    std::vector<float> seen;
    while (p < 1.0f)
        seen.push_back (p = Tamsor::IOSToggle::stepPosition (p, true));
    EXPECT_EQ (seen, (std::vector<float> { 0.2f, 0.4f, 0.6f, 0.8f, 1.0f }));
    // stepPosition clamps at both ends: stepping up from 1 stays at 1, and stepping down from 0
    // stays at 0.
    EXPECT_EQ (Tamsor::IOSToggle::stepPosition (1.0f, true), 1.0f);
    EXPECT_EQ (Tamsor::IOSToggle::stepPosition (0.0f, false), 0.0f);
    EXPECT_FLOAT_EQ (Tamsor::IOSToggle::stepPosition (0.6f, false), 0.4f);
}

TEST (EditorGeometry, IndentsAndCaretFollowTheHeight)
{
    // Heights of 7 and below give no indent, and 8 gives 1 on each side. A 46-pixel editor gets a
    // 7-pixel left indent and a 5-pixel top indent.
    const struct { int height; int left, top; } indents[] = { { 46, 7, 5 }, { 7, 0, 0 }, { 8, 1, 1 }, { 32, 6, 4 }, { 0, 0, 0 } };
    for (auto& c : indents)
        EXPECT_EQ (Tamsor::TextEditorEx::indentsForHeight (c.height), std::make_pair (c.left, c.top)) << c.height;

    // An odd height such as 15 drops to 14, and 30 gives 28. The small heights 0 and 1 pass
    // through unchanged.
    const std::pair<int, int> carets[] = { { 14, 14 }, { 15, 14 }, { 30, 28 }, { 0, 0 }, { 1, 1 } };
    for (auto& [in, out] : carets)
        EXPECT_EQ (Tamsor::TextEditorEx::caretHeightFor (in), out) << in;
}

TEST (FocusFrame, BoundsGrowByFocusAndTheSideProperties)
{
    // The props lambda builds a property set holding only the named keys. That lets each case show
    // how a single property changes the frame.
    auto props = [] (std::initializer_list<std::pair<const char*, int>> values)
    {
        juce::NamedValueSet set;
        for (auto& [k, v] : values)
            set.set (k, v);
        return set;
    };
    const juce::Rectangle<int> b (100, 50, 80, 30);
    // With no properties, the frame grows 11 px on each side, for example 100 − 11 = 89 and 80 +
    // 22 = 102. A side property adds to its own side: focusTop 2 gives 50 − 13 = 37, and
    // focusBottom 4 then makes the height 30 + 13 + 15 = 58. "focus" 0 leaves 8 px on each side.
    const struct { juce::NamedValueSet p; juce::Rectangle<int> expected; } cases[] = {
        { props ({}), { 89, 39, 102, 52 } },                               // 11 px on every side
        { props ({ { "focusLeft", 5 } }), { 84, 39, 107, 52 } },          // only the left edge moves
        { props ({ { "focus", 0 } }), { 92, 42, 96, 46 } },
        { props ({ { "focusTop", 2 }, { "focusBottom", 4 } }), { 89, 37, 102, 58 } },
        { props ({ { "focus", -20 } }), { 92, 42, 56, 16 } },            // sums clamp at 0 after every step
    };
    for (auto& c : cases)
        EXPECT_EQ (Tamsor::FocusHighlighter::frameBounds (b, c.p), c.expected);
}
