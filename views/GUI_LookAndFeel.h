#pragma once

#include "modules/gui/LookAndFeel.h"
#include "modules/gui/Modal.h"

/** The look of the whole program: dark colours, its own window frame and
    title bar with flat window buttons, rounded progress bars, flat buttons,
    switch-style toggles and the program's modal panels. */
class GUI_LookAndFeel : public Tamsor::LookAndFeel
{
public:
    GUI_LookAndFeel();

    /** The font of a weight at a height: the height grows by 1.10315 first. */
    juce::Font getFontForWeight (int weight, float height) override;
    /** Always true: the toolkit's buttons, switches and editors take keyboard focus. */
    bool isKeyboardFocusEnabled() override { return true; }

    // Buttons
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool mouseOver, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    // Windows
    void drawCornerResizer (juce::Graphics&, int w, int h, bool mouseOver, bool dragging) override;
    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;
    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                     int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton (int buttonType) override;
    void positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                        int titleBarH, juce::Button* minimiseButton, juce::Button* maximiseButton,
                                        juce::Button* closeButton, bool positionTitleBarButtonsOnLeft) override;

    // Progress bars
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int w, int h, double progress,
                          const juce::String& textToShow) override;

    // Modal panels and their buttons
    void drawModalBackground (juce::Graphics&, Tamsor::Modal&, float cornerSize) override;
    void drawModalButton (juce::Graphics&, juce::Button&, bool highlighted, bool down,
                          const juce::String& iconName) override;

    /** The knob colour of a switch at position p (0 off to 1 on). */
    static juce::Colour switchKnobColour (float position);
    /** The switch track's top-left corner in a toggle of that size. */
    static juce::Point<float> switchTrackOrigin (juce::Rectangle<float> bounds);
    /** The colour with the brightness times 0.375 when the component is disabled. */
    static juce::Colour dimmedFor (juce::Colour colour, const juce::Component& component);

    static constexpr int titleBarHeight = 26;
    static constexpr int windowButtonWidth = 44;
    static constexpr int windowButtonHeight = 30;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_LookAndFeel)
};

/** A flat title-bar button (close, maximise, minimise) of the program's windows. */
class OS_DocumentWindowButton : public juce::Button
{
public:
    OS_DocumentWindowButton (const juce::String& name, juce::Colour colour, const juce::Path& normalShape,
                             const juce::Path& toggledShape);

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    juce::Colour colour;
    juce::Path normalShape, toggledShape;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OS_DocumentWindowButton)
};
