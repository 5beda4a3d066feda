// Against the stand-in server with the demo account: a download started from
// a card, its ring and the headers' download line, the queue view while it
// runs, and cancelling it with its question.

#include "ViewsTestSupport.h"

#include "modules/Network/PlatformQuery.h"
#include "views/GUI_ExpHeader.h"
#include "views/GUI_ProductCard.h"
#include "views/GUI_QueueHeader.h"
#include "views/ViewRules.h"

using namespace halvane::test;

class DownloadViewsTest : public ViewsTest
{
protected:
    // One server serves the whole suite. SetUp resets it for each test, so a rule added by one
    // test (such as the rate limit below) does not carry over.
    static void SetUpTestSuite()   { server = new ProductServer(); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ViewsTest::SetUp();
        server->reset();
        server->setEnvironment();
        // The views are built against the server's base address.
        build (juce::String (server->base()));

        bool signedIn = false;
        // Sign-in finishes asynchronously. The callback sets the flag, and pumpUntil runs the
        // message loop until it is true or gives up.
        login->loginWithCredentials ("demo@halvane.test", "halvane-demo", getPlatformQuery(),
                                     [&] (Tamsor::DownloadManager::DownloadResult r) { signedIn = r.ok; });
        ASSERT_TRUE (pumpUntil ([&] { return signedIn; }));

        // With auto-update off, nothing is queued except what the test starts.
        pm->setAutoUpdate (false);
        pm->refreshProducts();
        ASSERT_TRUE (pumpUntil ([this] { return pm->hasProduct (textures); }));
        // Marking every family as deep-verified keeps a first-run verify from starting on its own.
        for (const auto& family : pm->getFamilies())
            pm->setDeepVerified (family);
    }

    GUI_ProductCard* cardFor (juce::Component& area, int id)
    {
        // Gives the first card in the area whose product id matches, or nullptr if none does.
        return findChild<GUI_ProductCard> (area, [id] (GUI_ProductCard& c) { return c.getProductId() == id; });
    }

    static constexpr int textures = 240101;
    static inline ProductServer* server = nullptr;
};

