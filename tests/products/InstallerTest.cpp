/*
 * Tests the installer runner, the product manager's install flow and its checks for running
 * plug-ins, using demo installers written into the temp folder instead of real ones. The fixture
 * sets a VST2 folder whose name has blanks and quotes and adds a main product of the "Varnel"
 * family, whose file list holds an installer entry and one preset already on disk. Most tests call
 * startInstaller, pump the message loop until the product settles, and then read the recorded
 * arguments, the action messages, the listener's errors and the family settings file. Label
 * wording and wait wording are checked by tables against the static helpers.
 */
#include "FilesTestSupport.h"
#include "InstallerTestSupport.h"

#include "products/Plugin.h"
#include "products/ProductManagerInstallerJobs.h"
#include "modules/core/Utilities.h"

#include <gtest/gtest.h>

#include <thread>

#include <filesystem>
#include <optional>

using namespace halvane::test;
using product::Status;
using product::QueueState;
using Job = ProductManager::StartInstallerJob;

namespace
{
    // Reads the POSIX permission bits, and only the owner's execute bit counts; a file that only
    // its group or others may run is reported as not executable.
    bool isExecutable (const juce::File& f)
    {
        namespace fs = std::filesystem;
        return (fs::status (f.getFullPathName().toStdString()).permissions() & fs::perms::owner_exec) != fs::perms::none;
    }

    class InstallerTest : public VarnelLibraryTest
    {
    public:
        void SetUp() override
        {
            VarnelLibraryTest::SetUp();
            // Blanks, double quotes and single quotes in the folder name show whether the "/DIR="
            // argument reaches the installer as one unchanged argument.
            vst2 = juce::File (juce::String (sandbox())).getChildFile ("VST 2 \"quoted\" 'plug-ins'");
            vst2.createDirectory();
            // The demo installer writes the arguments it got into this file, but only when it is
            // built with recordingTo; a missing file therefore means it never ran.
            record = juce::File (juce::String (sandbox())).getChildFile ("installer arguments.txt");
            manager().setVst2Folder (vst2, false);
        }

        /** A main product of the family with an installer entry and one content file on disk. */
        product::Instance& addMainProduct (int id, const juce::String& installerName)
        {
            // The preset is written with the very text its entry's size and crc32c are computed
            // from, so a verification finds the content intact while no plug-in binary exists;
            // this is why a failed or blocked install leaves the product outdated, not
            // notInstalled.
            const juce::String content ("preset data");
            const auto preset = library.getChildFile ("Presets/a.fxp");
            platform::makeFolder (preset.getParentDirectory());
            preset.replaceWithText (content);

            product::Instance p;
            p.id = id;
            p.family = "Varnel";
            p.category = "main";
            p.displayName = "Varnel Pro";
            p.version = "1.2.3";
            p.hasVst2 = p.hasVst3 = true;

            product::Filesystem::File installer;
            // The "$tmp$" placeholder matches tempFile below, which is the folder the tests write
            // the demo installer into.
            installer.name = ("$tmp$/" + installerName).toStdString();
            installer.size = 1000;
            product::Filesystem::File presetFile;
            presetFile.name = "$varnel$/Presets/a.fxp";
            presetFile.size = (juce::int64) content.getNumBytesAsUTF8();
            presetFile.crc32c = crc32c (content.toRawUTF8(), content.getNumBytesAsUTF8());
            p.files = { installer, presetFile };
            // For example, 1000 for the installer plus 11 bytes of "preset data" gives 1011.
            p.totalLength = installer.size + presetFile.size;
            // The returned reference points into the manager, so tests that poll p.status see the
            // state the manager later gives it.
            auto& added = manager().addProduct (std::move (p));
            added.status = Status::notInstalled;
            return added;
        }

        juce::File tempFile (const juce::String& name) const   { return platform::tempFolder().getChildFile (name); }

        // With only hasVst2 and hasVst3 set on the fixture's product, getFormatFolders yields two
        // folders.
        Plugin pluginOf (const product::Instance& p) const
        {
            return Plugin ("Varnel", p.displayName, vst2, Plugin::Formats { p.hasVst2, p.hasVst3, p.hasAu, p.hasAax, p.hasClap });
        }

        juce::File vst2, record;
    };
}

