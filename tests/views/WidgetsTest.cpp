// The common view widgets and the program look and feel, drawn into images
// and probed at known points; widgets.png shows them together.

#include "views/ArtworkLayers.h"
#include "views/GUI_Background.h"
#include "views/GUI_Button.h"
#include "views/GUI_DownloadButton.h"
#include "views/GUI_HeaderText.h"
#include "views/GUI_LookAndFeel.h"
#include "views/GUI_ProgressBar.h"
#include "views/IconPaths.h"
#include "views/Palette.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
    /** The component drawn alone over an opaque backdrop colour. */
    juce::Image render (juce::Component& c, juce::Colour backdrop = juce::Colours::white)
    {
        // The image starts transparent, and the backdrop fill makes it opaque, so translucent
        // widget fills blend against a known colour.
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (backdrop);
        // Passing true ignores the component's alpha level, and children are painted too.
        c.paintEntireComponent (g, true);
        return image;
    }

    bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
    {
        // Only red, green and blue are compared; the default tolerance of 3 per channel absorbs
        // rounding in blending.
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    juce::Colour over (juce::Colour backdrop, juce::Colour fill)
    {
        // Predicts the pixel a translucent fill leaves when drawn once over an opaque backdrop.
        return backdrop.overlaidWith (fill);
    }

    class WidgetsTest : public halvane::test::GuiTest
    {
    protected:
        void SetUp() override
        {
            GuiTest::SetUp();
            // The member look and feel is made the default for each test, and TearDown clears it
            // before the member is destroyed.
            juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        }
        void TearDown() override
        {
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            GuiTest::TearDown();
        }

        GUI_LookAndFeel lookAndFeel;
    };
}

TEST_F (WidgetsTest, HeaderButtonDarkensOnHoverAndCentresItsIcon)
{
    GUI_Button button ("Filter");
    button.setSize (80, 30);
    const auto white = juce::Colours::white;
    const auto normal = render (button).getPixelAt (3, 15);
    EXPECT_TRUE (near (normal, over (white, Palette::headerButtonFill)));

    button.setState (juce::Button::buttonOver);
    const auto hovered = render (button).getPixelAt (3, 15);
    // Hover is expected as the header fill laid twice over white, so it must come out darker than
    // the normal state.
    EXPECT_TRUE (near (hovered, over (over (white, Palette::headerButtonFill), Palette::headerButtonFill)));
    EXPECT_LT (hovered.getBrightness(), normal.getBrightness());

    struct Case { juce::Rectangle<float> bounds, icon; };
    // The icon square is centred in its bounds: (38 - 20) / 2 = 9, (60 - 15) / 2 = 22.5, and 5 +
    // (40 - 12) / 2 = 19.
    for (auto c : { Case { { 0, 0, 38, 38 }, { 9, 9, 20, 20 } },
                    Case { { 0, 0, 60, 15 }, { 22.5f, 0, 15, 15 } },
                    Case { { 10, 5, 12, 40 }, { 10, 19, 12, 12 } } })
        EXPECT_EQ (GUI_Button::iconArea (c.bounds), c.icon) << c.bounds.toString();
}

TEST_F (WidgetsTest, DownloadButtonFillAndTextColours)
{
    const auto textGrey = juce::Colour (0xff94aac2);
    struct Case { double progress; bool enabled; juce::Colour text; };
    // Text is grey at 0 and at 1 and green only in between; disabled buttons show the dimmed form
    // of the same colour.
    for (auto c : { Case { 0.0, true, textGrey }, Case { 1.0, true, textGrey }, Case { 0.5, true, Palette::stateGreen },
                    Case { 0.0, false, dimmedWhenDisabled (textGrey) }, Case { 0.5, false, dimmedWhenDisabled (Palette::stateGreen) } })
        EXPECT_EQ (GUI_DownloadButton::textColour (c.progress, c.enabled), c.text) << c.progress << " " << c.enabled;

    // Disabled: 37.5 % of the brightness, hue and alpha kept.
    const auto dim = dimmedWhenDisabled (juce::Colour (0xff01e789));
    // 0.375 of the original brightness, with the hue within 0.01.
    EXPECT_NEAR (dim.getBrightness(), juce::Colour (0xff01e789).getBrightness() * 0.375f, 0.01f);
    EXPECT_NEAR (dim.getHue(), juce::Colour (0xff01e789).getHue(), 0.01f);
    // The two flags choose between a 0.2 alpha fill and a dimmed 0.5 alpha fill.
    EXPECT_EQ (GUI_DownloadButton::fillColour (true, true), Palette::buttonFill.withAlpha (0.2f));
    EXPECT_EQ (GUI_DownloadButton::fillColour (true, false), dimmedWhenDisabled (Palette::buttonFill.withAlpha (0.5f)));

    // Half way: the left half carries the brighter green fill, the right half the faint one.
    GUI_DownloadButton button ("Install");
    button.setSize (200, 40);
    button.progress = 0.5;
    const auto image = render (button, Palette::panel);
    const auto left = image.getPixelAt (60, 5), right = image.getPixelAt (140, 5);
    // At 0.5 on 200 pixels the fill ends at x = 100, so x = 60 lies in it and x = 140 does not;
    // the green channels must differ by more than 20.
    EXPECT_GT (left.getGreen(), right.getGreen() + 20);
    button.progress = 1.0;
    // At 1.0 the two points must match within 1, so a finished button shows no split.
    EXPECT_TRUE (near (render (button, Palette::panel).getPixelAt (60, 5), render (button, Palette::panel).getPixelAt (140, 5), 1));
}

