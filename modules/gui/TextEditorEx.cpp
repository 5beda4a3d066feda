/*
 * Extends the text editor with focus handling and height-driven layout. A global mouse listener
 * gives the focus away on any press outside clickOutsideArea. The editor starts without wanting
 * keyboard focus and gets it through a click, a double-click or the look and feel. Return
 * (single-line) and Escape hand the focus to nextFocus or clear it. Resizing derives indents and
 * font from the height, and focus changes are forwarded to an IconTextEditor parent.
 */
#include "TextEditorEx.h"

#include "IconTextEditor.h"
#include "LookAndFeel.h"

namespace Tamsor
{
    TextEditorEx::ClickoutSideListener::ClickoutSideListener (TextEditorEx& editor) : owner (editor) {}

    TextEditorEx::ClickoutSideListener::~ClickoutSideListener()
    {
        // Unregisters so the desktop stops calling this listener once it is destroyed.
        juce::Desktop::getInstance().removeGlobalMouseListener (this);
    }

    void TextEditorEx::ClickoutSideListener::mouseDown (const juce::MouseEvent& e)
    {
        // The listener hears presses on the editor too; those lie inside the area and keep the
        // focus.
        const auto area = owner.clickOutsideArea ? owner.clickOutsideArea() : owner.getScreenBounds();
        if (! area.contains (e.getScreenPosition()))
            owner.giveAwayKeyboardFocus();
    }

    TextEditorEx::TextEditorEx (const juce::String& componentName, juce::juce_wchar passwordCharacter)
        : juce::TextEditor (componentName, passwordCharacter)
    {
        juce::Desktop::getInstance().addGlobalMouseListener (&clickoutSideListener);

        setSelectAllWhenFocused (true);
        // Keyboard traversal skips the editor; grabFocusByMouse and adaptToLookAndFeel turn the
        // wish on.
        setWantsKeyboardFocus (false);
        setJustification (juce::Justification::centredLeft);
        // The framework re-lays out from setBorder and setIndents; the indents
        // follow the height only from the first real resize on.
        settingIndents = true;
        setBorder (juce::BorderSize<int> (0));
        setIndents (6, 4);
        settingIndents = false;

        clickOutsideArea = [this] { return getScreenBounds(); };
    }

    TextEditorEx::~TextEditorEx()
    {
        juce::Desktop::getInstance().removeGlobalMouseListener (&clickoutSideListener);
    }

    std::pair<int, int> TextEditorEx::indentsForHeight (int height)
    {
        // Height 24 gives a = 3 and (4, 3); height 40 gives a = 5 and (7, 5), each step
        // truncating.
        const int a = (int) ((float) height * 0.125f);
        return { a + a / 2, a };
    }

    int TextEditorEx::caretHeightFor (int height)
    {
        // Height 30 becomes 28; heights 0 to 14 stay unchanged; negative input yields 0.
        return juce::jmax (0, height - height / 15);
    }

    juce::Rectangle<int> TextEditorEx::getCaretRectangleForCharIndex (int index) const
    {
        auto r = juce::TextEditor::getCaretRectangleForCharIndex (index);
        return r.withHeight (caretHeightFor (r.getHeight()));
    }

    void TextEditorEx::moveFocusOn()
    {
        if (nextFocus != nullptr)
            nextFocus->grabKeyboardFocus();
        else
            juce::Component::unfocusAllComponents();
    }

    void TextEditorEx::returnPressed()
    {
        // The base handler runs first so its Return callbacks fire before the focus leaves; a
        // multi-line editor keeps the focus.
        juce::TextEditor::returnPressed();
        if (! isMultiLine())
            moveFocusOn();
    }

    void TextEditorEx::escapePressed()
    {
        juce::TextEditor::escapePressed();
        moveFocusOn();
    }

    void TextEditorEx::mouseDown (const juce::MouseEvent& e)
    {
        // Presses starting on a child component leave this false, so mouseUp and mouseDoubleClick
        // ignore them.
        mouseDownOnEditor = e.originalComponent == this;
        juce::TextEditor::mouseDown (e);
    }

