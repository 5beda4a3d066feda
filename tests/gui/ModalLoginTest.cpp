/*
 * Checks the sign-in dialog in two layers: the static rules for e-mail addresses, passwords,
 * error-text parsing and openable links, and the dialog's behaviour when shown in a host window.
 * The fixture builds a fresh ModalLogin for each test, gives it its title, button text, icon and
 * busy text, and counts submissions through onSubmit. The window tests drive the dialog with
 * simulated keys and clicks. They then check focus, the error box's plain text, layout, the busy
 * cover and link opening. TearDown destroys the dialog first, then the logging instance, then the
 * host.
 */
#include <modules/core/Logging.h>
#include <modules/gui/ModalLogin.h>

#include "DialogTestSupport.h"

#include <sys/stat.h>

using namespace Tamsor;
using Link = ModalLogin::ErrorText::Link;

TEST (SignInChecks, EmailAndPassword)
{
    // Each case pairs an address with its expected verdict. The accepted cases show that a second
    // @, a space and non-ASCII letters are not rejected. A trailing newline or a missing part
    // before or after the @ is rejected. The 10000-character cases check that very long input
    // still gets a verdict.
    const struct { juce::String email; bool valid; } emails[] = {
        { "a@b.cd", true },
        { "first.last@mail.example.com", true },
        { "x@y.zz@", true },
        { "a b@c.de", true },
        { juce::String::fromUTF8 ("j\xc3\xb6rg@b\xc3\xbc.de"), true },
        { "a@b.c", false },      // one character after the last dot
        { "a@bcd", false },      // no dot after the "@"
        { "@b.cd", false },
        { "a@.cd", false },
        { "a@b.cd\n", false },
        { "", false },
        { juce::String::repeatedString ("a", 9990) + "@b.com", true },
        { juce::String::repeatedString ("@", 10000), false },
        { juce::String::repeatedString ("a.", 5000), false },
    };
    // Only the first 40 characters go into the failure message, so the 10000-character cases do
    // not flood the output.
    for (auto& c : emails)
        EXPECT_EQ (ModalLogin::isValidEmail (c.email), c.valid) << c.email.substring (0, 40);

    // Eight characters is the boundary: seven fail and eight pass.
    EXPECT_FALSE (ModalLogin::isValidPassword ("1234567"));
    EXPECT_TRUE (ModalLogin::isValidPassword ("12345678"));
    // Input made of multi-byte UTF-8 characters is also accepted.
    EXPECT_TRUE (ModalLogin::isValidPassword (juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9\xf0\x9f\x8e\xb9\xf0\x9f\x8e\xb9\xf0\x9f\x8e\xb9"
                                                                      "\xf0\x9f\x8e\xb9\xf0\x9f\x8e\xb9\xf0\x9f\x8e\xb9\xf0\x9f\x8e\xb9")));
}

TEST (SignInChecks, ErrorTextLinks)
{
    // Each case gives the raw text, the plain text with markdown links reduced to their labels,
    // and each link as start and end offsets into the plain text plus its target. In the first
    // case, "Sign in failed. " is 16 characters, so the 19-character label spans 16 to 35. Bare
    // http words stay in the text and become links over their own span. An unclosed bracket or
    // parenthesis leaves the text unchanged with no link.
    const struct { const char* text; const char* plain; std::vector<Link> links; } cases[] = {
        { "Sign in failed. [Reset your password](https://tamsor.example/reset) or try again.",
          "Sign in failed. Reset your password or try again.", { { 16, 35, "https://tamsor.example/reset" } } },
        { "See https://tamsor.example/help for help", "See https://tamsor.example/help for help",
          { { 4, 31, "https://tamsor.example/help" } } },
        { "see http://a.example then [b](https://b.example)", "see http://a.example then b",
          { { 4, 20, "http://a.example" }, { 26, 27, "https://b.example" } } },
        { "[broken link http://a.example", "[broken link http://a.example", {} },
        { "[a](b without end", "[a](b without end", {} },
        { "x](y) [z](w)", "x](y) z", { { 6, 7, "w" } } },
        { "ends with http", "ends with http", { { 10, 14, "http" } } },
        { "no links at all", "no links at all", {} },
        { "", "", {} },
    };
    for (auto& c : cases)
    {
        auto parsed = ModalLogin::parseErrorText (c.text);
        EXPECT_EQ (parsed.plain, c.plain) << c.text;
        EXPECT_EQ (parsed.links, c.links) << c.text;
    }

    // Openability is checked apart from parsing. The parser keeps any target, such as "w" or
    // "http", but only http and https addresses, in any letter case, count as openable.
    for (auto* url : { "https://a.example", "http://a.example", "HTTPS://A.EXAMPLE" })
        EXPECT_TRUE (ModalLogin::isOpenableLink (url)) << url;
    for (auto* url : { "javascript:alert(1)", "file:///etc/passwd", "httpx://a", "http", "w", "" })
        EXPECT_FALSE (ModalLogin::isOpenableLink (url)) << url;
}

