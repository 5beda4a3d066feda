#include "GUI_SettingsPaths.h"
#include "DialogService.h"
#include "SettingsRules.h"

#include "modules/core/JsonFile.h"
#include "modules/platform/Platform.h"

namespace
{
    /** The stored folder, or the default when the setting is missing or no absolute path. */
    juce::File storedFolder (const Tamsor::JsonFile& settings, const char* key, const juce::File& fallback)
    {
        const auto path = settings.get<juce::String> (key, fallback.getFullPathName());
        return juce::File::isAbsolutePath (path) ? juce::File (path) : fallback;
    }
}

GUI_SettingsPaths::GUI_Path::GUI_Path (GUI_SettingsPaths& owner, const juce::String& rowName)
    : GUI_FolderRow (rowName), page (&owner), name (rowName)
{
    pathLabel.setColour (juce::Label::textColourId, juce::Colour (0x8094aac2));
}

GUI_SettingsPaths::GUI_SettingsPaths (Tamsor::JsonFile& s, ProductManager& pm)
    : settings (s), productManager (pm)
{
    setTitle ("paths");
    setDescription ("paths");
    setFocusContainerType (FocusContainerType::focusContainer);

    addAndMakeVisible (userRow);
    addAndMakeVisible (vst2Row);

    userRow.moveButton.onClick = [this] { moveUserFolder(); };
    userRow.defaultButton.onClick = [this] { defaultUserFolderClicked(); };
    vst2Row.moveButton.onClick = [this] { moveVst2Folder(); };
    vst2Row.defaultButton.onClick = [this] { defaultVst2FolderClicked(); };

    productManager.setUserFolder (storedFolder (settings, "/userpath", defaultUserFolder()), false);
    productManager.setVst2Folder (storedFolder (settings, "/vst2path", defaultVst2Folder()), false);

    refreshLabels();
    setSize (650, height);
}

juce::File GUI_SettingsPaths::defaultUserFolder()
{
    return platform::publicDocumentsFolder().getChildFile ("Tamsor").getChildFile ("User Content");
}

juce::File GUI_SettingsPaths::defaultVst2Folder()
{
    return platform::vst2Folder();
}

void GUI_SettingsPaths::refreshLabels()
{
    userRow.pathLabel.setText (settingsPage::withTrailingSeparator (productManager.getUserRoot()), juce::dontSendNotification);

    // A user folder whose drive is not there is said as such, as a
    // library's drive that has gone is.
    juce::String gone;
    for (const auto& family : productManager.getFamilies())
        if (gone.isEmpty())
            gone = productManager.userFolderDriveGone (family);
    userRow.pathLabel.setColour (juce::Label::textColourId, juce::Colour (gone.isEmpty() ? 0x8094aac2 : 0xb2ff0000));
    if (gone.isNotEmpty())
        userRow.pathLabel.setText (ProductManager::userFolderDriveGoneText (gone), juce::dontSendNotification);
    userRow.pathLabel.setTooltip (gone.isEmpty() ? juce::String() : ProductManager::userFolderDriveGoneText (gone));

    vst2Row.pathLabel.setText (settingsPage::withTrailingSeparator (productManager.getVst2Folder()), juce::dontSendNotification);
}

void GUI_SettingsPaths::paint (juce::Graphics& g)
{
    settingsPage::paint (g, *this, "File Locations");
}

void GUI_SettingsPaths::resized()
{
    auto area = settingsPage::contentArea (getWidth(), getHeight());
    userRow.setBounds (area.removeFromTop (juce::jmin (settingsPage::rowHeight, area.getHeight())));
    area.removeFromTop (juce::jmin (settingsPage::rowGap, area.getHeight()));
    vst2Row.setBounds (area.removeFromTop (juce::jmin (settingsPage::rowHeight, area.getHeight())));
}

//==============================================================================
void GUI_SettingsPaths::moveUserFolder()
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::Component::SafePointer<GUI_SettingsPaths> safe (this);

    productManager.isAnyPluginRunning ([safe] (const juce::String& family, bool running)
    {
        if (safe == nullptr)
            return;

        if (running)
        {
            DialogService::showErrorFromComponent (safe.getComponent(),
                                                   family + " is currently running. Please exit your DAW before moving content.");
            return;
        }

        settingsPage::chooseFolder ("Set user data folder", safe->productManager.getUserRoot(),
                                    [safe] (const juce::File& chosen)
                                    {
                                        if (safe != nullptr && chosen != juce::File())
                                            safe->applyUserFolder (chosen);
                                    });
    });
}

void GUI_SettingsPaths::applyUserFolder (const juce::File& chosen)
{
    // Made by the move, once it has found that it may write there: a move
    // refused leaves nothing on the drive chosen.
    showUserFolderAsked (settingsRules::userFolderFor (chosen));
}

void GUI_SettingsPaths::defaultUserFolderClicked()
{
    showUserFolderAsked (defaultUserFolder());
}

void GUI_SettingsPaths::showUserFolderAsked (const juce::File& folder)
{
    // The product manager's move first looks at the room the files take
    // there and whether it may write there (and remove from the old
    // folders), then makes the folder, and stores it ("/userpath") only
    // once it is written down, before any file moves; a move refused
    // leaves every setting and folder as it was, and the row shows the folder in force again when the move
    // has ended (the frame refreshes its pages then).
    userRow.pathLabel.setText (settingsPage::withTrailingSeparator (folder), juce::dontSendNotification);
    productManager.setUserFolder (folder, true);
}

void GUI_SettingsPaths::moveVst2Folder()
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::Component::SafePointer<GUI_SettingsPaths> safe (this);

    settingsPage::chooseFolder ("Set VST2 folder", productManager.getVst2Folder(), [safe] (const juce::File& chosen)
    {
        if (safe != nullptr && chosen != juce::File())
            safe->applyVst2Folder (chosen);
    });
}

void GUI_SettingsPaths::applyVst2Folder (const juce::File& chosen)
{
    juce::StringArray libraryFolders;
    for (const auto& family : productManager.getFamilies())
        libraryFolders.add (productManager.getFamilyFolder (family));

    if (settingsRules::isInsideAnyLibraryFolder (chosen, libraryFolders))
    {
        DialogService::showErrorFromComponent (this, "VST2 plugins can not be installed into the library folder");
        return;
    }

    storeVst2Folder (chosen);
    productManager.setVst2Folder (chosen, true);
    refreshLabels();
}

void GUI_SettingsPaths::defaultVst2FolderClicked()
{
    const auto folder = defaultVst2Folder();
    storeVst2Folder (folder);
    productManager.setVst2Folder (folder, true);
    refreshLabels();
}

void GUI_SettingsPaths::storeVst2Folder (const juce::File& folder)
{
    settings.set ("/vst2path", folder.getFullPathName());
    settings.save();
}
