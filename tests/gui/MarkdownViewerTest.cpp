/*
 * Tests the Markdown parser and its viewer. parseMarkdown turns text into a document whose items
 * list begins with one generic item, followed by one text, rule or blank item per line. Most tests
 * read those items back as strings, fonts and heights. Further cases push widths, sizes, character
 * sets and nesting to extremes and draw the result into images to check that layout survives. The
 * last group places MarkdownViewerComponent in a dialog host and checks its margins, key
 * scrolling, the reported scroll proportion, the accessible text and the colours of a rendered
 * sample.
 */
#include <modules/gui/MarkdownViewerComponent.h>

#include "DialogTestSupport.h"

using namespace Tamsor;

namespace
{
    /** One line per item: kind, then the numbers and texts that matter for it. */
    juce::String describe (MarkdownItem& item)
    {
        // Text items report their plain text, marker, indent, markerWidth and the space above and
        // below. Rules and blanks are named, and any other item is reported as "item".
        if (auto* t = dynamic_cast<MarkdownText*> (&item))
            return "text[" + t->plainText + "] marker[" + t->marker + "] indent " + juce::String (t->indent) + " markerWidth "
                   + juce::String (t->markerWidth) + " space " + juce::String (t->spaceAbove) + "/" + juce::String (t->spaceBelow);
        if (dynamic_cast<MarkdownLine*> (&item) != nullptr)
            return "rule";
        if (dynamic_cast<MarkdownVSpace*> (&item) != nullptr)
            return "blank";
        return "item";
    }

    juce::StringArray describe (const juce::String& text, int width = 400)
    {
        // The style is the default one, so indents and spacings in the expectations are the
        // default values.
        auto doc = parseMarkdown (MarkdownStyle(), text, width);
        juce::StringArray lines;
        for (auto& item : doc->items)
            lines.add (describe (*item));
        return lines;
    }

    float firstRunFontHeight (const juce::TextLayout& layout)
    {
        // An empty layout gives 0 instead of indexing a line or run that does not exist.
        if (layout.getNumLines() == 0 || layout.getLine (0).runs.isEmpty())
            return 0.0f;
        return layout.getLine (0).runs[0]->font.getHeight();
    }

    // This is the marker the parser gives to * and - items; + keeps its own character.
    const juce::String bullet = juce::String::fromUTF8 ("\xe2\x80\xa2");
}

/** Laying text out loads typefaces, which JUCE's shutdown releases. */
class Markdown : public ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F (Markdown, ItemsIndentsAndMarkers)
{
    // A leading # gives a heading with 15, 10 or 5 px above and below for levels 1, 2 and 3.
    // Leading spaces stop a line from being a heading: two spaces become an indent of 14 and the #
    // stays in the text. CRLF counts as LF, and a trailing newline adds a blank item. The indent
    // includes the marker width, so "  \t- nested" gets 14 + 28 + 14 = 56. A tab-indented line
    // after a list item takes the item's indent and marker width. Any line starting with ***, ---
    // or ___ is a rule.
    const struct { const char* text; juce::StringArray expected; } cases[] = {
        { "", { "item" } },
        { "# Title", { "item", "text[Title] marker[] indent 0 markerWidth 0 space 15/15" } },
        { "## Sub ##", { "item", "text[Sub] marker[] indent 0 markerWidth 0 space 10/10" } },
        { "### Small", { "item", "text[Small] marker[] indent 0 markerWidth 0 space 5/5" } },
        { "  # indented heading", { "item", "text[# indented heading] marker[] indent 14 markerWidth 0 space 0/0" } },
        { "a\n\nb", { "item", "text[a] marker[] indent 0 markerWidth 0 space 0/0", "blank",
                      "text[b] marker[] indent 0 markerWidth 0 space 0/0" } },
        { "a\r\nb\n", { "item", "text[a] marker[] indent 0 markerWidth 0 space 0/0",
                        "text[b] marker[] indent 0 markerWidth 0 space 0/0", "blank" } },
        { "* one\n- two\n+ three", { "item", "text[one] marker[" + bullet + "] indent 14 markerWidth 14 space 0/0",
                                     "text[two] marker[" + bullet + "] indent 14 markerWidth 14 space 0/0",
                                     "text[three] marker[+] indent 14 markerWidth 14 space 0/0" } },
        { "1. first\n1. ", { "item", "text[first] marker[1.] indent 14 markerWidth 14 space 0/0",
                             "text[] marker[1.] indent 14 markerWidth 14 space 0/0" } },
        { "\n\tword", { "item", "blank", "text[word] marker[] indent 28 markerWidth 0 space 0/0" } },
        { "* item\n\tcontinued", { "item", "text[item] marker[" + bullet + "] indent 14 markerWidth 14 space 0/0",
                                   "text[continued] marker[] indent 14 markerWidth 14 space 0/0" } },
        { "  \t- nested", { "item", "text[nested] marker[" + bullet + "] indent 56 markerWidth 14 space 0/0" } },
        { "***\n--- text\n___\n----", { "item", "rule", "rule", "rule", "rule" } },
        { "**bold** word\n*not a list", { "item", "text[**bold** word] marker[] indent 0 markerWidth 0 space 0/0",
                                          "text[*not a list] marker[] indent 0 markerWidth 0 space 0/0" } },
        { " \t \n", { "item", "blank", "blank" } },
    };

