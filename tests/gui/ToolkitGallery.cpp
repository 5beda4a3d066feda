/*
 * Builds one 1600 by 1000 page that shows the toolkit's controls in their usual states under a
 * given look and feel. Controls that draw themselves are real children placed in the shared static
 * areas. Scroll bars, popup menu items and the tooltip are drawn straight through the look and
 * feel inside Painter children made by addPainter. paint fills the page, writes a caption above
 * each area and draws the panel that the busy cover lies over. The look and feel is set in the
 * constructor and cleared in the destructor, so the referenced lf must outlive the page.
 */
#include "ToolkitGallery.h"

#include <modules/gui/Icons.h>

namespace halvane::test
{
    namespace
    {
        // Passes true for the mouse-over flag on every paint, so the hovered look shows without a
        // mouse.
        struct HoverButton : public juce::TextButton
        {
            using juce::TextButton::TextButton;
            void paintButton (juce::Graphics& g, bool, bool down) override { juce::TextButton::paintButton (g, true, down); }
        };

        // The caption goes in a 20-pixel strip from 26 to 6 pixels above the top of its area.
        void caption (juce::Graphics& g, Tamsor::LookAndFeel& lf, juce::Rectangle<int> area, const juce::String& text)
        {
            g.setColour (juce::Colour (0xff9ca0aa));
            g.setFont (lf.getFont (600, 13.0f));
            g.drawText (text, area.getX(), area.getY() - 26, area.getWidth(), 20, juce::Justification::centredLeft);
        }
    }

    // One default-built set of areas is shared by every gallery, as the constructor and paint both
    // read it.
    const ToolkitGallery::Areas ToolkitGallery::areas {};

