// Family folders: placeholders and their confinement, default library folders
// on the content drives, the flagship's registry value, the family settings
// files and moving the user folders.

#include "ProductsTestSupport.h"

#include "modules/core/Utilities.h"

#include <atomic>
#include <cstring>
#include <map>
#include <chrono>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

using namespace halvane::test;

namespace
{
    // JUCE's JSON::parse of a file gives a void var when the file is missing or does not parse, so
    // indexing the result then yields void values rather than throwing.
    juce::var readJson (const juce::File& f)   { return juce::JSON::parse (f); }

    // The catalogue that several tests deliver: VARNEL has a "main" and an "exp" category with two
    // products each, and MESKAR has one product. Product 300009 spells its family in lower case,
    // and the library-folder test below expects state updates for VARNEL's other three products
    // only. The single auto-download is named through the $varnel$ placeholder, so moving VARNEL's
    // library re-points it.
    const char* twoFamilies = R"({
        "families": ["1", "2"], "familyNames": { "1": "VARNEL", "2": "MESKAR" },
        "categories": { "1": ["main", "exp"], "2": ["main"] },
        "data": {
          "1": { "main": [ { "PRODUCT_ID": "251439", "FAMILY": "VARNEL" }, { "PRODUCT_ID": "230447", "FAMILY": "VARNEL" } ],
                 "exp":  [ { "PRODUCT_ID": "300001", "FAMILY": "VARNEL" }, { "PRODUCT_ID": "300009", "FAMILY": "varnel" } ] },
          "2": { "main": [ { "PRODUCT_ID": "227757", "FAMILY": "MESKAR" } ] } },
        "auto-downloads": [ { "NAME": "$varnel$/Skins/a.png", "URL": "https://example.invalid/a.png" } ] })";
}

// Fixture for the family-folder tests; the inherited ProductsTest supplies manager(), listener,
// driveFolder, the registry and settings helpers, and the sandbox.
class FamilyFoldersTest : public ProductsTest
{
protected:
    // Resolves a relative path inside the test sandbox, so every folder a test makes stays within
    // it.
    juce::File sandboxFile (const juce::String& relative) const
    {
        return juce::File (juce::String (sandbox())).getChildFile (relative);
    }
};

// Expansion must keep a path below the folder its leading token names. Paths that leave it come
// back empty and log one refusal line. Unresolved or over-long paths also come back empty, but log
// nothing.
TEST_F (FamilyFoldersTest, ExpandPlaceholdersStaysInsideItsFolder)
{
    auto& pm = manager();
    const auto lib = sandboxFile ("lib/Varnel library").getFullPathName();
    const auto tmp = platform::tempFolder().getFullPathName();
    // The library token resolves to a real absolute folder. "$empty$" and "$rel$" resolve to an
    // empty and a relative path, and any path using them is expected to be refused.
    ProductManagerTestAccess::setPlaceholder (pm, "$varnel$", lib);
    ProductManagerTestAccess::setPlaceholder (pm, "$empty$", "");
    ProductManagerTestAccess::setPlaceholder (pm, "$rel$", "relative/folder");

    // refusalLogged says whether the exact "Refused path outside its folder" line for this path
    // must appear.
    struct Case { juce::String path; juce::String expected; bool refusalLogged; };
    // Worked cases: "$varnel$/../escape.txt" would climb out of the library, so it is refused.
    // "$varnel$-sibling/x" would name the folder "Varnel library-sibling" beside it, so it is also
    // refused. "$varnel$\\Presets\\a.vrs" counts the backslashes as separators and lands inside
    // the library. "x/$tmp$/y" has its token past the start and is refused. "$varnel$/a/$tmp$" is
    // kept, with the inner token spelled out below the library. The last case repeats "a/" 2100
    // times, over 4200 characters, and comes back empty without a refusal line.
    const std::vector<Case> cases {
        { "$varnel$/Presets/a.vrs",       lib + "/Presets/a.vrs", false },
        { "$varnel$",                     lib,                    false },
        { "$varnel$/",                    lib + "/",              false },
        { "$tmp$/setup.exe",              tmp + "/setup.exe",     false },
        { "$varnel$/a/$tmp$",             lib + "/a/" + tmp,      false },
        { "Presets/a$b.vrs",              "Presets/a$b.vrs",      false },   // a dollar sign but no token
        { "plain/relative.txt",           "plain/relative.txt",   false },
        { "$unknown$/a.vrs",              "",                     false },   // unresolved: empty, the caller reports it
        { "$varnel$/../escape.txt",       "",                     true },
        { "$varnel$/Presets/../../x",     "",                     true },
        { "$varnel$\\..\\x",              "",                     true },
        { "$varnel$/a/..",                "",                     true },
        { "$varnel$/...hidden/a..b/..c",  lib + "/...hidden/a..b/..c", false },   // dots, but no ".." segment
        { "$varnel$\\Presets\\a.vrs",       lib + "/Presets/a.vrs", false },   // not a sibling named "Varnel library\\Presets..."
        { "$varnel$-sibling/x",           "",                     true },
        { "$empty$/Presets/a.vrs",        "",                     true },
        { "$rel$/a",                      "",                     true },
        { "/etc/passwd",                  "",                     true },
        { "C:/Windows/win.ini",           "",                     true },
        { "../outside",                   "",                     true },
        { "x/$tmp$/y",                    "",                     true },
        { "$varnel$/" + juce::String::repeatedString ("a/", 2100), "", false },   // longer than any path can be
    };

    for (const auto& c : cases)
    {
        // Tags any failure with the path under test, since one loop runs all the cases.
        SCOPED_TRACE (c.path);
        // A fresh capture per case, so a refusal logged for one path cannot satisfy or spoil the
        // check of the next.
        LogCapture log;
        EXPECT_EQ (pm.expandPlaceholders (c.path), c.expected);
        EXPECT_EQ (log.lines().contains ("Refused path outside its folder: " + c.path), c.refusalLogged);
    }
}

// Product files whose names are refused must not feed the state written at shutdown. Only the path
// inside the library may decide the product's preset folder.
TEST_F (FamilyFoldersTest, RefusedNamesAreNotUsedForTheRememberedState)
{
    ProductManagerTestAccess::deliverCatalogue (manager(), twoFamilies);
    const juce::File lib (manager().getFamilyFolder ("VARNEL"));
    // The escaping file really exists, so only the refusal, not a missing file, can keep it out of
    // the state.
    lib.getParentDirectory().getChildFile ("evil.fxp").create();   // exists, but outside the library
    lib.getChildFile ("Presets/good.fxp").create();

    // The refused path comes first in the list, so a state built from the first listed file would
    // point outside the library.
    manager().getProduct (251439).files = { { "$varnel$/../evil.fxp" }, { "$varnel$/Presets/good.fxp" } };
    // Destroying the manager is what writes lastKnownState.json, which is read right after.
    destroyManager();

    const auto state = readJson (platform::dataFolder().getChildFile ("lastKnownState.json"));
    bool found = false;
    for (auto& e : *state.getArray())
        if ((int) e["id"] == 251439)
        {
            found = true;
            // The preset folder comes from the good file's folder, not from the file outside the
            // library.
            EXPECT_EQ (e["presetFolder"].toString(), lib.getChildFile ("Presets").getFullPathName());
        }
    EXPECT_TRUE (found);
}

