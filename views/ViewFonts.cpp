/*
 * Builds a plain font of the given height; component and weight go unused.
 */
#include "ViewFonts.h"

juce::Font viewFont (juce::Component& component, int weight, float height)
{
    juce::ignoreUnused (component, weight);
    return juce::Font (juce::FontOptions (height));
}
