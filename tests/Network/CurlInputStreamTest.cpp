/*
 * Exercises CurlInputStream against the test server that NetworkTest supplies. The tests cover
 * status, length, headers, redirects, decoded bodies, url-encoded and multipart POSTs, upload
 * progress and abort, failures, forward skipping and cancelling a blocked read from another
 * thread. Each test builds a stream from a URL, asks for status and headers before reading the
 * body, and then checks the server's own record of the request through server().requests or
 * server().control. The free helpers readEntireTextStream, readEntireBinaryStream and
 * createInputStream are checked for what they hand back on error, on a cut-off body and for file
 * URLs. The last three tests need no server: the curl version string, the shared CurlManager and
 * the rounding of connect timeouts.
 */
#include "NetTestSupport.h"

#include <modules/Network/CurlInputStream.h>
#include <modules/core/Utilities.h>

#include <atomic>
#include <thread>

using namespace halvane::test;
using Tamsor::CurlInputStream;

namespace
{
    // Adds nothing to NetworkTest, so these tests get its server and setup under their own group
    // name.
    class CurlInputStreamTest : public NetworkTest {};

    // The checksum is taken over the whole block, so it can be compared with the crc the server
    // reports for a generated file.
    juce::uint32 crcOf (const juce::MemoryBlock& block) { return crc32c (block.getData(), block.getSize()); }

    /** The body of an /echo answer as JSON. */
    juce::var echoOf (juce::InputStream& stream) { return juce::JSON::parse (stream.readEntireStreamAsString()); }
}

TEST_F (CurlInputStreamTest, GetsAFileOverHttp11WithStatusLengthAndBody)
{
    // The extra 17 bytes keep the size off a round power of two: 3 * 1048576 + 17 = 3145745 bytes.
    const auto file = server().generated ("single", 3 * 1024 * 1024 + 17);

    // The second argument is false, so this is a GET; the later tests pass true to POST.
    CurlInputStream stream (juce::URL (file.url), false);
    EXPECT_EQ (stream.getStatusCode(), 200);
    EXPECT_EQ (stream.getTotalLength(), file.size);
    EXPECT_EQ (stream.getResponseHeaders()["Content-Type"], "application/octet-stream");

    juce::MemoryBlock body;
    stream.readIntoMemoryBlock (body);
    EXPECT_EQ ((juce::int64) body.getSize(), file.size);
    EXPECT_EQ (crcOf (body), file.crc);
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_FALSE (stream.isError());
    // Reading past the end is not an error: it returns 0 bytes and leaves isError false.
    EXPECT_EQ (stream.read (body.getData(), 10), 0);

    auto log = server().requests (file.path);
    // Status, length, headers and body were all asked for, yet the server logged one request, so
    // the stream connects once and reuses that answer.
    ASSERT_EQ (log.size(), 1);
    EXPECT_EQ (log[0]["protocol"].toString(), "1.1");
    // Only the "curl/" prefix is checked, so the version that follows can change without breaking
    // the test.
    EXPECT_TRUE (log[0]["headers"]["user-agent"].toString().startsWith ("curl/"));
}

TEST_F (CurlInputStreamTest, RepeatedHeaderNamesAreJoinedWithCommas)
{
    // The query makes the server send Set-Cookie twice; %3D arrives as '=', giving the values x=1
    // and y=2.
    CurlInputStream stream (juce::URL (url ("/headers?Set-Cookie=x%3D1&Set-Cookie=y%3D2")), false);
    ASSERT_EQ (stream.getStatusCode(), 200);

    const auto headers = stream.getResponseHeaders();
    // The values are joined by a bare comma with no space, in the order they came.
    EXPECT_EQ (headers["set-cookie"], "x=1,y=2");
    // The lookup ignores case, so any spelling of the name finds the joined value.
    EXPECT_EQ (headers["SET-COOKIE"], "x=1,y=2");
}

