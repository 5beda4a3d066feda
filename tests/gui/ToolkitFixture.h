#pragma once

#include "GuiTestSupport.h"

#include <modules/gui/LookAndFeel.h>

/** A GUI test with the toolkit look and feel set as JUCE's default, as the
    program does at start-up. */
class ToolkitTest : public halvane::test::GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        lf = std::make_unique<Tamsor::LookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel (lf.get());
        juce::Typeface::clearTypefaceCache();
    }

    void TearDown() override
    {
        halvane::test::pumpPending();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
        lf.reset();
        GuiTest::TearDown();
    }

    std::unique_ptr<Tamsor::LookAndFeel> lf;
};
