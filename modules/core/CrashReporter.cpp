/*
 * Reserves a crash dump file and installs the platform's dump writer at start-up. Later, on its
 * own low-priority thread, it finds the dumps that carry this program version, zips and posts each
 * one newer than the last upload, and deletes the ones that went up. The one-shot timer turns
 * checkForCrashes into a single start of the thread, and the thread hands its result back to the
 * message thread through callAsync. uploadLock guards runningUpload, the stream in flight, so that
 * cancelUpload can cancel it from any thread; the destructor relies on that to end the thread.
 */
#include "CrashReporter.h"
#include "JsonReader.h"
#include "Logging.h"

#include <modules/Network/CurlInputStream.h>
#include <modules/platform/CrashDumpWriter.h>
#include <modules/platform/Platform.h>

namespace Tamsor
{
    namespace
    {
        platform::DumpVersion parseVersion (const juce::String& version)
        {
            auto parts = juce::StringArray::fromTokens (version, ".", {});
            // A missing part reads as 0 and each value is clamped to 0..65535, so "2.70000" gives
            // {2, 65535, 0, 0}.
            auto part = [&] (int i) { return (uint16_t) juce::jlimit (0, 0xffff, parts[i].getIntValue()); };
            return { part (0), part (1), part (2), 0 };
        }
    }

    CrashReporter::CrashReporter()
        : juce::Thread ("CrashReporter")
    {
        // Made here, on the message thread, so that the upload thread only copies it.
        juce::WeakReference<CrashReporter> prepare (this);
    }

    CrashReporter::~CrashReporter()
    {
        // The timer is stopped first so that no new start of the thread can follow the wait below.
        stopTimer();

        // An upload stuck on a silent server is ended, not the thread: the
        // thread always gets to leave libcurl and return by itself.
        cancelUpload();
        waitForThreadToExit (-1);
        // Cleared after the thread has ended, so a callback still queued by run finds no reporter
        // and does nothing.
        masterReference.clear();
    }

    void CrashReporter::init (const juce::String& productName, const juce::String& dumpFileName,
                              const juce::String& programVersion, const juce::File& crashFolder,
                              int user, const juce::String& url)
    {
        product = productName;
        dumpName = dumpFileName;
        version = programVersion;
        userId = user;
        uploadUrl = url;
        crashFolders.add (crashFolder);

        // With an empty path the folder is still stored, but findCrashDumps skips it and no crash
        // handler is installed.
        if (crashFolder.getFullPathName().isEmpty())
            return;

        crashFolder.createDirectory();
        auto date = juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
        // The true flag numbers the name when that file exists already, so two starts on one day
        // get separate files.
        auto dumpFile = crashFolder.getNonexistentChildFile (dumpName + " " + version + " " + date, ".dmp", true);

        if (! platform::installCrashDumpWriter (dumpFile.getFullPathName().toStdString(), parseVersion (version)))
            Logging::logMessage ("Crash dumps disabled, cannot reserve " + dumpFile.getFullPathName(), LogLevel::warn);
    }

    void CrashReporter::checkForCrashes (int delayMs, juce::Time lastUploadTime, Callback onDone)
    {
        lastUpload = lastUploadTime;
        callback = std::move (onDone);
        // A later call replaces the start time and the callback; the delay is at least 1 ms so
        // that a zero or negative delay still arms the timer.
        startTimer (std::max (1, delayMs));
    }

    void CrashReporter::cancelUpload()
    {
        // The flag is set before the lock is taken, and uploadCrashDump tests it under the same
        // lock: either it sees the flag and cancels its own stream, or it has already published
        // the stream that is cancelled here.
        signalThreadShouldExit();
        const juce::ScopedLock sl (uploadLock);
        if (runningUpload != nullptr)
            runningUpload->cancel();
    }

    void CrashReporter::timerCallback()
    {
        // One-shot: the timer is stopped at once, and a thread that is already running is not
        // started a second time.
        stopTimer();
        if (! isThreadRunning())
            startThread (juce::Thread::Priority::low);
    }

