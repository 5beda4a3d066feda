// What the clean-ups, the verifications and an uninstall do beside a link in
// the library that leads to a folder of the user's outside it (nothing there
// is read, moved or deleted); names that can be no file or that name one
// file twice; JSON escapes in the catalogue and the file lists.

#include "FilesTestSupport.h"
#include "ServedProduct.h"

#include "products/FileCheck.h"
#include "modules/core/Utilities.h"

#include <gtest/gtest.h>

#include <map>

using namespace halvane::test;
using product::Status;

namespace
{
    /** Names (relative, hidden ones too) and contents of every file below folder. */
    std::map<juce::String, juce::String> snapshot (const juce::File& folder)
    {
        std::map<juce::String, juce::String> files;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            files[f.getRelativePathFrom (folder)] = f.loadFileAsString();
        return files;
    }

    juce::String joined (const juce::StringArray& lines)   { return lines.joinIntoString ("\n"); }

    int linesContaining (const LogCapture& log, const juce::String& text)
    {
        int n = 0;
        for (const auto& line : log.lines())
            n += line.contains (text) ? 1 : 0;
        return n;
    }

    class LinksTest : public VarnelLibraryTest
    {
    public:
        void SetUp() override
        {
            VarnelLibraryTest::SetUp();

            // A folder of the user's outside every library, and a link to it
            // inside the library.
            outside = juce::File (juce::String (sandbox())).getChildFile ("outside");
            outside.createDirectory();
            const std::pair<const char*, const char*> userFiles[] = {
                { "victim.txt", "the user's text" }, { "a.fxp", "a preset" }, { "precious.jpg", "a photo" },
                { "escaped.txt", "escaped" }, { "zz.vrs", "zz" },   // the very content a list gives it
                { ".victim.txt.abcd.part", "partial" }, { ".escaped.txt.0123abcd.part", "partial" },
            };
            for (const auto& [name, content] : userFiles)
                ASSERT_TRUE (outside.getChildFile (name).replaceWithText (content));
            link = library.getChildFile ("link");
            ASSERT_TRUE (outside.createSymbolicLink (link, true));
            before = snapshot (outside);
            ASSERT_EQ (before.size(), 7u);
        }

        /** A list entry for content at listed name, without touching the disk. */
        static product::Filesystem::File entry (const juce::String& name, const juce::String& content)
        {
            product::Filesystem::File f;
            f.name = name.toStdString();
            f.size = (juce::int64) content.getNumBytesAsUTF8();
            f.crc32c = crc32c (content.toRawUTF8(), content.getNumBytesAsUTF8());
            return f;
        }

        /** The entry, with the file written inside the library. */
        product::Filesystem::File inside (const juce::String& relative, const juce::String& content)
        {
            const auto file = library.getChildFile (relative);
            file.getParentDirectory().createDirectory();
            file.replaceWithText (content);
            return entry ("$varnel$/" + relative, content);
        }

        void verifyAndWait (int id, bool deep)
        {
            listener.events.clear();
            manager().verify (id, deep, false);
            const auto sizes = deep ? 2 : 1;
            ASSERT_TRUE (pumpUntil ([this, id, sizes] { return listener.count ("queueSizeChange") >= sizes
                                                            && listener.events.strings.getLast() == "stateUpdate " + juce::String (id); }));
        }

        void expectOutsideUntouched (const char* after)
        {
            EXPECT_EQ (snapshot (outside), before) << after;
            EXPECT_TRUE (link.isSymbolicLink()) << after;
            EXPECT_EQ (link.getLinkedTarget(), outside) << after;
        }

        juce::File outside, link;
        std::map<juce::String, juce::String> before;
    };
}

