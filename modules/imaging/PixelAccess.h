#pragma once

// Byte-level access to the pixels the effects work on. In memory an ARGB pixel
// is blue, green, red, alpha and an RGB pixel blue, green, red.

#include <juce_graphics/juce_graphics.h>

#include <type_traits>

namespace gin::detail
{
    enum : int { blueByte = 0, greenByte = 1, redByte = 2, alphaByte = 3 };

    template <class PixelType>
    constexpr bool hasAlphaByte = std::is_same_v<PixelType, juce::PixelARGB>;

    template <class PixelType>
    inline int alphaOf (const juce::uint8* pixel) noexcept
    {
        if constexpr (hasAlphaByte<PixelType>)
            return pixel[alphaByte];
        else
            return 255;
    }

    /** Runs fn on the PixelARGB or PixelRGB instance matching the image's format;
        other formats (single channel, null) are left alone. */
    template <class Fn>
    void dispatchOnFormat (const juce::Image& img, Fn&& fn)
    {
        switch (img.getFormat())
        {
            case juce::Image::ARGB: fn (juce::PixelARGB{}); break;
            case juce::Image::RGB:  fn (juce::PixelRGB{});  break;
            case juce::Image::SingleChannel:
            case juce::Image::UnknownFormat:
            default: break;
        }
    }
}
