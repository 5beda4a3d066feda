#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

/** Artwork images as the cards of one content area draw them, resampled once.

    Drawing a product's artwork scaled into a card at high quality costs more
    than the rest of the card; a search or a scroll hands the card slots from
    product to product and repaints them. For each image drawn into an area,
    the pixels the scaled drawing lays down (in the device pixels of the
    context) are kept, so that painting it again, in any card of the area, only
    blends them. The most recently used layers are kept, up to a bound; the
    cache holds nothing from an image that has been replaced. Message thread
    only. */
class ArtworkLayers
{
public:
    static constexpr size_t maxLayers = 128;

    /** Paints image into area as g.drawImage (image, area, centred) at high
        resampling quality and the given opacity would. */
    void draw (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, float opacity);

    /** Lets every layer go (an area that is hidden keeps none). */
    void clear();

    size_t size() const noexcept   { return layers.size(); }

private:
    struct Layer
    {
        juce::Image source;
        juce::Rectangle<float> area;
        float scale = 1.0f;
        juce::Image pixels;
        juce::Point<int> origin;        // top left of pixels, in device pixels
        uint64_t lastUse = 0;
    };

    const Layer& find (const juce::Image& image, juce::Rectangle<float> area, float scale);

    std::vector<Layer> layers;
    uint64_t uses = 0;
};
