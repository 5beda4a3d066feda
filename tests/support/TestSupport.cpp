/*
 * Provides test helpers: temporary folders that are removed recursively, a fixture that points
 * home, XDG and product folder variables into a fresh folder and restores them afterwards, ways to
 * run code as nobody in a forked child or on a thread, a check of why such a user cannot reach a
 * path, a private Xvfb display, a polling wait and whole-file read and write. The Xvfb child and
 * the pid that started it are shared file-level state; stopXvfb releases them at exit.
 */
#include "TestSupport.h"

#include "Child.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

namespace fs = std::filesystem;

namespace halvane::test
{
    TempDir::TempDir()
        : TempDir (std::getenv ("HALVANE_TEST_TMP") != nullptr ? std::getenv ("HALVANE_TEST_TMP") : "/tmp", "halvane-test")
    {
    }

    // Creates a uniquely named folder under parent and throws std::runtime_error with the errno
    // text if creation fails.
    TempDir::TempDir (const std::string& parent, const std::string& prefix)
    {
        std::string templ = parent + "/" + prefix + "-XXXXXX";
        // mkdtemp needs a writable, NUL-terminated buffer and replaces the six X's in place.
        std::vector<char> buffer (templ.begin(), templ.end());
        buffer.push_back (0);
        if (mkdtemp (buffer.data()) == nullptr)
            throw std::runtime_error ("mkdtemp failed: " + std::string (std::strerror (errno)));
        root = buffer.data();
        // Readable by others, so that tests dropping to an unprivileged uid can enter it.
        ::chmod (root.c_str(), 0755);
    }

