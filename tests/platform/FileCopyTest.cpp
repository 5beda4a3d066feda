// The copy that moves across drives fall back to: it keeps what a move keeps
// (each file's and folder's modification time and permission bits), follows
// links as the copies before it did, and hears a stop between files and
// between the blocks of a big file, leaving no partial file behind.
#include "TestSupport.h"
#include "FileLimits.h"
#include "Child.h"
#include "OwnMountNamespace.h"
#include "modules/platform/Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

using namespace halvane::test;
namespace fs = std::filesystem;

namespace
{
    struct Entry
    {
        std::string content;      // files only
        mode_t mode = 0;
        timespec modified {};
        bool folder = false;
    };

    /** Every file and folder below root, by relative path (links followed). */
    std::map<std::string, Entry> treeOf (const std::string& root)
    {
        std::map<std::string, Entry> tree;
        for (auto it = fs::recursive_directory_iterator (root, fs::directory_options::follow_directory_symlink);
             it != fs::recursive_directory_iterator(); ++it)
        {
            struct stat st {};
            ::stat (it->path().c_str(), &st);
            Entry e;
            e.mode = st.st_mode & 07777;
            e.modified = st.st_mtim;
            e.folder = S_ISDIR (st.st_mode);
            if (! e.folder)
                e.content = juce::File (it->path().string()).loadFileAsString().toStdString();
            tree[it->path().lexically_relative (root).string()] = e;
        }
        return tree;
    }

    void expectSameTree (const std::map<std::string, Entry>& expected, const std::string& root)
    {
        const auto actual = treeOf (root);
        ASSERT_EQ (actual.size(), expected.size());
        for (const auto& [path, e] : expected)
        {
            SCOPED_TRACE (path);
            const auto found = actual.find (path);
            ASSERT_NE (found, actual.end());
            EXPECT_EQ (found->second.folder, e.folder);
            EXPECT_EQ (found->second.content, e.content);
            EXPECT_EQ (found->second.mode, e.mode);
            EXPECT_EQ (found->second.modified.tv_sec, e.modified.tv_sec);
            EXPECT_EQ (found->second.modified.tv_nsec, e.modified.tv_nsec);
        }
    }

    void write (const std::string& path, const std::string& content, mode_t mode, time_t seconds, long nanoseconds)
    {
        fs::create_directories (fs::path (path).parent_path());
        ASSERT_TRUE (juce::File (path).replaceWithText (content));
        ASSERT_EQ (::chmod (path.c_str(), mode), 0);
        const timespec times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
        ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), times, 0), 0);
    }

    void dateFolder (const std::string& path, mode_t mode, time_t seconds)
    {
        ASSERT_EQ (::chmod (path.c_str(), mode), 0);
        const timespec times[2] = { { seconds, 5 }, { seconds, 5 } };
        ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), times, 0), 0);
    }

    /** Another file system than the sandbox's, where there is one to write to. */
    std::optional<std::string> otherFileSystem()
    {
        struct stat shm {}, tmp {};
        if (::stat ("/dev/shm", &shm) != 0 || ::access ("/dev/shm", W_OK) != 0 || ::stat (fs::temp_directory_path().c_str(), &tmp) != 0
            || shm.st_dev == tmp.st_dev)
            return std::nullopt;
        return std::string ("/dev/shm");
    }

    class FileCopyTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The other side lies on another file system where there is one
            // (the copy in the kernel then cannot be used), else beside.
            if (const auto other = otherFileSystem())
            {
                char pattern[] = "/dev/shm/halvane-copy-XXXXXX";
                ASSERT_NE (::mkdtemp (pattern), nullptr);
                elsewhere = pattern;
            }
            else
            {
                elsewhere = here / "elsewhere";
                fs::create_directories (elsewhere);
            }
        }

        void TearDown() override
        {
            std::error_code ignored;
            fs::permissions (elsewhere, fs::perms::owner_all, fs::perm_options::add, ignored);
            for (auto& e : fs::recursive_directory_iterator (elsewhere, ignored))
                if (e.is_directory (ignored) && ! e.is_symlink (ignored))
                    fs::permissions (e.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            fs::remove_all (elsewhere, ignored);
        }

        bool acrossFileSystems() const   { return elsewhere.rfind ("/dev/shm/", 0) == 0; }

        TempDir here;
        std::string elsewhere;
    };
}

TEST_F (FileCopyTest, AFolderCopiedKeepsEveryDateAndModeAndFollowsItsLinks)
{
    const std::string source = here / "library";
    write (source + "/top.txt", "top", 0644, 1600000000, 123456789);
    write (source + "/Samples/set1/a.wav", std::string (300000, 'a'), 0640, 1500000000, 1);
    write (source + "/Samples/set1/b.wav", "b", 0600, 1400000000, 999999999);
    write (source + "/Tools/run.sh", "#!/bin/sh\n", 0755, 1300000000, 42);
    write (source + "/Read only/kept.txt", "kept", 0444, 1200000000, 7);
    write (here / "outside/linked.txt", "through a link", 0604, 1100000000, 3);
    write (here / "outside/folder/inner.txt", "inner", 0644, 1000000000, 11);
    fs::create_symlink (here / "outside/linked.txt", source + "/link to file");
    fs::create_symlink (here / "outside/folder", source + "/link to folder");
    dateFolder (source + "/Samples/set1", 0750, 1234567890);
    dateFolder (source + "/Read only", 0555, 1234567000);
    const auto before = treeOf (source);

    const std::string copy = elsewhere + "/library";
    std::vector<juce::File> made;
    platform::CopyControl control;
    control.made = [&] (const juce::File& f) { made.push_back (f); };
    const auto result = platform::copyKeepingDates (juce::File (source), juce::File (copy), control);

    ASSERT_TRUE (result.ok()) << result.error;
    EXPECT_EQ (result.files, 7);
    expectSameTree (before, copy);
    EXPECT_FALSE (fs::is_symlink (copy + "/link to file")) << "a link arrives as what it leads to";
    EXPECT_FALSE (fs::is_symlink (copy + "/link to folder"));
    expectSameTree (before, source);   // the source is only read

    // What the copy made, named as it was made: all of it goes again.
    EXPECT_EQ (made.size(), before.size() + 1);
    EXPECT_EQ (made.front(), juce::File (copy));
    ASSERT_EQ (::chmod ((copy + "/Read only").c_str(), 0755), 0);   // a folder the user cannot write to keeps its files
    EXPECT_TRUE (platform::removeMade (made));
    EXPECT_FALSE (fs::exists (copy));
}

