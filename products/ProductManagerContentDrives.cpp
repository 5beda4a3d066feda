#include "ProductManager.h"
#include "ProductManagerJobs.h"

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
    platform::DriveMark mark;
    {
        const juce::ScopedLock sl (libraryDriveLock);
        if (auto it = libraryDrives.find (family); it != libraryDrives.end() && it->second.folder == folder)
            mark = it->second;
    }

    // Seen for the first time, moved, or its link now leads elsewhere: its
    // drive is the one it is on now. Where it cannot be looked at (a link
    // that leads onto the drive that went), the drive it was on decides.
    if (! mark.isValid() || mark.realFolder != platform::realLocation (folder))
    {
        if (auto now = platform::markDriveOf (folder); now.isValid())
        {
            const juce::ScopedLock sl (libraryDriveLock);
            libraryDrives[family] = now;
            return {};
        }
        if (! mark.isValid())
            return {};
    }

    return platform::driveHasGone (mark) ? mark.mountPoint.getFullPathName() : juce::String();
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

