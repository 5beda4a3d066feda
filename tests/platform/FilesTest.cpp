// Atomic file replacement: the old content survives every failure, and the new
// file keeps what the old one had (mode, link). Also the one-step rename and
// the one-look file status that downloads and checks use.
#include "TestSupport.h"
#include "modules/platform/Platform.h"

#include <csignal>
#include <atomic>
#include <filesystem>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace halvane::test;
namespace fs = std::filesystem;

namespace
{
    // Keeps only the permission bits, because 07777 masks off the file-type bits. stat follows
    // links, so a link reports its target's mode. A failed stat leaves st zeroed and yields 0.
    mode_t modeOf (const std::string& p)
    {
        struct stat st {};
        ::stat (p.c_str(), &st);
        return st.st_mode & 07777;
    }

    // Passes the content's bytes and size() with no terminator, so "" replaces with an empty file.
    bool replace (const std::string& path, const std::string& content)
    {
        return platform::replaceFileAtomically (juce::File (path), content.data(), content.size());
    }

    // The names are sorted so the listing can be compared with an ordered expectation.
    std::vector<std::string> namesIn (const std::string& folder)
    {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator (folder))
            names.push_back (e.path().filename().string());
        std::sort (names.begin(), names.end());
        return names;
    }

    /** Runs body in a child whose files may not grow beyond limit bytes. */
    int runWithFileSizeLimit (rlim_t limit, const std::function<int()>& body)
    {
        // The limit is set only in the child, so the parent and later tests can still write files
        // of any size.
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            std::signal (SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
            // Soft and hard limits are both set to limit, so body cannot raise them again.
            struct rlimit rl { limit, limit };
            ::setrlimit (RLIMIT_FSIZE, &rl);
            ::_exit (body());
        }
        int status = 0;
        ::waitpid (pid, &status, 0);
        // Returns the body's own exit code when it exited normally, otherwise 128 plus the signal
        // number. A child killed by SIGXFSZ therefore never reads as 0.
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
}

class AtomicReplace : public SandboxTest {};

// Going from 20 bytes down to 5 must leave no stale tail, and empty content must still leave a
// zero-length file rather than no file.
TEST_F (AtomicReplace, ReplacesShrinksAndCreates)
{
    const auto file = sandbox() + "/settings.json";
    ASSERT_TRUE (replace (file, "a long first content"));
    EXPECT_EQ (readFile (file), "a long first content");
    ASSERT_TRUE (replace (file, "short"));
    EXPECT_EQ (readFile (file), "short");
    ASSERT_TRUE (replace (file, ""));
    EXPECT_TRUE (fs::exists (file));
    EXPECT_EQ (fs::file_size (file), 0u);
    // Only the sandbox's eight folders plus settings.json are listed, so none of the three
    // replacements left a temporary file behind.
    EXPECT_EQ (namesIn (sandbox()), (std::vector<std::string> { "appdata", "home", "plugins", "programdata",
                                                                  "programfiles", "public", "run", "settings.json", "tmp" }));
}

TEST_F (AtomicReplace, FailsWithoutTouchingAnything)
{
    // A missing parent folder is an error; it is not created.
    EXPECT_FALSE (replace (sandbox() + "/no/such/folder/file.json", "x"));
    fs::create_directories (sandbox() + "/a-folder");
    // A folder at the target path is never replaced by a file.
    EXPECT_FALSE (replace (sandbox() + "/a-folder", "x"));
    EXPECT_TRUE (fs::is_directory (sandbox() + "/a-folder"));
}

TEST_F (AtomicReplace, KeepsModeFollowsLinksAndPrivateMeans0600)
{
    const auto file = sandbox() + "/shared.json";
    writeFile (file, "old");
    ::chmod (file.c_str(), 0640);
    ASSERT_TRUE (replace (file, "new"));
    // The new file takes the old file's 0640 rather than a default mode.
    EXPECT_EQ (modeOf (file), 0640u);

    const auto link = sandbox() + "/link.json";
    ASSERT_EQ (::symlink (file.c_str(), link.c_str()), 0);
    // Replacing through a link writes the target's content and leaves the link itself as a link.
    ASSERT_TRUE (replace (link, "through the link"));
    EXPECT_TRUE (fs::is_symlink (link));
    EXPECT_EQ (readFile (file), "through the link");

    const auto secret = sandbox() + "/cookies.json";
    writeFile (secret, "old");
    ::chmod (secret.c_str(), 0644);
    const std::string data = "cookie";
    // The private variant gives 0600 even though the old file had 0644.
    ASSERT_TRUE (platform::replaceFileAtomicallyPrivate (juce::File (secret), data.data(), data.size()));
    EXPECT_EQ (modeOf (secret), 0600u);

    const auto fresh = sandbox() + "/fresh.json";
    // With no old file, the mode comes from the umask: 0666 & ~022 = 0644. The old umask is put
    // back right after, so later tests see their own.
    const auto old = ::umask (022);
    ASSERT_TRUE (replace (fresh, "x"));
    ::umask (old);
    EXPECT_EQ (modeOf (fresh), 0644u);
}

