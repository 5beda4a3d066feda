#pragma once

// The sign-in dialog: e-mail and password fields, a button that reveals the
// password, an error box with clickable links, "Save log to Desktop" and a
// busy cover while the owner signs in.

#include "Cover.h"
#include "IconTextEditor.h"
#include "Icons.h"
#include "Modal.h"

#include <functional>
#include <vector>

namespace Tamsor
{
    class ModalLogin : public Modal,
                       public juce::Button::Listener
    {
    public:
        /** A button of the modal's row, drawn by the look and feel with an optional icon. */
        class SubmitButton : public juce::Button
        {
        public:
            explicit SubmitButton (const juce::String& text = {}, const juce::String& icon = {});
            void paintButton (juce::Graphics&, bool highlighted, bool down) override;
            juce::String iconName;

        private:
            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SubmitButton)
        };

        /** Shows or hides the password. */
        class RevealButton : public juce::ToggleButton
        {
        public:
            RevealButton();
            void paintButton (juce::Graphics&, bool highlighted, bool down) override;
            juce::String onIcon, offIcon;

        private:
            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RevealButton)
        };

        /** An error text and the links in it: labels written "[label](address)"
            and bare addresses starting with "http". */
        struct ErrorText
        {
            struct Link
            {
                int start = 0, end = 0;  // character range in plain
                juce::String url;
                bool operator== (const Link&) const = default;
            };
            juce::String plain;
            std::vector<Link> links;
        };
        static ErrorText parseErrorText (const juce::String& text);

        /** The error message: dark text on a red box, links in blue. */
        class ErrorBox : public juce::Label
        {
        public:
            ErrorBox();

            /** Lays the text out for a box of that width. */
            void setErrorText (const juce::String& text, int width);
            /** The bottom of the laid-out text (0 without text). */
            int getTextBottom() const;
            /** The link under a point of the box, or -1. */
            int getLinkAt (juce::Point<float>) const;

            void paint (juce::Graphics&) override;
            void mouseMove (const juce::MouseEvent&) override;
            void mouseDown (const juce::MouseEvent&) override;

            juce::String plainText;
            juce::TextLayout layout;
            std::vector<ErrorText::Link> links;
            /** Opens an address (only http and https reach it); the default
                opens the web browser. */
            std::function<void (const juce::URL&)> openLink;

        private:
            std::vector<std::vector<juce::Rectangle<float>>> linkAreas;
            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ErrorBox)
        };

        static bool isValidEmail (const juce::String& email);
        static bool isValidPassword (const juce::String& password);
        /** True for the addresses a link may open: http and https. */
        static bool isOpenableLink (const juce::String& url);

        explicit ModalLogin (int width);
        ~ModalLogin() override;

        void show (juce::Component& parent) override;
        void grabInitialFocus() override;
        void showError (const juce::String& text);

        /** The checks, then onSubmit (the dialog disabled) or an error. */
        void submit();
        /** Writes the support information to the desktop; returns the file, or
            an empty one after reporting the failure in the error box. */
        juce::File saveLogToDesktop();

        void resized() override;
        bool keyPressed (const juce::KeyPress&) override;
        void enablementChanged() override;
        void buttonClicked (juce::Button*) override;
        void buttonStateChanged (juce::Button*) override {}

        std::function<void()> onSubmit;
        const int dialogWidth;
        const int contentWidth;
        juce::String busyText;
        ErrorBox errorBox;
        IconTextEditor emailField;
        IconTextEditor passwordField;
        RevealButton revealButton;
        SubmitButton submitButton;
        SubmitButton saveLogButton { "Save log to Desktop" };
        Cover cover;

    private:
        void revealClicked();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalLogin)
    };
}
