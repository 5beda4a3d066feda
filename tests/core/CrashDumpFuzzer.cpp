// libFuzzer target for the crash reporter's minidump reader. Built with the
// HALVANE_FUZZ option; `./test --fuzz` runs it briefly over the seed dumps.
#include <modules/core/CrashReporter.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // libFuzzer hands over a buffer of exactly size bytes, so AddressSanitizer
    // reports any read past its end.
    Tamsor::CrashReporter::dumpHasVersion (data, size, "3.1.5");
    return 0;
}
