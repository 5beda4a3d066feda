#pragma once

// Every control family of the toolkit look and feel on one 1600 x 1000 page,
// for the gallery screenshot and the painting benchmark.

#include <modules/gui/Cover.h>
#include <modules/gui/IOSToggle.h>
#include <modules/gui/IconTextEditor.h>
#include <modules/gui/LookAndFeel.h>
#include <modules/gui/PathButton.h>
#include <modules/gui/Spinner.h>

#include <functional>

namespace halvane::test
{
    /** A component painted by a function (for controls drawn through the look
        and feel in states a test cannot hover into). */
    struct Painter : public juce::Component
    {
        explicit Painter (std::function<void (juce::Graphics&, Painter&)> f) : paintFunction (std::move (f)) {}
        void paint (juce::Graphics& g) override { paintFunction (g, *this); }
        std::function<void (juce::Graphics&, Painter&)> paintFunction;
    };

    class ToolkitGallery : public juce::Component
    {
    public:
        /** The page's background, lighter than the controls so that edges show. */
        static constexpr juce::uint32 pageColour = 0xff3a4654;

        explicit ToolkitGallery (Tamsor::LookAndFeel& lookAndFeel);
        ~ToolkitGallery() override;

        void paint (juce::Graphics&) override;

        /** Where each family sits on the page. */
        struct Areas
        {
            juce::Rectangle<int> switches { 40, 60, 360, 110 };
            juce::Rectangle<int> buttons { 440, 60, 520, 110 };
            juce::Rectangle<int> combo { 1000, 60, 260, 110 };
            juce::Rectangle<int> label { 1300, 60, 260, 110 };
            juce::Rectangle<int> scrollbars { 40, 230, 360, 300 };
            juce::Rectangle<int> menu { 440, 230, 360, 330 };
            juce::Rectangle<int> tooltip { 840, 230, 360, 170 };
            juce::Rectangle<int> progress { 1240, 230, 320, 170 };
            juce::Rectangle<int> editors { 840, 460, 760, 80 };
            juce::Rectangle<int> icons { 840, 600, 760, 80 };
            juce::Rectangle<int> cover { 40, 600, 760, 380 };
            juce::Rectangle<int> spinners { 840, 740, 720, 220 };
        };
        static const Areas areas;

        Tamsor::IOSToggle switchOff { "Off" }, switchOn { "Notifications" };
        juce::TextButton normalButton { "Install" }, disabledButton { "Disabled" };
        std::unique_ptr<juce::TextButton> hoverButton;
        juce::ComboBox combo;
        juce::Label label { {}, "Content Locations" };
        juce::ProgressBar::Style progressStyle = juce::ProgressBar::Style::linear;
        double progressValue = 0.62;
        std::unique_ptr<juce::ProgressBar> progressBar;
        Tamsor::IconTextEditor emailField, passwordField;
        juce::OwnedArray<Tamsor::PathButton> pathButtons;
        juce::Component coverBackdrop;
        Tamsor::Cover cover;
        Tamsor::Spinner arcSpinner, barSpinner;
        juce::OwnedArray<Painter> painters;

        /** The spinner whose single frame the benchmark repaints. */
        Tamsor::Spinner& getArcSpinner() { return arcSpinner; }

    private:
        Painter& addPainter (juce::Rectangle<int> bounds, std::function<void (juce::Graphics&, Painter&)> f);
        Tamsor::LookAndFeel& lf;
    };
}
