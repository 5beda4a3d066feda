/*
 * A toggle button whose knob `position` slides between 0 (off) and 1 (on) in steps of one fifth. A
 * state change that moves the target starts a 60 Hz timer while the switch is showing; otherwise
 * `position` jumps straight to the target. Each timer tick calls `advanceFrame`, which steps
 * `position` and stops the timer once either end is reached. Whether the switch wants keyboard
 * focus is asked of the toolkit look and feel again after each look-and-feel or hierarchy change.
 */
#include "IOSToggle.h"

#include "LookAndFeel.h"

namespace Tamsor
{
    IOSToggle::IOSToggle (const juce::String& name)
        : juce::ToggleButton (name)
    {
        setTitle (name);
    }

    IOSToggle::~IOSToggle()
    {
        stopTimer();
    }

    float IOSToggle::stepPosition (float p, bool on)
    {
        // Whole fifths, so that the knob lands exactly on 0 or 1.
        const auto steps = std::round (p * 5.0f) + (on ? 1.0f : -1.0f);
        return juce::jlimit (0.0f, 1.0f, steps / 5.0f);
    }

    void IOSToggle::buttonStateChanged()
    {
        juce::ToggleButton::buttonStateChanged();
        const float target = getToggleState() ? 1.0f : 0.0f;
        // The knob already rests at the target, so there is nothing to animate.
        if (! juce::exactlyEqual (position, target))
        {
            if (isShowing())
            {
                // Restarting a timer that is already running would only push its next tick back.
                if (! isTimerRunning())
                    startTimerHz (60);
            }
            else
            {
                // A hidden switch skips the slide, so it shows at the right end when it next
                // appears.
                position = target;
                repaint();
            }
        }
    }

    bool IOSToggle::keyPressed (const juce::KeyPress& key)
    {
        // A disabled switch ignores Space, and the key falls through to the base handling.
        if (key.isKeyCode (juce::KeyPress::spaceKey) && isEnabled())
        {
            triggerClick();
            return true;
        }
        return juce::ToggleButton::keyPressed (key);
    }

    void IOSToggle::timerCallback()
    {
        advanceFrame();
    }

    void IOSToggle::advanceFrame()
    {
        position = stepPosition (position, getToggleState());
        // Steps are whole fifths clamped to [0, 1], so the knob reaches exactly 0 or 1 within five
        // ticks, and the exact comparison is reliable.
        if (juce::exactlyEqual (position, 0.0f) || juce::exactlyEqual (position, 1.0f))
            stopTimer();
        repaint();
    }

    void IOSToggle::updateKeyboardFocus()
    {
        // Only the toolkit look and feel decides this. Under any other look and feel the focus
        // setting is left as it was.
        if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
            setWantsKeyboardFocus (lf->isKeyboardFocusEnabled());
    }

    void IOSToggle::lookAndFeelChanged()
    {
        juce::ToggleButton::lookAndFeelChanged();
        updateKeyboardFocus();
    }

    void IOSToggle::parentHierarchyChanged()
    {
        juce::ToggleButton::parentHierarchyChanged();
        // A new parent can bring a different inherited look and feel, so focus is checked again.
        updateKeyboardFocus();
    }
}
