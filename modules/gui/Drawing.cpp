/*
 * Draws filled and outlined boxes whose corners can be rounded one by one, and lays text out in
 * lines broken at spaces and hyphens, optionally cut to a line count and ended with an ellipsis.
 * Text widths come from shaping glyphs, and a Measure caches them per string for the length of one
 * public call. wrapLines and wrapTextLinesElided share that cache. drawWrappedText and
 * drawWrappedTextElided wrap first and then hand the lines to drawTextLines, which narrows the
 * caller's area to the block of lines it draws.
 */
#include "Drawing.h"

#include <unordered_map>

namespace Tamsor
{
    namespace
    {
        // Keeps the position but clamps a negative width or height to zero, so the later isEmpty
        // tests also catch inverted rectangles.
        juce::Rectangle<float> nonNegative (juce::Rectangle<float> r)
        {
            return { r.getX(), r.getY(), juce::jmax (0.0f, r.getWidth()), juce::jmax (0.0f, r.getHeight()) };
        }

        // True only when all four corners are rounded and the radius is half of both sides, which
        // needs a square area. A 20 x 20 box with cornerSize 10 qualifies; a 40 x 20 box with 10
        // does not and gets a rounded path instead.
        bool isEllipse (juce::Rectangle<float> area, float cornerSize, int cornerFlags)
        {
            return cornerFlags == allCorners
                && juce::approximatelyEqual (cornerSize, area.getWidth() * 0.5f)
                && juce::approximatelyEqual (cornerSize, area.getHeight() * 0.5f);
        }

