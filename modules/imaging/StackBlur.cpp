/*
 * Blurs an image in place with Stack Blur. Every row, then every column of the same bitmap, is run
 * through a sliding window of 2r + 1 pixels with triangular weights. applyStackBlur checks format
 * and size, clamps the radius and picks the channel count. blurImage looks up the multiplier and
 * shift for that radius and reuses one ring buffer for all lines. Four-byte pixels take a vector
 * path with one 32-bit lane per byte; three- and one-byte pixels take the scalar loop, and each
 * byte, alpha included, is blurred on its own.
 */
#include "StackBlur.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace gin
{
    namespace
    {
        // The published Stack Blur tables, indexed by the radius: (sum * mul) >> shr
        // stands in for the division by the weight sum (radius + 1)^2.
        constexpr std::uint16_t stackBlurMul[255] =
        {
            512, 512, 456, 512, 328, 456, 335, 512, 405, 328, 271, 456, 388, 335, 292, 512,
            454, 405, 364, 328, 298, 271, 496, 456, 420, 388, 360, 335, 312, 292, 273, 512,
            482, 454, 428, 405, 383, 364, 345, 328, 312, 298, 284, 271, 259, 496, 475, 456,
            437, 420, 404, 388, 374, 360, 347, 335, 323, 312, 302, 292, 282, 273, 265, 512,
            497, 482, 468, 454, 441, 428, 417, 405, 394, 383, 373, 364, 354, 345, 337, 328,
            320, 312, 305, 298, 291, 284, 278, 271, 265, 259, 507, 496, 485, 475, 465, 456,
            446, 437, 428, 420, 412, 404, 396, 388, 381, 374, 367, 360, 354, 347, 341, 335,
            329, 323, 318, 312, 307, 302, 297, 292, 287, 282, 278, 273, 269, 265, 261, 512,
            505, 497, 489, 482, 475, 468, 461, 454, 447, 441, 435, 428, 422, 417, 411, 405,
            399, 394, 389, 383, 378, 373, 368, 364, 359, 354, 350, 345, 341, 337, 332, 328,
            324, 320, 316, 312, 309, 305, 301, 298, 294, 291, 287, 284, 281, 278, 274, 271,
            268, 265, 262, 259, 257, 507, 501, 496, 491, 485, 480, 475, 470, 465, 460, 456,
            451, 446, 442, 437, 433, 428, 424, 420, 416, 412, 408, 404, 400, 396, 392, 388,
            385, 381, 377, 374, 370, 367, 363, 360, 357, 354, 350, 347, 344, 341, 338, 335,
            332, 329, 326, 323, 320, 318, 315, 312, 310, 307, 304, 302, 299, 297, 294, 292,
            289, 287, 285, 282, 280, 278, 275, 273, 271, 269, 267, 265, 263, 261, 259,
        };

        constexpr std::uint8_t stackBlurShr[255] =
        {
            9, 11, 12, 13, 13, 14, 14, 15, 15, 15, 15, 16, 16, 16, 16, 17,
            17, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 18, 18, 18, 19,
            19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 20, 20, 20,
            20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 21,
            21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
            21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22,
            22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22,
            22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 23,
            23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
            23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
            23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
            23, 23, 23, 23, 23, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24,
            24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24,
            24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24,
            24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24,
            24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24,
        };

        // These checks pin a few entries, so an edit that shifts either table against the other or
        // against the radius index fails to compile.
        static_assert (stackBlurMul[2] == 456 && stackBlurShr[2] == 12);
        static_assert (stackBlurMul[30] == 273 && stackBlurShr[30] == 18);
        static_assert (stackBlurMul[254] == 259 && stackBlurShr[254] == 24);

        // Largest radius accepted; it also sizes the ring buffers at 2 * 254 + 1 = 509 pixels.
        constexpr std::uint32_t maxRadius = 254;

        /** Blurs one row or column in place. first points at the line's first
            pixel, step is the distance in bytes from one pixel to the next. */
        template <int numChannels>
        void blurLine (std::uint8_t* first, int step, int n, std::uint32_t r,
                       std::uint32_t mul, std::uint32_t shr, std::uint8_t* stack) noexcept
        {
            // div is the window length. For r = 2 the window holds 5 pixels with weights 1, 2, 3,
            // 2, 1, which add up to (r + 1)^2 = 9.
            const std::uint32_t div = 2 * r + 1;
            const int m = n - 1;
            const auto pixel = [first, step] (int i) { return first + (std::ptrdiff_t) i * step; };

            // sum is the weighted window total, sumOut the plain total of the centre and the
            // pixels behind it, and sumIn the total of the pixels ahead. Each step takes sumOut
            // from sum and later adds sumIn, which lowers every weight behind the centre by one
            // and raises every weight ahead by one.
            std::uint32_t sum[numChannels] = {}, sumIn[numChannels] = {}, sumOut[numChannels] = {};

            const std::uint8_t* p0 = pixel (0);

            // Before the line starts, the first pixel is repeated: slots 0..r hold it with weights
            // 1..r + 1, and slot r is the centre.
            for (std::uint32_t i = 0; i <= r; ++i)
            {
                for (int c = 0; c < numChannels; ++c)
                {
                    stack[i * numChannels + c] = p0[c];
                    sum[c] += p0[c] * (i + 1);
                    sumOut[c] += p0[c];
                }
            }

            for (std::uint32_t i = 1; i <= r; ++i)
            {
                // Pixels ahead fill slots r + 1..2r with weights r..1. Indices past the end are
                // clamped to the last pixel, so a line shorter than the radius still reads only
                // its own pixels.
                const std::uint8_t* q = pixel (std::min ((int) i, m));

                for (int c = 0; c < numChannels; ++c)
                {
                    stack[(i + r) * numChannels + c] = q[c];
                    sum[c] += q[c] * (r + 1 - i);
                    sumIn[c] += q[c];
                }
            }

            // sp is the centre's slot and xp the index of the newest pixel in the window.
            std::uint32_t sp = r;
            int xp = std::min ((int) r, m);

            for (int x = 0; x < n; ++x)
            {
                std::uint8_t* out = pixel (x);

                for (int c = 0; c < numChannels; ++c)
                {
                    // Output is written before the window moves. Writing at x in place is sound
                    // because every pixel still to be read lies at xp, ahead of x, until the last
                    // step, whose update is never output.
                    out[c] = (std::uint8_t) ((sum[c] * mul) >> shr);
                    sum[c] -= sumOut[c];
                }

                // start is the slot r behind the centre, which holds the oldest pixel, and the
                // entering pixel replaces it. At the first step sp = r, so start = 2r + 1 wraps to
                // 0.
                std::uint32_t start = sp + div - r;
                if (start >= div)
                    start -= div;

                std::uint8_t* slot = stack + start * numChannels;

                // Past the end of the line the last pixel keeps entering, which repeats the edge.
                if (xp < m)
                    ++xp;

                const std::uint8_t* in = pixel (xp);

                for (int c = 0; c < numChannels; ++c)
                {
                    sumOut[c] -= slot[c];
                    slot[c] = in[c];
                    sumIn[c] += in[c];
                    sum[c] += sumIn[c];
                }

                // The centre moves on one slot, and the pixel now at sp leaves the group ahead and
                // joins sumOut.
                if (++sp == div)
                    sp = 0;

                const std::uint8_t* next = stack + sp * numChannels;

                for (int c = 0; c < numChannels; ++c)
                {
                    sumOut[c] += next[c];
                    sumIn[c] -= next[c];
                }
            }
        }

        // Four channels at once: one lane per byte of an ARGB pixel.
        using Lanes = std::uint32_t __attribute__ ((vector_size (16)));
        using PixelBytes = std::uint8_t __attribute__ ((vector_size (4)));

        inline Lanes loadPixel (const std::uint8_t* p) noexcept
        {
            PixelBytes bytes;
            std::memcpy (&bytes, p, 4);
            return __builtin_convertvector (bytes, Lanes);
        }

        inline void storePixel (std::uint8_t* p, Lanes v) noexcept
        {
            const auto bytes = __builtin_convertvector (v, PixelBytes);
            std::memcpy (p, &bytes, 4);
        }

        /** The same procedure as blurLine for four-byte pixels, with the ring
            buffer holding each pixel already widened to four lanes. */
        void blurLineFourChannels (std::uint8_t* first, int step, int n, std::uint32_t r,
                                   std::uint32_t mul, std::uint32_t shr, Lanes* stack) noexcept
        {
            const std::uint32_t div = 2 * r + 1;
            const int m = n - 1;
            const auto pixel = [first, step] (int i) { return first + (std::ptrdiff_t) i * step; };

            Lanes sum {}, sumIn {}, sumOut {};

            // Same setup as blurLine, with whole pixels added lane by lane; the 32-bit lanes hold
            // sums that a byte could not.
            const Lanes p0 = loadPixel (pixel (0));

            for (std::uint32_t i = 0; i <= r; ++i)
            {
                stack[i] = p0;
                sum += p0 * (i + 1);
                sumOut += p0;
            }

            for (std::uint32_t i = 1; i <= r; ++i)
            {
                const Lanes q = loadPixel (pixel (std::min ((int) i, m)));
                stack[i + r] = q;
                sum += q * (r + 1 - i);
                sumIn += q;
            }

            std::uint32_t sp = r;
            // start and in are advanced step by step rather than recomputed; start begins at 0, as
            // in blurLine.
            std::uint32_t start = (sp + div - r) % div;
            int xp = std::min ((int) r, m);
            const std::uint8_t* in = pixel (xp);

            for (int x = 0; x < n; ++x)
            {
                // One vector multiply and shift produces all four output bytes.
                storePixel (pixel (x), (sum * mul) >> shr);
                sum -= sumOut;

                // in moves by step together with xp and stops at the last pixel.
                if (xp < m)
                {
                    ++xp;
                    in += step;
                }

                const Lanes entering = loadPixel (in);
                sumOut -= stack[start];
                stack[start] = entering;
                sumIn += entering;
                sum += sumIn;

                if (++sp == div)
                    sp = 0;
                if (++start == div)
                    start = 0;

                sumOut += stack[sp];
                sumIn -= stack[sp];
            }
        }

        template <int numChannels>
        void blurImage (juce::Image::BitmapData& data, std::uint32_t r) noexcept
        {
            const std::uint32_t mul = stackBlurMul[r];
            const std::uint32_t shr = stackBlurShr[r];

            if constexpr (numChannels == 4)
            {
                // One ring buffer on the stack, sized for the largest radius, serves every line;
                // each line refills its first 2r + 1 slots before use.
                Lanes stack[2 * maxRadius + 1];

                // Rows come first, stepping by pixelStride. Columns follow, each starting at its
                // top pixel and stepping by lineStride, so the column pass reads the row-blurred
                // values.
                for (int y = 0; y < data.height; ++y)
                    blurLineFourChannels (data.getLinePointer (y), data.pixelStride, data.width, r, mul, shr, stack);

                for (int x = 0; x < data.width; ++x)
                    blurLineFourChannels (data.getPixelPointer (x, 0), data.lineStride, data.height, r, mul, shr, stack);
            }
            else
            {
                std::uint8_t stack[(2 * maxRadius + 1) * numChannels];

                for (int y = 0; y < data.height; ++y)
                    blurLine<numChannels> (data.getLinePointer (y), data.pixelStride, data.width, r, mul, shr, stack);

                for (int x = 0; x < data.width; ++x)
                    blurLine<numChannels> (data.getPixelPointer (x, 0), data.lineStride, data.height, r, mul, shr, stack);
            }
        }
    }

    void applyStackBlur (juce::Image& img, unsigned int radius)
    {
        const auto format = img.getFormat();

        if (format != juce::Image::ARGB && format != juce::Image::RGB && format != juce::Image::SingleChannel)
            return;

        if (img.getWidth() <= 0 || img.getHeight() <= 0)
            return;

        // Radii 0 to 2 all become 2 and anything above 254 becomes 254, so r always indexes within
        // the 255-entry tables.
        const std::uint32_t r = radius < 3 ? 2 : std::min ((std::uint32_t) radius, maxRadius);

        juce::Image::BitmapData data (img, juce::Image::BitmapData::readWrite);

        switch (format)
        {
            case juce::Image::ARGB:          blurImage<4> (data, r); break;
            case juce::Image::RGB:           blurImage<3> (data, r); break;
            case juce::Image::SingleChannel: blurImage<1> (data, r); break;
            case juce::Image::UnknownFormat:
            default: break;
        }
    }
}
