// A library and a user folder moved from one drive to another: two tmpfs in
// a user and mount namespace of the download child's own, both listed in
// HALVANE_DRIVES. A move across file systems copies; every file must arrive
// with its date and mode, or the next quick check takes the products for
// outdated and downloads them again.

#include "ServedProduct.h"
#include "ChildOutput.h"

#include <cstdlib>

using namespace halvane::test;

namespace
{
    constexpr int firstId = 970;
    constexpr int productCount = 3;
    constexpr int filesPerProduct = 4;

    std::vector<CatalogueProduct> catalogue()
    {
        std::vector<CatalogueProduct> products;
        for (int i = 0; i < productCount; ++i)
            products.push_back ({ firstId + i, "VARNEL", "exp", "Moved_" + juce::String (i), "" });
        return products;
    }

    /** Listed files of known dates, one in a folder of its own. */
    std::vector<ServedFile> filesOf (int productId)
    {
        std::vector<ServedFile> files;
        for (int i = 0; i < filesPerProduct; ++i)
        {
            const auto name = juce::String (productId) + "-" + juce::String (i) + ".bin";
            const auto folder = "$varnel$/Moved " + juce::String (productId) + (i == 0 ? "/Samples/" : "/");
            files.push_back ({ folder + name, "/dl/" + name, randomContent (3000 + (size_t) i * 1000, productId * 100 + i),
                               (1262304000LL + productId * 86400LL + i * 3607LL) * 1000 });
        }
        return files;
    }
}

class DriveMoveTest : public ProductsServerTest
{
};

TEST_F (DriveMoveTest, ALibraryOrUserFolderMovedToAnotherDriveKeepsEveryDateAndMode)
{
    if (! mountNamespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm): no drives of the test's own";

    int listedFiles = 0;
    for (int i = 0; i < productCount; ++i)
    {
        const auto files = filesOf (firstId + i);
        serveProduct (*server, firstId + i, files);
        listedFiles += (int) files.size();
    }

    const auto sandboxFolder = juce::File (juce::String (sandbox()));
    const auto driveA = sandboxFolder.getChildFile ("drive A"), driveB = sandboxFolder.getChildFile ("drive B");
    ASSERT_TRUE (driveA.createDirectory() && driveB.createDirectory());
    ::setenv ("HALVANE_DRIVES", (driveA.getFullPathName() + ":" + driveB.getFullPathName()).toRawUTF8(), 1);
    const auto catalogueFile = sandboxFolder.getChildFile ("catalogue.json");
    ASSERT_TRUE (catalogueFile.replaceWithText (makeCatalogue (catalogue())));

    Child child;
    ASSERT_TRUE (child.start (juce::StringArray { "unshare", "-rm", "sh", "-c",
                                "mount -t tmpfs -o size=64m halvane-a \"$1\" && mount -t tmpfs -o size=64m halvane-b \"$2\" "
                                "&& shift 2 && exec \"$@\"",
                                "sh", driveA.getFullPathName(), driveB.getFullPathName(), DOWNLOAD_CHILD_PATH, "move",
                                juce::String (firstId), catalogueFile.getFullPathName(), driveA.getFullPathName(),
                                driveB.getFullPathName() },
                              Child::wantStdOut | Child::wantStdErr));
    juce::String raw;
    readUntil (child, "\nno such line\n", raw);
    ASSERT_TRUE (child.waitForProcessToFinish (120000));
    std::string bytes;
    for (auto c : raw)
        bytes += (char) c;
    const auto output = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    const auto lines = juce::StringArray::fromLines (output);
    ASSERT_TRUE (lines.contains ("done")) << output;

    const auto lineStarting = [&lines] (const juce::String& start)
    {
        for (const auto& line : lines)
            if (line.startsWith (start))
                return line.substring (start.length());
        return juce::String();
    };
    for (const auto& line : lines)
    {
        EXPECT_FALSE (line.startsWith ("error ")) << line;
        EXPECT_FALSE (line.startsWith ("differs ")) << line;
    }

    // Two file systems: the move had to copy.
    const auto devices = juce::StringArray::fromTokens (lineStarting ("devices "), " ", "");
    ASSERT_EQ (devices.size(), 2) << output;
    EXPECT_NE (devices[0], devices[1]);

    // Every file and folder below the library (the listed files, the note,
    // 3,000 own files in 30 folders and their folder), and every file of the
    // user folder (300 own files and one more), with the date and mode it had.
    const struct
    {
        juce::String what;
        int entries;
        juce::String whereNow, newPlace;
    } moved[] { { "library", listedFiles + productCount * 2 + 1 + 3000 + 30 + 1, "library now ",
                  driveB.getChildFile ("VARNEL library").getFullPathName() },
                { "user", 300 + 1, "user folder now ", driveB.getChildFile ("User content/varnel").getFullPathName() } };
    for (const auto& m : moved)
    {
        SCOPED_TRACE (m.what);
        EXPECT_EQ (lineStarting (m.what + " kept "), juce::String (m.entries) + " of " + juce::String (m.entries));
        EXPECT_EQ (lineStarting (m.whereNow), m.newPlace) << "moved, nothing left behind";
    }

    // The look of the next start finds every product installed, and the
    // server was asked for each file once: by the first download.
    for (int i = 0; i < productCount; ++i)
    {
        const auto id = juce::String (firstId + i) + " ";
        const auto installed = juce::String ((int) product::Status::installed);
        EXPECT_EQ (lineStarting ("installed " + id), installed) << output;
        EXPECT_EQ (lineStarting ("checked " + id), installed) << output;
        EXPECT_EQ (lineStarting ("updated " + id), installed);
    }
    EXPECT_EQ (server->loggedRequests ("/dl/"), listedFiles) << "files fetched again after the move";
}
