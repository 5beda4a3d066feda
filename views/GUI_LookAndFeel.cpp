/*
 * Gives the program its dark look by overriding the toolkit's drawing hooks. The constructor sets
 * the colour ids that components read when they paint, and each draw method paints its part from
 * the palette: flat buttons, switch toggles, the window frame and title bar, progress bars and
 * modal panels. The switch geometry lives in switchTrackOrigin and switchKnobColour, which
 * drawToggleButton uses. Every font asked for through getFontForWeight is enlarged by the same
 * factor. Window buttons are built from paths in a unit square, and OS_DocumentWindowButton scales
 * them into a small centred square when it paints.
 */
#include "GUI_LookAndFeel.h"
#include "Palette.h"
#include "modules/gui/IOSToggle.h"
#include "modules/gui/IconPath.h"
#include "modules/gui/PathButton.h"
#include "modules/gui/LookAndFeelBase.h"

namespace
{
    const juce::Colour titleTextColour { 0xff9ca0aa };
    const juce::Colour switchTrack { 0xff0a0d10 };
    const juce::Colour switchKnobOff = Palette::base.interpolatedWith (Palette::text, 0.6f);
    // The knob is 4 px narrower and shorter than the track, leaving a 2 px margin on each side, so
    // it can travel 34 - 13 - 4 = 17 px, the distance drawToggleButton moves it from off to on.
    constexpr float switchWidth = 34.0f, switchHeight = 17.0f, knobSize = 13.0f;

    // Strokes each line on its own with butt caps and collects the outlines in one path.
    // Coordinates are in a unit square, so a thickness of 0.12 becomes 12 % of the shape's side
    // once the window button scales it.
    juce::Path strokedLines (std::initializer_list<juce::Line<float>> lines, float thickness)
    {
        juce::Path p;
        for (auto& l : lines)
        {
            juce::Path segment;
            segment.startNewSubPath (l.getStart());
            segment.lineTo (l.getEnd());
            juce::Path s;
            juce::PathStrokeType (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt).createStrokedPath (s, segment);
            p.addPath (s);
        }
        return p;
    }
}

GUI_LookAndFeel::GUI_LookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, Palette::titleBar);
    // Text buttons use the same colour whether on or off, so a toggled text button looks like an
    // untoggled one.
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff27313c));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff27313c));
    setColour (juce::TextButton::textColourOffId, Palette::text);
    setColour (juce::TextButton::textColourOnId, Palette::text);
    setColour (juce::Label::textColourId, Palette::text);
    using PB = Tamsor::PathButton;
    // Path buttons invert when on: a dark icon on a light grey background, while off they show a
    // grey icon with no background. Hover makes the on icon darker and the on background brighter,
    // both by 0.4.
    setColour (PB::iconColourId, juce::Colour (0xff888888));
    setColour (PB::backgroundColourId, juce::Colours::transparentBlack);
    setColour (PB::iconOverColourId, juce::Colour (0xffdddddd));
    setColour (PB::backgroundOverColourId, juce::Colours::transparentBlack);
    setColour (PB::iconOnColourId, juce::Colour (0xff444444));
    setColour (PB::iconOnOverColourId, juce::Colour (0xff444444).darker (0.4f));
    setColour (PB::backgroundOnColourId, juce::Colour (0xff888888));
    setColour (PB::backgroundOnOverColourId, juce::Colour (0xff888888).brighter (0.4f));
    setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff4284ff));
    // Both thumb outline colours are transparent, so anything drawn in them is invisible.
    setColour (Tamsor::LookAndFeel::switchThumbOutlineOffColourId, juce::Colours::transparentBlack);
    setColour (Tamsor::LookAndFeel::switchThumbOutlineOnColourId, juce::Colours::transparentBlack);
    setColour (juce::ScrollBar::thumbColourId, Palette::scrollbarThumb);
    // The scrollbar track is the thumb colour brightened by 0.4.
    setColour (juce::ScrollBar::trackColourId, Palette::scrollbarThumb.brighter (0.4f));
    setColour (juce::ScrollBar::backgroundColourId, Palette::scrollbarBackground);
    setColour (juce::PopupMenu::backgroundColourId, Palette::panel);
    setColour (juce::PopupMenu::textColourId, Palette::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::panel.interpolatedWith (Palette::text, 0.2f));
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::text);
}

