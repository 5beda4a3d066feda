// What the main component does when the product manager reports: a new
// catalogue (the product grids, the folder checks, the batch install), an
// error, the progress of a content move; and the quit question while
// downloads run.

#include "MainComponent.h"

#include "modules/core/Logging.h"

using Tamsor::LogLevel;

namespace
{
    void log (const juce::String& text, LogLevel level = LogLevel::info)
    {
        Tamsor::Logging::logMessage (text, level);
    }

    const char* const quitDuringDownloadsText = "Downloads are currently in progress. Would you like to cancel and exit?";
}

const char* const MainComponent::moveWaitingText = "Waiting for the clean-up of an earlier move to end; the move begins then.";
const char* const MainComponent::quitWhileMoveWaitsText =
    "A library folder is waiting to be moved. Would you like to exit now?\n\n"
    "Nothing has been copied yet: the move will not begin, and the library stays where it is.";

//==============================================================================
void MainComponent::productsChanged()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The old grids go first (last to first), then the queue and one grid
    // per family are built anew, all hidden until selected.
    for (int i = contentAreas.size(); --i >= 0;)
        contentAreas.remove (i);

    auto queue = std::make_unique<GUI_ContentArea> (productManager, progressFormatter, controller, metadata, juce::String());
    queue->setQueueView (true);
    queue->filterMode = product::filterInQueue;
    queue->refresh();
    queue->sortMode = viewRules::sortQueuePosition;
    queue->refresh();
    queueArea = std::move (queue);
    addChildComponent (*queueArea);

    for (const auto& family : productManager.getFamilies())
        addChildComponent (contentAreas.add (new GUI_ContentArea (productManager, progressFormatter, controller, metadata, family)));

    resized();
    avatar.toFront (false);

    checkPaths();
    reportFamiliesNotShown();

    loadingScreen.noProducts = productManager.noProducts;
    loadingScreen.getSpinner().setVisible (! loadingScreen.noProducts);
    loadingScreen.repaint();

    // The sidebar (a listener of its own) rebuilds its entries next and
    // selects the stored family; until then the current selection shows.
    selectFamily (selectedIndex);

    // Only a notification that follows a catalogue load starts the batch:
    // not the constructor's own call, not the emptying before a load.
    if (unattended && ! batchStarted && productManager.isCatalogueLoaded())
        startBatchInstall();
}

void MainComponent::checkPaths()
{
    // One "Setup" dialog at a time: a second catalogue load while the first
    // question stands does not ask again.
    if (setupDialogId != 0)
        return;

    const auto drives = productManager.checkContentDrives();
    contentDriveMissing = ! drives.ok;

    if (! drives.ok)
    {
        const auto families = drives.items;

        // Which libraries are missing, and on which drive where it is known
        // (one that went since the library was last seen, also before this
        // start), so that the user knows which drive to plug in (the first
        // few; the log has them all).
        constexpr int namedAtMost = 5;
        juce::StringArray named, missing;
        for (int i = 0; i < families.size(); ++i)
        {
            const auto gone = productManager.libraryDriveGone (families[i]);
            const auto drive = gone.isNotEmpty() ? " (the drive at " + gone + " is no longer available)" : juce::String();
            named.add (families[i] + drive);
            if (i < namedAtMost)
                missing.add (families[i] + ": " + ProductManager::getLibraryFolder (families[i]) + drive);
        }
        log ("Content drive not available for " + named.joinIntoString (", "), unattended ? LogLevel::err : LogLevel::warn);
        if (families.size() > namedAtMost)
            missing.add ("and " + juce::String (families.size() - namedAtMost) + " more");

        juce::WeakReference<MainComponent> weak (this);
        setupDialogId = showDialog ("Setup",
                                    "Content drive not available. Please reconnect external drive and restart or reset to default location?"
                                    "\n\nNot found:\n" + missing.joinIntoString ("\n"),
                                    " Quit | Reset ", [weak, families] (int index)
        {
            auto* self = weak.get();
            if (self == nullptr)
                return;
            self->setupDialogId = 0;
            if (index == 1)
                self->resetFamilyFolders (families);
            else if (index == 0)
                self->quitApplication (self->unattended ? 1 : 0);
        });
        return;
    }

    if (! productManager.verifyContentFolders())
        setupDialogId = showDialog ("Setup", "Creating library folders", "");
}

