#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tamsor
{
    /** A toggle button drawn by the look and feel as a sliding switch; its knob
        glides to the new end in five 60 Hz steps while it is on screen. */
    class IOSToggle : public juce::ToggleButton,
                      private juce::Timer
    {
    public:
        explicit IOSToggle (const juce::String& name);
        ~IOSToggle() override;

        /** The knob position, 0 (off) to 1 (on); the look and feel draws from it. */
        float position = 0.0f;

        /** One animation step of the knob towards on or off. */
        static float stepPosition (float position, bool on);

        bool isAnimating() const { return isTimerRunning(); }

        /** One frame of the slide, as each tick of the 60 Hz timer makes it:
            the knob one fifth nearer its end, the timer stopped there. */
        void advanceFrame();

        /** Space flips a focused switch, as Return does. */
        bool keyPressed (const juce::KeyPress&) override;

    protected:
        void buttonStateChanged() override;
        void lookAndFeelChanged() override;
        void parentHierarchyChanged() override;

    private:
        void timerCallback() override;
        void updateKeyboardFocus();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IOSToggle)
    };
}
