#pragma once

#include <juce_core/juce_core.h>

namespace Tamsor
{
    /** The program version that the server's paths carry. */
    inline constexpr const char* programVersion = "3.1.5";

    /** The product server's base address without a trailing "/": the
        HALVANE_SERVER setting when given, else the program's own server. */
    juce::String getProductServerAddress();
}
