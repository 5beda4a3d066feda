/*
 * Picks a way to start a program as root and says how an early exit of that program should be
 * read. createDefaultElevationLauncher chooses DirectLauncher when already root, PkexecLauncher
 * when pkexec is found, and otherwise a launcher that only fails. Both working launchers pass an
 * argv with the program path first to Process::start, and a null process marks the outcome failed.
 * getInvokingUid lets the elevated instance find the user that asked for it.
 */
#include "ElevationLauncher.h"

#include <cstdlib>
#include <unistd.h>

namespace platform
{
    namespace
    {
        // The program's full path comes first, then each argument in order: /opt/app with {"--x"}
        // gives {"/opt/app", "--x"}.
        std::vector<std::string> toArgv (const juce::File& program, const juce::StringArray& arguments)
        {
            std::vector<std::string> argv { program.getFullPathName().toStdString() };
            for (auto& a : arguments)
                argv.push_back (a.toStdString());
            return argv;
        }

        class UnavailableLauncher : public ElevationLauncher
        {
        public:
            Outcome launch (const juce::File&, const juce::StringArray&) override
            {
                Outcome o;
                o.error = "no way to obtain administrator rights (pkexec is not installed)";
                return o;
            }
            int getElevatedUid() const override { return 0; }
            int resultForEarlyExit (int) const override { return 3; }
        };
    }

    //==========================================================================
    DirectLauncher::DirectLauncher (juce::File o, std::vector<std::string> env)
        : programOverride (std::move (o)), extraEnvironment (std::move (env))
    {
    }

    ElevationLauncher::Outcome DirectLauncher::launch (const juce::File& program, const juce::StringArray& arguments)
    {
        Outcome o;
        // A default-constructed File means no override, so the requested program is used.
        const auto& target = programOverride != juce::File() ? programOverride : program;
        o.process = Process::start (toArgv (target, arguments), o.error, extraEnvironment);
        o.status = o.process != nullptr ? Status::started : Status::failed;
        return o;
    }

    int DirectLauncher::getElevatedUid() const { return (int) ::geteuid(); }

    int DirectLauncher::resultForEarlyExit (int exitCode) const
    {
        // Only 127 maps to 3; every other code, 126 included, maps to 1, since there is no prompt
        // to decline.
        return exitCode == 127 ? 3 : 1;
    }

    //==========================================================================
    PkexecLauncher::PkexecLauncher (juce::File p) : pkexec (std::move (p)) {}

    juce::File PkexecLauncher::findPkexec()
    {
        // Returns the first candidate this process may execute, as checked by access.
        for (auto* candidate : { "/usr/bin/pkexec", "/bin/pkexec", "/usr/local/bin/pkexec" })
            if (::access (candidate, X_OK) == 0)
                return juce::File (candidate);
        // If no candidate is executable, this path is returned anyway, and
        // createDefaultElevationLauncher checks existsAsFile before using it.
        return juce::File ("/usr/bin/pkexec");
    }

    ElevationLauncher::Outcome PkexecLauncher::launch (const juce::File& program, const juce::StringArray& arguments)
    {
        Outcome o;
        auto argv = toArgv (program, arguments);
        // pkexec becomes argv[0]: {"/usr/bin/pkexec", "/opt/app", "--x"}.
        argv.insert (argv.begin(), pkexec.getFullPathName().toStdString());
        o.process = Process::start (argv, o.error);
        o.status = o.process != nullptr ? Status::started : Status::failed;
        return o;
    }

    int PkexecLauncher::resultForEarlyExit (int exitCode) const
    {
        if (exitCode == 126)
            return 2;
        if (exitCode == 127)
            return 3;
        return 1;
    }

    //==========================================================================
    std::unique_ptr<ElevationLauncher> createDefaultElevationLauncher()
    {
        if (::geteuid() == 0)
            return std::make_unique<DirectLauncher>();
        auto pkexec = PkexecLauncher::findPkexec();
        if (pkexec.existsAsFile())
            return std::make_unique<PkexecLauncher> (pkexec);
        return std::make_unique<UnavailableLauncher>();
    }

    int getInvokingUid()
    {
        if (const char* v = std::getenv ("PKEXEC_UID"); v != nullptr && *v != 0)
        {
            char* end = nullptr;
            const long uid = std::strtol (v, &end, 10);
            // Only a fully numeric, non-negative value is accepted: "1000" gives 1000, while "10x"
            // or "-1" fall back to the real uid.
            if (end != nullptr && *end == 0 && uid >= 0)
                return (int) uid;
        }
        return (int) ::getuid();
    }
}
