/*
 * Draws a focus frame as a child overlay that follows the program's keyboard focus.
 * globalFocusChanged is where the state is brought up to date. It reparents the overlay into the
 * focused component's viewport or top-level component, sizes it with frameBounds and decides
 * visibility from shouldShowFor and the keyboard mode. It also watches the focused component and
 * all its ancestors, so their moves and changes in visibility or enablement lead back into it. In
 * keyboard-only mode, a global mouse listener ends navigation on any press, and a key listener on
 * the focused component starts it on navigation keys; both rerun globalFocusChanged with the
 * current target.
 */
#include "FocusHighlighter.h"

#include "Drawing.h"
#include "LookAndFeel.h"

#include <typeinfo>

namespace Tamsor
{
    FocusHighlighter::FocusHighlighter()
    {
        // Clicks pass through the frame to the components beneath it.
        setInterceptsMouseClicks (false, false);
        // Over the dialogs and covers that stand in front of their siblings.
        setAlwaysOnTop (true);
        // From here on, every focus change in the program arrives at globalFocusChanged.
        juce::Desktop::getInstance().addFocusChangeListener (this);
    }

    FocusHighlighter::~FocusHighlighter()
    {
        // Listeners come off every watched component that still exists and off the key target. The
        // global mouse listener is removed even when keyboard-only mode was never turned on.
        unwatchAll();
        juce::Desktop::getInstance().removeFocusChangeListener (this);
        juce::Desktop::getInstance().removeGlobalMouseListener (&mousePressWatcher);
    }

    // The weak references skip components already deleted. Clearing watched and keyTarget lets the
    // next target be watched afresh.
    void FocusHighlighter::unwatchAll()
    {
        for (auto& c : watched)
            if (auto* comp = c.get())
                comp->removeComponentListener (this);
        watched.clear();
        if (auto* k = keyTarget.get())
            k->removeKeyListener (this);
        keyTarget = nullptr;
    }

    void FocusHighlighter::setShownOnlyForKeyboard (bool shouldBe)
    {
        // The mouse listener is added or removed only on a real change of mode, so it is never
        // registered twice.
        if (shouldBe == shownOnlyForKeyboard)
            return;
        shownOnlyForKeyboard = shouldBe;
        auto& desktop = juce::Desktop::getInstance();
        if (shouldBe)
            desktop.addGlobalMouseListener (&mousePressWatcher);
        else
            desktop.removeGlobalMouseListener (&mousePressWatcher);
        // Reapplies the visibility rule for the current target under the new mode.
        globalFocusChanged (target.get());
    }

    bool FocusHighlighter::isNavigationKey (const juce::KeyPress& key)
    {
        using juce::KeyPress;
        // isKeyCode ignores modifiers, so Shift+Tab and Shift with an arrow count as navigation
        // too.
        for (int code : { KeyPress::tabKey, KeyPress::leftKey, KeyPress::rightKey, KeyPress::upKey, KeyPress::downKey,
                          KeyPress::pageUpKey, KeyPress::pageDownKey, KeyPress::homeKey, KeyPress::endKey })
            if (key.isKeyCode (code))
                return true;
        return false;
    }

    void FocusHighlighter::setKeyboardNavigating (bool navigating)
    {
        if (navigating == keyboardNavigating)
            return;
        keyboardNavigating = navigating;
        globalFocusChanged (target.get());
    }

    void FocusHighlighter::MousePressWatcher::mouseDown (const juce::MouseEvent&)
    {
        // Any mouse press anywhere in the program ends keyboard navigation, which hides the frame
        // in keyboard-only mode.
        owner.setKeyboardNavigating (false);
    }