TEST_F (CurlInputStreamTest, RedirectKeepsOnlyTheFinalResponsesHeaders)
{
    // Two hops, after which the redirect lands on /headers?X-Final=yes, because the target is
    // URL-encoded inside the "to" parameter.
    CurlInputStream stream (juce::URL (url ("/redirect/2?to=/headers%3FX-Final%3Dyes")), false);
    ASSERT_EQ (stream.getStatusCode(), 200);

    const auto headers = stream.getResponseHeaders();
    EXPECT_EQ (headers["x-final"], "yes");
    // Headers of the intermediate hop answers, such as location, must not survive into the final
    // header set.
    EXPECT_FALSE (headers.containsKey ("x-redirect-hop"));
    EXPECT_FALSE (headers.containsKey ("location"));
    // Both hops are logged under /redirect/; the final /headers request is logged under its own
    // path.
    EXPECT_EQ (server().requests ("/redirect/").size(), 2);
}

TEST_F (CurlInputStreamTest, RedirectLimitZeroStopsAtTheFirstAnswer)
{
    CurlInputStream stream (juce::URL (url ("/redirect/1")), false);
    // The limit has to be set before getStatusCode, which connects; with a limit of 0 the first
    // 302 is the answer.
    stream.withNumRedirectsToFollow (0);
    EXPECT_EQ (stream.getStatusCode(), 302);
    EXPECT_TRUE (stream.getResponseHeaders().containsKey ("location"));
}

TEST_F (CurlInputStreamTest, EncodedBodiesHaveNoTotalLengthAndAreDecoded)
{
    for (auto encoding : { "gzip", "br", "deflate" })
    {
        SCOPED_TRACE (encoding);
        const auto file = server().generated (juce::String ("enc-") + encoding, 700000);
        // The rule makes the server send this path compressed with the encoding of this round.
        server().addRule (R"({"path": ")" + file.path + R"(", "encoding": ")" + encoding + R"("})");

        CurlInputStream stream (juce::URL (file.url), false);
        EXPECT_EQ (stream.getStatusCode(), 200);
        // The length is -1 because any Content-Length would count compressed bytes, while reads
        // return decoded ones.
        EXPECT_EQ (stream.getTotalLength(), -1);
        EXPECT_TRUE (stream.getResponseHeaders()["Content-Encoding"].equalsIgnoreCase (encoding));

        juce::MemoryBlock body;
        stream.readIntoMemoryBlock (body);
        // The decoded body matches the generated 700000 bytes and their crc, so decompression
        // happened inside the stream.
        EXPECT_EQ ((juce::int64) body.getSize(), file.size);
        EXPECT_EQ (crcOf (body), file.crc);
        EXPECT_TRUE (stream.isExhausted());
    }
}

TEST_F (CurlInputStreamTest, PostSendsParametersAndPostDataUrlEncoded)
{
    // The values test the encoding: spaces become %20 (not '+'), & and = are escaped, ~ and _
    // stay, and an empty value gives a bare "flag". The POST data is appended after the
    // parameters, so its leading '&' joins it on.
    auto target = juce::URL (url ("/echo")).withParameter ("user name", "a&b=c d~_").withParameter ("flag", "")
                      .withPOSTData ("&extra=1");

    CurlInputStream stream (target, true);
    ASSERT_EQ (stream.getStatusCode(), 200);
    const auto echo = echoOf (stream);

    EXPECT_EQ (echo["method"].toString(), "POST");
    EXPECT_EQ (echo["path"].toString(), "/echo");
    EXPECT_EQ (echo["url"].toString(), "/echo");  // parameters go into the body of a POST
    EXPECT_EQ (echo["body"].toString(), "user%20name=a%26b%3Dc%20d~_&flag&extra=1");
    EXPECT_EQ (echo["headers"]["content-type"].toString(), "application/x-www-form-urlencoded");
    // Content-Length equals the body's length, here 40 characters.
    EXPECT_EQ (echo["headers"]["content-length"].toString(), juce::String (echo["body"].toString().length()));
}