TEST_F (AtomicReplace, AWriteCutShortBySizeLimitLeavesTheOldFileWhole)
{
    const auto file = sandbox() + "/state.json";
    writeFile (file, "previous content");
    // 256 KiB against the 64 KiB limit, so the write must fail part way through.
    const std::string big (256 * 1024, 'x');

    // Here the body returns 0 when replace reported failure. A 1 would mean it claimed success for
    // a cut-short write.
    const int code = runWithFileSizeLimit (64 * 1024, [&] { return replace (file, big) ? 1 : 0; });
    EXPECT_EQ (code, 0) << "the write past the limit must be reported";
    EXPECT_EQ (readFile (file), "previous content");
    // Nine entries are the sandbox's eight folders plus state.json, so no partial temporary file
    // remains.
    EXPECT_EQ (namesIn (sandbox()).size(), 9u) << "no temporary file left behind";

    // With 1 MiB allowed, the same content fits. Note that here 0 means replace succeeded, the
    // reverse of the check above.
    EXPECT_EQ (runWithFileSizeLimit (1024 * 1024, [&] { return replace (file, big) ? 0 : 1; }), 0);
    EXPECT_EQ (readFile (file), big);
}

TEST_F (AtomicReplace, RenameOverReplacesTheFileOrTheLinkThereAndNeverCopies)
{
    const auto dir = sandbox();
    writeFile (dir + "/new", "new content");
    writeFile (dir + "/target", "old content");
    // The source name is gone afterwards, so the data was moved, not copied.
    ASSERT_TRUE (platform::renameFileOver (juce::File (dir + "/new"), juce::File (dir + "/target")));
    EXPECT_EQ (readFile (dir + "/target"), "new content");
    EXPECT_FALSE (fs::exists (dir + "/new"));

    // A link at the target is itself replaced; what it pointed to stays.
    writeFile (dir + "/elsewhere", "not ours");
    fs::create_symlink (dir + "/elsewhere", dir + "/link");
    writeFile (dir + "/new", "through no link");
    ASSERT_TRUE (platform::renameFileOver (juce::File (dir + "/new"), juce::File (dir + "/link")));
    // Unlike replaceFileAtomically, which writes through a link, the link at the target becomes
    // the regular file itself.
    EXPECT_FALSE (fs::is_symlink (dir + "/link"));
    EXPECT_EQ (readFile (dir + "/link"), "through no link");
    EXPECT_EQ (readFile (dir + "/elsewhere"), "not ours");

    // Failures leave both sides as they were.
    EXPECT_FALSE (platform::renameFileOver (juce::File (dir + "/absent"), juce::File (dir + "/target")));
    EXPECT_EQ (readFile (dir + "/target"), "new content");
    // A missing destination folder fails too, and the source stays in place.
    EXPECT_FALSE (platform::renameFileOver (juce::File (dir + "/target"), juce::File (dir + "/no-folder/target")));
    EXPECT_EQ (readFile (dir + "/target"), "new content");
}

class FileStatus : public SandboxTest {};

TEST_F (FileStatus, TellsKindSizeAndDateInOneLook)
{
    const auto dir = sandbox();
    writeFile (dir + "/file", "12345");
    ASSERT_TRUE (juce::File (dir + "/file").setLastModificationTime (juce::Time ((juce::int64) 1704067200000)));
    fs::create_directory (dir + "/folder");
    fs::create_symlink (dir + "/file", dir + "/link");
    fs::create_symlink (dir + "/absent", dir + "/dangling");

    // A size of -1 means the size goes unchecked, as for the folder. The 0 for absent and dangling
    // entries is checked.
    struct Case { const char* name; bool exists, regular, directory; juce::int64 size; };
    const Case cases[] = {
        { "file",     true,  true,  false, 5 },
        { "link",     true,  true,  false, 5 },   // followed
        { "folder",   true,  false, true,  -1 },
        { "absent",   false, false, false, 0 },
        { "dangling", false, false, false, 0 },
    };

    for (const auto& c : cases)
    {
        const auto status = platform::getFileStatus (juce::File (dir + "/" + c.name));
        EXPECT_EQ (status.exists, c.exists) << c.name;
        EXPECT_EQ (status.isRegularFile, c.regular) << c.name;
        EXPECT_EQ (status.isDirectory, c.directory) << c.name;
        if (c.size >= 0)
        {
            EXPECT_EQ (status.size, c.size) << c.name;
        }
        // Only regular files get their date checked; the link is checked through its target's
        // date.
        if (c.regular)
        {
            EXPECT_EQ (status.modificationTimeMs, 1704067200000) << c.name;
        }
    }

    // An empty juce::File reports that nothing exists.
    EXPECT_FALSE (platform::getFileStatus (juce::File()).exists);
}

