#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <unordered_map>

namespace Tamsor
{
    /** The base of every look and feel of the program: the framework's look and
        feel with fonts chosen by weight (300 light ... 700 bold). Components ask
        for fonts through getFont; Tamsor::getFont does so for any look and feel. */
    class LookAndFeelBase : public juce::LookAndFeel_V4
    {
    public:
        LookAndFeelBase() = default;

        /** getFontForWeight (weight, height). */
        virtual juce::Font getFont (int weight, float height);
        /** The text font of that height (weight 400 here). */
        virtual juce::Font getFont (float height);
        /** The cached font of that weight at that height; a weight seen for the
            first time gets the framework's default font. */
        virtual juce::Font getFontForWeight (int weight, float height);

    protected:
        /** Weight -> font, each at whatever height it was stored with. */
        std::unordered_map<int, juce::Font> fontCache;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeelBase)
    };

    /** The font of that weight and height from the component's look and feel
        when it is one of ours, else the framework's default font of that height. */
    juce::Font getFont (juce::Component& component, int weight, float height);
    /** The look and feel's text font of that height (see getFont above). */
    juce::Font getFont (juce::Component& component, float height);
}