TEST_F (CurlInputStreamTest, PostKeepsAGivenContentType)
{
    CurlInputStream stream (juce::URL (url ("/echo")).withPOSTData (R"({"a":1})"), true);
    // One call can carry several headers separated by CRLF; the second call adds to the first
    // rather than replacing it, and a given Content-Type replaces the form default.
    stream.withExtraHeaders ("Content-Type: application/json\r\nX-One: 1");
    stream.withExtraHeaders ("X-Two: 2");
    ASSERT_EQ (stream.getStatusCode(), 200);
    const auto echo = echoOf (stream);

    EXPECT_EQ (echo["body"].toString(), R"({"a":1})");
    EXPECT_EQ (echo["headers"]["content-type"].toString(), "application/json");
    EXPECT_EQ (echo["headers"]["x-one"].toString(), "1");
    EXPECT_EQ (echo["headers"]["x-two"].toString(), "2");
}

TEST_F (CurlInputStreamTest, GetPutsParametersIntoTheQueryAndCustomVerbsAreSent)
{
    // In a GET the parameters go into the query, with the space encoded as %20.
    CurlInputStream get (juce::URL (url ("/echo")).withParameter ("q", "a b"), false);
    EXPECT_EQ (echoOf (get)["url"].toString(), "/echo?q=a%20b");

    CurlInputStream put (juce::URL (url ("/echo")).withPOSTData ("x"), true);
    // A custom verb still sends the POST data as the body.
    put.withCustomRequestCommand ("PUT");
    const auto echo = echoOf (put);
    EXPECT_EQ (echo["method"].toString(), "PUT");
    EXPECT_EQ (echo["body"].toString(), "x");
}

TEST_F (CurlInputStreamTest, MultipartUploadCarriesFieldsAndFile)
{
    // The 100000 bytes repeat a pattern of i * 7 truncated to a char, so they are binary rather
    // than text.
    juce::MemoryBlock zip (100000);
    for (size_t i = 0; i < zip.getSize(); ++i)
        zip[i] = (char) (i * 7);

    // For a multipart upload the parameters become separate form fields, not a url-encoded body.
    auto target = juce::URL (url ("/crash/")).withParameter ("product", "halvane").withParameter ("platform", "win")
                      .withParameter ("version", "3.1.5").withParameter ("userID", "999999");
    CurlInputStream stream (target, true);
    // This adds a file part; the server record below checks its field name, filename, content
    // type, size and crc.
    stream.withDataToUpload ("files", "Tamsor Halvane 3.1.5 2024-01-01.zip", zip, "application/zip");
    // The value is in milliseconds; by the rounding tested at the end, 5000 becomes a 5-second
    // connect timeout.
    stream.withConnectionTimeout (5000);

    ASSERT_EQ (stream.getStatusCode(), 200);
    EXPECT_EQ (juce::JSON::parse (stream.readEntireStreamAsString())["status"].toString(), "success");

    // The server's list of received crash uploads, read through its control interface.
    auto crashes = server().control ("GET", "/crashes")["crashes"];
    ASSERT_EQ (crashes.size(), 1);
    const auto record = crashes[0];
    EXPECT_TRUE (record["contentType"].toString().startsWith ("multipart/form-data; boundary="));
    EXPECT_EQ (record["fields"]["product"].toString(), "halvane");
    EXPECT_EQ (record["fields"]["platform"].toString(), "win");
    EXPECT_EQ (record["fields"]["version"].toString(), "3.1.5");
    EXPECT_EQ (record["fields"]["userID"].toString(), "999999");
    ASSERT_EQ (record["files"].size(), 1);
    EXPECT_EQ (record["files"][0]["field"].toString(), "files");
    EXPECT_EQ (record["files"][0]["filename"].toString(), "Tamsor Halvane 3.1.5 2024-01-01.zip");
    EXPECT_EQ (record["files"][0]["contentType"].toString(), "application/zip");
    EXPECT_EQ ((juce::int64) record["files"][0]["size"], (juce::int64) zip.getSize());
    // The crc arrives as a JSON number, so it goes through int64 before being compared as uint32.
    EXPECT_EQ ((juce::uint32) (juce::int64) record["files"][0]["crc32c"], crcOf (zip));
}

