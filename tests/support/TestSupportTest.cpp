// The helpers that every other test relies on must really isolate and really drop rights.
#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace halvane::test;

// An empty fixture, so that each TEST_F below runs inside SandboxTest's SetUp and TearDown with
// its own temporary HOME and folder variables.
class SandboxFixture : public SandboxTest {};

TEST_F (SandboxFixture, EveryFolderVariableLivesUnderTheSandbox)
{
    for (auto& name : sandboxVariables())
    {
        const char* v = std::getenv (name.c_str());
        // SetUp lists these two names but leaves them unset, so they must be null; every other
        // name must be an existing folder whose path starts with sandbox().
        if (name == "HALVANE_DRIVES" || name == "HALVANE_WINDOWS_VERSION")
        {
            EXPECT_EQ (v, nullptr) << name;
            continue;
        }
        ASSERT_NE (v, nullptr) << name;
        // rfind from position 0 can only match at the start, so it returns 0 exactly when v begins
        // with the sandbox path.
        EXPECT_EQ (std::string (v).rfind (sandbox(), 0), 0u) << name << " = " << v;
        EXPECT_TRUE (std::filesystem::is_directory (v)) << name;
    }
}

TEST (RunAsUnprivileged, CannotWriteWhereOnlyRootMay)
{
    TempDir dir;
    auto locked = dir / "locked";
    std::filesystem::create_directory (locked);
    ::chmod (locked.c_str(), 0755);

    int code = runAsUnprivileged ([&] {
        // In the child, 2 means the drop to another user did not happen, 1 means that user could
        // write to the root-owned 0755 folder, and 0 means it could not.
        if (::geteuid() == 0) return 2;
        return ::access (locked.c_str(), W_OK) == 0 ? 1 : 0;
    });
    // A non-root caller keeps its own user, who owns the folder and may write there, so only the
    // failed-drop code 2 is ruled out.
    if (runningAsRoot())
        EXPECT_EQ (code, 0);
    else
        EXPECT_NE (code, 2);
}

TEST (RunAsUnprivileged, OnAThreadOfItsOwnOnlyThatThreadDrops)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "the thread stays this user when we are not root";

    TempDir dir;
    auto locked = dir / "locked";
    std::filesystem::create_directory (locked);
    ::chmod (locked.c_str(), 0755);

    EXPECT_EQ (runOnUnprivilegedThread ([&] {
        if (::geteuid() == 0) return 2;
        return ::access (locked.c_str(), W_OK) == 0 ? 1 : 0;
    }), 0);
    // Back on the test's own thread the effective uid is still root and the folder is still
    // writable, so the credential change stayed on the body's thread.
    EXPECT_EQ (::geteuid(), 0u);
    EXPECT_EQ (::access (locked.c_str(), W_OK), 0);
}

TEST (RunAsUnprivileged, AProgramInAPrivateFolderIsCopiedWhereThatUserCanRunIt)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "the child stays this user when we are not root";

    TempDir dir;
    const auto hidden = dir / "private";
    std::filesystem::create_directory (hidden);
    ::chmod (hidden.c_str(), 0700);
    const auto program = hidden + "/true";
    std::filesystem::copy_file ("/bin/true", program);

    // With the folder at 0700 the folder itself blocks the way; after the folder opens and the
    // file closes to 0700, the file blocks; a path that is not there gets a message of its own.
    EXPECT_EQ (whyUnprivilegedCannotReach (program, true),
               "an unprivileged user may not enter " + hidden + " (on the way to " + program + ")");
    ::chmod (program.c_str(), 0700);
    ::chmod (hidden.c_str(), 0755);
    EXPECT_EQ (whyUnprivilegedCannotReach (program, true), "an unprivileged user may not run " + program);
    EXPECT_EQ (whyUnprivilegedCannotReach (dir / "missing"), dir / "missing" + " does not exist");
    ::chmod (hidden.c_str(), 0700);

    // The copy goes to a fresh folder below dir that every user may enter, so nobody can execute
    // it while the original stays behind the 0700 folder.
    const auto copy = copyForUnprivileged (program, dir.path());
    ASSERT_FALSE (copy.empty());
    EXPECT_EQ (whyUnprivilegedCannotReach (copy, true), "");
    // The child runs it from a working folder it may enter, whatever the test's own is.
    const int code = runAsUnprivileged ([&]
    {
        // A grandchild execs the copy and exits with 99 only if execl fails; the body returns 0
        // only when the program exited 0 and the working folder is readable and enterable for the
        // dropped user.
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::execl (copy.c_str(), copy.c_str(), (char*) nullptr);
            ::_exit (99);
        }
        int status = 0;
        ::waitpid (pid, &status, 0);
        return WIFEXITED (status) && WEXITSTATUS (status) == 0 && ::access (".", R_OK | X_OK) == 0 ? 0 : 1;
    });
    EXPECT_EQ (code, 0);
}