juce::Font GUI_LookAndFeel::getFontForWeight (int weight, float height)
{
    // Every font taken through this method grows by about 10 %: a requested 13 becomes 13 ×
    // 1.10315 ≈ 14.34, and the title bar's 14 becomes ≈ 15.44.
    return Tamsor::LookAndFeel::getFontForWeight (weight, height * 1.10315f);
}

juce::Colour GUI_LookAndFeel::dimmedFor (juce::Colour colour, const juce::Component& component)
{
    // Enabled components get the colour unchanged; only disabled ones pass through the dimming
    // helper.
    return component.isEnabled() ? colour : ::dimmedWhenDisabled (colour);
}

//==============================================================================
void GUI_LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                            bool mouseOver, bool down)
{
    const auto bounds = button.getLocalBounds().toFloat();
    // Hover or press paints an extra half-alpha layer under the normal fill. A translucent button
    // colour therefore looks denser, while an opaque one covers the layer completely.
    if (mouseOver || down)
    {
        g.setColour (backgroundColour.withMultipliedAlpha (0.5f));
        g.fillRoundedRectangle (bounds, 4.0f);
    }
    g.setColour (backgroundColour);
    g.fillRoundedRectangle (bounds, 4.0f);
}

juce::Font GUI_LookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    // Weight 500 at 13, which getFontForWeight turns into about 14.34 whatever the button's
    // height.
    return getFontForWeight (500, 13.0f);
}

juce::Colour GUI_LookAndFeel::switchKnobColour (float position)
{
    // Position 0 gives the grey off colour, 1 the state green and 0.5 the colour halfway between,
    // so an animated switch fades as its knob moves.
    return switchKnobOff.interpolatedWith (Palette::stateGreen, position);
}

juce::Point<float> GUI_LookAndFeel::switchTrackOrigin (juce::Rectangle<float> b)
{
    // Puts the 34 × 17 track against the right edge and centres it vertically. A toggle 100 wide
    // and 30 high gives x = 100 - 17 - 17 = 66 and y = 15 - 8.5 = 6.5, so the track spans 66 to
    // 100. A toggle narrower than 34 halves its own width instead, so the track starts left of its
    // bounds; width 20 gives x = -7.
    return { b.getX() + b.getWidth() - 17.0f - juce::jmin (b.getWidth(), switchWidth) / 2.0f,
             b.getY() + b.getHeight() / 2.0f - 8.5f };
}

void GUI_LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    // The animated switch is drawn at its current position; a plain toggle at 0 or 1.
    float p = button.getToggleState() ? 1.0f : 0.0f;
    // An IOSToggle carries its animated position, which replaces the plain 0 or 1.
    if (auto* toggle = dynamic_cast<Tamsor::IOSToggle*> (&button))
        p = toggle->position;

    const auto b = button.getLocalBounds().toFloat();
    const auto origin = switchTrackOrigin (b);

    g.setColour (dimmedFor (switchTrack, button));
    // The corner radius is half the track height, so both ends are full semicircles.
    g.fillRoundedRectangle ({ origin.x, origin.y, switchWidth, switchHeight }, 8.5f);

    g.setColour (dimmedFor (switchKnobColour (p), button));
    // The knob sits 2 px inside the track and moves 17 px. At p = 0 its left edge is at origin.x +
    // 2; at p = 1 it is at origin.x + 19, ending 2 px before the track's right end.
    g.fillEllipse (origin.x + 2.0f + 17.0f * p, origin.y + 2.0f, knobSize, knobSize);

    if (button.getButtonText().isNotEmpty())
    {
        g.setColour (dimmedFor (Palette::text, button));
        g.setFont (Tamsor::getFont (button, 500, 13.6f));
        // The text keeps clear of the rightmost 46 px, which hold the 34 px switch plus a 12 px
        // gap. A toggle 46 px wide or less gets a text area of zero width.
        g.drawFittedText (button.getButtonText(),
                          juce::Rectangle<float> (b.getX(), b.getY(), juce::jmax (b.getWidth(), 46.0f) - 46.0f, b.getHeight()).toNearestInt(),
                          juce::Justification::centredLeft, 10, 0.0f);
    }
}

