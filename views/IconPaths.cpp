/*
 * Builds the program's shared icon outlines once, when this translation unit's globals are
 * initialised, as filled shapes in a unit box (the wordmark uses its own 50 by 14.36 units). Each
 * maker combines filled primitives with open lines or rings that the stroked helper turns into
 * closed outlines, so a caller can fill every icon the same way and get visible strokes. Stroke
 * thickness is given in the same units as the box, so it scales along with the icon.
 */
#include "IconPaths.h"

namespace
{
    juce::Path stroked (const juce::Path& outline, float thickness,
                        juce::PathStrokeType::EndCapStyle cap = juce::PathStrokeType::rounded)
    {
        juce::Path result;
        // Writes the outline of outline, traced at the given width with curved joins, into result.
        // Filling that outline draws the stroke.
        juce::PathStrokeType (thickness, juce::PathStrokeType::curved, cap).createStrokedPath (result, outline);
        return result;
    }

    juce::Path line (float x1, float y1, float x2, float y2)
    {
        juce::Path p;
        p.startNewSubPath (x1, y1);
        p.lineTo (x2, y2);
        return p;
    }

    juce::Path makeQueue()
    {
        juce::Path p;
        for (int i = 0; i < 3; ++i)
            p.addRoundedRectangle (0.0f, 0.1f + 0.32f * (float) i, 1.0f, 0.16f, 0.08f);
        return p;
    }

    juce::Path makeLogoSymbol()
    {
        // A ring broken at the top, with a bar standing in the gap.
        juce::Path arc;
        // JUCE measures arc angles clockwise from twelve o'clock, so the span from 0.45 to 2π −
        // 0.45 leaves a 0.9 radian gap centred at the top. A radius of 0.4 with a 0.12 stroke puts
        // the ring's outer top edge at y 0.04, where the bar starts.
        arc.addCentredArc (0.5f, 0.5f, 0.4f, 0.4f, 0.0f, 0.45f, juce::MathConstants<float>::twoPi - 0.45f, true);
        auto p = stroked (arc, 0.12f);
        p.addRoundedRectangle (0.44f, 0.04f, 0.12f, 0.56f, 0.06f);
        return p;
    }

    juce::Path makeWordmark()
    {
        // Six geometric letter blocks, 50 x 14.36 in proportion.
        juce::Path p;
        // Six blocks at a pitch of w + gap = 8.8 put the last block's right edge at 5 × 8.8 + 6 =
        // 50. Together with h, this gives the stated proportion. Block shapes repeat with i % 3,
        // and t is the width of every bar.
        const float h = 14.36f, w = 6.0f, gap = 2.8f, t = 1.6f;
        for (int i = 0; i < 6; ++i)
        {
            const float x = (float) i * (w + gap);
            switch (i % 3)
            {
                case 0: p.addRectangle (x, 0.0f, w, t); p.addRectangle (x + (w - t) / 2, 0.0f, t, h); break;
                case 1: p.addRectangle (x, 0.0f, t, h); p.addRectangle (x + w - t, 0.0f, t, h); p.addRectangle (x, (h - t) / 2, w, t); break;
                default: p.addRectangle (x, 0.0f, t, h); p.addRectangle (x, 0.0f, w, t); p.addRectangle (x, h - t, w, t); break;
            }
        }
        return p;
    }

    juce::Path makeMenu()
    {
        juce::Path p;
        for (int i = 0; i < 3; ++i)
            p.addEllipse (0.4f, 0.05f + 0.35f * (float) i, 0.2f, 0.2f);
        return p;
    }

    juce::Path makeSearch()
    {
        juce::Path ring;
        // The ring has its centre at 0.38 and a radius of 0.3. The handle starts at 0.62, near the
        // ring's outer lower-right edge, and runs diagonally to the corner.
        ring.addEllipse (0.08f, 0.08f, 0.6f, 0.6f);
        auto p = stroked (ring, 0.12f);
        p.addPath (stroked (line (0.62f, 0.62f, 0.92f, 0.92f), 0.14f));
        return p;
    }

    juce::Path makeSettings()
    {
        // A gear: eight teeth around a ring.
        juce::Path p;
        const float c = 0.5f;
        for (int i = 0; i < 8; ++i)
        {
            juce::Path tooth;
            // Each tooth starts at the top and spans y 0.02 to 0.22. The ring's stroke reaches out
            // to y 0.14, so each tooth overlaps the ring. Rotating the tooth by i × 45° about the
            // centre places the eight teeth evenly around the ring.
            tooth.addRoundedRectangle (c - 0.09f, 0.02f, 0.18f, 0.2f, 0.04f);
            tooth.applyTransform (juce::AffineTransform::rotation ((float) i * juce::MathConstants<float>::pi / 4.0f, c, c));
            p.addPath (tooth);
        }
        juce::Path ring;
        ring.addEllipse (0.22f, 0.22f, 0.56f, 0.56f);
        p.addPath (stroked (ring, 0.16f));
        return p;
    }

    juce::Path makeDownload()
    {
        juce::Path arrow;
        arrow.startNewSubPath (0.5f, 0.05f);
        // The shaft ends at 0.68, just above the head's tip at 0.7, so its rounded end is hidden
        // under the head.
        arrow.lineTo (0.5f, 0.68f);
        auto p = stroked (arrow, 0.12f);
        juce::Path head;
        head.startNewSubPath (0.22f, 0.42f);
        head.lineTo (0.5f, 0.7f);
        head.lineTo (0.78f, 0.42f);
        p.addPath (stroked (head, 0.12f));
        p.addPath (stroked (line (0.1f, 0.93f, 0.9f, 0.93f), 0.12f));
        return p;
    }

    juce::Path makeCancel()
    {
        auto p = stroked (line (0.1f, 0.1f, 0.9f, 0.9f), 0.14f);
        p.addPath (stroked (line (0.9f, 0.1f, 0.1f, 0.9f), 0.14f));
        return p;
    }

    juce::Path makeCheck()
    {
        juce::Path tick;
        tick.startNewSubPath (0.08f, 0.55f);
        tick.lineTo (0.38f, 0.83f);
        tick.lineTo (0.92f, 0.2f);
        return stroked (tick, 0.14f);
    }
}

// Each global is built by its maker in the order declared here, before it is first read inside
// this file.
const juce::Path queueIconPath = makeQueue();
const juce::Path logoSymbolPath = makeLogoSymbol();
const juce::Path logoWordmarkPath = makeWordmark();
const juce::Path menuIconPath = makeMenu();
const juce::Path searchIconPath = makeSearch();
const juce::Path settingsIconPath = makeSettings();
const juce::Path downloadIconPath = makeDownload();
const juce::Path cancelIconPath = makeCancel();
const juce::Path checkIconPath = makeCheck();
