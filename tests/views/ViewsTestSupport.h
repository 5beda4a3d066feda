#pragma once

// A GUI test with the product views' collaborators: a product manager, the
// metadata cache, the progress formatter, a controller and a window that
// stands in for the main component (it paints the content backdrop and
// records the questions the views ask).

#include "GuiTestSupport.h"
#include "ProductsTestSupport.h"

#include "views/Controller.h"
#include "views/DialogService.h"
#include "views/GUI_ContentArea.h"
#include "views/Palette.h"
#include "views/ProgressFormatter.h"
#include "modules/gui/LookAndFeel.h"
#include "products/Metadata.h"

namespace halvane::test
{
    /** The window the views live in: answers questions the way the test says. */
    struct ViewHost : juce::Component, DialogService
    {
        explicit ViewHost (Tamsor::JsonFile& s) : settings (s)   { setOpaque (true); }

        int showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                        std::function<void (int)> onResult, bool skip, const Placeholders& placeholders) override
        {
            if (skip)
            {
                if (onResult)
                    onResult (juce::StringArray::fromTokens (buttons, "|", "").size() - 1);
                return 0;
            }
            auto filled = text;
            for (const auto& [key, value] : placeholders)
                filled = filled.replace ("{" + key + "}", value);
            questions.add (title + ": " + filled + " [" + buttons + "]");
            pending = std::move (onResult);
            return questions.size();
        }

        Tamsor::JsonFile& getDialogSettings() override   { return settings; }

        void answer (int index)
        {
            auto callback = std::exchange (pending, {});
            if (callback)
                callback (index);
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (Palette::panel);
            g.setGradientFill (juce::ColourGradient (Palette::backdropGlow, 0.0f, 0.0f, Palette::panel, 0.0f, 548.0f, true));
            g.fillRect (0, 0, 548, 548);
        }

        void resized() override
        {
            for (auto* c : getChildren())
                c->setBounds (getLocalBounds());
        }

        Tamsor::JsonFile& settings;
        juce::StringArray questions;
        std::function<void (int)> pending;
    };

    /** A sandbox with a product manager, the views' collaborators and a host window. */
    class ViewsTest : public GuiTest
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
            areas.clear();
            host.reset();
            controller.reset();
            formatter.reset();
            metadata.reset();
            pm.reset();
            settings.reset();
            login.reset();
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

        /** Builds the collaborators against a server address. */
        void build (const juce::String& serverAddress = "https://127.0.0.1:9")
        {
            login = std::make_unique<Tamsor::ServerLogin> (platform::dataFolder(), "halvane", serverAddress);
            settings = std::make_unique<Tamsor::JsonFile> (platform::dataFolder().getChildFile ("settings.json"));
            pm = std::make_unique<ProductManager> (*login, *settings);
            metadata = std::make_unique<Metadata> (*pm, login.get());
            formatter = std::make_unique<ProgressFormatter> (*pm);
            host = std::make_unique<ViewHost> (*settings);
            controller = std::make_unique<Controller> (*host, *pm);
            host->setSize (945, 1000);
        }

        /** A content area of the family (the queue area for an empty name), in the host window. */
        GUI_ContentArea& addArea (const juce::String& family)
        {
            auto* area = areas.add (new GUI_ContentArea (*pm, *formatter, *controller, *metadata, family));
            if (family.isEmpty())
            {
                area->setQueueView (true);
                area->filterMode = product::filterInQueue;
                area->sortMode = viewRules::sortQueuePosition;
            }
            host->addAndMakeVisible (area);
            area->setBounds (host->getLocalBounds());
            return *area;
        }

        std::unique_ptr<juce::LookAndFeel> lookAndFeel;
        std::unique_ptr<Tamsor::ServerLogin> login;
        std::unique_ptr<Tamsor::JsonFile> settings;
        std::unique_ptr<ProductManager> pm;
        std::unique_ptr<Metadata> metadata;
        std::unique_ptr<ProgressFormatter> formatter;
        std::unique_ptr<ViewHost> host;
        std::unique_ptr<Controller> controller;
        juce::OwnedArray<GUI_ContentArea> areas;
        std::optional<std::string> previousServer;
    };
}
