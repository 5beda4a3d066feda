// The temporary files of downloads: which ones a check or an uninstall takes
// away (the leftovers of its own targets that nobody is writing), and that
// two writers of one target and a clean-up running beside them leave each
// other alone.

#include "FilesTestSupport.h"
#include "ServedProduct.h"

#include "products/PartialFiles.h"
#include "modules/Network/MultiplexedCurl.h"
#include "modules/core/Utilities.h"
#include "modules/platform/FileLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace halvane::test;
using product::Status;

namespace
{
    class PartialFilesTest : public VarnelLibraryTest
    {
    public:
        /** A list entry for content at $varnel$/relative, written there when onDisk. */
        product::Filesystem::File file (const juce::String& relative, const juce::String& content, bool onDisk = true)
        {
            if (onDisk)
            {
                // Written in place: a long name leaves no room for a file to swap in.
                const auto f = library.getChildFile (relative);
                platform::makeFolder (f.getParentDirectory());
                f.deleteFile();
                f.appendText (content);
            }

            product::Filesystem::File f;
            f.name = ("$varnel$/" + relative).toStdString();
            f.size = (juce::int64) content.getNumBytesAsUTF8();
            f.crc32c = crc32c (content.toRawUTF8(), content.getNumBytesAsUTF8());
            return f;
        }
    };
}

//==============================================================================
TEST_F (PartialFilesTest, AVerificationRemovesOnlyTheLeftoversOfItsOwnTargetsThatNobodyWrites)
{
    // A name of 255 bytes: its temporary files carry as much of its start as
    // fits in a name of 255 bytes with their ends (".", "." + 16 digits + ".part").
    const auto longName = juce::String::repeatedString ("L", 251) + ".bin";
    const auto stem = longName.substring (0, 255 - 23);
    addInstalledProduct (1, { file ("Pack/a.bin", "aaaa"), file ("Pack/Sub/b.bin", "bbbb"), file ("Pack/" + longName, "llll") });
    // Another product lists c.bin, and (however odd) a file named like a leftover of a.bin.
    addInstalledProduct (2, { file ("Pack/c.bin", "cccc"), file ("Pack/.a.bin.abc.part", "x", false) });

    struct Row { juce::String path; bool removed; };
    const Row rows[] = {
        { "." + stem + ".0123456789abcdef.part", true },     // the long name's leftover
        { "." + stem.dropLastCharacters (1) + ".12.part", false },
        { ".a.bin.0123456789abcdef.part", true },     // what a killed download leaves
        { ".a.bin.1f.part", true },                   // the shorter names of earlier versions
        { "Sub/.b.bin.7.part", true },
        { ".a.bin.feed.part", false },                // being written: its writer holds the lock
        { ".a.bin.abc.part", false },                 // listed by product 2
        { ".c.bin.12.part", false },                  // product 2's target, not ours
        { ".d.bin.12.part", false },                  // nobody's target
        { "Sub/.a.bin.12.part", false },              // not beside a.bin
        { "a.bin.12.part", false },                   // not hidden: a user's file
        { ".a.bin.12.part.old", false },
        { ".a.bin.ABC.part", false },
        { ".a.bin.12g.part", false },
        { ".a.bin..part", false },
        { ".a.bin.0123456789abcdef0.part", false },   // more digits than a writer uses
    };

    const auto pack = library.getChildFile ("Pack");
    for (const auto& row : rows)   // (written in place: a file beside it for the swap would have too long a name)
        ASSERT_TRUE (pack.getChildFile (row.path).appendText ("partial"));

    const auto writer = platform::ExclusiveFileLock::tryLock (pack.getChildFile (".a.bin.feed.part"));
    ASSERT_TRUE (writer.isHeld());

    manager().verify (1, false, false);
    ASSERT_TRUE (pumpUntil ([this] { return listener.events.contains ("stateUpdate 1"); }));

    for (const auto& row : rows)
        EXPECT_EQ (! pack.getChildFile (row.path).exists(), row.removed) << row.path.substring (0, 40);
    EXPECT_EQ (manager().getProduct (1).status, Status::installed);
}