TEST_F (CurlInputStreamTest, UploadListenerSeesProgressAndCanAbort)
{
    // Records the last progress seen; returning false from the callback asks the stream to stop
    // the upload.
    struct Listener : CurlInputStream::Listener
    {
        bool postDataSendProgress (CurlInputStream&, int sent, int total) override
        {
            lastSent = sent;
            lastTotal = total;
            return ! abort;
        }
        bool abort = false;
        int lastSent = -1, lastTotal = -1;
    };

    // 50000 repeats of ten characters make a 500000-byte body.
    const juce::String body = juce::String::repeatedString ("0123456789", 50000);

    Listener watching;
    CurlInputStream sent (juce::URL (url ("/echo")).withPOSTData (body), true);
    EXPECT_TRUE (sent.connect (&watching));
    // After a successful connect the last callback reported the full 500000 of 500000 bytes.
    EXPECT_EQ (watching.lastTotal, body.length());
    EXPECT_EQ (watching.lastSent, body.length());

    Listener aborting;
    aborting.abort = true;
    CurlInputStream aborted (juce::URL (url ("/echo")).withPOSTData (body), true);
    // An abort by the listener makes connect return false and leaves the stream in error and
    // exhausted. A refused connection, tested below, still returns true.
    EXPECT_FALSE (aborted.connect (&aborting));
    EXPECT_TRUE (aborted.isError());
    EXPECT_TRUE (aborted.isExhausted());
}

TEST_F (CurlInputStreamTest, ErrorStatusStillGivesAStreamWithTheErrorPage)
{
    int status = 0;
    juce::StringPairArray headers;
    // The last two pointers receive the response headers and status code, even though the answer
    // is an error.
    auto stream = Tamsor::createInputStream (juce::URL (url ("/status/404")), false, nullptr, nullptr, {}, 0,
                                             &headers, &status);
    // A 404 still yields a stream, and its body is the server's error page.
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (status, 404);
    EXPECT_TRUE (headers["content-type"].startsWith ("text/html"));
    EXPECT_TRUE (stream->readEntireStreamAsString().contains ("404 Not Found"));
}

TEST_F (CurlInputStreamTest, UnreachableAddressGivesNoStream)
{
    // Nothing answers on port 1 of the loopback address, so the connection fails at once.
    const juce::URL nowhere ("https://127.0.0.1:1/nothing");

    // On failure the text helper returns an empty string, not partial text.
    EXPECT_EQ (Tamsor::readEntireTextStream (nowhere), juce::String());

    juce::MemoryBlock block ("keep", 4);
    EXPECT_FALSE (Tamsor::readEntireBinaryStream (nowhere, block));
    // A failed binary read leaves the caller's block untouched.
    EXPECT_EQ (block, juce::MemoryBlock ("keep", 4));

    int status = -5;
    EXPECT_EQ (Tamsor::createInputStream (nowhere, false, nullptr, nullptr, {}, 0, nullptr, &status), nullptr);
    // The status is overwritten with 0 even though no stream is returned.
    EXPECT_EQ (status, 0);

    CurlInputStream stream (nowhere, false);
    // connect reports true even though the connection failed; the failure shows only through
    // isError and isExhausted.
    EXPECT_TRUE (stream.connect());
    EXPECT_TRUE (stream.isError());
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_TRUE (stream.takeErrorMessage().isNotEmpty());
    EXPECT_EQ (stream.takeErrorMessage(), " [7]");  // the text was taken; the code stays
}