    // Whole lists are joined before comparing, so a failure prints every item.
    for (auto& c : cases)
        EXPECT_EQ (describe (c.text).joinIntoString ("\n"), c.expected.joinIntoString ("\n")) << c.text;
}

TEST_F (Markdown, ListItemsAndTrimming)
{
    // A leading number such as "1990s" counts as a list item. A marker with no following space, a
    // bare "-", and a heading do not.
    const struct { const char* line; bool list; } cases[] = {
        { "* a", true }, { "- a", true }, { "+ a", true }, { "  \t* a", true }, { "1. a", true }, { "1990s", true },
        { "*a", false }, { "**a", false }, { "-", false }, { "a 1.", false }, { "", false }, { "# 1", false },
    };
    for (auto& c : cases)
        EXPECT_EQ (isMarkdownListItem (c.line), c.list) << c.line;

    // trimCharacters strips any of the given characters from both ends, so a string made only of
    // them becomes empty.
    EXPECT_EQ (trimCharacters ("## Title ##", "# "), "Title");
    EXPECT_EQ (trimCharacters ("###", "#"), "");
}

TEST_F (Markdown, WideMarkersKeepTheirWholeText)
{
    // A year as marker is not wrapped inside the 14 px a bullet gets: the text moves right instead.
    auto doc = parseMarkdown (MarkdownStyle(), "2024 was a year\n\tand it went on", 400);
    // Index 0 is the generic item, so the two lines are items 1 and 2.
    auto& year = dynamic_cast<MarkdownText&> (*doc->items[1]);
    auto& next = dynamic_cast<MarkdownText&> (*doc->items[2]);
    EXPECT_EQ (year.marker, "2024");
    EXPECT_EQ (year.plainText, "was a year");
    EXPECT_EQ (year.markerLayout.getNumLines(), 1);
    EXPECT_GT (year.markerWidth, 14);
    // The tab-indented follow-up line takes the wide marker's width and indent, so it lines up
    // with the text after the year.
    EXPECT_EQ (next.markerWidth, year.markerWidth);
    EXPECT_EQ (next.indent, year.indent);
}

