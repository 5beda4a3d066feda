#include "GUI_SettingsFamilies.h"

#include <map>
#include <set>
#include "Controller.h"
#include "DialogService.h"
#include "SettingsRules.h"

#include "modules/core/ElevatedFileOperations.h"
#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"
#include "modules/gui/ModalDialog.h"
#include "modules/platform/Platform.h"
#include "products/ProductElevation.h"

namespace
{
    juce::File folderOf (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }

    /** The outermost folder that creating target would make (target itself
        when only it is missing; the empty file when it exists). */
    juce::File firstMissingFolder (const juce::File& target)
    {
        juce::File missing;
        for (auto f = target; f != juce::File() && ! f.exists(); f = f.getParentDirectory())
        {
            missing = f;
            if (f.getParentDirectory() == f)
                break;
        }
        return missing;
    }

    /** Removes the empty folders from target up to and including top, which
        were made on the way to a refused target. */
    void removeMadeFolders (const juce::File& target, const juce::File& top)
    {
        if (top == juce::File() || ! settingsRules::isSameOrInside (target, top))
            return;

        for (auto f = target;; f = f.getParentDirectory())
        {
            if (! f.isDirectory() || f.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0 || ! f.deleteFile())
                return;
            if (f == top)
                return;
        }
    }

    /** Makes target (and its parents) on the drive it was chosen on (where
        that is known: never at the empty place a drive that went leaves, on
        the disk beneath), else where its path leads. False only when that
        drive is no longer there; a folder that cannot be made otherwise is
        left to the checks that follow, which say why. */
    bool makeFolderOn (const juce::File& target, const platform::DriveMark& drive)
    {
        if (! drive.isValid())
        {
            target.createDirectory();
            return true;
        }
        return platform::makeFolderOnDrive (target, drive).problem != platform::CopyResult::Problem::driveGone;
    }
}

//==============================================================================
GUI_SettingsFamilies::GUI_Family::GUI_Family (GUI_SettingsFamilies& owner, const juce::String& familyName)
    : GUI_FolderRow (familyName + " Content Folder"), page (&owner), family (familyName)
{
    refresh();
    moveButton.onClick = [this] { moveClicked (juce::ModifierKeys::currentModifiers); };
    defaultButton.onClick = [this] { defaultClicked (juce::ModifierKeys::currentModifiers); };
    letGoButton.onClick = [this] { letGoClicked(); };
    letGoButton.setDescription ("Let go of the wait of " + getTitle());
    refresh();
}

void GUI_SettingsFamilies::GUI_Family::refresh()
{
    const auto folder = folderOf (page->productManager.getFamilyFolder (family));
    auto& last = page->lastShown[family];

    // While a move or the start's clean-up walks the library, the folder is
    // shown as it was, not tried on disk: as the row last showed it, or (a
    // new place, stored by the move that filled it) as a folder that is
    // there. The row looks again once the walk has ended (libraryWalkEnded).
    if (! page->productManager.isLibraryBeingWalked (family))
        last = { folder, describeFolder (folder) };
    else if (last.folder != folder || last.look.first.isEmpty())
        last = { folder, describeFolder (folder, folder.isDirectory()) };
    auto [text, colour] = last.look;

    // A drive that has gone is said as such, not as a folder that is missing
    // or cannot be written; so is a move of the library that waits for a
    // drive, which the user may let go of here.
    const auto away = page->productManager.getLibraryDriveAway (family);
    if (away.folderInForce != juce::File())
    {
        text = ProductManager::driveGoneText (family, away.mountPoint);
        colour = describeFolder ({}).second;
    }
    else if (! away.records.empty())
    {
        text = ProductManager::contentMoveWaitText (family, away.recordDrives.joinIntoString (", "));
        colour = describeFolder ({}).second;
    }

    pathLabel.setColour (juce::Label::textColourId, colour);
    pathLabel.setText (text, juce::dontSendNotification);
    pathLabel.setTooltip (text);   // whole where the row cuts it

    if (letGoButton.isVisible() != ! away.records.empty())
    {
        letGoButton.setVisible (! away.records.empty());
        resized();
    }
}