//==============================================================================
TEST (InstallLabel, DropsTrailingDigitsExceptEight)
{
    // The expected labels show the rule: trailing digits are dropped one by one from the end until
    // a non-digit or an 8 is met, then a blank and the version follow. For "Echo 80" the 0 goes
    // and the 8 stops it, giving "Echo 8 1.0"; "Meskar 2" keeps its blank, so two blanks precede
    // "2.0.0"; an all-digit or empty name leaves only " 1.0".
    const struct { const char* name; const char* version; const char* label; } cases[] = {
        { "Varnel Pro",      "1.2.3", "Varnel Pro 1.2.3" },
        { "Meskar 2",        "2.0.0", "Meskar  2.0.0" },    // the blank before the digit stays
        { "Pulse 1234567",   "3.1",   "Pulse  3.1" },
        { "Tape 18",         "1.0",   "Tape 18 1.0" },      // ends in 8: kept
        { "Echo 80",         "1.0",   "Echo 8 1.0" },       // the 0 goes, the 8 stops it
        { "X9",              "4",     "X 4" },
        { "2024",            "1.0",   " 1.0" },
        { "",                "1.0",   " 1.0" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ProductManager::getInstallLabel (c.name, c.version), c.label) << c.name;
}

// The limit of an installer run in the words of the log and the failed line.
TEST (InstallerWait, IsSaidInWholeMinutesOrSeconds)
{
    // Whole minutes are said in minutes, anything else in seconds: 90000 ms is 1.5 minutes and so
    // becomes "90 seconds", while 1500 ms becomes "1.5 seconds"; a count of 1 takes the singular.
    const struct { int ms; const char* words; } cases[] = {
        { Job::defaultTimeoutMs, "30 minutes" },
        { 60000,                 "1 minute" },
        { 90000,                 "90 seconds" },
        { 1000,                  "1 second" },
        { 4000,                  "4 seconds" },
        { 1500,                  "1.5 seconds" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Job::describeWait (c.ms), c.words) << c.ms;
}

//==============================================================================
TEST_F (InstallerTest, RunnerPassesEachArgumentAsItIsAndSetsTheExecuteBit)
{
    // The demo installer is written without the execute bit, as the assertion on the next line
    // requires, so the later check shows that runInstaller set it.
    const auto installer = writeDemoInstaller (tempFile ("Varnel \"Pro\" 'x' Setup.exe"), InstallerBehaviour().recordingTo (record));
    ASSERT_FALSE (isExecutable (installer));

    const juce::String dirArgument = "/DIR=" + vst2.getFullPathName();
    // Silent mode puts "/verysilent" and "/sp-" before the given arguments, in that order.
    ASSERT_TRUE (Job::runInstaller (installer, true, { dirArgument }));
    EXPECT_TRUE (isExecutable (installer));
    EXPECT_EQ (recordedArguments (record), strings ({ "/verysilent", "/sp-", dirArgument }));
    EXPECT_EQ (getFileVersion (vst2.getChildFile ("Varnel.dll").getFullPathName()), "1.2.3");

    // Not silent: only the given arguments.
    record.deleteFile();
    // An argument with an empty value after "=" is still passed on as an argument of its own.
    ASSERT_TRUE (Job::runInstaller (installer, false, { "/DIR=" }));
    EXPECT_EQ (recordedArguments (record), strings ({ "/DIR=" }));
}

TEST_F (InstallerTest, RunnerResults)
{
    struct Case
    {
        const char* what;
        InstallerBehaviour behaviour;
        int timeoutMs;
        bool expected;
        const char* logLine;
        // An empty string here means a successful run must leave the reason empty.
        const char* why;      // the start of the sentence a failed run gives for its error
    };
    // The sleeping installer gets only 500 ms, and the 20 s bound checked below shows the run is
    // ended at its limit instead of being waited out.
    const Case cases[] = {
        { "exit code 0",                InstallerBehaviour(),                       60000, true,  nullptr, "" },
        { "exit code 1",                InstallerBehaviour().exitingWith (1),       60000, false, "Installer ended with exit code 1",
          "The installer ended with exit code 1." },
        { "1 MB of output",             InstallerBehaviour().printing (1 << 20),    60000, true,  nullptr, "" },
        { "slower than its time limit", InstallerBehaviour().sleeping (30),         500,   false, "Installer did not finish within",
          "The installer did not finish within " },
    };

    for (const auto& c : cases)
    {
        LogCapture log;
        const auto installer = writeDemoInstaller (tempFile ("Setup.exe"), c.behaviour);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::String why;
        EXPECT_EQ (Job::runInstaller (installer, true, { "/DIR=" + vst2.getFullPathName() }, c.timeoutMs, {}, &why), c.expected)
            << c.what;
        EXPECT_TRUE (juce::String (c.why).isEmpty() ? why.isEmpty() : why.startsWith (c.why)) << c.what << ": " << why;
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 20000.0) << c.what;
        if (c.logLine != nullptr)
        {
            EXPECT_TRUE (log.lines().joinIntoString ("\n").contains (c.logLine)) << c.what;
        }
    }

    // A run stopped from outside also fails.
    const auto slow = writeDemoInstaller (tempFile ("Slow Setup.exe"), InstallerBehaviour().sleeping (30));
    // The stop predicate turns true 300 ms from now, while the installer is still sleeping;
    // runInstaller must ask it while waiting and end the run.
    const auto stopAt = juce::Time::getMillisecondCounterHiRes() + 300;
    juce::String why;
    EXPECT_FALSE (Job::runInstaller (slow, true, {}, Job::defaultTimeoutMs,
                                     [stopAt] { return juce::Time::getMillisecondCounterHiRes() > stopAt; }, &why));
    EXPECT_EQ (why, "The installer was stopped before it ended.");

    LogCapture log;
    // A missing file fails before any process starts: the reason says it could not be started, and
    // the log names the path.
    EXPECT_FALSE (Job::runInstaller (tempFile ("Missing Setup.exe"), true, {}, Job::defaultTimeoutMs, {}, &why));
    EXPECT_TRUE (why.startsWith ("The installer could not be started: ")) << why;
    EXPECT_TRUE (log.contains ("Installer is missing: " + tempFile ("Missing Setup.exe").getFullPathName()));
}

//==============================================================================
TEST_F (InstallerTest, InstallerRunRecordsTheVersionAndVerifies)
{
    auto& p = addMainProduct (7, "Varnel Pro Setup.exe");
    const auto installer = writeDemoInstaller (tempFile ("Varnel Pro Setup.exe"), InstallerBehaviour().recordingTo (record));

    // The run goes through the manager: the label message, the installer with silent arguments and
    // the product's VST2 folder, the settings write and then a verification that moves the status
    // to installed and removes the installer file.
    manager().startInstaller (installer, 7);
    ASSERT_TRUE (pumpUntil ([&] { return p.status == Status::installed && ! installer.exists(); }));

    // Exactly these two actions, in this order; nothing else may reach the action log.
    EXPECT_EQ (actions.messages, strings ({ "install:start:Varnel Pro 1.2.3", "install:finished" }));
    EXPECT_EQ (recordedArguments (record), strings ({ "/verysilent", "/sp-", "/DIR=" + vst2.getFullPathName() }));

    // The family settings keep the VST2 folder and the product's version only after a successful
    // run.
    Tamsor::JsonFile family (familySettings ("Varnel"));
    EXPECT_EQ (family.get<juce::String> ("/vst2path", ""), vst2.getFullPathName());
    EXPECT_EQ (family.get<juce::String> ("/version", ""), "1.2.3");

    // The plug-in versions come from the binaries on disk.
    const auto formats = pluginOf (p).getFormatFolders();
    ASSERT_EQ (formats.size(), 2);
    for (const auto& f : formats)
    {
        EXPECT_TRUE (f.exists) << f.format;
        EXPECT_EQ (f.version, "1.2.3") << f.format;
    }
    EXPECT_FALSE (listener.events.joinIntoString ("\n").contains ("error"));
}

TEST_F (InstallerTest, VerificationWaitsForTheDownloadToLeaveTheQueue)
{
    auto& p = addMainProduct (7, "Varnel Pro Setup.exe");
    // Putting product 7 in the queue stands for a download that is still running; the verification
    // after the installer must wait until the product leaves the queue.
    ProductManagerTestAccess::enqueue (manager(), 7, 0);   // its download is still running
    const auto installer = writeDemoInstaller (tempFile ("Varnel Pro Setup.exe"), InstallerBehaviour());

    manager().startInstaller (installer, 7);
    ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("install:finished") && ! installer.exists(); }));
    ASSERT_TRUE (pumpUntil ([&] { return InstallerTestAccess::installerJobs (manager()) == 0; }));
    // During this time the waiting verification is retried, yet it stays counted as one waiting
    // entry and does not verify the product.
    halvane::test::pumpFor (600);   // a few retries pass
    EXPECT_EQ (ProductManagerTestAccess::verifiesWaiting (manager()), 1);
    EXPECT_EQ (p.status, Status::notInstalled);   // not verified while queued

    // Ending the download removes it from the queue, and only then does the waiting verification
    // move the status to installed.
    manager().downloadFinished (7, false, false);
    EXPECT_TRUE (pumpUntil ([&] { return p.status == Status::installed; }));
}