    void TextEditorEx::grabFocusByMouse (bool wantsFocusAfterwards)
    {
        // grabKeyboardFocus does nothing for a component that does not want focus, so the flag is
        // raised for the grab, then set to the caller's choice.
        setWantsKeyboardFocus (true);
        grabKeyboardFocus();
        setWantsKeyboardFocus (wantsFocusAfterwards);
    }

    void TextEditorEx::mouseUp (const juce::MouseEvent& e)
    {
        if (! mouseDownOnEditor)
            return;

        // With focus on double-click, a single click only reaches the framework. When neither mode
        // applies, the base mouseUp is not called.
        if (focusOnDoubleClick)
        {
            juce::TextEditor::mouseUp (e);
            return;
        }

        if (mouseFocusOnly && ! getWantsKeyboardFocus() && hitTest (e.x, e.y))
            grabFocusByMouse (false);
    }

    void TextEditorEx::mouseDoubleClick (const juce::MouseEvent& e)
    {
        if (! mouseDownOnEditor)
            return;

        // The first double-click on an unfocused editor takes focus, keeping traversal only when
        // mouseFocusOnly is off; once focused, double-clicks go to the framework.
        if (focusOnDoubleClick && ! focused)
            grabFocusByMouse (! mouseFocusOnly);
        else
            juce::TextEditor::mouseDoubleClick (e);
    }

    void TextEditorEx::adaptToLookAndFeel()
    {
        if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        {
            // The own wish is captured once, before this method first overrides it. Own false with
            // focus enabled by the look and feel gives true; disabling it again gives false.
            if (! ownWantsKeyboardFocus.has_value())
                ownWantsKeyboardFocus = getWantsKeyboardFocus();
            setWantsKeyboardFocus (lf->isKeyboardFocusEnabled() || *ownWantsKeyboardFocus);

            // An index outside the font list leaves the font unchanged.
            if (useLookAndFeelFont && lookAndFeelFontIndex >= 0 && lookAndFeelFontIndex < (int) lf->fonts.size())
                applyFontToAllText (lf->fonts[(size_t) lookAndFeelFontIndex]);
        }
    }

    void TextEditorEx::lookAndFeelChanged()
    {
        juce::TextEditor::lookAndFeelChanged();

        if (! isMultiLine() && scaleWithHeight)
        {
            // Height 24 requests a font of height 18.
            applyFontToAllText (Tamsor::getFont (*this, (float) getHeight() * 0.75f));
        }
        adaptToLookAndFeel();
    }

    void TextEditorEx::parentHierarchyChanged()
    {
        juce::TextEditor::parentHierarchyChanged();
        // A new parent can bring a different look and feel, so focus and font are derived again.
        adaptToLookAndFeel();
    }

    bool TextEditorEx::keyPressed (const juce::KeyPress& key)
    {
        if (onKeyPress && onKeyPress (key))
            return true;
        return juce::TextEditor::keyPressed (key);
    }

    void TextEditorEx::focusGained (FocusChangeType cause)
    {
        applyFontToAllText (getFont());
        juce::TextEditor::focusGained (cause);
        focused = true;
        // A parent IconTextEditor receives the same focus change as the inner editor.
        if (auto* frame = dynamic_cast<IconTextEditor*> (getParentComponent()))
            frame->focusGained (cause);
    }

    void TextEditorEx::focusLost (FocusChangeType cause)
    {
        juce::TextEditor::focusLost (cause);
        focused = false;
        // Clears the selection, including the select-all made on focus gain.
        setHighlightedRegion ({ 0, 0 });
        applyFontToAllText (getFont());
        if (auto* frame = dynamic_cast<IconTextEditor*> (getParentComponent()))
            frame->focusLost (cause);
    }

    void TextEditorEx::resized()
    {
        juce::TextEditor::resized();
        // settingIndents skips the resize that setIndents triggers below and in the constructor.
        if (! scaleWithHeight || settingIndents)
            return;

        const auto [left, top] = indentsForHeight (getHeight());
        settingIndents = true;
        setIndents (left, top);
        settingIndents = false;
        // The 0.1 floor keeps a zero-height editor's font height positive.
        if (! isMultiLine())
            applyFontToAllText (getFont().withHeight (juce::jmax (0.1f, (float) getHeight() * 0.75f)));
    }
}
