/*
 * Takes the HALVANE_SERVER setting or the built-in address, then strips trailing slashes so paths
 * can be appended.
 */
#include "ServerAddress.h"

namespace Tamsor
{
    juce::String getProductServerAddress()
    {
        auto address = juce::SystemStats::getEnvironmentVariable ("HALVANE_SERVER", {}).trim();
        if (address.isEmpty())
            address = "https://products.tamsor.com";
        while (address.endsWithChar ('/'))
            address = address.dropLastCharacters (1);
        return address;
    }
}
