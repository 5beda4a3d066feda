/*
 * Shows how a drive's space splits between family content, other files and free space. setDrive
 * and setFamilySize store their inputs and mark the volume figures stale. refreshVolume, called
 * from outside, reads the volume once per change, and paint only draws the cached totals, laid out
 * by settingsRules::barSegments. The tooltip and the legend use the same cached figures, so
 * neither touches the disk.
 */
#include "GUI_DiskSpace.h"
#include "Palette.h"
#include "SettingsRules.h"

#include "modules/core/Utilities.h"
#include "modules/gui/LookAndFeelBase.h"
#include "modules/platform/Platform.h"

GUI_DiskSpace::GUI_DiskSpace()
{
    // Alpha 0x54 is about a third of the text colour, 0x12 about 7% and 0xcc 80%, so the free part
    // is the faintest.
    setColour (otherColourId, Palette::text.withAlpha ((juce::uint8) 0x54));
    setColour (freeColourId, Palette::text.withAlpha ((juce::uint8) 0x12));
    setColour (textColourId, Palette::text.withAlpha ((juce::uint8) 0xcc));
    setTitle ("drive usage");
}

void GUI_DiskSpace::setDrive (const juce::File& folder)
{
    drive = folder;
    // Marks the volume figures stale so the next refreshVolume reads them again.
    needsUpdate = true;
    repaint();
}

void GUI_DiskSpace::setFamilySize (const juce::String& family, juce::int64 bytes)
{
    familySizes[family] = bytes;
    // A change in content size also marks the volume stale, so the free and other space are read
    // again with it.
    needsUpdate = true;
    repaint();
}

void GUI_DiskSpace::refreshVolume()
{
    if (! needsUpdate)
        return;

    // Cleared before reading, so a failed read leaves zero figures and is not tried again until
    // setDrive or setFamilySize marks it stale.
    needsUpdate = false;
    juce::int64 total = 0, free = 0;
    // A folder not made yet counts by the volume that will hold it.
    const auto existing = platform::nearestExistingFolder (drive);
    // An empty File means no existing folder was found on the path. Both that and a failed read
    // leave a zero total, which the bar and tooltip rules receive as is.
    if (existing != juce::File() && platform::getVolumeSpace (existing, total, free))
    {
        totalBytes = total;
        freeBytes = free;
    }
    else
    {
        totalBytes = freeBytes = 0;
    }
    repaint();
}

void GUI_DiskSpace::setVolumeFigures (juce::int64 total, juce::int64 free)
{
    totalBytes = total;
    freeBytes = free;
    // Cleared so a later refreshVolume keeps these figures instead of reading the real volume.
    needsUpdate = false;
    repaint();
}

void GUI_DiskSpace::paint (juce::Graphics& g)
{
    const int x = 0, y = 0, w = getWidth(), h = getHeight();
    const auto font = Tamsor::getFont (*this, 500, 14.0f);
    g.setFont (font);

    // The bar is at most barHeight (20) tall and shrinks in a shorter component.
    const int t = juce::jmin (barHeight, h);
    const auto segments = settingsRules::barSegments (x, w, totalBytes, freeBytes, familySizes);

    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        clip.addRoundedRectangle (juce::Rectangle<int> (x, y, w, t).toFloat(), 4.0f);
        // Clipping to a rounded rectangle rounds the bar's outer corners, while each segment is
        // filled as a plain rectangle.
        g.reduceClipRegion (clip);

        for (const auto& s : segments)
        {
            const juce::Rectangle<int> area (s.x, y, s.width, t);
            switch (s.kind)
            {
                case settingsRules::BarSegment::Kind::family: g.setColour (settingsRules::familyColour (s.family)); break;
                case settingsRules::BarSegment::Kind::other:  g.setColour (findColour (otherColourId)); break;
                case settingsRules::BarSegment::Kind::free:   g.setColour (findColour (freeColourId)); break;
            }
            g.fillRect (area);

            // Only the free segment is labelled, with the free byte count. Text wider than the
            // segment is cut by the clip region.
            if (s.kind == settingsRules::BarSegment::Kind::free)
            {
                g.setColour (findColour (textColourId));
                g.drawText (formatByteSize (freeBytes, 1000, 1, true), area, juce::Justification::centred, false);
            }
        }
    }

    // Legend: a dot and a name per family with content, then "Other".
    const int legendHeight = juce::jmax (0, juce::jmin (h - t, 20));
    // Example: h = 50 gives a 20-pixel legend starting at y = 30. With h = 20, h - t is 0 and the
    // legend has no height.
    const int top = y + h - legendHeight;
    int left = x;
    const auto entry = [&] (juce::Colour colour, const juce::String& label)
    {
        // Each entry takes a 16-pixel slot with the dot centred in it, then a text box as wide as
        // the label plus 10. Both shrink to what is left of w, so entries past the right edge get
        // zero width.
        const int d = juce::jmin (16, juce::jmax (0, x + w - left));
        g.setColour (colour);
        g.fillEllipse ((float) (left + d / 2 - 3), (float) (top + legendHeight / 2 - 3), 6.0f, 6.0f);
        left += d;

        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, label, 0.0f, 0.0f);
        const int box = juce::jmin ((int) std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth()) + 10,
                                    juce::jmax (0, x + w - left));
        g.setColour (findColour (textColourId));
        g.drawText (label, juce::Rectangle<int> (left, top, box, legendHeight), juce::Justification::centredLeft, true);
        left += box;
    };

    // Families with a size below one byte get no legend entry, and "Other" always ends the row.
    for (const auto& [family, size] : familySizes)
        if (size >= 1)
            entry (settingsRules::familyColour (family), family);
    entry (findColour (otherColourId), "Other");
}

juce::String GUI_DiskSpace::getTooltip()
{
    return settingsRules::diskTooltip (totalBytes, freeBytes, familySizes);
}
