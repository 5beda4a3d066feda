/*
 * Drives JUCE components under test through their real window peers. GuiTest sets up the sandbox,
 * a display and JUCE's GUI before each test, and pumps pending messages before taking them down
 * again in reverse order. The mouse helpers turn a point local to a component into the coordinates
 * of its top-level window and hand the event to that window's peer, so input takes the path a
 * window-system event takes. Clicks and key presses pump pending messages, so their effects are
 * visible when they return. Rendering and screenshot helpers draw into a software image and write
 * PNGs. The X11 queries open a connection of their own after forcing a round trip on JUCE's
 * connection.
 */
#include "GuiTestSupport.h"

namespace halvane::test
{
    namespace
    {
        // Returns no application, so nothing is created through
        // JUCEApplicationBase::createInstance.
        juce::JUCEApplicationBase* noApplication() { return nullptr; }

        // Returns nullptr when the component's window has no peer, that is when it is not on the
        // desktop.
        juce::ComponentPeer* peerOf (juce::Component& c)
        {
            auto* top = c.getTopLevelComponent();
            return top != nullptr ? top->getPeer() : nullptr;
        }

        // The peer expects positions relative to the window, so local is converted first: local
        // (5, 5) in a child placed at (100, 40) of the top-level component becomes (105, 45).
        // Without a peer, a test failure is recorded and nothing is sent.
        void sendMouse (juce::Component& c, juce::Point<int> local, juce::ModifierKeys mods)
        {
            auto* peer = peerOf (c);
            if (peer == nullptr)
            {
                ADD_FAILURE() << "component is not on the desktop";
                return;
            }
            auto* top = c.getTopLevelComponent();
            const auto pos = top->getLocalPoint (&c, local).toFloat();
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        }
    }