// Content drives are listed with the most free space first. Each is paired with its free bytes,
// and "Tamsor" is appended to its root. Here 5'000'000'000 comes before 4'000'000, which comes
// before 10.
TEST_F (FamilyFoldersTest, ContentDrivesLargestFirst)
{
    std::vector<platform::Drive> drives (3);
    drives[0].root = sandboxFile ("small");  drives[0].freeBytes = 10;
    drives[1].root = sandboxFile ("big");    drives[1].freeBytes = 5'000'000'000LL;
    drives[2].root = sandboxFile ("middle"); drives[2].freeBytes = 4'000'000;

    // The drives are passed in, so the order comes from freeBytes alone and not from the machine's
    // real disks.
    const auto list = ProductManager::getContentDrives (drives);
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[0].first, sandboxFile ("big/Tamsor").getFullPathName());
    EXPECT_EQ (list[0].second, 5'000'000'000LL);
    EXPECT_EQ (list[1].first, sandboxFile ("middle/Tamsor").getFullPathName());
    EXPECT_EQ (list[2].first, sandboxFile ("small/Tamsor").getFullPathName());
}

// With no settings and no registry value, a family's library defaults to "<family> library" under
// the Tamsor folder of the injected drive. The flagship's default is also written to the registry.
// Later families follow the folder of an existing family.
TEST_F (FamilyFoldersTest, DefaultLibraryFoldersOnTheInjectedDrive)
{
    LogCapture log;
    auto& pm = manager();
    pm.addFamily ("VARNEL");

    const auto expected = driveFolder.getChildFile ("Tamsor/VARNEL library").getFullPathName();
    EXPECT_EQ (ProductManager::getLibraryFolder ("VARNEL"), expected);
    EXPECT_EQ (pm.getFamilyFolder ("VARNEL"), expected);
    // Choosing a default folder does not create it, so the family is logged with "no access at
    // all".
    EXPECT_FALSE (juce::File (expected).exists());   // not created here
    EXPECT_EQ (getRegistryString ("Tamsor", "Varnel", "ContentPath", ""), expected.toStdString());
    EXPECT_TRUE (log.lines().contains ("Family: VARNEL @ \"\" : no access at all"));
    // The folder change is announced before the family itself.
    EXPECT_EQ (listener.events, (juce::StringArray { "foldersChanged", "familyAdded VARNEL" }));

    // Once the flagship's folder exists, the next family goes beside it.
    juce::File (expected).createDirectory();
    // Orbis is added only after VARNEL's folder exists, and it lands in the same Tamsor folder.
    pm.addFamily ("Orbis");
    EXPECT_EQ (ProductManager::getLibraryFolder ("Orbis"),
               driveFolder.getChildFile ("Tamsor/Orbis library").getFullPathName());
    // A second family leaves the flagship's registry value as it was.
    EXPECT_EQ (getRegistryString ("Tamsor", "Varnel", "ContentPath", ""), expected.toStdString());

    // A family whose folder is elsewhere sets the example for a later one.
    const auto elsewhere = sandboxFile ("other disk/Content/MESKAR library");
    elsewhere.createDirectory();
    {
        Tamsor::JsonFile s (familySettings ("MESKAR"));
        // The stored folder ends in a separator, to show that getLibraryFolder trims it.
        s.set ("/library_folder", elsewhere.getFullPathName() + "/");
        s.save();
    }
    EXPECT_EQ (ProductManager::getLibraryFolder ("MESKAR"), elsewhere.getFullPathName());   // trailing separator dropped
    LogCapture second;
    pm.addFamily ("MESKAR");
    // An existing folder named in the settings is reported as "normal".
    EXPECT_TRUE (second.lines().contains ("Family: MESKAR @ \"" + elsewhere.getFullPathName() + "\" : normal"));
    // The families come back in alphabetical order, not in the order they were added.
    EXPECT_EQ (pm.getFamilies(), (std::vector<juce::String> { "MESKAR", "Orbis", "VARNEL" }));
    // With true, an unknown family is expected beside the MESKAR library that lies outside the
    // drive; with false, it is expected in the drive's Tamsor folder.
    EXPECT_EQ (pm.getDefaultLibraryFolder ("Zeta", true).getFullPathName(),
               sandboxFile ("other disk/Content/Zeta library").getFullPathName());
    EXPECT_EQ (pm.getDefaultLibraryFolder ("Zeta", false).getFullPathName(),
               driveFolder.getChildFile ("Tamsor/Zeta library").getFullPathName());
}

// A registry path set before the manager starts becomes the flagship's library, whatever case its
// name is added in. The family token stays lower case.
TEST_F (FamilyFoldersTest, FlagshipTakesTheRegistryPath)
{
    const auto registered = sandboxFile ("registered/Varnel content");
    registered.createDirectory();
    // The value is written before manager() makes the manager, so the very first lookup sees it.
    ASSERT_TRUE (setRegistryString ("Tamsor", "Varnel", "ContentPath", registered.getFullPathName().toStdString()));

    LogCapture log;
    auto& pm = manager();
    pm.addFamily ("Varnel");
    EXPECT_EQ (ProductManager::getLibraryFolder ("Varnel"), registered.getFullPathName());
    EXPECT_EQ (pm.getFamilyFolder ("VARNEL"), registered.getFullPathName());   // the token is lower-case either way
    EXPECT_EQ (pm.expandPlaceholders ("$varnel$/Presets/a.vrs"), registered.getFullPathName() + "/Presets/a.vrs");
    EXPECT_TRUE (log.lines().contains ("Family: Varnel @ \"" + registered.getFullPathName() + "\" : normal"));
    // The maintenance run is waited for before checking the folder it creates below the registered
    // library.
    ProductManagerTestAccess::waitForMaintenance (pm);
    EXPECT_TRUE (registered.getChildFile ("Presets/Factory Presets").isDirectory());   // the cleanup ran there
    // Only "familyAdded" is expected here, with no "foldersChanged" event.
    EXPECT_EQ (listener.events, (juce::StringArray { "familyAdded Varnel" }));   // no folder change

    // Another family never reads the flagship's registry value.
    pm.addFamily ("MESKAR");
    // MESKAR gets a library of its own, not the registered path.
    EXPECT_NE (ProductManager::getLibraryFolder ("MESKAR"), registered.getFullPathName());
}

// A kill or a power cut between the settings file's write and the registry's
// leaves the two naming different folders, either way round. The settings
// file is the truth: a start puts the registry value right, at once (before
// any sign-in) and when the catalogue names the family. Before, the value
// kept naming the old folder (which the start had removed) for good.
TEST_F (FamilyFoldersTest, RegistryFollowsTheSetting)
{
    // The same scenario runs twice: once with a start that never gets a catalogue, and once with a
    // catalogue naming VARNEL.
    const struct
    {
        const char* start;
        bool catalogue;
    } starts[] { { "no sign-in", false }, { "catalogue", true } };

    for (const auto& start : starts)
    {
        SCOPED_TRACE (start.start);
        // Each run uses folders named after its label, so the second run cannot pass on what the
        // first left on disk.
        const auto stored = sandboxFile (juce::String (start.start) + "/VARNEL library");
        const auto stale = sandboxFile (juce::String (start.start) + "/old/VARNEL library");
        ASSERT_TRUE (stored.createDirectory());
        Tamsor::JsonFile varnel (familySettings ("VARNEL"));
        varnel.set ("/library_folder", stored.getFullPathName());
        ASSERT_TRUE (varnel.save());
        // The registry names a folder that is never created, and the settings file names the
        // existing one.
        ASSERT_TRUE (setRegistryString ("Tamsor", "Varnel", "ContentPath", stale.getFullPathName().toStdString()));

        LogCapture log;
        auto& pm = manager();
        if (start.catalogue)
            ProductManagerTestAccess::deliverCatalogue (pm, twoFamilies);
        ProductManagerTestAccess::waitForMaintenance (pm);

        // After the start, the registry carries the settings file's folder and the setting itself
        // is unchanged.
        EXPECT_EQ (getRegistryString ("Tamsor", "Varnel", "ContentPath", ""), stored.getFullPathName().toStdString());
        EXPECT_EQ (ProductManager::getLibraryFolder ("VARNEL"), stored.getFullPathName()) << "the setting is kept";
        // Exactly one log line reports the stale value. In the catalogue run, the correction at
        // start and the one when the family is named together log it only once.
        EXPECT_EQ (log.lines ("The registry's ContentPath named \"" + stale.getFullPathName() + "\"").size(), 1);

        // Once in line, a start leaves it be.
        destroyManager();
        LogCapture again;
        ProductManagerTestAccess::waitForMaintenance (manager());
        EXPECT_TRUE (again.lines ("The registry's ContentPath").isEmpty());
        // Dropping the manager again lets the next iteration's manager() start afresh.
        destroyManager();
    }
}

