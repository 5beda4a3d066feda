/*
 * Resolves the per-user folders the program uses, each from an overriding environment variable
 * when it is set and non-empty, otherwise from XDG variables, the home folder or JUCE special
 * locations. Every path from the environment runs through fileFromPath, so relative values are
 * anchored at the current working directory. The temp and runtime folders go through
 * ensurePrivateFolder, which insists on a 0700 folder owned by the effective user. When that name
 * cannot be used, it falls back to a fresh mkdtemp folder, remembered per path in a mutex-guarded
 * map.
 */
#include "Platform.h"
#include "PlatformInternal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
    namespace detail
    {
        std::optional<std::string> getEnv (const char* name)
        {
            const char* v = std::getenv (name);
            // An empty variable counts as unset, so callers fall back just as when it is missing.
            if (v == nullptr || *v == 0)
                return std::nullopt;
            return std::string (v);
        }

        juce::File fileFromPath (const std::string& path)
        {
            auto text = juce::String::fromUTF8 (path.c_str());
            // Only a value starting with '/' is used as is; anything else is joined to the current
            // working directory, so "data" run from /home/u gives /home/u/data.
            if (juce::File::isAbsolutePath (text) && text.startsWithChar ('/'))
                return juce::File (text);
            return juce::File::getCurrentWorkingDirectory().getChildFile (text);
        }

        juce::File envFolder (const char* name, const std::function<juce::File()>& fallback)
        {
            if (auto v = getEnv (name))
                return fileFromPath (*v);
            return fallback();
        }

        bool isPrivateFolderOfOurs (const std::string& path)
        {
            struct stat st {};
            // lstat does not follow links, so a symlink at the path fails the directory test and
            // is never treated as private.
            if (::lstat (path.c_str(), &st) != 0)
                return false;
            // Accepted only when the path is a real directory owned by the effective uid with no
            // group or other permission bits; mode 0750 fails because 0750 & 077 is 050.
            return S_ISDIR (st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
        }

        /** Makes sure base/name is a folder of ours with mode 0700. When that
            name is taken by something we cannot trust, a fresh private folder
            base/name-XXXXXX is used for the rest of the run. */
        juce::File ensurePrivateFolder (const std::string& base, const std::string& name)
        {
            const std::string path = base + "/" + name;
            // EEXIST means something already has the name; it is inspected below rather than
            // accepted.
            if (::mkdir (path.c_str(), 0700) == 0 || errno == EEXIST)
            {
                struct stat st {};
                if (::lstat (path.c_str(), &st) == 0 && S_ISDIR (st.st_mode) && st.st_uid == ::geteuid())
                {
                    // An own folder left too open is tightened, then checked again, since chmod
                    // can fail.
                    if ((st.st_mode & 077) != 0)
                        ::chmod (path.c_str(), 0700);
                    if (isPrivateFolderOfOurs (path))
                        return fileFromPath (path);
                }
            }
            else
            {
                // The base folder itself may be missing.
                juce::File (juce::String::fromUTF8 (base.c_str())).createDirectory();
                // Reached when mkdir failed for a reason other than EEXIST, typically a missing
                // base; one retry is made after creating it.
                if (::mkdir (path.c_str(), 0700) == 0 && isPrivateFolderOfOurs (path))
                    return fileFromPath (path);
            }

            // Static, so a replacement made once is shared by every later call and thread for the
            // same path; the lock guards the map.
            static std::mutex lock;
            static std::map<std::string, std::string> replacements;
            std::lock_guard<std::mutex> guard (lock);
            auto& replacement = replacements[path];
            // A remembered replacement is reused only while it still passes the private-folder
            // test; otherwise a new one is made.
            if (replacement.empty() || ! isPrivateFolderOfOurs (replacement))
            {
                std::string templ = path + "-XXXXXX";
                std::vector<char> buffer (templ.begin(), templ.end());
                buffer.push_back (0);
                // mkdtemp replaces the six X's in place with unique characters and creates the
                // folder with mode 0700.
                if (::mkdtemp (buffer.data()) != nullptr)
                    replacement = buffer.data();
            }
            return fileFromPath (replacement.empty() ? path : replacement);
        }
    }

    using namespace detail;

    juce::File homeFolder()
    {
        if (auto v = getEnv ("HOME"))
            return fileFromPath (*v);
        // Without HOME, the passwd entry of the real uid is used; "/" is the last resort.
        if (auto* pw = ::getpwuid (::getuid()); pw != nullptr && pw->pw_dir != nullptr)
            return fileFromPath (pw->pw_dir);
        return juce::File ("/");
    }

    static juce::File xdgDataHome()
    {
        if (auto v = getEnv ("XDG_DATA_HOME"))
            return fileFromPath (*v);
        return homeFolder().getChildFile (".local/share");
    }

    juce::File roamingAppDataFolder()
    {
        return envFolder ("HALVANE_APPDATA", [] {
            if (auto v = getEnv ("XDG_CONFIG_HOME"))
                return fileFromPath (*v);
            return homeFolder().getChildFile (".config");
        });
    }

    juce::File dataFolder()
    {
        return roamingAppDataFolder().getChildFile ("Tamsor").getChildFile ("halvane");
    }

    juce::File publicDocumentsFolder()
    {
        return envFolder ("HALVANE_PUBLIC_DOCUMENTS", [] { return xdgDataHome(); });
    }

    juce::File commonAppDataFolder()
    {
        return envFolder ("HALVANE_PROGRAM_DATA", [] { return xdgDataHome().getChildFile ("tamsor-common"); });
    }

    juce::File tempFolder()
    {
        std::string base = getEnv ("TMPDIR").value_or ("/tmp");
        // Drops one trailing slash, so "/var/tmp/" becomes "/var/tmp", but leaves "/" alone.
        if (base.size() > 1 && base.back() == '/')
            base.pop_back();
        // A relative TMPDIR is made absolute here because ensurePrivateFolder joins plain strings.
        if (! base.empty() && base[0] != '/')
            base = fileFromPath (base).getFullPathName().toStdString();
        // The folder name carries the effective uid, so users sharing the base get different
        // names; uid 1000 gives a name ending in "-1000".
        return ensurePrivateFolder (base, "halvane-" + std::to_string (::geteuid()));
    }

    juce::File desktopFolder()
    {
        auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
        if (! desktop.isDirectory())
            desktop.createDirectory();
        return desktop;
    }

    juce::File vst2Folder()         { return envFolder ("HALVANE_VST2_DIR", [] { return homeFolder().getChildFile (".vst"); }); }
    juce::File vst3Folder()         { return envFolder ("HALVANE_VST3_DIR", [] { return homeFolder().getChildFile (".vst3"); }); }
    juce::File clapFolder()         { return envFolder ("HALVANE_CLAP_DIR", [] { return homeFolder().getChildFile (".clap"); }); }
    juce::File aaxFolder()          { return envFolder ("HALVANE_AAX_DIR", [] { return homeFolder().getChildFile (".aax"); }); }
    juce::File programFilesFolder() { return envFolder ("HALVANE_PROGRAM_FILES", [] { return homeFolder().getChildFile (".local/lib/tamsor"); }); }

    static std::string hostName()
    {
        char name[256] = {};
        if (::gethostname (name, sizeof (name) - 1) != 0 || name[0] == 0)
            return "localhost";

        std::string result (name);
        // '/' and control characters would split or garble the path component the name goes into,
        // so they become '_'; the result is then cut to 64 bytes.
        for (auto& c : result)
            if (c == '/' || (unsigned char) c < 32)
                c = '_';
        return result.substr (0, 64);
    }

    juce::File runtimeFolder()
    {
        if (auto v = getEnv ("XDG_RUNTIME_DIR"))
        {
            auto base = fileFromPath (*v).getFullPathName().toStdString();
            // The private subfolder is made inside XDG_RUNTIME_DIR, made absolute first.
            return ensurePrivateFolder (base, "tamsor");
        }

        // Not in /tmp, where another user can take the name first and leave
        // each process with a folder of its own: in the user's own cache
        // folder, one per machine (a home folder may be shared by several).
        const auto cache = envFolder ("XDG_CACHE_HOME", [] { return homeFolder().getChildFile (".cache"); });
        // The host name in the folder name gives each machine its own folder.
        return ensurePrivateFolder (cache.getChildFile ("tamsor").getFullPathName().toStdString(), "runtime-" + hostName());
    }

    juce::File executableFile()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    }
}
