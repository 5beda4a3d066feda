#include "ProductManager.h"
#include "ProductManagerJobs.h"
#include "ContentMoveJournal.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/platform/Platform.h"

#include <algorithm>

std::vector<ProductManager::ContentDrive> ProductManager::getContentDrives()
{
    return getContentDrives (platform::listDrives());
}

std::vector<ProductManager::ContentDrive> ProductManager::getContentDrives (const std::vector<platform::Drive>& list)
{
    std::vector<ContentDrive> drives;
    for (const auto& drive : list)
        drives.emplace_back (drive.root.getChildFile ("Tamsor").getFullPathName(), drive.freeBytes);

    std::stable_sort (drives.begin(), drives.end(),
                      [] (const ContentDrive& a, const ContentDrive& b) { return a.second > b.second; });
    return drives;
}

namespace
{
    // Beside "/library_folder" in the family settings: the drive the library
    // folder was found on, so that a drive gone before a start is known.
    const juce::String driveKey = "library_drive";

    bool sameMark (const platform::DriveMark& a, const platform::DriveMark& b)
    {
        return a.folder == b.folder && a.realFolder == b.realFolder && a.mountPoint == b.mountPoint && a.device == b.device
            && a.uuid == b.uuid && a.fileSystemId == b.fileSystemId;
    }

    bool isRootFileSystem (const juce::File& mountPoint)
    {
        return mountPoint.getParentDirectory() == mountPoint;
    }

    bool isEmptyFolder (const juce::File& folder)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        {
            juce::ignoreUnused (entry);
            return false;
        }
        return true;
    }

    /** Whether the library that a drive held is still there although the
        drive went: its folder stands where it really lay (the user moved the
        content off the drive to the same place) and is not the empty folder
        an unmounted drive leaves at its mount point. */
    bool libraryStillThere (const platform::DriveMark& mark, const juce::File& real)
    {
        if (real != mark.realFolder || ! real.isDirectory())
            return false;
        return ! (mark.mountPoint.isDirectory() && isEmptyFolder (mark.mountPoint));
    }
}

void ProductManager::recallLibraryDrive (const juce::String& family, const juce::var& familySettings)
{
    const auto mark = product::driveMarkFromVar (familySettings[juce::Identifier (driveKey)]);
    const juce::ScopedLock sl (libraryDriveLock);
    if (mark.isValid())
        rememberedDrives[family] = mark;
    else
        rememberedDrives.erase (family);
}

void ProductManager::rememberLibraryDrive (const juce::String& family, const platform::DriveMark& mark)
{
    {
        const juce::ScopedLock sl (libraryDriveLock);
        rememberedDrives[family] = mark;
    }

    const auto write = [family, mark]
    {
        const auto file = getFamilySettingsFile (family);
        if (file == juce::File() || ! file.existsAsFile())
            return;

        Tamsor::JsonFile settings (file);
        // Only beside the folder it was found for: the setting may have
        // changed meanwhile.
        const auto stored = settings.get<juce::String> ("/library_folder", "");
        if (! juce::File::isAbsolutePath (stored) || juce::File (stored) != mark.folder)
            return;
        settings.syncInBackground = true;   // saved on the message thread
        settings.set ("/" + driveKey, product::driveMarkToVar (mark));
        if (! settings.save())
            Tamsor::Logging::logMessage ("Failed to save: " + file.getFullPathName(), Tamsor::LogLevel::err);
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        write();
        return;
    }

    juce::WeakReference<ProductManager> weak (this);
    juce::MessageManager::callAsync ([weak, write]
    {
        if (weak.get() != nullptr)
            write();
    });
}

juce::String ProductManager::rememberedDriveGone (const juce::String& family, const juce::File& folder)
{
    const auto file = getFamilySettingsFile (family);
    if (file == juce::File() || ! file.existsAsFile())
        return {};
    const Tamsor::JsonFile settings (file);
    const auto mark = product::driveMarkFromVar (settings.data[juce::Identifier (driveKey)]);
    if (! mark.isValid() || mark.folder != folder)
        return {};
    return platform::driveHasGone (mark) ? mark.mountPoint.getFullPathName() : juce::String();
}

