#include "TestSupport.h"

#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

// Nothing here stops a thread by force. JUCE does, when a stop with a time
// limit runs out (a thread pool's destructor, stopThread with a limit), and
// the forced unwind then ends the process with "FATAL: exception not
// rethrown", which names nothing. In the tests it names the thread that was
// to be killed, the thread that asked and where, and ends the test there.
extern "C" int pthread_cancel (pthread_t thread)
{
    char target[32] = "?", caller[32] = "?";
    ::pthread_getname_np (thread, target, sizeof (target));
    ::pthread_getname_np (::pthread_self(), caller, sizeof (caller));
    std::fprintf (stderr, "!! thread \"%s\" was to be killed by force, by \"%s\" at:\n", target, caller);
    void* frames[64];
    const int count = ::backtrace (frames, 64);
    ::backtrace_symbols_fd (frames, count, 2);

    // The program's own frames, ready for addr2line (they are not exported,
    // so the list above names only the offsets).
    Dl_info self {};
    if (::dladdr ((void*) &pthread_cancel, &self) != 0 && self.dli_fname != nullptr)
    {
        std::fprintf (stderr, "addr2line -Cfpe %s", self.dli_fname);
        for (int i = 0; i < count; ++i)
        {
            Dl_info info {};
            if (::dladdr (frames[i], &info) != 0 && info.dli_fbase == self.dli_fbase)
                std::fprintf (stderr, " %#lx", (unsigned long) ((char*) frames[i] - (char*) info.dli_fbase - 1));
        }
        std::fprintf (stderr, "\n");
    }
    std::abort();
}

int main (int argc, char** argv)
{
    // A peer that goes away mid-write must show up as an error, not end the test run.
    std::signal (SIGPIPE, SIG_IGN);
    // Where the sources and the build are, for tests that start tools or read fixtures.
    ::setenv ("HALVANE_SOURCE_DIR", HALVANE_SOURCE_DIR_DEFAULT, 0);
    ::setenv ("HALVANE_BINARY_DIR", HALVANE_BINARY_DIR_DEFAULT, 0);
    // No test talks to the display it was started from: a desktop's window
    // manager moves and focuses windows, and a display someone else owns may
    // go away mid-test. GUI tests start a private Xvfb (ensureDisplay), or use
    // the one named by HALVANE_TEST_DISPLAY; until then nothing answers.
    if (const char* chosen = std::getenv ("HALVANE_TEST_DISPLAY"); chosen != nullptr && *chosen != 0)
        ::setenv ("DISPLAY", chosen, 1);
    else
        ::setenv ("DISPLAY", halvane::test::noDisplay, 1);
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
