#include "MainWindow.h"
#include "MainComponent.h"

#include "modules/core/Logging.h"
#include "modules/platform/Platform.h"

using Tamsor::LogLevel;

namespace
{
    // One tooltip window for every main window of the process.
    std::shared_ptr<juce::TooltipWindow> getSharedTooltipWindow()
    {
        static juce::SpinLock lock;
        static std::weak_ptr<juce::TooltipWindow> holder;

        const juce::SpinLock::ScopedLockType sl (lock);
        if (auto existing = holder.lock())
            return existing;
        auto created = std::make_shared<juce::TooltipWindow> (nullptr, 700);
        holder = created;
        return created;
    }
}

HalvaneApplication::MainWindow::MainWindow (const juce::String& title, juce::LookAndFeel& lookAndFeel,
                                            ContentFactory makeContent)
    : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::allButtons, true),
      juce::ComponentMovementWatcher (this),
      settings (platform::dataFolder().getChildFile ("settings.json"))
{
    tooltipWindow = getSharedTooltipWindow();
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();

    const auto dataFolder = platform::dataFolder();
    if (! dataFolder.isDirectory())
        dataFolder.createDirectory();
    settings.load();

    if (! settings.get<bool> ("/movedUserContent", false))
    {
        migrateUserContent (dataFolder);
        // The migration may have copied an older settings file into place:
        // read it before anything writes the settings again.
        settings.load();
        settings.set ("/movedUserContent", true);
        settings.save();
    }

    if (makeContent)
        setContentOwned (makeContent (settings).release(), true);
    else
        setContentOwned (new MainComponent (settings), true);

    setResizable (true, false);
    setUsingNativeTitleBar (false);
    setTitleBarHeight (GUI_LookAndFeel::titleBarHeight);

    applyResizeLimits();

    // A stored place that no display holds any more (a monitor was removed)
    // gives the centred default. The framework would pull such a window
    // partly onto a screen instead, so the stored rectangle is checked first.
    const auto userAreas = juce::Desktop::getInstance().getDisplays().getRectangleList (true);
    auto windowPos = settings.get<juce::String> ("/windowPos", "");
    const bool restore = windowPos.isNotEmpty() && fitsOnDisplays (storedBounds (windowPos), userAreas);
    const bool fullScreen = restore && isFullScreenState (windowPos);
    if (restore)
        restoreWindowStateFromString (fullScreen ? windowPos.trimStart().substring (2) : windowPos);
    else
        centreAtDefaultSize();

    if (! fitsOnDisplays (getBounds(), userAreas))
        centreAtDefaultSize();

    tooltipWindow->setOpaque (false);
    setVisible (true);

    // Full screen once the window stands: only a window on the screen keeps
    // its place below, to which it goes back when it leaves full screen.
    if (fullScreen)
        setFullScreen (true);
}

HalvaneApplication::MainWindow::~MainWindow()
{
    settings.set ("/windowPos", getWindowStateAsString());
    settings.save();
    tooltipWindow.reset();
    clearContentComponent();
}

juce::Rectangle<int> HalvaneApplication::MainWindow::getDefaultSize() const
{
    int frame = 0;
    if (auto* peer = getPeer())
        if (auto f = peer->getFrameSizeIfPresent())
            frame = f->getLeftAndRight();

    int height = 972;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        height = juce::roundToInt (0.9 * display->userArea.getHeight());

    return { minimumContentWidth + frame, height };
}

void HalvaneApplication::MainWindow::applyResizeLimits()
{
    setResizeLimits (getDefaultSize().getWidth(), minimumHeight, 10000, 10000);
}

void HalvaneApplication::MainWindow::centreAtDefaultSize()
{
    const auto size = getDefaultSize();
    centreWithSize (size.getWidth(), size.getHeight());
}

bool HalvaneApplication::MainWindow::fitsOnDisplays (juce::Rectangle<int> bounds, const juce::RectangleList<int>& userAreas)
{
    for (auto& area : userAreas)
        if (area.contains (bounds))
            return true;
    return false;
}

bool HalvaneApplication::MainWindow::isFullScreenState (const juce::String& windowState)
{
    return windowState.trimStart().startsWith ("fs ");
}

juce::Rectangle<int> HalvaneApplication::MainWindow::storedBounds (const juce::String& windowState)
{
    auto tokens = juce::StringArray::fromTokens (windowState, false);
    tokens.removeEmptyStrings();
    if (tokens[0] == "fs")
        tokens.remove (0);
    if (tokens.size() < 4)
        return {};
    return { tokens[0].getIntValue(), tokens[1].getIntValue(), tokens[2].getIntValue(), tokens[3].getIntValue() };
}

void HalvaneApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void HalvaneApplication::MainWindow::focusGained (FocusChangeType)
{
    // The window gets the focus when it is first activated (and when nothing
    // inside it had the focus before): nothing in the bare window reads keys,
    // so the open dialog's field or the content takes it.
    if (auto* main = dynamic_cast<MainComponent*> (getContentComponent()))
        main->focusDialogOrContent();
}

bool HalvaneApplication::MainWindow::keyPressed (const juce::KeyPress& key)
{
    if (auto* main = dynamic_cast<MainComponent*> (getContentComponent()); main != nullptr && ! main->hasKeyboardFocus (true))
        return main->keyPressed (key);
    return juce::DocumentWindow::keyPressed (key);
}

void HalvaneApplication::MainWindow::parentHierarchyChanged()
{
    juce::DocumentWindow::parentHierarchyChanged();
    // Rounded window corners are a desktop-compositor matter on Linux; the
    // window asks for nothing here.
}

void HalvaneApplication::MainWindow::componentPeerChanged()
{
    applyResizeLimits();
}

void HalvaneApplication::MainWindow::migrateUserContent (const juce::File& dataFolder)
{
    for (const auto& folder : dataFolder.findChildFiles (juce::File::findDirectories, false, "*"))
    {
        if (folder.getFileName().length() != 32)
            continue;

        for (const auto& source : folder.findChildFiles (juce::File::findFiles, true, "*"))
        {
            const auto target = dataFolder.getChildFile (source.getRelativePathFrom (folder));
            target.getParentDirectory().createDirectory();

            if (target.existsAsFile() && source.getLastModificationTime() <= target.getLastModificationTime())
            {
                Tamsor::Logging::logMessage ("No need to copy " + source.getFullPathName() + " to " + target.getFullPathName(),
                                             LogLevel::info);
                continue;
            }

            if (source.copyFileTo (target))
                Tamsor::Logging::logMessage ("Copy " + source.getFullPathName() + " to " + target.getFullPathName(), LogLevel::info);
            else
                Tamsor::Logging::logMessage ("Copy failed " + source.getFullPathName() + " to " + target.getFullPathName(), LogLevel::err);
        }
    }
}
