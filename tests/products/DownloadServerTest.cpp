// The download job against the stand-in server over TLS and HTTP/2: the
// faults that the server, the network and the disk can throw at it (one row
// each of one table), names that cannot be placed, and cancelling a running
// download.

#include "ServedProduct.h"
#include "FileLimits.h"
#include "PlainHttpServer.h"

#include "modules/platform/Platform.h"

using namespace halvane::test;

namespace
{
    constexpr int packId = 900;
    constexpr int keeperId = 901;

    constexpr int synthId = 800;

    constexpr int hostId = 700;
    constexpr int libId = 701;

    const std::vector<CatalogueProduct> catalogue = {
        { packId, "VARNEL", "exp", "Fault_Pack", "" },
        { keeperId, "VARNEL", "exp", "Keeper", "" },
        { synthId, "VARNEL", "main", "Synth", "\"VERSION\": \"2.0.0\", \"HAS_VST3\": true" },
    };

    const juce::String nbsp = juce::String::charToString ((juce::juce_wchar) 0x00a0);
    const juce::String packName = "Fault" + nbsp + "Pack";

    juce::int64 listTime (int second)
    {
        return juce::Time (2024, 4, 1, 10, 0, second, 0, false).toMilliseconds();
    }

    std::vector<ServedFile> packFiles()
    {
        return {
            { "$varnel$/Fault Pack/a.bin", "/dl/a.bin", randomContent (300 * 1024, 1), listTime (1) },
            { "$varnel$/Fault Pack/Sub/b.bin", "/dl/b.bin", randomContent (200 * 1024, 2), listTime (2) },
            { "$varnel$/Fault Pack/c.bin", "/dl/c.bin", randomContent (50 * 1024, 3), listTime (3) },
        };
    }

    bool sameContent (const juce::File& file, const juce::MemoryBlock& content)
    {
        juce::MemoryBlock onDisk;
        return file.loadFileAsData (onDisk) && onDisk == content;
    }
}

class DownloadServerTest : public DownloadsServerTest
{
protected:
    /** The manager with the test catalogue; the download toast is left out here. */
    ProductManager& start (const std::vector<CatalogueProduct>& products = catalogue)
    {
        // Short waits between attempts: the rows fail many of them.
        return startWith (makeCatalogue (products), { 10, 80, 0.25 });
    }

    /** Puts an older version of each file where the list places it. */
    void installOldVersion (const std::vector<ServedFile>& files)
    {
        for (size_t i = 0; i < files.size(); ++i)
        {
            const auto file = target (files[i].name);
            platform::makeFolder (file.getParentDirectory());
            file.replaceWithData (oldContent (i).getData(), oldContent (i).getSize());
        }
    }

    static juce::MemoryBlock oldContent (size_t index)   { return randomContent (1000, 100 + (juce::int64) index); }

    juce::Array<juce::File> partFiles()
    {
        return target ("$varnel$").findChildFiles (juce::File::findFiles, true, "*.part");
    }

    int requestsFor (const juce::String& path)
    {
        return (int) server->counters()["paths"][juce::Identifier (path)]["requests"];
    }

    /** A NAME below token's folder whose path on disk is totalBytes long and
        ends in the file name last (folders of 200 bytes and less between). */
    juce::String nameWithPathLength (const juce::String& token, int totalBytes, const juce::String& last)
    {
        const auto folderBytes = (int) target (token).getFullPathName().getNumBytesAsUTF8();
        auto fill = totalBytes - folderBytes - 1 - (int) last.getNumBytesAsUTF8() - 1;
        juce::String name = token + "/";
        for (; fill > 201; fill -= 201)
            name << juce::String::repeatedString ("d", 200) << "/";
        return name + juce::String::repeatedString ("d", fill) + "/" + last;
    }

    /** Serves the pack with its second file named fileName, beside the
        keeper product, downloads both and waits until they ended. */
    bool downloadPackBesideKeeper (ProductManager& pm, const juce::String& fileName)
    {
        auto files = packFiles();
        files[1].name = fileName;
        serveProduct (*server, packId, files);
        serveProduct (*server, keeperId, { { "$varnel$/Keeper/k.bin", "/dl/k.bin", randomContent (5000, 9), listTime (9) } });

        pm.getProduct (packId).status = product::Status::notInstalled;
        pm.getProduct (keeperId).status = product::Status::notInstalled;
        pm.download (packId, false);
        pm.download (keeperId, false);
        return waitForDownloads();
    }
};


//==============================================================================
struct FaultRow
{
    const char* label;
    const char* rule;           // one fault rule; "{a}" is the address of a.bin, "{list}" that of the file list
    enum Setup { plain, noUrlForA, readOnlyFolder, fullDisk } setup;
    bool aPlaced;
    int attempts;               // download attempts logged
    int requestsForA;           // requests the server saw for a.bin; -1 not checked
    bool errorShown;            // the error "Failed to download "<name>"."
    bool permissionMessage;     // the file permission message, once
    product::Status status;
    const char* logLine;        // a line the log must hold (prefix), or ""
    const char* reason = "";    // what the shown error says after its first line: why, and the way on
};

void PrintTo (const FaultRow& row, std::ostream* os)   { *os << row.label; }

class DownloadFaultTest : public DownloadServerTest,
                          public ::testing::WithParamInterface<FaultRow>
{
};

