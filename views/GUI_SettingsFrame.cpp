/*
 * Shows four settings pages (header, paths, content locations, options) as the items of a grid
 * that uses this frame as its model. Each grid.updateContent() calls refreshComponentForItem for
 * every index; that call keeps a page of the right type and refreshes it, or replaces it, then
 * fits its width to the grid. layoutItems stacks the pages in one centred column. Product events,
 * finished moves, the frame being shown or resized, and the families page's height changes all
 * lead back to grid.updateContent().
 */
#include "GUI_SettingsFrame.h"
#include "GUI_SettingsFamilies.h"
#include "GUI_SettingsHeader.h"
#include "GUI_SettingsOptions.h"
#include "GUI_SettingsPaths.h"
#include "SettingsRules.h"

GUI_SettingsFrame::GUI_SettingsFrame (Tamsor::JsonFile& s, Controller& c, ProductManager& pm)
    : settings (s), controller (c), productManager (pm)
{
    setTitle ("Settings");
    grid.setWantsKeyboardFocus (false);
    grid.getViewport()->setScrollBarsShown (true, false);
    grid.getVerticalScrollBar().setAutoHide (false);
    grid.getViewport()->setScrollBarThickness (12);
    grid.setColour (Tamsor::GridView::backgroundColourId, juce::Colours::transparentBlack);
    grid.horizontalGap = gap;
    grid.verticalGap = gap;

    grid.setModel (this);
    addAndMakeVisible (grid);
    productManager.addListener (this);
}

GUI_SettingsFrame::~GUI_SettingsFrame()
{
    // Removed before the grid's model is cleared, so productsChanged and taskState stop reaching
    // the grid once it has no model.
    productManager.removeListener (this);
    grid.setModel (nullptr);
}

// The index picks the page. A page of another type, or any page past index 3, is deleted here and
// replaced (or nullptr is returned).
juce::Component* GUI_SettingsFrame::refreshComponentForItem (int index, bool, juce::Component* existing)
{
    juce::Component* page = nullptr;

    switch (index)
    {
        case 0:
            if (auto* p = dynamic_cast<GUI_SettingsHeader*> (existing)) page = p;
            else { delete existing; page = new GUI_SettingsHeader(); }
            break;
        case 1:
            if (auto* p = dynamic_cast<GUI_SettingsPaths*> (existing)) { p->refreshLabels(); page = p; }
            else { delete existing; auto* p2 = new GUI_SettingsPaths (settings, productManager); p2->refreshLabels(); page = p2; }
            break;
        case 2:
            if (auto* p = dynamic_cast<GUI_SettingsFamilies*> (existing)) { p->refreshRows(); page = p; }
            else
            {
                delete existing;
                auto* families = new GUI_SettingsFamilies (controller, productManager);
                // onHeightChanged is set only after the first rebuild, so that build does not call
                // grid.updateContent from inside this call.
                families->rebuild();
                families->onHeightChanged = [this] { grid.updateContent(); };
                page = families;
            }
            break;
        case 3:
            if (auto* p = dynamic_cast<GUI_SettingsOptions*> (existing)) page = p;
            else { delete existing; page = new GUI_SettingsOptions (settings, productManager); }
            break;
        default:
            delete existing;
            return nullptr;
    }

    // Only the width is set here; the page keeps whatever height it gave itself.
    page->setSize (settingsRules::pageWidthFor (grid.getWidth()), page->getHeight());
    return page;
}

bool GUI_SettingsFrame::layoutItems()
{
    auto* viewport = grid.getViewport();
    // The usable width leaves out the scroll bar, which is always shown.
    const int w = viewport->getWidth() - getLookAndFeel().getDefaultScrollbarWidth();

    int bottom = 0;
    for (int i = 0; i < viewport->getNumWrappers(); ++i)
    {
        if (auto* holder = viewport->getWrapper (i))
        {
            // Centred and stacked: with w = 600 and a 500-wide page, x = 50. Each page starts gap
            // below the lowest bottom so far.
            holder->setTopLeftPosition (w / 2 - holder->getWidth() / 2, gap + bottom);
            bottom = juce::jmax (bottom, holder->getBottom());
        }
    }
    return true;
}

GUI_SettingsFamilies* GUI_SettingsFrame::getFamiliesPage() const
{
    // Null when the grid holds no page at index 2, or holds one of another type there.
    return dynamic_cast<GUI_SettingsFamilies*> (getPage (2));
}

void GUI_SettingsFrame::productsChanged()
{
    // Hidden pages catch up when they are shown (visibilityChanged): their
    // rows try every family's folder on disk.
    if (isVisible())
        grid.updateContent();
}

void GUI_SettingsFrame::taskState (ProductManager::Task task, ProductManager::State state, float)
{
    // (The user folder's move may have made the root of an earlier run's the one in force.)
    if ((task == ProductManager::Task::moveContent || task == ProductManager::Task::moveUserFiles)
        && state == ProductManager::State::finished)
        grid.updateContent();
}

void GUI_SettingsFrame::resetFamilies (const juce::StringArray& names)
{
    if (auto* families = getFamiliesPage())
        families->resetFamilies (names);
}

void GUI_SettingsFrame::visibilityChanged()
{
    // Folders may have been made, removed or unplugged while the pages were hidden.
    if (isVisible())
        grid.updateContent();
}

void GUI_SettingsFrame::resized()
{
    grid.setBounds (getLocalBounds());
    // The page widths follow the view's width.
    grid.updateContent();
}
