/*
 * Turns line-based Markdown into a tree of items and shows it in a scrolling viewport.
 * parseMarkdown makes one item per line (a rule, text, or blank space) after a leading empty item,
 * so each text line's constructor has a predecessor to look at. MarkdownText works out indent and
 * marker room, picks font and colour through styledRun, and lays out its text in the width left
 * over. MarkdownGroup stacks the items by their heights when drawing. The viewer rebuilds the
 * whole document through Content::relayout whenever text, style or size changes, and the items'
 * getText feeds the accessibility handler.
 */
#include "MarkdownViewerComponent.h"

namespace Tamsor
{
    namespace
    {
        constexpr int minItemHeight = 15;
        // Room given to a list marker; it is also added to a list item's indent.
        constexpr int markerSpace = 14;
        constexpr int markerGap = 4;
        // Each leading space counts one unit and each tab four.
        constexpr int pixelsPerIndentUnit = 7;
        // Content is never laid out narrower than this; narrower widths are raised to it.
        constexpr int minContentWidth = 200;
        const juce::String blanks (" \t");

        enum class Heading { none, h1, h2, h3 };

        // The prefix must include the trailing space, so "#title" is not a heading. "## x" does
        // not start with "# ", so the order of the checks is enough.
        Heading headingOf (const juce::String& line)
        {
            if (line.startsWith ("# ")) return Heading::h1;
            if (line.startsWith ("## ")) return Heading::h2;
            if (line.startsWith ("### ")) return Heading::h3;
            return Heading::none;
        }

        // The framework's line breaking grows faster than the text, so a very
        // long line is laid out in pieces that are stacked afterwards.
        constexpr int piecePoint = 2000;

        // Text of up to piecePoint characters is laid out in one go. Longer text is cut into
        // pieces, each ending just after a whitespace character found by scanning back from
        // piecePoint, but no further than half of it, otherwise cut hard at piecePoint. For 5000
        // characters with no whitespace the pieces are 0-2000, 2000-4000 and 4000-5000. Each piece
        // boundary starts a new line.
        juce::TextLayout layOut (const juce::String& text, const juce::Font& font, juce::Colour colour,
                                 juce::Justification justification, float lineSpacing, int width)
        {
            auto attributed = [&] (const juce::String& piece)
            {
                juce::AttributedString s;
                s.setJustification (justification);
                s.setWordWrap (juce::AttributedString::byWord);
                s.setLineSpacing (lineSpacing);
                s.append (piece, font, colour);
                return s;
            };

            juce::TextLayout layout;
            const auto w = (float) juce::jmax (1, width);
            if (text.length() <= piecePoint)
            {
                layout.createLayout (attributed (text), w);
                return layout;
            }

            float y = 0.0f;
            for (int start = 0; start < text.length();)
            {
                int end = juce::jmin (text.length(), start + piecePoint);
                if (end < text.length())
                    for (int i = end; i > start + piecePoint / 2; --i)
                        if (juce::CharacterFunctions::isWhitespace (text[i - 1]))
                        {
                            end = i;
                            break;
                        }

                juce::TextLayout part;
                part.createLayout (attributed (text.substring (start, end)), w);
                for (int i = 0; i < part.getNumLines(); ++i)
                {
                    auto line = std::make_unique<juce::TextLayout::Line> (part.getLine (i));
                    // Lines of a piece are shifted down by the height of all earlier pieces.
                    line->lineOrigin.y += y;
                    layout.addLine (std::move (line));
                }
                y += part.getHeight();
                start = end;
            }
            // Needed so the layout's height and width take in the lines added one by one.
            layout.recalculateSize();
            return layout;
        }

        struct Run
        {
            juce::String text;
            juce::Font font;
            juce::Colour colour;
        };

