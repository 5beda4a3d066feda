// The program itself with "--install_all" against the stand-in server: what
// it installs, its log lines and its exit code.

#include "modules/Network/CurlInputStream.h"
#include "modules/Network/PlatformQuery.h"
#include "modules/Network/ServerAddress.h"
#include "modules/Network/ServerLogin.h"
#include "modules/core/JsonFile.h"
#include "modules/core/JsonReader.h"
#include "modules/core/Utilities.h"
#include "modules/platform/Platform.h"
#include "products/ContentMoveJournal.h"
#include "products/ProductManager.h"
#include "products/ProductManagerInstallerJobs.h"

#include "Child.h"
#include "MessagePump.h"
#include "ProductServer.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    const juce::String demoUser = "demo@halvane.test";
    const juce::String demoPassword = "halvane-demo";

    struct ProgramRun
    {
        int exitCode = -1;
        bool ended = false;
        juce::String output;

        bool logged (const juce::String& text) const   { return output.contains (text); }
    };

    /** A catalogue of one family "Trio": a main product without plug-ins
        (its list names no installer; with plugin, a VST2 plug-in that its
        installer puts in place) and three expansions; with needMain, each
        expansion needs the main product. */
    juce::String trioCatalogue (bool needMain = false, bool plugin = false)
    {
        auto text = juce::String (R"({
          "families": ["900"],
          "familyNames": { "900": "Trio" },
          "categories": { "900": ["main", "exp"] },
          "data": { "900": {
            "main": [ { "PRODUCT_ID": "900000", "FAMILY": "Trio", "CATEGORY": "main", "DISPLAY_NAME": "Trio",
                        "VERSION": "1.0.0", "LAST_MODIFICATION": "2024-06-01 12:00:00" } ],
            "exp": [
              { "PRODUCT_ID": "900001", "FAMILY": "Trio", "CATEGORY": "exp", "DISPLAY_NAME": "Trio_One",
                "VERSION": "1.0.0", "LAST_MODIFICATION": "2024-06-01 12:00:00" },
              { "PRODUCT_ID": "900002", "FAMILY": "Trio", "CATEGORY": "exp", "DISPLAY_NAME": "Trio_Two",
                "VERSION": "1.0.0", "LAST_MODIFICATION": "2024-06-01 12:00:00" },
              { "PRODUCT_ID": "900003", "FAMILY": "Trio", "CATEGORY": "exp", "DISPLAY_NAME": "Trio_Three",
                "VERSION": "1.0.0", "LAST_MODIFICATION": "2024-06-01 12:00:00" } ] } }
        })");
        if (needMain)
            text = text.replace (R"("CATEGORY": "exp",)", R"("CATEGORY": "exp", "HALVANE_REQUIREMENTS": [900000],)");
        if (plugin)
            text = text.replace (R"("CATEGORY": "main",)", R"("CATEGORY": "main", "HAS_VST2": true,)");
        return text;
    }

    /** Waits for a child's end: its exit code (128 + n when signal n ended
        it), -1 when it did not end in time (its process group is killed). */
    int waitForChild (pid_t pid, int timeoutMs, bool ownGroup = false)
    {
        int status = 0;
        bool ended = false;
        halvane::test::waitUntil ([&]
        {
            ended = ::waitpid (pid, &status, WNOHANG) == pid;
            return ended;
        }, timeoutMs);
        if (! ended)
        {
            ::kill (ownGroup ? -pid : pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
            return -1;
        }
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    class UnattendedInstallTest : public halvane::test::SandboxTest
    {
    protected:
        void SetUp() override
        {
            SandboxTest::SetUp();
            ASSERT_TRUE (halvane::test::ensureDisplay());
            server = std::make_unique<halvane::test::ProductServer>();
            server->setEnvironment();
            ::setenv ("HALVANE_ACCOUNT_SERVER", server->base().c_str(), 1);
            drive = juce::File (makeDrive());
        }

        void TearDown() override
        {
            server.reset();
            ::unsetenv ("HALVANE_ACCOUNT_SERVER");
            SandboxTest::TearDown();
        }

        /** Runs the program unattended, signed in from the command line; the
            output goes to a file so that a long log never blocks it. */
        ProgramRun runWithOutput (const juce::String& user = demoUser, const juce::String& password = demoPassword)
        {
            const auto program = juce::File (std::getenv ("HALVANE_BINARY_DIR")).getChildFile ("app/halvane").getFullPathName();
            const auto outputFile = juce::File (juce::String (sandbox())).getNonexistentChildFile ("program-output", ".txt");
            ::setenv ("HALVANE_TEST_OUTPUT", outputFile.getFullPathName().toRawUTF8(), 1);

            ProgramRun run;
            halvane::test::Child child;
            const bool started = child.start (juce::StringArray { "/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$HALVANE_TEST_OUTPUT\" 2>&1",
                                                                  program, "--username", user, "--password", password,
                                                                  "--install_all" },
                                              0);
            ::unsetenv ("HALVANE_TEST_OUTPUT");
            if (! started)
                return run;

            run.ended = child.waitForProcessToFinish (180000);
            if (run.ended)
                run.exitCode = (int) child.getExitCode();
            else
                child.kill();
            run.output = outputFile.loadFileAsString();
            return run;
        }

        /** The program started unattended (signed in from the command line)
            without waiting for it: its output goes to a file, its pid is known. */
        struct Started
        {
            pid_t pid = -1;
            juce::File outputFile;
            juce::String output() const   { return outputFile.loadFileAsString(); }
        };

        Started startProgram (juce::StringArray extra = { "--install_all" })
        {
            Started started;
            started.outputFile = juce::File (juce::String (sandbox())).getNonexistentChildFile ("program-output", ".txt");
            const auto program = juce::File (std::getenv ("HALVANE_BINARY_DIR")).getChildFile ("app/halvane").getFullPathName().toStdString();
            juce::StringArray arguments { "--username", demoUser, "--password", demoPassword };
            arguments.addArray (extra);

            std::vector<std::string> strings { program };
            for (auto& a : arguments)
                strings.push_back (a.toStdString());
            std::vector<char*> argv;
            for (auto& a : strings)
                argv.push_back (a.data());
            argv.push_back (nullptr);

            const auto output = started.outputFile.getFullPathName().toStdString();
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2 (&actions, 1, 2);
            if (::posix_spawn (&started.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
                started.pid = -1;
            posix_spawn_file_actions_destroy (&actions);
            return started;
        }

        /** Waits for the started program's end: its exit code (128 + n when
            signal n ended it), -1 when it did not end in time (it is killed). */
        static int waitForExit (Started& started, int timeoutMs = 180000)
        {
            return waitForChild (started.pid, timeoutMs);
        }

        juce::Array<juce::File> partFiles() const
        {
            return drive.findChildFiles (juce::File::findFiles, true, "*.part");
        }

        /** The product's file list as the server sends it to the demo account. */
        juce::var serverFileList (int productId)
        {
            halvane::test::TempDir folder;
            Tamsor::ServerLogin login (juce::File (juce::String (folder.path())), "halvane", juce::String (server->base()));
            bool done = false, ok = false;
            login.loginWithCredentials (demoUser, demoPassword, getPlatformQuery(), [&] (Tamsor::DownloadManager::DownloadResult r)
            {
                ok = r.ok;
                done = true;
            });
            if (! halvane::test::pumpUntil ([&] { return done; }) || ! ok)
                return {};

            Tamsor::CurlInputStream request (juce::URL (juce::String (server->url ("/products/list/windows/" + std::to_string (productId) + ".json"))), false);
            request.withExtraHeaders (login.getCookieHeader());
            juce::var list;
            Tamsor::parseJson (request.readEntireStreamAsString(), list);
            return list;
        }

        /** Checks every listed file of the product on disk: size and CRC-32C. */
        void expectInstalled (int productId, const juce::String& family)
        {
            SCOPED_TRACE (productId);
            const auto list = serverFileList (productId);
            auto* files = list["files"].getArray();
            ASSERT_NE (files, nullptr);
            ASSERT_FALSE (files->isEmpty());

            const auto folder = juce::File (ProductManager::getLibraryFolder (family));
            ASSERT_TRUE (folder.isAChildOf (drive)) << folder.getFullPathName();
            const auto token = "$" + family.toLowerCase() + "$/";
            for (const auto& entry : *files)
            {
                const auto name = entry["NAME"].toString();
                ASSERT_TRUE (name.startsWith (token)) << name;
                const auto file = folder.getChildFile (name.substring (token.length()));
                juce::MemoryBlock content;
                ASSERT_TRUE (file.loadFileAsData (content)) << file.getFullPathName();
                EXPECT_EQ ((juce::int64) content.getSize(), (juce::int64) entry["SIZE"]) << name;
                EXPECT_EQ ((juce::int64) crc32c (content), (juce::int64) entry["CRC32C"]) << name;
            }
        }

        /** How many of the product's listed files are on disk. */
        int filesOnDisk (int productId, const juce::String& family)
        {
            const auto list = serverFileList (productId);
            const auto folder = juce::File (ProductManager::getLibraryFolder (family));
            const auto token = "$" + family.toLowerCase() + "$/";
            auto* files = list["files"].getArray();
            if (files == nullptr || files->isEmpty())
                return -1;
            int count = 0;
            for (const auto& entry : *files)
                if (folder.getChildFile (entry["NAME"].toString().fromFirstOccurrenceOf (token, false, false)).existsAsFile())
                    ++count;
            return count;
        }

        std::unique_ptr<halvane::test::ProductServer> server;
        juce::File drive;
        juce::ScopedJuceInitialiser_GUI juce;
    };
}

TEST_F (UnattendedInstallTest, InstallsEveryExpansionAndEndsWithZeroThenFindsThemInstalled)
{
    server->control ("PUT", "/catalogue/demo@halvane.test", trioCatalogue().toStdString());

    // Trio is a main product that nothing needs, and its list names no
    // installer: it is skipped, and the log says why in those words.
    const auto skipLine = juce::String ("Unattended install: skipping Trio (main product; nothing installed needs it)");
    const auto first = runWithOutput();
    ASSERT_TRUE (first.ended) << first.output;
    EXPECT_EQ (first.exitCode, 0) << first.output;
    EXPECT_TRUE (first.logged (skipLine)) << first.output;
    EXPECT_FALSE (first.logged ("(installer)")) << first.output;
    EXPECT_TRUE (first.logged ("Unattended install: queued 3 product(s)")) << first.output;
    EXPECT_TRUE (first.logged ("Unattended install: finished")) << first.output;
    EXPECT_FALSE (first.logged ("Unattended install: failed")) << first.output;
    EXPECT_TRUE (first.logged ("Unattended install: 1 skipped product(s) not up to date: Trio (main product; nothing installed needs it)"))
        << first.output;

    for (int id : { 900001, 900002, 900003 })
        expectInstalled (id, "Trio");

    // A second run finds the expansions in place and fetches no file; it
    // does not call the skipped product up to date, and that fails nothing.
    server->clearLog();
    const auto second = runWithOutput();
    ASSERT_TRUE (second.ended) << second.output;
    EXPECT_EQ (second.exitCode, 0) << second.output;
    EXPECT_TRUE (second.logged ("Unattended install: queued 0 product(s)")) << second.output;
    EXPECT_TRUE (second.logged (skipLine)) << second.output;
    EXPECT_TRUE (second.logged ("Unattended install: everything but the skipped product(s) is up to date")) << second.output;
    EXPECT_TRUE (second.logged ("Unattended install: 1 skipped product(s) not up to date: Trio (")) << second.output;
    EXPECT_FALSE (second.logged ("everything is already up to date")) << second.output;
    EXPECT_EQ (server->loggedRequests ("/dl/"), 0);
}

TEST_F (UnattendedInstallTest, AMainProductThatInstalledExpansionsNeedIsInstalledByALaterRun)
{
    // Every expansion needs Trio, a main product without an installer. The
    // first run ends before any file of Trio lands (its download list
    // fails), with the expansions installed.
    server->control ("PUT", "/catalogue/demo@halvane.test", trioCatalogue (true).toStdString());
    server->addRule (R"({"path":"/products/urls/)" + std::string (Tamsor::programVersion) + R"(/windows/900000/","status":404})");

    const auto first = runWithOutput();
    ASSERT_TRUE (first.ended) << first.output;
    EXPECT_EQ (first.exitCode, 1) << first.output;
    EXPECT_TRUE (first.logged ("Unattended install: failed: Trio (not installed)")) << first.output;
    for (int id : { 900001, 900002, 900003 })
        expectInstalled (id, "Trio");
    EXPECT_EQ (filesOnDisk (900000, "Trio"), 0);

    // A later run: what is installed needs Trio, so the run asks for it
    // although it queues nothing else, and fails while the server does.
    const auto second = runWithOutput();
    ASSERT_TRUE (second.ended) << second.output;
    EXPECT_EQ (second.exitCode, 1) << second.output;
    EXPECT_TRUE (second.logged ("Unattended install: queued 1 product(s)")) << second.output;
    EXPECT_TRUE (second.logged ("Unattended install: downloading Trio (main product; Trio One and 2 more need it)")) << second.output;
    EXPECT_TRUE (second.logged ("Unattended install: failed: Trio (not installed)")) << second.output;
    EXPECT_FALSE (second.logged ("skipping Trio")) << second.output;
    EXPECT_FALSE (second.logged ("up to date")) << second.output;

    // The next run that gets it installs it, and only that one ends with 0.
    server->clearRules();
    const auto third = runWithOutput();
    ASSERT_TRUE (third.ended) << third.output;
    EXPECT_EQ (third.exitCode, 0) << third.output;
    EXPECT_TRUE (third.logged ("Unattended install: downloading Trio (main product; Trio One and 2 more need it)")) << third.output;
    expectInstalled (900000, "Trio");
}

TEST_F (UnattendedInstallTest, ARunEndsOnlyOnceTheInstallerOfANeededMainProductAndItsCheckHaveEnded)
{
    // Every expansion needs Trio, a main product with a plug-in whose
    // installer takes 5 s: the queue is empty long before it ends.
    server->control ("PUT", "/catalogue/demo@halvane.test", trioCatalogue (true, true).toStdString());
    server->controlJson ("POST", "/installers", R"({"delayMs":5000})");

    const auto run = runWithOutput();
    ASSERT_TRUE (run.ended) << run.output;
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.logged ("Unattended install: downloading Trio too (main product; Trio One and 2 more need it)")) << run.output;
    EXPECT_FALSE (run.logged ("Installer stopped")) << run.output;
    EXPECT_FALSE (run.logged ("Unattended install: failed")) << run.output;
    EXPECT_TRUE (juce::File (std::getenv ("HALVANE_VST2_DIR")).getChildFile ("Trio.dll").existsAsFile()) << run.output;
    for (int id : { 900001, 900002, 900003 })
        expectInstalled (id, "Trio");
}

TEST_F (UnattendedInstallTest, AMainProductWhoseStateCannotBeHadFailsTheRunOnlyWhenSomethingNeedsIt)
{
    // Trio's list answers 404, so its state is never known.
    for (const bool needed : { true, false })
    {
        SCOPED_TRACE (needed ? "needed" : "needed by nothing");
        server->control ("PUT", "/catalogue/demo@halvane.test", trioCatalogue (needed).toStdString());
        server->clearRules();
        server->addRule (R"({"path":"/products/list/windows/900000.json","status":404})");

        const auto run = runWithOutput();
        ASSERT_TRUE (run.ended) << run.output;
        for (int id : { 900001, 900002, 900003 })
            expectInstalled (id, "Trio");

        if (needed)
        {
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (run.logged ("Unattended install: failed: Trio (")) << run.output;
            EXPECT_TRUE (run.logged ("Unattended install: 1 product(s) not installed")) << run.output;
            EXPECT_FALSE (run.logged ("skipping Trio")) << run.output;
        }
        else
        {
            // Nothing needs it: skipped and named, which fails nothing.
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (run.logged ("Unattended install: skipping Trio (")) << run.output;
            EXPECT_FALSE (run.logged ("Unattended install: failed")) << run.output;
        }
    }
}

TEST_F (UnattendedInstallTest, FamiliesThatCannotBeShownFailAloneTheOthersInstall)
{
    // Trio, a family whose name no folder can carry (300 bytes) and one
    // whose name holds a folder separator.
    const auto longName = juce::String::repeatedString ("L", 300);
    auto catalogue = juce::JSON::parse (trioCatalogue());
    for (const auto& [key, name] : { std::pair { juce::String ("901"), longName }, std::pair { juce::String ("902"), juce::String ("Drums/Perc") } })
    {
        catalogue["families"].getArray()->add (key);
        catalogue["familyNames"].getDynamicObject()->setProperty (key, name);
        catalogue["categories"].getDynamicObject()->setProperty (key, juce::Array<juce::var> { "exp" });
        auto* product = new juce::DynamicObject();
        product->setProperty ("PRODUCT_ID", key + "001");
        product->setProperty ("FAMILY", name);
        product->setProperty ("CATEGORY", "exp");
        product->setProperty ("DISPLAY_NAME", key + "_One");
        product->setProperty ("VERSION", "1.0.0");
        product->setProperty ("LAST_MODIFICATION", "2024-06-01 12:00:00");
        auto* byCategory = new juce::DynamicObject();
        byCategory->setProperty ("exp", juce::Array<juce::var> { juce::var (product) });
        catalogue["data"].getDynamicObject()->setProperty (key, juce::var (byCategory));
    }
    server->control ("PUT", "/catalogue/demo@halvane.test", juce::JSON::toString (catalogue).toStdString());

    const auto run = runWithOutput();
    ASSERT_TRUE (run.ended) << run.output;
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.logged ("The folder for " + longName + " cannot be created: Name too long for the file system: "))
        << run.output;
    EXPECT_TRUE (run.logged ("Unattended install: failed: family " + longName + " (its folder cannot be created: ")) << run.output;
    EXPECT_TRUE (run.logged ("Unattended install: failed: family Drums/Perc (its name holds \"/\", which a folder name cannot hold)"))
        << run.output;
    EXPECT_EQ (server->loggedRequests ("/products/urls/" + std::string (Tamsor::programVersion) + "/windows/902001/"), 0);
    // Nothing of the failed family is asked for, and no drive is said missing.
    EXPECT_FALSE (run.logged ("Content drive not available")) << run.output;
    EXPECT_FALSE (run.logged ("Requesting admin access")) << run.output;
    EXPECT_FALSE (run.logged ("Unattended install: not started")) << run.output;
    EXPECT_EQ (server->loggedRequests ("/products/urls/" + std::string (Tamsor::programVersion) + "/windows/901001/"), 0);

    for (int id : { 900001, 900002, 900003 })
        expectInstalled (id, "Trio");
}

TEST_F (UnattendedInstallTest, AccountWithoutProductsEndsWithZero)
{
    server->controlJson ("POST", "/accounts",
                         R"({"username":"empty@halvane.test","password":"empty-pass","firstname":"E","fullname":"E Mpty"})");
    const auto run = runWithOutput ("empty@halvane.test", "empty-pass");
    ASSERT_TRUE (run.ended) << run.output;
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.logged ("Unattended install: queued 0 product(s)")) << run.output;
    EXPECT_TRUE (run.logged ("Unattended install: everything is already up to date")) << run.output;
}

