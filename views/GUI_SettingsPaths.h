#pragma once

#include "SettingsPage.h"
#include "products/ProductManager.h"
#include "modules/gui/ModalDialog.h"

namespace Tamsor { class JsonFile; }

/** The File Locations page: the user-content folder and the VST2 folder, each
    with "Default" and "Move". Building the page hands the stored folders to
    the product manager (without moving anything). */
class GUI_SettingsPaths : public juce::Component
{
public:
    /** One folder row of the page. */
    class GUI_Path : public GUI_FolderRow
    {
    public:
        GUI_Path (GUI_SettingsPaths& owner, const juce::String& name);

        GUI_SettingsPaths* page;
        juce::String name;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Path)
    };

    GUI_SettingsPaths (Tamsor::JsonFile& settings, ProductManager& productManager);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The path labels show the product manager's folders in force. */
    void refreshLabels();

    /** public documents / "Tamsor" / "User Content". */
    static juce::File defaultUserFolder();
    /** The platform's VST2 folder. */
    static juce::File defaultVst2Folder();

    void moveUserFolder();
    void defaultUserFolderClicked();
    /** Asks whether to let go of the user folder move's wait for a drive
        that is not there, naming the folders that then hold files no
        setting names. */
    void letGoClicked();
    void moveVst2Folder();
    void defaultVst2FolderClicked();

    /** What the chooser gave for the user folder, with the drives offered
        when it opened: refused when the drive the folder lay on is no longer
        there, else the folder is named and the product manager moves there
        (making it on that drive only). */
    void applyUserFolder (const juce::File& chosen, const std::vector<settingsPage::OfferedDrive>& offered);
    /** What the chooser gave for the VST2 folder: refused inside a library folder, else applied. */
    void applyVst2Folder (const juce::File& chosen);

    /** The texts of the questions, from what the product manager names. */
    static juce::String filesAwayQuestionText (const std::vector<ProductManager::UserFilesAway>& away);
    static juce::String letGoQuestionText (const std::vector<ProductManager::UserFilesAway>& left);

    GUI_Path userRow { *this, "User Folder" };
    GUI_Path vst2Row { *this, "VST2 Folder" };

    static constexpr int height = 169;

private:
    /** The row shows the folder asked for, and the product manager moves
        there (chosenDrive: the drive it was chosen on, where known). */
    void showUserFolderAsked (const juce::File& folder, const platform::DriveMark& chosenDrive);
    /** Shows a settingsPage::SafeQuestion over the window: onGo for the first button. */
    void ask (const juce::String& text, const juce::String& goLabel, const juce::String& safeLabel, std::function<void()> onGo,
              std::function<void()> onSafe);

public:
    /** The question on screen (or last shown), for the tests. */
    std::unique_ptr<settingsPage::SafeQuestion> question;

private:
    void storeVst2Folder (const juce::File& folder);

    Tamsor::JsonFile& settings;
    ProductManager& productManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsPaths)
};
