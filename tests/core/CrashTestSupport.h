/*
 * makeDump writes a little-endian minidump field by field with put32. Its layout puts moduleEntry
 * and moduleList on fields that the tests corrupt through withValue, and hasVersion passes such
 * bytes to CrashReporter::dumpHasVersion. CrashReporterTest adds the crash folder under the
 * sandbox and a writeDump helper. It also wraps checkForCrashes so that the wrapper pumps the
 * message loop until the reporter's callback has run.
 */
#pragma once

// Minidumps made to order and a fixture with a crash folder in the sandbox,
// shared by the crash reporter tests.

#include <modules/core/CrashReporter.h>
#include "MessagePump.h"
#include "TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <string>
#include <vector>

namespace halvane::test
{
    // Grows the string with zero bytes when needed, so fields can be written past the current end
    // in any order.
    inline void put32 (std::string& d, size_t at, uint32_t v)
    {
        if (d.size() < at + 4) d.resize (at + 4);
        for (int i = 0; i < 4; ++i) d[at + (size_t) i] = (char) (v >> (8 * i));
    }

    struct Module { uint16_t major, minor, build, revision; };

    // Offsets of the dumps made by makeDump.
    constexpr size_t moduleEntry = 32 + 12;   // second directory entry
    // The 32-byte header, two 12-byte directory entries and the 16-byte other stream add up to 72.
    constexpr size_t moduleList = 32 + 24 + 16;

    /** A minidump with a 16-byte stream of another type, then the module list. */
    inline std::string makeDump (const std::vector<Module>& modules)
    {
        std::string d;
        put32 (d, 0, 0x504D444D);
        put32 (d, 4, 0xA793);
        // Header fields: two streams, with the directory at offset 32.
        put32 (d, 8, 2);
        put32 (d, 12, 32);
        // Directory entry one has type 7 and covers 16 zero bytes at 56; entry two has type 4 and
        // covers the module list at 72, sized as a 4-byte count plus 108 bytes per module.
        put32 (d, 32, 7);  put32 (d, 36, 16); put32 (d, 40, 32 + 24);
        put32 (d, 44, 4);  put32 (d, 48, (uint32_t) (4 + 108 * modules.size())); put32 (d, 52, (uint32_t) moduleList);
        put32 (d, moduleList, (uint32_t) modules.size());
        // Names follow the module entries; with one module they start at 184.
        size_t names = moduleList + 4 + 108 * modules.size();
        d.resize (names);
        for (size_t i = 0; i < modules.size(); ++i)
        {
            auto m = moduleList + 4 + 108 * i;
            auto name = names + 16 * i;
            put32 (d, m + 20, (uint32_t) name);
            put32 (d, m + 24, 0xFEEF04BD);
            put32 (d, m + 32, ((uint32_t) modules[i].major << 16) | modules[i].minor);
            put32 (d, m + 36, ((uint32_t) modules[i].build << 16) | modules[i].revision);
            // Each name is a length of 8 plus 12 further bytes, 16 in all, which matches the names
            // + 16 * i spacing.
            put32 (d, name, 8);
            d.append ("a\0b\0c\0d\0\0\0\0\0", 12);
        }
        return d;
    }

    inline bool hasVersion (const std::string& d, const char* version)
    {
        return Tamsor::CrashReporter::dumpHasVersion (d.data(), d.size(), version);
    }

    inline std::string withValue (std::string d, size_t at, uint32_t v) { put32 (d, at, v); return d; }

    class CrashReporterTest : public SandboxTest
    {
    protected:
        juce::File folder() const { return juce::File (sandbox() + "/appdata/Tamsor/halvane/crashes"); }

        juce::File writeDump (const juce::String& name, const std::vector<Module>& modules)
        {
            auto f = folder().getChildFile (name);
            writeFile (f.getFullPathName().toStdString(), makeDump (modules));
            return f;
        }

        /** Runs one upload pass and returns what the callback reported. */
        std::pair<bool, juce::Time> checkForCrashes (Tamsor::CrashReporter& reporter, juce::Time lastUpload)
        {
            std::optional<std::pair<bool, juce::Time>> result;
            // The callback runs later; pumpUntil drives the message loop until it has filled
            // result. On a timeout the EXPECT fails and the pair {false, default time} is
            // returned.
            reporter.checkForCrashes (10, lastUpload, [&] (bool ok, juce::Time newest) { result.emplace (ok, newest); });
            EXPECT_TRUE (pumpUntil ([&] { return result.has_value(); }));
            return result.value_or (std::pair<bool, juce::Time> { false, {} });
        }

        // Sets up JUCE's message manager for the fixture's lifetime, and the pumped callbacks rely
        // on it.
        juce::ScopedJuceInitialiser_GUI juceInit;
    };
}
