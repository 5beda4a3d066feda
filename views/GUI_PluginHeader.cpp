/*
 * Shows one plugin at the top of its page: title, version, an install button whose text and icon
 * follow the product's status, an actions menu, screenshot and logo artwork, and a description.
 * The product is the one getShownId picks from productIds. update sets the controls from that
 * product's state. The product manager's callbacks send state changes back through update and
 * progress changes straight to the button. Artwork is requested once per product from the metadata
 * cache; each delivery triggers an async update that drops the decoded drawables, so paint decodes
 * the cached files again when it next runs.
 */
#include "GUI_PluginHeader.h"

#include "GUI_IconLoader.h"
#include "IconPaths.h"
#include "Palette.h"
#include "ViewRules.h"
#include "modules/gui/LookAndFeelBase.h"
#include "modules/imaging/ImageFormats.h"
#include "products/Plugin.h"

namespace
{
    // The shaded panel spans y 74 to 232, the component's height. The content band, 84 to 222,
    // leaves 10 px above and below and is exactly the 138 px screenshot height.
    constexpr int titleWidth = 471, titleHeight = 74;
    constexpr int buttonWidth = 153, buttonHeight = 38, versionHeight = 15;
    constexpr int rightInset = 30, versionTop = 117, buttonTop = 134, menuGap = 10;
    constexpr float panelTop = 74.0f, panelHeight = 158.0f, contentTop = 84.0f, contentBottom = 222.0f;
    constexpr float shotHeight = 138.0f, shotWideWidth = 276.0f, shotFade = 24.0f;
    constexpr float logoTop = 114.0f, logoHeight = 30.0f;

    juce::String text (const std::string& s)   { return juce::String::fromUTF8 (s.c_str(), (int) s.size()); }
}

GUI_PluginHeader::GUI_PluginHeader (Controller& c, ProductManager& pm, Metadata& m)
    : controller (c), productManager (pm), metadata (m)
{
    juce::WeakReference<GUI_PluginHeader> self (this);
    juce::ignoreUnused (self);

    // Bottom-right justification puts the version text against the label's bottom edge: the label
    // spans y 117 to 132, 2 px above the button at 134.
    versionLabel.setColour (juce::Label::textColourId, juce::Colour (0xff677483));
    versionLabel.setJustificationType (juce::Justification::bottomRight);

    setTitle ("plugin");
    setDescription ("plugin");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    // The children have fixed sizes, and resized only moves them. The height of 232 equals
    // panelTop plus panelHeight; the width is left to the parent.
    title.setSize (titleWidth, titleHeight);
    menuButton.setSize (buttonHeight, buttonHeight);
    downloadButton.setSize (buttonWidth, buttonHeight);
    versionLabel.setSize (buttonWidth, versionHeight);
    setSize (10, 232);

    addAndMakeVisible (versionLabel);
    addAndMakeVisible (title);
    addAndMakeVisible (downloadButton);
    // Installing or updating starts a download. An idle product in the unknown state asks the
    // controller to find its state again, which is what the Try again text set in update offers.
    // Clicks in any other state do nothing.
    downloadButton.onClick = [this]
    {
        const auto& p = productManager.getProduct (getShownId());
        if (p.status == product::Status::notInstalled || p.status == product::Status::outdated)
            controller.download (getShownId());
        else if (p.status == product::Status::unknown && p.isIdle())
            controller.findState (getShownId());
    };

    menuButton.icon = menuIconPath;
    // A half-alpha background lets the panel shade show through the menu button.
    menuButton.background = juce::Colour (0xff344253).withAlpha (0.5f);
    menuButton.foreground = Palette::text;
    menuButton.setTitle ("Plugin actions");
    addAndMakeVisible (menuButton);
    menuButton.onClick = [this] { showMenu(); };

    productManager.addListener (this);
}

GUI_PluginHeader::~GUI_PluginHeader()
{
    // Cancelling first keeps a queued artwork refresh from running on a header that is being
    // destroyed.
    cancelPendingUpdate();
    productManager.removeListener (this);
}

