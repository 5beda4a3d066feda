#pragma once

// The account server's answer to a catalogue request, as the download
// manager hands it to the product manager: for tests that give the manager
// a catalogue without a server.

#include "modules/Network/DownloadManager.h"

#include <juce_core/juce_core.h>

namespace halvane::test
{
    /** A reply carrying body: 200 when ok, else 500. */
    inline Tamsor::DownloadManager::DownloadResult catalogueReply (const juce::String& body, bool ok = true)
    {
        Tamsor::DownloadManager::DownloadResult result;
        result.ok = ok;
        result.httpCode = ok ? 200 : 500;
        result.data.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
        return result;
    }
}