// Family settings files live at "<public documents>/Tamsor/<lower-case family>/settings.json".
// Adding a family re-points its user folder to the current root, while other keys are kept. Names
// that cannot be folder names are turned away.
TEST_F (FamilyFoldersTest, FamilySettingsFilesLiveInPublicDocuments)
{
    auto& pm = manager();
    const auto root = sandboxFile ("User Content");
    // False sets the root without moving anything, since no family exists yet.
    pm.setUserFolder (root, false);

    // A family whose settings name a user folder elsewhere is switched without moving anything.
    const auto elsewhere = sandboxFile ("elsewhere/meskar");
    elsewhere.getChildFile ("mine.fxp").create();
    {
        Tamsor::JsonFile s (familySettings ("MESKAR"));
        s.set ("/user_folder", elsewhere.getFullPathName());
        // An unrelated key, to show that rewriting the user folder keeps the rest of the file.
        s.set ("/vst2path", juce::String ("kept"));
        s.save();
    }

    pm.addFamily ("MESKAR");
    const auto file = juce::File (publicDocs()).getChildFile ("Tamsor/meskar/settings.json");
    ASSERT_TRUE (file.existsAsFile());
    const auto json = readJson (file);
    EXPECT_EQ (json["user_folder"].toString(), root.getChildFile ("meskar").getFullPathName());
    EXPECT_TRUE (root.getChildFile ("meskar").isDirectory());
    EXPECT_EQ (json["vst2path"].toString(), "kept");
    // The file in the folder the settings used to name is left where it was.
    EXPECT_TRUE (elsewhere.getChildFile ("mine.fxp").existsAsFile());
    EXPECT_EQ (ProductManager::getUserFolder ("MESKAR"), root.getChildFile ("meskar"));

    // Deep-verified mark: in memory and in the shared file.
    EXPECT_FALSE (pm.isDeepVerified ("MESKAR"));
    pm.setDeepVerified ("MESKAR");
    EXPECT_TRUE (pm.isDeepVerified ("MESKAR"));
    // The mark is read back from the shared settings file on disk, not from the manager.
    EXPECT_TRUE ((bool) readJson (file)["deep_verified"]);

    // A name that cannot be a folder name never becomes a path, and none
    // takes over the placeholder of the temporary or the common folder.
    const auto tmpPlace = pm.expandPlaceholders ("$tmp$/Setup.exe");
    const auto appPlace = pm.expandPlaceholders ("$app$/data.bin");
    LogCapture log;
    // Each bad name either contains a separator, a parent reference or a dollar sign, is empty, or
    // matches a built-in token in any case.
    for (auto bad : { "../escape", "a/b", "..", "", "a$b", "a\\b", "tmp", "APP", "Tmp" })
    {
        // An empty File means "no settings file", so nothing is created for the bad name.
        EXPECT_EQ (ProductManager::getFamilySettingsFile (bad), juce::File()) << bad;
        pm.addFamily (bad);
    }
    EXPECT_EQ (pm.getFamilies(), std::vector<juce::String> { "MESKAR" });
    EXPECT_EQ (pm.expandPlaceholders ("$tmp$/Setup.exe"), tmpPlace);
    EXPECT_EQ (pm.expandPlaceholders ("$app$/data.bin"), appPlace);
    EXPECT_EQ (tmpPlace, platform::tempFolder().getChildFile ("Setup.exe").getFullPathName());
    // Nothing named by "../escape" appears beside the Tamsor folder.
    EXPECT_FALSE (juce::File (publicDocs()).getChildFile ("escape").exists());
    EXPECT_TRUE (log.lines().contains ("Family name cannot be used as a folder name: ../escape"));
}

// One catalogue carries families whose folders fail for different reasons. Each such family is
// dropped with a worded reason, while VARNEL and MESKAR still load.
TEST_F (FamilyFoldersTest, AFamilyWhoseFoldersCannotBeMadeFailsAlone)
{
    auto& pm = manager();
    // 300 characters are too long for the family's own settings and user folders.
    const auto tooLong = juce::String::repeatedString ("L", 300);     // its settings and user folders
    // A 250-character name fits, but "<name> library" is 258 characters, and only the library
    // folder is expected to be reported as too long.
    const auto libraryTooLong = juce::String::repeatedString ("M", 250);   // "<family> library"
    const juce::String blocked ("Blocked");                            // a file where its folder goes
    juce::File (publicDocs()).getChildFile ("Tamsor").createDirectory();
    // A plain file sits where the lower-cased settings folder of "Blocked" would be made.
    ASSERT_TRUE (juce::File (publicDocs()).getChildFile ("Tamsor/blocked").replaceWithText ("not a folder"));

    auto catalogue = juce::JSON::parse (juce::String (twoFamilies));
    int id = 400000;
    for (const auto& name : { tooLong, libraryTooLong, blocked })
    {
        // Pre-increment, so the three families get ids 400001, 400002 and 400003.
        const auto key = juce::String (++id);
        catalogue["families"].getArray()->add (key);
        catalogue["familyNames"].getDynamicObject()->setProperty (key, name);
        catalogue["categories"].getDynamicObject()->setProperty (key, juce::Array<juce::var> { "exp" });
        // The var built from the pointer holds the DynamicObject by reference count, so the object
        // is not deleted by hand.
        auto* product = new juce::DynamicObject();
        product->setProperty ("PRODUCT_ID", key);
        product->setProperty ("FAMILY", name);
        auto* byCategory = new juce::DynamicObject();
        byCategory->setProperty ("exp", juce::Array<juce::var> { juce::var (product) });
        catalogue["data"].getDynamicObject()->setProperty (key, juce::var (byCategory));
    }

    // Two more whose names cannot be folder names.
    for (const auto& [key, name] : { std::pair { "400011", "A/B" }, std::pair { "400012", "C\\D" } })
    {
        catalogue["families"].getArray()->add (key);
        catalogue["familyNames"].getDynamicObject()->setProperty (key, name);
    }

    LogCapture log;
    ProductManagerTestAccess::deliverCatalogue (pm, juce::JSON::toString (catalogue));
    // Product 251439 being present shows the catalogue has been processed, before the failures are
    // read.
    pumpUntil ([&] { return pm.hasProduct (251439); });

    // The other families load; each failed one is listed with its reason in
    // words (the main window names them all in one message).
    EXPECT_EQ (pm.getFamilies(), (std::vector<juce::String> { "MESKAR", "VARNEL" }));
    EXPECT_FALSE (pm.hasProduct (400001) || pm.hasProduct (400002) || pm.hasProduct (400003));
    EXPECT_TRUE (pm.hasProduct (251439) && pm.hasProduct (227757));
    const auto& failed = pm.getFailedFamilies();
    // Five failures are expected, in the order the families appear in the catalogue.
    ASSERT_EQ (failed.size(), 5u);
    // The reason names the lower-cased folder name that could not be made, not the family name as
    // given.
    EXPECT_EQ (failed[0], std::pair (tooLong, "its folder cannot be created: Name too long for the file system: " + tooLong.toLowerCase()));
    EXPECT_EQ (failed[1], std::pair (libraryTooLong, "its folder cannot be created: Name too long for the file system: "
                                                         + libraryTooLong + " library"));
    EXPECT_EQ (failed[2].first, blocked);
    EXPECT_TRUE (failed[2].second.startsWith ("its folder cannot be created: ")) << failed[2].second;
    EXPECT_EQ (failed[3], std::pair (juce::String ("A/B"), juce::String ("its name holds \"/\", which a folder name cannot hold")));
    EXPECT_EQ (failed[4], std::pair (juce::String ("C\\D"), juce::String ("its name holds \"\\\", which a folder name cannot hold")));
    // No per-family "error" event is expected; the failures are only collected for one combined
    // message.
    EXPECT_EQ (listener.count ("error "), 0) << "one message for all, from the window";
    EXPECT_FALSE (log.lines ("Product 400001 left out: the folder for its family").isEmpty());

    // No drive is missing: nothing asks for one.
    EXPECT_TRUE (pm.checkContentDrives().ok);
    EXPECT_EQ (pm.getFamilyFolder (tooLong), "");
}