TEST_F (WidgetsTest, ProgressBarTrackAndBar)
{
    GUI_ProgressBar bar;
    bar.setSize (200, 10);
    // The track is translucent, so its expected pixel is the track colour over the panel.
    const auto track = over (Palette::panel, bar.trackColour);

    bar.progress = 0.0;
    auto image = render (bar, Palette::panel);
    EXPECT_TRUE (near (image.getPixelAt (100, 5), track));
    EXPECT_TRUE (near (image.getPixelAt (10, 5), track));

    bar.progress = 1.0;
    image = render (bar, Palette::panel);
    EXPECT_EQ (image.getPixelAt (100, 5), Palette::progressGreen);
    // The corner pixel keeps the backdrop because the bar is clipped to its rounded shape.
    EXPECT_EQ (image.getPixelAt (0, 0), Palette::panel);       // clipped to the rounded shape

    bar.progress = 0.25;
    image = render (bar, Palette::panel);
    // At 0.25 of 200 pixels the bar ends at x = 50: x = 30 is green and x = 100 is still the
    // track.
    EXPECT_EQ (image.getPixelAt (30, 5), Palette::progressGreen);
    EXPECT_TRUE (near (image.getPixelAt (100, 5), track));
}

TEST_F (WidgetsTest, LookAndFeelWindowPartsSwitchesAndProgress)
{
    // JUCE numbers the window buttons 1, 2 and 4, so 3 names no single button and gets none.
    EXPECT_EQ (lookAndFeel.createDocumentWindowButton (3), nullptr);
    std::unique_ptr<juce::Button> close (lookAndFeel.createDocumentWindowButton (juce::DocumentWindow::closeButton));
    ASSERT_NE (close, nullptr);
    EXPECT_EQ (close->getName(), "close");

    // Switch geometry and colour.
    EXPECT_EQ (GUI_LookAndFeel::switchTrackOrigin ({ 0, 0, 100, 25 }), juce::Point<float> (66, 4));
    // A narrow switch gives a negative origin; the origin is not clamped to the bounds.
    EXPECT_EQ (GUI_LookAndFeel::switchTrackOrigin ({ 0, 0, 20, 25 }), juce::Point<float> (-7, 4));
    EXPECT_EQ (GUI_LookAndFeel::switchKnobColour (0.0f), juce::Colour (0xff606e7e));
    EXPECT_EQ (GUI_LookAndFeel::switchKnobColour (1.0f), Palette::stateGreen);
    // The knob colour runs linearly from grey at 0 to green at 1.
    EXPECT_EQ (GUI_LookAndFeel::switchKnobColour (0.5f), juce::Colour (0xff606e7e).interpolatedWith (Palette::stateGreen, 0.5f));

    // The progress bar: -1 draws only the track; 0.5 fills exactly half.
    double value = 0.5;
    juce::ProgressBar bar (value);
    bar.setSize (200, 20);
    juce::Image image (juce::Image::ARGB, 200, 20, true);
    {
        juce::Graphics g (image);
        lookAndFeel.drawProgressBar (g, bar, 200, 20, 0.5, {});
    }
    // At 0.5 over 200 pixels the fill ends at x = 100, so it shows at 98 and not at 102.
    EXPECT_EQ (image.getPixelAt (98, 10), Palette::stateGreen);
    EXPECT_EQ (image.getPixelAt (102, 10), Palette::base);
    {
        juce::Graphics g (image);
        // Drawing -1 into the same image turns x = 10 back to the base colour, so the track is
        // painted opaque over the earlier fill.
        lookAndFeel.drawProgressBar (g, bar, 200, 20, -1.0, {});
    }
    EXPECT_EQ (image.getPixelAt (10, 10), Palette::base);

    // Title bars: ours only for windows whose name starts with "Tamsor Halvane".
    for (auto [name, ours] : { std::pair { "Tamsor Halvane 3.1.5", true }, std::pair { "tamsor halvane", false },
                               std::pair { "Other", false } })
    {
        juce::DocumentWindow window (name, juce::Colours::black, 0, false);
        juce::Image title (juce::Image::ARGB, 400, 26, true);
        juce::Graphics g (title);
        lookAndFeel.drawDocumentWindowTitleBar (window, g, 400, 26, 0, 400, nullptr, false);
        // The prefix test is case-sensitive: the lower-case name gets the default title bar.
        EXPECT_EQ (title.getPixelAt (2, 2) == Palette::titleBar, ours) << name;
    }
}

