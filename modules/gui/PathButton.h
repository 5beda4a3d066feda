#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Tamsor
{
    /** A button drawing one icon (or customPath, in the unit square) over a
        rounded background, with icon and background colours for off, on and
        mouse-over, dimmed and faded while disabled. Owners set the public
        members directly after construction. */
    class PathButton : public juce::Button
    {
    public:
        enum ColourIds
        {
            iconColourId             = 0x3000300,
            iconOverColourId         = 0x3000301,
            backgroundColourId       = 0x3000302,
            backgroundOverColourId   = 0x3000303,
            iconOnColourId           = 0x3000304,
            iconOnOverColourId       = 0x3000305,
            backgroundOnColourId     = 0x3000306,
            backgroundOnOverColourId = 0x3000307
        };

        PathButton (const juce::String& iconName, float marginFraction, bool square);

        /** The background corner size for a button height: |cornerRadius| when
            cornerRadius is negative, else 0.5 x height x cornerRadius. */
        static float cornerSizeFor (float cornerRadius, float height);

        std::function<void (const juce::ModifierKeys&)> onClickWithModifiers;
        juce::String iconName;
        juce::String iconOnName;
        float marginFraction = 0.0f;
        float cornerRadius = 1.0f;
        juce::Path customPath;
        bool square = false;
        bool strokeIcon = false;
        float strokeThickness = 1.0f;
        float disabledBrightness = 0.375f;
        float disabledSaturation = 0.0f;
        juce::RectanglePlacement placement { 0 };

    protected:
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void clicked (const juce::ModifierKeys&) override;
        void enablementChanged() override;
        void lookAndFeelChanged() override;
        void parentHierarchyChanged() override;

    private:
        juce::Colour adjusted (juce::Colour) const;
        void updateKeyboardFocus();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PathButton)
    };
}