// A failed copy says what kept it, on which side, and the path that
// concerns (a link itself, the file or folder that may not be read, the
// folder that may not be written to), so that a message can say what to do.
// (A full drive: ContentMovesTest.AMoveOntoADriveTooSmallNamesTheDriveAndTheFigures.)
TEST_F (FileCopyTest, WhatStandsAtTheTargetAndWhatCannotBeCopied)
{
    using Problem = platform::CopyResult::Problem;
    using Side = platform::CopyResult::Side;
    const std::string source = here / "source";
    write (source + "/file.txt", "new", 0644, 1600000000, 0);
    write (here / "protected.txt", "must stay", 0644, 1600000000, 0);
    write (here / "unreadable/file.txt", "kept from us", 0000, 1600000000, 0);
    write (here / "unlisted/file.txt", "in a folder we may not list", 0644, 1600000000, 0);
    fs::create_directories (elsewhere + "/locked");

    struct Case
    {
        const char* what;
        std::function<void (const std::string& target)> prepare;
        std::string from;               // relative to the sandbox
        bool ok;
        const char* error;              // a part of the error
        Problem problem;
        Side side;
        std::string path;               // the path the problem concerns; "target": the target itself
        std::string target;             // where the copy goes, when not a case folder of its own
    };
    const std::string sandbox = here.path();
    const Case cases[] = {
        { "a file at the target is replaced", [] (const std::string& t) { juce::File (t).replaceWithText ("old"); }, "source/file.txt",
          true, "", Problem::none, Side::source, "", "" },
        { "a link at the target is replaced, not written through",
          [&] (const std::string& t) { fs::create_symlink (sandbox + "/protected.txt", t); }, "source/file.txt", true, "",
          Problem::none, Side::source, "", "" },
        { "a folder where the file goes", [] (const std::string& t) { fs::create_directories (t + "/inside"); },
          "source/file.txt", false, "a folder of that name is in the way", Problem::other, Side::destination, "target", "" },
        { "a link that leads nowhere", [&] (const std::string&) { fs::create_symlink (sandbox + "/gone", sandbox + "/dangling"); },
          "dangling", false, "a symbolic link that leads nowhere", Problem::danglingLink, Side::source, sandbox + "/dangling", "" },
        { "a link that leads round to itself", [&] (const std::string&) { fs::create_symlink (sandbox + "/circle", sandbox + "/circle"); },
          "circle", false, "a symbolic link that leads nowhere", Problem::danglingLink, Side::source, sandbox + "/circle", "" },
        { "a link that leads back up", [&] (const std::string&) { fs::create_symlink (sandbox + "/source", sandbox + "/source/loop"); },
          "source", false, "a symbolic link that leads back to a folder it lies in", Problem::linkLoop, Side::source,
          sandbox + "/source/loop", "" },
        { "a file that may not be read", [] (const std::string&) {}, "unreadable", false, "Permission denied",
          Problem::noPermission, Side::source, sandbox + "/unreadable/file.txt", "" },
        { "a folder that may not be listed", [&] (const std::string&) { ::chmod ((sandbox + "/unlisted").c_str(), 0300); },
          "unlisted", false, "Permission denied", Problem::noPermission, Side::source, sandbox + "/unlisted", "" },
        { "a folder that may not be written to", [&] (const std::string&) { ::chmod ((elsewhere + "/locked").c_str(), 0555); },
          "source", false, "Permission denied", Problem::noPermission, Side::destination, elsewhere + "/locked",
          elsewhere + "/locked/source" },
    };

    {
        // Even as root, this thread obeys the permissions.
        const ScopedPermissionChecks checks;
        int n = 0;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const std::string target = c.target.empty() ? elsewhere + "/case" + std::to_string (n++) : c.target;
            c.prepare (target);
            const auto result = platform::copyKeepingDates (juce::File (sandbox + "/" + c.from), juce::File (target));
            EXPECT_EQ (result.ok(), c.ok) << result.error;
            EXPECT_TRUE (result.error.contains (c.error)) << result.error;
            EXPECT_EQ (result.problem, c.problem) << result.error;
            if (! c.ok)
            {
                EXPECT_EQ (result.side, c.side) << result.error;
                EXPECT_EQ (result.path.getFullPathName().toStdString(), c.path == "target" ? target : c.path);
            }
            if (c.ok)
            {
                EXPECT_FALSE (fs::is_symlink (target));
                EXPECT_EQ (juce::File (target).loadFileAsString(), "new");
            }
        }
    }
    EXPECT_EQ (juce::File (here / "protected.txt").loadFileAsString(), "must stay");
    ::chmod ((sandbox + "/unlisted").c_str(), 0755);
}

