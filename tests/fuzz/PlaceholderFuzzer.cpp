// Placeholder expansion of the names in file lists, delete lists, rename
// lists and auto-downloads. A name that expands to a path outside its
// placeholder's folder is a finding, just as a crash is: the result must be
// empty (refused or unresolved), a plain relative path without "..", or a
// path inside one of the placeholder folders.
#include "FuzzSupport.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/Network/ServerLogin.h"
#include "modules/platform/Platform.h"
#include "products/ProductManager.h"

#include <juce_events/juce_events.h>

using namespace halvane::fuzz;

// The manager's placeholder map, reached the way the tests reach it.
struct ProductManagerTestAccess
{
    static void setPlaceholder (ProductManager& pm, const juce::String& token, const juce::String& folder) { pm.placeholders[token] = folder; }
    static const std::unordered_map<juce::String, juce::String>& placeholders (ProductManager& pm) { return pm.placeholders; }
};

namespace
{
    struct Setup
    {
        Setup()
        {
            root = makeSandbox();
            juce::MessageManager::getInstance();
            login = std::make_unique<Tamsor::ServerLogin> (platform::dataFolder(), "halvane", "https://127.0.0.1:9");
            settings = std::make_unique<Tamsor::JsonFile> (platform::dataFolder().getChildFile ("settings.json"));
            manager = std::make_unique<ProductManager> (*login, *settings);
            ProductManagerTestAccess::setPlaceholder (*manager, "$varnel$", root.getChildFile ("drive/Varnel library").getFullPathName());
            ProductManagerTestAccess::setPlaceholder (*manager, "$meskar$", root.getChildFile ("drive/Varnel").getFullPathName());
            ProductManagerTestAccess::setPlaceholder (*manager, "$orbis$", root.getChildFile ("drive/orbis/").getFullPathName() + "/");
            for (const auto& [token, folder] : ProductManagerTestAccess::placeholders (*manager))
                folders.add (folder);
        }

        juce::File root;
        std::unique_ptr<Tamsor::ServerLogin> login;
        std::unique_ptr<Tamsor::JsonFile> settings;
        std::unique_ptr<ProductManager> manager;
        juce::StringArray folders;
    };

    Setup& setup()
    {
        static Setup s;
        return s;
    }

    bool hasParentSegment (const juce::String& path)
    {
        return juce::StringArray::fromTokens (path.replaceCharacter ('\\', '/'), "/", "").contains ("..");
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& s = setup();
    const auto path = textOf (data, size);
    const auto expanded = s.manager->expandPlaceholders (path);

    // Refusals are logged and the log keeps every line of the run.
    static int calls = 0;
    if (++calls % 10000 == 0)
        Tamsor::Logging::deleteInstance();

    if (expanded.isEmpty())
        return 0;

    if (! juce::File::isAbsolutePath (expanded))
    {
        if (hasParentSegment (expanded) || expanded.startsWithChar ('/') || expanded.startsWithChar ('\\'))
            fail ("a relative result that leaves its folder: " + path + " -> " + expanded);
        return 0;
    }

    // Compared as texts after JUCE's own normalisation (its isAChildOf
    // recurses once per segment).
    const auto target = juce::File (expanded).getFullPathName();
    for (const auto& folder : s.folders)
    {
        const auto f = juce::File (folder).getFullPathName();
        if (target == f || target.startsWith (f.endsWithChar ('/') ? f : f + "/"))
            return 0;
    }
    fail ("expanded outside every placeholder folder: " + path + " -> " + expanded);
}