TEST_F (InstallerTest, RunningPluginStopsTheInstall)
{
    // The plug-in answers under the lowercase family name while the product's family is "Varnel";
    // the test expects the check to match anyway.
    AnsweringPlugin plugin ("varnel", 10, 5);
    ASSERT_TRUE (plugin.isReady());
    ProductManagerTestAccess::setPluginAnswerWindow (manager(), generousAnswerWindowMs);

    auto& p = addMainProduct (7, "Varnel Pro Setup.exe");
    StateRecorder states (manager());
    manager().addListener (&states);
    const auto installer = writeDemoInstaller (tempFile ("Varnel Pro Setup.exe"), InstallerBehaviour().recordingTo (record));

    manager().startInstaller (installer, 7);
    // A deep verification is still expected even though the installer never starts.
    ASSERT_TRUE (pumpUntil ([&] { return listener.count ("error") > 0 && states.saw (QueueState::verifying) && p.isIdle(); }));

    EXPECT_TRUE (listener.events.contains ("error Varnel Pro 1.2.3 is currently running. Please exit your DAW before installing."));
    EXPECT_TRUE (actions.messages.isEmpty());
    EXPECT_FALSE (record.exists());   // never started
    // No settings file is written for a run that was refused.
    EXPECT_FALSE (familySettings ("Varnel").exists());
    manager().removeListener (&states);
}