TEST_F (UnattendedInstallTest, AMoveTheStartCannotFinishFailsTheRunWhichSaysWhatItLeft)
{
    // A move of Trio's library to another drive that an earlier run cut
    // short, and that drive is not there now: the start's clean-up keeps
    // the record for a start that finds the drive again. The run installs
    // what it should, then fails with what the move left and the way on.
    server->control ("PUT", "/catalogue/demo@halvane.test", trioCatalogue().toStdString());
    const auto library = drive.getChildFile ("Trio library");
    ASSERT_TRUE (library.createDirectory());
    {
        Tamsor::JsonFile trio (ProductManager::getFamilySettingsFile ("Trio"));
        trio.set ("/library_folder", library.getFullPathName());
        ASSERT_TRUE (trio.save());
    }
    const auto goneDrive = juce::File (juce::String (sandbox())).getChildFile ("gone drive");
    const auto destination = goneDrive.getChildFile ("Trio library");
    {
        product::ContentMoveJournal journal;
        ASSERT_TRUE (journal.begin ("Trio", library, destination, {}, platform::markDriveOf (library),
                                    platform::DriveMark { destination, destination, goneDrive, 1, {}, {} }));
    }

    const auto run = runWithOutput();
    ASSERT_TRUE (run.ended) << run.output;
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.logged ("Nothing of it is removed while the drive at " + goneDrive.getFullPathName()
                             + " is not there: it is finished at a start once the drive is back")) << run.output;
    EXPECT_TRUE (run.logged ("Unattended install: failed: what the unfinished move of the Trio library (" + library.getFullPathName()
                             + " -> " + destination.getFullPathName()
                             + ") left is not put right yet; the lines above say why, and the next start tries again"))
        << run.output;
    EXPECT_FALSE (run.logged ("product(s) not installed")) << run.output;
    for (int id : { 900001, 900002, 900003 })
        expectInstalled (id, "Trio");
    EXPECT_TRUE (product::ContentMoveJournal::defaultFile().existsAsFile());
}