//==============================================================================
TEST_F (LinksTest, VerifyingSweepingAndUninstallingLeaveTheFilesBehindALinkAlone)
{
    // The list's first ".vrs" lies behind the link, with the content the list
    // gives it: followed, it would count as intact and make the outside
    // folder the product's preset folder. The two partial files beside the
    // user's look like leftovers of the product's downloads.
    auto& p = addInstalledProduct (1, { entry ("$varnel$/link/zz.vrs", "zz"), entry ("$varnel$/link/victim.txt", "xyz"),
                               entry ("$varnel$/link/escaped.txt", "escaped"), inside ("Pack/ok.bin", "ok") });
    LogCapture log;

    verifyAndWait (1, false);
    expectOutsideUntouched ("a verification");
    EXPECT_EQ (p.status, Status::outdated);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_FALSE (p.files[i].ok) << p.files[i].name;
        EXPECT_EQ (p.files[i].sizeOnDisk, 0) << "never sized through the link: " << p.files[i].name;
    }
    EXPECT_TRUE (p.files[3].ok);

    verifyAndWait (1, true);
    expectOutsideUntouched ("a deep verification");
    EXPECT_EQ (p.status, Status::outdated);

    // The sweep's check from the cached list.
    const auto cache = ProductManager::getCachedFileListFile (1);
    cache.getParentDirectory().createDirectory();
    ASSERT_TRUE (cache.replaceWithText (R"({ "files": [ { "NAME": "$varnel$/link/zz.vrs", "SIZE": 2, "CRC32C": )"
                                        + juce::String (p.files[0].crc32c) + R"( }, { "NAME": "$varnel$/link/victim.txt", "SIZE": 3 },
                                        { "NAME": "$varnel$/Pack/ok.bin", "SIZE": 2 } ], "total_length": 7 })"));
    std::vector<ProductManager::BulkCheckResult> swept;
    manager().checkInBulk ({ { 1, false } }, [&swept] (std::vector<ProductManager::BulkCheckResult> r) { swept = std::move (r); });
    ASSERT_TRUE (pumpUntil ([&swept] { return ! swept.empty(); }));
    EXPECT_EQ (swept[0].status, Status::outdated);
    expectOutsideUntouched ("the sweep");

    ASSERT_TRUE (manager().deleteProduct (1));
    ASSERT_TRUE (pumpUntil ([this] { return actions.messages.contains ("flash:delete:1"); }));
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (manager()));
    expectOutsideUntouched ("an uninstall");
    EXPECT_FALSE (library.getChildFile ("Pack").exists()) << "what lies inside goes";
    EXPECT_EQ (listener.count ("error Unable to delete all files in \"Varnel 1\""), 1) << joined (listener.events);

    // Every refusal names the way through the link, and nothing claims a removal.
    EXPECT_GE (linesContaining (log, "Refused path through a link that leads outside its folder: $varnel$/link"), 4) << joined (log.lines());
    EXPECT_EQ (linesContaining (log, "partial file of an interrupted download"), 0) << joined (log.lines());
}

TEST_F (LinksTest, APresetFolderThatIsALibraryFolderItselfIsNeverCleaned)
{
    // The user's files in the library folder, beside a product's.
    const auto notes = library.getChildFile ("notes.txt");
    ASSERT_TRUE (notes.replaceWithText ("mine"));
    ASSERT_TRUE (library.getChildFile ("Other/x.bin").create());
    // A link inside the library that leads back to the library folder itself.
    const auto self = library.getChildFile ("self");
    ASSERT_TRUE (library.createSymbolicLink (self, true));
    const auto stale = library.getChildFile ("Presets/stale.fxp");

    addInstalledProduct (1, { inside ("top.vrs", "t") });
    addInstalledProduct (2, { entry ("$varnel$/self/top.vrs", "t") });
    addInstalledProduct (3, { inside ("Presets/p.vrs", "p") });   // a preset folder below the library: cleaned
    ASSERT_TRUE (stale.replaceWithText ("old"));

    LogCapture log;
    for (const bool deep : { false, true })
        for (int id : { 1, 2, 3 })
            manager().checkProductFiles (manager().getProduct (id), deep, true, {});

    EXPECT_TRUE (notes.existsAsFile());
    EXPECT_EQ (notes.loadFileAsString(), "mine");
    EXPECT_TRUE (library.getChildFile ("top.vrs").existsAsFile());
    EXPECT_TRUE (library.getChildFile ("Other/x.bin").existsAsFile());
    EXPECT_TRUE (self.isSymbolicLink());
    EXPECT_FALSE (stale.exists());
    // Product 1's folder is the library folder by name, product 2's on disk.
    EXPECT_EQ (linesContaining (log, "is the folder of $varnel$ itself"), 2) << joined (log.lines());
}

