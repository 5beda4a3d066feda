/*
 * Checks gin::applyStackBlur against a slow reference that computes every output pixel directly.
 * It then pins down how the radius is clamped, that uniform images keep their values, that row
 * padding and the pixels around a clipped section are left alone, and that alpha is blurred like
 * the colour channels. Reference holds the pixels as 32-bit values and blurs rows and then columns
 * in place. referenceBlur turns that result back into bytes for a byte-for-byte comparison with
 * the real blur.
 */
#include "ImagingTestUtils.h"

#include <modules/imaging/StackBlur.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>

using namespace imagingtest;

namespace
{
    /** The blur written the direct way: each output is the triangular-weighted
        sum over [x - r, x + r] with the line's end pixels repeated, scaled by the
        published multiplier and shift; rows first, then columns. */
    struct Reference
    {
        int width, height, channels;
        std::vector<std::uint32_t> pixels; // width * height * channels

        // Channels equals the bitmap's pixel stride, so a pixel's bytes sit side by side and the
        // index is (y * width + x) * channels + c; in a 7-wide RGB image, (2, 1, 0) is element 27.
        std::uint32_t& at (int x, int y, int c) { return pixels[(size_t) ((y * width + x) * channels + c)]; }

        void blurLine (int n, const std::function<std::uint32_t& (int)>& p, std::uint32_t r, std::uint32_t mul, std::uint32_t shr)
        {
            // The line is copied first because p writes results back into the same storage, and
            // reading from it directly would feed already-blurred pixels into later sums.
            std::vector<std::uint32_t> in ((size_t) n);
            for (int i = 0; i < n; ++i)
                in[(size_t) i] = p (i);

            for (int x = 0; x < n; ++x)
            {
                // At r = 254 a line of 255s gives 65025 * 255 * 259 = 4,294,576,125 before the
                // shift, which is why the sum and product are kept in 64 bits.
                std::uint64_t sum = 0;
                // Weights run 1, 2, ..., r + 1, ..., 2, 1 and add up to (r + 1)^2. Taps past
                // either end are clamped to the first or last pixel, so a 1-pixel line sees its
                // only pixel at every tap.
                for (int d = -(int) r; d <= (int) r; ++d)
                    sum += (std::uint64_t) (r + 1 - (std::uint32_t) std::abs (d)) * in[(size_t) std::clamp (x + d, 0, n - 1)];
                // For r = 2 the weights sum to 9, so a run of 255s gives 2295 * 456 >> 12 = 255.
                p (x) = (std::uint32_t) ((sum * mul) >> shr);
            }
        }

        void blur (std::uint32_t r, std::uint32_t mul, std::uint32_t shr)
        {
            // The column pass reads the row pass's truncated results, so the order
            // rows-then-columns is part of what is compared.
            for (int y = 0; y < height; ++y)
                for (int c = 0; c < channels; ++c)
                    blurLine (width, [&] (int i) -> std::uint32_t& { return at (i, y, c); }, r, mul, shr);

            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c)
                    blurLine (height, [&] (int i) -> std::uint32_t& { return at (x, i, c); }, r, mul, shr);
        }
    };

    Bytes referenceBlur (const juce::Image& img, unsigned int radius)
    {
        // The table entries of the radii used here: r -> (multiplier, shift).
        const std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> table {
            { 2, { 456, 12 } }, { 3, { 512, 13 } }, { 10, { 271, 15 } }, { 254, { 259, 24 } } };

        // Radii 0 and 1 are treated as 2 and anything above 254 as 254. table.at throws for a
        // radius missing from the table, so only the listed radii can be used with this reference.
        const std::uint32_t r = radius < 3 ? 2 : std::min (radius, 254u);
        const auto [mul, shr] = table.at (r);

        const juce::Image::BitmapData data (img, juce::Image::BitmapData::readOnly);
        Reference ref { data.width, data.height, data.pixelStride, {} };
        for (auto b : allPixelBytes (img))
            ref.pixels.push_back (b);

        ref.blur (r, mul, shr);

        Bytes out;
        for (auto v : ref.pixels)
        {
            // A value above 255 would mean the scaling overshoots; checking before the narrowing
            // cast keeps that from wrapping silently.
            EXPECT_LE (v, 255u);
            out.push_back ((std::uint8_t) v);
        }
        return out;
    }
}

TEST (StackBlur, MatchesTheDirectTriangularBlur)
{
    std::mt19937 rng (1234);
    const juce::Image::PixelFormat formats[] = { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel };
    // A size of 1 in either direction makes every tap of that pass land on the same clamped pixel.
    const std::pair<int, int> sizes[] = { { 7, 5 }, { 1, 9 }, { 13, 1 }, { 31, 17 }, { 1, 1 } };
    // 0, 1 and 1000 exercise the clamping; each of the others hits a table entry.
    const unsigned int radii[] = { 0, 1, 2, 3, 10, 254, 1000 };

    for (auto format : formats)
    {
        for (auto [w, h] : sizes)
        {
            auto source = softwareImage (format, w, h);
            fillRandom (source, rng);

            for (auto radius : radii)
            {
                // Each radius blurs a fresh copy, while the reference reads the untouched source.
                auto img = source.createCopy();
                gin::applyStackBlur (img, radius);
                ASSERT_EQ (referenceBlur (source, radius), allPixelBytes (img))
                    << "format " << (int) format << ", " << w << " x " << h << ", radius " << radius;
            }
        }
    }
}

