#pragma once

#include <juce_core/juce_core.h>

/** "os=win&os-version=<major.minor.build>&arch=<x64|arm>": the platform text
    that the sign-in sends as its leading form fields. */
juce::String getPlatformQuery();
