#include "GUI_SearchBox.h"

#include "IconPaths.h"
#include "Palette.h"

namespace
{
    constexpr int clearSide = 20, clearRight = 20, clearTop = 15;
    const juce::Rectangle<float> magnifierArea { 30.0f, 15.5f, 16.0f, 16.0f };
    const juce::Rectangle<int> editorBounds { 62, 10, 409, 27 };
}

GUI_SearchBox::ClearButton::ClearButton()
    : juce::TextButton ("search search")
{
    setName ("clear search");
    setDescription ("search search");
    setSize (clearSide, clearSide);
}

void GUI_SearchBox::ClearButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    g.setColour (Palette::headerButtonText.brighter (highlighted || down ? 0.2f : 0.0f));
    g.fillPath (cancelIconPath, cancelIconPath.getTransformToScaleToFit (getLocalBounds().toFloat(), true));
}

GUI_SearchBox::GUI_SearchBox()
{
    editor.setDescription ("search");
    editor.setTitle ("search");
    editor.setJustification (juce::Justification::centredLeft);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::textColourId, Palette::headerButtonText);
    editor.setTextToShowWhenEmpty ("search all expansions", Palette::headerButtonText.withAlpha (0.5f));
    editor.setBounds (editorBounds);
    editor.addListener (this);
    addAndMakeVisible (editor);

    clearButton.onClick = [this] { editor.setText ({}, true); };
    addChildComponent (clearButton);
}

GUI_SearchBox::~GUI_SearchBox()
{
    editor.removeListener (this);
}

void GUI_SearchBox::textEditorTextChanged (juce::TextEditor& e)
{
    clearButton.setVisible (e.getText().isNotEmpty());
    if (onSearchChange)
        onSearchChange (e.getText());
}

void GUI_SearchBox::focusOfChildComponentChanged (FocusChangeType)
{
    // The toolkit lets a window's backing image go after a few seconds without
    // painting, and makes the next one only as large as the area it paints
    // then: the first key that changes the grid would wait for a new image the
    // size of the window. Painting the whole window as the field gets the
    // focus makes it then; the blinking caret keeps it while the user types.
    if (editor.hasKeyboardFocus (false))
        if (auto* top = getTopLevelComponent())
            top->repaint();
}

void GUI_SearchBox::resized()
{
    clearButton.setBounds (getWidth() - clearRight - clearSide, clearTop, clearSide, clearSide);
}

void GUI_SearchBox::paint (juce::Graphics& g)
{
    g.setColour (Palette::headerButtonFill);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (Palette::headerButtonText);
    g.fillPath (searchIconPath, searchIconPath.getTransformToScaleToFit (magnifierArea, true));
}
