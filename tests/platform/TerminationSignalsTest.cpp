// SIGTERM and SIGINT handed to the message thread; a second one ends the process at once.

#include "MessagePump.h"
#include "modules/platform/TerminationSignals.h"

#include <gtest/gtest.h>

#include <csignal>

TEST (TerminationSignals, TheFirstReachesTheMessageThreadASecondEndsTheProcessAtOnce)
{
    juce::MessageManager::getInstance();
    std::vector<int> seen;
    platform::TerminationSignals signals ([&] (int sig)
    {
        EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
        seen.push_back (sig);
    });
    ASSERT_TRUE (signals.isActive());

    ::raise (SIGTERM);
    ASSERT_TRUE (halvane::test::pumpUntil ([&] { return ! seen.empty(); }));
    halvane::test::pumpUntilIdle();
    EXPECT_EQ (seen, std::vector<int> { SIGTERM });
    EXPECT_EQ (platform::TerminationSignals::nameOf (SIGTERM), "SIGTERM");
    EXPECT_EQ (platform::TerminationSignals::nameOf (SIGINT), "SIGINT");

    // Whatever the first one started is not waited for.
    EXPECT_EXIT (::raise (SIGINT), ::testing::ExitedWithCode (128 + SIGINT), "");
}
