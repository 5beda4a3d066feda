// The family view with cards in every state, filtering and searching, the
// empty queue, and what a card's clicks and the headers' menus do. Renders
// each state to build/screenshots/.

#include "ViewsTestSupport.h"

#include "views/GUI_ExpHeader.h"
#include "views/GUI_IconLoader.h"
#include "views/GUI_PluginHeader.h"
#include "views/GUI_ProductCard.h"
#include "views/GUI_QueueHeader.h"

using namespace halvane::test;
using product::QueueState;
using product::Status;

namespace
{
    struct FakeProduct
    {
        int id;
        const char* name;
        const char* category;
        Status status;
        QueueState state;
        juce::uint32 colour;
        bool free = false;
        bool recent = false;
    };

    /** A family with its plug-in and one expansion in each state a musician sees. */
    const FakeProduct orbis[] = {
        { 1, "Orbis", "main", Status::outdated, QueueState::idle, 0xff3366ff },
        { 11, "Analog Dreams", "exp", Status::notInstalled, QueueState::idle, 0xffff5533 },
        { 12, "Bright Keys", "exp", Status::installed, QueueState::idle, 0xffcc55aa },
        { 13, "Cosmic Pads", "exp", Status::outdated, QueueState::idle, 0xffaa44ff },
        { 14, "Deep Space", "exp", Status::notInstalled, QueueState::queued, 0xff2299ee },
        { 15, "Echo Drums", "exp", Status::notInstalled, QueueState::downloading, 0xffee9922 },
        { 16, "Fat Bass", "exp", Status::installed, QueueState::verifying, 0xff22ccbb },
        { 17, "Glass Bells", "exp", Status::installed, QueueState::uninstalling, 0xffdd3377 },
        { 18, "Hollow Winds", "exp", Status::notInstalled, QueueState::idle, 0xff77aa22, true },
        { 19, "Ice Leads", "exp", Status::notInstalled, QueueState::idle, 0xff44bbff, false, true },
    };

    void writeLogo (const juce::String& name, juce::Colour colour)
    {
        juce::Image image (juce::Image::ARGB, 64, 64, true);
        {
            juce::Graphics g (image);
            g.setColour (colour);
            g.fillEllipse (4.0f, 4.0f, 56.0f, 56.0f);
            g.setColour (juce::Colours::white);
            g.fillRect (26, 16, 12, 32);
        }
        const auto file = platform::dataFolder().getChildFile ("cache/images/" + name + ".png");
        file.getParentDirectory().createDirectory();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    /** The plug-in's word mark and screenshot in the artwork cache. */
    void writeArtwork()
    {
        const auto folder = platform::dataFolder().getChildFile ("cache/images");
        folder.getChildFile ("orbis-wordmark.svg").replaceWithText (
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 40"><circle cx="20" cy="20" r="16" fill="#e0e0e8"/>)"
            R"(<rect x="46" y="10" width="140" height="20" rx="4" fill="#e0e0e8"/></svg>)");

        juce::Image shot (juce::Image::RGB, 600, 200, true);
        {
            juce::Graphics g (shot);
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1d3557), 0.0f, 0.0f, juce::Colour (0xff457b9d), 600.0f, 200.0f, false));
            g.fillAll();
            g.setColour (juce::Colour (0xffa8dadc));
            for (int i = 0; i < 12; ++i)
                g.fillRoundedRectangle (30.0f + 45.0f * (float) i, 60.0f, 30.0f, 110.0f, 4.0f);
        }
        juce::FileOutputStream out (folder.getChildFile ("orbis-screenshot.png"));
        juce::PNGImageFormat().writeImageToStream (shot, out);
    }

    juce::String today (int daysAgo)
    {
        return (juce::Time::getCurrentTime() - juce::RelativeTime::days (daysAgo)).formatted ("%Y-%m-%d");
    }
}