TEST_F (LinksTest, TheFactoryCleanupNeitherFollowsNorTouchesALinkThatLeadsOut)
{
    // Links in the flagship's library where the cleanup moves, renames and
    // deletes: a bank folder, a volume-worded folder and the skins folder.
    const auto presets = library.getChildFile ("Presets");
    ASSERT_TRUE (presets.getChildFile ("Mine/fl Reed.fxp").create());
    ASSERT_TRUE (outside.createSymbolicLink (presets.getChildFile ("Bass"), true));
    ASSERT_TRUE (outside.createSymbolicLink (presets.getChildFile ("Pads Vol.1"), true));
    ASSERT_TRUE (outside.getChildFile ("Banana [real].zip").replaceWithText ("a skin of the user's"));
    ASSERT_TRUE (outside.getChildFile ("FL Pan Flute.fxp").replaceWithText ("a preset of the user's"));
    ASSERT_TRUE (outside.createSymbolicLink (library.getChildFile ("Skins"), true));
    before = snapshot (outside);

    LogCapture log;
    ProductManager::cleanupVarnelContent (presets.getFullPathName() + "/");

    expectOutsideUntouched ("the factory cleanup");
    EXPECT_TRUE (presets.getChildFile ("Mine/WW Reed.fxp").existsAsFile()) << "the cleanup ran inside";
    for (auto name : { "Bass", "Pads Vol.1" })
        EXPECT_TRUE (presets.getChildFile (name).isSymbolicLink()) << name;
    EXPECT_TRUE (library.getChildFile ("Skins").isSymbolicLink());
    EXPECT_GE (linesContaining (log, "Refused path through a link that leads outside its folder"), 1) << joined (log.lines());

    // A presets folder that is itself such a link is left whole.
    presets.deleteRecursively();
    ASSERT_TRUE (outside.createSymbolicLink (presets, true));
    ProductManager::cleanupVarnelContent (presets.getFullPathName() + "/");
    expectOutsideUntouched ("the factory cleanup of a linked presets folder");
    EXPECT_FALSE (outside.getChildFile ("Factory Presets").exists());
}

TEST_F (LinksTest, EmptyingTheOldUserFolderLeavesALinkInItAndWhatItLeadsTo)
{
    // The sweep after a move of the user folders removes ".DS_Store" and
    // "thumbs.db" from each emptied folder: never from one behind a link.
    ASSERT_TRUE (outside.getChildFile (".DS_Store").replaceWithText ("the user's"));
    ASSERT_TRUE (outside.getChildFile ("thumbs.db").replaceWithText ("the user's"));
    before = snapshot (outside);

    auto& pm = manager();
    const auto oldRoot = juce::File (juce::String (sandbox())).getChildFile ("Old Root");
    pm.setUserFolder (oldRoot, false);
    const auto oldFolder = oldRoot.getChildFile ("varnel");
    ASSERT_TRUE (oldFolder.getChildFile ("Presets").createDirectory());
    ASSERT_TRUE (oldFolder.getChildFile ("Presets/x.fxp").replaceWithText ("preset"));
    const auto userLink = oldFolder.getChildFile ("Presets/outside");
    ASSERT_TRUE (outside.createSymbolicLink (userLink, true));

    pm.setUserFolder (juce::File (juce::String (sandbox())).getChildFile ("New Root"), true);
    ProductManagerTestAccess::waitForMaintenance (pm);

    EXPECT_EQ (snapshot (outside), before);
    EXPECT_TRUE (userLink.isSymbolicLink());
    EXPECT_EQ (juce::File (juce::String (sandbox())).getChildFile ("New Root/varnel/Presets/x.fxp").loadFileAsString(), "preset");
}

//==============================================================================
namespace
{
    /** The escapes of the table: a valid JSON escape each, whether a name holding it is refused,
        and what an accepted one reads as (UTF-8). */
    struct Escape { const char* label; const char* json; bool refused; const char* accepted = ""; };
    const Escape escapes[] = {
        { "a NUL", "\\u0000", true },
        { "a control character", "\\u001f", true },
        { "DEL", "\\u007f", true },
        { "a C1 control character (next line)", "\\u0085", true },
        { "a C1 control character (control sequence introducer)", "\\u009b", true },
        { "the character after the C1 controls", "\\u00a0", false, "\xc2\xa0" },
        { "a lone surrogate", "\\ud800", true },
        { "a lone low surrogate", "\\udc00x", true },
        { "a 4-byte emoji", "\\ud83c\\udfb9", false, "\xf0\x9f\x8e\xb9" },
    };
}

class NamesTest : public LinksTest {};

