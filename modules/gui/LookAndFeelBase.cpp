/*
 * Resolves fonts by weight for the program's look and feels: both getFont overloads funnel into
 * getFontForWeight, which keeps one font per weight and hands it out at the requested height. The
 * free getFont functions use a component's look and feel when it derives from LookAndFeelBase and
 * otherwise build a plain framework font of that height.
 */
#include "LookAndFeelBase.h"

namespace Tamsor
{
    juce::Font LookAndFeelBase::getFont (int weight, float height)
    {
        return getFontForWeight (weight, height);
    }

    juce::Font LookAndFeelBase::getFont (float height)
    {
        return getFontForWeight (400, height);
    }

    juce::Font LookAndFeelBase::getFontForWeight (int weight, float height)
    {
        if (auto it = fontCache.find (weight); it != fontCache.end())
            return it->second.withHeight (height);

        // A weight asked for the first time is stored as the default 14-unit plain font; the
        // stored height does not matter, because every later call resizes it with withHeight.
        auto font = juce::Font (juce::FontOptions (14.0f, juce::Font::plain)).withHeight (height);
        fontCache.emplace (weight, font);
        return font;
    }

    juce::Font getFont (juce::Component& component, int weight, float height)
    {
        // dynamic_cast fails for look and feels that are not LookAndFeelBase, which then fall
        // through to a default font.
        if (auto* lf = dynamic_cast<LookAndFeelBase*> (&component.getLookAndFeel()))
            return lf->getFont (weight, height);
        return juce::Font (juce::FontOptions (height));
    }

    juce::Font getFont (juce::Component& component, float height)
    {
        if (auto* lf = dynamic_cast<LookAndFeelBase*> (&component.getLookAndFeel()))
            return lf->getFont (height);
        return juce::Font (juce::FontOptions (height));
    }
}
