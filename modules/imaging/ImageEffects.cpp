/*
 * Changes an image's colours in place: greyscale, contrast about the mid value, and brightness
 * with contrast through a lookup table. Each templated worker returns at once on an empty image,
 * opens one read-write BitmapData and hands rows to multiThreadedFor, so each row is written by
 * one job only. The plain overloads choose the PixelARGB or PixelRGB form through
 * dispatchOnFormat. Stepping by pixelStride lets one loop serve three- and four-byte pixels, and
 * only the colour bytes are written.
 */
#include "ImageEffects.h"
#include "PixelAccess.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace gin
{
    using namespace detail;

    //==============================================================================
    template <class PixelType>
    void applyGreyScale (juce::Image& img, juce::ThreadPool* pool)
    {
        const int w = img.getWidth();
        const int h = img.getHeight();
        if (w <= 0 || h <= 0)
            return;

        juce::Image::BitmapData data (img, juce::Image::BitmapData::readWrite);

        multiThreadedFor<int> (0, h, 1, poolForSize (w, h, pool), [&data, w] (int y)
        {
            auto* p = data.getLinePointer (y);

            for (int x = 0; x < w; ++x, p += data.pixelStride)
            {
                // Each channel is weighted and rounded on its own, then the three are summed and
                // capped again at 255; for white this gives 77 + 150 + 28 = 255.
                const auto term = [] (int v, double weight)
                {
                    return (int) (juce::uint8) std::min (255.0, v * weight + 0.5);
                };

                const int grey = std::min (255, term (p[redByte], 0.30)
                                                  + term (p[greenByte], 0.59)
                                                  + term (p[blueByte], 0.11));

                p[blueByte] = p[greenByte] = p[redByte] = (juce::uint8) grey;
            }
        });
    }

    void applyGreyScale (juce::Image& img, juce::ThreadPool* pool)
    {
        dispatchOnFormat (img, [&] (auto pixel) { applyGreyScale<decltype (pixel)> (img, pool); });
    }

    //==============================================================================
    template <class PixelType>
    void applyContrast (juce::Image& img, float contrast, juce::ThreadPool* pool)
    {
        const int w = img.getWidth();
        const int h = img.getHeight();
        if (w <= 0 || h <= 0)
            return;

        const float base = contrast * 0.01f + 1.0f;
        const float factor = base * base;
        const double scale = (double) factor * 255.0;

        juce::Image::BitmapData data (img, juce::Image::BitmapData::readWrite);

        multiThreadedFor<int> (0, h, 1, poolForSize (w, h, pool), [&data, w, scale] (int y)
        {
            const auto adjust = [scale] (juce::uint8 v) -> juce::uint8
            {
                // Maps v to about 0..1, centres it on zero, scales it and recentres it on 127.5.
                // With contrast 100 (scale 1020) and v = 128 this is about 0.00196 * 1020 + 127.5
                // = 129.5, stored as 129 because the cast truncates.
                const double t = (v * 0.00392156862745098 - 0.5) * scale + 127.5;

                if (! (t >= 0.0)) // below zero, or not a number
                    return 0;
                if (t > 255.0)
                    return 255;
                return (juce::uint8) (int) t;
            };

            auto* p = data.getLinePointer (y);

            for (int x = 0; x < w; ++x, p += data.pixelStride)
            {
                p[redByte]   = adjust (p[redByte]);
                p[greenByte] = adjust (p[greenByte]);
                p[blueByte]  = adjust (p[blueByte]);
            }
        });
    }

    void applyContrast (juce::Image& img, float contrast, juce::ThreadPool* pool)
    {
        dispatchOnFormat (img, [&] (auto pixel) { applyContrast<decltype (pixel)> (img, contrast, pool); });
    }

    //==============================================================================
    template <class PixelType>
    void applyBrightnessContrast (juce::Image& img, float brightness, float contrast, juce::ThreadPool* pool)
    {
        const int w = img.getWidth();
        const int h = img.getHeight();
        if (w <= 0 || h <= 0)
            return;

        // multiply / divide is the contrast gain: below zero it shrinks to (contrast + 100) / 100,
        // above zero it grows to 100 / (100 - contrast), and at exactly 0 both stay 1.
        double multiply = 1.0, divide = 1.0;

        if (contrast < 0.0f)
        {
            multiply = (double) (contrast + 100.0f);
            divide = 100.0;
        }
        else if (contrast > 0.0f)
        {
            multiply = 100.0;
            divide = (double) (100.0f - contrast);
        }

        // One 256-entry row per intensity, indexed intensity * 256 + channel value; in threshold
        // mode only the first 256 entries are filled and read.
        std::vector<juce::uint8> table ((size_t) 65536);

        // Contrast of exactly 100 leaves divide at 0. Each intensity then maps to black or white,
        // and it maps to white once intensity plus brightness reaches 128.
        if (divide == 0.0)
        {
            for (int i = 0; i < 256; ++i)
                table[(size_t) i] = ((float) i + brightness >= 128.0f) ? 255 : 0;
        }
        else
        {
            for (int i = 0; i < 256; ++i)
            {
                int shift;

                // With negative contrast the gain scales the intensity's distance from 127, and
                // shift is how far that moves the pixel. With contrast -50, brightness 0 and
                // intensity 227: 100 * 0.5 + 127 - 227 = -50, so every channel of that pixel drops
                // by 50.
                if (divide == 100.0)
                {
                    shift = (int) ((i - 127) * (multiply * 0.01) + (((double) brightness + 127.0) - i));
                }
                else
                {
                    // With zero contrast, multiply = divide = 1 and shift = (int) brightness, a
                    // plain offset. With contrast 50 (gain 2), brightness 0 and intensity 227: 100
                    // * 2 + 127 - 227 = 100.
                    const float x = (float) i + (brightness - 127.0f);
                    shift = (int) ((double) x * multiply * (1.0 / divide) + (127 - i));
                }

                // The shift depends only on intensity and is added to each channel alike, so the
                // differences between a pixel's channels survive until the clamp to 0..255.
                for (int col = 0; col < 256; ++col)
                    table[(size_t) (i * 256 + col)] = (juce::uint8) std::clamp (col + shift, 0, 255);
            }
        }

        const bool threshold = divide == 0.0;
        const juce::uint8* lookup = table.data();

        juce::Image::BitmapData data (img, juce::Image::BitmapData::readWrite);

        // data is held by reference and lookup points into table. Both stay valid because
        // multiThreadedFor returns only after every row is done, and the table is only read inside
        // the rows.
        multiThreadedFor<int> (0, h, 1, poolForSize (w, h, pool), [&data, w, threshold, lookup] (int y)
        {
            auto* p = data.getLinePointer (y);

            for (int x = 0; x < w; ++x, p += data.pixelStride)
            {
                const int r = p[redByte], g = p[greenByte], b = p[blueByte];
                // The weights add up to 65536, so intensity lies in 0..255 (255 * 65536 >> 16 =
                // 255) and every table index stays below 65536.
                const int intensity = (r * 19595 + g * 38470 + b * 7471) >> 16;

                if (threshold)
                {
                    p[redByte] = p[greenByte] = p[blueByte] = lookup[intensity];
                }
                else
                {
                    const auto* row = lookup + intensity * 256;
                    p[redByte]   = row[r];
                    p[greenByte] = row[g];
                    p[blueByte]  = row[b];
                }
            }
        });
    }

    void applyBrightnessContrast (juce::Image& img, float brightness, float contrast, juce::ThreadPool* pool)
    {
        dispatchOnFormat (img, [&] (auto pixel)
        {
            applyBrightnessContrast<decltype (pixel)> (img, brightness, contrast, pool);
        });
    }

    //==============================================================================
    template void applyGreyScale<juce::PixelARGB> (juce::Image&, juce::ThreadPool*);
    template void applyGreyScale<juce::PixelRGB> (juce::Image&, juce::ThreadPool*);
    template void applyContrast<juce::PixelARGB> (juce::Image&, float, juce::ThreadPool*);
    template void applyContrast<juce::PixelRGB> (juce::Image&, float, juce::ThreadPool*);
    template void applyBrightnessContrast<juce::PixelARGB> (juce::Image&, float, float, juce::ThreadPool*);
    template void applyBrightnessContrast<juce::PixelRGB> (juce::Image&, float, float, juce::ThreadPool*);
}