    // The display must exist and createInstance must be replaced before the GUI initialiser is
    // constructed. A failed ASSERT_TRUE returns from SetUp, leaving juceGui unset.
    void GuiTest::SetUp()
    {
        SandboxTest::SetUp();
        ASSERT_TRUE (ensureDisplay());
        // JUCE installs its tolerant X error handlers only in an application;
        // without a window manager, some of the atoms it asks about do not exist.
        juce::JUCEApplicationBase::createInstance = noApplication;
        juceGui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void GuiTest::TearDown()
    {
        // Messages still queued are handled while JUCE's GUI is alive, before the initialiser that
        // set it up is destroyed.
        pumpPending();
        juceGui.reset();
        SandboxTest::TearDown();
    }

    juce::Component* findChildNamed (juce::Component& parent, const juce::String& name)
    {
        return findChild<juce::Component> (parent, [&] (juce::Component& c) { return c.getName() == name; });
    }

    juce::Button* findButton (juce::Component& parent, const juce::String& text)
    {
        return findChild<juce::Button> (parent, [&] (juce::Button& b) { return b.getButtonText() == text; });
    }

    bool showOnDesktop (juce::Component& component, int x, int y)
    {
        // Position and visibility are set before addToDesktop, so the window is created where and
        // as asked; the wait for a showing component with a peer lasts at most five seconds.
        component.setTopLeftPosition (x, y);
        component.setVisible (true);
        component.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        return pumpUntil ([&] { return component.isShowing() && component.getPeer() != nullptr; }, 5000);
    }

    bool activate (juce::Component& window)
    {
        auto* top = window.getTopLevelComponent();
        if (top == nullptr || top->getPeer() == nullptr)
            return false;
        // Succeeds only once this process is the foreground one and the peer reports focus, within
        // five seconds; the peer is looked up afresh on each check.
        top->toFront (true);
        return pumpUntil ([top] { return juce::Process::isForegroundProcess() && top->getPeer() != nullptr
                                         && top->getPeer()->isFocused(); }, 5000);
    }

    void mouseMove (juce::Component& c, juce::Point<int> local)
    {
        sendMouse (c, local, juce::ModifierKeys());
    }

    void mouseDown (juce::Component& c, juce::Point<int> local)
    {
        // A buttonless event at the point comes first, so the press arrives at a position the peer
        // already has.
        sendMouse (c, local, juce::ModifierKeys());
        sendMouse (c, local, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    }

    void mouseUp (juce::Component& c, juce::Point<int> local)
    {
        // A buttonless event at the point is what the peer takes as the release of the held
        // button.
        sendMouse (c, local, juce::ModifierKeys());
    }

    void click (juce::Component& c, std::optional<juce::Point<int>> localPoint, juce::ModifierKeys modifiers)
    {
        // The default is the centre of the local bounds: (50, 20) for a component 100 by 40.
        const auto p = localPoint.value_or (c.getLocalBounds().getCentre());
        // Keyboard modifiers held during the click, as the window system reports them.
        const auto previous = juce::ModifierKeys::currentModifiers;
        // Code that reads currentModifiers during the click sees these keys; the previous value is
        // put back afterwards.
        juce::ModifierKeys::currentModifiers = modifiers;
        // Move, press and release, all with the same modifiers, the middle one adding the left
        // button.
        sendMouse (c, p, modifiers);
        sendMouse (c, p, modifiers.withFlags (juce::ModifierKeys::leftButtonModifier));
        sendMouse (c, p, modifiers);
        juce::ModifierKeys::currentModifiers = previous;
        pumpPending();
    }

    bool pressKey (juce::Component& anyOnWindow, const juce::KeyPress& key)
    {
        auto* peer = peerOf (anyOnWindow);
        if (peer == nullptr)
            return false;
        // Returns whether the peer reported the key as used; without a peer it returns false and
        // nothing is pumped.
        const bool used = peer->handleKeyPress (key);
        pumpPending();
        return used;
    }

    juce::Image renderComponent (juce::Component& component, float scale)
    {
        // Each side is scaled, rounded and kept to at least one pixel: a component 0 wide still
        // gives an image 1 wide, and one 100 wide at scale 1.5 gives 150.
        const int w = juce::jmax (1, juce::roundToInt ((float) component.getWidth() * scale));
        const int h = juce::jmax (1, juce::roundToInt ((float) component.getHeight() * scale));
        // Cleared to transparent and held in software, so its pixels can be read and saved.
        juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        // Scales the drawing to match the scaled image size.
        g.addTransform (juce::AffineTransform::scale (scale));
        component.paintEntireComponent (g, true);
        return image;
    }

    juce::File screenshotDir()
    {
        juce::File dir;
        // An empty variable counts as unset.
        if (const char* d = std::getenv ("HALVANE_SCREENSHOT_DIR"); d != nullptr && *d != 0)
            dir = juce::File (d);
        else if (const char* b = std::getenv ("HALVANE_BINARY_DIR"); b != nullptr && *b != 0)
            dir = juce::File (b).getChildFile ("screenshots");
        else
            dir = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                      .getParentDirectory().getChildFile ("screenshots");
        dir.createDirectory();
        return dir;
    }

    juce::File saveScreenshot (const juce::Image& image, const juce::String& name)
    {
        auto file = screenshotDir().getChildFile (name + ".png");
        // FileOutputStream appends to an existing file, so any earlier screenshot of that name is
        // deleted first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        // A failed open or write is recorded as a non-fatal failure naming the path; the file is
        // returned either way.
        EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
        return file;
    }

    juce::File saveScreenshot (juce::Component& component, const juce::String& name)
    {
        return saveScreenshot (renderComponent (component), name);
    }
}

// Last in the file: the X headers define names such as KeyPress as macros.
#include <X11/Xlib.h>

namespace halvane::test
{
    bool isMappedOnScreen (juce::Component& window)
    {
        auto* peer = window.getPeer();
        if (peer == nullptr)
            return false;

        // The pointer query is a round trip on the toolkit's own connection:
        // whatever it asked of the server before has been done by then.
        juce::Desktop::getMousePosition();

        ::Display* display = XOpenDisplay (nullptr);
        // With no display to connect to, the window counts as not mapped.
        if (display == nullptr)
            return false;
        XWindowAttributes attributes {};
        // The peer's native handle is the X window id.
        const auto ok = XGetWindowAttributes (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), &attributes);
        XCloseDisplay (display);
        // A failed query counts as not mapped; both viewable and unviewable windows count as
        // mapped.
        return ok != 0 && attributes.map_state != IsUnmapped;
    }

    juce::Rectangle<int> nativeWindowBounds (juce::Component& window)
    {
        auto* peer = window.getPeer();
        if (peer == nullptr)
            return {};
        juce::Desktop::getMousePosition();   // a round trip, as above

        ::Display* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return {};
        const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        XWindowAttributes attributes {};
        int x = 0, y = 0;
        ::Window child = 0;
        juce::Rectangle<int> result;
        // Translating the window's origin to the root window gives its screen position, and the
        // attributes give its size; if either call fails the rectangle stays empty.
        if (XGetWindowAttributes (display, handle, &attributes) != 0
            && XTranslateCoordinates (display, handle, DefaultRootWindow (display), 0, 0, &x, &y, &child) != 0)
            result = { x, y, attributes.width, attributes.height };
        XCloseDisplay (display);
        return result;
    }
}
