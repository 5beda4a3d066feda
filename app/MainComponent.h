#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "DialogQueue.h"
#include "GUI_LoadingScreen.h"
#include "LambdaTimer.h"
#include "UnattendedBatch.h"
#include "modules/Network/AutoUpdater.h"
#include "modules/Network/CurlManager.h"
#include "modules/Network/ServerLogin.h"
#include "modules/core/CrashReporter.h"
#include "modules/core/JsonFile.h"
#include "modules/gui/FocusHighlighter.h"
#include "modules/gui/IOSToggle.h"
#include "modules/gui/MarkdownViewerComponent.h"
#include "modules/gui/ModalDialog.h"
#include "modules/gui/ModalLogin.h"
#include "products/Metadata.h"
#include "products/ProductManager.h"
#include "products/StatusSweep.h"
#include "views/Controller.h"
#include "views/DialogService.h"
#include "views/GUI_Avatar.h"
#include "views/GUI_Background.h"
#include "views/GUI_SettingsFrame.h"
#include "views/GUI_ContentArea.h"
#include "views/GUI_Sidebar.h"
#include "views/ProgressFormatter.h"

#include <functional>
#include <memory>
#include <unordered_map>

/** The content of the main window and the owner of every long-lived object of
    the running program: the account session, the product manager, the
    metadata cache, the self-updater, the crash reporter, the views and the
    one message dialog. It lays out the sidebar and the content place and
    shows every question of the program through showDialog. */