TEST_F (WidgetsTest, ArtworkLayersDrawWhatTheScaledImageDraws)
{
    // Artwork with soft edges and holes, as a logo: a disc and a ring.
    juce::Image art (juce::Image::ARGB, 64, 64, true, juce::SoftwareImageType());
    {
        juce::Graphics g (art);
        g.setColour (juce::Colour (0xffe07020));
        g.fillEllipse (4.0f, 4.0f, 40.0f, 40.0f);
        g.setColour (juce::Colour (0xc02080f0));
        g.drawEllipse (20.0f, 20.0f, 40.0f, 40.0f, 5.0f);
    }

    // Drawn into places a card uses (off the pixel grid, grown and shrunk), at
    // two opacities and two display scales, over an opaque panel.
    const juce::Rectangle<float> places[] = { { 18.5f, 18.5f, 100.0f, 100.0f }, { 6.0f, 18.5f, 125.0f, 125.0f }, { 3.25f, 7.75f, 40.0f, 30.0f } };
    // One ArtworkLayers instance serves every case, so later draws may meet layers made by earlier
    // ones.
    ArtworkLayers layers;
    for (const float scale : { 1.0f, 2.0f })
        for (const auto& place : places)
            for (const float opacity : { 1.0f, 0.5f })
            {
                const auto paint = [&] (bool cached)
                {
                    // The image grows with the display scale, and the transform keeps drawing
                    // coordinates within 150 logical pixels.
                    juce::Image image (juce::Image::ARGB, (int) (150 * scale), (int) (150 * scale), true, juce::SoftwareImageType());
                    juce::Graphics g (image);
                    g.addTransform (juce::AffineTransform::scale (scale));
                    g.fillAll (Palette::panel);
                    // Both paths use the same resampling quality, so any difference comes from the
                    // layers and not from filtering.
                    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
                    if (cached)
                    {
                        // The cached path passes the opacity in, while the direct path sets it on
                        // the Graphics before drawing.
                        layers.draw (g, art, place, opacity);
                    }
                    else
                    {
                        g.setOpacity (opacity);
                        g.drawImage (art, place, juce::RectanglePlacement::centred);
                    }
                    return image;
                };

                SCOPED_TRACE (place.toString() + " at " + juce::String (opacity) + " x" + juce::String (scale));
                const auto direct = paint (false);
                for (int pass = 0; pass < 2; ++pass)      // made, then reused
                {
                    const auto cached = paint (true);
                    int worst = 0, differing = 0;
                    for (int y = 0; y < direct.getHeight(); ++y)
                        for (int x = 0; x < direct.getWidth(); ++x)
                        {
                            const auto a = direct.getPixelAt (x, y), b = cached.getPixelAt (x, y);
                            // Each pixel scores its largest channel difference.
                            const int d = juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                                      std::abs (a.getBlue() - b.getBlue()));
                            worst = juce::jmax (worst, d);
                            differing += d > 0 ? 1 : 0;
                        }
                    // At most a rounding step, along the artwork's outlines.
                    EXPECT_LE (worst, 1);
                    // At scale 2 the image is 300 pixels wide, so fewer than 300 x 4 x 2 = 2400
                    // pixels may differ at all.
                    EXPECT_LT ((float) differing, (float) direct.getWidth() * 4.0f * scale);
                }
            }

    // New artwork for the same place is drawn, not the old one's pixels.
    juce::Image other (juce::Image::ARGB, 64, 64, true, juce::SoftwareImageType());
    // A solid colour makes any leftover pixel from the old artwork show.
    other.clear (other.getBounds(), juce::Colour (0xff20c040));
    juce::Image image (juce::Image::ARGB, 150, 150, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        layers.draw (g, other, places[0], 1.0f);
    }
    // The centre of places[0] is 18.5 + 50 = 68.5, so pixel (68, 68) must be exactly the new
    // green.
    EXPECT_EQ (image.getPixelAt (68, 68).getARGB(), 0xff20c040u);

    // The layers kept stay within their bound.
    for (int i = 0; i < (int) ArtworkLayers::maxLayers + 10; ++i)
    {
        juce::Graphics g (image);
        // createCopy gives each draw a distinct image, so each draw can add a layer; maxLayers +
        // 10 draws test the bound.
        layers.draw (g, art.createCopy(), places[0], 1.0f);
    }
    EXPECT_LE (layers.size(), ArtworkLayers::maxLayers);
}

