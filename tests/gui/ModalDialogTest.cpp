#include <modules/core/Logging.h>
#include <modules/gui/ModalDialog.h>

#include "DialogTestSupport.h"

using namespace Tamsor;
using halvane::test::pumpPending;
using halvane::test::pumpUntil;

TEST (ModalButtonRow, Maths)
{
    const juce::Rectangle<int> panel (0, 0, 700, 400);
    const juce::BorderSize<int> standard (160, 60, 60, 60);
    const struct { int margin, buttons, height; juce::Rectangle<int> expected; } cases[] = {
        { -1, 3, 29, { 90, 311, 520, 29 } },   // area (60, 160, 580, 180)
        { 20, 3, 29, { 90, 351, 520, 29 } },   // area (20, 20, 660, 360)
        { -1, 1, 29, { 267, 311, 166, 29 } },
        { -1, 4, 29, { 60, 311, 580, 29 } },   // 697 wide: cut to the area, from its left edge
        { -1, 2, 400, { 178, 160, 343, 180 } }, // higher than the area: the area's height
        { 400, 2, 29, { 400, 400, 0, 0 } },     // a margin larger than the panel leaves nothing
    };
    for (auto& c : cases)
        EXPECT_EQ (Modal::getButtonRow (Modal::getButtonArea (panel, standard, c.margin), c.buttons, c.height), c.expected)
            << c.margin << " " << c.buttons << " " << c.height;
}

