#pragma once

// What the settings pages share: their panel with its title, the area their
// content takes, and the folder row (title, path, "Default" and "Move").

#include <juce_gui_basics/juce_gui_basics.h>
#include "modules/gui/ModalDialog.h"
#include "modules/platform/Platform.h"

#include <functional>
#include <memory>
#include <vector>

namespace settingsPage
{
    constexpr int margin = 30;
    constexpr int contentTop = 54;
    constexpr int rowHeight = 35;
    constexpr int rowGap = 15;

    /** The rounded panel and the page title at its top left. */
    void paint (juce::Graphics& g, juce::Component& page, const juce::String& title);

    /** (30, 54, w - 60, h - 84), never negative. */
    juce::Rectangle<int> contentArea (int w, int h);

    /** Opens the platform's folder chooser (directories only) at start; onChosen
        gets the folder, or nothing when the user cancelled. The chooser keeps
        itself alive until it answers. */
    void chooseFolder (const juce::String& title, const juce::File& start,
                       std::function<void (const juce::File&)> onChosen);

    /** A folder with one trailing separator, as the rows show it. */
    juce::String withTrailingSeparator (const juce::File& folder);

    /** A drive a page offered for a choice, with the mark of its root as it
        was then: what the user chose is that drive, not whatever is mounted
        at its place (or the empty folder of the disk beneath) by the time
        the choice comes back. */
    struct OfferedDrive
    {
        platform::Drive drive;
        platform::DriveMark mark;
    };

    /** The drives, each one's root marked now. */
    std::vector<OfferedDrive> markDrives (const std::vector<platform::Drive>& drives);

    /** True while the drive is where it was offered: its root lies on the
        drive marked then. */
    bool isStillThere (const OfferedDrive& offered);

    /** Where a folder chosen through a folder chooser lies, among the
        drives offered when the chooser opened (the one whose mount point
        holds it, the longest that does). */
    struct ChosenPlace
    {
        /** The mount point of that drive when it is no longer there: nothing
            may be made or moved there. */
        juce::String goneMountPoint;
        /** That drive, when the chosen folder lies on it; invalid when no
            offered drive holds the folder (or another file system does,
            mounted below one of them). */
        platform::DriveMark drive;
    };
    ChosenPlace placeOfChosenFolder (const std::vector<OfferedDrive>& offered, const juce::File& chosen);

    /** The error for a choice whose drive is no longer where it was, with
        the way on: "The drive at <mount point> is no longer available: ...". */
    juce::String chosenDriveGoneError (const juce::String& mountPoint);

    /** A question whose last button is the safe answer: Return gives it as
        the default button, and Escape gives it too. */
    class SafeQuestion : public Tamsor::ModalDialog
    {
    public:
        SafeQuestion() = default;
        bool keyPressed (const juce::KeyPress& key) override;

        /** Sets the question up as the settings pages show theirs and shows
            it over host; onAnswer gets the index of the button clicked. */
        void ask (juce::Component& host, const juce::String& title, const juce::String& text,
                  const juce::StringArray& buttons, std::function<void (int)> onAnswer);

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SafeQuestion)
    };
}

/** One folder row of a settings page: a title over the folder's path, with
    "Move" at the right and "Default" beside it; "Let Go" left of "Default"
    while the row shows a move that waits for a drive (hidden until then). */
class GUI_FolderRow : public juce::Component
{
public:
    explicit GUI_FolderRow (const juce::String& title);

    void resized() override;

    juce::Label titleLabel, pathLabel;
    juce::TextButton moveButton { "Move" }, defaultButton { "Default" }, letGoButton { "Let Go" };

    static constexpr int labelHeight = 17;
    static constexpr int buttonWidth = 87;
    static constexpr int buttonHeight = 26;
    static constexpr int defaultOffset = 102;
    static constexpr int labelGap = 12;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_FolderRow)
};
