/*
 * Checks the toolkit's drawing helpers by drawing into cleared software images and reading the
 * pixels back, and checks its text wrapping by comparing the lines it returns. Wrapping is tested
 * against fixed lines and against a character-by-character reference that must break at exactly
 * the same places. It is then tested elided to a line limit, and drawn with justification
 * narrowing the area passed in. The remaining tests feed bad input (empty, zero or negative areas,
 * huge text, unknown or broken icons, widgets of no size) and expect either no ink or a plain
 * fallback.
 */
#include "ToolkitFixture.h"

#include <modules/gui/Drawing.h>
#include <modules/gui/Cover.h>
#include <modules/gui/IOSToggle.h>
#include <modules/gui/IconPath.h>
#include <modules/gui/IconTextEditor.h>
#include <modules/gui/PathButton.h>
#include <modules/gui/Spinner.h>

namespace
{
    // Cleared ARGB software image: fully transparent at the start, so any alpha read back comes
    // from the drawing under test.
    juce::Image blank (int w, int h)
    {
        return juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    }

    /** True when any pixel of the image is not fully transparent. */
    bool anyInk (const juce::Image& image)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() != 0)
                    return true;
        return false;
    }
}

// Wraps texts into fixed widths and compares the lines. With 1.5 word widths, the word "Expansion"
// can join neither neighbour. "Multi-Sampled" fits in its own width plus 2, yet adding the
// following space overflows, so the line is cut after its latest hyphen, giving "Multi-" and
// "Sampled".
TEST_F (ToolkitTest, WrappedTextBreaksAtSpacesAndKeepsLongWordsWhole)
{
    const auto font = lf->getFont (400, 14.0f);
    // Width of s laid out as one line of glyphs, from the bounding box of all glyphs with
    // whitespace included.
    auto width = [&] (const juce::String& s)
    {
        juce::GlyphArrangement g;
        g.addLineOfText (font, s, 0, 0);
        return g.getBoundingBox (0, -1, true).getWidth();
    };
    const auto wordWidth = width ("Expansion");

    const struct { juce::String text; float area; juce::StringArray lines; } cases[] = {
        { "Short", 200.0f, { "Short" } },
        { "Deep Space Expansion Pack", wordWidth * 1.5f, { "Deep Space", "Expansion", "Pack" } },
        { "Multi-Sampled Strings", width ("Multi-Sampled") + 2.0f, { "Multi-", "Sampled", "Strings" } },
        // A word longer than the area stands whole on its own line.
        { "A Supercalifragilistic word", width ("Super"), { "A", "Supercalifragilistic", "word" } },
        { "Supercalifragilistic", width ("Super"), { "Supercalifragilistic" } },
    };
    for (auto& c : cases)
        EXPECT_EQ (Tamsor::wrapTextLines (c.text, font, c.area).joinIntoString ("|"), c.lines.joinIntoString ("|"))
            << c.text;
}

TEST_F (ToolkitTest, WrappedTextBreaksWhereACharacterByCharacterWrapBreaks)
{
    // The wrap measures only a few candidate lines; it must break exactly where
    // adding one character at a time and measuring each line would.
    const auto font = lf->getFont (500, 15.0f);
    auto width = [&] (const juce::String& s)
    {
        juce::GlyphArrangement g;
        g.addLineOfText (font, s, 0, 0);
        return g.getBoundingBox (0, -1, true).getWidth();
    };
    // Reference wrap. A text narrower than area is one line. Otherwise characters are appended one
    // at a time; when the next one would make the line reach area, the line is cut after its
    // latest space or hyphen, the trimmed head is kept unless empty, and the rest starts the next
    // line. With no space or hyphen the line simply grows, so a long word stays whole.
    auto byCharacter = [&] (const juce::String& text, float area)
    {
        juce::StringArray lines;
        if (width (text) < area)
            return juce::StringArray (text);
        juce::String current;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = juce::String::charToString (*p);
            // The >= means a line exactly as wide as area already counts as too wide, matching the
            // < test for the whole text above.
            if (current.isNotEmpty() && width (current + c) >= area)
            {
                const int cut = juce::jmax (current.lastIndexOfChar (' '), current.lastIndexOfChar ('-'));
                if (cut >= 0)
                {
                    // A head of only spaces, as a leading space gives, adds no line.
                    if (const auto head = current.substring (0, cut + 1).trim(); head.isNotEmpty())
                        lines.add (head);
                    current = current.substring (cut + 1);
                }
            }
            current += c;
        }
        // The last line is added as it stands, trailing spaces included.
        lines.add (current);
        return lines;
    };

    // Double spaces, leading and trailing spaces, chains of hyphens and a text with no break point
    // at all, each wrapped in five widths from 40 to 260 px.
    const juce::StringArray texts { "Varnel Factory Library", "Deep Space Expansion Pack", "Multi-Sampled Strings",
                                    "A Supercalifragilistic word", "Product_500012", "Orchestral  Strings - Legato Vol. 2",
                                    " Leading and trailing ", "x-y-z-w-v-u-t-s-r-q", "Cinematic Percussion Toolkit Deluxe Edition" };
    for (const auto& text : texts)
        for (float area : { 40.0f, 70.0f, 107.0f, 150.0f, 260.0f })
            EXPECT_EQ (Tamsor::wrapTextLines (text, font, area).joinIntoString ("|"), byCharacter (text, area).joinIntoString ("|"))
                << text << " in " << area;
}

