#include "ProductServer.h"
#include "TestSupport.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef HALVANE_DEFAULT_SOURCE_DIR
 #define HALVANE_DEFAULT_SOURCE_DIR ""
#endif
#ifndef HALVANE_NODE_EXECUTABLE
 #define HALVANE_NODE_EXECUTABLE ""
#endif

namespace halvane::test
{
    namespace
    {
        constexpr int startTimeoutMs = 60000;

        std::string envOr (const char* name, const char* fallback)
        {
            const char* v = std::getenv (name);
            return v != nullptr && *v != 0 ? std::string (v) : std::string (fallback);
        }

        size_t collect (char* data, size_t size, size_t count, void* user)
        {
            static_cast<std::string*> (user)->append (data, size * count);
            return size * count;
        }

        std::string escape (const std::string& text)
        {
            std::string out;
            static const char* hex = "0123456789ABCDEF";
            for (unsigned char c : text)
            {
                if (std::isalnum (c) != 0 || c == '-' || c == '_' || c == '.' || c == '~')
                    out += static_cast<char> (c);
                else
                {
                    out += '%';
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
            }
            return out;
        }

        std::string escapePath (const std::string& path)
        {
            std::string out;
            size_t start = 0;
            for (;;)
            {
                const auto slash = path.find ('/', start);
                out += escape (path.substr (start, slash == std::string::npos ? std::string::npos : slash - start));
                if (slash == std::string::npos)
                    return out;
                out += '/';
                start = slash + 1;
            }
        }
    }

    ProductServer::ProductServer() : ProductServer (Options {}) {}

    ProductServer::ProductServer (const Options& options)
    {
        static std::once_flag curlInit;
        std::call_once (curlInit, [] { curl_global_init (CURL_GLOBAL_ALL); });

        try
        {
            start (options);
        }
        catch (...)
        {
            stop();
            throw;
        }
        if (options.setEnvironment)
            setEnvironment();
    }

