// The advisory lock that downloads hold on their temporary files: it excludes
// every other holder, in this process and in others, and goes with its process.
#include "TestSupport.h"
#include "modules/platform/FileLock.h"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace halvane::test;
using platform::ExclusiveFileLock;

// Covers both ways in: createNew makes a file that must not exist yet, while tryLock only locks a
// file that already exists. Neither succeeds while another holder has the lock.
TEST (FileLock, CreateNewTakesOnlyAFreeNameAndExcludesOtherHoldersUntilReleased)
{
    TempDir dir;
    const juce::File file (juce::String (dir / "f.part"));
    writeFile (dir / "taken.part", "someone's");

    // A name that is already taken is refused, and the existing content stays untouched. A missing
    // parent folder also gives no lock rather than being created.
    EXPECT_FALSE (ExclusiveFileLock::createNew (juce::File (juce::String (dir / "taken.part"))).isHeld());
    EXPECT_EQ (readFile (dir / "taken.part"), "someone's");
    EXPECT_FALSE (ExclusiveFileLock::createNew (juce::File (juce::String (dir / "missing/f.part"))).isHeld());

    auto writer = ExclusiveFileLock::createNew (file);
    ASSERT_TRUE (writer.isHeld());
    EXPECT_TRUE (file.existsAsFile());

    // A second holder in the same process is refused, as a second createNew is.
    EXPECT_FALSE (ExclusiveFileLock::tryLock (file).isHeld());
    EXPECT_FALSE (ExclusiveFileLock::createNew (file).isHeld());

    // Moving transfers the held lock. The moved-from object reports not held, yet the file stays
    // locked because the lock went with the move.
    auto moved = std::move (writer);
    EXPECT_FALSE (writer.isHeld());
    EXPECT_FALSE (ExclusiveFileLock::tryLock (file).isHeld());

    // Once released, the same process can take the file again with tryLock, since the file is
    // still there.
    moved.release();
    auto cleaner = ExclusiveFileLock::tryLock (file);
    EXPECT_TRUE (cleaner.isHeld());

    // tryLock never creates a file, so a missing name gives no lock.
    EXPECT_FALSE (ExclusiveFileLock::tryLock (juce::File (juce::String (dir / "gone.part"))).isHeld());
}

TEST (FileLock, ALockOfAnotherProcessHoldsUntilThatProcessIsKilled)
{
    TempDir dir;
    const auto path = dir / "f.part";
    writeFile (path, "partial");

    // The pipe makes the parent wait until the child reports its flock. Because the parent closes
    // its write end first, read returns 0 if the child dies before answering.
    int ready[2];
    ASSERT_EQ (::pipe (ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // Only async-signal-safe calls here.
        const int fd = ::open (path.c_str(), O_RDONLY);
        // LOCK_EX without LOCK_NB would block, but nothing else holds the file yet, so it returns
        // at once.
        const char ok = (fd >= 0 && ::flock (fd, LOCK_EX) == 0) ? 'y' : 'n';
        (void) ::write (ready[1], &ok, 1);
        // The child never exits by itself, so its lock lasts until the SIGKILL below.
        for (;;)
            ::pause();
    }

    ::close (ready[1]);
    char answer = 0;
    ASSERT_EQ (::read (ready[0], &answer, 1), 1);
    ::close (ready[0]);
    ASSERT_EQ (answer, 'y');

    EXPECT_FALSE (ExclusiveFileLock::tryLock (juce::File (juce::String (path))).isHeld());

    ::kill (child, SIGKILL);
    // waitpid reaps the child, so its descriptor is closed and the kernel has dropped the flock
    // before the retry.
    int status = 0;
    ::waitpid (child, &status, 0);

    EXPECT_TRUE (ExclusiveFileLock::tryLock (juce::File (juce::String (path))).isHeld());
}

TEST (FileLock, TheWriterAppendsAndDatesThroughItsOwnDescriptor)
{
    TempDir dir;
    const juce::File file (juce::String (dir / "f.part"));

    auto writer = ExclusiveFileLock::createNew (file);
    ASSERT_TRUE (writer.isHeld());
    EXPECT_TRUE (writer.write ("abc", 3));
    EXPECT_TRUE (writer.write ("", 0));
    EXPECT_TRUE (writer.write ("def", 3));
    // Parts written at their positions may come in any order.
    EXPECT_TRUE (writer.writeAt ("jk", 2, 9));
    // This fills the gap at offsets 6..8 left by the write at 9: "abcdef" + "ghi" + "jk" gives the
    // 11 bytes checked below.
    EXPECT_TRUE (writer.writeAt ("ghi", 3, 6));
    // A negative offset is refused.
    EXPECT_FALSE (writer.writeAt ("x", 1, -1));

    constexpr juce::int64 date = 1704067200123;   // milliseconds are kept
    ASSERT_TRUE (writer.setModificationTime (date));
    EXPECT_EQ (readFile (dir / "f.part"), "abcdefghijk");

    struct stat st {};
    ASSERT_EQ (::stat ((dir / "f.part").c_str(), &st), 0);
    // tv_nsec / 1000000 truncates to whole milliseconds, so the trailing 123 ms only matches if
    // the sub-second part was stored.
    EXPECT_EQ ((juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000, date);

    // Nothing goes through a lock that is not held.
    writer.release();
    // After release, every call returns false and writes nothing, as the unchanged content on the
    // last line confirms.
    EXPECT_FALSE (writer.write ("x", 1));
    EXPECT_FALSE (writer.writeAt ("x", 1, 0));
    EXPECT_FALSE (writer.setModificationTime (date));
    EXPECT_EQ (readFile (dir / "f.part"), "abcdefghijk");
}