TEST (ModalDialogEmphasis, Tokens)
{
    const struct { const char* text; juce::StringArray tokens; } cases[] = {
        { "Do you want to install all expansions for *{name}*?\n\nThis would require an additoinal *{size}* of space for *{num}* expansions.",
          { "Do you want to install all expansions for ", "{name}", "?\n\nThis would require an additoinal ", "{size}",
            " of space for ", "{num}", " expansions." } },
        { "*first* word", { "", "first", " word" } },
        { "a**b", { "a", "", "b" } },
        { "say \"*\" here *and* there", { "say \"*\" here ", "and", " there" } },
        { "no emphasis", { "no emphasis" } },
        { "trailing*", { "trailing", "" } },
        { "", {} },
    };
    for (auto& c : cases)
        EXPECT_EQ (ModalDialog::splitEmphasis (c.text), c.tokens) << c.text;

    // Plain runs in whitesmoke, emphasised ones in green, one run per token.
    auto text = ModalDialog::makeMessageText (cases[0].text, juce::Font (juce::FontOptions (28.0f)));
    ASSERT_EQ (text.getNumAttributes(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (text.getAttribute (i).colour, juce::Colour (i % 2 == 0 ? 0xfff5f5f5 : 0xff1ab188)) << i;
}

namespace
{
    struct Keys : juce::KeyListener
    {
        bool keyPressed (const juce::KeyPress& k, juce::Component*) override
        {
            seen.add (k);
            return true;
        }
        juce::Array<juce::KeyPress> seen;
    };

    struct PlainModal : Modal
    {
        PlainModal() { setSize (400, 300); }
    };
}

class ModalDialogTest : public halvane::test::DialogTest
{
protected:
    void TearDown() override
    {
        Logging::deleteInstance();
        DialogTest::TearDown();
    }

    /** A key as the window receives it: to the focused component, then up its parents. */
    bool press (int key)
    {
        auto* peer = host->getPeer();
        return peer != nullptr && peer->handleKeyPress (juce::KeyPress (key));
    }
};

TEST_F (ModalDialogTest, ButtonsAreLaidOutInARowAndTheLastIsTheDefault)
{
    auto& window = openHost (1000, 700);
    ModalDialog dialog ("Title", {}, juce::StringArray { " One", "Two ", " Three " });
    dialog.border = { 160, 60, 60, 60 };
    dialog.show (window);
    dialog.setSize (700, 400);

    EXPECT_EQ (dialog.buttonLabels, juce::StringArray ({ "One", "Two", "Three" }));
    EXPECT_EQ (dialog.getBounds(), juce::Rectangle<int> (150, 150, 700, 400));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (dialog.getButton (i).getBounds(), juce::Rectangle<int> (90 + 177 * i, 311, 166, 29)) << i;
        EXPECT_EQ ((bool) dialog.getButton (i).getProperties()["defaultButton"], i == 2) << i;
    }
    EXPECT_FALSE (dialog.getButton (3).isVisible());
}

TEST_F (ModalDialogTest, ReturnClicksTheDefaultButtonAfterHidingTheDialog)
{
    auto& window = openHost (1000, 700);
    ModalDialog dialog;
    dialog.setup ("Uninstall", "Remove *Deep Space*?", juce::StringArray::fromTokens (" Keep | Uninstall ", "|", {}));
    std::vector<int> answers;
    bool shownDuringCallback = true;
    dialog.show (window, [&] (int i) { answers.push_back (i); shownDuringCallback = dialog.isVisible() || dialog.isShown(); });

    EXPECT_TRUE (dialog.hasKeyboardFocus (true));
    EXPECT_TRUE (press (juce::KeyPress::returnKey));
    EXPECT_EQ (answers, std::vector<int> { 1 });
    EXPECT_FALSE (shownDuringCallback);
    EXPECT_FALSE (dialog.isShown());
    EXPECT_TRUE (Modal::getOpenModals().isEmpty());

    // A click on "Keep" answers 0; the callback ran once per showing.
    dialog.show (window, [&] (int i) { answers.push_back (i); });
    dialog.getButton (0).triggerClick();
    pumpUntil ([&] { return answers.size() == 2; }, 5000);
    EXPECT_EQ (answers, (std::vector<int> { 1, 0 }));
    EXPECT_FALSE (press (juce::KeyPress::returnKey)) << "a hidden dialog takes no keys";
    EXPECT_EQ (answers.size(), 2u);

    // Without buttons Return goes on to the window; other keys always do.
    Keys keys;
    window.addKeyListener (&keys);
    dialog.setup ("Working", "Please wait", {});
    dialog.show (window);
    EXPECT_TRUE (press (juce::KeyPress::returnKey));
    EXPECT_TRUE (press (juce::KeyPress::escapeKey));
    EXPECT_EQ (keys.seen.size(), 2);
    EXPECT_EQ (answers.size(), 2u);
    dialog.hide();
    window.removeKeyListener (&keys);
}

TEST_F (ModalDialogTest, TabGoesRoundTheDialogAndNeverBehindIt)
{
    auto& window = openHost (1000, 700);
    juce::TextButton behind ("behind");
    behind.setBounds (10, 10, 80, 30);
    window.addAndMakeVisible (behind);

    ModalDialog dialog ("EULA", {}, juce::StringArray { " Decline ", " Proceed " });
    juce::ToggleButton accept ("I accept");
    accept.setSize (300, 25);
    dialog.addSpacer (25);
    dialog.addComponent (&accept, true);
    dialog.show (window);
    ASSERT_TRUE (accept.hasKeyboardFocus (false)) << "the first added component that takes keys";

    // Forwards: both buttons, then round again; backwards the other way.
    juce::Array<juce::Component*> seen;
    for (int i = 0; i < 6; ++i)
    {
        press (juce::KeyPress::tabKey);
        seen.add (juce::Component::getCurrentlyFocusedComponent());
    }
    juce::Component* const round[] = { &accept, &dialog.getButton (0), &dialog.getButton (1) };
    EXPECT_EQ (seen, (juce::Array<juce::Component*> { round[1], round[2], round[0], round[1], round[2], round[0] }));
    EXPECT_FALSE (behind.hasKeyboardFocus (false));

    auto* peer = host->getPeer();
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_TRUE (dialog.getButton (1).hasKeyboardFocus (false));

    // From the dialog itself (a dialog without components starts there), Tab goes in.
    dialog.grabKeyboardFocus();
    press (juce::KeyPress::tabKey);
    EXPECT_TRUE (accept.hasKeyboardFocus (false));
    dialog.hide();
    dialog.removeComponent (&accept);
}

TEST_F (ModalDialogTest, TheCallbackCanShowTheDialogAgain)
{
    auto& window = openHost (1000, 700);
    auto dialog = std::make_shared<ModalDialog> ("First", "Question one", juce::StringArray { "No", "Yes" });
    std::vector<juce::String> log;
    dialog->show (window, [&, d = dialog.get()] (int i)
    {
        log.push_back ("first " + juce::String (i));
        d->setup ("Second", "Question two", { "OK" });
        d->show (window, [&] (int j) { log.push_back ("second " + juce::String (j)); });
    });

    ASSERT_TRUE (press (juce::KeyPress::returnKey));
    EXPECT_TRUE (dialog->isShown());
    EXPECT_TRUE (dialog->isVisible());
    EXPECT_EQ (dialog->getName(), "Second");
    EXPECT_EQ (dialog->getNumLabels(), 1);
    EXPECT_TRUE (dialog->hasKeyboardFocus (true));

    ASSERT_TRUE (press (juce::KeyPress::returnKey));
    EXPECT_FALSE (dialog->isShown());
    EXPECT_EQ (log, (std::vector<juce::String> { "first 1", "second 0" }));

    // A dialog that only its callback keeps alive may go with the callback.
    std::weak_ptr<ModalDialog> weak = dialog;
    dialog->show (window, [keep = dialog] (int) {});
    dialog.reset();
    ASSERT_FALSE (weak.expired());
    weak.lock()->getButton (1).triggerClick();
    pumpUntil ([&] { return weak.expired(); }, 5000);
    EXPECT_TRUE (weak.expired());
}

TEST_F (ModalDialogTest, StackedModalsHideEachOtherFromTheBackdropAndHandTheFocusBack)
{
    auto& window = openHost (900, 700, juce::Colour (0xff3060a0));
    juce::TextEditor field;
    field.setBounds (20, 20, 200, 30);
    window.addAndMakeVisible (field);
    field.grabKeyboardFocus();
    ASSERT_TRUE (field.hasKeyboardFocus (false));

    ModalDialog first ("First", "Below", juce::StringArray { "OK" });
    first.show (window);
    ASSERT_TRUE (first.hasKeyboardFocus (true));
    EXPECT_EQ (first.previousFocus.get(), &field);

    // The second one's backdrop is the window alone: the first panel is not in it.
    PlainModal second;
    second.show (window);
    EXPECT_TRUE (second.hasKeyboardFocus (true));
    EXPECT_EQ (second.previousFocus.get(), nullptr);
    EXPECT_EQ (Modal::getOpenModals(), (juce::Array<Modal*> { &first, &second }));
    auto& backdrop = second.wrapper.backdrop;
    ASSERT_TRUE (backdrop.isValid());
    const auto centre = first.getBounds().getCentre();
    const auto inPanel = backdrop.getPixelAt (centre.x, centre.y);
    const auto outside = backdrop.getPixelAt (880, 680);
    EXPECT_LT (std::abs (inPanel.getBrightness() - outside.getBrightness()), 0.02f) << inPanel.toString() << " " << outside.toString();
    EXPECT_TRUE (first.wrapper.isVisible());

    // The base modal swallows every key.
    Keys keys;
    window.addKeyListener (&keys);
    EXPECT_TRUE (press (juce::KeyPress::escapeKey));
    EXPECT_TRUE (press ('x'));
    EXPECT_TRUE (keys.seen.isEmpty());
    window.removeKeyListener (&keys);

    second.hide();
    EXPECT_TRUE (first.hasKeyboardFocus (true)) << "the modal below gets the focus";
    first.hide();
    EXPECT_TRUE (field.hasKeyboardFocus (false)) << "the focus from before either";
    EXPECT_TRUE (Modal::getOpenModals().isEmpty());
    EXPECT_EQ (window.getNumChildComponents(), 1);
}

TEST_F (ModalDialogTest, TheFocusNeverStaysBehindAShownDialog)
{
    auto& window = openHost (900, 700);
    auto* peer = host->getPeer();
    juce::TextButton behind ("behind");
    behind.setBounds (20, 20, 120, 30);
    behind.setWantsKeyboardFocus (true);
    window.addAndMakeVisible (behind);
    int clicks = 0;
    behind.onClick = [&] { ++clicks; };
    behind.grabKeyboardFocus();
    ASSERT_TRUE (behind.hasKeyboardFocus (false));

    // Shown while the window has lost the focus (to a pop-up menu's window):
    // the window's focus event, which hands the focus back to what had it
    // when the window lost it, gives it to the dialog.
    ModalDialog dialog ("Question", "Sure?", juce::StringArray { "No", "Yes" });
    std::vector<int> answers;
    peer->handleFocusLoss();
    dialog.show (window, [&] (int i) { answers.push_back (i); });
    peer->handleFocusGain();
    EXPECT_TRUE (dialog.hasKeyboardFocus (true));

    // What lies behind taking the focus gives it back at once.
    behind.grabKeyboardFocus();
    EXPECT_TRUE (dialog.hasKeyboardFocus (true));
    EXPECT_EQ (KeyHolder::getFront (window), &dialog);
    EXPECT_TRUE (KeyHolder::isCovered (behind));
    EXPECT_FALSE (KeyHolder::isCovered (dialog.getButton (0)));

    // So Space and Return act on the dialog, never on the button behind.
    press (juce::KeyPress::spaceKey);
    press (juce::KeyPress::returnKey);
    EXPECT_EQ (answers, std::vector<int> { 1 });
    EXPECT_EQ (clicks, 0);
    EXPECT_TRUE (behind.hasKeyboardFocus (false)) << "hidden, it gives the focus back";

    // Two stacked: the first hidden while the second stands does not put
    // the focus it remembered behind the second.
    ModalDialog second ("Second", "Still here", juce::StringArray { "OK" });
    dialog.show (window, [&] (int i) { answers.push_back (i); });
    second.show (window);
    dialog.hide();
    EXPECT_TRUE (second.hasKeyboardFocus (true));
    second.hide();
    EXPECT_TRUE (behind.hasKeyboardFocus (false));
    EXPECT_EQ (KeyHolder::getFront (window), nullptr);
    EXPECT_EQ (clicks, 0);
}

TEST_F (ModalDialogTest, FollowsTheParentsSizeAndKeepsTheFocusedField)
{
    auto& window = openHost (900, 700);
    ModalDialog dialog ("Move content", "Choose the drive for *Deep Space*:", juce::StringArray { "Cancel", "Move" });
    auto* drives = dialog.addComboBox ("drive", { "Home (/) - 120.5 GB free", "Data (/mnt/data) - 2.1 TB free" }, 400, 30);
    drives->setWantsKeyboardFocus (true);
    int layouts = 0;
    dialog.onLayout = [&] { ++layouts; };
    dialog.show (window);
    EXPECT_TRUE (drives->hasKeyboardFocus (false)) << "the first component that wants the focus gets it";
    EXPECT_EQ (dialog.findComboBox ("drive"), drives);
    EXPECT_EQ (dialog.findComboBox ("other"), nullptr);
    EXPECT_EQ (drives->getSelectedId(), 1);

    const int before = layouts;
    window.setSize (1300, 900);
    EXPECT_GT (layouts, before);
    EXPECT_EQ (dialog.wrapper.getBounds(), window.getLocalBounds());
    EXPECT_LE (dialog.getBounds().getCentre().getDistanceFrom (window.getLocalBounds().getCentre()), 1);
    EXPECT_TRUE (drives->hasKeyboardFocus (false));
    EXPECT_EQ (dialog.wrapper.backdrop.getWidth(), 1300);
    dialog.hide();
}

TEST_F (ModalDialogTest, SizeFollowsTitleMessageAndComponents)
{
    auto& window = openHost (1200, 800);
    ModalDialog dialog;
    dialog.setup ("A rather long title for such a short question", "Sure?", { "OK" });
    dialog.show (window);
    const auto titleFont = dialog.getLookAndFeel().getPopupMenuFont().withHeight (35.0f);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (titleFont, dialog.title, 0, 0);
    const int titleWidth = (int) std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth());
    EXPECT_EQ (dialog.getWidth(), titleWidth + 50 + 120);
    dialog.hide();

    // Reused with an empty message after a long one: no room for a message.
    dialog.setup ("Long", juce::String::repeatedString ("A long message that wraps. ", 40), { "OK" });
    dialog.show (window);
    const int withMessage = dialog.getHeight();
    dialog.hide();
    dialog.setup ("Long", {}, { "OK" });
    auto* spacer = dialog.addSpacer (25);
    dialog.show (window);
    EXPECT_EQ (dialog.getHeight(), 160 + 25 + 29 + 60 + 60);
    EXPECT_LT (dialog.getHeight(), withMessage);
    EXPECT_EQ (spacer->getWidth(), 268);
    EXPECT_EQ (spacer->getY(), 160);
    dialog.removeComponent (spacer);
    dialog.hide();

    // More than four labels: the first four stay and a warning is logged.
    dialog.setup ("Many", "Pick one", { "1", "2", "3", "4", "5" });
    EXPECT_EQ (dialog.buttonLabels, juce::StringArray ({ "1", "2", "3", "4" }));
    bool logged = false;
    for (auto& e : Logging::getInstance()->getEntries())
        logged = logged || (e.level == LogLevel::warn && e.message.contains ("Many"));
    EXPECT_TRUE (logged);
}

