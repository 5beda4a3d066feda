#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

/** A drive's usage bar: one segment per family's installed content, one for
    other files and the free rest with its size, a legend below and the exact
    figures as a tooltip. The volume's figures are read by refreshVolume (on
    state and progress events), never while painting. */
class GUI_DiskSpace : public juce::Component,
                      public juce::TooltipClient
{
public:
    enum ColourIds
    {
        otherColourId = 0x2f00100,
        freeColourId = 0x2f00101,
        textColourId = 0x2f00102
    };

    GUI_DiskSpace();

    void setDrive (const juce::File& folder);
    void setFamilySize (const juce::String& family, juce::int64 bytes);

    /** Reads the volume's total and free bytes again when something changed since the last read. */
    void refreshVolume();

    void paint (juce::Graphics& g) override;
    juce::String getTooltip() override;

    const std::map<juce::String, juce::int64>& getFamilySizes() const noexcept { return familySizes; }
    juce::int64 getTotalBytes() const noexcept { return totalBytes; }
    juce::int64 getFreeBytes() const noexcept { return freeBytes; }
    const juce::File& getDrive() const noexcept { return drive; }

    /** Only for tests: figures as if read from a volume. */
    void setVolumeFigures (juce::int64 total, juce::int64 free);

    static constexpr int barHeight = 20;

private:
    bool needsUpdate = true;
    juce::File drive;
    std::map<juce::String, juce::int64> familySizes;
    juce::int64 totalBytes = 0, freeBytes = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_DiskSpace)
};
