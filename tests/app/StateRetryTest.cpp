// A product whose state could not be found out (its file list could not be
// had) offers to try again: the card's orange RETRY pill and the plug-in
// header's "Try again", clicked as a user clicks them, ask the stand-in
// server for that product's list once more, and the state settles.

#include "ShellTestSupport.h"

#include "views/GUI_ContentArea.h"
#include "views/GUI_PluginHeader.h"
#include "views/GUI_ProductCard.h"

using namespace shelltest;
using halvane::test::pumpUntil;
using halvane::test::pumpUntilIdle;

namespace
{
    constexpr int analogDreams = 300102;   // an expansion of VARNEL: a card
    constexpr int meskar = 227757;         // the MESKAR plug-in: its family's header

    std::string listPath (int id)   { return "/products/list/windows/" + std::to_string (id) + ".json"; }

    class StateRetryTest : public MainComponentFixture
    {
    protected:
        GUI_ContentArea& showFamily (MainComponent& m, const juce::String& family)
        {
            const auto& families = m.getProductManager().getFamilies();
            const auto it = std::find (families.begin(), families.end(), family);
            EXPECT_NE (it, families.end()) << family;
            const auto index = (int) std::distance (families.begin(), it);
            m.getSidebar().selectFamily (index);
            pumpUntilIdle();
            return *m.getContentAreas()[index];
        }

        /** The product's list asked for again and its state known, nothing under way. */
        bool settles (MainComponent& m, int id, int listRequestsBefore)
        {
            auto& pm = m.getProductManager();
            return pumpUntil ([&] { return server->loggedRequests (listPath (id)) > listRequestsBefore
                                           && pm.getProduct (id).status != product::Status::unknown
                                           && pm.getProduct (id).isIdle(); }, 60000);
        }
    };
}

TEST_F (StateRetryTest, TheCardsRetryPillAndThePluginHeadersTryAgainAskForTheListAgain)
{
    // The server fails both lists through the sweep after sign-in, then answers.
    std::vector<int> rules;
    for (const auto id : { analogDreams, meskar })
        for (const auto rule : server->addRule ("{\"path\":\"" + listPath (id) + "\",\"status\":500}"))
            rules.push_back (rule);

    settings->set ("/autoupdate", false);
    auto& m = signedIn ("demo@halvane.test", "halvane-demo");
    auto& pm = m.getProductManager();
    m.setSize (1113, 1000);
    ASSERT_TRUE (halvane::test::showOnDesktop (m, 0, 0));
    ASSERT_TRUE (pumpUntil ([&] { return pm.isCatalogueLoaded() && ! m.getContentAreas().isEmpty(); }));
    ASSERT_TRUE (pumpUntil ([&] { return ! m.getStatusSweep().isRunning(); }, 120000));
    for (const auto id : { analogDreams, meskar })
    {
        EXPECT_EQ (pm.getProduct (id).status, product::Status::unknown) << id;
        EXPECT_EQ (pm.getProduct (id).statusProblem, "its file list could not be fetched (HTTP Error 500)") << id;
    }
    for (const auto rule : rules)
        server->removeRule (rule);
    pumpUntilIdle();
    const auto meskarAsked = server->loggedRequests (listPath (meskar));

    // The card: its pill, clicked, asks for that product's list alone.
    auto& varnel = showFamily (m, "VARNEL");
    auto* card = halvane::test::findChild<GUI_ProductCard> (varnel, [] (GUI_ProductCard& c) { return c.getProductId() == analogDreams; });
    ASSERT_NE (card, nullptr);
    ASSERT_TRUE (card->getButtonText().endsWith (" retry")) << card->getButtonText();
    const auto analogAsked = server->loggedRequests (listPath (analogDreams));
    halvane::test::click (*card, juce::Point<int> (card->getWidth() / 2, card->getHeight() - 20));
    ASSERT_TRUE (settles (m, analogDreams, analogAsked));
    EXPECT_TRUE (pm.getProduct (analogDreams).statusProblem.isEmpty());
    EXPECT_FALSE (card->getButtonText().endsWith (" retry")) << card->getButtonText();
    EXPECT_EQ (server->loggedRequests (listPath (meskar)), meskarAsked);
    EXPECT_EQ (pm.getProduct (meskar).status, product::Status::unknown);
    EXPECT_EQ (pm.getQueueSize(), 0) << "a click on the pill downloads nothing";

    // The plug-in header: "Try again" in place of "Install".
    auto& meskarArea = showFamily (m, "MESKAR");
    auto* header = halvane::test::findChild<GUI_PluginHeader> (meskarArea);
    ASSERT_NE (header, nullptr);
    ASSERT_EQ (header->getShownId(), meskar);
    auto& button = header->getDownloadButton();
    EXPECT_EQ (button.getButtonText(), "Try again");
    EXPECT_TRUE (button.isEnabled());
    // The picture as a user sees it: the cards with their artwork.
    EXPECT_TRUE (pumpUntil ([&] { return pm.getProduct (310001).iconsLoaded && pm.getProduct (310002).iconsLoaded
                                         && pm.getProduct (310003).iconsLoaded; }));
    pumpUntilIdle();
    saveScreenshot (m, "plugin-header-try-again");
    halvane::test::click (button);
    ASSERT_TRUE (settles (m, meskar, meskarAsked));
    EXPECT_TRUE (pm.getProduct (meskar).statusProblem.isEmpty());
    ASSERT_TRUE (pumpUntil ([&] { return button.getButtonText() != "Try again"; }));
    EXPECT_EQ (pm.getQueueSize(), 0) << "a click on Try again downloads nothing";
    saveScreenshot (m, "plugin-header-state-found");
}
