#pragma once

#include "ProductManager.h"
#include "ProductManagerInternal.h"

/** Brings an old factory library of the flagship into the current layout. */
class ProductManager::CleanupVarnelContentJob : public juce::ThreadPoolJob
{
public:
    explicit CleanupVarnelContentJob (const juce::String& presetsFolder);
    JobStatus runJob() override;

private:
    juce::String presetsFolder;
};

/** The first-run check of one family. */
class ProductManager::FirstRunJob : public juce::ThreadPoolJob
{
public:
    FirstRunJob (ProductManager& manager, const juce::String& family);
    JobStatus runJob() override;

private:
    ProductManager& manager;
    juce::String family;
};
