#pragma once

// The message dialog: a title, a message with emphasised words, optional
// extra components and a row of up to four buttons.

#include "Modal.h"

#include <functional>
#include <vector>

namespace Tamsor
{
    class ModalDialog : public Modal
    {
    public:
        /** One button of the row, drawn by the look and feel. */
        class DialogButton : public juce::Button
        {
        public:
            DialogButton() : juce::Button ({}) {}
            void paintButton (juce::Graphics&, bool highlighted, bool down) override;
            juce::String iconName;

        private:
            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialogButton)
        };

        static constexpr int maxButtons = 4;
        static constexpr juce::uint32 plainTextColour = 0xfff5f5f5;
        static constexpr juce::uint32 emphasisColour = 0xff1ab188;

        ModalDialog();
        ModalDialog (const juce::String& title, const juce::String& message, const juce::StringArray& buttonLabels);
        ~ModalDialog() override;

        /** Stores the trimmed texts and labels (the first four) and the callback. */
        void setup (const juce::String& title, const juce::String& message, const juce::StringArray& buttonLabels,
                    std::function<void (int)> onResult = {});

        /** Shows the dialog; a click hides it, then calls onResult with the
            button's index. The callback may show the dialog again. */
        void show (juce::Component& parent, std::function<void (int)> onResult);
        void show (juce::Component& parent) override;
        void hide() override;

        /** Changes the message; a dialog on screen is laid out again. */
        void setMessage (const juce::String& newMessage);

        void addComponent (juce::Component* component, bool callerKeepsOwnership);
        juce::ComboBox* addComboBox (const juce::String& name, const juce::StringArray& items, int width, int height);
        juce::ComboBox* findComboBox (const juce::String& name) const;
        juce::Component* addSpacer (int height);
        void setButtonHeight (int height);
        void removeComponent (juce::Component* component);
        void clearComponents();

        /** Called on every click before the callback. */
        virtual void dialogButtonClicked (int buttonIndex);

        /** The message split at "*" (not inside double quotes): even tokens are
            plain, odd ones emphasised. */
        static juce::StringArray splitEmphasis (const juce::String& message);
        /** The message as coloured runs in the given font. */
        static juce::AttributedString makeMessageText (const juce::String& message, const juce::Font& font);

        void paint (juce::Graphics&) override;
        bool keyPressed (const juce::KeyPress&) override;
        void grabInitialFocus() override;
        void resized() override;
        void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

        int getNumLabels() const { return buttonLabels.size(); }
        DialogButton& getButton (int index) { return dialogButtons[(size_t) index]; }
        const juce::TextLayout& getMessageLayout() const { return messageLayout; }
        /** Where the message scrolls: shown only while the whole of it would
            make the dialog taller than its parent allows. */
        juce::Viewport& getMessageViewport() { return messageViewport; }
        bool messageScrolls() const { return scrolling; }

        /** The room the dialog leaves above and below it in its parent: it
            never lays out taller than the parent less twice this. */
        static constexpr int parentMargin = 20;

        std::function<void()> onLayout;
        juce::String title;
        juce::String message;
        juce::StringArray buttonLabels;
        std::function<void (int)> onResult;
        int buttonHeight = 29;

    protected:
        virtual void layout();

    private:
        struct Entry
        {
            juce::Component* component = nullptr;
            bool owned = false;
        };

        /** The message laid out whole, inside the viewport that scrolls it. */
        class MessageView : public juce::Component
        {
        public:
            explicit MessageView (ModalDialog& d) : dialog (d) { setInterceptsMouseClicks (false, false); }
            void paint (juce::Graphics& g) override   { dialog.messageLayout.draw (g, getLocalBounds().toFloat()); }

        private:
            ModalDialog& dialog;
        };

        void clicked (int index);
        int getRowHeight() const { return buttonLabels.isEmpty() ? 0 : buttonHeight; }

        std::array<DialogButton, maxButtons> dialogButtons;
        juce::TextLayout messageLayout;
        /** The height the message is shown in: all of it, unless it scrolls. */
        int messageShownHeight = 0;
        bool scrolling = false;
        MessageView messageView { *this };
        juce::Viewport messageViewport;
        std::vector<Entry> components;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalDialog)
    };
}