//==============================================================================
juce::String GUI_PluginHeader::versionText (product::Status status, const juce::String& installed, const juce::String& catalogue)
{
    // Only an outdated product whose two versions differ shows both: installed, a separator, then
    // the catalogue version. An outdated product with equal strings shows the installed version,
    // and every other status shows the catalogue version.
    if (status != product::Status::outdated || installed == catalogue)
        return status == product::Status::outdated ? installed : catalogue;
    return installed + juce::String::fromUTF8 (" \xe2\x86\x92 ") + catalogue;
}

void GUI_PluginHeader::update (juce::Array<int> ids, bool isSelected)
{
    juce::ignoreUnused (isSelected);
    JUCE_ASSERT_MESSAGE_THREAD

    productIds = std::move (ids);
    // The id list is stored first so that stateUpdate and progressUpdate can tell which products
    // concern this header.
    const int id = getShownId();
    auto& p = productManager.getProduct (id);

    // Only not-installed, installed and outdated products get an enabled button; every other
    // status shows a disabled Install.
    switch (p.status)
    {
        case product::Status::notInstalled:
            downloadButton.setEnabled (true);
            downloadButton.setButtonText ("Install");
            downloadButton.icon = downloadIconPath;
            downloadButton.iconColour.reset();
            break;
        case product::Status::installed:
            downloadButton.setEnabled (true);
            downloadButton.setButtonText ("Latest Version");
            downloadButton.icon = checkIconPath;
            // Installed products show a green check instead of the download icon.
            downloadButton.iconColour = Palette::stateGreen;
            break;
        case product::Status::outdated:
            downloadButton.setEnabled (true);
            downloadButton.setButtonText ("Update");
            downloadButton.icon = downloadIconPath;
            downloadButton.iconColour.reset();
            break;
        case product::Status::unknown:
        case product::Status::notAvailable:
        case product::Status::incompatible:
        default:
            downloadButton.setEnabled (false);
            downloadButton.setButtonText ("Install");
            downloadButton.icon = downloadIconPath;
            downloadButton.iconColour.reset();
            break;
    }

    // A product without a state says why; one whose file list could not be
    // had offers to try again.
    if (p.status == product::Status::unknown && productManager.hasProduct (id))
    {
        // A pending status keeps the button disabled. With a recorded problem and nothing pending,
        // the button becomes Try again, which the click handler's unknown-and-idle branch serves.
        const bool pending = productManager.isStatusPending (id);
        downloadButton.setTooltip (viewRules::unknownStateTooltip (p.displayName, pending, p.statusProblem));
        if (! pending && p.statusProblem.isNotEmpty())
        {
            downloadButton.setEnabled (true);
            downloadButton.setButtonText ("Try again");
        }
    }
    else if (productManager.isUninstallWaiting (id))
    {
        // Its uninstall waits for the file lists on their way.
        downloadButton.setEnabled (false);
        downloadButton.setButtonText ("Waiting");
        downloadButton.setTooltip (viewRules::uninstallWaitingTooltip (p.displayName));
    }
    else
    {
        downloadButton.setTooltip ({});
    }
    // Copied here as well as in progressUpdate, so a full update also shows the current fraction.
    downloadButton.progress = p.progress;

    // The installed binary's version is read here, once per state change,
    // never while painting.
    juce::String installed;
    // Only versionText needs the installed string, and only for an outdated product, so other
    // statuses skip building the Plugin.
    if (p.status == product::Status::outdated)
        installed = Plugin (text (p.family), p.displayName, productManager.getVst2Folder(),
                            { p.hasVst2, p.hasVst3, p.hasAu, p.hasAax, p.hasClap }).getInstalledPath();
    versionLabel.setText (versionText (p.status, installed, text (p.version)), juce::dontSendNotification);

    description = text (p.halvaneDescription);
    // The drawables are dropped so the next paint decodes the artwork of the product now shown.
    logo.reset();
    screenshot.reset();
    artworkLoaded = false;

    // The flag lives on the product, so later updates skip products already asked for.
    if (! p.iconRequested && productManager.hasProduct (id))
    {
        p.iconRequested = true;
        juce::WeakReference<GUI_PluginHeader> self (this);
        // Both callbacks hold only a weak reference, so a delivery after the header is gone does
        // nothing. triggerAsyncUpdate merges logo and screenshot deliveries that arrive close
        // together into one refresh.
        const auto refresh = [self]
        {
            if (auto* h = self.get())
                h->triggerAsyncUpdate();
        };
        // Artwork that could not be had is asked for again when the header next shows the product.
        const auto lost = [self, id]
        {
            if (auto* h = self.get())
                if (h->productManager.hasProduct (id))
                    h->productManager.getProduct (id).iconRequested = false;
        };
        // The same pair of callbacks serves the logo and the screenshot.
        metadata.requestIcon (p.halvaneLogo, refresh, lost);
        metadata.requestIcon (p.halvaneScreenshot, refresh, lost);
        // The product's state comes from the status sweep.
    }

    repaint();
}