    bool FocusHighlighter::keyPressed (const juce::KeyPress& key, juce::Component*)
    {
        // Keys are inspected only in keyboard-only mode. In the other mode the frame's visibility
        // does not depend on keys.
        if (! shownOnlyForKeyboard || ! isEnabled())
            return false;

        if (isNavigationKey (key))
        {
            setKeyboardNavigating (true);
            return false;   // the key still does its work
        }

        // Return or Space on a component whose frame is hidden: show where
        // the focus is first; the next press acts.
        const bool activates = key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::spaceKey);
        // Returning true keeps the focused component from acting on the key. Once
        // keyboardNavigating is set, later presses of Return or Space pass through.
        if (activates && ! keyboardNavigating)
            if (auto* t = target.get(); t != nullptr && shouldShowFor (*t))
            {
                setKeyboardNavigating (true);
                return true;
            }
        return false;
    }

    juce::Rectangle<int> FocusHighlighter::frameBounds (juce::Rectangle<int> b, const juce::NamedValueSet& props)
    {
        // Example with only the default focus of 3: the frame starts 3 + 8 = 11 px left of and
        // above the component and is 6 + 16 = 22 px wider and taller, which leaves 11 px on every
        // side. A focusLeft of 2 moves the left edge out to 13 px and adds 2 to the width.
        const int f = (int) props.getWithDefault ("focus", 3);
        const int left = (int) props.getWithDefault ("focusLeft", 0);
        const int right = (int) props.getWithDefault ("focusRight", 0);
        const int top = (int) props.getWithDefault ("focusTop", 0);
        const int bottom = (int) props.getWithDefault ("focusBottom", 0);

        // Sums from left to right, clamped at 0 after every step.
        auto sum = [] (std::initializer_list<int> terms)
        {
            int total = 0;
            for (auto t : terms)
                total = juce::jmax (0, total + t);
            return total;
        };
        return { b.getX() - sum ({ f, left, 8 }), b.getY() - sum ({ f, top, 8 }),
                 sum ({ b.getWidth(), 2 * f, 16, left, right }), sum ({ b.getHeight(), 2 * f, 16, top, bottom }) };
    }

    bool FocusHighlighter::shouldShowFor (juce::Component& focused) const
    {
        // No frame is shown while a drag and drop is running in the focused component's container.
        if (auto* dnd = juce::DragAndDropContainer::findParentDragContainerFor (&focused))
            if (dnd->isDragAndDropActive())
                return false;

        // The top-level comparison holds only once the highlighter sits in the focused component's
        // hierarchy, which globalFocusChanged arranges before asking. A component on the desktop
        // is itself a window and is never framed.
        return focused.isVisible()
            && focused.isEnabled()
            && ! focused.isOnDesktop()
            && focused.getTopLevelComponent() == getTopLevelComponent()
            && focused.getName() != "Options"
            && (bool) focused.getProperties().getWithDefault ("enableFocusHighlighter", true)
            && dynamic_cast<juce::TextEditor*> (&focused) == nullptr;
    }

    void FocusHighlighter::globalFocusChanged (juce::Component* focused)
    {
        // While the highlighter is disabled, focus changes are ignored entirely, the target
        // included. enablementChanged catches up when it is enabled again.
        if (! isEnabled())
            return;

        if (focused != nullptr)
        {
            // A focused component that has a parent gets the frame in its nearest enclosing
            // Viewport, or else in its top-level component.
            if (focused->getParentComponent() != nullptr)
            {
                juce::Component* container = focused->findParentComponentOfClass<juce::Viewport>();
                if (container == nullptr)
                    container = focused->getTopLevelComponent();

                // Reparenting happens only when the container changes. toFront(false) raises the
                // frame above its siblings without taking focus.
                if (container != getParentComponent())
                    container->addChildComponent (this);
                toFront (false);
                // The focused component's bounds are converted from its parent's coordinates into
                // the container's, because the frame is a child of the container.
                const auto bounds = container->getLocalArea (focused->getParentComponent(), focused->getBounds());
                setBounds (frameBounds (bounds, focused->getProperties()));
            }
            else if (auto* p = getParentComponent())
            {
                // A focused component without a parent leaves no container for the frame, so the
                // frame is detached from its previous parent.
                p->removeChildComponent (this);
            }
        }

        // A null focus, a component that shouldShowFor rejects, or keyboard-only mode without
        // navigation hides the frame. The frame then stays in its last container.
        setVisible (focused != nullptr && shouldShowFor (*focused) && (keyboardNavigating || ! shownOnlyForKeyboard));

        // Watching is rebuilt only when the target changes. The listeners go on the focused
        // component and every ancestor, so moving, hiding or disabling any of them reruns this
        // method.
        if (target.get() != focused)
        {
            unwatchAll();
            target = focused;
            for (auto* c = focused; c != nullptr; c = c->getParentComponent())
            {
                c->addComponentListener (this);
                watched.add (c);
            }
            // Keys reach the focused component's listeners before anything else.
            if (focused != nullptr)
            {
                focused->addKeyListener (this);
                keyTarget = focused;
            }
        }
    }

    void FocusHighlighter::paint (juce::Graphics& g)
    {
        // Nothing is drawn under another look and feel or while the highlighter is disabled.
        if (dynamic_cast<LookAndFeel*> (&getLookAndFeel()) == nullptr || ! isEnabled())
            return;

        // The frame is painted only when the outer colour is set on the look and feel, on this
        // component or on one of its ancestors. Without it the frame stays blank even while
        // visible.
        bool specified = getLookAndFeel().isColourSpecified (outerColourId);
        for (const juce::Component* c = this; c != nullptr && ! specified; c = c->getParentComponent())
            specified = c->isColourSpecified (outerColourId);
        if (! specified)
            return;

        const auto outer = findColour (outerColourId, true);
        const auto inner = findColour (innerColourId, true);
        const auto focus = findColour (focusColourId, true);
        const float W = (float) getWidth(), H = (float) getHeight();
        auto rect = [] (float x, float y, float w, float h)
        {
            return juce::Rectangle<float> (x, y, juce::jmax (0.0f, w), juce::jmax (0.0f, h));
        };

        // Targets whose type name contains GUI_Dial get round rings. drawEllipse centres each
        // stroke on its ellipse, so outer covers 4 to 8 px in from the frame edge, focus 8 to 10
        // and inner 10 to 12, with the component starting at 11.
        if (auto* t = target.get(); t != nullptr && juce::String (typeid (*t).name()).contains ("GUI_Dial"))
        {
            auto ellipse = [&] (juce::Colour c, float inset, float thickness)
            {
                if (c.isTransparent())
                    return;
                g.setColour (c);
                g.drawEllipse (rect (inset, inset, W - 2.0f * inset, H - 2.0f * inset), thickness);
            };
            ellipse (outer, 6.0f, 4.0f);
            ellipse (inner, 11.0f, 2.0f);
            ellipse (focus, 9.0f, 2.0f);
            return;
        }

        // drawRoundedOutline keeps each stroke inside its rectangle, so the outer ring covers 4 to
        // 8 px in from the frame edge and the inner ring 10 to 12.
        drawRoundedOutline (g, rect (4.0f, 4.0f, W - 8.0f, H - 8.0f), 8.5f, outer, 4.0f, allCorners);
        // Three rings around the component, which starts 11 px inside the frame
        // (with the default "focus" of 3): each ring inset equally on all sides.
        drawRoundedOutline (g, rect (10.0f, 10.0f, W - 20.0f, H - 20.0f), 3.0f, inner, 2.0f, allCorners);
        // The focus ring fills the 8 to 10 px band between the other two rings and is drawn last,
        // over both.
        drawRoundedOutline (g, rect (8.0f, 8.0f, W - 16.0f, H - 16.0f), 5.0f, focus, 2.0f, allCorners);
    }

    void FocusHighlighter::enablementChanged()
    {
        // Re-reading the current focus applies any changes that were ignored while the highlighter
        // was disabled.
        if (isEnabled())
            globalFocusChanged (juce::Component::getCurrentlyFocusedComponent());
    }

    void FocusHighlighter::componentMovedOrResized (juce::Component&, bool, bool)
    {
        // When the target or any watched ancestor moves, resizes, hides or changes enablement, the
        // frame is repositioned and re-evaluated for the same target.
        globalFocusChanged (target.get());
    }

    void FocusHighlighter::componentVisibilityChanged (juce::Component&)
    {
        globalFocusChanged (target.get());
    }

    void FocusHighlighter::componentEnablementChanged (juce::Component&)
    {
        globalFocusChanged (target.get());
    }
}
