#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace Tamsor
{
    /** A text editor for single-line entry fields: font height and indents
        follow its height, a mouse press anywhere outside it takes its focus,
        Return and Escape end the edit by moving the focus on, and it takes its
        keyboard-focus wish and optionally its font from the toolkit look and
        feel. Owners set the public members directly. */
    class TextEditorEx : public juce::TextEditor
    {
    public:
        /** Hears every mouse press of the program and takes the focus from its
            editor when the press lies outside the editor's clickOutsideArea. */
        class ClickoutSideListener : public juce::MouseListener
        {
        public:
            explicit ClickoutSideListener (TextEditorEx& editor);
            ~ClickoutSideListener() override;
            void mouseDown (const juce::MouseEvent&) override;

            TextEditorEx& owner;
        };

        explicit TextEditorEx (const juce::String& componentName = {}, juce::juce_wchar passwordCharacter = 0);
        ~TextEditorEx() override;

        /** The indents (left, top) for an editor of that height. */
        static std::pair<int, int> indentsForHeight (int height);
        /** The caret height for the framework's caret height. */
        static int caretHeightFor (int height);

        std::function<juce::Rectangle<int>()> clickOutsideArea;
        std::function<bool (const juce::KeyPress&)> onKeyPress;
        int lookAndFeelFontIndex = 0;
        bool useLookAndFeelFont = false;
        float cornerSize = 5.0f;
        int roundedCorners = 15;
        ClickoutSideListener clickoutSideListener { *this };
        bool scaleWithHeight = true;
        bool focusOnDoubleClick = true;
        bool mouseFocusOnly = true;
        juce::Component* nextFocus = nullptr;
        bool ownerDrawsBackground = false;

        bool isFocused() const noexcept { return focused; }

        juce::Rectangle<int> getCaretRectangleForCharIndex (int index) const override;
        void returnPressed() override;
        void escapePressed() override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;
        void parentHierarchyChanged() override;
        void lookAndFeelChanged() override;
        bool keyPressed (const juce::KeyPress&) override;
        void focusGained (FocusChangeType) override;
        void focusLost (FocusChangeType) override;
        void resized() override;

    private:
        void adaptToLookAndFeel();
        void moveFocusOn();
        void grabFocusByMouse (bool wantsFocusAfterwards);

        bool focused = false;
        bool mouseDownOnEditor = false;
        bool settingIndents = false;
        std::optional<bool> ownWantsKeyboardFocus;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextEditorEx)
    };
}
