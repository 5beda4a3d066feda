#pragma once

// Helpers of the installer and maintenance-job tests: a demo installer (a sh
// script that writes fake plug-in binaries and records its arguments) and a
// stand-in plug-in that answers the is-running question.

#include "ChildOutput.h"
#include "ProductsTestSupport.h"

#include <juce_core/juce_core.h>

/** Reaches what the installer and maintenance tests need of the manager. */
struct InstallerTestAccess
{
    static void deliverAutoDownload (ProductManager& pm, const juce::String& destination,
                                     const juce::String& body, bool ok = true, int httpCode = 200)
    {
        Tamsor::DownloadManager::DownloadResult result;
        result.ok = ok;
        result.httpCode = httpCode;
        result.data.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
        pm.handleAutoDownload (destination, result);
    }

    static int installerJobs (ProductManager& pm)     { return pm.installerPool.getNumJobs(); }
    static int maintenanceJobs (ProductManager& pm)   { return pm.maintenancePool.getNumJobs(); }

    static const juce::String& vst2Folder (ProductManager& pm)   { return pm.folders.vst2Folder; }
};

namespace halvane::test
{
    /** What the demo installer does besides installing. */
    struct InstallerBehaviour
    {
        int exitCode = 0;
        double sleepSeconds = 0;      // runs this long (in short sleeps) before it installs
        int outputBytes = 0;          // prints this much to standard output
        juce::String version = "1.2.3";
        juce::String baseName = "Varnel";
        juce::File record;            // receives one argument per line; none when empty

        InstallerBehaviour& exitingWith (int code)           { exitCode = code; return *this; }
        InstallerBehaviour& sleeping (double seconds)        { sleepSeconds = seconds; return *this; }
        InstallerBehaviour& printing (int bytes)             { outputBytes = bytes; return *this; }
        InstallerBehaviour& installing (const juce::String& v) { version = v; return *this; }
        InstallerBehaviour& recordingTo (const juce::File& f) { record = f; return *this; }
    };

    inline juce::StringArray strings (std::initializer_list<juce::String> items)
    {
        juce::StringArray a;
        for (const auto& s : items)
            a.add (s);
        return a;
    }

    /** The text of a demo installer: records its arguments, honours "/DIR=",
        writes <DIR>/<base>.dll and <VST3 folder>/<base>.vst3 as fake binaries
        carrying the version in a VS_FIXEDFILEINFO block, then ends with the
        exit code. */
    inline juce::String demoInstallerScript (const InstallerBehaviour& b)
    {
        juce::String s;
        s << "#!/bin/sh\n"
          << "record='" << b.record.getFullPathName().replace ("'", "'\\''") << "'\n"
          << "version='" << b.version << "'\n"
          << "base='" << b.baseName << "'\n"
          << "dir=\n"
          << "for a in \"$@\"; do\n"
          << "  [ -n \"$record\" ] && printf '%s\\n' \"$a\" >> \"$record\"\n"
          << "  case \"$a\" in /DIR=*) dir=\"${a#/DIR=}\" ;; esac\n"
          << "done\n"
          << "i=0; while [ $i -lt " << juce::roundToInt (b.sleepSeconds * 20) << " ]; do sleep 0.05; i=$((i+1)); done\n"
          << "[ " << b.outputBytes << " -gt 0 ] && head -c " << b.outputBytes << " /dev/zero | tr '\\000' 'x'\n"
          << "[ " << b.exitCode << " -ne 0 ] && exit " << b.exitCode << "\n"
          << "byte() { printf \"\\\\$(printf '%03o' \"$1\")\"; }\n"
          << "word() { byte $(($1 & 255)); byte $((($1 >> 8) & 255)); }\n"
          << "binary() {\n"
          << "  mkdir -p \"$(dirname \"$1\")\" || exit 3\n"
          << "  old=$IFS; IFS=.; set -- \"$1\" $version 0 0 0; IFS=$old\n"
          << "  { printf 'MZ fake plug-in binary '\n"
          << "    byte 189; byte 4; byte 239; byte 254; byte 0; byte 0; byte 1; byte 0\n"
          << "    word $3; word $2; word $5; word $4\n"
          << "    i=0; while [ $i -lt 36 ]; do byte 0; i=$((i+1)); done\n"
          << "    printf 'end of binary'\n"
          << "  } > \"$1\" || exit 3\n"
          << "}\n"
          << "[ -n \"$dir\" ] && binary \"$dir/$base.dll\"\n"
          << "binary \"${HALVANE_VST3_DIR:-$HOME/.vst3}/$base.vst3\"\n"
          << "exit 0\n";
        return s;
    }

    /** Writes a demo installer (without the execute bit: the runner sets it). */
    inline juce::File writeDemoInstaller (const juce::File& file, const InstallerBehaviour& b)
    {
        platform::makeFolder (file.getParentDirectory());
        file.replaceWithText (demoInstallerScript (b), false, false, "\n");
        return file;
    }

    /** The arguments a demo installer recorded, one per line. */
    inline juce::StringArray recordedArguments (const juce::File& record)
    {
        juce::StringArray lines;
        lines.addLines (record.loadFileAsString());
        lines.removeEmptyStrings (false);
        return lines;
    }

    /** A window for the is-running answer that a busy machine's stand-in
        plug-in (a process of its own) still meets: tests that count on an
        answer use it, so that the answer's timing does not decide them. */
    constexpr int generousAnswerWindowMs = 3000;

    /** A stand-in plug-in of a family: the event tool answering its
        is-running question after a delay. Stopped when destroyed. */
    class AnsweringPlugin
    {
    public:
        AnsweringPlugin (const juce::String& family, int delayMs, int count = 1)
        {
            started = process.start (juce::StringArray { HALVANE_EVENT_TOOL, "answer", "--family", family,
                                                         "--delay", juce::String (delayMs), "--count", juce::String (count),
                                                         "--timeout", "60000" },
                                     Child::wantStdOut);
            ready = started && readUntil ("ready");
        }

        ~AnsweringPlugin()
        {
            if (started)
            {
                process.kill();
                process.waitForProcessToFinish (5000);
            }
        }

        /** True once the tool listens for the question. */
        bool isReady() const   { return ready; }

    private:
        bool readUntil (const juce::String& text) { return halvane::test::readUntil (process, text, output); }

        Child process;
        juce::String output;
        bool started = false, ready = false;
    };

    /** Records each state notification with the product's queue state then. */
    struct StateRecorder : ProductManager::Listener
    {
        explicit StateRecorder (ProductManager& m) : manager (m) {}

        void stateUpdate (int id) override
        {
            if (manager.hasProduct (id))
                states.add ((int) manager.getProduct (id).queueState.load());
        }

        bool saw (product::QueueState s) const   { return states.contains ((int) s); }

        ProductManager& manager;
        juce::Array<int> states;
    };
}
