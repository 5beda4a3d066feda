/*
 * Runs the product server script under node as a child process, hands it two listening sockets
 * bound in this process, reads its JSON start-up line and then drives it over plain HTTP with
 * libcurl. The constructor calls start, which binds both ports, makes the state folder and calls
 * launch. stopServing ends the process but keeps the sockets and the folder, and startServingAgain
 * calls launch again on them. stop ends the process, closes the sockets and removes the folder.
 * The destructor also puts back any variables saved by setEnvironment.
 */
#include "ProductServer.h"
#include "TestSupport.h"

#include <modules/platform/Process.h>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef HALVANE_DEFAULT_SOURCE_DIR
 // With this empty default, sourceDir() is empty unless HALVANE_SOURCE_DIR is set, and launch then
 // throws.
 #define HALVANE_DEFAULT_SOURCE_DIR ""
#endif
#ifndef HALVANE_NODE_EXECUTABLE
 // With this empty default, nodeExecutable() falls back to the bare "node", which executablePath
 // then looks up on $PATH.
 #define HALVANE_NODE_EXECUTABLE ""
#endif

// launch copies this list into the explicit envp it passes to execve.
extern char** environ;

namespace halvane::test
{
    namespace
    {
        // The whole wait for the start-up line in launch, in milliseconds, shared across every
        // poll round.
        constexpr int startTimeoutMs = 60000;

        // An empty value counts as unset, so HALVANE_NODE="" gives the fallback.
        std::string envOr (const char* name, const char* fallback)
        {
            const char* v = std::getenv (name);
            return v != nullptr && *v != 0 ? std::string (v) : std::string (fallback);
        }

        // libcurl write callback that appends each chunk to the std::string passed as WRITEDATA;
        // returning the full byte count tells libcurl that every byte was taken.
        size_t collect (char* data, size_t size, size_t count, void* user)
        {
            static_cast<std::string*> (user)->append (data, size * count);
            return size * count;
        }

        // Percent-encodes every byte except letters, digits and "-_.~", so "a b/c" becomes
        // "a%20b%2Fc".
        std::string escape (const std::string& text)
        {
            std::string out;
            static const char* hex = "0123456789ABCDEF";
            for (unsigned char c : text)
            {
                // The byte is an unsigned char, so values above 127 are valid arguments to
                // isalnum.
                if (std::isalnum (c) != 0 || c == '-' || c == '_' || c == '.' || c == '~')
                    out += static_cast<char> (c);
                else
                {
                    out += '%';
                    // High nibble first, then low: the byte 0xC3 becomes "%C3".
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
            }
            return out;
        }

        // Any setsockopt failure is ignored.
        void setReuseAddress (int fd, bool on)
        {
            const int value = on ? 1 : 0;
            ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof (value));
        }

        /** A TCP socket bound to a free port of 127.0.0.1, not yet listening.

            The port is named in the bind (a socket bound to port 0 gives its
            port up again when it stops listening) and bound without
            SO_REUSEADDR, so that a port that another server of these tests
            holds, or that still has connections closing, is passed over.
            SO_REUSEADDR is set afterwards: the server must be able to listen
            again while connections of its last run are still closing. */
        int bindFreePort()
        {
            // After 100 rounds in which the chosen port was taken each time, the function throws.
            for (int attempt = 0; attempt < 100; ++attempt)
            {
                sockaddr_in address {};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
                socklen_t length = sizeof (address);

                // A port that nothing uses now, as the kernel picks it...
                const int probe = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                // A failing socket() ends the search and leads to the throw, because a retry would
                // most likely fail the same way.
                if (probe < 0)
                    break;
                // Binding to port 0 lets the kernel choose a port, and getsockname writes that
                // port back into address, which the second bind reuses.
                const bool named = ::bind (probe, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
                                && ::getsockname (probe, reinterpret_cast<sockaddr*> (&address), &length) == 0;
                ::close (probe);
                // The probe could not get a port, so the next round starts with a fresh probe.
                if (! named)
                    continue;

                // ...bound by its number; taken in between, another one.
                const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0)
                    break;
                // This bind fails if the port was taken after the probe was closed, or if it still
                // has closing connections; the loop then tries another port.
                if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
                {
                    setReuseAddress (fd, true);
                    return fd;
                }
                ::close (fd);
            }
            // Reached after 100 failed rounds, or at once when a socket cannot be created.
            throw std::runtime_error ("ProductServer: no free port on 127.0.0.1");
        }

