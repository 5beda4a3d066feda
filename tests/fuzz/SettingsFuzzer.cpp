// The settings file's reading road: comment stripping, the nesting check and
// the parse, then JSON pointers read and written on what was parsed. The
// first line of the input is the pointer, the rest the file.
//
// Besides crashes it checks that the nesting check never lets a text through
// that parses deeper than the limit (with a small limit, so that short inputs
// can show it), and that a pointer written can be read back.
#include "FuzzSupport.h"

#include "modules/core/JsonFile.h"
#include "modules/core/JsonReader.h"

using namespace halvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto input = textOf (data, size);
    if (! juce::CharPointer_UTF8::isValidString (input.toRawUTF8(), (int) input.getNumBytesAsUTF8()))
        fail ("text from bytes is not valid UTF-8");
    const auto pointer = input.upToFirstOccurrenceOf ("\n", false, false);
    const auto text = input.fromFirstOccurrenceOf ("\n", false, false);

    const auto stripped = stripJsonComments (text);
    if (! text.contains ("//") && ! text.contains ("/*") && stripped != text)
        fail ("a text without comments was changed");

    for (int limit : { 3, Tamsor::maxJsonNesting })
    {
        juce::var root;
        if (Tamsor::parseJson (stripped, root, limit).wasOk() && depthOf (root) > limit)
            fail ("parsed deeper than the limit of " + juce::String (limit));
    }

    juce::var root;
    if (Tamsor::parseJson (stripped, root).failed() || ! root.isObject())
        root = juce::var (new juce::DynamicObject());

    const juce::var fallback ("default");
    Tamsor::getJsonPointer (root, pointer, fallback);

    const juce::var value ("written");
    const bool appends = pointer.endsWith ("/-");
    if (Tamsor::setJsonPointer (root, pointer, value) && ! appends
        && Tamsor::getJsonPointer (root, pointer, fallback).toString() != "written")
        fail ("a pointer that was written does not read back: " + pointer);

    for (auto it = VarIterator::begin (root); it != VarIterator::end (root); ++it)
        (void) *it;
    return 0;
}