class FamilyViewTest : public ViewsTest
{
protected:
    void SetUp() override
    {
        ViewsTest::SetUp();
        build();
        settings->set ("/confirmDestructive", true);

        for (const auto& s : orbis)
        {
            product::Instance p;
            p.id = s.id;
            p.family = "Orbis";
            p.category = s.category;
            p.displayName = s.name;
            p.queueState = s.state;
            p.free = s.free;
            p.paymentDate = (s.recent ? today (2) : juce::String ("2023-01-01")).toStdString();
            p.releaseDate = "2023-01-01";
            p.version = "2.1.0";
            p.halvaneDescription = "A spacious synthesizer with two oscillators, a wavetable engine and a lush reverb.";
            const auto logoName = "logo" + juce::String (s.id);
            p.logo = ("/artwork/" + juce::String (s.id) + "/1_" + logoName + "_1.png").toStdString();
            p.taskProgress = 0.6;
            if (s.id == 1)
            {
                p.halvaneLogo = "/artwork/1/orbis-wordmark_1.svg";
                p.halvaneScreenshot = "/artwork/1/2_orbis-screenshot_1.png";
            }
            writeLogo (logoName, juce::Colour (s.colour));

            // The manager starts every new record as unknown.
            auto& added = pm->addProduct (std::move (p));
            added.status = s.status;
            added.progress = product::isOnDisk (s.status) ? 1.0 : 0.0;
            if (s.state == QueueState::downloading)
            {
                added.fileFraction = 0.45;
                added.progress = 0.3;
            }
        }
        writeArtwork();
        ProductManagerTestAccess::addFamilyName (*pm, "Orbis");
        // No first run or automatic update may check these made-up states.
        pm->setDeepVerified ("Orbis");
        pm->setAutoUpdate (false);
    }

    /** Shows the area and waits until every shown card has its artwork. */
    GUI_ContentArea& showFamily()
    {
        auto& area = addArea ("Orbis");
        EXPECT_TRUE (showOnDesktop (*host));
        area.requestVisibleIcons();
        EXPECT_TRUE (pumpUntil ([this]
        {
            for (const auto& s : orbis)
                if (std::string (s.category) == "exp" && ! pm->getProduct (s.id).iconsLoaded)
                    return false;
            return true;
        }, 20000));
        // Let the progress fades of busy cards run in.
        pumpFor (400);
        return area;
    }

    GUI_ProductCard* cardFor (GUI_ContentArea& area, int id)
    {
        return findChild<GUI_ProductCard> (area, [id] (GUI_ProductCard& c) { return c.getProductId() == id; });
    }
};

TEST_F (FamilyViewTest, CardsInEveryStateWithBadges)
{
    auto& area = showFamily();

    EXPECT_EQ (area.getMainIds(), juce::Array<int> ({ 1 }));
    EXPECT_EQ (area.getExpIds(), juce::Array<int> ({ 11, 12, 13, 14, 15, 16, 17, 18, 19 }));   // by name
    ASSERT_NE (findChild<GUI_PluginHeader> (area), nullptr);
    ASSERT_NE (findChild<GUI_ExpHeader> (area), nullptr);

    const auto image = renderComponent (*host);
    saveScreenshot (image, "views-family-states");

    const auto at = [&] (int id, int x, int y)
    {
        auto* card = cardFor (area, id);
        const auto origin = host->getLocalPoint (card, juce::Point<int> (x, y));
        return image.getPixelAt (origin.x, origin.y);
    };

    // Pills: green "DOWNLOAD" and "UPDATE", red "UNQUEUE" and "CANCEL"; none on an installed card.
    for (auto id : { 11, 13 })
        EXPECT_GT (at (id, 12, 120).getGreen(), at (id, 12, 120).getRed()) << id;
    for (auto id : { 14, 15 })
        EXPECT_GT (at (id, 12, 120).getRed(), at (id, 12, 120).getBlue()) << id;
    EXPECT_LT (at (12, 12, 120).getGreen() - at (12, 12, 120).getRed(), 20);

    // The downloading card's ring: green arc at twelve o'clock, dark overlay around it.
    auto* downloading = cardFor (area, 15);
    ASSERT_NE (downloading, nullptr);
    const auto ring = downloading->getRingBounds().reduced (2);
    const auto top = at (15, ring.getCentreX() + 2, ring.getY());
    EXPECT_GT (top.getGreen(), 150);
    EXPECT_LT (top.getRed(), 120);

    // Badges: blue "FREE", orange "NEW".
    const auto free = at (18, 137 - 50, 10);
    EXPECT_GT (free.getBlue(), free.getRed());
    const auto recent = at (19, 137 - 50, 10);
    EXPECT_GT (recent.getRed(), recent.getBlue());
}

