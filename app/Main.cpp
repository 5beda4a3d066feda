// The program's entry point.

#include "HalvaneApplication.h"
#include "modules/platform/Platform.h"

JUCE_CREATE_APPLICATION_DEFINE (HalvaneApplication)

int main (int argc, char* argv[])
{
    // Every local user can read a process's arguments: the password given on
    // the command line leaves them at once, and the program reads copies.
    const auto arguments = platform::hideArgumentValues (argc, argv, { "--password" });

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, arguments);
}
