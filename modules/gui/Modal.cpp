/*
 * Shows a panel in front of a parent component. show records the focus holder when no other modal
 * is open, adds the modal to a static list of open modals, and has the wrapper take a blurred,
 * tinted snapshot of the parent. It then sizes the wrapper to the parent, centres the panel in it
 * and listens to the parent, so that a resize rebuilds the backdrop and centres the panel again.
 * The wrapper paints the backdrop and a cached blurred shadow under the panel, and the panel's own
 * drawing goes through the look and feel. hide undoes show and gives the focus to the earlier
 * holder, or else to the front key holder.
 */
#include "Modal.h"

#include <modules/imaging/StackBlur.h>

namespace Tamsor
{
    namespace
    {
        // getButtonRow uses these to work out the row width, and resized uses the gap in its grid.
        // For three buttons the row is 3 * (166 + 11) - 11 = 520 px.
        constexpr int buttonWidth = 166;
        constexpr int buttonGap = 11;
        // show applies this tint and blur every time, replacing whatever setBackdrop stored
        // before. Alpha 128 is not opaque, so makeBackdrop still takes a snapshot.
        const juce::Colour standardTint { juce::Colour::fromRGBA (48, 48, 56, 128) };
        constexpr int standardBlur = 20;

        // The list is a function-local static, so it is built on first use. show adds a modal only
        // if it is absent, and hide and the destructor remove every entry for it.
        juce::Array<Modal*>& openModals()
        {
            static juce::Array<Modal*> list;
            return list;
        }

        // Runs after the wrapper's bounds change. A null component, or one no longer showing, is
        // left without the focus.
        void giveFocusBack (juce::Component* c)
        {
            if (c != nullptr && c->isShowing())
                c->grabKeyboardFocus();
        }
    }

    //==========================================================================
    Modal::ModalWrapper::ModalWrapper (Modal& o) : owner (o)
    {
        // Because the wrapper is opaque, JUCE paints nothing behind it. Every branch of paint
        // therefore fills or draws over the whole area.
        setOpaque (true);
        // In front of the parent's components, also of those added or
        // brought forward later (views built anew for a new catalogue).
        setAlwaysOnTop (true);
        addAndMakeVisible (owner);
    }

    void Modal::ModalWrapper::makeBackdrop (juce::Component& parent)
    {
        // An opaque tint would hide any snapshot completely, so none is taken and the old image is
        // dropped. paint then fills the area with the tint alone.
        if (backdropTint.isOpaque())
        {
            backdrop = {};
            return;
        }

        // Every open modal over this parent (this one's wrapper among them) stays
        // out of the picture.
        juce::Array<juce::Component*> hidden;
        // Only direct children of parent that are visible wrappers or modals are hidden, and each
        // one is recorded so that exactly these are shown again afterwards.
        for (auto* child : parent.getChildren())
            if (child->isVisible() && (dynamic_cast<ModalWrapper*> (child) != nullptr || dynamic_cast<Modal*> (child) != nullptr))
            {
                hidden.add (child);
                child->setVisible (false);
            }

        // The snapshot covers the parent's local bounds at scale 1.0. After show sets the wrapper
        // to those same bounds, paint can take its plain-copy branch. An empty parent gives an
        // invalid image, and paint then falls back to black under the tint.
        backdrop = parent.getLocalBounds().isEmpty() ? juce::Image()
                                                     : parent.createComponentSnapshot (parent.getLocalBounds(), true, 1.0f);

        for (auto* child : hidden)
            child->setVisible (true);

        if (backdrop.isValid())
        {
            // A negative blurRadius is clamped to 0 before the cast to unsigned.
            gin::applyStackBlur (backdrop, (unsigned int) juce::jmax (0, blurRadius));
            if (! backdropTint.isTransparent())
            {
                juce::Graphics g (backdrop);
                g.fillAll (backdropTint);
            }
            // The wrapper is opaque: without an alpha channel each paint is a plain copy.
            if (backdrop.hasAlphaChannel())
                backdrop = backdrop.convertedToFormat (juce::Image::RGB);
        }
        repaint();
    }

