#pragma once

// Shared pieces of the account and self-update tests: one stand-in server for
// the whole test program and a message loop that the tests pump themselves.

#include "ProductServer.h"
#include "MessagePump.h"
#include "TestSupport.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace halvane::test
{
    /** A sandbox (fresh HOME and folders) plus the shared stand-in server,
        reset before each test. */
    class ServerTest : public SandboxTest
    {
    protected:
        static void SetUpTestSuite()
        {
            ProductServer::Options options;
            options.setEnvironment = true;
            server = new ProductServer (options);
        }

        static void TearDownTestSuite()
        {
            delete server;
            server = nullptr;
        }

        void SetUp() override
        {
            SandboxTest::SetUp();
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            server->reset();
        }

        /** The request log entries under a path prefix, as an array. */
        static juce::Array<juce::var> requests (const std::string& prefix)
        {
            juce::Array<juce::var> result;
            auto log = server->requestLog (prefix);
            if (auto* entries = log.getArray())
                result = *entries;
            return result;
        }

        static inline ProductServer* server = nullptr;
    };
}