TEST_F (FamilyViewTest, LongAndEmojiNamesStayInTheirCards)
{
    const auto longName = juce::String::repeatedString ("Orchestral Strings Legato ", 12).substring (0, 300);
    const auto emojiName = juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9 Keys \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa9"
                                                   "\xe2\x80\x8d\xf0\x9f\x91\xa7 Dreams \xe2\x9c\xa8");
    const struct { int id; juce::String name; } named[] = { { 30, longName }, { 31, emojiName } };
    for (const auto& n : named)
    {
        product::Instance p;
        p.id = n.id;
        p.family = "Orbis";
        p.category = "exp";
        p.displayName = n.name;
        p.paymentDate = "2023-01-01";
        p.releaseDate = "2023-01-01";
        p.version = "1.0.0";
        const auto logoName = "logo" + juce::String (n.id);
        p.logo = ("/artwork/" + juce::String (n.id) + "/1_" + logoName + "_1.png").toStdString();
        writeLogo (logoName, juce::Colour (0xff5588cc));
        auto& added = pm->addProduct (std::move (p));
        added.status = Status::installed;
        added.progress = 1.0;
    }

    auto& area = showFamily();
    ASSERT_TRUE (pumpUntil ([this] { return pm->getProduct (30).iconsLoaded && pm->getProduct (31).iconsLoaded; }, 20000));
    auto* longCard = cardFor (area, 30);
    auto* emojiCard = cardFor (area, 31);
    auto* shortCard = cardFor (area, 11);
    ASSERT_TRUE (longCard != nullptr && emojiCard != nullptr && shortCard != nullptr);

    // Cut short with an ellipsis: the whole name is the tooltip. A name that fits has none.
    EXPECT_TRUE (longCard->isNameCut());
    EXPECT_EQ (longCard->getTooltip(), longName);
    EXPECT_FALSE (shortCard->isNameCut());
    EXPECT_TRUE (shortCard->getTooltip().isEmpty());
    EXPECT_FALSE (emojiCard->isNameCut());

    // Ink below the artwork: only in the name's area, never beside it or
    // between the artwork and the first line.
    const auto inkOutsideName = [] (GUI_ProductCard& card, const juce::Image& image)
    {
        const auto name = card.getNameArea().getSmallestIntegerContainer().expanded (1, 0);
        int stray = 0;
        for (int y = GUI_ProductCard::cardWidth; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 40 && ! name.contains (x, y))
                    ++stray;
        return stray;
    };

    // Written over the view's background, at twice the size, for people to look at.
    const auto onBackground = [] (GUI_ProductCard& card, const juce::String& name)
    {
        const auto big = renderComponent (card, 2.0f);
        juce::Image shown (juce::Image::ARGB, big.getWidth() + 40, big.getHeight() + 40, true);
        juce::Graphics g (shown);
        g.fillAll (Palette::panel);
        g.drawImageAt (big, 20, 20);
        saveScreenshot (shown, name);
    };

    const auto longImage = renderComponent (*longCard);
    onBackground (*longCard, "card-long-name");
    EXPECT_EQ (inkOutsideName (*longCard, longImage), 0);

    const auto emojiImage = renderComponent (*emojiCard);
    onBackground (*emojiCard, "card-emoji");
    EXPECT_EQ (inkOutsideName (*emojiCard, emojiImage), 0);

    // Named anew (the card keeps its name's lines): the new name is laid out
    // and drawn, on one line, whole.
    const auto inkRows = [] (GUI_ProductCard& card, const juce::Image& image)
    {
        const auto area = card.getNameArea().getSmallestIntegerContainer();
        int rows = 0;
        for (int y = area.getY(); y < juce::jmin (area.getBottom(), image.getHeight()); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 40)
                {
                    ++rows;
                    break;
                }
        return rows;
    };
    const int longRows = inkRows (*longCard, longImage);
    pm->getProduct (30).displayName = "Legato";
    longCard->repaint();
    EXPECT_FALSE (longCard->isNameCut());
    EXPECT_TRUE (longCard->getTooltip().isEmpty());
    const auto renamed = renderComponent (*longCard);
    EXPECT_GT (inkRows (*longCard, renamed), 5);
    EXPECT_LT (inkRows (*longCard, renamed) * 2, longRows);

    // The emoji come from a colour face: saturated ink in the name, where the
    // name's own colour is a grey.
    const auto name = emojiCard->getNameArea().getSmallestIntegerContainer();
    int coloured = 0;
    for (int y = name.getY(); y < name.getBottom(); ++y)
        for (int x = name.getX(); x < name.getRight(); ++x)
            if (const auto p = emojiImage.getPixelAt (x, y); p.getAlpha() > 200 && p.getSaturation() > 0.5f)
                ++coloured;
    EXPECT_GT (coloured, 20);
}

