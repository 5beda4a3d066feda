/*
 * Checks how icon names map to cache keys and embedded resource names, that every embedded and
 * inline icon yields a path fitted to its area, and how the path cache behaves. getIconPath is
 * keyed by name, trims the caller's area by an optional margin, and counts each rebuild, which
 * getIconPathBuildCount exposes. The cache tests compare those counts and the returned references
 * to tell a cache hit from a rebuild.
 */
#include "ToolkitFixture.h"

#include <modules/gui/IconPath.h>
#include <modules/gui/Icons.h>

TEST (IconNames, KeysAndResourceNames)
{
    // A file keeps its whole name, folders included, as its key; its resource name drops the
    // folders and the dashes and turns the dot into an underscore. An inline name is keyed only up
    // to the first slash after "inline:".
    const struct { const char* name; const char* key; const char* resource; } cases[] = {
        { "ellipsis-v.svg", "ellipsis-v.svg", "ellipsisv_svg" },
        { "icons/check-circle-duotone.svg", "icons/check-circle-duotone.svg", "checkcircleduotone_svg" },
        { "inline:login-key/<svg viewBox=\"0 0 1 1\"/>", "inline:login-key", nullptr },
        { "inline:a/b/c", "inline:a", nullptr },
    };
    for (auto& c : cases)
    {
        EXPECT_EQ (Tamsor::getIconCacheKey (c.name), c.key);
        // Inline icons carry their svg text, so they have no resource name to check.
        if (c.resource != nullptr)
        {
            EXPECT_EQ (Tamsor::getIconResourceName (c.name), c.resource);
        }
    }
}

TEST_F (ToolkitTest, EveryEmbeddedAndInlineIconParses)
{
    const char* files[] = { "ellipsis-v.svg", "light_times.svg", "layer-group.svg", "tamsor_logo.svg", "cog.svg",
                            "check-circle-duotone.svg", "times-circle.svg", "question-circle.svg",
                            "arrow-down-arrow-up-solid.svg", "caret-down-solid.svg", "exclamation-triangle-solid.svg",
                            "check-circle-solid.svg", "download.svg" };
    const char* inlines[] = { Tamsor::Icons::clockIcon, Tamsor::Icons::deleteIcon, Tamsor::Icons::loginSignUpIcon,
                              Tamsor::Icons::loginKeyIcon, Tamsor::Icons::solidUserIcon, Tamsor::Icons::solidLockIcon,
                              Tamsor::Icons::solidEyeIcon, Tamsor::Icons::solidEyeSlashIcon,
                              Tamsor::Icons::modalTamsorLogoIcon };
    juce::StringArray names (files, juce::numElementsInArray (files));
    names.addArray (juce::StringArray (inlines, juce::numElementsInArray (inlines)));

    for (auto& name : names)
    {
        // A fresh area on each pass, since getIconPath can change the rectangle it is given.
        juce::Rectangle<float> area (0, 0, 64, 64);
        const auto& path = Tamsor::getIconPath (name, area);
        ASSERT_FALSE (path.isEmpty()) << name;
        const auto b = path.getBounds();
        // Fitted into the area, keeping its proportions, touching two opposite edges.
        EXPECT_TRUE (area.expanded (0.01f).contains (b)) << name;
        // Being proportional, the icon fills either the full 64 width or the full 64 height,
        // within 2.
        EXPECT_TRUE (std::abs (b.getWidth() - 64.0f) < 2.0f || std::abs (b.getHeight() - 64.0f) < 2.0f) << name;
    }
}

TEST_F (ToolkitTest, IconPathsAreCachedPerKeyAreaAndPlacement)
{
    juce::Rectangle<float> area (0, 0, 40, 20);
    // A margin of 0.25 takes 5 from every side: 40 - 10 = 30 wide and 20 - 10 = 10 high.
    const auto& first = Tamsor::getIconPath ("cog.svg", area, {}, 0.25f);
    EXPECT_EQ (area, juce::Rectangle<float> (5, 5, 30, 10)) << "the margin shrinks the caller's area";
    const auto builds = Tamsor::getIconPathBuildCount();

    juce::Rectangle<float> same (0, 0, 40, 20);
    EXPECT_EQ (&Tamsor::getIconPath ("cog.svg", same, {}, 0.25f), &first);
    EXPECT_EQ (Tamsor::getIconPathBuildCount(), builds);

    // Another size or placement rebuilds the one entry of the key.
    juce::Rectangle<float> bigger (0, 0, 80, 80);
    Tamsor::getIconPath ("cog.svg", bigger);
    EXPECT_EQ (Tamsor::getIconPathBuildCount(), builds + 1);
    juce::Rectangle<float> left (0, 0, 80, 80);
    // xLeft pins the path to the left edge, x 0, inside the square.
    const auto& placed = Tamsor::getIconPath ("cog.svg", left, juce::RectanglePlacement::xLeft);
    EXPECT_EQ (Tamsor::getIconPathBuildCount(), builds + 2);
    EXPECT_NEAR (placed.getBounds().getX(), 0.0f, 0.5f);

    // Two inline icons with one short name share the entry: the second gets
    // the path built for the first.
    const juce::String a = "inline:shared/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><rect x=\"0\" y=\"0\" width=\"10\" height=\"5\"/></svg>";
    const juce::String b = "inline:shared/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><rect x=\"0\" y=\"5\" width=\"5\" height=\"5\"/></svg>";
    juce::Rectangle<float> ra (0, 0, 10, 10), rb (0, 0, 10, 10);
    // The bounds are copied out before the second call, which returns the same shared entry.
    const auto boundsA = Tamsor::getIconPath (a, ra).getBounds();
    EXPECT_EQ (Tamsor::getIconPath (b, rb).getBounds(), boundsA);

    // An icon that cannot be loaded stays empty and is tried again every time.
    juce::Rectangle<float> missing (0, 0, 10, 10);
    const auto before = Tamsor::getIconPathBuildCount();
    Tamsor::getIconPath ("missing.svg", missing);
    Tamsor::getIconPath ("missing.svg", missing);
    EXPECT_EQ (Tamsor::getIconPathBuildCount(), before + 2);
}
