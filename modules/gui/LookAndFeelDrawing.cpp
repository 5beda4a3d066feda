// How the toolkit look and feel draws the framework's controls.

#include "LookAndFeel.h"

#include "DesktopDropshadow.h"
#include "Drawing.h"
#include "IOSToggle.h"
#include "TextEditorEx.h"

#include <modules/imaging/StackBlur.h>

namespace Tamsor
{
    namespace
    {
        // Negative widths or heights become 0. Insets and margins can then never produce an
        // inverted rectangle on small components, e.g. width 3 minus an inset of 2 on each side
        // gives 0, not -1.
        juce::Rectangle<float> clampSize (float x, float y, float w, float h)
        {
            return { x, y, juce::jmax (0.0f, w), juce::jmax (0.0f, h) };
        }

        // Measures a string as laid out by a glyph arrangement, counting trailing whitespace, so a
        // run of spaces has a real width; popup menu tab columns rely on this.
        float textWidth (const juce::Font& font, const juce::String& text)
        {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (font, text, 0.0f, 0.0f);
            return glyphs.getBoundingBox (0, -1, true).getWidth();
        }

        /** A polyline with rounded ends and joints, thickness in the same units. */
        juce::Path strokedShape (std::initializer_list<juce::Point<float>> points, float thickness)
        {
            // The points become one open subpath, which is then stroked into an outline. Callers
            // can therefore fill it and scale it with a transform, and the stroke thickness scales
            // with it.
            juce::Path line;
            bool first = true;
            for (auto p : points)
            {
                if (first)
                    line.startNewSubPath (p);
                else
                    line.lineTo (p);
                first = false;
            }
            juce::Path outline;
            juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
                .createStrokedPath (outline, line);
            return outline;
        }

        // Shapes designed in 512-unit squares.
        const juce::Path& tickShape()
        {
            // Built once on first use and then shared. Callers scale it from 512 units down to
            // pixel size.
            static const auto p = strokedShape ({ { 31.0f, 287.0f }, { 173.0f, 433.0f }, { 481.0f, 112.0f } }, 56.0f);
            return p;
        }

        const juce::Path& chevronRightShape()
        {
            static const auto p = strokedShape ({ { 5.0f, 58.0f }, { 251.0f, 256.0f }, { 5.0f, 454.0f } }, 56.0f);
            return p;
        }

        const juce::Path& chevronDownShape()
        {
            static const auto p = strokedShape ({ { 6.0f, 167.0f }, { 224.0f, 394.0f }, { 442.0f, 167.0f } }, 56.0f);
            return p;
        }

        // True when the component itself or any of its children holds keyboard focus.
        bool hasFocusWithin (const juce::Component& c)
        {
            return c.hasKeyboardFocus (true);
        }
    }