TEST_F (FamilyViewTest, ACardWithoutAStateSaysWhyAndOffersToTryAgain)
{
    // Its file list could not be had: no state, an orange "RETRY" pill.
    auto& analog = pm->getProduct (11);
    analog.status = Status::unknown;
    analog.statusProblem = "its file list could not be fetched (HTTP Error 500)";

    auto& area = showFamily();
    auto* card = cardFor (area, 11);
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (card->getTooltip(), "Analog Dreams: its state is not known: its file list could not be fetched (HTTP Error 500). "
                                   "Click to try again.");
    EXPECT_TRUE (card->getButtonText().endsWith ("retry"));

    const auto image = renderComponent (*card);
    const auto pill = image.getPixelAt (12, 120);
    EXPECT_GT (pill.getRed(), pill.getBlue() + 30);
    EXPECT_GT (pill.getRed(), pill.getGreen());

    const auto big = renderComponent (*card, 2.0f);
    juce::Image shown (juce::Image::ARGB, big.getWidth() + 40, big.getHeight() + 40, true);
    {
        juce::Graphics g (shown);
        g.fillAll (Palette::panel);
        g.drawImageAt (big, 20, 20);
    }
    saveScreenshot (shown, "views-card-without-state");
}

TEST_F (FamilyViewTest, OnlyTheCardsInViewAreMadeAndScrollingOrSearchingReusesThem)
{
    // Sixty more expansions: far more than the window shows.
    for (int i = 0; i < 60; ++i)
    {
        product::Instance p;
        p.id = 100 + i;
        p.family = "Orbis";
        p.category = "exp";
        p.displayName = "Zone " + juce::String (i).paddedLeft ('0', 2);
        p.paymentDate = "2023-01-01";
        p.releaseDate = "2023-01-01";
        p.logo = ("/artwork/" + juce::String (p.id) + "/1_logo11_1.png").toStdString();
        pm->addProduct (std::move (p)).status = Status::notInstalled;
    }

    auto& area = showFamily();
    ASSERT_EQ (area.getExpIds().size(), 69);
    auto* viewport = area.getGrid().getViewport();

    // Every card in view (or a row beyond) is there, at its place; no other.
    const auto checkCardsInView = [&]
    {
        const auto band = viewport->getViewArea().expanded (0, GUI_ProductCard::cardHeight);
        int expected = 0;
        for (int n = 0; n < area.getExpIds().size(); ++n)
        {
            if (! area.getCardPlace (n).intersects (band))
                continue;
            ++expected;
            auto* card = cardFor (area, area.getExpIds()[n]);
            ASSERT_NE (card, nullptr) << n;
            EXPECT_TRUE (card->getParentComponent()->isVisible()) << n;
            EXPECT_EQ (card->getParentComponent()->getBounds(), area.getCardPlace (n)) << n;
        }
        EXPECT_GT (expected, 0);
        EXPECT_EQ (area.getShownCards().size(), expected);
    };
    checkCardsInView();
    EXPECT_LT (findChildren<GUI_ProductCard> (area).size(), 30);

    juce::Array<juce::Component::SafePointer<GUI_ProductCard>> made;
    for (auto* c : findChildren<GUI_ProductCard> (area))
        made.add (c);
    const auto allKept = [&]
    {
        for (auto& c : made)
            if (c == nullptr)
                return false;
        return true;
    };

    // Scrolled to the end: the same cards now show the last products.
    viewport->setViewPosition (0, viewport->getViewedComponent()->getHeight());
    pumpPending();
    checkCardsInView();
    EXPECT_NE (cardFor (area, area.getExpIds().getLast()), nullptr);
    EXPECT_EQ (cardFor (area, area.getExpIds().getFirst()), nullptr);
    EXPECT_TRUE (allKept());
    EXPECT_TRUE (pumpUntil ([&]
    {
        for (auto* c : area.getShownCards())
            if (! pm->getProduct (c->getProductId()).iconsLoaded)
                return false;
        return true;
    }, 20000));
    pumpFor (100);
    saveScreenshot (*host, "views-family-scrolled");

    // A search that leaves ten: the other cards wait hidden, none destroyed.
    viewport->setViewPosition (0, 0);
    auto* header = findChild<GUI_ExpHeader> (area);
    ASSERT_NE (header, nullptr);
    header->getSearchBox().getEditor().setText ("Zone 1", true);
    pumpPending();
    EXPECT_EQ (area.getExpIds().size(), 10);
    checkCardsInView();
    EXPECT_TRUE (allKept());

    // A key that leaves the same products does not touch the grid: a
    // refresh would hand the header its list again.
    header->expansionIds = { -1 };
    header->getSearchBox().getEditor().setText ("zone 1", true);
    pumpPending();
    EXPECT_EQ (header->expansionIds, juce::Array<int> ({ -1 }));
    header->expansionIds = area.getExpIds();
    checkCardsInView();

    // Cleared: every product again, in the same cards.
    header->getSearchBox().getEditor().setText ({}, true);
    pumpPending();
    EXPECT_EQ (area.getExpIds().size(), 69);
    checkCardsInView();
    EXPECT_TRUE (allKept());
}

