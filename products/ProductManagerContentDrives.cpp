#include "ProductManager.h"
#include "ProductManagerJobs.h"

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

bool ProductManager::isOnAvailableDrive (const juce::File& path)
{
    return platform::isOnAvailableDrive (path);
}

