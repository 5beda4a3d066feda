// The toolkit's widgets on a real display: focus, editors, animation timers
// and shadows.

#include "ToolkitFixture.h"

#include <modules/gui/Cover.h>
#include <modules/gui/DesktopDropshadow.h>
#include <modules/gui/FocusHighlighter.h>
#include <modules/gui/IOSToggle.h>
#include <modules/gui/IconTextEditor.h>
#include <modules/gui/Icons.h>
#include <modules/gui/ModalDialog.h>
#include <modules/gui/PathButton.h>
#include <modules/gui/Spinner.h>

using halvane::test::pumpPending;
using halvane::test::pumpUntil;

namespace
{
    /** A top-level window for the widgets under test. */
    struct Window : public juce::Component
    {
        Window (int w = 600, int h = 400) { setSize (w, h); setOpaque (true); }
        ~Window() override { deleteAllChildren(); }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff212a30)); }

        template <typename T, typename... Args>
        T& add (juce::Rectangle<int> bounds, Args&&... args)
        {
            auto* c = new T (std::forward<Args> (args)...);
            c->setBounds (bounds);
            addAndMakeVisible (c);
            return *c;
        }
    };

    struct FocusableBox : public juce::Component
    {
        FocusableBox() { setWantsKeyboardFocus (true); }
    };

    bool focus (juce::Component& c)
    {
        c.grabKeyboardFocus();
        return pumpUntil ([&] { return c.hasKeyboardFocus (false); }, 3000);
    }
}

class WidgetTest : public ToolkitTest
{
protected:
    void TearDown() override
    {
        window.reset();
        ToolkitTest::TearDown();
    }

    Window& show (int w = 600, int h = 400)
    {
        window = std::make_unique<Window> (w, h);
        EXPECT_TRUE (halvane::test::showOnDesktop (*window));
        settleDisplayFocus();
        return *window;
    }

    std::unique_ptr<Window> window;

private:
    // The window takes the display's focus before the test begins, and the
    // focus event that brings is handled now: handled late (the display
    // delivers it with the next reply, a repaint's perhaps), it would hand
    // the keyboard focus back to a child the test had just taken it from.
    // A child that wants the focus shows when the event has been handled.
    void settleDisplayFocus()
    {
        auto* peer = window->getPeer();
        if (peer == nullptr)
            return;
        auto probe = std::make_unique<FocusableBox>();
        probe->setBounds (0, 0, 1, 1);
        window->addAndMakeVisible (*probe);
        peer->grabFocus();
        pumpUntil ([&] { window->repaint(); return probe->hasKeyboardFocus (false); }, 3000);
        probe.reset();
    }
};

TEST_F (WidgetTest, FocusHighlighterFramesTheFocusedComponentOnlyWhereItShould)
{
    auto& w = show();
    auto highlighter = std::make_unique<Tamsor::FocusHighlighter>();

    auto& button = w.add<FocusableBox> ({ 40, 40, 100, 30 });
    auto& wide = w.add<FocusableBox> ({ 40, 100, 100, 30 });
    wide.getProperties().set ("focusLeft", 5);
    auto& options = w.add<FocusableBox> ({ 200, 40, 60, 30 });
    options.setName ("Options");
    auto& optedOut = w.add<FocusableBox> ({ 200, 100, 60, 30 });
    optedOut.getProperties().set ("enableFocusHighlighter", false);
    auto& editor = w.add<juce::TextEditor> ({ 200, 160, 100, 30 });
    auto& viewport = w.add<juce::Viewport> ({ 300, 200, 200, 150 });
    auto* content = new Window (400, 400);
    viewport.setViewedComponent (content, true);
    auto& inner = content->add<FocusableBox> ({ 20, 30, 50, 20 });

    const struct { juce::Component* focused; bool visible; juce::Component* container; juce::Rectangle<int> frame; } cases[] = {
        { &button, true, &w, { 29, 29, 122, 52 } },
        { &wide, true, &w, { 24, 89, 127, 52 } },          // only the left edge moves out
        { &options, false, &w, {} },
        { &optedOut, false, &w, {} },
        { &editor, false, &w, {} },
        { &inner, true, &viewport, { 9, 19, 72, 42 } },    // framed inside the viewport
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.focused->getName() + " " + c.focused->getBounds().toString());
        ASSERT_TRUE (focus (*c.focused));
        ASSERT_TRUE (pumpUntil ([&] { return highlighter->getTarget() == c.focused; }, 3000));
        EXPECT_EQ (highlighter->isVisible(), c.visible);
        if (c.visible)
        {
            EXPECT_EQ (highlighter->getParentComponent(), c.container);
            EXPECT_EQ (highlighter->getBounds(), c.frame);
        }
    }

    // It follows its target: moved, hidden, disabled.
    ASSERT_TRUE (focus (button));
    ASSERT_TRUE (pumpUntil ([&] { return highlighter->getTarget() == &button && highlighter->isVisible(); }, 3000));
    button.setTopLeftPosition (60, 50);
    EXPECT_EQ (highlighter->getBounds().getPosition(), juce::Point<int> (49, 39));
    button.setEnabled (false);
    EXPECT_FALSE (highlighter->isVisible());
    button.setEnabled (true);
    EXPECT_TRUE (highlighter->isVisible());

    // A disabled highlighter does not move; enabled again it catches up.
    highlighter->setEnabled (false);
    ASSERT_TRUE (focus (wide));
    pumpPending();
    EXPECT_EQ (highlighter->getTarget(), &button);
    highlighter->setEnabled (true);
    EXPECT_EQ (highlighter->getTarget(), &wide);

    // Going away with the highlighter still in the window is safe both ways.
    highlighter.reset();
    pumpPending();
}

