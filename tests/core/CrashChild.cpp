// Started by the crash reporter tests: reserves a dump in the folder given
// as the first argument for the version given as the second, then crashes.
#include <modules/core/CrashReporter.h>

#include <sys/resource.h>

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;

    rlimit noCore { 0, 0 };
    ::setrlimit (RLIMIT_CORE, &noCore);

    Tamsor::CrashReporter reporter;
    reporter.init ("halvane", "Tamsor Halvane", argv[2], juce::File (argv[1]), 999999, "https://127.0.0.1:9/crash/");

    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int*> (address) = 1;
    return 3;
}
