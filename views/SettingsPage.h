#pragma once

// What the settings pages share: their panel with its title, the area their
// content takes, and the folder row (title, path, "Default" and "Move").

#include <juce_gui_basics/juce_gui_basics.h>
#include "modules/gui/ModalDialog.h"

#include <functional>
#include <memory>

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
