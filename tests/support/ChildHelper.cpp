// A test process of its own for ChildTest: starts a program through Child
// (a shell that says its pid and then sleeps), says "helper <own pid> child
// <pid of the shell>" and waits to be killed.

#include "Child.h"

#include <cstdio>
#include <unistd.h>

int main()
{
    halvane::test::Child child;
    if (! child.start ({ "/bin/sh", "-c", "echo $$; exec sleep 600" }, halvane::test::Child::wantStdOut))
        return 1;
    juce::String line;
    char c = 0;
    while (child.readProcessOutput (&c, 1) == 1 && c != '\n')
        line += c;
    std::printf ("helper %d child %d\n", (int) ::getpid(), line.getIntValue());
    std::fflush (stdout);
    for (;;)
        ::pause();
}
