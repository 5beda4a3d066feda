/*
 * Draws a button as an icon path: either a named icon placed inside a margin, or customPath scaled
 * into the same margin. An optional rounded background is drawn under it, squared off on connected
 * edges. The colour IDs for both are picked by toggle state and hover, and both colours are dimmed
 * while the button is disabled. Keyboard focus follows the Tamsor look and feel and is checked
 * again whenever the look and feel or the parent changes.
 */
#include "PathButton.h"

#include "IconPath.h"
#include "LookAndFeel.h"

namespace Tamsor
{
    PathButton::PathButton (const juce::String& icon, float margin, bool isSquare)
        : juce::Button ({}), iconName (icon), marginFraction (margin), square (isSquare)
    {
        setWantsKeyboardFocus (false);
        setTitle (icon);
        repaint();
    }

    float PathButton::cornerSizeFor (float radius, float height)
    {
        // A negative radius is an absolute size in pixels. A positive one is a fraction of half
        // the height. Radius 1 at height 30 gives 15, a full pill, while -4 gives 4 px.
        return radius < 0.0f ? -radius : 0.5f * height * radius;
    }

    juce::Colour PathButton::adjusted (juce::Colour c) const
    {
        if (isEnabled())
            return c;
        // When disabled, hue and alpha are kept and only saturation and brightness are scaled
        // down.
        return juce::Colour (c.getHue(), c.getSaturation() * disabledSaturation,
                             c.getBrightness() * disabledBrightness, c.getFloatAlpha());
    }

    void PathButton::paintButton (juce::Graphics& g, bool highlighted, bool)
    {
        const auto h = (float) getHeight();
        // A square button draws in the left h × h area whatever its width.
        const auto w = square ? h : (float) getWidth();
        const juce::Rectangle<float> area (0.0f, 0.0f, w, h);
        const bool on = getToggleState();

        juce::Path scaledCustom;
        const juce::Path* path = nullptr;
        // iconOnName is used only while toggled on and only when it is set; otherwise iconName is
        // used.
        const auto& name = (on && iconOnName.isNotEmpty()) ? iconOnName : iconName;
        if (name.isNotEmpty())
        {
            // The margin is a fraction of the height on both axes. At height 30 with 0.2 it is 6
            // px on every side, and the icon area never goes negative.
            const auto m = marginFraction * h;
            juce::Rectangle<float> iconArea (m, m, juce::jmax (0.0f, w - 2.0f * m), juce::jmax (0.0f, h - 2.0f * m));
            path = &getIconPath (name, iconArea, placement, 0.0f);
        }
        else
        {
            scaledCustom = customPath;
            // A path drawn within 0 to 1 fills the area inside the margin. With margin 0.1 and
            // width 40, x is scaled by 32 and shifted by 4.
            scaledCustom.applyTransform (juce::AffineTransform::scale ((1.0f - 2.0f * marginFraction) * w,
                                                                       (1.0f - 2.0f * marginFraction) * h)
                                             .translated (marginFraction * w, marginFraction * h));
            path = &scaledCustom;
        }

        const auto backgroundId = on ? (highlighted ? backgroundOnOverColourId : backgroundOnColourId)
                                     : (highlighted ? backgroundOverColourId : backgroundColourId);
        // Colours are looked up through the parents too. A transparent background skips the fill.
        if (auto background = findColour (backgroundId, true); ! background.isTransparent())
        {
            const auto corner = cornerSizeFor (cornerRadius, h);
            const auto flags = getConnectedEdgeFlags();
            const bool left = (flags & ConnectedOnLeft) != 0, right = (flags & ConnectedOnRight) != 0;
            const bool top = (flags & ConnectedOnTop) != 0, bottom = (flags & ConnectedOnBottom) != 0;
            juce::Path p;
            p.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), corner, corner,
                                   ! (top || left), ! (top || right), ! (bottom || left), ! (bottom || right));
            g.setColour (adjusted (background));
            g.fillPath (p);
        }

        const auto iconId = on ? (highlighted ? iconOnOverColourId : iconOnColourId)
                               : (highlighted ? iconOverColourId : iconColourId);
        g.setColour (adjusted (findColour (iconId, true)));
        if (strokeIcon)
            g.strokePath (*path, juce::PathStrokeType (strokeThickness, juce::PathStrokeType::mitered,
                                                      juce::PathStrokeType::butt));
        else
            g.fillPath (*path);
    }

    void PathButton::clicked (const juce::ModifierKeys& modifiers)
    {
        // The base click runs first, then the callback that also receives the modifier keys.
        juce::Button::clicked (modifiers);
        if (onClickWithModifiers)
            onClickWithModifiers (modifiers);
    }

    void PathButton::enablementChanged()
    {
        juce::Button::enablementChanged();
        updateDisabledAlpha (*this);
    }

    void PathButton::updateKeyboardFocus()
    {
        // Under any other look and feel the focus setting stays as it was, which is off from the
        // constructor.
        if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
            setWantsKeyboardFocus (lf->isKeyboardFocusEnabled());
    }

    void PathButton::lookAndFeelChanged()
    {
        juce::Button::lookAndFeelChanged();
        updateKeyboardFocus();
    }

    void PathButton::parentHierarchyChanged()
    {
        juce::Button::parentHierarchyChanged();
        // The look and feel can be inherited from the parents, so a new parent can change whether
        // the button takes the focus.
        updateKeyboardFocus();
    }
}
