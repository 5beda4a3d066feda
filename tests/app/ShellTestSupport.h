#pragma once

// Helpers of the shell's GUI tests: a sandboxed main component against the
// stand-in server, dialog buttons, snapshots and pixel probes.

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "views/GUI_LookAndFeel.h"
#include "modules/core/Logging.h"
#include "modules/platform/Platform.h"

#include "GuiTestSupport.h"
#include "MessagePump.h"
#include "ProductServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace shelltest
{
    /** The open pop-up menu's window, or nullptr. */
    inline juce::Component* openMenuWindow()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isShowing())
                return c;
        return nullptr;
    }

    inline juce::Image saveScreenshot (juce::Component& c, const juce::String& name)
    {
        auto image = halvane::test::renderComponent (c);
        halvane::test::saveScreenshot (image, name);
        return image;
    }

    /** True when some pixel of the area is within tolerance of the colour (each channel). */
    inline bool areaHasColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 24)
    {
        area = area.getIntersection (image.getBounds());
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                auto p = image.getPixelAt (x, y);
                if (std::abs (p.getRed() - colour.getRed()) <= tolerance
                    && std::abs (p.getGreen() - colour.getGreen()) <= tolerance
                    && std::abs (p.getBlue() - colour.getBlue()) <= tolerance)
                    return true;
            }
        return false;
    }

    /** The dialog's button with that label (blanks around it ignored), or nullptr. */
    inline juce::Button* dialogButton (MainComponent& main, const juce::String& label)
    {
        for (auto* b : halvane::test::findChildren<juce::Button> (main.getDialogComponent()))
            if (b->isVisible() && b->getButtonText().trim() == label.trim())
                return b;
        return nullptr;
    }

    /** True while the component stands, visible, inside main. */
    inline bool shownIn (MainComponent& main, juce::Component& c)
    {
        if (! c.isVisible())
            return false;
        for (auto* p = c.getParentComponent(); p != nullptr; p = p->getParentComponent())
        {
            if (p == &main)
                return true;
            if (! p->isVisible())
                return false;
        }
        return false;
    }

    /** True while the main component's dialog stands over it. */
    inline bool dialogShown (MainComponent& main)
    {
        return shownIn (main, main.getDialogComponent());
    }

    inline juce::String dialogTitle (MainComponent& main)
    {
        auto* r = main.getDialogQueue().currentRequest();
        return dialogShown (main) && r != nullptr ? r->title : juce::String();
    }

    /** Writes a picture of a dialog of the main component, after checking
        that it is the one modal on screen (no other dialog covers it). */
    inline juce::Image saveDialogScreenshot (MainComponent& main, const juce::String& name)
    {
        const auto& open = Tamsor::Modal::getOpenModals();
        EXPECT_TRUE (dialogShown (main)) << name;
        EXPECT_EQ (open.size(), 1) << name << ": another dialog is on screen";
        EXPECT_TRUE (open.contains (&main.getDialogComponent())) << name;
        return saveScreenshot (main, name);
    }

    inline bool loggedLine (const juce::String& text)
    {
        if (auto* logger = Tamsor::Logging::getInstance())
            for (auto& e : logger->getEntries())
                if (e.message.contains (text))
                    return true;
        return false;
    }

    /** A main component in a sandbox, against a fresh stand-in server, under a display. */
    class MainComponentFixture : public halvane::test::GuiTest
    {
    protected:
        void SetUp() override
        {
            GuiTest::SetUp();
            // The program's look, as the main window sets it.
            lookAndFeel = std::make_unique<GUI_LookAndFeel>();
            juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
            juce::Typeface::clearTypefaceCache();
            server = std::make_unique<halvane::test::ProductServer>();
            server->setEnvironment();
            ::setenv ("HALVANE_ACCOUNT_SERVER", server->base().c_str(), 1);
            platform::dataFolder().createDirectory();
            settings = std::make_unique<Tamsor::JsonFile> (platform::dataFolder().getChildFile ("settings.json"));
            // The agreement is accepted; the start-up tests take it back.
            settings->set ("/eula_version", MainComponent::getEulaHash());
        }

        void TearDown() override
        {
            window.reset();
            main.reset();
            halvane::test::pumpPending();
            settings.reset();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            lookAndFeel.reset();
            server.reset();
            ::unsetenv ("HALVANE_ACCOUNT_SERVER");
            GuiTest::TearDown();
        }

        MainComponent& make (const juce::StringArray& arguments = {})
        {
            MainComponent::Options options;
            options.arguments = arguments;
            main = std::make_unique<MainComponent> (*settings, options);
            main->onQuit = [this] (int code) { quitCode = code; };
            main->setSize (1113, 900);
            return *main;
        }

        MainComponent& signedIn (const juce::String& user, const juce::String& password)
        {
            return make (juce::StringArray { "--username", user, "--password", password });
        }

        /** Signed in as the demo account, the catalogue there, nothing left
            to do and no dialog on screen: the window as a user finds it. */
        MainComponent& signedInAndSettled()
        {
            auto& m = signedIn ("demo@halvane.test", "halvane-demo");
            EXPECT_TRUE (halvane::test::pumpUntil ([&] { return m.getProductManager().isCatalogueLoaded()
                                                                && ! m.getContentAreas().isEmpty(); }));
            EXPECT_TRUE (halvane::test::pumpUntil ([&] { return ! dialogShown (m) && Tamsor::Modal::getOpenModals().isEmpty(); }));
            halvane::test::pumpUntilIdle();
            return m;
        }

        /** The program's own window around a main component made with these
            arguments (from the settings as they stand, saved first). */
        MainComponent& openMainWindow (const juce::StringArray& arguments = {})
        {
            settings->save();
            openWindow ([arguments] (Tamsor::JsonFile& s) -> std::unique_ptr<juce::Component>
            {
                MainComponent::Options options;
                options.arguments = arguments;
                return std::make_unique<MainComponent> (s, options);
            });
            auto& m = *dynamic_cast<MainComponent*> (window->getContentComponent());
            m.onQuit = [this] (int code) { quitCode = code; };
            return m;
        }

        /** The program's window around an empty 1113 x 1113 component: for
            what concerns the window alone (its place, its size). */
        HalvaneApplication::MainWindow& openPlainWindow()
        {
            return openWindow ([] (Tamsor::JsonFile&) -> std::unique_ptr<juce::Component>
            {
                auto c = std::make_unique<juce::Component>();
                c->setSize (1113, 1113);
                return c;
            });
        }

        bool waitForDialog (const juce::String& title, int timeoutMs = 20000)
        {
            return halvane::test::pumpUntil ([&] { return dialogTitle (*main) == title; }, timeoutMs);
        }

        void click (const juce::String& label)
        {
            auto* b = dialogButton (*main, label);
            ASSERT_NE (b, nullptr) << "no button " << label;
            b->triggerClick();
            halvane::test::pumpPending();
        }

        std::unique_ptr<halvane::test::ProductServer> server;
        std::unique_ptr<GUI_LookAndFeel> lookAndFeel;
        std::unique_ptr<Tamsor::JsonFile> settings;
        std::unique_ptr<MainComponent> main;
        std::unique_ptr<HalvaneApplication::MainWindow> window;
        std::optional<int> quitCode;

    private:
        HalvaneApplication::MainWindow& openWindow (HalvaneApplication::MainWindow::ContentFactory makeContent)
        {
            window.reset();
            window = std::make_unique<HalvaneApplication::MainWindow> ("Tamsor Halvane 3.1.5", *lookAndFeel, std::move (makeContent));
            halvane::test::pumpUntilIdle();
            return *window;
        }
    };
}
