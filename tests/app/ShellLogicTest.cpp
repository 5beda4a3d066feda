// The shell's pure rules: the command line, the button labels, placeholders
// and the dialog queue.

#include "app/DialogQueue.h"
#include "app/GUI_LoadingScreen.h"
#include "app/MainComponent.h"
#include "modules/Network/ServerLogin.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    juce::StringArray args (std::initializer_list<const char*> list)
    {
        juce::StringArray a;
        for (auto* s : list)
            a.add (s);
        return a;
    }
}

TEST (CommandLine, TableOfArguments)
{
    using CL = MainComponent::CommandLine;
    struct Case { juce::StringArray arguments; CL expected; };
    const std::vector<Case> cases {
        { args ({}), {} },
        { args ({ "--username", "a@b.c", "--password", "pw" }), { "a@b.c", "pw", false } },
        { args ({ "--install_all" }), { "", "", true } },
        { args ({ "--password", "\"with blank\"", "--username", "'quoted'", "--install_all" }), { "quoted", "with blank", true } },
        // A flag without its value, and anything unknown, is ignored.
        { args ({ "--verbose", "--username" }), {} },
        { args ({ "--username", "u", "--password" }), { "u", "", false } },
        // The value after a flag is taken as it is, even when it looks like a flag.
        { args ({ "--username", "--install_all" }), { "--install_all", "", false } },
        { args ({ "x", "--install_all", "y" }), { "", "", true } },
    };
    for (auto& c : cases)
        EXPECT_EQ (MainComponent::parseCommandLineArguments (c.arguments), c.expected) << c.arguments.joinIntoString (" ");
}

TEST (SignInText, AStoredSessionThatFailedSaysWhyInWords)
{
    halvane::test::TempDir folder;
    const Tamsor::ServerLogin login (juce::File (juce::String (folder.path())), "halvane", "https://127.0.0.1:1");

    // libcurl's own text for a reply of 10,000 cookies never reaches the user.
    Tamsor::DownloadManager::DownloadResult tooLarge;
    tooLarge.httpCode = 200;
    tooLarge.failure = Tamsor::replyTooLargeFailure;
    tooLarge.lastError = Tamsor::plainTransferError ("Too large response headers: 307244 > 307200 [56]");
    EXPECT_EQ (MainComponent::storedSessionError (tooLarge, login),
               "Unable to sign in to tamsor.com: the server's reply was too large to read (its headers go beyond the 300 KB a reply may have).");

    Tamsor::DownloadManager::DownloadResult refused;
    refused.failure = "connection refused";
    EXPECT_EQ (MainComponent::storedSessionError (refused, login),
               "Unable to connect to tamsor.com (connection refused). Check the internet connection and sign in again.");

    EXPECT_EQ (Tamsor::plainTransferError ("Couldn't connect to server"), "Couldn't connect to server");
}

TEST (DialogText, LabelsAndPlaceholders)
{
    EXPECT_EQ (MainComponent::splitButtonLabels (" Quit | Reset "), args ({ " Quit ", " Reset " }));
    EXPECT_EQ (MainComponent::splitButtonLabels ("OK"), args ({ "OK" }));
    EXPECT_EQ (MainComponent::splitButtonLabels ("Login again|Exit"), args ({ "Login again", "Exit" }));
    EXPECT_TRUE (MainComponent::splitButtonLabels ("").isEmpty());

    const MainComponent::Placeholders map { { "file", "/data/My Folder" }, { "name", "Deep Space" } };
    EXPECT_EQ (MainComponent::fillPlaceholders ("No access to *{file}*.", map), "No access to */data/My Folder*.");
    EXPECT_EQ (MainComponent::fillPlaceholders ("{name} and {name}", map), "Deep Space and Deep Space");
    // Missing keys keep their braces; keys are case-sensitive.
    EXPECT_EQ (MainComponent::fillPlaceholders ("{missing} {FILE}", map), "{missing} {FILE}");
}

//==============================================================================
namespace
{
    struct QueueFixture : ::testing::Test
    {
        DialogQueue queue;
        std::vector<juce::String> shown;   // titles put on screen, in order
        int dismissals = 0;

        void SetUp() override
        {
            queue.present = [this] (const DialogQueue::Request& r)
            {
                shown.push_back (r.title);
                if (r.onShow)
                    r.onShow();
            };
            queue.dismiss = [this] { ++dismissals; };
        }

        int add (const char* title, std::vector<int>* results = nullptr, int labels = 1)
        {
            DialogQueue::Request r;
            r.title = title;
            for (int i = 0; i < labels; ++i)
                r.labels.add ("B" + juce::String (i));
            if (results != nullptr)
                r.onResult = [results] (int i) { results->push_back (i); };
            return queue.add (std::move (r));
        }
    };
}

TEST_F (QueueFixture, SecondQuestionWaitsForTheFirst)
{
    std::vector<int> first, second;
    add ("First", &first, 2);
    add ("Second", &second, 2);
    ASSERT_EQ (shown, (std::vector<juce::String> { "First" }));

    queue.answer (1);
    EXPECT_EQ (first, (std::vector<int> { 1 }));
    EXPECT_EQ (shown, (std::vector<juce::String> { "First", "Second" }));
    EXPECT_TRUE (second.empty());

    queue.answer (0);
    EXPECT_EQ (second, (std::vector<int> { 0 }));
    EXPECT_EQ (queue.size(), 0);
    EXPECT_EQ (dismissals, 2);

    // An answer with nothing on screen goes nowhere.
    queue.answer (0);
    EXPECT_EQ (first.size() + second.size(), 2u);
}