void MainComponent::reportFamiliesNotShown()
{
    // Products of such a family get no grid and no sidebar entry: without
    // this message the user would never learn that the account owns them.
    const auto& failed = productManager.getFailedFamilies();
    if (failed.empty())
    {
        // The emptying before a load is no catalogue without such families.
        if (productManager.isCatalogueLoaded())
            familiesNotShownText.clear();
        return;
    }

    constexpr int namedAtMost = 10;
    juce::StringArray lines;
    bool badName = false, noFolder = false;
    for (size_t i = 0; i < failed.size(); ++i)
    {
        const bool nameProblem = ProductManager::familyNameProblem (failed[i].first).isNotEmpty();
        badName = badName || nameProblem;
        noFolder = noFolder || ! nameProblem;
        if (i < (size_t) namedAtMost)
            lines.add (failed[i].first + ": " + failed[i].second);
    }
    if (failed.size() > (size_t) namedAtMost)
        lines.add ("and " + juce::String ((int) (failed.size() - (size_t) namedAtMost)) + " more (the log names them all)");

    // The way on: a name only the maker can change, a folder the user can
    // make room for.
    juce::String wayOn = "Every other family works as usual.";
    if (badName)
        wayOn << " A family name that cannot be a folder name has to be changed by Tamsor: please tell Tamsor support.";
    if (noFolder)
        wayOn << " Where a folder cannot be created, make its place free and writable, then choose \"Check for updates\" in the user menu.";

    const auto text = juce::String (failed.size() == 1 ? "A product family of your account cannot be shown, nor any of its products:"
                                                       : "Some product families of your account cannot be shown, nor any of their products:")
                    + "\n\n" + lines.joinIntoString ("\n") + "\n\n" + wayOn;

    // A catalogue loaded again with the same families asks nothing new.
    if (text == familiesNotShownText)
        return;

    familiesNotShownText = text;
    log ("Families not shown: " + lines.joinIntoString ("; "), LogLevel::err);
    showDialog ("Product Families", text, "OK");
}

void MainComponent::resetFamilyFolders (const juce::StringArray& families)
{
    contentDriveMissing = false;
    // What each library leaves on a drive that is away is said once the
    // settings name the new folders (a move's record that waits for the
    // drive stays, and brings its files along once the drive is back).
    std::vector<ProductManager::LibraryLeftBehind> left;
    for (const auto& family : families)
    {
        const auto away = productManager.getLibraryDriveAway (family);
        const auto folder = productManager.getDefaultLibraryFolder (family, false);
        log ("Content folder of " + family + " reset to " + folder.getFullPathName(), LogLevel::warn);
        productManager.setLibraryFolder (family, folder, true);
        if (away.folderInForce != juce::File())
            left.push_back ({ family, away, folder, true, {} });
    }
    productManager.leaveLibrariesOnAbsentDrives (left, false);
    settingsFrame.productsChanged();
}

void MainComponent::error (const juce::String& message)
{
    showDialog ("Error", message, "OK");
}

void MainComponent::note (const juce::String& title, const juce::String& message)
{
    showDialog (title, message, "OK");
}

void MainComponent::taskState (ProductManager::Task task, ProductManager::State state, float value)
{
    if (task == ProductManager::Task::moveUserFiles)
        return userFilesMoveState (state, value);
    if (task != ProductManager::Task::moveContent)
        return;

    switch (state)
    {
        case ProductManager::State::waiting:
            // The start still puts right what an earlier move left: the move
            // begins once that has ended (a close meanwhile asks).
            moveRemoving = false;
            hideDialog (moveDialogId);
            moveDialogId = showDialog ("Move Content", moveWaitingText, "");
            break;
        case ProductManager::State::started:
            moveRemoving = false;
            showProgressNote (moveDialogId, "Move Content", "Moving content folder, please wait a moment.\n\n\n");
            followContentMoveStep();
            break;
        case ProductManager::State::progress:
            progress = juce::jlimit (0.0, 1.0, (double) value);
            followContentMoveStep();
            break;
        case ProductManager::State::writing:
        {
            // Every file is copied; the move waits until the drive has them
            // before it stores the new place (the window answers meanwhile).
            progress = 1.0;
            const auto drive = productManager.getContentMoveWritingDrive();
            setDialogText (moveDialogId, "Every file is copied. Writing them to the drive"
                                             + (drive.isNotEmpty() ? " at " + drive : juce::String())
                                             + ", please wait a moment.\n\n\n");
            followContentMoveStep();
            break;
        }
        case ProductManager::State::removing:
            // Every file is at its new place and stored there: the bar now
            // shows the old folder going.
            progress = juce::jlimit (0.0, 1.0, (double) value);
            if (! std::exchange (moveRemoving, true))
                setDialogText (moveDialogId, "Every file is at its new place. Removing the old folder, please wait a moment.\n\n\n");
            followContentMoveStep();
            break;
        case ProductManager::State::finished:
            moveRemoving = false;
            hideDialog (std::exchange (moveDialogId, 0));
            if (quitWhenMoveEnds)
            {
                quitApplication (*std::exchange (quitWhenMoveEnds, std::nullopt));
                break;
            }
            quitQuestionOutlivesMove();
            reloadWhenIdle();
            break;
    }
}

void MainComponent::followContentMoveStep()
{
    // A question asked while the move waited says, once it copies, what a
    // quit does now; one asked before every file was in place says, once
    // they are, what a quit does from here on.
    if (quitDialogId == 0 || (quitWords != QuitWords::waiting && quitWords != QuitWords::copying))
        return;
    const auto step = productManager.getContentMoveStep();
    if (step == ProductManager::ContentMoveStep::completing)
    {
        quitWords = QuitWords::completing;
        setDialogText (quitDialogId, quitDuringMoveText (true));
    }
    else if (step == ProductManager::ContentMoveStep::copying && quitWords == QuitWords::waiting)
    {
        quitWords = QuitWords::copying;
        setDialogText (quitDialogId, quitDuringMoveText (false));
    }
}

