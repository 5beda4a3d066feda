#include "GlobalNotifications.h"

#include "NamedEvent.h"

#include <juce_events/juce_events.h>

#include <map>
#include <mutex>

namespace Tamsor
{
    namespace
    {
        constexpr int pulseMs = 500;
        constexpr int senderWaitMs = 600;
        constexpr int quietAfterCallbackMs = 1100;

        std::function<void()>& listenerHookForTests()
        {
            static std::function<void()> hook;
            return hook;
        }
    }

    void GlobalNotifications::setListenerHookForTests (std::function<void()> hook)
    {
        listenerHookForTests() = std::move (hook);
    }

    class GlobalNotifications::Impl
    {
    public:
        class Sender : public juce::Thread
        {
        public:
            explicit Sender (const juce::String& name)
                : juce::Thread ("GlobalNotifications::Impl::Sender"), event (name)
            {
            }

            ~Sender() override
            {
                // A pulse under way ends on its own within 500 ms.
                if (! waitForThreadToExit (senderWaitMs))
                    waitForThreadToExit (-1);
            }

            void run() override
            {
                if (! event.isValid())
                    return;
                event.set();
                juce::Thread::sleep (pulseMs);
                event.reset();
            }

        private:
            platform::NamedEvent event;
        };

        class Recver : public juce::Thread
        {
        public:
            Recver (const juce::String& name, std::function<void()> cb)
                : juce::Thread ("GlobalNotifications::Impl::Recver"), event (name), callback (std::move (cb)),
                  hookForTests (listenerHookForTests())
            {
                // Watching starts here, so a pulse that begins right after
                // addListener returns is not missed.
                if (event.isValid() && quit.isValid() && event.prepareWait())
                    startThread (juce::Thread::Priority::low);
            }

            ~Recver() override
            {
                // The wait ends at once on the quit event: waited for, never
                // cut short (a thread stopped by force takes the process with it).
                quit.signal();
                stopThread (-1);
            }

            void run() override
            {
                while (! threadShouldExit())
                {
                    if (event.wait (&quit, -1) != platform::NamedEvent::WaitResult::signalled)
                        return;

                    if (hookForTests)
                        hookForTests();
                    juce::MessageManager::callAsync (callback);

                    // One callback per pulse: the event is not looked at for a while.
                    if (quit.wait (quietAfterCallbackMs))
                        return;
                }
            }

        private:
            platform::NamedEvent event;
            platform::LocalEvent quit;
            std::function<void()> callback;
            const std::function<void()> hookForTests;
        };

        std::map<juce::String, std::unique_ptr<Recver>> receivers;
        std::map<juce::String, std::unique_ptr<Sender>> senders;
        std::mutex lock;
    };

    GlobalNotifications::GlobalNotifications() : impl (std::make_unique<Impl>()) {}

    GlobalNotifications::~GlobalNotifications()
    {
        // Senders first (each waits for its pulse), then the receivers.
        impl->senders.clear();
        impl->receivers.clear();
    }

    void GlobalNotifications::send (const juce::String& name)
    {
        std::lock_guard<std::mutex> g (impl->lock);
        auto& sender = impl->senders[name];
        if (sender == nullptr)
            sender = std::make_unique<Impl::Sender> (name);
        // Starting a thread that still runs does nothing: one pulse at a time.
        sender->startThread (juce::Thread::Priority::low);
    }

    void GlobalNotifications::addListener (const juce::String& name, std::function<void()> callback)
    {
        auto receiver = std::make_unique<Impl::Recver> (name, std::move (callback));
        std::unique_ptr<Impl::Recver> previous;
        {
            std::lock_guard<std::mutex> g (impl->lock);
            previous = std::move (impl->receivers[name]);
            impl->receivers[name] = std::move (receiver);
        }
        // Stopped outside the lock: that may take a moment.
        previous.reset();
    }

    void GlobalNotifications::removeListener (const juce::String& name)
    {
        std::unique_ptr<Impl::Recver> removed;
        {
            std::lock_guard<std::mutex> g (impl->lock);
            auto it = impl->receivers.find (name);
            if (it == impl->receivers.end())
                return;
            removed = std::move (it->second);
            impl->receivers.erase (it);
        }
        removed.reset();
    }
}