//==============================================================================
void GUI_LookAndFeel::drawCornerResizer (juce::Graphics&, int, int, bool, bool) {}

void GUI_LookAndFeel::drawResizableFrame (juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border)
{
    // An empty or negative size leaves nothing to paint.
    if (w <= 0 || h <= 0)
        return;

    // The frame is the whole window minus the area inside the border, so only the border ring is
    // painted.
    juce::RectangleList<int> frame (juce::Rectangle<int> (0, 0, w, h));
    frame.subtract (border.subtractedFrom (juce::Rectangle<int> (0, 0, w, h)));

    // The zones continue the colours of what the border surrounds: title bar colour down to the
    // title bar's bottom, base colour beside the 168 px sidebar, and panel colour elsewhere. With
    // a 4 px top and left border, titleBottom is 30 and sidebarRight is 172.
    const int titleBottom = border.getTop() + titleBarHeight;
    const int sidebarRight = border.getLeft() + 168;

    // Each zone clips a copy of the frame, so the fill never touches the window's inside even
    // though the zone rectangles cover it.
    auto fillZone = [&] (juce::Rectangle<int> zone, juce::Colour colour)
    {
        auto part = frame;
        part.clipTo (zone);
        g.setColour (colour);
        g.fillRectList (part);
    };
    fillZone ({ 0, 0, w, titleBottom }, Palette::titleBar);
    fillZone ({ 0, titleBottom, sidebarRight, h - titleBottom }, Palette::base);
    fillZone ({ sidebarRight, titleBottom, w - sidebarRight, h - titleBottom }, Palette::panel);
}

void GUI_LookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                  int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                                  bool drawTitleTextOnLeft)
{
    // Windows whose name lacks the tested prefix keep the base title bar. The others get a flat
    // bar with the name centred, and their icon, title space and left-text flag go unused.
    if (! window.getName().startsWith ("Tamsor Halvane"))
    {
        juce::LookAndFeel_V4::drawDocumentWindowTitleBar (window, g, w, h, titleSpaceX, titleSpaceW, icon, drawTitleTextOnLeft);
        return;
    }
    g.setColour (Palette::titleBar);
    g.fillRect (0, 0, w, h);
    g.setColour (titleTextColour);
    g.setFont (getFontForWeight (500, 14.0f));
    g.drawText (window.getName(), 0, 0, w, h, juce::Justification::centred, false);
}

juce::Button* GUI_LookAndFeel::createDocumentWindowButton (int buttonType)
{
    const auto faint = juce::Colours::white.withAlpha (0.2f);
    // Each shape is drawn in a unit square that OS_DocumentWindowButton scales to its own size, so
    // the stroke thicknesses here are fractions of that square. Unknown button types get nullptr.
    switch (buttonType)
    {
        case juce::DocumentWindow::minimiseButton:
        {
            auto shape = strokedLines ({ { 0.0f, 0.5f, 1.0f, 0.5f } }, 0.12f);
            return new OS_DocumentWindowButton ("minimise", faint, shape, shape);
        }
        case juce::DocumentWindow::maximiseButton:
        {
            juce::Path box;
            box.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
            juce::Path normal;
            juce::PathStrokeType (0.12f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt).createStrokedPath (normal, box);

            // The restore shape adds an open line from (0.3, 0) up to (0.3, -0.3), across to (1.3,
            // -0.3), down to (1.3, 0.7) and back to the box edge, drawing a second window behind
            // the first. Its stroked bounds are about 1.46 wide against 1.12 for the plain box, so
            // it is scaled down more when fitted. The thicker 0.156 stroke keeps the drawn width
            // about equal: 0.156 / 1.46 ≈ 0.12 / 1.12 ≈ 0.107.
            juce::Path both = box;
            both.startNewSubPath (0.3f, 0.0f);
            both.lineTo (0.3f, -0.3f);
            both.lineTo (1.3f, -0.3f);
            both.lineTo (1.3f, 0.7f);
            both.lineTo (1.0f, 0.7f);
            juce::Path toggled;
            juce::PathStrokeType (0.156f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt).createStrokedPath (toggled, both);
            // The toggled shape is painted while the button's toggle state is on.
            return new OS_DocumentWindowButton ("maximise", faint, normal, toggled);
        }
        case juce::DocumentWindow::closeButton:
        {
            auto shape = strokedLines ({ { 0.0f, 0.0f, 1.0f, 1.0f }, { 1.0f, 0.0f, 0.0f, 1.0f } }, 0.12f);
            // The close button hovers red; the other two hover a faint white.
            return new OS_DocumentWindowButton ("close", juce::Colour (0xffff0000), shape, shape);
        }
        default:
            return nullptr;
    }
}