    // Each field is built with its icon; lf is a reference, not an owned object.
    ToolkitGallery::ToolkitGallery (Tamsor::LookAndFeel& lookAndFeel)
        : emailField (Tamsor::Icons::solidUserIcon), passwordField (Tamsor::Icons::solidLockIcon), lf (lookAndFeel)
    {
        setLookAndFeel (&lf);
        setSize (1600, 1000);
        setOpaque (true);
        const auto& a = areas;

        // Switches: off and on.
        switchOff.setBounds (a.switches.getX(), a.switches.getY() + 10, 200, 30);
        switchOn.setBounds (a.switches.getX(), a.switches.getY() + 60, 300, 30);
        // dontSendNotification sets the state without firing change callbacks.
        switchOn.setToggleState (true, juce::dontSendNotification);
        addAndMakeVisible (switchOff);
        addAndMakeVisible (switchOn);

        // Text buttons: normal, mouse over, disabled.
        hoverButton = std::make_unique<HoverButton> ("Update");
        normalButton.setBounds (a.buttons.getX(), a.buttons.getY() + 10, 150, 36);
        // The three buttons are 150 wide and 180 apart, leaving 30 pixels between them.
        hoverButton->setBounds (a.buttons.getX() + 180, a.buttons.getY() + 10, 150, 36);
        disabledButton.setBounds (a.buttons.getX() + 360, a.buttons.getY() + 10, 150, 36);
        disabledButton.setEnabled (false);
        for (auto* b : { &normalButton, hoverButton.get(), &disabledButton })
            addAndMakeVisible (b);

        combo.addItemList ({ "Alphabetical", "Purchase date", "Release date" }, 1);
        // Ids start at 1 here, so id 2 selects "Purchase date".
        combo.setSelectedId (2, juce::dontSendNotification);
        combo.setBounds (a.combo.getX(), a.combo.getY() + 10, 220, 30);
        addAndMakeVisible (combo);

        label.setBounds (a.label.getX(), a.label.getY() + 10, 240, 30);
        label.setFont (lf.getFont (600, 16.0f));
        addAndMakeVisible (label);

        // Scroll bars: vertical idle, vertical hovered, horizontal pressed, and one showing everything.
        addPainter (a.scrollbars, [this] (juce::Graphics& g, Painter& p)
        {
            // A temporary ScrollBar supplies the component that drawScrollbar takes; only its size
            // is set.
            juce::ScrollBar bar (true);
            bar.setSize (18, 280);
            // After the orientation come thumb start and thumb size, then the mouse-over and
            // mouse-down flags.
            lf.drawScrollbar (g, bar, 0, 0, 18, 280, true, 40, 90, false, false);
            // setOrigin is relative to the current origin, so the second bar lands at x 60, the
            // first horizontal bar at x 120 and the last one at (120, 60).
            g.setOrigin (60, 0);
            lf.drawScrollbar (g, bar, 0, 0, 18, 280, true, 120, 90, true, false);
            g.setOrigin (60, 0);
            juce::ScrollBar horizontal (false);
            horizontal.setSize (200, 18);
            lf.drawScrollbar (g, horizontal, 0, 0, 200, 18, false, 30, 80, true, true);
            g.setOrigin (0, 60);
            // A thumb starting at 0 and as long as the 200-pixel bar shows the state where
            // everything is visible.
            lf.drawScrollbar (g, horizontal, 0, 0, 200, 18, false, 0, 200, true, false);
            juce::ignoreUnused (p);
        });

        // Popup menu items.
        addPainter (a.menu, [this] (juce::Graphics& g, Painter& p)
        {
            lf.drawPopupMenuBackground (g, p.getWidth(), p.getHeight());
            int y = 10;
            // Each call draws one row at the running y and moves y down by its height, so rows
            // stack in call order.
            auto item = [&] (int h, bool separator, bool active, bool highlighted, bool ticked, bool sub,
                             const juce::String& text, const juce::String& shortcut)
            {
                lf.drawPopupMenuItem (g, { 10, y, p.getWidth() - 20, h }, separator, active, highlighted, ticked, sub,
                                      text, shortcut, nullptr, nullptr);
                y += h;
            };
            lf.drawPopupMenuSectionHeader (g, { 10, y, p.getWidth() - 20, 30 }, "Products");
            y += 30;
            item (32, false, true, false, false, false, "Download", {});
            item (32, false, true, true, false, false, "Verify installation", "Ctrl+V");
            item (32, false, true, false, true, false, "Show in folder", {});
            item (32, false, false, false, false, false, "Uninstall (busy)", {});
            // The separator row is 12 high, against 32 for normal items.
            item (12, true, true, false, false, false, {}, {});
            item (32, false, true, false, false, true, "Sort by", {});
            item (32, false, true, false, false, false, "Name\t1.2 GB\tInstalled", {});
        });

        // Tooltip with its shadow, over a bubble-free patch of page.
        addPainter (a.tooltip, [this] (juce::Graphics& g, Painter& p)
        {
            // getTooltipBounds is used only for the tooltip's size; the tooltip is then drawn at
            // an offset of 20, 20.
            const auto bounds = lf.getTooltipBounds ("Download all expansions\n#Needs 12.4 GB of free space", { 0, 0 },
                                                     { 0, 0, p.getWidth(), p.getHeight() });
            g.setOrigin (20, 20);
            lf.drawTooltip (g, "Download all expansions\n#Needs 12.4 GB of free space", bounds.getWidth(), bounds.getHeight());
        });

        // The bar keeps a reference to progressValue, so that member must live as long as the bar.
        progressBar = std::make_unique<juce::ProgressBar> (progressValue);
        progressBar->setBounds (a.progress.getX(), a.progress.getY() + 20, 300, 24);
        progressBar->setPercentageDisplay (true);
        addAndMakeVisible (*progressBar);

        // Icon text editors: without focus and (when the page is on screen and
        // the test focuses it) with.
        emailField.setBounds (a.editors.getX(), a.editors.getY() + 10, 350, 36);
        emailField.rounding = -5.0f;
        emailField.editor.setText ("musician@example.com", false);
        passwordField.setBounds (a.editors.getX() + 370, a.editors.getY() + 10, 350, 36);
        passwordField.rounding = -5.0f;
        // The border width reaches the field through its component properties.
        passwordField.getProperties().set ("borderWidth", 2.0f);
        passwordField.editor.setPasswordCharacter ((juce::juce_wchar) 8226);
        passwordField.editor.setText ("secret", false);
        addAndMakeVisible (emailField);
        addAndMakeVisible (passwordField);

        // Path buttons with the embedded icons.
        const char* icons[] = { "ellipsis-v.svg", "light_times.svg", "layer-group.svg", "tamsor_logo.svg", "cog.svg",
                                "check-circle-duotone.svg", "times-circle.svg", "question-circle.svg",
                                "arrow-down-arrow-up-solid.svg", "caret-down-solid.svg", "exclamation-triangle-solid.svg",
                                "check-circle-solid.svg", "download.svg" };
        int x = a.icons.getX();
        for (auto* icon : icons)
        {
            auto* b = pathButtons.add (new Tamsor::PathButton (icon, 0.15f, true));
            b->setBounds (x, a.icons.getY() + 10, 44, 44);
            b->setColour (Tamsor::PathButton::iconColourId, juce::Colours::whitesmoke);
            addAndMakeVisible (b);
            // Buttons are 44 wide and placed 54 apart, leaving a 10-pixel gap.
            x += 54;
        }
        // The last icon is disabled to show that state.
        pathButtons.getLast()->setEnabled (false);

        // Busy cover over a panel: it holds the keys of the panel alone, not
        // of the other controls of the page.
        coverBackdrop.setBounds (a.cover);
        addAndMakeVisible (coverBackdrop);
        cover.text = "Logging you in.\n\nPlease wait.";
        cover.setBounds (coverBackdrop.getLocalBounds());
        coverBackdrop.addAndMakeVisible (cover);

        arcSpinner.setBounds (a.spinners.getX(), a.spinners.getY() + 20, 120, 120);
        barSpinner.setBounds (a.spinners.getX() + 200, a.spinners.getY() + 60, 400, 30);
        barSpinner.thickness = 6.0f;
        addAndMakeVisible (arcSpinner);
        addAndMakeVisible (barSpinner);
    }