TEST_F (PartialFilesTest, AnUninstallRemovesTheLeftoversSoThatAnEmptiedFolderGoesToo)
{
    addInstalledProduct (1, { file ("Pack/Sub/b.bin", "bbbb"), file ("Pack/keep.bin", "kkkk") });
    const auto sub = library.getChildFile ("Pack/Sub");
    ASSERT_TRUE (sub.getChildFile (".b.bin.5e.part").replaceWithText ("partial"));
    ASSERT_TRUE (library.getChildFile ("Pack/.keep.bin.77.part").replaceWithText ("partial"));

    ASSERT_TRUE (manager().deleteProduct (1));
    ASSERT_TRUE (pumpUntil ([this] { return actions.messages.contains ("flash:delete:1"); }));

    EXPECT_FALSE (sub.exists());
    EXPECT_FALSE (library.getChildFile ("Pack/.keep.bin.77.part").exists());
    EXPECT_EQ (manager().getProduct (1).status, Status::notInstalled);
}

TEST (PartialFileSizes, FolderSizesAndMoveCountsLeaveTemporaryFilesOut)
{
    TempDir dir;
    const juce::File folder (juce::String (dir.path()));
    writeFile (dir / "a.bin", "1234");
    writeFile (dir / ".a.bin.0123456789abcdef.part", std::string (1000, 'x'));
    writeFile (dir / "Sub/.b.bin.1.part", std::string (10, 'x'));
    writeFile (dir / "Sub/.settings", "abc");    // a user's hidden file counts

    EXPECT_EQ (ProductManager::getFolderSize (folder), 7);
    EXPECT_EQ (ProductManager::countFiles (folder), 2);
}

//==============================================================================
namespace
{
    class PartialFilesServerTest : public ProductsServerTest {};
}

TEST_F (PartialFilesServerTest, TwoWritersOfOneTargetAndACleanUpBesideThemLeaveEachOtherAlone)
{
    // Two transfer sets (say a second job, or another product listing the same
    // file) write one target at once, slowly, while a clean-up keeps looking.
    const auto content = randomContent (384 * 1024, 7);
    server->putFile ("/race/r.bin", std::string (static_cast<const char*> (content.getData()), content.getSize()));
    server->addRule (R"({"path":"/race/r.bin","rateBps":393216})");

    TempDir dir;
    const juce::File target (juce::String (dir / "r.bin"));
    const auto expectedCrc = crc32c (content.getData(), content.getSize());

    std::atomic<int> committed { 0 };
    std::atomic<bool> writersDone { false };

    const auto write = [&]
    {
        Tamsor::MultiplexedCurl curl (1);
        curl.addTransferToFile (juce::URL (juce::String (server->url ("/race/r.bin"))), target, [&] (Tamsor::MultiplexedCurl::Transfer& t)
        {
            if (t.finished && t.ok && t.bytesReceived == (juce::int64) content.getSize() && t.crc == expectedCrc
                && t.commitFileSink())
                ++committed;
        });
        curl.performAll();
    };

    // A writer's file taken away under it would end its transfer unable to
    // commit: both must commit whole.
    std::set<juce::String> seen;
    std::thread cleaner ([&]
    {
        while (! writersDone)
        {
            for (const auto& f : product::findPartialFiles ({ target }))
            {
                seen.insert (f.getFileName());
                product::removeUnlessBeingWritten (f);
            }
            std::this_thread::yield();
        }
    });

    std::thread first (write), second (write);
    first.join();
    second.join();
    writersDone = true;
    cleaner.join();

    EXPECT_EQ (committed.load(), 2);
    EXPECT_GE (seen.size(), 2u) << "each writer has a file of its own";
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (target.loadFileAsData (onDisk));
    EXPECT_TRUE (onDisk == content);
    EXPECT_TRUE (product::findPartialFiles ({ target }).empty());
}