TEST_F (CurlInputStreamTest, BodyCutShortIsNoWholeBody)
{
    server().addRule (R"({"path": "/gen/cut/500000", "dropAfterBytes": 200000})");
    const juce::URL cut (url ("/gen/cut/500000"));

    // Whether the break comes before or after the stream is had, it is no success.
    juce::MemoryBlock block;
    EXPECT_FALSE (Tamsor::readEntireBinaryStream (cut, block));
    // The block may keep the 200000 bytes that arrived, so callers must go by the return value,
    // not by the block's size.
    EXPECT_TRUE (block.getSize() == 0 || block.getSize() == 200000u) << block.getSize();
    EXPECT_EQ (Tamsor::readEntireTextStream (cut), juce::String());

    CurlInputStream stream (cut, false);
    // The total length comes from the announced size, although only 200000 bytes will arrive.
    EXPECT_EQ (stream.getTotalLength(), 500000);
    juce::MemoryBlock part;
    stream.readIntoMemoryBlock (part);
    EXPECT_EQ (part.getSize(), 200000u);
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_TRUE (stream.isError());
    // The text before the bracketed code varies, so only the code at its end is checked.
    EXPECT_TRUE (stream.takeErrorMessage().endsWith (" [18]"));
}

TEST_F (CurlInputStreamTest, CertificateOfAnUntrustedIssuerIsRefused)
{
    // Without the stand-in's CA the system store applies, which does not know it.
    unsetenv ("HALVANE_CA_FILE");
    CurlInputStream stream (juce::URL (url ("/echo")), false);
    EXPECT_TRUE (stream.connect());
    EXPECT_TRUE (stream.isError());
    // Status 0 means no HTTP answer was received, and the empty request log shows the handshake
    // failed before any request reached the server.
    EXPECT_EQ (stream.getStatusCode(), 0);
    EXPECT_EQ (server().requests ("/echo").size(), 0);
}

TEST_F (CurlInputStreamTest, FileUrlsAreReadLocally)
{
    juce::TemporaryFile temp;
    temp.getFile().replaceWithText ("local bytes");
    // A file URL is read from disk without going through the server.
    EXPECT_EQ (Tamsor::readEntireTextStream (juce::URL (temp.getFile())), "local bytes");

    juce::MemoryBlock block;
    EXPECT_TRUE (Tamsor::readEntireBinaryStream (juce::URL (temp.getFile()), block));
    EXPECT_EQ (block.toString(), "local bytes");
}

TEST_F (CurlInputStreamTest, SkipsForwardButNotBack)
{
    const auto file = server().generated ("skip", 1000000);
    juce::MemoryBlock whole;
    // This reference copy of the whole body is used to check the bytes after the skip.
    ASSERT_TRUE (Tamsor::readEntireBinaryStream (juce::URL (file.url), whole));

    CurlInputStream stream (juce::URL (file.url), false);
    char first[10];
    ASSERT_EQ (stream.read (first, 10), 10);
    // Moving forward from 10 to 600000 reads and discards the bytes in between.
    EXPECT_TRUE (stream.setPosition (600000));
    EXPECT_EQ (stream.getPosition(), 600000);
    // A backward seek is refused and leaves the position where it was.
    EXPECT_FALSE (stream.setPosition (500));
    EXPECT_EQ (stream.getPosition(), 600000);

    juce::MemoryBlock rest;
    stream.readIntoMemoryBlock (rest);
    // 1000000 - 600000 = 400000 bytes remain after the skip.
    ASSERT_EQ (rest.getSize(), 400000u);
    EXPECT_EQ (memcmp (rest.getData(), static_cast<const char*> (whole.getData()) + 600000, 400000), 0);
    EXPECT_FALSE (stream.setPosition (2000000));  // beyond the end
}

