#pragma once

// Helpers of the shell's GUI tests: a sandboxed main component against the
// stand-in server, dialog buttons, snapshots and pixel probes.

#include "app/MainComponent.h"
#include "modules/core/Logging.h"
#include "modules/platform/Platform.h"

#include "MessagePump.h"
#include "ProductServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace shelltest
{
    /** The folder screenshots go to: $HALVANE_SCREENSHOT_DIR, else build/screenshots. */
    inline juce::File screenshotFolder()
    {
        if (const char* d = std::getenv ("HALVANE_SCREENSHOT_DIR"); d != nullptr && *d != 0)
            return juce::File (d);
        if (const char* b = std::getenv ("HALVANE_BINARY_DIR"); b != nullptr && *b != 0)
            return juce::File (b).getChildFile ("screenshots");
        return juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots");
    }

    inline juce::Image snapshot (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    inline juce::Image saveScreenshot (juce::Component& c, const juce::String& name)
    {
        auto image = snapshot (c);
        auto folder = screenshotFolder();
        folder.createDirectory();
        auto file = folder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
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

    inline void findButtons (juce::Component& c, juce::Array<juce::Button*>& out)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* b = dynamic_cast<juce::Button*> (child))
                out.add (b);
            findButtons (*child, out);
        }
    }

    /** The dialog's button with that label (blanks around it ignored), or nullptr. */
    inline juce::Button* dialogButton (MainComponent& main, const juce::String& label)
    {
        juce::Array<juce::Button*> buttons;
        findButtons (main.getDialogComponent(), buttons);
        for (auto* b : buttons)
            if (b->isVisible() && b->getButtonText().trim() == label.trim())
                return b;
        return nullptr;
    }

    /** True while the main component's dialog stands over it. */
    inline bool dialogShown (MainComponent& main)
    {
        auto& d = main.getDialogComponent();
        if (! d.isVisible())
            return false;
        for (auto* c = d.getParentComponent(); c != nullptr; c = c->getParentComponent())
        {
            if (c == &main)
                return true;
            if (! c->isVisible())
                return false;
        }
        return false;
    }

    inline juce::String dialogTitle (MainComponent& main)
    {
        auto* r = main.getDialogQueue().currentRequest();
        return dialogShown (main) && r != nullptr ? r->title : juce::String();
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
    class MainComponentFixture : public halvane::test::SandboxTest
    {
    protected:
        void SetUp() override
        {
            SandboxTest::SetUp();
            ASSERT_TRUE (halvane::test::ensureDisplay());
            // As in the program, so that JUCE installs its X error handlers.
            juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
            server = std::make_unique<halvane::test::ProductServer>();
            server->setEnvironment();
            ::setenv ("HALVANE_ACCOUNT_SERVER", server->base().c_str(), 1);
            gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
            platform::dataFolder().createDirectory();
            settings = std::make_unique<Tamsor::JsonFile> (platform::dataFolder().getChildFile ("settings.json"));
        }

        void TearDown() override
        {
            main.reset();
            halvane::test::pumpPending();
            settings.reset();
            gui.reset();
            server.reset();
            ::unsetenv ("HALVANE_ACCOUNT_SERVER");
            SandboxTest::TearDown();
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
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
        std::unique_ptr<Tamsor::JsonFile> settings;
        std::unique_ptr<MainComponent> main;
        std::optional<int> quitCode;
    };
}