TEST_F (WidgetTest, AShownCoverHoldsTheKeysOfWhatItCovers)
{
    auto& w = show();
    auto& under = w.add<FocusableBox> ({ 40, 40, 100, 30 });
    ASSERT_TRUE (focus (under));

    // Shown, it takes the focus, and Escape reaches it.
    int dismissed = 0;
    Tamsor::Cover cover;
    cover.onDismiss = [&] { ++dismissed; };
    cover.setBounds (w.getLocalBounds());
    w.addAndMakeVisible (cover);
    EXPECT_TRUE (cover.hasKeyboardFocus (false));

    // What lies under it gets the focus (the window's own focus handling
    // after a pop-up menu, for one): the cover takes it back at once, and
    // every key ends on it.
    under.grabKeyboardFocus();
    EXPECT_TRUE (cover.hasKeyboardFocus (false));
    EXPECT_TRUE (cover.covers (under));
    EXPECT_TRUE (cover.covers (w));
    EXPECT_FALSE (cover.covers (cover.spinner));
    for (const int key : { juce::KeyPress::tabKey, juce::KeyPress::returnKey, juce::KeyPress::upKey })
        EXPECT_TRUE (halvane::test::pressKey (w, juce::KeyPress (key)));
    EXPECT_TRUE (cover.hasKeyboardFocus (false));
    EXPECT_TRUE (halvane::test::pressKey (w, juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (dismissed, 1);

    // A dialog shown over it stands in front and keeps the focus it takes;
    // hidden, it leaves the cover in front again.
    {
        Tamsor::ModalDialog question ("Question", {}, juce::StringArray { "OK" });
        question.show (w);
        EXPECT_EQ (Tamsor::KeyHolder::getFront (w), &question);
        EXPECT_TRUE (question.hasKeyboardFocus (true));
        under.grabKeyboardFocus();
        EXPECT_TRUE (question.hasKeyboardFocus (true));
        question.hide();
        EXPECT_EQ (Tamsor::KeyHolder::getFront (w), &cover);
        EXPECT_TRUE (cover.hasKeyboardFocus (false));
    }

    // Hidden, it lets the focus be; shown again, it takes it once more.
    cover.setVisible (false);
    ASSERT_TRUE (focus (under));
    pumpPending();
    EXPECT_TRUE (under.hasKeyboardFocus (false));
    cover.setVisible (true);
    EXPECT_TRUE (cover.hasKeyboardFocus (false));

    // Inside a disabled dialog (the sign-in's busy state) it takes nothing.
    cover.setVisible (false);
    ASSERT_TRUE (focus (under));
    w.removeChildComponent (&cover);
    under.addAndMakeVisible (cover);
    under.setEnabled (false);
    cover.setVisible (true);
    EXPECT_FALSE (cover.hasKeyboardFocus (false));
    under.removeChildComponent (&cover);
}

TEST_F (WidgetTest, FocusHighlighterPaintsItsRingsOnlyUnderTheToolkitLook)
{
    auto& w = show();
    auto& box = w.add<FocusableBox> ({ 100, 100, 100, 40 });
    Tamsor::FocusHighlighter highlighter;
    ASSERT_TRUE (focus (box));
    ASSERT_TRUE (pumpUntil ([&] { return highlighter.isVisible(); }, 3000));

    const auto image = halvane::test::renderComponent (highlighter);
    const auto focusColour = juce::Colour (0xff6495ed);
    // The focus ring runs 8 to 10 px inside the frame on every side.
    EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, 9), focusColour);
    EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, image.getHeight() - 10), focusColour);
    EXPECT_EQ (image.getPixelAt (9, image.getHeight() / 2), focusColour);
    EXPECT_EQ (image.getPixelAt (image.getWidth() - 10, image.getHeight() / 2), focusColour);
    EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2).getAlpha(), 0);
    halvane::test::saveScreenshot (highlighter, "toolkit-focus-frame");

    juce::LookAndFeel_V4 other;
    highlighter.setLookAndFeel (&other);
    const auto plain = halvane::test::renderComponent (highlighter);
    EXPECT_EQ (plain.getPixelAt (plain.getWidth() / 2, 9).getAlpha(), 0);
    highlighter.setLookAndFeel (nullptr);
}

