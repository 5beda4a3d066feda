/*
 * Blends one colour into every pixel: a template walks each row, runs the mode's channel function
 * on colour and pixel channels, then mixes the result back by the colour's and pixel's alpha. It
 * is instantiated for ARGB and RGB pixels and every channel function. A constexpr table per pixel
 * type maps a BlendMode value to its instance, and the public applyBlend picks one after a range
 * check and a format dispatch.
 */
#include "BlendModes.h"
#include "PixelAccess.h"

#include <array>
#include <bit>
#include <cstdint>

namespace gin
{
    using namespace detail;

    namespace
    {
        // The single-precision value nearest 1/255.
        const float k = std::bit_cast<float> (std::uint32_t { 0x3B808081u });
    }

    // For b below 128, m is a rounded down to even plus 128 and the result is about b × m / 255: a
    // = 100, b = 64 gives m = 228 and 57.22, truncated to 57.
    int blend::softLight (int a, int b)
    {
        if (b < 128)
        {
            const int m = 2 * ((a >> 1) + 64);
            // Each float step stays separate; reordering the multiplications can change a
            // truncated result by one.
            const float scaled = (float) b * k;
            const float f = scaled * (float) m;
            return (int) f;
        }

        // From 128 up the result is 255 minus about (255 − b) × (382 − a rounded down to even) /
        // 255: a = 100, b = 200 gives 255 − 60.82, truncated to 194; b = 255 gives 255.
        const float scaled = (float) (255 - b) * -k;
        const float product = scaled * (float) (382 - (a >> 1) * 2);
        const float f = product + 255.0f;
        return (int) f;
    }

    //==============================================================================
    template <class PixelType, ChannelBlendFunction F>
    void applyBlend (juce::Image& img, juce::Colour colour, juce::ThreadPool* pool)
    {
        const int w = img.getWidth();
        const int h = img.getHeight();
        // An empty image returns before any BitmapData is created.
        if (w <= 0 || h <= 0)
            return;

        const int ca8 = colour.getAlpha();
        const int cr = colour.getRed();
        const int cg = colour.getGreen();
        const int cb = colour.getBlue();

        // The one bitmap is shared by every row task, and each task writes only its own line.
        juce::Image::BitmapData data (img, juce::Image::BitmapData::readWrite);

        multiThreadedFor<int> (0, h, 1, poolForSize (w, h, pool), [&data, w, ca8, cr, cg, cb] (int y)
        {
            // ca is the colour's alpha from 0 to 1, the weight of the blended result.
            const float ca = (float) ca8 * k;
            auto* p = data.getLinePointer (y);

            for (int x = 0; x < w; ++x, p += data.pixelStride)
            {
                const int alpha = alphaOf<PixelType> (p);
                const int vr = p[redByte], vg = p[greenByte], vb = p[blueByte];
                // The colour's channel goes first and the pixel's second, the order the blend
                // functions expect.
                const int fr = F (cr, vr), fg = F (cg, vg), fb = F (cb, vb);

                if (alpha == 255)
                {
                    // An opaque pixel moves from v toward f by ca: f = 200, v = 100 and colour
                    // alpha 128 give 100 + 100 × 0.502 = 150.2, stored as 150; alpha 255 stores f
                    // and alpha 0 keeps v.
                    const auto mix = [ca] (int f, int v)
                    {
                        const float diff = (float) (f - v);
                        const float weighted = diff * ca;
                        const float result = weighted + (float) v;
                        return (juce::uint8) (int) result;
                    };

                    p[blueByte]  = mix (fb, vb);
                    p[greenByte] = mix (fg, vg);
                    p[redByte]   = mix (fr, vr);
                }
                else
                {
                    // A translucent pixel gets (v × l + f × ca) / s, with l the pixel's share left
                    // visible under the colour and s the combined coverage: pixel and colour alpha
                    // 128, v = 100 and f = 200 give l ≈ 0.25, s ≈ 0.752 and 166.75, stored as 166.
                    const float da = (float) alpha * k;
                    const float l = (1.0f - ca) * da;
                    const float s = l + ca;

                    // s is zero when both pixel and colour are fully transparent; the channels are
                    // then zeroed instead of dividing by zero.
                    if (s == 0.0f)
                    {
                        p[blueByte] = p[greenByte] = p[redByte] = 0;
                        continue;
                    }

                    // One reciprocal per pixel serves all three channels.
                    const float reciprocal = 1.0f / s;

                    const auto mix = [ca, l, reciprocal] (int f, int v)
                    {
                        const float pixelPart = (float) v * l;
                        const float colourPart = (float) f * ca;
                        const float sum = pixelPart + colourPart;
                        const float result = sum * reciprocal;
                        return (juce::uint8) (int) result;
                    };

                    p[blueByte]  = mix (fb, vb);
                    p[greenByte] = mix (fg, vg);
                    p[redByte]   = mix (fr, vr);
                }
            }
        });
    }

