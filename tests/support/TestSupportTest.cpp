// The helpers that every other test relies on must really isolate and really drop rights.
#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace halvane::test;

class SandboxFixture : public SandboxTest {};

TEST_F (SandboxFixture, EveryFolderVariableLivesUnderTheSandbox)
{
    for (auto& name : sandboxVariables())
    {
        const char* v = std::getenv (name.c_str());
        if (name == "HALVANE_DRIVES" || name == "HALVANE_WINDOWS_VERSION")
        {
            EXPECT_EQ (v, nullptr) << name;
            continue;
        }
        ASSERT_NE (v, nullptr) << name;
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
        if (::geteuid() == 0) return 2;
        return ::access (locked.c_str(), W_OK) == 0 ? 1 : 0;
    });
    if (runningAsRoot())
        EXPECT_EQ (code, 0);
    else
        EXPECT_NE (code, 2);
}

TEST (RunAsUnprivileged, ReportsTheBodysExitCode)
{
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
    EXPECT_TRUE (std::filesystem::exists (std::string (src) + "/CMakeLists.txt")) << src;
    EXPECT_TRUE (std::filesystem::exists (std::string (bin) + "/CMakeCache.txt")) << bin;
}