TEST_F (WidgetTest, TextEditorTakesAndGivesUpFocusAsAnEntryField)
{
    auto& w = show();
    auto& editor = w.add<Tamsor::TextEditorEx> ({ 50, 50, 200, 32 });
    auto& other = w.add<FocusableBox> ({ 50, 150, 100, 30 });
    pumpPending();

    // Under a look and feel that keeps components from the keyboard, a single
    // click does not focus the editor; a double click does.
    EXPECT_FALSE (editor.getWantsKeyboardFocus());
    halvane::test::click (editor);
    EXPECT_FALSE (editor.hasKeyboardFocus (false));
    halvane::test::click (editor);
    halvane::test::click (editor);
    pumpUntil ([&] { return editor.hasKeyboardFocus (false); }, 2000);
    ASSERT_TRUE (editor.hasKeyboardFocus (false));
    EXPECT_TRUE (editor.isFocused());

    // Return with no next component leaves nothing focused.
    halvane::test::pressKey (editor, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
    EXPECT_FALSE (editor.isFocused());

    // With the keyboard allowed, a click focuses it; Escape hands the focus on.
    lf->keyboardFocusQuery = [] { return true; };
    editor.sendLookAndFeelChange();
    EXPECT_TRUE (editor.getWantsKeyboardFocus());
    editor.nextFocus = &other;
    halvane::test::click (editor);
    ASSERT_TRUE (pumpUntil ([&] { return editor.hasKeyboardFocus (false); }, 2000));
    halvane::test::pressKey (editor, juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (other.hasKeyboardFocus (false));

    // A press inside keeps the focus; one pixel right of or below the editor takes it.
    const struct { juce::Point<int> at; bool keeps; } presses[] = {
        { { 0, 0 }, true }, { { 199, 31 }, true }, { { 200, 10 }, false }, { { 10, 32 }, false },
    };
    for (auto& p : presses)
    {
        editor.grabKeyboardFocus();
        ASSERT_TRUE (pumpUntil ([&] { return editor.hasKeyboardFocus (false); }, 2000));
        halvane::test::mouseDown (editor, p.at);
        halvane::test::mouseUp (editor, p.at);
        pumpPending();
        EXPECT_EQ (editor.hasKeyboardFocus (false), p.keeps) << p.at.toString();
    }

    // onKeyPress sees keys first and may consume them.
    editor.setText ("abc");
    editor.grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return editor.hasKeyboardFocus (false); }, 2000));
    editor.onKeyPress = [] (const juce::KeyPress& k) { return k.getTextCharacter() == 'x'; };
    halvane::test::pressKey (editor, juce::KeyPress ('x', {}, 'x'));
    halvane::test::pressKey (editor, juce::KeyPress ('y', {}, 'y'));
    EXPECT_EQ (editor.getText(), "y") << "select-all on focus, then only y typed";
}

