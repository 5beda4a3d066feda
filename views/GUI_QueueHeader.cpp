/*
 * Lays out and paints the queue view's header: a fixed-size title and, while the product manager
 * has downloads queued, a download line built from the formatter's texts, a progress bar, and a
 * cancel button just above the bar's right end. The constructor registers a formatter callback
 * under this header that shows or hides the bar and button and repaints the top strip; the
 * destructor removes it. The static helpers take their components as arguments, so they work
 * without an instance of this header.
 */
#include "GUI_QueueHeader.h"

#include "Controller.h"
#include "DialogService.h"
#include "IconPaths.h"
#include "Palette.h"
#include "modules/gui/LookAndFeelBase.h"

namespace
{
    constexpr int titleWidth = 471, titleHeight = 40;
    // The bar runs from x 130 to 220 px short of the right edge, so a 600 px header gets a 380 px
    // bar.
    constexpr int barX = 130, barY = 28, barHeight = 4, barRightInset = 220;
    constexpr int cancelSide = 13, cancelGap = 4;
    constexpr int lineX = 132, lineRightInset = 224, lineHeight = 26;
}

GUI_QueueHeader::GUI_QueueHeader (ProductManager& manager, ProgressFormatter& f)
    : productManager (manager), formatter (f)
{
    setTitle ("queue");
    setDescription ("queue");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    progressBar.trackColour = juce::Colours::black.withAlpha (0.7f);
    cancelButton.background = juce::Colours::transparentBlack;
    cancelButton.foreground = Palette::stateRed;
    cancelButton.icon = cancelIconPath;
    cancelButton.setSize (cancelSide, cancelSide);
    cancelButton.setTitle ("Cancel all downloads");
    cancelButton.onClick = [this] { cancelAllClicked (*this, productManager); };

    addAndMakeVisible (title);
    addChildComponent (progressBar);
    addChildComponent (cancelButton);
    setSize (10, titleHeight);

    formatter.updateCallbacks[this] = [this] { followFormatter (*this, productManager, formatter, progressBar, cancelButton); };
    // A header made while downloads run shows them at once.
    formatter.updateCallbacks[this]();
}

GUI_QueueHeader::~GUI_QueueHeader()
{
    formatter.updateCallbacks.erase (this);
}

void GUI_QueueHeader::resized()
{
    title.setBounds (0, 0, titleWidth, titleHeight);
    progressBar.setBounds (barX, barY, juce::jmax (0, getWidth() - barRightInset), barHeight);
    // The button's right edge sits 4 px left of the bar's end and its bottom 4 px above the bar.
    // For a bar ending at 510, the button covers x 493 to 506 and y 11 to 24.
    cancelButton.setBounds (progressBar.getRight() - cancelGap - cancelSide, barY - cancelGap - cancelSide, cancelSide, cancelSide);
}

void GUI_QueueHeader::paint (juce::Graphics& g)
{
    // With nothing queued the line is not drawn; the bar and button are hidden by followFormatter.
    if (! productManager.hasDownloadsQueued())
        return;

    makeDownloadLine (*this, formatter, Palette::text.withAlpha (0.6f))
        .draw (g, juce::Rectangle<int> (lineX, 0, juce::jmax (0, getWidth() - lineRightInset), lineHeight).toFloat());
}

//==============================================================================
juce::AttributedString GUI_QueueHeader::makeDownloadLine (juce::Component& c, const ProgressFormatter& f, juce::Colour dim)
{
    juce::AttributedString line;
    // Bottom-left without wrapping keeps the runs of different sizes along the bottom of the 26 px
    // line box; text that is too long is not wrapped.
    line.setJustification (juce::Justification::bottomLeft);
    line.setWordWrap (juce::AttributedString::none);

    const auto small = Tamsor::getFont (c, 400, 10.0f);
    line.append ("Downloading  ", Tamsor::getFont (c, 500, 14.0f), Palette::text);
    line.append (f.downloadedText, small, Palette::text);
    line.append (" - " + f.totalText + " // ", small, dim);
    // While the download waits for the server no time can be told: the
    // wait takes the time's place.
    if (f.waitingText.isNotEmpty())
        line.append (f.waitingText, small, Palette::stateOrange);
    else
        line.append (f.remainingText, small, dim);
    line.append (" // " + f.speedText, small, dim);
    return line;
}

void GUI_QueueHeader::cancelAllClicked (juce::Component& from, ProductManager& pm)
{
    if (juce::ModifierKeys::currentModifiers.isShiftDown())
    {
        if (pm.isStopPending())
            pm.clearStopPending();
        else
            pm.setStopPending();
        return;
    }

    // The stop flag is raised before asking and cleared by whatever answer comes back; only answer
    // 1 cancels all downloads.
    pm.setStopPending();
    DialogService::showConfirmationFromComponent (&from, "Cancel", "Stop all downloads?", " Continue | Stop ",
                                                  [&pm] (int answer)
                                                  {
                                                      pm.clearStopPending();
                                                      if (answer == 1)
                                                          pm.cancelAll (true);
                                                  },
                                                  "/confirmDestructive");
}

void GUI_QueueHeader::followFormatter (juce::Component& header, ProductManager& pm, ProgressFormatter& f,
                                       GUI_ProgressBar& bar, juce::Component& cancel)
{
    const bool downloading = pm.hasDownloadsQueued();
    cancel.setVisible (downloading);
    bar.setVisible (downloading);
    // The bar takes the latest fraction even while hidden, so it shows the right value as soon as
    // it becomes visible.
    bar.progress = f.progress;
    bar.repaint();
    // Only the download line and the bar change.
    header.repaint (0, 0, header.getWidth(), juce::jmax (lineHeight, bar.getBottom()));
}
