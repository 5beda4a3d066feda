/*
 * Lays out and drives the navigation column: family entries in a scrolling viewport, with the
 * queue and settings entries fixed near the bottom. A catalogue change sets rebuildPending before
 * triggering the async update, while product state changes only trigger it. A burst of callbacks
 * therefore collapses into one handleAsyncUpdate, which either rebuilds the entries and restores
 * the stored family or only refreshes the update dots. Every choice goes through selectFamily,
 * which asks onSelect first. Up and Down move the focus along getEntries through the key listener
 * attached to each entry.
 */
#include "GUI_Sidebar.h"

#include "GUI_SettingsButton.h"
#include "IconPaths.h"
#include "Palette.h"
#include "modules/gui/LookAndFeelBase.h"

namespace
{
    const char* const selectedFamilyKey = "/ui/selectedFamily";
    // All entries share one radio group, so turning one entry on turns the others off.
    constexpr int radioGroup = 1;

    // Layout metrics.
    constexpr int entryX = 11;
    constexpr int entryWidth = 146;
    constexpr int entryHeight = 39;
    // Vertical step between family entries: a 39 px entry plus a 5 px gap.
    constexpr int entryPitch = 44;
    constexpr int listTop = 145;
    constexpr int queueTileHeight = 67;
    // Queue and Settings are placed from the bottom edge: in a 600 px sidebar the tile spans 471
    // to 538 and Settings 543 to 582.
    constexpr int queueTileFromBottom = 129;
    constexpr int settingsFromBottom = 57;
    constexpr int listGapAboveQueue = 5;
    const juce::Rectangle<float> logoMarkBox { 59.0f, 42.0f, 49.0f, 49.0f };
    const juce::Rectangle<float> wordMarkBox { 59.0f, 94.64f, 50.0f, 14.36f };

    void prepareEntry (juce::Button& b)
    {
        b.setRadioGroupId (radioGroup, juce::sendNotification);
        b.setToggleable (true);
        // The state follows selectFamily, which runs only for an accepted choice.
        b.setClickingTogglesState (false);
        b.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }
}

//==============================================================================
GUI_Sidebar::GUI_SidebarButton::GUI_SidebarButton (const juce::String& family)
    : juce::TextButton (family)
{
    setColour (entrySelectedColourId, Palette::buttonFill);
    setColour (entryTextColourId, Palette::sidebarText);
    setColour (updateDotColourId, Palette::accent);
}

void GUI_Sidebar::GUI_SidebarButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    GUI_SettingsButton::paintEntryBackground (g, *this, findColour (entrySelectedColourId), highlighted, down);

    const auto h = (float) getHeight();
    // The text width is the button width minus 30 px. A dot sits at 7 px past that and takes 14 px
    // more from the text, so a 146 px entry gets a dot at x 123 and 102 px of text.
    float t = juce::jmax (0.0f, (float) getWidth() - 30.0f);
    if (hasUpdates)
    {
        g.setColour (findColour (updateDotColourId));
        g.fillEllipse (7.0f + t, h / 2.0f - 4.0f, 8.0f, 8.0f);
        t = juce::jmax (0.0f, t - 14.0f);
    }
    g.setColour (findColour (entryTextColourId));
    g.setFont (Tamsor::getFont (*this, 600, 14.0f));
    g.drawText (getButtonText(), juce::Rectangle<float> (15.0f, 0.0f, t, juce::jmax (0.0f, h)),
                juce::Justification::centredLeft, false);
}

//==============================================================================
GUI_Sidebar::GUI_Sidebar (Tamsor::JsonFile& s, ProductManager& pm, ProgressFormatter& f, std::function<bool (int)> select)
    : settings (s), productManager (pm), formatter (f), queueButton (f, "Queued..."), onSelect (std::move (select))
{
    jassert (onSelect != nullptr);
    setColour (logoColourId, Palette::sidebarText);

    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (12);
    addAndMakeVisible (viewport);

    queueButton.onClick = [this] { selectFamily (queueFamilyIndex); };
    settingsButton.onClick = [this] { selectFamily (settingsFamilyIndex); };
    for (auto* b : { (juce::Button*) &queueButton, (juce::Button*) &settingsButton })
    {
        prepareEntry (*b);
        b->addKeyListener (this);
        addAndMakeVisible (b);
    }
    queueButton.setTitle ("Queue");
    settingsButton.setTitle ("Settings");

    setTitle ("sidebar");
    setDescription ("sidebar");
    setFocusContainerType (FocusContainerType::focusContainer);

    productManager.addListener (this);
}

GUI_Sidebar::~GUI_Sidebar()
{
    queueButton.removeKeyListener (this);
    settingsButton.removeKeyListener (this);
    productManager.removeListener (this);
    // Drops a queued callback so that handleAsyncUpdate cannot run on a sidebar being destroyed.
    cancelPendingUpdate();
    familyButtons.clear();
}

void GUI_Sidebar::selectFamily (int index)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (onSelect == nullptr || ! onSelect (index))
        return;

    // Reached only for an accepted choice; the index may be a family position, queueFamilyIndex or
    // settingsFamilyIndex.
    selectedIndex = index;
    const auto& families = productManager.getFamilies();
    for (int i = 0; i < familyButtons.size(); ++i)
        familyButtons[i]->setToggleState (i == index, juce::dontSendNotification);

    // Only real family indices are stored, so choosing Queue or Settings keeps the last family for
    // the next rebuild.
    if (index >= 0 && index < (int) families.size())
    {
        settings.set (selectedFamilyKey, families[(size_t) index]);
        settings.save();
    }

    queueButton.setToggleState (index == queueFamilyIndex, juce::dontSendNotification);
    settingsButton.setToggleState (index == settingsFamilyIndex, juce::dontSendNotification);
}

