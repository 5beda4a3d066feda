/*
 * Starts one JUCE message loop on a background thread the first time either function is called,
 * and keeps it as a function-local static until the process ends. runOnMessageThread blocks the
 * calling thread until its callable has run on that loop.
 */
#include "MessageThread.h"

#include <thread>

namespace halvane::test
{
    namespace
    {
        struct LoopThread
        {
            LoopThread()
            {
                juce::WaitableEvent ready;

                thread = std::thread ([&ready]
                {
                    auto* mm = juce::MessageManager::getInstance();
                    mm->setCurrentThreadAsMessageThread();
                    ready.signal();
                    mm->runDispatchLoop();
                });

                // Waits until the new thread has claimed the message thread, so
                // isThisTheMessageThread and callAsync see it as soon as the constructor returns.
                ready.wait();
            }

            ~LoopThread()
            {
                if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
                    mm->stopDispatchLoop();

                if (thread.joinable())
                    thread.join();
            }

            std::thread thread;
        };
    }

    void ensureMessageThread()
    {
        static LoopThread loop;
    }

    void runOnMessageThread (const std::function<void()>& fn)
    {
        ensureMessageThread();

        // A call already on the message thread runs fn directly. Queueing it there and waiting
        // would block the loop that has to run it.
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        {
            fn();
            return;
        }

        // done and fn are captured by reference. They stay valid because done.wait() below returns
        // only after the callback has finished.
        juce::WaitableEvent done;
        juce::MessageManager::callAsync ([&]
        {
            fn();
            done.signal();
        });
        done.wait();
    }

}
