#pragma once

// The command scripts that the elevated instance runs: POSIX sh, every path
// single-quoted, written to a private file made with mkstemp and run by
// /bin/sh with its output discarded.

#include <juce_core/juce_core.h>

namespace platform::script
{
    /** Ends every line of a script. */
    inline constexpr const char* lineEnd = "\n";

    /** The path between single quotes; a quote inside becomes '\'' . Nothing
        else needs escaping between single quotes (blanks, $, %, newlines...). */
    juce::String quote (const juce::String& path);

    /** Removes a folder with everything in it (symbolic links are not followed). */
    juce::String removeFolder (const juce::File& folder);
    /** Removes one file. */
    juce::String removeFile (const juce::File& file);
    /** Creates the folder with its missing parents unless it is a folder already. */
    juce::String createFolderIfMissing (const juce::File& folder);
    /** Copies a file over the destination (keeping its times). */
    juce::String copy (const juce::File& source, const juce::File& destination);
    /** Moves a file or folder over the destination. */
    juce::String move (const juce::File& source, const juce::File& destination);
    /** Follows a copy or move: ends the script with status 1 when it failed. */
    juce::String stopOnError();
    /** The script's last lines: status 0 when it got there. */
    juce::StringArray ending();

    /** Writes content to a new private file in the program's temporary folder,
        runs it with /bin/sh (standard output and error discarded), waits for
        it and removes the file. Returns the script's exit status; 1 when the
        file cannot be written or the shell cannot be started. */
    int runScript (const juce::MemoryBlock& content);

    /** Runs an existing script file with /bin/sh and waits; its exit status,
        or -1 when the shell cannot be started. */
    int runScriptFile (const juce::File& file);

    /** The shell that runs our scripts. */
    juce::File shell();
}