std::pair<juce::String, juce::Colour> GUI_SettingsFamilies::GUI_Family::describeFolder (const juce::File& folder)
{
    return describeFolder (folder, folder != juce::File() && ProductManager::isFolderWritable (folder));
}

std::pair<juce::String, juce::Colour> GUI_SettingsFamilies::GUI_Family::describeFolder (const juce::File& folder, bool writable)
{
    const auto shown = settingsPage::withTrailingSeparator (folder);

    if (writable)
        return { shown, juce::Colour (0x6694aac2) };

    return { (folder.isDirectory() ? "No write access: " : "Folder does not exist: ") + shown, juce::Colour (0xb2ff0000) };
}

void GUI_SettingsFamilies::GUI_Family::moveClicked (juce::ModifierKeys modifiers)
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::Component::SafePointer<GUI_Family> safe (this);

    page->productManager.isPluginRunning (family, [safe, modifiers] (bool running)
    {
        if (safe == nullptr)
            return;

        auto& row = *safe;
        if (running)
        {
            row.page->controller.showError (row.family + " is currently running. Please exit your DAW before moving content.");
            return;
        }

        if (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
        {
            row.changeFamilyPathLegacy (! modifiers.isShiftDown(), false);
            return;
        }

        if (countDrives() > 1)
            row.changeFamilyPathSimple();
        else
            row.page->controller.showError ("Content can not be moved to another drive, no additional drives detected.");
    });
}

void GUI_SettingsFamilies::GUI_Family::defaultClicked (juce::ModifierKeys modifiers)
{
    changeFamilyPathLegacy (! modifiers.isShiftDown(), true);
}

void GUI_SettingsFamilies::GUI_Family::changeFamilyPathSimple()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Downloads go on while the user chooses: they are cancelled only once a
    // move has been confirmed and its target accepted (applyLibraryFolder).
    auto* host = dynamic_cast<juce::Component*> (DialogService::findFrom (this));
    if (host == nullptr)
        return;

    const auto current = folderOf (page->productManager.getFamilyFolder (family));
    const auto drives = settingsRules::offeredDrives (platform::listDrives(), family, settingsRules::systemRefusedPlaces());
    // Each drive as it is now: the one picked is that drive when "Move" is
    // clicked, or the move is refused.
    const auto offered = settingsPage::markDrives (drives);

    juce::StringArray entries;
    for (const auto& d : drives)
        entries.add (settingsRules::driveEntryText (d));

    auto& dialog = page->drivePicker;
    if (dialog != nullptr)
        dialog->hide();
    dialog = std::make_unique<Tamsor::ModalDialog>();
    dialog->setup ("Move Content", "Select new drive for content:", { "Cancel", "Move" });
    dialog->border = { 120, 80, 36, 80 };
    dialog->setButtonHeight (35);
    dialog->margin = 36;

    auto* combo = dialog->addComboBox ("drives", entries, 270, 38);
    combo->setSelectedItemIndex (settingsRules::preselectedDrive (drives, current), juce::dontSendNotification);
    combo->setTitle ("drives");
    // A long label is cut short in the box; the whole of it is the tooltip.
    combo->setTooltip (combo->getText());
    combo->onChange = [combo] { combo->setTooltip (combo->getText()); };

    juce::Component::SafePointer<GUI_Family> safe (this);
    juce::Component::SafePointer<juce::ComboBox> safeCombo (combo);
    dialog->show (*host, [safe, safeCombo, offered] (int answer)
    {
        if (safe == nullptr || answer != 1 || safeCombo == nullptr)
            return;

        const auto index = safeCombo->getSelectedItemIndex();
        if (! juce::isPositiveAndBelow (index, (int) offered.size()))
            return;

        // The drive is the one the user saw: if it has gone meanwhile, the
        // content goes nowhere else; nor into the empty folder its mount
        // point leaves (unmounted, also lazily), on the disk beneath.
        const auto& chosen = offered[(size_t) index];
        const auto mountPoint = chosen.drive.mountPoint;
        if (! settingsRules::findDriveByMountPoint (platform::listDrives(), mountPoint).has_value())
        {
            safe->page->controller.showError ("The selected drive is no longer available: " + mountPoint);
            return;
        }

        const auto target = settingsRules::libraryFolderOnDrive (chosen.drive.root, safe->family);
        const auto made = firstMissingFolder (target);
        if (! settingsPage::isStillThere (chosen) || ! makeFolderOn (target, chosen.mark))
        {
            Tamsor::Logging::logMessage ("Not moving the " + safe->family + " library to " + target.getFullPathName() + ": the drive at "
                                             + mountPoint + " is not where it was when it was picked", Tamsor::LogLevel::warn);
            safe->page->controller.showError (settingsPage::chosenDriveGoneError (mountPoint));
            return;
        }
        safe->applyLibraryFolder (true, target, made, chosen.mark);
    });
}

