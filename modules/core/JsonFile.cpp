/*
 * Reads, writes and walks JSON values held in juce::var. getJsonPointer and setJsonPointer follow
 * a slash-separated pointer one token at a time, recursing into objects and arrays. readJsonFile
 * loads a file, drops a byte-order mark and optionally comments, and moves aside as ".damaged" any
 * file that fails to parse or has the wrong top-level kind. JsonFile keeps one object loaded from
 * its file and writes it back through the atomic replace helpers. VarIterator steps over array
 * elements by index or object members by a pointer into the property set, yielding key/value
 * pairs.
 */
#include "JsonFile.h"
#include "JsonReader.h"
#include "Logging.h"

#include "modules/platform/Platform.h"

#include <algorithm>

namespace Tamsor
{
    namespace
    {
        /** Splits "/token/rest" into the unescaped first token and "/rest" (empty for the last token). */
        void splitPointer (const juce::String& pointer, juce::String& token, juce::String& rest)
        {
            // The search starts at 1 to skip the leading slash. Example: "/a~1b/c" gives next 5,
            // token "a/b" after unescaping, and rest "/c".
            const int next = pointer.indexOfChar (1, '/');
            if (next < 0)
            {
                token = pointer.substring (1);
                rest = {};
            }
            else
            {
                token = pointer.substring (1, next);
                rest = pointer.substring (next);
            }
            // ~1 is replaced before ~0, so "~01" becomes "~1" and not "/".
            token = token.replace ("~1", "/").replace ("~0", "~");
        }

        /** "-" is the element count, "0" is 0, another token with a leading "0"
            is no index (-1), anything else its decimal value. */
        int arrayIndex (const juce::String& token, int count)
        {
            // Example: "-" on 3 elements gives 3, one past the end, which only setJsonPointer
            // accepts (as an append); "007" gives -1; "abc" gives 0 through getIntValue.
            if (token == "-")
                return count;
            if (token == "0")
                return 0;
            if (token.startsWithChar ('0'))
                return -1;
            return token.getIntValue();
        }
    }

    juce::var getJsonPointer (const juce::var& root, juce::String pointer, const juce::var& defaultValue)
    {
        // An empty pointer gives defaultValue rather than root; one without a leading slash gives
        // a void var rather than the default.
        if (pointer.isEmpty())
            return defaultValue;
        if (! pointer.startsWithChar ('/'))
            return {};

        juce::String token, rest;
        splitPointer (pointer, token, rest);

        if (auto* object = root.getDynamicObject(); object != nullptr && ! root.isArray())
        {
            // An empty token maps to a null Identifier, so "/" looks up the member with no name.
            const juce::Identifier name (token.isEmpty() ? juce::Identifier() : juce::Identifier (token));
            if (rest.isNotEmpty())
                return getJsonPointer (object->getProperty (name), rest, defaultValue);
            if (object->hasProperty (name))
                return object->getProperty (name);
            return defaultValue;
        }

        if (auto* array = root.getArray())
        {
            const int index = arrayIndex (token, array->size());
            // An index out of range, -1 and "-" all count as missing, so a read never lands one
            // past the end.
            const bool inRange = index >= 0 && index < array->size();
            if (rest.isNotEmpty())
                return getJsonPointer (inRange ? array->getReference (index) : juce::var(), rest, defaultValue);
            return inRange ? array->getReference (index) : defaultValue;
        }

        return defaultValue;
    }

    bool setJsonPointer (juce::var& root, juce::String pointer, const juce::var& value)
    {
        if (pointer.isEmpty() || ! pointer.startsWithChar ('/'))
            return false;

        juce::String token, rest;
        splitPointer (pointer, token, rest);

        if (auto* object = root.getDynamicObject(); object != nullptr && ! root.isArray())
        {
            const juce::Identifier name (token.isEmpty() ? juce::Identifier() : juce::Identifier (token));
            if (rest.isNotEmpty())
            {
                // A missing intermediate member is created as an empty object before descending;
                // an existing member that is neither an object nor an array makes the recursion
                // return false.
                juce::var member = object->getProperty (name);
                if (member.isVoid())
                {
                    member = juce::var (new juce::DynamicObject());
                    object->setProperty (name, member);
                }
                // Objects and arrays are shared, so the write lands inside root.
                return setJsonPointer (member, rest, value);
            }
            // Sets or overwrites the last member; any kind of value may replace any other.
            object->setProperty (name, value);
            return true;
        }

        if (auto* array = root.getArray())
        {
            const int count = array->size();
            const int index = arrayIndex (token, count);
            if (rest.isEmpty())
            {
                if (index >= 0 && index < count)
                {
                    array->set (index, value);
                    return true;
                }
                // An index equal to count appends. "-" always does this, and so does the decimal
                // count, e.g. "/3" on 3 elements.
                if (index == count)
                {
                    array->add (value);
                    return true;
                }
                return false;
            }
            // Inside an array no missing element is created along the way, so a pointer through a
            // nonexistent index fails.
            if (index >= 0 && index < count)
                return setJsonPointer (array->getReference (index), rest, value);
            return false;
        }

        return false;
    }

