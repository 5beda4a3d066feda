/*
 * Runs the sign-in dialog and its error display. submit checks both fields locally; on success it
 * disables the dialog and calls onSubmit, and enablementChanged then shows the animated cover
 * until the owner enables the dialog again. Any error text goes through parseErrorText into plain
 * text plus link ranges. ErrorBox lays that text out, records hit rectangles for each link, and
 * opens only http and https addresses. showError sizes the dialog to the error box and centres it
 * again. While the error box holds the focus, keyPressed sends printable keys to the password
 * field.
 */
#include "ModalLogin.h"

#include "IconPath.h"
#include "Icons.h"
#include "LogWindow.h"

#include <modules/core/JsonFile.h>
#include <modules/core/Logging.h>
#include <modules/platform/DetachedProcess.h>
#include <modules/platform/Platform.h>

namespace Tamsor
{
    namespace
    {
        constexpr juce::juce_wchar bulletCharacter = 8226;
        constexpr int minPasswordLength = 8;
        constexpr int dialogHeight = 480;
        constexpr int titleBarHeight = 100;
        // With an error shown, the dialog is the error box's height plus this; without one it is
        // dialogHeight.
        constexpr int errorExtraHeight = 510;
        constexpr int fieldX = 80;
        constexpr int emailY = 200;
        constexpr int passwordY = 300;
        constexpr int fieldHeight = 50;
        constexpr int errorY = 390;
        constexpr int saveLogWidth = 150;
        constexpr int buttonHeight = 29;
        constexpr float errorFontHeight = 20.0f;
        constexpr float errorTextX = 8.0f;
        const juce::Colour errorColour (0xffff3525);
        // Error text is the error red moved 93% of the way to black, so it reads as dark on the
        // red box.
        const juce::Colour errorTextColour = errorColour.interpolatedWith (juce::Colours::black, 0.93f);
        const juce::Colour linkColour (0xff3366cc);
        const juce::Colour revealColour (0xff94aac2);
    }

    //==========================================================================
    ModalLogin::SubmitButton::SubmitButton (const juce::String& text, const juce::String& icon)
        : juce::Button (text), iconName (icon)
    {
        setButtonText (text);
    }

    void ModalLogin::SubmitButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
    {
        // A look and feel without Modal::LookAndFeelMethods draws nothing for this button.
        if (auto* lf = dynamic_cast<Modal::LookAndFeelMethods*> (&getLookAndFeel()))
            lf->drawModalButton (g, *this, highlighted, down, iconName);
    }

    ModalLogin::RevealButton::RevealButton() : onIcon (Icons::solidEyeIcon), offIcon (Icons::solidEyeSlashIcon) {}

    void ModalLogin::RevealButton::paintButton (juce::Graphics& g, bool, bool)
    {
        const bool on = getToggleState();
        const auto bounds = getLocalBounds().toFloat();
        const float m = juce::jmin (bounds.getWidth(), bounds.getHeight());
        // The inset is half of a fraction of the smaller side, taken from every edge. On a 20 px
        // square the shown icon loses 4.6 px per side (a 10.8 px area) and the hidden icon loses 4
        // px per side (12 px).
        auto area = bounds.reduced (m * (on ? 0.46f : 0.4f) / 2.0f);
        g.setColour (revealColour);
        g.fillPath (getIconPath (on ? onIcon : offIcon, area));
    }

