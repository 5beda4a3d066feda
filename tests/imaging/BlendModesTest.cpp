/*
 * Tests the gin blend modes at two levels: the per-channel functions on pairs of 0..255 values,
 * and applyBlend, which blends one colour into every pixel of an image. The modes table pairs each
 * BlendMode with its value function and its channel function, and is looked up by the mode's own
 * number. The tests check fixed results, edge results, range and agreement over every input pair,
 * and that applyBlend equals the channel function on each colour byte. They also cover how colour
 * and pixel alpha mix the result, and that unknown modes leave the image untouched.
 */
#include "ImagingTestUtils.h"

#include <modules/imaging/BlendModes.h>

#include <gtest/gtest.h>

using namespace imagingtest;

namespace
{
    // One row per blend mode: the enum value, the blend::… value function and the matching channel
    // function. The exhaustive test requires the two functions to agree on every input.
    struct ModeFunctions
    {
        gin::BlendMode mode;
        int (*value) (int, int);
        gin::ChannelBlendFunction channel;
    };

    // The rows must follow the enum's order, because the tests find a mode's row with modes[mode].
    // The static_assert checks only the count, not the order.
    const ModeFunctions modes[] = {
        { gin::Normal,      gin::blend::normal,      gin::channelBlendNormal },
        { gin::Lighten,     gin::blend::lighten,     gin::channelBlendLighten },
        { gin::Darken,      gin::blend::darken,      gin::channelBlendDarken },
        { gin::Multiply,    gin::blend::multiply,    gin::channelBlendMultiply },
        { gin::Average,     gin::blend::average,     gin::channelBlendAverage },
        { gin::Add,         gin::blend::add,         gin::channelBlendAdd },
        { gin::Subtract,    gin::blend::subtract,    gin::channelBlendSubtract },
        { gin::Difference,  gin::blend::difference,  gin::channelBlendDifference },
        { gin::Negation,    gin::blend::negation,    gin::channelBlendNegation },
        { gin::Screen,      gin::blend::screen,      gin::channelBlendScreen },
        { gin::Exclusion,   gin::blend::exclusion,   gin::channelBlendExclusion },
        { gin::Overlay,     gin::blend::overlay,     gin::channelBlendOverlay },
        { gin::SoftLight,   gin::blend::softLight,   gin::channelBlendSoftLight },
        { gin::HardLight,   gin::blend::hardLight,   gin::channelBlendHardLight },
        { gin::ColorDodge,  gin::blend::colorDodge,  gin::channelBlendColorDodge },
        { gin::ColorBurn,   gin::blend::colorBurn,   gin::channelBlendColorBurn },
        { gin::LinearDodge, gin::blend::linearDodge, gin::channelBlendLinearDodge },
        { gin::LinearBurn,  gin::blend::linearBurn,  gin::channelBlendLinearBurn },
        { gin::LinearLight, gin::blend::linearLight, gin::channelBlendLinearLight },
        { gin::VividLight,  gin::blend::vividLight,  gin::channelBlendVividLight },
        { gin::PinLight,    gin::blend::pinLight,    gin::channelBlendPinLight },
        { gin::HardMix,     gin::blend::hardMix,     gin::channelBlendHardMix },
        { gin::Reflect,     gin::blend::reflect,     gin::channelBlendReflect },
        { gin::Glow,        gin::blend::glow,        gin::channelBlendGlow },
        { gin::Phoenix,     gin::blend::phoenix,     gin::channelBlendPhoenix },
    };

    // Adding a mode to the enum without adding its row here fails to compile.
    static_assert (std::size (modes) == gin::numBlendModes);

    /** An opaque-or-not image of every (pixel value, alpha) combination we care about. */
    juce::Image samplePixels (juce::Image::PixelFormat format)
    {
        // Each row sweeps the byte values 0..255 at one alpha. The third byte, x * 7, wraps modulo
        // 256 when cast. On an RGB image, setPixelBytes drops the alpha byte, so the four rows
        // differ only for ARGB.
        auto img = softwareImage (format, 256, 4);
        const std::uint8_t alphas[] = { 255, 128, 15, 0 };
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 256; ++x)
                setPixelBytes (img, x, y, { (std::uint8_t) x, (std::uint8_t) (255 - x), (std::uint8_t) (x * 7), alphas[y] });
        return img;
    }
}

