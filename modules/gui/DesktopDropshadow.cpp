/*
 * Draws a blurred shadow behind a target component and keeps it in step through ComponentListener
 * callbacks. The constructor places the shadow either as a sibling in the target's parent or as
 * its own always-on-top desktop window. It then sizes the shadow to the target plus margin and
 * puts it directly behind. Shadow images are shared through a process-wide cache keyed by size.
 * The shadow deletes itself in componentBeingDeleted, after which target is null.
 */
#include "DesktopDropshadow.h"

#include "LookAndFeel.h"

#include <modules/imaging/StackBlur.h>

#include <map>

namespace Tamsor
{
    namespace
    {
        struct ShadowCache
        {
            // Keyed by width and height; builds counts every image made and is not reset when the
            // map is cleared.
            std::map<std::pair<int, int>, juce::Image> images;
            int builds = 0;
        };

        ShadowCache& shadowCache()
        {
            static ShadowCache cache;
            return cache;
        }
    }

    DesktopDropshadow::DesktopDropshadow (juce::Component& t) : target (&t)
    {
        setLookAndFeel (&t.getLookAndFeel());
        setInterceptsMouseClicks (false, false);

        // A target inside a parent gets a sibling shadow and a target on the desktop gets a
        // desktop window; a target with neither is not added anywhere.
        if (auto* parent = t.getParentComponent())
        {
            parent->addAndMakeVisible (this);
        }
        else if (t.isOnDesktop())
        {
            setAlwaysOnTop (true);
            // The target's desktop scale is applied as a transform so the shadow covers the same
            // screen area as the target.
            if (! juce::approximatelyEqual (t.getDesktopScaleFactor(), 1.0f))
                setTransform (juce::AffineTransform::scale (t.getDesktopScaleFactor()));
            addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks
                          | juce::ComponentPeer::windowIgnoresKeyPresses);
        }

        t.addComponentListener (this);
        followTarget();
        // Goes directly behind the target in the same parent or on the desktop.
        toBehind (&t);
        setVisible (true);
    }

    DesktopDropshadow::~DesktopDropshadow()
    {
        if (target != nullptr)
            target->removeComponentListener (this);
        setLookAndFeel (nullptr);
    }

    void DesktopDropshadow::followTarget()
    {
        if (target == nullptr)
            return;
        // margin on each side: a 200 x 100 target gives a 222 x 122 shadow.
        const auto b = target->getBounds().expanded (margin);
        setBounds (b.getX(), b.getY(), juce::jmax (0, b.getWidth()), juce::jmax (0, b.getHeight()));
    }

    juce::Image DesktopDropshadow::getShadowImage (int width, int height)
    {
        auto& cache = shadowCache();
        const auto key = std::make_pair (width, height);
        if (auto it = cache.images.find (key); it != cache.images.end())
            return it->second;

        // At least 1 x 1; the dark rounded rectangle is inset 10 px and the blur of radius 10
        // spreads it into that border.
        juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
        {
            juce::Graphics g (image);
            g.setColour (juce::Colour (0x80000000));
            g.fillRoundedRectangle (10.0f, 10.0f, (float) juce::jmax (0, width - 20), (float) juce::jmax (0, height - 20), 4.0f);
        }
        gin::applyStackBlur (image, 10);
        ++cache.builds;

        // Pop-up menus come in a handful of sizes; keep a few.
        if (cache.images.size() >= 16)
            cache.images.clear();
        // Once 16 sizes are held the whole map is emptied before the new size is added.
        cache.images.emplace (key, image);
        return image;
    }

    int DesktopDropshadow::getShadowBuildCount()
    {
        return shadowCache().builds;
    }

    void DesktopDropshadow::paint (juce::Graphics& g)
    {
        // Draws nothing under a look and feel that is not LookAndFeel, or at zero size.
        if (dynamic_cast<LookAndFeel*> (&getLookAndFeel()) == nullptr || getWidth() <= 0 || getHeight() <= 0)
            return;
        g.drawImage (getShadowImage (getWidth(), getHeight()), getLocalBounds().toFloat());
    }

    void DesktopDropshadow::componentMovedOrResized (juce::Component&, bool, bool)
    {
        followTarget();
    }

    void DesktopDropshadow::componentBroughtToFront (juce::Component&)
    {
        // Whenever the target comes to the front, the shadow moves back behind it.
        if (target != nullptr)
            toBehind (target);
    }

    void DesktopDropshadow::componentVisibilityChanged (juce::Component&)
    {
        if (target != nullptr)
            setVisible (target->isVisible());
    }

    void DesktopDropshadow::componentBeingDeleted (juce::Component&)
    {
        // The target is going; so does its shadow.
        target->removeComponentListener (this);
        // target is cleared so the destructor does not remove the listener again; delete this must
        // remain the last step, since the object may not be used after it.
        target = nullptr;
        delete this;
    }
}