// Moving a family's library updates the token, the stored setting and the flagship's registry
// value. It also verifies each of the family's products again and queues a first run that marks
// the family deep-verified.
TEST_F (FamilyFoldersTest, SetLibraryFolderVerifiesEachProductOfTheFamily)
{
    auto& pm = manager();
    ProductManagerTestAccess::deliverCatalogue (pm, twoFamilies);
    // Waiting until nothing is pending means the events and tasks checked below come only from
    // setLibraryFolder.
    ProductManagerTestAccess::waitForMaintenance (pm);
    EXPECT_EQ (ProductManagerTestAccess::pendingTasks (pm), 0);

    LogCapture log;
    listener.events.clear();
    const auto target = sandboxFile ("moved/Varnel");
    pm.setLibraryFolder ("VARNEL", target, true);

    // The family is looked up in lower case, and the folder is found anyway.
    EXPECT_EQ (pm.getFamilyFolder ("varnel"), target.getFullPathName());
    EXPECT_EQ (pm.expandPlaceholders ("$varnel$/Skins/a.png"), target.getFullPathName() + "/Skins/a.png");
    EXPECT_EQ (ProductManager::getLibraryFolder ("VARNEL"), target.getFullPathName());
    EXPECT_EQ (getRegistryString ("Tamsor", "Varnel", "ContentPath", ""), target.getFullPathName().toStdString());

    // Every product of the family is verified again; the new folder is on no
    // drive, so it is not created and each product is not installed at once.
    juce::StringArray verifies;
    for (auto& e : listener.events)
        if (e.startsWith ("stateUpdate"))
            verifies.add (e);
    // The verifications may arrive in any order, so they are sorted before being compared.
    verifies.sort (false);
    // 300009, whose FAMILY is the lower-case "varnel", gets no verification.
    EXPECT_EQ (verifies, (juce::StringArray { "stateUpdate 230447", "stateUpdate 251439", "stateUpdate 300001" }));
    EXPECT_EQ (pm.getProduct (230447).status, product::Status::notInstalled);
    // The target lies on no content drive, so it is not created and the product reads as not
    // installed.
    EXPECT_FALSE (target.exists());
    EXPECT_TRUE (log.contains ("Auto-download: $varnel$/Skins/a.png"));
    EXPECT_EQ (listener.count ("foldersChanged"), 1);
    // Exactly one folder change is announced, and it comes after the verifications.
    EXPECT_EQ (listener.events.strings.getLast(), "foldersChanged");

    // The family's first run follows and counts itself down.
    ProductManagerTestAccess::waitForMaintenance (pm);
    EXPECT_TRUE (pm.isDeepVerified ("VARNEL"));
    EXPECT_EQ (ProductManagerTestAccess::pendingTasks (pm), 0);
}

// Moving the user root moves each family's files. Identical files are merged, and clashing names
// get the first free " (n)" suffix. The emptied family folder is removed, while other content of
// the old root is kept.
TEST_F (FamilyFoldersTest, SetUserFolderMovesFilesAndNumbersClashes)
{
    auto& pm = manager();
    const auto oldRoot = sandboxFile ("Old Root");
    const auto newRoot = sandboxFile ("New Root");
    // The root is set without a move first, so the families' user folders start under Old Root.
    pm.setUserFolder (oldRoot, false);
    pm.addFamily ("VARNEL");
    pm.addFamily ("MESKAR");

    const auto oldVarnel = oldRoot.getChildFile ("varnel");
    const auto newVarnel = newRoot.getChildFile ("varnel");
    // Worked clashes: same.txt is identical on both sides and simply merges. clash.txt differs,
    // and "clash (2).txt" is already taken, so the old file is expected to become "clash (3).txt".
    // Presets/notes.txt becomes "notes (2).txt".
    writeFile ((oldVarnel.getFullPathName() + "/Presets/Bank/x.fxp").toStdString(), "preset");
    writeFile ((oldVarnel.getFullPathName() + "/same.txt").toStdString(), "same");
    writeFile ((oldVarnel.getFullPathName() + "/clash.txt").toStdString(), "old");
    // This folder holds only thumbs.db, yet the old family folder is expected to be gone
    // afterwards.
    writeFile ((oldVarnel.getFullPathName() + "/Empty/Deeper/thumbs.db").toStdString(), "x");
    writeFile ((newVarnel.getFullPathName() + "/same.txt").toStdString(), "same");
    writeFile ((newVarnel.getFullPathName() + "/clash.txt").toStdString(), "new");
    writeFile ((newVarnel.getFullPathName() + "/clash (2).txt").toStdString(), "taken");
    writeFile ((oldVarnel.getFullPathName() + "/Presets/notes.txt").toStdString(), "old notes");
    writeFile ((newVarnel.getFullPathName() + "/Presets/notes.txt").toStdString(), "new notes");
    // Content of the old root outside any family folder must survive the move.
    writeFile ((oldRoot.getFullPathName() + "/unrelated/keep.txt").toStdString(), "keep");
    oldRoot.getChildFile ("empty but not ours").createDirectory();

    // The shared settings file of MESKAR points at a folder of someone else's.
    const auto foreign = sandboxFile ("Music/My Stuff");
    writeFile ((foreign.getFullPathName() + "/song.wav").toStdString(), "wav");
    foreign.getChildFile ("Empty").createDirectory();
    {
        Tamsor::JsonFile s (familySettings ("MESKAR"));
        // MESKAR's settings point outside the old root, so its files are not the manager's to
        // move.
        s.set ("/user_folder", foreign.getFullPathName());
        s.save();
    }

    // True asks for the files to move; the move itself finishes only on the maintenance thread.
    pm.setUserFolder (newRoot, true);
    ProductManagerTestAccess::waitForMaintenance (pm);

    EXPECT_EQ (readFile ((newVarnel.getFullPathName() + "/Presets/Bank/x.fxp").toStdString()), "preset");
    EXPECT_EQ (readFile ((newVarnel.getFullPathName() + "/same.txt").toStdString()), "same");
    EXPECT_EQ (readFile ((newVarnel.getFullPathName() + "/clash.txt").toStdString()), "new");
    EXPECT_EQ (readFile ((newVarnel.getFullPathName() + "/clash (2).txt").toStdString()), "taken");
    EXPECT_EQ (readFile ((newVarnel.getFullPathName() + "/clash (3).txt").toStdString()), "old");
    EXPECT_EQ (readFile ((newVarnel.getFullPathName() + "/Presets/notes (2).txt").toStdString()), "old notes");
    EXPECT_EQ (readFile ((newVarnel.getFullPathName() + "/Presets/notes.txt").toStdString()), "new notes");
    // The whole old family folder is gone.
    EXPECT_FALSE (oldVarnel.exists());                                     // emptied and removed
    EXPECT_TRUE (oldRoot.getChildFile ("unrelated/keep.txt").existsAsFile());
    EXPECT_TRUE (oldRoot.getChildFile ("empty but not ours").isDirectory()); // outside the family folder

    EXPECT_TRUE (foreign.getChildFile ("song.wav").existsAsFile());        // not moved
    EXPECT_TRUE (foreign.getChildFile ("Empty").isDirectory());           // not swept
    EXPECT_EQ (ProductManager::getUserFolder ("VARNEL"), newVarnel);
    // MESKAR is still switched to, and created under, the new root.
    EXPECT_EQ (ProductManager::getUserFolder ("MESKAR"), newRoot.getChildFile ("meskar"));
    EXPECT_TRUE (newRoot.getChildFile ("meskar").isDirectory());
}