TEST_P (DownloadFaultTest, Row)
{
    const auto& row = GetParam();

    // Threads of the manager started here obey file permissions even as root.
    auto checks = std::make_unique<ScopedPermissionChecks>();
    auto& pm = start();
    checks.reset();

    const auto files = packFiles();
    // The addresses carry a secret, as the server's short-lived ones do; no log line may show it.
    const juce::String secret ("k3Qv9sEcReT");
    serveProduct (*server, packId, files,
                  row.setup == FaultRow::noUrlForA ? std::set<juce::String> { files[0].name } : std::set<juce::String> {},
                  false, "?token=" + secret);
    if (juce::String (row.rule).isNotEmpty())
        server->addRule (juce::String (row.rule).replace ("{a}", files[0].path)
                                                .replace ("{list}", fileListPath (packId)).toStdString());

    installOldVersion (files);
    const auto keeper = target ("$varnel$/Keeper/k.bin");
    const auto keeperContent = randomContent (4096, 77);
    platform::makeFolder (keeper.getParentDirectory());
    keeper.replaceWithData (keeperContent.getData(), keeperContent.getSize());

    const auto packFolder = target ("$varnel$/Fault Pack");
    if (row.setup == FaultRow::readOnlyFolder)
    {
        packFolder.getChildFile ("Sub").setReadOnly (true);
        packFolder.setReadOnly (true);
    }

    pm.getProduct (packId).status = product::Status::outdated;
    LogCapture log;

    {
        auto limit = row.setup == FaultRow::fullDisk ? std::make_unique<ScopedFileSizeLimit> (100 * 1024) : nullptr;
        pm.download (packId, false);
        ASSERT_TRUE (waitForDownloads());
    }

    packFolder.setReadOnly (false);
    packFolder.getChildFile ("Sub").setReadOnly (false);

    // What was there before is untouched unless its replacement arrived whole.
    const auto a = target (files[0].name);
    EXPECT_TRUE (sameContent (a, row.aPlaced ? files[0].content : oldContent (0)));
    if (row.aPlaced)
    {
        EXPECT_EQ (a.getLastModificationTime().toMilliseconds(), files[0].mtime);
    }
    EXPECT_TRUE (sameContent (keeper, keeperContent));
    EXPECT_TRUE (partFiles().isEmpty()) << partFiles()[0].getFullPathName();

    int attempts = 0;
    for (int n = 1; n <= 5; ++n)
        attempts += log.contains (packName + ": Download Attempt " + juce::String (n)) ? 1 : 0;
    EXPECT_EQ (attempts, row.attempts);

    if (row.requestsForA >= 0)
    {
        EXPECT_EQ (requestsFor (files[0].path), row.requestsForA);
    }

    EXPECT_EQ (listener.count ("error Failed to download \"" + packName + "\"."), row.errorShown ? 1 : 0)
        << listener.events.joinIntoString ("\n");
    if (row.errorShown)
    {
        // Never the bare name: the user is told why and what to do.
        const auto reason = juce::String (row.reason).replace ("{a}", files[0].name);
        EXPECT_EQ (listener.count ("error Failed to download \"" + packName + "\".\n\n" + reason), 1)
            << listener.events.joinIntoString ("\n");
        EXPECT_EQ (listener.count ("error Failed to download \"" + packName + "\".\n\n"), 1);
        for (auto& e : listener.events)
        {
            if (e.startsWith ("error "))
            {
                EXPECT_TRUE (e.endsWith (". Try again later.")) << e;
            }
        }
    }
    EXPECT_EQ (countActions ("permission_error:"), row.permissionMessage ? 1 : 0);
    if (row.permissionMessage)
    {
        const auto folder = ProductManager::getLibraryFolder ("VARNEL");
        EXPECT_TRUE (actions.messages.contains ("permission_error:" + folder + ":Failed to download *" + packName
                                                + "*.\n\nTamsor Halvane can not create files in *" + folder
                                                + "*.\n\nEnsure you have write access to this folder and try again."))
            << actions.messages.joinIntoString ("\n");
    }
    EXPECT_EQ (pm.getProduct (packId).status, row.status);
    EXPECT_TRUE (pm.getProduct (packId).isIdle());

    const bool succeeded = ! row.errorShown && ! row.permissionMessage;
    EXPECT_EQ (log.contains (packName + ": Download completed successfully"), succeeded);
    EXPECT_EQ (countActions ("flash:finished:900"), succeeded ? 1 : 0);
    EXPECT_EQ (countActions ("flash:cancel:900"), succeeded ? 0 : 1);

    for (auto& line : log.lines())
        EXPECT_FALSE (line.contains (secret)) << line;

    if (juce::String (row.logLine).isNotEmpty())
    {
        bool found = false;
        for (auto& line : log.lines())
            found = found || line.startsWith (row.logLine);
        EXPECT_TRUE (found) << row.logLine;
    }

    // The cached list never keeps the addresses.
    if (row.attempts > 0)
    {
        const auto cached = juce::JSON::parse (platform::dataFolder().getChildFile ("cache/products/900.json"));
        EXPECT_TRUE (cached.isObject());
        EXPECT_FALSE (cached.hasProperty ("urls"));
        EXPECT_EQ (cached["files"].size(), 3);
    }
}

using S = product::Status;

INSTANTIATE_TEST_SUITE_P (Faults, DownloadFaultTest, ::testing::Values (
    FaultRow { "Clean", "", FaultRow::plain, true, 1, 1, false, false, S::installed, "" },
    FaultRow { "SameSizeCorruptBytes", R"({"path":"{a}","corrupt":[1000]})", FaultRow::plain,
               false, 5, 5, true, false, S::outdated, "wrong crc: https://127.0.0.1:",
               "1 of 3 files could not be downloaded: {a} arrived damaged (its checksum did not match)" },
    FaultRow { "Status500TwiceThenSuccess", R"({"path":"{a}","status":500,"times":2})", FaultRow::plain,
               true, 1, 3, false, false, S::installed, "Download failed: HTTP 500 " },
    // Refused at the address of a fresh list too: asked for once more, then failed with the reason.
    FaultRow { "Status403", R"({"path":"{a}","status":403})", FaultRow::plain,
               false, 2, 2, true, false, S::outdated, "HTTP Error 403: $varnel$/Fault Pack/a.bin",
               "1 of 3 files could not be downloaded: the server refused them (HTTP 403), also at the fresh addresses it gave" },
    FaultRow { "Status401Once", R"({"path":"{a}","status":401,"times":1})", FaultRow::plain,
               true, 2, 2, false, false, S::installed, "Download failed: HTTP 401 " },
    FaultRow { "Status404", R"({"path":"{a}","status":404})", FaultRow::plain,
               false, 5, 25, true, false, S::outdated, "HTTP Error 404: $varnel$/Fault Pack/a.bin",
               "1 of 3 files could not be downloaded: HTTP Error 404" },
    FaultRow { "ConnectionDroppedMidBody", R"({"path":"{a}","dropAfterBytes":100000,"dropMode":"connection","times":1})",
               FaultRow::plain, true, 1, 2, false, false, S::installed, "Download failed: (" },
    FaultRow { "StallPastTheLowSpeedLimit", R"({"path":"{a}","stallAfterBytes":20000,"times":1})", FaultRow::plain,
               true, 1, 2, false, false, S::installed, "Download failed: (" },
    FaultRow { "MissingUrlEntry", "", FaultRow::noUrlForA,
               false, 5, 0, true, false, S::outdated, "Download URL missing for: $varnel$/Fault Pack/a.bin",
               "1 of 3 files could not be downloaded: the server gave no address for {a}" },
    FaultRow { "FileListFails", R"({"path":"{list}","status":500})", FaultRow::plain,
               false, 0, 0, true, false, S::outdated, "Failed to download: https://127.0.0.1:",
               "Its file list could not be had from the server: HTTP 500" },
    FaultRow { "ReadOnlyTargetFolder", "", FaultRow::readOnlyFolder,
               false, 1, 0, false, true, S::outdated, "Write failed: " },
    FaultRow { "FullDisk", "", FaultRow::fullDisk,
               false, 1, -1, false, true, S::outdated, "Write failed: " }),
    [] (const ::testing::TestParamInfo<FaultRow>& info) { return std::string (info.param.label); });

