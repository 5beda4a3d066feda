/*
 * Runs the crash reporter's upload pass against a local ProductServer that records requests and
 * obeys rules to fail, answer differently or stall. The fixture points the reporter at the
 * server's /crash/ path. It also exposes the request count and any zip left in the sandbox's tmp
 * folder, which the tests expect to be empty whatever the outcome. The tests cover the posted
 * form, stopping after a failure, a missing user id, replies other than success, and destroying
 * the reporter during a stalled upload.
 */
#include "CrashTestSupport.h"
#include "ProductServer.h"

#include <modules/platform/Platform.h>

using namespace halvane::test;

class CrashUploadTest : public CrashReporterTest
{
protected:
    void SetUp() override
    {
        CrashReporterTest::SetUp();
        server = std::make_unique<halvane::test::ProductServer>();
        server->setEnvironment();
    }

    void TearDown() override
    {
        server.reset();
        CrashReporterTest::TearDown();
    }

    void init (Tamsor::CrashReporter& reporter, int userId)
    {
        reporter.init ("halvane", "Tamsor Halvane", "3.1.5", folder(), userId, server->url ("/crash/"));
    }

    int uploadRequests() const { return server->requestLog ("/crash/").size(); }

    juce::Array<juce::File> zipsLeft() const
    {
        return juce::File (sandbox() + "/tmp").findChildFiles (juce::File::findFiles, true, "*.zip");
    }

    std::unique_ptr<halvane::test::ProductServer> server;
};

TEST_F (CrashUploadTest, ADueDumpIsPostedAsAZippedFormAndThenDeleted)
{
    Tamsor::CrashReporter reporter;
    init (reporter, 999999);
    auto dump = writeDump ("Tamsor Halvane 3.1.5 2026-12-11.dmp", { { 3, 1, 5, 0 } });
    const auto content = readFile (dump.getFullPathName().toStdString());
    const juce::Time created (platform::getCreationTimeMs (dump));
    // A dump of another version in the same folder must be neither sent nor deleted.
    writeDump ("other version.dmp", { { 3, 1, 4, 0 } });

    auto [ok, newest] = checkForCrashes (reporter, juce::Time (1000));
    EXPECT_TRUE (ok);
    // newest is the uploaded dump's creation time, not the time of the pass.
    EXPECT_EQ (newest, created);
    EXPECT_FALSE (dump.exists());
    EXPECT_TRUE (folder().getChildFile ("other version.dmp").existsAsFile());
    EXPECT_TRUE (zipsLeft().isEmpty());

    auto crashes = server->crashes();
    ASSERT_EQ (crashes.size(), 1);
    auto record = crashes[0];
    EXPECT_TRUE (record["contentType"].toString().startsWith ("multipart/form-data"));

    auto* fields = record["fields"].getDynamicObject();
    ASSERT_NE (fields, nullptr);
    juce::StringArray names;
    for (auto& p : fields->getProperties())
        names.add (p.name.toString() + "=" + p.value.toString());
    // The test expects exactly these fields, in this order.
    EXPECT_EQ (names, juce::StringArray ({ "product=halvane", "platform=win", "version=3.1.5", "userID=999999" }));

    ASSERT_EQ (record["files"].size(), 1);
    auto file = record["files"][0];
    EXPECT_EQ (file["field"].toString(), "files");
    // The zip takes the dump's name with .zip in place of .dmp. The entry inside keeps the .dmp
    // name and the dump's exact bytes.
    EXPECT_EQ (file["filename"].toString(), "Tamsor Halvane 3.1.5 2026-12-11.zip");
    EXPECT_EQ (file["contentType"].toString(), "application/zip");

    juce::MemoryOutputStream zipBytes;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (zipBytes, file["base64"].toString()));
    juce::MemoryInputStream zipStream (zipBytes.getData(), zipBytes.getDataSize(), false);
    juce::ZipFile zip (zipStream);
    ASSERT_EQ (zip.getNumEntries(), 1);
    EXPECT_EQ (zip.getEntry (0)->filename, dump.getFileName());
    std::unique_ptr<juce::InputStream> entry (zip.createStreamForEntry (0));
    ASSERT_NE (entry, nullptr);
    juce::MemoryBlock unpacked;
    entry->readIntoMemoryBlock (unpacked);
    EXPECT_EQ (std::string (static_cast<const char*> (unpacked.getData()), unpacked.getSize()), content);
}

