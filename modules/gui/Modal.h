#pragma once

// The base of the toolkit's in-window dialogs: a panel shown over a parent
// component on a backdrop that holds a blurred, tinted snapshot of it.

#include "KeyHolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tamsor
{
    /** While shown it holds the keys of its parent (see KeyHolder): the
        focus never stays behind it. */
    class Modal : public juce::Component,
                  public juce::ComponentListener,
                  public KeyHolder
    {
    public:
        /** Drawing of the panel and its buttons, implemented by the look and feels. */
        struct LookAndFeelMethods
        {
            virtual ~LookAndFeelMethods() = default;
            virtual void drawModalBackground (juce::Graphics&, Modal&, float cornerSize) = 0;
            virtual void drawModalButton (juce::Graphics&, juce::Button&, bool highlighted, bool down,
                                          const juce::String& iconName) = 0;
        };

        /** The full-size backdrop over the parent; the modal is its child. */
        class ModalWrapper : public juce::Component
        {
        public:
            explicit ModalWrapper (Modal& owner);

            void paint (juce::Graphics&) override;

            /** Takes a snapshot of the parent (hiding every open modal for it),
                blurs and tints it. */
            void makeBackdrop (juce::Component& parent);

            /** The drop shadow of a panel of that size, built once per key. */
            const juce::Image& getShadowImage (juce::Rectangle<int> panelSize);

            juce::Image backdrop;
            juce::Colour backdropTint { juce::Colours::black.withAlpha (0.5f) };
            int blurRadius = 20;
            juce::Point<int> shadowOffset { 0, 10 };
            int shadowRadius = 30;
            juce::Colour shadowColour { juce::Colours::black };
            float cornerSize = 6.0f;
            Modal& owner;

        private:
            struct ShadowKey
            {
                int w = -1, h = -1, radius = -1, dx = 0, dy = 0;
                float corner = -1.0f;
                bool operator== (const ShadowKey&) const = default;
            };
            ShadowKey shadowKey;
            juce::Image shadowImage;

            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalWrapper)
        };

        Modal();
        ~Modal() override;

        /** Puts the modal on screen over parent, centred, in front of what
            else holds keys there, and gives it the focus. */
        virtual void show (juce::Component& parent);
        /** Takes it off the screen; the first modal shown gives the focus
            back, or, when a dialog or cover still stands over what had it,
            the front one takes it. */
        virtual void hide();
        /** Gives the modal itself the keyboard focus. */
        void grabInitialFocus() override;

        /** Tab and shift-Tab move the focus among the components inside the
            modal and never leave it while it is shown (from the modal itself
            to its first or last one). Returns false for every other key. The
            dialogs call it first from their own keyPressed. */
        bool handleTabKey (const juce::KeyPress& key);

        /** Stores a tint and a blur radius in the wrapper (show sets the standard ones). */
        void setBackdrop (juce::Colour tint, int blurRadius);

        bool isShown() const { return parent != nullptr; }

        /** The modals on screen, oldest first. */
        static const juce::Array<Modal*>& getOpenModals();

        /** Where the button row goes: the panel less the border, or less the
            margin on every side when margin >= 0. */
        static juce::Rectangle<int> getButtonArea (juce::Rectangle<int> localBounds,
                                                   juce::BorderSize<int> border, int margin);
        /** The row of numButtons (166 px each, 11 px apart) centred at the bottom
            of area, cut to the area's width. */
        static juce::Rectangle<int> getButtonRow (juce::Rectangle<int> area, int numButtons, int buttonHeight);

        void paint (juce::Graphics&) override;
        bool keyPressed (const juce::KeyPress&) override;
        void resized() override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
        void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
        /** The focus leaving the modal for something behind it comes back. */
        void focusOfChildComponentChanged (FocusChangeType) override;

        // KeyHolder: the parent is covered, the wrapper in front.
        juce::Component* getCoveredComponent() override { return parent; }
        juce::Component& getFrontComponent() override   { return wrapper; }

        juce::Colour backgroundColour { 0xff202730 };
        juce::Colour outlineColour { 0x0dffffff };
        juce::Colour titleBarColour { 0xff29333f };
        ModalWrapper wrapper { *this };
        juce::Component* parent = nullptr;
        juce::Array<juce::Button*> buttons;
        juce::BorderSize<int> border { 160, 60, 60, 60 };
        int margin = -1;
        juce::WeakReference<juce::Component> previousFocus;

    protected:
        /** Centres the panel on the wrapper. */
        void centreOnWrapper();

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Modal)
    };
}
