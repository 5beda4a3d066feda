/*
 * Reads and writes WebP images through libwebp, converting between the framework's premultiplied
 * ARGB and libwebp's straight alpha. canUnderstand checks only the header. decodeImage reads the
 * rest of the stream, checks size and features, decodes straight into the bitmap and then
 * premultiplies. writeImageToStream unpremultiplies into a packed copy when there is alpha, then
 * encodes with the lossless and quality settings.
 */
#include "WebPImageFormat.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace gin
{
    namespace
    {
        void premultiplyRow (std::uint8_t* p, int width) noexcept
        {
            for (int x = 0; x < width; ++x, p += 4)
            {
                const unsigned a = p[3];
                if (a == 255)
                    continue;

                for (int c = 0; c < 3; ++c)
                    p[c] = (std::uint8_t) ((p[c] * a + 127u) / 255u);
            }
        }

        void unpremultiplyRow (const std::uint8_t* src, std::uint8_t* dst, int width) noexcept
        {
            for (int x = 0; x < width; ++x, src += 4, dst += 4)
            {
                const unsigned a = src[3];
                dst[3] = (std::uint8_t) a;

                // Alpha 0 carries no colour, so 0 is written and there is no division. Otherwise
                // colour 128 at alpha 128 gives (32640 + 64) / 128 = 255, and the min caps a
                // colour larger than its alpha at 255.
                for (int c = 0; c < 3; ++c)
                {
                    if (a == 255)
                        dst[c] = src[c];
                    else if (a == 0)
                        dst[c] = 0;
                    else
                        dst[c] = (std::uint8_t) std::min (255u, (src[c] * 255u + a / 2u) / a);
                }
            }
        }
    }

    juce::String WEBPImageFormat::getFormatName()
    {
        return "WebP";
    }

    bool WEBPImageFormat::canUnderstand (juce::InputStream& input)
    {
        juce::MemoryBlock header;

        // Bytes 0..3 must be RIFF and bytes 8..11 WEBP; bytes 4..7 are not checked. The stream is
        // left advanced, and findFormatForStream rewinds it.
        if (input.readIntoMemoryBlock (header, 12) < 12)
            return false;

        const auto* bytes = static_cast<const char*> (header.getData());
        return std::memcmp (bytes, "RIFF", 4) == 0 && std::memcmp (bytes + 8, "WEBP", 4) == 0;
    }

    bool WEBPImageFormat::usesFileExtension (const juce::File& possibleFile)
    {
        return possibleFile.hasFileExtension ("webp");
    }

    juce::Image WEBPImageFormat::decodeImage (juce::InputStream& input)
    {
        juce::MemoryBlock encoded;
        // Everything left in the stream is read, because libwebp is given the whole encoded
        // buffer.
        input.readIntoMemoryBlock (encoded);

        const auto* bytes = static_cast<const std::uint8_t*> (encoded.getData());
        const size_t size = encoded.getSize();

        int width = 0, height = 0;
        if (! WebPGetInfo (bytes, size, &width, &height))
            return {};

        // The size is checked against maxDimension before any image is allocated.
        if (width <= 0 || height <= 0 || width > maxDimension || height > maxDimension)
            return {};

        WebPBitstreamFeatures features {};
        if (WebPGetFeatures (bytes, size, &features) != VP8_STATUS_OK)
            return {};

        // has_alpha chooses ARGB over RGB, and the image is created cleared.
        juce::Image image (features.has_alpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);

        {
            juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
            // libwebp writes straight into the bitmap, row by row at lineStride. BGRA and BGR
            // match the blue, green, red (then alpha) byte order of these pixel formats.
            const auto* decoded = data.pixelFormat == juce::Image::ARGB
                ? WebPDecodeBGRAInto (bytes, size, data.data, data.size, data.lineStride)
                : WebPDecodeBGRInto (bytes, size, data.data, data.size, data.lineStride);

            if (decoded == nullptr)
                return {};

            // libwebp gives straight alpha while the framework's ARGB colours are premultiplied,
            // so each row is converted in place.
            if (data.pixelFormat == juce::Image::ARGB)
                for (int y = 0; y < data.height; ++y)
                    premultiplyRow (data.getLinePointer (y), data.width);
        }

        return image;
    }

    bool WEBPImageFormat::writeImageToStream (const juce::Image& sourceImage, juce::OutputStream& destStream)
    {
        if (! sourceImage.isValid())
            return false;

        const juce::Image::BitmapData data (sourceImage, juce::Image::BitmapData::readOnly);
        const int w = data.width, h = data.height;

        std::uint8_t* output = nullptr;
        size_t outputSize = 0;

        if (data.pixelFormat == juce::Image::RGB)
        {
            // RGB pixels carry no alpha and are handed to libwebp as they are, at the bitmap's own
            // lineStride.
            outputSize = lossless ? WebPEncodeLosslessBGR (data.data, w, h, data.lineStride, &output)
                                  : WebPEncodeBGR (data.data, w, h, data.lineStride, quality, &output);
        }
        else if (data.pixelFormat == juce::Image::ARGB)
        {
            // libwebp wants straight colours; ours are premultiplied.
            const int stride = w * 4;
            // A packed copy with stride w * 4: the bitmap is opened read-only, and its lineStride
            // need not equal w * 4.
            std::vector<std::uint8_t> straight ((size_t) stride * (size_t) h);

            for (int y = 0; y < h; ++y)
                unpremultiplyRow (data.getLinePointer (y), straight.data() + (size_t) y * (size_t) stride, w);

            outputSize = lossless ? WebPEncodeLosslessBGRA (straight.data(), w, h, stride, &output)
                                  : WebPEncodeBGRA (straight.data(), w, h, stride, quality, &output);
        }
        else
        {
            return false;
        }

        // A size of 0 means encoding failed; any buffer libwebp did return is freed before
        // returning false.
        if (outputSize == 0 || output == nullptr)
        {
            WebPFree (output);
            return false;
        }

        const bool written = destStream.write (output, outputSize);
        WebPFree (output);
        return written;
    }
}
