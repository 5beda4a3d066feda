/*
 * Joins the OS version and CPU architecture into form-field text.
 */
#include "PlatformQuery.h"

#include "modules/core/Utilities.h"

juce::String getPlatformQuery()
{
    return "os=win&os-version=" + getOSVersion() + "&arch=" + (isRunningOnArm64() ? "arm" : "x64");
}