    ToolkitGallery::~ToolkitGallery()
    {
        // Clearing the look and feel here keeps the page from pointing at lf once it is gone.
        setLookAndFeel (nullptr);
    }

    Painter& ToolkitGallery::addPainter (juce::Rectangle<int> bounds, std::function<void (juce::Graphics&, Painter&)> f)
    {
        // painters owns each Painter, so every painter lives as long as the page.
        auto* p = painters.add (new Painter (std::move (f)));
        p->setBounds (bounds);
        addAndMakeVisible (p);
        return *p;
    }

    void ToolkitGallery::paint (juce::Graphics& g)
    {
        g.fillAll (juce::Colour (pageColour));
        const auto& a = areas;
        caption (g, lf, a.switches, "Switch off / on");
        caption (g, lf, a.buttons, "Text button normal / mouse over / disabled");
        caption (g, lf, a.combo, "Combo box");
        caption (g, lf, a.label, "Label");
        caption (g, lf, a.scrollbars, "Scroll bars");
        caption (g, lf, a.menu, "Popup menu");
        caption (g, lf, a.tooltip, "Tooltip");
        caption (g, lf, a.progress, "Progress bar");
        caption (g, lf, a.editors, "Icon text editors");
        caption (g, lf, a.icons, "Path buttons");
        caption (g, lf, a.cover, "Busy cover");
        caption (g, lf, a.spinners, "Spinners");

        // The panel the cover lies over.
        g.setColour (juce::Colour (0xff29333f));
        // The page draws the panel itself in the cover's area, with its title in the top 60
        // pixels, beneath the backdrop and cover children.
        g.fillRect (a.cover);
        g.setColour (juce::Colours::whitesmoke);
        g.setFont (lf.getFont (500, 16.0f));
        g.drawText ("Sign in to Tamsor", a.cover.withHeight (60), juce::Justification::centred);
    }
}
