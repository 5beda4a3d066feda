/*
 * Exercises ProductServer, a local HTTPS test server, through libcurl. The tests fetch generated
 * files over HTTP/2 and check their size and CRC-32C against fileInfo, verify certificates with
 * and without the server's CA file, and cover fault rules, multiplexed streams on one connection,
 * placed files, the environment variables it sets, and restarts on the same ports. The
 * ProductServerTest fixture shares one server across the suite and calls reset() on it before each
 * test. The restart and environment tests build servers of their own. The helpers at the top build
 * libcurl handles and loopback sockets and compute the checksum the server reports.
 */
#include "ProductServer.h"
#include "TestSupport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using halvane::test::ProductServer;

namespace
{
    // A bitwise CRC: it starts from all ones, folds in each byte low bit first, shifting right and
    // xoring the constant when the dropped bit is 1, and inverts the result at the end; the tests
    // only compare it with fileInfo().crc32c, so it must compute the same value the server
    // reports.
    uint32_t crc32c (const std::string& data)
    {
        uint32_t c = 0xffffffffu;
        for (unsigned char byte : data)
        {
            c ^= byte;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? (c >> 1) ^ 0x82f63b78u : c >> 1;
        }
        return ~c;
    }

    // libcurl's write callback appends each chunk to the std::string given as WRITEDATA; returning
    // a count other than size * count would make libcurl abort the transfer.
    size_t collect (char* data, size_t size, size_t count, void* user)
    {
        static_cast<std::string*> (user)->append (data, size * count);
        return size * count;
    }

    // The outcome of one transfer; status stays 0 when no HTTP response arrived, for example after
    // a failed certificate check.
    struct Fetch
    {
        CURLcode result = CURLE_OK;
        long status = 0;
        long httpVersion = 0;
        std::string body;
    };

    /** A handle that checks the peer against caFile (the system's CA bundle
        when empty) and, when given, the certificates of the folder caPath. */
    CURL* makeHandle (const std::string& url, const std::string& caFile, std::string& body, const std::string& caPath = {})
    {
        // HTTP/2 is requested and both peer and host-name checks are on, so a transfer only
        // succeeds against a certificate that chains to the given CA and names the URL's host; the
        // tests check httpVersion because libcurl may still settle on HTTP/1.1.
        CURL* curl = curl_easy_init();
        curl_easy_setopt (curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt (curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2_0);
        curl_easy_setopt (curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt (curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (! caFile.empty())
            curl_easy_setopt (curl, CURLOPT_CAINFO, caFile.c_str());
        if (! caPath.empty())
            curl_easy_setopt (curl, CURLOPT_CAPATH, caPath.c_str());
        // NOSIGNAL stops libcurl from using signals for its timeouts; TIMEOUT limits a whole
        // transfer to 120 s, so a stalled server fails the test instead of hanging it.
        curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (curl, CURLOPT_TIMEOUT, 120L);
        // As the program does: with libcurl's small default buffer, HTTP/2
        // streams whose last frames arrive together can be left undrained.
        curl_easy_setopt (curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
        curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, collect);
        // body must outlive the handle, because collect writes into it until cleanup; fetch keeps
        // it in the returned Fetch, and fetchMultiplexed keeps it in a vector sized before any
        // handle is made, so the pointers never move.
        curl_easy_setopt (curl, CURLOPT_WRITEDATA, &body);
        return curl;
    }

    Fetch fetch (const std::string& url, const std::string& caFile, const std::string& caPath = {})
    {
        Fetch f;
        CURL* curl = makeHandle (url, caFile, f.body, caPath);
        // The getinfo calls still run after a failed perform, and they then leave the status at 0.
        f.result = curl_easy_perform (curl);
        curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &f.status);
        curl_easy_getinfo (curl, CURLINFO_HTTP_VERSION, &f.httpVersion);
        curl_easy_cleanup (curl);
        return f;
    }

    sockaddr_in loopback (int port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        // htonl and htons put the address and port in network byte order; port 8443 (0x20FB), for
        // example, is stored as the bytes 0x20, 0xFB.
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = htons (static_cast<uint16_t> (port));
        return address;
    }

    /** Listens on 127.0.0.1:port as another server of the machine would: the socket, or -1. */
    int listenOn (int port, bool reuseAddress)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // SO_REUSEADDR is set or cleared explicitly, so that both ways another program might bind
        // the port are tried.
        const int on = reuseAddress ? 1 : 0;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
        const auto address = loopback (port);
        // The socket is returned only when both bind and listen succeed; otherwise it is closed,
        // and -1 tells the caller the port could not be taken.
        if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0 && ::listen (fd, 16) == 0)
            return fd;
        ::close (fd);
        return -1;
    }

