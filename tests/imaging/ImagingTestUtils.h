/*
 * Helpers that read and write the raw stored bytes of juce images through Image::BitmapData, so
 * tests compare exact bytes rather than Colour values. Each helper holds its BitmapData only for
 * the length of one call. The writers lock write-only and the readers read-only. Lengths follow
 * the image's pixelStride, so the same Bytes values work for RGB, ARGB and single-channel images.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace imagingtest
{
    /** Raw bytes of one pixel as stored: blue, green, red[, alpha]. */
    using Bytes = std::vector<std::uint8_t>;

    inline Bytes pixelBytes (const juce::Image& img, int x, int y)
    {
        const juce::Image::BitmapData data (img, juce::Image::BitmapData::readOnly);
        const auto* p = data.getPixelPointer (x, y);
        /* This copies pixelStride bytes: four for ARGB, three for RGB and one for single-channel
           images. x and y must lie inside the image. */
        return Bytes (p, p + data.pixelStride);
    }

    inline void setPixelBytes (juce::Image& img, int x, int y, const Bytes& bytes)
    {
        juce::Image::BitmapData data (img, juce::Image::BitmapData::writeOnly);
        auto* p = data.getPixelPointer (x, y);
        /* Bytes beyond the stride are ignored, so a four-byte vector writes only three bytes into
           an RGB pixel. A shorter vector leaves the remaining bytes as they were. */
        for (size_t i = 0; i < bytes.size() && (int) i < data.pixelStride; ++i)
            p[i] = bytes[i];
    }

    /** Every pixel byte of the image, row by row, without any row padding. */
    inline Bytes allPixelBytes (const juce::Image& img)
    {
        Bytes out;
        const juce::Image::BitmapData data (img, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < data.height; ++y)
        {
            const auto* p = data.getLinePointer (y);
            /* Copying width × pixelStride bytes per line skips any lineStride padding. Two images
               of equal size and format therefore compare byte for byte. */
            out.insert (out.end(), p, p + data.width * data.pixelStride);
        }
        return out;
    }

    /** Fills every pixel byte with random values. */
    inline void fillRandom (juce::Image& img, std::mt19937& rng)
    {
        juce::Image::BitmapData data (img, juce::Image::BitmapData::writeOnly);
        std::uniform_int_distribution<int> byte (0, 255);
        for (int y = 0; y < data.height; ++y)
        {
            auto* p = data.getLinePointer (y);
            /* On an ARGB image this randomises alpha as well as colour. */
            for (int i = 0; i < data.width * data.pixelStride; ++i)
                p[i] = (std::uint8_t) byte (rng);
        }
    }

    inline juce::Image softwareImage (juce::Image::PixelFormat format, int w, int h)
    {
        /* The pixels start as all-zero bytes, in a software image rather than the platform's
           default image type. */
        return juce::Image (format, w, h, true, juce::SoftwareImageType());
    }
}
