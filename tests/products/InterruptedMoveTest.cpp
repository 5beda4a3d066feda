// A content move across two drives ended by SIGKILL part-way (as a desktop's
// "Force Quit", a crash or a power cut ends one), then the next start on the
// same home. Two tmpfs in a user and mount namespace of the child's own,
// both listed in HALVANE_DRIVES; one shell in that namespace runs the killed
// program and then the next start, so the drives outlive the kill.

#include "ServedProduct.h"
#include "ChildOutput.h"

#include <csignal>
#include <cstdlib>

using namespace halvane::test;

namespace
{
    constexpr int firstId = 980;
    constexpr int productCount = 3;
    constexpr int filesPerProduct = 4;

    std::vector<CatalogueProduct> catalogue()
    {
        std::vector<CatalogueProduct> products;
        for (int i = 0; i < productCount; ++i)
            products.push_back ({ firstId + i, "VARNEL", "exp", "Held_" + juce::String (i), "" });
        return products;
    }

    std::vector<ServedFile> filesOf (int productId)
    {
        std::vector<ServedFile> files;
        for (int i = 0; i < filesPerProduct; ++i)
        {
            const auto name = juce::String (productId) + "-" + juce::String (i) + ".bin";
            files.push_back ({ "$varnel$/Held " + juce::String (productId) + (i == 0 ? "/Samples/" : "/") + name, "/dl/" + name,
                               randomContent (2000 + (size_t) i * 700, productId * 100 + i),
                               (1262304000LL + productId * 86400LL + i * 3607LL) * 1000 });
        }
        return files;
    }
}

class InterruptedMoveTest : public ProductsServerTest
{
};

// Killed while the old folder was being removed, the library was already
// stored at its new place, whole: the next start uses it there, fetches
// nothing, and removes what is left of the old folder. Before, the old
// folder was removed first and the new place stored after: a kill then left
// the setting on a half-removed folder, and the next start took nine
// products for damaged and downloaded them again, the user's own files
// stranded in a folder no setting named. Killed while copying, the library
// stays where it was, and what the copy made goes.
TEST_F (InterruptedMoveTest, AMoveKilledWhileRemovingOrCopyingLeavesTheLibraryWholeWhereItsSettingPoints)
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

    const struct
    {
        const char* when;
        bool stored;   // the library's setting names the new place
    } cases[] { { "remove", true }, { "copy", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.when);
        const auto sandboxFolder = juce::File (juce::String (sandbox())).getChildFile (c.when);
        const auto driveA = sandboxFolder.getChildFile ("drive A"), driveB = sandboxFolder.getChildFile ("drive B");
        ASSERT_TRUE (driveA.createDirectory() && driveB.createDirectory());
        ::setenv ("HALVANE_DRIVES", (driveA.getFullPathName() + ":" + driveB.getFullPathName()).toRawUTF8(), 1);
        const auto catalogueFile = sandboxFolder.getChildFile ("catalogue.json");
        ASSERT_TRUE (catalogueFile.replaceWithText (makeCatalogue (catalogue())));
        const auto requestsBefore = server->loggedRequests ("/dl/");

        Child child;
        ASSERT_TRUE (child.start (juce::StringArray { "unshare", "-rm", "sh", "-c",
                                    "mount -t tmpfs -o size=64m halvane-a \"$1\" && mount -t tmpfs -o size=64m halvane-b \"$2\" "
                                    "|| exit 9; \"$3\" movekill \"$4\" \"$5\" \"$1\" \"$2\" \"$6\"; s=$?; echo; echo \"killed $s\"; "
                                    "exec \"$3\" afterkill \"$4\" \"$5\" \"$1\" \"$2\"",
                                    "sh", driveA.getFullPathName(), driveB.getFullPathName(), DOWNLOAD_CHILD_PATH,
                                    juce::String (firstId), catalogueFile.getFullPathName(), c.when },
                                  Child::wantStdOut | Child::wantStdErr));

        juce::String output;
        ASSERT_TRUE (readUntil (child, "\nheld ", output)) << output;
        juce::String pidLine;
        ASSERT_TRUE (readUntil (child, "\n", pidLine)) << output;
        const auto pid = pidLine.trim().getIntValue();
        ASSERT_GT (pid, 1) << output;
        ASSERT_EQ (::kill (pid, SIGKILL), 0);

        ASSERT_TRUE (readUntil (child, "\nkilled 137", output)) << output;
        readUntil (child, "\nno such line\n", output);
        ASSERT_TRUE (child.waitForProcessToFinish (120000));

        const auto lines = juce::StringArray::fromLines (output);
        ASSERT_TRUE (lines.contains ("done")) << output;
        const auto lineStarting = [&lines] (const juce::String& start)
        {
            for (const auto& line : lines)
                if (line.startsWith (start))
                    return line.substring (start.length());
            return juce::String();
        };

        // The installs fetched each file once; the next start none.
        EXPECT_EQ (server->loggedRequests ("/dl/") - requestsBefore, listedFiles) << "files fetched again after the kill";

        const auto newPlace = driveB.getChildFile ("Tamsor/VARNEL library").getFullPathName();
        const auto oldPlace = driveA.getChildFile ("VARNEL library").getFullPathName();
        EXPECT_EQ (lineStarting ("library "), c.stored ? newPlace : oldPlace) << output;
        for (int i = 0; i < productCount; ++i)
            EXPECT_EQ (lineStarting ("state " + juce::String (firstId + i) + " "), juce::String ((int) product::Status::installed))
                << output;

        // Every file, the user's own among them, with its content where the setting points; nothing of the move elsewhere.
        const auto manifest = juce::StringArray::fromTokens (lineStarting ("manifest "), " ", "");
        ASSERT_EQ (manifest.size(), 3) << output;
        EXPECT_EQ (manifest[0], manifest[2]) << output;
        EXPECT_GT (manifest[2].getIntValue(), 3000);
        EXPECT_EQ (lineStarting ("extra "), "0") << output;
        EXPECT_EQ (lineStarting ("left "), "0") << output;
        EXPECT_EQ (lineStarting ("journal "), "0") << output;
        EXPECT_TRUE (output.contains ("did not end in an earlier run")) << output;
    }
}