    //==========================================================================
    void keepDamagedFile (const juce::File& file, const juce::String& reason)
    {
        // The file keeps its name with ".damaged" appended, next to the original, so the next save
        // does not meet it; if the move fails, only the log says so.
        const auto kept = file.getSiblingFile (file.getFileName() + ".damaged");
        const bool moved = file.moveFileTo (kept);
        Logging::logMessage ("Damaged file " + file.getFullPathName() + " (" + reason + "): "
                                 + (moved ? "kept as " + kept.getFileName() + ", going on without it"
                                          : juce::String ("could not be renamed, going on without it")),
                             LogLevel::err);
    }

    juce::var readJsonFile (const juce::File& file, JsonTop top, bool withComments)
    {
        juce::MemoryBlock bytes;
        // A missing or unreadable file gives a void var and is not treated as damaged.
        if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
            return {};

        // A file of nothing but blanks is an empty one, not a damaged one.
        const auto* begin = static_cast<const char*> (bytes.getData());
        if (std::all_of (begin, begin + bytes.getSize(), [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }))
            return {};

        // A byte-order mark is no part of the text; malformed UTF-8 becomes U+FFFD.
        const auto* raw = static_cast<const unsigned char*> (bytes.getData());
        // Example: bytes EF BB BF 7B 7D are decoded from the fourth byte on, giving "{}".
        const bool bom = bytes.getSize() >= 3 && raw[0] == 0xef && raw[1] == 0xbb && raw[2] == 0xbf;
        auto text = bom ? textFromUtf8 (raw + 3, bytes.getSize() - 3) : textFromUtf8 (raw, bytes.getSize());
        if (withComments)
        {
            // A file of nothing but comments counts as empty rather than damaged.
            const bool hadText = text.trim().isNotEmpty();
            text = stripJsonComments (text);
            if (hadText && text.trim().isEmpty())
                return {};   // nothing but comments
        }

        juce::var parsed;
        const auto result = parseJson (text, parsed);
        // An object is a var for which isObject holds and isArray does not. A valid document of
        // the wrong kind, such as [] where an object is wanted, is moved aside like a parse
        // failure.
        const bool rightTop = top == JsonTop::array ? parsed.isArray() : (parsed.isObject() && ! parsed.isArray());
        if (result.failed() || ! rightTop)
        {
            keepDamagedFile (file, result.failed() ? result.getErrorMessage()
                                                   : juce::String (top == JsonTop::array ? "not a JSON array" : "not a JSON object"));
            return {};
        }
        return parsed;
    }

    //==========================================================================
    JsonFile::JsonFile (const juce::String& absolutePath)
    {
        setFile (juce::File (absolutePath));
    }

    JsonFile::JsonFile (const juce::File& fileToUse)
    {
        setFile (fileToUse);
    }

    JsonFile::~JsonFile() = default;

    void JsonFile::setFile (const juce::File& newFile)
    {
        file = newFile;
        load();
    }

    void JsonFile::load()
    {
        // data is reset first, so a missing or failed file leaves an empty object and never the
        // previous contents.
        data = juce::var (new juce::DynamicObject());
        if (file == juce::File())
            return;
        auto parsed = readJsonFile (file, JsonTop::object, true);
        if (parsed.isObject() && ! parsed.isArray())
            data = parsed;
    }

    bool JsonFile::save()
    {
        if (file == juce::File() || ! data.isObject() || data.isArray())
            return false;
        // Missing parent folders are created, so a first save into a new folder can succeed.
        file.getParentDirectory().createDirectory();
        // Both paths write multi-line JSON with up to 15 decimal places; only the durability
        // setting passed to the replace helper differs.
        if (! syncInBackground)
            return overwriteFileWithText (file, juce::JSON::toString (data, false, 15), false, false, nullptr);

        const auto text = juce::JSON::toString (data, false, 15).toStdString();
        return platform::replaceFileAtomically (file, text.data(), text.size(), platform::Durability::soon);
    }

    void JsonFile::clear()
    {
        data = juce::var (new juce::DynamicObject());
    }
}