TEST_F (FileCopyTest, StopsBetweenFilesAndBetweenTheBlocksOfABigFileLeavingNoPartialFile)
{
    const std::string source = here / "library";
    for (int i = 0; i < 40; ++i)
        write (source + "/Presets/p" + std::to_string (i) + ".vrs", "preset " + std::to_string (i), 0644, 1600000000 + i, 0);

    {
        SCOPED_TRACE ("between files");
        int copied = 0, askedAfterTheStop = 0;
        bool stop = false;
        platform::CopyControl control;
        control.fileCopied = [&] (const juce::File&) { stop = ++copied == 10; };
        control.shouldStop = [&] { askedAfterTheStop += stop ? 1 : 0; return stop; };
        std::vector<juce::File> made;
        control.made = [&] (const juce::File& f) { made.push_back (f); };

        const auto result = platform::copyKeepingDates (juce::File (source), juce::File (elsewhere + "/files"), control);
        EXPECT_TRUE (result.stopped());
        EXPECT_EQ (result.files, 10);
        EXPECT_EQ (askedAfterTheStop, 1) << "the next file is not begun";
        size_t filesThere = 0;
        for (auto& e : fs::recursive_directory_iterator (elsewhere + "/files"))
            filesThere += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ (filesThere, 10u);
        EXPECT_TRUE (platform::removeMade (made));
        EXPECT_FALSE (fs::exists (elsewhere + "/files"));
    }
    {
        SCOPED_TRACE ("in a big file, whether moved or copied");
        const std::string big = here / "big.bin";
        {
            const int fd = ::open (big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE (fd, 0);
            std::string block (1 << 20, 'x');
            for (int i = 0; i < 40; ++i)
                ASSERT_EQ (::write (fd, block.data(), block.size()), (ssize_t) block.size());
            ::close (fd);
        }
        for (const bool move : { false, true })
        {
            if (move && ! acrossFileSystems())
                continue;   // a rename: nothing to stop
            const std::string target = elsewhere + (move ? "/moved.bin" : "/copied.bin");
            int asked = 0;
            juce::int64 sizeAtTheStop = -1;
            platform::CopyControl control;
            control.shouldStop = [&]
            {
                // Asked before the file, then before each block: stopped before the third.
                if (++asked < 4)
                    return false;
                sizeAtTheStop = juce::File (target).getSize();
                return true;
            };
            const auto result = move ? platform::moveKeepingDates (juce::File (big), juce::File (target), control)
                                     : platform::copyKeepingDates (juce::File (big), juce::File (target), control);
            EXPECT_TRUE (result.stopped()) << result.error;
            EXPECT_EQ (sizeAtTheStop, 2 * platform::copyBlockSize) << "two blocks in, no more";
            EXPECT_FALSE (fs::exists (target)) << "no partial file is left";
            EXPECT_EQ (fs::file_size (big), 40u << 20) << "the source stays whole";
        }
    }
}

TEST_F (FileCopyTest, AMoveAcrossFileSystemsKeepsEveryDateAndRemovesTheSourceOnlyOnceTheCopyIsWhole)
{
    const std::string source = here / "user";
    write (source + "/favorites.csv", "a,b", 0640, 1500000000, 250);
    write (source + "/Presets/mine.vrs", "mine", 0600, 1400000000, 500);
    const auto before = treeOf (source);

    const auto moved = platform::moveKeepingDates (juce::File (source), juce::File (elsewhere + "/user"));
    ASSERT_TRUE (moved.ok()) << moved.error;
    EXPECT_FALSE (fs::exists (source));
    expectSameTree (before, elsewhere + "/user");

    // One that cannot be copied whole leaves the source as it was and
    // nothing at the target.
    if (! acrossFileSystems())
        GTEST_SKIP() << "no second file system here (/dev/shm): the folder was renamed";
    write (source + "/kept.txt", "kept", 0644, 1300000000, 0);
    fs::create_symlink (here / "gone", source + "/dangling");
    const auto refused = platform::moveKeepingDates (juce::File (source), juce::File (elsewhere + "/second"));
    EXPECT_FALSE (refused.ok());
    EXPECT_TRUE (fs::exists (source + "/kept.txt"));
    EXPECT_FALSE (fs::exists (elsewhere + "/second"));
}

// The old folder of a move goes entry by entry, and only what stands at the
// same place at the new one: whatever came into it that the move did not
// take (a file saved into the old library meanwhile) stays, with every
// folder above it, and a link there goes itself, never followed. A stop
// ends it at the next entry.
TEST_F (FileCopyTest, AnOldFolderLosesOnlyWhatStandsAtTheNewPlace)
{
    const std::string old = here / "old", moved = elsewhere + "/new", outside = here / "outside";
    for (const auto* path : { "/a.wav", "/Samples/b.wav", "/Samples/Deep/c.wav", "/Presets/p.vrs" })
    {
        write (old + path, "old", 0644, 1400000000, 0);
        write (moved + path, "new", 0644, 1400000000, 0);
    }
    write (old + "/Presets/saved meanwhile.vrs", "mine", 0644, 1400000000, 0);   // not at the new place
    write (old + "/Skins/skin.png", "skin", 0644, 1400000000, 0);                // its folder is a file there
    write (moved + "/Skins", "a file", 0644, 1400000000, 0);
    write (outside + "/kept.wav", "outside", 0644, 1400000000, 0);
    fs::create_symlink (outside, old + "/Linked");                            // a link, with a folder at the new place
    fs::create_directories (moved + "/Linked");

    std::vector<std::string> kept;
    int removed = 0;
    platform::RemoveControl control;
    control.fileRemoved = [&removed] { ++removed; };
    control.kept = [&kept] (const juce::File& f, const juce::String&) { kept.push_back (f.getFullPathName().toStdString()); };
    const auto result = platform::removeWhereCounterpart (juce::File (old), juce::File (moved), control);

    EXPECT_EQ (result.outcome, platform::RemoveResult::Outcome::kept) << result.error;
    EXPECT_EQ (removed, 5);
    std::sort (kept.begin(), kept.end());
    EXPECT_EQ (kept, (std::vector<std::string> { old + "/Presets/saved meanwhile.vrs", old + "/Skins" }));
    EXPECT_EQ (juce::File (old + "/Presets/saved meanwhile.vrs").loadFileAsString(), "mine");
    EXPECT_EQ (juce::File (old + "/Skins/skin.png").loadFileAsString(), "skin");
    for (const auto* gone : { "/a.wav", "/Samples", "/Presets/p.vrs", "/Linked" })
        EXPECT_FALSE (fs::exists (fs::symlink_status (old + gone))) << gone;
    EXPECT_EQ (juce::File (outside + "/kept.wav").loadFileAsString(), "outside") << "a link is never followed";
    EXPECT_TRUE (fs::exists (moved + "/Samples/Deep/c.wav")) << "the new place is only looked at";

    // Nothing left but what has its counterpart: the folder goes too; a
    // stop asked at once removes nothing.
    fs::remove_all (old + "/Skins");
    fs::remove (old + "/Presets/saved meanwhile.vrs");
    write (old + "/Presets/p2.vrs", "old", 0644, 1400000000, 0);
    write (moved + "/Presets/p2.vrs", "new", 0644, 1400000000, 0);
    control.shouldStop = [] { return true; };
    EXPECT_TRUE (platform::removeWhereCounterpart (juce::File (old), juce::File (moved), control).stopped());
    EXPECT_TRUE (fs::exists (old + "/Presets/p2.vrs"));
    control.shouldStop = {};
    EXPECT_TRUE (platform::removeWhereCounterpart (juce::File (old), juce::File (moved), control).removed());
    EXPECT_FALSE (fs::exists (old));
    EXPECT_TRUE (platform::removeWhereCounterpart (juce::File (old), juce::File (moved)).removed()) << "nothing there";
}

// Asked to take only what is still as it was copied, the removal keeps a
// file whose size or date is not its copy's (changed at the old place since,
// or its copy since), and a link whose file changed; a copy whose drive keeps
// coarser times (no nanoseconds: whole seconds, or vfat's two) is the same
// file within that grain after the original, never before it.
TEST_F (FileCopyTest, AnOldFolderKeepsWhatChangedAfterTheCopy)
{
    const std::string old = here / "old", moved = elsewhere + "/new", outside = here / "outside";
    const struct
    {
        const char* name;
        const char* content;   // at the old place; the copy holds "copied"
        timespec modified;     // at the old place
        timespec copied;
        bool link;             // the old place holds a link to a file outside with that content and time
        bool removed;
    } cases[] {
        { "same.fxp", "copied", { 1400000000, 123456789 }, { 1400000000, 123456789 }, false, true },
        { "another size.fxp", "copied, then edited", { 1400000000, 123456789 }, { 1400000000, 123456789 }, false, false },
        { "same size newer.fxp", "COPIED", { 1700000000, 5 }, { 1400000000, 123456789 }, false, false },
        { "same size older.fxp", "COPIED", { 1399999999, 123456789 }, { 1400000000, 123456789 }, false, false },
        { "a nanosecond later.fxp", "copied", { 1400000000, 123456790 }, { 1400000000, 123456789 }, false, false },
        { "whole seconds, within.fxp", "copied", { 1400000001, 999999999 }, { 1400000000, 0 }, false, true },
        { "whole seconds, beyond.fxp", "copied", { 1400000002, 0 }, { 1400000000, 0 }, false, false },
        { "whole seconds, before.fxp", "copied", { 1399999999, 999999999 }, { 1400000000, 0 }, false, false },
        { "hundredths, within.fxp", "copied", { 1400000000, 129999999 }, { 1400000000, 120000000 }, false, true },
        { "hundredths, beyond.fxp", "copied", { 1400000000, 130000000 }, { 1400000000, 120000000 }, false, false },
        { "link, same.fxp", "copied", { 1400000000, 7 }, { 1400000000, 7 }, true, true },
        { "link, changed.fxp", "edited", { 1500000000, 7 }, { 1400000000, 7 }, true, false },
    };
    for (const auto& c : cases)
    {
        const auto at = old + "/Presets/Bulk/" + c.name;
        if (c.link)
        {
            write (outside + "/" + c.name, c.content, 0644, c.modified.tv_sec, c.modified.tv_nsec);
            fs::create_directories (old + "/Presets/Bulk");
            fs::create_symlink (outside + "/" + c.name, at);
        }
        else
        {
            write (at, c.content, 0644, c.modified.tv_sec, c.modified.tv_nsec);
        }
        write (moved + "/Presets/Bulk/" + c.name, "copied", 0644, c.copied.tv_sec, c.copied.tv_nsec);
    }

    std::map<std::string, std::string> kept;
    platform::RemoveControl control;
    control.onlyWhereSame = true;
    control.kept = [&kept] (const juce::File& f, const juce::String& why)
    {
        kept[f.getFileName().toStdString()] = why.toStdString();
    };
    const auto result = platform::removeWhereCounterpart (juce::File (old), juce::File (moved), control);
    EXPECT_EQ (result.outcome, platform::RemoveResult::Outcome::kept) << result.error;
    EXPECT_EQ (result.keptEntries, (juce::int64) kept.size());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto at = old + "/Presets/Bulk/" + c.name;
        EXPECT_EQ (fs::exists (fs::symlink_status (at)), ! c.removed);
        EXPECT_EQ (kept.count (c.name), c.removed ? 0u : 1u);
        if (! c.removed)
        {
            EXPECT_EQ (kept[c.name], platform::RemoveControl::changedReason);
            EXPECT_EQ (juce::File (at).loadFileAsString().toStdString(), c.content);
        }
        EXPECT_EQ (juce::File (moved + "/Presets/Bulk/" + c.name).loadFileAsString(), "copied") << "the new place is only looked at";
        if (c.link)
            EXPECT_TRUE (fs::exists (outside + "/" + c.name)) << "a link goes itself, never what it leads to";
    }

    // Without it, whatever stands at the new place goes.
    EXPECT_TRUE (platform::removeWhereCounterpart (juce::File (old), juce::File (moved)).removed());
    EXPECT_FALSE (fs::exists (old));
}