// A user folder that matches the usual "<root>/<family>" shape but lies outside the old root has
// its files moved. The folder and its sub-folders are not removed.
TEST_F (FamilyFoldersTest, MovedFromAFolderNotOursIsNotSwept)
{
    auto& pm = manager();
    const auto root = sandboxFile ("Root A");
    pm.setUserFolder (root, false);
    pm.addFamily ("MESKAR");

    // A plug-in moved the folder somewhere else of the usual shape.
    const auto theirs = sandboxFile ("Somewhere/meskar");
    // Writing p.fxp creates the folder that the settings below point at.
    writeFile ((theirs.getFullPathName() + "/p.fxp").toStdString(), "p");
    writeFile ((theirs.getFullPathName() + "/Old/.DS_Store").toStdString(), "x");
    {
        Tamsor::JsonFile s (familySettings ("MESKAR"));
        s.set ("/user_folder", theirs.getFullPathName());
        s.save();
    }

    pm.setUserFolder (sandboxFile ("Root B"), true);
    ProductManagerTestAccess::waitForMaintenance (pm);
    EXPECT_EQ (readFile ((sandbox() + "/Root B/meskar/p.fxp")), "p");
    EXPECT_TRUE (theirs.isDirectory());            // files moved, folder left standing
    EXPECT_TRUE (theirs.getChildFile ("Old").isDirectory());
}

namespace
{
    /** The user's files of a family: path below its user folder and content. */
    std::map<juce::String, juce::String> ownFiles (const juce::String& family, int count)
    {
        // Spreads count files over three sub-folders, each holding a family-specific text. With
        // count 4 the paths are Presets/Set 0/p0.fxp, Set 1/p1.fxp, Set 2/p2.fxp and Set 0/p3.fxp.
        std::map<juce::String, juce::String> files;
        for (int i = 0; i < count; ++i)
            files["Presets/Set " + juce::String (i % 3) + "/p" + juce::String (i) + ".fxp"] = family + " preset " + juce::String (i);
        return files;
    }

    void writeFiles (const juce::File& folder, const std::map<juce::String, juce::String>& files)
    {
        for (const auto& [path, content] : files)
            writeFile (folder.getChildFile (path).getFullPathName().toStdString(), content.toStdString());
    }

    /** The paths of the files below folder that do not hold what files says. */
    juce::StringArray notThere (const juce::File& folder, const std::map<juce::String, juce::String>& files)
    {
        // A missing file loads as an empty string; since every expected content here is non-empty,
        // a missing file counts as wrong.
        juce::StringArray wrong;
        for (const auto& [path, content] : files)
            if (folder.getChildFile (path).loadFileAsString() != content)
                wrong.add (path);
        return wrong;
    }

    int filesBelowAll (const juce::File& folder)
    {
        // Counts regular files at any depth without following symlinks; a missing folder counts as
        // zero.
        return folder.isDirectory() ? folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).size() : 0;
    }
}

// Moving the user root writes a journal and stores the new root before the first file moves. The
// files are then moved on the maintenance thread, while the message loop stays free. Each family's
// setting keeps its old folder until that family's files are all in.
TEST_F (FamilyFoldersTest, TheUserFolderMovesOnTheMaintenanceThreadAndIsWrittenDownBeforeAnyFileMoves)
{
    auto& pm = manager();
    const auto oldRoot = sandboxFile ("Old Root"), newRoot = sandboxFile ("New Root");
    pm.setUserFolder (oldRoot, false);
    pm.addFamily ("VARNEL");
    pm.addFamily ("MESKAR");
    // 12 and 6 files, so the move is held halfway through MESKAR, the family moved first.
    const auto varnel = ownFiles ("VARNEL", 12), meskar = ownFiles ("MESKAR", 6);
    writeFiles (oldRoot.getChildFile ("varnel"), varnel);
    writeFiles (oldRoot.getChildFile ("meskar"), meskar);

    // Held before the fourth file (MESKAR's move comes first) until let go;
    // the journal and the root stored as they are before the first file.
    juce::WaitableEvent held, letGo;
    juce::var journal;
    juce::String storedBeforeTheFirstFile;
    // The step runs before each file, with done equal to the number of files moved so far in the
    // whole job. done == 0 is the moment before any file; done == 3 is just before the fourth.
    ProductManagerTestAccess::setUserFolderMoveStep (pm, [&] (int done, const juce::File&)
    {
        if (done == 0)
        {
            journal = juce::JSON::parse (ProductManager::getUserFolderMoveJournal());
            // Reads the settings file on disk, not the manager's memory, to prove the root was
            // saved before any file moved.
            storedBeforeTheFirstFile = Tamsor::JsonFile (settings->file).get<juce::String> ("/userpath", "");
        }
        if (done == 3)
        {
            held.signal();
            // Blocks the job thread with no timeout until the test signals letGo.
            letGo.wait (-1);
        }
    });

    listener.events.clear();
    LogCapture log;
    // Returns at once; the test then pumps messages until the job reaches its hold.
    pm.setUserFolder (newRoot, true);

    // Written down before anything moved: the root and each family's move,
    // then the root stored.
    ASSERT_TRUE (pumpUntil ([&] { return held.wait (0); }, 10000));
    EXPECT_EQ (storedBeforeTheFirstFile, newRoot.getFullPathName());
    EXPECT_EQ (journal["root"].toString(), newRoot.getFullPathName());
    // Two moves are expected, MESKAR before VARNEL, and the first one is marked to be swept.
    ASSERT_EQ (journal["moves"].size(), 2);
    EXPECT_EQ (journal["moves"][0]["family"].toString(), "MESKAR");
    EXPECT_EQ (journal["moves"][0]["from"].toString(), oldRoot.getChildFile ("meskar").getFullPathName());
    EXPECT_EQ (journal["moves"][0]["to"].toString(), newRoot.getChildFile ("meskar").getFullPathName());
    EXPECT_TRUE ((bool) journal["moves"][0]["sweep"]);
    EXPECT_EQ (journal["moves"][1]["family"].toString(), "VARNEL");
    EXPECT_TRUE (log.contains ("User folder: " + newRoot.getFullPathName()));
    EXPECT_EQ (pm.getUserRoot(), newRoot);

    // The move runs on its own thread; the message loop answers meanwhile,
    // and each family's setting names its old folder until its files are in.
    EXPECT_TRUE (pumpUntilIdle (5000));
    // Three files are in when the job is held, and neither family's setting has changed yet.
    EXPECT_EQ (filesBelowAll (newRoot.getChildFile ("meskar")), 3);
    EXPECT_EQ (ProductManager::getUserFolder ("MESKAR"), oldRoot.getChildFile ("meskar"));
    EXPECT_EQ (ProductManager::getUserFolder ("VARNEL"), oldRoot.getChildFile ("varnel"));
    EXPECT_TRUE (listener.events.contains ("taskState 1 0 0"));

    // Releasing the hold lets the job finish both families.
    letGo.signal();
    ProductManagerTestAccess::waitForMaintenance (pm);
    pumpUntilIdle (5000);
    EXPECT_EQ (notThere (newRoot.getChildFile ("varnel"), varnel), juce::StringArray());
    EXPECT_EQ (notThere (newRoot.getChildFile ("meskar"), meskar), juce::StringArray());
    EXPECT_FALSE (oldRoot.getChildFile ("varnel").exists());
    EXPECT_FALSE (oldRoot.getChildFile ("meskar").exists());
    EXPECT_EQ (ProductManager::getUserFolder ("VARNEL"), newRoot.getChildFile ("varnel"));
    EXPECT_EQ (ProductManager::getUserFolder ("MESKAR"), newRoot.getChildFile ("meskar"));
    // The journal is removed once every move has ended.
    EXPECT_FALSE (ProductManager::getUserFolderMoveJournal().exists());
    // The last task event is expected to be "taskState 1 2 1", with at least one "taskState 1 1 "
    // event before it.
    EXPECT_EQ (listener.events.strings.getLast(), "taskState 1 2 1");
    EXPECT_GT (listener.count ("taskState 1 1 "), 0) << "the share of files done";
    EXPECT_TRUE (log.contains ("Moved the user files of VARNEL: 12 file(s) moved (" + oldRoot.getChildFile ("varnel").getFullPathName()
                               + " -> " + newRoot.getChildFile ("varnel").getFullPathName() + ")"))
        << log.lines().joinIntoString ("\n");
}

