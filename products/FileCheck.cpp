#include "FileCheck.h"
#include "ProductText.h"

#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"

#include <climits>
#include <cstdlib>

namespace product
{
    namespace
    {
        juce::int64 toInt64 (const juce::var& v)
        {
            if (v.isInt() || v.isInt64() || v.isBool())
                return (juce::int64) v;
            if (v.isDouble())
            {
                const auto d = (double) v;
                if (d != d)
                    return 0;
                if (d >= 9.2e18)
                    return std::numeric_limits<juce::int64>::max();
                if (d <= -9.2e18)
                    return std::numeric_limits<juce::int64>::min();
                return (juce::int64) d;
            }
            if (v.isString())
                return v.toString().getLargeIntValue();
            return 0;
        }

        bool endsWithIgnoringCase (const std::string& text, const char* suffix)
        {
            return juce::String::fromUTF8 (text.c_str()).endsWithIgnoreCase (suffix);
        }

        constexpr juce::int64 dateTolerance = 3000;   // ms: 3.0 s apart or more is a different date

        bool datesDiffer (juce::int64 listed, juce::int64 onDisk)
        {
            return listed != 0 && std::llabs (onDisk - listed) >= dateTolerance;
        }
    }

    int urlKeyFromName (const juce::String& name)
    {
        return leadingInteger (name);
    }

    bool isInstallerFile (const std::string& name)
    {
        return name.rfind ("$tmp$", 0) == 0 && endsWithIgnoringCase (name, ".exe");
    }

    ParsedFileList parseFileList (const juce::var& root)
    {
        ParsedFileList list;

        if (const auto* urls = root["urls"].getDynamicObject())
            for (const auto& member : urls->getProperties())
                list.urls[urlKeyFromName (member.name.toString())] = member.value.toString().toStdString();

        if (const auto* files = root["files"].getArray())
        {
            list.files.reserve ((size_t) files->size());
            std::set<std::string> seen;

            for (const auto& element : *files)
            {
                const auto name = element["NAME"].toString().toStdString();

                juce::int64 mtime = 0;
                if (const auto* object = element.getDynamicObject(); object != nullptr && object->hasProperty ("MTIME"))
                    mtime = juce::Time::fromISO8601 (element["MTIME"].toString()).toMilliseconds();

                if (endsWithIgnoringCase (name, ".nksf") || name.find ("$nks_system$") != std::string::npos)
                    continue;

                if (! name.empty() && ! seen.insert (name).second)
                {
                    list.repeatedNames.push_back (name);
                    continue;
                }

                Filesystem::File file;
                file.name = name;
                file.size = toInt64 (element["SIZE"]);
                file.crc32c = toInt64 (element["CRC32C"]) & 0xffffffff;
                file.mtime = mtime;
                list.files.push_back (std::move (file));
            }
        }

        if (const auto* object = root.getDynamicObject(); object != nullptr && object->hasProperty ("total_length"))
        {
            list.hasTotalLength = true;
            list.totalLength = toInt64 (root["total_length"]);
        }

        return list;
    }

    //==========================================================================
    StreamedChecksum checksumFile (const juce::File& file, juce::int64 expectedSize,
                                   const std::function<bool()>& shouldAbort,
                                   juce::HeapBlock<char>& buffer, size_t& bufferSize)
    {
        StreamedChecksum out;

        juce::FileInputStream in (file);
        if (! in.openedOk())
            return out;

        if (bufferSize < checksumChunkSize)
        {
            buffer.malloc (checksumChunkSize);
            bufferSize = checksumChunkSize;
        }

        for (;;)
        {
            if (shouldAbort && shouldAbort())
            {
                out.result = StreamedChecksum::Result::aborted;
                return out;
            }

            // Ask for one byte more than is left, so that a file that grew
            // since its size was taken shows up without reading all of it.
            const auto left = expectedSize - out.bytesRead;
            const auto wanted = (int) juce::jlimit ((juce::int64) 1, (juce::int64) checksumChunkSize, left + 1);
            const auto n = in.read (buffer.get(), wanted);

            if (n < 0 || in.getStatus().failed())
                return out;   // readFailed
            if (n == 0)
                break;

            out.crc = crc32c (buffer.get(), (size_t) n, out.crc);
            out.bytesRead += n;

            if (out.bytesRead > expectedSize)
                return out;   // longer than expected: readFailed
        }

        out.result = out.bytesRead == expectedSize ? StreamedChecksum::Result::ok
                                                   : StreamedChecksum::Result::readFailed;
        return out;
    }

    //==========================================================================
    SingleFileCheck::Outcome SingleFileCheck::check (Filesystem::File& file, const juce::String& path,
                                                     const std::function<bool()>& shouldAbort)
    {
        const auto slash = path.lastIndexOfChar ('/');
        const auto folderKey = slash >= 0 ? path.substring (0, slash) : path;

        if (path.isEmpty() || missingFolders.count (folderKey) > 0)
        {
            ++result.filesMissing;
            return Outcome::missing;
        }

        const juce::File onDisk (path);

        if (! onDisk.existsAsFile())
        {
            if (! onDisk.getParentDirectory().isDirectory())
                missingFolders.insert (folderKey);
            ++result.filesMissing;
            return Outcome::missing;
        }

        const auto size = onDisk.getSize();
        if (size != file.size)
        {
            file.sizeOnDisk = size;
            ++result.sizeMismatch;
            return Outcome::broken;
        }

        const auto modified = onDisk.getLastModificationTime().toMilliseconds();

        if (! deep)
        {
            file.sizeOnDisk = size;
            if (datesDiffer (file.mtime, modified))
            {
                ++result.dateMismatch;
                return Outcome::broken;
            }
            return Outcome::intact;
        }

        const auto sum = checksumFile (onDisk, size, shouldAbort, buffer, bufferSize);
        if (sum.result == StreamedChecksum::Result::aborted)
            return Outcome::aborted;

        file.sizeOnDisk = size;

        if (sum.result == StreamedChecksum::Result::readFailed)
        {
            ++result.readFailed;
            return Outcome::broken;
        }

        if (sum.crc != file.crcLow32())
        {
            ++result.contentMismatch;
            return Outcome::broken;
        }

        if (datesDiffer (file.mtime, modified)
            && ! onDisk.setLastModificationTime (juce::Time (file.mtime)))
            ++result.dateSetFailed;

        return Outcome::intact;
    }
}

//==============================================================================

void product::CheckResult::log (const juce::String& productName) const
{
    const std::pair<int, const char*> counters[] = {
        { filesMissing, "Files missing" },
        { sizeMismatch, "Size mismatch" },
        { dateMismatch, "Date mismatch" },
        { readFailed, "File content read failed" },
        { contentMismatch, "Content mismatch" },
        { dateSetFailed, "Date set failed" },
    };

    for (const auto& [count, reason] : counters)
        if (count > 0)
            Tamsor::Logging::logMessage (productName + ": " + reason + ": " + juce::String (count), Tamsor::LogLevel::err);
}