TEST_F (Markdown, HeadingFontsAndHeights)
{
    MarkdownStyle style;
    auto doc = parseMarkdown (style, "# Big\n### Small\nplain", 400);
    auto& h1 = dynamic_cast<MarkdownText&> (*doc->items[1]);
    auto& h3 = dynamic_cast<MarkdownText&> (*doc->items[2]);
    auto& body = dynamic_cast<MarkdownText&> (*doc->items[3]);
    // Level 1 headings use 30 px, level 3 use 16 px and body text 14 px.
    EXPECT_FLOAT_EQ (firstRunFontHeight (h1.textLayout), 30.0f);
    EXPECT_FLOAT_EQ (firstRunFontHeight (h3.textLayout), 16.0f);
    EXPECT_FLOAT_EQ (firstRunFontHeight (body.textLayout), 14.0f);
    // Worked example: a level 1 heading is max(15, layout height) plus 15 above and 15 below.
    EXPECT_EQ (h1.getHeight(), juce::jmax (15, (int) h1.textLayout.getHeight()) + 30);
    // The document's height equals the three items' heights alone.
    EXPECT_EQ (doc->getHeight(), h1.getHeight() + h3.getHeight() + body.getHeight());
    // getText puts a newline after each line's plain text.
    EXPECT_EQ (doc->getText(), "Big\nSmall\nplain\n");

    // A line lower than 15 px still takes 15.
    style.textHeight = 6.0f;
    auto small = parseMarkdown (style, "tiny", 400);
    // At text height 6 the layout is lower than 15, yet the document is 15 high.
    EXPECT_LT (dynamic_cast<MarkdownText&> (*small->items[1]).textLayout.getHeight(), 15.0f);
    EXPECT_EQ (small->getHeight(), 15);
}

TEST_F (Markdown, WidthsNeverDropBelowOne)
{
    // Indents wider than the document, and documents of no width, still lay out.
    const juce::String deep = juce::String::repeatedString ("\t", 5000) + "* deep item with words";
    // 5000 tabs make an indent of 140000 px, far wider than any of these widths. Widths -50 and 0
    // give a document 1 wide, and 30 stays 30.
    for (int width : { -50, 0, 1, 30 })
    {
        auto doc = parseMarkdown (MarkdownStyle(), deep + "\n# heading\nplain words", width);
        EXPECT_EQ (doc->getWidth(), juce::jmax (1, width));
        EXPECT_GT (doc->getHeight(), 0);
        juce::Image image (juce::Image::ARGB, 50, 50, true);
        juce::Graphics g (image);
        auto area = juce::Rectangle<float> (0, 0, 50, 50);
        doc->draw (g, area);
    }
}

TEST_F (Markdown, AwkwardTextsLayOut)
{
    // The texts are whitespace only, an unbroken 5000-character heading, non-ASCII UTF-8 texts,
    // and a string read with an explicit byte count of 5 followed by a replacement character.
    const juce::String texts[] = {
        "   \t  \n\t\n     ",
        "# " + juce::String::repeatedString ("x", 5000),
        juce::String::fromUTF8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d - \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xd8\xb9\xd9\x84\xd9\x8a\xd9\x83\xd9\x85\n* \xd7\xa4\xd7\xa8\xd7\x99\xd7\x98"),
        juce::String::fromUTF8 ("## \xf0\x9f\x8e\xb9 Keys \xf0\x9f\x8e\xb8 \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd\n- \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 family\n1\xef\xb8\x8f\xe2\x83\xa3 keycap"),
        juce::String::fromUTF8 ("\xef\xbb\xbf\x00x", 5) + "\n" + juce::String::charToString (0xfffd),
    };
    for (auto& t : texts)
    {
        // Each lays out inside its width; all but the blank one leave ink.
        auto doc = parseMarkdown (MarkdownStyle(), t, 160);
        EXPECT_LE (doc->getWidth(), 160) << t.substring (0, 20);
        juce::Image image (juce::Image::ARGB, 200, 400, true);
        {
            juce::Graphics g (image);
            auto area = image.getBounds().toFloat();
            doc->draw (g, area);
        }
        bool ink = false;
        // The scan stops at the first pixel with any alpha.
        for (int y = 0; y < image.getHeight() && ! ink; ++y)
            for (int x = 0; x < image.getWidth() && ! ink; ++x)
                ink = image.getPixelAt (x, y).getAlpha() > 0;
        // A text counts as blank when trimming leaves nothing, and a blank text must leave no ink.
        const bool blank = t.trim().isEmpty();
        EXPECT_EQ (ink, ! blank) << t.substring (0, 20);
        if (! blank)
        {
            EXPECT_GT (doc->getHeight(), 0) << t.substring (0, 20);
        }
    }
}

