#include "FileCheck.h"
#include "ProductText.h"

#include "modules/core/JsonReader.h"
#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"
#include "modules/platform/Platform.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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
    namespace
    {
        /** The blanks JSON allows between its tokens. */
        bool isJsonBlank (char c)   { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

        /** The list text without its top-level "urls" members, from one pass
            over the bytes; false when the text is anything but one object whose
            member names carry no escapes (the caller then goes the long way). */
        bool cutUrlsMember (const char* text, size_t length, std::string& out,
                            std::vector<std::string_view>* urlsValues = nullptr)
        {
            size_t i = 0;
            const auto skipSpace = [&] { while (i < length && isJsonBlank (text[i])) ++i; };

            // Moves i past the string that starts at i; false when it does not end.
            const auto skipString = [&]
            {
                for (++i; i < length; ++i)
                {
                    if (text[i] == '\\')
                        ++i;
                    else if (text[i] == '"')
                        return ++i, true;
                }
                return false;
            };

            // Moves i past the value that starts at i.
            const auto skipValue = [&]
            {
                if (i >= length)
                    return false;
                if (text[i] == '"')
                    return skipString();

                if (text[i] == '{' || text[i] == '[')
                {
                    int depth = 0;
                    while (i < length)
                    {
                        const char c = text[i];
                        if (c == '"')
                        {
                            if (! skipString())
                                return false;
                            continue;
                        }
                        if (c == '{' || c == '[')
                            ++depth;
                        else if (c == '}' || c == ']')
                            --depth;
                        ++i;
                        if (depth == 0)
                            return true;
                    }
                    return false;
                }

                const auto start = i;
                while (i < length && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != ' '
                       && text[i] != '\t' && text[i] != '\n' && text[i] != '\r' && text[i] != '"')
                    ++i;
                return i > start;
            };

            skipSpace();
            if (i >= length || text[i] != '{')
                return false;
            ++i;

            std::vector<std::pair<size_t, size_t>> kept;
            skipSpace();

            if (i < length && text[i] == '}')
            {
                ++i;
            }
            else
            {
                for (;;)
                {
                    skipSpace();
                    const auto memberStart = i;
                    if (i >= length || text[i] != '"' || ! skipString())
                        return false;

                    const std::string_view name (text + memberStart + 1, i - memberStart - 2);
                    if (name.find ('\\') != std::string_view::npos)
                        return false;

                    skipSpace();
                    if (i >= length || text[i] != ':')
                        return false;
                    ++i;
                    skipSpace();
                    const auto valueStart = i;
                    if (! skipValue())
                        return false;

                    if (name != "urls")
                        kept.emplace_back (memberStart, i);
                    else if (urlsValues != nullptr)
                        urlsValues->emplace_back (text + valueStart, i - valueStart);

                    skipSpace();
                    if (i < length && text[i] == ',')
                    {
                        ++i;
                        continue;
                    }
                    if (i < length && text[i] == '}')
                    {
                        ++i;
                        break;
                    }
                    return false;
                }
            }

            skipSpace();
            if (i != length)
                return false;

            out.clear();
            out.push_back ('{');
            for (size_t k = 0; k < kept.size(); ++k)
            {
                if (k > 0)
                    out.push_back (',');
                out.append ("\n  ", 3);
                out.append (text + kept[k].first, kept[k].second - kept[k].first);
            }
            out.append ("\n}\n", 3);
            return true;
        }

        /** The string literal at text[i] without its quotes and with its
            escapes read; false for anything the general parser might read
            differently (a "\\u" escape, a control character, no closing quote). */
        bool readPlainString (std::string_view text, size_t& i, std::string& out)
        {
            if (i >= text.size() || text[i] != '"')
                return false;

            out.clear();
            for (++i; i < text.size(); ++i)
            {
                const char c = text[i];
                if (c == '"')
                    return ++i, true;
                if ((unsigned char) c < 0x20)
                    return false;
                if (c != '\\')
                {
                    out.push_back (c);
                    continue;
                }
                if (++i >= text.size())
                    return false;
                switch (text[i])
                {
                    case '"':  out.push_back ('"'); break;
                    case '\\': out.push_back ('\\'); break;
                    case '/':  out.push_back ('/'); break;
                    case 'b':  out.push_back ('\b'); break;
                    case 'f':  out.push_back ('\f'); break;
                    case 'n':  out.push_back ('\n'); break;
                    case 'r':  out.push_back ('\r'); break;
                    case 't':  out.push_back ('\t'); break;
                    default:   return false;
                }
            }
            return false;
        }

        /** The addresses of a "urls" value: an object whose members are all
            strings, each name a distinct number. False for anything else, which
            the caller then leaves to the general parser. */
        bool readUrls (std::string_view text, std::unordered_map<int, std::string>& urls)
        {
            size_t i = 0;
            const auto skipSpace = [&] { while (i < text.size() && isJsonBlank (text[i])) ++i; };

            if (text.empty() || text[0] != '{')
                return false;
            ++i;
            skipSpace();
            if (i < text.size() && text[i] == '}')
                return i + 1 == text.size();

            std::string name, value;
            for (;;)
            {
                skipSpace();
                if (! readPlainString (text, i, name) || name.empty())
                    return false;
                skipSpace();
                if (i >= text.size() || text[i] != ':')
                    return false;
                ++i;
                skipSpace();
                if (! readPlainString (text, i, value))
                    return false;

                const auto key = urlKeyFromName (juce::String::fromUTF8 (name.data(), (int) name.size()));
                if (! urls.emplace (key, value).second)
                    return false;   // which one wins is the general parser's to say

                skipSpace();
                if (i < text.size() && text[i] == ',')
                {
                    ++i;
                    continue;
                }
                return i < text.size() && text[i] == '}' && i + 1 == text.size();
            }
        }
    }

    ParsedFileList readFileList (const juce::String& json, juce::Result& result)
    {
        // Thousands of addresses make thousands of members of one object, which
        // the general parser takes slowly (each name is looked up among those
        // before it). The usual shape is read directly: the addresses here,
        // everything else through the parser; any other shape goes through
        // the parser whole, so both ways read a list alike.
        {
            const auto text = Tamsor::validText (json);
            const auto* utf8 = text.toRawUTF8();
            std::string rest;
            std::vector<std::string_view> urlsValues;
            std::unordered_map<int, std::string> urls;

            if (cutUrlsMember (utf8, text.getNumBytesAsUTF8(), rest, &urlsValues)
                && urlsValues.size() == 1 && readUrls (urlsValues.front(), urls))
            {
                juce::var root;
                if (Tamsor::parseJson (juce::String::fromUTF8 (rest.data(), (int) rest.size()), root).wasOk()
                    && root.getDynamicObject() != nullptr && ! root.isArray())
                {
                    result = juce::Result::ok();
                    auto list = parseFileList (root);
                    list.urls = std::move (urls);
                    return list;
                }
            }
        }

        juce::var root;
        result = Tamsor::parseJson (json, root);
        if (result.wasOk() && (root.getDynamicObject() == nullptr || root.isArray()))
            result = juce::Result::fail ("not a JSON object");

        return result.wasOk() ? parseFileList (root) : ParsedFileList {};
    }

    juce::String fileListForCache (const juce::String& json)
    {
        std::string cut;
        const auto* utf8 = json.toRawUTF8();

        if (cutUrlsMember (utf8, std::strlen (utf8), cut))
            return juce::String::fromUTF8 (cut.data(), (int) cut.size());

        // Anything the quick cut does not take goes through the parser.
        auto root = Tamsor::parseJson (json);
        auto* object = root.getDynamicObject();
        if (object == nullptr || root.isArray())
            return {};

        object->removeProperty ("urls");
        return juce::JSON::toString (root, juce::JSON::FormatOptions{}
                                               .withSpacing (juce::JSON::Spacing::multiLine)
                                               .withMaxDecimalPlaces (15));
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
        const auto status = platform::getFileStatus (onDisk);   // one look at the disk for the quick check

        if (! status.isRegularFile)
        {
            if (! onDisk.getParentDirectory().isDirectory())
                missingFolders.insert (folderKey);
            ++result.filesMissing;
            return Outcome::missing;
        }

        const auto size = status.size;
        if (size != file.size)
        {
            file.sizeOnDisk = size;
            ++result.sizeMismatch;
            return Outcome::broken;
        }

        const auto modified = status.modificationTimeMs;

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
