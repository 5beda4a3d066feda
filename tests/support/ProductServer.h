#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvane::test
{
    class TempDir;

    /** The stand-in product server (tools/product-server) in a child process.

        The constructor starts `node tools/product-server/server.js` with a
        fresh temporary state folder, waits for its start-up line and throws
        std::runtime_error when the server does not come up. The destructor
        stops the server and removes the folder; the server also stops by
        itself when this process goes away.

        Both ports (HTTPS and control) are bound in this process, to ports
        that the kernel has free, and the server listens on those sockets; they
        stay bound until the destructor, also while the server is down between
        stopServing() and startServingAgain(), so that the server always comes
        back on its ports whatever else runs on the machine.

        Everything the server does is steered and observed through its control
        endpoint (plain HTTP on 127.0.0.1), which the helpers below call with
        libcurl. The server itself speaks HTTPS (HTTP/2 and HTTP/1.1) with a
        certificate from its own throw-away CA: caFile(). */
    class ProductServer
    {
    public:
        struct Options
        {
            /** Further command-line options of the server, e.g. { "--max-streams", "16" }. */
            std::vector<std::string> extraArgs;
            /** --accounts: an accounts file instead of data/accounts.json. */
            std::string accountsFile;
            /** --catalogue: a catalogue description file. */
            std::string catalogueFile;
            /** --certs: a folder whose CA and certificate are made once and shared. */
            std::string certsFolder;
            /** Call setEnvironment() right after start-up. */
            bool setEnvironment = false;
        };

        ProductServer();
        explicit ProductServer (const Options& options);
        ~ProductServer();

        ProductServer (const ProductServer&) = delete;
        ProductServer& operator= (const ProductServer&) = delete;

        /** "https://127.0.0.1:<port>", without a trailing "/". */
        const std::string& base() const { return baseUrl; }
        /** The PEM file of the server's CA: the only thing a client must trust. */
        const std::string& caFile() const { return caPath; }
        /** "http://127.0.0.1:<port>" of the control endpoint. */
        const std::string& controlBase() const { return controlUrl; }
        /** The JSON line the server printed at start-up. */
        const std::string& startLine() const { return line; }
        /** base() + path */
        std::string url (const std::string& path) const { return baseUrl + path; }
        int pid() const { return childPid; }
        /** The server's state folder (certificates, sessions, server.log, stderr.txt). */
        std::string stateFolder() const;

        /** Stops the server process as an outage would (its connections
            drop, new ones are refused) and keeps its state folder, so that
            its sessions and certificates outlive it. Its ports stay bound in
            this process meanwhile, so that nothing else can take them. */
        void stopServing();

        /** Starts the server again after stopServing, on the same ports and
            with the same state folder; fault rules, counters and the log
            start empty. Throws std::runtime_error when it does not come up. */
        void startServingAgain();

        /** Points HALVANE_SERVER at base() and HALVANE_CA_FILE at caFile() for this
            process; the previous values come back when the server is destroyed. */
        void setEnvironment();

        //==============================================================================
        // The control endpoint (see tools/product-server/README.md).

        struct Response
        {
            long status = 0;
            std::string body;
        };

        /** One control request; status 0 when the request failed. */
        Response control (const std::string& method, const std::string& path, const std::string& body = {}) const;

        /** A control request whose JSON answer is parsed; throws std::runtime_error unless status 200. */
        juce::var controlJson (const std::string& method, const std::string& path, const std::string& body = {}) const;

        /** Adds a fault rule (or a JSON array of rules), e.g. R"({"path":"/x","status":500,"times":2})".
            Returns the ids of the new rules. */
        std::vector<int> addRule (const std::string& ruleJson) const;
        void removeRule (int id) const;
        void clearRules() const;

        /** Clears rules, log, counters, placed files, crash records, sessions and reply changes. */
        void reset() const;

        /** {"totals": {...}, "paths": {"/p": {...}}, "connections": [{...}]} */
        juce::var counters() const;
        /** The request log entries (as an array), optionally only those under a path prefix. */
        juce::var requestLog (const std::string& pathPrefix = {}) const;
        /** How many logged requests lie under the prefix: all that have arrived, or with `ended`
            only those whose answer the server has finished (a client may hold the whole answer
            before that). For waits: pumpUntil ([&] { return server->loggedRequests ("/p", true) >= 2; }). */
        int loggedRequests (const std::string& pathPrefix, bool ended = false) const;
        void clearLog() const;

        struct FileInfo
        {
            int64_t size = -1;
            uint32_t crc32c = 0;
        };
        /** Size and CRC-32C of what the server sends at `path` (generated, static or placed files). */
        FileInfo fileInfo (const std::string& path) const;

        /** The path of generated content: "/gen/<seed>/<size>/<name>". */
        static std::string generatedPath (const std::string& seed, int64_t size, const std::string& name = "file.bin");

        /** Places `content` at `path` on the server, optionally behind the session cookie. */
        void putFile (const std::string& path, const std::string& content,
                      const std::string& contentType = {}, bool requireAuth = false) const;

        /** The crash uploads received so far (an array of records). */
        juce::var crashes() const;

        /** Sets the answer of "/update/<version>/", e.g. R"({"mode":"update","version":"3.2.0"})". */
        juce::var setUpdateReply (const std::string& json) const;

        /** Changes the next sign-in replies, e.g. R"({"members":{"../x_txt":"eA=="},"times":1})". */
        void setLoginReply (const std::string& json) const;

        //==============================================================================
        /** The source tree: $HALVANE_SOURCE_DIR, else the tree this helper was built from. */
        static std::string sourceDir();
        /** The node executable: $HALVANE_NODE, else the one found at configure time, else "node". */
        static std::string nodeExecutable();

    private:
        void start (const Options& options);
        void launch();
        void stopProcess();
        void stop();

        Options startOptions;
        int servedPort = 0, controlPort = 0;
        /** The listening sockets of both ports, bound here and passed to every run of the server. */
        int servedFd = -1, controlFd = -1;

        std::unique_ptr<TempDir> stateDir;
        int childPid = -1;
        int stdinFd = -1;
        std::string line, baseUrl, caPath, controlUrl;
        std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment;
    };
}