        // Returns 0 if getsockname fails; launch compares the ports the server reports against
        // these values.
        int boundPort (int fd)
        {
            sockaddr_in address {};
            socklen_t length = sizeof (address);
            if (::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
                return 0;
            return ntohs (address.sin_port);
        }

        /** The program that execve runs for `name`: a name without a slash is
            looked up in $PATH here, before the fork. */
        std::string executablePath (const std::string& name)
        {
            // A name that contains a slash is used as it stands, relative to the working folder if
            // it does not start with "/".
            if (name.find ('/') != std::string::npos)
                return name;
            const auto found = platform::findProgramOnPath (name);
            // If the name is not found, it is returned bare; execve then fails, the child exits
            // with 127, and launch throws because no start-up line arrives.
            return found != juce::File() ? found.getFullPathName().toStdString() : name;
        }

        // Escapes each segment between slashes but keeps the slashes: "a b/c.txt" becomes
        // "a%20b/c.txt", and a leading "/" gives an empty first segment, so "/x" stays "/x".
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
        // curl_global_init is run through call_once, so servers constructed at the same time run
        // it only once per process.
        std::call_once (curlInit, [] { curl_global_init (CURL_GLOBAL_ALL); });

        // start may throw after binding sockets or forking. A destructor does not run for a
        // throwing constructor, so the catch calls stop to end the child, close the sockets and
        // remove the folder before it rethrows.
        try
        {
            start (options);
        }
        catch (...)
        {
            stop();
            throw;
        }
        // Runs only after a successful start, when baseUrl and caPath are filled.
        if (options.setEnvironment)
            setEnvironment();
    }

    ProductServer::~ProductServer()
    {
        stop();
        // The variables are restored in reverse order. If setEnvironment ran twice, the oldest
        // saved value is applied last and wins.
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
        // Falls back to "node" when both the variable and the default are empty.
        return configured.empty() ? std::string ("node") : configured;
    }

    void ProductServer::start (const Options& options)
    {
        // Kept so that each later launch (from startServingAgain) uses the same options.
        startOptions = options;
        // One state folder for the object's whole life, reused by every launch.
        stateDir = std::make_unique<TempDir>();

        // The listening sockets are this process's, bound before the server
        // starts and kept until it is destroyed: the server listens on them
        // (--fd), and no other program can take its ports while it is down.
        servedFd = bindFreePort();
        controlFd = bindFreePort();
        // Read back from the sockets; launch checks that the start-up line reports these same
        // ports.
        servedPort = boundPort (servedFd);
        controlPort = boundPort (controlFd);
        launch();
    }