    // The key holds only size, radius, offset and corner size, not position. Moving the panel
    // therefore reuses the cached image, while any change to these values rebuilds it.
    const juce::Image& Modal::ModalWrapper::getShadowImage (juce::Rectangle<int> panel)
    {
        const int r = shadowRadius;
        ShadowKey key { panel.getWidth(), panel.getHeight(), r, shadowOffset.x, shadowOffset.y, cornerSize };
        if (key == shadowKey)
            return shadowImage;

        shadowKey = key;
        shadowImage = {};
        // The canvas leaves 2r on each side so the blur is not cut off at the edges. Example: a
        // 400x300 panel with r = 30 gives a 520x420 image, with the shape at (60, 70) for the
        // offset (0, 10).
        const int w = panel.getWidth() + 4 * r, h = panel.getHeight() + 4 * r;
        // For sizes this small no image is made. The returned image is then invalid, and paint
        // draws no shadow.
        if (w > 2 && h > 2)
        {
            // The image starts cleared, and only its alpha matters. paint draws it with
            // fillAlphaChannelWithCurrentBrush, so shadowColour supplies the colour.
            shadowImage = juce::Image (juce::Image::ARGB, w, h, true);
            {
                // The inner scope ends this Graphics context before the blur reads the pixels.
                juce::Graphics g (shadowImage);
                g.setColour (juce::Colours::white);
                g.fillRoundedRectangle (juce::Rectangle<int> (2 * r + shadowOffset.x, 2 * r + shadowOffset.y,
                                                              panel.getWidth(), panel.getHeight()).toFloat(),
                                        cornerSize);
            }
            gin::applyStackBlur (shadowImage, (unsigned int) juce::jmax (0, r));
        }
        return shadowImage;
    }

    void Modal::ModalWrapper::paint (juce::Graphics& g)
    {
        // Branch order: an opaque tint, then a snapshot of exactly the wrapper's size, then a
        // scaled snapshot after a size mismatch, then a black-and-tint fallback when there is no
        // snapshot.
        if (backdropTint.isOpaque())
            g.fillAll (backdropTint);
        else if (backdrop.isValid() && backdrop.getBounds() == getLocalBounds())
            g.drawImageAt (backdrop, 0, 0);  // a plain copy, no resampling
        else if (backdrop.isValid())
            g.drawImage (backdrop, getLocalBounds().toFloat());
        else
            g.fillAll (juce::Colours::black.overlaidWith (backdropTint));

        // The modal is the wrapper's child, so its bounds are already in wrapper coordinates.
        const auto panel = owner.getBounds();
        const auto& shadow = getShadowImage (panel);
        if (shadow.isValid())
        {
            g.setColour (shadowColour);
            // Shifting back by 2r lines the shape inside the image up with the panel, with
            // shadowOffset applied.
            g.drawImageAt (shadow, panel.getX() - 2 * shadowRadius, panel.getY() - 2 * shadowRadius, true);
        }
    }

    //==========================================================================
    Modal::Modal() : KeyHolder (static_cast<juce::Component&> (*this))
    {
        getProperties().set ("enableFocusHighlighter", false);
        setWantsKeyboardFocus (true);
        // Tab goes round the components inside, never to those behind.
        setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    }

    Modal::~Modal()
    {
        // Done before the members are destroyed, so no pointer to this modal is left in the open
        // list, the wrapper or the parent's listeners.
        stopHolding();
        wrapper.removeChildComponent (this);
        openModals().removeAllInstancesOf (this);
        if (parent != nullptr)
            parent->removeComponentListener (this);
    }

    const juce::Array<Modal*>& Modal::getOpenModals() { return openModals(); }

    void Modal::setBackdrop (juce::Colour tint, int radius)
    {
        wrapper.backdropTint = tint;
        wrapper.blurRadius = radius;
    }

