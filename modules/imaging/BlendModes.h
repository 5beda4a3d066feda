/*
 * Declares the blend modes as an int enum, an integer channel function for each mode and a
 * byte-returning wrapper around each. The wrappers share the function-pointer type
 * ChannelBlendFunction, so any of them can be the template argument of the per-format applyBlend;
 * the applyBlend taking a BlendMode maps the mode to one of those instances. Several modes reuse
 * others, such as hard light as overlay with swapped arguments and vivid light from colour burn
 * and dodge.
 */
#pragma once

// Lays one colour over every pixel of an image in one of 25 blend modes.

#include "ImageEffects.h"

#include <algorithm>
#include <cstdlib>

namespace gin
{
    // The values index the instance table, so new modes go at the end and numBlendModes grows with
    // them.
    enum BlendMode : int
    {
        Normal = 0,
        Lighten,
        Darken,
        Multiply,
        Average,
        Add,
        Subtract,
        Difference,
        Negation,
        Screen,
        Exclusion,
        Overlay,
        SoftLight,
        HardLight,
        ColorDodge,
        ColorBurn,
        // LinearDodge and LinearBurn compute the same as Add and Subtract.
        LinearDodge,
        LinearBurn,
        LinearLight,
        VividLight,
        PinLight,
        HardMix,
        Reflect,
        Glow,
        Phoenix
    };

    // Matches the enumerators, Normal = 0 through Phoenix = 24.
    constexpr int numBlendModes = 25;

    namespace blend
    {
        /** The channel functions computed as plain ints: a is the colour's
            channel, b the pixel's, both 0 to 255. Each result lies in 0 to 255. */
        constexpr int normal (int a, int)           { return a; }
        constexpr int lighten (int a, int b)        { return b > a ? b : a; }
        constexpr int darken (int a, int b)         { return b > a ? a : b; }
        // Integer division truncates: 128 and 128 give 16384 / 255 = 64.
        constexpr int multiply (int a, int b)       { return (a * b) / 255; }
        constexpr int average (int a, int b)        { return (a + b) / 2; }
        constexpr int add (int a, int b)            { return std::min (255, a + b); }
        // a + b − 255, floored at 0: 200 and 100 give 45, 100 and 100 give 0.
        constexpr int subtract (int a, int b)       { return a + b < 255 ? 0 : a + b - 255; }
        constexpr int difference (int a, int b)     { return a > b ? a - b : b - a; }
        // 255 − |255 − a − b|: 200 and 100 give d = −45 and 210; 50 and 50 give 100.
        constexpr int negation (int a, int b)       { const int d = 255 - a - b; return 255 - (d < 0 ? -d : d); }
        // The shift by 8 divides by 256: a = b = 128 gives 255 − 63 = 192.
        constexpr int screen (int a, int b)         { return 255 - (((255 - a) * (255 - b)) >> 8); }
        constexpr int exclusion (int a, int b)      { return a + b - (2 * a * b) / 255; }
        // The pixel b picks the branch: a = 100, b = 64 gives 50; a = 100, b = 200 gives 255 −
        // 17050 / 255 = 189.
        constexpr int overlay (int a, int b)        { return b < 128 ? (2 * a * b) / 255 : 255 - (2 * (255 - a) * (255 - b)) / 255; }
        int softLight (int a, int b);
        // Overlay with roles swapped, so the colour a picks the branch.
        constexpr int hardLight (int a, int b)      { return overlay (b, a); }
        // b = 255 is handled first to avoid dividing by zero; a = 100, b = 155 gives 25600 / 100 =
        // 256, clamped to 255.
        constexpr int colorDodge (int a, int b)     { return b == 255 ? 255 : std::min (255, (a * 256) / (255 - b)); }
        // b = 0 is handled first for the same reason; a = 100, b = 200 gives 255 − 198 = 57.
        constexpr int colorBurn (int a, int b)      { return b == 0 ? 0 : std::max (0, 255 - ((255 - a) * 256) / b); }
        constexpr int linearDodge (int a, int b)    { return add (a, b); }
        constexpr int linearBurn (int a, int b)     { return subtract (a, b); }
        // Below 128 the doubled pixel burns, from 128 up its doubled excess dodges: a = 100 gives
        // 0 for b = 64 and 228 for b = 192.
        constexpr int linearLight (int a, int b)    { return b < 128 ? subtract (a, 2 * b) : add (a, 2 * (b - 128)); }
        // Both passed values lie in 0 to 254, so b = 0 meets colorBurn's zero guard and returns 0.
        constexpr int vividLight (int a, int b)     { return b < 128 ? colorBurn (a, 2 * b) : colorDodge (a, 2 * (b - 128)); }
        constexpr int pinLight (int a, int b)       { return b < 128 ? darken (a, 2 * b) : lighten (a, 2 * (b - 128)); }
        // Thresholds vividLight at 128, giving only 0 or 255.
        constexpr int hardMix (int a, int b)        { return vividLight (a, b) < 128 ? 0 : 255; }
        // a = 128, b = 127 gives 16384 / 128 = 128; b = 255 is guarded as in colorDodge.
        constexpr int reflect (int a, int b)        { return b == 255 ? 255 : std::min (255, (a * a) / (255 - b)); }
        constexpr int glow (int a, int b)           { return reflect (b, a); }
        // Equals 255 − |a − b|: 200 and 50 give 105.
        constexpr int phoenix (int a, int b)        { return std::min (a, b) - std::max (a, b) + 255; }
    }

