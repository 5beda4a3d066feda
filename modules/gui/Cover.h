#pragma once

#include "KeyHolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tamsor
{
    /** Lies over a busy component: darkens it, turns an arc in its middle and
        shows a line of text near its bottom. Its owner decides when it is
        visible and starts and stops its timer (60 Hz while busy); each tick
        repaints only the arc. Owners set the public fields directly.
        Shown, it holds the keys of its parent (see KeyHolder). */
    class Cover : public juce::Component,
                  public juce::Timer,
                  public KeyHolder
    {
    public:
        /** The turning arc, drawn in the cover's spinnerColour. */
        class Spinner : public juce::Component
        {
        public:
            explicit Spinner (Cover& owner);
            void paint (juce::Graphics&) override;

        private:
            Cover& cover;
            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
        };

        Cover();
        ~Cover() override;

        /** The arc's bounds in a cover of that size: centred horizontally, in a
            band leaving 80 px above and 160 px below. */
        static juce::Rectangle<int> spinnerBounds (int width, int height);

        /** The arc and the text side by side, centred in this band of the
            cover (the arc as high as the band), for an owner whose fields and
            buttons the cover must leave readable; empty: the arc in the
            middle and the text near the bottom. */
        static std::pair<juce::Rectangle<int>, juce::Rectangle<int>> bandLayout (juce::Rectangle<int> band, int textWidth);

        /** Where the text is drawn (in the band, or near the bottom). */
        juce::Rectangle<int> getTextArea();

        float cornerRadius = 3.0f;
        juce::Rectangle<int> band;
        juce::Colour spinnerColour { juce::Colour (0xfffc8152).withMultipliedAlpha (0.7f) };
        juce::Colour backgroundColour { juce::Colour (0xff202730).withMultipliedAlpha (0.5f) };
        juce::String text;
        Spinner spinner { *this };

        /** When set, a click on the cover or Escape while it has the keyboard
            focus calls it: the owner abandons what the cover waits for. Every
            other key that reaches the cover ends there. */
        std::function<void()> onDismiss;

        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;
        bool keyPressed (const juce::KeyPress&) override;
        void resized() override;
        void timerCallback() override;
        void visibilityChanged() override;
        void parentHierarchyChanged() override;
        void enablementChanged() override;
        /** The focus leaving the cover for something under it comes back. */
        void focusOfChildComponentChanged (FocusChangeType) override;

    private:
        /** A shown cover holds the keys of what it covers, however it was
            opened: it takes the focus when shown, and takes it back from
            whatever under it gets it later (the window regaining the focus
            after a pop-up menu, for one). Inside a disabled dialog (the
            sign-in's busy state) it holds nothing. */
        void holdKeysIfShown();

        juce::Font textFont();
        int textWidth();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Cover)
    };
}
