#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Stand-in for the toolkit's message dialog until that is on main: a panel
    with the title, the text and a row of buttons over a dark backdrop. */
class ShellDialog : public juce::Component
{
public:
    ShellDialog();
    ~ShellDialog() override;

    void setup (const juce::String& title, const juce::String& message, const juce::StringArray& labels,
                std::function<void (int)> onResult);
    void show (juce::Component& parent);
    void hide();

    void addComponent (juce::Component* component, bool callerKeepsOwnership);
    void removeComponent (juce::Component* component);
    void clearComponents();

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::BorderSize<int> border { 160, 60, 60, 60 };
    int margin = -1;
    int buttonHeight = 29;
    std::function<void()> onLayout;

    juce::String title, message;
    juce::StringArray buttonLabels;
    juce::OwnedArray<juce::TextButton> buttons;

private:
    class Backdrop;
    void layout();

    std::function<void (int)> onResult;
    std::unique_ptr<juce::Component> backdrop;
    juce::Array<juce::Component*> components;
    juce::OwnedArray<juce::Component> ownedComponents;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellDialog)
};
