// libFuzzer target for the Markdown parser and layout. Built with the
// HALVANE_FUZZ option; `./test --fuzz` runs it briefly over the seed texts.
#include <modules/gui/MarkdownViewerComponent.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never deleted: libFuzzer leaves through exit(), after which JUCE's own
    // statics are no place to shut down in.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The first byte picks the width (negative widths included), the rest is the text.
    if (size == 0)
        return 0;
    const int width = (int) data[0] * 4 - 100;
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data + 1), (int) size - 1);

    Tamsor::MarkdownStyle style;
    auto document = Tamsor::parseMarkdown (style, text, width);
    if (document->getWidth() < 1 || document->getHeight() < 0)
        __builtin_trap();
    (void) document->getText();

    juce::Image image (juce::Image::ARGB, 64, 64, true);
    juce::Graphics g (image);
    auto area = image.getBounds().toFloat();
    document->draw (g, area);
    return 0;
}