    /** 0 when a connection to 127.0.0.1:port is made, else its errno. */
    int connectError (int port)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto address = loopback (port);
        // errno is read straight after connect fails, before close can overwrite it; ECONNREFUSED
        // means nothing is listening on the port.
        const int error = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0 ? 0 : errno;
        ::close (fd);
        return error;
    }

    /** Whether the other end of a connection closes it (or resets it) within 30 s;
        what it still sends before that is read and dropped. */
    bool droppedByPeer (int fd)
    {
        char buffer[4096];
        for (;;)
        {
            pollfd p { fd, POLLIN, 0 };
            // A 30 s wait with no event counts as not dropped; a 0-byte read (an orderly close) or
            // ECONNRESET counts as dropped; data that still arrives is discarded; EAGAIN and EINTR
            // go round again, and any other error gives false.
            if (::poll (&p, 1, 30000) <= 0)
                return false;
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return true;
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
        }
    }

    std::vector<int> portsOf (const ProductServer& server)
    {
        // startLine() is parsed as JSON; the result holds the main port first and the control port
        // second, the order the restart test relies on.
        const auto info = juce::JSON::parse (juce::String (server.startLine()));
        return { static_cast<int> (info["port"]), static_cast<int> (info["controlPort"]) };
    }

    class ProductServerTest : public ::testing::Test
    {
    protected:
        // One server serves the whole suite: it is made before the first test and deleted after
        // the last, and SetUp calls reset() on it before each test.
        static void SetUpTestSuite() { server = new ProductServer(); }
        static void TearDownTestSuite() { delete server; server = nullptr; }
        void SetUp() override { server->reset(); }

        static ProductServer* server;
    };

    ProductServer* ProductServerTest::server = nullptr;
}

TEST_F (ProductServerTest, FetchesGeneratedFileOverHttp2WithTheCaFile)
{
    // 3 MiB + 17 bytes is 3145745 bytes, which spans many HTTP/2 frames; the body's length and CRC
    // must both match what fileInfo reports for the same generated path.
    const auto path = ProductServer::generatedPath ("helper", 3 * 1024 * 1024 + 17, "dir/a file.bin");
    const auto info = server->fileInfo (path);
    ASSERT_EQ (info.size, 3 * 1024 * 1024 + 17);

    const auto f = fetch (server->url (path), server->caFile());
    ASSERT_EQ (f.result, CURLE_OK) << curl_easy_strerror (f.result);
    EXPECT_EQ (f.status, 200);
    EXPECT_EQ (f.httpVersion, CURL_HTTP_VERSION_2_0);
    EXPECT_EQ (static_cast<int64_t> (f.body.size()), info.size);
    EXPECT_EQ (crc32c (f.body), info.crc32c);

    // Exactly one /gen/ request must be logged, and it must have been made over HTTP 2.0.
    const auto log = server->requestLog ("/gen/");
    ASSERT_EQ (log.size(), 1);
    EXPECT_EQ (log[0]["protocol"].toString(), "2.0");
    EXPECT_EQ (log[0]["status"].toString(), "200");
}

TEST_F (ProductServerTest, VerificationFailsWithoutTheCaFileWhateverTheSystemTrusts)
{
    // Without the throw-away CA a client must refuse the stand-in before it
    // sends anything, with the system's CA bundle as without one (a system
    // without "ca-certificates": libcurl finds neither its bundle file nor a
    // certificate in its folder). libcurl names the two cases differently.
    const halvane::test::TempDir dir;
    const auto emptyFolder = dir / "certs";
    std::filesystem::create_directory (emptyFolder);
    // The second case gives libcurl a CA file path that is never created and a certificate folder
    // that stays empty.
    const struct { const char* store; std::string caFile, caPath; } cases[] = {
        { "the system's CA bundle", "", "" },
        { "no CA bundle at all", dir / "ca-certificates.crt", emptyFolder },
    };
    for (const auto& c : cases)
    {
        const auto f = fetch (server->url ("/echo"), c.caFile, c.caPath);
        EXPECT_TRUE (f.result == CURLE_PEER_FAILED_VERIFICATION || f.result == CURLE_SSL_CACERT_BADFILE)
            << c.store << ": " << f.result << " " << curl_easy_strerror (f.result);
        EXPECT_EQ (f.status, 0) << c.store;
    }

    // The same request with the CA goes through; it is the only one the stand-in saw.
    EXPECT_EQ (fetch (server->url ("/echo"), server->caFile()).status, 200);
    // The count is polled until it reaches 1 and then must be exactly 1, so the two refused
    // attempts must not show up as logged /echo requests.
    EXPECT_TRUE (halvane::test::waitUntil ([] { return server->loggedRequests ("/echo", true) >= 1; }));
    EXPECT_EQ (server->loggedRequests ("/echo", true), 1);
}