TEST_F (WidgetTest, MultiLineEditorKeepsItsFocusOnReturnButNotOnEscape)
{
    auto& w = show();
    auto& editor = w.add<Tamsor::TextEditorEx> ({ 50, 50, 200, 80 });
    editor.setMultiLine (true);
    editor.setReturnKeyStartsNewLine (false);
    editor.setWantsKeyboardFocus (true);
    ASSERT_TRUE (focus (editor));
    halvane::test::pressKey (editor, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (editor.hasKeyboardFocus (false));
    halvane::test::pressKey (editor, juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (editor.hasKeyboardFocus (false));
}

TEST_F (WidgetTest, TextEditorFontAndIndentsFollowItsHeight)
{
    auto& w = show();
    auto& editor = w.add<Tamsor::TextEditorEx> ({ 0, 0, 10, 10 });
    Tamsor::TextEditorEx fresh;
    EXPECT_EQ (fresh.getLeftIndent(), 6);
    EXPECT_EQ (fresh.getTopIndent(), 4);
    EXPECT_EQ (fresh.getBorder(), juce::BorderSize<int> (0));
    EXPECT_EQ (fresh.getJustificationType(), juce::Justification::centredLeft);

    editor.setSize (200, 46);
    EXPECT_EQ (editor.getLeftIndent(), 7);
    EXPECT_EQ (editor.getTopIndent(), 5);
    EXPECT_FLOAT_EQ (editor.getFont().getHeight(), 34.5f);
    editor.setSize (200, 7);
    EXPECT_EQ (editor.getLeftIndent(), 0);
    EXPECT_EQ (editor.getTopIndent(), 0);

    // The look and feel's own font, when asked for.
    editor.useLookAndFeelFont = true;
    editor.lookAndFeelFontIndex = 1;
    lf->fonts[1] = lf->getFont (700, 20.0f);
    editor.sendLookAndFeelChange();
    EXPECT_EQ (editor.getFont(), lf->fonts[1]);

    // Focus lost clears the selection.
    editor.setSize (200, 30);
    editor.setWantsKeyboardFocus (true);
    editor.setText ("selected");
    ASSERT_TRUE (focus (editor));
    EXPECT_EQ (editor.getHighlightedRegion().getLength(), 8);
    juce::Component::unfocusAllComponents();
    pumpPending();
    EXPECT_TRUE (editor.getHighlightedRegion().isEmpty());
    EXPECT_EQ (editor.getCaretPosition(), 0);
}

TEST_F (WidgetTest, IconTextEditorLaysOutItsEditorAndExtraChild)
{
    auto& w = show();
    auto& frame = w.add<Tamsor::IconTextEditor> ({ 20, 20, 300, 50 }, Tamsor::Icons::solidUserIcon);
    EXPECT_EQ (frame.editor.getBounds(), juce::Rectangle<int> (50, 2, 250, 46));
    EXPECT_TRUE (frame.editor.ownerDrawsBackground);
    EXPECT_TRUE (frame.editor.getWantsKeyboardFocus());

    auto* reveal = new Tamsor::PathButton (Tamsor::Icons::solidEyeIcon, 0.2f, true);
    frame.addAndMakeVisible (reveal);
    frame.resized();
    EXPECT_EQ (frame.editor.getBounds(), juce::Rectangle<int> (50, 2, 200, 46));
    EXPECT_EQ (reveal->getBounds(), juce::Rectangle<int> (250, 2, 46, 46));

    frame.setSize (300, 4);
    EXPECT_EQ (frame.editor.getHeight(), 0);
    frame.setSize (300, 50);

    // A click on the icon focuses the editor and keeps it focused; so does a
    // click on the extra child.
    halvane::test::click (frame, juce::Point<int> (20, 25));
    ASSERT_TRUE (pumpUntil ([&] { return frame.editor.hasKeyboardFocus (false); }, 2000));
    halvane::test::click (*reveal);
    EXPECT_TRUE (frame.editor.hasKeyboardFocus (false));
    // A click elsewhere in the window takes the focus.
    halvane::test::click (w, juce::Point<int> (400, 300));
    EXPECT_FALSE (frame.editor.hasKeyboardFocus (false));

    // The focus outline shows once an owner gives it a width.
    frame.getProperties().set ("borderWidth", 2.0f);
    frame.editor.grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return frame.editor.hasKeyboardFocus (false); }, 2000));
    const auto image = halvane::test::renderComponent (frame);
    const auto expected = juce::Colour (0xff29333f).overlaidWith (juce::Colour (0x8094aac2));
    const auto edge = image.getPixelAt (150, 0);
    EXPECT_NEAR (edge.getRed(), expected.getRed(), 2);
    EXPECT_NEAR (edge.getBlue(), expected.getBlue(), 2);
    EXPECT_EQ (image.getPixelAt (150, 25), juce::Colour (0xff29333f).overlaidWith (image.getPixelAt (150, 25)))
        << "inside: the field's own background";
    w.removeChildComponent (reveal);
    delete reveal;
}

