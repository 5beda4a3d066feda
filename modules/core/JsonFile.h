#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <type_traits>
#include <utility>

namespace Tamsor
{
    /** The value that a JSON pointer (such as "/ui/selectedFamily") selects
        inside root, or defaultValue when it does not resolve. An empty pointer
        gives defaultValue; a pointer that does not begin with "/" gives void. */
    juce::var getJsonPointer (const juce::var& root, juce::String pointer, const juce::var& defaultValue);

    /** Stores value at pointer inside root, creating missing objects on the
        way (never array elements). True when the value was stored. */
    bool setJsonPointer (juce::var& root, juce::String pointer, const juce::var& value);

    /** What a JSON settings or state file must hold at its top level. */
    enum class JsonTop { object, array };

    /** Reads a settings or state file of the program. A missing or empty file
        gives void. A file that is refused, does not parse or has the wrong
        top level is damaged: the reason is logged, the file is renamed to
        "<name>.damaged" (replacing an older one) so that the next save cannot
        overwrite it, and the result is void, as for a missing file.
        withComments strips "//" and block comments before parsing. */
    juce::var readJsonFile (const juce::File& file, JsonTop top, bool withComments = false);

    /** Logs why file is damaged and renames it to "<name>.damaged". */
    void keepDamagedFile (const juce::File& file, const juce::String& reason);

    /** A JSON object bound to a file: loaded on construction, read and changed
        by JSON pointers, written back as a whole by save(). */
    class JsonFile
    {
    public:
        explicit JsonFile (const juce::String& absolutePath);
        explicit JsonFile (const juce::File& fileToUse);
        virtual ~JsonFile();

        /** Binds the object to another file and loads it. */
        virtual void setFile (const juce::File& newFile);

        /** Replaces data with the file's object; a missing or unreadable file
            gives an empty object, and so does a damaged one (broken text,
            nested too deep, top level not an object), which is logged and
            kept beside as "<name>.damaged" (see readJsonFile). */
        virtual void load();

        /** Writes data to the file (multi-line JSON, UTF-8), replacing the old
            file atomically. False when no file is bound, data is not an object
            or the write failed. */
        virtual bool save();

        /** Replaces data with an empty object; the file is untouched until save(). */
        virtual void clear();

        /** Typed getters: get<juce::String>, get<bool>, get<juce::int64>,
            get<int> and get<std::string>. A missing value yields the default. */
        template <typename T, typename Default>
        T get (const juce::String& pointer, const Default& defaultValue) const
        {
            if constexpr (std::is_same_v<T, juce::String>)
                return getJsonPointer (data, pointer, juce::var (juce::String (defaultValue))).toString();
            else if constexpr (std::is_same_v<T, std::string>)
                return getJsonPointer (data, pointer, juce::var (toJuceString (defaultValue))).toString().toStdString();
            else if constexpr (std::is_same_v<T, bool>)
                return (bool) getJsonPointer (data, pointer, juce::var ((bool) defaultValue));
            else if constexpr (std::is_same_v<T, juce::int64>)
                return (juce::int64) getJsonPointer (data, pointer, juce::var ((juce::int64) defaultValue));
            else if constexpr (std::is_same_v<T, int>)
                return (int) getJsonPointer (data, pointer, juce::var ((int) defaultValue));
            else if constexpr (std::is_same_v<T, double>)
                return (double) getJsonPointer (data, pointer, juce::var ((double) defaultValue));
            else
                static_assert (std::is_same_v<T, void>, "unsupported JsonFile::get type");
        }

        // The same without naming the type; the default's type selects it.
        juce::String get (const juce::String& pointer, const juce::String& defaultValue) const { return get<juce::String> (pointer, defaultValue); }
        juce::String get (const juce::String& pointer, const char* defaultValue) const        { return get<juce::String> (pointer, defaultValue); }
        bool get (const juce::String& pointer, bool defaultValue) const                        { return get<bool> (pointer, defaultValue); }
        int get (const juce::String& pointer, int defaultValue) const                          { return get<int> (pointer, defaultValue); }
        juce::int64 get (const juce::String& pointer, juce::int64 defaultValue) const          { return get<juce::int64> (pointer, defaultValue); }

        /** Stores a value at pointer (std::string as UTF-8 text); a pointer that
            cannot be set changes nothing. */
        template <typename T>
        void set (const juce::String& pointer, const T& value)
        {
            if constexpr (std::is_same_v<T, std::string>)
                setJsonPointer (data, pointer, juce::var (juce::String::fromUTF8 (value.c_str())));
            else
                setJsonPointer (data, pointer, juce::var (value));
        }

        juce::File file;
        juce::var data;

        /** True: save() does not wait for the disk; the file is synced soon
            after by a background thread (for files saved on the message thread). */
        bool syncInBackground = false;

    private:
        static juce::String toJuceString (const char* s)        { return juce::String::fromUTF8 (s != nullptr ? s : ""); }
        static juce::String toJuceString (const std::string& s) { return juce::String::fromUTF8 (s.c_str()); }
        static juce::String toJuceString (const juce::String& s) { return s; }
    };
}

/** Removes line comments ("//" to the end of the line) and block comments
    outside string literals. Returns the text itself when it holds no comment
    opener at all. */
juce::String stripJsonComments (const juce::String& text);

/** Walks the members of an object or the elements of an array, in order.
    Dereferencing gives (index, element) for an array, (name, value) for an
    object, and two void values for anything else. */
class VarIterator
{
public:
    static VarIterator begin (const juce::var& v);
    static VarIterator end (const juce::var& v);

    VarIterator& operator++();
    bool operator!= (const VarIterator& other) const;
    bool operator== (const VarIterator& other) const { return ! (*this != other); }
    std::pair<juce::var, juce::var> operator*() const;

private:
    VarIterator (const juce::var& v, int index, const juce::NamedValueSet::NamedValue* member);

    const juce::var& walked;
    int index = 0;
    const juce::NamedValueSet::NamedValue* member = nullptr;
};

/** Replaces a file's content with text (UTF-8 without byte-order mark and
    without line-ending conversion when asUnicode is false, writeHeaderBytes
    false and lineEndings null). The replacement is atomic: on any failure the
    old content stays whole. The parent folder must exist. */
bool overwriteFileWithText (const juce::File& file, const juce::String& text, bool asUnicode = false,
                            bool writeHeaderBytes = false, const char* lineEndings = nullptr);

/** The same for a file only its owner may read (mode 0600, also when the
    file was there before with another mode). */
bool overwritePrivateFileWithText (const juce::File& file, const juce::String& text, const char* lineEndings = nullptr);

/** Replaces a file's content with the bytes, atomically. */
bool overwriteFileWithData (const juce::File& file, const void* data, size_t size);
bool overwriteFileWithData (const juce::File& file, const juce::MemoryBlock& block);