void MainComponent::quitQuestionOutlivesMove()
{
    // A Quit question asked during the move and still standing at its end
    // speaks of a move no more: with downloads under way it asks what a
    // quit now does to them; with nothing left to ask it goes, and the
    // program stays open (the user has not answered).
    if (quitDialogId == 0 || quitWords == QuitWords::none)
        return;
    quitWords = QuitWords::none;
    if (hasActiveDownloads())
        setDialogText (quitDialogId, quitDuringDownloadsText);
    else
        hideDialog (std::exchange (quitDialogId, 0));
}

void MainComponent::queueSizeChange (int)
{
    // A Quit question that speaks of downloads goes once none is left (the
    // checks the queue holds count as downloads): it never asks about work
    // that has ended, and the program stays open (nobody answered).
    if (quitDialogId != 0 && quitWords == QuitWords::none && ! hasActiveDownloads() && ! isMovingContent())
        hideDialog (std::exchange (quitDialogId, 0));
}

//==============================================================================
bool MainComponent::hasActiveDownloads()
{
    return productManager.getQueueSize() > 0;
}

bool MainComponent::isMovingContent() const noexcept
{
    return moveDialogId != 0;
}

bool MainComponent::quitMeetsContentMove (int returnValue)
{
    JUCE_ASSERT_MESSAGE_THREAD
    switch (productManager.stopContentMoveForQuit())
    {
        case ProductManager::ContentMoveStep::waiting:
            Tamsor::Logging::logMessage ("Quitting while a content move waits for the clean-up of an earlier move: the move does not "
                                         "begin, nothing is copied, and the library stays where it was", Tamsor::LogLevel::info);
            return true;
        case ProductManager::ContentMoveStep::copying:
            Tamsor::Logging::logMessage ("Quitting during a content move: the move is stopped; the files copied so far are removed, "
                                         "and the library stays where it was", Tamsor::LogLevel::info);
            return true;
        case ProductManager::ContentMoveStep::completing:
            Tamsor::Logging::logMessage ("Quitting during a content move with every file at its new place: the library is stored "
                                         "there, and what is left of the old folder is removed at the next start",
                                         Tamsor::LogLevel::info);
            quitWhenMoveEnds = returnValue;
            return false;
        case ProductManager::ContentMoveStep::none:
            break;
    }
    return true;
}

bool MainComponent::askBeforeQuitting()
{
    if (! hasActiveDownloads() && ! isMovingContent())
        return false;
    askUserToQuit();
    return true;
}

juce::String MainComponent::quitDuringMoveText (bool completing)
{
    return completing ? "A library folder is being moved. Would you like to exit now?\n\n"
                        "Every file is at its new place, and the library is stored there. The old folder is being "
                        "removed: what is left of it is removed the next time Halvane starts."
                      : "A library folder is being moved. Would you like to stop the move and exit?\n\n"
                        "Nothing is lost: the files copied so far are removed, and the library stays where it was.";
}

void MainComponent::askUserToQuit()
{
    // One question is enough however often the user asks to quit.
    if (quitDialogId != 0)
        return;

    // Quitting during a content move stops it while its files are being
    // copied (what was copied goes, the library stays whole where it was);
    // once every file is in place the new place is stored and the program
    // ends, leaving what is left of the old folder to the next start. The
    // words follow the step while the question stands.
    const bool moving = isMovingContent();
    // A move that waits for the start's clean-up has copied nothing yet: a
    // quit keeps the library where it is, and the move never begins. One
    // whose end is still on its way here (its job has ended) has completed:
    // nothing of it is undone any more.
    const auto step = productManager.getContentMoveStep();
    quitWords = ! moving ? QuitWords::none
              : step == ProductManager::ContentMoveStep::waiting ? QuitWords::waiting
              : step == ProductManager::ContentMoveStep::copying ? QuitWords::copying
                                                                 : QuitWords::completing;
    juce::WeakReference<MainComponent> weak (this);
    // The question's id, for its answer: one the end of a move took down
    // may be answered (with -1) after a new question was asked.
    auto asked = std::make_shared<int> (0);
    const auto text = quitWords == QuitWords::none    ? juce::String (quitDuringDownloadsText)
                    : quitWords == QuitWords::waiting ? juce::String (quitWhileMoveWaitsText)
                                                      : quitDuringMoveText (quitWords == QuitWords::completing);
    quitDialogId = *asked = showDialog ("Quit", text,
                                        " Continue | Exit ", [weak, asked] (int index)
    {
        auto* self = weak.get();
        if (self == nullptr || self->quitDialogId != *asked)
            return;
        // The answer goes by the words the question has now: a move that
        // ended while it stood left the downloads' question.
        const bool moving = self->quitWords != QuitWords::none;
        self->quitDialogId = 0;
        self->quitWords = QuitWords::none;
        if (index != 1)
            return;

        if (moving)
        {
            if (self->quitMeetsContentMove (0))
                self->quitApplication (0);
            return;
        }
        self->productManager.cancelAll (false);
        self->productManager.quit();
    });
}
