#pragma once

// Helpers shared by the libFuzzer targets.

#include "modules/core/JsonReader.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace halvane::fuzz
{
    /** The input as the program turns a reply or a file into text. */
    inline juce::String textOf (const uint8_t* data, size_t size)
    {
        return Tamsor::textFromUtf8 (data, size);
    }

    /** Deepest nesting of arrays and objects in a parsed value. */
    inline int depthOf (const juce::var& v)
    {
        int deepest = 0;
        if (auto* a = v.getArray())
            for (auto& e : *a)
                deepest = std::max (deepest, depthOf (e));
        else if (auto* o = v.getDynamicObject())
            for (auto& p : o->getProperties())
                deepest = std::max (deepest, depthOf (p.value));
        else
            return 0;
        return deepest + 1;
    }

    /** Stops the run with a finding: a broken property, not only a crash. */
    [[noreturn]] inline void fail (const juce::String& what)
    {
        std::fprintf (stderr, "PROPERTY BROKEN: %s\n", what.toRawUTF8());
        std::abort();
    }

    /** Points every folder of the program into a fresh temporary folder, so
        that nothing a target does reaches the user's own files. */
    inline juce::File makeSandbox()
    {
        char pattern[] = "/tmp/halvane-fuzz-XXXXXX";
        const char* root = ::mkdtemp (pattern);
        if (root == nullptr)
            fail ("no temporary folder");
        const juce::File r (root);
        const std::pair<const char*, const char*> layout[] = {
            { "HOME", "home" }, { "TMPDIR", "tmp" }, { "XDG_CONFIG_HOME", "home/.config" },
            { "XDG_DATA_HOME", "home/.local/share" }, { "XDG_RUNTIME_DIR", "run" },
            { "HALVANE_APPDATA", "appdata" }, { "HALVANE_PUBLIC_DOCUMENTS", "public" },
            { "HALVANE_PROGRAM_DATA", "programdata" }, { "HALVANE_VST2_DIR", "vst2" },
            { "HALVANE_VST3_DIR", "vst3" }, { "HALVANE_CLAP_DIR", "clap" }, { "HALVANE_AAX_DIR", "aax" },
            { "HALVANE_PROGRAM_FILES", "programfiles" }, { "HALVANE_DRIVES", "drive" },
        };
        for (auto [name, sub] : layout)
        {
            const auto folder = r.getChildFile (sub);
            folder.createDirectory();
            ::setenv (name, folder.getFullPathName().toRawUTF8(), 1);
        }
        ::setenv ("HALVANE_SERVER", "https://127.0.0.1:9", 1);
        return r;
    }
}
