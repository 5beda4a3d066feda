// Registry values kept in JSON files, per scope.
#include "TestSupport.h"
#include "modules/core/Registry.h"

#include <thread>
#include <vector>

using namespace halvane::test;
using Tamsor::RegistryScope;

// The fixture only adds the sandbox, under whose appdata and programdata folders the registry
// files live.
class Registry : public SandboxTest {};

TEST_F (Registry, ValuesRoundTripPerScopeIgnoringCase)
{
    const juce::String key = "Software\\Tamsor\\Halvane\\";
    // Nothing is stored yet, so the lookup comes back empty.
    EXPECT_FALSE (Tamsor::getRegistryValue (RegistryScope::user, key, "ContentPath").has_value());

    ASSERT_TRUE (Tamsor::setRegistryValue (RegistryScope::user, key, "ContentPath", "/data/Tamsor"));
    ASSERT_TRUE (Tamsor::setRegistryValue (RegistryScope::machine, key, "ContentPath", "/machine"));
    EXPECT_EQ (Tamsor::getRegistryValue (RegistryScope::user, key, "ContentPath").value_or ("-"), "/data/Tamsor");
    // Key and value name match regardless of case.
    EXPECT_EQ (Tamsor::getRegistryValue (RegistryScope::user, key.toLowerCase(), "contentpath").value_or ("-"), "/data/Tamsor");
    // Machine scope keeps its own value, apart from user scope.
    EXPECT_EQ (Tamsor::getRegistryValue (RegistryScope::machine, key, "ContentPath").value_or ("-"), "/machine");

    // Overwriting through another spelling replaces the one value.
    ASSERT_TRUE (Tamsor::setRegistryValue (RegistryScope::user, key.toUpperCase(), "CONTENTPATH", "/other"));
    EXPECT_EQ (Tamsor::getRegistryValue (RegistryScope::user, key, "ContentPath").value_or ("-"), "/other");
    auto parsed = juce::JSON::parse (Tamsor::registryFile (RegistryScope::user));
    ASSERT_TRUE (parsed.isObject());
    // One top-level key holding one value: the upper-case write replaced the entry instead of
    // adding one beside it.
    EXPECT_EQ (parsed.getDynamicObject()->getProperties().size(), 1);
    // The key is still found under its first spelling after the upper-case overwrite.
    EXPECT_EQ (parsed[juce::Identifier (key)].getDynamicObject()->getProperties().size(), 1);

    // User values live under appdata and machine values under programdata, both in
    // Tamsor/registry.json inside the sandbox.
    EXPECT_EQ (Tamsor::registryFile (RegistryScope::user).getFullPathName(),
               juce::String (sandbox() + "/appdata/Tamsor/registry.json"));
    EXPECT_EQ (Tamsor::registryFile (RegistryScope::machine).getFullPathName(),
               juce::String (sandbox() + "/programdata/Tamsor/registry.json"));
}

TEST_F (Registry, NonStringAndBrokenFilesReadAsMissing)
{
    const auto file = sandbox() + "/appdata/Tamsor/registry.json";
    writeFile (file, R"({ "Software\\A\\B\\": { "Number": 5, "Text": "t" } })");
    // A number is not a string value, so it reads as missing while its string neighbour is found.
    EXPECT_FALSE (Tamsor::getRegistryValue (RegistryScope::user, "Software\\A\\B\\", "Number").has_value());
    EXPECT_EQ (Tamsor::getRegistryValue (RegistryScope::user, "Software\\A\\B\\", "Text").value_or ("-"), "t");

    writeFile (file, "not json");
    // A file that is not JSON reads as if no value were there.
    EXPECT_FALSE (Tamsor::getRegistryValue (RegistryScope::user, "Software\\A\\B\\", "Text").has_value());
    // A broken file is replaced by a good one on the next write.
    ASSERT_TRUE (Tamsor::setRegistryValue (RegistryScope::user, "Software\\A\\B\\", "Text", "u"));
    EXPECT_EQ (Tamsor::getRegistryValue (RegistryScope::user, "Software\\A\\B\\", "Text").value_or ("-"), "u");
}

TEST_F (Registry, WritersAtTheSameTimeLoseNoValue)
{
    // Each write reads the whole file and puts a new one in place, so writers
    // that did not take turns would drop each other's values; the first ones
    // also make the folder at the same moment.
    constexpr int writers = 4, valuesEach = 25;
    // Four threads each write 25 distinct names into the same key, 100 values in all.
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([w]
        {
            for (int v = 0; v < valuesEach; ++v)
                EXPECT_TRUE (Tamsor::setRegistryValue (RegistryScope::user, "Software\\Tamsor\\Load\\",
                                                       "W" + juce::String (w) + "V" + juce::String (v), juce::String (v)));
        });
    for (auto& t : threads)
        t.join();

    // All 100 values must be present once every writer has finished.
    for (int w = 0; w < writers; ++w)
        for (int v = 0; v < valuesEach; ++v)
            EXPECT_EQ (Tamsor::getRegistryValue (RegistryScope::user, "Software\\Tamsor\\Load\\",
                                                 "W" + juce::String (w) + "V" + juce::String (v)).value_or ("-"),
                       juce::String (v)) << w << " " << v;
}