class MainComponent : public juce::Component,
                      public juce::ActionBroadcaster,
                      public juce::ActionListener,
                      public juce::AsyncUpdater,
                      public ProductManager::Listener,
                      public DialogService
{
public:
    using Placeholders = DialogService::Placeholders;

    /** What the command line asks for. */
    struct CommandLine
    {
        juce::String user;
        juce::String password;
        bool unattended = false;
        bool operator== (const CommandLine&) const = default;
    };

    /** Reads "--username <u>", "--password <p>" and "--install_all"; every
        other entry, and a flag without its value, is ignored. */
    static CommandLine parseCommandLineArguments (const juce::StringArray& arguments);

    /** Splits a button text at every "|" (an empty text gives no labels). */
    static juce::StringArray splitButtonLabels (const juce::String& buttons);

    /** Replaces every "{key}" of the text by its value (case-sensitive);
        keys missing from the map keep their braces. */
    static juce::String fillPlaceholders (juce::String text, const Placeholders& placeholders);

    /** Options for tests: the command-line arguments instead of the process's. */
    struct Options
    {
        std::optional<juce::StringArray> arguments;
    };

    explicit MainComponent (Tamsor::JsonFile& settings);
    MainComponent (Tamsor::JsonFile& settings, const Options& options);
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    //==========================================================================
    // Dialogs. One dialog is on screen at a time; later requests wait for it.

    /** Shows a message dialog; onResult gets the 0-based index of the clicked
        button in the "|"-separated list, or -1 when the program hid the
        dialog before it was answered. With skip, onResult gets the last
        index at once and nothing is shown. Returns the id that hideDialog
        takes (0 when nothing was queued). Any thread. */
    int showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                    std::function<void (int)> onResult = {}, bool skip = false,
                    const Placeholders& placeholders = {}) override;

    /** The same with hooks that run when the dialog comes on screen and when
        it leaves it: callers that add their own components (progress bar,
        document viewer, toggle) add them in onShow and take them out in onHide. */
    int showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                    std::function<void (int)> onResult, bool skip, const Placeholders& placeholders,
                    std::function<void()> onShow, std::function<void()> onHide);

    /** Takes the dialog of that id off the screen (or out of the queue). */
    void hideDialog (int id);

    /** The catalogue did not come: the reason, with " Quit " and " Retry "
        (which loads it again). */
    void showCatalogueError (const juce::String& reason);

    /** Why a stored-session sign-in failed, for the sign-in dialog's error
        box: no answer from the server, or a session the server refuses. */
    static juce::String storedSessionError (const Tamsor::DownloadManager::DownloadResult& result,
                                            const Tamsor::ServerLogin& session);

    /** DialogService: the settings behind "/confirmDestructive". */
    Tamsor::JsonFile& getDialogSettings() override { return settings; }

    // showDialogFromComponent, showConfirmationFromComponent and
    // showErrorFromComponent come from DialogService: they find this
    // component among the parents of the one they start from.

    //==========================================================================
    /** Gives the keyboard focus to the open dialog (its field) or busy
        cover or, with none open, to the content; the window hands it on here
        whenever it would take the focus itself. */
    void focusDialogOrContent();

    /** While a dialog or a busy cover stands (Tamsor::KeyHolder), every key
        goes to it or ends here: the keys it passes on, and a key that
        reaches the bare window while nothing has the focus, which the front
        one gets after taking the focus. Other keys go on. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** The focus coming into the window's content (the window's own focus
        event hands it to what had it before) goes to the dialog or cover
        in front when that stands over it. */
    void focusOfChildComponentChanged (FocusChangeType cause) override;

    void parseCommandLine (const juce::StringArray& arguments);
    bool checkWriteAccess();
    void selectFamily (int index);

    //==========================================================================
    // The start-up chain (MainComponentStartup.cpp): update check, agreement,
    // sign-in, then "load_data".

    /** Asks the server for a newer program; the answer goes on with the chain. */
    void checkForUpdates();
    /** The update check's answer: the offered version, or "". */
    void updateCheckAnswered (const juce::String& version);
    void installUpdates (const juce::String& version);
    void checkEula();
    void acceptEula();
    void showEulaDialog();
    void showEulaError();
    void loginUser();
    /** The sign-in dialog's submit: signs in with its fields. */
    void loginFromDialog();

    /** The embedded agreement and its hash, the value "/eula_version" holds
        once the user accepted it. */
    static juce::String getEulaText();
    static int getEulaHash();
    /** The text's hash: h = h * 31 + code point over the text, in 32 bits. */
    static int hashText (const juce::String& text);

    /** The look of the agreement, licensing and version-history documents. */
    static Tamsor::MarkdownViewerComponent::Style documentStyle (juce::Component& c);

    //==========================================================================
    // The user menu and signing out (MainComponentMenu.cpp).

    enum class UserMenuItem
    {
        checkForUpdates = 1,
        userManual,
        versionHistory,
        logWindow,
        licensing,
        logout
    };

    /** The user menu as it stands now (the log-window item ticked while that window shows). */
    juce::PopupMenu createUserMenu();
    /** Opens the user menu at the avatar. */
    void showUserMenu();
    void userMenuItemChosen (int itemId);
    void logout();
    void showVersionHistory();
    void showLicensingInformation();
    void showUserManual();
    /** The address of the user manual. */
    static juce::URL getUserManualUrl();
    /** The licensing notices of the components the program contains. */
    static juce::String getLicensingText();
    /** "Tamsor account\n#<user>\n#<computer>". */
    static juce::String avatarTooltip (const juce::String& user, const juce::String& computer);
    /** A reload the user asked for waits while an installer or a content move runs. */
    void reloadWhenIdle();
    bool isReloadWaiting() const noexcept { return reloadWaiting; }

    /** Quitting: true while the download queue has entries. */
    bool hasActiveDownloads();
    /** True from a content move's start (or its wait for the start's
        clean-up) to its end (its "Move Content" note stands). */
    bool isMovingContent() const noexcept;
    /** The close button: asks "Quit" while downloads or a content move run
        and returns true; false when nothing needs asking (the caller quits). */
    bool askBeforeQuitting();
    /** Asks "Quit" while downloads run (" Exit " cancels them and quits) or
        a content move runs (" Exit " quits: a move still copying its files
        is stopped and what it copied removed; one with every file in place
        has its new place stored and ends, and what is left of the old folder
        goes at the next start). The question's words follow the move's step
        while it stands; at the move's end they are the downloads' while
        downloads run, else the question goes. */
    void askUserToQuit();
    /** The Quit question's words during a content move, in the step given. */
    static juce::String quitDuringMoveText (bool completing);
    /** The Quit question's words while a content move waits for the start's
        clean-up of an earlier move: nothing has been copied yet. */
    static const char* const quitWhileMoveWaitsText;
    /** The "Move Content" note of a move that waits for the start's clean-up
        of an earlier move. */
    static const char* const moveWaitingText;

    /** A termination signal (SIGTERM, SIGINT): the program ends as when its
        window is closed and the quit question answered with " Exit ": the
        unattended batch stops (saying what it leaves undone), every
        download is cancelled and its temporary files go, a content move
        still copying is stopped. True when the caller quits now; false when
        a content move completes first, after which the main component quits
        with returnValue itself. */
    bool stopForTermination (const juce::String& signalName, int returnValue);

    /** Hook of the unattended batch install, called once after a catalogue
        load when "--install_all" was given. */
    std::function<void()> onStartBatchInstall;
    void startBatchInstall();

    /** The content-drive and content-folder checks after a catalogue arrived:
        a "Setup" question for a drive that is gone, a "Setup" notice while
        missing folders are made. */
    void checkPaths();
    /** One "Product Families" message naming every family of the catalogue
        that cannot be shown, with the reason; not again for the same list. */
    void reportFamiliesNotShown();

    /** Used instead of the application's quit when no application object
        exists (tests): gets the return value. */
    std::function<void (int)> onQuit;

    // ActionListener
    void actionListenerCallback (const juce::String& message) override;
    // AsyncUpdater
    void handleAsyncUpdate() override;
    // ProductManager::Listener
    void productsChanged() override;
    void error (const juce::String& message) override;
    /** Shows the text under its title, with "OK": no error. */
    void note (const juce::String& title, const juce::String& message) override;
    void taskState (ProductManager::Task task, ProductManager::State state, float value) override;
    /** A Quit question with the downloads' words goes once the queue is empty. */
    void queueSizeChange (int queueSize) override;
    /** The user folder's move: a "Move User Folder" note with a progress bar
        from its start to its end. */
    void userFilesMoveState (ProductManager::State state, float value);
    /** True while the "Move User Folder" note stands. */
    bool isMovingUserFiles() const noexcept   { return userMoveDialogId != 0; }

    //==========================================================================
    // For the views and tests.
    ProductManager& getProductManager() noexcept       { return productManager; }
    Tamsor::ServerLogin& getServerLogin() noexcept     { return serverLogin; }
    Tamsor::JsonFile& getSettings() noexcept           { return settings; }
    GUI_LoadingScreen& getLoadingScreen() noexcept     { return loadingScreen; }
    DialogQueue& getDialogQueue() noexcept             { return dialogs; }
    Tamsor::ModalLogin& getLoginDialog() noexcept      { return loginDialog; }
    Tamsor::MarkdownViewerComponent& getMarkdownViewer() noexcept { return markdownViewer; }
    juce::ToggleButton& getEulaToggle() noexcept       { return eulaToggle; }
    AutoUpdater& getAutoUpdater() noexcept             { return autoUpdater; }
    GUI_Avatar& getAvatar() noexcept                   { return avatar; }
    GUI_Sidebar& getSidebar() noexcept                 { return sidebar; }
    int getSelectedIndex() const noexcept              { return selectedIndex; }
    double getDialogProgress() const noexcept          { return progress; }
    Controller& getController() noexcept               { return controller; }
    GUI_SettingsFrame& getSettingsFrame() noexcept     { return settingsFrame; }
    ProgressFormatter& getProgressFormatter() noexcept { return progressFormatter; }
    Metadata& getMetadata() noexcept                   { return metadata; }
    StatusSweep& getStatusSweep() noexcept             { return statusSweep; }
    /** The product grid of each family, in the product manager's family order. */
    const juce::OwnedArray<GUI_ContentArea>& getContentAreas() const noexcept { return contentAreas; }
    GUI_ContentArea* getQueueArea() const noexcept     { return queueArea.get(); }
    Tamsor::ModalDialog& getDialogComponent() noexcept { return dialog; }
    Tamsor::FocusHighlighter& getFocusHighlighter() noexcept { return focusHighlighter; }
    juce::Rectangle<int> getContentPlace() const;
    bool isUnattended() const noexcept                 { return unattended; }
    const juce::String& getCommandLineUser() const noexcept     { return commandLineUser; }
    const juce::String& getCommandLinePassword() const noexcept { return commandLinePassword; }

    /** The sidebar's index convention. */
    static constexpr int queueFamilyIndex = -1;
    static constexpr int settingsFamilyIndex = -2;

    static constexpr int sidebarWidth = 168;

