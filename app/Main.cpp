// The program's entry point.

#include "HalvaneApplication.h"

START_JUCE_APPLICATION (HalvaneApplication)
