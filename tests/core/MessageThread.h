#pragma once

// Runs the framework's message loop on a thread of its own for the whole test
// program, so that tests can wait on the main thread for callbacks that are
// posted to the message thread.

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <future>
#include <thread>

namespace halvane::test
{
    class MessageThreadEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            std::promise<void> ready;
            auto started = ready.get_future();
            thread = std::thread ([&ready]
            {
                auto* mm = juce::MessageManager::getInstance();
                ready.set_value();
                mm->runDispatchLoop();
            });
            started.wait();
        }

        void TearDown() override
        {
            if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
                mm->stopDispatchLoop();
            if (thread.joinable())
                thread.join();
            // Deleted only once the loop has ended: stopDispatchLoop still
            // touches the manager after posting its quit message.
            juce::DeletedAtShutdown::deleteAll();
            juce::MessageManager::deleteInstance();
        }

    private:
        std::thread thread;
    };
}