    ProductServer::~ProductServer()
    {
        stop();
        for (auto it = savedEnvironment.rbegin(); it != savedEnvironment.rend(); ++it)
        {
            if (it->second)
                ::setenv (it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv (it->first.c_str());
        }
    }

    std::string ProductServer::sourceDir()
    {
        return envOr ("HALVANE_SOURCE_DIR", HALVANE_DEFAULT_SOURCE_DIR);
    }

    std::string ProductServer::nodeExecutable()
    {
        const auto configured = envOr ("HALVANE_NODE", HALVANE_NODE_EXECUTABLE);
        return configured.empty() ? std::string ("node") : configured;
    }

    void ProductServer::start (const Options& options)
    {
        startOptions = options;
        stateDir = std::make_unique<TempDir>();
        launch ({});

        const auto info = juce::JSON::parse (juce::String (line));
        servedPort = (int) info["port"];
        controlPort = (int) info["controlPort"];
    }

    void ProductServer::stopServing()
    {
        stopProcess();
    }

    void ProductServer::startServingAgain()
    {
        if (childPid > 0 || stateDir == nullptr)
            throw std::runtime_error ("ProductServer: startServingAgain without stopServing");

        launch ({ "--port", std::to_string (servedPort), "--control-port", std::to_string (controlPort) });
    }

    void ProductServer::launch (const std::vector<std::string>& extra)
    {
        const auto& options = startOptions;
        const auto source = sourceDir();
        if (source.empty())
            throw std::runtime_error ("ProductServer: HALVANE_SOURCE_DIR is not set");

        std::vector<std::string> args { nodeExecutable(), source + "/tools/product-server/server.js",
                                        "--state", stateDir->path(),
                                        "--parent", std::to_string (::getpid()) };
        if (! options.accountsFile.empty())  { args.push_back ("--accounts");  args.push_back (options.accountsFile); }
        if (! options.catalogueFile.empty()) { args.push_back ("--catalogue"); args.push_back (options.catalogueFile); }
        if (! options.certsFolder.empty())   { args.push_back ("--certs");     args.push_back (options.certsFolder); }
        args.insert (args.end(), options.extraArgs.begin(), options.extraArgs.end());
        args.insert (args.end(), extra.begin(), extra.end());

        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        int in[2], out[2];
        if (::pipe2 (in, O_CLOEXEC) != 0)
            throw std::runtime_error ("ProductServer: pipe failed");
        if (::pipe2 (out, O_CLOEXEC) != 0)
        {
            ::close (in[0]);
            ::close (in[1]);
            throw std::runtime_error ("ProductServer: pipe failed");
        }
        const auto errPath = stateDir->path() + "/stderr.txt";
        const int err = ::open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

        const pid_t pid = ::fork();
        if (pid == 0)
        {
            // Only async-signal-safe calls from here to exec.
            ::dup2 (in[0], 0);
            ::dup2 (out[1], 1);
            if (err >= 0)
                ::dup2 (err, 2);
            ::execvp (argv[0], argv.data());
            ::_exit (127);
        }
        ::close (in[0]);
        ::close (out[1]);
        if (err >= 0)
            ::close (err);
        if (pid < 0)
        {
            ::close (in[1]);
            ::close (out[0]);
            throw std::runtime_error ("ProductServer: fork failed");
        }
        childPid = pid;
        stdinFd = in[1];

        // The first line on standard output is the server's JSON description.
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (startTimeoutMs);
        while (text.find ('\n') == std::string::npos)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd p { out[0], POLLIN, 0 };
            const int r = ::poll (&p, 1, static_cast<int> (left));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            char buffer[4096];
            const auto n = ::read (out[0], buffer, sizeof (buffer));
            if (n <= 0)
                break;
            text.append (buffer, static_cast<size_t> (n));
        }
        // The server writes nothing more to standard output.
        ::close (out[0]);

        const auto nl = text.find ('\n');
        if (nl == std::string::npos)
            throw std::runtime_error ("ProductServer: no start-up line from the server; stderr: " + readFile (errPath));

        line = text.substr (0, nl);
        const auto info = juce::JSON::parse (juce::String (line));
        baseUrl = info["base"].toString().toStdString();
        caPath = info["ca"].toString().toStdString();
        controlUrl = info["control"].toString().toStdString();
        if (baseUrl.empty() || caPath.empty() || controlUrl.empty())
            throw std::runtime_error ("ProductServer: unexpected start-up line: " + line);
    }

    void ProductServer::stop()
    {
        stopProcess();
        stateDir.reset();
    }