//==============================================================================
juce::String stripJsonComments (const juce::String& text)
{
    // Text with neither opener is returned as it is. Otherwise the UTF-8 bytes are scanned with
    // four states; this works on bytes because every marker is ASCII, and no byte of a multi-byte
    // character equals one.
    if (! text.contains ("//") && ! text.contains ("/*"))
        return text;

    const char* bytes = text.toRawUTF8();
    const size_t size = text.getNumBytesAsUTF8();
    std::string out;
    out.reserve (size);

    enum class State { outside, inString, lineComment, blockComment };
    State state = State::outside;
    bool escaped = false;

    for (size_t i = 0; i < size; ++i)
    {
        const char c = bytes[i];
        // next is 0 at the last byte, so a lone trailing "/" is copied as text.
        const char next = i + 1 < size ? bytes[i + 1] : 0;
        switch (state)
        {
            case State::outside:
                if (c == '"')
                {
                    out += c;
                    state = State::inString;
                    escaped = false;
                }
                else if (c == '/' && next == '/')
                {
                    state = State::lineComment;
                    ++i;
                }
                else if (c == '/' && next == '*')
                {
                    state = State::blockComment;
                    ++i;
                }
                else
                    out += c;
                break;

            case State::inString:
                // Strings are copied whole; the escaped flag keeps \" inside the string, so in
                // "a\"//b" the slashes survive.
                out += c;
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    state = State::outside;
                break;

            case State::lineComment:
                if (c == '\n')
                {
                    // The newline that ends a line comment is kept, so the following text stays on
                    // its original line.
                    out += c;
                    state = State::outside;
                }
                break;

            case State::blockComment:
                if (c == '*' && next == '/')
                {
                    // Block comment text is dropped entirely, newlines included; an unterminated
                    // block comment drops the rest of the text.
                    state = State::outside;
                    ++i;
                }
                break;
        }
    }
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

//==============================================================================
VarIterator::VarIterator (const juce::var& v, int i, const juce::NamedValueSet::NamedValue* m)
    : walked (v), index (i), member (m)
{
}

VarIterator VarIterator::begin (const juce::var& v)
{
    // Arrays walk by index from 0 to size, and objects walk a property pointer with index fixed at
    // 0; any other value gives begin equal to end, so a loop over it runs zero times.
    if (v.isArray())
        return { v, 0, nullptr };
    if (auto* o = v.getDynamicObject())
        return { v, 0, o->getProperties().begin() };
    return { v, 0, nullptr };
}

VarIterator VarIterator::end (const juce::var& v)
{
    if (auto* a = v.getArray())
        return { v, a->size(), nullptr };
    if (auto* o = v.getDynamicObject())
        return { v, 0, o->getProperties().end() };
    return { v, 0, nullptr };
}

VarIterator& VarIterator::operator++()
{
    if (walked.isArray())
        ++index;
    else if (member != nullptr)
        ++member;
    return *this;
}

bool VarIterator::operator!= (const VarIterator& other) const
{
    return index != other.index || member != other.member;
}

std::pair<juce::var, juce::var> VarIterator::operator*() const
{
    if (auto* a = walked.getArray())
        return { juce::var (index), index >= 0 && index < a->size() ? a->getReference (index) : juce::var() };
    // Objects yield the member name as a string key, together with its value.
    if (member != nullptr && walked.getDynamicObject() != nullptr)
        return { juce::var (member->name.toString()), member->value };
    return { {}, {} };
}

//==============================================================================
bool overwriteFileWithText (const juce::File& file, const juce::String& text, bool asUnicode,
                            bool writeHeaderBytes, const char* lineEndings)
{
    // The text is encoded into memory first, so a failed encoding leaves the old file untouched.
    juce::MemoryOutputStream out;
    if (! out.writeText (text, asUnicode, writeHeaderBytes, lineEndings))
        return false;
    return platform::replaceFileAtomically (file, out.getData(), out.getDataSize());
}

bool overwritePrivateFileWithText (const juce::File& file, const juce::String& text, const char* lineEndings)
{
    juce::MemoryOutputStream out;
    // Always 8-bit UTF-8 without header bytes, and the file is replaced through the private
    // replace helper.
    if (! out.writeText (text, false, false, lineEndings))
        return false;
    return platform::replaceFileAtomicallyPrivate (file, out.getData(), out.getDataSize());
}

bool overwriteFileWithData (const juce::File& file, const void* data, size_t size)
{
    return platform::replaceFileAtomically (file, data, size);
}

bool overwriteFileWithData (const juce::File& file, const juce::MemoryBlock& block)
{
    return overwriteFileWithData (file, block.getData(), block.getSize());
}
