/*
 * Draws the account picture as a circle inside a ring, and uses a higher-contrast copy while the
 * button is highlighted. Nothing but the ring appears until reloadImage has read "avatar.png" from
 * the data folder.
 */
#include "GUI_Avatar.h"

#include "Palette.h"
#include "modules/imaging/ImageEffects.h"
#include "modules/imaging/ImageFormats.h"
#include "modules/platform/Platform.h"

GUI_Avatar::GUI_Avatar()
    : juce::Button ("user menu")
{
    setColour (ringColourId, Palette::text);
    setTitle ("user menu");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    // Tab can focus the button, but a mouse click leaves the keyboard focus where it was.
    setMouseClickGrabsKeyboardFocus (false);
}

juce::Image GUI_Avatar::loadPicture (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    return gin::ImageFormats::loadFrom (file);
}

void GUI_Avatar::reloadImage()
{
    JUCE_ASSERT_MESSAGE_THREAD
    image = loadPicture (platform::dataFolder().getChildFile ("avatar.png"));
    // Contrast is applied to a separate copy, so the plain image stays unchanged; an invalid image
    // leaves both images empty and only the ring is drawn.
    highlightedImage = image.isValid() ? image.createCopy() : juce::Image();
    if (highlightedImage.isValid())
        gin::applyContrast (highlightedImage, 30.0f, nullptr);
    repaint();
}

void GUI_Avatar::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto b = getLocalBounds().toFloat();
    g.setColour (findColour (ringColourId));
    // Inset by 1 px so the 2 px stroke stays inside the bounds; jmax keeps the sizes non-negative
    // on tiny bounds.
    g.drawEllipse (b.getX() + 1.0f, b.getY() + 1.0f, juce::jmax (0.0f, b.getWidth() - 2.0f),
                   juce::jmax (0.0f, b.getHeight() - 2.0f), 2.0f);

    const auto& picture = highlighted ? highlightedImage : image;
    if (! picture.isValid())
        return;

    const juce::Rectangle<float> inner (b.getX() + 5.0f, b.getY() + 5.0f, juce::jmax (0.0f, b.getWidth() - 10.0f),
                                        juce::jmax (0.0f, b.getHeight() - 10.0f));
    // The saved state undoes the elliptical clip once the picture is drawn, 5 px inside the
    // bounds.
    juce::Graphics::ScopedSaveState state (g);
    juce::Path clip;
    clip.addEllipse (inner);
    g.reduceClipRegion (clip);
    g.drawImage (picture, inner, juce::RectanglePlacement::centred);
}
