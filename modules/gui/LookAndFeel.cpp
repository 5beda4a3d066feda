/*
 * A look and feel that loads embedded typefaces by weight, keeps one cached font and one group of
 * size settings per weight, and fills a fixed colour table. `getFontForWeight` applies each
 * weight's height factor, horizontal scale and kerning to the cached font. Weights with no loaded
 * typeface fall back to a plain 14 px font. Typeface lookups for default fonts are answered with
 * the loaded regular or bold typeface before the base class is asked. Free helpers dim colours and
 * set a component's alpha when it is disabled, using the toolkit look and feel's `disabledAlpha`
 * where one is in use.
 */
#include "LookAndFeel.h"

#include "FocusHighlighter.h"
#include "PathButton.h"

#include <BinaryData.h>
#include <juce_gui_extra/juce_gui_extra.h>

namespace Tamsor
{
    LookAndFeel::LookAndFeel()
        : fonts { juce::Font (juce::FontOptions (14.0f)), juce::Font (juce::FontOptions (14.0f)),
                  juce::Font (juce::FontOptions (14.0f)) }
    {
        // Fitted text is never squeezed sideways.
        juce::Font::setDefaultMinimumHorizontalScaleFactor (1.0f);
        loadFonts();
        setColours();
    }

    LookAndFeel::~LookAndFeel() = default;

    void LookAndFeel::loadFonts()
    {
        // Each row pairs an embedded resource with the weight it is filed under.
        static const struct { const char* resource; int weight; } rows[] = {
            { "InterLight_ttf", 300 },
            { "InterRegular_ttf", 400 },
            { "InterMedium_ttf", 500 },
            { "InterSemiBold_ttf", 600 },
            { "InterBold_ttf", 700 },
        };

        for (auto& row : rows)
        {
            int size = 0;
            // A missing or empty resource only skips that typeface; its weight still gets settings
            // below.
            if (const auto* data = BinaryData::getNamedResource (row.resource, size); data != nullptr && size > 0)
                addTypeface (row.weight, data, (size_t) size);
            // Settings are recorded for every weight in the table, so they also shape the fallback
            // font of a weight whose typeface failed to load.
            fontSettings[row.weight] = { 1.10315f, 1.0f, -0.02f };
        }
    }

