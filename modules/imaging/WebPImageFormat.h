#pragma once

// WebP files as a juce::ImageFileFormat, built on libwebp's simple interface.

#include <juce_graphics/juce_graphics.h>

namespace gin
{
    /** Reads and writes WebP images.

        The framework's ARGB images hold premultiplied colours and WebP files
        straight ones: decoding premultiplies the colours, encoding works on a
        straight copy, so translucent pixels keep their colour. Pictures larger
        than maxDimension on a side are refused. */
    class WEBPImageFormat : public juce::ImageFileFormat
    {
    public:
        WEBPImageFormat() = default;

        juce::String getFormatName() override;
        bool canUnderstand (juce::InputStream& input) override;
        bool usesFileExtension (const juce::File& possibleFile) override;
        juce::Image decodeImage (juce::InputStream& input) override;
        bool writeImageToStream (const juce::Image& sourceImage, juce::OutputStream& destStream) override;

        /** Quality factor of lossy encoding (0 to 100). */
        float quality = 80.0f;
        /** Encode losslessly instead of lossy. */
        bool lossless = false;

        /** The largest width or height that decoding accepts. */
        static constexpr int maxDimension = 8192;
    };
}
