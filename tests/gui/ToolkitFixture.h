#pragma once

#include "GuiTestSupport.h"

#include "DialogScene.h"

/** A GUI test with the toolkit look and feel set as JUCE's default, as the
    program does at start-up. */
class ToolkitTest : public halvane::test::GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        lookAndFeel = std::make_unique<halvane::test::ScopedToolkitLookAndFeel>();
        lf = &lookAndFeel->get();
    }

    void TearDown() override
    {
        halvane::test::pumpPending();
        lf = nullptr;
        lookAndFeel.reset();
        GuiTest::TearDown();
    }

    std::unique_ptr<halvane::test::ScopedToolkitLookAndFeel> lookAndFeel;
    Tamsor::LookAndFeel* lf = nullptr;
};
