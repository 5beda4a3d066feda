#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "MessageThread.h"

namespace halvane::test
{
    /** The stand-in product server shared by the network tests of one process. */
    class NetServer
    {
    public:
        static NetServer& get();

        juce::String base() const;
        juce::String caFile() const;

        /** A control call; returns the parsed JSON answer (void when none). */
        juce::var control (const juce::String& method, const juce::String& path, const juce::String& jsonBody = {});

        void reset();
        /** Adds a fault rule given as a JSON object text. */
        void addRule (const juce::String& json);
        juce::var counters();
        /** Request-log entries whose path starts with prefix. */
        juce::Array<juce::var> requests (const juce::String& prefix);

        struct Generated
        {
            juce::String path, url;
            juce::int64 size = 0;
            juce::uint32 crc = 0;
        };
        /** Facts of generated content served at /gen/<seed>/<size>/<name>. */
        Generated generated (const juce::String& seed, juce::int64 size, const juce::String& name = "file.bin");

    private:
        NetServer();
        struct Impl;
        std::unique_ptr<Impl> impl;
    };

    /** Network tests: the server reset, its CA trusted through HALVANE_CA_FILE. */
    class NetworkTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        NetServer& server() { return NetServer::get(); }
        juce::String url (const juce::String& path) { return server().base() + path; }

        /** Log lines written through the program's logger since SetUp. */
        juce::StringArray logLinesSince() const;

    private:
        int firstLogEntry = 0;
    };
}