//==============================================================================
TEST_F (DownloadServerTest, AListTheServerDoesNotHaveFailsOnlyItsProductAndTheQueueGoesOn)
{
    // The program's own waits: a 404 is final, so none of them is waited.
    auto& pm = startWith (makeCatalogue (catalogue), {});
    const std::vector<ServedFile> keeper = { { "$varnel$/Keeper/k.bin", "/dl/k.bin", randomContent (5000, 9), listTime (9) } };
    serveProduct (*server, keeperId, keeper);
    server->addRule (R"({"path":")" + fileListPath (packId) + R"(","status":404})");

    pm.getProduct (packId).status = product::Status::notInstalled;
    pm.getProduct (keeperId).status = product::Status::notInstalled;
    pm.download (packId, false);
    pm.download (keeperId, false);
    ASSERT_TRUE (waitForDownloads());

    EXPECT_EQ (requestsFor (fileListPath (packId)), 1) << "asked once, never again";
    EXPECT_EQ (countActions ("flash:failed:900"), 1);
    EXPECT_EQ (listener.count ("error Failed to download \"" + packName + "\".\n\nIts file list could not be had from the server: HTTP 404"), 1)
        << listener.events.joinIntoString ("\n");
    EXPECT_EQ (pm.getProduct (keeperId).status, product::Status::installed);
    EXPECT_TRUE (sameContent (target (keeper[0].name), keeper[0].content));
}

TEST_F (DownloadServerTest, AnAddressTheServerRefusesIsAskedForAgainFromAFreshList)
{
    auto& pm = start();
    const auto files = packFiles();
    serveProduct (*server, packId, files);

    // The list the download begins with gives a.bin an address that has
    // expired (as after a restart of the server); the next list is current.
    auto stale = files;
    stale[0].path = "/dl/expired/a.bin";
    server->putFile ("/old-list/900.json", makeFileList (*server, stale).toStdString(), "application/json");
    server->addRule (R"({"path":"/dl/expired/a.bin","status":403})");
    server->addRule (R"({"path":")" + fileListPath (packId) + R"(","redirect":"/old-list/900.json","times":1})");

    LogCapture log;
    ASSERT_TRUE (downloadAlone (packId));

    EXPECT_EQ (pm.getProduct (packId).status, product::Status::installed);
    for (const auto& f : files)
        EXPECT_TRUE (sameContent (target (f.name), f.content)) << f.name;
    EXPECT_EQ (requestsFor (fileListPath (packId)), 2);
    EXPECT_EQ (requestsFor ("/dl/expired/a.bin"), 1) << "a refused address is not asked again";
    EXPECT_EQ (requestsFor (files[0].path), 1);
    EXPECT_EQ (listener.count ("error "), 0) << listener.events.joinIntoString ("\n");
    EXPECT_EQ (log.lines (packName + ": the server refused a download address (HTTP 403); asking for a fresh list of addresses").size(), 1);
}

TEST_F (DownloadServerTest, FilesThatArriveDamagedAreFetchedAgainAfterGrowingWaits)
{
    // Waits long enough to tell apart, short enough for a test.
    const Tamsor::RetryBackoff backoff { 200, 1600, 0.25 };
    auto& pm = startWith (makeCatalogue (catalogue), backoff);
    const auto files = packFiles();
    serveProduct (*server, packId, files);
    // Complete answers without a byte, twice: a proxy that has a bad moment.
    server->addRule (R"({"path":")" + files[0].path.toStdString() + R"(","emptyBody":true,"times":2})");

    LogCapture log;
    ASSERT_TRUE (downloadAlone (packId));

    EXPECT_EQ (pm.getProduct (packId).status, product::Status::installed);
    EXPECT_TRUE (sameContent (target (files[0].name), files[0].content));
    EXPECT_EQ (listener.count ("error "), 0) << listener.events.joinIntoString ("\n");

    // The waits before the second and third attempts, as logged: growing, within the back-off's spans.
    const auto waits = log.lines (packName + ": 1 file(s) arrived damaged; the next attempt in ");
    ASSERT_EQ (waits.size(), 2) << log.lines().joinIntoString ("\n");
    for (int n = 0; n < 2; ++n)
    {
        const int ms = waits[n].upToFirstOccurrenceOf (" ", false, false).getIntValue();
        EXPECT_GE (ms, backoff.shortestDelayMs (n + 1)) << waits[n];
        EXPECT_LE (ms, backoff.longestDelayMs (n + 1)) << waits[n];
    }

    // And the server saw the attempts at least that far apart.
    const auto requests = server->requestLog (files[0].path.toStdString());
    ASSERT_EQ (requests.size(), 3);
    for (int n = 1; n < 3; ++n)
    {
        const auto gap = (double) requests[n]["time"] - (double) requests[n - 1]["time"];
        EXPECT_GE (gap, backoff.shortestDelayMs (n)) << n;
    }
}

//==============================================================================
TEST_F (DownloadServerTest, AFileListThatFailsIsAFailedDownload)
{
    auto& pm = start();
    server->addRule (R"({"path":")" + fileListPath (packId) + R"(","status":500})");
    pm.getProduct (packId).status = product::Status::notInstalled;

    pm.download (packId, false);
    ASSERT_TRUE (waitForDownloads());

    EXPECT_EQ (countActions ("flash:failed:900"), 1);
    EXPECT_EQ (countActions ("flash:cancel:900"), 1);
    EXPECT_EQ (countActions ("flash:finished:"), 0);
    EXPECT_TRUE (DownloadTestAccess::finishedNames (pm).isEmpty());
    EXPECT_EQ (pm.getProduct (packId).status, product::Status::notInstalled);
}

TEST_F (DownloadServerTest, CancellingWhileTheFileListHangs)
{
    auto& pm = start();
    serveProduct (*server, packId, packFiles());
    server->addRule (R"({"path":")" + fileListPath (packId) + R"(","stall":true})");
    pm.getProduct (packId).status = product::Status::notInstalled;

    pm.download (packId, false);
    // The server holds the request, so the job is waiting for its answer.
    ASSERT_TRUE (pumpUntil ([&] { return requestsFor (juce::String (fileListPath (packId))) > 0; }));

    const auto before = juce::Time::getMillisecondCounterHiRes();
    pm.cancelDownload (packId, false);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 2500.0);

    ASSERT_TRUE (waitForDownloads());
    EXPECT_EQ (countActions ("flash:cancel:900"), 1);
    EXPECT_EQ (countActions ("flash:failed:900"), 0);
    EXPECT_EQ (listener.count ("error "), 0) << "a cancel is no failure";
}