TEST_F (FileCopyTest, AFileMovedWholeNeverStandsHalfWrittenUnderItsName)
{
    if (! acrossFileSystems())
        GTEST_SKIP() << "no second file system here (/dev/shm): the file would be renamed";

    const std::string source = here / "preset.fxp";
    const std::string target = elsewhere + "/preset.fxp";
    {
        const int fd = ::open (source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
        ASSERT_GE (fd, 0);
        std::string block (1 << 20, 'p');
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ (::write (fd, block.data(), block.size()), (ssize_t) block.size());
        ::close (fd);
        const timespec times[2] = { { 1500000000, 123 }, { 1500000000, 123 } };
        ASSERT_EQ (::utimensat (AT_FDCWD, source.c_str(), times, 0), 0);
    }

    // What stands beside the target while the copy runs, and when it is whole.
    const auto temporaries = [&]
    {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator (elsewhere))
            names.push_back (e.path().filename().string());
        return names;
    };
    for (const bool stop : { true, false })
    {
        SCOPED_TRACE (stop ? "stopped between blocks" : "to the end");
        int asked = 0;
        bool targetSeen = false;
        std::vector<std::string> beside;
        platform::CopyControl control;
        control.shouldStop = [&]
        {
            targetSeen = targetSeen || fs::exists (target);
            if (++asked == 3)
                beside = temporaries();
            return stop && asked == 3;
        };
        control.fileCopied = [&] (const juce::File& f)
        {
            EXPECT_TRUE (platform::isMoveTemporary (f)) << f.getFullPathName();
            targetSeen = targetSeen || fs::exists (target);
        };

        const auto result = platform::moveFileWhole (juce::File (source), juce::File (target), control);
        EXPECT_FALSE (targetSeen) << "the name is taken only by the whole file";
        ASSERT_EQ (beside.size(), 1u);
        EXPECT_TRUE (platform::isMoveTemporary (juce::File (elsewhere + "/" + beside[0]))) << beside[0];
        EXPECT_EQ (beside[0][0], '.') << "hidden";

        if (stop)
        {
            EXPECT_TRUE (result.stopped()) << result.error;
            EXPECT_TRUE (temporaries().empty()) << "neither the file nor a temporary one is left";
            EXPECT_EQ (fs::file_size (source), 20u << 20);
            continue;
        }

        ASSERT_TRUE (result.ok()) << result.error;
        EXPECT_FALSE (fs::exists (source));
        EXPECT_FALSE (result.sourceKept);
        EXPECT_EQ (temporaries(), std::vector<std::string> { "preset.fxp" });
        struct stat st {};
        ASSERT_EQ (::stat (target.c_str(), &st), 0);
        EXPECT_EQ (st.st_size, 20 << 20);
        EXPECT_EQ (st.st_mode & 07777, 0640u);
        EXPECT_EQ (st.st_mtim.tv_sec, 1500000000);
        EXPECT_EQ (st.st_mtim.tv_nsec, 123);
    }

    // Keeping the source, for a caller that removes it once the copy is on
    // the drive: the copy is whole under its name, the source still there.
    // On one file system a rename still moves it.
    fs::copy_file (target, source);
    fs::remove (target);
    platform::CopyControl keeping;
    keeping.keepSource = true;
    keeping.startWriteBack = true;
    const auto kept = platform::moveFileWhole (juce::File (source), juce::File (target), keeping);
    ASSERT_TRUE (kept.ok()) << kept.error;
    EXPECT_TRUE (kept.sourceKept);
    EXPECT_EQ (fs::file_size (source), 20u << 20);
    EXPECT_EQ (fs::file_size (target), 20u << 20);
    EXPECT_EQ (temporaries(), std::vector<std::string> { "preset.fxp" });

    const std::string renamedTo = here / "renamed.fxp";
    const auto renamed = platform::moveFileWhole (juce::File (source), juce::File (renamedTo), keeping);
    ASSERT_TRUE (renamed.ok()) << renamed.error;
    EXPECT_FALSE (renamed.sourceKept);
    EXPECT_FALSE (fs::exists (source));
    EXPECT_EQ (fs::file_size (renamedTo), 20u << 20);
}