TEST_F (DownloadViewsTest, DownloadFromACardThenCancel)
{
    auto& queue = addArea ({});
    auto& family = addArea ("Orbis");
    queue.setVisible (false);
    ASSERT_TRUE (showOnDesktop (*host));

    // Showing the cards fetches their artwork and file lists and checks the disk.
    family.requestVisibleIcons();
    auto& p = pm->getProduct (textures);
    // Waits until the card's artwork has arrived and the disk check has found the product not
    // installed.
    ASSERT_TRUE (pumpUntil ([&] { return p.images[GUI_IconLoader::icon].isValid() && p.status == product::Status::notInstalled; }));

    // Slow enough to watch.
    server->addRule (R"({"path": "/dl/*", "rateBps": 8000})");

    auto* card = cardFor (family, textures);
    ASSERT_NE (card, nullptr);
    card->triggerClick();
    // Both the queue state and a nonzero file fraction are needed before the ring can show
    // anything.
    ASSERT_TRUE (pumpUntil ([&] { return p.queueState == product::QueueState::downloading && p.fileFraction > 0.0; }));

    // The ring comes in, shows the finished files and the artwork follows the bytes.
    ASSERT_TRUE (pumpUntil ([&] { return card->getProgressFade().value == 1.0f; }, 5000));
    EXPECT_TRUE (viewRules::isRingShown (viewRules::ringFraction (p), card->getProgressFade().value));
    const double bytes = p.progress;
    // Progress must rise past its earlier value, showing that bytes keep arriving.
    ASSERT_TRUE (pumpUntil ([&] { return p.progress > bytes; }));

    // Both headers show the download line.
    ASSERT_TRUE (pumpUntil ([&] { return formatter->downloadedText.isNotEmpty() && formatter->totalText.isNotEmpty(); }));
    auto* expHeader = findChild<GUI_ExpHeader> (family);
    ASSERT_NE (expHeader, nullptr);
    EXPECT_TRUE (expHeader->getCancelButton().isVisible());
    EXPECT_TRUE (expHeader->getProgressBar().isVisible());
    saveScreenshot (*host, "family-view-downloading");

    // The queue view is shown in place of the family view while the same download goes on.
    family.setVisible (false);
    queue.setVisible (true);
    queue.requestVisibleIcons();
    ASSERT_NE (cardFor (queue, textures), nullptr);
    auto* queueHeader = findChild<GUI_QueueHeader> (queue);
    ASSERT_NE (queueHeader, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return queueHeader->getProgressBar().isVisible() && formatter->speedText.isNotEmpty(); }));
    ASSERT_TRUE (pumpUntil ([&] { return formatter->remainingText.isNotEmpty(); }));
    const auto image = renderComponent (*host);
    saveScreenshot (image, "views-queue-downloading");

    // The line's first word ("Downloading", in the text colour) starts 132 px
    // into the header, right of the title, above the bar.
    const auto header = host->getLocalArea (queueHeader->getParentComponent(), queueHeader->getBounds());
    auto isText = [&] (int x, int y)
    {
        const auto p = image.getPixelAt (x, y);
        const auto t = Palette::text;
        // A pixel counts as text when the summed difference of its red, green and blue from the
        // text colour is under 40.
        return std::abs (p.getRed() - t.getRed()) + std::abs (p.getGreen() - t.getGreen()) + std::abs (p.getBlue() - t.getBlue()) < 40;
    };
    int lineStart = -1;
    // Scans columns from 124 to 300 px into the header, each over rows 10 to 26. It stops at the
    // first column holding a text pixel, so lineStart is the line's left edge.
    for (int x = header.getX() + 124; x < header.getX() + 300 && lineStart < 0; ++x)
        for (int y = header.getY() + 10; y < header.getY() + 26 && lineStart < 0; ++y)
            if (isText (x, y))
                lineStart = x - header.getX();
    EXPECT_GE (lineStart, 132);
    EXPECT_LE (lineStart, 135);

    // A click on the busy card asks first; "Stop" cancels and cleans up.
    auto* queuedCard = cardFor (queue, textures);
    ASSERT_NE (queuedCard, nullptr);
    queuedCard->triggerClick();
    // Lets the click's question reach the host before it is checked.
    pumpPending();
    ASSERT_EQ (host->questions.size(), 1);
    EXPECT_EQ (host->questions[0], "Cancel: Stop downloading \"" + p.displayName + "\"? [ Continue | Stop ]");
    EXPECT_TRUE (pm->isStopPending());
    // Answer 1 is "Stop". It clears the stop flag, and the cancel then empties the queue and the
    // view.
    host->answer (1);
    EXPECT_FALSE (pm->isStopPending());
    ASSERT_TRUE (pumpUntil ([&] { return pm->getQueueSize() == 0 && p.isIdle(); }));
    ASSERT_TRUE (pumpUntil ([&] { return queue.getExpIds().isEmpty() && queue.getShownCards().isEmpty(); }));
    // Once nothing is downloading, the formatter's downloaded text is empty again.
    EXPECT_EQ (formatter->downloadedText, "");
}

TEST_F (DownloadViewsTest, InstallButtonOfAPluginOffersItsExpansions)
{
    auto& family = addArea ("Orbis");
    ASSERT_TRUE (showOnDesktop (*host));
    family.requestVisibleIcons();

    const int orbis = 240001;
    // All three products must have been checked on disk before the install plan can count the
    // expansions that are missing.
    ASSERT_TRUE (pumpUntil ([&] {
        return pm->getProduct (orbis).status == product::Status::notInstalled
            && pm->getProduct (textures).status == product::Status::notInstalled
            && pm->getProduct (240102).status == product::Status::notInstalled;
    }));

    controller->download (orbis);
    pumpPending();
    ASSERT_EQ (host->questions.size(), 1);
    EXPECT_TRUE (host->questions[0].startsWith ("Install All?: Do you want to install all expansions for *Orbis*?"))
        << host->questions[0];
    // The count "*2*" covers the family's two expansions that are not installed.
    EXPECT_TRUE (host->questions[0].contains ("of space for *2* expansions. [Install required|Install all]"));

    // "Install required" queues the plug-in (and what it requires) only.
    host->answer (0);
    EXPECT_EQ (pm->getQueueIndex (textures), -1);
    EXPECT_GE (pm->getQueueIndex (orbis), 0);
    // Everything is cancelled and the test waits for idle, so no download outlives the test.
    pm->cancelAll (true);
    ASSERT_TRUE (pumpUntil ([&] { return pm->getQueueSize() == 0 && pm->getProduct (orbis).isIdle(); }));
}
