// The logger: line format, log files and their rotation, support information,
// and logging from many threads while the logger is deleted.
#include "TestSupport.h"
#include "modules/core/Logging.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <sys/stat.h>
#include <thread>

using namespace halvane::test;
using Tamsor::Logging;
using Tamsor::LogLevel;
namespace fs = std::filesystem;

namespace
{
    /** Runs the test in UTC so that times of day are predictable. */
    struct UtcZone
    {
        // Saves TZ, sets it to UTC and calls tzset, so times of day are formatted in UTC.
        UtcZone()
        {
            if (const char* tz = std::getenv ("TZ")) saved = tz;
            ::setenv ("TZ", "UTC", 1);
            ::tzset();
        }
        // Restores the saved TZ, or unsets it when there was none, then calls tzset again so later
        // tests see the original zone.
        ~UtcZone()
        {
            if (saved) ::setenv ("TZ", saved->c_str(), 1);
            else ::unsetenv ("TZ");
            ::tzset();
        }
        // An empty optional means TZ was unset, which differs from TZ holding an empty value.
        std::optional<std::string> saved;
    };

    // Lists only the folder's own regular files, not those in sub-folders, sorted by name so
    // comparisons do not depend on the order of directory iteration.
    std::vector<std::string> directFiles (const std::string& folder)
    {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator (folder))
            if (e.is_regular_file())
                names.push_back (e.path().filename().string());
        std::sort (names.begin(), names.end());
        return names;
    }
}

class LoggingTest : public SandboxTest
{
protected:
    // Deleting the logger after the sandbox exists means each test starts with a logger that holds
    // no earlier entries.
    void SetUp() override
    {
        SandboxTest::SetUp();
        Logging::deleteInstance();
    }
    void TearDown() override
    {
        // This run's file ends with the test: a logger of the next test starts without one.
        Logging::getInstance()->setLogFolder (juce::File());
        Logging::deleteInstance();
        SandboxTest::TearDown();
    }
    // The folder lies inside the sandbox, so rotation and permission changes never touch a real
    // log folder.
    std::string logFolder() const { return sandbox() + "/appdata/Tamsor/halvane/log"; }
};

// An entry prints as "HH:MM:SS: TAG - message". Tags are padded to four characters, so LOG and ERR
// get a trailing blank. An unknown level gives a blank tag, and a message with a newline is kept
// as it is.
TEST_F (LoggingTest, LineFormat)
{
    UtcZone utc;
    const juce::int64 t = 1796997789; // 11 Dec 2026 14:03:09 UTC
    struct Case { LogLevel level; const char* message; const char* line; };
    const Case cases[] = {
        { LogLevel::dlog, "a", "14:03:09: DLOG - a" },
        { LogLevel::log, "a", "14:03:09: LOG  - a" },
        { LogLevel::info, "Starting", "14:03:09: INFO - Starting" },
        { LogLevel::warn, "a", "14:03:09: WARN - a" },
        { LogLevel::err, "a", "14:03:09: ERR  - a" },
        { static_cast<LogLevel> (7), "a", "14:03:09:     - a" },  // three-blank tag: five blanks in all
        { LogLevel::info, "", "14:03:09: INFO - " },
        { LogLevel::info, "two\nlines", "14:03:09: INFO - two\nlines" },
    };
    for (auto& c : cases)
    {
        const Logging::Entry entry { t, c.message, c.level };
        EXPECT_EQ (entry.toString(), juce::String (c.line));
    }
}

