#pragma once

// Helpers of the download queue and download job tests.

#include "ProductsTestSupport.h"

#include "products/DownloadJob.h"

/** Reaches the manager's download state for the tests. */
struct DownloadTestAccess
{
    static int downloadRound (ProductManager& pm)                      { return pm.downloadQueue.getRound(); }
    static juce::StringArray finishedNames (ProductManager& pm)        { return pm.finishedNames; }
    static juce::StringArray downloadJobNames (ProductManager& pm)     { return pm.downloadsPool.getNamesOfAllJobs (false); }
    static int downloadJobCount (ProductManager& pm)                   { return pm.downloadsPool.getNumJobs(); }
    static bool notifications (ProductManager& pm)                     { return pm.notifications; }

    /** The product ids of the queue, in order, with "v" after verify entries. */
    static juce::StringArray queue (ProductManager& pm)
    {
        juce::StringArray ids;
        for (const auto& item : pm.downloadQueue.getEntries())
            ids.add (juce::String (item.product->id) + (item.kind == 1 ? "v" : ""));
        return ids;
    }
};

namespace halvane::test
{
    /** Product records of a catalogue text, written compactly: each product is
        { id, family, category, name, extra members }. */
    struct CatalogueProduct
    {
        int id;
        juce::String family;
        juce::String category;
        juce::String name;
        juce::String extra;   // more members, e.g. "\"HALVANE_REQUIREMENTS\": [2]"
    };

    /** A catalogue with the given products, one family id per family name. */
    inline juce::String makeCatalogue (const std::vector<CatalogueProduct>& products)
    {
        juce::StringArray familyNames;
        for (const auto& p : products)
            familyNames.addIfNotAlreadyThere (p.family);

        juce::StringArray families, names, categories, data;
        for (int i = 0; i < familyNames.size(); ++i)
        {
            const auto fid = "\"" + juce::String (i + 1) + "\"";
            families.add (fid);
            names.add (fid + ": \"" + familyNames[i] + "\"");
            categories.add (fid + ": [\"main\", \"exp\"]");

            juce::StringArray main, exp;
            for (const auto& p : products)
            {
                if (p.family != familyNames[i])
                    continue;
                auto record = "{ \"PRODUCT_ID\": \"" + juce::String (p.id) + "\", \"FAMILY\": \"" + p.family
                              + "\", \"CATEGORY\": \"" + p.category + "\", \"DISPLAY_NAME\": \"" + p.name + "\""
                              + (p.extra.isNotEmpty() ? ", " + p.extra : juce::String()) + " }";
                (p.category == "main" ? main : exp).add (record);
            }
            data.add (fid + ": { \"main\": [" + main.joinIntoString (", ") + "], \"exp\": [" + exp.joinIntoString (", ") + "] }");
        }

        return "{ \"families\": [" + families.joinIntoString (", ") + "], \"familyNames\": { " + names.joinIntoString (", ")
               + " }, \"categories\": { " + categories.joinIntoString (", ") + " }, \"data\": { "
               + data.joinIntoString (", ") + " } }";
    }

    /** Environment variable set for the lifetime of the object. */
    class ScopedEnv
    {
    public:
        ScopedEnv (const char* n, const juce::String& value) : name (n)
        {
            if (const auto* old = std::getenv (n))
                previous = std::string (old);
            ::setenv (n, value.toRawUTF8(), 1);
        }

        ~ScopedEnv()
        {
            if (previous)
                ::setenv (name.c_str(), previous->c_str(), 1);
            else
                ::unsetenv (name.c_str());
        }

    private:
        std::string name;
        std::optional<std::string> previous;
    };
}
