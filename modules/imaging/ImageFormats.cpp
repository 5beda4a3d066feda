/*
 * Keeps a process-wide list of added image formats. To find the format for a stream, it asks the
 * framework's built-in formats first, then each added one in the order added. Every loadFrom
 * overload ends in the stream version, which decodes with the format found.
 */
#include "ImageFormats.h"

#include <mutex>
#include <vector>

namespace gin
{
    namespace
    {
        struct AddedFormats
        {
            std::mutex lock;
            std::vector<std::unique_ptr<juce::ImageFileFormat>> formats;
        };

        AddedFormats& addedFormats()
        {
            // The function-local static is built on first use with thread-safe initialisation and
            // lives until the process ends.
            static AddedFormats list;
            return list;
        }
    }

    void ImageFormats::add (std::unique_ptr<juce::ImageFileFormat> format)
    {
        if (format == nullptr)
            return;

        auto& list = addedFormats();
        const std::scoped_lock sl (list.lock);
        list.formats.push_back (std::move (format));
    }

    juce::ImageFileFormat* ImageFormats::findFormatForStream (juce::InputStream& input)
    {
        if (auto* builtIn = juce::ImageFileFormat::findImageFormatForStream (input))
            return builtIn;

        // Pointers are copied under the lock and probed after it is released. They stay valid
        // because entries are only ever appended, never removed.
        std::vector<juce::ImageFileFormat*> candidates;

        {
            auto& list = addedFormats();
            const std::scoped_lock sl (list.lock);

            for (auto& f : list.formats)
                candidates.push_back (f.get());
        }

        const auto start = input.getPosition();

        for (auto* format : candidates)
        {
            const bool found = format->canUnderstand (input);
            // canUnderstand reads from the stream, so it is rewound after every probe, match or
            // not, before the next format or the decoder sees it.
            input.setPosition (start);

            if (found)
                return format;
        }

        return nullptr;
    }

    juce::Image ImageFormats::loadFrom (juce::InputStream& input)
    {
        if (auto* format = findFormatForStream (input))
            return format->decodeImage (input);

        return {};
    }

    juce::Image ImageFormats::loadFrom (const juce::File& file)
    {
        juce::FileInputStream stream (file);

        if (! stream.openedOk())
            return {};

        juce::BufferedInputStream buffered (stream, 8192);
        return loadFrom (buffered);
    }

    juce::Image ImageFormats::loadFrom (const void* rawData, size_t numBytes)
    {
        if (rawData == nullptr || numBytes == 0)
            return {};

        // false means no copy is made, so rawData must stay valid until decoding returns.
        juce::MemoryInputStream stream (rawData, numBytes, false);
        return loadFrom (stream);
    }
}