TEST_F (ModalDialogTest, ADropDownListGrowsUntilItsLongestLabelFitsAsFarAsTheWindowAllows)
{
    auto& window = openHost (1113, 720);
    const auto wholeIn = [] (juce::ComboBox& box, const juce::String& text)
    {
        // The box's own label, where the look and feel puts it.
        auto* label = halvane::test::findChild<juce::Label> (box);
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (label->getFont(), text, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth() <= (float) (label->getWidth() - label->getBorderSize().getLeftAndRight());
    };

    const juce::String home = "Local Disk (/home/a-rather-long-user-name/with/some/depth) - 68.8 GB free";
    const juce::String endless = "Local Disk (" + juce::String::repeatedString ("/very/deep", 40) + ") - 68.8 GB free";
    const struct { juce::StringArray items; int width; } cases[] = {
        { { "Home (/) - 120.5 GB free" }, 270 },         // fits: stays as given
        { { "Home (/) - 120.5 GB free", home }, -1 },     // grows until the long one is whole
        { { endless }, 1113 - 2 * (80 + 80) },            // as wide as the dialog may grow, then cut
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.items.joinIntoString (" | "));
        ModalDialog dialog;
        dialog.setup ("Move Content", "Select new drive for content:", { "Cancel", "Move" });
        dialog.border = { 120, 80, 36, 80 };
        auto* box = dialog.addComboBox ("drives", c.items, 270, 38);
        dialog.show (window);
        if (c.width > 0)
            EXPECT_EQ (box->getWidth(), c.width);
        else
            EXPECT_GT (box->getWidth(), 270);
        for (auto& item : c.items)
            EXPECT_EQ (wholeIn (*box, item), item != endless) << item;
        EXPECT_LE (dialog.getWidth(), window.getWidth());
        dialog.hide();
    }
}

