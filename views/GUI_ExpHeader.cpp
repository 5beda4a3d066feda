/*
 * Lays out a family's expansion header and drives its two popup menus and the batch commands over
 * expansionIds. The filter menu's entries come from a static builder, and applyFilterMenuResult
 * decodes the chosen id into filterMode or sortMode and reports both through onFilterChange. Batch
 * choices go to runBatch, which plans product calls with viewRules::planBatch and hands them to
 * Controller or, for uninstalling, to a single confirmation dialog. The download line, bar and
 * cancel button follow the shared ProgressFormatter through a callback registered under this
 * header's address.
 */
#include "GUI_ExpHeader.h"

#include "Controller.h"
#include "DialogService.h"
#include "GUI_QueueHeader.h"
#include "IconPaths.h"
#include "Palette.h"

namespace
{
    constexpr int titleWidth = 471, titleHeight = 40, searchGap = 14, searchWidth = 472, rowHeight = 47;
    constexpr int buttonGap = 10, filterWidth = 85;
    constexpr int barX = 230, barY = 28, barHeight = 4, barRightInset = 320;
    constexpr int cancelSide = 13, cancelGap = 4;
    constexpr int lineX = 232, lineRightInset = 324, lineHeight = 26;
    // Filter results are 1 + mode and orders 100 + mode, which leaves id 0 for separators.
    constexpr int filterIdBase = 1, sortIdBase = 100;

    // Batch items start at 1 because a dismissed popup menu reports 0.
    enum BatchItem { installAllItem = 1, updateAllItem, verifyAllItem, uninstallAllItem };
}

GUI_ExpHeader::GUI_ExpHeader (ProductManager& manager, ProgressFormatter& f)
    : productManager (manager), formatter (f)
{
    setTitle ("expansions");
    setDescription ("expansions");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    menuButton.icon = menuIconPath;
    menuButton.setTitle ("Batch commands");
    progressBar.trackColour = juce::Colours::black.withAlpha (0.7f);
    cancelButton.background = juce::Colours::transparentBlack;
    cancelButton.foreground = Palette::stateRed;
    cancelButton.icon = cancelIconPath;
    cancelButton.setSize (cancelSide, cancelSide);
    cancelButton.setTitle ("Cancel all downloads");

    filterButton.onClick = [this] { showFilterMenu(); };
    menuButton.onClick = [this] { showBatchMenu(); };
    cancelButton.onClick = [this] { GUI_QueueHeader::cancelAllClicked (*this, productManager); };

    addAndMakeVisible (title);
    addAndMakeVisible (searchBox);
    addAndMakeVisible (filterButton);
    addAndMakeVisible (menuButton);
    addChildComponent (progressBar);
    addChildComponent (cancelButton);
    // A height of 101 is the title's 40, the 14-pixel gap and the 47-pixel row.
    setSize (10, 101);

    // Keyed by this, so the destructor removes exactly this header's callback. The callback
    // updates the bar and cancel button from the formatter.
    formatter.updateCallbacks[this] = [this] { GUI_QueueHeader::followFormatter (*this, productManager, formatter, progressBar, cancelButton); };
    // A header made while downloads run shows them at once.
    formatter.updateCallbacks[this]();
}

GUI_ExpHeader::~GUI_ExpHeader()
{
    // This must run before the members are destroyed, or the formatter would call into a dead
    // header.
    formatter.updateCallbacks.erase (this);
}

void GUI_ExpHeader::resized()
{
    title.setBounds (0, 0, titleWidth, titleHeight);
    searchBox.setBounds (0, title.getBottom() + searchGap, searchWidth, rowHeight);
    filterButton.setBounds (searchBox.getRight() + buttonGap, searchBox.getY(), filterWidth, rowHeight);
    menuButton.setBounds (filterButton.getRight() + buttonGap, searchBox.getY(), rowHeight, rowHeight);
    // The bar runs from x = 230 to 320 pixels short of the right edge, and has zero width on
    // headers narrower than 320.
    progressBar.setBounds (barX, barY, juce::jmax (0, getWidth() - barRightInset), barHeight);
    // Example: a bar ending at x = r puts the 13-pixel cancel button at x = r - 17, y = 11, just
    // above the bar's end.
    cancelButton.setBounds (progressBar.getRight() - cancelGap - cancelSide, barY - cancelGap - cancelSide, cancelSide, cancelSide);
}

void GUI_ExpHeader::paint (juce::Graphics& g)
{
    // Nothing is drawn while no downloads are queued.
    if (! productManager.hasDownloadsQueued())
        return;

    GUI_QueueHeader::makeDownloadLine (*this, formatter, juce::Colour (0xffacbdd5).withAlpha (0.6f))
        .draw (g, juce::Rectangle<int> (lineX, 0, juce::jmax (0, getWidth() - lineRightInset), lineHeight).toFloat());
}