    // Uses only error_code overloads, so removal failures are swallowed and the destructor does
    // not throw.
    TempDir::~TempDir()
    {
        std::error_code ec;
        // Permission tests leave read-only folders behind; open them up first.
        for (auto it = fs::recursive_directory_iterator (root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment (ec))
        {
            // Symlinks are skipped so that the permission change never reaches a folder the link
            // points to outside root.
            if (it->is_directory (ec) && ! it->is_symlink (ec))
                fs::permissions (it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all (root, ec);
    }

    // The variables SandboxTest saves and restores. The last two are unset by SetUp rather than
    // pointed into the sandbox.
    const std::vector<std::string>& sandboxVariables()
    {
        static const std::vector<std::string> names {
            "HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
            "HALVANE_APPDATA", "HALVANE_PUBLIC_DOCUMENTS", "HALVANE_PROGRAM_DATA",
            "HALVANE_VST2_DIR", "HALVANE_VST3_DIR", "HALVANE_CLAP_DIR", "HALVANE_AAX_DIR",
            "HALVANE_PROGRAM_FILES", "HALVANE_DRIVES", "HALVANE_WINDOWS_VERSION"
        };
        return names;
    }

    void SandboxTest::SetUp()
    {
        // Each test gets its own fresh folder.
        dir = std::make_unique<TempDir>();
        // Every value is saved before any is changed, with nullopt for an unset variable, so
        // TearDown can put back the exact prior state.
        for (auto& name : sandboxVariables())
        {
            const char* v = std::getenv (name.c_str());
            saved.emplace_back (name, v != nullptr ? std::optional<std::string> (v) : std::nullopt);
        }

        const auto& r = dir->path();
        const std::pair<const char*, const char*> layout[] = {
            { "HOME", "/home" },
            { "TMPDIR", "/tmp" },
            { "XDG_CONFIG_HOME", "/home/.config" },
            { "XDG_DATA_HOME", "/home/.local/share" },
            { "XDG_CACHE_HOME", "/home/.cache" },
            { "XDG_RUNTIME_DIR", "/run" },
            { "HALVANE_APPDATA", "/appdata" },
            { "HALVANE_PUBLIC_DOCUMENTS", "/public" },
            { "HALVANE_PROGRAM_DATA", "/programdata" },
            { "HALVANE_VST2_DIR", "/plugins/vst" },
            { "HALVANE_VST3_DIR", "/plugins/vst3" },
            { "HALVANE_CLAP_DIR", "/plugins/clap" },
            { "HALVANE_AAX_DIR", "/plugins/aax" },
            { "HALVANE_PROGRAM_FILES", "/programfiles" },
        };
        for (auto& [name, rel] : layout)
        {
            // For example, if r is "/tmp/halvane-test-ab12cd", HOME becomes
            // "/tmp/halvane-test-ab12cd/home".
            auto p = r + rel;
            // This overload throws if a folder cannot be made, which fails SetUp.
            fs::create_directories (p);
            ::setenv (name, p.c_str(), 1);
        }
        ::chmod ((r + "/run").c_str(), 0700);
        ::unsetenv ("HALVANE_DRIVES");
        ::unsetenv ("HALVANE_WINDOWS_VERSION");
    }

    // Variables are restored before the folder they pointed into is removed.
    void SandboxTest::TearDown()
    {
        for (auto& [name, value] : saved)
        {
            if (value) ::setenv (name.c_str(), value->c_str(), 1);
            else ::unsetenv (name.c_str());
        }
        saved.clear();
        dir.reset();
    }

    // The mkdir result is ignored, so a repeat call reuses the existing folder.
    std::string SandboxTest::makeDrive() const
    {
        const auto drive = sandbox() + "/drive";
        ::mkdir (drive.c_str(), 0755);
        ::setenv ("HALVANE_DRIVES", drive.c_str(), 1);
        return drive;
    }

    bool runningAsRoot() { return ::geteuid() == 0; }

    bool mountNamespacesAvailable()
    {
        // std::system returns 0 only when unshare could make a user and mount namespace and run
        // true.
        return std::system ("unshare -rm true >/dev/null 2>&1") == 0;
    }

    int runAsUnprivileged (const std::function<int()>& body)
    {
        // Flushing before fork keeps buffered output from being printed twice, once by each
        // process.
        std::fflush (stdout);
        std::fflush (stderr);
        pid_t pid = ::fork();
        if (pid < 0)
            return -1;
        if (pid == 0)
        {
            // Only root drops privileges; any other user runs body as itself.
            if (::geteuid() == 0)
            {
                // The working folder (the build tree) may be one that user cannot enter.
                if (::chdir ("/") != 0)
                    ::_exit (125);
                const gid_t nogroup = 65534;
                const uid_t nobody = 65534;
                // Groups and gid are changed before the uid, because after setresuid to nobody
                // they could no longer be changed; any failure exits with 125.
                if (::setgroups (0, nullptr) != 0 || ::setresgid (nogroup, nogroup, nogroup) != 0
                    || ::setresuid (nobody, nobody, nobody) != 0)
                    ::_exit (125);
            }
            int code = 0;
            // An exception from body becomes exit code 124.
            try { code = body(); }
            catch (...) { code = 124; }
            // _exit skips stdio flushing, so the body's output is flushed here.
            std::fflush (stdout);
            std::fflush (stderr);
            ::_exit (code);
        }
        int status = 0;
        // waitpid is retried when a signal interrupts it.
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        if (WIFEXITED (status)) return WEXITSTATUS (status);
        // A child killed by a signal maps to 128 plus its number, so SIGSEGV (11) gives 139.
        if (WIFSIGNALED (status)) return 128 + WTERMSIG (status);
        return -1;
    }

    int runOnUnprivilegedThread (const std::function<int()>& body)
    {
        // Stays -1 only if the thread never assigns it.
        int code = -1;
        std::thread thread ([&]
        {
            // The system calls themselves change the calling thread's
            // credentials only; the C library's wrappers would change every thread's.
            if (::geteuid() == 0)
            {
                const gid_t nogroup = 65534;
                const uid_t nobody = 65534;
                if (::syscall (SYS_setgroups, 0, nullptr) != 0 || ::syscall (SYS_setresgid, nogroup, nogroup, nogroup) != 0
                    || ::syscall (SYS_setresuid, nobody, nobody, nobody) != 0)
                {
                    code = 125;
                    return;
                }
            }
            try { code = body(); }
            catch (...) { code = 124; }
        });
        // The join makes the thread finish before code is read and before the lambda's captured
        // references go out of scope.
        thread.join();
        return code;
    }

    std::string whyUnprivilegedCannotReach (const std::string& path, bool run)
    {
        // Returns empty, meaning reachable, when the caller is not root, because there is then no
        // other user to check as.
        if (! runningAsRoot())
            return {};

        // Each folder on the way must let that user through, then the file
        // must let it read (or run) it; the child answers with the index of
        // the first step that fails, 0 when none does.
        const auto absolute = fs::absolute (path).lexically_normal();
        if (! fs::exists (absolute))
            return absolute.string() + " does not exist";
        std::vector<fs::path> steps;
        // Collects the folders from the root down: "/a/b/f" gives "/", "/a", "/a/b", then the file
        // itself.
        for (auto p = absolute.parent_path(); ; p = p.parent_path())
        {
            steps.insert (steps.begin(), p);
            if (p == p.root_path())
                break;
        }
        steps.push_back (absolute);
        // The limit keeps every index the child returns inside the 0–255 range that an exit status
        // can carry.
        if (steps.size() > 200)
            return "the path " + absolute.string() + " is too deep to check";

        const int failed = runAsUnprivileged ([&]
        {
            // The returned index is i + 1, so 0 can mean that every step passed.
            for (size_t i = 0; i + 1 < steps.size(); ++i)
                if (::access (steps[i].c_str(), X_OK) != 0)
                    return (int) i + 1;
            return ::access (absolute.c_str(), run ? X_OK : R_OK) != 0 ? (int) steps.size() : 0;
        });
        if (failed == 0)
            return {};
        // Codes outside 1..size, such as -1 or 128 plus a signal, mean the check itself failed.
        if (failed < 0 || failed > (int) steps.size())
            return "could not check as an unprivileged user whether it reaches " + absolute.string();
        // A code k names steps[k-1]; for example, 2 for "/a/b/f" means "/a" cannot be entered.
        if (failed < (int) steps.size())
            return "an unprivileged user may not enter " + steps[(size_t) failed - 1].string() + " (on the way to "
                 + absolute.string() + ")";
        return "an unprivileged user may not " + std::string (run ? "run " : "read ") + absolute.string();
    }

    std::string copyForUnprivileged (const std::string& program, const std::string& folder)
    {
        std::error_code ec;
        const auto target = fs::path (folder) / "programs";
        fs::create_directories (target, ec);
        // An empty string means the folder could not be made or opened to others.
        if (ec || ::chmod (target.c_str(), 0755) != 0)
            return {};
        const auto copy = target / fs::path (program).filename();
        if (! fs::copy_file (program, copy, fs::copy_options::overwrite_existing, ec) || ::chmod (copy.c_str(), 0755) != 0)
            return {};
        return copy.string();
    }

    namespace
    {
        Child* xvfb = nullptr;
        pid_t xvfbOwner = 0;

        // Only the process that started the server stops it: a forked child
        // that leaves through exit() runs this too, and must not take its
        // parent's display away.
        void stopXvfb()
        {
            if (xvfb != nullptr && ::getpid() == xvfbOwner)
            {
                xvfb->terminate();
                delete xvfb;
                xvfb = nullptr;
            }
        }
    }

    bool ensureDisplay()
    {
        // Serialises concurrent callers so that at most one Xvfb is started.
        static std::mutex lock;
        std::lock_guard<std::mutex> guard (lock);
        // A real display is used as it is; after a successful start, DISPLAY names the private
        // server, so later calls return true at once.
        if (const char* d = std::getenv ("DISPLAY"); d != nullptr && *d != 0 && std::strcmp (d, noDisplay) != 0)
            return true;

        // A test of large or scaled windows asks for a bigger screen.
        juce::String screen = "1280x1024";
        if (const char* size = std::getenv ("HALVANE_TEST_SCREEN_SIZE"); size != nullptr && *size != 0)
            screen = size;
        // Appends the colour depth, so "1920x1080" becomes "1920x1080x24".
        screen += "x24";

        // The server says its display number on its standard output, then closes it.
        auto server = std::make_unique<Child>();
        if (! server->start ({ "Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp" }, Child::wantStdOut))
            return false;
        std::string line;
        char c = 0;
        // Reads one byte at a time, up to 32 bytes or a newline, so no bytes past the display
        // number are read.
        while (line.size() < 32 && server->readProcessOutput (&c, 1) == 1 && c != '\n')
            line += c;
        const int number = std::atoi (line.c_str());
        // No number was printed, so the server is ended and the call fails.
        if (line.empty())
        {
            server->terminate();
            return false;
        }
        // Ownership passes to the file-level pointer, which stopXvfb deletes at exit.
        xvfb = server.release();
        xvfbOwner = ::getpid();
        std::atexit (stopXvfb);
        ::setenv ("DISPLAY", (":" + std::to_string (number)).c_str(), 1);
        return true;
    }

    bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        // A condition that is already true returns at once. After the deadline, false is returned
        // without checking the condition one last time.
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return true;
    }

    std::string readFile (const std::string& path)
    {
        // A file that cannot be opened yields an empty string.
        std::ifstream in (path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void writeFile (const std::string& path, const std::string& content)
    {
        // Missing parent folders are created; this overload throws if that fails, and any existing
        // content is truncated.
        fs::create_directories (fs::path (path).parent_path());
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out << content;
    }
}
