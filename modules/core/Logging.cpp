#include "Logging.h"
#include "LoggingWindow.h"

#include "modules/platform/Platform.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace Tamsor
{
    namespace
    {
        // The singleton holder. The lock is never destroyed, so logging during
        // static destruction still finds it.
        juce::CriticalSection& holderLock()
        {
            static auto* lock = new juce::CriticalSection();
            return *lock;
        }
        std::atomic<Logging*> instance { nullptr };
        bool creating = false; // guarded by holderLock()

        /** This run's log file, for as long as the run has one: a logger
            made again after the first was deleted (the main component has
            gone, the framework deleted it at shutdown, and work that ends
            after that still logs) goes on writing it. Never destroyed, like
            the holder's lock. */
        struct RunLogFile
        {
            juce::CriticalSection lock;
            juce::File folder, file;
        };
        RunLogFile& runLogFile()
        {
            static auto* run = new RunLogFile();
            return *run;
        }

        const juce::String rule = juce::String::repeatedString ("-", 78) + "\r\n\r\n";

        struct FileByCreation
        {
            juce::File file;
            juce::int64 created;
        };

        juce::Array<juce::File> sortedByCreation (juce::Array<juce::File> files)
        {
            std::vector<FileByCreation> list;
            for (auto& f : files)
                list.push_back ({ f, platform::getCreationTimeMs (f) });
            std::stable_sort (list.begin(), list.end(),
                              [] (const FileByCreation& a, const FileByCreation& b) { return a.created < b.created; });
            juce::Array<juce::File> result;
            for (auto& e : list)
                result.add (e.file);
            return result;
        }

        juce::String logFileName()
        {
            const auto now = std::chrono::system_clock::now();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (now.time_since_epoch()).count();
            const std::time_t seconds = (std::time_t) (ms / 1000);
            std::tm local {};
            ::localtime_r (&seconds, &local);

            char name[100];
            std::snprintf (name, sizeof (name), "%04d%02d%02dT%02d%02d%06.03f",
                           local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                           local.tm_sec + (double) (ms % 1000) / 1000.0);
            juce::String result (name);
            const long offsetMinutes = local.tm_gmtoff / 60;
            if (offsetMinutes == 0)
                result << "Z";
            else
            {
                char offset[32];
                std::snprintf (offset, sizeof (offset), "%+03d%02d", (int) (offsetMinutes / 60), (int) std::labs (offsetMinutes % 60));
                result << offset;
            }
            return result + ".txt";
        }

        /** Replaces the value that follows position 'from' ("= value", ": value",
            quoted or not) with "***"; returns the position after the mask. */
        int maskValueAfter (juce::String& text, int from)
        {
            int i = from;
            const int n = text.length();
            auto at = [&] (int k) { return k < n ? text[k] : (juce::juce_wchar) 0; };
            if (at (i) == '"' || at (i) == '\'')
                ++i;
            while (at (i) == ' ' || at (i) == '\t')
                ++i;
            if (at (i) != '=' && at (i) != ':')
                return from;
            ++i;
            while (at (i) == ' ' || at (i) == '\t')
                ++i;
            juce::juce_wchar quote = 0;
            if (at (i) == '"' || at (i) == '\'')
                quote = at (i++);
            int end = i;
            while (end < n)
            {
                const auto c = text[end];
                if (quote != 0 ? (c == quote && text[end - 1] != '\\')
                               : (c == '&' || c == ',' || c == ';' || c == '}' || c == '"' || c == '\''
                                  || juce::CharacterFunctions::isWhitespace (c)))
                    break;
                ++end;
            }
            if (end == i)
                return end;
            text = text.substring (0, i) + "***" + text.substring (end);
            return i + 3;
        }
    }

    juce::String getLogLevelTag (LogLevel level)
    {
        switch (level)
        {
            case LogLevel::dlog: return "DLOG";
            case LogLevel::log:  return "LOG ";
            case LogLevel::info: return "INFO";
            case LogLevel::warn: return "WARN";
            case LogLevel::err:  return "ERR ";
        }
        return "   ";
    }

    juce::String Logging::Entry::toString() const
    {
        const std::time_t t = (std::time_t) time;
        std::tm local {};
        ::localtime_r (&t, &local);
        char buffer[100];
        std::strftime (buffer, sizeof (buffer), "%T", &local);
        return juce::String (buffer) + ": " + getLogLevelTag (level) + " - " + message;
    }

    //==========================================================================
    Logging::Logging()
    {
        // Made again later in the run: the lines go on into this run's file
        // (appended; nothing pruned, no new file).
        juce::File folder, file;
        {
            auto& run = runLogFile();
            const juce::ScopedLock sl (run.lock);
            folder = run.folder;
            file = run.file;
        }
        // A logger of a run that has no file yet keeps its lines for the
        // file that setLogFolder opens.
        holdingForFile = file == juce::File();
        if (file == juce::File() || ! platform::makePrivateFile (file))
            return;
        auto stream = std::make_unique<juce::FileOutputStream> (file, 0);
        if (stream->failedToOpen())
            return;
        logFile = std::move (stream);
        logFilePath = file;
        logFolder = folder;
    }

    Logging::~Logging()
    {
        {
            // Waits for any logMessage that is using this logger; the file is
            // closed before a logger made after this one opens it.
            const juce::ScopedLock holder (holderLock());
            Logging* self = this;
            instance.compare_exchange_strong (self, nullptr);
            const juce::ScopedLock sl (lock);
            logFile.reset();
        }
        cancelPendingUpdate();
        listeners.clear();
        window.reset();
    }

    Logging* Logging::getInstance()
    {
        if (auto* p = instance.load (std::memory_order_acquire))
            return p;

        const juce::ScopedLock holder (holderLock());
        if (auto* p = instance.load (std::memory_order_acquire))
            return p;
        if (creating)
            return nullptr; // asked again from inside our own construction

        creating = true;
        Logging* created = nullptr;
        try
        {
            created = new Logging();
        }
        catch (...)
        {
            creating = false;
            throw;
        }
        instance.store (created, std::memory_order_release);
        creating = false;
        return created;
    }

    void Logging::deleteInstance()
    {
        const juce::ScopedLock holder (holderLock());
        delete instance.exchange (nullptr);
    }

    void Logging::logMessage (const juce::String& message, LogLevel level)
    {
        // Holding the holder's lock keeps the logger alive while this line is logged.
        const juce::ScopedLock holder (holderLock());
        if (auto* logger = getInstance())
            logger->addEntry (message, level);
        else
            juce::Logger::outputDebugString (Entry { std::chrono::duration_cast<std::chrono::seconds> (
                                                         std::chrono::system_clock::now().time_since_epoch()).count(),
                                                     message, level }.toString());
    }

    void Logging::logMessage (const juce::String& message)
    {
        addEntry (message, LogLevel::info);
    }

    void Logging::addEntry (const juce::String& message, LogLevel level)
    {
        const juce::ScopedLock sl (lock);

        Entry entry;
        entry.time = std::chrono::duration_cast<std::chrono::seconds> (
                         std::chrono::system_clock::now().time_since_epoch()).count();
        entry.message = message;
        entry.level = level;
        entry.number = ++lastNumber;
        entries.push_back (entry);
        // The log file keeps every line; memory only the newest.
        while (entries.size() > (size_t) maxEntriesInMemory)
            entries.pop_front();

        triggerAsyncUpdate();

        // Until the run's file opens the line stays in memory only: the
        // opening writes it then (see setLogFolder).
        const auto line = entry.toString();
        if (logFile != nullptr)
        {
            // The stream is unbuffered: the line goes to the system at once,
            // without forcing it to the disk on every line.
            logFile->writeText (line + "\r\n", false, false, nullptr);
        }

        juce::Logger::outputDebugString (line);

        if (! listeners.isEmpty())
        {
            juce::WeakReference<Logging> weak (this);
            juce::MessageManager::callAsync ([weak, entry] {
                if (auto* self = weak.get())
                    self->listeners.call ([&] (Listener& l) { l.newLogEntry (entry); });
            });
        }
    }

    void Logging::handleAsyncUpdate()
    {
        if (window != nullptr)
            window->refresh();
    }

    LoggingWindow& Logging::getWindow (const LoggingWindowOptions& options)
    {
        if (window == nullptr)
            window = std::make_unique<LoggingWindow> (*this, options);
        return *window;
    }

    void Logging::setLogFolder (const juce::File& folder)
    {
        const juce::ScopedLock sl (lock);

        auto& run = runLogFile();
        if (folder.getFullPathName().equalsIgnoreCase (juce::File().getFullPathName()))
        {
            // No file for this run: what was held stays in memory only.
            holdingForFile = false;
            logFile.reset();
            logFilePath = juce::File();
            const juce::ScopedLock runLock (run.lock);
            run.folder = run.file = juce::File();
        }
        else
        {
            // The lines name the user, the computer and its folders: for the
            // user's eyes only.
            platform::makePrivateFolder (folder);

            // Links are never followed or counted: what they point to may lie
            // outside the log folder.
            auto found = folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
            found.removeIf ([] (const juce::File& f) { return f.isSymbolicLink(); });
            auto files = sortedByCreation (found);
            while (files.size() > 3)
            {
                files.getFirst().deleteFile();
                files.remove (0);
            }

            for (const auto& older : files)
                platform::makePrivateFile (older);

            const auto file = folder.getChildFile (logFileName());
            platform::makePrivateFile (file);
            auto stream = std::make_unique<juce::FileOutputStream> (file, 0);
            std::swap (logFile, stream);
            logFilePath = file;
            stream.reset();

            // The lines logged before the file opened go in first, in their
            // order and with their own times. A line logged meanwhile on
            // another thread waits for the lock, so it lands after them.
            if (holdingForFile)
            {
                holdingForFile = false;
                const auto held = heldLines();
                logFile->write (held.getData(), held.getSize());
            }

            const juce::ScopedLock runLock (run.lock);
            run.folder = folder;
            run.file = file;
        }
        logFolder = folder;
    }

    juce::MemoryBlock Logging::heldLines() const
    {
        // Held lines are the entries in memory: those that left it for the
        // memory's limit are only counted.
        juce::MemoryOutputStream text;
        const auto add = [&text] (const Entry& e) { text.writeText (e.toString() + "\r\n", false, false, nullptr); };
        if (const auto dropped = lastNumber - (juce::int64) entries.size(); dropped > 0)
            add ({ entries.empty() ? 0 : entries.front().time,
                   juce::String (dropped) + " earlier lines of this run were logged before the log file opened"
                       " and are no longer in memory",
                   LogLevel::warn });
        for (const auto& e : entries)
            add (e);
        return text.getMemoryBlock();
    }

    juce::Array<Logging::Entry> Logging::getEntries() const
    {
        return getEntriesAfter (0);
    }

    juce::Array<Logging::Entry> Logging::getEntriesAfter (juce::int64 number) const
    {
        const juce::ScopedLock sl (lock);
        juce::Array<Entry> result;
        if (entries.empty())
            return result;

        // Numbers follow one another without gaps: the first one wanted is found by arithmetic.
        const auto first = entries.front().number;
        const auto skip = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) entries.size(), number + 1 - first);
        result.ensureStorageAllocated ((int) (entries.size() - skip));
        for (auto it = entries.begin() + (std::ptrdiff_t) skip; it != entries.end(); ++it)
            result.add (*it);
        return result;
    }

    juce::int64 Logging::getLastEntryNumber() const
    {
        const juce::ScopedLock sl (lock);
        return lastNumber;
    }

    juce::int64 Logging::getDroppedEntryCount() const
    {
        const juce::ScopedLock sl (lock);
        return lastNumber - (juce::int64) entries.size();
    }

    juce::File Logging::getLogFolder() const
    {
        const juce::ScopedLock sl (lock);
        return logFolder;
    }

    juce::File Logging::getLogFile() const
    {
        const juce::ScopedLock sl (lock);
        return logFile != nullptr ? logFilePath : juce::File();
    }

    void Logging::addListener (Listener* listener)
    {
        const juce::ScopedLock sl (lock);
        listeners.add (listener);
    }

    void Logging::removeListener (Listener* listener)
    {
        const juce::ScopedLock sl (lock);
        listeners.remove (listener);
    }

    juce::String Logging::getSupportInfo() const
    {
        juce::String text = getSystemInfo();

        const juce::ScopedLock sl (lock);
        if (logFile != nullptr)
            text << getOlderLogs();

        // Lines that left memory are still in this run's log file: the whole
        // run is given from there then.
        const auto dropped = lastNumber - (juce::int64) entries.size();
        if (dropped > 0 && logFile != nullptr && logFilePath.existsAsFile())
            return redactSecrets (text + logFilePath.loadFileAsString());

        if (dropped > 0)
            text << "(" << juce::String (dropped) << " earlier lines of this run are no longer in memory)\r\n";
        for (auto& e : entries)
            text << e.toString() << "\r\n";
        return redactSecrets (text);
    }

    juce::String Logging::getSystemInfo() const
    {
        juce::String s;
        auto line = [&] (const char* label, const juce::String& value, bool blankAfter = false) {
            s << juce::String (label).paddedRight (' ', 11) << value << (blankAfter ? "\r\n\r\n" : "\r\n");
        };

        if (creator.isNotEmpty())
            line ("Creator:", creator);
        line ("Location:", platform::executableFile().getFullPathName());
        line ("Timestamp:", juce::Time::getCurrentTime().toString (true, true, true, true), true);
        line ("Computer:", juce::SystemStats::getComputerName());
        line ("OS:", juce::SystemStats::getOperatingSystemName());
        line ("Device:", (juce::SystemStats::getDeviceManufacturer() + " " + juce::SystemStats::getDeviceDescription()).trim());
        line ("Admin:", platform::isAdmin() ? "Yes" : "No", true);
        line ("CPU:", juce::SystemStats::getCpuVendor() + " " + juce::SystemStats::getCpuModel() + " "
                          + juce::String (juce::SystemStats::getCpuSpeedInMegahertz()) + " MHz");
        line ("Cores:", juce::String (juce::SystemStats::getNumPhysicalCpus()) + " / " + juce::String (juce::SystemStats::getNumCpus()));
        line ("Memory:", juce::String (juce::roundToInt (juce::SystemStats::getMemorySizeInMegabytes() / 1024.0)) + " GB");

        // Displays can only be asked on the message thread of a running GUI.
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        {
            for (auto& d : juce::Desktop::getInstance().getDisplays().displays)
            {
                const auto scale = d.scale;
                const auto area = d.totalArea.toDouble();
                const int w = juce::roundToInt (area.getRight() * scale) - juce::roundToInt (area.getX() * scale);
                const int h = juce::roundToInt (area.getBottom() * scale) - juce::roundToInt (area.getY() * scale);
                char buffer[100];
                std::snprintf (buffer, sizeof (buffer), "Display:   %d x %d @ %d%%\r\n", w, h, juce::roundToInt (scale * 100.0));
                s << buffer;
            }
        }

        if (extraSystemInfo)
            s << extraSystemInfo();
        s << rule;
        return s;
    }

    juce::String Logging::getOlderLogs() const
    {
        const juce::ScopedLock sl (lock);
        juce::String text;
        if (logFolder == juce::File())
            return text;
        auto files = sortedByCreation (logFolder.findChildFiles (juce::File::findFiles, false, "*"));
        for (int i = 0; i < files.size() - 1; ++i)
            text << files.getReference (i).loadFileAsString() << rule;
        return text;
    }

    juce::String Logging::redactSecrets (const juce::String& input)
    {
        const auto lowerInput = input.toLowerCase();
        if (! lowerInput.contains ("cookie:") && ! lowerInput.contains ("passw"))
            return input;

        juce::String out;
        const int n = input.length();
        int start = 0;
        while (start < n)
        {
            const int newline = input.indexOfChar (start, '\n');
            int bodyEnd = newline < 0 ? n : newline;
            if (bodyEnd > start && input[bodyEnd - 1] == '\r')
                --bodyEnd;
            const int lineEnd = newline < 0 ? n : newline + 1;
            auto body = input.substring (start, bodyEnd);

            // Cookie headers: everything after the header name.
            if (const int c = body.toLowerCase().indexOf ("cookie:"); c >= 0 && body.substring (c + 7).trim().isNotEmpty())
                body = body.substring (0, c + 7) + " ***";

            for (const char* key : { "password", "passwd" })
            {
                const int keyLength = (int) std::strlen (key);
                int from = 0;
                for (;;)
                {
                    const int k = body.toLowerCase().indexOf (from, key);
                    if (k < 0)
                        break;
                    from = std::max (maskValueAfter (body, k + keyLength), k + keyLength);
                }
            }

            out << body << input.substring (bodyEnd, lineEnd);
            start = lineEnd;
        }
        return out;
    }
}
