#include "HalvaneApplication.h"
#include "MainWindow.h"

#include "modules/Network/CurlManager.h"
#include "modules/core/ElevatedFileOperations.h"
#include "modules/core/ElevatedSession.h"
#include "modules/core/Logging.h"
#include "modules/core/ThreadEnding.h"
#include "modules/core/Utilities.h"
#include "modules/imaging/ImageFormats.h"
#include "modules/imaging/WebPImageFormat.h"
#include "modules/platform/Platform.h"
#include "MainComponent.h"

#include <iostream>

using Tamsor::LogLevel;

HalvaneApplication::HalvaneApplication() = default;

HalvaneApplication::~HalvaneApplication()
{
    mainWindow.reset();
}

void HalvaneApplication::initialise (const juce::String& commandLine)
{
    // The elevated modes run without a window, a lock or anything else.
    if (ElevatedFileOperations::processCommandLine (commandLine))
    {
        setApplicationReturnValue (ElevatedFileOperations::getLastReturnValue());
        quit();
        return;
    }
    if (ElevatedSession::processCommandLine (commandLine))
    {
        quit();
        return;
    }

    // Everything below opens windows: without a display there is nothing to
    // show them on, so the program says so and ends instead of failing later.
    if (! platform::isDisplayNamed() || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cerr << noDisplayMessage (getCommandLineParameterArray()).toStdString() << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }

    auto webp = std::make_unique<gin::WEBPImageFormat>();
    webp->quality = 80.0f;
    webp->lossless = false;
    gin::ImageFormats::add (std::move (webp));

    if (! instanceLock.tryEnter())
    {
        // Another instance runs: a second window leaves silently, but an
        // unattended run says so and fails, so that a scheduled job does not
        // report an install that never ran.
        if (MainComponent::parseCommandLineArguments (getCommandLineParameterArray()).unattended)
        {
            std::cerr << anotherInstanceMessage << std::endl;
            setApplicationReturnValue (anotherInstanceExitCode);
        }
        quit();
        return;
    }
    instanceLockHeld = true;
    namedMutex.tryEnter();

    mainWindow.reset();
    mainWindow = std::make_unique<MainWindow> (getApplicationName() + " " + getApplicationVersion(), lookAndFeel);

    // A logout, a shutdown or a scheduler's stop ends the program as closing
    // the window does, not where it stands.
    terminationSignals = std::make_unique<platform::TerminationSignals> ([this] (int sig) { terminationRequested (sig); });

    Tamsor::Logging::logMessage (getApplicationName() + " " + getApplicationVersion() + " (" + Tamsor::getCurlVersion() + ")",
                                 LogLevel::info);
    Tamsor::Logging::logMessage (juce::Time::getCurrentTime().toString (true, false), LogLevel::info);
    Tamsor::Logging::logMessage ("Computer Name: " + juce::SystemStats::getComputerName(), LogLevel::info);
    const auto uptime = getSystemUptime();
    Tamsor::Logging::logMessage ("Uptime: " + (uptime == 0 ? juce::String ("0")
                                                           : juce::RelativeTime::milliseconds (uptime).getDescription()),
                                 LogLevel::info);

    if (commandLine.contains (exitAfterWindowFlag))
        quit();
}

juce::String HalvaneApplication::noDisplayMessage (const juce::StringArray& arguments)
{
    juce::String text = "Tamsor Halvane needs a display: DISPLAY is not set or cannot be opened.";
    if (arguments.contains ("--install_all"))
        text << " To install without a screen, run it under a virtual one: xvfb-run -a halvane --install_all"
                " (or ./run in the source folder).";
    return text;
}

void HalvaneApplication::terminationRequested (int signalNumber)
{
    const auto name = platform::TerminationSignals::nameOf (signalNumber);
    Tamsor::Logging::logMessage ("Received " + name + ": cancelling the downloads and quitting (a second one ends the program at once)",
                                 LogLevel::warn);

    // An unattended run that was stopped did not do what it was asked:
    // 128 + the signal's number, as a shell reports a process it ended.
    int returnValue = 0;
    if (mainWindow != nullptr)
        if (auto* main = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
        {
            returnValue = main->isUnattended() ? 128 + signalNumber : 0;
            // A content move with every file in place completes first; the
            // main component quits once it has.
            if (! main->stopForTermination (name, returnValue))
                return;
        }

    setApplicationReturnValue (returnValue);
    quit();
}

void HalvaneApplication::shutdown()
{
    mainWindow.reset();
    // Work left to finish on its own when its owner went (a transfer slow to
    // notice its stop, an icon being decoded) ends before the process does.
    Tamsor::waitForThreadsLeftToFinish();
    terminationSignals.reset();
    if (instanceLockHeld)
    {
        instanceLock.exit();
        instanceLockHeld = false;
    }
}

void HalvaneApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        if (auto* main = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
            if (main->askBeforeQuitting())
                return;
    quit();
}
