#pragma once

#include <juce_core/juce_core.h>

/** The answer of a check over content folders: ok exactly when items is empty. */
struct FolderCheckResult
{
    bool ok = true;
    juce::StringArray items;
};
