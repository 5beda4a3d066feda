#pragma once

// A fixture for the dialog, grid and document tests: a display, JUCE's GUI
// set up, and a host window on the desktop to show things in.

#include "MessagePump.h"
#include "TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvane::test
{
    class DialogTest : public SandboxTest
    {
    protected:
        void SetUp() override
        {
            SandboxTest::SetUp();
            ASSERT_TRUE (ensureDisplay());
            juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
            gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        }

        void TearDown() override
        {
            host.reset();
            pumpPending();
            gui.reset();
            SandboxTest::TearDown();
        }

        /** A window of that size on the desktop, shown and painted once. */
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
            h->setBounds (0, 0, width, height);
            h->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
            h->setVisible (true);
            host = std::move (h);
            pumpUntil ([this] { return host->isShowing(); }, 5000);
            pumpPending();
            return *host;
        }

        std::unique_ptr<juce::Component> host;

    private:
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    };

    /** Every child of parent (depth first) of type T that matches. */
    template <typename T>
    T* findChild (juce::Component& parent, const std::function<bool (T&)>& match = {})
    {
        for (auto* c : parent.getChildren())
        {
            if (auto* t = dynamic_cast<T*> (c); t != nullptr && (! match || match (*t)))
                return t;
            if (auto* inner = findChild<T> (*c, match))
                return inner;
        }
        return nullptr;
    }

    /** A full mouse press and release at a point of c (in c's coordinates). */
    inline void clickAt (juce::Component& c, juce::Point<int> p, juce::ModifierKeys mods = {})
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto time = juce::Time::getCurrentTime();
        auto pf = p.toFloat();
        auto down = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
        juce::MouseEvent press (source, pf, down, 1.0f, 0, 0, 0, 0, &c, &c, time, pf, time, 1, false);
        c.mouseDown (press);
        juce::MouseEvent release (source, pf, mods, 1.0f, 0, 0, 0, 0, &c, &c, time, pf, time, 1, false);
        c.mouseUp (release);
    }

    /** Writes what c shows to <build>/screenshots/<name>.png and returns the picture. */
    inline juce::Image writeScreenshot (juce::Component& c, const juce::String& name)
    {
        auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
        const char* dir = std::getenv ("HALVANE_SCREENSHOT_DIR");
        const char* bin = std::getenv ("HALVANE_BINARY_DIR");
        auto folder = dir != nullptr ? juce::File (dir) : juce::File (bin != nullptr ? bin : ".").getChildFile ("screenshots");
        folder.createDirectory();
        auto file = folder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
        return image;
    }
}
