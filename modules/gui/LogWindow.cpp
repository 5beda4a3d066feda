/*
 * Returns the shared logging window, asking it to be built at the requester's scale with 22 px
 * rows, a font of 0.8 x row height, and a toolkit look and feel of its own.
 */
#include "LogWindow.h"

#include "LookAndFeel.h"

namespace Tamsor
{
    LoggingWindow& getLogWindow (juce::Component& requester)
    {
        JUCE_ASSERT_MESSAGE_THREAD

        LoggingWindow::Options options;
        options.scale = juce::Component::getApproximateScaleFactorForComponent (&requester);
        options.rowHeight = 22;
        options.font = getFont (requester, 22.0f * 0.8f);
        options.createLookAndFeel = [] { return std::make_unique<LookAndFeel>(); };
        return Logging::getInstance()->getWindow (options);
    }
}