TEST_F (CurlInputStreamTest, CancelFromAnotherThreadEndsABlockedReadAtOnce)
{
    const auto file = server().generated ("stall", 4 * 1024 * 1024);
    // The server sends 5000 bytes and then holds the connection open without sending more.
    server().addRule (R"({"path": ")" + file.path + R"(", "stallAfterBytes": 5000})");

    CurlInputStream stream (juce::URL (file.url), false);
    stream.withConnectionTimeout (-1);   // no low-speed limit: only a cancel can end the read
    ASSERT_EQ (stream.getStatusCode(), 200);

    // Everything the server sends before it stalls.
    juce::HeapBlock<char> first (5000);
    ASSERT_EQ (stream.read (first, 5000), 5000);

    // These atomics are shared with the reader thread; a received value of -1 means its read has
    // not returned yet.
    std::atomic<bool> reading { false };
    std::atomic<int> received { -1 };
    std::atomic<double> returnedAt { 0 };
    std::thread reader ([&]
    {
        juce::HeapBlock<char> buffer (1 << 20);
        reading = true;
        received = stream.read (buffer, 1 << 20);
        returnedAt = juce::Time::getMillisecondCounterHiRes();
    });

    // Nothing more comes, so the read blocks (or is about to) until the cancel.
    ASSERT_TRUE (waitUntil ([&] { return reading.load(); }));
    // The flag only shows the thread started, so the read must not have returned anything yet.
    EXPECT_EQ (received.load(), -1);

    const auto cancelledAt = juce::Time::getMillisecondCounterHiRes();
    stream.cancel();
    reader.join();

    // The blocked read has to return within 100 ms of cancel.
    EXPECT_LT (returnedAt.load() - cancelledAt, 100.0);
    // A cancelled read returns 0, and so does every later read on the same stream.
    EXPECT_EQ (received.load(), 0);
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_TRUE (stream.isError());
    char byte;
    EXPECT_EQ (stream.read (&byte, 1), 0);
}

TEST (CurlVersion, HasNoDevSuffixAndMatchesTheUserAgent)
{
    const auto version = Tamsor::getCurlVersion();
    EXPECT_TRUE (version.startsWith ("curl "));
    EXPECT_FALSE (version.contains ("-DEV"));
    // Anything longer than the five characters of "curl " means a version follows the prefix.
    EXPECT_TRUE (version.length() > 5);
}

TEST (CurlManager, IsSharedWhileHeldAndMadeAgainAfterwards)
{
    // While any holder keeps the manager alive, every call returns the same shared instance.
    auto a = Tamsor::CurlManager::getInstance();
    auto b = Tamsor::CurlManager::getInstance();
    EXPECT_EQ (a, b);

    // Once every holder has let go (other tests of this process may hold one), a new one is made.
    std::weak_ptr<Tamsor::CurlManager> weak = a;
    // A count of 2 means only a and b hold it. Then dropping both must destroy it; otherwise
    // another holder in the process keeps it alive.
    const bool onlyHolders = a.use_count() == 2;
    a.reset();
    b.reset();
    EXPECT_EQ (weak.expired(), onlyHolders);
    auto c = Tamsor::CurlManager::getInstance();
    EXPECT_NE (c, nullptr);
    CurlInputStream works (juce::URL ("https://127.0.0.1:1/"), false);
    // After the manager is recreated, a stream can still be made and connected; connect returns
    // true even for this unreachable address, as shown above.
    EXPECT_TRUE (works.connect());
}

TEST (CurlSession, ConnectTimeoutCountsStartedSeconds)
{
    // Milliseconds are rounded up to whole started seconds: 1 and 1000 give 1, 1001 gives 2, 5000
    // gives 5. The value -1 stays -1, and 0 maps to 5000.
    const std::pair<int, int> cases[] = { { 0, 5000 }, { 1, 1 }, { 1000, 1 }, { 1001, 2 }, { 5000, 5 }, { -1, -1 } };

    for (auto [ms, seconds] : cases)
        EXPECT_EQ (Tamsor::CurlSession::connectTimeoutSeconds (ms), seconds) << ms;
}
