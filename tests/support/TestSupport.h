#pragma once

#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <memory>
#include <optional>
#include <vector>

namespace halvane::test
{
    /** A fresh temporary folder that is removed again when the object goes away. */
    class TempDir
    {
    public:
        TempDir();
        /** A fresh folder below parent whose name starts with prefix: a place
            of this test's own in a folder that other test runs, of this or
            another checkout, may use at the same time (/dev/shm). */
        TempDir (const std::string& parent, const std::string& prefix);
        ~TempDir();
        TempDir (const TempDir&) = delete;
        TempDir& operator= (const TempDir&) = delete;

        const std::string& path() const { return root; }
        /** root + "/" + relative */
        std::string operator/ (const std::string& relative) const { return root + "/" + relative; }

    private:
        std::string root;
    };

    /** Gives each test a fresh temporary HOME and points every folder variable
        of the program (data, public documents, program data, temp, plug-in
        folders, runtime folder) below it. The previous environment comes back
        after the test. */
    class SandboxTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        /** The sandbox root; HOME is sandbox() + "/home". */
        const std::string& sandbox() const { return dir->path(); }
        std::string home() const { return sandbox() + "/home"; }

        /** Makes sandbox() + "/drive" and lists it as the only drive
            (HALVANE_DRIVES), so that the program's libraries go there. */
        std::string makeDrive() const;

    private:
        std::unique_ptr<TempDir> dir;
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    };

    /** Names of the environment variables that SandboxTest sets. */
    const std::vector<std::string>& sandboxVariables();

    /** True when this process runs as root (CI does). */
    bool runningAsRoot();

    /** Runs body in a forked child that has dropped to an unprivileged uid/gid
        (nobody) when we are root, so that permission checks mean something.
        Returns the child's exit code (body's return value), or 128 + signal.
        Paths the child must reach need to be accessible to "others". */
    int runAsUnprivileged (const std::function<int()>& body);

    /** As runAsUnprivileged, without a fork, for a test whose process runs
        other threads (a forked copy of such a process must run nothing that
        allocates): body runs on a thread of its own whose credentials alone
        drop to nobody, the rest of the process stays as it is. body may only
        look at files by absolute path and must share nothing with other
        threads. */
    int runOnUnprivilegedThread (const std::function<int()>& body);

    /** Why the user that runAsUnprivileged drops to cannot reach path: the
        first folder on the way it may not enter, or the file itself when it
        may not read it (or, with run, execute it). "" when it can, and always
        when we are not root (the child then stays this user). */
    std::string whyUnprivilegedCannotReach (const std::string& path, bool run = false);

    /** A copy of a program, in a fresh folder below folder that every user may
        enter, for a child of runAsUnprivileged to start: the build folder may
        be out of that user's reach (a checkout in root's own home, mode 0700).
        Empty when the copy could not be made. */
    std::string copyForUnprivileged (const std::string& program, const std::string& folder);

    /** True when this process may make a user and mount namespace of its
        own ("unshare -rm"), where a test can mount and unmount a drive. */
    bool mountNamespacesAvailable();

    /** What the test main sets DISPLAY to until a test asks for a display: a
        name no X server answers to. Left unset, JUCE would fall back to ":0.0",
        which may be another test's private Xvfb that goes away mid-test. */
    inline constexpr const char* noDisplay = ":65535";

    /** Makes a display available to GUI tests: the one HALVANE_TEST_DISPLAY
        names (the test main replaces any other DISPLAY by noDisplay), or a
        private Xvfb started for the rest of the process, 1280 x 1024 unless
        HALVANE_TEST_SCREEN_SIZE says otherwise ("2560x1600"). Returns false
        when no display can be had. */
    bool ensureDisplay();

    /** Polls condition (on the calling thread) until it is true or timeoutMs has passed. */
    bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 20000);

    /** Reads a whole file; empty when missing. */
    std::string readFile (const std::string& path);
    /** Writes a whole file, creating the parent folders. */
    void writeFile (const std::string& path, const std::string& content);
}
