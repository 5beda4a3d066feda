#pragma once

#include "HalvaneApplication.h"
#include "modules/core/JsonFile.h"

#include <functional>
#include <memory>

/** The program's one window: its own 26 px title bar, the application
    settings file and the main component. It restores and stores its
    position and migrates the files of an older program generation once. */
class HalvaneApplication::MainWindow : public juce::DocumentWindow,
                                       public juce::ComponentMovementWatcher
{
public:
    using ContentFactory = std::function<std::unique_ptr<juce::Component> (Tamsor::JsonFile&)>;

    /** makeContent builds the window's content from the settings file; the
        default builds the main component. */
    MainWindow (const juce::String& title, juce::LookAndFeel& lookAndFeel, ContentFactory makeContent = {});
    ~MainWindow() override;

    void closeButtonPressed() override;
    void focusGained (FocusChangeType cause) override;
    /** A key that reached the window itself (nothing had the focus) goes to the main component. */
    bool keyPressed (const juce::KeyPress& key) override;
    void parentHierarchyChanged() override;

    // ComponentMovementWatcher
    void componentPeerChanged() override;
    void componentMovedOrResized (bool, bool) override {}
    void componentVisibilityChanged() override {}
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    Tamsor::JsonFile& getSettings() noexcept { return settings; }

    /** Copies the files below every sub-folder of the data folder whose name
        is 32 characters long into the data folder itself, unless the target
        is as new as the source. */
    static void migrateUserContent (const juce::File& dataFolder);

    /** The window rectangle of a stored window state ("[fs ]x y w h ..."); empty when unreadable. */
    static juce::Rectangle<int> storedBounds (const juce::String& windowState);

    /** True when a stored window state is that of a full-screen window ("fs ..."). */
    static bool isFullScreenState (const juce::String& windowState);

    /** True when one of the areas wholly holds the bounds. */
    static bool fitsOnDisplays (juce::Rectangle<int> bounds, const juce::RectangleList<int>& userAreas);

    /** The minimum width of the content. */
    static constexpr int minimumContentWidth = 1113;
    static constexpr int minimumHeight = 600;

    juce::Rectangle<int> getDefaultSize() const;

private:
    void applyResizeLimits();
    void centreAtDefaultSize();

    Tamsor::JsonFile settings;
    std::shared_ptr<juce::TooltipWindow> tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