TEST_F (NamesTest, EscapesInTheCatalogueRefuseOnlyTheProductOrFamilyThatHoldsThem)
{
    for (const auto& e : escapes)
    {
        SCOPED_TRACE (e.label);
        destroyManager();
        const juce::String esc (e.json);
        LogCapture log;
        // The escape in a product's name, in a family's name and in a text that is no name.
        ProductManagerTestAccess::deliverCatalogue (manager(), R"({ "families": ["1", "2"],
            "familyNames": { "1": "ORBIS", "2": "Fam)" + esc + R"(" },
            "categories": { "1": ["exp"], "2": ["exp"] },
            "data": { "1": { "exp": [ { "PRODUCT_ID": "1", "FAMILY": "ORBIS", "DISPLAY_NAME": "Plain", "HALVANE_DESCRIPTION": "a)" + esc + R"(b" },
                                      { "PRODUCT_ID": "2", "FAMILY": "ORBIS", "DISPLAY_NAME": "Odd)" + esc + R"(name" } ] },
                      "2": { "exp": [ { "PRODUCT_ID": "3", "FAMILY": "Fam)" + esc + R"(", "DISPLAY_NAME": "In the odd family" } ] } },
            "delete-list": [ "$orbis$/gone)" + esc + R"(.txt" ], "rename-list": [ "$orbis$/a)" + esc + R"(.txt > $orbis$/b.txt" ] })");
        ASSERT_TRUE (pumpUntilIdle());
        ProductManagerTestAccess::waitForMaintenance (manager());

        auto& pm = manager();
        EXPECT_FALSE (actions.messages.joinIntoString ("\n").contains ("catalogue_failed")) << joined (log.lines());
        EXPECT_TRUE (pm.hasProduct (1));
        EXPECT_EQ (pm.hasProduct (2), ! e.refused);
        EXPECT_EQ (pm.hasProduct (3), ! e.refused);
        EXPECT_EQ (log.lines ("Product 2 left out: its name \"Odd").size(), e.refused ? 1 : 0) << joined (log.lines());
        EXPECT_EQ (log.lines ("Product 3 left out: its family \"Fam").size(), e.refused ? 1 : 0) << joined (log.lines());
        EXPECT_EQ (log.lines ("Refused a name that can be no file name: $orbis$/gone").size(), e.refused ? 1 : 0) << joined (log.lines());
        EXPECT_EQ (log.lines ("Rename refused (a name that can be no file name): $orbis$/a").size(), e.refused ? 1 : 0) << joined (log.lines());
        if (! e.refused)
        {
            EXPECT_EQ (pm.getProduct (2).displayName, juce::String::fromUTF8 ((std::string ("Odd") + e.accepted + "name").c_str()));
        }
    }
}

TEST_F (NamesTest, EscapesInAFileListRefuseOnlyTheFileThatHoldsThem)
{
    auto& p = addInstalledProduct (7, {});
    for (const auto& e : escapes)
    {
        SCOPED_TRACE (e.label);
        LogCapture log;
        const auto text = R"({ "files": [ { "NAME": "$varnel$/kept.bin", "SIZE": 1 },
                                          { "NAME": "$varnel$/odd)" + juce::String (e.json) + R"(.bin", "SIZE": 2 },
                                          { "NAME": "$varnel$/also kept.bin", "SIZE": 3, "NOTE": "x)" + juce::String (e.json) + R"(" } ] })";
        ASSERT_TRUE (manager().updateFileList (p, text));
        ASSERT_TRUE (pumpUntil ([&] { return ! p.fileListPending; }));

        std::vector<std::string> names;
        for (const auto& f : p.files)
            names.push_back (f.name);
        const std::vector<std::string> expected = e.refused ? std::vector<std::string> { "$varnel$/kept.bin", "$varnel$/also kept.bin" }
                                                            : std::vector<std::string> { "$varnel$/kept.bin", std::string ("$varnel$/odd") + e.accepted + ".bin",
                                                                                         "$varnel$/also kept.bin" };
        EXPECT_EQ (names, expected);
        EXPECT_EQ (log.lines ("Varnel 7: File refused, its name can be no file name: $varnel$/odd").size(), e.refused ? 1 : 0)
            << joined (log.lines());
    }
}

//==============================================================================
class OneFileTwiceTest : public DownloadsServerTest {};

