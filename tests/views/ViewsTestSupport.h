#pragma once

// A GUI test with the product views' collaborators (ViewHost.h) in a sandbox.

#include "GuiTestSupport.h"
#include "ProductsTestSupport.h"

#include "ViewHost.h"

#include "modules/gui/LookAndFeel.h"
#include "views/Palette.h"

namespace halvane::test
{
    /** A sandbox with a product manager, the views' collaborators and a host window. */
    class ViewsTest : public GuiTest, protected ViewParts
    {
    protected:
        void SetUp() override
        {
            GuiTest::SetUp();
            lookAndFeel = std::make_unique<Tamsor::LookAndFeel>();
            juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
            juce::Typeface::clearTypefaceCache();

            const auto drive = juce::File (juce::String (sandbox())).getChildFile ("drive");
            drive.createDirectory();
            ::setenv ("HALVANE_DRIVES", drive.getFullPathName().toRawUTF8(), 1);
            platform::dataFolder().createDirectory();
            // Nothing here may reach the real product server.
            if (const char* old = std::getenv ("HALVANE_SERVER"))
                previousServer = old;
            ::setenv ("HALVANE_SERVER", "https://127.0.0.1:9", 1);
        }

        void TearDown() override
        {
            reset();
            pumpPending();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            juce::Typeface::clearTypefaceCache();
            lookAndFeel.reset();
            if (previousServer)
                ::setenv ("HALVANE_SERVER", previousServer->c_str(), 1);
            else
                ::unsetenv ("HALVANE_SERVER");
            GuiTest::TearDown();
        }

        std::unique_ptr<juce::LookAndFeel> lookAndFeel;
        std::optional<std::string> previousServer;
    };
}