TEST_F (UnattendedInstallTest, ProductsTheServerFailsEndWithOneAndALineEach)
{
    server->control ("PUT", "/catalogue/demo@halvane.test", trioCatalogue().toStdString());
    // Two: the download's own file list fails; Three: even the list that
    // tells what is installed fails.
    server->addRule (R"({"path":"/products/urls/)" + std::string (Tamsor::programVersion) + R"(/windows/900002/","status":500})");
    server->addRule (R"({"path":"/products/list/windows/900003.json","status":500})");

    const auto run = runWithOutput();
    ASSERT_TRUE (run.ended) << run.output;
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.logged ("Unattended install: failed: Trio Two (not installed)")) << run.output;
    EXPECT_TRUE (run.logged ("Unattended install: failed: Trio Three (its file list could not be fetched (HTTP Error 500))")) << run.output;
    EXPECT_FALSE (run.logged ("Unattended install: failed: Trio One")) << run.output;
    expectInstalled (900001, "Trio");
}

TEST_F (UnattendedInstallTest, ThePasswordLeavesTheProcessArgumentsOnceRead)
{
    // Every local user can read /proc/<pid>/cmdline. The catalogue is held
    // back, so the program is still running once it has signed in.
    server->addRule (R"({"path":"/products/owned/","stall":true})");

    const auto program = juce::File (std::getenv ("HALVANE_BINARY_DIR")).getChildFile ("app/halvane").getFullPathName().toStdString();
    const std::string user = demoUser.toStdString(), password = demoPassword.toStdString();
    std::vector<const char*> argv { program.c_str(), "--username", user.c_str(), "--password", password.c_str(),
                                    "--install_all", nullptr };
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init (&quiet);
    posix_spawn_file_actions_addopen (&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn (&pid, program.c_str(), &quiet, nullptr, const_cast<char* const*> (argv.data()), environ);
    posix_spawn_file_actions_destroy (&quiet);
    ASSERT_EQ (spawned, 0);

    // Signed in with the password from the command line: the catalogue was asked for.
    const bool signedIn = halvane::test::waitUntil ([&] { return server->loggedRequests ("/products/owned/") > 0; }, 60000);
    const auto arguments = halvane::test::readFile ("/proc/" + std::to_string (pid) + "/cmdline");
    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);

    ASSERT_TRUE (signedIn);
    EXPECT_EQ (arguments.find (password), std::string::npos);
    EXPECT_NE (arguments.find (std::string ("--password") + '\0'), std::string::npos);
    EXPECT_NE (arguments.find (user), std::string::npos) << "the other arguments stay as they were";
}