TEST_F (WidgetTest, SwitchSlidesInFifthsWhileShowingAndJumpsWhenNot)
{
    Tamsor::IOSToggle hidden ("Hidden");
    hidden.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (hidden.position, 1.0f);
    EXPECT_FALSE (hidden.isAnimating());

    auto& w = show();
    auto& toggle = w.add<Tamsor::IOSToggle> ({ 20, 20, 120, 30 }, "Notifications");
    toggle.setToggleState (true, juce::sendNotification);
    ASSERT_TRUE (toggle.isAnimating());

    // The test makes the frames itself (the message loop is not run meanwhile,
    // so the timer adds none): five fifths, then the timer stops.
    auto slide = [&toggle]
    {
        std::vector<float> positions { toggle.position };
        for (int frame = 0; frame < 10 && toggle.isAnimating(); ++frame)
        {
            toggle.advanceFrame();
            positions.push_back (toggle.position);
        }
        return positions;
    };
    EXPECT_EQ (slide(), (std::vector<float> { 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f }));
    EXPECT_FALSE (toggle.isAnimating());

    // Turned off half-way through a slide, it turns back from where it is.
    toggle.setToggleState (false, juce::sendNotification);
    toggle.advanceFrame();
    toggle.advanceFrame();
    EXPECT_FLOAT_EQ (toggle.position, 0.6f);
    toggle.setToggleState (true, juce::sendNotification);
    const auto back = slide();
    EXPECT_EQ (back.size(), 3u);
    EXPECT_FLOAT_EQ (back[1], 0.8f);
    EXPECT_EQ (back.back(), 1.0f);

    // Left to the window's timer, a slide runs to its end.
    toggle.setToggleState (false, juce::sendNotification);
    ASSERT_TRUE (pumpUntil ([&] { return ! toggle.isAnimating(); }, 10000));
    EXPECT_EQ (toggle.position, 0.0f);

    // Keyboard focus follows the look and feel.
    EXPECT_FALSE (toggle.getWantsKeyboardFocus());
    lf->keyboardFocusQuery = [] { return true; };
    toggle.sendLookAndFeelChange();
    EXPECT_TRUE (toggle.getWantsKeyboardFocus());
}

TEST_F (WidgetTest, SpinnerAnimatesExactlyWhileVisible)
{
    auto& w = show();
    auto& spinner = w.add<Tamsor::Spinner> ({ 20, 20, 60, 60 });
    EXPECT_TRUE (spinner.isAnimating());
    spinner.setVisible (false);
    EXPECT_FALSE (spinner.isAnimating());
    spinner.setVisible (true);
    EXPECT_TRUE (spinner.isAnimating());
}

TEST_F (WidgetTest, DropShadowFollowsItsTargetAndGoesWithIt)
{
    auto& w = show();
    auto* target = &w.add<FocusableBox> ({ 100, 100, 200, 120 });
    auto* shadow = new Tamsor::DesktopDropshadow (*target);
    EXPECT_EQ (shadow->getParentComponent(), &w);
    EXPECT_EQ (shadow->getBounds(), juce::Rectangle<int> (89, 89, 222, 142));
    EXPECT_EQ (w.getIndexOfChildComponent (shadow) + 1, w.getIndexOfChildComponent (target)) << "just behind the target";
    bool clicks = true, childClicks = true;
    shadow->getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);

    target->setBounds (10, 20, 30, 40);
    EXPECT_EQ (shadow->getBounds(), juce::Rectangle<int> (-1, 9, 52, 62));
    target->toFront (false);
    EXPECT_EQ (w.getIndexOfChildComponent (shadow) + 1, w.getIndexOfChildComponent (target));
    target->setVisible (false);
    EXPECT_FALSE (shadow->isVisible());
    target->setVisible (true);
    EXPECT_TRUE (shadow->isVisible());

    juce::Component::SafePointer<juce::Component> watch (shadow);
    w.removeChildComponent (target);
    delete target;
    EXPECT_EQ (watch.getComponent(), nullptr);
}

