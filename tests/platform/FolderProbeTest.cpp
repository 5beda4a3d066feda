// Whether a folder may be written, found out without a trace: an unnamed file
// where the file system makes one, named entries made and removed again out
// of the listings' sight where it makes none. Each on a drive of the test's
// own (tmpfs, an ext4 image, a vfat image) in a mount namespace of a child's,
// and read-only too, which refuses even root. (That a walk never sees the
// named entries is shown with the library's checks, in the products' tests.)
#include "TestSupport.h"
#include "OwnMountNamespace.h"
#include "modules/platform/Platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace halvane::test;
namespace fs = std::filesystem;

namespace
{
    struct FileSystem
    {
        const char* name;
        bool makesUnnamedFiles;
    };

    /** Shown in the test's name and its output. */
    std::ostream& operator<< (std::ostream& out, const FileSystem& f)   { return out << f.name; }

    /** A folder's modification and change times, to the nanosecond. */
    std::pair<long long, long long> datesOf (const std::string& path)
    {
        struct stat st {};
        ::stat (path.c_str(), &st);
        return { st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec };
    }

    std::set<std::string> namesIn (const std::string& folder)
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator (folder))
            names.insert (e.path().filename().string());
        return names;
    }

    /** In a forked child with a mount namespace of its own: the file system
        mounted at mountPoint (an image of it in imageFolder where it needs
        one), then body, whose answer is the child's exit code. 77 when the
        drive cannot be had here, with the reason in whyFile. */
    int onDriveOfItsOwn (const FileSystem& fileSystem, const std::string& mountPoint, const std::string& imageFolder,
                         const std::string& whyFile, const std::function<int()>& body)
    {
        const std::string name (fileSystem.name);
        const auto image = imageFolder + "/" + name + ".img";
        const auto setup = name == "tmpfs" ? "mount -t tmpfs -o size=16m halvane-probe '" + mountPoint + "'"
                         : (name == "ext4" ? "mkfs.ext4 -q -F '" + image + "' 16M" : "mkfs.vfat -C '" + image + "' 16384")
                               + " && mount -t " + name + " -o loop '" + image + "' '" + mountPoint + "'";
        return inMountNamespaceOfItsOwn (setup, whyFile, body);
    }
}

class FolderProbe : public SandboxTest, public ::testing::WithParamInterface<FileSystem> {};

// A hundred checks of a library and of a folder in it: each says yes, none
// leaves an entry, and the folders keep their modification times to the
// nanosecond; where the file system makes unnamed files, their change
// times too (nothing was made in them). The same folders on a read-only
// mount: no.
TEST_P (FolderProbe, AWriteCheckLeavesTheFolderAsItWasAndARefusalIsNo)
{
    const auto& fileSystem = GetParam();
    if (! runningAsRoot())
        GTEST_SKIP() << "mounting a drive of the test's own takes root";

    const auto mountPoint = sandbox() + "/drive";
    const auto readOnly = sandbox() + "/read-only";
    const auto whyFile = sandbox() + "/why";
    fs::create_directories (mountPoint);
    fs::create_directories (readOnly);

    const int failures = onDriveOfItsOwn (fileSystem, mountPoint, sandbox(), whyFile, [&]
    {
        int failed = 0;
        const auto fail = [&failed] (const std::string& what) { std::fprintf (stderr, "failed: %s\n", what.c_str()); ++failed; };

        const auto library = mountPoint + "/Orbis library";
        const auto presets = library + "/Presets";
        fs::create_directories (presets);
        if (FILE* f = std::fopen ((presets + "/a.vrs").c_str(), "w"))
            std::fclose (f);
        const int unnamed = ::open (library.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if ((unnamed >= 0) != fileSystem.makesUnnamedFiles)
            fail (std::string ("unnamed files made: ") + (unnamed >= 0 ? "yes" : std::strerror (errno)));
        if (unnamed >= 0)
            ::close (unnamed);

        for (const auto& folder : { library, presets })
        {
            const timespec t { 1300000000, folder == library ? 123456000 : 987654000 };   // (vfat keeps no nanoseconds)
            const timespec times[2] { t, t };
            ::utimensat (AT_FDCWD, folder.c_str(), times, 0);
        }
        const auto libraryDates = datesOf (library), presetsDates = datesOf (presets);
        const auto libraryNames = namesIn (library), presetsNames = namesIn (presets);

        for (int i = 0; i < 100; ++i)
            for (const auto& folder : { library, presets })
                if (! platform::probeFolderWritable (juce::File (folder)))
                    fail ("check " + std::to_string (i) + " of " + folder);

        if (namesIn (library) != libraryNames || namesIn (presets) != presetsNames)
            fail ("entries left");
        for (const auto& [folder, dates] : { std::make_pair (library, libraryDates), std::make_pair (presets, presetsDates) })
        {
            const auto now = datesOf (folder);
            if (now.first != dates.first)
                fail (folder + ": modification time " + std::to_string (dates.first) + " became " + std::to_string (now.first));
            if (fileSystem.makesUnnamedFiles && now.second != dates.second)
                fail (folder + ": change time " + std::to_string (dates.second) + " became " + std::to_string (now.second));
        }

        // The same drive bound read-only: not even root may write there.
        if (::mount (mountPoint.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) != 0
            || ::mount (nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            fail (std::string ("read-only bind: ") + std::strerror (errno));
        else if (platform::probeFolderWritable (juce::File (readOnly + "/Orbis library"))
                 || platform::probeFolderWritable (juce::File (readOnly + "/Orbis library/Presets")))
            fail ("a read-only folder passed");

        // What is no folder.
        if (platform::probeFolderWritable (juce::File (presets + "/a.vrs")) || platform::probeFolderWritable (juce::File (library + "/missing")))
            fail ("a file or a missing folder passed");
        return failed;
    });

    if (failures == 77)
        GTEST_SKIP() << juce::File (whyFile).loadFileAsString();
    EXPECT_EQ (failures, 0) << "on " << fileSystem.name;
}

INSTANTIATE_TEST_SUITE_P (Drives, FolderProbe,
                          ::testing::Values (FileSystem { "tmpfs", true }, FileSystem { "ext4", true }, FileSystem { "vfat", false }),
                          [] (const auto& info) { return std::string (info.param.name); });
