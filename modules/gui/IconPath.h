#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Tamsor
{
    /** The path of an icon fitted into area, which is first shrunk on every side
        by min (width, height) x marginFraction (the caller sees the shrunk area).
        An icon name is an embedded SVG file ("ellipsis-v.svg", read as the
        resource "ellipsisv_svg") or "inline:" + short name + "/" + SVG text.
        Paths are cached per icon (an inline icon's key is "inline:<short name>")
        for the last area and placement asked for; the reference stays valid
        until the same key is rebuilt. An icon that cannot be loaded gives an
        empty path. Message thread only. */
    const juce::Path& getIconPath (const juce::String& iconName, juce::Rectangle<float>& area,
                                   juce::RectanglePlacement placement = juce::RectanglePlacement (0), float marginFraction = 0.0f);

    /** The parsed SVG of an inline icon or an embedded SVG resource, or null. */
    std::unique_ptr<juce::Drawable> createIconDrawable (const juce::String& iconName);

    /** The cache key of an icon name ("inline:<short name>" or the whole name). */
    juce::String getIconCacheKey (const juce::String& iconName);

    /** The embedded resource an icon name reads: the part after the last "/",
        without "-" and with "." as "_". */
    juce::String getIconResourceName (const juce::String& iconName);

    /** How many icon paths have been built since the program started (for tests
        and benchmarks of the cache). */
    int getIconPathBuildCount();
}
