#include "ProductManager.h"
#include "ProductManagerJobs.h"
#include "ProductText.h"

#include "modules/core/ElevatedFileOperations.h"
#include "modules/core/ElevatedSession.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"
#include "modules/platform/Platform.h"

#include <mutex>

using Tamsor::LogLevel;

namespace
{
    bool isFlagship (const juce::String& family)
    {
        return family.equalsIgnoreCase ("Varnel");
    }

    /** An absolute folder path from a settings value; empty for anything else. */
    juce::String normaliseFolder (const juce::String& path)
    {
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            return {};
        return juce::File (path).getFullPathName();
    }

    juce::String accessText (int rights)
    {
        static const char* const texts[] = { "no access at all",
                                             "list only (no read or write access)",
                                             "write only (no list or read)",
                                             "list / write (no read access)",
                                             "read only (no list or write)",
                                             "list / read (no write access)",
                                             "read / write (no list access)",
                                             "normal" };
        return texts[rights & 7];
    }

    /** The stem of a family's plug-in binaries: first letter upper-case, the rest lower-case. */
    juce::String pluginBaseName (const juce::String& family)
    {
        return family.substring (0, 1).toUpperCase() + family.substring (1).toLowerCase();
    }
}

//==============================================================================
bool ProductManager::isUsableFamilyName (const juce::String& family)
{
    return family.isNotEmpty() && family != "." && family != ".."
        && ! family.containsAnyOf ("/\\$") && ! product::holdsUnfitCharacter (family)
        && ! family.equalsIgnoreCase ("tmp") && ! family.equalsIgnoreCase ("app");   // "$tmp$" and "$app$" are taken
}

juce::File ProductManager::getFamilySettingsFile (const juce::String& family)
{
    if (! isUsableFamilyName (family))
        return {};

    return platform::publicDocumentsFolder().getChildFile ("Tamsor")
                                            .getChildFile (family.toLowerCase())
                                            .getChildFile ("settings.json");
}

juce::String ProductManager::expandPlaceholders (const juce::String& path) const
{
    return folders.expand (path);
}

FolderMap ProductManager::getFolderSnapshot() const
{
    const juce::ScopedLock sl (folderLock);
    return folders;
}

void ProductManager::setPlaceholder (const juce::String& token, const juce::String& folder)
{
    const juce::ScopedLock sl (folderLock);
    folders.placeholders[token] = folder;
    listedPaths.foldersChanged (folders);
}

juce::File ProductManager::getUserFolder (const juce::String& family)
{
    Tamsor::JsonFile settings (getFamilySettingsFile (family));
    const auto path = normaliseFolder (settings.get<juce::String> ("/user_folder", ""));
    return path.isEmpty() ? juce::File() : juce::File (path);
}

juce::String ProductManager::getFamilyFolder (const juce::String& family) const
{
    return folders.getFamilyFolder (family);
}

juce::String ProductManager::getLibraryFolder (const juce::String& family)
{
    Tamsor::JsonFile settings (getFamilySettingsFile (family));
    return normaliseFolder (settings.get<juce::String> ("/library_folder", ""));
}

juce::File ProductManager::getDefaultLibraryFolder (const juce::String& family, bool besideOthers) const
{
    if (besideOthers)
    {
        for (const auto& other : table.getFamilies())
        {
            if (other == family)
                continue;

            // The folder in force (set from the family's settings when it was
            // added), so that many families need not read each other's files.
            auto folder = getFamilyFolder (other);
            if (folder.isEmpty())
                folder = getLibraryFolder (other);
            if (folder.isNotEmpty() && juce::File (folder).isDirectory())
                return juce::File (folder).getParentDirectory().getChildFile (family + " library");
        }
    }

    const auto drives = getContentDrives();
    if (drives.empty())
        return {};

    return juce::File (drives.front().first).getChildFile (family + " library");
}

void ProductManager::setLibraryFolder (const juce::String& family, const juce::File& folder, bool createFolders)
{
    const auto path = folder.getFullPathName();

    if (auto file = getFamilySettingsFile (family); file != juce::File())
    {
        Tamsor::JsonFile settings (file);
        settings.syncInBackground = true;   // saved on the message thread
        settings.set ("/library_folder", path);
        settings.save();
    }

    if (isFlagship (family))
    {
        // Synced with the settings file (a move waits for both before the
        // old folder goes); a start puts a value that lags right again.
        const std::lock_guard lock (contentPathLock);
        setRegistryString ("Tamsor", "Varnel", "ContentPath", path.toStdString(), false);
    }

    setPlaceholder (FolderMap::tokenFor (family), path);

    if (createFolders)
        createContentFolders (false);

    for (const auto& [id, p] : table)
        if (juce::String::fromUTF8 (p.family.c_str()) == family)
            verify (id, true, true);

    maintenancePool.addJob (new FirstRunJob (*this, family), true);

    const auto downloads = autoDownloads;
    for (const auto& [destination, url] : downloads)
        runAutoDownload (destination, url);

    listeners.call ([] (Listener& l) { l.foldersChanged(); });
}