TEST_F (DownloadServerTest, ANameThatCannotBePlacedFailsOnlyItsProduct)
{
    auto& pm = start();

    // Climbing out of its folder, and a plain relative path that would land
    // wherever the program happens to run.
    const auto workingFolder = juce::File (juce::String (sandbox())).getChildFile ("cwd");
    workingFolder.createDirectory();
    const struct RestoreWorkingFolder
    {
        juce::File previous = juce::File::getCurrentWorkingDirectory();
        ~RestoreWorkingFolder() { previous.setAsCurrentWorkingDirectory(); }
    } restoreWorkingFolder;
    workingFolder.setAsCurrentWorkingDirectory();

    // A folder of the library that is a link leading out of it is no place either.
    const auto outside = juce::File (juce::String (sandbox())).getChildFile ("outside");
    outside.createDirectory();
    const auto linked = target ("$varnel$/Linked");
    platform::makeFolder (linked.getParentDirectory());
    ASSERT_TRUE (outside.createSymbolicLink (linked, true));

    for (const juce::String badName : { "$varnel$/../../outside.bin", "Fault Pack/relative.bin", "$varnel$/Linked/b.bin" })
    {
        SCOPED_TRACE (badName);
        listener.events.clear();
        actions.messages.clear();

        ASSERT_TRUE (downloadPackBesideKeeper (pm, badName));

        EXPECT_EQ (listener.count ("error Failed to download \"" + packName + "\". The file \"" + badName + "\""), 1)
            << listener.events.joinIntoString ("\n");
        EXPECT_EQ (countActions ("permission_error:"), 0);
        EXPECT_FALSE (target ("$varnel$/Fault Pack/a.bin").exists());
        EXPECT_EQ (workingFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ (pm.getProduct (keeperId).status, product::Status::installed);
        EXPECT_EQ (countActions ("flash:finished:901"), 1);
        EXPECT_EQ (countActions ("flash:finished:900"), 0);
    }
}

TEST_F (DownloadServerTest, NamesNoFileCanHaveFailTheirProductBeforeAnythingIsFetched)
{
    auto& pm = start();

    // A product name of 300 characters used as a folder, as the lists name
    // presets after their product.
    const auto longPart = juce::String::repeatedString ("N", 300);
    const struct
    {
        juce::String name;
        juce::String problem;
    } rows[] = {
        { "$varnel$/Fault Pack/trailing/", "\"$varnel$/Fault Pack/trailing/\" names a folder, not a file" },
        { "$varnel$", "\"$varnel$\" names a folder, not a file" },
        { "$varnel$/", "\"$varnel$/\" names a folder, not a file" },
        { "$varnel$/Presets/" + longPart + "/" + longPart + " 01.fxp", "Name too long for the file system: $varnel$/Presets/" + longPart },
        { "$varnel$/" + juce::String::repeatedString ("deep/", 830) + "x.bin", "Name too long for the file system: $varnel$/deep/" },
        // A path of 4096 bytes takes a system call's whole PATH_MAX, its closing NUL left out.
        { nameWithPathLength ("$varnel$", 4096, "x.bin"), "Name too long for the file system: " + nameWithPathLength ("$varnel$", 4096, "x.bin")
                                                         + " (its path on this computer would be 4096 bytes long; a path may have at most 4095)" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name.substring (0, 80));
        listener.events.clear();
        actions.messages.clear();
        server->control ("DELETE", "/counters");

        ASSERT_TRUE (downloadPackBesideKeeper (pm, row.name));

        // The product fails naming the file; none of its files was asked for.
        EXPECT_EQ (listener.count ("error Failed to download \"" + packName + "\".\n\n" + row.problem), 1)
            << listener.events.joinIntoString ("\n").substring (0, 2000);
        for (const auto& f : packFiles())   // the addresses, whatever the file is named
            EXPECT_EQ (requestsFor (f.path), 0) << f.path;
        EXPECT_EQ (countActions ("permission_error:"), 0);
        EXPECT_FALSE (target ("$varnel$/Fault Pack/a.bin").exists());
        EXPECT_EQ (countActions ("flash:finished:900"), 0);

        // The other product of the family installs.
        EXPECT_EQ (pm.getProduct (keeperId).status, product::Status::installed);
        EXPECT_EQ (countActions ("flash:finished:901"), 1);
    }
}

TEST_F (DownloadServerTest, NamesAsLongAsTheFileSystemTakesInstallAndOnlyAProductWithoutRoomForOneFails)
{
    constexpr int longId = 910, orbisId = 911, noRoomId = 912, kestrelId = 913, tooLongId = 914;
    auto& pm = start ({ { longId, "VARNEL", "exp", "LongNames", "" }, { orbisId, "ORBIS", "exp", "OrbisPack", "" },
                        { noRoomId, "ORBIS", "exp", "NoRoom", "" }, { kestrelId, "KESTREL", "exp", "KestrelPack", "" },
                        { tooLongId, "KESTREL", "exp", "TooLong", "" } });

    // Names of 255 bytes (one in three-byte characters) and a path of 4095
    // bytes: their temporary files' names are cut to fit.
    const auto threeByteName = juce::String::repeatedString (juce::String::fromUTF8 ("\xe3\x81\x82"), 83) + ".wav";
    ASSERT_EQ (threeByteName.getNumBytesAsUTF8(), 253u);
    const std::vector<ServedFile> longFiles = {
        { "$varnel$/LongNames/" + juce::String::repeatedString ("L", 251) + ".bin", "/dl/long1.bin", randomContent (3000, 31), listTime (1) },
        { "$varnel$/LongNames/" + threeByteName, "/dl/long2.bin", randomContent (4000, 32), listTime (2) },
        { nameWithPathLength ("$varnel$", 4095, juce::String::repeatedString ("p", 26) + ".bin"), "/dl/long3.bin",
          randomContent (5000, 33), listTime (3) },
    };
    // A file whose folder leaves no room beside it for a temporary file, and
    // one whose name has 256 bytes: no file system here takes them.
    const auto noRoomName = nameWithPathLength ("$orbis$", 4095, "n.bin");
    const auto tooLongName = "$kestrel$/TooLong/" + juce::String::repeatedString ("T", 252) + ".bin";
    const std::vector<ServedFile> noRoom = { { noRoomName, "/dl/n.bin", randomContent (1000, 34), listTime (4) } };
    const std::vector<ServedFile> tooLong = { { tooLongName, "/dl/t.bin", randomContent (1000, 35), listTime (5) } };
    const std::vector<ServedFile> orbis = { { "$orbis$/OrbisPack/o.bin", "/dl/o.bin", randomContent (2000, 36), listTime (6) } };
    const std::vector<ServedFile> kestrel = { { "$kestrel$/KestrelPack/k.bin", "/dl/k.bin", randomContent (2000, 37), listTime (7) } };

    const std::pair<int, const std::vector<ServedFile>*> products[] = {
        { longId, &longFiles }, { orbisId, &orbis }, { noRoomId, &noRoom }, { kestrelId, &kestrel }, { tooLongId, &tooLong } };
    for (const auto& [id, files] : products)
    {
        serveProduct (*server, id, *files);
        pm.getProduct (id).status = product::Status::notInstalled;
    }
    for (const auto& [id, files] : products)
        pm.download (id, false);
    ASSERT_TRUE (waitForDownloads());

    // The two fail alone, each saying which name is too long and what the limit is.
    EXPECT_EQ (listener.count ("error Failed to download \"NoRoom\".\n\nName too long for the file system: " + noRoomName
                               + " (its folder's path on this computer is 4089 bytes long, which leaves no room for the temporary "
                                 "file of its download; a path may have at most 4095)"), 1)
        << listener.events.joinIntoString ("\n").substring (0, 3000);
    EXPECT_EQ (listener.count ("error Failed to download \"TooLong\".\n\nName too long for the file system: " + tooLongName
                               + " (a name in it is 256 bytes long; a file or folder name may have at most 255)"), 1);
    EXPECT_EQ (listener.count ("error "), 2) << listener.events.joinIntoString ("\n").substring (0, 3000);
    EXPECT_EQ (countActions ("permission_error:"), 0);
    EXPECT_EQ (requestsFor ("/dl/n.bin") + requestsFor ("/dl/t.bin"), 0);

    // The others install, the long names too, and no temporary file is left.
    for (const auto& [id, files] : { std::pair { longId, &longFiles }, std::pair { orbisId, &orbis }, std::pair { kestrelId, &kestrel } })
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (pm.getProduct (id).status, product::Status::installed);
        EXPECT_EQ (countActions ("flash:finished:" + juce::String (id)), 1);
        for (const auto& f : *files)
            EXPECT_TRUE (sameContent (target (f.name), f.content)) << f.name.substring (0, 80);
    }
    for (const auto id : { noRoomId, tooLongId })
        EXPECT_EQ (countActions ("flash:finished:" + juce::String (id)), 0);
    for (const auto* family : { "$varnel$", "$orbis$", "$kestrel$" })
        EXPECT_TRUE (target (family).findChildFiles (juce::File::findFiles, true, "*.part").isEmpty()) << family;
}