        Run styledRun (const MarkdownStyle& style, const juce::String& line)
        {
            switch (headingOf (line))
            {
                // Trimming removes any '#' or space at both ends, so trailing '#' characters are
                // dropped as well.
                case Heading::h1: return { trimCharacters (line, "# "), style.font.withHeight (style.h1Height), style.h1Colour };
                case Heading::h2: return { trimCharacters (line, "# "), style.font.withHeight (style.h2Height), style.h2Colour };
                case Heading::h3: return { trimCharacters (line, "# "), style.font.withHeight (style.h3Height), style.h3Colour };
                case Heading::none: break;
            }
            return { trimCharacters (line, " \t"), style.font.withHeight (style.textHeight), style.textColour };
        }
    }

    juce::String trimCharacters (juce::String text, const juce::String& characters)
    {
        // Removes any of the listed characters, not the string as a sequence.
        return text.trimCharactersAtStart (characters).trimCharactersAtEnd (characters);
    }

    bool isMarkdownListItem (juce::String line)
    {
        // After trimming, any line starting with a digit counts, such as "3 apples", not just "1.
        // ". An empty line has a zero first character and is not a list item.
        line = trimCharacters (line, blanks);
        const auto first = line[0];
        if ((first == '*' || first == '-' || first == '+') && line[1] == ' ')
            return true;
        return juce::CharacterFunctions::isDigit (first);
    }

    void MarkdownStyle::appendStyled (juce::AttributedString& s, const juce::String& line) const
    {
        const auto run = styledRun (*this, line);
        s.append (run.text, run.font, run.colour);
    }

    //==========================================================================
    void MarkdownGroup::draw (juce::Graphics& g, juce::Rectangle<float>& area)
    {
        for (auto& item : items)
        {
            // Each item gets a band of its own height, cut to what is left, so later items start
            // below it. Items past the bottom get zero-height bands.
            auto band = area.removeFromTop (juce::jmin ((float) item->getHeight(), area.getHeight()));
            item->draw (g, band);
        }
    }

    int MarkdownGroup::getHeight()
    {
        int h = 0;
        for (auto& item : items)
            h += item->getHeight();
        return h;
    }

    juce::String MarkdownGroup::getText()
    {
        juce::String s;
        for (auto& item : items)
            s << item->getText();
        return s;
    }

    void MarkdownLine::draw (juce::Graphics& g, juce::Rectangle<float>& area)
    {
        g.setColour (colour);
        // A 1 px line at the integer-truncated middle of the band.
        g.fillRect (juce::Rectangle<float> (area.getX(), area.getY() + (float) (int) (area.getHeight() / 2.0f), area.getWidth(), 1.0f));
    }

    MarkdownText::MarkdownText (const MarkdownStyle& style, const juce::String& line, int w, MarkdownItem* predecessor)
        : width (w)
    {
        const bool list = isMarkdownListItem (line);

        // A non-list text line after a text line takes over its marker room and indent, so
        // continuation lines align with the list item's text. A rule, a blank line or the leading
        // empty item resets both.
        if (auto* previous = dynamic_cast<MarkdownText*> (predecessor); previous != nullptr && ! list)
        {
            markerWidth = previous->markerWidth;
            indent = previous->indent;
        }
        else
        {
            markerWidth = list ? markerSpace : 0;
            int units = 0;
            // Counts leading blanks. For "\t  - x" that is 4 + 2 = 6 units, giving 42 px, plus 14
            // for the marker, so the indent is 56.
            for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
            {
                if (*p == '\t') units += 4;
                else if (*p == ' ') units += 1;
                else break;
            }
            indent = pixelsPerIndentUnit * units + (list ? markerSpace : 0);
        }

        switch (headingOf (line))
        {
            case Heading::h1: spaceAbove = style.h1SpaceAbove; spaceBelow = style.h1SpaceBelow; break;
            case Heading::h2: spaceAbove = style.h2SpaceAbove; spaceBelow = style.h2SpaceBelow; break;
            case Heading::h3: spaceAbove = style.h3SpaceAbove; spaceBelow = style.h3SpaceBelow; break;
            case Heading::none: break;
        }

        const auto trimmed = trimCharacters (line, blanks);
        juce::String body = line;
        if (list)
        {
            // The marker is the first word of the trimmed line. "*" and "-" are shown as a bullet;
            // "+" and numbers are kept as typed.
            marker = trimmed.upToFirstOccurrenceOf (" ", false, false);
            if (marker == "*" || marker == "-")
                marker = juce::String::fromUTF8 ("\xe2\x80\xa2");
            const auto run = styledRun (style, marker);
            // A marker wider than its room ("2024", "10.") is not broken up:
            // the room grows to hold it, with a small gap before the text.
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (run.font, run.text.substring (0, 64), 0.0f, 0.0f);
            // Only the first 64 characters are measured. If the marker measures 18 px, its room
            // becomes 18 + 4 = 22.
            const auto natural = (int) std::ceil (glyphs.getBoundingBox (0, -1, true).getRight());
            if (natural > markerWidth)
                markerWidth = natural + markerGap;
            markerLayout = layOut (run.text, run.font, run.colour, juce::Justification::left, style.lineSpacing, markerWidth);
            // The body is everything after the first space of the trimmed line, which drops the
            // leading blanks and the marker.
            body = trimmed.fromFirstOccurrenceOf (" ", false, false);
        }

        // Plain text for accessibility: headings lose their '#' characters, and other lines lose
        // blanks and, if they still look like a list item, their first word.
        if (headingOf (line) != Heading::none)
            plainText = trimCharacters (line, "# ");
        else
        {
            plainText = trimmed;
            if (isMarkdownListItem (plainText))
                plainText = plainText.fromFirstOccurrenceOf (" ", false, false);
        }

        const auto run = styledRun (style, body);
        // The width left after indent and marker can be zero or less; layOut raises it to 1.
        textLayout = layOut (run.text, run.font, run.colour, juce::Justification::horizontallyJustified, style.lineSpacing,
                             width - indent - markerWidth);
    }

