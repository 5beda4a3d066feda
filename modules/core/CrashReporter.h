#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>

namespace Tamsor
{
    class CurlInputStream;

    /** Writes a minidump when the program dies of a crash, and at a later start
        uploads the dumps of this program version to the product server.

        init (message thread, once at start-up) reserves the dump file and
        installs the crash handler; checkForCrashes arms a one-shot timer that
        starts the upload thread. The callback runs on the message thread with
        ok = true when every due dump went up (or none was due) and the newest
        creation time among the uploaded dumps (lastUpload when none). */
    class CrashReporter : public juce::Thread,
                          public juce::Timer
    {
    public:
        using Callback = std::function<void (bool ok, juce::Time newest)>;

        CrashReporter();
        ~CrashReporter() override;

        /** Stores the values, adds crashFolder to the folders searched and, when
            its path is not empty, creates it, reserves the dump file there
            ("<dumpName> <version> <date>.dmp", numbered when taken) and installs
            the crash handler. */
        void init (const juce::String& product, const juce::String& dumpName, const juce::String& version,
                   const juce::File& crashFolder, int userId, const juce::String& uploadUrl);

        /** Uploads the due dumps on the reporter's thread, delayMs from now. */
        void checkForCrashes (int delayMs, juce::Time lastUpload, Callback callback);

        /** Full paths of the dumps in the crash folders whose module list shows
            this program version. */
        juce::StringArray findCrashDumps() const;

        /** Zips one dump in the private temporary folder and posts it. True when
            the server answered {"status": "success"}. */
        bool uploadCrashDump (const juce::File& dump);

        /** True when the bytes are a minidump with a module of that version
            ("major.minor.build"). Every offset is checked against size. */
        static bool dumpHasVersion (const void* data, size_t size, const juce::String& version);

        void run() override;
        void timerCallback() override;

        /** Any thread: ends a running upload at once and tells the thread to stop. */
        void cancelUpload();

    private:
        juce::CriticalSection uploadLock;
        CurlInputStream* runningUpload = nullptr;

        Callback callback;
        juce::Time lastUpload;
        juce::String product;
        juce::String dumpName;
        juce::String version;
        juce::String uploadUrl;
        int userId = 0;
        juce::Array<juce::File> crashFolders;

        JUCE_DECLARE_WEAK_REFERENCEABLE (CrashReporter)
        JUCE_DECLARE_NON_COPYABLE (CrashReporter)
    };
}