void GUI_LookAndFeel::positionDocumentWindowButtons (juce::DocumentWindow& window, int titleBarX, int titleBarY,
                                                     int titleBarW, int, juce::Button* minimiseButton,
                                                     juce::Button* maximiseButton, juce::Button* closeButton,
                                                     bool positionTitleBarButtonsOnLeft)
{
    const auto border = window.getBorderThickness();
    // y starts above the title bar by the top border, so the buttons reach the window's top edge.
    const int y = titleBarY - border.getTop();
    const int w = windowButtonWidth, h = windowButtonHeight;

    if (! positionTitleBarButtonsOnLeft)
    {
        // Buttons on the right run leftwards from the window's right edge in the order close,
        // maximise, minimise, each 44 px wide. With titleBarX 4, titleBarW 792 and a 4 px right
        // border, close sits at 756, maximise at 712 and minimise at 668. Null buttons take no
        // slot. The title bar height is not used; every button is 30 high.
        int x = titleBarX + titleBarW + border.getRight() - w;
        for (auto* b : { closeButton, maximiseButton, minimiseButton })
            if (b != nullptr)
            {
                b->setBounds (x, y, w, h);
                x -= w;
            }
    }
    else
    {
        // On the left the order is close, minimise, maximise, starting at the window's left edge.
        int x = titleBarX - border.getLeft();
        for (auto* b : { closeButton, minimiseButton, maximiseButton })
            if (b != nullptr)
            {
                b->setBounds (x, y, w, h);
                x += w;
            }
    }
}

//==============================================================================
void GUI_LookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar&, int w, int h, double progress,
                                       const juce::String& textToShow)
{
    g.setColour (Palette::base);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 4.0f);
    g.setColour (Palette::stateGreen);
    // Green fills the progress fraction of the width; a width of 200 at 0.25 fills 50 px, and a
    // negative progress fills nothing.
    g.fillRoundedRectangle (0.0f, 0.0f, (float) juce::jmax (0.0, w * progress), (float) h, 4.0f);
    g.setColour (juce::Colours::white);
    g.setFont (getFontForWeight (500, 14.0f));
    g.drawText (textToShow, 0, 0, w, h, juce::Justification::centred, false);
}

//==============================================================================
void GUI_LookAndFeel::drawModalBackground (juce::Graphics& g, Tamsor::Modal& modal, float cornerSize)
{
    const auto b = modal.getLocalBounds().toFloat();
    // A radial gradient centred on the top-left corner runs from the glow colour to the panel
    // colour. Its radius, the distance to the second point, is 331.5 × √2 ≈ 469 px.
    g.setGradientFill (juce::ColourGradient (Palette::backdropGlow, b.getX(), b.getY(),
                                             Palette::panel, b.getX() + 331.5f, b.getY() + 331.5f, true));
    g.fillRoundedRectangle (b, cornerSize);

    g.setColour (juce::Colour (0xffb5b7c4));
    // The modal's name is its title, centred in the top 100 px in the popup-menu font at height
    // 35.
    g.setFont (getPopupMenuFont().withHeight (35.0f));
    g.drawText (modal.getName(), juce::Rectangle<float> (b.getX(), b.getY(), b.getWidth(), 100.0f),
                juce::Justification::centred, false);
}