TEST_F (QueueFixture, HideTakesDownOnlyItsOwnDialog)
{
    std::vector<int> question;
    const int install = add ("Install", nullptr, 0);
    const int ask = add ("Error", &question);
    EXPECT_EQ (queue.current(), ask);

    // The note's hide takes the note out, wherever it waits; a second hide
    // of it (a late "install:finished") and unknown ids leave the question alone.
    queue.hide (install);
    queue.hide (install);
    queue.hide (0);
    queue.hide (9999);
    EXPECT_EQ (queue.current(), ask);
    EXPECT_TRUE (question.empty());

    queue.answer (0);
    EXPECT_EQ (question, (std::vector<int> { 0 }));
    EXPECT_EQ (queue.size(), 0);
    EXPECT_EQ (shown, (std::vector<juce::String> { "Install", "Error" }));
}

TEST_F (QueueFixture, QuestionsGoOverNotesInOrderAndTheNoteComesBack)
{
    // A note's components (a progress bar) come and go with it.
    std::vector<juce::String> events;
    auto note = [&] (const char* name)
    {
        DialogQueue::Request r;
        r.title = name;
        r.onShow = [&events, name] { events.push_back (juce::String ("show ") + name); };
        r.onHide = [&events, name] { events.push_back (juce::String ("hide ") + name); };
        return queue.add (r);
    };

    std::vector<int> quit, first, second;
    const int installing = note ("Installing");
    const int moving = note ("Moving");                 // a second note waits behind the first
    add ("Quit", &quit, 2);                             // at once, over the note
    add ("Error 1", &first);
    add ("Error 2", &second);                           // errors wait in the order they came
    EXPECT_EQ (shown, (std::vector<juce::String> { "Installing", "Quit" }));
    EXPECT_EQ (events, (std::vector<juce::String> { "show Installing", "hide Installing" }));

    queue.answer (0);
    queue.answer (0);
    EXPECT_EQ (shown.back(), "Error 2");
    queue.hide (moving);                                // gone while covered: never shown
    queue.answer (0);
    EXPECT_EQ (shown, (std::vector<juce::String> { "Installing", "Quit", "Error 1", "Error 2", "Installing" }));
    EXPECT_EQ (events.back(), "show Installing");
    EXPECT_EQ (quit, (std::vector<int> { 0 }));
    EXPECT_EQ (first, (std::vector<int> { 0 }));
    EXPECT_EQ (second, (std::vector<int> { 0 }));

    // A note that went while a question covered it does not come back.
    add ("Error 3");
    queue.hide (installing);
    queue.answer (0);
    EXPECT_EQ (shown.back(), "Error 3");
    EXPECT_EQ (queue.size(), 0);
    EXPECT_EQ (events, (std::vector<juce::String> { "show Installing", "hide Installing", "show Installing", "hide Installing" }));
}

TEST_F (QueueFixture, EveryCallbackRunsExactlyOnce)
{
    std::vector<int> a, b, c;
    add ("A", &a);
    const int idB = add ("B", &b);
    add ("C", &c);

    queue.hide (idB);              // hidden while waiting: -1, never shown
    EXPECT_EQ (b, (std::vector<int> { -1 }));
    queue.answer (0);              // A
    queue.hide (idB);              // nothing more for B
    queue.answer (0);              // C
    queue.answer (0);

    EXPECT_EQ (a, (std::vector<int> { 0 }));
    EXPECT_EQ (b, (std::vector<int> { -1 }));
    EXPECT_EQ (c, (std::vector<int> { 0 }));
    EXPECT_EQ (shown, (std::vector<juce::String> { "A", "C" }));
}

TEST_F (QueueFixture, CallbackMayAskAgain)
{
    // The agreement's error brings the agreement back from its own callback.
    std::vector<int> results;
    std::function<void()> ask = [&]
    {
        DialogQueue::Request r;
        r.title = "EULA";
        r.labels = args ({ "OK" });
        r.onResult = [&] (int i)
        {
            results.push_back (i);
            if (results.size() < 3)
                ask();
        };
        queue.add (std::move (r));
    };
    ask();
    add ("Later");
    for (int i = 0; i < 4; ++i)
        queue.answer (0);
    EXPECT_EQ (results, (std::vector<int> { 0, 0, 0 }));
    EXPECT_EQ (shown, (std::vector<juce::String> { "EULA", "Later", "EULA", "EULA" }));
}

TEST_F (QueueFixture, HideHookRunsOnlyForWhatWasOnScreen)
{
    // Components added to the dialog come out again only when it was shown.
    std::vector<juce::String> events;
    auto note = [&] (const char* name)
    {
        DialogQueue::Request r;
        r.title = name;
        r.onHide = [&events, name] { events.push_back (name); };
        return queue.add (r);
    };
    add ("Question");
    const int waiting = note ("Move");
    queue.hide (waiting);
    EXPECT_TRUE (events.empty());

    const int shownNote = note ("First Run");
    queue.answer (0);
    EXPECT_EQ (shown.back(), "First Run");
    queue.hide (shownNote);
    EXPECT_EQ (events, (std::vector<juce::String> { "First Run" }));
}

//==============================================================================
TEST (LoadingScreen, BarAndTimeLine)
{
    EXPECT_EQ (GUI_LoadingScreen::barBounds (945, 1071), juce::Rectangle<int> (347, 551, 250, 8));
    EXPECT_EQ (GUI_LoadingScreen::barBounds (251, 9), juce::Rectangle<int> (0, 20, 250, 8));   // halves round towards zero
    EXPECT_EQ (GUI_LoadingScreen::startUpTimeLine (1834.24), "Start up time: 1834.2ms");
}