void GUI_SettingsFamilies::GUI_Family::changeFamilyPathLegacy (bool moveContent, bool useDefault)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& pm = page->productManager;
    const auto current = folderOf (pm.getFamilyFolder (family));

    if (useDefault)
    {
        const auto target = pm.getDefaultLibraryFolder (family, false);
        if (target == juce::File())
            return;

        Tamsor::Logging::logMessage ("Requesting admin access to create: " + target.getFullPathName(), Tamsor::LogLevel::warn);
        const auto made = firstMissingFolder (target);
        // Made on the drive its place is on now, and moved to that drive
        // only; what may not be made so goes through the elevated session.
        const auto drive = platform::markDriveOf (platform::nearestExistingFolder (target));
        const auto direct = drive.isValid() ? platform::makeFolderOnDrive (target, drive) : platform::CopyResult {};
        if (drive.isValid() && direct.problem == platform::CopyResult::Problem::driveGone)
        {
            page->controller.showError (settingsPage::chosenDriveGoneError (drive.mountPoint.getFullPathName()));
            return;
        }
        if (! drive.isValid() || ! direct.ok())
        {
            ElevatedFileOperations operations;
            operations.createFolder (target);
            operations.execute (productsElevatedSession());
        }
        applyLibraryFolder (moveContent, target, made, drive);
        return;
    }

    // The drives as they are when the chooser opens: a folder chosen on one
    // of them goes to that drive, or nowhere.
    const auto offered = settingsPage::markDrives (platform::listDrives());
    const auto title = (moveContent ? "Move library folder for " : "Set library folder for ") + family;
    juce::Component::SafePointer<GUI_Family> safe (this);
    settingsPage::chooseFolder (title, current.getParentDirectory(), [safe, moveContent, offered] (const juce::File& chosen)
    {
        if (safe == nullptr || chosen == juce::File())
            return;

        const auto target = settingsRules::libraryFolderFor (chosen, safe->family);
        const auto place = settingsPage::placeOfChosenFolder (offered, chosen);
        const auto made = firstMissingFolder (target);
        if (place.goneMountPoint.isNotEmpty() || ! makeFolderOn (target, place.drive))
        {
            const auto mountPoint = place.goneMountPoint.isNotEmpty() ? place.goneMountPoint
                                                                      : place.drive.mountPoint.getFullPathName();
            Tamsor::Logging::logMessage ("Not moving the " + safe->family + " library to " + target.getFullPathName() + ": the drive at "
                                             + mountPoint + " is not where it was when the folder was chosen", Tamsor::LogLevel::warn);
            safe->page->controller.showError (settingsPage::chosenDriveGoneError (mountPoint));
            return;
        }
        safe->applyLibraryFolder (moveContent, target, made, place.drive);
    });
}

