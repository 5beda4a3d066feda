// Known folders: overrides, XDG fallbacks, and the private temporary and runtime folders.
#include "TestSupport.h"
#include "modules/platform/Platform.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace halvane::test;

namespace
{
    std::string path (const juce::File& f) { return f.getFullPathName().toStdString(); }

    // Uses lstat, so a link reports its own mode rather than its target's; a link standing where a
    // folder should be shows up.
    mode_t modeOf (const std::string& p)
    {
        struct stat st {};
        EXPECT_EQ (::lstat (p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
}

class Folders : public SandboxTest {};

TEST_F (Folders, EachFolderFollowsItsVariable)
{
    // Each getter must return its variable's value verbatim, as the sandbox set it.
    const std::pair<juce::File (*)(), const char*> table[] = {
        { platform::roamingAppDataFolder, "HALVANE_APPDATA" },
        { platform::publicDocumentsFolder, "HALVANE_PUBLIC_DOCUMENTS" },
        { platform::commonAppDataFolder, "HALVANE_PROGRAM_DATA" },
        { platform::vst2Folder, "HALVANE_VST2_DIR" },
        { platform::vst3Folder, "HALVANE_VST3_DIR" },
        { platform::clapFolder, "HALVANE_CLAP_DIR" },
        { platform::aaxFolder, "HALVANE_AAX_DIR" },
        { platform::programFilesFolder, "HALVANE_PROGRAM_FILES" },
        { platform::homeFolder, "HOME" },
    };
    for (auto& [fn, variable] : table)
        EXPECT_EQ (path (fn()), std::getenv (variable)) << variable;

    // dataFolder is placed beneath the roaming app data folder.
    EXPECT_EQ (path (platform::dataFolder()), std::string (std::getenv ("HALVANE_APPDATA")) + "/Tamsor/halvane");
}

TEST_F (Folders, DefaultsAreXdgPlacesUnderHome)
{
    // Every override is removed, so only home and the XDG variables decide.
    for (auto* v : { "HALVANE_APPDATA", "HALVANE_PUBLIC_DOCUMENTS", "HALVANE_PROGRAM_DATA", "HALVANE_VST2_DIR",
                     "HALVANE_VST3_DIR", "HALVANE_CLAP_DIR", "HALVANE_AAX_DIR", "HALVANE_PROGRAM_FILES" })
        ::unsetenv (v);
    ::setenv ("XDG_CONFIG_HOME", "", 1); // empty counts as unset
    ::unsetenv ("XDG_DATA_HOME");

    const auto h = home();
    EXPECT_EQ (path (platform::roamingAppDataFolder()), h + "/.config");
    EXPECT_EQ (path (platform::publicDocumentsFolder()), h + "/.local/share");
    EXPECT_EQ (path (platform::commonAppDataFolder()), h + "/.local/share/tamsor-common");
    EXPECT_EQ (path (platform::vst2Folder()), h + "/.vst");
    EXPECT_EQ (path (platform::vst3Folder()), h + "/.vst3");
    EXPECT_EQ (path (platform::clapFolder()), h + "/.clap");
    EXPECT_EQ (path (platform::aaxFolder()), h + "/.aax");
    EXPECT_EQ (path (platform::programFilesFolder()), h + "/.local/lib/tamsor");

    ::setenv ("XDG_CONFIG_HOME", (sandbox() + "/cfg").c_str(), 1);
    ::setenv ("XDG_DATA_HOME", (sandbox() + "/data").c_str(), 1);
    // Set XDG variables win over the home defaults, and commonAppDataFolder follows XDG_DATA_HOME
    // as well.
    EXPECT_EQ (path (platform::roamingAppDataFolder()), sandbox() + "/cfg");
    EXPECT_EQ (path (platform::publicDocumentsFolder()), sandbox() + "/data");
    EXPECT_EQ (path (platform::commonAppDataFolder()), sandbox() + "/data/tamsor-common");
}

TEST_F (Folders, TempFolderIsPrivateAndOurs)
{
    // The effective uid in the name keeps users who share one tmp folder apart.
    const auto expected = sandbox() + "/tmp/halvane-" + std::to_string (::geteuid());
    EXPECT_EQ (path (platform::tempFolder()), expected);
    EXPECT_EQ (modeOf (expected), 0700u);

    // A loosened folder is tightened again.
    ::chmod (expected.c_str(), 0777);
    // Calling it again puts the mode back to 0700.
    EXPECT_EQ (path (platform::tempFolder()), expected);
    EXPECT_EQ (modeOf (expected), 0700u);
}

TEST_F (Folders, TempFolderNameTakenByALinkIsNotUsed)
{
    const auto name = sandbox() + "/tmp/halvane-" + std::to_string (::geteuid());
    const auto elsewhere = sandbox() + "/elsewhere";
    ::mkdir (elsewhere.c_str(), 0700);
    ASSERT_EQ (::symlink (elsewhere.c_str(), name.c_str()), 0);

    const auto temp = path (platform::tempFolder());
    EXPECT_NE (temp, name);
    // With the usual name taken by a link, the folder used is a new one whose name starts with
    // that name plus "-". The link is not followed.
    EXPECT_EQ (temp.rfind (name + "-", 0), 0u) << temp;
    EXPECT_EQ (modeOf (temp), 0700u);
    EXPECT_EQ (path (platform::tempFolder()), temp); // stable for the run
}

TEST_F (Folders, RuntimeFolderUsesXdgRuntimeDirElseTheUsersCache)
{
    const auto expected = sandbox() + "/run/tamsor";
    EXPECT_EQ (path (platform::runtimeFolder()), expected);
    EXPECT_EQ (modeOf (expected), 0700u);

    // Passing size minus 1 keeps the zeroed last byte as the terminator, even if the name is
    // truncated.
    char host[256] = {};
    ASSERT_EQ (::gethostname (host, sizeof (host) - 1), 0);
    ::unsetenv ("XDG_RUNTIME_DIR");
    ::unsetenv ("XDG_CACHE_HOME");
    // The host name in the fallback keeps the runtime folders of hosts that share one home apart.
    const auto fallback = home() + "/.cache/tamsor/runtime-" + host;
    EXPECT_EQ (path (platform::runtimeFolder()), fallback);
    EXPECT_EQ (modeOf (fallback), 0700u);

    ::setenv ("XDG_CACHE_HOME", (sandbox() + "/cache").c_str(), 1);
    // XDG_CACHE_HOME takes the place of home/.cache.
    EXPECT_EQ (path (platform::runtimeFolder()), sandbox() + "/cache/tamsor/runtime-" + host);
}

TEST_F (Folders, ProcessesOfOneUserMeetInOneRuntimeFolderWhenTmpIsTaken)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "needs a second user";

    // Another user (root here) made the old fallback's name first.
    const uid_t nobody = 65534;
    const std::string taken = "/tmp/tamsor-" + std::to_string (nobody);
    // made records whether this test created the folder, so only that folder is removed
    // afterwards.
    const bool made = ::mkdir (taken.c_str(), 0755) == 0;
    struct stat st {};
    ASSERT_EQ (::lstat (taken.c_str(), &st), 0);
    // If that user owns the name, it is not taken by another user, and the case under test does
    // not arise.
    if (st.st_uid == nobody)
        GTEST_SKIP() << taken << " is that user's own";

    const auto userHome = sandbox() + "/nobody";
    ASSERT_EQ (::mkdir (userHome.c_str(), 0700), 0);
    // Ownership goes to that user so its processes can write answers and create folders in its
    // home.
    ASSERT_EQ (::chown (userHome.c_str(), nobody, nobody), 0);
    ::setenv ("HOME", userHome.c_str(), 1);
    ::unsetenv ("XDG_RUNTIME_DIR");
    ::unsetenv ("XDG_CACHE_HOME");

    // Two processes of that user, one after the other, as two instances
    // of the program or the program and a plug-in would be.
    std::string answers[2];
    // Two separate processes run one after the other. Each writes its answer to a file, because
    // the child returns only an exit code.
    for (int i = 0; i < 2; ++i)
    {
        const auto answer = userHome + "/answer" + std::to_string (i);
        EXPECT_EQ (runAsUnprivileged ([&] {
            writeFile (answer, path (platform::runtimeFolder()));
            return 0;
        }), 0);
        answers[i] = readFile (answer);
    }

    if (made)
        ::rmdir (taken.c_str());

    EXPECT_FALSE (answers[0].empty());
    EXPECT_EQ (answers[0], answers[1]);
    // The answer lies in the user's cache under its home, not under /tmp.
    EXPECT_EQ (answers[0].rfind (userHome + "/.cache/tamsor/runtime-", 0), 0u) << answers[0];
    ASSERT_EQ (::lstat (answers[0].c_str(), &st), 0);
    // The folder is owned by that user with mode 0700, so it was made by the first process and
    // reused by the second.
    EXPECT_EQ (st.st_uid, nobody);
    EXPECT_EQ (st.st_mode & 07777, 0700u);
}

TEST_F (Folders, DesktopIsCreatedUnderHome)
{
    // The folder must exist afterwards, since isDirectory is checked even if it was missing
    // before.
    const auto desktop = platform::desktopFolder();
    EXPECT_EQ (path (desktop), home() + "/Desktop");
    EXPECT_TRUE (desktop.isDirectory());
}
