#include "ProductManager.h"
#include "ContentMigration.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"
#include "modules/platform/Platform.h"

using Tamsor::LogLevel;

namespace
{
    /** The product's VERSION is at least the given one. */
    bool atLeast (const std::string& version, const char* minimum)
    {
        return compareVersions (minimum, version) >= 0;
    }

    /** The flagship's (or companion's) folder in the shared documents folder. */
    juce::File oldSharedFolder (const juce::String& family)
    {
        return platform::publicDocumentsFolder().getChildFile ("Tamsor").getChildFile (family.toLowerCase());
    }

    /** A folder read from a settings file, as a usable absolute folder (else invalid). */
    juce::File absoluteFolder (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }

    /** Migrations read the product table and write the application settings
        file, both of which belong to the message thread. A call from another
        thread (the installer job) is handed over there and runs in turn with
        the catalogue's own calls. True when the call was handed over. */
    bool handedToMessageThread (ProductManager& manager, void (ProductManager::*operation) (int), int productId)
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || mm->isThisTheMessageThread())
            return false;

        juce::WeakReference<ProductManager> weak (&manager);
        juce::MessageManager::callAsync ([weak, operation, productId]
        {
            if (auto* m = weak.get())
                (m->*operation) (productId);
        });
        return true;
    }
}

//==============================================================================
void ProductManager::moveUserContent (int productId)
{
    if (handedToMessageThread (*this, &ProductManager::moveUserContent, productId) || ! hasProduct (productId))
        return;

    const auto& p = getProduct (productId);
    if (p.family != "VARNEL" || ! atLeast (p.version, "4.5.0"))
        return;

    Tamsor::Logging::logMessage ("Installing Varnel 4.5.0 or later, moving user content to new folder", LogLevel::info);

    const auto root = absoluteFolder (userRoot);
    if (root == juce::File())
    {
        Tamsor::Logging::logMessage ("No user folder set, user content not moved", LogLevel::err);
        return;
    }

    migration::moveLegacyUserFiles (oldSharedFolder ("VARNEL"), root.getChildFile ("varnel"));
}

void ProductManager::mergeContent (int productId)
{
    if (handedToMessageThread (*this, &ProductManager::mergeContent, productId) || ! hasProduct (productId))
        return;

    const auto& p = getProduct (productId);
    const auto family = juce::String::fromUTF8 (p.family.c_str());
    const auto key = "/merge/" + family.toLowerCase();

    const bool due = (p.family == "VARNEL" && atLeast (p.version, "4.5.5"))
                  || (p.family == "MESKAR" && atLeast (p.version, "2.0.5"));
    if (! due || appSettings.get<bool> (key, false))
        return;

    copyFolderContents (oldSharedFolder (family));
    if (const auto userFolder = getUserFolder (family); userFolder != juce::File())
        copyFolderContents (userFolder);

    appSettings.set (key, true);
    appSettings.save();
}

void ProductManager::copyFolderContents (const juce::File& folder)
{
    for (const auto& sub : migration::foldersIn (folder, false))
    {
        if (sub.getFileName().length() != 32)
            continue;

        for (const auto& file : migration::filesIn (sub, true))
        {
            const auto target = folder.getChildFile (file.getRelativePathFrom (sub));
            target.getParentDirectory().createDirectory();

            if (target.existsAsFile() && file.getLastModificationTime() <= target.getLastModificationTime())
            {
                Tamsor::Logging::logMessage ("No need to copy " + file.getFullPathName() + " to " + target.getFullPathName(), LogLevel::info);
                continue;
            }

            if (migration::copyOver (file, target))
                Tamsor::Logging::logMessage ("Copy " + file.getFullPathName() + " to " + target.getFullPathName(), LogLevel::info);
            else
                Tamsor::Logging::logMessage ("Copy failed " + file.getFullPathName() + " to " + target.getFullPathName(), LogLevel::err);
        }
    }
}

//==============================================================================
namespace
{
    using MayTouch = std::function<bool (const juce::File&)>;

    /** Asks a check once per place, so that a link is logged once however
        many presets would go through it. No check allows everything. */
    class AskOnce
    {
    public:
        explicit AskOnce (const MayTouch& c) : check (c) {}

        bool allows (const juce::File& place)
        {
            if (! check)
                return true;

            auto [it, added] = answers.try_emplace (place.getFullPathName());
            if (added)
                it->second = check (place);
            return it->second;
        }

    private:
        const MayTouch check;
        std::map<juce::String, bool> answers;
    };

    /** Runs a conversion with the check that a place really lies inside
        folder once links are resolved; a refusal is logged with the place
        written after token. */
    void confinedTo (const juce::String& token, const juce::File& folder, const std::function<void (const MayTouch&)>& convert)
    {
        FolderMap map;
        map.placeholders[token] = folder.getFullPathName();
        FolderMap::PlaceCheck onDisk (map);
        convert ([&onDisk] (const juce::File& place) { return onDisk.staysInside (place); });
    }