TEST_F (WidgetTest, PopupMenusGetAShadowThatGoesWithTheirWindow)
{
    auto& w = show();
    auto& anchor = w.add<juce::TextButton> ({ 20, 20, 100, 30 }, "Menu");
    juce::PopupMenu menu;
    menu.addItem (1, "Install");
    menu.addItem (2, "Uninstall");

    auto shadowsIn = [] (juce::Component* parent)
    {
        int n = 0;
        if (parent != nullptr)
        {
            for (auto* c : parent->getChildren())
                n += dynamic_cast<Tamsor::DesktopDropshadow*> (c) != nullptr ? 1 : 0;
            return n;
        }
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            n += dynamic_cast<Tamsor::DesktopDropshadow*> (desktop.getComponent (i)) != nullptr ? 1 : 0;
        return n;
    };

    // A menu inside the window: the shadow is its sibling and goes with it.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor).withParentComponent (&w));
    ASSERT_TRUE (pumpUntil ([&] { return shadowsIn (&w) == 1; }, 3000));
    pumpPending();
    halvane::test::saveScreenshot (w, "toolkit-popup-menu-open");
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (pumpUntil ([&] { return shadowsIn (&w) == 0; }, 3000));

    // A menu window of its own: a shadow window only where the desktop can show
    // semi-transparent windows (the test display cannot).
    auto& desktop = juce::Desktop::getInstance();
    const auto windowsBefore = desktop.getNumComponents();
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor));
    ASSERT_TRUE (pumpUntil ([&] { return desktop.getNumComponents() > windowsBefore; }, 3000));
    pumpPending();
    EXPECT_EQ (shadowsIn (nullptr), juce::Desktop::canUseSemiTransparentWindows() ? 1 : 0);
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (pumpUntil ([&] { return desktop.getNumComponents() == windowsBefore; }, 3000));
    EXPECT_EQ (shadowsIn (nullptr), 0);
}

TEST_F (WidgetTest, ShadowsAreBlurredOncePerSize)
{
    auto& w = show();
    auto& target = w.add<FocusableBox> ({ 100, 100, 217, 133 });
    auto* shadow = new Tamsor::DesktopDropshadow (target);
    juce::ignoreUnused (shadow);

    juce::Image canvas (juce::Image::ARGB, 400, 400, true);
    auto paintAll = [&] { juce::Graphics g (canvas); w.paintEntireComponent (g, true); };

    paintAll();
    const auto shadowBuilds = Tamsor::DesktopDropshadow::getShadowBuildCount();
    const auto tooltipBuilds = lf->getTooltipShadowBuilds();
    for (int i = 0; i < 5; ++i)
    {
        paintAll();
        juce::Graphics g (canvas);
        lf->drawTooltip (g, "Tip", 120, 40);
    }
    EXPECT_EQ (Tamsor::DesktopDropshadow::getShadowBuildCount(), shadowBuilds);
    EXPECT_EQ (lf->getTooltipShadowBuilds(), tooltipBuilds + 1);

    // A new size is built once, then reused.
    target.setSize (150, 90);
    paintAll();
    paintAll();
    EXPECT_EQ (Tamsor::DesktopDropshadow::getShadowBuildCount(), shadowBuilds + 1);
}

