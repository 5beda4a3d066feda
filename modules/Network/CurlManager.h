#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Tamsor
{
    /** The process-wide holder of libcurl's global initialisation.

        Shared by reference counting: whoever needs libcurl holds the instance
        from getInstance(); libcurl is cleaned up when the last holder lets go,
        and a later getInstance() initialises it again. Its lock is entered
        around the creation of libcurl handles. */
    class CurlManager
    {
    public:
        CurlManager();
        ~CurlManager();

        /** The live holder, or a new one (which initialises libcurl). */
        static std::shared_ptr<CurlManager> getInstance();

        /** Entered around curl_multi_init, curl_easy_init, curl_multi_add_handle
            and the multi-handle options set at creation. */
        juce::CriticalSection& getLock() noexcept { return lock; }

    private:
        juce::CriticalSection lock;

        JUCE_DECLARE_NON_COPYABLE (CurlManager)
    };

    /** "curl " and libcurl's version text without any "-DEV" (e.g. "curl 8.11.1"). */
    juce::String getCurlVersion();
}