// Elides wraps that need more than maxLines lines and checks the flag that reports the cut.
TEST_F (ToolkitTest, WrappedTextThatNeedsMoreLinesEndsInAnEllipsis)
{
    const auto font = lf->getFont (400, 14.0f);
    auto width = [&] (const juce::String& s)
    {
        juce::GlyphArrangement g;
        g.addLineOfText (font, s, 0, 0);
        return g.getBoundingBox (0, -1, true).getWidth();
    };
    const juce::String e (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    // One and a half widths of "Expansion", the same width the first wrap test uses.
    const auto area = width ("Expansion") * 1.5f;

    const struct { juce::String text; float area; int maxLines; juce::StringArray lines; bool cut; } cases[] = {
        { "Deep Space Expansion Pack", area, 3, { "Deep Space", "Expansion", "Pack" }, false },
        { "Deep Space Expansion Pack", area, 2, { "Deep Space", "Expansion" + e }, true },
        { "Deep Space Expansion Pack", area, 0, { "Deep Space" + e }, true },          // one line at least
        // A word wider than the area is cut there, whatever room is left below.
        { "A Supercalifragilistic word", width ("Supercal"), 3, { "A", "Superca" + e }, true },
    };
    for (auto& c : cases)
    {
        // Starts as the opposite of the expected value, so a call that never writes the flag
        // fails.
        bool cut = ! c.cut;
        const auto lines = Tamsor::wrapTextLinesElided (c.text, font, c.area, c.maxLines, &cut);
        EXPECT_EQ (cut, c.cut) << c.text << " " << c.maxLines;
        if (c.cut)
        {
            // The exact cut depends on the face's widths: the last line is a
            // start of the wrapped line, fitted with its ellipsis.
            ASSERT_EQ (lines.size(), c.lines.size()) << c.text;
            EXPECT_TRUE (lines[lines.size() - 1].endsWith (e));
            // The last line, ellipsis included, must fit the area, while the lines before it must
            // match exactly.
            EXPECT_LE (width (lines[lines.size() - 1]), c.area);
            for (int i = 0; i + 1 < lines.size(); ++i)
                EXPECT_EQ (lines[i], c.lines[i]);
        }
        else
        {
            EXPECT_EQ (lines.joinIntoString ("|"), c.lines.joinIntoString ("|"));
        }
    }

    // Three hundred characters in three lines of a card's width.
    const auto longName = juce::String::repeatedString ("Orchestral Strings Legato ", 12).substring (0, 300);
    bool cut = false;
    // 300 characters of a repeated 26-character phrase in 107 px, a card's width, must give three
    // lines, the last elided, none wider than 107.
    const auto lines = Tamsor::wrapTextLinesElided (longName, font, 107.0f, 3, &cut);
    EXPECT_TRUE (cut);
    EXPECT_EQ (lines.size(), 3);
    EXPECT_TRUE (lines[2].endsWith (e));
    for (auto& l : lines)
        EXPECT_LE (width (l), 107.0f) << l;
}

// drawWrappedText narrows the area it is given, in place, to the block of lines it drew. Three
// lines of the four-word name in 90 px, each ascent × 1.2 high, centred in 200 px, start at 50 +
// (200 − 3 × lineHeight) / 2.
TEST_F (ToolkitTest, WrappedTextNarrowsTheAreaByJustification)
{
    auto image = blank (300, 300);
    juce::Graphics g (image);
    const auto font = lf->getFont (400, 14.0f);
    g.setFont (font);
    const auto lineHeight = font.getAscent() * 1.2f;

    const struct { juce::Justification just; float expectedY; } cases[] = {
        { juce::Justification::centred, 50.0f + (200.0f - 3 * lineHeight) / 2 },
        { juce::Justification::centredTop, 50.0f },
        { juce::Justification::centredBottom, 250.0f - 3 * lineHeight },
    };
    for (auto& c : cases)
    {
        juce::Rectangle<float> area (10.0f, 50.0f, 90.0f, 200.0f);
        Tamsor::drawWrappedText (g, "Deep Space Expansion Pack", area, c.just, 1.2f);
        // Only the vertical position and the height change; x stays at 10.
        EXPECT_NEAR (area.getY(), c.expectedY, 1e-3f) << c.just.getFlags();
        EXPECT_NEAR (area.getHeight(), 3 * lineHeight, 1e-3f);
        EXPECT_EQ (area.getX(), 10.0f);
    }

    // One line that fits: the area is narrowed as for one wrapped line.
    juce::Rectangle<float> area (0.0f, 0.0f, 300.0f, 100.0f);
    // With a factor of 1.0 one line is one ascent high, so centred in 100 px it starts at (100 −
    // ascent) / 2.
    Tamsor::drawWrappedText (g, "Fits", area, juce::Justification::centred, 1.0f);
    EXPECT_NEAR (area.getY(), (100.0f - font.getAscent()) / 2, 1e-3f);
    EXPECT_NEAR (area.getHeight(), font.getAscent(), 1e-3f);

    // Bottom justification never grows the area.
    juce::Rectangle<float> small (0.0f, 0.0f, 40.0f, 10.0f);
    // Several wrapped lines cannot fit 10 px of height; bottom justification then leaves the area
    // as it was instead of growing it upward.
    Tamsor::drawWrappedText (g, "Deep Space Expansion Pack", small, juce::Justification::bottomLeft, 1.0f);
    EXPECT_EQ (small, juce::Rectangle<float> (0.0f, 0.0f, 40.0f, 10.0f));
}

// Each case draws into a fresh 200 × 200 image with white colour and a 14 px font already set, so
// ink can come only from the call; only the huge text is expected to leave any.
TEST_F (ToolkitTest, BadInputDrawsNothingOrACleanFallback)
{
    juce::String huge;
    // 2000 words, every seventh followed by a hyphen instead of a space, so the wrap meets both
    // kinds of break point.
    for (int i = 0; i < 2000; ++i)
        huge << "word" << i << (i % 7 == 0 ? "-" : " ");
    juce::Rectangle<float> iconArea;

    // The icon cases fill whatever path getIconPath returns: an unknown name, a broken inline
    // icon, an inline one without svg and a zero area must all draw nothing.
    const struct { const char* name; std::function<void (juce::Graphics&)> draw; bool ink; } cases[] = {
        { "empty text", [] (juce::Graphics& g) { juce::Rectangle<float> a (0, 0, 100, 100); Tamsor::drawWrappedText (g, {}, a, juce::Justification::centred, 1.0f); }, false },
        { "zero area", [] (juce::Graphics& g) { juce::Rectangle<float> a (10, 10, 0, 0); Tamsor::drawWrappedText (g, "Text", a, juce::Justification::centred, 1.0f); }, false },
        { "negative area", [] (juce::Graphics& g) { juce::Rectangle<float> a (10, 10, -50, -5); Tamsor::drawWrappedText (g, "Text", a, juce::Justification::centred, 1.0f); }, false },
        { "huge text", [&] (juce::Graphics& g) { juce::Rectangle<float> a (0, 0, 120, 100); Tamsor::drawWrappedText (g, huge, a, juce::Justification::topLeft, 1.0f); }, true },
        { "box of negative size", [] (juce::Graphics& g) { Tamsor::drawRoundedBox (g, { 5, 5, -10, -10 }, juce::Colours::red, 3.0f, 15, juce::Colours::blue, 1.0f); }, false },
        { "outline thinner than 0.01", [] (juce::Graphics& g) { Tamsor::drawRoundedOutline (g, { 5, 5, 50, 50 }, 3.0f, juce::Colours::red, 0.001f, 15); }, false },
        { "unknown icon", [&] (juce::Graphics& g) { juce::Rectangle<float> a (0, 0, 40, 40); g.fillPath (Tamsor::getIconPath ("no-such-icon.svg", a)); }, false },
        { "broken inline icon", [&] (juce::Graphics& g) { juce::Rectangle<float> a (0, 0, 40, 40); g.fillPath (Tamsor::getIconPath ("inline:broken/<svg", a)); }, false },
        { "inline icon without svg", [&] (juce::Graphics& g) { juce::Rectangle<float> a (0, 0, 40, 40); g.fillPath (Tamsor::getIconPath ("inline:bare", a)); }, false },
        { "icon in a zero area", [&] (juce::Graphics& g) { juce::Rectangle<float> a (5, 5, 0, 0); g.fillPath (Tamsor::getIconPath ("cog.svg", a, {}, 0.3f)); }, false },
    };
    for (auto& c : cases)
    {
        auto image = blank (200, 200);
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            g.setFont (lf->getFont (14.0f));
            c.draw (g);
        }
        EXPECT_EQ (anyInk (image), c.ink) << c.name;
    }
}