class ModalLoginTest : public halvane::test::DialogTest
{
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        login = std::make_unique<ModalLogin> (1013);
        login->setName ("Sign in to Tamsor");
        login->submitButton.setButtonText ("Sign in");
        login->submitButton.iconName = Icons::loginSignUpIcon;
        login->busyText = "Logging you in.\n\nPlease wait.";
        // Counting calls lets the tests see whether validation let a submit through.
        login->onSubmit = [this] { ++submits; };
    }

    void TearDown() override
    {
        login.reset();
        // The dialog goes before the logging instance and before the base class removes the host
        // window.
        Logging::deleteInstance();
        DialogTest::TearDown();
    }

    juce::Component& showLogin()
    {
        // The host is 1113 by 800; a later test expects the dialog to be centred in it to within
        // one pixel.
        auto& window = openHost (1113, 800);
        login->show (window);
        return window;
    }

    // Passing true sends the change notification, so the dialog reacts as it would to typed input.
    void type (IconTextEditor& field, const juce::String& text) { field.editor.setText (text, true); }

    std::unique_ptr<ModalLogin> login;
    int submits = 0;
};

TEST_F (ModalLoginTest, ReturnChecksTheInputFocusesTheFirstBadFieldThenSubmits)
{
    auto& window = showLogin();
    // Showing the dialog puts keyboard focus in the e-mail field.
    EXPECT_TRUE (login->emailField.editor.hasKeyboardFocus (false));
    halvane::test::saveScreenshot (window, "signin-empty");

    // A wrong address is reported before a short password.
    type (login->emailField, "someone@example");
    type (login->passwordField, "short");
    // Focus is moved to the password field first. This shows that Return reports and focuses the
    // first bad field, the e-mail, rather than the field that had focus.
    login->passwordField.editor.grabKeyboardFocus();
    EXPECT_TRUE (halvane::test::pressKey (window, juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (login->errorBox.plainText, "You must enter a valid email address");
    EXPECT_TRUE (login->emailField.editor.hasKeyboardFocus (false));

    // What is typed next goes on at the end of the address.
    for (auto c : juce::String (".com"))
        halvane::test::pressKey (window, juce::KeyPress (c, {}, c));
    // The expectation needs the caret to sit at the end of the address once the field is focused
    // by the error.
    EXPECT_EQ (login->emailField.editor.getText(), "someone@example.com");

    halvane::test::pressKey (window, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (login->errorBox.plainText, "You must enter a valid password");
    EXPECT_TRUE (login->passwordField.editor.hasKeyboardFocus (false));
    EXPECT_EQ (submits, 0);

    // The short password is gone: what is typed next is the whole new one,
    // not put in front of the hidden old characters.
    EXPECT_TRUE (login->passwordField.editor.isEmpty());
    for (auto c : juce::String ("longer"))
        halvane::test::pressKey (window, juce::KeyPress (c, {}, c));
    EXPECT_EQ (login->passwordField.editor.getText(), "longer");

    // Good input: the error goes, the dialog is disabled under the busy cover.
    type (login->passwordField, "12345678");
    halvane::test::pressKey (window, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (submits, 1);
    EXPECT_FALSE (login->isEnabled());
    EXPECT_FALSE (login->errorBox.isVisible());
    // 480 is the height without an error box; the same value comes back after showError with empty
    // text.
    EXPECT_EQ (login->getHeight(), 480);
    EXPECT_TRUE (login->cover.isVisible());
    EXPECT_TRUE (login->cover.isTimerRunning());
    EXPECT_EQ (login->cover.text, "Logging you in.\n\nPlease wait.");
    // The arc and the text stand clear of the fields and the button they cover.
    const auto coverAt = login->cover.getPosition();
    // Both rectangles are moved from cover coordinates into dialog coordinates by the cover's
    // position so they can be compared with the siblings' bounds. The area of more than 1000
    // square pixels keeps an empty rectangle from passing.
    for (auto area : { login->cover.spinner.getBounds() + coverAt, login->cover.getTextArea() + coverAt })
    {
        EXPECT_GT (area.getWidth() * area.getHeight(), 1000) << area.toString();
        for (juce::Component* c : { (juce::Component*) &login->emailField, (juce::Component*) &login->passwordField,
                                    (juce::Component*) &login->submitButton })
            EXPECT_FALSE (area.intersects (c->getBounds())) << area.toString() << " over " << c->getBounds().toString();
    }
    halvane::test::saveScreenshot (window, "signin-busy");

    // Return while busy does nothing, clicks neither.
    halvane::test::pressKey (window, juce::KeyPress (juce::KeyPress::returnKey));
    // Return is tried both through the window and by calling keyPressed directly, and neither path
    // submits while the dialog is disabled.
    login->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (submits, 1);

    // The owner shows the server's message and re-enables: cover gone, focus on the message.
    login->passwordField.editor.clear();
    // The message ends in a markdown link, so the parsed plain text differs from the raw string.
    login->showError ("Invalid email or password. [Forgot your password?](https://tamsor.example/reset)");
    // Re-enabling is what must hide the cover and stop its timer; the save-log button appears
    // alongside an error.
    login->setEnabled (true);
    EXPECT_FALSE (login->cover.isVisible());
    EXPECT_FALSE (login->cover.isTimerRunning());
    EXPECT_TRUE (login->saveLogButton.isVisible());
    EXPECT_TRUE (login->errorBox.hasKeyboardFocus (false));

    // What the user types next is the new password; Tab goes round the dialog only.
    halvane::test::pressKey (window, juce::KeyPress ('p', {}, 'p'));
    halvane::test::pressKey (window, juce::KeyPress ('w', {}, 'w'));
    // Keys typed while the error box holds focus land in the password field, which then takes the
    // focus.
    EXPECT_EQ (login->passwordField.editor.getText(), "pw");
    EXPECT_TRUE (login->passwordField.editor.hasKeyboardFocus (false));
    // Each of eight Tab presses must leave the focus on some child of the dialog.
    for (int i = 0; i < 8; ++i)
    {
        halvane::test::pressKey (window, juce::KeyPress (juce::KeyPress::tabKey));
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        EXPECT_TRUE (focused != nullptr && login->isParentOf (focused)) << "Tab " << i;
    }

    // Shown again: the e-mail stays, the password is empty and focused.
    login->hide();
    login->show (window);
    EXPECT_EQ (login->emailField.editor.getText(), "someone@example.com");
    EXPECT_TRUE (login->passwordField.editor.isEmpty());
    EXPECT_TRUE (login->passwordField.editor.hasKeyboardFocus (false));
    EXPECT_TRUE (login->errorBox.isVisible());
    halvane::test::saveScreenshot (window, "signin-error");
}

TEST_F (ModalLoginTest, TheErrorBoxGrowsWithItsTextAndItsLinksOpenOnlyWebAddresses)
{
    auto& window = showLogin();
    login->showError ("One line.");
    const int oneLine = login->getHeight();
    // The dialog height with one line of error is the box height plus 510. The box sits at (80,
    // 390), and the save-log button is 150 by 29 at x 80, level with the submit button.
    EXPECT_EQ (oneLine, login->errorBox.getHeight() + 510);
    EXPECT_EQ (login->errorBox.getBounds().getPosition(), juce::Point<int> (80, 390));
    EXPECT_EQ (login->saveLogButton.getBounds(), juce::Rectangle<int> (80, login->submitButton.getY(), 150, 29));
    EXPECT_LE (login->getBounds().getCentre().getDistanceFrom (window.getLocalBounds().getCentre()), 1);

    // Five repeats of the sentence force wrapping, so the dialog grows and the submit button moves
    // below the box.
    login->showError (juce::String::repeatedString ("A longer message that needs two lines. ", 5));
    EXPECT_GT (login->getHeight(), oneLine);
    EXPECT_GT (login->submitButton.getY(), login->errorBox.getBottom());

    // Empty text hides the box and the save-log button and brings the height back to 480.
    login->showError ({});
    EXPECT_EQ (login->getHeight(), 480);
    EXPECT_FALSE (login->saveLogButton.isVisible());
    EXPECT_FALSE (login->errorBox.isVisible());

    std::vector<juce::String> opened;
    // openLink is replaced so clicks record URLs instead of opening them.
    login->errorBox.openLink = [&] (const juce::URL& url) { opened.push_back (url.toString (true)); };
    login->showError ("Blocked: [help](https://tamsor.example/help), [bad](javascript:alert(1)) and http://x.example/a");
    auto& box = login->errorBox;
    // All three links are parsed, the javascript one included; the scheme is checked only when a
    // link is clicked.
    ASSERT_EQ (box.links.size(), 3u);

    // The middle of each link's hit area, found by scanning the box; the plain start of the text is no link.
    auto pointOver = [&] (int link) -> std::optional<juce::Point<int>>
    {
        // The hit area is the union of every pixel whose hit test returns this link, and its
        // centre is the point clicked.
        juce::Rectangle<int> area;
        for (int y = 0; y < box.getHeight(); ++y)
            for (int x = 0; x < box.getWidth(); ++x)
                if (box.getLinkAt ({ (float) x, (float) y }) == link)
                    area = area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : area.getUnion ({ x, y, 1, 1 });
        if (area.isEmpty())
            return std::nullopt;
        return area.getCentre();
    };
    // The test expects (12, 12) to fall in the plain "Blocked: " text and hit no link.
    EXPECT_EQ (box.getLinkAt ({ 12.0f, 12.0f }), -1);
    for (int link = 0; link < 3; ++link)
    {
        auto p = pointOver (link);
        ASSERT_TRUE (p.has_value()) << link;
        halvane::test::click (box, *p);
    }
    // Only the http and https targets are recorded; the javascript link was clicked but not
    // opened.
    EXPECT_EQ (opened, (std::vector<juce::String> { "https://tamsor.example/help", "http://x.example/a" }));
    halvane::test::click (box, juce::Point<int> (12, 12));
    EXPECT_EQ (opened.size(), 2u);
}

TEST_F (ModalLoginTest, SavesTheSupportInformationToTheDesktop)
{
    showLogin();
    Logging::logMessage ("a line for support", LogLevel::info);
    // The Desktop folder must not exist beforehand, so the save has to create it.
    const juce::File desktop (home() + "/Desktop");
    ASSERT_FALSE (desktop.exists());

    login->showError ("Something went wrong");
    // The umask is loosened to 022 for the click, so a 0600 result shows the save set the mode
    // itself.
    const auto previousMask = ::umask (022);
    halvane::test::click (login->saveLogButton);
    ::umask (previousMask);
    const auto file = desktop.getChildFile ("Tamsor Support Info.txt");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.loadFileAsString().contains ("a line for support"));
    struct stat st {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &st), 0);
    // Masking with 07777 keeps only the permission, setuid, setgid and sticky bits, leaving out
    // the file-type bits.
    EXPECT_EQ (st.st_mode & 07777, 0600u) << "the user's only";
    // Saving leaves the error message as it was.
    EXPECT_EQ (login->errorBox.plainText, "Something went wrong");

    // A desktop that cannot hold the file is reported, not passed over.
    ASSERT_TRUE (desktop.deleteRecursively());
    // A plain file where the folder should be makes the save fail. saveLogToDesktop then returns a
    // default File and puts its own message in the error box.
    ASSERT_TRUE (desktop.replaceWithText ("not a folder"));
    EXPECT_EQ (login->saveLogToDesktop(), juce::File());
    EXPECT_TRUE (login->errorBox.plainText.startsWith ("The support information could not be saved")) << login->errorBox.plainText;
}

TEST_F (ModalLoginTest, RevealShowsThePasswordAndKeepsTheCaretAtTheEnd)
{
    showLogin();
    type (login->passwordField, "secret-words");
    // While hidden, the editor uses password character 8226; revealing sets it to 0, which shows
    // the text.
    EXPECT_EQ (login->passwordField.editor.getPasswordCharacter(), (juce::juce_wchar) 8226);
    EXPECT_EQ (login->revealButton.getParentComponent(), &login->passwordField);

    halvane::test::click (login->revealButton);
    EXPECT_TRUE (login->revealButton.getToggleState());
    EXPECT_EQ (login->passwordField.editor.getPasswordCharacter(), (juce::juce_wchar) 0);
    EXPECT_EQ (login->passwordField.editor.getText(), "secret-words");
    // The caret is at 12, the length of "secret-words", and focus is back in the field after the
    // button click.
    EXPECT_EQ (login->passwordField.editor.getCaretPosition(), 12);
    EXPECT_TRUE (login->passwordField.editor.hasKeyboardFocus (false));

    halvane::test::click (login->revealButton);
    EXPECT_EQ (login->passwordField.editor.getPasswordCharacter(), (juce::juce_wchar) 8226);
}

TEST_F (ModalLoginTest, AVeryLongAddressIsCheckedAndLaidOut)
{
    auto& window = showLogin();
    // A 10000-character local part with a valid domain passes validation and is submitted.
    type (login->emailField, juce::String::repeatedString ("x", 10000) + "@example.com");
    type (login->passwordField, "12345678");
    halvane::test::click (login->submitButton);
    EXPECT_EQ (submits, 1);
    // The submit left the dialog disabled; re-enabling it lets the next Return be handled.
    login->setEnabled (true);

    // 10000 @ signs followed by ".c" must fail validation without a submit.
    type (login->emailField, juce::String::repeatedString ("@", 10000) + ".c");
    halvane::test::pressKey (window, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (submits, 1);
    EXPECT_EQ (login->errorBox.plainText, "You must enter a valid email address");
    // The window is rendered with the long address in place.
    halvane::test::renderComponent (window);
}