TEST_F (CrashUploadTest, AFailedUploadStopsTheRunAndReportsTheTimeOfWhatWentUp)
{
    Tamsor::CrashReporter reporter;
    init (reporter, 999999);
    // Creation times are compared in milliseconds, and file times come from a
    // coarse clock (one tick can be several milliseconds): each dump is written
    // again until it is younger than the one before it.
    juce::int64 previous = 0;
    // Strictly increasing creation times give a.dmp, b.dmp and c.dmp a definite order by age.
    for (auto* name : { "a.dmp", "b.dmp", "c.dmp" })
    {
        for (int attempt = 0;; ++attempt)
        {
            auto dump = writeDump (name, { { 3, 1, 5, 0 } });
            const auto created = platform::getCreationTimeMs (dump);
            if (created > previous)
            {
                previous = created;
                break;
            }
            // 200 tries, each followed by a 2 ms sleep, bound the wait to roughly 400 ms per file.
            ASSERT_LT (attempt, 200) << "the file times do not move on";
            dump.deleteFile();
            juce::Thread::sleep (2);
        }
    }
    // Lets the first request through, then answers the next one with 500, once.
    server->addRule (R"({"path": "/crash/", "after": 1, "times": 1, "status": 500})");

    auto [ok, newest] = checkForCrashes (reporter, juce::Time (1000));
    EXPECT_FALSE (ok);
    EXPECT_EQ (uploadRequests(), 2);   // the third is not tried

    auto crashes = server->crashes();
    ASSERT_EQ (crashes.size(), 1);
    // Maps the uploaded zip's name back to its dump, which must be gone while the other two stay.
    auto uploaded = folder().getChildFile (crashes[0]["files"][0]["filename"].toString().replace (".zip", ".dmp"));
    EXPECT_FALSE (uploaded.exists());
    EXPECT_EQ (folder().findChildFiles (juce::File::findFiles, false, "*.dmp").size(), 2);
    EXPECT_TRUE (zipsLeft().isEmpty());

    // newest is the creation time of the one dump that went up; nothing else was.
    EXPECT_GT (newest, juce::Time (1000));
    for (auto& left : folder().findChildFiles (juce::File::findFiles, false, "*.dmp"))
        EXPECT_NE (newest, juce::Time (platform::getCreationTimeMs (left))) << left.getFileName();

    // The next start sends the two that are left.
    server->clearRules();
    // With the reported newest as the last upload, both remaining dumps are due; that holds only
    // because the one that went up was the oldest.
    auto [okAgain, newestAgain] = checkForCrashes (reporter, newest);
    EXPECT_TRUE (okAgain);
    EXPECT_GE (newestAgain, newest);
    // Three crashes in all: one from the first pass and two from this one.
    EXPECT_EQ (server->crashes().size(), 3);
}

TEST_F (CrashUploadTest, WithoutAUserIdNothingIsSent)
{
    Tamsor::CrashReporter reporter;
    init (reporter, 0);
    auto dump = writeDump ("due.dmp", { { 3, 1, 5, 0 } });

    auto [ok, newest] = checkForCrashes (reporter, juce::Time (1000));
    EXPECT_FALSE (ok);
    EXPECT_EQ (newest, juce::Time (1000));
    // No request reaches the server, so the pass fails before any upload.
    EXPECT_EQ (uploadRequests(), 0);
    EXPECT_TRUE (dump.existsAsFile());
}

TEST_F (CrashUploadTest, AReplyOtherThanSuccessIsAFailure)
{
    Tamsor::CrashReporter reporter;
    init (reporter, 999999);
    auto dump = writeDump ("due.dmp", { { 3, 1, 5, 0 } });

    // Every body comes with status 200 but is not an object whose status is the string success.
    // The four are an error status, an array, a bare string and a boolean.
    for (auto* body : { R"({"status": "error"})", R"(["status", "success"])", "success", R"({"status": true})" })
    {
        server->clearRules();
        // JSON::toString on a string var quotes and escapes it, so the server sends the literal
        // text of body.
        server->addRule (juce::String (R"({"path": "/crash/", "status": 200, "body": )")
                             .toStdString() + juce::JSON::toString (juce::var (body)).toStdString() + "}");
        EXPECT_FALSE (reporter.uploadCrashDump (dump)) << body;
        EXPECT_TRUE (dump.existsAsFile());
    }
    EXPECT_TRUE (zipsLeft().isEmpty());
}

TEST_F (CrashUploadTest, DestroyingTheReporterEndsAStalledUploadAndLetsTheThreadFinish)
{
    auto dump = writeDump ("due.dmp", { { 3, 1, 5, 0 } });
    server->addRule (R"({"path": "/crash/", "stall": true})");

    {
        Tamsor::CrashReporter reporter;
        init (reporter, 999999);
        reporter.checkForCrashes (1, juce::Time (1000), [] (bool, juce::Time) {});
        // Waiting until the server holds the request makes sure the reporter is destroyed while
        // the upload is stalled, not before it starts.
        ASSERT_TRUE (pumpUntil ([&] { return uploadRequests() == 1; }));
    }

    // A thread ended by force never gets to remove its zip; one that was let
    // go returns from the cancelled request and cleans up.
    EXPECT_TRUE (zipsLeft().isEmpty());
    // The stalled upload never completed, so the dump is kept for a later pass.
    EXPECT_TRUE (dump.existsAsFile());
}
