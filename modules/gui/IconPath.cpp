/*
 * Turns icon names into outline paths, either from SVG embedded as binary resources or from SVG
 * text carried in the name after "inline:". One path per cache key is kept in a function-static
 * map. `getIconPath` shrinks the area by the margin, reuses the cached path when area and
 * placement both match, and otherwise rebuilds it through `createIconDrawable`, counting each
 * rebuild.
 */
#include "IconPath.h"

#include <BinaryData.h>

#include <unordered_map>

namespace Tamsor
{
    namespace
    {
        struct Entry
        {
            juce::Rectangle<float> area;
            juce::RectanglePlacement placement { juce::RectanglePlacement::centred };
            juce::Path path;
        };

        struct IconCache
        {
            IconCache() { entries.reserve (101); }
            std::unordered_map<juce::String, Entry> entries;
            // Counts rebuilds; `getIconPathBuildCount` reads it.
            int builds = 0;
        };

        IconCache& cache()
        {
            // Built on first use and shared by every call in the program.
            static IconCache instance;
            return instance;
        }

        bool isInline (const juce::String& iconName) { return iconName.startsWith ("inline:"); }

        std::unique_ptr<juce::Drawable> drawableFromSvgText (const juce::String& svg)
        {
            if (svg.isEmpty())
                return nullptr;
            if (auto xml = juce::XmlDocument::parse (svg))
                return juce::Drawable::createFromSVG (*xml);
            return nullptr;
        }
    }

    juce::String getIconCacheKey (const juce::String& iconName)
    {
        // Example: "inline:clock/<svg…>" gives "inline:clock", so the SVG text is kept out of the
        // key.
        return isInline (iconName) ? iconName.upToFirstOccurrenceOf ("/", false, false) : iconName;
    }

    juce::String getIconResourceName (const juce::String& iconName)
    {
        // Example: "icons/ellipsis-v.svg" gives "ellipsisv_svg".
        return iconName.fromLastOccurrenceOf ("/", false, false).removeCharacters ("-").replaceCharacter ('.', '_');
    }

    std::unique_ptr<juce::Drawable> createIconDrawable (const juce::String& iconName)
    {
        if (isInline (iconName))
        {
            // Without a "/" there is no SVG text to parse.
            if (! iconName.containsChar ('/'))
                return nullptr;
            return drawableFromSvgText (iconName.fromFirstOccurrenceOf ("/", false, false));
        }

        int size = 0;
        const auto* data = BinaryData::getNamedResource (getIconResourceName (iconName).toRawUTF8(), size);
        // An unknown resource name gives a null drawable and so an empty path.
        if (data == nullptr || size <= 0)
            return nullptr;
        return drawableFromSvgText (juce::String::fromUTF8 (data, size));
    }

    const juce::Path& getIconPath (const juce::String& iconName, juce::Rectangle<float>& area,
                                   juce::RectanglePlacement placement, float marginFraction)
    {
        JUCE_ASSERT_MESSAGE_THREAD

        const auto d = juce::jmin (area.getWidth(), area.getHeight()) * marginFraction;
        area = { area.getX() + d, area.getY() + d,
                 juce::jmax (0.0f, area.getWidth() - 2.0f * d), juce::jmax (0.0f, area.getHeight() - 2.0f * d) };

        auto& c = cache();
        const auto key = getIconCacheKey (iconName);
        // A new key inserts an empty entry, whose empty path fails the reuse check below.
        auto& entry = c.entries[key];

        // An entry whose icon failed to load keeps an empty path, so it is rebuilt on every call.
        if (! entry.path.isEmpty() && entry.area == area && entry.placement == placement)
            return entry.path;

        ++c.builds;
        entry.area = area;
        entry.placement = placement;
        // Cleared first, so a failed load leaves the entry empty rather than holding the old
        // shape.
        entry.path.clear();

        // A zero-sized area has nothing to fit into; the path stays empty.
        if (area.getWidth() > 0.0f && area.getHeight() > 0.0f)
        {
            if (auto drawable = createIconDrawable (iconName))
            {
                // The drawable is fitted into the shrunk area, and its outline is taken in those
                // coordinates.
                drawable->setTransformToFit (area, placement);
                entry.path = drawable->getOutlineAsPath();
            }
        }
        return entry.path;
    }

    int getIconPathBuildCount()
    {
        return cache().builds;
    }
}