TEST_F (ModalDialogTest, Screenshots)
{
    halvane::test::BusyWindow window;
    window.setSize (1113, 720);
    ASSERT_TRUE (halvane::test::showOnDesktop (window, 0, 0));
    const auto sharp = halvane::test::renderComponent (window);

    ModalDialog dialog;
    halvane::test::setUpInstallAllQuestion (dialog);
    dialog.show (window, [] (int) {});
    auto image = halvane::test::renderComponent (window);
    halvane::test::saveScreenshot (image, "dialog-message");

    // Panel, title bar, and the default (last) button in the accent colour, the other in the panel's.
    const auto panel = dialog.getBounds();
    EXPECT_EQ (image.getPixelAt (panel.getX() + 30, panel.getBottom() - 20), juce::Colour (0xff202730));
    EXPECT_EQ (image.getPixelAt (panel.getX() + 30, panel.getY() + 50), juce::Colour (0xff29333f));
    const auto last = dialog.getButton (1).getBounds() + panel.getPosition();
    const auto first = dialog.getButton (0).getBounds() + panel.getPosition();
    EXPECT_EQ (image.getPixelAt (last.getX() + 5, last.getCentreY()), juce::Colour (0xfffc8152));
    EXPECT_EQ (image.getPixelAt (first.getX() + 5, first.getCentreY()), juce::Colour (0xff202730).brighter (0.2f));
    // The backdrop is the window blurred: the first card's hard left edge
    // (x 200) is spread over many pixels, yet the picture is not flattened.
    auto distance = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
    };
    const auto& backdrop = dialog.wrapper.backdrop;
    ASSERT_EQ (backdrop.getBounds(), window.getLocalBounds());
    EXPECT_GT (distance (sharp.getPixelAt (198, 500), sharp.getPixelAt (202, 500)), 200);
    EXPECT_LT (distance (backdrop.getPixelAt (198, 500), backdrop.getPixelAt (202, 500)), 40);
    EXPECT_GT (distance (backdrop.getPixelAt (175, 500), backdrop.getPixelAt (225, 500)), 60);
    // ... and tinted: the middle of the flat sidebar is its colour half-way to rgb (48, 48, 56).
    const auto sidebar = juce::Colour (0xff13161b), tint = juce::Colour::fromRGBA (48, 48, 56, 128);
    const auto expected = sidebar.overlaidWith (tint);
    EXPECT_LE (distance (image.getPixelAt (60, 360), expected), 6) << image.getPixelAt (60, 360).toString();
    EXPECT_GT (distance (expected, sidebar), 30);
    // The panel casts a soft shadow downwards: darker just below it, gone far below.
    const int x = panel.getCentreX();
    EXPECT_GT (distance (image.getPixelAt (x, panel.getBottom() + 12), backdrop.getPixelAt (x, panel.getBottom() + 12)), 8);
    EXPECT_LE (distance (image.getPixelAt (x, panel.getBottom() + 75), backdrop.getPixelAt (x, panel.getBottom() + 75)), 3);
    EXPECT_GT (distance (image.getPixelAt (x, panel.getBottom() + 12), backdrop.getPixelAt (x, panel.getBottom() + 12)),
               distance (image.getPixelAt (x, panel.getY() - 12), backdrop.getPixelAt (x, panel.getY() - 12)));
    dialog.hide();

    // A progress dialog: no buttons, a bar added by its owner.
    double progress = 0.4;
    juce::ProgressBar bar (progress);
    bar.setSize (400, 25);
    dialog.setup ("First Run", "Checking existing expansions, please wait a moment.\n\n\n", {});
    dialog.addComponent (&bar, true);
    dialog.show (window);
    halvane::test::pumpPending();
    EXPECT_EQ (bar.getParentComponent(), &dialog);
    EXPECT_TRUE (dialog.getLocalBounds().contains (bar.getBounds()));
    halvane::test::saveScreenshot (window, "dialog-progress");
    dialog.hide();
    dialog.removeComponent (&bar);
}