    void ProductServer::stopProcess()
    {
        if (stdinFd >= 0)
        {
            ::close (stdinFd);
            stdinFd = -1;
        }
        if (childPid > 0)
        {
            ::kill (childPid, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            int status = 0;
            for (;;)
            {
                const auto r = ::waitpid (childPid, &status, WNOHANG);
                if (r == childPid || (r < 0 && errno != EINTR))
                    break;
                if (std::chrono::steady_clock::now() > deadline)
                {
                    ::kill (childPid, SIGKILL);
                    ::waitpid (childPid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
            childPid = -1;
        }
    }

    std::string ProductServer::stateFolder() const
    {
        return stateDir != nullptr ? stateDir->path() : std::string();
    }

    void ProductServer::setEnvironment()
    {
        for (const auto* name : { "HALVANE_SERVER", "HALVANE_CA_FILE" })
        {
            const char* old = std::getenv (name);
            savedEnvironment.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
        }
        ::setenv ("HALVANE_SERVER", baseUrl.c_str(), 1);
        ::setenv ("HALVANE_CA_FILE", caPath.c_str(), 1);
    }

    ProductServer::Response ProductServer::control (const std::string& method, const std::string& path, const std::string& body) const
    {
        Response response;
        CURL* curl = curl_easy_init();
        if (curl == nullptr)
            return response;
        const auto address = controlUrl + path;
        curl_easy_setopt (curl, CURLOPT_URL, address.c_str());
        curl_easy_setopt (curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (curl, CURLOPT_TIMEOUT, 120L);
        curl_easy_setopt (curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt (curl, CURLOPT_WRITEDATA, &response.body);
        curl_slist* headers = nullptr;
        if (! body.empty() || method == "POST" || method == "PUT")
        {
            curl_easy_setopt (curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t> (body.size()));
            headers = curl_slist_append (headers, "Content-Type: application/octet-stream");
            curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
        }
        if (curl_easy_perform (curl) == CURLE_OK)
            curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &response.status);
        curl_slist_free_all (headers);
        curl_easy_cleanup (curl);
        return response;
    }

    juce::var ProductServer::controlJson (const std::string& method, const std::string& path, const std::string& body) const
    {
        const auto r = control (method, path, body);
        if (r.status != 200)
            throw std::runtime_error ("ProductServer: control " + method + " " + path + " gave "
                                      + std::to_string (r.status) + ": " + r.body);
        return juce::JSON::parse (juce::String::fromUTF8 (r.body.data(), static_cast<int> (r.body.size())));
    }

    std::vector<int> ProductServer::addRule (const std::string& ruleJson) const
    {
        std::vector<int> ids;
        const auto answer = controlJson ("POST", "/rules", ruleJson);
        if (auto* list = answer["ids"].getArray())
            for (auto& id : *list)
                ids.push_back (static_cast<int> (id));
        return ids;
    }

    void ProductServer::removeRule (int id) const { controlJson ("DELETE", "/rules/" + std::to_string (id)); }
    void ProductServer::clearRules() const { controlJson ("DELETE", "/rules"); }
    void ProductServer::reset() const { controlJson ("POST", "/reset"); }
    juce::var ProductServer::counters() const { return controlJson ("GET", "/counters"); }
    void ProductServer::clearLog() const { controlJson ("DELETE", "/log"); }
    juce::var ProductServer::crashes() const { return controlJson ("GET", "/crashes")["crashes"]; }
    juce::var ProductServer::setUpdateReply (const std::string& json) const { return controlJson ("POST", "/update", json); }
    void ProductServer::setLoginReply (const std::string& json) const { controlJson ("POST", "/login-reply", json); }

    juce::var ProductServer::requestLog (const std::string& pathPrefix) const
    {
        return controlJson ("GET", "/log" + (pathPrefix.empty() ? std::string() : "?prefix=" + escape (pathPrefix)))["entries"];
    }

    int ProductServer::loggedRequests (const std::string& pathPrefix, bool ended) const
    {
        int n = 0;
        const auto entries = requestLog (pathPrefix);
        if (auto* list = entries.getArray())
            for (auto& e : *list)
                n += (! ended || e.hasProperty ("durationMs")) ? 1 : 0;
        return n;
    }

    ProductServer::FileInfo ProductServer::fileInfo (const std::string& path) const
    {
        const auto answer = controlJson ("GET", "/file-info?path=" + escape (path));
        FileInfo info;
        info.size = static_cast<juce::int64> (answer["size"]);
        info.crc32c = static_cast<uint32_t> (static_cast<juce::int64> (answer["crc32c"]));
        return info;
    }

    std::string ProductServer::generatedPath (const std::string& seed, int64_t size, const std::string& name)
    {
        return "/gen/" + escape (seed) + "/" + std::to_string (size) + "/" + escapePath (name);
    }

    void ProductServer::putFile (const std::string& path, const std::string& content,
                                 const std::string& contentType, bool requireAuth) const
    {
        std::string query;
        if (! contentType.empty())
            query += "contentType=" + escape (contentType);
        if (requireAuth)
            query += std::string (query.empty() ? "" : "&") + "auth=1";
        const auto target = path.rfind ('/', 0) == 0 ? path.substr (1) : path;
        controlJson ("PUT", "/files/" + escapePath (target) + (query.empty() ? "" : "?" + query), content);
    }
}