void GUI_Sidebar::productsChanged()
{
    // The flag is set before triggering, so the single coalesced callback knows that a rebuild is
    // owed even if stateUpdate triggered it first.
    rebuildPending = true;
    triggerAsyncUpdate();
}

void GUI_Sidebar::stateUpdate (int)
{
    triggerAsyncUpdate();
}

void GUI_Sidebar::handleAsyncUpdate()
{
    // exchange reads and clears the flag in one step, so one rebuild serves every productsChanged
    // made before the callback.
    if (! rebuildPending.exchange (false))
    {
        updateFamilyButtons();
        return;
    }

    build();
    const auto stored = settings.get<juce::String> (selectedFamilyKey, juce::String());
    const auto& families = productManager.getFamilies();
    // A stored family missing from the list, or none stored, falls back to entry 0. With no
    // families at all, index 0 still goes to onSelect, but nothing is stored.
    int index = 0;
    for (size_t i = 0; i < families.size(); ++i)
        if (families[i] == stored)   // exact, case-sensitive
        {
            index = (int) i;
            break;
        }
    selectFamily (index);
}

void GUI_Sidebar::build()
{
    ++buildCount;
    while (! familyButtons.isEmpty())
        familyButtons.removeLast();

    const auto& families = productManager.getFamilies();
    for (size_t j = 0; j < families.size(); ++j)
    {
        auto* b = familyButtons.add (new GUI_SidebarButton (families[j]));
        b->setToggleState (j == 0, juce::dontSendNotification);
        prepareEntry (*b);
        b->onClick = [this, index = (int) j] { selectFamily (index); };
        b->addKeyListener (this);
        content.addAndMakeVisible (b);
    }

    updateFamilyButtons();
    resized();
}

juce::Array<juce::Button*> GUI_Sidebar::getEntries()
{
    juce::Array<juce::Button*> entries;
    for (auto* b : familyButtons)
        entries.add (b);
    entries.add (&queueButton);
    entries.add (&settingsButton);
    return entries;
}

bool GUI_Sidebar::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    const bool up = key == juce::KeyPress (juce::KeyPress::upKey);
    if (! up && key != juce::KeyPress (juce::KeyPress::downKey))
        return false;

    const auto entries = getEntries();
    // origin is the entry whose key listener fired; an origin that is not an entry gives -1, and
    // the key is left unhandled.
    const int at = entries.indexOf (dynamic_cast<juce::Button*> (origin));
    const int next = at + (up ? -1 : 1);
    // With three families (entries 0 to 4), Up on entry 0 gives next -1, so the key is consumed
    // and the focus stays where it is.
    if (at < 0 || ! juce::isPositiveAndBelow (next, entries.size()))
        return at >= 0;   // the first or last entry keeps the focus

    auto* entry = entries[next];
    // Only family buttons live in content; Queue and Settings are children of the sidebar and need
    // no scrolling.
    if (content.isParentOf (entry))
    {
        // A family below or above the list's visible part comes into view.
        const auto area = viewport.getViewArea();
        const auto b = entry->getBoundsInParent();
        if (b.getY() < area.getY())
            viewport.setViewPosition (0, b.getY());
        else if (b.getBottom() > area.getBottom())
            viewport.setViewPosition (0, b.getBottom() - area.getHeight());
    }
    entry->grabKeyboardFocus();
    return true;
}

std::set<juce::String> GUI_Sidebar::familiesWithUpdates (ProductManager& pm)
{
    std::set<juce::String> result;
    for (auto id : pm.getProductIds())
    {
        const auto& p = pm.getProduct (id);
        // Family names are compared lower-cased, so a product's family matches its entry whatever
        // its case.
        if (p.status == product::Status::outdated)
            result.insert (juce::String (p.family).toLowerCase());
    }
    return result;
}

void GUI_Sidebar::updateFamilyButtons()
{
    const auto outdated = familiesWithUpdates (productManager);
    const auto& families = productManager.getFamilies();
    for (int i = 0; i < familyButtons.size(); ++i)
    {
        // Buttons past the end of the current family list get no dot.
        const bool has = i < (int) families.size() && outdated.count (families[(size_t) i].toLowerCase()) > 0;
        auto* b = familyButtons[i];
        if (b->hasUpdates != has)
        {
            b->hasUpdates = has;
            b->repaint();
        }
    }
}

void GUI_Sidebar::paint (juce::Graphics& g)
{
    g.setColour (findColour (logoColourId));
    g.fillPath (logoSymbolPath, logoSymbolPath.getTransformToScaleToFit (logoMarkBox, true));
    g.fillPath (logoWordmarkPath, logoWordmarkPath.getTransformToScaleToFit (wordMarkBox, true));
}

void GUI_Sidebar::resized()
{
    const int h = getHeight();
    for (int i = 0; i < familyButtons.size(); ++i)
        familyButtons[i]->setBounds (entryX, entryPitch * i, entryWidth, entryHeight);

    queueButton.setBounds (entryX, h - queueTileFromBottom, entryWidth, queueTileHeight);
    settingsButton.setBounds (entryX, h - settingsFromBottom, entryWidth, entryHeight);
    // The viewport runs from 145 px down to 5 px above the queue tile and is never negative: in a
    // 600 px sidebar it is 471 - 145 - 5 = 321 px high.
    viewport.setBounds (0, listTop, getWidth(), juce::jmax (0, queueButton.getY() - listTop - listGapAboveQueue));

    const int n = familyButtons.size();
    // Three families give 44 * 3 - 5 = 127 px, which leaves out the gap after the last entry; the
    // viewport scrolls once this is taller than the viewport.
    content.setSize (viewport.getWidth(), n > 0 ? entryPitch * n - 5 : 0);
}