TEST_F (LoggingTest, EntriesGoToMemoryAndTheFileInOrder)
{
    UtcZone utc;
    // Logged before any folder is set, so the line is held in memory until the file opens.
    Logging::logMessage ("before the folder", LogLevel::info);
    // Time in whole seconds. Entry times must lie between this minus one and the later reading,
    // which allows for truncation to seconds.
    const auto before = std::chrono::duration_cast<std::chrono::seconds> (std::chrono::system_clock::now().time_since_epoch()).count();

    auto* logger = Logging::getInstance();
    ASSERT_NE (logger, nullptr);
    logger->setLogFolder (juce::File (logFolder()));
    const auto logFile = logger->getLogFile();
    // The file name must be eight digits, T, six digits, a dot, three digits, Z and .txt.
    EXPECT_TRUE (std::regex_match (logFile.getFileName().toStdString(), std::regex (R"(\d{8}T\d{6}\.\d{3}Z\.txt)")))
        << logFile.getFileName();
    EXPECT_EQ (logFile.getParentDirectory().getFullPathName().toStdString(), logFolder());

    Logging::logMessage ("first", LogLevel::info);
    Logging::logMessage ("second\nwith a continuation", LogLevel::err);
    Logging::logMessage ("", LogLevel::warn);

    // Every line is in the file as soon as logMessage returns, the one
    // logged before the file opened first.
    const auto content = readFile (logFile.getFullPathName().toStdString());
    const auto entries = logger->getEntries();
    // Four entries: the held line followed by the three logged afterwards.
    ASSERT_EQ (entries.size(), 4);
    EXPECT_EQ (entries[0].message, "before the folder");
    std::string expected;
    for (int i = 0; i < 4; ++i)
        expected += entries[i].toString().toStdString() + "\r\n";
    EXPECT_EQ (content, expected);
    EXPECT_TRUE (content.find (": ERR  - second\nwith a continuation\r\n") != std::string::npos);

    const auto after = std::chrono::duration_cast<std::chrono::seconds> (std::chrono::system_clock::now().time_since_epoch()).count();
    for (auto& e : entries)
    {
        EXPECT_LE (e.time, after);
        EXPECT_GE (e.time, before - 1);
    }
}

// The product manager is built, and logs, before the main component opens
// the log folder: those lines go into the file first, once each, with the
// times they were logged; beyond what memory keeps, one line counts the rest.
TEST_F (LoggingTest, LinesBeforeTheLogFileOpensLandFirstOnceAndInOrder)
{
    // With 3 held lines none are dropped. With limit + 7, memory keeps limit of them, and one WARN
    // line counting the 7 lost ones goes first, stamped with the time of the oldest held entry.
    constexpr int limit = Logging::maxEntriesInMemory;
    const struct { int before; int dropped; } cases[] = { { 3, 0 }, { limit + 7, 7 } };
    int round = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.before);
        // Closing the folder and then deleting the logger is what TearDown does, so each round
        // starts as a fresh run.
        Logging::getInstance()->setLogFolder (juce::File());   // a fresh run, as between tests
        Logging::deleteInstance();

        // The first held line comes from another thread, so held lines are collected from any
        // thread.
        std::thread ([] { Logging::logMessage ("The move of the library did not end in an earlier run", LogLevel::warn); }).join();
        // Starts at 1 because the thread's line is the first of c.before lines.
        for (int i = 1; i < c.before; ++i)
            Logging::logMessage ("before " + juce::String (i), LogLevel::info);

        auto* logger = Logging::getInstance();
        const auto held = logger->getEntries();
        // Trace for limit + 7: limit + 7 lines logged, 7 dropped, limit held.
        ASSERT_EQ (held.size(), c.before - c.dropped);
        logger->setLogFolder (juce::File (sandbox() + "/logs-" + std::to_string (++round)));
        Logging::logMessage ("Checking for updates of Tamsor Halvane", LogLevel::info);

        std::string expected;
        if (c.dropped > 0)
            expected += Logging::Entry { held[0].time,
                                         juce::String (c.dropped) + " earlier lines of this run were logged before"
                                             " the log file opened and are no longer in memory",
                                         LogLevel::warn }.toString().toStdString() + "\r\n";
        for (const auto& e : held)
            expected += e.toString().toStdString() + "\r\n";
        expected += logger->getEntries().getLast().toString().toStdString() + "\r\n";
        const auto first = logger->getLogFile();
        const auto content = readFile (first.getFullPathName().toStdString());
        EXPECT_EQ (content, expected);
        if (c.dropped == 0)
        {
            // "HH:MM:SS" takes eight characters, so finding the warning at offset 8 means it is
            // the file's first line.
            EXPECT_EQ (content.find (": WARN - The move of the library did not end in an earlier run\r\n"), 8u) << content;
        }

        // Held lines go into the first file only.
        logger->setLogFolder (juce::File (sandbox() + "/logs-other-" + std::to_string (round)));
        // A second folder gets a new, empty file. Held lines are written only once, into the first
        // file.
        EXPECT_EQ (readFile (logger->getLogFile().getFullPathName().toStdString()), "");
        EXPECT_EQ (readFile (first.getFullPathName().toStdString()), expected);
    }
}

