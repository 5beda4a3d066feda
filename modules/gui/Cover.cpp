/*
 * Draws a dimming overlay with a turning arc and text, and keeps keyboard input away from what it
 * covers. The arc is a child Spinner whose angle comes from the millisecond counter, so each timer
 * tick only repaints it. Layout has two modes chosen by band: when band is empty, the arc sits in
 * a square centred in the cover and the text near the bottom; otherwise bandLayout puts arc and
 * text side by side inside band. Visibility, parent and enablement changes all go through
 * holdKeysIfShown, which starts or stops KeyHolder, while clicks and Escape reach onDismiss.
 */
#include "Cover.h"

#include "LookAndFeelBase.h"
#include "Spinner.h"

namespace Tamsor
{
    Cover::Spinner::Spinner (Cover& owner) : cover (owner)
    {
        // The spinner lets clicks through, so they reach the cover's mouseDown.
        setInterceptsMouseClicks (false, false);
    }

    void Cover::Spinner::paint (juce::Graphics& g)
    {
        // Inset by 15 px on each side; a spinner of 30 px or less ends with no area and draws
        // nothing.
        const auto b = getLocalBounds().toFloat().reduced (15.0f);
        const juce::Rectangle<float> area (b.getX(), b.getY(), juce::jmax (0.0f, b.getWidth()), juce::jmax (0.0f, b.getHeight()));
        if (area.isEmpty())
            return;
        g.setColour (cover.spinnerColour);
        // The angle comes from the clock, not from a per-tick count, so the arc turns at the same
        // speed however often it is repainted.
        g.strokePath (SpinnerArc::pathFor (area, SpinnerArc::degreeAt (juce::Time::getMillisecondCounter())),
                      juce::PathStrokeType (15.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    Cover::Cover() : KeyHolder (static_cast<juce::Component&> (*this))
    {
        setTitle ("Busy");
        setWantsKeyboardFocus (true);
        // In front of what it covers, also of components added later.
        setAlwaysOnTop (true);
        addAndMakeVisible (spinner);
    }

    Cover::~Cover()
    {
        stopHolding();
        stopTimer();
    }

    void Cover::holdKeysIfShown()
    {
        // All three conditions must hold; startHolding runs only when not already holding, so
        // repeated notifications do not start it twice.
        if (isShowing() && isEnabled() && getWantsKeyboardFocus())
        {
            if (! isHolding())
                startHolding();
        }
        else
        {
            stopHolding();
        }
    }

    void Cover::visibilityChanged()
    {
        holdKeysIfShown();
    }

    void Cover::parentHierarchyChanged()
    {
        holdKeysIfShown();
    }

    void Cover::enablementChanged()
    {
        holdKeysIfShown();
    }

    void Cover::focusOfChildComponentChanged (FocusChangeType)
    {
        // hasKeyboardFocus (true) includes the cover's children, so only focus that left the cover
        // and its children is taken back.
        if (! hasKeyboardFocus (true))
            KeyHolder::takeFocusBack();
    }

    void Cover::mouseDown (const juce::MouseEvent&)
    {
        if (onDismiss)
            onDismiss();
    }

    bool Cover::keyPressed (const juce::KeyPress& key)
    {
        if (onDismiss && key == juce::KeyPress::escapeKey)
            onDismiss();
        // Nothing it covers gets the key (Tab would move the focus there).
        return true;
    }

    juce::Rectangle<int> Cover::spinnerBounds (int width, int height)
    {
        // Example: 640 x 480 gives a = 400, b = 240, side 240 and the square at (200, 80); 120 + a
        // / 2 equals width / 2, so the square is centred horizontally. A cover 240 px wide or high
        // or less gets a square of side 0.
        const int a = width <= 240 ? 0 : width - 240;
        const int b = height <= 240 ? 0 : height - 240;
        const int side = juce::jmin (a, b);
        return { 120 + a / 2 - side / 2, 80 + b / 2 - side / 2, side, side };
    }

    std::pair<juce::Rectangle<int>, juce::Rectangle<int>> Cover::bandLayout (juce::Rectangle<int> b, int textWidth)
    {
        constexpr int gap = 16;
        const int side = b.getHeight();
        // Example: band (0, 0, 400, 40) with text 100 px wide gives side 40, total 156, x 122, the
        // arc at (122, 0, 40, 40) and the text at x 178, 100 wide, limited to what is left of the
        // band.
        const int total = side + gap + juce::jmax (0, textWidth);
        const int x = b.getX() + juce::jmax (0, (b.getWidth() - total) / 2);
        const juce::Rectangle<int> arc (x, b.getY(), juce::jmin (side, b.getWidth()), side);
        const int textX = arc.getRight() + gap;
        return { arc, { textX, b.getY(), juce::jlimit (0, juce::jmax (0, b.getRight() - textX), textWidth), side } };
    }

    juce::Font Cover::textFont()
    {
        if (auto* lf = dynamic_cast<LookAndFeelBase*> (&getLookAndFeel()))
            return lf->getFont (24.0f);
        return juce::FontOptions (24.0f);
    }

    int Cover::textWidth()
    {
        float widest = 0.0f;
        const auto font = textFont();
        for (const auto& line : juce::StringArray::fromLines (text))
        {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (font, line, 0.0f, 0.0f);
            // Whitespace is included in each line's bounds; the widest line, rounded up, is the
            // text width.
            widest = juce::jmax (widest, glyphs.getBoundingBox (0, -1, true).getWidth());
        }
        return (int) std::ceil (widest);
    }

    juce::Rectangle<int> Cover::getTextArea()
    {
        if (! band.isEmpty())
            return bandLayout (band, textWidth()).second;
        // drawMultiLineText's first baseline is 80 px above the bottom.
        const auto font = textFont();
        const int lines = juce::StringArray::fromLines (text).size();
        // The first baseline sits 80 px above the bottom, so the area starts one ascent above it,
        // 80 px in from each side, one font height per line.
        const int top = getHeight() - 80 - juce::roundToInt (font.getAscent());
        return { 80, top, juce::jmax (0, getWidth() - 160), juce::roundToInt (font.getHeight() * (float) lines) };
    }

    void Cover::resized()
    {
        // In band mode the arc's place depends on the current text width, since arc and text are
        // centred together.
        spinner.setBounds (band.isEmpty() ? spinnerBounds (getWidth(), getHeight()) : bandLayout (band, textWidth()).first);
    }

    void Cover::paint (juce::Graphics& g)
    {
        const auto bounds = getLocalBounds().toFloat();
        juce::Path p;
        // Only the two bottom corners are rounded.
        p.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(),
                               cornerRadius, cornerRadius, false, false, true, true);
        g.setColour (backgroundColour);
        g.fillPath (p);

        if (text.isEmpty())
            return;
        g.setColour (spinnerColour);
        g.setFont (textFont());
        if (! band.isEmpty())
        {
            const auto lines = juce::StringArray::fromLines (text);
            // Minimum scale 1.0 keeps the font size; up to as many lines as the text has may be
            // used.
            g.drawFittedText (text, getTextArea(), juce::Justification::centredLeft, lines.size(), 1.0f);
            return;
        }
        // At 160 px or less no width would be left between the 80 px margins.
        if (getWidth() <= 160)
            return;
        g.drawMultiLineText (text, 80, getHeight() - 80, getWidth() - 160, juce::Justification::centred, 0.0f);
    }

    void Cover::timerCallback()
    {
        // Only the arc changes between ticks, so only it is repainted.
        spinner.repaint();
    }
}