// Rounds only the top-left and bottom-right corners of a 100 px box with a 20 px radius: pixels
// one in from those corners are transparent, one in from the other two are opaque red.
TEST_F (ToolkitTest, RoundedBoxRoundsOnlyTheMaskedCorners)
{
    auto image = blank (100, 100);
    {
        juce::Graphics g (image);
        // Top-left and bottom-right rounded, the other two square.
        Tamsor::drawRoundedBox (g, { 0, 0, 100, 100 }, juce::Colours::red, 20.0f,
                                Tamsor::cornerTopLeft | Tamsor::cornerBottomRight, juce::Colours::transparentBlack, 1.0f);
    }
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (98, 98).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (98, 1), juce::Colours::red);
    EXPECT_EQ (image.getPixelAt (1, 98), juce::Colours::red);

    // With the corner half the sides, all four corners give the ellipse, and
    // the outline lies inside the area.
    auto round = blank (41, 41);
    {
        juce::Graphics g (round);
        // Mask 15 rounds all four corners; radius 20 on a 40 px box makes them meet as a circle,
        // and the 4 px white outline is drawn over a transparent fill.
        Tamsor::drawRoundedBox (g, { 0, 0, 40, 40 }, juce::Colours::transparentBlack, 20.0f, 15, juce::Colours::white, 4.0f);
    }
    // The centre stays empty, (20, 1) lies on the outline just inside the top edge, (2, 2) is
    // outside the circle, and row 40 of the 41 px image, just past the area, stays empty.
    EXPECT_EQ (round.getPixelAt (20, 20).getAlpha(), 0);
    EXPECT_EQ (round.getPixelAt (20, 1), juce::Colours::white);
    EXPECT_EQ (round.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (round.getPixelAt (20, 40).getAlpha(), 0) << "nothing outside the area";
}