// A drive that cannot take what is written (an ext4 image whose loop device
// fails its writes once the small tmpfs beneath it is full, as a failing
// drive or one pulled out does): the copy, which hands each block to the
// drive as it goes, or at the latest the sync of the drive after it, fails,
// in the drive's words (writeFailed, never a matter of rights or room); the
// failure stays for every later sync, whatever the system made of it. Also
// where the files' bytes reached the drive and another sync of it (anybody's)
// met the failure of its journal first: the file system then has nothing
// left to commit and its sync says nothing. On a drive that takes
// everything the sync is fine.
TEST_F (FileCopyTest, ADriveThatCannotTakeWhatIsWrittenFailsItsCopyOrItsSync)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "not root: no loop device to mount a drive image on";

    const std::string beneath = here / "beneath", drive = here / "drive", whyFile = here / "why";
    fs::create_directories (beneath);
    fs::create_directories (drive);
    const std::string big = here / "big.wav";
    {
        std::string block (1 << 20, 'w');
        const int fd = ::open (big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE (fd, 0);
        for (int i = 0; i < 24; ++i)
            ASSERT_EQ (::write (fd, block.data(), block.size()), (ssize_t) block.size());
        ::close (fd);
    }
    const std::string presets = here / "Presets";
    for (int i = 0; i < 50; ++i)
        write (presets + "/Preset " + std::to_string (i) + ".fxp", std::string (40000, (char) ('a' + i % 26)), 0644, 1500000000, i);

    const struct
    {
        const char* what;
        bool othersSyncFirst;
    } cases[] { { "the drive fails as it is written", false }, { "another sync met the failure first", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The second: the image's inode tables written at once and its
        // journal only as it is used, the tmpfs beneath it with 64 MiB more
        // room than the image takes, and no commit but the ones asked for.
        const auto image = "'" + beneath + "/d.img'";
        const auto setup = c.othersSyncFirst
            ? "mount -t tmpfs -o size=256m halvane-failing '" + beneath + "' && truncate -s 96M " + image
                  + " && mkfs.ext4 -q -F -m 0 -b 4096 -N 4096 -E lazy_itable_init=0,lazy_journal_init=1 " + image
                  + " && mount -o loop,commit=300 " + image + " '" + drive + "' && used=$(df -k --output=used '" + beneath
                  + "' | tail -1) && mount -o remount,size=$((used + 65536))k '" + beneath + "'"
            : "mount -t tmpfs -o size=12m halvane-failing '" + beneath + "' && truncate -s 64M " + image + " && mkfs.ext4 -q -F -m 0 "
                  + image + " && mount -o loop " + image + " '" + drive + "'";
        const int failures = inMountNamespaceOfItsOwn (setup, whyFile, [&]
        {
            int failed = 0;
            const auto fail = [&failed] (const std::string& what) { std::fprintf (stderr, "failed: %s\n", what.c_str()); ++failed; };
            using Problem = platform::CopyResult::Problem;

            const juce::File driveFolder (drive);
            platform::DriveSync sync (driveFolder.getChildFile ("library/not made yet"), platform::markDriveOf (driveFolder));
            if (! sync.isOpen() || sync.getFolder() != driveFolder)
                fail ("the drive's folder is not held open");
            if (const auto first = sync.sync(); ! first.ok())
                fail ("a sync of a drive that took everything failed: " + first.error.toStdString());

            platform::CopyControl control;
            control.startWriteBack = true;
            const auto copied = platform::copyKeepingDates (juce::File (c.othersSyncFirst ? presets : big),
                                                            driveFolder.getChildFile ("copied"), control);
            if (! copied.ok() && sync.judged (copied).problem != Problem::writeFailed)
                fail ("the copy failed as no write failure of the drive: " + copied.error.toStdString());

            if (c.othersSyncFirst)
            {
                // The files' bytes reach the drive; then nothing more can,
                // and another sync of it meets its journal's failure.
                for (const auto& e : fs::directory_iterator (drive + "/copied"))
                    if (const int f = ::open (e.path().c_str(), O_RDONLY | O_CLOEXEC); f >= 0)
                    {
                        ::sync_file_range (f, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
                        ::close (f);
                    }
                const int filler = ::open ((beneath + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                off_t end = 0;
                for (const off_t step : { (off_t) 1 << 20, (off_t) 4096 })
                    while (filler >= 0 && ::fallocate (filler, 0, end, step) == 0)
                        end += step;
                if (filler >= 0)
                    ::close (filler);
                const int other = ::open (drive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (other < 0 || ::syncfs (other) == 0)
                    fail ("the other sync did not meet the failure: the test shows nothing");
                if (other >= 0)
                    ::close (other);
            }

            const auto synced = sync.sync();
            if (synced.ok())
                fail ("the sync after a copy the drive could not take did not fail");
            else if (synced.problem != Problem::writeFailed || synced.side != platform::CopyResult::Side::destination
                     || ! synced.error.contains ("could not be written"))
                fail ("the sync failed as something else: " + synced.error.toStdString());
            else
                std::printf ("copy: %s; sync: %s\n", copied.ok() ? "ok" : copied.error.toRawUTF8(), synced.error.toRawUTF8());

            if (sync.sync().ok())
                fail ("a later sync forgot the failure");
            std::fflush (stdout);
            return failed;
        });

        if (failures == 77)
            GTEST_SKIP() << juce::File (whyFile).loadFileAsString();
        EXPECT_EQ (failures, 0);
    }
}

// A place that held a whole library gives the library in force what it
// lacks: each such file brought with its date and mode (renamed on one file
// system, else copied into a hidden file that takes its name once whole), a
// folder the library lacks made with the date and mode of the one it stands
// for; what the library holds stays as it is, unless the caller takes it
// for a copy cut short. Then the place is cleared where the library holds
// the same, and nothing of it is left but what is no file of the library.
TEST_F (FileCopyTest, APlaceGivesTheLibraryWhatItLacksAndKeepsWhatItHas)
{
    for (const bool sameDrive : { true, false })
    {
        SCOPED_TRACE (sameDrive ? "one file system" : "two");
        const auto name = std::string (sameDrive ? "same" : "other");
        const std::string place = (sameDrive ? here.path() : elsewhere) + "/place " + name, library = here / ("library " + name);
        write (place + "/only here.wav", "only here", 0640, 1400000000, 123);
        write (place + "/Samples/Deep/deep.wav", "deep", 0600, 1400000100, 456);
        dateFolder (place + "/Samples/Deep", 0750, 1300000000);
        dateFolder (place + "/Samples", 0700, 1300000100);
        write (place + "/Presets/both.vrs", "the place's", 0644, 1400000200, 0);
        write (library + "/Presets/both.vrs", "the library's", 0644, 1500000000, 0);
        write (place + "/Presets/new.vrs", "new", 0604, 1400000300, 789);
        write (place + "/cut.wav", "the whole file", 0644, 1400000400, 0);
        write (library + "/cut.wav", "the whole", 0600, 1700000000, 0);
        if (! sameDrive)
            write (library + "/.halvane-moving-brought", "what a kill left in a copy", 0600, 1700000000, 0);
        write (place + "/.halvane-moving-7-1", "a copy of another move", 0600, 1700000000, 0);

        std::vector<std::string> brought;
        platform::BringControl control;
        control.replaces = [] (const juce::File& from, const juce::File& standing)
        {
            return standing.getFileName() == "cut.wav" && from.getSize() > standing.getSize();
        };
        control.brought = [&] (const juce::File& f) { brought.push_back (f.getRelativePathFrom (juce::File (library)).toStdString()); };
        const auto result = platform::bringWhereMissing (juce::File (place), juce::File (library), control);
        ASSERT_TRUE (result.ok()) << result.error;
        EXPECT_EQ (result.files, 4);
        std::sort (brought.begin(), brought.end());
        EXPECT_EQ (brought, (std::vector<std::string> { "Presets/new.vrs", "Samples/Deep/deep.wav", "cut.wav", "only here.wav" }));

        const auto tree = treeOf (library);
        const auto expect = [&tree] (const std::string& path, const std::string& content, mode_t mode, time_t seconds, long ns)
        {
            SCOPED_TRACE (path);
            const auto found = tree.find (path);
            ASSERT_NE (found, tree.end());
            EXPECT_EQ (found->second.content, content);
            EXPECT_EQ (found->second.mode, mode);
            EXPECT_EQ (found->second.modified.tv_sec, seconds);
            EXPECT_EQ (found->second.modified.tv_nsec, ns);
        };
        expect ("only here.wav", "only here", 0640, 1400000000, 123);
        expect ("Samples/Deep/deep.wav", "deep", 0600, 1400000100, 456);
        expect ("Samples/Deep", "", 0750, 1300000000, 5);
        expect ("Samples", "", 0700, 1300000100, 5);
        expect ("Presets/both.vrs", "the library's", 0644, 1500000000, 0);
        expect ("Presets/new.vrs", "new", 0604, 1400000300, 789);
        expect ("cut.wav", "the whole file", 0644, 1400000400, 0);
        EXPECT_EQ (tree.size(), 8u) << "nothing else (Presets is the eighth): no temporary file, nothing that is none of the library's";

        // A stop asked at once brings nothing.
        write (place + "/later.wav", "later", 0644, 1400000500, 0);
        control.shouldStop = [] { return true; };
        EXPECT_TRUE (platform::bringWhereMissing (juce::File (place), juce::File (library), control).stopped());
        EXPECT_FALSE (fs::exists (library + "/later.wav"));
        fs::remove (place + "/later.wav");

        EXPECT_EQ (platform::removeWhereCounterpart (juce::File (place), juce::File (library)).keptEntries, 1);
        std::vector<std::string> left;
        for (auto& e : fs::recursive_directory_iterator (place))
            left.push_back (e.path().lexically_relative (place).string());
        EXPECT_EQ (left, std::vector<std::string> { ".halvane-moving-7-1" });
    }

    // A folder of the library that may not be written ends it, the file named.
    const std::string place = elsewhere + "/refused", library = here / "refused library";
    write (place + "/Presets/p.vrs", "p", 0644, 1400000000, 0);
    fs::create_directories (library + "/Presets");
    fs::permissions (library + "/Presets", fs::perms::owner_read | fs::perms::owner_exec);
    platform::BringResult result;
    {
        ScopedPermissionChecks obeyed;
        result = platform::bringWhereMissing (juce::File (place), juce::File (library));
    }
    fs::permissions (library + "/Presets", fs::perms::owner_all);
    EXPECT_EQ (result.outcome, platform::BringResult::Outcome::failed);
    EXPECT_EQ (result.problem, platform::CopyResult::Problem::noPermission) << result.error;
    EXPECT_TRUE (result.error.contains ("p.vrs")) << result.error;
    EXPECT_TRUE (fs::is_empty (library + "/Presets")) << "nothing half there";
    EXPECT_TRUE (fs::exists (place + "/Presets/p.vrs"));
}

// What a file takes on the drive it is copied to: its size in whole
// allocation units of that drive, or the blocks it takes where it is now
// when they are more. A library of small files takes several times its bytes.
TEST (RoomOnDrive, EachFileInWholeUnitsOrItsBlocksHereWhicheverIsLarger)
{
    const struct
    {
        const char* what;
        juce::int64 size, blocksBytes, unit, room;
    } cases[] {
        { "an empty file", 0, 0, 4096, 0 },
        { "a preset of 1 KiB", 1024, 4096, 4096, 4096 },
        { "one byte", 1, 4096, 4096, 4096 },
        { "a whole unit", 4096, 4096, 4096, 4096 },
        { "a byte more", 4097, 8192, 4096, 8192 },
        { "blocks of 1 KiB here, of 4 KiB there", 1024, 1024, 4096, 4096 },
        { "clusters of 64 KiB here", 1024, 65536, 4096, 65536 },
        { "clusters of 32 KiB there", 5000, 8192, 32768, 32768 },
        { "a sparse file arrives whole", 10 << 20, 0, 4096, 10 << 20 },
        { "more blocks here than units' worth there", 5000, 12288, 4096, 12288 },
        { "blocks that end inside a unit there", 5000, 5120, 4096, 8192 },
        { "a unit not known", 5000, 4096, 0, 5000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (platform::roomOnDrive (c.size, c.blocksBytes, c.unit), c.room) << c.what;
}

// One walk of a tree gives what a copy of it takes on a drive of a given
// allocation unit (here 1 MiB, so that every figure is whole units whatever
// the sandbox's file system) whose folders take no room of their own: each
// file its bytes in whole units of that drive (not what is kept for it here
// beyond them), each folder a unit, what a link leads to as the copy
// follows it (not one that leads back up, which the copy refuses); and
// beside that the files and bytes of a walk that does not go through links
// to folders.
TEST_F (FileCopyTest, MeasuresInOneWalkWhatACopyTakesOnAnotherDrive)
{
    constexpr juce::int64 unit = 1 << 20;
    const platform::DriveLayout drive { platform::DriveLayout::Folders::none, unit };
    const std::string library = here / "library";
    write (library + "/a.txt", "a", 0644, 1600000000, 0);
    write (library + "/empty", "", 0644, 1600000000, 0);
    write (library + "/Samples/set/b.wav", "bbbbb", 0644, 1600000000, 0);
    write (library + "/not counted", "not", 0644, 1600000000, 0);
    write (here / "outside/linked.txt", "through a link", 0644, 1600000000, 0);
    write (here / "outside/folder/inner.txt", "inner", 0644, 1600000000, 0);
    fs::create_symlink (here / "outside/linked.txt", library + "/link to file");
    fs::create_symlink (here / "outside/folder", library + "/link to folder");
    fs::create_symlink (library + "/Samples", library + "/Samples/set/back");
    fs::create_symlink (here / "gone", library + "/dangling");
    {
        juce::File (library + "/sparse").create();
        fs::resize_file (library + "/sparse", 10 << 20);
    }
    {
        // A byte with 3 MiB kept for it (where the file system can): the
        // copy carries the byte, not what is kept for it.
        const int fd = ::open ((library + "/allocated").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::write (fd, "x", 1), 1);
        ::fallocate (fd, FALLOC_FL_KEEP_SIZE, 0, 3 * unit);
        ::close (fd);
    }

    platform::MeasureControl control;
    control.counts = [] (const juce::String& name) { return name != "not counted"; };
    const auto measured = platform::measureTree (juce::File (library), drive, control);
    EXPECT_FALSE (measured.stopped);
    // a.txt, empty, b.wav, the link to a file, the dangling link, sparse, allocated
    EXPECT_EQ (measured.files, 7);
    EXPECT_EQ (measured.bytes, 1 + 5 + 14 + (10 << 20) + 1);
    // Files: a.txt, b.wav, not counted, linked.txt, inner.txt, sparse (10), allocated;
    // folders: Samples, set, the linked one.
    EXPECT_EQ (measured.room, (5 + 10 + 1 + 3) * unit);

    // A stop ends the walk at the entry it is asked before.
    int asked = 0;
    control.shouldStop = [&asked] { return ++asked > 3; };
    const auto stopped = platform::measureTree (juce::File (library), drive, control);
    EXPECT_TRUE (stopped.stopped);
    EXPECT_EQ (asked, 4);
    EXPECT_LE (stopped.files, 3);

    EXPECT_EQ (platform::measureTree (juce::File (here / "missing"), drive).room, 0);
}

namespace
{
    /** Names of a folder's entries: "Varnel Factory Library 0001.vrs"
        ("long"), "1" ("short"), or 255 bytes ("longest"). */
    std::vector<std::string> entryNames (const std::string& kind, int count)
    {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i)
        {
            char number[16];
            std::snprintf (number, sizeof (number), "%04d", i);
            names.push_back (kind == "long"    ? "Varnel Factory Library " + std::string (number) + ".vrs"
                             : kind == "short" ? std::to_string (i)
                                               : std::string (251, 'x') + number);
        }
        return names;
    }

    std::vector<std::string_view> viewsOf (const std::vector<std::string>& names)
    {
        return { names.begin(), names.end() };
    }
}

// Whatever the layout, a folder the copy makes takes a unit at least, and
// never less than it takes where it is now; a file system the program does
// not know is counted as ext or as the folder takes it now, whichever is
// more. A large file on ext takes the blocks that map its runs beside its
// data.
TEST (FolderRoom, AUnitAtLeastAndNeverLessThanTheSourceTakes)
{
    using Folders = platform::DriveLayout::Folders;
    const auto thousand = entryNames ("long", 1000);
    const platform::DriveLayout ext { Folders::ext, 4096 };
    const auto extRoom = platform::folderRoomOnDrive (viewsOf (thousand), 0, ext);
    EXPECT_GT (extRoom, 10 * 4096) << "1,000 entries of 40 bytes fill ten blocks of 4 KiB";
    EXPECT_GT (platform::folderRoomOnDrive (viewsOf (thousand), 0, { Folders::ext, 1024 }, 34),
               platform::folderRoomOnDrive (viewsOf (thousand), 0, { Folders::ext, 1024 }))
        << "a temporary name beside each file while it is copied leaves holes in the leaves";

    const struct
    {
        const char* what;
        Folders folders;
        const std::vector<std::string>* names;
        juce::int64 blocksBytes, room;
    } cases[] {
        { "a tmpfs folder takes no room", Folders::none, &thousand, 0, 4096 },
        { "its source's blocks", Folders::none, nullptr, 12288, 12288 },
        { "an empty ext folder", Folders::ext, nullptr, 0, 4096 },
        { "an ext folder takes more where it is", Folders::ext, &thousand, 50 * 4096, 50 * 4096 },
        { "unknown: as ext", Folders::unknown, &thousand, 0, extRoom },
        { "unknown: as its source", Folders::unknown, &thousand, 40 * 4096, 40 * 4096 },
        { "fat: blocks of 1 KiB here", Folders::fat, nullptr, 1024, 4096 },
    };
    const std::vector<std::string> none;
    for (const auto& c : cases)
        EXPECT_EQ (platform::folderRoomOnDrive (viewsOf (c.names != nullptr ? *c.names : none), c.blocksBytes, { c.folders, 4096 }), c.room)
            << c.what;

    // A long name holds 13 UTF-16 units an entry, whatever their UTF-8 bytes:
    // 100 names of 13 "é" take a short entry and one long-name entry each.
    std::vector<std::string> accented (100, "");
    for (auto& name : accented)
        for (int i = 0; i < 13; ++i)
            name += "\xc3\xa9";
    EXPECT_EQ (platform::folderRoomOnDrive (viewsOf (accented), 0, { Folders::fat, 4096 }), 2 * 4096);

    // A large file on ext counts each of its blocks as a run of its own (as
    // a drive whose free space is in pieces of a block can lay it out): a
    // leaf block maps 340 runs of 4 KiB blocks or 84 of 1 KiB, and more
    // leaves than the inode's 4 take index blocks of as many entries above them.
    constexpr juce::int64 kib = 1024, mib = 1 << 20, gib = 1 << 30;
    const struct
    {
        const char* what;
        Folders folders;
        juce::int64 unit, size, room;
    } files[] {
        { "4 blocks: the inode maps them", Folders::ext, 4096, 16 * kib, 16 * kib },
        { "5 blocks: a leaf", Folders::ext, 4096, 16 * kib + 1, 20 * kib + 4096 },
        { "1,360 blocks: 4 leaves, the inode points to them", Folders::ext, 4096, 1360 * 4096, (1360 + 4) * 4096 },
        { "1,361 blocks: 5 leaves and an index block", Folders::ext, 4096, 1361 * 4096, (1361 + 6) * 4096 },
        { "20 MiB: 16 leaves and an index block", Folders::ext, 4096, 20 * mib, 20 * mib + 17 * 4096 },
        { "1 GiB: 772 leaves and 3 index blocks", Folders::ext, 4096, gib, gib + 775 * 4096 },
        { "1 GiB of 1 KiB blocks: 12,484 leaves, 149 index blocks and 2 above them", Folders::ext, 1024, gib,
          gib + (12484 + 149 + 2) * 1024 },
        { "unknown: as ext", Folders::unknown, 4096, 20 * mib, 20 * mib + 17 * 4096 },
        { "unknown unit: as ext of 4 KiB blocks", Folders::unknown, 0, 20 * mib, 20 * mib + 17 * 4096 },
        { "tmpfs: no map", Folders::none, 4096, gib, gib },
        { "fat: no map", Folders::fat, 4096, gib, gib },
        { "as the drive stores it, whatever it takes where it is", Folders::ext, 1024, 1024, 1024 },
    };
    for (const auto& f : files)
        EXPECT_EQ (platform::fileRoomOnDrive (f.size, { f.folders, f.unit }), f.room)
            << f.what;
}

namespace
{
    /** Runs a shell script as root in a mount namespace of its own; its
        output, ok false when it could not be started or failed. */
    juce::String runInMountNamespace (const juce::String& script, const juce::StringArray& arguments, bool& ok)
    {
        Child shell;
        juce::StringArray command { "unshare", "-m", "sh", "-c", "PATH=\"$PATH:/usr/sbin:/sbin\"; set -e; " + script, "sh" };
        command.addArray (arguments);
        ok = shell.start (command, Child::wantStdOut | Child::wantStdErr);
        if (! ok)
            return "unshare could not be started";
        const auto output = shell.readAllProcessOutput();
        ok = shell.waitForProcessToFinish (120000) && shell.getExitCode() == 0;
        return output.trim();
    }

    /** Makes a file system of that kind ("ext4", "vfat") and block or
        cluster size in a fresh image of 64 MiB, mounts it (a loop device),
        copies folder onto it and says what that took: "took <blocks>". */
    juce::String copyOntoImage (const std::string& image, const std::string& mountPoint, const std::string& folder,
                                const std::string& fileSystem, int unit, bool& ok)
    {
        fs::remove (image);
        fs::create_directories (mountPoint);
        return runInMountNamespace (R"sh(img=$1; mnt=$2; folder=$3; unit=$5
truncate -s 64M "$img"
if [ "$4" = ext4 ]; then mkfs.ext4 -q -F -m 0 -b "$unit" "$img"; else mkfs.vfat -S 512 -s $((unit / 512)) "$img" >/dev/null; fi
mount -o loop "$img" "$mnt"
sync -f "$mnt"; before=$(stat -f -c %a "$mnt")
[ -z "$folder" ] || cp -r "$folder" "$mnt/copy"
sync -f "$mnt"; after=$(stat -f -c %a "$mnt")
[ "$(stat -f -c %S "$mnt")" = "$unit" ] || { echo "blocks of $(stat -f -c %S "$mnt") bytes, not $unit"; exit 1; }
echo "took $((before - after))")sh",
                                    { image, mountPoint, folder, fileSystem, juce::String (unit) }, ok);
    }
}

// A folder that a copy makes on another drive takes what that drive's file
// system makes of its entries: on ext4 a block while they fit, then a tree of
// blocks hashed by name, filled to about 69% on average in the order cp
// brings them (counted as the least full the names can leave it: about half
// full, and for names of 255 bytes in blocks of 1 KiB one a leaf); on vfat
// 32 bytes an entry and its long name, in clusters. The count never falls
// below what the copy really takes, and stays close to it. Before, every
// folder counted a unit (or its blocks where it was, none on a tmpfs): 1,000
// long names took 15 blocks of 4 KiB on ext4, 58 of 1 KiB, against one
// counted.
TEST_F (FileCopyTest, CountsFoldersAsTheDestinationStoresThemOnRealDrives)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "not root: no loop device to mount a drive image on";
    bool ok = false;
    if (const auto why = copyOntoImage (here / "probe.img", here / "probe", "", "ext4", 4096, ok); ! ok)
        GTEST_SKIP() << "this system mounts no ext4 image here (mkfs.ext4, unshare -m, mount -o loop): " << why;

    const struct
    {
        const char* fileSystem;
        int unit, entries;
        const char* names;
    } cases[] {
        { "ext4", 1024, 10, "long" }, { "ext4", 1024, 1000, "long" }, { "ext4", 1024, 10000, "long" },
        { "ext4", 1024, 1000, "short" }, { "ext4", 1024, 100, "longest" },
        { "ext4", 4096, 10, "long" }, { "ext4", 4096, 1000, "long" }, { "ext4", 4096, 10000, "long" },
        { "ext4", 4096, 10000, "short" },
        { "vfat", 4096, 10, "long" }, { "vfat", 4096, 1000, "long" },
    };
    const auto whyNoVfat = copyOntoImage (here / "probe.img", here / "probe", "", "vfat", 4096, ok);
    const bool vfatMounts = ok;
    for (const auto& c : cases)
    {
        const auto what = std::string (c.fileSystem) + ", blocks of " + std::to_string (c.unit) + ", " + std::to_string (c.entries)
                        + " " + c.names + " names";
        SCOPED_TRACE (what);
        const auto names = entryNames (c.names, c.entries);
        const auto folder = here / ("folder " + std::to_string (c.entries) + " " + c.names);
        if (! fs::exists (folder))
        {
            fs::create_directories (folder);
            for (const auto& name : names)
                ASSERT_TRUE (juce::File (folder + "/" + name).create().wasOk()) << name;
        }

        if (std::string (c.fileSystem) == "vfat" && ! vfatMounts)
            continue;   // said below
        const auto took = copyOntoImage (here / "drive.img", here / "drive", folder, c.fileSystem, c.unit, ok);
        ASSERT_TRUE (ok && took.startsWith ("took ")) << took;
        const auto real = took.fromFirstOccurrenceOf ("took ", false, false).getLargeIntValue();

        const auto layout = platform::DriveLayout { std::string (c.fileSystem) == "ext4" ? platform::DriveLayout::Folders::ext
                                                                                       : platform::DriveLayout::Folders::fat,
                                                    c.unit };
        const auto counted = platform::folderRoomOnDrive (viewsOf (names), 0, layout) / c.unit;
        std::printf ("%s: took %lld blocks, counted %lld\n", what.c_str(), (long long) real, (long long) counted);
        EXPECT_GE (counted, real);
        // A leaf is counted about half full (each index block too), while
        // cp's order fills them 69% to 87%, and no order more than full: the
        // count stays under 2.25 times what the folder took; names that may
        // leave a single one in a leaf, one a leaf.
        const bool oneALeaf = std::string (c.names) == "longest" && c.unit == 1024;
        EXPECT_LE (counted, oneALeaf ? c.entries + 4 : real * 9 / 4 + 4);
    }
    if (! vfatMounts)
        std::printf ("the vfat rows were left out: no vfat image could be made or mounted here (mkfs.vfat of dosfstools): %s\n",
                     whyNoVfat.toRawUTF8());
}

// A file moved whole onto another drive is copied under a temporary name
// beside its own and renamed once whole: while its folder's leaf splits, that
// entry may stand in it, and once gone it leaves a hole the next names may
// not fit in. A folder filled so, with its names in the drive's own hash
// order or the reverse, takes no more than its count with such names.
TEST_F (FileCopyTest, RoomHoldsForNamesThatArriveUnderATemporaryOne)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "not root: no loop device to mount a drive image on";
    bool ok = false;
    if (const auto why = copyOntoImage (here / "probe.img", here / "probe", "", "ext4", 4096, ok); ! ok)
        GTEST_SKIP() << "this system mounts no ext4 image here (mkfs.ext4, unshare -m, mount -o loop): " << why;

    const auto names = entryNames ("long", 1000);
    const auto list = here / "names";
    {
        std::string text;
        for (const auto& name : names)
            text += name + "\n";
        ASSERT_TRUE (juce::File (list).replaceWithText (text));
    }

    const struct
    {
        int unit;
        const char* order;
    } cases[] { { 1024, "cat" }, { 1024, "tac" }, { 4096, "cat" }, { 4096, "tac" } };
    for (const auto& c : cases)
    {
        const auto what = "blocks of " + std::to_string (c.unit) + (std::string (c.order) == "cat" ? ", hash order" : ", reverse hash order");
        SCOPED_TRACE (what);
        fs::remove (here / "drive.img");
        fs::create_directories (here / "drive");
        const auto took = runInMountNamespace (R"sh(img=$1; mnt=$2; list=$3; unit=$4; order=$5
truncate -s 64M "$img"; mkfs.ext4 -q -F -m 0 -b "$unit" "$img"; mount -o loop "$img" "$mnt"
mkdir "$mnt/probe" "$mnt/folder"
while IFS= read -r n; do : > "$mnt/probe/$n"; done < "$list"
i=0
find "$mnt/probe" -mindepth 1 -maxdepth 1 -printf '%f\n' | $order | while IFS= read -r n; do
    i=$((i + 1)); t="$mnt/folder/.halvane-moving-4194304-$i"; printf x > "$t"; mv -T "$t" "$mnt/folder/$n"
done
sync -f "$mnt"; echo "took $(stat -c %b "$mnt/folder")")sh",
                                               { juce::String (here / "drive.img"), juce::String (here / "drive"), juce::String (list),
                                                 juce::String (c.unit), c.order },
                                               ok);
        ASSERT_TRUE (ok && took.startsWith ("took ")) << took;
        const auto real = took.fromFirstOccurrenceOf ("took ", false, false).getLargeIntValue() * 512 / c.unit;
        const platform::DriveLayout layout { platform::DriveLayout::Folders::ext, c.unit };
        const auto counted = platform::folderRoomOnDrive (viewsOf (names), 0, layout, 34) / c.unit;
        std::printf ("%s: took %lld blocks, counted %lld (%lld without the temporary names)\n", what.c_str(), (long long) real,
                     (long long) counted, (long long) (platform::folderRoomOnDrive (viewsOf (names), 0, layout) / c.unit));
        EXPECT_LE (real, counted);
    }
}