// A move cut short by shutdown leaves its journal and half-moved files. The next start finishes
// that move first and then runs a newly asked move. Every file ends under the third root, and
// nothing is left in the first two.
TEST_F (FamilyFoldersTest, AUserFolderMoveStoppedByTheEndIsFinishedAtTheNextStartBeforeANewOne)
{
    auto& pm = manager();
    const auto rootA = sandboxFile ("Root A"), rootB = sandboxFile ("Root B"), rootC = sandboxFile ("Root C");
    // The first root is stored in settings as well, so the next start reads it as the one in
    // force.
    settings->set ("/userpath", rootA.getFullPathName());
    settings->save();
    pm.setUserFolder (rootA, false);
    pm.addFamily ("VARNEL");
    pm.addFamily ("MESKAR");
    const auto varnel = ownFiles ("VARNEL", 10), meskar = ownFiles ("MESKAR", 10);
    writeFiles (rootA.getChildFile ("varnel"), varnel);
    writeFiles (rootA.getChildFile ("meskar"), meskar);

    // Stopped in MESKAR's move: the program ends (the manager goes), and the
    // job hears it before its next file.
    std::atomic<bool> held { false };
    std::atomic<int> filesAfterTheStop { 0 };
    // When the step sees done == 4, it spins until the job is asked to exit, which destroyManager
    // causes. Any later step call is counted.
    ProductManagerTestAccess::setUserFolderMoveStep (pm, [&] (int done, const juce::File&)
    {
        if (held)
            ++filesAfterTheStop;
        if (done != 4)
            return;
        held = true;
        while (! juce::ThreadPoolJob::getCurrentThreadPoolJob()->shouldExit())
            juce::Thread::sleep (1);
    });
    LogCapture log;
    pm.setUserFolder (rootB, true);
    ASSERT_TRUE (pumpUntil ([&] { return held.load(); }, 10000));
    // Ends the manager while the job is held, in MESKAR's move.
    destroyManager();

    // No file moves after the stop, because the job checks for exit before each file.
    EXPECT_EQ (filesAfterTheStop, 0);
    EXPECT_TRUE (log.contains ("Moving the user files from " + rootA.getChildFile ("meskar").getFullPathName() + " to "
                               + rootB.getChildFile ("meskar").getFullPathName()
                               + " was stopped: the files not moved yet are moved at the next start"))
        << log.lines().joinIntoString ("\n");
    EXPECT_TRUE (ProductManager::getUserFolderMoveJournal().existsAsFile());
    // The four files moved before the stop stay at Root B, and MESKAR's setting still names Root
    // A.
    EXPECT_EQ (filesBelowAll (rootB.getChildFile ("meskar")), 4);
    EXPECT_EQ (ProductManager::getUserFolder ("MESKAR"), rootA.getChildFile ("meskar"));

    // The root was stored once the move was written down. A kill between
    // the two leaves the first one stored: so here.
    {
        Tamsor::JsonFile stored (platform::dataFolder().getChildFile ("settings.json"));
        EXPECT_EQ (stored.get<juce::String> ("/userpath", ""), rootB.getFullPathName());
        // Puts Root A back as the stored root, as a kill between writing the journal and storing
        // the root would leave it.
        stored.set ("/userpath", rootA.getFullPathName());
        ASSERT_TRUE (stored.save());
    }

    // The next start, as the program makes it (the stored root, the first
    // one, the families), and at once a move to a third root: the first
    // move is finished first, then the new one takes every file on, and the
    // journal's root is stored as the one in force.
    auto& again = manager();
    again.setUserFolder (rootA, false);
    again.addFamily ("VARNEL");
    again.addFamily ("MESKAR");
    // A new move is asked before the interrupted one has been finished.
    again.setUserFolder (rootC, true);
    ProductManagerTestAccess::waitForMaintenance (again);
    pumpUntilIdle (5000);

    EXPECT_EQ (notThere (rootC.getChildFile ("varnel"), varnel), juce::StringArray());
    EXPECT_EQ (notThere (rootC.getChildFile ("meskar"), meskar), juce::StringArray());
    // Both the first and the interrupted root are left without either family folder.
    for (const auto& root : { rootA, rootB })
        for (auto family : { "varnel", "meskar" })
            EXPECT_FALSE (root.getChildFile (family).exists()) << root.getChildFile (family).getFullPathName();
    EXPECT_EQ (ProductManager::getUserFolder ("VARNEL"), rootC.getChildFile ("varnel"));
    EXPECT_EQ (ProductManager::getUserFolder ("MESKAR"), rootC.getChildFile ("meskar"));
    EXPECT_EQ (Tamsor::JsonFile (settings->file).get<juce::String> ("/userpath", ""), rootC.getFullPathName());
    EXPECT_EQ (again.getUserRoot(), rootC);
    EXPECT_FALSE (ProductManager::getUserFolderMoveJournal().exists());

    const auto lines = log.lines();
    const auto at = [&lines] (const juce::String& text) { return lines.indexOf (text); };
    const auto finishing = at ("Finishing the user folder's move that the last run did not end: "
                               + rootA.getChildFile ("meskar").getFullPathName() + " -> " + rootB.getChildFile ("meskar").getFullPathName());
    // VARNEL's move had not begun, so all ten of its files go from Root A to Root B while the old
    // move is finished.
    const auto finishedVarnel = at ("Finished the user folder's move that the last run did not end: 10 file(s) moved ("
                                    + rootA.getChildFile ("varnel").getFullPathName() + " -> "
                                    + rootB.getChildFile ("varnel").getFullPathName() + ")");
    const auto newMove = at ("Moved the user files of MESKAR: 10 file(s) moved (" + rootB.getChildFile ("meskar").getFullPathName()
                             + " -> " + rootC.getChildFile ("meskar").getFullPathName() + ")");
    EXPECT_GE (finishing, 0) << lines.joinIntoString ("\n");
    EXPECT_GT (finishedVarnel, finishing) << lines.joinIntoString ("\n");
    // The log order proves the old move is finished before the new one from Root B to Root C
    // starts.
    EXPECT_GT (newMove, finishedVarnel) << lines.joinIntoString ("\n");
}