TEST_F (WidgetTest, PathButtonDrawsInItsSquareAndDimsWhenDisabled)
{
    auto& w = show();
    auto& button = w.add<Tamsor::PathButton> ({ 10, 10, 100, 30 }, "ellipsis-v.svg", 0.1f, true);
    button.setColour (Tamsor::PathButton::backgroundColourId, juce::Colour (0xff3080c0));
    button.setColour (Tamsor::PathButton::iconColourId, juce::Colour (0xffffffff));
    auto image = halvane::test::renderComponent (button);
    EXPECT_EQ (image.getPixelAt (15, 2), juce::Colour (0xff3080c0)) << "inside the 30 x 30 square";
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0) << "corner 15 rounds the square";
    EXPECT_EQ (image.getPixelAt (50, 15).getAlpha(), 0) << "nothing right of the square";
    EXPECT_EQ (image.getPixelAt (15, 15), juce::Colour (0xffffffff)) << "middle dot of the icon";

    int clicks = 0;
    juce::ModifierKeys seen;
    button.onClickWithModifiers = [&] (const juce::ModifierKeys& m) { ++clicks; seen = m; };
    button.onClick = [&] { ++clicks; };
    halvane::test::click (button, {}, juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (clicks, 2);
    EXPECT_TRUE (seen.isShiftDown());

    button.setEnabled (false);
    EXPECT_NEAR (button.getAlpha(), 0.5f, 0.005f);
    image = halvane::test::renderComponent (button);
    const auto dimmedBackground = image.getPixelAt (15, 2);
    EXPECT_NEAR (dimmedBackground.getSaturation(), 0.0f, 0.02f);
    EXPECT_NEAR (dimmedBackground.getBrightness(), juce::Colour (0xff3080c0).getBrightness() * 0.375f, 0.02f);
    button.setEnabled (true);
    EXPECT_FLOAT_EQ (button.getAlpha(), 1.0f);

    EXPECT_FALSE (button.getWantsKeyboardFocus());
    lf->keyboardFocusQuery = [] { return true; };
    button.sendLookAndFeelChange();
    EXPECT_TRUE (button.getWantsKeyboardFocus());
}

TEST_F (WidgetTest, AnimationFramesRepaintOnlyTheArc)
{
    struct Recorder : public juce::Component
    {
        Recorder() { setSize (600, 400); setOpaque (true); }
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::darkgrey);
            clips.add (g.getClipBounds());
        }
        juce::Array<juce::Rectangle<int>> clips;
    };

    // The window system may still expose the whole window once in a while; every
    // other paint must lie within the animated area, and nearly all must.
    auto expectFramesWithin = [] (const juce::Array<juce::Rectangle<int>>& clips, juce::Rectangle<int> area,
                                  juce::Rectangle<int> window)
    {
        int inside = 0;
        for (auto& clip : clips)
        {
            if (area.contains (clip))
                ++inside;
            else
                EXPECT_EQ (clip, window) << "a frame painted outside " << area.toString();
        }
        EXPECT_GE (inside, clips.size() - 1);
    };

    // Records the clip of every paint of a window while only one animation runs.
    auto framesOf = [] (Recorder& window, const std::function<void()>& start, const std::function<void()>& stop)
    {
        EXPECT_TRUE (halvane::test::showOnDesktop (window));
        EXPECT_TRUE (pumpUntil ([&] { return ! window.clips.isEmpty(); }, 5000));
        start();
        // The paints of putting things on screen come first; then only frames.
        EXPECT_TRUE (pumpUntil ([&] { return window.clips.size() >= 4; }, 5000));
        window.getPeer()->performAnyPendingRepaintsNow();
        window.clips.clear();
        EXPECT_TRUE (pumpUntil ([&] { return window.clips.size() >= 10; }, 5000));
        stop();
        return window.clips;
    };

    {
        Recorder window;
        Tamsor::Spinner spinner;
        spinner.setBounds (40, 40, 80, 80);
        window.addChildComponent (spinner);
        expectFramesWithin (framesOf (window, [&] { spinner.setVisible (true); }, [&] { spinner.setVisible (false); }),
                            spinner.getBounds(), window.getLocalBounds());
    }
    {
        // The cover's timer repaints the arc, not the darkened area.
        Recorder window;
        Tamsor::Cover cover;
        cover.setBounds (200, 20, 380, 360);
        window.addAndMakeVisible (cover);
        const auto arc = cover.spinner.getBounds().translated (cover.getX(), cover.getY());
        ASSERT_FALSE (arc.isEmpty());
        expectFramesWithin (framesOf (window, [&] { cover.startTimerHz (60); }, [&] { cover.stopTimer(); }),
                            arc, window.getLocalBounds());
    }
}