    void Modal::show (juce::Component& newParent)
    {
        // previousFocus is recorded only for the first modal. With stacked modals, the focus goes
        // back to whatever held it before the stack.
        JUCE_ASSERT_MESSAGE_THREAD
        if (openModals().isEmpty())
            previousFocus = juce::Component::getCurrentlyFocusedComponent();

        // Every show resets these, so a custom backdrop has to be set again after each show.
        wrapper.backdropTint = standardTint;
        wrapper.blurRadius = standardBlur;

        // When the modal is shown again over a different parent, it stops listening to the old
        // one. The listener is added to the new parent further down.
        if (parent != nullptr && parent != &newParent)
            parent->removeComponentListener (this);
        parent = &newParent;
        openModals().addIfNotAlreadyThere (this);

        // The snapshot is taken before the wrapper is added to this parent. On a re-show,
        // makeBackdrop hides the wrapper itself.
        wrapper.makeBackdrop (newParent);
        wrapper.setBounds (newParent.getLocalBounds());
        // Centring uses the modal's current size, so a subclass must set that size before this
        // runs.
        centreOnWrapper();

        newParent.addAndMakeVisible (wrapper);
        // toFront (false) brings the wrapper forward without taking the focus; startHolding hands
        // the focus over.
        wrapper.toFront (false);
        newParent.addComponentListener (this);

        setVisible (true);
        // In front of the keys of the parent; takes the focus (grabInitialFocus).
        startHolding();
    }

    void Modal::hide()
    {
        JUCE_ASSERT_MESSAGE_THREAD
        const bool hadFocus = hasKeyboardFocus (true);
        // Out of the front first: the focus may move behind it now.
        stopHolding();
        setVisible (false);
        bool restored = false;
        // A SafePointer reads as null if the parent is deleted while focus changes below. parent
        // itself is set to null further down.
        juce::Component::SafePointer<juce::Component> oldParent (parent);

        if (parent != nullptr)
        {
            // What had the focus before, unless a dialog or cover still
            // stands over it.
            auto* previous = previousFocus.get();
            // Cleared so that the next first show records the focus afresh.
            previousFocus = nullptr;
            if (previous != nullptr && (previous->isShowing() || previous->isOnDesktop()) && ! KeyHolder::isCovered (*previous))
            {
                previous->grabKeyboardFocus();
                restored = true;
            }

            parent->removeComponentListener (this);
            parent->removeChildComponent (&wrapper);
            parent = nullptr;
            // The snapshot is freed, and the next show takes a new one.
            wrapper.backdrop = {};
        }

        openModals().removeAllInstancesOf (this);

        // Otherwise the dialog or cover in front (the modal below one shown
        // over it) takes the focus that this one had, and whatever behind it
        // got the focus meanwhile gives it back.
        if (hadFocus && ! restored && oldParent != nullptr)
            if (auto* front = KeyHolder::getFront (*oldParent))
                front->takeKeys();
        KeyHolder::takeFocusBack();
    }

    void Modal::grabInitialFocus()
    {
        grabKeyboardFocus();
    }

    void Modal::centreOnWrapper()
    {
        // Example: a 1000x800 wrapper and a 400x300 panel give the bounds (300, 250, 400, 300).
        setBounds (wrapper.getLocalBounds().withSizeKeepingCentre (getWidth(), getHeight()));
    }

    juce::Rectangle<int> Modal::getButtonArea (juce::Rectangle<int> local, juce::BorderSize<int> b, int m)
    {
        // BorderSize is (top, left, bottom, right). A 600x400 panel with the border {160, 60, 60,
        // 60} gives (60, 160, 480, 180). Only the margin branch clamps its size at zero.
        if (m < 0)
            return { local.getX() + b.getLeft(), local.getY() + b.getTop(),
                     local.getWidth() - b.getLeftAndRight(), local.getHeight() - b.getTopAndBottom() };
        // Example: margin 20 on 600x400 gives (20, 20, 560, 360).
        return { local.getX() + m, local.getY() + m,
                 juce::jmax (0, local.getWidth() - 2 * m), juce::jmax (0, local.getHeight() - 2 * m) };
    }

