#include "GUI_LoadingScreen.h"

#include "modules/core/Logging.h"
#include "views/Palette.h"
#include "views/ViewFonts.h"

// Stand-in for the toolkit's spinner until it is on main: a bar with a
// segment sweeping across it.
class GUI_LoadingScreen::SweepBar : public juce::Component, private juce::Timer
{
public:
    SweepBar() { startTimerHz (60); setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics& g) override
    {
        const auto b = getLocalBounds().toFloat();
        const float r = b.getHeight() / 2.0f;
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.fillRoundedRectangle (b, r);
        const double t = std::fmod (juce::Time::getMillisecondCounterHiRes() / 1500.0, 1.0);
        const float segment = b.getWidth() * 0.3f;
        const float x = (float) (t * (b.getWidth() + segment)) - segment;
        juce::Graphics::ScopedSaveState s (g);
        g.reduceClipRegion (getLocalBounds());
        g.setColour (juce::Colour (0xff94aac2));
        g.fillRoundedRectangle ({ x, b.getY(), segment, b.getHeight() }, r);
    }
private:
    void timerCallback() override { if (isShowing()) repaint(); }
};

GUI_LoadingScreen::GUI_LoadingScreen()
    : spinner (std::make_unique<SweepBar>()),
      startTime (juce::Time::getMillisecondCounterHiRes())
{
    setTitle ("Loading");
    setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*spinner);
}

GUI_LoadingScreen::~GUI_LoadingScreen() = default;

juce::Component& GUI_LoadingScreen::getSpinner() noexcept
{
    return *spinner;
}

juce::String GUI_LoadingScreen::textFor (bool noProductsInAccount)
{
    return noProductsInAccount ? "There are no products in your account." : "Updating product catalog...";
}

juce::Rectangle<int> GUI_LoadingScreen::barBounds (int width, int height)
{
    return { (width - 250) / 2, (height - 8) / 2 + 20, 250, 8 };
}

juce::String GUI_LoadingScreen::startUpTimeLine (double milliseconds)
{
    return juce::String::formatted ("Start up time: %.1fms", milliseconds);
}

void GUI_LoadingScreen::paint (juce::Graphics& g)
{
    g.setFont (viewFont (*this, 500, 14.0f));
    g.setColour (Palette::text);
    g.drawText (textFor (noProducts), getLocalBounds(), juce::Justification::centred, true);
}

void GUI_LoadingScreen::resized()
{
    spinner->setBounds (barBounds (getWidth(), getHeight()));
}

void GUI_LoadingScreen::visibilityChanged()
{
    if (! isVisible())
        Tamsor::Logging::logMessage (startUpTimeLine (juce::Time::getMillisecondCounterHiRes() - startTime),
                                     Tamsor::LogLevel::info);
}