    /** Moves a legacy preset into its module folder under its new name, never
        over a preset of other content, and only where every place on the way
        (the preset itself when it is a link, the module folder, a link of the
        new name) stays inside the folder the conversion works on. */
    void convertPreset (const juce::File& file, const juce::File& moduleFolder, const juce::String& newName,
                        AskOnce& inside)
    {
        const auto target = moduleFolder.getChildFile (newName);
        if ((file.isSymbolicLink() && ! inside.allows (file)) || ! inside.allows (moduleFolder)
            || (target.isSymbolicLink() && ! inside.allows (target)))
            return;

        const auto place = migration::placeFor (file, target);

        Tamsor::Logging::logMessage (file.getFullPathName() + " >> " + (place == juce::File() ? target : place).getFullPathName(),
                                     LogLevel::info);
        moduleFolder.createDirectory();
        migration::moveWithoutReplacing (file, target);
    }

    juce::String withoutDefaultName (const juce::String& stem)
    {
        return stem == "Default" ? juce::String ("0Default") : stem;
    }

    /** The family user folder's name in the log lines of a link that leads out of it. */
    juce::String userFolderToken (const juce::String& family)
    {
        return "$" + family.toLowerCase() + " user folder$";
    }
}

void ProductManager::convertFxPresets (int productId)
{
    if (handedToMessageThread (*this, &ProductManager::convertFxPresets, productId) || ! hasProduct (productId))
        return;

    const auto& p = getProduct (productId);
    const auto family = juce::String::fromUTF8 (p.family.c_str());
    const auto key = "/rename/" + family.toLowerCase();

    if (p.family != "VARNEL" || ! atLeast (p.version, "5.3.0") || appSettings.get<bool> (key, false))
        return;

    // Nothing is read, moved or deleted through a link that leads out of the
    // library folder (or the user folder): such a link stays as it is.
    const auto& prefixes = migration::modulePrefixTable();
    const auto& extensions = migration::moduleExtensionList();
    if (const auto library = absoluteFolder (getLibraryFolder (family)); library != juce::File())
        confinedTo (FolderMap::tokenFor (family), library, [&] (const MayTouch& inside)
        {
            convertFxPresetFolder (prefixes, extensions, library.getChildFile ("FX Presets"), {}, inside);
        });
    if (const auto user = getUserFolder (family); user != juce::File())
        confinedTo (userFolderToken (family), user, [&] (const MayTouch& inside)
        {
            convertFxPresetFolder (prefixes, extensions, user.getChildFile ("User presets"), "FX Presets/", inside);
        });

    appSettings.set (key, true);
    appSettings.save();
}

void ProductManager::convertFxPresetFolder (const std::map<juce::String, juce::String>& prefixes,
                                            const juce::StringArray& extensions,
                                            const juce::File& folder, const juce::String& subPath,
                                            const std::function<bool (const juce::File&)>& mayTouch)
{
    AskOnce inside (mayTouch);
    if (! inside.allows (folder))
        return;

    for (const auto& file : migration::filesIn (folder, false))
    {
        const auto name = file.getFileName();
        const auto extension = file.getFileExtension();

        if (extension.equalsIgnoreCase (".vrf") || extension.equalsIgnoreCase (".insert"))
        {
            const auto prefix = name.containsChar (' ') ? name.upToFirstOccurrenceOf (" ", true, false) : name;
            const auto it = prefixes.find (prefix);
            if (it == prefixes.end())
                continue;

            auto newName = file.getFileNameWithoutExtension().substring (prefix.length());
            if (newName.containsChar ('.'))
                newName = newName.upToFirstOccurrenceOf (".", false, false);

            convertPreset (file, folder.getChildFile (subPath + it->second), newName + ".vrfxp", inside);
            continue;
        }

        for (const auto& known : extensions)
        {
            if (extension.equalsIgnoreCase (known))
            {
                convertPreset (file, folder.getChildFile (subPath + extension.substring (1)),
                               withoutDefaultName (file.getFileNameWithoutExtension()) + ".vrfxp", inside);
                break;
            }
        }
    }
}

void ProductManager::convertTranceGatePresets (int productId)
{
    if (handedToMessageThread (*this, &ProductManager::convertTranceGatePresets, productId) || ! hasProduct (productId))
        return;

    const auto& p = getProduct (productId);
    const auto family = juce::String::fromUTF8 (p.family.c_str());
    const auto key = "/rename_tg/" + family.toLowerCase();

    if (p.family != "VARNEL" || ! atLeast (p.version, "5.3.7") || appSettings.get<bool> (key, false))
        return;

    // As for the FX presets: nothing through a link that leads out.
    if (const auto library = absoluteFolder (getLibraryFolder (family)); library != juce::File())
        confinedTo (FolderMap::tokenFor (family), library, [&] (const MayTouch& inside)
        {
            convertTranceGatePresetFolder (library.getChildFile ("FX Presets"), {}, inside);
        });
    if (const auto user = getUserFolder (family); user != juce::File())
        confinedTo (userFolderToken (family), user, [&] (const MayTouch& inside)
        {
            convertTranceGatePresetFolder (user.getChildFile ("User presets"), "FX Presets/", inside);
        });

    appSettings.set (key, true);
    appSettings.save();
}

void ProductManager::convertTranceGatePresetFolder (const juce::File& folder, const juce::String& subPath,
                                                    const std::function<bool (const juce::File&)>& mayTouch)
{
    AskOnce inside (mayTouch);
    if (! inside.allows (folder))
        return;

    for (const auto& file : migration::filesIn (folder, false))
        if (file.getFileExtension().equalsIgnoreCase (".vrt"))
            convertPreset (file, folder.getChildFile (subPath + "trancegate"),
                           withoutDefaultName (file.getFileNameWithoutExtension()) + ".vrfxp", inside);
}
