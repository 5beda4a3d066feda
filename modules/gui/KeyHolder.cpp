#include "KeyHolder.h"

#include <algorithm>
#include <vector>

namespace Tamsor
{
    namespace
    {
        /** The holding holders, oldest first. */
        std::vector<KeyHolder*>& holders()
        {
            static std::vector<KeyHolder*> list;
            return list;
        }

        /** The framework's focus notifications, posted after each move: they
            catch the moves that no holder hears of when they happen. */
        struct FocusFollower final : juce::FocusChangeListener
        {
            void globalFocusChanged (juce::Component*) override { KeyHolder::takeFocusBack(); }
        };

        FocusFollower& follower()
        {
            static FocusFollower f;
            return f;
        }

        void forget (KeyHolder* holder)
        {
            auto& list = holders();
            list.erase (std::remove (list.begin(), list.end(), holder), list.end());
            if (list.empty())
                juce::Desktop::getInstance().removeFocusChangeListener (&follower());
        }
    }

    KeyHolder::KeyHolder (juce::Component& keysComponent) : keys (keysComponent) {}

    KeyHolder::~KeyHolder()
    {
        if (held)
            forget (this);
    }

    juce::Component* KeyHolder::getCoveredComponent() { return keys.getParentComponent(); }
    juce::Component& KeyHolder::getFrontComponent()   { return keys; }
    void KeyHolder::grabInitialFocus()                 { keys.grabKeyboardFocus(); }

    bool KeyHolder::isHolding()
    {
        return held && keys.isVisible() && getFrontComponent().isShowing() && getCoveredComponent() != nullptr;
    }

    bool KeyHolder::covers (const juce::Component& c)
    {
        auto* covered = getCoveredComponent();
        auto& front = getFrontComponent();
        return covered != nullptr
            && (&c == covered || covered->isParentOf (&c))
            && &c != &front && ! front.isParentOf (&c);
    }

    void KeyHolder::startHolding()
    {
        JUCE_ASSERT_MESSAGE_THREAD
        auto& list = holders();
        if (list.empty())
            juce::Desktop::getInstance().addFocusChangeListener (&follower());
        // Shown again, it is the newest.
        list.erase (std::remove (list.begin(), list.end(), this), list.end());
        list.push_back (this);
        held = true;
        takeKeys();
    }

    void KeyHolder::stopHolding()
    {
        JUCE_ASSERT_MESSAGE_THREAD
        if (! held)
            return;
        held = false;
        forget (this);
    }

    void KeyHolder::takeKeys (bool windowHasFocus)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        // Nothing focused after something was: the window has lost the focus
        // (to a pop-up menu, say). Its focus event, when it comes, hands the
        // focus to what had it when the window lost it, which may lie under
        // this holder.
        auto* peer = keys.getPeer();
        juce::Component* restored = nullptr;
        if (juce::Component::getCurrentlyFocusedComponent() == nullptr && peer != nullptr && ! windowHasFocus)
            if (auto* last = peer->getLastFocusedSubcomponent(); last != &peer->getComponent())
                restored = last;

        if (keys.isEnabled())
            grabInitialFocus();

        // A disabled holder (a dialog busy signing in) takes no focus, and
        // nothing under it keeps the focus either.
        if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && covers (*focused))
            focused->giveAwayKeyboardFocus();

        // Recorded as the window's loss now, that event hands the focus back
        // here instead. (The grab asked the display for the window's focus:
        // unless the window had it already, the event is on its way. If it
        // had, nothing has the focus until the window's owner hands a key
        // that reaches the bare window to the front holder.)
        if (restored != nullptr && covers (*restored) && keys.hasKeyboardFocus (true))
            peer->handleFocusLoss();
    }

    KeyHolder* KeyHolder::getFront (const juce::Component& anyInWindow)
    {
        const auto* top = anyInWindow.getTopLevelComponent();
        const auto& list = holders();
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if ((*it)->isHolding() && (*it)->getFrontComponent().getTopLevelComponent() == top)
                return *it;
        return nullptr;
    }

    bool KeyHolder::isCovered (const juce::Component& c)
    {
        auto* front = getFront (c);
        return front != nullptr && front->covers (c);
    }

    bool KeyHolder::takeFocusBack()
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (focused == nullptr)
            return false;
        auto* front = getFront (*focused);
        if (front == nullptr || ! front->covers (*focused))
            return false;
        front->takeKeys();
        return true;
    }
}
