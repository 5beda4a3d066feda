#pragma once

#include <modules/core/LoggingWindow.h>

namespace Tamsor
{
    /** The logger's window, created on the first call with the requester's
        scale and a 17.6 px font of its look and feel and drawn with a toolkit
        look and feel of its own; later calls return the same window. */
    LoggingWindow& getLogWindow (juce::Component& requester);
}
