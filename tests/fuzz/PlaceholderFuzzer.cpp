// Placeholder expansion of the names in file lists, delete lists, rename
// lists and auto-downloads. A name that expands to a path outside its
// placeholder's folder is a finding, just as a crash is: expand may give
// empty (refused or unresolved), a plain relative path without "..", or a
// path inside one of the folders; expandConfined only the last.
#include "FuzzSupport.h"

#include "modules/core/Logging.h"
#include "products/FolderMap.h"

using namespace halvane::fuzz;

namespace
{
    FolderMap makeFolders()
    {
        FolderMap map;
        map.placeholders["$tmp$"] = "/tmp/halvane-fuzz/tmp";
        map.placeholders["$app$"] = "/tmp/halvane-fuzz/common/Tamsor";
        map.placeholders["$varnel$"] = "/tmp/halvane-fuzz/drive/Varnel library";
        map.placeholders["$meskar$"] = "/tmp/halvane-fuzz/drive/Varnel";      // a prefix of another folder
        map.placeholders["$orbis$"] = "/tmp/halvane-fuzz/drive/orbis/";       // with a trailing slash
        return map;
    }

    bool hasParentSegment (const juce::String& path)
    {
        return juce::StringArray::fromTokens (path.replaceCharacter ('\\', '/'), "/", "").contains ("..");
    }

    /** Compared as texts after JUCE's own normalisation (its isAChildOf
        recurses once per segment). */
    bool insideAFolder (const FolderMap& map, const juce::String& expanded)
    {
        const auto target = juce::File (expanded).getFullPathName();
        for (const auto& [token, folder] : map.placeholders)
        {
            const auto f = juce::File (folder).getFullPathName();
            if (target == f || target.startsWith (f.endsWithChar ('/') ? f : f + "/"))
                return true;
        }
        return false;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const FolderMap map = makeFolders();
    const auto path = textOf (data, size);

    const auto expanded = map.expand (path);
    const auto confined = map.expandConfined (path);

    // Refusals are logged, and the logger keeps every line of the run: a
    // fresh logger per input keeps the leak check quiet.
    Tamsor::Logging::deleteInstance();

    if (confined.isNotEmpty() && (! juce::File::isAbsolutePath (confined) || ! insideAFolder (map, confined)))
        fail ("confined expansion outside every folder: " + path + " -> " + confined);

    if (expanded.isEmpty())
        return 0;
    if (! juce::File::isAbsolutePath (expanded))
    {
        if (hasParentSegment (expanded) || expanded.startsWithChar ('/') || expanded.startsWithChar ('\\'))
            fail ("a relative result that leaves its folder: " + path + " -> " + expanded);
        return 0;
    }
    if (! insideAFolder (map, expanded))
        fail ("expanded outside every folder: " + path + " -> " + expanded);
    return 0;
}
