#include "Drawing.h"

namespace Tamsor
{
    namespace
    {
        juce::Rectangle<float> nonNegative (juce::Rectangle<float> r)
        {
            return { r.getX(), r.getY(), juce::jmax (0.0f, r.getWidth()), juce::jmax (0.0f, r.getHeight()) };
        }

        bool isEllipse (juce::Rectangle<float> area, float cornerSize, int cornerFlags)
        {
            return cornerFlags == allCorners
                && juce::approximatelyEqual (cornerSize, area.getWidth() * 0.5f)
                && juce::approximatelyEqual (cornerSize, area.getHeight() * 0.5f);
        }

        juce::Path roundedBox (juce::Rectangle<float> r, float corner, int flags)
        {
            juce::Path p;
            p.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), corner, corner,
                                   (flags & cornerTopLeft) != 0, (flags & cornerTopRight) != 0,
                                   (flags & cornerBottomLeft) != 0, (flags & cornerBottomRight) != 0);
            return p;
        }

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
        area = nonNegative (area);
        if (! fill.isTransparent() && ! area.isEmpty())
        {
            g.setColour (fill);
            if (cornerSize <= 0.1f || cornerFlags == 0)
                g.fillRect (area);
            else if (isEllipse (area, cornerSize, cornerFlags))
                g.fillEllipse (area);
            else
                g.fillPath (roundedBox (area, cornerSize, cornerFlags));
        }
        drawRoundedOutline (g, area, cornerSize - lineThickness * 0.5f, outline, lineThickness, cornerFlags);
    }

    void drawRoundedOutline (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, juce::Colour colour,
                             float lineThickness, int cornerFlags)
    {
        if (colour.isTransparent() || lineThickness < 0.01f)
            return;
        area = nonNegative (area);
        if (area.isEmpty())
            return;

        g.setColour (colour);
        if (cornerSize < 0.1f || cornerFlags == 0)
        {
            g.drawRect (area, lineThickness);
            return;
        }

        const auto shrunk = nonNegative (area.reduced (lineThickness * 0.5f));
        if (isEllipse (area, cornerSize, cornerFlags))
            g.drawEllipse (shrunk, lineThickness);
        else
            g.strokePath (roundedBox (shrunk, cornerSize, cornerFlags), juce::PathStrokeType (lineThickness));
    }

    juce::StringArray wrapTextLines (const juce::String& text, const juce::Font& font, float width)
    {
        juce::StringArray lines;
        if (glyphWidth (font, text) < width)
        {
            lines.add (text);
            return lines;
        }

        juce::String current;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (current.isNotEmpty() && glyphWidth (font, current + juce::String::charToString (c)) >= width)
            {
                // Cut after the last space or '-'; a single word wider than the
                // area is not broken but stands whole on its line.
                const int cut = juce::jmax (current.lastIndexOfChar (' '), current.lastIndexOfChar ('-'));
                if (cut >= 0)
                {
                    const auto head = current.substring (0, cut + 1).trim();
                    if (head.isNotEmpty())
                        lines.add (head);
                    current = current.substring (cut + 1);
                }
            }
            current += juce::String::charToString (c);
        }
        lines.add (current);
        return lines;
    }

    juce::StringArray wrapTextLinesElided (const juce::String& text, const juce::Font& font, float width, int maxLines,
                                           bool* elided)
    {
        auto lines = wrapTextLines (text, font, width);
        maxLines = juce::jmax (1, maxLines);

        // The first line that does not fit the width, or the last one there is room for.
        int keep = juce::jmin (lines.size(), maxLines);
        for (int i = 0; i < keep; ++i)
        {
            if (glyphWidth (font, lines[i]) > width)
            {
                keep = i + 1;
                break;
            }
        }

        const bool cut = keep < lines.size() || (keep > 0 && glyphWidth (font, lines[keep - 1]) > width);
        if (elided != nullptr)
            *elided = cut;
        if (! cut)
            return lines;

        lines.removeRange (keep, lines.size() - keep);

        // The longest start of the last line that fits with the ellipsis after it.
        const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
        const auto last = lines[keep - 1];
        int fits = 0, tooLong = last.length() + 1;
        while (tooLong - fits > 1)
        {
            const int mid = (fits + tooLong) / 2;
            if (glyphWidth (font, last.substring (0, mid).trimEnd() + ellipsis) <= width)
                fits = mid;
            else
                tooLong = mid;
        }
        lines.set (keep - 1, last.substring (0, fits).trimEnd() + ellipsis);
        return lines;
    }

    int linesThatFit (const juce::Font& font, float height, float lineHeightFactor)
    {
        const float lineHeight = font.getAscent() * lineHeightFactor;
        return lineHeight > 0.0f ? juce::jmax (1, (int) std::floor ((height + 0.01f) / lineHeight)) : 1;
    }

    namespace
    {
        void drawLines (juce::Graphics& g, const juce::String& text, const juce::StringArray& lines,
                        juce::Rectangle<float>& area, juce::Justification justification, float lineHeightFactor)
        {
            const auto font = g.getCurrentFont();
            const auto whole = area;

            const float lineHeight = font.getAscent() * lineHeightFactor;
            float total = (float) lines.size() * lineHeight;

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

            if (lines.size() == 1 && lines[0] == text)
            {
                g.drawText (text, whole, justification, false);
                return;
            }

            auto rest = area;
            for (auto& line : lines)
            {
                auto strip = rest.removeFromTop (juce::jmin (lineHeight, rest.getHeight()));
                if (! strip.isEmpty() && line.isNotEmpty())
                    g.drawText (line, strip, justification, false);
            }
        }
    }

    void drawWrappedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float>& area,
                          juce::Justification justification, float lineHeightFactor)
    {
        area = nonNegative (area);
        if (area.isEmpty() || text.isEmpty())
            return;

        drawLines (g, text, wrapTextLines (text, g.getCurrentFont(), area.getWidth()), area, justification, lineHeightFactor);
    }

    bool drawWrappedTextElided (juce::Graphics& g, const juce::String& text, juce::Rectangle<float>& area,
                                juce::Justification justification, float lineHeightFactor)
    {
        area = nonNegative (area);
        if (area.isEmpty() || text.isEmpty())
            return false;

        const auto font = g.getCurrentFont();
        bool elided = false;
        const auto lines = wrapTextLinesElided (text, font, area.getWidth(),
                                                linesThatFit (font, area.getHeight(), lineHeightFactor), &elided);
        drawLines (g, text, lines, area, justification, lineHeightFactor);
        return elided;
    }
}