    //==============================================================================
    void LookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                     bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool mouseDown)
    {
        // A scrollbar counts as active while it is hovered or pressed; that widens the thumb and
        // shows the background.
        const bool active = mouseOver || mouseDown;
        // An "inset" property on the scrollbar overrides the default. Otherwise the thumb is inset
        // 4 at rest and 2 when active, so it grows on hover. For example, a 12-wide vertical bar
        // gives a 4-wide thumb at rest and an 8-wide thumb on hover.
        const auto inset = (float) bar.getProperties().getWithDefault ("inset", active ? 2.0f : 4.0f);

        const auto background = bar.findColour (juce::ScrollBar::backgroundColourId);
        // The background is painted only while active, as a capsule whose ends are rounded by half
        // the bar's thickness.
        if (active && ! background.isTransparent())
        {
            g.setColour (background);
            g.fillRoundedRectangle ((float) x, (float) y, (float) width, (float) height,
                                    vertical ? (float) width * 0.5f : (float) height * 0.5f);
        }

        // The thumb spans the full thickness of the bar and runs from thumbStart for thumbSize
        // along the scrolling axis.
        const auto thumb = vertical ? juce::Rectangle<int> (x, thumbStart, width, thumbSize)
                                    : juce::Rectangle<int> (thumbStart, y, thumbSize, height);
        // A thumb that covers the whole bar means there is nothing to scroll, so no thumb is
        // drawn.
        if (thumb == bar.getLocalBounds())
            return;

        const auto track = bar.findColour (juce::ScrollBar::trackColourId);
        // Pressed uses the track colour. Hovered uses a colour halfway between thumb and track.
        // Idle uses the plain thumb colour.
        const auto colour = mouseDown ? track
                                      : bar.findColour (juce::ScrollBar::thumbColourId).interpolatedWith (track, mouseOver ? 0.5f : 0.0f);
        const auto area = thumb.toFloat().reduced (inset);
        // The reduced thumb is clamped before the corner radius is taken from it. A thumb thinner
        // than twice the inset then collapses to nothing instead of going negative.
        const auto r = clampSize (area.getX(), area.getY(), area.getWidth(), area.getHeight());
        g.setColour (colour);
        g.fillRoundedRectangle (r, vertical ? r.getWidth() * 0.5f : r.getHeight() * 0.5f);
    }

    //==============================================================================
    void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                            bool highlighted, bool down)
    {
        // Corner radius comes from the button's "radius" property, default 2.
        const auto corner = (float) button.getProperties().getWithDefault ("radius", 2.0f);
        // Saturation is raised by 1.3 while the button or a child has focus and lowered to 0.9
        // otherwise. Disabled buttons are drawn at half alpha.
        auto colour = backgroundColour.withMultipliedSaturation (hasFocusWithin (button) ? 1.3f : 0.9f)
                                      .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);
        // Pressed wins over hovered. It also shifts the colour further toward its contrast, 0.2
        // against 0.05.
        if (down)
            colour = colour.contrasting (0.2f);
        else if (highlighted)
            colour = colour.contrasting (0.05f);
        g.setColour (colour);
        g.fillRoundedRectangle (button.getLocalBounds().toFloat(), corner);
    }

    juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
    {
        // Text is 60% of the button height, capped at 16. For example, a 20-pixel button gets 12
        // and a 30-pixel one gets 16 instead of 18.
        return getFont (juce::jmin ((float) buttonHeight * 0.6f, 16.0f));
    }

    void LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
    {
        // t is the thumb position from 0 (off) to 1 (on). An IOSToggle supplies its own position,
        // clamped to that range, in place of the plain toggle state.
        float t = button.getToggleState() ? 1.0f : 0.0f;
        if (auto* toggle = dynamic_cast<IOSToggle*> (&button))
            t = juce::jlimit (0.0f, 1.0f, toggle->position);

        const float x = 0.0f, y = 0.0f;
        const auto h = (float) button.getHeight();
        // The track is 1.66 times as wide as it is high; for example, 20 high gives 33.2 wide.
        const auto w = juce::jmax (0.0f, 1.66f * h);

        // Every colour goes through dimmedWhenDisabled, so a disabled switch or a switch with a
        // disabled parent is drawn grey.
        auto dim = [&] (juce::Colour c) { return dimmedWhenDisabled (c, button); };

        const auto trackOff = dim (button.findColour (switchTrackOffColourId));
        const auto trackOn = dim (button.findColour (juce::ToggleButton::tickColourId));
        // Blending by t squared keeps the track near its off colour until the thumb is well past
        // the middle. At t = 0.5 the mix is only 0.25.
        g.setColour (trackOff.interpolatedWith (trackOn, t * t));
        g.fillRoundedRectangle (x, y, w, h, h * 0.5f);

        g.setColour (dim (juce::Colours::lightgrey.interpolatedWith (juce::Colours::white, t)));
        // The thumb is a circle of diameter h - 6 that slides from x = 3 to w - h + 3. With h = 20
        // and w = 33.2, at t = 1 it spans 16.2 to 30.2, which leaves 3 pixels at the right end of
        // the track.
        g.fillEllipse (clampSize (x + (w - h) * t + 3.0f, y + 3.0f, h - 6.0f, h - 6.0f));

        // The outline blends by the same t squared, is skipped when fully transparent, and is
        // drawn one pixel outside the thumb.
        const auto outline = dim (button.findColour (switchThumbOutlineOffColourId)
                                      .interpolatedWith (button.findColour (switchThumbOutlineOnColourId), t * t));
        if (! outline.isTransparent())
        {
            g.setColour (outline);
            g.drawEllipse (clampSize (x + (w - h) * t + 2.0f, y + 2.0f, h - 4.0f, h - 4.0f), 2.0f);
        }

        if (button.getButtonText().isNotEmpty())
        {
            g.setColour (dim (button.findColour (juce::ToggleButton::textColourId)));
            // Label text is 80% of the switch height, but never smaller than 13.
            g.setFont (getFont (juce::jmax (h * 0.8f, 13.0f)));
            // Text starts 10 pixels right of the track. Its width is whatever remains minus 2 and
            // never goes below 0.
            const int left = (int) x + juce::roundToInt (w) + 10;
            const int width = juce::jmax (2, button.getWidth() - (juce::roundToInt (w) + 10)) - 2;
            g.drawFittedText (button.getButtonText(), left, (int) y, width, button.getHeight(),
                              juce::Justification::centredLeft, 10, 0.0f);
        }
    }

    //==============================================================================
    void LookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
    {
        // A TextEditorEx can ask its owner to paint its background; then neither the fill nor the
        // outline is drawn here.
        auto* ex = dynamic_cast<TextEditorEx*> (&editor);
        if (ex != nullptr && ex->ownerDrawsBackground)
            return;

        const auto background = editor.findColour (juce::TextEditor::backgroundColourId, true);
        const juce::Rectangle<float> area (0.0f, 0.0f, (float) width, (float) height);
        // A TextEditorEx chooses its corner size and which corners are rounded. Plain editors get
        // a fixed radius of 5.
        if (ex != nullptr)
        {
            drawRoundedBox (g, area, background, ex->cornerSize, ex->roundedCorners, juce::Colours::transparentBlack, 1.0f);
        }
        else
        {
            g.setColour (background);
            g.fillRoundedRectangle (area, 5.0f);
        }

        // Inside an AlertWindow the editor is marked by a single line along its bottom edge, and
        // drawTextEditorOutline draws no frame for such editors.
        if (dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) != nullptr)
        {
            g.setColour (editor.findColour (juce::TextEditor::outlineColourId));
            g.drawHorizontalLine (height - 1, 0.0f, (float) width);
        }
    }

    void LookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
    {
        if (auto* ex = dynamic_cast<TextEditorEx*> (&editor); ex != nullptr && ex->ownerDrawsBackground)
            return;
        // Disabled editors get no outline at all.
        if (dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) != nullptr || ! editor.isEnabled())
            return;

        // The "borderWidth" property sets the stroke width, default 1; zero or negative turns the
        // outline off.
        const auto b = (float) editor.getProperties().getWithDefault ("borderWidth", 1.0f);
        if (b <= 0.0f)
            return;

        // The focused colour is shown only when the editor or a child has focus and the text can
        // be edited, so read-only fields never look focused.
        const bool focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
        g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId
                                                : juce::TextEditor::outlineColourId, false));
        // The rectangle is inset by half the stroke so the whole stroke lies inside the bounds.
        // For example, b = 2 strokes a rectangle at (1, 1) of size width - 2 by height - 2.
        g.drawRoundedRectangle (clampSize (b * 0.5f, b * 0.5f, (float) width - b, (float) height - b), 5.0f, b);
    }

    //==============================================================================
    void LookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent& bubble, const juce::Point<float>& tip,
                                  const juce::Rectangle<float>& body)
    {
        // One pixel is taken off both sizes to make room for the half-pixel shift applied at the
        // end.
        const float w = juce::jmax (0.0f, body.getWidth() - 1.0f), h = juce::jmax (0.0f, body.getHeight() - 1.0f);
        float a = 0.0f;
        bool tipAbove = false;
        // A tip above the body gives an arrow on the top edge. Its half-width and height are two
        // thirds of the gap: a tip 9 pixels above gives a = 6, so the arrow spans mid ± 6 and
        // peaks 6 above the edge.
        if (const auto d = body.getY() - tip.y; d > 0.0f)
        {
            a = d * 2.0f / 3.0f;
            tipAbove = true;
        }
        else if (const auto below = tip.y - body.getBottom(); below > 0.0f)
        {
            a = below * 2.0f / 3.0f;
        }

        // When the tip lies within the body's vertical range, or is too close to it, the
        // framework's bubble is drawn instead.
        if (a <= 0.1f)
        {
            juce::LookAndFeel_V4::drawBubble (g, bubble, tip, body);
            return;
        }

        // The outline is built relative to the body's origin with corners of 3 made from quadratic
        // curves. The arrow is always centred on the body's width, whatever tip.x is.
        const float c = 3.0f, mid = w * 0.5f;
        juce::Path p;
        // The outline is traced clockwise from the top-left corner, and the arrow is inserted into
        // either the top edge or the bottom edge.
        p.startNewSubPath (c, 0.0f);
        if (tipAbove)
        {
            p.lineTo (mid - a, 0.0f);
            p.lineTo (mid, -a);
            p.lineTo (mid + a, 0.0f);
        }
        p.lineTo (w - c, 0.0f);
        p.quadraticTo (w, 0.0f, w, c);
        p.lineTo (w, h - c);
        p.quadraticTo (w, h, w - c, h);
        if (! tipAbove)
        {
            p.lineTo (mid + a, h);
            p.lineTo (mid, h + a);
            p.lineTo (mid - a, h);
        }
        p.lineTo (c, h);
        p.quadraticTo (0.0f, h, 0.0f, h - c);
        p.lineTo (0.0f, c);
        p.quadraticTo (0.0f, 0.0f, c, 0.0f);
        p.closeSubPath();
        // The extra half pixel puts the 1-pixel stroke on pixel centres so it stays crisp.
        p.applyTransform (juce::AffineTransform::translation (body.getX() + 0.5f, body.getY() + 0.5f));

        g.setColour (bubble.findColour (juce::BubbleComponent::backgroundColourId, false));
        g.fillPath (p);
        g.setColour (bubble.findColour (juce::BubbleComponent::outlineColourId, false));
        g.strokePath (p, juce::PathStrokeType (1.0f));
    }

    //==============================================================================
    void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
    {
        const auto background = findColour (juce::PopupMenu::backgroundColourId);
        g.setColour (background);
        // A rounded panel with a one-pixel border whose colour lies 10% of the way from the
        // background to the text colour.
        g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 5.0f);
        g.setColour (background.interpolatedWith (findColour (juce::PopupMenu::textColourId), 0.1f));
        g.drawRoundedRectangle (clampSize (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f), 5.0f, 1.0f);
    }

    void LookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                         bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                         bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                                         const juce::Drawable* icon, const juce::Colour*)
    {
        // Colours come from this look and feel, not from the menu. The per-item text colour
        // argument is ignored.
        const auto background = findColour (juce::PopupMenu::backgroundColourId);
        const auto textColourBase = findColour (juce::PopupMenu::textColourId);
        const auto highlightBackground = findColour (juce::PopupMenu::highlightedBackgroundColourId);
        const auto highlightText = findColour (juce::PopupMenu::highlightedTextColourId);

        const float x = (float) area.getX(), y = (float) area.getY();
        const float h = (float) juce::jmax (0, area.getHeight());

        // A separator is a 1.5-pixel line through the middle of the row, inset 2h from each side.
        // For example, h = 10 on a 200-wide row gives a 160-wide line starting 20 in.
        if (isSeparator)
        {
            g.setColour (background.interpolatedWith (highlightText, 0.1f));
            g.fillRect (clampSize (x + 2.0f * h, y + h * 0.5f - 0.75f, (float) area.getWidth() - 4.0f * h, 1.5f));
            return;
        }

        // The icon column is h / 1.3 wide; for example, a 26-high row gives 20.
        const float iconSize = h / 1.3f;
        auto menuFont = getPopupMenuFont();
        // The ascent is taken from the full menu font before any shrinking, and it sizes the tick
        // and the chevron.
        const auto ascent = menuFont.getAscent();
        auto font = menuFont;
        // Text is shrunk to fit the icon column height when the row is short. For example, h = 13
        // gives an icon size of 10, so a 14-high font becomes 10.
        if (font.getHeight() > iconSize)
            font = font.withHeight (juce::jmax (0.1f, iconSize));
        const float right = juce::jmax (0.0f, (float) area.getWidth() - 5.0f);

        // Ticked items use the highlighted text colour even when they are not hovered.
        auto colour = isTicked ? highlightText : textColourBase;
        // Only active items get a hover highlight. It is a rounded bar inset from both sides in
        // proportion to h; for example, at h = 26 it starts 7.5 in and is right - 10 wide.
        if (isHighlighted && isActive)
        {
            g.setColour (highlightBackground);
            g.fillRoundedRectangle (clampSize (x + 2.5f + h * 0.1923077f, y + 0.5f, right - h * 0.3846154f, h - 1.0f), 2.5f);
            colour = highlightText;
        }
        // Inactive items always use a faint colour, overriding the tick and highlight colours.
        if (! isActive)
            colour = background.interpolatedWith (highlightText, 0.3f);

        // The side margin is 5% of the width, capped at 5; for example, 200 wide gives 5 rather
        // than 10.
        const float margin = juce::jmin ((float) area.getWidth() * 0.05f, 5.0f);
        const float left = x + 2.5f + margin;
        // room is the width still free for text. Each step below takes at most what is left, so
        // room never goes negative.
        float room = juce::jmax (0.0f, right - 2.0f * margin);
        const float iconWidth = juce::jmin (iconSize, room);
        float textLeft = left + iconWidth;
        room -= iconWidth;

        g.setColour (colour);
        // An icon is centred in the icon column and only ever scaled down. The text then moves a
        // further gap of up to h / 2.6 to the right.
        if (icon != nullptr)
        {
            icon->drawWithin (g, { left, y, iconWidth, h },
                              juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
            const auto gap = juce::jmin (room, h * 0.3846154f);
            textLeft += gap;
            room -= gap;
        }
        else if (isTicked)
        {
            // A ticked item with a submenu shows a dot 45% of the icon column wide, centred
            // vertically.
            if (hasSubMenu)
            {
                const auto d = iconWidth * 0.45f;
                g.fillEllipse (left + iconWidth * 0.275f, y + (h - d) * 0.5f, d, d);
            }
            else
            {
                // A plain ticked item gets the tick, scaled by ascent / 640 so the 512-unit design
                // becomes 0.8 of the ascent.
                g.fillPath (tickShape(), juce::AffineTransform::scale (ascent / 640.0f)
                                             .translated (x + h - 0.9f * ascent, y + (h - ascent) * 2.0f / 3.0f));
            }
        }

        // The submenu chevron is 0.9 of the ascent in size and sits at the right end of the text
        // room.
        if (hasSubMenu)
            g.fillPath (chevronRightShape(), juce::AffineTransform::scale (ascent * 0.9f / 512.0f)
                                                 .translated (textLeft + room - ascent / 1.3f, y + (h - ascent) * 5.0f / 9.0f));

        // Three pixels are kept free at the right so text does not touch the chevron or the edge.
        room -= juce::jmin (3.0f, room);
        g.setFont (font);
        const int textX = juce::roundToInt (textLeft);
        const juce::Rectangle<int> textArea (textX, area.getY(), juce::roundToInt (textLeft + room) - textX, area.getHeight());
        if (! text.containsChar ('\t'))
        {
            g.drawFittedText (text, textArea, juce::Justification::centredLeft, 1, 0.0f);
        }
        else
        {
            // Tab stops fall at multiples of the width of eight spaces, with a floor of 1 so the
            // division below cannot be by zero.
            const auto tabWidth = juce::jmax (1.0f, textWidth (font, "        "));
            auto rest = textArea;
            for (auto& column : juce::StringArray::fromTokens (text, "\t", {}))
            {
                g.drawFittedText (column, rest, juce::Justification::centredLeft, 1, 0.0f);
                // Each column advances to the next tab stop past its own width. For example, with
                // stops every 40 a 55-wide column moves on 80.
                const auto w = std::ceil (std::ceil (textWidth (font, column)) / tabWidth) * tabWidth;
                // The advance is capped at the width left, so later columns shrink to nothing
                // rather than overflow.
                rest.removeFromLeft (juce::jmin ((int) w, rest.getWidth()));
            }
        }

        if (shortcutKeyText.isNotEmpty())
        {
            // The shortcut is drawn right-aligned over the same text area, in a font 75% as high
            // and 95% as wide.
            g.setFont (font.withHeight (font.getHeight() * 0.75f).withHorizontalScale (0.95f));
            g.drawText (shortcutKeyText, clampSize (textLeft, y, room, h), juce::Justification::centredRight, true);
        }
    }

    void LookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                  const juce::String& sectionName)
    {
        // The header is inset 5 on each side and set in weight 700 at 60% of the row height.
        const auto r = clampSize ((float) area.getX() + 5.0f, (float) area.getY(),
                                  (float) area.getWidth() - 10.0f, (float) area.getHeight());
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
        g.setFont (getFont (700, juce::jmax (0.1f, r.getHeight() * 0.6f)));
        g.drawText (sectionName, r, juce::Justification::centredLeft, true);
    }

    juce::Font LookAndFeel::getPopupMenuFont()
    {
        // This font also sets the item text and, through its ascent, the size of ticks and
        // chevrons in drawPopupMenuItem.
        return getFont (500, 14.0f);
    }

    int LookAndFeel::getMenuWindowFlags()
    {
        // No window flags are requested; the shadow comes from preparePopupMenuWindow instead.
        return 0;
    }

    void LookAndFeel::preparePopupMenuWindow (juce::Component& window)
    {
        // The window is made non-opaque so the rounded corners of the background show what lies
        // behind.
        window.setOpaque (false);
        // A shadow of its own on the desktop needs windows that can be semi-transparent.
        if (window.getParentComponent() != nullptr || juce::Desktop::canUseSemiTransparentWindows())
            new DesktopDropshadow (window); // deletes itself with the window
    }

    bool LookAndFeel::shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&)
    {
        // Menus keep their own size instead of following the target component's scale.
        return false;
    }

    int LookAndFeel::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&)
    {
        return 10;
    }

    void LookAndFeel::drawPopupMenuColumnSeparatorWithOptions (juce::Graphics& g, const juce::Rectangle<int>& bounds,
                                                               const juce::PopupMenu::Options&)
    {
        g.setColour (findColour (juce::PopupMenu::backgroundColourId)
                         .interpolatedWith (findColour (juce::PopupMenu::highlightedTextColourId), 0.1f));
        // A 1.5-pixel vertical line centred in the 4-pixel column gap, in the same colour as
        // separator items.
        g.fillRect (clampSize ((float) bounds.getX() + (float) bounds.getWidth() * 0.5f - 0.75f, (float) bounds.getY(),
                               1.5f, (float) bounds.getHeight()));
    }

    int LookAndFeel::getPopupMenuColumnSeparatorWidthWithOptions (const juce::PopupMenu::Options&)
    {
        return 4;
    }

    //==============================================================================
    void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
    {
        // All three colours are dimmed while the box or a parent is disabled.
        auto background = dimmedWhenDisabled (box.findColour (juce::ComboBox::backgroundColourId), box);
        auto outline = dimmedWhenDisabled (box.findColour (juce::ComboBox::outlineColourId), box);
        auto arrow = dimmedWhenDisabled (box.findColour (juce::ComboBox::arrowColourId), box);
        // Hovering the box or a child, such as its label, darkens everything by 0.2, but only on
        // enabled boxes.
        if (box.isEnabled() && box.isMouseOver (true))
        {
            background = background.darker (0.2f);
            outline = outline.darker (0.2f);
            arrow = arrow.darker (0.2f);
        }

        // Corner radius comes from the "radius" property, default 3.
        const auto corner = (float) box.getProperties().getWithDefault ("radius", 3.0f);
        drawRoundedBox (g, { 0.0f, 0.0f, (float) width, (float) height }, background, corner, allCorners, outline, 1.0f);

        // The "drawArrow" property, default true, hides the chevron. positionComboBoxText reads
        // the same flag so the text widens to fill the space.
        if ((bool) box.getProperties().getWithDefault ("drawArrow", true))
        {
            const auto a = getComboBoxFont (box).getAscent();
            g.setColour (arrow);
            // The chevron is scaled so 512 units equal the font ascent, starts 1.66 ascents from
            // the right edge and is centred vertically. With an ascent of 10 it begins 16.6 from
            // the right.
            g.fillPath (chevronDownShape(), juce::AffineTransform::scale (a / 512.0f)
                                                .translated ((float) width - 1.66f * a, ((float) height - a) * 0.5f));
        }
    }

    juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox& box)
    {
        // The font is 85% of the box height, capped at 12.5, with a floor of 0.1. For example, a
        // 12-high box gives 10.2 and a 20-high box gives 12.5.
        return getFont (juce::jmax (0.1f, juce::jmin ((float) box.getHeight() * 0.85f, 12.5f)));
    }

    void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
    {
        const auto font = getComboBoxFont (box);
        auto bounds = box.getLocalBounds();
        // The label ends exactly where the chevron begins, 1.66 ascents from the right edge.
        if ((bool) box.getProperties().getWithDefault ("drawArrow", true))
            bounds.setWidth (juce::jmax (0, bounds.getWidth() - juce::roundToInt (font.getAscent() * 1.66f)));
        label.setBounds (bounds);
        label.setFont (font);
    }

    //==============================================================================
    void LookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
    {
        // A label inside a combo box takes the box's text colour, dimmed when disabled. It is
        // written only when it differs, so painting does not keep resetting the label's colour.
        if (auto* box = dynamic_cast<juce::ComboBox*> (label.getParentComponent()))
        {
            const auto colour = dimmedWhenDisabled (box->findColour (juce::ComboBox::textColourId), *box);
            if (label.findColour (juce::Label::textColourId) != colour)
                label.setColour (juce::Label::textColourId, colour);
        }

        juce::Colour colour;
        // While the label is being edited its editor shows the text, so only the outline is drawn
        // here.
        if (! label.isBeingEdited())
        {
            const float alpha = label.isEnabled() ? 1.0f : 0.5f;
            const auto font = getLabelFont (label);
            g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
            g.setFont (font);

            const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
            // An "altText" property replaces what is shown without changing the label's text.
            const auto alt = label.getProperties().getWithDefault ("altText", {}).toString();
            const auto text = alt.isNotEmpty() ? alt : label.getText();
            if (dynamic_cast<juce::ComboBox*> (label.getParentComponent()) != nullptr)
            {
                // A combo box shows one line: what does not fit ends in an ellipsis.
                g.drawText (text, textArea, label.getJustificationType(), true);
            }
            else
            {
                // As many lines are allowed as whole font heights fit, at least 1. For example, a
                // 40-high area with a 14-high font allows 2 lines.
                const int lines = juce::jmax (1, (int) ((float) textArea.getHeight() / juce::jmax (0.1f, font.getHeight())));
                g.drawFittedText (text, textArea, label.getJustificationType(), lines, label.getMinimumHorizontalScale());
            }

            colour = label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha);
        }
        else if (label.isEnabled())
        {
            // While editing, enabled labels use the full outline colour. Disabled ones keep the
            // default-constructed transparent colour, so the rectangle below draws nothing
            // visible.
            colour = label.findColour (juce::Label::outlineColourId);
        }

        g.setColour (colour);
        g.drawRect (label.getLocalBounds());
    }

    //==============================================================================
    juce::Label* LookAndFeel::createSliderTextBox (juce::Slider& slider)
    {
        // The framework builds the text box; only its font is swapped for this look and feel's
        // font at the same height.
        auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
        label->setFont (getFont (label->getFont().getHeight()));
        return label;
    }

    juce::Font LookAndFeel::getSliderPopupFont (juce::Slider&)
    {
        // Slider pop-ups share the tooltip font.
        return fonts[1];
    }

    int LookAndFeel::getSliderPopupPlacement (juce::Slider&)
    {
        return juce::BubbleComponent::below;
    }

    // Left empty, so resizable frames draw no border.
    void LookAndFeel::drawResizableFrame (juce::Graphics&, int, int, const juce::BorderSize<int>&) {}

    //==============================================================================
    juce::TextLayout LookAndFeel::layoutTooltipText (const juce::String& text) const
    {
        const auto textColour = findColour (juce::TooltipWindow::textColourId);
        // Dimmed lines use a colour halfway between the tooltip's text and background colours.
        const auto dimColour = textColour.interpolatedWith (findColour (juce::TooltipWindow::backgroundColourId), 0.5f);

        juce::AttributedString s;
        s.setJustification (juce::Justification::centredLeft);
        for (auto& line : juce::StringArray::fromLines (text))
        {
            // Only a line that starts with "#" is dimmed, but the first "#" anywhere is removed.
            // "#Shift: fine" shows "Shift: fine" dimmed, and "C# note" shows "C note" in the
            // normal colour.
            const bool dim = line.startsWithChar ('#');
            s.append (line.replaceFirstOccurrenceOf ("#", {}) + "\n", fonts[1], dim ? dimColour : textColour);
        }

        juce::TextLayout layout;
        // Text wraps at 600 pixels.
        layout.createLayout (s, 600.0f);
        return layout;
    }

    juce::Rectangle<int> LookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> p,
                                                        juce::Rectangle<int> parent)
    {
        const auto f = fonts[1].getHeight();
        const auto layout = layoutTooltipText (tipText);
        // The padding is 2.5 font heights vertically and 3.5 horizontally, which leaves room for
        // the shadow margin drawTooltip draws. For example, f = 14 with a 100 by 30 layout gives
        // 149 by 65.
        const int h = (int) (f * 2.5f + layout.getHeight());
        const int w = (int) (layout.getWidth() + f * 3.5f);

        // In the upper half of the parent the tooltip goes f / 3 below the cursor. In the lower
        // half its bottom ends f / 3 above the cursor.
        const int y = p.y > parent.getCentreY() ? p.y - (int) (f / 3.0f + (float) h) : p.y + (int) (f / 3.0f);
        // In the left half it starts f to the right of the cursor; in the right half its right
        // edge sits at the cursor.
        const int x = p.x > parent.getCentreX() ? p.x - w : (int) ((float) p.x + f);
        // The size is capped to the parent, and then the rectangle is moved inside it.
        return juce::Rectangle<int> (x, y, juce::jmin (w, parent.getWidth()), juce::jmin (h, parent.getHeight()))
                   .constrainedWithin (parent);
    }

    void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
    {
        // A tooltip with no area draws nothing and builds no shadow image.
        if (width <= 0 || height <= 0)
            return;

        const auto f = fonts[1].getHeight();
        // The blur radius is half the font height, truncated; f = 14 gives 7.
        const int radius = (int) (f / 2.0f);

        // The shadow only depends on the size: built and blurred once per size.
        if (tooltipShadow.width != width || tooltipShadow.height != height || tooltipShadow.radius != radius)
        {
            // A cleared single-channel mask holds a half-opaque rounded shape inset f / 2, which
            // the blur then softens.
            juce::Image image (juce::Image::SingleChannel, width, height, true);
            {
                juce::Graphics ig (image);
                ig.setColour (juce::Colours::black.withAlpha (0.5f));
                ig.fillRoundedRectangle (clampSize (f / 2.0f, f / 2.0f, (float) width - f, (float) height - f), 5.0f);
            }
            gin::applyStackBlur (image, (unsigned int) juce::jmax (0, radius));
            // The cached size and radius are stored with the image, and the counter lets tests
            // check how often a rebuild happened.
            tooltipShadow = { width, height, radius, image };
            ++tooltipShadowBuilds;
        }
        g.setColour (juce::Colours::black);
        // The single-channel image is used as a mask and filled with the current colour, black.
        g.drawImageAt (tooltipShadow.image, 0, 0, true);

        // The body is inset f / 2 + 1 and raised by f / 8, so more shadow shows below than above.
        // With f = 14 the inset is 8 and the top sits at 6.25.
        auto i = f / 2.0f + 1.0f;
        g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
        g.fillRoundedRectangle (clampSize (i, i - f / 8.0f, (float) width - 2.0f * i, (float) height - 2.0f * i), 5.0f);

        if (const auto outline = findColour (juce::TooltipWindow::outlineColourId); ! outline.isTransparent())
        {
            // The 1.2 stroke is centred f / 2 + 0.6 in, so it covers f / 2 to f / 2 + 1.2 and
            // overlaps the body's edge.
            i = f / 2.0f + 0.6f;
            g.setColour (outline);
            g.drawRoundedRectangle (clampSize (i, i - f / 8.0f, (float) width - 2.0f * i, (float) height - 2.0f * i), 5.0f, 1.2f);
        }

        // The text is laid out again in the same way as in getTooltipBounds and centred, with the
        // same upward shift as the body.
        const auto layout = layoutTooltipText (text);
        layout.draw (g, { ((float) width - layout.getWidth()) * 0.5f, ((float) height - layout.getHeight()) * 0.5f - f / 8.0f,
                          layout.getWidth(), layout.getHeight() });
    }

    //==============================================================================
    void LookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header,
                                             const juce::String& columnName, int, int width, int height,
                                             bool mouseOver, bool mouseDown, int columnFlags)
    {
        const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);
        // Pressed columns use the full highlight; hovered ones use it at 62.5% alpha.
        if (mouseDown)
            g.fillAll (highlight);
        else if (mouseOver)
            g.fillAll (highlight.withMultipliedAlpha (0.625f));

        // Four pixels of padding on each side; the text is drawn from x = 4.
        int textWidth = juce::jmax (0, width - 8);
        const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
        // A sorted column gives up a square half the header height from the text width for its
        // arrow. The arrow points up when sorted forwards and down when sorted backwards.
        if (forwards || (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0)
        {
            const int s = juce::jmin (textWidth, height / 2);
            textWidth -= s;
            juce::Path triangle;
            triangle.addTriangle (0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
            g.setColour (juce::Colour (0x99000000));
            // The triangle is fitted, keeping its proportions, into the freed strip with 2-pixel
            // margins. At height 20 and width 100 the text shrinks to 82 and the arrow box is at x
            // = 88, 6 by 16.
            g.fillPath (triangle, triangle.getTransformToScaleToFit (clampSize ((float) textWidth + 6.0f, 2.0f,
                                                                                (float) juce::jmax (s, 4) - 4.0f,
                                                                                (float) juce::jmax (height, 4) - 4.0f),
                                                                     true));
        }

        g.setColour (header.findColour (juce::TableHeaderComponent::textColourId));
        // Column titles use a font half the header height.
        g.setFont (getFont (juce::jmax (0.1f, (float) height * 0.5f)));
        g.drawFittedText (columnName, 4, 0, textWidth, height, juce::Justification::centredLeft, 1);
    }
}