void ProductManager::keepContentPathWithSetting (const juce::String& family)
{
    if (! isFlagship (family))
        return;

    // The family's settings file is the truth; the flagship plug-in finds
    // its library through the registry value, which a kill or a power cut
    // between the two writes may have left behind.
    const std::lock_guard lock (contentPathLock);
    const auto folder = getLibraryFolder (family);
    if (folder.isEmpty())
        return;
    const auto named = normaliseFolder (juce::String::fromUTF8 (getRegistryString ("Tamsor", "Varnel", "ContentPath", "").c_str()));
    if (named.isNotEmpty() && juce::File (named) == juce::File (folder))
        return;

    const auto was = named.isEmpty() ? juce::String ("The registry had no ContentPath")
                                     : "The registry's ContentPath named \"" + named + "\"";
    if (setRegistryString ("Tamsor", "Varnel", "ContentPath", folder.toStdString(), false))
        Tamsor::Logging::logMessage (was + "; it now names the " + family + " library folder the settings name, " + folder,
                                     LogLevel::warn);
    else
        Tamsor::Logging::logMessage ("The registry's ContentPath names \"" + named + "\", not the " + family + " library folder "
                                         + folder + ", and could not be written", LogLevel::err);
}

void ProductManager::setVst2Folder (const juce::File& folder, bool movePlugins)
{
    if (movePlugins)
    {
        const juce::File oldFolder (normaliseFolder (folders.vst2Folder));
        ElevatedFileOperations operations;

        if (oldFolder != juce::File() && folder != juce::File())
        {
            for (const auto& family : table.getFamilies())
            {
                const auto name = pluginBaseName (family) + ".dll";
                const auto source = oldFolder.getChildFile (name);
                const auto target = folder.getChildFile (name);

                if (source.existsAsFile() && ! target.exists())
                    operations.moveFile (source, target);
            }
        }

        Tamsor::Logging::logMessage ("Requesting admin access to move vst2 plugin", LogLevel::warn);
        operations.execute (ElevatedSession::getInstance());
        listeners.call ([] (Listener& l) { l.foldersChanged(); });
    }

    {
        const juce::ScopedLock sl (folderLock);
        folders.vst2Folder = folder.getFullPathName();
        listedPaths.foldersChanged (folders);
    }
    Tamsor::Logging::logMessage ("VST2 path: " + folders.vst2Folder, LogLevel::info);
    listeners.call ([] (Listener& l) { l.foldersChanged(); });
}

juce::String ProductManager::familyFolderProblem (const juce::String& family)
{
    // The settings and user folders are named after the family, and so is
    // the default library folder ("<family> library").
    for (const auto& name : { family.toLowerCase(), family + " library" })
        if (name.getNumBytesAsUTF8() > (size_t) FolderMap::longestName)
            return FolderMap::nameTooLongText (name);

    const auto settingsFolder = getFamilySettingsFile (family).getParentDirectory();
    if (const auto made = settingsFolder.createDirectory(); made.failed())
        return made.getErrorMessage().isNotEmpty() ? made.getErrorMessage() : juce::String ("refused");
    if (! settingsFolder.isDirectory())
        return "refused";

    return {};
}

juce::String ProductManager::familyNameProblem (const juce::String& family)
{
    if (isUsableFamilyName (family))
        return {};

    if (family.isEmpty())
        return "it has no name";
    if (family == "." || family == "..")
        return "\"" + family + "\" cannot be the name of a folder";
    for (auto separator : { "/", "\\" })
        if (family.contains (separator))
            return juce::String ("its name holds \"") + separator + "\", which a folder name cannot hold";
    if (family.containsChar ('$'))
        return "its name holds \"$\", which marks the program's folder names";
    if (family.equalsIgnoreCase ("tmp") || family.equalsIgnoreCase ("app"))
        return "its name is taken by one of the program's own folders";
    return "its name cannot be the name of a folder";
}

