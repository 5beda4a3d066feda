#include "ProductManager.h"
#include "ProductManagerJobs.h"

void ProductManager::verify (int productId, bool deep, bool updateRequirements)
{
    logCallNotBuiltYet ("verify " + juce::String (productId) + " deep " + (deep ? "true" : "false")
                        + " updateRequirements " + (updateRequirements ? "true" : "false"));
}
