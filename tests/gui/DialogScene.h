#pragma once

// What the dialog tests and the dialog bench both set up: the toolkit look and
// feel as JUCE's default, a window with something to blur behind a dialog, and
// the message dialog the program asks before installing a whole family.

#include <modules/gui/LookAndFeel.h>
#include <modules/gui/ModalDialog.h>

namespace halvane::test
{
    /** The toolkit look and feel as JUCE's default while this lives, as the
        program sets it at start-up (the typeface cache cleared both ways). */
    class ScopedToolkitLookAndFeel
    {
    public:
        ScopedToolkitLookAndFeel();
        ~ScopedToolkitLookAndFeel();

        Tamsor::LookAndFeel& get() noexcept   { return lookAndFeel; }

    private:
        Tamsor::LookAndFeel lookAndFeel;
    };

    /** A window with something to blur: a sidebar, a heading and a row of cards. */
    struct BusyWindow : juce::Component
    {
        void paint (juce::Graphics& g) override;
    };

    /** Sets the dialog up as the "Install All" question for seven expansions of Deep Space. */
    void setUpInstallAllQuestion (Tamsor::ModalDialog& dialog);
}