void GUI_SettingsFamilies::GUI_Family::applyLibraryFolder (bool moveContent, const juce::File& target,
                                                          const juce::File& createdFrom, const platform::DriveMark& chosenDrive)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& pm = page->productManager;
    const auto current = folderOf (pm.getFamilyFolder (family));
    // The size the family's products take, as the table knows it: a walk of
    // a library of many files here would hold the window. The move itself
    // counts every file before it copies one, and refuses a library that does
    // not fit with the figures.
    auto facts = settingsRules::systemVolumeFacts();
    facts.folderSize = [&pm, name = family] (const juce::File&) { return pm.getInstalledSize (name); };
    const auto decision = settingsRules::decideLibraryFolder (family, current, moveContent, target, facts,
                                                              settingsRules::systemRefusedPlaces());

    switch (decision.action)
    {
        case settingsRules::LibraryAction::ignore:
            return;

        case settingsRules::LibraryAction::refuse:
            removeMadeFolders (target, createdFrom);
            page->controller.showError (decision.error);
            return;

        case settingsRules::LibraryAction::move:
        case settingsRules::LibraryAction::set:
            break;
    }

    // Files on a drive that is away (the library's, or those a move of it
    // waits for) are not left behind without the user's word.
    if (moveContent)
        if (const auto away = pm.getLibraryDriveAway (family); away.isAway())
        {
            askAboutAbsentDrive (decision.action == settingsRules::LibraryAction::move, target, createdFrom, away, chosenDrive);
            return;
        }

    // The calls below may rebuild the page (and delete this row).
    auto& controller = page->controller;
    const auto name = family;

    if (pm.getQueueSize() > 0)
        pm.cancelAll (false);

    if (decision.action == settingsRules::LibraryAction::move)
        controller.moveFamilyContent (name, target.getFullPathName(), createdFrom, chosenDrive);
    else
        controller.setFamilyLibraryFolder (name, target.getFullPathName());
}

void GUI_SettingsFamilies::GUI_Family::askAboutAbsentDrive (bool moveFiles, const juce::File& target, const juce::File& createdFrom,
                                                            const ProductManager::LibraryDriveAway& away,
                                                            const platform::DriveMark& chosenDrive)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto current = folderOf (page->productManager.getFamilyFolder (family));
    const bool inForceAway = away.folderInForce != juce::File();
    const auto stranded = away.strandedFolders (moveFiles && ! inForceAway ? current : target, true);
    const auto question = settingsRules::absentDriveMoveQuestion (family, away.mountPoint, current, target, inForceAway, stranded);
    Tamsor::Logging::logMessage ("Asked before the " + family + " library goes to " + target.getFullPathName() + ": the drive at "
                                     + away.mountPoint + " is not there", Tamsor::LogLevel::info);

    juce::Component::SafePointer<GUI_SettingsFamilies> safePage (page);
    page->ask (*this, question, [safePage, name = family, target, createdFrom, moveFiles, mountPoint = away.mountPoint,
                                 chosenDrive] (int answer)
    {
        if (answer != 0 || safePage == nullptr)
        {
            removeMadeFolders (target, createdFrom);
            Tamsor::Logging::logMessage ("The " + name + " library stays as it was: the drive at " + mountPoint + " is not there. "
                                         "Connect it and try again to bring the files along", Tamsor::LogLevel::info);
            return;
        }

        auto& pm = safePage->productManager;
        if (pm.getQueueSize() > 0)
            pm.cancelAll (false);
        safePage->controller.moveFamilyContentWithoutAbsentDrive (name, target.getFullPathName(), moveFiles, createdFrom, chosenDrive);
    });
}

void GUI_SettingsFamilies::GUI_Family::letGoClicked()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto away = page->productManager.getLibraryDriveAway (family);
    if (away.records.empty())
    {
        refresh();
        return;
    }

    // The setting keeps naming the library's folder.
    away.folderInForce = juce::File();
    const auto current = folderOf (page->productManager.getFamilyFolder (family));
    const auto question = settingsRules::letGoWaitQuestion (family, away.recordDrives, away.strandedFolders (current, true));

    juce::Component::SafePointer<GUI_SettingsFamilies> safePage (page);
    page->ask (*this, question, [safePage, name = family] (int answer)
    {
        if (answer != 0 || safePage == nullptr)
            return;
        safePage->controller.letGoContentMoveWait (name);
    });
}