    void ProductServer::stopServing()
    {
        // Does nothing if no child is running.
        if (childPid <= 0)
            return;

        // The server is held still while its sockets stop listening (new
        // connections are refused from then on, nothing waits in a queue),
        // then ended, which drops the connections it has.
        ::kill (childPid, SIGSTOP);
        // Waits up to 10 seconds, polling every millisecond, for the child to be reported as
        // stopped.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        for (;;)
        {
            int status = 0;
            // WUNTRACED makes waitpid report a stopped child as well as an ended one.
            const auto r = ::waitpid (childPid, &status, WNOHANG | WUNTRACED);
            // The child ended instead of stopping and has now been reaped, so it must not be
            // signalled below.
            if (r == childPid && ! WIFSTOPPED (status))
            {
                childPid = -1;   // it had already ended
                break;
            }
            // The loop ends when the stop is seen, when waitpid fails with anything but EINTR, or
            // when the deadline passes.
            if (r == childPid || (r < 0 && errno != EINTR) || std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        for (int fd : { servedFd, controlFd })
        {
            // A listening socket that is shut down for reading stops listening
            // and keeps its port. Without SO_REUSEADDR no other socket can be
            // bound to the port meanwhile, with that option or without.
            ::shutdown (fd, SHUT_RD);
            setReuseAddress (fd, false);
        }
        // Only a child that was not reaped above is killed.
        if (childPid > 0)
        {
            ::kill (childPid, SIGKILL);
            ::kill (childPid, SIGCONT);
        }
        // Closes the child's standard input and reaps the killed child; the sockets and the state
        // folder stay.
        stopProcess();
    }

    void ProductServer::startServingAgain()
    {
        // Throws if the server is still running, or if stop() has already removed the state
        // folder.
        if (childPid > 0 || stateDir == nullptr)
            throw std::runtime_error ("ProductServer: startServingAgain without stopServing");

        // SO_REUSEADDR is turned back on, as after the first bind, before the new run listens on
        // the same sockets.
        for (int fd : { servedFd, controlFd })
            setReuseAddress (fd, true);
        launch();
    }

    void ProductServer::launch()
    {
        // Reads the options saved by start, so a relaunch gets exactly the same arguments.
        const auto& options = startOptions;
        const auto source = sourceDir();
        if (source.empty())
            throw std::runtime_error ("ProductServer: HALVANE_SOURCE_DIR is not set");

        // --parent passes this process's pid to the server, and --state points at the folder that
        // every run shares.
        std::vector<std::string> args { nodeExecutable(), source + "/tools/product-server/server.js",
                                        "--state", stateDir->path(),
                                        "--parent", std::to_string (::getpid()) };
        // Options left empty are not passed at all.
        if (! options.accountsFile.empty())  { args.push_back ("--accounts");  args.push_back (options.accountsFile); }
        if (! options.catalogueFile.empty()) { args.push_back ("--catalogue"); args.push_back (options.catalogueFile); }
        if (! options.certsFolder.empty())   { args.push_back ("--certs");     args.push_back (options.certsFolder); }
        args.insert (args.end(), options.extraArgs.begin(), options.extraArgs.end());
        // The descriptor numbers are valid in the child because fork keeps them and the dup2 calls
        // touch only 0–2.
        args.insert (args.end(), { "--fd", std::to_string (servedFd), "--control-fd", std::to_string (controlFd) });

        // Everything the child needs is made here: between fork and exec it
        // may only make async-signal-safe calls (no allocation: another
        // thread may hold the allocator's lock at the fork).
        const auto program = executablePath (args[0]);
        // argv points into the strings in args, which live until launch returns and are copied
        // with the rest of memory by fork.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        std::vector<std::string> environment;
        // The environment is snapshotted here, so the child gets the variables as they are at this
        // moment.
        for (char** e = environ; e != nullptr && *e != nullptr; ++e)
            environment.emplace_back (*e);
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        // Besides 0–2, these are the only descriptors the child keeps across exec, because
        // everything else opened here is O_CLOEXEC.
        const int inherited[] = { servedFd, controlFd };

        // in becomes the child's standard input (this process keeps the write end), and out
        // becomes its standard output.
        int in[2], out[2];
        if (::pipe2 (in, O_CLOEXEC) != 0)
            throw std::runtime_error ("ProductServer: pipe failed");
        // If the second pipe cannot be made, the first is closed before throwing.
        if (::pipe2 (out, O_CLOEXEC) != 0)
        {
            ::close (in[0]);
            ::close (in[1]);
            throw std::runtime_error ("ProductServer: pipe failed");
        }
        const auto errPath = stateDir->path() + "/stderr.txt";
        // The child's standard error goes to this file, which is quoted in the exception when no
        // start-up line arrives. If open fails, the child keeps this process's standard error.
        const int err = ::open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

        const pid_t pid = ::fork();
        if (pid == 0)
        {
            // Only async-signal-safe calls from here to exec.
            ::dup2 (in[0], 0);
            ::dup2 (out[1], 1);
            if (err >= 0)
                ::dup2 (err, 2);
            // Clearing FD_CLOEXEC on the two listening sockets lets them survive execve; the dup2
            // copies on 0–2 are already free of that flag.
            for (int fd : inherited)
                ::fcntl (fd, F_SETFD, 0);
            ::execve (program.c_str(), argv.data(), envp.data());
            ::_exit (127);
        }
        ::close (in[0]);
        ::close (out[1]);
        // The parent drops its copy of the write end, so a read from out[0] returns 0 once the
        // child closes its standard output or ends.
        if (err >= 0)
            ::close (err);
        // If fork failed, the parent's ends of both pipes are closed too before throwing.
        if (pid < 0)
        {
            ::close (in[1]);
            ::close (out[0]);
            throw std::runtime_error ("ProductServer: fork failed");
        }
        childPid = pid;
        // The write end stays open for the life of the run, and stopProcess closes it.
        stdinFd = in[1];

        // The first line on standard output is the server's JSON description.
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (startTimeoutMs);
        while (text.find ('\n') == std::string::npos)
        {
            // The remaining time is recomputed on every round, so all the reads together never
            // wait longer than startTimeoutMs.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd p { out[0], POLLIN, 0 };
            const int r = ::poll (&p, 1, static_cast<int> (left));
            // A signal that interrupts poll is retried with the time that is left.
            if (r < 0 && errno == EINTR)
                continue;
            // A timeout or a poll error ends the wait; the missing newline then triggers the throw
            // below.
            if (r <= 0)
                break;
            char buffer[4096];
            const auto n = ::read (out[0], buffer, sizeof (buffer));
            // End of file, meaning the child exited or closed its standard output, ends the wait.
            if (n <= 0)
                break;
            // Bytes after the first newline are kept here but ignored below.
            text.append (buffer, static_cast<size_t> (n));
        }
        // The server writes nothing more to standard output.
        ::close (out[0]);

        const auto nl = text.find ('\n');
        if (nl == std::string::npos)
            throw std::runtime_error ("ProductServer: no start-up line from the server; stderr: " + readFile (errPath));

        // Only the first line is used, and it is stored for startLine().
        line = text.substr (0, nl);
        // Input that is not valid JSON leaves every field below empty, and the check then throws.
        const auto info = juce::JSON::parse (juce::String (line));
        baseUrl = info["base"].toString().toStdString();
        caPath = info["ca"].toString().toStdString();
        controlUrl = info["control"].toString().toStdString();
        // Besides the three URLs, both reported ports must equal the bound ones; for example,
        // "port" must be 41234 when servedFd is bound to 41234.
        if (baseUrl.empty() || caPath.empty() || controlUrl.empty()
            || (int) info["port"] != servedPort || (int) info["controlPort"] != controlPort)
            throw std::runtime_error ("ProductServer: unexpected start-up line: " + line);
    }

    // Order matters: the process is ended first, then its sockets are closed, then its state
    // folder is removed.
    void ProductServer::stop()
    {
        stopProcess();
        for (int* fd : { &servedFd, &controlFd })
        {
            // Each descriptor is set to -1 after closing, so a second call closes nothing.
            if (*fd >= 0)
                ::close (*fd);
            *fd = -1;
        }
        stateDir.reset();
    }

    void ProductServer::stopProcess()
    {
        // Closing the child's standard input first gives the server end-of-file on its input
        // before SIGTERM.
        if (stdinFd >= 0)
        {
            ::close (stdinFd);
            stdinFd = -1;
        }
        if (childPid > 0)
        {
            ::kill (childPid, SIGTERM);
            // After SIGTERM, polls every 10 ms for up to 10 seconds, then sends SIGKILL and waits
            // with blocking.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            int status = 0;
            for (;;)
            {
                const auto r = ::waitpid (childPid, &status, WNOHANG);
                // Stops when the child is reaped, or when waitpid fails for any reason but EINTR,
                // for example because the child was already reaped.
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
        // Empty once stop() has removed the folder.
        return stateDir != nullptr ? stateDir->path() : std::string();
    }

    void ProductServer::setEnvironment()
    {
        for (const auto* name : { "HALVANE_SERVER", "HALVANE_CA_FILE" })
        {
            const char* old = std::getenv (name);
            // The value current before the change is saved, or nullopt if the variable was unset,
            // so the destructor can restore or unset it.
            savedEnvironment.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
        }
        ::setenv ("HALVANE_SERVER", baseUrl.c_str(), 1);
        ::setenv ("HALVANE_CA_FILE", caPath.c_str(), 1);
    }

    // Status 0 means curl could not be set up or the transfer failed. Any HTTP status, including
    // errors, is returned with its body.
    ProductServer::Response ProductServer::control (const std::string& method, const std::string& path, const std::string& body) const
    {
        Response response;
        CURL* curl = curl_easy_init();
        if (curl == nullptr)
            return response;
        const auto address = controlUrl + path;
        curl_easy_setopt (curl, CURLOPT_URL, address.c_str());
        curl_easy_setopt (curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        // NOSIGNAL keeps libcurl from using signals for timeouts, which matters in tests that run
        // many threads.
        curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (curl, CURLOPT_TIMEOUT, 120L);
        // "*" bypasses any proxy named in the environment for this local endpoint.
        curl_easy_setopt (curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt (curl, CURLOPT_WRITEDATA, &response.body);
        curl_slist* headers = nullptr;
        // POST and PUT always send a body, even an empty one, so a bodyless POST such as /reset
        // goes out with a zero length.
        if (! body.empty() || method == "POST" || method == "PUT")
        {
            // libcurl does not copy POSTFIELDS; body is a reference that outlives
            // curl_easy_perform below.
            curl_easy_setopt (curl, CURLOPT_POSTFIELDS, body.data());
            // The explicit size lets binary content with zero bytes go out whole.
            curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t> (body.size()));
            headers = curl_slist_append (headers, "Content-Type: application/octet-stream");
            curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
        }
        // The status stays 0 when the transfer fails.
        if (curl_easy_perform (curl) == CURLE_OK)
            curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &response.status);
        curl_slist_free_all (headers);
        curl_easy_cleanup (curl);
        return response;
    }

    // Any status but 200 throws, including 0 for a failed request, and the message carries the
    // response body.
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
        // A missing or non-array "ids" gives an empty vector.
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
    // Returns only the "crashes" member of the answer.
    juce::var ProductServer::crashes() const { return controlJson ("GET", "/crashes")["crashes"]; }
    juce::var ProductServer::setUpdateReply (const std::string& json) const { return controlJson ("POST", "/update", json); }
    void ProductServer::setLoginReply (const std::string& json) const { controlJson ("POST", "/login-reply", json); }

    juce::var ProductServer::requestLog (const std::string& pathPrefix) const
    {
        // An empty prefix asks for the whole log; any other prefix is escaped as a query value.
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
        // The value is read through int64 first, so CRC values above 2^31, such as 4000000000,
        // keep their value as uint32.
        info.crc32c = static_cast<uint32_t> (static_cast<juce::int64> (answer["crc32c"]));
        return info;
    }

    std::string ProductServer::generatedPath (const std::string& seed, int64_t size, const std::string& name)
    {
        // For example, ("a b", 1024, "x/y.bin") gives "/gen/a%20b/1024/x/y.bin".
        return "/gen/" + escape (seed) + "/" + std::to_string (size) + "/" + escapePath (name);
    }

    void ProductServer::putFile (const std::string& path, const std::string& content,
                                 const std::string& contentType, bool requireAuth) const
    {
        std::string query;
        if (! contentType.empty())
            query += "contentType=" + escape (contentType);
        // Both parts are joined with "&", for example "contentType=text%2Fplain&auth=1".
        if (requireAuth)
            query += std::string (query.empty() ? "" : "&") + "auth=1";
        // rfind('/', 0) == 0 tests for a leading slash and strips it, so "/a/b" becomes
        // "/files/a/b" rather than "/files//a/b".
        const auto target = path.rfind ('/', 0) == 0 ? path.substr (1) : path;
        controlJson ("PUT", "/files/" + escapePath (target) + (query.empty() ? "" : "?" + query), content);
    }
}