class RealLocation : public SandboxTest {};

TEST_F (RealLocation, FollowsEveryLinkAndPlacesWhatIsNotThereYet)
{
    // in/ holds a file, a link out, a relative link within, a dangling link
    // out and a loop; out/ lies beside it.
    const auto root = juce::File (juce::String (sandbox())).getChildFile ("real");
    const auto in = root.getChildFile ("in"), out = root.getChildFile ("out");
    ASSERT_TRUE (in.getChildFile ("sub").createDirectory());
    ASSERT_TRUE (out.createDirectory());
    ASSERT_TRUE (in.getChildFile ("file").replaceWithText ("x"));
    // out is linked as in/away, so every path through away resolves into out.
    ASSERT_TRUE (out.createSymbolicLink (in.getChildFile ("away"), true));
    // Relative targets resolve against the link's own folder: "sub" becomes in/sub, and
    // "../out/gone" becomes out/gone.
    ASSERT_EQ (::symlink ("sub", in.getChildFile ("near").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("../out/gone", in.getChildFile ("dangling").getFullPathName().toRawUTF8()), 0);
    // A link to itself can never resolve, so any path through it gives an empty answer, as the
    // in/loop/f case expects.
    ASSERT_EQ (::symlink ("loop", in.getChildFile ("loop").getFullPathName().toRawUTF8()), 0);

    const auto r = root.getFullPathName();
    // The part of each path that exists is resolved, and the missing rest is appended unchanged.
    const struct { const char* path; juce::String expected; } cases[] = {
        { "in/file",              r + "/in/file" },
        { "in/missing/deeper/f",  r + "/in/missing/deeper/f" },   // folders a download would make
        { "in/away/f",            r + "/out/f" },
        { "in/away/new/f",        r + "/out/new/f" },
        { "in/near/f",            r + "/in/sub/f" },
        { "in/dangling",          r + "/out/gone" },              // made through the link, it lands there
        { "in/dangling/f",        r + "/out/gone/f" },
        { "in/loop/f",            {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (platform::realLocation (root.getChildFile (c.path)).getFullPathName(), c.expected) << c.path;

    // An empty File in gives an empty File out.
    EXPECT_EQ (platform::realLocation (juce::File()), juce::File());
}

class MakeFolder : public SandboxTest {};

TEST_F (MakeFolder, ThreadsMakingTheSameFoldersAtOnceAllSucceed)
{
    // Library folders are made on the maintenance thread while downloads
    // make theirs below them: whoever comes second must not fail.
    const auto root = juce::File (juce::String (sandbox())).getChildFile ("made");
    // Each round uses a fresh subtree named by its number, so every round has to create all its
    // folders from scratch and the race happens again.
    for (int round = 0; round < 20; ++round)
    {
        const auto deep = root.getChildFile (juce::String (round)).getChildFile ("library/Presets/Pack");
        std::atomic<int> ready { 0 }, failures { 0 };
        std::vector<std::thread> threads;
        // Even threads make deep itself and odd threads a child of it, so up to eight threads
        // create the same ancestors at once.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back ([&, t]
            {
                const auto folder = t % 2 == 0 ? deep : deep.getChildFile ("sub" + juce::String (t));
                ++ready;
                // Each thread spins until all 8 have started, so the makeFolder calls overlap as
                // closely as possible.
                while (ready.load() < 8) {}
                // A call that reports success but leaves no folder also counts as a failure.
                if (platform::makeFolder (folder).failed() || ! folder.isDirectory())
                    ++failures;
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ (failures.load(), 0) << round;
    }

    // What cannot be made says why.
    const auto file = root.getChildFile ("file");
    ASSERT_TRUE (file.replaceWithText ("x"));
    // A regular file in the path blocks the creation, and the failed Result carries a message.
    const auto blocked = platform::makeFolder (file.getChildFile ("below"));
    EXPECT_TRUE (blocked.failed());
    EXPECT_TRUE (blocked.getErrorMessage().isNotEmpty());
    EXPECT_TRUE (platform::makeFolder (juce::File()).failed());
}

class RemoveTree : public SandboxTest {};

TEST_F (RemoveTree, RemovesAFolderWithEverythingInItAndNeverFollowsALink)
{
    const auto dir = sandbox();
    const auto tree = dir + "/tree";
    fs::create_directories (tree + "/a/b/c");
    fs::create_directories (tree + "/empty");
    // Fifty files so the folder being emptied holds many entries.
    for (int i = 0; i < 50; ++i)
        writeFile (tree + "/a/b/file" + std::to_string (i), "content");
    writeFile (tree + "/a/b/c/deep", "deep");
    ::chmod ((tree + "/a/b/c/deep").c_str(), 0444);
    ::mkfifo ((tree + "/a/pipe").c_str(), 0600);

    // Links into the tree and out of it are removed themselves: what they
    // lead to outside stays whole.
    fs::create_directories (dir + "/outside/folder");
    writeFile (dir + "/outside/folder/keep", "keep");
    writeFile (dir + "/outside/file", "keep too");
    // Links out of the tree to a folder and to a file, plus a dangling link. Removal must delete
    // these links and must not follow them.
    fs::create_directory_symlink (dir + "/outside/folder", tree + "/a/to-folder");
    fs::create_symlink (dir + "/outside/file", tree + "/to-file");
    fs::create_symlink (dir + "/absent", tree + "/a/b/dangling");

    ASSERT_TRUE (platform::removeTree (juce::File (tree)));
    // symlink_status is used so that even a leftover dangling link at the tree's path would still
    // count as existing.
    EXPECT_FALSE (fs::exists (fs::symlink_status (tree)));
    EXPECT_EQ (readFile (dir + "/outside/folder/keep"), "keep");
    EXPECT_EQ (readFile (dir + "/outside/file"), "keep too");

    // A link to a folder named itself goes, and only it.
    fs::create_directory_symlink (dir + "/outside/folder", dir + "/linked");
    // Removing a link to a folder removes only the link.
    ASSERT_TRUE (platform::removeTree (juce::File (dir + "/linked")));
    EXPECT_FALSE (fs::exists (fs::symlink_status (dir + "/linked")));
    EXPECT_EQ (readFile (dir + "/outside/folder/keep"), "keep");

    // A file; nothing there at all.
    ASSERT_TRUE (platform::removeTree (juce::File (dir + "/outside/file")));
    EXPECT_FALSE (fs::exists (dir + "/outside/file"));
    // A path with nothing there counts as removed, while an empty File fails.
    EXPECT_TRUE (platform::removeTree (juce::File (dir + "/absent")));
    EXPECT_FALSE (platform::removeTree (juce::File()));
}

TEST_F (RemoveTree, WhatCannotGoStaysAndTheRestGoes)
{
    // Root could remove anything: the removal runs as an unprivileged user,
    // for whom one folder is read-only: the rest goes, and the first error
    // is told.
    const auto dir = sandbox();
    const auto tree = dir + "/tree";
    fs::create_directories (tree + "/locked");
    fs::create_directories (tree + "/open");
    writeFile (tree + "/locked/held", "held");
    writeFile (tree + "/open/gone", "gone");
    writeFile (tree + "/top", "top");
    // Full permissions on the sandbox, the tree and open let the unprivileged user unlink there.
    // locked gets 0555 below, so its entry cannot be removed.
    for (const auto& folder : { dir, tree, tree + "/open" })
        fs::permissions (folder, fs::perms::all);
    fs::permissions (tree + "/locked", fs::perms (0555));
    // An empty folder that may not be read goes as deleteRecursively took it.
    fs::create_directories (tree + "/sealed");
    // sealed is empty and may not even be listed, yet the test expects it gone, because its parent
    // tree is writable.
    fs::permissions (tree + "/sealed", fs::perms::none);

    const int status = runAsUnprivileged ([&]
    {
        // errno is cleared so the check sees only what removeTree left: EACCES from the entry in
        // locked.
        errno = 0;
        const bool removed = platform::removeTree (juce::File (tree));
        // Returns 1 if the removal claimed success or reported another error, and 2 if the wrong
        // entries remain or are missing.
        if (removed || errno != EACCES)
            return 1;
        return fs::exists (tree + "/locked/held") && ! fs::exists (tree + "/open") && ! fs::exists (tree + "/top")
                       && ! fs::exists (tree + "/sealed") ? 0 : 2;
    });
    // locked gets its write permission back so the sandbox can be cleaned up afterwards.
    fs::permissions (tree + "/locked", fs::perms::all);
    EXPECT_EQ (status, 0);
}
