#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tamsor
{
    /** A soft shadow behind another component (a sibling in its parent, or a
        desktop window of its own behind a desktop window) that follows it:
        moved, resized, brought to front, shown or hidden with it. Owns itself
        and is deleted with its target. Draws only under the toolkit look and
        feel; the blurred image is built once per size. */
    class DesktopDropshadow : public juce::Component,
                              public juce::ComponentListener
    {
    public:
        explicit DesktopDropshadow (juce::Component& target);
        ~DesktopDropshadow() override;

        /** The margin around the target that the shadow spreads over. */
        static constexpr int margin = 11;

        /** The shadow's image for a shadow of that size (cached per size). */
        static juce::Image getShadowImage (int width, int height);
        /** How many shadow images have been built since the program started. */
        static int getShadowBuildCount();

        void paint (juce::Graphics&) override;

        void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
        void componentBroughtToFront (juce::Component&) override;
        void componentVisibilityChanged (juce::Component&) override;
        void componentBeingDeleted (juce::Component&) override;

    private:
        void followTarget();

        juce::Component* target;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DesktopDropshadow)
    };
}
