#include "GUI_SettingsPaths.h"
#include "DialogService.h"
#include "SettingsRules.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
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
    letGoButton.setDescription ("Let go of the wait for the drive of the " + rowName);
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
    userRow.letGoButton.onClick = [this] { letGoClicked(); };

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

    // A move of the user folder that waits for a drive that is not there
    // says so, and may be let go.
    const auto waits = productManager.getUserFolderMoveWaitFolders();
    if (! waits.empty())
    {
        const auto text = "Waiting for the drive at " + waits.front().mountPoint + ", which is not there";
        userRow.pathLabel.setText (text, juce::dontSendNotification);
        userRow.pathLabel.setTooltip ("The user folder's move waits for the drive at " + waits.front().mountPoint
                                      + ", which is not there. Connect it and restart Halvane to finish the move, or let the wait go.");
        userRow.pathLabel.setColour (juce::Label::textColourId, juce::Colour (0xb2ff0000));
    }
    if (userRow.letGoButton.isVisible() != ! waits.empty())
    {
        userRow.letGoButton.setVisible (! waits.empty());
        userRow.resized();
    }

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

        // The drives as they are when the chooser opens: a folder chosen on
        // one of them goes to that drive, or nowhere.
        settingsPage::chooseFolder ("Set user data folder", safe->productManager.getUserRoot(),
                                    [safe, offered = settingsPage::markDrives (platform::listDrives())] (const juce::File& chosen)
                                    {
                                        if (safe != nullptr && chosen != juce::File())
                                            safe->applyUserFolder (chosen, offered);
                                    });
    });
}

void GUI_SettingsPaths::applyUserFolder (const juce::File& chosen, const std::vector<settingsPage::OfferedDrive>& offered)
{
    // A folder on a drive that is no longer where it was (pulled out, or
    // unmounted, while the chooser was open) is refused before anything is
    // made: its mount point is an empty folder of the disk beneath now.
    const auto place = settingsPage::placeOfChosenFolder (offered, chosen);
    if (place.goneMountPoint.isNotEmpty())
    {
        Tamsor::Logging::logMessage ("Not moving the user folder to " + chosen.getFullPathName() + ": the drive at " + place.goneMountPoint
                                         + " is not where it was when the folder was chosen", Tamsor::LogLevel::warn);
        DialogService::showErrorFromComponent (this, settingsPage::chosenDriveGoneError (place.goneMountPoint));
        return;
    }

    // Made by the move, once it has found that it may write there (on the
    // drive chosen only): a move refused leaves nothing on that drive.
    showUserFolderAsked (settingsRules::userFolderFor (chosen), place.drive);
}

void GUI_SettingsPaths::defaultUserFolderClicked()
{
    showUserFolderAsked (defaultUserFolder(), {});
}

void GUI_SettingsPaths::showUserFolderAsked (const juce::File& folder, const platform::DriveMark& chosenDrive)
{
    // The product manager's move first looks at the room the files take
    // there and whether it may write there (and remove from the old
    // folders), then makes the folder, and stores it ("/userpath") only
    // once it is written down, before any file moves; a move refused
    // leaves every setting and folder as it was, and the row shows the folder in force again when the move
    // has ended (the frame refreshes its pages then).
    JUCE_ASSERT_MESSAGE_THREAD
    // Files on a drive that is not there are moved without only when the
    // user says so.
    const auto away = productManager.getUserFilesAway (folder);
    if (! away.empty())
    {
        juce::StringArray drives;
        for (const auto& a : away)
            drives.addIfNotAlreadyThere (a.mountPoint);
        const auto rootBefore = productManager.getUserRoot().getFullPathName();
        juce::Component::SafePointer<GUI_SettingsPaths> safe (this);
        ask (filesAwayQuestionText (away), "Move Without Them", "Don't Move",
             [safe, folder, chosenDrive]
             {
                 if (safe == nullptr)
                     return;
                 safe->userRow.pathLabel.setText (settingsPage::withTrailingSeparator (folder), juce::dontSendNotification);
                 safe->productManager.moveUserFolderWithoutFilesAway (folder, chosenDrive);
             },
             [safe, drives, rootBefore]
             {
                 if (safe != nullptr)
                     DialogService::showDialogFromComponent (safe.getComponent(), "User Folder",
                                                             "Nothing was moved: the user folder stays " + rootBefore
                                                                 + ".\n\nConnect the drive at " + drives.joinIntoString (" and the drive at ")
                                                                 + " and try again to bring the files along.",
                                                             "OK");
             });
        return;
    }

    userRow.pathLabel.setText (settingsPage::withTrailingSeparator (folder), juce::dontSendNotification);
    productManager.setUserFolder (folder, true, chosenDrive);
}

void GUI_SettingsPaths::letGoClicked()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto left = productManager.getUserFolderMoveWaitFolders();
    if (left.empty())
    {
        refreshLabels();
        return;
    }
    juce::Component::SafePointer<GUI_SettingsPaths> safe (this);
    ask (letGoQuestionText (left), "Let Go", "Keep Waiting",
         [safe]
         {
             if (safe != nullptr)
                 safe->productManager.letGoUserFolderMoveWait();
         },
         {});
}

juce::String GUI_SettingsPaths::filesAwayQuestionText (const std::vector<ProductManager::UserFilesAway>& away)
{
    juce::StringArray lines;
    for (const auto& a : away)
        lines.add (a.family + ": " + a.folder.getFullPathName() + " (on the drive at " + a.mountPoint + ")");
    return "User files are on a drive that is not there:\n\n" + lines.joinIntoString ("\n")
         + "\n\nConnect the drive and try again to bring them along. Moved without them, the user folder leaves them where "
           "they are, in folders no setting names then.";
}

juce::String GUI_SettingsPaths::letGoQuestionText (const std::vector<ProductManager::UserFilesAway>& left)
{
    juce::StringArray lines;
    for (const auto& a : left)
        lines.add (a.family + ": " + a.folder.getFullPathName() + " (on the drive at " + a.mountPoint + ")");
    return "The user folder's move waits for a drive that is not there. Once you let it go, these folders hold user files "
           "that no setting names:\n\n"
         + lines.joinIntoString ("\n")
         + "\n\nTheir files stay where they are: nothing is brought from that drive or removed from it when it is back. "
           "To bring them along instead, connect the drive and restart Halvane.";
}

void GUI_SettingsPaths::ask (const juce::String& text, const juce::String& goLabel, const juce::String& safeLabel,
                             std::function<void()> onGo, std::function<void()> onSafe)
{
    auto* host = dynamic_cast<juce::Component*> (DialogService::findFrom (this));
    if (host == nullptr)
        return;
    if (question != nullptr)
        question->hide();
    question = std::make_unique<settingsPage::SafeQuestion>();
    question->ask (*host, "User Folder", text, { goLabel, safeLabel }, [onGo, onSafe] (int answer)
    {
        if (answer == 0)
        {
            if (onGo)
                onGo();
        }
        else if (onSafe)
        {
            onSafe();
        }
    });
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
