#pragma once

// Helpers for GUI tests: a fixture with a display and JUCE's GUI set up,
// finding children, clicking and typing through the real window peer,
// pumping the message loop and writing screenshots.

#include "MessagePump.h"
#include "TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace halvane::test
{
    /** A sandboxed test with a display (a private Xvfb when none is set) and
        JUCE's GUI initialised for the test's duration. */
    class GuiTest : public SandboxTest
    {
    protected:
        void SetUp() override;
        void TearDown() override;

    private:
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceGui;
    };

    /** The first descendant (depth first) of type T for which match is true. */
    template <typename T>
    T* findChild (juce::Component& parent, const std::function<bool (T&)>& match = {})
    {
        for (auto* c : parent.getChildren())
        {
            if (auto* t = dynamic_cast<T*> (c); t != nullptr && (! match || match (*t)))
                return t;
            if (auto* inner = findChild<T> (*c, match))
                return inner;
        }
        return nullptr;
    }

    /** Every descendant of type T, depth first. */
    template <typename T>
    juce::Array<T*> findChildren (juce::Component& parent)
    {
        juce::Array<T*> result;
        for (auto* c : parent.getChildren())
        {
            if (auto* t = dynamic_cast<T*> (c))
                result.add (t);
            result.addArray (findChildren<T> (*c));
        }
        return result;
    }

    /** The first descendant with that component name, or nullptr. */
    juce::Component* findChildNamed (juce::Component& parent, const juce::String& name);
    /** The first button showing that text, or nullptr. */
    juce::Button* findButton (juce::Component& parent, const juce::String& text);

    /** Puts component on the desktop as a window at (x, y) with its current
        size and waits until it is showing. */
    bool showOnDesktop (juce::Component& component, int x = 50, int y = 50);

    /** Brings the component's window to the front with the keyboard focus
        and waits until the window system has made the program the active
        one (pop-up menus close at once in a program that is not). */
    bool activate (juce::Component& window);

    /** Sends a press and release of the left button at a point of the
        component (its centre by default) through its window's peer, as a
        user's click arrives: global mouse listeners hear it too. */
    void click (juce::Component& component, std::optional<juce::Point<int>> localPoint = {},
                juce::ModifierKeys modifiers = {});
    /** Presses (and holds) or releases the left button at a point of the component. */
    void mouseDown (juce::Component& component, juce::Point<int> localPoint);
    void mouseUp (juce::Component& component, juce::Point<int> localPoint);
    /** Moves the mouse, without buttons, to a point of the component. */
    void mouseMove (juce::Component& component, juce::Point<int> localPoint);
    /** A key press delivered through the window's peer to the focused component. */
    bool pressKey (juce::Component& anyOnWindow, const juce::KeyPress& key);

    /** Whether the window's native window is mapped on the X screen, that is
        whether a user sees it, whatever the component's visible flag says. */
    bool isMappedOnScreen (juce::Component& window);

    /** Where the window system has the window: its position on the screen
        and its size in the screen's own pixels; empty without a native window. */
    juce::Rectangle<int> nativeWindowBounds (juce::Component& window);

    /** The component drawn (with its children) into a software ARGB image. */
    juce::Image renderComponent (juce::Component& component, float scale = 1.0f);

    /** The folder for screenshots: HALVANE_SCREENSHOT_DIR, else the build
        folder's "screenshots" (created when missing). */
    juce::File screenshotDir();
    /** Writes image as screenshotDir()/<name>.png and returns the file. */
    juce::File saveScreenshot (const juce::Image& image, const juce::String& name);
    /** Renders component and writes it as screenshotDir()/<name>.png. */
    juce::File saveScreenshot (juce::Component& component, const juce::String& name);
}
