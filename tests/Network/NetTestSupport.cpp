/*
 * Wraps the local product server and the shared setup of the network tests. NetServer is created
 * once per process on first use, and its Impl holds the server and forwards control calls, rules,
 * counters and request logs to it. NetworkTest::SetUp starts libcurl once, resets the server
 * before each test, exports its CA file through an environment variable and records how many log
 * entries already exist. logLinesSince then returns only the lines written after that point.
 */
#include "NetTestSupport.h"

#include <ProductServer.h>
#include <modules/Network/CurlManager.h>
#include <modules/core/Logging.h>

#include <cstdlib>

namespace halvane::test
{
    namespace
    {
        ProductServer::Options serverOptions()
        {
            ProductServer::Options options;
            // One CA and certificate for every test process of the build.
            const auto binaryDir = juce::SystemStats::getEnvironmentVariable ("HALVANE_BINARY_DIR", {});
            // Without the variable, the options keep their default certificate folder.
            if (binaryDir.isNotEmpty())
                options.certsFolder = (binaryDir + "/test-certs").toStdString();
            return options;
        }
    }

    struct NetServer::Impl
    {
        ProductServer server { serverOptions() };
    };

    NetServer::NetServer() : impl (std::make_unique<Impl>()) {}

    NetServer& NetServer::get()
    {
        // A function-local static, so one server serves every test in the process and is built on
        // first use.
        static NetServer server;
        return server;
    }

    juce::String NetServer::base() const   { return impl->server.base(); }
    juce::String NetServer::caFile() const { return impl->server.caFile(); }

    juce::var NetServer::control (const juce::String& method, const juce::String& path, const juce::String& jsonBody)
    {
        return impl->server.controlJson (method.toStdString(), path.toStdString(), jsonBody.toStdString());
    }

    void NetServer::reset()                          { impl->server.reset(); }
    void NetServer::addRule (const juce::String& j)  { impl->server.addRule (j.toStdString()); }
    juce::var NetServer::counters()                  { return impl->server.counters(); }

    juce::Array<juce::var> NetServer::requests (const juce::String& prefix)
    {
        auto log = impl->server.requestLog (prefix.toStdString());

        // An answer that is not an array gives an empty list.
        if (auto* entries = log.getArray())
            return *entries;

        return {};
    }

    NetServer::Generated NetServer::generated (const juce::String& seed, juce::int64 size, const juce::String& name)
    {
        Generated g;
        g.path = ProductServer::generatedPath (seed.toStdString(), size, name.toStdString());
        g.url = base() + g.path;
        // Size and crc come from the server's own description of the generated path, so tests can
        // check bodies against them.
        const auto info = impl->server.fileInfo (g.path.toStdString());
        g.size = info.size;
        g.crc = info.crc32c;
        return g;
    }

    //==============================================================================
    void NetworkTest::SetUp()
    {
        // libcurl (and OpenSSL under it) initialised once, on the main thread, for the
        // whole process, as the application's main component does.
        static auto curl = Tamsor::CurlManager::getInstance();

        auto& s = server();
        s.reset();
        // The 1 overwrites any value left by an earlier test.
        setenv ("HALVANE_CA_FILE", s.caFile().toRawUTF8(), 1);
        // Entries before this index belong to earlier tests. logLinesSince starts here.
        firstLogEntry = Tamsor::Logging::getInstance()->getEntries().size();
    }

    void NetworkTest::TearDown()
    {
        unsetenv ("HALVANE_CA_FILE");
    }

    juce::StringArray NetworkTest::logLinesSince() const
    {
        juce::StringArray lines;
        auto entries = Tamsor::Logging::getInstance()->getEntries();

        for (int i = firstLogEntry; i < entries.size(); ++i)
            lines.add (entries.getReference (i).message);

        return lines;
    }
}
