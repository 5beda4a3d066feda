/*
 * Records a move's steps as one JSON array per line in a journal file, and reads them back into a
 * Record. begin opens an unbuffered stream, replacing any earlier file, and flushes the "begin"
 * line. The step methods then append through that stream, and end closes it and deletes the file.
 * Before begin, or after a failed one, there is no stream, so step calls write nothing. read
 * rebuilds the whole Record, while readBeginning parses only the first line; both use
 * takeBeginning and fileFrom, which turn anything but an absolute path into an empty File.
 */
#include "ContentMoveJournal.h"

#include <algorithm>

#include "modules/core/JsonReader.h"
#include "modules/core/Logging.h"
#include "modules/platform/Platform.h"

namespace product
{
    namespace
    {
        // A var holding an Array is written as a JSON array, so one call gives one journal line of
        // mixed strings, paths and objects.
        juce::var lineOf (std::initializer_list<juce::var> items)
        {
            juce::Array<juce::var> array;
            for (const auto& item : items)
                array.add (item);
            return juce::var (array);
        }

        juce::var path (const juce::File& f)
        {
            return f.getFullPathName();
        }

        // Inverse of path: a number, an empty string or a relative name gives an empty File, which
        // the readers compare with juce::File() to drop a step.
        juce::File fileFrom (const juce::var& v)
        {
            const auto text = v.toString();
            return juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();
        }
    }