TEST_F (ModalDialogTest, AwkwardMessagesStayInsideTheWindow)
{
    auto& window = openHost (1000, 700);
    ModalDialog dialog;
    const juce::String messages[] = {
        " \t \n  ",
        juce::String::repeatedString ("Supercalifragilistic", 200),
        juce::String::fromUTF8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d *\xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d* \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xd8\xb9\xd9\x84\xd9\x8a\xd9\x83\xd9\x85"),
        juce::String::fromUTF8 ("Installed *\xf0\x9f\x8e\xb9 Keys \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7* \xe2\x9c\x85"),
        juce::String::repeatedString ("A line. ", 4000),
        // One long path with no blank in it, as a write error names it.
        "Name too long for the file system: /home/me/Tamsor/Orbis library/Samples/"
            + juce::String::repeatedString ("Orchestral-Strings_Legato-Sustain_", 9),
    };
    for (auto& m : messages)
    {
        dialog.setup ("Title", m, { "OK" });
        dialog.show (window, [] (int) {});
        EXPECT_LE (dialog.getWidth(), window.getWidth()) << m.substring (0, 30);
        EXPECT_GT (dialog.getHeight(), 0);

        // Never taller than the window: its title bar and its button are in
        // sight, and a message too long for the room left scrolls, the whole
        // of it within reach of the scroll bar.
        EXPECT_TRUE (window.getLocalBounds().reduced (0, ModalDialog::parentMargin).contains (dialog.getBounds()))
            << m.substring (0, 30) << ": " << dialog.getBounds().toString();
        EXPECT_TRUE (dialog.getLocalBounds().contains (dialog.getButton (0).getBounds())) << m.substring (0, 30);
        EXPECT_TRUE (dialog.getButton (0).isShowing()) << m.substring (0, 30);
        const int messageHeight = (int) std::ceil (dialog.getMessageLayout().getHeight());
        EXPECT_EQ (dialog.messageScrolls(), m.length() > 10000) << m.substring (0, 30);
        if (dialog.messageScrolls())
        {
            auto& viewport = dialog.getMessageViewport();
            EXPECT_TRUE (viewport.isShowing());
            EXPECT_EQ (viewport.getViewedComponent()->getHeight(), messageHeight);
            EXPECT_LT (viewport.getBottom(), dialog.getButton (0).getY());
            EXPECT_GT (viewport.getY(), 35) << "below the title bar";
            // The keys scroll it (the focus stays on the dialog, where Return answers).
            EXPECT_TRUE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::endKey)));
            halvane::test::pumpPending();   // (the scroll bar tells the viewport later)
            EXPECT_EQ (viewport.getViewPositionY(), messageHeight - viewport.getViewHeight());
            halvane::test::saveScreenshot (window, "dialog-message-scrolls");
        }

        // Every line of the message lies inside the dialog: none runs off its sides.
        const auto& layout = dialog.getMessageLayout();
        const float inner = (float) (dialog.getWidth() - dialog.border.getLeftAndRight());
        EXPECT_LE (layout.getWidth(), inner + 0.5f) << m.substring (0, 30);
        for (int i = 0; i < layout.getNumLines(); ++i)
            EXPECT_LE (layout.getLine (i).getLineBoundsX().getLength(), inner + 0.5f) << m.substring (0, 30) << " line " << i;
        halvane::test::renderComponent (window);
        dialog.hide();
    }
    dialog.setup ("Title", " \t \n  ", { "OK" });
    EXPECT_TRUE (dialog.message.isEmpty());
}