    juce::Rectangle<int> Modal::getButtonRow (juce::Rectangle<int> area, int n, int buttonHeight)
    {
        // Example: two buttons in an area 480 wide at x = 60 give rowWidth 343, so x = 60 + 137 /
        // 2 = 128. A row wider than the area starts at its left edge and is cut to its width.
        const int rowWidth = n * (buttonWidth + buttonGap) - buttonGap;
        const int rowHeight = juce::jmin (buttonHeight, area.getHeight());
        const int x = rowWidth < area.getWidth() ? area.getX() + (area.getWidth() - rowWidth) / 2 : area.getX();
        return { x, area.getBottom() - rowHeight, juce::jmin (area.getWidth(), rowWidth), rowHeight };
    }

    void Modal::resized()
    {
        centreOnWrapper();
        if (buttons.isEmpty())
            return;

        // Only the last button is flagged as the default, and ModalDialog's Return key clicks the
        // same last button.
        for (int i = 0; i < buttons.size(); ++i)
            buttons[i]->getProperties().set ("defaultButton", i == buttons.size() - 1);

        // The first button's height sets the row height for every button.
        const auto row = getButtonRow (getButtonArea (getLocalBounds(), border, margin), buttons.size(),
                                       buttons.getFirst()->getHeight());

        juce::Grid grid;
        using Track = juce::Grid::TrackInfo;
        // One row of equal columns. With a 343 px row and an 11 px gap, each of two columns gets
        // 166 px.
        grid.templateRows.add (Track (juce::Grid::Fr (1)));
        for (auto* b : buttons)
        {
            grid.templateColumns.add (Track (juce::Grid::Fr (1)));
            grid.items.add (juce::GridItem (*b));
        }
        grid.columnGap = juce::Grid::Px (buttonGap);
        grid.rowGap = juce::Grid::Px (buttonGap);
        grid.performLayout (row);
    }

    void Modal::paint (juce::Graphics& g)
    {
        // A look and feel without LookAndFeelMethods leaves the panel unpainted.
        if (auto* lf = dynamic_cast<LookAndFeelMethods*> (&getLookAndFeel()))
            lf->drawModalBackground (g, *this, wrapper.cornerSize);
    }

    void Modal::focusOfChildComponentChanged (FocusChangeType)
    {
        // The focus left the modal: whatever behind it took it gives it back.
        if (! hasKeyboardFocus (true))
            KeyHolder::takeFocusBack();
    }

    bool Modal::handleTabKey (const juce::KeyPress& key)
    {
        if (! key.isKeyCode (juce::KeyPress::tabKey))
            return false;

        const bool forwards = ! key.getModifiers().isShiftDown();
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        // The modal is a keyboard focus container, so moving to a sibling stays among the
        // components inside it.
        if (focused != nullptr && focused != this && isParentOf (focused))
        {
            // The modal is the focus container of what lies inside it.
            focused->moveKeyboardFocusToSibling (forwards);
            return true;
        }

        // Reached when the modal itself, or nothing, has the focus. Tab goes to the first
        // traversable component inside and shift-Tab to the last.
        juce::KeyboardFocusTraverser traverser;
        const auto inside = traverser.getAllComponents (this);
        if (! inside.empty())
            (forwards ? inside.front() : inside.back())->grabKeyboardFocus();
        return true;
    }

    bool Modal::keyPressed (const juce::KeyPress& key)
    {
        // Every key is consumed, whatever handleTabKey returns, so none reach the components
        // behind.
        handleTabKey (key);
        return true;
    }

    std::unique_ptr<juce::AccessibilityHandler> Modal::createAccessibilityHandler()
    {
        return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::dialogWindow);
    }

    void Modal::componentMovedOrResized (juce::Component& c, bool, bool wasResized)
    {
        // Only a size change of the current parent matters. Moves, and events from other
        // components, are ignored.
        if (! wasResized || parent == nullptr || &c != parent)
            return;

        // A WeakReference reads as null if the focused component is deleted meanwhile, so
        // giveFocusBack skips it.
        juce::WeakReference<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());
        wrapper.setBounds (parent->getLocalBounds());
        // The wrapper is given its new bounds before the snapshot, so the image and the wrapper
        // size agree and paint copies without scaling.
        wrapper.makeBackdrop (*parent);
        centreOnWrapper();
        giveFocusBack (focused.get());
    }
}
