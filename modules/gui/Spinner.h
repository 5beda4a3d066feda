#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace Tamsor
{
    /** The animated arc shared by the busy cover and the spinner: d is the
        animation's degree, (millisecond counter / 10) mod 360. */
    struct SpinnerArc
    {
        /** d for a millisecond counter value. */
        static int degreeAt (juce::uint32 milliseconds);
        /** Start and end angle of the arc in degrees for d. */
        static std::pair<float, float> anglesFor (int d);
        /** The arc for d around the centre of area, already rotated. */
        static juce::Path pathFor (juce::Rectangle<float> area, int d);
    };

    /** A stand-alone busy indicator: an arc turning over a circular track, or a
        bar filling a straight track when the area is at least twice as wide as
        high. Animates at 60 Hz exactly while visible; each frame repaints only
        the spinner. */
    class Spinner : public juce::Component,
                    private juce::Timer
    {
    public:
        enum ColourIds
        {
            spinnerColourId = 0x3005400,
            trackColourId   = 0x3005401
        };

        Spinner();
        ~Spinner() override;

        /** Line thickness of track and arc. */
        float thickness = 10.0f;

        /** Whether a drawing area of that size shows the bar instead of the arc. */
        static bool isBarMode (juce::Rectangle<float> area);

        /** Paints the frame of degree d (paint uses the current time). */
        void paintFrame (juce::Graphics&, int d);

        bool isAnimating() const { return isTimerRunning(); }

        void paint (juce::Graphics&) override;
        void visibilityChanged() override;

    private:
        void timerCallback() override;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
    };
}
