// The sidebar (family entries, reselection of the stored family, the update
// dots, the rebuild after a catalogue), the queue tile's badge and the avatar.
// Renders sidebar.png and avatar.png into build/screenshots/.

#include "ViewsTestSupport.h"

#include "views/GUI_Avatar.h"
#include "views/GUI_Sidebar.h"

using namespace halvane::test;
using product::Status;

namespace
{
    /** The left column of the window with a sidebar in it. */
    struct Column : juce::Component
    {
        // Fills the known base colour so pixel checks can tell sidebar drawing apart from the
        // empty background.
        void paint (juce::Graphics& g) override { g.fillAll (Palette::base); }
    };

    bool near (juce::Colour a, juce::Colour b, int tolerance = 24)
    {
        // Compares red, green and blue only, within a tolerance that absorbs antialiased edges;
        // alpha is ignored.
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    bool areaHas (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
    {
        // Clipping first lets callers pass rectangles that reach past the image. An empty
        // intersection returns false, and the first near pixel returns true.
        area = area.getIntersection (image.getBounds());
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (near (image.getPixelAt (x, y), colour))
                    return true;
        return false;
    }
}

class SidebarTest : public ViewsTest
{
protected:
    void SetUp() override
    {
        ViewsTest::SetUp();
        build();
        pm->setAutoUpdate (false);
    }

    void TearDown() override
    {
        // Destroys the sidebar before the base fixture tears down the objects it was constructed
        // with.
        sidebar.reset();
        ViewsTest::TearDown();
    }

    void addProduct (int id, const std::string& family, Status status)
    {
        product::Instance p;
        p.id = id;
        p.family = family;
        p.category = "exp";
        p.displayName = "Product " + juce::String (id);
        // Sets the status on the reference addProduct returns. The family text is stored as given,
        // so it may differ in case from the family names.
        pm->addProduct (std::move (p)).status = status;
    }

    void addFamilies (std::initializer_list<const char*> names)
    {
        for (auto* n : names)
            ProductManagerTestAccess::addFamilyName (*pm, n);
    }

    GUI_Sidebar& makeSidebar()
    {
        // The callback records every index the sidebar asks to select and answers with accept, so
        // tests can refuse a choice by clearing it.
        sidebar = std::make_unique<GUI_Sidebar> (*settings, *pm, *formatter, [this] (int i)
        {
            selections.push_back (i);
            return accept;
        });
        // 168 × 900 is the size that the layout and rendering expectations below are computed
        // from.
        sidebar->setBounds (0, 0, 168, 900);
        return *sidebar;
    }

    /** A catalogue arrived: the sidebar rebuilds on its next update. */
    void catalogueArrived()
    {
        // productsChanged only schedules the rebuild; pumpPending runs it.
        sidebar->productsChanged();
        pumpPending();
    }

    std::unique_ptr<GUI_Sidebar> sidebar;
    std::vector<int> selections;
    bool accept = true;
};

TEST_F (SidebarTest, ReselectsTheStoredFamilyByExactName)
{
    struct Case
    {
        std::vector<const char*> families;
        juce::String stored;
        int expected;
        juce::String storedAfter;
    };
    // A stored name is matched exactly, case included. Without a match the first family is
    // selected and its name stored. With no families the callback still receives 0, but the stored
    // name is left alone.
    const Case cases[] = {
        { { "Alpha", "Beta" }, "Beta", 1, "Beta" },
        { { "Alpha", "Beta" }, "beta", 0, "Alpha" },   // letter case counts
        { { "Alpha", "Beta" }, "Gone", 0, "Alpha" },
        { { "Alpha", "Beta" }, "", 0, "Alpha" },
        { {}, "Beta", 0, "Beta" },                     // nothing stored without families
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (("stored \"" + c.stored + "\" among " + juce::String ((int) c.families.size())).toStdString());
        // Each row starts from a new sidebar and an empty product manager, so families from
        // earlier rows cannot leak in.
        sidebar.reset();
        pm->reset();
        for (auto* f : c.families)
            ProductManagerTestAccess::addFamilyName (*pm, f);
        settings->set ("/ui/selectedFamily", c.stored);
        // Written to disk so the new sidebar starts from this stored name.
        settings->save();
        selections.clear();

        makeSidebar();
        catalogueArrived();

        EXPECT_EQ (selections, (std::vector<int> { c.expected }));
        EXPECT_EQ (sidebar->getNumFamilyButtons(), (int) c.families.size());
        for (int i = 0; i < sidebar->getNumFamilyButtons(); ++i)
            EXPECT_EQ (sidebar->getFamilyButton (i)->getToggleState(), i == c.expected);
        // Saved at once: a fresh reader of the file sees it.
        Tamsor::JsonFile reread (platform::dataFolder().getChildFile ("settings.json"));
        EXPECT_EQ (reread.get<juce::String> ("/ui/selectedFamily", ""), c.storedAfter);
    }
}

TEST_F (SidebarTest, QueueSettingsAndRefusedChoices)
{
    addFamilies ({ "Alpha", "Beta" });
    settings->set ("/ui/selectedFamily", "Beta");
    auto& s = makeSidebar();
    catalogueArrived();
    selections.clear();

    s.getQueueButton().triggerClick();
    pumpPending();
    EXPECT_EQ (selections, (std::vector<int> { GUI_Sidebar::queueFamilyIndex }));
    EXPECT_TRUE (s.getQueueButton().getToggleState());
    EXPECT_FALSE (s.getFamilyButton (1)->getToggleState());
    // Choosing the queue does not change the stored family.
    EXPECT_EQ (settings->get<juce::String> ("/ui/selectedFamily", ""), "Beta");

    // The main component refuses (say, the settings need a fix first): the
    // entries and the stored family stay as they were.
    accept = false;
    s.getFamilyButton (0)->triggerClick();
    s.getSettingsButton().triggerClick();
    pumpPending();
    // The -1 is queueFamilyIndex from the earlier click, still held since selections was not
    // cleared; 0 is the family click and -2 the settings click.
    EXPECT_EQ (selections, (std::vector<int> { -1, 0, -2 }));
    EXPECT_TRUE (s.getQueueButton().getToggleState());
    EXPECT_FALSE (s.getFamilyButton (0)->getToggleState());
    EXPECT_FALSE (s.getSettingsButton().getToggleState());
    // A refused choice leaves every toggle and the selected index as they were before.
    EXPECT_EQ (s.getSelectedIndex(), GUI_Sidebar::queueFamilyIndex);

    accept = true;
    s.getFamilyButton (0)->triggerClick();
    pumpPending();
    EXPECT_TRUE (s.getFamilyButton (0)->getToggleState());
    EXPECT_FALSE (s.getQueueButton().getToggleState());
    // An accepted family click stores its name at once.
    EXPECT_EQ (settings->get<juce::String> ("/ui/selectedFamily", ""), "Alpha");

    // A new catalogue selects the stored family again, also from the settings.
    s.getSettingsButton().triggerClick();
    pumpPending();
    EXPECT_TRUE (s.getSettingsButton().getToggleState());
    // A catalogue arriving while the settings page is shown selects the stored family (index 0)
    // again and turns the settings toggle off.
    catalogueArrived();
    EXPECT_EQ (selections.back(), 0);
    EXPECT_FALSE (s.getSettingsButton().getToggleState());
}

TEST_F (SidebarTest, RebuildsOnceForSeveralCataloguesAndMarksUpdates)
{
    addFamilies ({ "Alpha", "Beta" });
    addProduct (1, "ALPHA", Status::outdated);
    addProduct (2, "Beta", Status::installed);
    auto& s = makeSidebar();

    s.productsChanged();
    // Three change notices with a state update between them collapse into a single build and a
    // single selection.
    s.stateUpdate (2);   // a state update between them must not eat the rebuild
    s.productsChanged();
    s.productsChanged();
    pumpPending();
    EXPECT_EQ (s.getBuildCount(), 1);
    EXPECT_EQ (selections.size(), 1u);
    ASSERT_EQ (s.getNumFamilyButtons(), 2);
    // The product's family "ALPHA" marks the "Alpha" entry, so family names compare without case.
    EXPECT_TRUE (s.getFamilyButton (0)->hasUpdates);    // family names compare without case
    EXPECT_FALSE (s.getFamilyButton (1)->hasUpdates);

    // The update of Alpha is installed; Beta's product becomes outdated.
    pm->getProduct (1).status = Status::installed;
    pm->getProduct (2).status = Status::outdated;
    // A state update refreshes the dots without a rebuild; the build count stays 1.
    s.stateUpdate (1);
    pumpPending();
    EXPECT_EQ (s.getBuildCount(), 1);
    EXPECT_FALSE (s.getFamilyButton (0)->hasUpdates);
    EXPECT_TRUE (s.getFamilyButton (1)->hasUpdates);

    // The dot is drawn: orange at the entry's right end, none on Alpha.
    Column column;
    column.setSize (168, 900);
    column.addAndMakeVisible (s);
    const auto image = renderComponent (column);
    // Family buttons sit inside the viewport, which starts at y 145, so their bounds are shifted
    // by 145 into column coordinates. The check looks at the rightmost 30 px.
    const auto entry = [&] (int i) { return s.getFamilyButton (i)->getBounds().translated (0, 145); };
    EXPECT_TRUE (areaHas (image, entry (1).withLeft (entry (1).getRight() - 30), Palette::accent));
    EXPECT_FALSE (areaHas (image, entry (0), Palette::accent));
}

TEST_F (SidebarTest, LayoutScrollsManyFamilies)
{
    for (int i = 0; i < 20; ++i)
        ProductManagerTestAccess::addFamilyName (*pm, "Family " + juce::String (i + 1));
    auto& s = makeSidebar();
    catalogueArrived();

    // There are 20 entries at a 44 px pitch, less the 5 px gap after the last: 875 px. The
    // viewport runs from 145 to 766, below which sit the queue tile (771, 67 high) and settings
    // (843, 39 high). Entry 3 is at 3 × 44 = 132 within the content, taller than the viewport so
    // it scrolls.
    EXPECT_EQ (s.getContent().getHeight(), 44 * 20 - 5);
    EXPECT_EQ (s.getViewport().getBounds(), juce::Rectangle<int> (0, 145, 168, 900 - 279));
    EXPECT_EQ (s.getQueueButton().getBounds(), juce::Rectangle<int> (11, 900 - 129, 146, 67));
    EXPECT_EQ (s.getSettingsButton().getBounds(), juce::Rectangle<int> (11, 900 - 57, 146, 39));
    EXPECT_EQ (s.getFamilyButton (3)->getBounds(), juce::Rectangle<int> (11, 132, 146, 39));
    EXPECT_TRUE (s.getViewport().canScrollVertically());
}

TEST_F (SidebarTest, QueueBadgeCircleOrPill)
{
    // Width of the count text -> circle of 16 or a pill 12 px from the right.
    EXPECT_TRUE (GUI_QueueButton::badgeFor (8.0f, 146.0f).circle);
    // Both badge shapes end at 134, which is 12 px inside the 146 px tile. The circle is 16 px
    // wide from 118; the 24 px text gives a 30 px pill from 104.
    EXPECT_EQ (GUI_QueueButton::badgeFor (8.0f, 146.0f).area, juce::Rectangle<float> (118.0f, 12.0f, 16.0f, 16.0f));
    EXPECT_TRUE (GUI_QueueButton::badgeFor (10.0f, 146.0f).circle);
    const auto pill = GUI_QueueButton::badgeFor (24.0f, 146.0f);
    EXPECT_FALSE (pill.circle);
    EXPECT_EQ (pill.area, juce::Rectangle<float> (104.0f, 12.0f, 30.0f, 16.0f));

    addFamilies ({ "Orbis", "Varnel", "Deep Space" });
    addProduct (1, "Varnel", Status::outdated);
    settings->set ("/ui/selectedFamily", "Orbis");
    auto& s = makeSidebar();
    catalogueArrived();

    Column column;
    column.setSize (168, 900);
    column.addAndMakeVisible (s);
    auto& tile = s.getQueueButton();
    // The badge row runs from y 12 to 28 across the tile, in column coordinates. The strip from
    // right − 44 to right − 32 lies left of a circle (which starts at right − 28) but inside a
    // pill (which starts at right − 42).
    const auto badgeRow = juce::Rectangle<int> (0, 12, tile.getWidth(), 16) + tile.getPosition();

    // Empty queue: "0" in a circle, no second line.
    auto image = renderComponent (column);
    // An empty queue leaves the formatter's downloaded text empty.
    EXPECT_TRUE (formatter->downloadedText.isEmpty());
    EXPECT_TRUE (areaHas (image, badgeRow.withLeft (tile.getRight() - 28), Palette::sidebarText));
    EXPECT_FALSE (areaHas (image, badgeRow.withLeft (tile.getRight() - 44).withWidth (12), Palette::sidebarText));

    ProgressFormatter::Figures figures;
    figures.queueSize = 3;
    figures.fileCount = 10;
    figures.finishedFiles = 4;
    figures.totalBytes = (juce::int64) 4560 * 1000 * 1000;
    figures.downloadedBytes = (juce::int64) 1230 * 1000 * 1000;
    figures.runStart = juce::Time (1700000000000);
    figures.now = figures.runStart + juce::RelativeTime::seconds (30);
    formatter->applyFigures (figures);
    // The tile's progress bar follows the formatter's progress after the figures are applied.
    EXPECT_NEAR (tile.getProgressBar().progress, formatter->progress, 1e-9);
    EXPECT_GT (tile.getProgressBar().progress, 0.0);
    image = renderComponent (column);
    saveScreenshot (image, "sidebar");
    // A queue of 3 still draws a circle, so the strip left of it stays clear.
    EXPECT_FALSE (areaHas (image, badgeRow.withLeft (tile.getRight() - 44).withWidth (12), Palette::sidebarText));

    // A three-digit count is wide enough to switch the badge to a pill.
    figures.queueSize = 120;
    formatter->applyFigures (figures);
    image = renderComponent (column);
    saveScreenshot (image, "sidebar-queue-pill");
    // The pill reaches further left than a circle would.
    EXPECT_TRUE (areaHas (image, badgeRow.withLeft (tile.getRight() - 44).withWidth (12), Palette::sidebarText));
}

TEST_F (SidebarTest, AvatarPictureRingAndHighlight)
{
    GUI_Avatar avatar;
    avatar.setSize (49, 49);
    Column back;
    back.setSize (49, 49);
    back.addAndMakeVisible (avatar);

    // No picture: the ring and nothing inside.
    avatar.reloadImage();
    EXPECT_FALSE (avatar.getImage().isValid());
    auto image = renderComponent (back);
    // With no picture, only the ring is drawn: text colour near the top edge and the base colour
    // at the centre.
    EXPECT_TRUE (near (image.getPixelAt (24, 1), Palette::text));
    EXPECT_TRUE (near (image.getPixelAt (24, 24), Palette::base, 4));

    // A stored picture fills the inner circle; its corners stay outside.
    juce::Image picture (juce::Image::RGB, 64, 64, true);
    picture.clear (picture.getBounds(), juce::Colour (0xff3070a0));
    {
        // Scoped so the stream is flushed and closed before reloadImage reads the file.
        juce::FileOutputStream out (platform::dataFolder().getChildFile ("avatar.png"));
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (picture, out);
    }
    avatar.reloadImage();
    ASSERT_TRUE (avatar.getImage().isValid());
    image = renderComponent (back);
    saveScreenshot (image, "avatar");
    EXPECT_TRUE (near (image.getPixelAt (24, 24), juce::Colour (0xff3070a0), 4));
    // The square picture is clipped to the circle, so the corner pixel keeps the background.
    EXPECT_TRUE (near (image.getPixelAt (3, 3), Palette::base, 4));
    // The highlighted image must differ from the plain one at the same pixel.
    EXPECT_NE (avatar.getHighlightedImage().getPixelAt (10, 10), avatar.getImage().getPixelAt (10, 10));

    // An unreadable file gives an empty picture again.
    platform::dataFolder().getChildFile ("avatar.png").replaceWithText ("<html>not a picture</html>");
    // Text that does not decode as an image leaves the avatar without a picture; the button text
    // stays "user menu".
    avatar.reloadImage();
    EXPECT_FALSE (avatar.getImage().isValid());
    EXPECT_EQ (avatar.getButtonText(), "user menu");
}