TEST_F (DownloadServerTest, ANameRefusedOnlyWhenItIsWrittenFailsItsProductAloneAndIsNotTriedAgain)
{
    auto& pm = start();

    // The library lies on a file system that takes shorter names than the
    // check before the download allows (255 bytes): only the writes find out.
    struct ScopedNameLimit
    {
        ScopedNameLimit (const juce::File& folder, int longestName)   { platform::limitNamesBelowForTests (folder, longestName); }
        ~ScopedNameLimit()                                              { platform::limitNamesBelowForTests ({}, 0); }
    };
    const ScopedNameLimit limit (target ("$varnel$"), 140);

    const auto longPart = juce::String::repeatedString ("L", 200);
    const struct
    {
        const char* what;
        juce::String name;
        juce::String holder;   // the folder whose file system refused the name
        int requests;          // for the file: a write that fails is not tried again
    } rows[] = {
        // Its folder is made before anything is fetched.
        { "a folder name", "$varnel$/Fault Pack/" + longPart + "/b.bin", "$varnel$/Fault Pack", 0 },
        // The file's temporary file is made when its first bytes arrive.
        { "a file name", "$varnel$/Fault Pack/Sub/" + longPart + ".bin", "$varnel$/Fault Pack/Sub", 1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        listener.events.clear();
        actions.messages.clear();
        server->control ("DELETE", "/counters");

        ASSERT_TRUE (downloadPackBesideKeeper (pm, row.name));

        // A matter of this product's name, not of rights: it fails saying so.
        EXPECT_EQ (listener.count ("error Failed to download \"" + packName + "\".\n\nName too long for the file system: " + row.name
                                   + " (the file system that holds " + target (row.holder).getFullPathName()
                                   + " takes no name or path that long; most take at most 255 bytes in a name and 4095 in a path, "
                                     "some fewer)"), 1)
            << listener.events.joinIntoString ("\n").substring (0, 3000);
        EXPECT_EQ (listener.count ("error "), 1) << listener.events.joinIntoString ("\n").substring (0, 3000);
        EXPECT_EQ (countActions ("permission_error:"), 0);
        EXPECT_EQ (requestsFor (packFiles()[1].path), row.requests);
        EXPECT_EQ (countActions ("flash:failed:900"), 1);
        EXPECT_NE (pm.getProduct (packId).status, product::Status::installed);

        // The queue goes on: the product after it installs.
        EXPECT_EQ (pm.getProduct (keeperId).status, product::Status::installed);
        EXPECT_EQ (countActions ("flash:finished:901"), 1);
        EXPECT_TRUE (partFiles().isEmpty()) << partFiles()[0].getFullPathName();
    }
}

TEST_F (DownloadServerTest, FilesOfferedWithoutTlsAreNeverFetched)
{
    auto& pm = start();
    const auto files = packFiles();

    // A list gives only size and CRC-32C for a file: an address without TLS,
    // or one that redirects to it, could bring anything of that shape.
    PlainHttpServer plain (std::string (static_cast<const char*> (files[0].content.getData()), files[0].content.getSize()));
    serveProduct (*server, packId, files);
    auto list = juce::JSON::parse (makeFileList (*server, files));
    auto* urls = list["urls"].getDynamicObject();
    ASSERT_NE (urls, nullptr);
    urls->setProperty (juce::String ((int) files[0].crc()), juce::String (plain.url ("/a.bin")));
    urls->setProperty (juce::String ((int) files[1].crc()),
                       juce::String (server->url ("/redirect/1?to=")) + juce::URL::addEscapeChars (plain.url ("/b.bin"), true));
    server->putFile (fileListPath (packId), juce::JSON::toString (list).toStdString(), "application/json");

    pm.getProduct (packId).status = product::Status::notInstalled;
    LogCapture log;
    pm.download (packId, false);
    ASSERT_TRUE (waitForDownloads());

    EXPECT_EQ (plain.connections(), 0);
    EXPECT_FALSE (target (files[0].name).exists());
    EXPECT_FALSE (target (files[1].name).exists());
    EXPECT_TRUE (sameContent (target (files[2].name), files[2].content));
    EXPECT_EQ (listener.count ("error Failed to download \"" + packName + "\"."), 1) << listener.events.joinIntoString ("\n");
    EXPECT_NE (pm.getProduct (packId).status, product::Status::installed);
    EXPECT_FALSE (log.lines ("Refused a download address that is not https: " + juce::String (plain.url ("/a.bin"))).isEmpty());
}

TEST_F (DownloadServerTest, AutoDownloadsComeOverTlsOnly)
{
    auto& pm = start();
    PlainHttpServer plain ("written without TLS");
    server->putFile ("/auto/ok.txt", "over TLS");
    // Automatic downloads make no folders. The library folder itself may be
    // being made on the maintenance thread at this moment.
    ASSERT_TRUE (platform::makeFolder (target ("$varnel$/Auto")).wasOk());

    LogCapture log;
    pm.addAutoDownload ("$varnel$/Auto/plain.txt", juce::String (plain.url ("/plain.txt")));
    pm.addAutoDownload ("$varnel$/Auto/ok.txt", juce::String (server->url ("/auto/ok.txt")));
    ASSERT_TRUE (pumpUntil ([&] { return target ("$varnel$/Auto/ok.txt").existsAsFile(); }));

    EXPECT_EQ (target ("$varnel$/Auto/ok.txt").loadFileAsString(), "over TLS");
    EXPECT_FALSE (log.lines ("Refused a download address that is not https: " + juce::String (plain.url ("/plain.txt"))).isEmpty());
    EXPECT_FALSE (target ("$varnel$/Auto/plain.txt").exists());
    EXPECT_EQ (plain.connections(), 0);
}

TEST_F (DownloadServerTest, StoppedDownloadsAreCancelledNotFinished)
{
    auto& pm = start();
    const auto files = packFiles();
    serveProduct (*server, packId, files);
    serveProduct (*server, keeperId, { { "$varnel$/Keeper/k.bin", "/dl/k.bin", randomContent (5000, 9), listTime (9) } });
    server->addRule (R"({"path":"/dl/a.bin","stallAfterBytes":10000})");   // a.bin never arrives

    pm.getProduct (packId).status = product::Status::notInstalled;
    pm.getProduct (keeperId).status = product::Status::notInstalled;
    pm.download (packId, false);
    pm.download (keeperId, false);    // waits behind the pack: removed before it starts
    ASSERT_TRUE (pumpUntil ([&] { return requestsFor ("/dl/a.bin") > 0; }));

    // What a content move and the self-update do.
    pm.stopAll();
    ASSERT_TRUE (waitForDownloads());

    // The cancellations are posted to the message thread: wait until both have come.
    EXPECT_TRUE (pumpUntil ([&] {
        for (auto id : { packId, keeperId })
            if (countActions ("flash:cancel:" + juce::String (id)) == 0 || ! pm.getProduct (id).isIdle())
                return false;
        return true;
    }));

    for (auto id : { packId, keeperId })
    {
        EXPECT_EQ (countActions ("flash:cancel:" + juce::String (id)), 1) << id;
        EXPECT_EQ (countActions ("flash:finished:" + juce::String (id)), 0) << id;
        EXPECT_TRUE (pm.getProduct (id).isIdle()) << id;
    }
    EXPECT_TRUE (DownloadTestAccess::finishedNames (pm).isEmpty());
    EXPECT_FALSE (target ("$varnel$/Keeper/k.bin").exists());
}

TEST_F (DownloadServerTest, AVerifyDownloadsOutdatedRequirementsAndRepairsItsProduct)
{
    auto& pm = start ({ { hostId, "VARNEL", "exp", "Host", "\"HALVANE_REQUIREMENTS\": [" + juce::String (libId) + ", 404]" },
                        { libId, "VARNEL", "exp", "Lib", "" },
                        { keeperId, "VARNEL", "exp", "Keeper", "" } });

    const std::vector<ServedFile> host = { { "$varnel$/Host/h1.bin", "/dl/h1.bin", randomContent (3000, 11), listTime (1) },
                                           { "$varnel$/Host/h2.bin", "/dl/h2.bin", randomContent (4000, 12), listTime (2) } };
    const std::vector<ServedFile> lib = { { "$varnel$/Lib/l.bin", "/dl/l.bin", randomContent (6000, 13), listTime (3) } };
    const std::vector<ServedFile> keeper = { { "$varnel$/Keeper/k.bin", "/dl/k.bin", randomContent (5000, 9), listTime (9) } };
    serveProduct (*server, hostId, host);
    serveProduct (*server, libId, lib);
    serveProduct (*server, keeperId, keeper);

    // The host's lists are known (as the metadata cache brings them); one of
    // its files is on disk, the other missing. The library is outdated.
    for (const auto& [id, files] : { std::pair { hostId, host }, std::pair { libId, lib } })
        ASSERT_TRUE (pm.updateFileList (pm.getProduct (id), makeFileList (*server, files)));
    pumpUntil ([&] { return ! pm.getProduct (hostId).fileListPending && ! pm.getProduct (libId).fileListPending; });
    const auto h1 = target (host[0].name);
    platform::makeFolder (h1.getParentDirectory());
    h1.replaceWithData (host[0].content.getData(), host[0].content.getSize());
    h1.setLastModificationTime (juce::Time (host[0].mtime));
    pm.getProduct (libId).status = product::Status::outdated;
    pm.getProduct (keeperId).status = product::Status::notInstalled;   // not a requirement: left alone

    // Without automatic updates a verify only decides the state.
    pm.verify (hostId, false, true);
    ASSERT_TRUE (pumpUntil ([&] { return pm.getProduct (hostId).status == product::Status::outdated; }));
    ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
    EXPECT_EQ (countActions ("flash:queued:"), 0);

    pm.setAutoUpdate (true);
    pm.verify (hostId, false, true);
    ASSERT_TRUE (pumpUntil ([&] { return countActions ("flash:queued:") >= 2; }));
    ASSERT_TRUE (waitForDownloads());

    EXPECT_EQ (countActions ("flash:finished:" + juce::String (libId)), 1);
    EXPECT_EQ (countActions ("flash:finished:" + juce::String (hostId)), 1);
    EXPECT_EQ (countActions ("flash:queued:" + juce::String (keeperId)), 0);
    EXPECT_EQ (pm.getProduct (libId).status, product::Status::installed);
    EXPECT_EQ (pm.getProduct (hostId).status, product::Status::installed);
    EXPECT_TRUE (sameContent (target (lib[0].name), lib[0].content));
    EXPECT_TRUE (sameContent (target (host[1].name), host[1].content));
    EXPECT_EQ (requestsFor ("/dl/h1.bin"), 0);
}

TEST_F (DownloadServerTest, AFileADeepVerifyFoundDamagedIsFetchedAgainAndOnlyThenIsTheProductInstalled)
{
    auto& pm = start();
    const auto files = packFiles();
    serveProduct (*server, packId, files);
    ASSERT_TRUE (downloadAlone (packId));
    ASSERT_EQ (pm.getProduct (packId).status, product::Status::installed);

    // Bytes of a.bin change; its size and date stay what the list says.
    const auto a = target (files[0].name);
    const auto damage = [&]
    {
        auto bytes = files[0].content;
        bytes[1000] = (char) ~bytes[1000];
        ASSERT_TRUE (a.replaceWithData (bytes.getData(), bytes.getSize()));
        ASSERT_TRUE (a.setLastModificationTime (juce::Time (files[0].mtime)));
    };
    // (The manager is made anew below.)
    const auto verify = [&] (bool deep, bool updateRequirements)
    {
        manager().verify (packId, deep, updateRequirements);
        ASSERT_TRUE (waitForDownloads());
    };
    const auto status = [&] { return manager().getProduct (packId).status.load(); };
    const auto contentMismatch = packName + ": Content mismatch: 1";
    damage();

    // A quick check cannot see it; a deep one finds it, and what it found
    // holds for the quick checks that follow.
    verify (false, false);
    EXPECT_EQ (status(), product::Status::installed);
    {
        LogCapture log;
        verify (true, true);   // without automatic updates: the state alone
        EXPECT_EQ (status(), product::Status::outdated);
        EXPECT_TRUE (log.contains (contentMismatch)) << log.lines().joinIntoString ("\n");
    }
    {
        LogCapture log;
        verify (false, false);
        EXPECT_EQ (status(), product::Status::outdated);
        EXPECT_TRUE (log.contains (contentMismatch)) << log.lines().joinIntoString ("\n");
    }

    // So does it after a restart, for a quick verification and for the
    // background sweep's check from the cached list.
    destroyManager();
    const auto state = juce::JSON::parse (platform::dataFolder().getChildFile ("lastKnownState.json"));
    ASSERT_TRUE (state.isArray()) << juce::JSON::toString (state).substring (0, 1000);
    juce::StringArray remembered;
    for (const auto& entry : *state.getArray())
    {
        if ((int) entry["id"] != packId)
            continue;
        const auto* damaged = entry["damagedFiles"].getArray();
        ASSERT_NE (damaged, nullptr) << juce::JSON::toString (entry, true);
        for (const auto& name : *damaged)
            remembered.add (name.toString());
    }
    EXPECT_EQ (remembered, juce::StringArray (files[0].name));

    auto& again = start();
    std::vector<ProductManager::BulkCheckResult> swept;
    again.checkInBulk ({ { packId, false } }, [&] (std::vector<ProductManager::BulkCheckResult> r) { swept = std::move (r); });
    ASSERT_TRUE (pumpUntil ([&] { return ! swept.empty(); }));
    EXPECT_EQ (swept[0].status, product::Status::outdated);

    again.loadCachedFileList (again.getProduct (packId));
    ASSERT_TRUE (pumpUntil ([&] { return again.getProduct (packId).files.size() == files.size(); }));
    again.getProduct (packId).status = product::Status::unknown;
    verify (false, false);
    EXPECT_EQ (status(), product::Status::outdated);

    // The repair fetches the damaged file (and only that one); then the
    // product is installed, and stays so for a quick check.
    again.download (packId, false);
    ASSERT_TRUE (waitForDownloads());
    EXPECT_TRUE (sameContent (a, files[0].content));
    EXPECT_EQ (requestsFor (files[0].path), 2);
    EXPECT_EQ (requestsFor (files[1].path), 1);
    EXPECT_EQ (requestsFor (files[2].path), 1);
    EXPECT_EQ (status(), product::Status::installed);
    EXPECT_TRUE (again.getDamagedFiles (packId).empty());

    // With automatic updates the deep verify's own download repairs it.
    damage();
    again.setAutoUpdate (true);
    verify (true, true);
    EXPECT_TRUE (sameContent (a, files[0].content));
    EXPECT_EQ (requestsFor (files[0].path), 3);
    EXPECT_EQ (status(), product::Status::installed);
    verify (true, false);
    EXPECT_EQ (status(), product::Status::installed);
}

TEST_F (DownloadServerTest, ADownloadAskedForDuringADeepVerifyFollowsItAndFetchesWhatItFound)
{
    auto& pm = start();
    const auto files = packFiles();
    serveProduct (*server, packId, files);
    ASSERT_TRUE (downloadAlone (packId));

    // The bytes of a.bin change (its size and date stay as listed, so only a
    // deep check sees it) and c.bin goes: a quick check finds it outdated.
    const auto a = target (files[0].name), c = target (files[2].name);
    auto damaged = files[0].content;
    damaged[1000] = (char) ~damaged[1000];
    ASSERT_TRUE (a.replaceWithData (damaged.getData(), damaged.getSize()));
    ASSERT_TRUE (a.setLastModificationTime (juce::Time (files[0].mtime)));
    ASSERT_TRUE (c.deleteFile());
    pm.verify (packId, false, false);
    ASSERT_TRUE (waitForDownloads());
    ASSERT_EQ (pm.getProduct (packId).status, product::Status::outdated);
    actions.messages.clear();

    // Its update is asked for while a deep verification has it.
    pm.verify (packId, true, false);
    ASSERT_EQ (DownloadTestAccess::queue (pm), juce::StringArray ("900v"));
    pm.download (packId, false);
    ASSERT_TRUE (waitForDownloads());

    // The download came once the verification had ended, and fetched what
    // that found besides what was missing.
    EXPECT_EQ (pm.getProduct (packId).status, product::Status::installed);
    EXPECT_EQ (countActions ("flash:finished:900"), 1);
    EXPECT_TRUE (sameContent (a, files[0].content));
    EXPECT_TRUE (sameContent (c, files[2].content));
    EXPECT_EQ (requestsFor (files[0].path), 2);
    EXPECT_EQ (requestsFor (files[1].path), 1);
    EXPECT_EQ (requestsFor (files[2].path), 2);
    EXPECT_TRUE (pm.getDamagedFiles (packId).empty());
}

TEST_F (DownloadServerTest, AFileWrittenOverAfterItArrivedIsNotTakenForTheOneThatArrived)
{
    auto& pm = start();
    const auto files = packFiles();
    serveProduct (*server, packId, files);
    // b.bin's first answer stalls until the transfer gives up on it (10 s
    // without bytes): the download is still running when c.bin, which has
    // arrived whole, is written over with other bytes of its size and date.
    server->addRule (R"({"path":"/dl/b.bin","stall":true,"times":1})");

    LogCapture log;
    pm.getProduct (packId).status = product::Status::notInstalled;
    pm.download (packId, false);
    const auto c = target (files[2].name);
    ASSERT_TRUE (pumpUntil ([&] { return server->loggedRequests ("/dl/b.bin") >= 1 && sameContent (c, files[2].content); }));
    auto other = files[2].content;
    other[10] = (char) ~other[10];
    ASSERT_TRUE (c.replaceWithData (other.getData(), other.getSize()));
    ASSERT_TRUE (c.setLastModificationTime (juce::Time (files[2].mtime)));
    ASSERT_TRUE (waitForDownloads());

    EXPECT_EQ (requestsFor ("/dl/b.bin"), 2) << "the stalled one, then the one that arrived";
    EXPECT_EQ (pm.getProduct (packId).status, product::Status::outdated);
    EXPECT_TRUE (log.contains (packName + ": Content mismatch: 1")) << log.lines().joinIntoString ("\n");
    EXPECT_FALSE (log.contains (packName + ": Download completed successfully")) << log.lines().joinIntoString ("\n");
    EXPECT_EQ (listener.count ("error Failed to download \"" + packName + "\".\n\n1 of 3 files could not be downloaded: "
                               + files[2].name + " was changed or removed on disk after it arrived. Try again later."), 1)
        << listener.events.joinIntoString ("\n");
}

TEST_F (DownloadServerTest, AnInstallerIsHandedOverOnlyWholeAndOnlyOnce)
{
    struct Case { const char* label; const char* rule; int attempts; int installerRequests; bool handedOver; };
    const Case cases[] = {
        // Another file needs a second attempt: the installer handed over in the first is not fetched again.
        { "other file corrupt once", R"({"path":"/dl/synth/x.bin","corrupt":[7],"times":1})", 2, 1, true },
        // The installer's bytes do not match the listed checksum: installers
        // are checked by their size only, so it is still handed over, once.
        { "installer checksum differs", R"({"path":"/dl/synth/setup","corrupt":[7]})", 1, 1, true },
        // The installer arrives short: never handed over, and the download fails.
        { "installer short", R"({"path":"/dl/synth/setup","emptyBody":true})", 5, 5, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        destroyManager();
        server->reset();
        auto& pm = start();

        const std::vector<ServedFile> files {
            { "$tmp$/Synth Setup.exe", "/dl/synth/setup", randomContent (150000, 41), listTime (41) },
            { "$varnel$/Synth/x.bin", "/dl/synth/x.bin", randomContent (60000, 42), listTime (42) },
        };
        serveProduct (*server, synthId, files);
        server->addRule (c.rule);

        const auto installer = target (files[0].name);
        installer.deleteFile();
        pm.getProduct (synthId).status = product::Status::notInstalled;
        LogCapture log;
        pm.download (synthId, false);
        ASSERT_TRUE (waitForDownloads());

        int attempts = 0;
        for (int n = 1; n <= 5; ++n)
            attempts += log.contains ("Synth: Download Attempt " + juce::String (n)) ? 1 : 0;
        EXPECT_EQ (attempts, c.attempts);
        EXPECT_EQ (requestsFor ("/dl/synth/setup"), c.installerRequests);

        // A handed-over installer is run (these bytes are no program, so the
        // run fails) and removed afterwards.
        if (c.handedOver)
        {
            ASSERT_TRUE (pumpUntil ([&] { return countActions ("install:finished") == 1 && ! installer.exists(); }));
        }
        ASSERT_TRUE (ProductManagerTestAccess::waitForQuiet (pm));
        EXPECT_EQ (countActions ("install:start:Synth 2.0.0"), c.handedOver ? 1 : 0);
        EXPECT_FALSE (sameContent (installer, files[0].content));
        EXPECT_EQ (listener.count ("error Failed to download \"Synth\"."), c.handedOver ? 0 : 1);
        EXPECT_TRUE (sameContent (target (files[1].name), files[1].content));
        EXPECT_TRUE (installer.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.part").isEmpty());
    }
}

//==============================================================================
struct CancelRow
{
    const char* label;
    product::Status status;
    bool deletePartial;
    bool deleteRequested;
};

void PrintTo (const CancelRow& row, std::ostream* os)   { *os << row.label; }

class DownloadCancelTest : public DownloadServerTest,
                           public ::testing::WithParamInterface<CancelRow>
{
};

TEST_P (DownloadCancelTest, Row)
{
    const auto& row = GetParam();
    auto& pm = start();
    const auto files = packFiles();
    serveProduct (*server, packId, files);
    serveProduct (*server, keeperId, { { "$varnel$/Keeper/k.bin", "/dl/k.bin", randomContent (5000, 9), listTime (9) } });
    server->addRule (R"({"path":"/dl/a.bin","stallAfterBytes":10000})");   // a.bin never arrives

    if (row.status == product::Status::outdated)
        installOldVersion (files);

    pm.getProduct (packId).status = row.status;
    pm.getProduct (keeperId).status = product::Status::notInstalled;
    LogCapture log;

    pm.download (packId, false);
    ASSERT_TRUE (pumpUntil ([&] { return requestsFor ("/dl/a.bin") > 0 && sameContent (target (files[2].name), files[2].content); }));
    EXPECT_EQ (pm.getProduct (packId).queueState, product::QueueState::downloading);
    EXPECT_GT (pm.getQueueFileCount(), 0);

    // A second request while the first runs brings no second self-update check.
    pm.download (keeperId, false);
    EXPECT_EQ (log.lines ("Self-update check").size(), 1);
    EXPECT_EQ (DownloadTestAccess::downloadJobNames (pm), juce::StringArray ("DownloadJob", "DownloadJob"));

    // The message thread waits only until the job has stopped.
    const auto before = juce::Time::getMillisecondCounterHiRes();
    pm.cancelDownload (packId, row.deletePartial);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 2500.0);
    EXPECT_EQ (pm.getQueueFileCount(), 0);   // the cancelled files no longer count

    ASSERT_TRUE (waitForDownloads());
    EXPECT_EQ (countActions ("flash:cancel:900"), 1);
    EXPECT_EQ (countActions ("flash:finished:900"), 0);
    EXPECT_EQ (countActions ("flash:finished:901"), 1);
    EXPECT_FALSE (log.contains (packName + ": Download completed successfully"));
    EXPECT_EQ (DownloadTestAccess::finishedNames (pm), juce::StringArray()) << "the toast step has run";
    EXPECT_EQ (pm.getProduct (keeperId).status, product::Status::installed);

    // No half file: the stalled one never reached its place.
    EXPECT_TRUE (partFiles().isEmpty());
    if (row.status == product::Status::outdated)
    {
        EXPECT_TRUE (sameContent (target (files[0].name), oldContent (0)));
    }
    else
    {
        EXPECT_FALSE (target (files[0].name).exists());
    }

    EXPECT_EQ (log.contains ("Deleting product: " + packName), row.deleteRequested);
    if (row.deleteRequested)
    {
        EXPECT_TRUE (pumpUntil ([&] { return countActions ("flash:delete:900") == 1; }));
    }
    else
    {
        EXPECT_TRUE (ProductManagerTestAccess::waitForQuiet (manager()));
        EXPECT_EQ (countActions ("flash:delete:900"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Cancel, DownloadCancelTest, ::testing::Values (
    CancelRow { "NotInstalledKeepingFiles", product::Status::notInstalled, false, false },
    CancelRow { "NotInstalledDeletingFiles", product::Status::notInstalled, true, true },
    CancelRow { "OutdatedNeverDeletes", product::Status::outdated, true, false }),
    [] (const ::testing::TestParamInfo<CancelRow>& info) { return std::string (info.param.label); });