TEST_F (UnattendedInstallTest, MissingContentDriveIsAnsweredWithQuitAndOne)
{
    server->control ("PUT", "/catalogue/demo@halvane.test", trioCatalogue().toStdString());
    const auto unplugged = juce::File (juce::String (sandbox())).getChildFile ("unplugged/Tamsor/Trio library");
    {
        Tamsor::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Trio"));
        familySettings.set ("/library_folder", unplugged.getFullPathName());
        ASSERT_TRUE (familySettings.save());
    }

    const auto run = runWithOutput();
    ASSERT_TRUE (run.ended) << run.output;
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.logged ("Unattended install: answering \"Setup\" with \"Quit\"")) << run.output;
    EXPECT_FALSE (unplugged.exists());
    EXPECT_EQ (server->loggedRequests ("/dl/"), 0);
}

// A library on a drive of its own (a tmpfs mounted in a user and mount
// namespace, on the library folder or below a link to it), unmounted between
// two runs. A user who unplugs a disk while the program is closed: the
// second run says that the drive went, in the "Setup" question, does not
// take the empty folder the drive leaves for the library, and makes nothing
// in it (on the disk beneath, which the test sees from outside the
// namespace). A user who moved the library off the drive to the same place
// and no longer mounts it: the second run uses the library there, fetches
// nothing and ends with 0, and the drive it is on now is remembered.
namespace
{
    struct UnmountedDrive
    {
        const char* name;
        bool throughLink;   // the library folder is a link to a folder on the drive, not the drive's mount point
        bool putBack;       // the library's files are put back at their place, on the disk beneath
    };

    void PrintTo (const UnmountedDrive& drive, std::ostream* os)   { *os << drive.name; }

    class ADriveUnmountedBetweenTwoRuns : public UnattendedInstallTest, public ::testing::WithParamInterface<UnmountedDrive> {};
}