// Changing the VST2 folder moves only binaries the new folder lacks. An existing one there is
// kept, and the old copy is left. Each change logs the admin request and announces two folder
// changes.
TEST_F (FamilyFoldersTest, SetVst2FolderMovesMissingBinaries)
{
    auto& pm = manager();
    const auto oldVst = sandboxFile ("vst old");
    const auto newVst = sandboxFile ("vst new");
    // False records the folder without asking for a move.
    pm.setVst2Folder (oldVst, false);
    // Only the family names are registered, which is enough for their binaries to be looked for.
    ProductManagerTestAccess::addFamilyName (pm, "VARNEL");
    ProductManagerTestAccess::addFamilyName (pm, "MESKAR");
    writeFile ((oldVst.getFullPathName() + "/Varnel.dll").toStdString(), "old varnel");
    writeFile ((oldVst.getFullPathName() + "/Meskar.dll").toStdString(), "old meskar");
    writeFile ((newVst.getFullPathName() + "/Meskar.dll").toStdString(), "new meskar");

    LogCapture log;
    listener.events.clear();
    pm.setVst2Folder (newVst, true);
    EXPECT_EQ (readFile ((newVst.getFullPathName() + "/Varnel.dll").toStdString()), "old varnel");
    EXPECT_FALSE (oldVst.getChildFile ("Varnel.dll").exists());
    // Meskar.dll already exists in the new folder and is not overwritten.
    EXPECT_EQ (readFile ((newVst.getFullPathName() + "/Meskar.dll").toStdString()), "new meskar");
    EXPECT_TRUE (oldVst.getChildFile ("Meskar.dll").existsAsFile());
    EXPECT_TRUE (log.lines().contains ("Requesting admin access to move vst2 plugin"));
    EXPECT_TRUE (log.lines().contains ("VST2 path: " + newVst.getFullPathName()));
    EXPECT_EQ (listener.events, (juce::StringArray { "foldersChanged", "foldersChanged" }));

    // Nothing to move still asks and notifies twice.
    LogCapture again;
    listener.events.clear();
    // A folder change with no binaries to move still logs the request and sends two events.
    pm.setVst2Folder (sandboxFile ("vst third"), true);
    EXPECT_TRUE (again.lines().contains ("Requesting admin access to move vst2 plugin"));
    EXPECT_EQ (listener.events.size(), 2);
}

// The writability check leaves missing content sub-folders missing and keeps existing ones. It
// fails when a content name is taken by a file, and also when the folder itself is missing.
TEST_F (FamilyFoldersTest, FolderWritableTest)
{
    const auto folder = sandboxFile ("content");
    folder.getChildFile ("Presets").createDirectory();
    EXPECT_TRUE (ProductManager::isFolderWritable (folder));
    EXPECT_FALSE (folder.getChildFile ("Skins").exists());
    EXPECT_FALSE (folder.getChildFile ("NKS").exists());
    EXPECT_TRUE (folder.getChildFile ("Presets").isDirectory());

    folder.getChildFile ("Samples").create();   // a file where a folder should be
    EXPECT_FALSE (ProductManager::isFolderWritable (folder));
    EXPECT_FALSE (ProductManager::isFolderWritable (sandboxFile ("missing")));
}

namespace
{
    /** A folder's modification and change times, to the nanosecond. */
    std::pair<juce::int64, juce::int64> datesOf (const juce::File& folder)
    {
        // Zero-initialised, so a failed stat yields zero times instead of leftover values.
        struct stat st {};
        ::stat (folder.getFullPathName().toRawUTF8(), &st);
        // Worked example: 2 s and 5 ns give 2000000005.
        const auto ns = [] (const timespec& t) { return (juce::int64) t.tv_sec * 1000000000LL + t.tv_nsec; };
        // st_mtim and st_ctim carry nanoseconds; the change time moves whenever the folder's
        // entries or metadata change.
        return { ns (st.st_mtim), ns (st.st_ctim) };
    }

    /** The names in a folder as a plain listing has them (readdir). */
    std::vector<juce::String> plainListing (const juce::File& folder)
    {
        // A single level, without following symlinks, with names only.
        std::vector<juce::String> names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            names.push_back (f.getFileName());
        return names;
    }
}

// Whether a library and its content sub-folders may be written is asked
// hundreds of times from a thread, as the settings page and the folder jobs
// ask, while another thread lists the library's folders in a loop, as a move
// walks them. No listing ever sees an entry that is not the library's, no
// content sub-folder is made, and every folder keeps its date: where the
// file system makes unnamed files, its modification and change times to the
// nanosecond; where the check makes named entries instead (forced here),
// the listing lock that every walk of a move takes keeps them out of sight,
// and the modification time is put back. Before, the check made the missing
// "NKS", "Samples" and "Skins" and removed them again, and every folder it
// tried took the time of the check.
class WriteCheck : public FamilyFoldersTest, public ::testing::WithParamInterface<bool> {};

