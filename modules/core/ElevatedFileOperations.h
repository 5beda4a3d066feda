#pragma once

// A batch of file operations that may need administrator rights. Executing
// it tries everything with our own rights first; only what failed is written
// into one command script and run by the elevated instance, so a batch that
// we can do ourselves never raises a prompt, and one that cannot raises at
// most one.

#include <juce_core/juce_core.h>

class ElevatedSession;

namespace platform { class ElevationLauncher; }

class ElevatedFileOperations
{
public:
    struct FilePair
    {
        juce::File source;
        juce::File destination;

        bool operator== (const FilePair& other) const noexcept
        {
            return source == other.source && destination == other.destination;
        }
    };

    juce::Array<FilePair> copies;
    juce::Array<FilePair> moves;
    juce::Array<juce::File> foldersToCreate;
    juce::Array<juce::File> filesToDelete;   // files or folders

    void createFolder (const juce::File& folder);
    void moveFile (const juce::File& source, const juce::File& destination);
    void deleteFile (const juce::File& fileOrFolder);

    /** Tries every operation directly, appending what failed to the four
        lists; true when at least one operation failed. */
    bool performUnelevated (juce::Array<juce::File>& failedDeletes,
                            juce::Array<juce::File>& failedFolders,
                            juce::Array<FilePair>& failedCopies,
                            juce::Array<FilePair>& failedMoves) const;

    /** The command script for the failures. Looks at the file system (what
        is a file or a folder now) but changes nothing. */
    static juce::String buildBatchScript (const juce::Array<juce::File>& failedDeletes,
                                          const juce::Array<juce::File>& failedFolders,
                                          const juce::Array<FilePair>& failedCopies,
                                          const juce::Array<FilePair>& failedMoves);

    /** Runs the batch: 0 everything succeeded directly or the elevated script
        ended with 0; 1 the script failed or the session did; 2 the user
        declined the prompt; 3 the elevated instance cannot be started. */
    int execute (ElevatedSession& session) const;

    /** The single-script mode: false at once when the command line has no
        "--elevatedfilecopy"; otherwise runs the script whose path follows
        between double quotes with administrator rights, makes its exit code
        the application's return value (1 when it could not be started), asks
        the message loop to quit and returns true. */
    static bool processCommandLine (juce::String commandLine);
    static bool processCommandLine (juce::String commandLine, platform::ElevationLauncher& launcher);

    /** The return value that the last processCommandLine chose. */
    static int getLastReturnValue() noexcept;
};
