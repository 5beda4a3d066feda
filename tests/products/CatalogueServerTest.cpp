// The catalogue of the demo account, fetched from the stand-in server over
// TLS after a real sign-in.

#include "ProductsTestSupport.h"
#include "tests/support/ProductServer.h"

#include "modules/Network/PlatformQuery.h"

using namespace halvane::test;

class CatalogueServerTest : public ProductsTest {};

TEST_F (CatalogueServerTest, DemoAccountCatalogueFillsTheTable)
{
    ProductServer::Options options;
    options.setEnvironment = true;
    ProductServer server (options);
    serverAddress = server.base();

    auto& pm = manager();

    bool answered = false, ok = false;
    login->loginWithCredentials ("demo@halvane.test", "halvane-demo", getPlatformQuery(),
                                 [&] (Tamsor::DownloadManager::DownloadResult r) { answered = true; ok = r.ok; });
    ASSERT_TRUE (pumpUntil ([&] { return answered; }));
    ASSERT_TRUE (ok);
    ASSERT_TRUE (login->lastError.empty()) << login->lastError;

    // What the application does on "load_data".
    listener.events.clear();
    pm.reset();
    pm.stopAll();
    pm.refreshProducts();
    ASSERT_TRUE (pumpUntil ([&] { return listener.count ("productsChanged") == 2; }));
    pumpUntil ([&] { return actions.messages.contains ("data_loaded"); });

    // The listeners saw each family added, then the products changed once
    // (after the reset's own notice).
    juce::StringArray seen;
    for (auto& e : listener.events)
        if (e.startsWith ("familyAdded") || e == "productsChanged")
            seen.add (e);
    EXPECT_EQ (seen, (juce::StringArray { "productsChanged", "familyAdded VARNEL", "familyAdded MESKAR",
                                          "familyAdded Orbis", "familyAdded Tallow", "productsChanged" }));
    // (The families' first runs may report their progress meanwhile.)
    juce::StringArray messages;
    for (auto& m : actions.messages)
        if (! m.startsWith ("firstrun:status:"))
            messages.add (m);
    EXPECT_EQ (messages, juce::StringArray { "data_loaded" });

    // The table holds exactly the products the server sent, in its order.
    const auto sent = server.controlJson ("GET", "/catalogue/demo@halvane.test");
    std::vector<int> expectedIds;
    for (auto& familyId : *sent["families"].getArray())
    {
        const auto byCategory = sent["data"][juce::Identifier (familyId.toString())];
        for (auto& category : *sent["categories"][juce::Identifier (familyId.toString())].getArray())
            for (auto& p : *byCategory[juce::Identifier (category.toString())].getArray())
                expectedIds.push_back (p["PRODUCT_ID"].toString().getIntValue());
    }
    EXPECT_EQ (pm.getProductIds(), expectedIds);
    EXPECT_GE (expectedIds.size(), 20u);

    const auto nbsp = juce::String::charToString ((juce::juce_wchar) 0x00a0);
    EXPECT_EQ (pm.getProduct (251439).displayName, "Varnel");
    EXPECT_EQ (pm.getProduct (251439).familyName, "VARNEL");
    EXPECT_EQ (pm.getProduct (230447).displayName, "Varnel" + nbsp + "Factory" + nbsp + "Library");
    EXPECT_EQ (pm.getProduct (227757).family, "MESKAR");
    EXPECT_EQ (pm.getFamilies(), (std::vector<juce::String> { "MESKAR", "Orbis", "Tallow", "VARNEL" }));
    EXPECT_TRUE (pm.getProduct (251439).logo.rfind ("/artwork/251439/", 0) == 0);

    // The flagship's library went to the injected drive and the family
    // settings files were written.
    EXPECT_EQ (ProductManager::getLibraryFolder ("VARNEL"),
               driveFolder.getChildFile ("Tamsor/VARNEL library").getFullPathName());
    EXPECT_TRUE (familySettings ("Tallow").existsAsFile());
}