TEST_F (WidgetsTest, ScreenshotOfTheWidgets)
{
    struct Panel : juce::Component
    {
        Panel()
        {
            icon.icon = menuIconPath;
            for (auto* c : std::initializer_list<juce::Component*> { &header, &text, &icon, &zero, &half, &full, &disabled,
                                                                     &progressBar, &switchOff, &switchOn, &frameBar })
                addAndMakeVisible (c);
            zero.progress = 0.0;
            half.progress = 0.5;
            full.progress = 1.0;
            full.icon = checkIconPath;
            full.iconColour = Palette::stateGreen;
            disabled.setEnabled (false);
            progressBar.progress = 0.3;
            switchOn.setToggleState (true, juce::dontSendNotification);
            setSize (640, 400);
        }
        void paint (juce::Graphics& g) override { g.fillAll (Palette::panel); }
        void resized() override
        {
            header.setBounds (20, 10, 400, 50);
            text.setBounds (20, 80, 100, 30);
            icon.setBounds (130, 76, 38, 38);
            zero.setBounds (20, 130, 180, 40);
            half.setBounds (220, 130, 180, 40);
            full.setBounds (420, 130, 180, 40);
            disabled.setBounds (20, 190, 180, 40);
            progressBar.setBounds (20, 260, 380, 6);
            switchOff.setBounds (20, 290, 260, 25);
            switchOn.setBounds (300, 290, 260, 25);
            frameBar.setBounds (20, 340, 400, 25);
        }
        GUI_HeaderText header { "header", "Expansions" };
        GUI_Button text { "Filter" }, icon { "Menu" };
        GUI_DownloadButton zero { "Install" }, half { "Update" }, full { "Latest Version" }, disabled { "Install" };
        GUI_ProgressBar progressBar;
        juce::ToggleButton switchOff { "Notifications" }, switchOn { "Automatic updates" };
        double frameValue = 0.6;
        // frameValue is declared before frameBar so it is constructed before the ProgressBar takes
        // a reference to it.
        juce::ProgressBar frameBar { frameValue };
    } panel;

    auto image = halvane::test::renderComponent (panel);
    ASSERT_TRUE (halvane::test::saveScreenshot (image, "widgets").existsAsFile());

    EXPECT_EQ (image.getPixelAt (5, 5), Palette::panel);
    // The bar runs from x = 20 over 380 pixels, so 0.3 fills it to x = 134: x = 30 is green and x
    // = 330 is the track.
    EXPECT_EQ (image.getPixelAt (30, 263), Palette::progressGreen);                     // bar at 0.3
    EXPECT_TRUE (near (image.getPixelAt (330, 263), over (Palette::panel, panel.progressBar.trackColour)));
    // The expected colours are built in layers: the half-alpha button fill, a faint green over it,
    // then the progress fill on top.
    const auto buttonBase = over (Palette::panel, Palette::buttonFill.withAlpha (0.5f));
    const auto faintGreen = over (buttonBase, Palette::stateGreen.withAlpha (0.1f));
    // The half button spans 220 to 400, so its fill reaches 310: x = 260 is filled and x = 360 is
    // not.
    EXPECT_TRUE (near (image.getPixelAt (260, 134), over (faintGreen, Palette::stateGreen.withAlpha (0.3f))));  // half: filled
    EXPECT_TRUE (near (image.getPixelAt (360, 134), faintGreen));                                              // half: the rest
    // The full button starts at 420; at progress 1 it shows only its base fill.
    EXPECT_TRUE (near (image.getPixelAt (520, 134), buttonBase));                                              // at 1: no fill
    // The frame bar at 0.6 over 400 pixels from x = 20 is filled to 260, so x = 400 shows the base
    // colour.
    EXPECT_EQ (image.getPixelAt (30, 352), Palette::stateGreen);                        // frame progress bar
    EXPECT_EQ (image.getPixelAt (400, 352), Palette::base);
}