TEST_P (WriteCheck, AWriteCheckLeavesNoTrace)
{
    // False checks through an unnamed temporary file; true forces named entries below the library.
    const bool named = GetParam();
    const auto library = sandboxFile ("checked/Orbis library");
    const std::vector<juce::File> folders { library, library.getChildFile ("Presets"), library.getChildFile ("Presets/Bank 1"),
                                            library.getChildFile ("My Kits") };
    for (const auto& f : folders)
        ASSERT_TRUE (platform::makeFolder (f).wasOk());
    ASSERT_TRUE (library.getChildFile ("Presets/Bank 1/a.vrs").replaceWithText ("preset"));
    ASSERT_TRUE (library.getChildFile ("My Kits/kit.bin").replaceWithText ("kit"));

    // Its destructor clears the forced mode on every way out of the test, including a skip or a
    // failed ASSERT.
    const struct Lifted { ~Lifted() { platform::probeWithNamedEntriesBelowForTests ({}); } } lifted;
    if (named)
    {
        // The branch's condition opens and closes an O_TMPFILE probe, to learn whether this file
        // system can make unnamed files at all.
        platform::probeWithNamedEntriesBelowForTests (library);
    }
    else if (const int unnamed = ::open (library.getFullPathName().toRawUTF8(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); unnamed >= 0)
    {
        ::close (unnamed);
    }
    else
    {
        // Without unnamed files the unnamed mode cannot be tested here, so the case is skipped
        // rather than failed.
        GTEST_SKIP() << "the sandbox's file system makes no unnamed files (" << std::strerror (errno)
                     << "); the platform's tests try them on tmpfs and ext4";
    }

    // Each folder with a date of its own, to the nanosecond.
    for (size_t i = 0; i < folders.size(); ++i)
    {
        // Worked values: i = 0 gives 1300000000 s and 123456789 ns, and i = 1 gives 1300086413 s
        // and 123457900 ns. Each folder gets a distinct time with a non-zero nanosecond part. The
        // times are set after the files are written, since writing a file changes its folder's
        // times.
        const timespec t { (time_t) (1300000000 + 86413 * i), (long) (123456789 + 1111 * i) };
        // Access and modification times both take t.
        const timespec times[2] { t, t };
        ASSERT_EQ (::utimensat (AT_FDCWD, folders[i].getFullPathName().toRawUTF8(), times, 0), 0);
    }
    // The times and the full entry paths are recorded before any check runs, and they serve as the
    // baseline.
    std::vector<std::pair<juce::int64, juce::int64>> before;
    std::set<juce::String> names;
    for (const auto& f : folders)
    {
        before.push_back (datesOf (f));
        for (const auto& name : plainListing (f))
            names.insert (f.getChildFile (name).getFullPathName());
    }

    // The walk: as a move's copy lists a folder (named entries), or any listing at all.
    std::atomic<bool> checking { true };
    std::atomic<int> walks { 0 };
    std::vector<juce::String> seen;
    std::thread walker ([&]
    {
        while (checking)
        {
            for (const auto& f : folders)
            {
                std::vector<juce::String> listed;
                // Named mode lists through platform::listFolder, the listing a move uses; unnamed
                // mode uses any plain listing.
                if (named)
                {
                    for (const auto& entry : platform::listFolder (f))
                        listed.push_back (entry.getFileName());
                }
                else
                {
                    listed = plainListing (f);
                }
                for (const auto& name : listed)
                    if (names.count (f.getChildFile (name).getFullPathName()) == 0 && seen.size() < 10)
                        seen.push_back (f.getChildFile (name).getFullPathName());
            }
            ++walks;
        }
    });
    // The checks start only after one full walk, so they overlap live listings.
    ASSERT_TRUE (waitUntil ([&] { return walks > 0; }));

    int refused = 0;
    // 300 rounds of two checks each give 600 calls; refused is touched only by this thread until
    // it is joined.
    std::thread checker ([&]
    {
        for (int i = 0; i < 300; ++i)
        {
            refused += ProductManager::isFolderWritable (library) ? 0 : 1;
            refused += canWriteToFolder (library.getChildFile ("Presets/Bank 1")) ? 0 : 1;
        }
    });
    checker.join();
    // Stopping the walker after the checker has finished keeps every check inside a walk.
    checking = false;
    walker.join();

    EXPECT_EQ (refused, 0);
    // Google Test streams the message only on failure, so seen.front() is never read from an empty
    // vector.
    EXPECT_TRUE (seen.empty()) << seen.front() << " (" << seen.size() << " entries seen in " << walks << " walks)";
    std::set<juce::String> after;
    for (const auto& f : folders)
        for (const auto& name : plainListing (f))
            after.insert (f.getChildFile (name).getFullPathName());
    EXPECT_EQ (after, names);
    for (auto name : { "NKS", "Samples", "Skins" })
        EXPECT_FALSE (library.getChildFile (name).exists()) << name;

    for (size_t i = 0; i < folders.size(); ++i)
    {
        SCOPED_TRACE (folders[i].getFullPathName());
        const auto dates = datesOf (folders[i]);
        // The modification time must return to its exact value in both modes.
        EXPECT_EQ (dates.first, before[i].first) << "modification time";
        if (! named)
        {
            // Only the unnamed mode can keep the change time, since it never adds or removes a
            // named entry.
            EXPECT_EQ (dates.second, before[i].second) << "change time";
        }
    }
    // The named entries were made: putting the time back moves the change time.
    if (named)
    {
        // In named mode the change time is expected to differ from the recorded one.
        EXPECT_NE (datesOf (library).second, before[0].second);
    }
}

// The two runs are named after the mode so that failures tell them apart.
INSTANTIATE_TEST_SUITE_P (Paths, WriteCheck, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? "NamedEntries" : "UnnamedFile"; });

// A probe running on its own thread must never remove a folder that another thread is creating
// below the library's content sub-folders.
TEST_F (FamilyFoldersTest, AProbeNeverTakesAwayAFolderADownloadIsMaking)
{
    // The library folders are probed on the maintenance thread while
    // downloads make their folders below the same content sub-folders.
    const auto library = sandboxFile ("probed library");
    ASSERT_TRUE (library.createDirectory());
    const auto samples = library.getChildFile ("Samples");
    const auto pack = samples.getChildFile ("Pack");

    std::atomic<bool> proberDone { false };
    // 2000 probes with 20 µs sleeps keep the prober running across many rounds of the loop below.
    std::thread prober ([&]
    {
        for (int i = 0; i < 2000; ++i)
        {
            ProductManager::isFolderWritable (library);
            std::this_thread::sleep_for (std::chrono::microseconds (20));
        }
        proberDone = true;
    });

    int failures = 0, rounds = 0;
    juce::String firstFailure;
    // Each round makes Samples/Pack from scratch and removes both afterwards, so every round races
    // the probe on a missing Samples.
    while (! proberDone.load())
    {
        const bool existed = pack.isDirectory();
        const auto made = platform::makeFolder (pack);
        // A round fails if making the folder reports an error, if Pack already existed when the
        // round began, or if it is missing right after being made.
        if (made.failed() || existed || ! pack.isDirectory())
        {
            // The first error message is kept to explain a failure.
            if (failures++ == 0)
                firstFailure = made.getErrorMessage();
        }
        // deleteFile removes empty folders, Pack first and then Samples.
        pack.deleteFile();
        samples.deleteFile();
        ++rounds;
    }
    prober.join();

    EXPECT_EQ (failures, 0) << firstFailure << " (" << rounds << " rounds)";
    EXPECT_TRUE (library.isDirectory());
}

// At start, VARNEL's CSV files and a folder named preferences.json move from its old folder under
// public documents to its configured user folder. notes.txt stays, and MESKAR, whose user folder
// already exists, keeps its files.
TEST_F (FamilyFoldersTest, StartMovesTheInstrumentsOldUserFiles)
{
    const auto old = juce::File (publicDocs()).getChildFile ("Tamsor/varnel");
    // Likes.CSV checks that the extension match ignores case, and notes.txt shows that other files
    // are not taken.
    for (auto name : { "bookmarks.csv", "Likes.CSV", "user_tags.csv", "notes.txt" })
        writeFile ((old.getFullPathName() + "/" + name).toStdString(), name);
    // An entry named preferences.json that is a folder is moved along with its content.
    writeFile ((old.getFullPathName() + "/preferences.json/inner.txt").toStdString(), "a folder of that name");

    const auto user = driveFolder.getChildFile ("Users/varnel");
    {
        Tamsor::JsonFile s (familySettings ("VARNEL"));
        s.set ("/user_folder", user.getFullPathName());
        s.save();
    }
    // MESKAR's user folder exists already: nothing of it moves.
    const auto meskarOld = juce::File (publicDocs()).getChildFile ("Tamsor/meskar");
    writeFile ((meskarOld.getFullPathName() + "/favorites.csv").toStdString(), "fav");
    const auto meskarUser = driveFolder.getChildFile ("Users/meskar");
    meskarUser.createDirectory();
    {
        Tamsor::JsonFile s (familySettings ("MESKAR"));
        s.set ("/user_folder", meskarUser.getFullPathName());
        s.save();
    }

    // Making the manager is the start; the move happens during it, with no wait.
    manager();

    EXPECT_EQ (readFile ((user.getFullPathName() + "/bookmarks.csv").toStdString()), "bookmarks.csv");
    EXPECT_EQ (readFile ((user.getFullPathName() + "/Likes.CSV").toStdString()), "Likes.CSV");
    EXPECT_EQ (readFile ((user.getFullPathName() + "/user_tags.csv").toStdString()), "user_tags.csv");
    EXPECT_TRUE (user.getChildFile ("preferences.json/inner.txt").existsAsFile());
    EXPECT_FALSE (old.getChildFile ("bookmarks.csv").exists());
    EXPECT_TRUE (old.getChildFile ("notes.txt").existsAsFile());
    // The family's settings file stays in the old folder.
    EXPECT_TRUE (old.getChildFile ("settings.json").existsAsFile());
    EXPECT_FALSE (user.getChildFile ("notes.txt").exists());

    // MESKAR's favorites file stays where it is, and nothing appears in its user folder.
    EXPECT_TRUE (meskarOld.getChildFile ("favorites.csv").existsAsFile());
    EXPECT_FALSE (meskarUser.getChildFile ("favorites.csv").exists());
}
