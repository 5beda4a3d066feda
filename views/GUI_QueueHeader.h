#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "GUI_Button.h"
#include "GUI_HeaderText.h"
#include "GUI_ProgressBar.h"
#include "ProgressFormatter.h"

/** The header row of the queue view: the title "Queue" and, while downloads
    are queued, the download line, a thin progress bar and a cancel button. */
class GUI_QueueHeader : public juce::Component
{
public:
    GUI_QueueHeader (ProductManager& productManager, ProgressFormatter& formatter);
    ~GUI_QueueHeader() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    /** "Downloading  1.23 GB - 4.56 GB // 2 minutes // 12 MB/s" in its fonts
        and colours; dim is the colour of the runs after the downloaded size.
        While the download waits for the server, the wait ("waiting for the
        server, trying again in 4 s") stands in the time's place, brighter,
        and the speed is "0 KB/s". */
    static juce::AttributedString makeDownloadLine (juce::Component& c, const ProgressFormatter& formatter, juce::Colour dim);

    /** The cancel button of a header: Shift toggles the stop flag without a
        question; otherwise "Stop all downloads?" and, on "Stop", every download
        is cancelled. */
    static void cancelAllClicked (juce::Component& from, ProductManager& productManager);

    /** Shows or hides the progress line's controls and follows the formatter. */
    static void followFormatter (juce::Component& header, ProductManager& productManager, ProgressFormatter& formatter,
                                 GUI_ProgressBar& bar, juce::Component& cancel);

    GUI_ProgressBar& getProgressBar() noexcept   { return progressBar; }
    GUI_Button& getCancelButton() noexcept       { return cancelButton; }

private:
    ProductManager& productManager;
    ProgressFormatter& formatter;
    GUI_HeaderText title { "Queue", "Queue" };
    GUI_ProgressBar progressBar;
    GUI_Button cancelButton { "Cancel" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_QueueHeader)
};
