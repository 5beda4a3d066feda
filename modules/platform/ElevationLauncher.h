#pragma once

// Starting a second instance of the program with administrator rights:
// through pkexec for a normal user, directly when we are root already.

#include "Process.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace platform
{
    class ElevationLauncher
    {
    public:
        enum class Status { started, declined, failed };

        struct Outcome
        {
            Status status = Status::failed;
            std::unique_ptr<Process> process;
            juce::String error;
        };

        virtual ~ElevationLauncher() = default;

        /** Starts program (a full path) with the arguments and administrator rights. */
        virtual Outcome launch (const juce::File& program, const juce::StringArray& arguments) = 0;

        /** The user id that the started program runs as. */
        virtual int getElevatedUid() const = 0;

        /** What it means when the started process ends before it has
            connected: 2 the user declined the prompt, 3 it could not be
            started, 1 anything else. */
        virtual int resultForEarlyExit (int exitCode) const = 0;

        /** Time the user may need to answer a password prompt before the
            started program can connect; 0 when there is no prompt. */
        virtual int getPromptAllowanceMs() const { return 0; }
    };

    /** Starts the program as a plain child process with our own rights (what
        root uses). Tests may have it start another program in place of the
        one asked for, with extra environment entries. */
    class DirectLauncher : public ElevationLauncher
    {
    public:
        explicit DirectLauncher (juce::File programOverride = {}, std::vector<std::string> extraEnvironment = {});

        Outcome launch (const juce::File& program, const juce::StringArray& arguments) override;
        int getElevatedUid() const override;
        int resultForEarlyExit (int exitCode) const override;

    private:
        juce::File programOverride;
        std::vector<std::string> extraEnvironment;
    };

    /** Starts the program through pkexec, which asks for the administrator's
        password and runs it as root. pkexec ends with 126 when the user
        dismissed its prompt and 127 when authorisation failed. */
    class PkexecLauncher : public ElevationLauncher
    {
    public:
        explicit PkexecLauncher (juce::File pkexec = findPkexec());

        Outcome launch (const juce::File& program, const juce::StringArray& arguments) override;
        int getElevatedUid() const override { return 0; }
        int resultForEarlyExit (int exitCode) const override;
        int getPromptAllowanceMs() const override { return 5 * 60 * 1000; }

        /** The installed pkexec, or a non-existent file when there is none. */
        static juce::File findPkexec();

    private:
        juce::File pkexec;
    };

    /** The launcher for this process: direct when root, else pkexec when
        installed, else one that always fails. */
    std::unique_ptr<ElevationLauncher> createDefaultElevationLauncher();

    /** In an elevated instance: the user that asked for it (pkexec's
        PKEXEC_UID when set, else our real user id). */
    int getInvokingUid();
}
