#include "FileCheck.h"
#include "ProductText.h"

#include "modules/core/JsonReader.h"
#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"
#include "modules/platform/Platform.h"

#include <algorithm>
#include <climits>
#include <limits>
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

    bool isUnfitListedName (const std::string& name)
    {
        if (holdsUnfitCharacter (std::string_view (name)))
            return true;

        // Segments end at "/" or "\\"; one that is "." or empty (two separators
        // in a row) names the same file as the name without it. A separator
        // at the very end is left to the download, which says it names a folder.
        size_t start = 0;
        for (size_t i = 0; i <= name.size(); ++i)
        {
            if (i < name.size() && name[i] != '/' && name[i] != '\\')
                continue;
            const auto length = i - start;
            if ((length == 1 && name[start] == '.') || (length == 0 && i > 0 && i < name.size()))
                return true;
            start = i + 1;
        }
        return false;
    }

    static void settleEntries (std::vector<Filesystem::File>& files, ParsedFileList& list)
    {
        // The entries every list drops, and those whose NAME can be no file.
        enum Fate : unsigned char { kept, dropped, refused, repeated };
        std::vector<Fate> fate (files.size(), kept);
        for (size_t k = 0; k < files.size(); ++k)
        {
            const auto& name = files[k].name;
            if (endsWithIgnoringCase (name, ".nksf") || name.find ("$nks_system$") != std::string::npos)
                fate[k] = dropped;
            else if (isUnfitListedName (name))
                fate[k] = refused;
        }

        // Then each later one of a NAME listed before, "\\" read as "/" (found by
        // sorting the places, not by a set of copies).
        std::vector<std::string> keys;   // none, or one per entry; an empty one: the name is its own key
        for (size_t k = 0; k < files.size(); ++k)
            if (fate[k] == kept && files[k].name.find ('\\') != std::string::npos)
            {
                keys.resize (files.size());
                keys[k] = files[k].name;
                std::replace (keys[k].begin(), keys[k].end(), '\\', '/');
            }
        const auto keyOf = [&] (size_t k) -> const std::string&
        {
            return keys.empty() || keys[k].empty() ? files[k].name : keys[k];
        };

        std::vector<std::uint32_t> order;
        order.reserve (files.size());
        for (size_t k = 0; k < files.size(); ++k)
            if (fate[k] == kept && ! files[k].name.empty())
                order.push_back ((std::uint32_t) k);
        std::stable_sort (order.begin(), order.end(),
                          [&] (std::uint32_t a, std::uint32_t b) { return keyOf (a) < keyOf (b); });

        for (size_t k = 1; k < order.size(); ++k)
            if (keyOf (order[k]) == keyOf (order[k - 1]))
                fate[order[k]] = repeated;   // stable: the earlier place comes first

        // Kept entries move up in place.
        size_t keptCount = 0;
        for (size_t k = 0; k < files.size(); ++k)
        {
            if (fate[k] == dropped)
                continue;
            if (fate[k] == repeated || fate[k] == refused)
            {
                (fate[k] == repeated ? list.repeatedNames : list.refusedNames).push_back (std::move (files[k].name));
                continue;
            }
            if (keptCount != k)
                files[keptCount] = std::move (files[k]);
            ++keptCount;
        }
        files.erase (files.begin() + (std::ptrdiff_t) keptCount, files.end());
        list.files = std::move (files);
    }

    ParsedFileList parseFileList (const juce::var& root)
    {
        ParsedFileList list;

        if (const auto* urls = root["urls"].getDynamicObject())
            for (const auto& member : urls->getProperties())
                list.urls[urlKeyFromName (member.name.toString())] = member.value.toString().toStdString();

        if (const auto* files = root["files"].getArray())
        {
            std::vector<Filesystem::File> entries;
            entries.reserve ((size_t) files->size());

            for (const auto& element : *files)
            {
                juce::int64 mtime = 0;
                if (const auto* object = element.getDynamicObject(); object != nullptr && object->hasProperty ("MTIME"))
                    mtime = juce::Time::fromISO8601 (element["MTIME"].toString()).toMilliseconds();

                Filesystem::File file;
                file.name = element["NAME"].toString().toStdString();
                file.size = toInt64 (element["SIZE"]);
                file.crc32c = toInt64 (element["CRC32C"]) & 0xffffffff;
                file.mtime = mtime;
                entries.push_back (std::move (file));
            }

            settleEntries (entries, list);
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

        enum class AfterItem { more, end, bad };

        /** After a member or an element: a "," goes on to the next, the closing
            bracket ends the object or array (both are consumed), anything else
            is not JSON. */
        AfterItem afterItem (std::string_view text, size_t& i, char closing)
        {
            while (i < text.size() && isJsonBlank (text[i]))
                ++i;
            if (i < text.size() && (text[i] == ',' || text[i] == closing))
                return text[i++] == ',' ? AfterItem::more : AfterItem::end;
            return AfterItem::bad;
        }

        /** The list text without its top-level "urls" members, from one pass
            over the bytes; false when the text is anything but one object whose
            member names carry no escapes (the caller then goes the long way). */
        bool cutUrlsMember (const char* text, size_t length, std::string& out,
                            std::vector<std::string_view>* urlsValues = nullptr,
                            std::vector<std::string_view>* filesValues = nullptr)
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

                    if (name == "urls")
                    {
                        if (urlsValues != nullptr)
                            urlsValues->emplace_back (text + valueStart, i - valueStart);
                    }
                    else if (name == "files" && filesValues != nullptr)
                    {
                        filesValues->emplace_back (text + valueStart, i - valueStart);
                    }
                    else
                    {
                        kept.emplace_back (memberStart, i);
                    }

                    const auto next = afterItem ({ text, length }, i, '}');
                    if (next == AfterItem::more)
                        continue;
                    if (next == AfterItem::end)
                        break;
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

            urls.reserve ((size_t) std::count (text.begin(), text.end(), '"') / 4);   // four quotes a member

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

                const auto key = leadingInteger (name.c_str());   // urlKeyFromName without making a String
                if (! urls.emplace (key, value).second)
                    return false;   // which one wins is the general parser's to say

                const auto next = afterItem (text, i, '}');
                if (next == AfterItem::more)
                    continue;
                return next == AfterItem::end && i == text.size();
            }
        }
    }

    namespace
    {
        /** A JSON integer as the general parser reads it: an optional "-" and
            up to 18 digits without a leading zero. False for anything else
            (fractions, exponents, larger numbers), which the caller then
            leaves to the general parser. */
        bool readPlainInteger (std::string_view text, size_t& i, juce::int64& out)
        {
            const bool negative = i < text.size() && text[i] == '-';
            size_t k = negative ? i + 1 : i;
            const auto start = k;
            juce::int64 value = 0;
            while (k < text.size() && text[k] >= '0' && text[k] <= '9')
                value = value * 10 + (text[k++] - '0');

            const auto digits = k - start;
            if (digits == 0 || digits > 18 || (digits > 1 && text[start] == '0'))
                return false;
            if (k < text.size() && (text[k] == '.' || text[k] == 'e' || text[k] == 'E'))
                return false;

            out = negative ? -value : value;
            i = k;
            return true;
        }

        /** Moves i past a literal true, false or null. */
        bool skipLiteral (std::string_view text, size_t& i)
        {
            for (std::string_view word : { "true", "false", "null" })
            {
                if (text.substr (i, word.size()) == word)
                {
                    i += word.size();
                    return true;
                }
            }
            return false;
        }

        /** The entries of a "files" value read directly, in the shape every
            list has: an array of objects whose NAME and MTIME are strings,
            SIZE and CRC32C integers, other members plain values. False for
            anything else, which the caller then leaves to the general parser
            (so both ways read a list alike). Entries are read as parseFileList
            reads them, dropping the same ones. */
        bool readFiles (std::string_view text, ParsedFileList& list)
        {
            size_t i = 0;
            const auto skipSpace = [&] { while (i < text.size() && isJsonBlank (text[i])) ++i; };

            if (text.empty() || text[0] != '[')
                return false;
            ++i;
            skipSpace();

            // One entry per object: counting the braces (a few more when names
            // hold some) spares the copies of a growing vector.
            std::vector<Filesystem::File> files;
            files.reserve ((size_t) std::count (text.begin(), text.end(), '{'));
            std::string member, name, mtimeText, lastMtimeText, ignored;
            juce::int64 lastMtime = 0;

            if (i < text.size() && text[i] == ']')
            {
                ++i;
            }
            else
            {
                for (;;)
                {
                    skipSpace();
                    if (i >= text.size() || text[i] != '{')
                        return false;
                    ++i;

                    enum : unsigned { hasName = 1, hasSize = 2, hasCrc = 4, hasMtime = 8 };
                    unsigned seen = 0;
                    juce::int64 size = 0, crc = 0;
                    name.clear();
                    mtimeText.clear();

                    skipSpace();
                    if (i < text.size() && text[i] == '}')
                    {
                        ++i;
                    }
                    else
                    {
                        std::vector<std::string> others;
                        for (;;)
                        {
                            skipSpace();
                            if (! readPlainString (text, i, member))
                                return false;
                            skipSpace();
                            if (i >= text.size() || text[i] != ':')
                                return false;
                            ++i;
                            skipSpace();

                            const auto take = [&] (unsigned flag)
                            {
                                if ((seen & flag) != 0)
                                    return false;   // a member twice: which one wins is the parser's to say
                                seen |= flag;
                                return true;
                            };

                            bool ok;
                            if (member == "NAME")
                                ok = take (hasName) && readPlainString (text, i, name);
                            else if (member == "SIZE")
                                ok = take (hasSize) && readPlainInteger (text, i, size);
                            else if (member == "CRC32C")
                                ok = take (hasCrc) && readPlainInteger (text, i, crc);
                            else if (member == "MTIME")
                                ok = take (hasMtime) && readPlainString (text, i, mtimeText);
                            else
                            {
                                for (const auto& other : others)
                                    if (other == member)
                                        return false;
                                others.push_back (member);

                                juce::int64 number;
                                ok = i < text.size()
                                  && (text[i] == '"' ? readPlainString (text, i, ignored)
                                                     : (readPlainInteger (text, i, number) || skipLiteral (text, i)));
                            }
                            if (! ok)
                                return false;

                            const auto next = afterItem (text, i, '}');
                            if (next == AfterItem::more)
                                continue;
                            if (next == AfterItem::end)
                                break;
                            return false;
                        }
                    }

                    Filesystem::File file;
                    file.name = name;   // a copy takes just the bytes it needs
                    file.size = size;
                    file.crc32c = crc & 0xffffffff;
                    if ((seen & hasMtime) != 0)
                    {
                        // Lists give most files one date: it is read once.
                        if (mtimeText != lastMtimeText || lastMtimeText.empty())
                        {
                            lastMtime = juce::Time::fromISO8601 (juce::String::fromUTF8 (mtimeText.data(), (int) mtimeText.size()))
                                            .toMilliseconds();
                            lastMtimeText = mtimeText;
                        }
                        file.mtime = lastMtime;
                    }
                    files.push_back (std::move (file));

                    const auto next = afterItem (text, i, ']');
                    if (next == AfterItem::more)
                        continue;
                    if (next == AfterItem::end)
                        break;
                    return false;
                }
            }

            if (i != text.size())
                return false;

            settleEntries (files, list);
            return true;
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
            std::vector<std::string_view> urlsValues, filesValues;
            std::unordered_map<int, std::string> urls;
            ParsedFileList files;

            // The entries too are read directly when they have the usual
            // shape: a hundred thousand of them as parsed values would take
            // over a kilobyte each for a moment.
            if (cutUrlsMember (utf8, text.getNumBytesAsUTF8(), rest, &urlsValues, &filesValues)
                && urlsValues.size() <= 1 && filesValues.size() <= 1
                && (urlsValues.empty() || readUrls (urlsValues.front(), urls))
                && (filesValues.empty() || readFiles (filesValues.front(), files)))
            {
                juce::var root;
                if (Tamsor::parseJson (juce::String::fromUTF8 (rest.data(), (int) rest.size()), root).wasOk()
                    && root.getDynamicObject() != nullptr && ! root.isArray())
                {
                    result = juce::Result::ok();
                    auto list = parseFileList (root);
                    list.urls = std::move (urls);
                    list.files = std::move (files.files);
                    list.repeatedNames = std::move (files.repeatedNames);
                    list.refusedNames = std::move (files.refusedNames);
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
                                                     const std::function<bool()>& shouldAbort,
                                                     const platform::FileIdentity* placedAs)
    {
        const auto slash = path.lastIndexOfChar ('/');
        const auto folderKey = slash >= 0 ? path.substring (0, slash) : path;

        if (path.isEmpty() || missingFolders.count (folderKey) > 0)
        {
            ++result.filesMissing;
            return Outcome::missing;
        }

        const juce::File onDisk (path);

        // A folder that leads out of the library holds none of the product's
        // files, whatever lies there; a link at the file is followed only
        // when it stays inside.
        if (placeCheck != nullptr)
        {
            auto [inside, added] = foldersInside.try_emplace (folderKey);
            if (added)
                inside->second = placeCheck->staysInside (fromUtf8 (file.name), onDisk.getParentDirectory());
            if (! inside->second)
            {
                ++result.filesMissing;
                return Outcome::missing;
            }
        }

        // One look at the disk for the quick check (two for a link).
        auto status = platform::getFileStatus (onDisk, placeCheck == nullptr);
        if (status.isSymbolicLink)
            status = placeCheck->staysInside (fromUtf8 (file.name), onDisk) ? platform::getFileStatus (onDisk)
                                                                          : platform::FileStatus {};

        if (! status.isRegularFile)
        {
            if (! onDisk.getParentDirectory().isDirectory())
                missingFolders.insert (folderKey);
            ++result.filesMissing;
            return Outcome::missing;
        }

        const auto size = status.size;

        // Two places that are one file hold one content: whatever the later
        // one's size or date, it is not the file its entry lists.
        if (status.identity.isKnown())
        {
            const auto [found, added] = filesFound.try_emplace (status.identity, &file);
            if (! added)
            {
                shared = found->second;
                file.sizeOnDisk = size;
                return Outcome::sameFile;
            }
        }

        if (size != file.size)
        {
            file.sizeOnDisk = size;
            ++result.sizeMismatch;
            return Outcome::broken;
        }

        const auto modified = status.modificationTimeMs;
        // A quick check reads no content, but that of a file a download put
        // here that something has written over since: it was checked as
        // another file.
        const bool writtenOver = placedAs != nullptr && placedAs->isKnown() && *placedAs != status.identity;

        if (! deep)
        {
            file.sizeOnDisk = size;
            if (datesDiffer (file.mtime, modified))
            {
                ++result.dateMismatch;
                return Outcome::broken;
            }
            if (! writtenOver)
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

        if (deep && datesDiffer (file.mtime, modified)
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