    //==========================================================================
    juce::StringArray CrashReporter::findCrashDumps() const
    {
        juce::StringArray result;
        for (auto& folder : crashFolders)
        {
            if (folder.getFullPathName().isEmpty())
                continue;

            for (auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.dmp"))
            {
                juce::MemoryBlock content;
                // Each dump is loaded whole; unreadable files and dumps of other versions are left
                // out.
                if (file.loadFileAsData (content) && dumpHasVersion (content.getData(), content.getSize(), version))
                    result.add (file.getFullPathName());
            }
        }
        return result;
    }

    //==========================================================================
    void CrashReporter::run()
    {
        auto newest = lastUpload;
        bool ok = true;

        for (auto& path : findCrashDumps())
        {
            if (threadShouldExit())
                return;

            juce::File dump (path);
            juce::Time created (platform::getCreationTimeMs (dump));
            // Dumps created at or before the last upload were sent before; they are skipped, not
            // deleted.
            if (created <= lastUpload)
                continue;

            // The first failed upload ends the run with ok false, and later dumps wait for the
            // next start; with userId 0 this happens at the first due dump.
            if (! uploadCrashDump (dump))
            {
                ok = false;
                break;
            }

            // newest only advances over dumps that went up, so it stays lastUpload when none did.
            if (created > newest)
                newest = created;

            // An uploaded dump has done its job; keeping it would only make
            // every later start read it again.
            dump.deleteFile();
        }

        // A stop request ends the run without any callback.
        if (threadShouldExit())
            return;

        // The weak reference makes the call do nothing when the reporter is gone before the
        // message thread runs it.
        juce::MessageManager::callAsync ([weak = juce::WeakReference<CrashReporter> (this), ok, newest]
        {
            if (auto* self = weak.get(); self != nullptr && self->callback)
                self->callback (ok, newest);
        });
    }

    bool CrashReporter::uploadCrashDump (const juce::File& dump)
    {
        if (userId == 0)
            return false;

        Logging::logMessage ("Uploading crash log: " + dump.getFullPathName(), LogLevel::info);

        auto zip = platform::tempFolder().getNonexistentChildFile (dump.getFileNameWithoutExtension(), ".zip", true);
        {
            // The output stream lives only in this block, so the zip is closed and complete before
            // the upload reads it.
            juce::FileOutputStream out (zip, 16384);
            if (out.failedToOpen())
            {
                Logging::logMessage ("Could not create temp file: " + zip.getFullPathName(), LogLevel::err);
                zip.deleteFile();
                return false;
            }

            juce::ZipFile::Builder builder;
            builder.addFile (dump, 9, dump.getFileName());
            bool written = builder.writeToStream (out, nullptr);
            out.flush();
            if (! written || out.getStatus().failed())
            {
                Logging::logMessage ("Could not write to temp file: " + zip.getFullPathName(), LogLevel::err);
                zip.deleteFile();
                return false;
            }
        }

        auto url = juce::URL (uploadUrl)
                       .withParameter ("product", product)
                       .withParameter ("platform", "win")
                       .withParameter ("version", version)
                       .withParameter ("userID", juce::String (userId));

        CurlInputStream stream (url, true);
        stream.withFileToUpload ("files", zip, "application/zip")
              .withConnectionTimeout (5000);
        {
            const juce::ScopedLock sl (uploadLock);
            // An exit requested before this point would otherwise be missed, because cancelUpload
            // found no stream to cancel then.
            runningUpload = threadShouldExit() ? nullptr : &stream;
            if (threadShouldExit())
                stream.cancel();
        }

        // A failed connection or a stream error leaves the reply empty.
        auto reply = stream.connect() && ! stream.isError() ? stream.readEntireStreamAsString() : juce::String();

        {
            const juce::ScopedLock sl (uploadLock);
            // Cleared before the stream goes out of scope, so cancelUpload never reaches a
            // destroyed stream.
            runningUpload = nullptr;
        }
        // The zip is removed whatever the outcome; the dump itself is deleted only by run, after a
        // success.
        zip.deleteFile();

        auto parsed = parseJson (reply);
        auto status = parsed.getProperty ("status", {});
        return parsed.isObject() && status.isString() && status.toString() == "success";
    }
}