    // Each wrapper narrows the int result to a byte and gives every mode the one pointer type the
    // template takes.
    inline unsigned char channelBlendNormal (int a, int b)      { return (unsigned char) blend::normal (a, b); }
    inline unsigned char channelBlendLighten (int a, int b)     { return (unsigned char) blend::lighten (a, b); }
    inline unsigned char channelBlendDarken (int a, int b)      { return (unsigned char) blend::darken (a, b); }
    inline unsigned char channelBlendMultiply (int a, int b)    { return (unsigned char) blend::multiply (a, b); }
    inline unsigned char channelBlendAverage (int a, int b)     { return (unsigned char) blend::average (a, b); }
    inline unsigned char channelBlendAdd (int a, int b)         { return (unsigned char) blend::add (a, b); }
    inline unsigned char channelBlendSubtract (int a, int b)    { return (unsigned char) blend::subtract (a, b); }
    inline unsigned char channelBlendDifference (int a, int b)  { return (unsigned char) blend::difference (a, b); }
    inline unsigned char channelBlendNegation (int a, int b)    { return (unsigned char) blend::negation (a, b); }
    inline unsigned char channelBlendScreen (int a, int b)      { return (unsigned char) blend::screen (a, b); }
    inline unsigned char channelBlendExclusion (int a, int b)   { return (unsigned char) blend::exclusion (a, b); }
    inline unsigned char channelBlendOverlay (int a, int b)     { return (unsigned char) blend::overlay (a, b); }
    inline unsigned char channelBlendSoftLight (int a, int b)   { return (unsigned char) blend::softLight (a, b); }
    inline unsigned char channelBlendHardLight (int a, int b)   { return (unsigned char) blend::hardLight (a, b); }
    inline unsigned char channelBlendColorDodge (int a, int b)  { return (unsigned char) blend::colorDodge (a, b); }
    inline unsigned char channelBlendColorBurn (int a, int b)   { return (unsigned char) blend::colorBurn (a, b); }
    inline unsigned char channelBlendLinearDodge (int a, int b) { return (unsigned char) blend::linearDodge (a, b); }
    inline unsigned char channelBlendLinearBurn (int a, int b)  { return (unsigned char) blend::linearBurn (a, b); }
    inline unsigned char channelBlendLinearLight (int a, int b) { return (unsigned char) blend::linearLight (a, b); }
    inline unsigned char channelBlendVividLight (int a, int b)  { return (unsigned char) blend::vividLight (a, b); }
    inline unsigned char channelBlendPinLight (int a, int b)    { return (unsigned char) blend::pinLight (a, b); }
    inline unsigned char channelBlendHardMix (int a, int b)     { return (unsigned char) blend::hardMix (a, b); }
    inline unsigned char channelBlendReflect (int a, int b)     { return (unsigned char) blend::reflect (a, b); }
    inline unsigned char channelBlendGlow (int a, int b)        { return (unsigned char) blend::glow (a, b); }
    inline unsigned char channelBlendPhoenix (int a, int b)     { return (unsigned char) blend::phoenix (a, b); }

    using ChannelBlendFunction = unsigned char (*) (int, int);

    /** One instance per pixel type and channel function. */
    template <class PixelType, ChannelBlendFunction F>
    void applyBlend (juce::Image& img, juce::Colour colour, juce::ThreadPool* pool);

    /** Blends colour over every pixel of an ARGB or RGB image in the given mode.
        Other formats and modes outside 0 to 24 leave the image unchanged.
        Alpha bytes are never written. */
    void applyBlend (juce::Image& img, BlendMode mode, juce::Colour colour, juce::ThreadPool* pool = nullptr);
}