//==============================================================================
GUI_SettingsFamilies::GUI_Drive::GUI_Drive (GUI_SettingsFamilies& owner) : page (&owner)
{
    addAndMakeVisible (diskSpace);
}

void GUI_SettingsFamilies::GUI_Drive::addFamily (const juce::String& family)
{
    if (families.isEmpty())
        diskSpace.setDrive (folderOf (page->productManager.getFamilyFolder (family)));
    diskSpace.setFamilySize (family, page->productManager.getInstalledSize (family));
    families.add (family);
}

void GUI_SettingsFamilies::GUI_Drive::resized()
{
    diskSpace.setBounds (getLocalBounds());
}

//==============================================================================
GUI_SettingsFamilies::GUI_SettingsFamilies (Controller& c, ProductManager& pm)
    : controller (c), productManager (pm)
{
    setTitle ("families");
    setDescription ("families");
    setFocusContainerType (FocusContainerType::focusContainer);
    productManager.addListener (this);
    setSize (650, heightFor (0, 0));
}

GUI_SettingsFamilies::~GUI_SettingsFamilies()
{
    cancelPendingUpdate();
    productManager.removeListener (this);
    if (drivePicker != nullptr)
        drivePicker->hide();
    if (driveQuestion != nullptr)
        driveQuestion->hide();
}

void GUI_SettingsFamilies::ask (GUI_Family& row, const settingsRules::Question& question, std::function<void (int)> onAnswer)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* host = dynamic_cast<juce::Component*> (DialogService::findFrom (&row));
    if (host == nullptr)
    {
        onAnswer (question.safeAnswer());
        return;
    }

    if (driveQuestion != nullptr)
        driveQuestion->hide();
    auto dialog = std::make_unique<settingsPage::SafeQuestion>();
    auto& shown = *dialog;
    driveQuestion = std::move (dialog);
    shown.ask (*host, question.title, question.text, question.buttons, std::move (onAnswer));
}

void GUI_SettingsFamilies::rebuild()
{

    JUCE_ASSERT_MESSAGE_THREAD
    rebuildPending = false;
    familyRows.clear();
    driveRows.clear();
    driveKeys.clear();

    for (const auto& family : productManager.getFamilies())
    {
        addAndMakeVisible (familyRows.add (new GUI_Family (*this, family)));

        // Families whose stored library folders share a file system share a bar.
        const auto key = platform::getVolumeId (folderOf (ProductManager::getLibraryFolder (family)));
        auto it = std::find (driveKeys.begin(), driveKeys.end(), key);
        GUI_Drive* drive = nullptr;
        if (it == driveKeys.end())
        {
            drive = driveRows.add (new GUI_Drive (*this));
            driveKeys.push_back (key);
            addAndMakeVisible (drive);
        }
        else
        {
            drive = driveRows[(int) (it - driveKeys.begin())];
        }
        drive->addFamily (family);
    }

    for (auto* drive : driveRows)
        drive->diskSpace.refreshVolume();

    const auto oldHeight = getHeight();
    setSize (getWidth(), heightFor (driveRows.size(), familyRows.size()));
    resized();

    if (getHeight() != oldHeight && onHeightChanged)
        onHeightChanged();
}

void GUI_SettingsFamilies::updateDriveSizes()
{
    // Every family's bytes on disk in one walk over the products (each
    // product's total length times its intact fraction; family names
    // ignore case), not one walk per family.
    std::map<juce::String, juce::int64> installed;
    std::set<int> seen;   // a catalogue may list a product twice
    for (const auto id : productManager.getProductIds())
    {
        if (! seen.insert (id).second)
            continue;
        const auto& p = productManager.getProduct (id);
        installed[juce::String::fromUTF8 (p.family.c_str(), (int) p.family.size()).toLowerCase()]
            += (juce::int64) ((double) p.totalLength * p.progress);
    }

    for (auto* drive : driveRows)
    {
        for (const auto& family : drive->families)
        {
            const auto it = installed.find (family.toLowerCase());
            drive->diskSpace.setFamilySize (family, it != installed.end() ? it->second : 0);
        }
        drive->diskSpace.refreshVolume();
    }
}

