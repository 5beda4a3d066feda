#include "Cover.h"

#include "LookAndFeelBase.h"
#include "Spinner.h"

namespace Tamsor
{
    Cover::Spinner::Spinner (Cover& owner) : cover (owner)
    {
        setInterceptsMouseClicks (false, false);
    }

    void Cover::Spinner::paint (juce::Graphics& g)
    {
        const auto b = getLocalBounds().toFloat().reduced (15.0f);
        const juce::Rectangle<float> area (b.getX(), b.getY(), juce::jmax (0.0f, b.getWidth()), juce::jmax (0.0f, b.getHeight()));
        if (area.isEmpty())
            return;
        g.setColour (cover.spinnerColour);
        g.strokePath (SpinnerArc::pathFor (area, SpinnerArc::degreeAt (juce::Time::getMillisecondCounter())),
                      juce::PathStrokeType (15.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    Cover::Cover()
    {
        setTitle ("Busy");
        addAndMakeVisible (spinner);
    }

    Cover::~Cover()
    {
        stopTimer();
    }

    juce::Rectangle<int> Cover::spinnerBounds (int width, int height)
    {
        const int a = width <= 240 ? 0 : width - 240;
        const int b = height <= 240 ? 0 : height - 240;
        const int side = juce::jmin (a, b);
        return { 120 + a / 2 - side / 2, 80 + b / 2 - side / 2, side, side };
    }

    void Cover::resized()
    {
        spinner.setBounds (spinnerBounds (getWidth(), getHeight()));
    }

    void Cover::paint (juce::Graphics& g)
    {
        const auto bounds = getLocalBounds().toFloat();
        juce::Path p;
        p.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(),
                               cornerRadius, cornerRadius, false, false, true, true);
        g.setColour (backgroundColour);
        g.fillPath (p);

        if (text.isEmpty() || getWidth() <= 160)
            return;
        g.setColour (spinnerColour);
        if (auto* lf = dynamic_cast<LookAndFeelBase*> (&getLookAndFeel()))
            g.setFont (lf->getFont (24.0f));
        else
            g.setFont (juce::FontOptions (24.0f));
        g.drawMultiLineText (text, 80, getHeight() - 80, getWidth() - 160, juce::Justification::centred, 0.0f);
    }

    void Cover::timerCallback()
    {
        spinner.repaint();
    }
}