bool ProductManager::addFamily (const juce::String& family)
{
    // A family that fails fails alone: no folder, no placeholder, none of its
    // products; the main window names every such family, with the reason,
    // once the catalogue is there.
    if (! isUsableFamilyName (family))
    {
        Tamsor::Logging::logMessage ("Family name cannot be used as a folder name: " + product::printableName (family), LogLevel::err);
        failedFamilies.emplace_back (product::printableName (family), familyNameProblem (family));
        return false;
    }

    if (const auto problem = familyFolderProblem (family); problem.isNotEmpty())
    {
        Tamsor::Logging::logMessage ("The folder for " + family + " cannot be created: " + problem, LogLevel::err);
        failedFamilies.emplace_back (family, "its folder cannot be created: " + problem);
        return false;
    }

    table.addFamily (family);

    // The drive of its user folder is looked at (and remembered while
    // there): a family whose files are on a drive that is not there keeps
    // naming their folder.
    const bool userFilesAway = userFolderDriveGone (family).isNotEmpty();

    Tamsor::JsonFile settings (getFamilySettingsFile (family));
    settings.syncInBackground = true;   // saved on the message thread

    // A family whose user files are still on their way to the root keeps
    // its old folder until they are there (the move's job stores the new one).
    if (juce::File::isAbsolutePath (userRoot) && ! userFilesAway && ! isUserFolderMovePending (family))
    {
        const auto expected = juce::File (userRoot).getChildFile (family.toLowerCase());
        if (! settings.get<juce::String> ("/user_folder", "").equalsIgnoreCase (expected.getFullPathName()))
        {
            // (Nor is it made on the drive a move waits for, in the empty
            // place that drive leaves.)
            juce::String away;
            {
                const juce::ScopedLock sl (userMoveLock);
                away = userMoveDriveAway (expected);
            }
            if (away.isNotEmpty())
            {
                Tamsor::Logging::logMessage ("The user folder of " + family + " is left as it is while the drive at " + away
                                                 + " is not there", LogLevel::warn);
            }
            else
            {
                expected.createDirectory();
                settings.set ("/user_folder", expected.getFullPathName());
                rememberUserFolderDrive (settings, expected);
                settings.save();
            }
        }
    }

    auto folder = normaliseFolder (settings.get<juce::String> ("/library_folder", ""));

    if (folder.isEmpty() && isFlagship (family))
    {
        folder = normaliseFolder (juce::String::fromUTF8 (getRegistryString ("Tamsor", "Varnel", "ContentPath", "").c_str()));
        if (folder.isNotEmpty())
        {
            settings.set ("/library_folder", folder);
            settings.save();
        }
    }

    if (folder.isEmpty())
        setLibraryFolder (family, getDefaultLibraryFolder (family, true), false);

    Tamsor::Logging::logMessage ("Family: " + family + " @ \"" + folder + "\" : "
                                     + accessText (folder.isEmpty() ? 0 : getAccessRights (folder)),
                                 LogLevel::info);

    if (folder.isNotEmpty())
    {
        keepContentPathWithSetting (family);
        setPlaceholder (FolderMap::tokenFor (family), folder);
        recallLibraryDrive (family, settings.data);
        // Remembers the drive the library is on now; one that went before
        // this start is not touched (the start's drive check tells).
        const auto driveGone = libraryDriveGone (family).isNotEmpty();

        if (isFlagship (family) && ! driveGone)
        {
            const auto presets = expandPlaceholders ("$varnel$/Presets/");
            if (presets.isNotEmpty())
            {
                // The status sweep's quick checks wait while old presets are renamed.
                maintenancePool.addJob ([this, job = std::make_shared<CleanupVarnelContentJob> (presets)]
                {
                    const juce::ScopedWriteLock rewriting (libraryRewrite);
                    job->runJob();
                });
            }
        }
    }

    listeners.call ([&family] (Listener& l) { l.familyAdded (family); });
    return true;
}

bool ProductManager::isDeepVerified (const juce::String& family)
{
    Tamsor::JsonFile settings (getFamilySettingsFile (family));
    if (settings.get<bool> ("/deep_verified", false))
        return true;
    return deepVerified[family];
}

void ProductManager::setDeepVerified (const juce::String& family)
{
    // A job gives way when it is told to stop: the message thread may be the
    // one waiting for it to end (the manager going away).
    // On the message thread itself no lock is taken.
    std::unique_ptr<juce::MessageManagerLock> lock;
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
            lock = std::make_unique<juce::MessageManagerLock> (job);
        else
            lock = std::make_unique<juce::MessageManagerLock> (juce::Thread::getCurrentThread());
        if (! lock->lockWasGained())
            return;
    }

    Tamsor::JsonFile settings (getFamilySettingsFile (family));
    settings.syncInBackground = true;   // saved under the message-thread lock
    settings.set ("/deep_verified", true);
    deepVerified[family] = true;

    if (! settings.save())
        Tamsor::Logging::logMessage ("Failed to save: " + settings.file.getFullPathName(), LogLevel::err);
}

bool ProductManager::isFolderWritable (const juce::File& folder)
{
    if (! canWriteToFolder (folder))
        return false;

    // A missing content sub-folder would be made in the folder, and be ours:
    // the folder's own check answers for it. Nothing is made to find out,
    // so a move or a copy walking the library meanwhile meets nothing that
    // is not the library's, and no folder changes its date.
    for (auto name : { "NKS", "Presets", "Samples", "Skins" })
    {
        const auto sub = folder.getChildFile (name);
        if (sub.isDirectory())
        {
            if (! canWriteToFolder (sub))
                return false;
        }
        else if (sub.exists() || sub.isSymbolicLink())
        {
            return false;   // a file (or a link that leads nowhere) where the folder goes
        }
    }

    return true;
}
