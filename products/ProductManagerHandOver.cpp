// Calls into installer runs and product deletion, which later builds carry
// out; for now they are logged so that the hand-over can be followed.

#include "ProductManager.h"
#include "ProductManagerInternal.h"

#include "modules/core/Logging.h"

void ProductManager::startInstaller (const juce::File& installer, int productId)
{
    logCallNotBuiltYet ("startInstaller " + installer.getFullPathName() + " " + juce::String (productId));
}

bool ProductManager::deleteProduct (int productId)
{
    auto& p = getProduct (productId);
    Tamsor::Logging::logMessage ("Deleting product: " + p.displayName, Tamsor::LogLevel::warn);

    if (p.status < product::Status::notInstalled || ! p.isIdle())
        return false;

    logCallNotBuiltYet ("deleteProduct " + juce::String (productId));
    return true;
}
