#include "Registry.h"

#include "JsonReader.h"
#include "modules/platform/FileLock.h"
#include "modules/platform/Platform.h"

namespace Tamsor
{
    namespace
    {
        juce::var readRegistry (const juce::File& file)
        {
            if (! file.existsAsFile())
                return {};
            // A damaged file reads as an empty registry, like a missing one.
            auto parsed = parseJson (file.loadFileAsString());
            return parsed.isObject() ? parsed : juce::var();
        }

        /** Makes the folder and its parents. Another writer may make one of
            them at the same moment, which fails that attempt at that level
            only, so each attempt gets further. */
        bool makeFolder (const juce::File& folder)
        {
            for (int attempt = 0; attempt < 32 && ! folder.isDirectory(); ++attempt)
                folder.createDirectory();
            return folder.isDirectory();
        }

        /** The member whose name matches ignoring case, or nullptr. */
        const juce::var* findIgnoringCase (const juce::var& object, const juce::String& name, juce::Identifier* actualName = nullptr)
        {
            auto* o = object.getDynamicObject();
            if (o == nullptr)
                return nullptr;
            for (auto& nv : o->getProperties())
            {
                if (nv.name.toString().equalsIgnoreCase (name))
                {
                    if (actualName != nullptr)
                        *actualName = nv.name;
                    return &nv.value;
                }
            }
            return nullptr;
        }
    }

    juce::File registryFile (RegistryScope scope)
    {
        auto base = scope == RegistryScope::user ? platform::roamingAppDataFolder() : platform::commonAppDataFolder();
        return base.getChildFile ("Tamsor").getChildFile ("registry.json");
    }

    std::optional<juce::String> getRegistryValue (RegistryScope scope, const juce::String& keyPath,
                                                  const juce::String& valueName)
    {
        const auto root = readRegistry (registryFile (scope));
        const auto* key = findIgnoringCase (root, keyPath);
        if (key == nullptr)
            return std::nullopt;
        const auto* value = findIgnoringCase (*key, valueName);
        if (value == nullptr || ! value->isString())
            return std::nullopt;
        return value->toString();
    }

    bool setRegistryValue (RegistryScope scope, const juce::String& keyPath,
                           const juce::String& valueName, const juce::String& value, bool waitForDisk)
    {
        if (keyPath.isEmpty() || valueName.isEmpty())
            return false;
        const auto file = registryFile (scope);
        if (! makeFolder (file.getParentDirectory()))
            return false;

        // Writers of the same file (other instances of the program) take turns.
        const auto lock = platform::ExclusiveFileLock::waitFor (file.getSiblingFile (file.getFileName() + ".lock"));
        if (! lock.isHeld())
            return false;

        auto root = readRegistry (file);
        if (! root.isObject())
        {
            // A damaged file is kept beside the new one rather than lost.
            if (file.getSize() > 0)
                file.copyFileTo (file.getSiblingFile (file.getFileName() + ".damaged"));
            root = juce::var (new juce::DynamicObject());
        }

        juce::Identifier keyName (keyPath);
        const auto* existingKey = findIgnoringCase (root, keyPath, &keyName);
        juce::var key = existingKey != nullptr && existingKey->isObject() ? *existingKey : juce::var (new juce::DynamicObject());
        root.getDynamicObject()->setProperty (keyName, key);

        juce::Identifier name (valueName);
        findIgnoringCase (key, valueName, &name);
        key.getDynamicObject()->setProperty (name, value);

        const auto text = juce::JSON::toString (root, false, 15);
        return platform::replaceFileAtomically (file, text.toRawUTF8(), text.getNumBytesAsUTF8(),
                                                waitForDisk ? platform::Durability::now : platform::Durability::soon);
    }
}