    juce::var driveMarkToVar (const platform::DriveMark& mark)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("folder", mark.folder.getFullPathName());
        o->setProperty ("real_folder", mark.realFolder.getFullPathName());
        o->setProperty ("mount_point", mark.mountPoint.getFullPathName());
        // A var has no unsigned 64-bit type, so the device is kept as int64; driveMarkFromVar
        // casts it back to the same bits.
        o->setProperty ("device", (juce::int64) mark.device);
        // What names the file system wherever it comes back (not in a mark
        // written before these were: such a mark goes by the device).
        if (mark.uuid.isNotEmpty())
            o->setProperty ("uuid", mark.uuid);
        if (mark.fileSystemId.isNotEmpty())
            o->setProperty ("file_system_id", mark.fileSystemId);
        return juce::var (o);
    }

    platform::DriveMark driveMarkFromVar (const juce::var& v)
    {
        const auto file = [&v] (const char* key)
        {
            const auto text = v[key].toString();
            // Stricter than fileFrom: only text starting with '/' is taken as a path.
            return text.startsWithChar ('/') ? juce::File (text) : juce::File();
        };

        platform::DriveMark mark;
        // A short "begin" line of only five items reaches here with void for line[5] and line[6],
        // and gets default marks.
        if (! v.isObject())
            return mark;
        mark.folder = file ("folder");
        mark.realFolder = file ("real_folder");
        mark.mountPoint = file ("mount_point");
        // A missing "device" reads as 0.
        mark.device = (std::uint64_t) (juce::int64) v["device"];
        mark.uuid = v["uuid"].isString() ? v["uuid"].toString() : juce::String();
        mark.fileSystemId = v["file_system_id"].isString() ? v["file_system_id"].toString() : juce::String();
        // Without a folder and a real folder the whole mark is dropped, device and uuid included,
        // rather than returned partly filled.
        if (mark.folder == juce::File() || mark.realFolder == juce::File())
            return {};
        return mark;
    }

    juce::File ContentMoveJournal::defaultFile()
    {
        return platform::dataFolder().getChildFile ("content-move.journal");
    }

    std::vector<juce::File> ContentMoveJournal::recordFiles()
    {
        const auto main = defaultFile();
        // The dash in the pattern keeps "content-move.journal" itself out of this list; it is
        // added last, below, as the newest.
        auto aside = main.getParentDirectory().findChildFiles (juce::File::findFiles, false, "content-move-*.journal",
                                                                juce::File::FollowSymlinks::no);
        // Named by the time they were kept aside, with as many digits each.
        std::sort (aside.begin(), aside.end(), [] (const juce::File& a, const juce::File& b)
        {
            const auto na = a.getFileName(), nb = b.getFileName();
            // Shorter names sort first, so "content-move-999.journal" comes before
            // "content-move-1000.journal", as a plain text comparison would not do.
            return na.length() != nb.length() ? na.length() < nb.length() : na < nb;
        });
        std::vector<juce::File> files (aside.begin(), aside.end());
        if (main.existsAsFile())
            files.push_back (main);
        return files;
    }

    juce::File ContentMoveJournal::setAside (const juce::File& record)
    {
        const auto folder = record.getParentDirectory();
        // Counts up from the current millisecond until a name is free, so two set-asides in the
        // same millisecond get consecutive stamps.
        for (auto stamp = juce::Time::currentTimeMillis();; ++stamp)
        {
            const auto target = folder.getChildFile ("content-move-" + juce::String (stamp) + ".journal");
            if (target.exists())
                continue;
            if (! record.moveFileTo (target))
            {
                Tamsor::Logging::logMessage ("Could not keep " + record.getFullPathName() + " aside as " + target.getFullPathName(),
                                             Tamsor::LogLevel::err);
                // The caller still gets a path that exists: the record's own, unmoved.
                return record;
            }
            return target;
        }
    }

    ContentMoveJournal::ContentMoveJournal (juce::File f) : file (std::move (f))
    {
    }

    ContentMoveJournal::~ContentMoveJournal() = default;

    bool ContentMoveJournal::begin (const juce::String& family, const juce::File& source, const juce::File& destination,
                                    const juce::File& madeFrom, const platform::DriveMark& sourceDrive,
                                    const platform::DriveMark& destinationDrive)
    {
        // Closes the stream of an earlier begin before its file is deleted.
        out.reset();
        file.getParentDirectory().createDirectory();
        // FileOutputStream appends to a file that exists; deleting it makes the "begin" line the
        // first, which readBeginning depends on.
        file.deleteFile();

        // Unbuffered: each line goes to the system as it is written.
        out = std::make_unique<juce::FileOutputStream> (file, 0);
        if (out->failedToOpen())
        {
            Tamsor::Logging::logMessage ("Cannot write " + file.getFullPathName() + ": " + out->getStatus().getErrorMessage(),
                                         Tamsor::LogLevel::err);
            out.reset();
            return false;
        }

        // Passes sync as true, so the line is flushed before begin returns.
        append (lineOf ({ "begin", family, path (source), path (destination), path (madeFrom),
                          driveMarkToVar (sourceDrive), driveMarkToVar (destinationDrive) }), true);
        if (out->getStatus().failed())
        {
            Tamsor::Logging::logMessage ("Cannot write " + file.getFullPathName() + ": " + out->getStatus().getErrorMessage(),
                                         Tamsor::LogLevel::err);
            out.reset();
            // Removes the half-written record, so a later start finds nothing to finish for a move
            // that never began.
            file.deleteFile();
            return false;
        }
        return true;
    }

    // Only renaming, storing and removing flush; copying and made are written without a flush.
    void ContentMoveJournal::copying (const juce::File& target)                          { append (lineOf ({ "copy", path (target) }), false); }
    void ContentMoveJournal::renaming (const juce::File& from, const juce::File& to)    { append (lineOf ({ "rename", path (from), path (to) }), true); }
    void ContentMoveJournal::made (const juce::File& entry)                              { append (lineOf ({ "made", path (entry) }), false); }
    void ContentMoveJournal::storing()                                                   { append (lineOf ({ "storing" }), true); }
    void ContentMoveJournal::removing()                                                  { append (lineOf ({ "removing" }), true); }

    void ContentMoveJournal::end()
    {
        // The stream is closed before its file is deleted.
        out.reset();
        file.deleteFile();
    }

    void ContentMoveJournal::append (const juce::var& line, bool sync)
    {
        if (out == nullptr)
            return;
        // One write a line: a kill leaves whole lines, and at most a torn last one.
        out->writeText (juce::JSON::toString (line, true) + "\n", false, false, nullptr);
        if (sync)
            out->flush();
    }

    /** The move's places and drives from its "begin" line. */
    static void takeBeginning (const juce::var& line, ContentMoveJournal::Record& record)
    {
        // Set first and cleared below; an empty madeFrom or default drive marks leave the record
        // valid.
        record.valid = true;
        record.family = line[1].toString();
        record.source = fileFrom (line[2]);
        record.destination = fileFrom (line[3]);
        record.madeFrom = fileFrom (line[4]);
        record.sourceDrive = driveMarkFromVar (line[5]);
        record.destinationDrive = driveMarkFromVar (line[6]);
        // Family, source and destination are all needed for the record to say which move to
        // finish.
        if (record.family.isEmpty() || record.source == juce::File() || record.destination == juce::File())
            record.valid = false;
    }

    ContentMoveJournal::Record ContentMoveJournal::readBeginning (const juce::File& file)
    {
        Record record;
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return record;

        juce::var line;
        const auto text = in.readNextLine();
        // Only the first line counts: if it is torn or not "begin", the record is invalid even
        // when a later line is a "begin", unlike in read.
        if (text.isEmpty() || Tamsor::parseJson (text, line).failed() || ! line.isArray() || line.size() < 5
            || line[0].toString() != "begin")
            return record;

        takeBeginning (line, record);
        return record;
    }

    ContentMoveJournal::Record ContentMoveJournal::read (const juce::File& file)
    {
        Record record;
        if (! file.existsAsFile())
            return record;

        // The whole file is read at once; a torn last line fails to parse and is skipped, like any
        // other line that is not an array.
        for (const auto& text : juce::StringArray::fromLines (file.loadFileAsString()))
        {
            juce::var line;
            if (text.isEmpty() || Tamsor::parseJson (text, line).failed() || ! line.isArray() || line.size() == 0)
                continue;

            const auto kind = line[0].toString();
            if (kind == "begin" && line.size() >= 5)
            {
                // A later "begin" starts over. For example, the lines begin, copy A, begin, copy B
                // give a record with only B in copies.
                record = {};
                takeBeginning (line, record);
            }
            else if (kind == "copy" && line.size() >= 2 && fileFrom (line[1]) != juce::File())
            {
                // Steps before any "begin" are still collected, but valid stays false.
                record.copies.push_back (fileFrom (line[1]));
            }
            else if (kind == "rename" && line.size() >= 3 && fileFrom (line[1]) != juce::File() && fileFrom (line[2]) != juce::File())
            {
                record.renames.emplace_back (fileFrom (line[1]), fileFrom (line[2]));
            }
            else if (kind == "made" && line.size() >= 2 && fileFrom (line[1]) != juce::File())
            {
                record.made.push_back (fileFrom (line[1]));
            }
            else if (kind == "storing")
            {
                // These flags are only set; only a later "begin" clears them.
                record.storing = true;
            }
            else if (kind == "removing")
            {
                record.removing = true;
            }
        }
        return record;
    }
}
