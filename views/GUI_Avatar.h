#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The round account picture at the top right; a click opens the user menu
    (the owner sets onClick). The picture is "avatar.png" of the data folder,
    which the sign-in stores there. */
class GUI_Avatar : public juce::Button
{
public:
    enum ColourIds
    {
        ringColourId = 0x2207301
    };

    GUI_Avatar();

    /** Loads the picture again (an empty image when the file is missing or
        unreadable) and its higher-contrast copy for hovering. */
    void reloadImage();

    /** The picture of that file, through the program's image formats. */
    static juce::Image loadPicture (const juce::File& file);

    const juce::Image& getImage() const noexcept            { return image; }
    const juce::Image& getHighlightedImage() const noexcept { return highlightedImage; }

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    juce::Image image, highlightedImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Avatar)
};
