#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "modules/gui/TextEditorEx.h"

#include <functional>

/** The search field of an expansion header: a magnifier, the text and a
    button that empties it. */
class GUI_SearchBox : public juce::Component,
                      private juce::TextEditor::Listener
{
public:
    /** The cross that empties the field. */
    class ClearButton : public juce::TextButton
    {
    public:
        ClearButton();
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    GUI_SearchBox();
    ~GUI_SearchBox() override;

    std::function<void (const juce::String&)> onSearchChange;

    juce::String getText() const                 { return editor.getText(); }
    Tamsor::TextEditorEx& getEditor() noexcept   { return editor; }
    ClearButton& getClearButton() noexcept       { return clearButton; }

    void resized() override;
    void paint (juce::Graphics& g) override;
    void focusOfChildComponentChanged (FocusChangeType cause) override;

private:
    void textEditorTextChanged (juce::TextEditor& e) override;

    Tamsor::TextEditorEx editor { "search" };
    ClearButton clearButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SearchBox)
};
