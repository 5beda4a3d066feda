#pragma once

// The fixture of the dialog, grid and document tests: the toolkit look and
// feel and a host window on the desktop to show things in.

#include "ToolkitFixture.h"

namespace halvane::test
{
    class DialogTest : public ToolkitTest
    {
    protected:
        void TearDown() override
        {
            host.reset();
            pumpPending();
            ToolkitTest::TearDown();
        }

        /** A window of that size on the desktop, shown. */
        juce::Component& openHost (int width, int height, juce::Colour colour = juce::Colour (0xff191f26))
        {
            struct Host : juce::Component
            {
                juce::Colour colour;
                void paint (juce::Graphics& g) override { g.fillAll (colour); }
            };
            auto h = std::make_unique<Host>();
            h->colour = colour;
            h->setOpaque (true);
            h->setSize (width, height);
            host = std::move (h);
            EXPECT_TRUE (showOnDesktop (*host, 0, 0));
            pumpPending();
            return *host;
        }

        std::unique_ptr<juce::Component> host;
    };
}