TEST_F (OneFileTwiceTest, NamesThatResolveToAListedFileOrToNoneAreLeftOutAndNothingIsWrittenForThem)
{
    constexpr int packId = 900;
    auto& pm = startWith (makeCatalogue ({ { packId, "VARNEL", "exp", "Pack", "" } }), { 10, 80, 0.25 });
    const auto first = randomContent (1000, 1), second = randomContent (1001, 2);

    const struct { juce::String name; const char* logged; } rows[] = {
        { "$varnel$/Pack/a/./b.bin", "Pack: File refused, its name can be no file name: $varnel$/Pack/a/./b.bin" },
        { "$varnel$/Pack/a//b.bin", "Pack: File refused, its name can be no file name: $varnel$/Pack/a//b.bin" },
        { "$varnel$/Pack/a\\b.bin", "Pack: File listed twice, the later entry is ignored: $varnel$/Pack/a\\b.bin" },
        { "$varnel$/Pack\\a\\b.bin", "Pack: File listed twice, the later entry is ignored: $varnel$/Pack\\a\\b.bin" },
        { "$varnel$/Pack/a/b\n.bin", "Pack: File refused, its name can be no file name: $varnel$/Pack/a/b\\u000a.bin" },
        { "$varnel$/Pack/a/b.bin\t", "Pack: File refused, its name can be no file name: $varnel$/Pack/a/b.bin\\u0009" },
    };

    const auto folder = target ("$varnel$/Pack");
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.logged);
        folder.deleteRecursively();
        server->control ("DELETE", "/counters");
        serveProduct (*server, packId, { { "$varnel$/Pack/a/b.bin", "/dl/first.bin", first, 0 },
                                         { row.name, "/dl/second.bin", second, 0 } });
        LogCapture log;
        pm.getProduct (packId).status = Status::notInstalled;
        pm.download (packId, false);
        ASSERT_TRUE (waitForDownloads());

        EXPECT_EQ (log.lines (row.logged).size(), 1) << joined (log.lines());
        EXPECT_EQ (pm.getProduct (packId).status, Status::installed);
        EXPECT_EQ ((int) server->counters()["paths"][juce::Identifier ("/dl/second.bin")]["requests"], 0);
        EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 2) << "a/ and a/b.bin alone";
        juce::MemoryBlock onDisk;
        EXPECT_TRUE (folder.getChildFile ("a/b.bin").loadFileAsData (onDisk) && onDisk == first);

        // Checked again, the product stays as it is: the two entries no longer
        // take turns on one file.
        pm.verify (packId, true, true);
        ASSERT_TRUE (waitForDownloads());
        EXPECT_EQ (pm.getProduct (packId).status, Status::installed);
    }
}