// Lines come from any thread, also while the file is being opened: each
// reaches it exactly once, in the one order memory has.
TEST_F (LoggingTest, LinesBeforeTheLogFileOpensAndDuringItsOpeningKeepOneOrder)
{
    // Four threads start logging before any folder is set.
    constexpr int threads = 4, perThread = 500;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back ([t] {
            for (int i = 0; i < perThread; ++i)
                Logging::logMessage ("thread " + juce::String (t) + " line " + juce::String (i), LogLevel::info);
        });
    // Waits until at least four entries exist, so some lines are held and others arrive while
    // setLogFolder opens the file.
    waitUntil ([] { return Logging::getInstance()->getLastEntryNumber() >= threads; });
    auto* logger = Logging::getInstance();
    logger->setLogFolder (juce::File (logFolder()));
    for (auto& th : pool)
        th.join();

    const auto entries = logger->getEntries();
    // All 2000 lines must still be in memory, which this test needs maxEntriesInMemory to allow.
    ASSERT_EQ (entries.size(), threads * perThread);
    std::string expected;
    for (const auto& e : entries)
        expected += e.toString().toStdString() + "\r\n";
    // The file must match memory line for line: no line is lost, doubled or reordered during the
    // opening.
    EXPECT_EQ (readFile (logger->getLogFile().getFullPathName().toStdString()), expected);
}

TEST_F (LoggingTest, MemoryKeepsTheNewestEntriesAndTheFileKeepsAll)
{
    auto* logger = Logging::getInstance();
    logger->setLogFolder (juce::File (logFolder()));
    constexpr int limit = Logging::maxEntriesInMemory, extra = 25;
    for (int i = 0; i < limit + extra; ++i)
        Logging::logMessage ("line " + juce::String (i), LogLevel::info);

    const auto entries = logger->getEntries();
    ASSERT_EQ (entries.size(), limit);
    EXPECT_EQ (entries.getFirst().message, "line " + juce::String (extra));
    EXPECT_EQ (entries.getFirst().number, extra + 1);
    EXPECT_EQ (entries.getLast().message, "line " + juce::String (limit + extra - 1));
    EXPECT_EQ (logger->getLastEntryNumber(), limit + extra);
    EXPECT_EQ (logger->getDroppedEntryCount(), extra);

    // What came after a given entry; an entry that has left memory gives all there is.
    const struct { juce::int64 after; int count; int firstLine; } cases[] = {
        { limit + extra - 2, 2, limit + extra - 2 },
        { limit + extra, 0, -1 },
        { 3, limit, extra },
    };
    for (auto& c : cases)
    {
        const auto after = logger->getEntriesAfter (c.after);
        EXPECT_EQ (after.size(), c.count) << c.after;
        if (c.firstLine >= 0 && ! after.isEmpty())
        {
            EXPECT_EQ (after.getFirst().message, "line " + juce::String (c.firstLine)) << c.after;
        }
    }

    // The file holds every line, and the support information gives them from it.
    const auto lines = juce::StringArray::fromLines (logger->getLogFile().loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), limit + extra);
    EXPECT_TRUE (lines[0].endsWith ("INFO - line 0"));
    const auto info = logger->getSupportInfo();
    EXPECT_TRUE (info.contains ("INFO - line 0\r\n"));
    EXPECT_TRUE (info.contains ("INFO - line " + juce::String (limit + extra - 1) + "\r\n"));
}