// Renders widgets with no size, margins past their middle, unknown or broken icons, or a line
// thicker than themselves, and expects ink only from the framed editor's background.
TEST_F (ToolkitTest, WidgetsOfNoSizeOrWithBadIconsPaintNothingAndSurvive)
{
    Tamsor::PathButton unknownIcon ("no-such-icon.svg", 0.1f, true);
    unknownIcon.setSize (30, 30);
    Tamsor::PathButton tinyButton ("cog.svg", 0.6f, false);  // margins larger than the button
    tinyButton.setSize (10, 10);
    Tamsor::IconTextEditor brokenIcon ("inline:broken/<svg");
    brokenIcon.setSize (200, 30);
    Tamsor::Cover emptyCover;
    emptyCover.text = juce::String::repeatedString ("Please wait. ", 500);
    Tamsor::Spinner flatSpinner;
    flatSpinner.setSize (50, 4);   // thinner than its line
    Tamsor::IOSToggle zeroToggle ("");

    const struct { const char* name; juce::Component* component; bool ink; } cases[] = {
        { "unknown icon", &unknownIcon, false },
        { "margins past the middle", &tinyButton, false },
        { "frame with a broken icon (background only)", &brokenIcon, true },
        { "cover of zero size", &emptyCover, false },
        { "spinner thinner than its line", &flatSpinner, false },
        { "toggle of zero size", &zeroToggle, false },
    };
    for (auto& c : cases)
    {
        // The cover and the toggle are never given a size, so they render at 0 × 0.
        const auto image = halvane::test::renderComponent (*c.component);
        EXPECT_EQ (anyInk (image), c.ink) << c.name;
    }

    // Tooltips of no size, empty ones and huge ones.
    auto image = blank (200, 200);
    juce::Graphics g (image);
    // Tooltips of zero width and height, and of negative width, leave the image empty.
    lf->drawTooltip (g, "Tip", 0, 0);
    lf->drawTooltip (g, "Tip", -5, 20);
    EXPECT_FALSE (anyInk (image));
    // 400 lines of text must still get bounds inside the 800 × 600 area, and empty text must still
    // get bounds of some size.
    const auto huge = lf->getTooltipBounds (juce::String::repeatedString ("A long tooltip line\n", 400), { 10, 10 }, { 0, 0, 800, 600 });
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 800, 600).contains (huge));
    EXPECT_FALSE (lf->getTooltipBounds ({}, { 10, 10 }, { 0, 0, 800, 600 }).isEmpty());
}
