/*
 * Keeps libcurl's global set-up alive while any holder of a shared CurlManager exists: getInstance
 * hands out the live one through a weak pointer, or makes a new one that initialises libcurl, and
 * the destructor cleans it up.
 */
#include "CurlManager.h"

#include <curl/curl.h>

namespace Tamsor
{
    namespace
    {
        juce::SpinLock instanceLock;
        std::weak_ptr<CurlManager> liveInstance;
    }

    CurlManager::CurlManager()
    {
        const juce::ScopedLock sl (lock);
        curl_global_init (CURL_GLOBAL_ALL);
    }

    CurlManager::~CurlManager()
    {
        const juce::ScopedLock sl (lock);
        curl_global_cleanup();
    }

    std::shared_ptr<CurlManager> CurlManager::getInstance()
    {
        const juce::SpinLock::ScopedLockType sl (instanceLock);

        if (auto existing = liveInstance.lock())
            return existing;

        auto created = std::make_shared<CurlManager>();
        liveInstance = created;
        return created;
    }

    juce::String getCurlVersion()
    {
        const auto* info = curl_version_info (CURLVERSION_NOW);
        // Missing version info or text gives "curl " alone.
        const juce::String version (info != nullptr && info->version != nullptr ? info->version : "");
        return "curl " + version.replace ("-DEV", "");
    }
}