    //==========================================================================
    ModalLogin::ErrorText ModalLogin::parseErrorText (const juce::String& text)
    {
        ErrorText result;
        auto& plain = result.plain;
        const int length = text.length();
        int pos = 0;
        while (pos < length)
        {
            // Each pass handles whichever comes first, a "[" or an "http", and copies the text
            // before it unchanged.
            const int a = text.indexOf (pos, "[");
            const int b = text.indexOf (pos, "http");

            if (a >= 0 && (b < 0 || a <= b))
            {
                const int c = text.indexOf (a, "](");
                const int d = c >= 0 ? text.indexOf (c, ")") : -1;
                // c is never a, because "](" starts with "]". So this fails only when "](" is
                // missing or no ")" follows it.
                if (a < c && c < d)
                {
                    plain << text.substring (pos, a);
                    const int start = plain.length();
                    plain << text.substring (a + 1, c);
                    // Link ranges index the plain text being built, not the input, which is why
                    // start is read after the text before the link is appended.
                    result.links.push_back ({ start, plain.length(), text.substring (c + 2, d) });
                    pos = d + 1;
                    continue;
                }
                // A "[" that starts no link, before any address: the rest stays plain.
                plain << text.substring (pos);
                break;
            }

            if (b >= 0)
            {
                plain << text.substring (pos, b);
                // A bare address runs to the next whitespace or the end of the text. Its label and
                // address are the same string, so a trailing full stop becomes part of it.
                int end = b;
                while (end < length && ! juce::CharacterFunctions::isWhitespace (text[end]))
                    ++end;
                const int start = plain.length();
                plain << text.substring (b, end);
                result.links.push_back ({ start, plain.length(), text.substring (b, end) });
                pos = end;
                continue;
            }

            plain << text.substring (pos);
            break;
        }
        return result;
    }

    bool ModalLogin::isOpenableLink (const juce::String& url)
    {
        return url.startsWithIgnoreCase ("https://") || url.startsWithIgnoreCase ("http://");
    }

    ModalLogin::ErrorBox::ErrorBox()
    {
        // Keyboard focus lets grabInitialFocus give the box the focus after an error, and
        // keyPressed then forwards typing to the password.
        setWantsKeyboardFocus (true);
        // Never through a shell: the address comes from the server's reply.
        openLink = [] (const juce::URL& url) { platform::openInBrowser (url.toString (true)); };
    }

    void ModalLogin::ErrorBox::setErrorText (const juce::String& text, int width)
    {
        // Everything is reset first, so an empty text leaves no old layout or hit areas for paint
        // and getLinkAt.
        layout = {};
        links.clear();
        linkAreas.clear();

        auto parsed = parseErrorText (text);
        plainText = parsed.plain;
        links = parsed.links;
        // The Label holds the plain text. What appears on screen is drawn by paint from layout.
        setText (plainText, juce::dontSendNotification);
        if (plainText.isEmpty())
            return;

        const juce::Font font { juce::FontOptions (errorFontHeight) };
        juce::AttributedString s;
        s.setJustification (juce::Justification::horizontallyJustified);
        int pos = 0;
        for (auto& link : links)
        {
            s.append (plainText.substring (pos, link.start), font, errorTextColour);
            s.append (plainText.substring (link.start, link.end), font, linkColour);
            pos = link.end;
        }
        s.append (plainText.substring (pos), font, errorTextColour);
        // 8 px are kept free on each side, matching errorTextX. A 400 px box lays out 384 px of
        // text, and the width never goes below 1.
        layout.createLayout (s, (float) juce::jmax (1, width - 16));

        // Hit areas of each link: its glyphs, grown by 2 px on every side.
        const float top = errorFontHeight - font.getAscent();
        linkAreas.resize (links.size());
        for (int l = 0; l < layout.getNumLines(); ++l)
        {
            const auto& line = layout.getLine (l);
            for (auto* run : line.runs)
            {
                for (size_t k = 0; k < links.size(); ++k)
                {
                    const juce::Range<int> linkRange (links[k].start, links[k].end);
                    const auto overlap = run->stringRange.getIntersectionWith (linkRange);
                    if (overlap.isEmpty())
                        continue;
                    // When a run has exactly one glyph per character, only the glyphs inside the
                    // link count. Otherwise every glyph of an overlapping run is taken.
                    const bool oneToOne = run->glyphs.size() == run->stringRange.getLength();
                    for (int gi = 0; gi < run->glyphs.size(); ++gi)
                    {
                        if (oneToOne && ! linkRange.contains (run->stringRange.getStart() + gi))
                            continue;
                        const auto& glyph = run->glyphs.getReference (gi);
                        const float x = errorTextX + line.lineOrigin.x + glyph.anchor.x;
                        const float baseline = top + line.lineOrigin.y + glyph.anchor.y;
                        // Each rectangle starts at the run font's ascent above the baseline and is
                        // one font height tall.
                        linkAreas[k].push_back ({ x - 2.0f, baseline - run->font.getAscent() - 2.0f, glyph.width + 4.0f,
                                                  run->font.getHeight() + 4.0f });
                    }
                }
            }
        }
    }