TEST (RunAsUnprivileged, ReportsTheBodysExitCode)
{
    // The body's return value must come back unchanged as the result, whether or not the process
    // runs as root.
    EXPECT_EQ (runAsUnprivileged ([] { return 7; }), 7);
}

TEST (TestEnvironment, SourceAndBinaryFoldersAreKnown)
{
    const char* src = std::getenv ("HALVANE_SOURCE_DIR");
    const char* bin = std::getenv ("HALVANE_BINARY_DIR");
    if (src == nullptr && bin == nullptr)
        FAIL() << "the test main sets both";
    ASSERT_NE (src, nullptr);
    ASSERT_NE (bin, nullptr);
    // Each folder is recognised by a file that marks it: CMakeLists.txt at the source top and
    // CMakeCache.txt in a configured build folder.
    EXPECT_TRUE (std::filesystem::exists (std::string (src) + "/CMakeLists.txt")) << src;
    EXPECT_TRUE (std::filesystem::exists (std::string (bin) + "/CMakeCache.txt")) << bin;
}

namespace
{
    /** True when the X server of display (":N") accepts a client: the
        connection set-up, answered with success. A server that is going away
        closes the connection instead. */
    bool displayAnswers (const std::string& display)
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // Adding 1 to display.c_str() skips the leading ':', so ":65535" becomes the socket path
        // /tmp/.X11-unix/X65535.
        std::snprintf (address.sun_path, sizeof (address.sun_path), "/tmp/.X11-unix/X%s", display.c_str() + 1);
        bool ok = false;
        if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
        {
            // Little-endian, protocol 11.0, no authorisation.
            const unsigned char setup[12] = { 'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
            unsigned char status = 0;
            pollfd p { fd, POLLIN, 0 };
            // The first byte of the server's reply is its status, and 1 means success; poll waits
            // up to 20 s, and a closed connection reads 0 bytes, which counts as no answer.
            ok = ::write (fd, setup, sizeof (setup)) == (ssize_t) sizeof (setup)
                 && ::poll (&p, 1, 20000) == 1
                 && ::read (fd, &status, 1) == 1 && status == 1;
        }
        ::close (fd);
        return ok;
    }
}

TEST (PrivateDisplay, IsOursAndOutlivesAForkedChildThatExits)
{
    // When a display is named for the tests, DISPLAY holds that one and not noDisplay, so the
    // checks below would not hold.
    if (std::getenv ("HALVANE_TEST_DISPLAY") != nullptr)
        GTEST_SKIP() << "a display was named for the tests";

    // Whatever display the tests were started from is not used.
    EXPECT_STREQ (std::getenv ("DISPLAY"), noDisplay);
    ASSERT_TRUE (ensureDisplay());
    const std::string display = std::getenv ("DISPLAY");
    ASSERT_TRUE (displayAnswers (display)) << display;

    // A forked child that leaves through exit() runs the exit handlers too.
    const pid_t child = ::fork();
    // The child leaves through exit(), not _exit(), so any exit handlers it inherited run in it;
    // the display must still answer afterwards, so those handlers must not take down the parent's
    // Xvfb.
    if (child == 0)
        std::exit (0);
    ASSERT_GT (child, 0);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_TRUE (displayAnswers (display)) << display;
}
