// The toolkit look and feel's drawing of modal panels and their buttons.

#include "Drawing.h"
#include "IconPath.h"
#include "Icons.h"
#include "LookAndFeel.h"

namespace Tamsor
{
    namespace
    {
        // Height of the title bar band at the top of the modal. The title text is centred
        // vertically in it, and the modal's background colour shows below it.
        constexpr float titleBarHeight = 100.0f;
        constexpr float titleFontHeight = 35.0f;
        constexpr float logoSize = 26.0f;
        constexpr float logoTop = 37.0f;
        constexpr float logoGap = 10.0f;
        // Corner mask handed to drawRoundedBox for the title bar, made of two flag bits.
        constexpr int topCorners = 1 | 2;

        // Width of the text's tight glyph bounds when laid out on one line with no wrapping. The
        // title and the button content are centred with it.
        float glyphWidth (const juce::Font& font, const juce::String& text)
        {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (font, text, 0.0f, 0.0f);
            return glyphs.getBoundingBox (0, -1, true).getWidth();
        }

        // Walks up the parents of c, not c itself, and returns the nearest Modal ancestor, or null
        // when there is none.
        Modal* findModal (juce::Component& c)
        {
            for (auto* p = c.getParentComponent(); p != nullptr; p = p->getParentComponent())
                if (auto* m = dynamic_cast<Modal*> (p))
                    return m;
            return nullptr;
        }
    }

    void LookAndFeel::drawModalBackground (juce::Graphics& g, Modal& modal, float cornerSize)
    {
        const auto bounds = modal.getLocalBounds().toFloat();
        g.setColour (modal.backgroundColour);
        g.fillRoundedRectangle (bounds, cornerSize);

        // The title bar is drawn over the filled background with a transparent, zero-width
        // outline, so only its fill shows. The whole modal's outline is drawn last so it sits on
        // top.
        drawRoundedBox (g, bounds.withHeight (titleBarHeight), modal.titleBarColour, cornerSize, topCorners,
                        juce::Colours::transparentBlack, 0.0f);

        const auto titleColour = modal.titleBarColour.contrasting (0.66f);
        const auto font = getPopupMenuFont().withHeight (titleFontHeight);
        const auto title = modal.getName();
        const float titleWidth = glyphWidth (font, title);

        // Centres the logo, gap and title as one group. The title alone would start at (width -
        // titleWidth) / 2, and this shifts it left by half of logo plus gap. With width 600 and
        // titleWidth 200 that gives 200 - 18 = 182: the logo spans 182..208 and the text 218..418,
        // a group centred on 300.
        const float x0 = bounds.getX() - (logoSize + logoGap) / 2.0f + (bounds.getWidth() - titleWidth) / 2.0f;
        juce::Rectangle<float> logoArea (x0, logoTop, logoSize, logoSize);
        g.setColour (titleColour);
        g.fillPath (getIconPath (Icons::modalTamsorLogoIcon, logoArea));

        g.setFont (font);
        // The text box starts after the logo and gap and spans the full bounds width, so the title
        // is not clipped. centredLeft pins it to that start.
        g.drawText (title, juce::Rectangle<float> (x0 + logoSize + logoGap, bounds.getY(), bounds.getWidth(), titleBarHeight),
                    juce::Justification::centredLeft, false);

        g.setColour (modal.outlineColour);
        g.drawRoundedRectangle (bounds, cornerSize, 1.0f);
    }

    void LookAndFeel::drawModalButton (juce::Graphics& g, juce::Button& button, bool highlighted, bool,
                                       const juce::String& iconName)
    {
        // Colours and corner radius come from the enclosing Modal. Without one, a fixed colour and
        // a 6 px corner are used.
        auto* modal = findModal (button);
        const auto base = modal != nullptr ? modal->backgroundColour : juce::Colour (0xff202730);
        const float corner = modal != nullptr ? modal->wrapper.cornerSize : 6.0f;
        const bool enabled = button.isEnabled();

        // An enabled button with the defaultButton property gets a fixed accent colour. Every
        // other button brightens the base, less when disabled. Highlighting only changes enabled
        // buttons.
        auto colour = enabled && (bool) button.getProperties()["defaultButton"]
                          ? juce::Colour (0xfffc8152)
                          : base.brighter (enabled ? 0.2f : 0.1f);
        if (highlighted && enabled)
            colour = colour.contrasting (0.1f);

        const auto w = (float) button.getWidth(), h = (float) button.getHeight();
        g.setColour (colour);
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, corner);

        if (button.hasKeyboardFocus (false))
        {
            g.setColour (colour.contrasting (0.5f));
            // Inset by 1 px with a 2 px stroke, so the focus ring stays inside the button.
            g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, corner, 2.0f);
        }

        const auto& font = fonts[0];
        // The icon's room is half the button height, but the icon is drawn at 70% of that width,
        // which leaves a gap before the text.
        const float iconWidth = iconName.isNotEmpty() ? h * 0.5f : 0.0f;
        const float groupWidth = glyphWidth (font, button.getButtonText()) + iconWidth;
        const float groupLeft = (w - groupWidth) / 2.0f;

        g.setColour (juce::Colour (0xff121214).withMultipliedAlpha (enabled ? 1.0f : 0.5f));
        if (iconName.isNotEmpty())
        {
            juce::Rectangle<float> iconArea (groupLeft, 0.0f, iconWidth * 0.7f, h);
            g.fillPath (getIconPath (iconName, iconArea));
        }
        g.setFont (font);
        // The text is right-justified in a box the group's width wide starting at groupLeft. It
        // therefore ends at the group's right edge, just after the icon's room.
        g.drawText (button.getButtonText(),
                    juce::Rectangle<float> (groupLeft, 0.0f, juce::jmax (0.0f, groupWidth), juce::jmax (0.0f, h)),
                    juce::Justification::centredRight, false);
    }
}