void GUI_LookAndFeel::drawModalButton (juce::Graphics& g, juce::Button& button, bool highlighted, bool,
                                       const juce::String& iconName)
{
    auto* modal = button.findParentComponentOfClass<Tamsor::Modal>();
    // The enclosing modal's corner size shapes only the focus ring; the fill always uses a radius
    // of 4.
    const float corner = modal != nullptr ? modal->wrapper.cornerSize : 6.0f;
    // A button is the default one when its properties hold a true defaultButton entry; it gets the
    // green background and dark text.
    const bool isDefault = (bool) button.getProperties().getWithDefault ("defaultButton", false);
    const bool enabled = button.isEnabled();
    const float w = (float) button.getWidth(), h = (float) button.getHeight();

    // Disabled: 37.5 % of the brightness and no colour at all.
    auto disabled = [] (juce::Colour c) { return juce::Colour (c.getHue(), 0.0f, c.getBrightness() * 0.375f, c.getFloatAlpha()); };

    auto background = isDefault ? Palette::stateGreen : juce::Colours::black.withAlpha (0.2f);
    // Highlighting shifts the background by contrasting only on enabled buttons; disabled ones get
    // colourless, dimmed colours.
    if (highlighted && enabled)
        background = background.contrasting (0.1f);
    if (! enabled)
        background = disabled (background);
    g.setColour (background);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), 4.0f);

    if (button.hasKeyboardFocus (false))
    {
        g.setColour (background.contrasting (0.5f));
        // The 2 px ring is inset by 1 px so its stroke stays inside the button.
        g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, corner, 2.0f);
    }

    // Text and icon are measured together and centred as one block. With h = 40 the icon slot is
    // 20 px, so text 60 px wide makes an 80 px block, which a button 200 wide starts at x = 60.
    const auto font = Tamsor::getFont (button, 400, h * 0.5f);
    const float icon = iconName.isNotEmpty() ? h * 0.5f : 0.0f;
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, button.getButtonText(), 0.0f, 0.0f);
    const float content = glyphs.getBoundingBox (0, -1, true).getWidth() + icon;
    const float x = (w - content) / 2.0f;

    auto text = isDefault ? juce::Colour (0xff242a3a) : Palette::text;
    if (! enabled)
        text = disabled (text);
    g.setColour (text);

    if (icon > 0.0f)
    {
        // The icon takes 70 % of its slot at the block's left edge, 14 of 20 px in that example,
        // leaving a gap before the text.
        juce::Rectangle<float> area (x, 0.0f, juce::jmax (0.0f, 0.7f * icon), juce::jmax (0.0f, h));
        g.fillPath (Tamsor::getIconPath (iconName, area));
    }

    g.setFont (font);
    // Right-justified within the block, the text ends at the block's end and so starts after the
    // icon slot.
    g.drawText (button.getButtonText(), juce::Rectangle<float> (x, 0.0f, juce::jmax (0.0f, content), juce::jmax (0.0f, h)),
                juce::Justification::centredRight, false);
}

//==============================================================================
OS_DocumentWindowButton::OS_DocumentWindowButton (const juce::String& name, juce::Colour c, const juce::Path& normal,
                                                  const juce::Path& toggled)
    : juce::Button (name), colour (c), normalShape (normal), toggledShape (toggled)
{
    // The name also serves as the accessible title.
    setTitle (name);
}

void OS_DocumentWindowButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // A pressed or disabled button draws at 60 % alpha.
    const float a = (isEnabled() && ! down) ? 1.0f : 0.6f;
    if (highlighted)
    {
        g.setColour (colour.withMultipliedAlpha (a));
        g.fillAll();
    }
    g.setColour (juce::Colours::white.withAlpha (a));
    const auto& shape = getToggleState() ? toggledShape : normalShape;
    // The shape is fitted, with its proportions kept, into a centred square 34 % of the button
    // height, about 10.2 px for a button 30 px high.
    const float side = juce::jmax (0.0f, (float) getHeight() * 0.34f);
    const auto area = juce::Rectangle<float> (side, side).withCentre (getLocalBounds().toFloat().getCentre());
    g.fillPath (shape, shape.getTransformToScaleToFit (area, true));
}