void GUI_PluginHeader::handleAsyncUpdate()
{
    // Nothing is decoded here; paint reloads both files from the cache when it next runs.
    logo.reset();
    screenshot.reset();
    artworkLoaded = false;
    repaint();
}

void GUI_PluginHeader::stateUpdate (int id)
{
    // A state change of a shown id rebuilds the whole header; changes to other ids are ignored.
    if (productIds.contains (id))
        update (productIds, false);
}

void GUI_PluginHeader::progressUpdate (int id)
{
    if (! productIds.contains (id))
        return;
    // Progress touches only the button, skipping the rebuild and version read that update does.
    downloadButton.progress = productManager.getProduct (id).progress;
    downloadButton.repaint();
}

//==============================================================================
std::unique_ptr<juce::Drawable> GUI_PluginHeader::createArtwork (bool wantScreenshot) const
{
    const auto& p = productManager.getProduct (getShownId());
    const auto file = GUI_IconLoader::getIconFile (text (wantScreenshot ? p.halvaneScreenshot : p.halvaneLogo));
    // An unusable address maps to the empty file, which this check treats like a missing one;
    // nullptr means there is nothing to draw.
    if (file == juce::File() || ! file.existsAsFile())
        return {};

    // SVG files are recognised by extension and go through parseSvg; every other file goes to the
    // raster decoder.
    if (file.getFileName().endsWithIgnoreCase (".svg"))
    {
        if (auto xml = GUI_IconLoader::parseSvg (file.loadFileAsString()))
            return juce::Drawable::createFromSVG (*xml);
        return {};
    }

    const auto image = gin::ImageFormats::loadFrom (file);
    if (! image.isValid())
        return {};

    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage (image);
    return drawable;
}

std::pair<float, float> GUI_PluginHeader::contentColumn (int menuX)
{
    // The column starts 10 px in and ends 10 px before the menu button: menuX 700 gives x0 = 10
    // and a width of 680. A negative menuX shifts the start left and leaves no width; -5 gives 5
    // and 0.
    const float x0 = 10.0f + (float) juce::jmin (menuX, 0);
    const float available = (float) juce::jmax (0, juce::jmax (0, menuX) - 20);
    return { x0, available };
}

float GUI_PluginHeader::screenshotWidth (float aspect, float available)
{
    // Images wider than 2:1 get a fixed 276 px and are cropped; others keep their aspect ratio at
    // 138 px high. Aspect 1.5 gives 207 and aspect 3 gives 276, and either is cut to the available
    // width, for example 150.
    return juce::jmin (aspect > 2.0f ? shotWideWidth : shotHeight * aspect, available);
}

