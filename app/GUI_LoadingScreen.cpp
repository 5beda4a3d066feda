/*
 * Draws the loading or no-products text centred over the whole component, places the spinner as a
 * bar just below the middle, and logs the time since construction each time the screen becomes
 * hidden.
 */
#include "GUI_LoadingScreen.h"

#include "modules/core/Logging.h"
#include "views/Palette.h"
#include "modules/gui/LookAndFeelBase.h"

// startTime is taken here, so the logged start-up time counts from when this screen was built.
GUI_LoadingScreen::GUI_LoadingScreen()
    : startTime (juce::Time::getMillisecondCounterHiRes())
{
    setTitle ("Loading");
    setInterceptsMouseClicks (false, false);
    spinner.thickness = 4.0f;
    spinner.setColour (Tamsor::Spinner::spinnerColourId, juce::Colour (0xff94aac2));
    addAndMakeVisible (spinner);
}

GUI_LoadingScreen::~GUI_LoadingScreen() = default;

juce::String GUI_LoadingScreen::textFor (bool noProductsInAccount)
{
    return noProductsInAccount ? "There are no products in your account." : "Updating product catalog...";
}

juce::Rectangle<int> GUI_LoadingScreen::barBounds (int width, int height)
{
    // A 250 by 8 bar, centred across and 20 pixels below the middle; in an 800 by 600 screen it
    // sits at x 275, y 316.
    return { (width - 250) / 2, (height - 8) / 2 + 20, 250, 8 };
}

juce::String GUI_LoadingScreen::startUpTimeLine (double milliseconds)
{
    return juce::String::formatted ("Start up time: %.1fms", milliseconds);
}

void GUI_LoadingScreen::paint (juce::Graphics& g)
{
    g.setFont (Tamsor::getFont (*this, 500, 14.0f));
    g.setColour (Palette::text);
    g.drawText (textFor (noProducts), getLocalBounds(), juce::Justification::centred, true);
}

void GUI_LoadingScreen::resized()
{
    spinner.setBounds (barBounds (getWidth(), getHeight()));
}

void GUI_LoadingScreen::visibilityChanged()
{
    // Every hide logs, so a screen that is shown and hidden again logs a longer time measured from
    // the same start.
    if (! isVisible())
        Tamsor::Logging::logMessage (startUpTimeLine (juce::Time::getMillisecondCounterHiRes() - startTime),
                                     Tamsor::LogLevel::info);
}