TEST_F (ProductServerTest, FaultRuleFailsTwiceThenServes)
{
    const auto path = ProductServer::generatedPath ("rule", 1000);
    // The rule answers the first 2 requests for this path with 503 and then lets them through, so
    // three fetches yield 503, 503, 200; addRule returns one id for the one rule.
    const auto ids = server->addRule (R"({"path":")" + path + R"(","status":503,"times":2})");
    ASSERT_EQ (ids.size(), 1u);

    std::vector<long> statuses;
    for (int i = 0; i < 3; ++i)
        statuses.push_back (fetch (server->url (path), server->caFile()).status);
    EXPECT_EQ (statuses, (std::vector<long> { 503, 503, 200 }));

    const auto counters = server->counters();
    // counters() keys its per-path entries by the path itself; all three requests count, two of
    // them with status 503.
    const auto perPath = counters["paths"][juce::Identifier (path)];
    EXPECT_EQ (static_cast<int> (perPath["requests"]), 3);
    EXPECT_EQ (static_cast<int> (perPath["statuses"]["503"]), 2);
}

namespace
{
    /** Runs every URL through one multi handle, at most `streams` at once; returns the bodies. */
    std::vector<std::string> fetchMultiplexed (const std::vector<std::string>& urls, const std::string& caFile,
                                               long streams, std::vector<long>& statuses)
    {
        // Multiplexing with one connection per host, plus PIPEWAIT on each handle, makes libcurl
        // wait for the first connection and run the other transfers as streams on it rather than
        // opening more; at most `streams` are in flight at once.
        CURLM* multi = curl_multi_init();
        curl_multi_setopt (multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_setopt (multi, CURLMOPT_MAX_CONCURRENT_STREAMS, streams);
        curl_multi_setopt (multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
        std::vector<std::string> bodies (urls.size());
        std::vector<CURL*> handles;
        for (size_t i = 0; i < urls.size(); ++i)
        {
            auto* h = makeHandle (urls[i], caFile, bodies[i]);
            curl_easy_setopt (h, CURLOPT_PIPEWAIT, 1L);
            curl_multi_add_handle (multi, h);
            handles.push_back (h);
        }
        // running starts at 1 so that the loop is entered; perform drives all transfers, and poll
        // waits up to 1 s for socket activity between rounds.
        int running = 1;
        while (running > 0)
        {
            curl_multi_perform (multi, &running);
            if (running > 0)
                curl_multi_poll (multi, nullptr, 0, 1000, nullptr);
        }
        statuses.clear();
        // Statuses are read before each handle is removed, in the order of urls, so statuses[i]
        // belongs to urls[i].
        for (auto* h : handles)
        {
            long status = 0;
            curl_easy_getinfo (h, CURLINFO_RESPONSE_CODE, &status);
            statuses.push_back (status);
            curl_multi_remove_handle (multi, h);
            curl_easy_cleanup (h);
        }
        curl_multi_cleanup (multi);
        return bodies;
    }
}

TEST_F (ProductServerTest, EightMultiplexedTransfersShareOneConnection)
{
    // The 200 ms delay on every mux file keeps each response open long enough that all eight
    // streams overlap, which peakStreams then reports as 8; sizes 50000 to 50007 give eight
    // distinct paths.
    server->addRule (R"({"path":"/gen/mux/*","delayMs":200})");
    std::vector<std::string> urls;
    for (int i = 0; i < 8; ++i)
        urls.push_back (server->url (ProductServer::generatedPath ("mux", 50000 + i)));
    std::vector<long> statuses;
    const auto bodies = fetchMultiplexed (urls, server->caFile(), 8, statuses);

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (crc32c (bodies[(size_t) i]), server->fileInfo (ProductServer::generatedPath ("mux", 50000 + i)).crc32c);

    const auto counters = server->counters();
    ASSERT_EQ (counters["connections"].size(), 1);
    EXPECT_EQ (counters["connections"][0]["alpn"].toString(), "h2");
    EXPECT_EQ (static_cast<int> (counters["connections"][0]["requests"]), 8);
    EXPECT_EQ (static_cast<int> (counters["connections"][0]["peakStreams"]), 8);
}

TEST_F (ProductServerTest, ThousandsOfSmallTransfersKeepOneConnection)
{
    // Busy connections must not be closed by the server's protections
    // against clients that reset many streams.
    std::vector<std::string> urls;
    // 2500 distinct 4096-byte files, 8 streams at a time, open and close thousands of streams on
    // one connection; all must return 200, and the server must report a single connection.
    for (int i = 0; i < 2500; ++i)
        urls.push_back (server->url (ProductServer::generatedPath ("small" + std::to_string (i), 4096)));
    std::vector<long> statuses;
    const auto bodies = fetchMultiplexed (urls, server->caFile(), 8, statuses);
    EXPECT_EQ (std::count (statuses.begin(), statuses.end(), 200L), 2500);
    EXPECT_EQ (crc32c (bodies[1234]), server->fileInfo (ProductServer::generatedPath ("small1234", 4096)).crc32c);
    EXPECT_EQ (server->counters()["connections"].size(), 1);
}

TEST_F (ProductServerTest, PlacedFilesAndTheEnvironment)
{
    // A file placed with true as the last argument is refused with 401 to this fetch, yet fileInfo
    // still reports its 12 bytes.
    server->putFile ("/private/notes.txt", "secret notes", "text/plain", true);
    EXPECT_EQ (fetch (server->url ("/private/notes.txt"), server->caFile()).status, 401);
    EXPECT_EQ (server->fileInfo ("/private/notes.txt").size, 12);

    {
        // other stays alive while third exists, so their bases must differ; with setEnvironment,
        // third sets both variables when it is built, and once it is gone HALVANE_SERVER is back
        // to "before" and HALVANE_CA_FILE is unset again.
        ProductServer other;
        ::setenv ("HALVANE_SERVER", "before", 1);
        ::unsetenv ("HALVANE_CA_FILE");
        {
            ProductServer::Options options;
            options.setEnvironment = true;
            ProductServer third (options);
            EXPECT_EQ (std::string (std::getenv ("HALVANE_SERVER")), third.base());
            EXPECT_EQ (std::string (std::getenv ("HALVANE_CA_FILE")), third.caFile());
            EXPECT_NE (third.base(), other.base());
        }
        EXPECT_EQ (std::string (std::getenv ("HALVANE_SERVER")), "before");
        EXPECT_EQ (std::getenv ("HALVANE_CA_FILE"), nullptr);
        ::unsetenv ("HALVANE_SERVER");
    }
}

TEST (ProductServerRestartTest, ComesBackOnItsPortsWhateverTriedToTakeThemMeanwhile)
{
    // While the server is down another program tries to listen on its ports
    // (as Node does, with SO_REUSEADDR, and without); an outgoing connection
    // of the machine could take them just the same when they are free. The
    // server's connections of its last run are still closing when it starts
    // again.
    ProductServer server;
    // The two ports are read once, and each round checks that the restarted server is back on
    // exactly these.
    const auto ports = portsOf (server);
    ASSERT_EQ (ports.size(), 2u);

    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));

        // A request to each port, answered; libcurl keeps the connection.
        std::string bodies[2];
        // One kept connection to each port, each answered once, so that the server still has open
        // connections when it stops.
        CURL* kept[2] = { makeHandle (server.url ("/echo"), server.caFile(), bodies[0]),
                          makeHandle (server.controlBase() + "/counters", {}, bodies[1]) };
        curl_easy_setopt (kept[1], CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        for (auto* curl : kept)
            ASSERT_EQ (curl_easy_perform (curl), CURLE_OK);

        // While the server is down, each kept socket must be closed by it, each port must refuse
        // connections, and no listener may bind it with or without SO_REUSEADDR, so the ports are
        // still held.
        server.stopServing();

        std::vector<int> taken;
        for (size_t i = 0; i < ports.size(); ++i)
        {
            const int port = ports[i];
            curl_socket_t open = CURL_SOCKET_BAD;
            curl_easy_getinfo (kept[i], CURLINFO_ACTIVESOCKET, &open);
            ASSERT_NE (open, CURL_SOCKET_BAD) << "port " << port;
            EXPECT_TRUE (droppedByPeer (open)) << "port " << port;
            EXPECT_EQ (connectError (port), ECONNREFUSED) << "port " << port;
            for (bool reuseAddress : { true, false })
            {
                const int fd = listenOn (port, reuseAddress);
                // A listener that did get a port stays open until after startServingAgain, so the
                // restart runs while it holds the port.
                EXPECT_LT (fd, 0) << "port " << port << " taken " << (reuseAddress ? "with" : "without") << " SO_REUSEADDR";
                if (fd >= 0)
                    taken.push_back (fd);
            }
        }

        EXPECT_NO_THROW (server.startServingAgain());
        for (int fd : taken)
            ::close (fd);
        for (auto* curl : kept)
            curl_easy_cleanup (curl);
        // After the restart the server must report the same two ports and answer on both of them.
        EXPECT_EQ (portsOf (server), ports);
        EXPECT_EQ (fetch (server.url ("/echo"), server.caFile()).status, 200);
        EXPECT_EQ (server.control ("GET", "/counters").status, 200);
    }
}