TEST (BlendModes, ChannelFunctionValueTable)
{
    // Each row gives F(a, b) for three input pairs, with the colour value first. For Multiply, 200
    // × 100 / 255 = 78.4 gives 78, and 60 × 190 / 255 gives 44, which is consistent with
    // truncating division. For Average, (200 + 100) / 2 = 150.
    struct Row { gin::BlendMode mode; int v1, v2, v3; };
    // F(200, 100), F(60, 190), F(90, 40)
    const Row rows[] = {
        { gin::Normal,      200,  60,  90 },
        { gin::Lighten,     200, 190,  90 },
        { gin::Darken,      100,  60,  40 },
        { gin::Multiply,     78,  44,  14 },
        { gin::Average,     150, 125,  65 },
        { gin::Add,         255, 250, 130 },
        { gin::Subtract,     45,   0,   0 },
        { gin::Difference,  100, 130,  50 },
        { gin::Negation,    210, 250, 130 },
        { gin::Screen,      222, 206, 117 },
        { gin::Exclusion,   144, 161, 102 },
        { gin::Overlay,     156, 156,  28 },
        { gin::SoftLight,   128, 172,  34 },
        { gin::HardLight,   189,  89,  28 },
        { gin::ColorDodge,  255, 236, 107 },
        { gin::ColorBurn,   115,   0,   0 },
        { gin::LinearDodge, 255, 250, 130 },
        { gin::LinearBurn,   45,   0,   0 },
        { gin::LinearLight, 145, 184,   0 },
        { gin::VividLight,  185, 117,   0 },
        { gin::PinLight,    200, 124,  80 },
        { gin::HardMix,     255,   0,   0 },
        { gin::Reflect,     255,  55,  37 },
        { gin::Glow,        181, 185,   9 },
        { gin::Phoenix,     155, 125, 205 },
    };

    for (const auto& row : rows)
    {
        // This lookup depends on modes being ordered by enum value.
        const auto f = modes[row.mode].channel;
        EXPECT_EQ (row.v1, f (200, 100)) << "mode " << row.mode;
        EXPECT_EQ (row.v2, f (60, 190)) << "mode " << row.mode;
        EXPECT_EQ (row.v3, f (90, 40)) << "mode " << row.mode;
    }
}

TEST (BlendModes, ChannelFunctionEdgeValues)
{
    EXPECT_EQ (1, gin::channelBlendScreen (0, 0));
    // HardMix's results here and in the table are consistent with a threshold on the sum: 128 +
    // 128 = 256 gives 255, while 127 + 128 = 255 and 60 + 190 = 250 give 0.
    EXPECT_EQ (255, gin::channelBlendHardMix (128, 128));
    EXPECT_EQ (0, gin::channelBlendHardMix (127, 128));
    EXPECT_EQ (255, gin::channelBlendNegation (100, 155));
    EXPECT_EQ (255, gin::channelBlendMultiply (255, 255));

    struct SoftLightCase { int a, b, f; };
    for (auto c : { SoftLightCase { 0, 0, 0 }, { 255, 255, 255 }, { 128, 128, 128 }, { 0, 127, 63 }, { 255, 127, 190 } })
        EXPECT_EQ (c.f, gin::channelBlendSoftLight (c.a, c.b)) << c.a << ", " << c.b;

    // These saturation rules must hold for every value: Screen with either input at 255,
    // ColorDodge with b = 255, ColorBurn with b = 0, Multiply with b = 0, and Phoenix with equal
    // inputs.
    for (int v = 0; v < 256; ++v)
    {
        EXPECT_EQ (255, gin::channelBlendScreen (255, v));
        EXPECT_EQ (255, gin::channelBlendScreen (v, 255));
        EXPECT_EQ (255, gin::channelBlendColorDodge (v, 255));
        EXPECT_EQ (0, gin::channelBlendColorBurn (v, 0));
        EXPECT_EQ (0, gin::channelBlendMultiply (v, 0));
        EXPECT_EQ (255, gin::channelBlendPhoenix (v, v));
    }
}