    //==============================================================================
    #define GIN_BLEND_INSTANCES(PixelType) \
        template void applyBlend<PixelType, channelBlendNormal> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendLighten> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendDarken> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendMultiply> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendAverage> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendAdd> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendSubtract> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendDifference> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendNegation> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendScreen> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendExclusion> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendOverlay> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendSoftLight> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendHardLight> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendColorDodge> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendColorBurn> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendLinearDodge> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendLinearBurn> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendLinearLight> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendVividLight> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendPinLight> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendHardMix> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendReflect> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendGlow> (juce::Image&, juce::Colour, juce::ThreadPool*); \
        template void applyBlend<PixelType, channelBlendPhoenix> (juce::Image&, juce::Colour, juce::ThreadPool*);

    // Explicit instantiations let other files link to the header's template for both pixel types
    // and all 25 channel functions.
    GIN_BLEND_INSTANCES (juce::PixelARGB)
    GIN_BLEND_INSTANCES (juce::PixelRGB)
    #undef GIN_BLEND_INSTANCES

    namespace
    {
        template <class PixelType>
        using BlendInstance = void (*) (juce::Image&, juce::Colour, juce::ThreadPool*);

        // Indexed by the BlendMode value, so entries must stay in the enum's order; an entry left
        // out at the end would be a null pointer.
        template <class PixelType>
        constexpr std::array<BlendInstance<PixelType>, numBlendModes> blendInstances
        {
            &applyBlend<PixelType, channelBlendNormal>,
            &applyBlend<PixelType, channelBlendLighten>,
            &applyBlend<PixelType, channelBlendDarken>,
            &applyBlend<PixelType, channelBlendMultiply>,
            &applyBlend<PixelType, channelBlendAverage>,
            &applyBlend<PixelType, channelBlendAdd>,
            &applyBlend<PixelType, channelBlendSubtract>,
            &applyBlend<PixelType, channelBlendDifference>,
            &applyBlend<PixelType, channelBlendNegation>,
            &applyBlend<PixelType, channelBlendScreen>,
            &applyBlend<PixelType, channelBlendExclusion>,
            &applyBlend<PixelType, channelBlendOverlay>,
            &applyBlend<PixelType, channelBlendSoftLight>,
            &applyBlend<PixelType, channelBlendHardLight>,
            &applyBlend<PixelType, channelBlendColorDodge>,
            &applyBlend<PixelType, channelBlendColorBurn>,
            &applyBlend<PixelType, channelBlendAdd>,        // LinearDodge gives exactly Add
            &applyBlend<PixelType, channelBlendSubtract>,   // LinearBurn gives exactly Subtract
            &applyBlend<PixelType, channelBlendLinearLight>,
            &applyBlend<PixelType, channelBlendVividLight>,
            &applyBlend<PixelType, channelBlendPinLight>,
            &applyBlend<PixelType, channelBlendHardMix>,
            &applyBlend<PixelType, channelBlendReflect>,
            &applyBlend<PixelType, channelBlendGlow>,
            &applyBlend<PixelType, channelBlendPhoenix>,
        };
    }

    void applyBlend (juce::Image& img, BlendMode mode, juce::Colour colour, juce::ThreadPool* pool)
    {
        // As unsigned, a negative mode becomes huge, so one comparison rejects both ends; −1
        // becomes 4294967295 with a 32-bit unsigned int.
        const auto index = (unsigned int) mode;
        if (index >= (unsigned int) numBlendModes)
            return;

        // The type of the pixel passed to the lambda picks the table for the image's format.
        dispatchOnFormat (img, [&] (auto pixel)
        {
            blendInstances<decltype (pixel)>[index] (img, colour, pool);
        });
    }
}
