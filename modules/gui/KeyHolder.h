#pragma once

// What stands in front of the rest of a window and holds its keys: the
// toolkit's dialogs and busy covers.

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tamsor
{
    /** A dialog or a busy cover standing over a component: while it stands it
        holds the keys of that component and of everything inside it.

        In each window the newest holder that stands is the front one, and the
        keyboard focus never stays on anything it covers, whoever puts it
        there after the holder came (the window getting the focus back from a
        pop-up menu, views built anew, a job that ends): the front holder
        takes the focus back. It does so at once where the framework tells of
        the move (a holder losing the focus; the owner of the covered
        component calling takeFocusBack from its focusOfChildComponentChanged,
        which hears the window's own focus event), and otherwise with the
        next focus notification. So a key reaches the front holder, or
        nothing. Message thread only. */
    class KeyHolder
    {
    public:
        /** keysComponent: the component that takes the focus (the dialog, the cover). */
        explicit KeyHolder (juce::Component& keysComponent);
        virtual ~KeyHolder();

        /** The component it stands over (nullptr when it stands over nothing). */
        virtual juce::Component* getCoveredComponent();
        /** The outermost component of the holder: it and what it contains are
            in front, not covered. The keys component unless overridden. */
        virtual juce::Component& getFrontComponent();
        /** Gives the focus to the holder (its first field, or itself). */
        virtual void grabInitialFocus();

        /** True while it stands: held and showing. */
        bool isHolding();
        /** Whether the component lies under this holder: the covered
            component or something inside it, not inside the holder. */
        bool covers (const juce::Component& c);

        /** Gives the holder the keys: its initial focus, or, while it is
            disabled, nothing at all when the focus lies under it. When the
            window has lost the focus meanwhile (to a pop-up menu), the
            window's coming focus event gives the focus back here too, not to
            what had it when the window lost it. windowHasFocus: the caller
            knows that no such event is on its way (a key has just reached
            the window). */
        void takeKeys (bool windowHasFocus = false);

        /** The front holder of the window the component is in, or nullptr. */
        static KeyHolder* getFront (const juce::Component& anyInWindow);
        /** Whether the component lies under the front holder of its window. */
        static bool isCovered (const juce::Component& c);
        /** When the focused component lies under the front holder of its
            window, that holder takes the keys; true when it did. */
        static bool takeFocusBack();

    protected:
        /** Puts the holder in front of its window and gives it the keys. Call
            it when the holder comes on the screen. */
        void startHolding();
        /** Call it when the holder leaves the screen, before the focus moves on. */
        void stopHolding();

    private:
        juce::Component& keys;
        bool held = false;

        JUCE_DECLARE_NON_COPYABLE (KeyHolder)
    };
}