    int MarkdownText::getHeight()
    {
        // At least minItemHeight tall, plus the spacing above and below.
        return juce::jmax (minItemHeight, (int) textLayout.getHeight()) + spaceAbove + spaceBelow;
    }

    void MarkdownText::draw (juce::Graphics& g, juce::Rectangle<float>& area)
    {
        // Spacing, indent and marker room are each cut to what remains, so the area never goes
        // negative.
        area.removeFromTop (juce::jmin ((float) spaceAbove, area.getHeight()));
        area.removeFromBottom (juce::jmin ((float) spaceBelow, area.getHeight()));
        area.removeFromLeft (juce::jmin ((float) indent, area.getWidth()));
        if (markerWidth > 0)
        {
            const auto m = juce::jmin ((float) markerWidth, area.getWidth());
            markerLayout.draw (g, area.removeFromLeft (m));
        }
        textLayout.draw (g, area);
    }

    std::unique_ptr<MarkdownGroup> parseMarkdown (const MarkdownStyle& style, juce::String text, int width)
    {
        width = juce::jmax (1, width);
        // Removing '\r' makes CRLF text split the same as LF text.
        text = text.removeCharacters ("\r");

        auto group = std::make_unique<MarkdownGroup> (width);
        // A zero-height item with no text. It gives the first line a predecessor that is not
        // MarkdownText, so that line is never treated as a continuation.
        group->items.push_back (std::make_unique<MarkdownItem>());

        juce::StringArray lines;
        lines.addTokens (text, "\n", {});
        for (auto& line : lines)
        {
            std::unique_ptr<MarkdownItem> item;
            // The rule test uses the untrimmed line and comes first, so "---x" is a rule while an
            // indented "  ---" becomes body text. "- item" is not a rule.
            if (line.startsWith ("***") || line.startsWith ("---") || line.startsWith ("___"))
                item = std::make_unique<MarkdownLine> (style.ruleColour, width);
            else if (line.trim().isNotEmpty())
                item = std::make_unique<MarkdownText> (style, line, width, group->items.back().get());
            else
                item = std::make_unique<MarkdownVSpace>();
            group->items.push_back (std::move (item));
        }
        return group;
    }