void GUI_PluginHeader::resized()
{
    const int w = getWidth();
    title.setTopLeftPosition (0, 0);
    // The version label and download button align 30 px from the right edge, and the menu button
    // sits 10 px left of the download button at the same top.
    versionLabel.setTopLeftPosition (w - rightInset - versionLabel.getWidth(), versionTop);
    downloadButton.setTopLeftPosition (w - rightInset - downloadButton.getWidth(), buttonTop);
    menuButton.setTopLeftPosition (downloadButton.getX() - menuGap - menuButton.getWidth(), downloadButton.getY());
}

void GUI_PluginHeader::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    g.setColour (Palette::pluginHeaderShade);
    // The shaded panel lies below the title area, from 74 to 232.
    g.fillRoundedRectangle (0.0f, panelTop, w, panelHeight, 4.0f);

    // The flag is set before decoding, so a missing or broken file is not retried on every
    // repaint; only update or an artwork delivery clears it.
    if (! artworkLoaded)
    {
        // Decoded once after each change, not on every repaint.
        artworkLoaded = true;
        screenshot = createArtwork (true);
        logo = createArtwork (false);
        // Only the parts of the logo drawn in that exact colour change to the palette text colour.
        if (logo != nullptr)
            logo->replaceColour (juce::Colour (0xffe0e0e8), Palette::text);
    }

    auto [x0, a] = contentColumn (menuButton.getX());
    const auto& p = productManager.getProduct (getShownId());

    if (screenshot != nullptr)
    {
        const auto db = screenshot->getDrawableBounds();
        // A drawable with no height counts as square.
        const float aspect = db.getHeight() > 0.0f ? db.getWidth() / db.getHeight() : 1.0f;
        const float sw = screenshotWidth (aspect, a);
        const juce::Rectangle<float> area (x0, contentTop, sw, shotHeight);

        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        clip.addRoundedRectangle (area, 4.0f);
        // The clip rounds the screenshot's corners, and ScopedSaveState removes it after this
        // block.
        g.reduceClipRegion (clip);

        // Wide screenshots fill the area, cropping what overflows, through a mask that fades both
        // ends. The gradient is transparent at 0 and at mw, and white between stop and 1 - stop.
        // With mw = 276, stop = 24 / 276 ≈ 0.087, so each end fades over 24 px. A mask narrower
        // than 48 px clamps stop to 0.5, and the two fades meet in the middle.
        if (aspect > 2.0f && sw >= 1.0f)
        {
            const int mw = juce::roundToInt (sw);
            juce::Image mask (juce::Image::SingleChannel, juce::jmax (1, mw), (int) shotHeight, true);
            {
                juce::Graphics mg (mask);
                juce::ColourGradient gradient (juce::Colours::transparentWhite, 0.0f, 0.0f,
                                               juce::Colours::transparentWhite, (float) mw, 0.0f, false);
                const double stop = juce::jlimit (0.0, 0.5, (double) shotFade / mw);
                gradient.addColour (stop, juce::Colours::white);
                gradient.addColour (1.0 - stop, juce::Colours::white);
                mg.setGradientFill (gradient);
                mg.fillAll();
            }
            // The mask is drawn from the origin and translated to the area's top-left corner.
            g.reduceClipRegion (mask, juce::AffineTransform::translation (x0, contentTop));
            screenshot->drawWithin (g, area, juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination, 1.0f);
        }
        else
        {
            // Other screenshots are fitted whole and centred, without cropping.
            screenshot->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
        }

        // The column moves past the screenshot plus a gap of up to 20 px, less when less width
        // remains.
        x0 += sw;
        a -= sw;
        const float gap = juce::jmin (20.0f, a);
        x0 += gap;
        a -= gap;
    }

    float descriptionTop = contentTop;
    if (logo != nullptr)
    {
        const auto font = Tamsor::getFont (*this, 400, 12.0f);
        juce::String badge;
        // Outdated takes precedence over new: a product that is both shows UPDATE.
        if (p.status == product::Status::outdated)
            badge = "UPDATE";
        else if (viewRules::isNewProduct (text (p.paymentDate), juce::Time::getCurrentTime()))
            badge = "NEW";

        juce::Rectangle<float> logoArea (x0, logoTop, a, logoHeight);
        float tw = 0.0f;
        if (badge.isNotEmpty())
        {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (font, badge, 0.0f, 0.0f);
            tw = glyphs.getBoundingBox (0, -1, true).getWidth();
            // The badge takes its text width plus 32 px, 20 for padding and 12 for the gap, from
            // the logo area; the jmin keeps the logo width from going negative.
            logoArea.setWidth (a - juce::jmin (tw + 32.0f, a));
        }

        juce::Graphics::ScopedSaveState state (g);
        // The clip covers the full column, logo and badge together, so neither spills toward the
        // menu button.
        g.reduceClipRegion (juce::Rectangle<float> (x0, logoTop, a, logoHeight).getSmallestIntegerContainer());
        // The logo keeps its proportions, scaled into the 30 px high area, left-aligned and
        // vertically centred.
        const auto transform = juce::RectanglePlacement (juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid)
                                   .getTransformToFit (logo->getDrawableBounds(), logoArea);
        logo->draw (g, 1.0f, transform);

        if (badge.isNotEmpty())
        {
            // The badge starts 12 px after the logo's drawn right edge, so it follows a narrow
            // logo closely. Its box, from 117.5 to 140.5, shares the logo area's centre line at
            // 129.
            const float bx = logo->getDrawableBounds().transformedBy (transform).getRight() + 12.0f;
            const juce::Rectangle<float> badgeArea (bx, 117.5f, tw + 20.0f, 23.0f);
            g.setColour (Palette::accent.withMultipliedAlpha (0.3f));
            g.fillRoundedRectangle (badgeArea, 4.6f);
            g.setColour (Palette::accent);
            g.setFont (font);
            g.drawText (badge, badgeArea, juce::Justification::centred, false);
        }
        // With a logo, the description starts below it at 154 instead of at the content top.
        descriptionTop = 154.0f;
    }

    if (description.isNotEmpty())
    {
        g.setColour (Palette::text);
        g.setFont (Tamsor::getFont (*this, 500, 17.0f));
        const auto box = juce::Rectangle<float>::leftTopRightBottom (x0, descriptionTop, x0 + a, contentBottom)
                             .toNearestInt();
        // The description fills the column down to contentBottom in up to 10 lines; a minimum
        // horizontal scale of 1 means the text is never squeezed sideways.
        g.drawFittedText (description, box, juce::Justification::topLeft, 10, 1.0f);
    }
}