    int ModalLogin::ErrorBox::getTextBottom() const
    {
        if (plainText.isEmpty())
            return 0;
        const juce::Font font { juce::FontOptions (errorFontHeight) };
        // The layout's height plus the top offset, rounded up. For example, an offset of 4 and a
        // layout 47.2 high give 52.
        return juce::jmax (0, (int) std::ceil (errorFontHeight - font.getAscent() + layout.getHeight()));
    }

    int ModalLogin::ErrorBox::getLinkAt (juce::Point<float> p) const
    {
        // Links are tried in order, so a point inside the areas of two links belongs to the lower
        // index.
        for (size_t k = 0; k < linkAreas.size(); ++k)
            for (auto& r : linkAreas[k])
                if (r.contains (p))
                    return (int) k;
        return -1;
    }

    void ModalLogin::ErrorBox::paint (juce::Graphics& g)
    {
        if (plainText.isEmpty())
            return;
        g.setColour (errorColour);
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
        const juce::Font font { juce::FontOptions (errorFontHeight) };
        // Drawn at errorTextX and the same top offset that setErrorText used for the hit areas.
        layout.draw (g, { errorTextX, errorFontHeight - font.getAscent(), layout.getWidth(), layout.getHeight() });
    }

    void ModalLogin::ErrorBox::mouseMove (const juce::MouseEvent& e)
    {
        setMouseCursor (getLinkAt (e.position) >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    }

    void ModalLogin::ErrorBox::mouseDown (const juce::MouseEvent& e)
    {
        const int k = getLinkAt (e.position);
        if (k < 0)
            return;
        const auto& url = links[(size_t) k].url;
        // Every parsed link shows in blue. Only here are addresses other than http and https
        // refused, and they are just logged.
        if (! isOpenableLink (url))
        {
            Logging::logMessage ("Sign-in error link not opened (only http and https are): " + url, LogLevel::warn);
            return;
        }
        // With openLink cleared, a click on an openable link does nothing.
        if (openLink)
            openLink (juce::URL (url));
    }

    //==========================================================================
    bool ModalLogin::isValidEmail (const juce::String& email)
    {
        // Whole match of ".+?@.+?\..{2,}" over the UTF-8 bytes, without the
        // backtracking a regular expression engine spends on long input:
        // something, "@", something, ".", then at least two characters, none
        // of them a line break.
        const std::string s = email.toStdString();
        const auto n = s.size();
        if (s.find_first_of ("\r\n") != std::string::npos || n < 6)
            return false;
        // The search starts at index 1, so at least one byte comes before the "@".
        const auto at = s.find ('@', 1);
        // Only a dot at index n - 3 or earlier counts, so at least two bytes follow it.
        const auto dot = s.rfind ('.', n - 3);
        return at != std::string::npos && dot != std::string::npos && dot >= at + 2;
    }

    bool ModalLogin::isValidPassword (const juce::String& password)
    {
        // Counted in characters, not bytes.
        return password.length() >= minPasswordLength;
    }

    //==========================================================================
    ModalLogin::ModalLogin (int width)
        : dialogWidth (width),
          contentWidth (width - 160),
          emailField (Icons::solidUserIcon),
          passwordField (Icons::solidLockIcon),
          submitButton ({}, Icons::loginKeyIcon)
    {
        emailField.setName ("Email");
        emailField.editor.setTitle ("email");
        passwordField.setName ("Password");
        passwordField.editor.setTitle ("password");
        passwordField.editor.setPasswordCharacter (bulletCharacter);
        for (auto* field : { &emailField, &passwordField })
        {
            auto& e = field->editor;
            e.setSelectAllWhenFocused (false);
            // Return is not consumed by the editors, so it reaches keyPressed and submits.
            e.setEscapeAndReturnKeysConsumed (false);
            e.focusOnDoubleClick = false;
            e.mouseFocusOnly = false;
            e.setWantsKeyboardFocus (true);
            field->rounding = -5.0f;
        }

        // The button never takes the focus; revealClicked hands it back to the editor.
        revealButton.setWantsKeyboardFocus (false);
        revealButton.setTitle ("show password");
        revealButton.onClick = [this] { revealClicked(); };
        passwordField.addAndMakeVisible (revealButton);

        submitButton.setWantsKeyboardFocus (true);
        // The submit button works through buttonClicked, while the save-log button uses onClick.
        submitButton.addListener (this);
        submitButton.setSize (166, buttonHeight);
        buttons.add (&submitButton);
        saveLogButton.onClick = [this] { saveLogToDesktop(); };
        saveLogButton.setWantsKeyboardFocus (true);

        addAndMakeVisible (emailField);
        addAndMakeVisible (passwordField);
        // The error box, the save-log button and the cover start hidden; showError and
        // enablementChanged show them.
        addChildComponent (errorBox);
        addChildComponent (saveLogButton);
        addAndMakeVisible (submitButton);
        addChildComponent (cover);
        // The arc and "Logging you in." stand between the title bar and the
        // first field: the fields and the button stay readable under the cover.
        cover.band = { 0, 0, dialogWidth, emailY - titleBarHeight };
        // The cover spans the whole dialog below the title bar. Its band is relative to the cover,
        // so in dialog coordinates it runs from 100 to 200 px.
        cover.setBounds (0, titleBarHeight, dialogWidth, dialogHeight - titleBarHeight);

        setSize (dialogWidth, dialogHeight);
    }

    ModalLogin::~ModalLogin()
    {
        // The cover's timer is stopped before the members are destroyed.
        cover.stopTimer();
        submitButton.removeListener (this);
    }

    void ModalLogin::show (juce::Component& newParent)
    {
        Modal::show (newParent);
        // The password is cleared on every show. The focus goes to the e-mail field only while it
        // is empty.
        passwordField.editor.clear();
        (emailField.editor.isEmpty() ? emailField.editor : passwordField.editor).grabKeyboardFocus();
    }

    void ModalLogin::grabInitialFocus()
    {
        // An error with text takes the focus first, so the next printable key starts the new
        // password through keyPressed.
        if (errorBox.isVisible() && errorBox.plainText.isNotEmpty())
            errorBox.grabKeyboardFocus();
        else if (! emailField.editor.isEmpty())
            passwordField.editor.grabKeyboardFocus();
        else
            emailField.editor.grabKeyboardFocus();
    }

    void ModalLogin::showError (const juce::String& text)
    {
        errorBox.setErrorText (text, contentWidth);
        int height = dialogHeight;
        if (errorBox.plainText.isNotEmpty())
        {
            const int h = errorBox.getTextBottom();
            // For example, a text bottom of 48 gives a 52 px box and a 562 px dialog. An empty
            // text returns the dialog to 480 px and gives both the box and the save-log button
            // empty bounds.
            errorBox.setBounds (fieldX, errorY, contentWidth, h + 4);
            errorBox.setVisible (true);
            saveLogButton.setVisible (true);
            height = errorBox.getHeight() + errorExtraHeight;
        }
        else
        {
            errorBox.setBounds ({});
            saveLogButton.setBounds ({});
            errorBox.setVisible (false);
            saveLogButton.setVisible (false);
        }
        setSize (getWidth(), height);
        centreOnWrapper();
        // Called directly because setSize leaves resized uncalled when the size is unchanged, and
        // the save-log button still needs placing.
        resized();
    }

    void ModalLogin::submit()
    {
        const bool emailOk = isValidEmail (emailField.editor.getText());
        const bool passwordOk = isValidPassword (passwordField.editor.getText());
        if (! emailOk || ! passwordOk)
        {
            // The e-mail is checked first, so only its message shows when both fields fail.
            showError (! emailOk ? "You must enter a valid email address" : "You must enter a valid password");
            // The user fixes the first field that failed: the address goes on
            // where it ends (a field that lost the focus has its caret at the
            // start), the hidden password is typed again from nothing rather
            // than in front of what was there.
            if (! emailOk)
            {
                emailField.editor.grabKeyboardFocus();
                emailField.editor.moveCaretToEnd();
            }
            else
            {
                passwordField.editor.clear();
                passwordField.editor.grabKeyboardFocus();
            }
            return;
        }

        // Disabling the dialog runs enablementChanged, which shows the busy cover. The owner ends
        // that state by enabling the dialog again.
        setEnabled (false);
        // An earlier error is cleared and the dialog goes back to its plain height before onSubmit
        // runs.
        showError ({});
        if (onSubmit)
            onSubmit();
    }

    juce::File ModalLogin::saveLogToDesktop()
    {
        auto name = getLogWindow (*this).getName().replace ("logging window", "Support Info") + ".txt";
        auto desktop = platform::desktopFolder();
        auto file = desktop.getChildFile (name);
        // The file is written only when the desktop folder exists or can be created.
        const bool written = desktop.createDirectory().wasOk()
                             && overwritePrivateFileWithText (file, Logging::getInstance()->getSupportInfo());
        if (written)
        {
            Logging::logMessage ("Support information saved to " + file.getFullPathName(), LogLevel::info);
            return file;
        }
        Logging::logMessage ("Could not save the support information to " + file.getFullPathName(), LogLevel::err);
        // The failure goes into the error box, which resizes the dialog and shows the save-log
        // button again.
        showError ("The support information could not be saved to " + file.getFullPathName());
        return {};
    }

    void ModalLogin::revealClicked()
    {
        auto& e = passwordField.editor;
        const auto text = e.getText();
        // onClick runs after the toggle has flipped. On means reveal, so a password character of 0
        // shows the text as typed.
        e.setPasswordCharacter (revealButton.getToggleState() ? 0 : bulletCharacter);
        // The same text is set again so it is drawn with the new character. The caret then goes to
        // the end and the focus returns, because the button never takes it.
        e.setText (text, false);
        e.moveCaretToEnd();
        e.grabKeyboardFocus();
    }

    void ModalLogin::resized()
    {
        // Modal::resized runs first so the submit button's position is set before the save-log
        // button copies it.
        Modal::resized();
        emailField.setBounds (fieldX, emailY, contentWidth, fieldHeight);
        passwordField.setBounds (fieldX, passwordY, contentWidth, fieldHeight);
        // The save-log button sits at the left of the button row, with the submit button's y and
        // height. While hidden it keeps the empty bounds showError gave it.
        if (saveLogButton.isVisible())
            saveLogButton.setBounds (fieldX, submitButton.getY(), saveLogWidth, submitButton.getHeight());
    }

    bool ModalLogin::keyPressed (const juce::KeyPress& key)
    {
        if (handleTabKey (key))
            return true;
        // Return submits only while the button is enabled, so it does nothing during the busy
        // state.
        if (key == juce::KeyPress::returnKey && submitButton.isEnabled())
        {
            submit();
            return true;
        }

        // After a failed sign-in the error box holds the focus; what the user
        // types then is the new password, not lost.
        const auto character = key.getTextCharacter();
        const auto mods = key.getModifiers();
        // Only printable characters pass: code 32 and above, except 127, with no command, control
        // or alt key held. Each is added at the end of the password.
        if (errorBox.hasKeyboardFocus (false) && character >= ' ' && character != 127
            && ! (mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown()))
        {
            auto& editor = passwordField.editor;
            editor.grabKeyboardFocus();
            editor.moveCaretToEnd();
            editor.insertTextAtCaret (juce::String::charToString (character));
            return true;
        }
        return false;
    }

    void ModalLogin::enablementChanged()
    {
        if (! isEnabled())
        {
            cover.text = busyText;
            cover.resized();   // the arc sits beside the text, whose width it takes
            cover.cornerRadius = wrapper.cornerSize;
            cover.setVisible (true);
            cover.toFront (false);
            cover.startTimerHz (60);
        }
        else
        {
            cover.setVisible (false);
            cover.stopTimer();
            // Focus is restored only when the dialog is on screen.
            if (isShowing())
                grabInitialFocus();
        }
    }

    void ModalLogin::buttonClicked (juce::Button* b)
    {
        // Only the submit button is listened to here.
        if (b == &submitButton)
            submit();
    }
}
