#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "modules/gui/Spinner.h"

/** Stands in the content place while the selected family has no product grid
    yet: a sweeping bar and "Updating product catalog...", or the note that
    the account owns no products. Logs the start-up time whenever it hides. */
class GUI_LoadingScreen : public juce::Component
{
public:
    GUI_LoadingScreen();
    ~GUI_LoadingScreen() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    /** Set by the main component from the product manager; repaint after. */
    bool noProducts = false;

    /** The text the screen shows for the flag. */
    static juce::String textFor (bool noProducts);
    /** The busy bar's place in a screen of that size. */
    static juce::Rectangle<int> barBounds (int width, int height);
    /** The log line for a start-up time in milliseconds. */
    static juce::String startUpTimeLine (double milliseconds);

    Tamsor::Spinner& getSpinner() noexcept { return spinner; }

private:
    Tamsor::Spinner spinner;
    double startTime = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_LoadingScreen)
};
