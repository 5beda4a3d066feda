#include "SvgRasterizer.h"

#include <optional>

namespace gin
{
    juce::Image rasterizeSVG (const juce::String& svgText, int width, int height)
    {
        if (width <= 0 || height <= 0)
            return {}; // the framework has no empty images

        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());

        // Without a message manager nobody could ever hand us the lock.
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        if (messageManager == nullptr)
            return image;

        // The message thread, or a thread that holds the lock already, goes
        // ahead: the framework's lock, taken again there, would never release
        // its own entry mutex.
        std::optional<juce::MessageManagerLock> lock;

        if (! messageManager->currentThreadHasLockedMessageManager())
        {
            lock.emplace (juce::Thread::getCurrentThread());

            if (! lock->lockWasGained())
                return image;
        }

        const auto xml = juce::XmlDocument::parse (svgText);
        if (xml == nullptr)
            return image;

        const auto drawable = juce::Drawable::createFromSVG (*xml);
        if (drawable == nullptr)
            return image;

        {
            juce::Graphics g (image);
            drawable->drawWithin (g, juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height),
                                  juce::RectanglePlacement (0), 1.0f);
        }

        return image;
    }
}