        // Uses the same radius on both axes and rounds only the corners whose bit is set in flags,
        // leaving the others square.
        juce::Path roundedBox (juce::Rectangle<float> r, float corner, int flags)
        {
            juce::Path p;
            p.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), corner, corner,
                                   (flags & cornerTopLeft) != 0, (flags & cornerTopRight) != 0,
                                   (flags & cornerBottomLeft) != 0, (flags & cornerBottomRight) != 0);
            return p;
        }

        // Width of the text shaped on one line at the origin. The bounding box includes
        // whitespace, so trailing spaces add to the width.
        float glyphWidth (const juce::Font& font, const juce::String& text)
        {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (font, text, 0.0f, 0.0f);
            return glyphs.getBoundingBox (0, -1, true).getWidth();
        }
    }

    void drawRoundedBox (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour fill, float cornerSize,
                         int cornerFlags, juce::Colour outline, float lineThickness)
    {
        // The fill and the outline both use the clamped area. The fill is skipped for a
        // transparent colour or an empty area, but the outline is still attempted.
        area = nonNegative (area);
        if (! fill.isTransparent() && ! area.isEmpty())
        {
            g.setColour (fill);
            // A radius at or below 0.1, or no corner flags, falls back to a plain rectangle fill.
            if (cornerSize <= 0.1f || cornerFlags == 0)
                g.fillRect (area);
            else if (isEllipse (area, cornerSize, cornerFlags))
                g.fillEllipse (area);
            else
                g.fillPath (roundedBox (area, cornerSize, cornerFlags));
        }
        // The outline's radius is reduced by half the line width because drawRoundedOutline
        // strokes a box shrunk by that much. The stroke's outer edge then follows the fill's
        // corner. With cornerSize 8 and thickness 2, the stroked path gets radius 7.
        drawRoundedOutline (g, area, cornerSize - lineThickness * 0.5f, outline, lineThickness, cornerFlags);
    }

    void drawRoundedOutline (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, juce::Colour colour,
                             float lineThickness, int cornerFlags)
    {
        // Transparent colours and lines thinner than 0.01 draw nothing. This is tested before
        // clamping because neither case depends on the area.
        if (colour.isTransparent() || lineThickness < 0.01f)
            return;
        area = nonNegative (area);
        if (area.isEmpty())
            return;

        g.setColour (colour);
        // drawRect already draws its line inside the rectangle, so the square case needs no
        // shrinking.
        if (cornerSize < 0.1f || cornerFlags == 0)
        {
            g.drawRect (area, lineThickness);
            return;
        }

        // A stroke is centred on its path, so the box is shrunk by half the thickness to keep the
        // whole line inside area. A 2 px line on a 100 x 40 area strokes a 98 x 38 box at (1, 1).
        // The ellipse test still uses the unshrunk area with the given radius.
        const auto shrunk = nonNegative (area.reduced (lineThickness * 0.5f));
        if (isEllipse (area, cornerSize, cornerFlags))
            g.drawEllipse (shrunk, lineThickness);
        else
            g.strokePath (roundedBox (shrunk, cornerSize, cornerFlags), juce::PathStrokeType (lineThickness));
    }

    namespace
    {
        /** Widths of the strings one layout measures; each is shaped once. */
        class Measure
        {
        public:
            // Holds the font by reference, so the font must outlive the Measure. Each public
            // wrapping call builds its own Measure on the stack.
            explicit Measure (const juce::Font& f) : font (f) {}

            // Returns the stored width when this exact string was measured before; otherwise it
            // shapes the string once and stores the result. The probing in wrapLines and the
            // elision search often ask for the same prefixes again.
            float operator() (const juce::String& s)
            {
                if (const auto found = known.find (s); found != known.end())
                    return found->second;
                const float w = glyphWidth (font, s);
                known.emplace (s, w);
                return w;
            }

        private:
            // Lets juce::String serve as the unordered_map key, using the string's own hash.
            struct Hash
            {
                size_t operator() (const juce::String& s) const noexcept   { return s.hash(); }
            };

            const juce::Font& font;
            std::unordered_map<juce::String, float, Hash> known;
        };

        // Spaces and hyphens are the only characters a line may end after. The break character
        // stays on the line it ends.
        bool isLineBreak (juce::juce_wchar c)   { return c == ' ' || c == '-'; }

        // Returns the whole text as one line when it is narrower than width. Otherwise the loop
        // emits trimmed lines and then the untrimmed remainder, so the result holds at least one
        // line, even for empty text.
        juce::StringArray wrapLines (const juce::String& text, Measure& measure, float width)
        {
            juce::StringArray lines;
            if (measure (text) < width)
            {
                lines.add (text);
                return lines;
            }

            // Character by character, a line ends once the next character
            // would make it as wide as the area: after its last space or '-'
            // (a line without one grows on, a word wider than the area standing
            // whole). A line grows wider with every character, so the first
            // character that overflows a line holding a break is found by
            // halving, shaping a handful of candidates instead of every start.
            const juce::Array<juce::juce_wchar> chars (text.toUTF32().getAddress(), text.length());
            const int n = chars.size();
            int start = 0;

            for (;;)
            {
                int firstBreak = -1;
                // Looks for the first break at or after start, leaving out the final character,
                // because a break there would leave nothing for a next line.
                for (int k = start; k < n - 1 && firstBreak < 0; ++k)
                    if (isLineBreak (chars[k]))
                        firstBreak = k;

                // Candidates: the index of the character added to the line
                // text[start, i), which needs a break to be cut.
                int lo = juce::jmax (start + 1, firstBreak + 1), hi = n;
                // With no break left, or with the first candidate past the end, the remainder
                // becomes the last line as it is.
                if (firstBreak < 0 || lo >= n)
                    break;

                // The overflow is first bracketed by steps that double, so no
                // string measured is much longer than the line: halving over
                // the whole rest of a long text would shape all of it for
                // every line.
                for (int probe = lo, step = 8; probe < n; probe += step, step *= 2)
                {
                    // Probes at lo, lo+8, lo+24, lo+56 and so on. The first probe whose line
                    // text[start, probe] reaches width bounds the search from above, and every
                    // probe that fits moves lo past it.
                    if (measure (text.substring (start, probe + 1)) >= width)
                    {
                        hi = probe;
                        break;
                    }
                    lo = probe + 1;
                }

                // Binary search for the smallest index in [lo, hi) whose line reaches width. When
                // nothing overflows, hi stays at n and lo ends at n.
                while (lo < hi)
                {
                    const int mid = (lo + hi) / 2;
                    if (measure (text.substring (start, mid + 1)) >= width)
                        hi = mid;
                    else
                        lo = mid + 1;
                }
                // Nothing up to the end overflows, so the remainder fits and becomes the last
                // line.
                if (lo >= n)
                    break;

                // Walks back from the character before the overflow to the nearest break. Since lo
                // is past firstBreak, the walk stops at firstBreak at the latest. Example: for "ab
                // cd" with "ab c" too wide, lo is 3 and cut is 2, so the head is "ab" and the next
                // line starts at "c".
                int cut = lo - 1;
                while (! isLineBreak (chars[cut]))
                    --cut;
                // Trimming drops the space that ends the line. A line that trims to nothing is not
                // added.
                const auto head = text.substring (start, cut + 1).trim();
                if (head.isNotEmpty())
                    lines.add (head);
                start = cut + 1;
            }

            lines.add (text.substring (start));
            return lines;
        }
    }

    juce::StringArray wrapTextLines (const juce::String& text, const juce::Font& font, float width)
    {
        Measure measure (font);
        return wrapLines (text, measure, width);
    }

    juce::StringArray wrapTextLinesElided (const juce::String& text, const juce::Font& font, float width, int maxLines,
                                           bool* elided)
    {
        Measure measure (font);
        auto lines = wrapLines (text, measure, width);
        // A maxLines of zero or less still keeps one line, and wrapLines returns at least one
        // line. So keep below is never zero, and lines[keep - 1] exists.
        maxLines = juce::jmax (1, maxLines);

        // The first line that does not fit the width, or the last one there is room for.
        int keep = juce::jmin (lines.size(), maxLines);
        // Only a single word standing whole can be wider than width. The output stops at such a
        // line so that it is elided instead of overflowing.
        for (int i = 0; i < keep; ++i)
        {
            if (measure (lines[i]) > width)
            {
                keep = i + 1;
                break;
            }
        }

        // Something is cut when lines were dropped or when the last kept line is itself too wide.
        // Otherwise the wrapped lines are returned untouched.
        const bool cut = keep < lines.size() || (keep > 0 && measure (lines[keep - 1]) > width);
        if (elided != nullptr)
            *elided = cut;
        if (! cut)
            return lines;

        lines.removeRange (keep, lines.size() - keep);

        // The longest start of the last line that fits with the ellipsis after it.
        const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
        const auto last = lines[keep - 1];
        // Binary search over prefix lengths. fits starts at zero, the fallback of an ellipsis
        // alone, and only rises to lengths that fit. tooLong starts one past the line's length, so
        // the whole line with the ellipsis is tried as well.
        int fits = 0, tooLong = last.length() + 1;
        while (tooLong - fits > 1)
        {
            const int mid = (fits + tooLong) / 2;
            // Trailing spaces are trimmed before the ellipsis is appended, both when measuring and
            // in the final line, so the ellipsis never follows a space.
            if (measure (last.substring (0, mid).trimEnd() + ellipsis) <= width)
                fits = mid;
            else
                tooLong = mid;
        }
        lines.set (keep - 1, last.substring (0, fits).trimEnd() + ellipsis);
        return lines;
    }

    int linesThatFit (const juce::Font& font, float height, float lineHeightFactor)
    {
        // Example: ascent 10, factor 1.5 and height 30 give a 15 px line and floor(30.01 / 15) = 2
        // lines. The 0.01 keeps a height that is an exact multiple from losing a line to rounding.
        // A non-positive line height yields 1.
        const float lineHeight = font.getAscent() * lineHeightFactor;
        return lineHeight > 0.0f ? juce::jmax (1, (int) std::floor ((height + 0.01f) / lineHeight)) : 1;
    }

    void drawTextLines (juce::Graphics& g, const juce::String& text, const juce::StringArray& lines,
                        juce::Rectangle<float>& area, juce::Justification justification, float lineHeightFactor)
    {
        // area is both input and output: on return it holds the block the lines occupy. An early
        // return leaves it only clamped.
        area = nonNegative (area);
        if (area.isEmpty() || text.isEmpty())
            return;

        const auto font = g.getCurrentFont();
        // The unnarrowed area is kept for the single-line case, where drawText does the justifying
        // within it.
        const auto whole = area;

        const float lineHeight = font.getAscent() * lineHeightFactor;
        float total = (float) lines.size() * lineHeight;

        // Centred: the block is centred and may be taller than area, reaching above and below it.
        // Bottom: the block is clamped to area's height and aligned to its bottom. Otherwise the
        // block starts at the top, clamped to the height.
        if (justification.testFlags (juce::Justification::verticallyCentred))
        {
            area.setY (area.getY() + (area.getHeight() - total) * 0.5f);
            area.setHeight (total);
        }
        else if (justification.testFlags (juce::Justification::bottom))
        {
            total = juce::jmin (total, area.getHeight());
            area.setY (area.getY() + area.getHeight() - total);
            area.setHeight (total);
        }
        else
        {
            area.setHeight (juce::jmin (total, area.getHeight()));
        }

        // Text that fits on one unchanged line is drawn once into the whole area, and the
        // justification handles the vertical placement. area still reports the narrowed block.
        if (lines.size() == 1 && lines[0] == text)
        {
            g.drawText (text, whole, justification, false);
            return;
        }

        // Each line gets a strip lineHeight tall, taken from the top of the block. When the block
        // was clamped, later strips shrink to what is left, and empty strips are skipped.
        auto rest = area;
        for (auto& line : lines)
        {
            auto strip = rest.removeFromTop (juce::jmin (lineHeight, rest.getHeight()));
            if (! strip.isEmpty() && line.isNotEmpty())
                g.drawText (line, strip, justification, false);
        }
    }

    void drawWrappedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float>& area,
                          juce::Justification justification, float lineHeightFactor)
    {
        area = nonNegative (area);
        if (area.isEmpty() || text.isEmpty())
            return;

        // Wrapping uses the same current font that drawTextLines draws with.
        drawTextLines (g, text, wrapTextLines (text, g.getCurrentFont(), area.getWidth()), area, justification, lineHeightFactor);
    }

    bool drawWrappedTextElided (juce::Graphics& g, const juce::String& text, juce::Rectangle<float>& area,
                                juce::Justification justification, float lineHeightFactor)
    {
        area = nonNegative (area);
        if (area.isEmpty() || text.isEmpty())
            return false;

        const auto font = g.getCurrentFont();
        bool elided = false;
        // The line limit comes from the area's height, so elision keeps only the lines that fit
        // vertically. The return value reports whether the text was cut.
        const auto lines = wrapTextLinesElided (text, font, area.getWidth(),
                                                linesThatFit (font, area.getHeight(), lineHeightFactor), &elided);
        drawTextLines (g, text, lines, area, justification, lineHeightFactor);
        return elided;
    }
}
