#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "Controller.h"
#include "GUI_Button.h"
#include "GUI_DownloadButton.h"
#include "GUI_HeaderText.h"
#include "products/Metadata.h"
#include "products/ProductManager.h"

/** The row at the top of a family's content area that presents the family's
    plug-in: screenshot, logo with an "UPDATE" or "NEW" badge, description,
    installed and catalogue version, the install or update button and a menu. */
class GUI_PluginHeader : public juce::Component,
                         public juce::AsyncUpdater,
                         public ProductManager::Listener
{
public:
    GUI_PluginHeader (Controller& controller, ProductManager& productManager, Metadata& metadata);
    ~GUI_PluginHeader() override;

    /** Takes the family's main product ids and refreshes button, version,
        description and artwork; the first id is the one shown. */
    void update (juce::Array<int> productIds, bool isSelected);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void handleAsyncUpdate() override;

    void stateUpdate (int productId) override;
    void progressUpdate (int productId) override;

    /** The cached screenshot or logo as a drawable, or null. */
    std::unique_ptr<juce::Drawable> createArtwork (bool screenshot) const;

    /** The version text: "installed → catalogue" for an outdated plug-in whose
        installed binary reports another version, else one version. */
    static juce::String versionText (product::Status status, const juce::String& installed, const juce::String& catalogue);

    /** The content column left of the menu button: x and width. */
    static std::pair<float, float> contentColumn (int menuX);
    /** The screenshot's width for a drawable aspect and the width available. */
    static float screenshotWidth (float aspect, float available);

    GUI_DownloadButton& getDownloadButton() noexcept   { return downloadButton; }
    GUI_Button& getMenuButton() noexcept               { return menuButton; }
    juce::Label& getVersionLabel() noexcept            { return versionLabel; }
    int getShownId() const                             { return productIds.isEmpty() ? 0 : productIds[0]; }
    const juce::Array<int>& getProductIds() const noexcept   { return productIds; }

private:
    void showMenu();

    Controller& controller;
    ProductManager& productManager;
    Metadata& metadata;
    juce::Array<int> productIds;
    GUI_HeaderText title { "Plugin", "Plugin" };
    GUI_Button menuButton { "Menu" };
    GUI_DownloadButton downloadButton { "Install" };
    juce::Label versionLabel;
    std::unique_ptr<juce::Drawable> logo;
    std::unique_ptr<juce::Drawable> screenshot;
    juce::String description;
    bool artworkLoaded = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (GUI_PluginHeader)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_PluginHeader)
};