TEST (StackBlur, RadiusIsClamped)
{
    std::mt19937 rng (99);
    auto source = softwareImage (juce::Image::ARGB, 40, 30);
    fillRandom (source, rng);

    const auto blurred = [&] (unsigned int radius)
    {
        auto img = source.createCopy();
        gin::applyStackBlur (img, radius);
        return allPixelBytes (img);
    };

    // This relies on 2 and 3 giving different output on this random image.
    EXPECT_EQ (blurred (2), blurred (0));
    EXPECT_EQ (blurred (2), blurred (1));
    EXPECT_NE (blurred (2), blurred (3));

    const auto largest = blurred (254);
    EXPECT_EQ (largest, blurred (255));
    EXPECT_EQ (largest, blurred (1000));
    // The largest unsigned value and half of it must give the same bytes as 254.
    EXPECT_EQ (largest, blurred ((unsigned int) -1));
    EXPECT_EQ (largest, blurred (UINT_MAX / 2));
}

TEST (StackBlur, UniformImagesStayUnchanged)
{
    std::mt19937 rng (5);
    std::uniform_int_distribution<int> byte (0, 255);

    for (auto format : { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel })
    {
        for (unsigned int radius : { 2u, 7u, 60u, 254u })
        {
            for (int colour = 0; colour < 3; ++colour)
            {
                Bytes pixel { (std::uint8_t) byte (rng), (std::uint8_t) byte (rng), (std::uint8_t) byte (rng), (std::uint8_t) byte (rng) };
                // The first of the three pixels is all 255s, the value at which a multiplier that
                // scales slightly too high or too low would show first.
                if (colour == 0) pixel = { 255, 255, 255, 255 };

                auto img = softwareImage (format, 23, 19);
                for (int y = 0; y < 19; ++y)
                    for (int x = 0; x < 23; ++x)
                        setPixelBytes (img, x, y, pixel);

                const auto before = allPixelBytes (img);
                gin::applyStackBlur (img, radius);
                ASSERT_EQ (before, allPixelBytes (img)) << "format " << (int) format << " radius " << radius;
            }
        }
    }
}

TEST (StackBlur, BytesOutsideTheImageAreUntouched)
{
    std::mt19937 rng (11);

    // Padding at the end of each row: an RGB row of 5 pixels is 15 bytes in a 16-byte stride.
    {
        auto img = softwareImage (juce::Image::RGB, 5, 6);
        fillRandom (img, rng);
        {
            juce::Image::BitmapData data (img, juce::Image::BitmapData::readWrite);
            // Byte 15 is padding only if the stride exceeds 15 bytes; otherwise it would be the
            // next row's first pixel, so the check stops here.
            ASSERT_GT (data.lineStride, data.width * data.pixelStride);
            for (int y = 0; y < data.height; ++y)
                data.getLinePointer (y)[15] = 0xA5;
        }

        gin::applyStackBlur (img, 3);

        const juce::Image::BitmapData data (img, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < data.height; ++y)
            EXPECT_EQ (0xA5, data.getLinePointer (y)[15]) << "row " << y;
    }

    // A section of a larger image: the rest of the larger image stays as it was.
    {
        auto whole = softwareImage (juce::Image::ARGB, 40, 30);
        fillRandom (whole, rng);
        const auto before = whole.createCopy();

        // The section covers x 10 to 21 and y 5 to 13 of the whole image and shares its pixels.
        auto section = whole.getClippedImage ({ 10, 5, 12, 9 });
        gin::applyStackBlur (section, 20);

        int changedInside = 0;
        for (int y = 0; y < 30; ++y)
        {
            for (int x = 0; x < 40; ++x)
            {
                const bool inside = x >= 10 && x < 22 && y >= 5 && y < 14;
                if (! inside)
                {
                    ASSERT_EQ (pixelBytes (before, x, y), pixelBytes (whole, x, y)) << x << ", " << y;
                }
                else if (pixelBytes (before, x, y) != pixelBytes (whole, x, y))
                    ++changedInside;
            }
        }
        // Without a changed pixel inside, the check on the outside would also pass if nothing had
        // been blurred.
        EXPECT_GT (changedInside, 0);
    }
}

TEST (StackBlur, AlphaIsBlurredLikeTheColours)
{
    auto img = softwareImage (juce::Image::ARGB, 20, 1);
    // The left ten pixels stay as created and the right ten become opaque white. With radius 4,
    // pixel 0 only reaches pixels 0 to 4 and pixel 19 only 15 to 19, while pixel 10 spans both
    // halves.
    for (int x = 10; x < 20; ++x)
        setPixelBytes (img, x, 0, { 255, 255, 255, 255 });

    gin::applyStackBlur (img, 4);

    EXPECT_EQ (0, pixelBytes (img, 0, 0)[3]);
    const int edge = pixelBytes (img, 10, 0)[3];
    EXPECT_GT (edge, 0);
    EXPECT_LT (edge, 255);
    EXPECT_EQ (255, pixelBytes (img, 19, 0)[3]);

    // A default-constructed image is invalid, and the call must return without making it valid.
    juce::Image null;
    gin::applyStackBlur (null, 10); // nothing to do, nothing to crash
    EXPECT_FALSE (null.isValid());
}
