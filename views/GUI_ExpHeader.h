#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "GUI_Button.h"
#include "GUI_HeaderText.h"
#include "GUI_ProgressBar.h"
#include "GUI_SearchBox.h"
#include "ProgressFormatter.h"
#include "ViewRules.h"

#include <functional>

/** The header above a family's expansion cards: title, search box, the
    filter-and-sort menu, the batch menu ("Install All", "Update All",
    "Verify All", "Uninstall All") and, while downloads are queued, the
    download line with its bar and cancel button. */
class GUI_ExpHeader : public juce::Component
{
public:
    GUI_ExpHeader (ProductManager& productManager, ProgressFormatter& formatter);
    ~GUI_ExpHeader() override;

    /** Called after every choice in the filter menu with (filterMode, sortMode). */
    std::function<void (int, int)> onFilterChange;

    /** The ids the batch commands act on, in display order. */
    juce::Array<int> expansionIds;

    int filterMode = product::filterAll;
    int sortMode = viewRules::sortAlphabetical;

    /** The filter menu's items: (result id, text, ticked); separators have id 0.
        Filters are ids 1 + mode, orders 100 + mode. */
    struct MenuEntry { int id; juce::String text; bool ticked; };
    static std::vector<MenuEntry> filterMenuEntries (int filterMode, int sortMode);

    /** Applies a filter-menu result; false for none. */
    bool applyFilterMenuResult (int result);

    /** Runs a batch command over a copy of expansionIds. */
    void runBatch (viewRules::BatchCommand command);

    void resized() override;
    void paint (juce::Graphics& g) override;

    GUI_SearchBox& getSearchBox() noexcept       { return searchBox; }
    GUI_Button& getFilterButton() noexcept       { return filterButton; }
    GUI_Button& getMenuButton() noexcept         { return menuButton; }
    GUI_ProgressBar& getProgressBar() noexcept   { return progressBar; }
    GUI_Button& getCancelButton() noexcept       { return cancelButton; }

private:
    void showFilterMenu();
    void showBatchMenu();

    ProductManager& productManager;
    ProgressFormatter& formatter;
    GUI_HeaderText title { "Expansions", "Expansions" };
    GUI_SearchBox searchBox;
    GUI_Button filterButton { "Filter" };
    GUI_Button menuButton { "menu" };
    GUI_ProgressBar progressBar;
    GUI_Button cancelButton { "Cancel" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ExpHeader)
};