// Files are written 20 ms apart, oldest first, so their creation times differ.
TEST_F (LoggingTest, RotationKeepsTheThreeNewestOlderFilesByCreationTime)
{
    const auto folder = logFolder();
    // Created oldest first; the names run the other way, so name order would delete the wrong ones.
    for (const char* name : { "sub/deepest.txt", "e.txt", "d.txt", "c.txt", "b.txt", "a.txt" })
    {
        writeFile (folder + "/" + name, std::string ("content of ") + name);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    auto* logger = Logging::getInstance();
    logger->setLogFolder (juce::File (folder));
    const auto current = logger->getLogFile().getFileName().toStdString();

    auto files = directFiles (folder);
    // After pruning, the new file and the three newest older files a, b and c remain, while d, e
    // and sub/deepest.txt are deleted.
    EXPECT_EQ (files, (std::vector<std::string> { current, "a.txt", "b.txt", "c.txt" }));
    EXPECT_FALSE (fs::exists (folder + "/sub/deepest.txt")) << "files in sub-folders count for the rotation";

    // Older logs: the direct files but the newest, oldest first, each with its rule.
    const auto rule = std::string (78, '-') + "\r\n\r\n";
    EXPECT_EQ (logger->getOlderLogs().toStdString(),
               "content of c.txt" + rule + "content of b.txt" + rule + "content of a.txt" + rule);

    // A second run prunes again: three older files stay beside the new one.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    Logging::deleteInstance();
    Logging::getInstance()->setLogFolder (juce::File (folder));
    EXPECT_EQ (directFiles (folder).size(), 4u);
    EXPECT_FALSE (fs::exists (folder + "/c.txt"));
}

// The main component owns the log folder and deletes the logger when it
// goes, but work ends after it (the product manager's pools, the threads the
// application waits for, what the framework deletes at shutdown) and logs as
// it goes: a logger made again writes on into this run's file, from any
// thread, however often the logger is deleted, without a new file or pruning.
TEST_F (LoggingTest, LinesLoggedAfterTheLoggerWasDeletedGoOnIntoTheRunsFile)
{
    const auto folder = logFolder();
    for (const char* name : { "older1.txt", "older2.txt", "older3.txt" })
    {
        writeFile (folder + "/" + name, name);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    // Three older files plus the new one make four, already at the rotation limit, so any pruning
    // or new file would change the listing.
    auto* logger = Logging::getInstance();
    logger->setLogFolder (juce::File (folder));
    const auto file = logger->getLogFile();
    const auto files = directFiles (folder);
    ASSERT_EQ (files.size(), 4u);
    Logging::logMessage ("before the main component went", LogLevel::info);

    Logging::deleteInstance();   // the main component's destructor
    // The first message after deletion makes a new logger, here from another thread.
    std::thread ([] { Logging::logMessage ("Removed /media/x/Tamsor, made for the move", LogLevel::info); }).join();
    // The remade logger keeps the same file and folder instead of starting a new run.
    EXPECT_EQ (Logging::getInstance()->getLogFile(), file);
    EXPECT_EQ (Logging::getInstance()->getLogFolder(), juce::File (folder));

    delete Logging::getInstance();   // as the framework's DeletedAtShutdown::deleteAll does
    Logging::logMessage ("after the framework's shutdown", LogLevel::warn);

    // All three lines, including the two logged after deletions, must be in the one file, in
    // order.
    const auto lines = juce::StringArray::fromLines (file.loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), 3) << file.loadFileAsString();
    EXPECT_TRUE (lines[0].endsWith ("INFO - before the main component went"));
    EXPECT_TRUE (lines[1].endsWith ("INFO - Removed /media/x/Tamsor, made for the move"));
    EXPECT_TRUE (lines[2].endsWith ("WARN - after the framework's shutdown"));
    EXPECT_EQ (directFiles (folder), files) << "no new file, nothing pruned";
}

TEST_F (LoggingTest, RotationNeverReachesThroughLinksOutOfTheFolder)
{
    const auto folder = logFolder();
    const auto outside = folder + "-outside";
    for (const char* name : { "old1.txt", "old2.txt", "old3.txt", "old4.txt" })
    {
        writeFile (outside + "/" + name, name);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    fs::create_directories (folder);
    // A directory link and a file link point out of the folder. Four outside files exceed the
    // three older files rotation keeps, so following a link would delete one.
    fs::create_directory_symlink (outside, folder + "/linked");
    fs::create_symlink (outside + "/old1.txt", folder + "/old1-link.txt");
    writeFile (folder + "/own.txt", "own");

    Logging::getInstance()->setLogFolder (juce::File (folder));

    for (const char* name : { "old1.txt", "old2.txt", "old3.txt", "old4.txt" })
        EXPECT_TRUE (fs::exists (outside + "/" + name)) << name;
    // The folder's own older file stays too, since there are not more than three older files.
    EXPECT_TRUE (fs::exists (folder + "/own.txt"));
}

TEST_F (LoggingTest, LogFolderAndFilesAreForTheUserOnly)
{
    // The lines name the user, the computer and its folders. An older run
    // left a folder and a file open to everybody.
    const auto folder = logFolder();
    writeFile (folder + "/older.txt", "OLDER LOG TEXT");
    ::chmod (folder.c_str(), 0755);
    ::chmod ((folder + "/older.txt").c_str(), 0644);
    // A 022 umask alone gives a readable folder and files, so the mode checks below show the
    // logger tightening them itself.
    const auto previousMask = ::umask (022);

    auto* logger = Logging::getInstance();
    logger->setLogFolder (juce::File (folder));
    Logging::logMessage ("a line", LogLevel::info);
    ::umask (previousMask);

    // Returns the permission bits, or 0 when stat fails, which then fails the check.
    const auto mode = [] (const std::string& path)
    {
        struct stat st {};
        return ::stat (path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    EXPECT_EQ (mode (folder), 0700u);
    EXPECT_EQ (mode (logger->getLogFile().getFullPathName().toStdString()), 0600u);
    // An existing older file is also tightened to 0600, not only the new one.
    EXPECT_EQ (mode (folder + "/older.txt"), 0600u);
    EXPECT_NE (readFile (logger->getLogFile().getFullPathName().toStdString()).find ("INFO - a line"), std::string::npos);
}

TEST_F (LoggingTest, OnlyTheCurrentFileMeansNoOlderLogs)
{
    auto* logger = Logging::getInstance();
    logger->setLogFolder (juce::File (logFolder()));
    Logging::logMessage ("x", LogLevel::info);
    // The current file alone does not count as an older log, so the result is empty.
    EXPECT_EQ (logger->getOlderLogs(), "");
}

TEST_F (LoggingTest, ClosingTheFileKeepsLoggingToMemory)
{
    auto* logger = Logging::getInstance();
    writeFile (logFolder() + "/older.txt", "OLDER LOG TEXT");
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    logger->setLogFolder (juce::File (logFolder()));
    const auto path = logger->getLogFile().getFullPathName().toStdString();
    Logging::logMessage ("in the file", LogLevel::info);
    // With a folder set, support info includes the older file's text.
    EXPECT_NE (logger->getSupportInfo().indexOf ("OLDER LOG TEXT"), -1);

    logger->setLogFolder (juce::File());
    // An empty folder closes the file, and getLogFile returns an empty File.
    EXPECT_EQ (logger->getLogFile(), juce::File());
    Logging::logMessage ("only in memory", LogLevel::info);

    EXPECT_EQ (readFile (path).find ("only in memory"), std::string::npos);
    const auto info = logger->getSupportInfo();
    // Without a folder, the older logs leave support info, while lines logged since the file
    // closed still appear from memory.
    EXPECT_EQ (info.indexOf ("OLDER LOG TEXT"), -1);
    EXPECT_NE (info.indexOf ("INFO - only in memory\r\n"), -1);
}

// Support info lists header fields, a rule of 78 dashes, then log lines with secret values shown
// as ***. This covers a password in a query string, a Cookie header's whole value, a quoted JSON
// password containing a blank, and a "Password:" label. "Wrong password entered" carries no value
// and is left unchanged.
TEST_F (LoggingTest, SupportInformationLayoutWithoutSecrets)
{
    auto* logger = Logging::getInstance();
    logger->creator = "Tamsor Halvane 3.2.0";
    // Text from extraSystemInfo is placed right after the Memory line and before the rule.
    logger->extraSystemInfo = [] { return juce::String ("Extra:     yes\r\n"); };
    Logging::logMessage ("Login: user=anna&password=hunter2&remember=1", LogLevel::info);
    Logging::logMessage ("Request headers: Cookie: sessionid=abc123; csrftoken=def456", LogLevel::info);
    Logging::logMessage (R"(reply {"username": "anna", "password": "p@ss w0rd"})", LogLevel::err);
    Logging::logMessage ("Password: swordfish", LogLevel::warn);
    Logging::logMessage ("Wrong password entered", LogLevel::warn);

    const auto info = logger->getSupportInfo().toStdString();
    const std::regex layout (
        "Creator:   Tamsor Halvane 3\\.2\\.0\r\n"
        "Location:  /[^\r\n]+\r\n"
        "Timestamp: \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d{1,2}:\\d{2}:\\d{2}\r\n\r\n"
        "Computer:  [^\r\n]*\r\n"
        "OS:        [^\r\n]+\r\n"
        "Device:    [^\r\n]*\r\n"
        "Admin:     (Yes|No)\r\n\r\n"
        "CPU:       [^\r\n]* \\d+ MHz\r\n"
        "Cores:     \\d+ / \\d+\r\n"
        "Memory:    \\d+ GB\r\n"
        "Extra:     yes\r\n"
        "-{78}\r\n\r\n"
        "[0-9:]{8}: INFO - Login: user=anna&password=\\*\\*\\*&remember=1\r\n"
        "[0-9:]{8}: INFO - Request headers: Cookie: \\*\\*\\*\r\n"
        "[0-9:]{8}: ERR  - reply \\{\"username\": \"anna\", \"password\": \"\\*\\*\\*\"\\}\r\n"
        "[0-9:]{8}: WARN - Password: \\*\\*\\*\r\n"
        "[0-9:]{8}: WARN - Wrong password entered\r\n");
    EXPECT_TRUE (std::regex_match (info, layout)) << info;
    // "Admin:     Yes" appears, at the Admin field, exactly when the effective user id is 0.
    // Otherwise it must not appear anywhere.
    EXPECT_EQ (info.find ("Admin:     Yes"), ::geteuid() == 0 ? info.find ("Admin:") : std::string::npos);

    for (const char* secret : { "hunter2", "abc123", "def456", "p@ss", "w0rd", "swordfish" })
        EXPECT_EQ (info.find (secret), std::string::npos) << secret;

    logger->creator = {};
    // An empty creator drops the Creator line entirely.
    EXPECT_EQ (logger->getSystemInfo().indexOf ("Creator:"), -1);
}

TEST_F (LoggingTest, FrameworkLoggerCallsLogAtInfo)
{
    // The logger serves as JUCE's current logger, and a framework write arrives as an info entry.
    juce::Logger::setCurrentLogger (Logging::getInstance());
    juce::Logger::writeToLog ("through the framework");
    // Cleared before TearDown deletes the logger, so the framework keeps no pointer to it.
    juce::Logger::setCurrentLogger (nullptr);
    const auto entries = Logging::getInstance()->getEntries();
    ASSERT_EQ (entries.size(), 1);
    EXPECT_EQ (entries[0].level, LogLevel::info);
    EXPECT_EQ (entries[0].message, "through the framework");
}

TEST_F (LoggingTest, ManyThreadsKeepOneOrderInMemoryAndFile)
{
    auto* logger = Logging::getInstance();
    logger->setLogFolder (juce::File (logFolder()));
    constexpr int threads = 8, perThread = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back ([t] {
            for (int i = 0; i < perThread; ++i)
                Logging::logMessage ("thread " + juce::String (t) + " line " + juce::String (i), LogLevel::info);
        });
    for (auto& th : pool)
        th.join();

    const auto entries = logger->getEntries();
    ASSERT_EQ (entries.size(), threads * perThread);
    std::string expected;
    for (int i = 0; i < entries.size(); ++i)
    {
        expected += entries[i].toString().toStdString() + "\r\n";
        if (i > 0)
        {
            // Memory order must also be time order: no entry is older than the one before it.
            EXPECT_GE (entries[i].time, entries[i - 1].time);
        }
    }
    EXPECT_EQ (readFile (logger->getLogFile().getFullPathName().toStdString()), expected);
}

TEST_F (LoggingTest, DeletingWhileOthersLogIsSafe)
{
    std::atomic<bool> stop { false };
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t)
        pool.emplace_back ([&] {
            // Each thread stops after 3000 lines or once stop is set, whichever comes first.
            for (int i = 0; i < 3000 && ! stop; ++i)
                Logging::logMessage ("busy", LogLevel::info);
        });
    for (int i = 0; i < 50; ++i)
    {
        // Guarded against a null instance, since the logger is deleted repeatedly while others
        // log.
        if (auto* logger = Logging::getInstance())
            logger->getEntries();
        Logging::deleteInstance();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    stop = true;
    for (auto& th : pool)
        th.join();

    // A fresh logger starts with no entries and no file.
    Logging::deleteInstance();
    Logging::logMessage ("after", LogLevel::info);
    // No folder is set in this test, so the remade logger holds only "after" and has no file.
    EXPECT_EQ (Logging::getInstance()->getEntries().size(), 1);
    EXPECT_EQ (Logging::getInstance()->getLogFile(), juce::File());
}
