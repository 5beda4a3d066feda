#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "modules/platform/InstanceLock.h"
#include "modules/platform/TerminationSignals.h"
#include "views/GUI_LookAndFeel.h"

#include <memory>

/** The graphical program: decides between the elevated modes and the normal
    start, keeps the program to one running instance, owns the main window
    and answers the system's request to quit. */
class HalvaneApplication : public juce::JUCEApplication
{
public:
    class MainWindow;

    HalvaneApplication();
    ~HalvaneApplication() override;

    const juce::String getApplicationName() override    { return "Tamsor Halvane"; }
    const juce::String getApplicationVersion() override { return "3.1.5"; }
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String&) override {}

    MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }
    bool isInstanceLockHeld() const noexcept   { return instanceLockHeld; }

    /** The line printed on standard error when the program starts without a
        display; for an unattended install it says how to run one without. */
    static juce::String noDisplayMessage (const juce::StringArray& arguments);

    /** An unattended start while another instance runs prints this line on
        standard error and ends with anotherInstanceExitCode (EX_TEMPFAIL:
        nothing was tried, a later run may succeed), which no failed install
        uses. */
    static constexpr const char* anotherInstanceMessage = "Another Halvane is running; the unattended install did not run.";
    static constexpr int anotherInstanceExitCode = 75;

    /** With "--exit-after-window" on the command line the program quits as
        soon as its window stands (the start-up benchmark's bare window). */
    static constexpr const char* exitAfterWindowFlag = "--exit-after-window";

private:
    /** Message thread: SIGTERM or SIGINT arrived (the first of them). */
    void terminationRequested (int signalNumber);

    GUI_LookAndFeel lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;
    platform::InstanceLock instanceLock { "Tamsor_Halvane" };
    bool instanceLockHeld = false;
    std::unique_ptr<platform::TerminationSignals> terminationSignals;
    // Stand-in for the named mutex that installers look for: held for the
    // lifetime of the process.
    platform::InstanceLock namedMutex { "Tamsor_Halvane_Mutex" };

    JUCE_DECLARE_NON_COPYABLE (HalvaneApplication)
};
