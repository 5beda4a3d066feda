#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tamsor
{
    /** Corner masks of the rounded-box helpers. */
    enum RoundedCorners
    {
        cornerTopLeft = 1,
        cornerTopRight = 2,
        cornerBottomRight = 4,
        cornerBottomLeft = 8,
        allCorners = 15
    };

    /** Fills area (a rectangle, an ellipse when the corners are half its sides,
        or a box rounding only the corners in cornerFlags), then outlines it
        inside its edge with drawRoundedOutline. Transparent colours draw nothing. */
    void drawRoundedBox (juce::Graphics&, juce::Rectangle<float> area, juce::Colour fill, float cornerSize,
                         int cornerFlags, juce::Colour outline, float lineThickness);

    /** Strokes the outline of a box with the corners in cornerFlags rounded,
        lying inside area. Nothing for a transparent colour or a line below 0.01. */
    void drawRoundedOutline (juce::Graphics&, juce::Rectangle<float> area, float cornerSize, juce::Colour colour,
                             float lineThickness, int cornerFlags);

    /** Draws text in the graphics context's current font, broken into lines at
        spaces and '-' (a word wider than the area stands whole on its own line),
        lines lineHeightFactor x the font's ascent apart, justified in area.
        area is narrowed to the lines' block. */
    void drawWrappedText (juce::Graphics&, const juce::String& text, juce::Rectangle<float>& area,
                          juce::Justification justification, float lineHeightFactor);

    /** As drawWrappedText, but only as many lines as the area holds (at least
        one): text that needs more, or a word wider than the area, ends in an
        ellipsis. True when the text was cut short. */
    bool drawWrappedTextElided (juce::Graphics&, const juce::String& text, juce::Rectangle<float>& area,
                                juce::Justification justification, float lineHeightFactor);

    /** Draws lines that wrapTextLines or wrapTextLinesElided made of text, in
        the context's current font, as drawWrappedText draws them (for a caller
        that keeps the lines it laid out once). */
    void drawTextLines (juce::Graphics&, const juce::String& text, const juce::StringArray& lines,
                        juce::Rectangle<float>& area, juce::Justification justification, float lineHeightFactor);

    /** The lines drawWrappedText draws text in, for a font and an area width
        (one line when it fits). */
    juce::StringArray wrapTextLines (const juce::String& text, const juce::Font& font, float width);

    /** wrapTextLines cut to at most maxLines (at least one): when text needs
        more lines, or a line is wider than width, the lines end at the first
        one that overflows, which is shortened to fit with an ellipsis
        appended. elided, when given, tells whether anything was cut. */
    juce::StringArray wrapTextLinesElided (const juce::String& text, const juce::Font& font, float width, int maxLines,
                                           bool* elided = nullptr);

    /** How many lines of a font, lineHeightFactor x its ascent apart, an area
        of that height holds (at least one). */
    int linesThatFit (const juce::Font& font, float height, float lineHeightFactor);
}
