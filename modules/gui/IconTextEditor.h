#pragma once

#include "TextEditorEx.h"

namespace Tamsor
{
    /** A TextEditorEx framed by a rounded background of its own with an icon at
        its left, a focus outline (property "borderWidth", 0 at first) and room
        at its right end for one more child, which follows the text. */
    class IconTextEditor : public juce::Component,
                           public juce::TextEditor::Listener
    {
    public:
        explicit IconTextEditor (const juce::String& icon);
        ~IconTextEditor() override;

        /** The side of the square icon area at the left (the height here). */
        virtual int getIconSize();

        /** The corner radius for a rounding and icon size: |rounding| when
            negative, else iconSize x 0.5 x rounding. */
        static float radiusFor (float rounding, int iconSize);

        TextEditorEx editor;
        float rounding = 0.0f;
        juce::String icon;

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void focusGained (FocusChangeType) override;
        void focusLost (FocusChangeType) override;
        void resized() override;
        void textEditorTextChanged (juce::TextEditor&) override;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconTextEditor)
    };
}