void GUI_SettingsFamilies::refreshRows()
{
    // Rows of families the product manager no longer has (after a reset, or
    // before the next catalogue) would show empty folders: build anew.
    const auto& families = productManager.getFamilies();
    bool same = (size_t) familyRows.size() == families.size();
    for (int i = 0; same && i < familyRows.size(); ++i)
        same = familyRows.getUnchecked (i)->family == families[(size_t) i];
    if (! same || rebuildPending)
    {
        rebuild();
        return;
    }

    for (auto* row : familyRows)
        row->refresh();
    for (auto* drive : driveRows)
        drive->diskSpace.setDrive (drive->diskSpace.getDrive());
    updateDriveSizes();
}

void GUI_SettingsFamilies::resetFamilies (const juce::StringArray& names)
{
    const auto modifiers = juce::ModifierKeys::currentModifiers;
    for (const auto& name : names)
    {
        for (int i = familyRows.size(); --i >= 0;)
        {
            // A reset may rebuild the page: look the rows up again every time.
            if (auto* row = familyRows[i]; row != nullptr && row->family == name)
                row->defaultClicked (modifiers);
        }
    }
}

void GUI_SettingsFamilies::paint (juce::Graphics& g)
{
    settingsPage::paint (g, *this, "Content Locations");
}

void GUI_SettingsFamilies::resized()
{
    auto area = settingsPage::contentArea (getWidth(), getHeight());
    const auto take = [&area] (int height) { return area.removeFromTop (juce::jmin (height, area.getHeight())); };

    for (auto* row : familyRows)
    {
        row->setBounds (take (settingsPage::rowHeight));
        take (settingsPage::rowGap);
    }
    if (! familyRows.isEmpty())
        take (afterFamilies);

    for (auto* drive : driveRows)
    {
        drive->setBounds (take (driveRowHeight));
        take (settingsPage::rowGap);
    }
}

void GUI_SettingsFamilies::familyAdded (const juce::String&)
{
    // A catalogue adds its families one after another: the rows (each of
    // which tries its folder on disk) are built once for the lot.
    rebuildPending = true;
    triggerAsyncUpdate();
}
void GUI_SettingsFamilies::foldersChanged()
{
    // The rows try their folders on disk: never on a job's thread while it
    // holds the message thread.
    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        foldersChangedElsewhere = true;
        triggerAsyncUpdate();
        return;
    }

    if (isVisibleInWindow())
        rebuild();
    else
        rebuildPending = true;      // built when shown (refreshRows)
}

bool GUI_SettingsFamilies::isVisibleInWindow() const
{
    // The window itself counts as shown (it may be off the desktop in tests).
    for (auto* c = static_cast<const juce::Component*> (this); c->getParentComponent() != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return true;
}

void GUI_SettingsFamilies::stateUpdate (int)                   { triggerAsyncUpdate(); }
void GUI_SettingsFamilies::fileListUpdated (int)               { triggerAsyncUpdate(); }
void GUI_SettingsFamilies::progressUpdate (int)                { triggerAsyncUpdate(); }
void GUI_SettingsFamilies::libraryWalkEnded (const juce::String& family)
{
    // A page nobody sees looks at every folder when it is shown (refreshRows).
    if (! isVisibleInWindow())
        return;
    for (auto* row : familyRows)
        if (row->family.equalsIgnoreCase (family))
            row->refresh();
}

void GUI_SettingsFamilies::handleAsyncUpdate()
{
    if (foldersChangedElsewhere.exchange (false))
        foldersChanged();

    if (rebuildPending)
    {
        // The rows try their folders on disk: a page nobody sees is built
        // when it is shown (refreshRows), not on every catalogue.
        if (! isVisibleInWindow())
            return;

        rebuildPending = false;
        rebuild();
        return;
    }

    // Hidden pages are measured when they are shown (refreshRows).
    if (isShowing())
        updateDriveSizes();
}