TEST (BlendModes, EveryModeStaysInRangeForAllInputs)
{
    for (const auto& m : modes)
    {
        // Out-of-range results are counted and reported once per mode rather than failing 65536
        // times. Only in-range values are compared with the channel function.
        int outOfRange = 0;
        for (int a = 0; a < 256; ++a)
        {
            for (int b = 0; b < 256; ++b)
            {
                const int v = m.value (a, b);
                if (v < 0 || v > 255)
                    ++outOfRange;
                else if (m.channel (a, b) != v)
                    ADD_FAILURE() << "mode " << m.mode << " (" << a << ", " << b << ")";

                // LinearDodge must equal Add, and LinearBurn must equal Subtract, at every input
                // pair.
                if (m.mode == gin::LinearDodge && v != gin::blend::add (a, b))
                    ADD_FAILURE() << "LinearDodge differs from Add at " << a << ", " << b;
                if (m.mode == gin::LinearBurn && v != gin::blend::subtract (a, b))
                    ADD_FAILURE() << "LinearBurn differs from Subtract at " << a << ", " << b;
            }
        }
        EXPECT_EQ (0, outOfRange) << "mode " << m.mode;
    }
}

TEST (BlendModes, OpaqueColourGivesTheChannelFunctionWhateverThePixelAlpha)
{
    const juce::Colour colour (0xff3c96c8); // red 60, green 150, blue 200

    for (auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        for (const auto& m : modes)
        {
            auto img = samplePixels (format);
            // applyBlend changes the image in place, so this copy keeps the inputs for building
            // the expected bytes.
            const auto before = img.createCopy();
            gin::applyBlend (img, m.mode, colour);

            for (int y = 0; y < 4; ++y)
            {
                for (int x = 0; x < 256; ++x)
                {
                    const auto in = pixelBytes (before, x, y);
                    // Copying the input keeps the alpha byte of an ARGB pixel unchanged in the
                    // expectation. The rows with alpha 0, 15 and 128 show that an opaque colour
                    // ignores the pixel's alpha.
                    auto expected = in;
                    // Bytes are stored blue, green, red, so byte 0 is blended with the colour's
                    // blue 200 and byte 2 with its red 60.
                    expected[0] = m.channel (200, in[0]);
                    expected[1] = m.channel (150, in[1]);
                    expected[2] = m.channel (60, in[2]);
                    ASSERT_EQ (expected, pixelBytes (img, x, y)) << "mode " << m.mode << " at " << x << ", " << y;
                }
            }
        }
    }
}

TEST (BlendModes, MixingByColourAndPixelAlpha)
{
    struct Case { juce::uint32 colour; Bytes pixel; Bytes expected; };
    // All these cases use Normal mode. Colour alpha 0x80 is 128 of 255: white over black gives
    // 128, and black over white gives 255 × 127 / 255 = 127. When the colour is fully transparent,
    // an opaque pixel is unchanged, but a translucent pixel ends with zero colour bytes and keeps
    // its alpha.
    const Case cases[] = {
        { 0x80ffffff, { 0, 0, 0, 255 }, { 128, 128, 128, 255 } },       // white at half over black
        { 0x80000000, { 255, 255, 255, 255 }, { 127, 127, 127, 255 } }, // black at half over white
        { 0x00ffffff, { 1, 90, 200, 255 }, { 1, 90, 200, 255 } },       // invisible colour, opaque pixel
        { 0x00ffffff, { 1, 1, 1, 15 }, { 0, 0, 0, 15 } },               // invisible colour, translucent pixel
        { 0x00ffffff, { 9, 9, 9, 0 }, { 0, 0, 0, 0 } },                 // both invisible
    };

    for (const auto& c : cases)
    {
        auto img = softwareImage (juce::Image::ARGB, 1, 1);
        setPixelBytes (img, 0, 0, c.pixel);
        gin::applyBlend (img, gin::Normal, juce::Colour (c.colour));
        EXPECT_EQ (c.expected, pixelBytes (img, 0, 0)) << std::hex << c.colour;
    }

    // An RGB image counts as opaque.
    auto rgb = softwareImage (juce::Image::RGB, 1, 1);
    gin::applyBlend (rgb, gin::Normal, juce::Colour (0x80ffffff));
    EXPECT_EQ ((Bytes { 128, 128, 128 }), pixelBytes (rgb, 0, 0));
}

TEST (BlendModes, ModesOutsideTheRangeChangeNothing)
{
    // The table has 25 rows, so 25 is the first value past the last mode. Values below 0 or far
    // beyond the range must also leave every byte as it was.
    for (int mode : { -1, 25, 1000 })
    {
        auto img = samplePixels (juce::Image::ARGB);
        const auto before = allPixelBytes (img);
        gin::applyBlend (img, (gin::BlendMode) mode, juce::Colours::red);
        EXPECT_EQ (before, allPixelBytes (img)) << mode;
    }
}