TEST_F (InstallerTest, FailedInstallerReportsAndVerifiesDeeply)
{
    auto& p = addMainProduct (7, "Varnel Pro Setup.exe");
    StateRecorder states (manager());
    manager().addListener (&states);
    const auto installer = writeDemoInstaller (tempFile ("Varnel Pro Setup.exe"), InstallerBehaviour().exitingWith (1));

    manager().startInstaller (installer, 7);
    // The installer file is expected to be deleted after a failed run too.
    ASSERT_TRUE (pumpUntil ([&] { return listener.count ("error") > 0 && states.saw (QueueState::verifying) && p.isIdle()
                                         && ! installer.exists(); }));

    EXPECT_EQ (actions.messages, strings ({ "install:start:Varnel Pro 1.2.3", "install:finished" }));
    EXPECT_EQ (listener.count ("error Varnel Pro 1.2.3 failed to install.\n\nThe installer ended with exit code 1.\n\nTry the installation again."), 1)
        << listener.events.joinIntoString ("\n");
    EXPECT_FALSE (familySettings ("Varnel").exists());
    EXPECT_EQ (p.status, Status::outdated);   // the content is there, the plug-in is not
    manager().removeListener (&states);
}

//==============================================================================
namespace
{
    /** Asks through the asynchronous form and pumps until the answer is there. */
    std::optional<bool> askAndWait (ProductManager& pm, const juce::String& family)
    {
        // An empty optional means no answer came within the pump's limit, which is kept apart from
        // an answer of false.
        std::optional<bool> answer;
        pm.isPluginRunning (family, [&answer] (bool running) { answer = running; });
        if (! pumpUntil ([&] { return answer.has_value(); }))
            return std::nullopt;
        return answer;
    }
}

