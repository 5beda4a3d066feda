// The sign-in reply and its Set-Cookie header. The input is the body, then a
// line feed, then the header value. Besides crashes it checks that no member
// of a reply can name a file outside the data folder, and that every cookie
// stored in the jar reads back under its own name.
#include "FuzzSupport.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Utilities.h"
#include "modules/Network/ServerLogin.h"

using namespace halvane::fuzz;
using Tamsor::ServerLogin;

namespace
{
    const juce::File dataFolder ("/tmp/halvane-fuzz-data/Tamsor/halvane");

    juce::String pointerToken (const juce::String& name)
    {
        return name.replace ("~", "~0").replace ("/", "~1");
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto input = textOf (data, size);
    const auto body = input.upToLastOccurrenceOf ("\n", false, false);
    const auto setCookie = input.fromLastOccurrenceOf ("\n", false, false);

    juce::var reply;
    if (ServerLogin::parseReplyBody (body, reply).wasOk())
    {
        if (auto* object = reply.getDynamicObject())
        {
            for (auto& member : object->getProperties())
            {
                const auto fileName = ServerLogin::replyFileName (member.name.toString());
                if (fileName.isEmpty() || ! ServerLogin::isPlainFileName (fileName))
                    continue;
                if (dataFolder.getChildFile (fileName).getParentDirectory() != dataFolder)
                    fail ("a reply member names a file outside the data folder: " + fileName);
                base64Decode (member.value.toString().toStdString());
            }
        }
    }

    juce::var jar (new juce::DynamicObject());
    for (const auto& cookie : ServerLogin::parseSetCookie (setCookie))
    {
        if (cookie.value == "deleted")
        {
            jar.getDynamicObject()->removeProperty (cookie.name);
            continue;
        }
        const auto path = "/" + pointerToken (cookie.name) + "/value";
        if (Tamsor::setJsonPointer (jar, path, cookie.value)
            && Tamsor::getJsonPointer (jar, path, {}).toString() != cookie.value)
            fail ("a cookie does not read back: " + cookie.name);
    }
    return 0;
}
