#pragma once

#include "GUI_DiskSpace.h"
#include "SettingsPage.h"
#include "SettingsRules.h"
#include "products/ProductManager.h"

#include <atomic>
#include <map>
#include <optional>

class Controller;
namespace Tamsor { class ModalDialog; }

/** The Content Locations page: one row per family with its library folder
    ("Default", "Move"), then one usage bar per volume that holds a family's
    library. Rebuilt whenever a family arrives or the folders change. */
class GUI_SettingsFamilies : public juce::Component,
                             public ProductManager::Listener,
                             private juce::AsyncUpdater
{
public:
    /** One family's row. */
    class GUI_Family : public GUI_FolderRow
    {
    public:
        GUI_Family (GUI_SettingsFamilies& owner, const juce::String& family);

        /** The path label: the folder, or in red why it cannot be used. */
        void refresh();

        /** The path label's text and colour for a family folder. */
        static std::pair<juce::String, juce::Colour> describeFolder (const juce::File& folder);
        /** The same for a folder already known to be writable or not. */
        static std::pair<juce::String, juce::Colour> describeFolder (const juce::File& folder, bool writable);

        /** "Move": unless the family's plug-in runs, the drive picker (or with
            a modifier key the folder chooser). */
        void moveClicked (juce::ModifierKeys modifiers);
        /** "Default": the default folder; Shift keeps the content where it is. */
        void defaultClicked (juce::ModifierKeys modifiers);

        void changeFamilyPathSimple();
        void changeFamilyPathLegacy (bool moveContent, bool useDefault);
        /** Checks the target and moves the content there or points the family
            at it. createdFrom is the outermost folder the caller created on
            the way to target: it goes again when the target is refused.
            chosenDrive: the drive the target was chosen on, as marked when
            it was offered: the move writes to that drive only. */
        void applyLibraryFolder (bool moveContent, const juce::File& target, const juce::File& createdFrom = {},
                                 const platform::DriveMark& chosenDrive = {});
        /** Asked before a move (Move, Default) while a drive of the library's
            files is away: the safe answer changes nothing (and takes away
            what was made for the target); the other goes on without them. */
        void askAboutAbsentDrive (bool moveFiles, const juce::File& target, const juce::File& createdFrom,
                                  const ProductManager::LibraryDriveAway& away, const platform::DriveMark& chosenDrive);
        /** "Let Go" (shown while a move of the family's library waits for a
            drive): asks, then lets go of the wait. */
        void letGoClicked();

        GUI_SettingsFamilies* page;
        juce::String family;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Family)
    };

    /** One volume's row: its usage bar. */
    class GUI_Drive : public juce::Component
    {
    public:
        explicit GUI_Drive (GUI_SettingsFamilies& owner);

        void addFamily (const juce::String& family);
        void resized() override;

        GUI_SettingsFamilies* page;
        GUI_DiskSpace diskSpace;
        juce::StringArray families;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Drive)
    };

    GUI_SettingsFamilies (Controller& controller, ProductManager& productManager);
    ~GUI_SettingsFamilies() override;

    void rebuild();
    void updateDriveSizes();
    /** The rows' path texts and the bars' figures as the disk has them now;
        all rows anew when the product manager's families are not the rows'
        (none while there is no catalogue). */
    void refreshRows();
    /** This page and every parent below the window visible. */
    bool isVisibleInWindow() const;
    void resetFamilies (const juce::StringArray& names);

    void paint (juce::Graphics& g) override;
    void resized() override;

    // ProductManager::Listener
    void familyAdded (const juce::String& family) override;
    /** On the message thread the rows are built anew at once (when shown);
        told on another thread (a move storing its new place, which holds
        the message thread meanwhile), on the message thread once that has
        let it go. */
    void foldersChanged() override;
    void libraryWalkEnded (const juce::String& family) override;
    void stateUpdate (int productId) override;
    void fileListUpdated (int productId) override;
    void progressUpdate (int productId) override;
    // The usage bars are measured again once per burst of product events,
    // and the rows built once per burst of added families.
    void handleAsyncUpdate() override;
    bool rebuildPending = false;
    std::atomic<bool> foldersChangedElsewhere { false };

    const juce::OwnedArray<GUI_Family>& getFamilyRows() const noexcept { return familyRows; }
    const juce::OwnedArray<GUI_Drive>& getDriveRows() const noexcept { return driveRows; }
    /** The drive picker while it is open (or was last open), else nullptr. */
    Tamsor::ModalDialog* getDrivePicker() const noexcept { return drivePicker.get(); }
    /** The question about a drive that is away while it is open (or was last open), else nullptr. */
    Tamsor::ModalDialog* getDriveQuestion() const noexcept { return driveQuestion.get(); }

    /** The page height for that many drive and family rows. */
    static int heightFor (int driveRows, int familyRows) { return 55 * driveRows + 50 * familyRows + 99; }

    /** Called after a rebuild changed the page's height (the frame lays its pages out again). */
    std::function<void()> onHeightChanged;

    Controller& controller;
    ProductManager& productManager;

    static constexpr int driveRowHeight = 40;
    static constexpr int afterFamilies = 30;

private:
    /** What a family's row showed last for its folder: while a move or the
        start's clean-up walks the library, the row shows that again rather
        than try the folder on disk. */
    struct Shown
    {
        juce::File folder;
        std::pair<juce::String, juce::Colour> look;
    };
    std::map<juce::String, Shown> lastShown;   // by family

    juce::OwnedArray<GUI_Family> familyRows;
    juce::OwnedArray<GUI_Drive> driveRows;
    std::vector<std::optional<std::uint64_t>> driveKeys;
    std::unique_ptr<Tamsor::ModalDialog> drivePicker;
    std::unique_ptr<Tamsor::ModalDialog> driveQuestion;
    /** Shows a question over the window the row is in; onAnswer gets the answer. */
    void ask (GUI_Family& row, const settingsRules::Question& question, std::function<void (int)> onAnswer);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsFamilies)
};