TEST_P (ADriveUnmountedBetweenTwoRuns, IsToldAsGoneUnlessTheLibraryIsThereAndNothingIsMadeWhereItWas)
{
    if (! halvane::test::mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drive of the test's own";

    server->control ("PUT", "/catalogue/demo@halvane.test", trioCatalogue().toStdString());
    const auto root = juce::File (juce::String (sandbox()));
    // Where the drive is mounted: the library folder itself, or the place a
    // link in the usual place leads into.
    const auto library = root.getChildFile ("usb/Trio library");
    ASSERT_TRUE (library.createDirectory());
    auto folder = library;
    if (GetParam().throughLink)
    {
        folder = root.getChildFile ("Tamsor/Trio library");
        ASSERT_TRUE (folder.getParentDirectory().createDirectory());
        ASSERT_TRUE (library.getChildFile ("Trio library").createSymbolicLink (folder, false));
    }
    {
        Tamsor::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Trio"));
        familySettings.set ("/library_folder", folder.getFullPathName());
        ASSERT_TRUE (familySettings.save());
    }
    // The drives are the system's, found by their mounts, as a user has them.
    ::unsetenv ("HALVANE_DRIVES");

    const auto program = juce::File (std::getenv ("HALVANE_BINARY_DIR")).getChildFile ("app/halvane").getFullPathName();
    const auto first = root.getChildFile ("first-run.txt"), second = root.getChildFile ("second-run.txt");
    const juce::String onTheDrive = GetParam().throughLink ? "mkdir \"$1/Trio library\" || exit 92; " : "";
    const juce::String unmount = GetParam().putBack ? "cp -a \"$1\" \"$1.kept\" && umount \"$1\" && cp -a \"$1.kept/.\" \"$1\" "
                                                      "&& rm -r \"$1.kept\" || exit 91; "
                                                    : "umount \"$1\" || exit 91; ";
    const juce::String script = "mount -t tmpfs -o size=64m halvane-test \"$1\" || exit 90; " + onTheDrive
                                + "\"$2\" --username \"$3\" --password \"$4\" --install_all >\"$5\" 2>&1; echo $? >\"$5.code\"; "
                                + unmount
                                + "exec \"$2\" --username \"$3\" --password \"$4\" --install_all >\"$6\" 2>&1";
    halvane::test::Child child;
    ASSERT_TRUE (child.start (juce::StringArray { "unshare", "-rm", "sh", "-c", script, "sh", library.getFullPathName(), program,
                                                  demoUser, demoPassword, first.getFullPathName(), second.getFullPathName() },
                              0));
    ASSERT_TRUE (child.waitForProcessToFinish (360000)) << first.loadFileAsString() << second.loadFileAsString();
    const auto exitCode = (int) child.getExitCode();

    // The first run installed the three expansions on the drive.
    const auto firstOutput = first.loadFileAsString();
    ASSERT_EQ (root.getChildFile ("first-run.txt.code").loadFileAsString().trim(), "0") << firstOutput;
    ASSERT_TRUE (firstOutput.contains ("Unattended install: finished")) << firstOutput;

    const auto output = second.loadFileAsString();
    if (GetParam().putBack)
    {
        // The library where it was, on the disk: used as it is.
        EXPECT_EQ (exitCode, 0) << output;
        EXPECT_TRUE (output.contains ("Unattended install: queued 0 product(s)")) << output;
        EXPECT_FALSE (output.contains ("Content drive not available")) << output;
        EXPECT_FALSE (output.contains ("no longer available")) << output;
        int listed = 0;
        for (int id : { 900001, 900002, 900003 })
        {
            const auto files = serverFileList (id)["files"].size();
            EXPECT_EQ (filesOnDisk (id, "Trio"), files) << id;
            listed += files;
        }
        EXPECT_EQ (server->loggedRequests ("/dl/"), listed) << "each file fetched once, by the first run";
        EXPECT_NE (Tamsor::JsonFile (ProductManager::getFamilySettingsFile ("Trio")).get ("/library_drive/mount_point", ""),
                   library.getFullPathName());
        return;
    }

    // The second says where the library was and which drive went, answers
    // with " Quit " and fails.
    EXPECT_EQ (exitCode, 1) << output;
    EXPECT_TRUE (output.contains ("Unattended install: dialog \"Setup\": Content drive not available. ")) << output;
    EXPECT_TRUE (output.contains ("Not found: Trio: " + library.getFullPathName() + " (the drive at " + library.getFullPathName()
                                  + " is no longer available)"))
        << output;
    EXPECT_TRUE (output.contains ("Unattended install: answering \"Setup\" with \"Quit\"")) << output;
    for (const auto& wrong : { "Content folder ", "Write failed", "write access", "Library folder not found" })
        EXPECT_FALSE (output.contains (wrong)) << wrong << "\n" << output;

    // Nothing of it at the empty mount point, on the disk beneath.
    EXPECT_TRUE (library.isDirectory());
    juce::StringArray made;
    for (const auto& f : library.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        made.add (f.getFullPathName());
    EXPECT_TRUE (made.isEmpty()) << made.joinIntoString ("\n");
}

INSTANTIATE_TEST_SUITE_P (Drives, ADriveUnmountedBetweenTwoRuns,
                          ::testing::Values (UnmountedDrive { "TheDriveWent", false, false },
                                             UnmountedDrive { "TheLibraryIsBackInItsPlace", false, true },
                                             UnmountedDrive { "TheLibraryIsBackBelowALink", true, true }),
                          [] (const ::testing::TestParamInfo<UnmountedDrive>& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
    /** The program run unattended with the Trio library on a drive of its
        own: a tmpfs mounted on the library folder in a user and mount
        namespace (unshare), as a user's external drive. */
    class UnattendedDriveTest : public UnattendedInstallTest
    {
    protected:
        void SetUp() override
        {
            UnattendedInstallTest::SetUp();
            library = juce::File (juce::String (sandbox())).getChildFile ("usb/Trio library");
            ASSERT_TRUE (library.createDirectory());
            Tamsor::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Trio"));
            familySettings.set ("/library_folder", library.getFullPathName());
            ASSERT_TRUE (familySettings.save());
            // The drives are the system's, found by their mounts, as a user has them.
            ::unsetenv ("HALVANE_DRIVES");
        }

        /** A first run on the same drive, killed (SIGKILL) once the partial
            files of its downloads hold heldBytes; betweenRuns is called
            after the kill, before the run that counts. */
        struct KilledFirstRun
        {
            juce::int64 heldBytes = 0;
            std::function<void()> betweenRuns;
            juce::int64 held = -1;   // what its partial files held when it was killed
        };

        /** One unattended run with a tmpfs of tmpfsSize on the library. With
            unmountWhen, the drive is unmounted (lazily, as a drive pulled
            out of a busy system is) once it returns true while the program
            runs; unmounted says whether that happened. With killedFirst,
            another run on the same drive comes first and is killed. */
        ProgramRun runOnDrive (const juce::String& tmpfsSize, const std::function<bool()>& unmountWhen = {},
                               bool* unmounted = nullptr, KilledFirstRun* killedFirst = nullptr)
        {
            const auto root = juce::File (juce::String (sandbox()));
            const auto output = root.getNonexistentChildFile ("program-output", ".txt");
            const auto fifo = root.getChildFile ("unmount.fifo");
            const auto killed = root.getChildFile ("first-run-killed");
            const auto goOn = root.getChildFile ("first-run-killed.go");
            ProgramRun run;
            if (unmountWhen && ! fifo.exists() && ::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600) != 0)
                return run;

            // The unmount waits for a line from the test; it is given up
            // when the program ends first. A first run is killed from inside
            // the namespace, where its drive can be seen; the second waits
            // until the test has let it go on.
            // What the first run held is written beside its file and renamed
            // to it: the test reads the file as soon as it is there.
            const std::string script = "mount -t tmpfs -o size=\"$7\" halvane-test \"$1\" || exit 90; "
                                       "if [ -n \"$8\" ]; then "
                                       "\"$2\" --username \"$3\" --password \"$4\" --install_all >\"$5.first\" 2>&1 & pid=$!; held=0; "
                                       "while kill -0 $pid 2>/dev/null; do "
                                       "held=$(find \"$1\" -name '.*.part' -type f -printf '%s\\n' | awk '{ s += $1 } END { print s + 0 }'); "
                                       "[ \"$held\" -ge \"$8\" ] && break; sleep 0.05; done; "
                                       "kill -9 $pid 2>/dev/null; wait $pid; echo \"$held\" >\"$9.new\"; mv \"$9.new\" \"$9\"; "
                                       "[ \"$held\" -lt \"$8\" ] && { echo \"the first run ended by itself; its last lines:\"; tail -n 30 \"$5.first\"; }; "
                                       "while [ ! -e \"$9.go\" ]; do sleep 0.05; done; fi; "
                                       "if [ -n \"$6\" ]; then { read line < \"$6\"; umount -l \"$1\"; } & fi; "
                                       "\"$2\" --username \"$3\" --password \"$4\" --install_all >\"$5\" 2>&1; code=$?; "
                                       "[ -n \"$6\" ] && kill $! 2>/dev/null; "
                                       "[ -n \"$8\" ] && echo \"partial files left: $(find \"$1\" -name '.*.part' | wc -l)\"; exit $code";
            const auto program = juce::File (std::getenv ("HALVANE_BINARY_DIR")).getChildFile ("app/halvane").getFullPathName();
            juce::StringArray arguments { "unshare", "-rm", "sh", "-c", juce::String (script), "sh" };
            for (const auto& a : { library.getFullPathName(), program, demoUser, demoPassword, output.getFullPathName(),
                                   unmountWhen ? fifo.getFullPathName() : juce::String(), tmpfsSize,
                                   killedFirst != nullptr ? juce::String (killedFirst->heldBytes) : juce::String(),
                                   killed.getFullPathName() })
                arguments.add (a);

            // The script's own output (a mount that failed) is small: it is
            // read once the run has ended.
            halvane::test::Child child;
            if (! child.start (arguments))
                return run;

            bool released = false;
            run.ended = halvane::test::waitUntil ([&]
            {
                if (killedFirst != nullptr && killedFirst->held < 0 && killed.existsAsFile())
                {
                    killedFirst->held = killed.loadFileAsString().trim().getLargeIntValue();
                    if (killedFirst->betweenRuns)
                        killedFirst->betweenRuns();
                    goOn.create();
                }
                if (unmountWhen && ! released && unmountWhen())
                {
                    // Opened only while the script's reader waits.
                    if (const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                    {
                        released = ::write (fd, "go\n", 3) == 3;
                        ::close (fd);
                    }
                }
                return ! child.isRunning();
            }, 300000);
            juce::String scriptOutput;
            if (run.ended)
            {
                run.exitCode = (int) child.getExitCode();
                scriptOutput = child.readAllProcessOutput();
            }
            else
            {
                child.kill();
            }
            if (unmounted != nullptr)
                *unmounted = released;
            run.output = output.loadFileAsString() + scriptOutput;
            return run;
        }

        /** A server of its own whose file lists follow description (the
            server's --filelists), with the Trio catalogue for the demo account. */
        bool serveTrioWithFileLists (const juce::String& description)
        {
            const auto fileLists = juce::File (juce::String (sandbox())).getChildFile ("filelists.json");
            if (! fileLists.replaceWithText (description))
                return false;
            halvane::test::ProductServer::Options options;
            options.extraArgs = { "--filelists", fileLists.getFullPathName().toStdString() };
            server.reset();
            server = std::make_unique<halvane::test::ProductServer> (options);
            server->setEnvironment();
            ::setenv ("HALVANE_ACCOUNT_SERVER", server->base().c_str(), 1);
            server->control ("PUT", "/catalogue/demo@halvane.test", trioCatalogue().toStdString());
            return true;
        }

        /** The lines "Unattended install: failed: ..." of a run. */
        static juce::StringArray failedLines (const ProgramRun& run)
        {
            juce::StringArray lines;
            for (const auto& line : juce::StringArray::fromLines (run.output))
                if (line.contains ("Unattended install: failed: "))
                    lines.add (line.fromFirstOccurrenceOf ("Unattended install: failed: ", false, false));
            return lines;
        }

        juce::File library;
    };
}

// Trio One needs Trio, and Trio needs Trio Extra, a main product of 370 MB
// (the stand-in's list of product 300101): on a drive of 64 MB it is refused
// when the download of Trio asks for it. Nothing the run asked for itself
// named it, yet the run fails, by its name.
TEST_F (UnattendedDriveTest, ANeededProductRefusedForSpaceOnTheWayFailsTheRunByName)
{
    if (! halvane::test::mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drive of the test's own";

    const juce::String catalogue = R"({
      "families": ["900"],
      "familyNames": { "900": "Trio" },
      "categories": { "900": ["main", "exp"] },
      "data": { "900": {
        "main": [
          { "PRODUCT_ID": "900000", "FAMILY": "Trio", "CATEGORY": "main", "DISPLAY_NAME": "Trio", "HALVANE_REQUIREMENTS": [300101],
            "VERSION": "1.0.0", "LAST_MODIFICATION": "2024-06-01 12:00:00" },
          { "PRODUCT_ID": "300101", "FAMILY": "Trio", "CATEGORY": "main", "DISPLAY_NAME": "Trio_Extra",
            "VERSION": "1.0.0", "LAST_MODIFICATION": "2024-06-01 12:00:00" } ],
        "exp": [
          { "PRODUCT_ID": "900001", "FAMILY": "Trio", "CATEGORY": "exp", "DISPLAY_NAME": "Trio_One", "HALVANE_REQUIREMENTS": [900000],
            "VERSION": "1.0.0", "LAST_MODIFICATION": "2024-06-01 12:00:00" } ] } }
    })";
    server->control ("PUT", "/catalogue/demo@halvane.test", catalogue.toStdString());

    const auto run = runOnDrive ("64m");
    ASSERT_TRUE (run.ended) << run.output;
    EXPECT_TRUE (run.logged ("Extra: not queued. Not enough free space on " + library.getFullPathName() + ": ")) << run.output;
    EXPECT_TRUE (run.logged ("Unattended install: downloading Trio too (main product; Trio One needs it)")) << run.output;
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_EQ (failedLines (run).joinIntoString ("\n"), "Trio Extra (not enough free space on " + library.getFullPathName() + ")")
        << run.output;
    EXPECT_TRUE (run.logged ("Unattended install: 1 product(s) not installed")) << run.output;

    // Each refusal is said once.
    juce::StringArray refusals;
    for (const auto& line : juce::StringArray::fromLines (run.output))
        if (line.containsIgnoreCase ("enough free space") && ! line.contains ("Unattended install: failed: "))
            refusals.add (line);
    EXPECT_EQ (refusals.size(), 1) << refusals.joinIntoString ("\n");
}

// Trio One's 400 presets of about 1 kB pass every free-space check on a
// drive of 1 MiB, but each takes a whole page there: the drive fills
// part-way. Its failed line names the drive, as a refusal's does.
TEST_F (UnattendedDriveTest, ADriveThatFillsPartWayNamesTheDriveOnItsFailedLine)
{
    if (! halvane::test::mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drive of the test's own";

    ASSERT_TRUE (serveTrioWithFileLists (R"({ "defaults": { "presets": 1, "presetSize": 100, "samples": 0 },
                                              "products": { "900001": { "presets": 400, "presetSize": 1000 } } })"));

    const auto run = runOnDrive ("1m");
    ASSERT_TRUE (run.ended) << run.output;
    EXPECT_TRUE (run.logged ("the disk is full. There is no space left to write into " + library.getFullPathName() + "/Presets/"))
        << run.output;
    EXPECT_EQ (run.exitCode, 1) << run.output;

    // The one that filled it as a refusal says it; what the stop of the
    // queue took with it (the other expansions, when still to come) says so.
    const auto failed = failedLines (run);
    EXPECT_TRUE (failed.contains ("Trio One (not enough free space on " + library.getFullPathName() + ")")) << run.output;
    for (const auto& line : failed)
        EXPECT_TRUE (line.startsWith ("Trio One ")
                     || line.endsWith (" (stopped with the queue when the disk at " + library.getFullPathName() + " filled up)"))
            << line;
}

// A run killed while its downloads were under way leaves their partial
// files on a nearly full drive. The next run removes them before anything
// is written, and counts the room they took as free: everything that fits
// is installed, nothing is refused.
TEST_F (UnattendedDriveTest, TheFirstRunAfterAKillCountsTheRoomItsPartialFilesTookAsFree)
{
    if (! halvane::test::mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drive of the test's own";

    // Trio One brings three samples of 8 MiB; the other expansions are small.
    ASSERT_TRUE (serveTrioWithFileLists (R"({ "defaults": { "presets": 4, "presetSize": 3000, "samples": 2, "sampleSize": "192K" },
                                              "products": { "900001": { "sampleSizes": ["8M", "8M", "8M"] } } })"));

    // The first run gets 4 MiB of each sample, then nothing more, and is
    // killed once its partial files hold 10 MB: on a drive of 32 MiB, the
    // 25 MB of Trio One would no longer fit beside them.
    const auto stall = server->addRule (R"({"path":"/dl/*","stallAfterBytes":4194304})");
    ASSERT_EQ (stall.size(), 1u);
    KilledFirstRun first;
    first.heldBytes = 10'000'000;
    first.betweenRuns = [&] { server->removeRule (stall[0]); };

    const auto run = runOnDrive ("32m", {}, nullptr, &first);
    ASSERT_TRUE (run.ended) << run.output;
    ASSERT_GE (first.held, first.heldBytes) << run.output;
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.logged ("Removed the partial file of an interrupted download: " + library.getFullPathName() + "/Samples/Trio One/"))
        << run.output;
    EXPECT_FALSE (run.output.containsIgnoreCase ("enough free space")) << run.output;
    EXPECT_TRUE (failedLines (run).isEmpty()) << run.output;
    EXPECT_TRUE (run.logged ("partial files left: 0")) << run.output;
}

// The drive goes while the expansions download: each product it took names
// the drive on its failed line.
TEST_F (UnattendedDriveTest, AProductLostToADriveThatWentDuringTheRunNamesTheDriveOnItsFailedLine)
{
    if (! halvane::test::mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drive of the test's own";

    server->control ("PUT", "/catalogue/demo@halvane.test", trioCatalogue().toStdString());
    // Slow enough that the drive goes while every expansion is on its way.
    server->addRule (R"({"path":"/dl/*","rateBps":50000})");

    bool unmounted = false;
    const auto run = runOnDrive ("64m", [&] { return server->loggedRequests ("/dl/") >= 3; }, &unmounted);
    ASSERT_TRUE (run.ended) << run.output;
    ASSERT_TRUE (unmounted) << run.output;
    EXPECT_EQ (run.exitCode, 1) << run.output;

    const auto failed = failedLines (run);
    EXPECT_FALSE (failed.isEmpty()) << run.output;
    for (const auto& line : failed)
        EXPECT_TRUE (line.endsWith (" (the drive at " + library.getFullPathName() + " is no longer available)")) << line;
    EXPECT_TRUE (run.logged ("Unattended install: " + juce::String (failed.size()) + " product(s) not installed")) << run.output;
}

namespace
{
    /** The unattended run in this process (the main component with
        "--install_all"), where the installer's time limit can be shortened. */
    class UnattendedInstallerLimitTest : public shelltest::MainComponentFixture
    {
    protected:
        void SetUp() override
        {
            MainComponentFixture::SetUp();
            makeDrive();
        }

        void TearDown() override
        {
            ProductManager::StartInstallerJob::setTimesForTests (0, 0);
            MainComponentFixture::TearDown();
        }
    };
}

TEST_F (UnattendedInstallerLimitTest, ARunningInstallerIsToldEachIntervalAndOneOverItsLimitIsNamedOnItsFailedLine)
{
    // Every expansion needs Trio, whose installer would take a minute. Here
    // the limit is 5 s and the progress lines come each second (30 minutes
    // and each minute in the program).
    ProductManager::StartInstallerJob::setTimesForTests (5000, 1000);
    server->control ("PUT", "/catalogue/demo@halvane.test", trioCatalogue (true, true).toStdString());
    server->controlJson ("POST", "/installers", R"({"delayMs":60000})");

    make (juce::StringArray { "--install_all", "--username", demoUser, "--password", demoPassword });
    ASSERT_TRUE (halvane::test::pumpUntil ([&] { return quitCode.has_value(); }, 180000));
    EXPECT_EQ (*quitCode, 1);

    for (const auto* line : { "Installer of Trio 1.0.0 still running after 1 second; it is stopped at 5 seconds",
                              "Installer of Trio 1.0.0 still running after 2 seconds; it is stopped at 5 seconds",
                              "Installer did not finish within 5 seconds and was stopped",
                              "Unattended install: failed: Trio (its installer did not end within 5 seconds)",
                              "Unattended install: 1 product(s) not installed" })
        EXPECT_TRUE (shelltest::loggedLine (line)) << line;
    EXPECT_FALSE (shelltest::loggedLine ("still running after 5 seconds"));
    EXPECT_FALSE (shelltest::loggedLine ("(incomplete or outdated)"));
}

//==============================================================================
namespace
{
    /** "./run" without a display, with the program of this build and its state in a sandbox folder. */
    class RunScriptTest : public halvane::test::SandboxTest
    {
    protected:
        /** Starts the script in a process group of its own (as a shell starts
            a job), its output going to a file; further arguments go to the program. */
        pid_t startScript (const juce::StringArray& extra = {})
        {
            const auto script = juce::File (juce::String (halvane::test::ProductServer::sourceDir())).getChildFile ("run");
            const auto program = juce::File (std::getenv ("HALVANE_BINARY_DIR")).getChildFile ("app/halvane");
            outputFile = juce::File (juce::String (sandbox())).getNonexistentChildFile ("run-output", ".txt");

            std::vector<std::string> strings { script.getFullPathName().toStdString() };
            for (const auto& a : extra)
                strings.push_back (a.toStdString());
            std::vector<std::string> environment { "HALVANE_PROGRAM=" + program.getFullPathName().toStdString(),
                                                   "HALVANE_RUN_DIR=" + runDir.getFullPathName().toStdString() };
            for (char** e = environ; *e != nullptr; ++e)
                if (std::strncmp (*e, "DISPLAY=", 8) != 0 && std::strncmp (*e, "HALVANE_PROGRAM=", 16) != 0
                    && std::strncmp (*e, "HALVANE_RUN_DIR=", 16) != 0)
                    environment.emplace_back (*e);

            const auto pointers = [] (std::vector<std::string>& v)
            {
                std::vector<char*> result;
                for (auto& item : v)
                    result.push_back (item.data());
                result.push_back (nullptr);
                return result;
            };
            auto argv = pointers (strings);
            auto envp = pointers (environment);

            const auto output = outputFile.getFullPathName().toStdString();
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen (&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2 (&actions, 1, 2);
            // Its own group, with the signals as a terminal's job has them.
            posix_spawnattr_t attributes;
            posix_spawnattr_init (&attributes);
            sigset_t none, defaults;
            sigemptyset (&none);
            sigemptyset (&defaults);
            for (int sig : { SIGINT, SIGTERM, SIGPIPE, SIGQUIT })
                sigaddset (&defaults, sig);
            posix_spawnattr_setsigmask (&attributes, &none);
            posix_spawnattr_setsigdefault (&attributes, &defaults);
            posix_spawnattr_setpgroup (&attributes, 0);
            posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
            pid_t pid = -1;
            if (::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
                pid = -1;
            posix_spawnattr_destroy (&attributes);
            posix_spawn_file_actions_destroy (&actions);
            return pid;
        }

        ProgramRun finishScript (pid_t pid)
        {
            ProgramRun run;
            if (pid > 0)
            {
                run.exitCode = waitForChild (pid, 300000, true);
                run.ended = run.exitCode >= 0;
            }
            run.output = outputFile.loadFileAsString();
            return run;
        }

        ProgramRun runScript (const juce::StringArray& extra = {})
        {
            return finishScript (startScript (extra));
        }

        /** The last line the script printed. */
        static juce::String lastLine (const ProgramRun& run)
        {
            return run.output.trimEnd().fromLastOccurrenceOf ("\n", false, false);
        }

        juce::var readJson (const juce::File& file)
        {
            juce::var v;
            Tamsor::parseJson (file.loadFileAsString(), v);
            return v;
        }

        void SetUp() override
        {
            SandboxTest::SetUp();
            runDir = juce::File (juce::String (sandbox())).getChildFile ("run");
        }

        juce::File runDir, outputFile;
    };
}

TEST_F (RunScriptTest, InstallsWhatTheDemoAccountOwnsThenFindsItInstalled)
{
    const auto first = runScript();
    ASSERT_TRUE (first.ended) << first.output;
    ASSERT_EQ (first.exitCode, 0) << first.output;
    EXPECT_TRUE (first.logged ("run: finished in ")) << first.output;
    // The factory library is a main product the expansions need: the log
    // says it comes with them, not that it is skipped.
    EXPECT_TRUE (first.logged ("Unattended install: downloading Varnel Factory Library too (main product; ")) << first.output;
    EXPECT_FALSE (first.logged ("Unattended install: skipping Varnel Factory Library")) << first.output;

    // Every product but the main ones (they bring installers) is on disk
    // as the server listed it: the lists the program fetched name them.
    const auto home = runDir.getChildFile ("home");
    halvane::test::ProductServer server;
    const auto catalogue = server.controlJson ("GET", "/catalogue/demo@halvane.test");
    int checkedProducts = 0;
    for (const auto& familyId : *catalogue["families"].getArray())
    {
        const auto byCategory = catalogue["data"][juce::Identifier (familyId.toString())];
        auto* expansions = byCategory["exp"].getArray();
        if (expansions == nullptr)
            continue;
        for (const auto& product : *expansions)
        {
            const auto id = product["PRODUCT_ID"].toString();
            const auto family = product["FAMILY"].toString();
            SCOPED_TRACE (id);
            const auto list = readJson (home.getChildFile ("appdata/Tamsor/halvane/cache/products/" + id + ".json"));
            auto* files = list["files"].getArray();
            ASSERT_NE (files, nullptr);
            const auto library = juce::File (readJson (home.getChildFile ("public/Tamsor/" + family.toLowerCase() + "/settings.json"))["library_folder"].toString());
            ASSERT_TRUE (library.isAChildOf (home)) << library.getFullPathName();

            const auto token = "$" + family.toLowerCase() + "$/";
            for (const auto& entry : *files)
            {
                const auto name = entry["NAME"].toString();
                // Parts for another host's browser are not installed here.
                if (name.endsWithIgnoreCase (".nksf") || name.contains ("$nks_system$"))
                    continue;
                ASSERT_TRUE (name.startsWith (token)) << name;
                juce::MemoryBlock content;
                ASSERT_TRUE (library.getChildFile (name.substring (token.length())).loadFileAsData (content)) << name;
                EXPECT_EQ ((juce::int64) content.getSize(), (juce::int64) entry["SIZE"]) << name;
                EXPECT_EQ ((juce::int64) crc32c (content), (juce::int64) entry["CRC32C"]) << name;
            }
            ++checkedProducts;
        }
    }
    EXPECT_GT (checkedProducts, 10);

    // The second run fetches nothing. The main products that bring an
    // installer stay skipped, which fails nothing but is no "up to date".
    const auto second = runScript();
    ASSERT_TRUE (second.ended) << second.output;
    EXPECT_EQ (second.exitCode, 0) << second.output;
    EXPECT_TRUE (second.logged ("Unattended install: skipping Varnel (installer)")) << second.output;
    EXPECT_FALSE (second.logged ("Varnel Factory Library (installer)")) << second.output;
    EXPECT_TRUE (second.logged ("Unattended install: everything but the skipped product(s) is up to date")) << second.output;
    EXPECT_TRUE (second.logged (" skipped product(s) not up to date: Varnel (installer), ")) << second.output;
    EXPECT_FALSE (second.logged ("everything is already up to date")) << second.output;
    EXPECT_FALSE (second.logged ("Download Attempt")) << second.output;
    EXPECT_TRUE (lastLine (second).startsWith ("run: finished in ")) << second.output;
}

TEST_F (RunScriptTest, TheProgramsExitCodeIsTheScriptsAndItsLastLineSaysSo)
{
    // A later "--password" wins: the sign-in is refused, the program ends with 1.
    const auto run = runScript ({ "--password", "not-the-password" });
    ASSERT_TRUE (run.ended) << run.output;
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.logged ("Sign in failed")) << run.output;
    EXPECT_TRUE (lastLine (run).startsWith ("run: FAILED with exit code 1 ")) << run.output;
}

namespace
{
    /** POSTs a JSON body to the control endpoint of a server this test did not start. */
    long postControl (const std::string& url, const std::string& body)
    {
        CURL* curl = curl_easy_init();
        if (curl == nullptr)
            return 0;
        curl_easy_setopt (curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt (curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, +[] (char*, size_t size, size_t count, void*) { return size * count; });
        long status = 0;
        if (curl_easy_perform (curl) == CURLE_OK)
            curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup (curl);
        return status;
    }

    /** Whether the process has ended (gone, or a zombie nobody has reaped yet). */
    bool hasEnded (pid_t pid)
    {
        const auto stat = halvane::test::readFile ("/proc/" + std::to_string (pid) + "/stat");
        const auto close = stat.rfind (')');
        return stat.empty() || close == std::string::npos || stat.compare (close + 1, 3, " Z ") == 0;
    }

    /** The running children of a process, by their command name. */
    std::map<std::string, pid_t> childrenOf (pid_t parent)
    {
        std::map<std::string, pid_t> children;
        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            const auto pid = entry.getFileName().getIntValue();
            const auto stat = pid > 0 ? halvane::test::readFile ("/proc/" + std::to_string (pid) + "/stat") : std::string();
            const auto open = stat.find ('('), close = stat.rfind (')');
            if (open == std::string::npos || close == std::string::npos || hasEnded (pid))
                continue;
            int ppid = 0;
            char state = 0;
            if (std::sscanf (stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
                children[stat.substr (open + 1, close - open - 1)] = pid;
        }
        return children;
    }
}

TEST_F (RunScriptTest, CtrlCStopsTheProgramWhichSavesItsStateThenTheScriptEndsWith130AndCleansUp)
{
    const auto pid = startScript();
    ASSERT_GT (pid, 0);

    // Transfers go slowly once the stand-in is up, so the install is caught mid-way.
    const auto serverLog = runDir.getChildFile ("server/server.log");
    juce::String control;
    ASSERT_TRUE (halvane::test::waitUntil ([&]
    {
        control = serverLog.loadFileAsString().fromFirstOccurrenceOf ("control on ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
        return control.isNotEmpty();
    }, 120000)) << outputFile.loadFileAsString();
    ASSERT_EQ (postControl (control.toStdString() + "/rules", R"({"path":"/dl/*","rateBps":100000})"), 200);

    // Mid-install: the first product's files are arriving (as hidden partial files).
    const auto home = runDir.getChildFile ("home");
    const auto partFiles = [&] { return home.findChildFiles (juce::File::findFiles, true, "*.part"); };
    ASSERT_TRUE (halvane::test::waitUntil ([&] { return ! partFiles().isEmpty(); }, 120000)) << outputFile.loadFileAsString();
    const auto helpers = childrenOf (pid);
    ASSERT_EQ (helpers.count ("Xvfb"), 1u);
    ASSERT_EQ (helpers.count ("node"), 1u);

    // Ctrl+C: the terminal sends SIGINT to the whole foreground group.
    ASSERT_EQ (::kill (-pid, SIGINT), 0);
    const auto run = finishScript (pid);
    ASSERT_TRUE (run.ended) << run.output;
    EXPECT_EQ (run.exitCode, 130) << run.output;
    EXPECT_TRUE (run.logged ("Received SIGINT: cancelling the downloads and quitting")) << run.output;
    EXPECT_TRUE (run.logged ("Unattended install: stopped by SIGINT")) << run.output;
    EXPECT_TRUE (lastLine (run).startsWith ("run: FAILED with exit code 130 ")) << run.output;

    // The program cancelled the transfers, took their partial files away
    // and saved the state of every product for the next start.
    EXPECT_TRUE (partFiles().isEmpty()) << partFiles()[0].getFullPathName();
    const auto state = readJson (home.getChildFile ("appdata/Tamsor/halvane/lastKnownState.json"));
    ASSERT_TRUE (state.isArray()) << run.output;
    EXPECT_GT (state.size(), 10) << run.output;

    // The display and the server went with the script.
    for (const auto& [name, helper] : helpers)
        EXPECT_TRUE (halvane::test::waitUntil ([helper = helper] { return hasEnded (helper); }, 20000)) << name;
}

//==============================================================================
TEST_F (UnattendedInstallTest, ASecondUnattendedRunWhileOneRunsSaysSoAndFailsAPlainStartQuitsSilently)
{
    // The first run holds on to its catalogue request, and with it the program's lock.
    server->control ("PUT", "/catalogue/demo@halvane.test", trioCatalogue().toStdString());
    server->addRule (R"({"path":"/products/owned/","stall":true})");
    auto first = startProgram();
    ASSERT_GT (first.pid, 0);
    ASSERT_TRUE (halvane::test::waitUntil ([&] { return server->loggedRequests ("/products/owned/") > 0; }, 60000)) << first.output();

    const auto second = runWithOutput();
    ASSERT_TRUE (second.ended) << second.output;
    EXPECT_EQ (second.exitCode, 75) << second.output;
    EXPECT_EQ (second.output.trim(), "Another Halvane is running; the unattended install did not run.");
    EXPECT_EQ (server->loggedRequests ("/login/"), 1) << "the second run asked the server nothing";

    // A plain start (no unattended mode) leaves as it always did: silently, with 0.
    auto plain = startProgram ({});
    ASSERT_GT (plain.pid, 0);
    EXPECT_EQ (waitForExit (plain, 60000), 0);
    EXPECT_EQ (plain.output().trim(), "");

    ::kill (first.pid, SIGKILL);
    waitForExit (first);
}

TEST_F (UnattendedInstallTest, ASignInWhileTheServerIsDownIsTriedAgainUntilItIsBack)
{
    // The network comes up a moment after the run started: the server is
    // away until the sign-in has been refused three times (about 1.5 s).
    server->stopServing();
    auto run = startProgram();
    ASSERT_GT (run.pid, 0);
    ASSERT_TRUE (halvane::test::waitUntil ([&] { return run.output().contains ("(attempt 4 of 8): https://127.0.0.1:"); }, 60000))
        << run.output();
    server->startServingAgain();
    server->control ("PUT", "/catalogue/demo@halvane.test", trioCatalogue().toStdString());

    const int code = waitForExit (run);
    const auto output = run.output();
    EXPECT_EQ (code, 0) << output;
    EXPECT_TRUE (output.contains ("/login/halvane/ (connection refused)")) << output;
    EXPECT_FALSE (output.contains ("Sign in failed")) << output;
    EXPECT_TRUE (output.contains ("Unattended install: queued 3 product(s)")) << output;
    for (int id : { 900001, 900002, 900003 })
        expectInstalled (id, "Trio");
}

TEST_F (UnattendedInstallTest, SigtermMidDownloadCancelsCleansUpSavesTheStateAndFails)
{
    server->control ("PUT", "/catalogue/demo@halvane.test", trioCatalogue().toStdString());

    // Trio One is one file of 8 MiB, sent slowly: the run is caught with its
    // temporary file on disk (bodies go to disk in blocks of 256 KiB).
    const auto bigPath = halvane::test::ProductServer::generatedPath ("sigterm", 8 * 1024 * 1024, "big.bin");
    const auto big = server->fileInfo (bigPath);
    auto list = serverFileList (900001);
    ASSERT_TRUE (list.isObject());
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("NAME", "$trio$/Trio One/big.bin");
    entry->setProperty ("SIZE", (juce::int64) big.size);
    entry->setProperty ("CRC32C", (juce::int64) big.crc32c);
    list.getDynamicObject()->setProperty ("files", juce::Array<juce::var> { juce::var (entry) });
    list.getDynamicObject()->setProperty ("total_length", (juce::int64) big.size);
    server->putFile ("/products/list/windows/900001.json", juce::JSON::toString (list).toStdString(), "application/json", true);
    auto* urls = new juce::DynamicObject();
    urls->setProperty (juce::String ((int) big.crc32c), juce::String (server->url (bigPath)));
    list.getDynamicObject()->setProperty ("urls", juce::var (urls));
    server->putFile ("/products/urls/" + std::string (Tamsor::programVersion) + "/windows/900001/",
                     juce::JSON::toString (list).toStdString(), "application/json", true);
    server->addRule (R"({"path":"/gen/*","rateBps":400000})");

    auto run = startProgram();
    ASSERT_GT (run.pid, 0);
    ASSERT_TRUE (halvane::test::waitUntil ([&] { return ! partFiles().isEmpty(); }, 60000)) << run.output();
    ::kill (run.pid, SIGTERM);

    const int code = waitForExit (run, 60000);
    const auto output = run.output();
    EXPECT_EQ (code, 128 + SIGTERM) << output;
    EXPECT_TRUE (output.contains ("Received SIGTERM: cancelling the downloads and quitting")) << output;
    EXPECT_TRUE (output.contains ("Unattended install: stopped by SIGTERM")) << output;
    EXPECT_TRUE (output.contains ("product(s) not installed")) << output;
    EXPECT_FALSE (output.contains ("Unattended install: finished")) << output;
    EXPECT_TRUE (partFiles().isEmpty()) << partFiles()[0].getFullPathName();

    // The state is saved whole, and the next start reads it and finishes the work.
    const auto state = juce::JSON::parse (platform::dataFolder().getChildFile ("lastKnownState.json"));
    ASSERT_TRUE (state.isArray());
    EXPECT_GT (state.size(), 0);

    server->clearRules();
    const auto next = runWithOutput();
    ASSERT_TRUE (next.ended) << next.output;
    EXPECT_EQ (next.exitCode, 0) << next.output;
    EXPECT_FALSE (next.logged ("damaged")) << next.output;
    for (int id : { 900001, 900002, 900003 })
        expectInstalled (id, "Trio");
}