private:
    void quitApplication (int returnValue = 0);
    void resetFamilyFolders (const juce::StringArray& families);
    void presentDialog (const DialogQueue::Request& request);
    /** The dialog or busy cover in front over this component, or nullptr. */
    Tamsor::KeyHolder* getFrontKeyHolder();

    //==========================================================================
    // Members in construction order; destruction runs the other way.
    std::shared_ptr<Tamsor::CurlManager> curl;
    Tamsor::FocusHighlighter focusHighlighter;
    AutoUpdater autoUpdater;
    Tamsor::JsonFile& settings;
    Tamsor::CrashReporter crashReporter;
    GUI_Background background;
    Tamsor::ModalLogin loginDialog { 1013 };
    Tamsor::ServerLogin serverLogin;
    Tamsor::ModalDialog dialog;
    double progress = 0.0;
    juce::ProgressBar progressBar { progress };
    bool eulaPending = false;
    juce::String commandLineUser;
    juce::String commandLinePassword;
    bool unattended = false;
    bool batchStarted = false;
    gin::LambdaTimer batchTimer;
    Tamsor::MarkdownViewerComponent markdownViewer { juce::String() };
    // The toolkit's switch: it slides, and Space flips it as Return does.
    Tamsor::IOSToggle eulaToggle { "accept the agreement" };
    ProductManager productManager;
    ProgressFormatter progressFormatter;
    Metadata metadata;
    // Finds out every product's state after each catalogue load.
    StatusSweep statusSweep { productManager, metadata };
    Controller controller;
    GUI_Avatar avatar;
    GUI_Sidebar sidebar { settings, productManager, progressFormatter,
                          [this] (int index) { selectFamily (index); return selectedIndex == index; } };
    juce::OwnedArray<GUI_ContentArea> contentAreas;
    std::unique_ptr<GUI_ContentArea> queueArea;
    GUI_SettingsFrame settingsFrame { settings, controller, productManager };
    GUI_LoadingScreen loadingScreen;

    // The dialog service and the dialogs that wait for a "hide" of their own.
    DialogQueue dialogs;
    int installDialogId = 0;
    int firstRunDialogId = 0;
    int setupDialogId = 0;
    int moveDialogId = 0;
    int userMoveDialogId = 0;
    bool userMoveWriting = false;   // the user folder move's note says it writes to the drive
    int quitDialogId = 0;
    /** The Quit question stands with the words of a content move's step:
        waiting, copying, completing, or none (not asked during a move). */
    enum class QuitWords { none, waiting, copying, completing };
    QuitWords quitWords = QuitWords::none;
    /** The move's note and a standing Quit question say what the move's
        step is now. */
    void followContentMoveStep();
    /** The move has ended under a standing Quit question: the question takes
        the downloads' words while downloads run, else it goes. */
    void quitQuestionOutlivesMove();
    /** A note without buttons with the progress bar below its text (from 0),
        in place of the one id names; id takes the new one. */
    void showProgressNote (int& id, const juce::String& title, const juce::String& text);
    /** Changes the text of a dialog asked for with showDialog (after it). */
    void setDialogText (int id, const juce::String& text);
    bool moveRemoving = false;
    /** A quit that met a content move with every file in place: the program
        ends with this value once the move has ended. */
    std::optional<int> quitWhenMoveEnds;
    /** A quit during a content move: says (in the log) what it does to the
        move in the step it meets. True when the program may end now; false
        when the move completes first (quitWhenMoveEnds). */
    bool quitMeetsContentMove (int returnValue);
    int updateDialogId = 0;
    int catalogueDialogId = 0;
    /** Shown in the sign-in dialog's error box the next time it opens. */
    juce::String loginErrorText;
    bool reloadWaiting = false;
    bool passingKeyOn = false;
    int selectedIndex = 0;
    bool catalogueArrived = false;
    bool contentDriveMissing = false;
    juce::String familiesNotShownText;   // the last such message shown
    std::unique_ptr<UnattendedBatch> batch;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