TEST_F (InstallerTest, PluginCheckCountsOnlyATimelyAnswer)
{
    // An answer 10 ms after the question counts within any window; one that
    // comes 300 ms after it never counts within the plug-ins' 150 ms.
    const struct { const char* family; int delayMs; int windowMs; bool expected; } cases[] = {
        { "Quick", 10,  generousAnswerWindowMs, true },
        { "Late",  300, 150, false },
        { "Quiet", -1,  150, false },
    };

    for (const auto& c : cases)
    {
        ProductManagerTestAccess::setPluginAnswerWindow (manager(), c.windowMs);
        // The plug-in lives only for one pass of the loop, so a family checked later cannot be
        // answered by the one from an earlier pass.
        std::unique_ptr<AnsweringPlugin> plugin;
        if (c.delayMs >= 0)
        {
            plugin = std::make_unique<AnsweringPlugin> (c.family, c.delayMs);
            ASSERT_TRUE (plugin->isReady()) << c.family;
        }
        EXPECT_EQ (askAndWait (manager(), c.family), std::optional<bool> (c.expected)) << c.family;
    }
}

TEST_F (InstallerTest, ConcurrentChecksEachGetTheirOwnAnswer)
{
    AnsweringPlugin running ("Varnel", 10, 10);
    ASSERT_TRUE (running.isReady());
    ProductManagerTestAccess::setPluginAnswerWindow (manager(), generousAnswerWindowMs);

    // Two checks of the running family and one of a family nobody answers for, all at once.
    std::optional<bool> first, second, other;
    // Three asynchronous checks are in flight together; each callback must receive the answer for
    // its own family, and "VARNEL" is expected to match the running "Varnel".
    manager().isPluginRunning ("Varnel", [&] (bool r) { first = r; });
    manager().isPluginRunning ("Meskar", [&] (bool r) { other = r; });
    manager().isPluginRunning ("VARNEL", [&] (bool r) { second = r; });
    ASSERT_TRUE (pumpUntil ([&] { return first && second && other; }));

    EXPECT_TRUE (*first);
    EXPECT_TRUE (*second);
    EXPECT_FALSE (*other);

    // A blocking check on a thread of its own while an asynchronous one runs.
    std::atomic<int> blocking { -1 };
    std::optional<bool> async;
    // The blocking overload runs on another thread while the asynchronous one uses the message
    // loop; neither may take the other's answer.
    std::thread checker ([&] { blocking = manager().isPluginRunning ("Meskar") ? 1 : 0; });
    manager().isPluginRunning ("Varnel", [&] (bool r) { async = r; });
    ASSERT_TRUE (pumpUntil ([&] { return async && blocking >= 0; }));
    checker.join();
    EXPECT_TRUE (*async);
    EXPECT_EQ (blocking.load(), 0);
}

TEST_F (InstallerTest, AnyPluginRunningReportsTheFirstFamilyInOrder)
{
    std::optional<std::pair<juce::String, bool>> answer;
    const auto ask = [&]
    {
        answer.reset();
        // The callback gets the first family in the known order that reports running, or an empty
        // name with false when none does.
        manager().isAnyPluginRunning ([&] (const juce::String& family, bool running) { answer = { family, running }; });
        return pumpUntil ([&] { return answer.has_value(); });
    };

    // Only "Varnel" is known so far, and nothing answers.
    ASSERT_TRUE (ask());
    EXPECT_EQ (*answer, std::make_pair (juce::String(), false));

    // The new family is added after "Varnel", and the answer window is widened only once its
    // plug-in is ready to answer.
    ProductManagerTestAccess::addFamilyName (manager(), "Zephyr");
    AnsweringPlugin zephyr ("Zephyr", 10);
    ASSERT_TRUE (zephyr.isReady());
    ProductManagerTestAccess::setPluginAnswerWindow (manager(), generousAnswerWindowMs);
    ASSERT_TRUE (ask());
    EXPECT_EQ (*answer, std::make_pair (juce::String ("Zephyr"), true));
}

TEST_F (InstallerTest, AnyPluginRunningWithoutFamiliesAnswersFalse)
{
    // After reset no family is known; the callback must still be called with an empty name and
    // false instead of never being called.
    manager().reset();
    std::optional<std::pair<juce::String, bool>> answer;
    manager().isAnyPluginRunning ([&] (const juce::String& family, bool running) { answer = { family, running }; });
    ASSERT_TRUE (pumpUntil ([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ (*answer, std::make_pair (juce::String(), false));
}
