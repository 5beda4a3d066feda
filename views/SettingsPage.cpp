/*
 * Holds the helpers shared by the settings pages: drawing the panel and title, laying out the
 * content area, opening an asynchronous folder chooser, the folder row layout, and a question
 * dialog whose last button is the safe answer. Pages call markDrives when they offer drives for a
 * choice. When the chooser answers, placeOfChosenFolder checks the chosen folder against those
 * marks, so a drive swapped or unplugged in the meantime is caught. A drive found gone produces
 * the text from chosenDriveGoneError.
 */
#include "SettingsPage.h"
#include "Palette.h"
#include "SettingsRules.h"
#include "products/ProductManager.h"
#include "modules/gui/LookAndFeelBase.h"

namespace settingsPage
{
    void paint (juce::Graphics& g, juce::Component& page, const juce::String& title)
    {
        const int w = page.getWidth(), h = page.getHeight();
        g.setColour (Palette::settingsPanel);
        g.fillRoundedRectangle (page.getLocalBounds().toFloat(), 8.0f);

        g.setColour (Palette::text);
        g.setFont (Tamsor::getFont (page, 400, 24.0f));
        // The title box is at most 24 px high and shrinks to h − 60 on short pages. Its width
        // never goes negative.
        g.drawText (title, juce::Rectangle<int> (margin, 15, juce::jmax (0, w - 2 * margin),
                                                 juce::jmin (juce::jmax (0, h - 60), 24)),
                    juce::Justification::centredLeft, true);
    }

    juce::Rectangle<int> contentArea (int w, int h)
    {
        // For example, a 500 by 400 page gives (30, 54, 440, 316).
        return { margin, contentTop, juce::jmax (0, w - 2 * margin), juce::jmax (0, h - contentTop - margin) };
    }

    void chooseFolder (const juce::String& title, const juce::File& start,
                       std::function<void (const juce::File&)> onChosen)
    {
        // The callback lambda holds a copy of the shared pointer, which keeps the chooser alive
        // after this function returns, until the answer arrives.
        auto chooser = std::make_shared<juce::FileChooser> (title, start, juce::String(), true);
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [chooser, onChosen = std::move (onChosen)] (const juce::FileChooser& fc)
                              {
                                  if (onChosen)
                                      onChosen (fc.getResult());
                              });
    }

    juce::String withTrailingSeparator (const juce::File& folder)
    {
        return folder.getFullPathName() + juce::File::getSeparatorString();
    }

    std::vector<OfferedDrive> markDrives (const std::vector<platform::Drive>& drives)
    {
        std::vector<OfferedDrive> offered;
        for (const auto& d : drives)
            offered.push_back ({ d, platform::markDriveOf (d.root) });
        return offered;
    }

    bool isStillThere (const OfferedDrive& offered)
    {
        return platform::isFolderOnDrive (offered.drive.root, offered.mark);
    }

    ChosenPlace placeOfChosenFolder (const std::vector<OfferedDrive>& offered, const juce::File& chosen)
    {
        std::vector<platform::Drive> drives;
        for (const auto& o : offered)
            drives.push_back (o.drive);
        // A negative index means no offered drive holds the chosen folder.
        const auto index = settingsRules::driveHolding (drives, chosen);
        if (index < 0)
            return {};

        const auto& holding = offered[(size_t) index];
        // The offered drive is no longer at its place. Only its mount point is returned, with an
        // invalid mark.
        if (! isStillThere (holding))
            return { holding.drive.mountPoint, {} };
        // (A file system mounted below that drive's mount point, which the
        // page did not offer, is not that drive.)
        if (! platform::isFolderOnDrive (platform::nearestExistingFolder (chosen), holding.mark))
            return {};
        return { {}, holding.mark };
    }

    juce::String chosenDriveGoneError (const juce::String& mountPoint)
    {
        return ProductManager::chosenDriveGoneText (mountPoint) + ": nothing was moved.\n\nConnect the drive again, then try again.";
    }
}

//==============================================================================
GUI_FolderRow::GUI_FolderRow (const juce::String& title)
{
    titleLabel.setText (title, juce::dontSendNotification);
    titleLabel.setBorderSize ({});
    pathLabel.setBorderSize ({});
    // A scale of 1.0 stops the label from squeezing its text horizontally to fit.
    pathLabel.setMinimumHorizontalScale (1.0f);
    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &pathLabel, &defaultButton, &moveButton })
        addAndMakeVisible (c);
    // Added as a child but kept hidden until a page shows it.
    addChildComponent (letGoButton);

    setTitle (title);
    setDescription (title);
    moveButton.setDescription ("Move " + title);
    defaultButton.setDescription ("Default " + title);
    setFocusContainerType (FocusContainerType::focusContainer);
}

void GUI_FolderRow::resized()
{
    auto area = getLocalBounds();
    const auto titleArea = area.removeFromTop (juce::jmin (area.getHeight(), labelHeight));
    const auto pathArea = area.removeFromBottom (juce::jmin (area.getHeight(), labelHeight));

    // For example, a row 70 px high has a 36 px middle between the two labels, so y = 17 + (36 −
    // 26) / 2 = 22.
    const int y = titleArea.getHeight() + (area.getHeight() - buttonHeight) / 2;
    const juce::Rectangle<int> move (getWidth() - buttonWidth, y, buttonWidth, buttonHeight);
    moveButton.setBounds (move);
    defaultButton.setBounds (move.translated (-defaultOffset, 0));
    // In a row 400 px wide, Move sits at x 313, Default at 211 and Let Go at 109.
    letGoButton.setBounds (defaultButton.getBounds().translated (-defaultOffset, 0));

    // The texts stop short of the buttons, so a long path never runs under them.
    const int textWidth = juce::jmax (0, (letGoButton.isVisible() ? letGoButton : defaultButton).getX() - labelGap);
    titleLabel.setBounds (titleArea.withWidth (textWidth));
    pathLabel.setBounds (pathArea.withWidth (textWidth));
}

bool settingsPage::SafeQuestion::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey && getNumLabels() > 0)
    {
        // Escape clicks the last button, the safe answer. Without buttons, the key goes to the
        // base dialog.
        getButton (getNumLabels() - 1).triggerClick();
        return true;
    }
    return ModalDialog::keyPressed (key);
}

void settingsPage::SafeQuestion::ask (juce::Component& host, const juce::String& title, const juce::String& text,
                                      const juce::StringArray& buttons, std::function<void (int)> onAnswer)
{
    // The layout values are set after setup and before show, so the dialog is shown with them.
    setup (title, text, buttons);
    border = { 120, 80, 36, 80 };
    setButtonHeight (35);
    margin = 36;
    show (host, std::move (onAnswer));
}
