#pragma once

// The program's list of image file formats: the framework's own (PNG, JPEG,
// GIF) first, then the ones added here, in the order added. Every image the
// program loads goes through it.

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace gin
{
    struct ImageFormats
    {
        /** Appends a format; the list owns it until the process ends. */
        static void add (std::unique_ptr<juce::ImageFileFormat> format);

        /** The first format whose canUnderstand accepts the stream, or nullptr.
            The stream is put back to where it was. The result stays owned by
            the framework or by this list. */
        static juce::ImageFileFormat* findFormatForStream (juce::InputStream& input);

        /** Decodes with the first format that understands the data; an invalid
            image when none does or decoding fails. */
        static juce::Image loadFrom (juce::InputStream& input);
        static juce::Image loadFrom (const juce::File& file);
        static juce::Image loadFrom (const void* rawData, size_t numBytes);
    };
}