TEST_F (FamilyViewTest, FilterAndSearch)
{
    auto& area = showFamily();
    auto* header = findChild<GUI_ExpHeader> (area);
    ASSERT_NE (header, nullptr);

    // The menu starts on "Owned" and "Alphabetical".
    int ticked = 0;
    for (const auto& e : GUI_ExpHeader::filterMenuEntries (header->filterMode, header->sortMode))
        if (e.ticked)
            ticked += e.text == "Owned" || e.text == "Alphabetical" ? 1 : 100;
    EXPECT_EQ (ticked, 2);

    struct Case { const char* search; int filter; juce::Array<int> shown; };
    const Case cases[] = {
        { "", product::filterInstalled, { 12, 13, 16, 17 } },
        { "", product::filterOutdated, { 13 } },
        { "", product::filterNotInstalled, { 11, 14, 15, 18, 19 } },
        { "", product::filterFree, { 18 } },
        { "", product::filterRecent, { 19 } },
        { "s", product::filterInstalled, { 12, 13, 16, 17 } },       // Bright Keys, Cosmic Pads, Fat Bass, Glass Bells
        { "ee", product::filterAll, { 14 } },
        { "DEEP", product::filterAll, { 14 } },                        // case ignored
        { "zzz", product::filterAll, {} },
    };

    for (const auto& c : cases)
    {
        header->getSearchBox().getEditor().setText (c.search, true);
        ASSERT_TRUE (header->applyFilterMenuResult (1 + c.filter));
        EXPECT_EQ (area.getExpIds(), c.shown) << c.search << " / " << c.filter;
        EXPECT_EQ (area.getMainIds(), juce::Array<int> ({ 1 }));      // the plug-in stays
        EXPECT_EQ (findChild<GUI_ExpHeader> (area), header);           // the header too, even with no card
        EXPECT_EQ (area.getShownCards().size(), c.shown.size());
    }

    header->getSearchBox().getEditor().setText ("a", true);
    header->applyFilterMenuResult (1 + product::filterNotInstalled);
    pumpPending();      // the editor reports its change asynchronously
    EXPECT_TRUE (header->getSearchBox().getClearButton().isVisible());
    saveScreenshot (*host, "views-family-filtered");

    // Clearing the search shows every not-installed card again and hides the cross.
    header->getSearchBox().getClearButton().triggerClick();
    pumpPending();
    EXPECT_FALSE (header->getSearchBox().getClearButton().isVisible());
    EXPECT_EQ (area.getExpIds(), juce::Array<int> ({ 11, 14, 15, 18, 19 }));

    // "Release Date" keeps the filter and reports both.
    ASSERT_TRUE (header->applyFilterMenuResult (100 + viewRules::sortReleaseDate));
    EXPECT_EQ (area.filterMode, product::filterNotInstalled);
    EXPECT_EQ (area.sortMode, viewRules::sortReleaseDate);
}

