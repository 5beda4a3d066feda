#include "CrashReporter.h"
#include "Logging.h"

#include <modules/platform/CrashDumpWriter.h>
#include <modules/platform/Platform.h>

namespace Tamsor
{
    namespace
    {
        constexpr juce::uint32 minidumpSignature = 0x504D444Du;   // "MDMP"
        constexpr juce::uint32 moduleListStream = 4;
        constexpr juce::uint64 directoryEntrySize = 12;
        constexpr juce::uint64 moduleSize = 108;

        platform::DumpVersion parseVersion (const juce::String& version)
        {
            auto parts = juce::StringArray::fromTokens (version, ".", {});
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
        stopTimer();
        stopThread (5000);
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

        if (crashFolder.getFullPathName().isEmpty())
            return;

        crashFolder.createDirectory();
        auto date = juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
        auto dumpFile = crashFolder.getNonexistentChildFile (dumpName + " " + version + " " + date, ".dmp", true);

        if (! platform::installCrashDumpWriter (dumpFile.getFullPathName().toStdString(), parseVersion (version)))
            Logging::logMessage ("Crash dumps disabled, cannot reserve " + dumpFile.getFullPathName(), LogLevel::warn);
    }

    void CrashReporter::checkForCrashes (int delayMs, juce::Time lastUploadTime, Callback onDone)
    {
        lastUpload = lastUploadTime;
        callback = std::move (onDone);
        startTimer (std::max (1, delayMs));
    }

    void CrashReporter::timerCallback()
    {
        stopTimer();
        if (! isThreadRunning())
            startThread (juce::Thread::Priority::low);
    }

    //==========================================================================
    bool CrashReporter::dumpHasVersion (const void* data, size_t size, const juce::String& wanted)
    {
        const auto* bytes = static_cast<const juce::uint8*> (data);
        const auto total = (juce::uint64) size;
        auto inside = [total] (juce::uint64 offset, juce::uint64 length)
        {
            return offset <= total && length <= total - offset;
        };
        auto read32 = [bytes] (juce::uint64 offset)   // callers check the range first
        {
            return juce::ByteOrder::littleEndianInt (bytes + offset);
        };

        if (bytes == nullptr || size < 32 || read32 (0) != minidumpSignature)
            return false;

        const auto numberOfStreams = read32 (8);
        const auto directory = (juce::uint64) read32 (12);

        for (juce::uint32 i = 0; i < numberOfStreams; ++i)
        {
            const auto entry = directory + directoryEntrySize * i;
            if (! inside (entry, directoryEntrySize))
                return false;
            if (read32 (entry) != moduleListStream)
                continue;

            const auto list = (juce::uint64) read32 (entry + 8);
            if (! inside (list, 4))
                return false;
            const auto numberOfModules = (juce::uint64) read32 (list);
            if (! inside (list + 4, moduleSize * numberOfModules))
                return false;

            for (juce::uint64 m = 0; m < numberOfModules; ++m)
            {
                const auto module = list + 4 + moduleSize * m;
                const auto name = (juce::uint64) read32 (module + 20);
                if (! inside (name, 4) || ! inside (name + 4, read32 (name)))
                    return false;

                const auto ms = read32 (module + 32), ls = read32 (module + 36);
                auto text = juce::String (ms >> 16) + "." + juce::String (ms & 0xffff) + "." + juce::String (ls >> 16);
                if (text == wanted)
                    return true;
            }
        }
        return false;
    }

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
            if (created <= lastUpload)
                continue;

            if (! uploadCrashDump (dump))
            {
                ok = false;
                break;
            }

            if (created > newest)
                newest = created;

            // An uploaded dump has done its job; keeping it would only make
            // every later start read it again.
            dump.deleteFile();
        }

        if (threadShouldExit())
            return;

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

        auto reply = juce::String(); // UPLOAD-PENDING: posted through the network layer once it lands
        juce::ignoreUnused (url);
        zip.deleteFile();

        auto parsed = juce::JSON::parse (reply);
        return parsed.isObject() && parsed.getProperty ("status", {}).toString() == "success";
    }
}