juce::String ProductManager::libraryDriveGone (const juce::String& family)
{
    juce::String path;
    {
        const juce::ScopedLock sl (folderLock);
        path = folders.getFamilyFolder (family);
    }
    if (! juce::File::isAbsolutePath (path))
        return {};

    // The library is looked at where it really lies: one that a user moved
    // to another drive and linked back is on that drive.
    const juce::File folder (path);
    const auto real = platform::realLocation (folder);
    platform::DriveMark seen, remembered;
    {
        const juce::ScopedLock sl (libraryDriveLock);
        if (auto it = libraryDrives.find (family); it != libraryDrives.end() && it->second.folder == folder)
            seen = it->second;
        if (auto it = rememberedDrives.find (family); it != rememberedDrives.end() && it->second.folder == folder)
            remembered = it->second;
    }
    const auto goneFrom = [] (const platform::DriveMark& mark)
    {
        return platform::driveHasGone (mark) ? mark.mountPoint.getFullPathName() : juce::String();
    };

    if (seen.isValid() && seen.realFolder == real)
        return goneFrom (seen);

    // Not seen yet in this run: a drive that went before the start is known
    // by the drive remembered from an earlier run, and the folder that may
    // stand at its place now (an empty mount point) is not taken for it. A
    // library that is still there (its content put back at the same place
    // on the disk beneath) is used, and its drive is the one it is on now.
    if (! seen.isValid() && remembered.isValid() && remembered.realFolder == real && ! libraryStillThere (remembered, real))
        if (const auto gone = goneFrom (remembered); gone.isNotEmpty())
            return gone;

    // Seen for the first time, moved, or its link now leads elsewhere: its
    // drive is the one it is on now.
    if (auto now = platform::markDriveOf (folder); now.isValid())
    {
        {
            const juce::ScopedLock sl (libraryDriveLock);
            libraryDrives[family] = now;
        }
        // The root file system never goes: it needs no remembering, unless
        // an earlier drive is to be forgotten.
        if (! sameMark (now, remembered) && (remembered.isValid() || ! isRootFileSystem (now.mountPoint)))
            rememberLibraryDrive (family, now);
        return {};
    }

    // Where it cannot be looked at (a link that leads onto the drive that
    // went), the drive it was on decides.
    if (seen.isValid())
        if (const auto gone = goneFrom (seen); gone.isNotEmpty())
            return gone;

    // A library folder that is a link leading nowhere can be neither used
    // nor made (nothing is made through it): the drive it leads to is not
    // there, named by the nearest folder that stands on the way.
    if (folder.isSymbolicLink() && ! real.exists())
        return platform::nearestExistingFolder (real).getFullPathName();
    return {};
}

juce::String ProductManager::driveGoneText (const juce::String& family, const juce::String& mountPoint)
{
    return "The drive of " + family + " library is no longer available: " + mountPoint;
}

bool ProductManager::reportLibraryDriveGone (const juce::String& family, const juce::String& mountPoint)
{
    {
        const juce::ScopedLock sl (libraryDriveLock);
        if (! drivesGoneReported.insert (family).second)
            return false;
    }

    Tamsor::Logging::logMessage (driveGoneText (family, mountPoint) + "; the family's downloads and checks stop",
                                 Tamsor::LogLevel::err);
    sendError (driveGoneText (family, mountPoint) + "\n\nThe downloads and checks of " + family
               + " products have stopped, and nothing more is written there. Connect the drive again and try again,"
                 " or choose another library folder in Settings.");

    // What is queued of the family would only find the drive gone too. Once
    // it has stopped, work asked for later is told again.
    juce::WeakReference<ProductManager> weak (this);
    juce::MessageManager::callAsync ([weak, family]
    {
        auto* pm = weak.get();
        if (pm == nullptr)
            return;
        for (const auto id : pm->getQueuedProductIds())
            if (pm->hasProduct (id) && juce::String::fromUTF8 (pm->getProduct (id).family.c_str()) == family)
                pm->cancelDownload (id, false);

        const juce::ScopedLock sl (pm->libraryDriveLock);
        pm->drivesGoneReported.erase (family);
    });
    return true;
}

bool ProductManager::isOnAvailableDrive (const juce::File& path)
{
    return platform::isOnAvailableDrive (path);
}

