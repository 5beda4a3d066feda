/*
 * Builds the lines of POSIX sh scripts from single-quoted paths and runs scripts with /bin/sh. A
 * script is run either from an existing file or from content written to a fresh file in the
 * program's temporary folder, which is removed once the shell has ended.
 */
#include "ShellScript.h"
#include "Platform.h"
#include "Process.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace platform::script
{
    juce::String quote (const juce::String& path)
    {
        // Closes the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
        return "'" + path.replace ("'", "'\\''") + "'";
    }

    static juce::String p (const juce::File& f) { return quote (f.getFullPathName()); }

    // Each command ends its options with -- so a path beginning with a dash is never read as an
    // option.
    juce::String removeFolder (const juce::File& folder)    { return "rm -rf -- " + p (folder); }
    juce::String removeFile (const juce::File& file)        { return "rm -f -- " + p (file); }
    juce::String createFolderIfMissing (const juce::File& f) { return "[ -d " + p (f) + " ] || mkdir -p -- " + p (f); }
    juce::String copy (const juce::File& s, const juce::File& d) { return "cp -fp -- " + p (s) + " " + p (d); }
    juce::String move (const juce::File& s, const juce::File& d) { return "mv -f -- " + p (s) + " " + p (d); }
    // Tests the status of the command just before it, so it must directly follow the copy or move
    // it guards.
    juce::String stopOnError()                               { return "[ $? -eq 0 ] || exit 1"; }
    juce::StringArray ending()                               { return { "exit 0" }; }

    juce::File shell() { return juce::File ("/bin/sh"); }

    int runScriptFile (const juce::File& file)
    {
        // The script is passed as an argument to the shell, so it needs no execute bit of its own.
        return runAndWait ({ shell().getFullPathName().toStdString(), file.getFullPathName().toStdString() });
    }

    int runScript (const juce::MemoryBlock& content)
    {
        const auto folder = tempFolder();
        if (folder == juce::File())
            return 1;

        auto templ = folder.getChildFile ("elevated_session-XXXXXX.sh").getFullPathName().toStdString();
        // mkstemps replaces the six X to make a new name and creates the file exclusively; the 3
        // keeps the ".sh" suffix out of the replacement.
        const int fd = ::mkstemps (templ.data(), 3);
        if (fd < 0)
            return 1;

        bool written = true;
        auto* data = static_cast<const char*> (content.getData());
        size_t done = 0;
        while (done < content.getSize())
        {
            const auto n = ::write (fd, data + done, content.getSize() - done);
            if (n < 0 && errno == EINTR)
                continue;
            // A write that returns 0 counts as failure, so the loop cannot spin without progress.
            if (n <= 0) { written = false; break; }
            done += (size_t) n;
        }
        // A failing close also counts as a failed write, and the descriptor is closed in every
        // case.
        written = (::close (fd) == 0) && written;

        // Stays 1 when writing failed; the temporary file is removed whether or not the script
        // ran.
        int code = 1;
        if (written)
        {
            const int status = runAndWait ({ shell().getFullPathName().toStdString(), templ });
            code = status < 0 ? 1 : status;
        }
        ::unlink (templ.c_str());
        return code;
    }
}