TEST_F (FamilyViewTest, CardClicksAndMenusGoToTheController)
{
    auto& area = showFamily();

    // A left click on a queued card asks before it cancels; on an
    // uninstalling card it does nothing at all.
    cardFor (area, 14)->triggerClick();
    pumpPending();
    ASSERT_EQ (host->questions.size(), 1);
    EXPECT_EQ (host->questions[0], "Cancel: Stop downloading \"Deep Space\"? [ Continue | Stop ]");
    EXPECT_TRUE (pm->isStopPending());
    host->answer (0);
    EXPECT_FALSE (pm->isStopPending());

    cardFor (area, 17)->triggerClick();
    pumpPending();
    EXPECT_EQ (host->questions.size(), 1);

    // The plug-in header's button on an outdated plug-in updates at once.
    auto* plugin = findChild<GUI_PluginHeader> (area);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getDownloadButton().getButtonText(), "Update");
    EXPECT_EQ (plugin->getVersionLabel().getText(), juce::String::fromUTF8 (" \xe2\x86\x92 2.1.0"));   // no binary found

    // "Uninstall All": one question for the idle products that may go; the busy ones stay.
    auto* header = findChild<GUI_ExpHeader> (area);
    header->runBatch (viewRules::BatchCommand::uninstallAll);
    ASSERT_EQ (host->questions.size(), 2);
    EXPECT_EQ (host->questions[1], "Uninstall All: Are you sure you want to uninstall *2* expansions? [ Keep | Uninstall ]");
    LogCapture log;
    host->answer (1);
    EXPECT_TRUE (log.contains ("Deleting product: Bright Keys"));
    EXPECT_TRUE (log.contains ("Deleting product: Cosmic Pads"));
    EXPECT_EQ (pm->getProduct (16).queueState, QueueState::verifying);      // not cancelled
    EXPECT_EQ (pm->getProduct (17).queueState, QueueState::uninstalling);
}

TEST_F (ViewsTest, EmptyQueue)
{
    build();
    auto& queue = addArea ({});
    ASSERT_TRUE (showOnDesktop (*host));
    EXPECT_EQ (queue.getNumItems(), 1);
    EXPECT_NE (findChild<GUI_QueueHeader> (queue), nullptr);
    const auto image = renderComponent (*host);
    saveScreenshot (image, "views-queue-empty");

    // The text sits in the middle of the area, in the view text colour: the
    // ink in a band round the middle is one line centred on the area.
    const auto area = host->getLocalArea (queue.getParentComponent(), queue.getBounds());
    juce::Rectangle<int> ink;
    for (int y = area.getCentreY() - 60; y < area.getCentreY() + 60; ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            const auto t = Palette::text;
            if (std::abs (p.getRed() - t.getRed()) + std::abs (p.getGreen() - t.getGreen()) + std::abs (p.getBlue() - t.getBlue()) < 40)
                ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });
        }
    ASSERT_FALSE (ink.isEmpty());
    EXPECT_NEAR (ink.getCentreX(), area.getCentreX(), 3);
    EXPECT_NEAR (ink.getCentreY(), area.getCentreY(), 3);
    EXPECT_GT (ink.getWidth(), 200);    // one line of text, not a dot
    EXPECT_LT (ink.getHeight(), 20);
}