TEST_F (Markdown, LargeAndDeeplyNestedDocumentsLayOut)
{
    // About 1 MB of ordinary text.
    const juce::String block = "# Version 3.1.5\n\n* Fixed the drift of the filter envelope when the tempo changes.\n"
                               "  - Nested detail that goes on for a while to wrap over two lines at the width.\n"
                               "1. Numbered entry\n\n---\n";
    // The block is repeated 1048576 / length + 1 times, so the text passes one megabyte.
    const auto big = juce::String::repeatedString (block, 1024 * 1024 / block.length() + 1);
    auto doc = parseMarkdown (MarkdownStyle(), big, 600);
    EXPECT_GT (doc->getHeight(), 100000);

    // One megabyte in one line.
    auto one = parseMarkdown (MarkdownStyle(), juce::String::repeatedString ("word ", 200000), 600);
    EXPECT_GT (one->getHeight(), 1000);

    // A thousand ever deeper list levels (half a megabyte of indentation).
    juce::String nested;
    // Line i is indented by i spaces, so each level sits deeper than the one before.
    for (int i = 0; i < 1000; ++i)
        nested << juce::String::repeatedString (" ", i) << "- level " << i << "\n";
    auto deep = parseMarkdown (MarkdownStyle(), nested, 600);
    // 1000 list lines, plus the leading item and the blank left by the final newline, make 1002.
    EXPECT_EQ ((int) deep->items.size(), 1002);
    // Each line takes at least 15 px, so 1000 lines give at least 15000.
    EXPECT_GT (deep->getHeight(), 1000 * 15 - 1);
}

class MarkdownViewerTest : public halvane::test::DialogTest {};

TEST_F (MarkdownViewerTest, NarrowViewerKeepsTwoHundredPixelsAndNoHorizontalBar)
{
    MarkdownViewerComponent viewer ("Some text that is long enough to wrap in a narrow viewer.");
    viewer.setSize (120, 300);
    auto& content = viewer.getContent();
    ASSERT_NE (content.document, nullptr);
    // A 120 px viewer still gets a 200 px wide content, with the document 40 px narrower, so
    // nothing scrolls sideways.
    EXPECT_EQ (content.document->getWidth(), 160);
    EXPECT_EQ (content.getWidth(), 200);
    EXPECT_FALSE (viewer.getHorizontalScrollBar().isVisible());

    // An empty text: a document of height 0 inside the margins.
    viewer.setText ({});
    EXPECT_EQ (content.document->getHeight(), 0);
    // An empty document is 0 high, and the content's 40 keeps the margins around it.
    EXPECT_EQ (content.getHeight(), 40);
}

TEST_F (MarkdownViewerTest, ScrollsWithKeysAndReportsTheProportion)
{
    auto& window = openHost (500, 400);
    juce::String text;
    // 80 list lines are far taller than the 300 px viewer, so it can scroll.
    for (int i = 1; i <= 80; ++i)
        text << "* Entry " << i << " of the version history\n";
    MarkdownViewerComponent viewer (text);
    std::vector<double> reported;
    viewer.onScroll = [&] (double p) { reported.push_back (p); };
    viewer.setBounds (50, 50, 400, 300);
    window.addAndMakeVisible (viewer);
    viewer.grabKeyboardFocus();
    ASSERT_TRUE (viewer.hasKeyboardFocus (false));
    EXPECT_EQ (viewer.getScrollProportion(), 0.0);

    auto press = [&] (int key)
    {
        EXPECT_TRUE (viewer.keyPressed (juce::KeyPress (key)));
        halvane::test::pumpPending();  // the scroll bar moves the view asynchronously
    };
    press (juce::KeyPress::downKey);
    EXPECT_GT (viewer.getViewPositionY(), 0);
    ASSERT_FALSE (reported.empty());
    EXPECT_GT (reported.back(), 0.0);

    press (juce::KeyPress::endKey);
    // End scrolls to the bottom, where the view's bottom meets the content's height.
    EXPECT_DOUBLE_EQ (reported.back(), 1.0);
    EXPECT_EQ (viewer.getViewPositionY() + viewer.getViewHeight(), viewer.getContent().getHeight());

    press (juce::KeyPress::homeKey);
    EXPECT_DOUBLE_EQ (reported.back(), 0.0);

    // Content that fits reports 0, not a division by zero.
    viewer.setText ("# Short");
    // "# Short" fits, so there is no vertical bar.
    EXPECT_EQ (viewer.getScrollProportion(), 0.0);
    EXPECT_FALSE (viewer.getVerticalScrollBar().isVisible());

    // Screen readers get the document's text.
    auto* handler = viewer.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::staticText);
    ASSERT_NE (handler->getValueInterface(), nullptr);
    // The accessible value is getText of the document, with its trailing newline.
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "Short\n");
}

