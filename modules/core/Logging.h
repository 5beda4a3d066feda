#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

namespace Tamsor
{
    /** Severity of a log entry. The program's own callers use info, warn and err. */
    enum class LogLevel : int
    {
        dlog = 0,
        log = 1,
        info = 2,
        warn = 3,
        err = 4
    };

    /** The tag a log line shows for a level: four characters for the known
        levels ("LOG " and "ERR " end with a blank), three blanks otherwise. */
    juce::String getLogLevelTag (LogLevel level);

    /** The logging window lives with the UI code; the logger only creates,
        refreshes and deletes it. */
    class LoggingWindow;
    struct LoggingWindowOptions;

    /** The process-wide logger. Everything logs through the static
        logMessage (text, level); each entry is appended to the current log
        file (flushed at once), written to the debugger output and kept in
        memory, where only the newest maxEntriesInMemory stay: the file keeps
        the whole run. Lines logged before the run's file opens are written
        into it first when it opens (the newest maxEntriesInMemory of them,
        after one line counting the rest). */
    class Logging : public juce::AsyncUpdater,
                    public juce::DeletedAtShutdown,
                    public juce::Logger
    {
    public:
        struct Entry
        {
            juce::int64 time = 0;  // whole seconds since 1970 (UTC)
            juce::String message;
            LogLevel level = LogLevel::info;
            /** Its place in the run: 1 for the first entry, then one more
                for each (entries dropped from memory count too). */
            juce::int64 number = 0;

            /** "HH:MM:SS: TAG - message" in local time, without a line ending. */
            juce::String toString() const;
        };

        class Listener
        {
        public:
            virtual ~Listener() = default;
            /** Called on the message thread for every new entry. */
            virtual void newLogEntry (const Entry& entry) = 0;
        };

        ~Logging() override;

        /** The one logger, created on first use. Returns nullptr only when asked
            from inside the logger's own construction on the same thread. */
        static Logging* getInstance();

        /** Deletes the logger; a later logMessage creates a fresh one, which
            appends to this run's log file (the one setLogFolder opened last),
            so that lines logged until the process exits reach the file. */
        static void deleteInstance();

        /** Logs one entry. Any thread, any time. */
        static void logMessage (const juce::String& message, LogLevel level);

        /** Opens a new log file in folder after pruning older files to three,
            or closes the current file when folder is the empty juce::File
            (and a logger made later in the run then has none either). The
            first file a logger opens begins with the lines it logged before. */
        void setLogFolder (const juce::File& folder);

        /** The most entries kept in memory: beyond it the oldest go (the
            log file keeps them). */
        static constexpr int maxEntriesInMemory = 10000;

        /** A copy of the entries in memory (the newest maxEntriesInMemory
            of this run), in order. */
        juce::Array<Entry> getEntries() const;

        /** A copy of the entries in memory whose number is above the given
            one, in order: what came since the entry of that number. */
        juce::Array<Entry> getEntriesAfter (juce::int64 number) const;

        /** The number of the newest entry, 0 before the first. */
        juce::int64 getLastEntryNumber() const;

        /** How many entries of this run have left memory for its limit. */
        juce::int64 getDroppedEntryCount() const;

        /** The logging window, created with these options on the first call;
            later calls return the same window. Message thread only. */
        LoggingWindow& getWindow (const LoggingWindowOptions& options);

        /** The support-information text: header, older log files (when a log
            file is open) and this run's entries. Passwords and session cookies
            that slipped into log lines are masked. */
        juce::String getSupportInfo() const;

        /** The header of the support information (computer, OS, CPU, displays). */
        juce::String getSystemInfo() const;

        /** The text of the older log files in the log folder, each followed by a rule. */
        juce::String getOlderLogs() const;

        /** The folder last given to setLogFolder. */
        juce::File getLogFolder() const;

        /** The current log file, or the empty juce::File when none is open. */
        juce::File getLogFile() const;

        void addListener (Listener* listener);
        void removeListener (Listener* listener);

        /** Masks passwords and cookie values in a text: values of "password"
            fields (query, form, JSON or "name: value" forms) and the rest of
            any "Cookie:" / "Set-Cookie:" header line become "***". */
        static juce::String redactSecrets (const juce::String& text);

        /** Program name and version; heads the support information. */
        juce::String creator;

        /** When set, its result is appended to the support-information header. */
        std::function<juce::String()> extraSystemInfo;

        /** Lowest level the logging window shows; the logger does not filter. */
        int minLevel = 0;

    protected:
        Logging();

        void handleAsyncUpdate() override;

        /** juce::Logger: logs the text at level info. */
        void logMessage (const juce::String& message) override;

    private:
        void addEntry (const juce::String& message, LogLevel level);
        /** The lines of the entries held for the file, each with its line
            ending, as UTF-8. */
        juce::MemoryBlock heldLines() const;

        juce::CriticalSection lock;
        std::deque<Entry> entries;
        juce::int64 lastNumber = 0;
        juce::File logFolder;
        std::unique_ptr<juce::FileOutputStream> logFile;
        juce::File logFilePath;
        /** True until setLogFolder first runs, for a logger of a run that had
            no log file when it was made: its entries wait for the file. */
        bool holdingForFile = false;
        juce::ListenerList<Listener> listeners;
        std::unique_ptr<LoggingWindow> window;

        JUCE_DECLARE_WEAK_REFERENCEABLE (Logging)
        JUCE_DECLARE_NON_COPYABLE (Logging)
    };
}
