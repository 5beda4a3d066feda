#include "ArtworkLayers.h"

#include <algorithm>

void ArtworkLayers::draw (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, float opacity)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! image.isValid() || opacity <= 0.0f || area.isEmpty())
        return;

    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& layer = find (image, area, scale);

    // The layer already holds the resampled pixels: placed on whole device
    // pixels, it is blended without being resampled again.
    g.setOpacity (juce::jmin (1.0f, opacity));
    g.drawImageTransformed (layer.pixels, juce::AffineTransform::translation ((float) layer.origin.x, (float) layer.origin.y)
                                              .scaled (1.0f / scale));
}

const ArtworkLayers::Layer& ArtworkLayers::find (const juce::Image& image, juce::Rectangle<float> area, float scale)
{
    ++uses;
    for (auto& layer : layers)
    {
        if (layer.source == image && layer.area == area && juce::exactlyEqual (layer.scale, scale))
        {
            layer.lastUse = uses;
            return layer;
        }
    }

    // Layers of an image that is no longer any product's (its artwork was
    // loaded again) are never asked for again; they go first.
    if (layers.size() >= maxLayers)
    {
        const auto oldest = std::min_element (layers.begin(), layers.end(), [] (const Layer& a, const Layer& b)
        {
            const bool aStale = a.source.getReferenceCount() <= 1, bStale = b.source.getReferenceCount() <= 1;
            return aStale != bStale ? aStale : a.lastUse < b.lastUse;
        });
        layers.erase (oldest);
    }

    // The transform drawImage would use, followed by the context's scale.
    const auto toDevice = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                              .getTransformToFit (image.getBounds().toFloat(), area)
                              .scaled (scale);
    const auto bounds = image.getBounds().toFloat().transformedBy (toDevice).getSmallestIntegerContainer();

    Layer layer;
    layer.source = image;
    layer.area = area;
    layer.scale = scale;
    layer.origin = bounds.getPosition();
    layer.lastUse = uses;
    layer.pixels = juce::Image (juce::Image::ARGB, juce::jmax (1, bounds.getWidth()), juce::jmax (1, bounds.getHeight()), true,
                                juce::SoftwareImageType());
    {
        juce::Graphics lg (layer.pixels);
        lg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        lg.drawImageTransformed (image, toDevice.translated ((float) -bounds.getX(), (float) -bounds.getY()));
    }

    layers.push_back (std::move (layer));
    return layers.back();
}

void ArtworkLayers::clear()
{
    layers.clear();
}