TEST_F (MarkdownViewerTest, Sample)
{
    auto& window = openHost (720, 640, juce::Colour (0xff191f26));
    MarkdownViewerComponent viewer ({});
    MarkdownStyle style;
    style.h1Colour = juce::Colour (0xffb5b7c4);
    style.h2Colour = juce::Colour (0xff1ab188);
    style.textColour = juce::Colour (0xff94aac2);
    style.ruleColour = juce::Colour (0x4094aac2);
    style.textHeight = 15.0f;
    style.lineSpacing = 2.0f;
    style.cornerRadius = 6.0f;
    viewer.setStyle (style);
    viewer.setText ("# Version History\n"
                    "## 3.1.5\n"
                    "* Faster start-up when the library is on a slow drive.\n"
                    "* Fixed: *Install All* skipped products after a failed download.\n"
                    "\t- Nested detail with a link: https://tamsor.example/support and [help](https://tamsor.example/help).\n"
                    "1. Numbered step one\n"
                    "2. Numbered step two\n"
                    "---\n"
                    "### Notes\n"
                    "This release also brings a long paragraph that explains in some detail what changed in the "
                    "way content folders are checked, why the check now runs after every download and how the "
                    "program reports a folder that cannot be reached, so that it wraps over several justified lines.\n"
                    "\n"
                    "2024 was the year of the first release.\n");
    viewer.setBounds (20, 20, 680, 600);
    window.addAndMakeVisible (viewer);
    halvane::test::pumpPending();

    auto image = halvane::test::renderComponent (window);
    halvane::test::saveScreenshot (image, "markdown-sample");
    // The heading stands in its colour at the top, the body text in its own
    // below, and the rounded background sets the document off the window.
    auto hasColour = [&] (juce::Rectangle<int> area, juce::Colour c)
    {
        // A pixel counts as the colour when its red, green and blue differences add up to less
        // than 20.
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (auto p = image.getPixelAt (x, y); std::abs (p.getRed() - c.getRed()) + std::abs (p.getGreen() - c.getGreen())
                                                          + std::abs (p.getBlue() - c.getBlue()) < 20)
                    return true;
        return false;
    };
    // The top 50 px band, from y 20 to 70, shows the heading colour and no body text colour. The
    // band from y 100 to 200 shows body text.
    EXPECT_TRUE (hasColour ({ 20, 20, 680, 50 }, style.h1Colour));
    EXPECT_FALSE (hasColour ({ 20, 20, 680, 50 }, style.textColour));
    EXPECT_TRUE (hasColour ({ 20, 100, 680, 100 }, style.textColour));
    // (360, 610) lies inside the viewer near its bottom, where the document's background differs
    // from the window. (10, 10) lies outside the viewer and keeps the window's colour.
    EXPECT_NE (image.getPixelAt (360, 610), juce::Colour (0xff191f26));
    EXPECT_EQ (image.getPixelAt (10, 10), juce::Colour (0xff191f26));
}