    void LookAndFeel::addTypeface (int weight, const void* data, size_t size)
    {
        auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);
        // Data that cannot be read as a typeface leaves the weight without one.
        if (typeface == nullptr)
            return;
        typefaces[weight] = typeface;
        // `insert_or_assign` replaces any fallback font that `getFontForWeight` may already have
        // cached for this weight.
        fontCache.insert_or_assign (weight, juce::Font (juce::FontOptions (typeface)));
    }

    void LookAndFeel::setColours()
    {
        const juce::Colour base (0xff212a30), editorText (0xff94aac2), whitesmoke = juce::Colours::whitesmoke;
        const juce::Colour menuText (0xfff0f8ff);
        const juce::Colour transparent = juce::Colours::transparentBlack;

        // Each pair sets one colour ID on this look and feel; components using it look the colours
        // up by these IDs.
        const std::pair<int, juce::Colour> table[] = {
            { juce::ResizableWindow::backgroundColourId, base },
            { juce::ComboBox::backgroundColourId, base },
            { juce::ComboBox::buttonColourId, base },
            { juce::ComboBox::outlineColourId, juce::Colours::black },
            { juce::ComboBox::textColourId, whitesmoke },
            { juce::ComboBox::arrowColourId, whitesmoke },
            { juce::TextButton::buttonColourId, whitesmoke.withAlpha (0.5f) },
            { juce::TextButton::buttonOnColourId, whitesmoke.withAlpha (0.75f) },
            { juce::TextButton::textColourOffId, base },
            { juce::TextButton::textColourOnId, base },
            { juce::TextEditor::textColourId, editorText },
            { juce::TextEditor::backgroundColourId, juce::Colour (0xff29333f) },
            { juce::TextEditor::highlightColourId, editorText },
            { juce::TextEditor::highlightedTextColourId, juce::Colour (0xff29333f) },
            { juce::TextEditor::outlineColourId, editorText.withMultipliedAlpha (0.1f) },
            { juce::TextEditor::focusedOutlineColourId, editorText.withMultipliedAlpha (0.5f) },
            { FocusHighlighter::focusColourId, juce::Colours::cornflowerblue },
            { FocusHighlighter::innerColourId, transparent },
            { FocusHighlighter::outerColourId, transparent },
            { juce::Label::textColourId, whitesmoke },
            { juce::ScrollBar::backgroundColourId, juce::Colours::black },
            { juce::ScrollBar::thumbColourId, juce::Colours::white.interpolatedWith (juce::Colours::black, 0.8f) },
            { juce::ScrollBar::trackColourId, juce::Colours::white.interpolatedWith (juce::Colours::black, 0.5f) },
            { juce::BubbleComponent::backgroundColourId, base },
            { juce::BubbleComponent::outlineColourId, juce::Colour (0xff000000) },
            { juce::TooltipWindow::backgroundColourId, base },
            { juce::TooltipWindow::textColourId, whitesmoke },
            { juce::TooltipWindow::outlineColourId, juce::Colours::black.withAlpha (0.1f) },
            { juce::PopupMenu::backgroundColourId, base },
            { juce::PopupMenu::textColourId, menuText },
            { juce::PopupMenu::highlightedBackgroundColourId, base.interpolatedWith (menuText, 0.2f) },
            { juce::PopupMenu::highlightedTextColourId, menuText },
            { PathButton::iconColourId, whitesmoke.withAlpha (0.5f) },
            { PathButton::iconOverColourId, whitesmoke },
            { PathButton::backgroundColourId, transparent },
            { PathButton::backgroundOverColourId, transparent },
            { PathButton::iconOnColourId, whitesmoke.withAlpha (0.5f) },
            { PathButton::iconOnOverColourId, whitesmoke },
            { PathButton::backgroundOnColourId, transparent },
            { PathButton::backgroundOnOverColourId, transparent },
            { switchTrackOffColourId, juce::Colours::black.withAlpha (0.8f) },
            { switchThumbOutlineOffColourId, transparent },
            { switchThumbOutlineOnColourId, transparent },
            { juce::CodeEditorComponent::backgroundColourId, base },
            { juce::CodeEditorComponent::highlightColourId, juce::Colours::cornflowerblue },
            { juce::CodeEditorComponent::defaultTextColourId, juce::Colour (0xffffffff) },
            { juce::CodeEditorComponent::lineNumberBackgroundId, base },
            { juce::CodeEditorComponent::lineNumberTextId, juce::Colours::cornflowerblue },
        };
        for (auto& [id, colour] : table)
            setColour (id, colour);
    }

    //==============================================================================
    juce::Font LookAndFeel::getFont (float height)
    {
        // Unweighted requests get weight 500.
        return getFontForWeight (500, height);
    }

    juce::Font LookAndFeel::getFontForWeight (int weight, float height)
    {
        FontSettings settings;
        // A weight outside the table keeps default-constructed settings.
        if (auto it = fontSettings.find (weight); it != fontSettings.end())
            settings = it->second;

        auto it = fontCache.find (weight);
        if (it == fontCache.end())
            it = fontCache.emplace (weight, juce::Font (juce::FontOptions (14.0f, juce::Font::plain))).first;

        // Example: a 20 px request with a height factor of 1.10315 asks for about 22.06 px.
        return it->second.withHeight (height * settings.heightFactor)
                         .withHorizontalScale (settings.horizontalScale)
                         .withExtraKerningFactor (settings.extraKerning);
    }

    juce::Typeface::Ptr LookAndFeel::getTypefaceForWeight (int weight) const
    {
        // An unknown weight falls back to weight 400, and to null when that is missing too.
        if (auto it = typefaces.find (weight); it != typefaces.end() && it->second != nullptr)
            return it->second;
        if (auto it = typefaces.find (400); it != typefaces.end())
            return it->second;
        return nullptr;
    }

    juce::Typeface::Ptr LookAndFeel::getTypefaceForFont (const juce::Font& font)
    {
        // Only fonts with the default sans-serif name or the default style are redirected. Bold
        // maps to 700, and everything else maps to 400.
        if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName()
            || font.getTypefaceStyle() == juce::Font::getDefaultStyle())
        {
            if (auto typeface = getTypefaceForWeight (font.isBold() ? 700 : 400))
                return typeface;
        }
        // Everything else, and default fonts with no loaded typeface, go to the base look and
        // feel.
        return juce::LookAndFeel_V4::getTypefaceForFont (font);
    }

    bool LookAndFeel::isKeyboardFocusEnabled()
    {
        // With no query set, the answer is false, so `IOSToggle` switches take no keyboard focus.
        return keyboardFocusQuery ? keyboardFocusQuery() : false;
    }

    //==============================================================================
    juce::Colour LookAndFeel::dimmed (juce::Colour c)
    {
        // Drops saturation to 0 and scales brightness by 0.375, keeping hue and alpha. Example:
        // brightness 0.8 becomes a grey of 0.3.
        return juce::Colour (c.getHue(), 0.0f, c.getBrightness() * 0.375f, c.getFloatAlpha());
    }

    juce::Colour LookAndFeel::dimmedWhenDisabled (juce::Colour c, const juce::Component& component)
    {
        return component.isEnabled() ? c : dimmed (c);
    }

    LookAndFeel* getToolkitLookAndFeel (const juce::Component& component)
    {
        // Null when the component uses any other look and feel.
        return dynamic_cast<LookAndFeel*> (&component.getLookAndFeel());
    }

    void updateDisabledAlpha (juce::Component& component)
    {
        // Enabled components get full opacity. Disabled ones get the toolkit look and feel's
        // `disabledAlpha`, or 0.5 under any other look and feel.
        if (component.isEnabled())
            component.setAlpha (1.0f);
        else if (auto* lf = getToolkitLookAndFeel (component))
            component.setAlpha (lf->disabledAlpha);
        else
            component.setAlpha (0.5f);
    }
}