    //==========================================================================
    void MarkdownViewerComponent::Content::relayout (int width)
    {
        // The document width is w minus both margins, so Content ends up w wide.
        const int w = juce::jmax (width, minContentWidth);
        document = parseMarkdown (style, text, w - 2 * margin);
        setSize (document->getWidth() + 2 * margin, document->getHeight() + 2 * margin);
        repaint();
    }

    void MarkdownViewerComponent::Content::paint (juce::Graphics& g)
    {
        if (document == nullptr)
            return;
        auto area = getLocalBounds().reduced (margin);
        // Clamps the size to zero in case the margins exceed the bounds.
        area.setSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight()));
        g.reduceClipRegion (area);
        auto band = area.toFloat();
        document->draw (g, band);
    }

    MarkdownViewerComponent::MarkdownViewerComponent (const juce::String& markdownText)
    {
        setColour (backgroundColourId, juce::Colour (0x80000000));
        // Vertical scroll bar only.
        setScrollBarsShown (true, false);
        // The content is a member, so the viewport must not delete it.
        setViewedComponent (&content, false);
        content.setWantsKeyboardFocus (false);
        setWantsKeyboardFocus (true);
        setScrollBarThickness (12);
        content.text = markdownText;
        relayout();
    }

    MarkdownViewerComponent::~MarkdownViewerComponent()
    {
        onScroll = nullptr;  // letting go of the content moves the view: no news for the owner from here on
        setViewedComponent (nullptr, false);
    }

    void MarkdownViewerComponent::relayout()
    {
        // Room for the scroll bar is always taken off, so text never runs under it.
        content.relayout (getWidth() - getScrollBarThickness());
    }

    void MarkdownViewerComponent::setText (const juce::String& text)
    {
        content.text = text;
        relayout();
    }

    void MarkdownViewerComponent::setStyle (const Style& style)
    {
        content.style = style;
        relayout();
    }

    void MarkdownViewerComponent::paint (juce::Graphics& g)
    {
        g.setColour (findColour (backgroundColourId, false));
        const auto radius = content.style.cornerRadius;
        // A radius of zero or less fills the whole rectangle.
        if (radius <= 0.0f)
            g.fillAll();
        else
            g.fillRoundedRectangle (getLocalBounds().toFloat(), radius);
    }

    void MarkdownViewerComponent::resized()
    {
        // The base class updates the viewport's geometry before the content is rebuilt at the new
        // width.
        juce::Viewport::resized();
        relayout();
    }

    double MarkdownViewerComponent::getScrollProportion()
    {
        auto& bar = getVerticalScrollBar();
        // Room is the scrollable distance. With 1000 px of content, 400 visible and the view
        // starting at 300, room is 600 and the proportion is 0.5. When everything fits, room is
        // zero or less and the result is 0.
        const double room = bar.getMaximumRangeLimit() - bar.getCurrentRangeSize();
        return room > 0.0 ? juce::jlimit (0.0, 1.0, bar.getCurrentRangeStart() / room) : 0.0;
    }

    void MarkdownViewerComponent::visibleAreaChanged (const juce::Rectangle<int>&)
    {
        // This also fires for view changes caused by relayout.
        if (onScroll)
            onScroll (getScrollProportion());
    }

    std::unique_ptr<juce::AccessibilityHandler> MarkdownViewerComponent::createAccessibilityHandler()
    {
        // Read-only text value built fresh from the document on each query. Text lines end in
        // "\n", and rules and blank lines give "\n\n". Writes are ignored.
        struct DocumentText : juce::AccessibilityTextValueInterface
        {
            explicit DocumentText (MarkdownViewerComponent& v) : viewer (v) {}
            bool isReadOnly() const override { return true; }
            juce::String getCurrentValueAsString() const override
            {
                auto& doc = viewer.content.document;
                return doc != nullptr ? doc->getText() : juce::String();
            }
            void setValueAsString (const juce::String&) override {}
            MarkdownViewerComponent& viewer;
        };

        return std::make_unique<juce::AccessibilityHandler> (
            *this, juce::AccessibilityRole::staticText, juce::AccessibilityActions(),
            juce::AccessibilityHandler::Interfaces { std::make_unique<DocumentText> (*this) });
    }
}
