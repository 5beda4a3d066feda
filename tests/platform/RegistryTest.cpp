// Registry values kept in JSON files, per scope.
#include "TestSupport.h"
#include "modules/platform/Platform.h"

using namespace halvane::test;
using platform::RegistryScope;

class Registry : public SandboxTest {};

TEST_F (Registry, ValuesRoundTripPerScopeIgnoringCase)
{
    const juce::String key = "Software\\Tamsor\\Halvane\\";
    // A fresh sandbox has no registry file, so the value is absent.
    EXPECT_FALSE (platform::getRegistryValue (RegistryScope::user, key, "ContentPath").has_value());

    ASSERT_TRUE (platform::setRegistryValue (RegistryScope::user, key, "ContentPath", "/data/Tamsor"));
    // The machine scope is a separate store, so this write leaves the user value alone.
    ASSERT_TRUE (platform::setRegistryValue (RegistryScope::machine, key, "ContentPath", "/machine"));
    EXPECT_EQ (platform::getRegistryValue (RegistryScope::user, key, "ContentPath").value_or ("-"), "/data/Tamsor");
    // Lookups ignore case in both the key path and the value name.
    EXPECT_EQ (platform::getRegistryValue (RegistryScope::user, key.toLowerCase(), "contentpath").value_or ("-"), "/data/Tamsor");
    EXPECT_EQ (platform::getRegistryValue (RegistryScope::machine, key, "ContentPath").value_or ("-"), "/machine");

    // Overwriting through another spelling replaces the one value.
    ASSERT_TRUE (platform::setRegistryValue (RegistryScope::user, key.toUpperCase(), "CONTENTPATH", "/other"));
    EXPECT_EQ (platform::getRegistryValue (RegistryScope::user, key, "ContentPath").value_or ("-"), "/other");
    auto parsed = juce::JSON::parse (platform::registryFile (RegistryScope::user));
    ASSERT_TRUE (parsed.isObject());
    // The file holds one key object with one value, so the upper-case write replaced the entry and
    // added no second one.
    EXPECT_EQ (parsed.getDynamicObject()->getProperties().size(), 1);
    // The key is still found under its first spelling, so an overwrite keeps the stored spelling
    // and changes only the value.
    EXPECT_EQ (parsed[juce::Identifier (key)].getDynamicObject()->getProperties().size(), 1);

    EXPECT_EQ (platform::registryFile (RegistryScope::user).getFullPathName(),
               juce::String (sandbox() + "/appdata/Tamsor/registry.json"));
    EXPECT_EQ (platform::registryFile (RegistryScope::machine).getFullPathName(),
               juce::String (sandbox() + "/programdata/Tamsor/registry.json"));
}

TEST_F (Registry, NonStringAndBrokenFilesReadAsMissing)
{
    const auto file = sandbox() + "/appdata/Tamsor/registry.json";
    writeFile (file, R"({ "Software\\A\\B\\": { "Number": 5, "Text": "t" } })");
    // A non-string value reads as missing, while its string neighbour beside it still reads.
    EXPECT_FALSE (platform::getRegistryValue (RegistryScope::user, "Software\\A\\B\\", "Number").has_value());
    EXPECT_EQ (platform::getRegistryValue (RegistryScope::user, "Software\\A\\B\\", "Text").value_or ("-"), "t");

    writeFile (file, "not json");
    // Unparseable JSON makes every value read as missing rather than failing.
    EXPECT_FALSE (platform::getRegistryValue (RegistryScope::user, "Software\\A\\B\\", "Text").has_value());
    // A broken file is replaced by a good one on the next write.
    ASSERT_TRUE (platform::setRegistryValue (RegistryScope::user, "Software\\A\\B\\", "Text", "u"));
    EXPECT_EQ (platform::getRegistryValue (RegistryScope::user, "Software\\A\\B\\", "Text").value_or ("-"), "u");
}
