#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>

int main (int argc, char** argv)
{
    // A peer that goes away mid-write must show up as an error, not end the test run.
    std::signal (SIGPIPE, SIG_IGN);
    // Where the sources and the build are, for tests that start tools or read fixtures.
    ::setenv ("HALVANE_SOURCE_DIR", HALVANE_SOURCE_DIR_DEFAULT, 0);
    ::setenv ("HALVANE_BINARY_DIR", HALVANE_BINARY_DIR_DEFAULT, 0);
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
