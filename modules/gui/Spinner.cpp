/*
 * Paints a busy indicator whose frame depends only on the millisecond counter. SpinnerArc turns a
 * time into a degree d and d into a rotated arc, and Spinner strokes that arc over an elliptical
 * track, or a bar over a straight track. A 60 Hz timer runs only while the component is visible
 * and just repaints.
 */
#include "Spinner.h"

namespace Tamsor
{
    // One full turn of d takes 3600 ms; for example ms = 12345 gives 1234 % 360 = 154.
    int SpinnerArc::degreeAt (juce::uint32 ms)
    {
        return (int) ((ms / 10) % 360);
    }

    // The arc grows and shrinks in three pieces that meet without jumps: d = 90 gives 90 to 112.5
    // from both the first and second branch, and d = 180 gives 180 to 517.5 from both the second
    // and third.
    std::pair<float, float> SpinnerArc::anglesFor (int d)
    {
        const auto x = (float) d;
        if (d < 90)
            return { x, x + 22.5f };
        if (d < 180)
            return { x, 4.5f * x - 292.5f };
        return { 2.75f * x - 315.0f, x + 337.5f };
    }

    juce::Path SpinnerArc::pathFor (juce::Rectangle<float> area, int d)
    {
        const auto [start, end] = anglesFor (d);
        const auto centre = area.getCentre();
        juce::Path p;
        p.addCentredArc (centre.x, centre.y, area.getWidth() * 0.5f, area.getHeight() * 0.5f, 0.0f,
                         juce::degreesToRadians (start), juce::degreesToRadians (end), true);
        // The extra rotation of 1.125 degrees per step closes the loop: as d approaches 360 the
        // third branch nears 675 to 697.5, plus 405 of rotation, which is 0 to 22.5 as at d = 0.
        p.applyTransform (juce::AffineTransform::rotation ((float) d * juce::MathConstants<float>::pi / 160.0f,
                                                           centre.x, centre.y));
        return p;
    }

    Spinner::Spinner()
    {
        setColour (spinnerColourId, juce::Colour (0xffff8040));
        setColour (trackColourId, juce::Colour (0xdd000000));
        // Neither the spinner nor any child takes mouse clicks, so they reach whatever lies below.
        setInterceptsMouseClicks (false, false);
    }

    Spinner::~Spinner()
    {
        stopTimer();
    }

    bool Spinner::isBarMode (juce::Rectangle<float> area)
    {
        // A 100 × 40 area (ratio 2.5) shows a bar and a 60 × 40 area an arc.
        return area.getHeight() > 0.0f ? area.getWidth() / area.getHeight() >= 2.0f : area.getWidth() > 0.0f;
    }

    void Spinner::paint (juce::Graphics& g)
    {
        paintFrame (g, SpinnerArc::degreeAt (juce::Time::getMillisecondCounter()));
    }

    void Spinner::paintFrame (juce::Graphics& g, int d)
    {
        const auto t = thickness;
        // Shrinking by half the thickness keeps the centred stroke inside the bounds; the clamp
        // below keeps the size non-negative.
        auto b = getLocalBounds().toFloat().reduced (t * 0.5f);
        const juce::Rectangle<float> area (b.getX(), b.getY(), juce::jmax (0.0f, b.getWidth()), juce::jmax (0.0f, b.getHeight()));
        if (area.isEmpty())
            return;

        juce::Path track, progress;
        if (isBarMode (area))
        {
            const auto y = area.getCentreY();
            track.startNewSubPath (area.getX(), y);
            track.lineTo (area.getRight(), y);
            // The bar fills d / 360 of the width, so d = 180 fills half.
            const auto p = (float) d / 360.0f;
            progress.startNewSubPath (area.getX(), y);
            progress.lineTo (area.getX() + p * area.getWidth(), y);
        }
        else
        {
            track.addEllipse (area);
            progress = SpinnerArc::pathFor (area, d);
        }

        const juce::PathStrokeType stroke (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        g.setColour (findColour (trackColourId, false));
        g.strokePath (track, stroke);
        g.setColour (findColour (spinnerColourId, false));
        g.strokePath (progress, stroke);
    }

    void Spinner::visibilityChanged()
    {
        if (isVisible())
            startTimerHz (60);
        else
            stopTimer();
    }

    void Spinner::timerCallback()
    {
        repaint();
    }
}
