// A product file list, from the server or the cache, read as the product
// manager reads it. Besides crashes it checks the reader's promises: no NAME
// twice, a backslash read as "/" (empty ones aside: they cannot be placed), none that
// can be no file, no dropped kind of entry, CRC-32C values of 32 bits,
// and the same list whether its addresses are read directly or by the parser.
#include "FuzzSupport.h"

#include "modules/core/JsonReader.h"
#include "products/FileCheck.h"

#include <algorithm>
#include <set>

using namespace halvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = textOf (data, size);
    product::urlKeyFromName (text);

    // The direct reading of the addresses must agree with the general parser.
    auto direct = juce::Result::ok();
    const auto read = product::readFileList (text, direct);

    juce::var root;
    if (Tamsor::parseJson (text, root).failed())
    {
        if (direct.wasOk())
            fail ("a text the parser refuses was read");
        return 0;
    }

    const auto list = product::parseFileList (root);

    if (direct.wasOk() != (root.getDynamicObject() != nullptr && ! root.isArray()))
        fail ("read and parsed disagree on whether this is a list");
    if (direct.wasOk() && (read.urls != list.urls || read.files.size() != list.files.size()
                           || read.repeatedNames != list.repeatedNames || read.refusedNames != list.refusedNames
                           || read.totalLength != list.totalLength))
        fail ("read and parsed lists differ");

    std::set<std::string> names;
    for (const auto& f : list.files)
    {
        auto key = f.name;
        std::replace (key.begin(), key.end(), '\\', '/');
        if (! f.name.empty() && ! names.insert (key).second)
            fail ("a NAME listed twice");
        if (product::isUnfitListedName (f.name))
            fail ("a NAME that can be no file");
        if (juce::String::fromUTF8 (f.name.c_str()).endsWithIgnoreCase (".nksf") || f.name.find ("$nks_system$") != std::string::npos)
            fail ("an entry that is always dropped");
        if (f.crc32c < 0 || f.crc32c > 0xffffffffLL)
            fail ("a CRC-32C beyond 32 bits");
        product::isInstallerFile (f.name);
    }
    return 0;
}
