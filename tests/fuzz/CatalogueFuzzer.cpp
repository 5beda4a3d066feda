// The catalogue reply, read as the product manager reads it, without acting
// on it. Besides crashes it checks that every family the reader gives has a
// name and holds only products filed under that name.
#include "FuzzSupport.h"

#include "modules/core/JsonReader.h"
#include "products/ProductManager.h"

using namespace halvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::var root;
    if (Tamsor::parseJson (textOf (data, size), root).failed())
        return 0;

    const auto catalogue = ProductManager::readCatalogue (root);

    const auto* ids = root["families"].getArray();
    if (catalogue.families.size() + (size_t) catalogue.problems.size() > (ids != nullptr ? (size_t) ids->size() : 0u))
        fail ("more families than the catalogue lists");

    for (const auto& family : catalogue.families)
    {
        if (family.name.isEmpty())
            fail ("a family without a name");
        for (const auto& p : family.products)
            if (juce::String (p.familyName) != family.name)
                fail ("a product filed under another family");
    }
    return 0;
}