//==============================================================================
std::vector<GUI_ExpHeader::MenuEntry> GUI_ExpHeader::filterMenuEntries (int filter, int sort)
{
    const auto f = [filter] (int mode, const char* text) { return MenuEntry { filterIdBase + mode, text, filter == mode }; };
    const auto s = [sort] (int mode, const char* text) { return MenuEntry { sortIdBase + mode, text, sort == mode }; };
    // The two id-0 entries become separators between the owned/installed pair, the other filters
    // and the orders.
    return {
        f (product::filterAll, "Owned"), f (product::filterInstalled, "Installed"), { 0, {}, false },
        f (product::filterRecent, "New"), f (product::filterFree, "Free"), f (product::filterNotInstalled, "Not installed"),
        f (product::filterOutdated, "Outdated"), { 0, {}, false },
        s (viewRules::sortAlphabetical, "Alphabetical"), s (viewRules::sortPurchaseDate, "Purchase Date"),
        s (viewRules::sortReleaseDate, "Release Date"),
    };
}

bool GUI_ExpHeader::applyFilterMenuResult (int result)
{
    // A sort id maps back by subtracting 100, and a filter id by subtracting 1, for modes up to
    // filterRecent except the in-queue filter, which the menu never offers. Anything else, such as
    // 0 from a dismissed menu, changes nothing and returns false.
    if (result >= sortIdBase + viewRules::sortAlphabetical && result <= sortIdBase + viewRules::sortReleaseDate)
        sortMode = result - sortIdBase;
    else if (result >= filterIdBase && result <= filterIdBase + product::filterRecent && result != filterIdBase + product::filterInQueue)
        filterMode = result - filterIdBase;
    else
        return false;

    // This fires even when the chosen mode was already set.
    if (onFilterChange)
        onFilterChange (filterMode, sortMode);
    return true;
}

void GUI_ExpHeader::showFilterMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    for (const auto& entry : filterMenuEntries (filterMode, sortMode))
    {
        if (entry.id == 0)
            menu.addSeparator();
        else
            menu.addItem (entry.id, entry.text, true, entry.ticked);
    }

    // The SafePointer makes the callback do nothing if the header was deleted while the menu was
    // open.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&filterButton),
                        [safe = juce::Component::SafePointer<GUI_ExpHeader> (this)] (int result)
                        {
                            if (safe != nullptr)
                                safe->applyFilterMenuResult (result);
                        });
}

void GUI_ExpHeader::showBatchMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem (installAllItem, "Install All");
    menu.addItem (updateAllItem, "Update All");
    menu.addSeparator();
    menu.addItem (verifyAllItem, "Verify All");
    menu.addItem (uninstallAllItem, "Uninstall All");

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                        [safe = juce::Component::SafePointer<GUI_ExpHeader> (this)] (int result)
                        {
                            if (safe == nullptr)
                                return;
                            switch (result)
                            {
                                case installAllItem:   safe->runBatch (viewRules::BatchCommand::installAll); break;
                                case updateAllItem:    safe->runBatch (viewRules::BatchCommand::updateAll); break;
                                case verifyAllItem:    safe->runBatch (viewRules::BatchCommand::verifyAll); break;
                                case uninstallAllItem: safe->runBatch (viewRules::BatchCommand::uninstallAll); break;
                                default:               break;
                            }
                        });
}

void GUI_ExpHeader::runBatch (viewRules::BatchCommand command)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& pm = productManager;
    // A copy, so the dialog's callback below keeps the ids the command was planned with even if
    // expansionIds changes meanwhile.
    const auto ids = expansionIds;
    const auto lookup = [&pm] (int id)
    {
        const auto& p = pm.getProduct (id);
        return viewRules::BatchProduct { p.status, p.queueState, pm.canUninstall (id) };
    };

    const auto calls = viewRules::planBatch (command, ids, lookup);

    switch (command)
    {
        case viewRules::BatchCommand::verifyAll:
            // Each product keeps its own in-development warning.
            for (const auto& call : calls)
                Controller::run (*this, pm, Controller::planDeepVerify (pm.getProduct (call.id)));
            break;

        case viewRules::BatchCommand::uninstallAll:
            // With nothing to uninstall, no dialog is shown.
            if (calls.empty())
                break;

            // One question for the lot; the products are looked at again
            // when it is answered, and busy ones are left alone.
            DialogService::showConfirmationFromComponent (
                this, "Uninstall All", "Are you sure you want to uninstall *{num}* expansions?", " Keep | Uninstall ",
                [&pm, ids, lookup] (int answer)
                {
                    // Only answer 1 goes on; any other answer leaves the products alone.
                    if (answer != 1)
                        return;
                    // One command: what it could not uninstall is told in one message.
                    std::vector<int> uninstall;
                    // Planning again here drops products that became busy while the dialog was
                    // open, and only deleteProduct calls are kept.
                    for (const auto& call : viewRules::planBatch (viewRules::BatchCommand::uninstallAll, ids, lookup))
                        if (call.kind == viewRules::ProductCall::Kind::deleteProduct)
                            uninstall.push_back (call.id);
                    pm.deleteProducts (uninstall);
                },
                "/confirmDestructive", { { "num", juce::String ((int) calls.size()) } });
            break;

        case viewRules::BatchCommand::installAll:
        case viewRules::BatchCommand::updateAll:
        default:
            // Install, update and any other command pass each planned call straight to
            // Controller::perform.
            for (const auto& call : calls)
                Controller::perform (pm, call);
            break;
    }
}