void GUI_PluginHeader::showMenu()
{
    // The id is captured when the menu opens, so the choice applies to that product even if the
    // header has moved on to another by then.
    const int id = getShownId();
    const auto& p = productManager.getProduct (id);
    // An incompatible product can be removed but not installed. Verify needs an idle product with
    // no uninstall waiting, and Version History is always enabled.
    const bool canInstall = p.status == product::Status::notInstalled || p.status == product::Status::outdated;
    const bool canRemove = p.status == product::Status::installed || p.status == product::Status::outdated
                        || p.status == product::Status::incompatible;
    // While its uninstall waits, the product counts as busy.
    const bool waiting = productManager.isUninstallWaiting (id);
    const bool idle = p.isIdle() && ! waiting;

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem (1, "Install", canInstall && ! waiting);
    menu.addItem (2, "Uninstall", canRemove && idle);
    menu.addItem (3, "Verify", idle);
    menu.addItem (4, "Version History");

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                        [safe = juce::Component::SafePointer<GUI_PluginHeader> (this), id] (int result)
                        {
                            // A choice made after the header is destroyed does nothing; a
                            // dismissed menu returns 0 and falls through to default.
                            if (safe == nullptr)
                                return;
                            auto& c = safe->controller;
                            switch (result)
                            {
                                case 1: c.download (id); break;
                                case 2: c.deleteProduct (id); break;
                                case 3: c.deepVerify (id); break;
                                case 4: c.versionHistory (id); break;
                                default: break;
                            }
                        });
}
