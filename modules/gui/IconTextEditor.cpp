/*
 * Holds a `TextEditorEx` in a component whose height sets the side of an icon square on the left
 * and of an optional extra child's square on the right. The component paints its own rounded
 * background, the focus outline and the icon. It repaints when focus comes or goes and repaints
 * the extra child whenever the text changes.
 */
#include "IconTextEditor.h"

#include "IconPath.h"

namespace Tamsor
{
    IconTextEditor::IconTextEditor (const juce::String& iconName)
        : icon (iconName)
    {
        editor.mouseFocusOnly = false;
        editor.setWantsKeyboardFocus (true);
        editor.ownerDrawsBackground = true;
        editor.addListener (this);
        // Starting at 0 means no outline is drawn until a width is set; `paint` falls back to 1
        // only when the property is missing.
        getProperties().set ("borderWidth", 0);
        // A press on the icon or on the extra child keeps the editor focused.
        editor.clickOutsideArea = [this] { return getScreenBounds(); };
        addAndMakeVisible (editor);
    }

    IconTextEditor::~IconTextEditor()
    {
        editor.removeListener (this);
    }

    int IconTextEditor::getIconSize()
    {
        return getHeight();
    }

    float IconTextEditor::radiusFor (float r, int iconSize)
    {
        // Example: rounding 0.5 with icon size 24 gives 6; rounding -4 gives a fixed radius of 4.
        return r < 0.0f ? -r : (float) iconSize * 0.5f * r;
    }

    void IconTextEditor::mouseDown (const juce::MouseEvent&)
    {
        // A press on the icon area hands the keys to the editor.
        editor.grabKeyboardFocus();
    }

    void IconTextEditor::paint (juce::Graphics& g)
    {
        const auto S = getIconSize();
        const auto area = getLocalBounds().toFloat();
        const auto r = radiusFor (rounding, S);

        g.setColour (editor.findColour (juce::TextEditor::backgroundColourId, false));
        g.fillRoundedRectangle (area, r);

        // The outline only shows while the editor, or something inside it, is focused, enabled and
        // editable.
        if (editor.isEnabled() && editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
        {
            const auto b = (float) getProperties().getWithDefault ("borderWidth", 1.0f);
            // Inset by half the stroke so the stroke stays inside the bounds. The clamp keeps a
            // tiny component from getting a negative size.
            auto inner = area.reduced (b * 0.5f);
            inner.setSize (juce::jmax (0.0f, inner.getWidth()), juce::jmax (0.0f, inner.getHeight()));
            if (b > 0.0f)
            {
                g.setColour (editor.findColour (juce::TextEditor::focusedOutlineColourId, true));
                // The radius shrinks by the same half stroke so the outline follows the
                // background's corners.
                g.drawRoundedRectangle (inner, juce::jmax (0.0f, r - b * 0.5f), b);
            }
        }

        const auto s = 0.8f * editor.getFont().getHeight();
        // The icon is 0.8 x the font height, centred in the S x S square and nudged right by a
        // third of the radius. Example: S = 30 and font height 15 give s = 12 at (9 + 0.33r, 9).
        juce::Rectangle<float> square (((float) S - s) * 0.5f + r * 0.33f, ((float) S - s) * 0.5f, s, s);
        g.setColour (editor.findColour (juce::TextEditor::textColourId, true));
        // `getIconPath` may shrink `square`, which is a local copy here.
        g.fillPath (getIconPath (icon, square, juce::RectanglePlacement (0), 0.0f));
    }

    void IconTextEditor::focusGained (FocusChangeType)
    {
        repaint();
    }

    void IconTextEditor::focusLost (FocusChangeType)
    {
        repaint();
    }

    void IconTextEditor::resized()
    {
        const int S = getIconSize();
        const int W = getWidth();
        // Leaves 2 px above and below; a height under 4 gives no room at all.
        const int inner = S < 4 ? 0 : S - 4;
        // Child 0 is the editor added in the constructor, so any second child takes the right-hand
        // square.
        auto* second = getNumChildComponents() > 1 ? getChildComponent (1) : nullptr;
        // Example: W = 200 and S = 30 give an editor 170 wide, or 140 wide with the extra child
        // placed at x = 170.
        editor.setBounds (S, 2, juce::jmax (0, second != nullptr ? W - 2 * S : W - S), inner);
        if (second != nullptr)
            second->setBounds (W - S, 2, inner, inner);
    }

    void IconTextEditor::textEditorTextChanged (juce::TextEditor&)
    {
        // The extra child follows the text, so it is redrawn on each change.
        if (getNumChildComponents() > 1)
            getChildComponent (1)->repaint();
    }
}