TEST_F (OneFileTwiceTest, TwoNamesThatAreOneFileOnDiskFailTheirProductByNameAndNoRepairCallsItDone)
{
    constexpr int packId = 900, nextId = 901;
    auto& pm = startWith (makeCatalogue ({ { packId, "VARNEL", "exp", "Pack", "" }, { nextId, "VARNEL", "exp", "Next", "" } }),
                          { 10, 80, 0.25 });

    // "Pack/Upper" is a link to "Pack/lower" inside the library: two NAMEs
    // reach one file, as they do on a drive that does not tell letter case
    // apart. Both files have one size and one date: only their content differs.
    const auto lower = target ("$varnel$/Pack/lower");
    ASSERT_TRUE (platform::makeFolder (lower).wasOk());   // the family's first run may be making the library
    ASSERT_TRUE (lower.createSymbolicLink (target ("$varnel$/Pack/Upper"), false));
    const auto mtime = wholeSeconds (juce::Time (2024, 4, 1, 10, 0, 0, 0, false).toMilliseconds());
    const std::vector<ServedFile> files = { { "$varnel$/Pack/lower/a.vrs", "/dl/lower.vrs", randomContent (1000, 1), mtime },
                                            { "$varnel$/Pack/Upper/a.vrs", "/dl/upper.vrs", randomContent (1000, 2), mtime },
                                            { "$varnel$/Pack/b.vrs", "/dl/b.vrs", randomContent (500, 3), mtime } };
    serveProduct (*server, packId, files);
    serveProduct (*server, nextId, { { "$varnel$/Next/n.vrs", "/dl/n.vrs", randomContent (700, 4), mtime } });

    const juce::String both = "$varnel$/Pack/lower/a.vrs and $varnel$/Pack/Upper/a.vrs";
    const auto expectFailedByName = [&] (const LogCapture& log, const char* after)
    {
        SCOPED_TRACE (after);
        EXPECT_EQ (listener.count ("error Failed to download \"Pack\".\n\nTwo of its listed files are the same file on disk: " + both + ". "), 1)
            << joined (listener.events);
        EXPECT_EQ (countActions ("flash:failed:" + juce::String (packId)), 1) << joined (actions.messages);
        EXPECT_EQ (countActions ("flash:finished:" + juce::String (packId)), 0) << joined (actions.messages);
        EXPECT_EQ (pm.getProduct (packId).status, Status::outdated);
        EXPECT_FALSE (log.contains ("Pack: Download completed successfully")) << joined (log.lines());
        EXPECT_GE (log.lines ("Pack: two of its listed files are the same file on disk: " + both).size(), 1) << joined (log.lines());
    };

    {
        LogCapture log;
        for (int id : { packId, nextId })
        {
            pm.getProduct (id).status = Status::notInstalled;
            pm.download (id, false);
        }
        ASSERT_TRUE (waitForDownloads());
        expectFailedByName (log, "the download");

        // The queue went on with the next product.
        EXPECT_EQ (pm.getProduct (nextId).status, Status::installed);
        EXPECT_TRUE (log.contains ("Next: Download completed successfully")) << joined (log.lines());
    }

    // The repair a deep verification asks for writes the files again, onto
    // the one file, and is no success either.
    {
        listener.events.clear();
        actions.messages.clear();
        server->control ("DELETE", "/counters");
        LogCapture log;
        pm.setAutoUpdate (true);
        pm.verify (packId, true, true);
        ASSERT_TRUE (waitForDownloads());
        pm.setAutoUpdate (false);
        EXPECT_GE ((int) server->counters()["paths"][juce::Identifier ("/dl/upper.vrs")]["requests"], 1);
        expectFailedByName (log, "the repair");
    }

    // The background sweep's check from the cached list does not take it for installed either.
    std::vector<ProductManager::BulkCheckResult> swept;
    pm.checkInBulk ({ { packId, false } }, [&swept] (std::vector<ProductManager::BulkCheckResult> r) { swept = std::move (r); });
    ASSERT_TRUE (pumpUntil ([&swept] { return ! swept.empty(); }));
    EXPECT_EQ (swept[0].status, Status::outdated);
}

TEST_F (OneFileTwiceTest, AMainProductWhoseCheckWaitsForItsInstallerFailsTheSameWay)
{
    constexpr int synthId = 800;
    auto& pm = startWith (makeCatalogue ({ { synthId, "VARNEL", "main", "Synth", "\"VERSION\": \"2.0.0\", \"HAS_VST3\": true" } }),
                          { 10, 80, 0.25 });
    const auto lower = target ("$varnel$/Synth/lower");
    ASSERT_TRUE (platform::makeFolder (lower).wasOk());   // the family's first run may be making the library
    ASSERT_TRUE (lower.createSymbolicLink (target ("$varnel$/Synth/Upper"), false));
    serveProduct (*server, synthId, { { "$tmp$/Synth Setup.exe", "/dl/setup", randomContent (5000, 1), 0 },
                                      { "$varnel$/Synth/lower/a.vrs", "/dl/lower.vrs", randomContent (1000, 2), 0 },
                                      { "$varnel$/Synth/Upper/a.vrs", "/dl/upper.vrs", randomContent (1000, 3), 0 } });

    LogCapture log;
    pm.getProduct (synthId).status = Status::notInstalled;
    pm.download (synthId, false);
    ASSERT_TRUE (waitForDownloads());
    // (These installer bytes are no program: its run fails on its own.)
    ASSERT_TRUE (pumpUntil ([this] { return countActions ("install:finished") == 1; }));
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));

    EXPECT_EQ (listener.count ("error Failed to download \"Synth\".\n\nTwo of its listed files are the same file on disk: "
                               "$varnel$/Synth/lower/a.vrs and $varnel$/Synth/Upper/a.vrs. "), 1)
        << joined (listener.events);
    EXPECT_FALSE (log.contains ("Synth: Download completed successfully")) << joined (log.lines());
    EXPECT_NE (pm.getProduct (synthId).status, Status::installed);
}
