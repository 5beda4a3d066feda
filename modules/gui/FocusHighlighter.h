#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tamsor
{
    /** Follows the keyboard focus of the whole program and draws a frame around
        the focused component (in its viewport, or its top-level component).
        The focused component's properties "focus" (default 3), "focusLeft",
        "focusRight", "focusTop", "focusBottom" widen the frame;
        "enableFocusHighlighter" false, the name "Options" and text editors get
        none. Draws only under the toolkit look and feel. */
    class FocusHighlighter : public juce::Component,
                             public juce::FocusChangeListener,
                             public juce::ComponentListener,
                             private juce::KeyListener
    {
    public:
        enum ColourIds
        {
            focusColourId = 0x2130000,
            innerColourId = 0x2130001,
            outerColourId = 0x2130002
        };

        FocusHighlighter();
        ~FocusHighlighter() override;

        /** The frame's bounds for a focused component's bounds and its properties. */
        static juce::Rectangle<int> frameBounds (juce::Rectangle<int> focusedBounds, const juce::NamedValueSet& properties);

        /** Whether a focused component gets a frame drawn by this highlighter. */
        bool shouldShowFor (juce::Component& focused) const;

        juce::Component* getTarget() const { return target.get(); }

        /** With this on, the frame shows only while the user moves with the
            keyboard: from a Tab, arrow, page or Home/End key to the next mouse
            press anywhere in the program. A Return or Space while the frame is
            hidden only brings it back, so no key acts on a component that
            nothing marks as focused. Off by default (the frame always shows). */
        void setShownOnlyForKeyboard (bool shouldBe);
        /** True while the keyboard moves the focus (see setShownOnlyForKeyboard). */
        bool isKeyboardNavigating() const noexcept { return keyboardNavigating; }
        /** Whether a key moves the focus or the selection. */
        static bool isNavigationKey (const juce::KeyPress& key);

        void globalFocusChanged (juce::Component* focusedComponent) override;
        void paint (juce::Graphics&) override;
        void enablementChanged() override;

        void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
        void componentVisibilityChanged (juce::Component&) override;
        void componentEnablementChanged (juce::Component&) override;

    private:
        class MousePressWatcher : public juce::MouseListener
        {
        public:
            explicit MousePressWatcher (FocusHighlighter& o) : owner (o) {}
            void mouseDown (const juce::MouseEvent&) override;
            FocusHighlighter& owner;
        };

        void unwatchAll();
        bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
        void setKeyboardNavigating (bool navigating);

        MousePressWatcher mousePressWatcher { *this };
        bool shownOnlyForKeyboard = false;
        bool keyboardNavigating = false;
        juce::WeakReference<juce::Component> keyTarget;
        juce::WeakReference<juce::Component> target;
        juce::Array<juce::WeakReference<juce::Component>> watched;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusHighlighter)
    };
}
