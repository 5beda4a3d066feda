#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "products/ProductManager.h"

#include <functional>
#include <map>

/** Turns the download queue's raw figures into the texts the views show:
    downloaded and total size, percentage, remaining time and speed. One
    instance lives as long as the main component; views register a callback
    in updateCallbacks under their own address and erase it when they go.
    Message thread only. */
class ProgressFormatter : public juce::Timer,
                          public ProductManager::Listener
{
public:
    /** The product manager's queue figures that one update works from. */
    struct Figures
    {
        int queueSize = 0;
        int fileCount = 0;
        int finishedFiles = 0;
        juce::int64 totalBytes = 0;
        juce::int64 downloadedBytes = 0;
        bool installerQueued = false;
        juce::Time runStart;            // start of the current download run
        juce::Time now;
    };

    explicit ProgressFormatter (ProductManager& productManager);
    ~ProgressFormatter() override;

    /** Reads the queue figures, recomputes the texts and, after a change that
        matters, calls every callback. */
    void update();

    /** One update from given figures; true when the callbacks were called. */
    bool applyFigures (const Figures& figures);

    /** One speed tick: halted when the queue is empty or a stop question is open. */
    void applySpeed (bool halted, double bytesPerSecond);

    /** "1 minute", "12 minutes", "2 hour 5 minutes" ... */
    static juce::String formatRemainingTime (double seconds);
    /** "12 MB/s", "2.5 MB/s", "450 KB/s", "3.2 KB/s" or "-" (megabytes per second in). */
    static juce::String formatSpeed (double megabytesPerSecond);
    /** Tenths of a percent, truncated: 0.4567 gives "45.6%". */
    static juce::String formatPercent (double fraction);

    void timerCallback() override;
    void progressUpdate (int productId) override;
    void queueSizeChange (int size) override;

    double smoothedRemaining = 0.0;
    juce::String downloadedText, totalText, percentText, remainingText, speedText;
    double progress = 0.0;
    int queueSize = 0;
    juce::int64 lastDownloadedBytes = 0;
    juce::int64 lastTotalBytes = 0;
    double smoothedSpeed = 0.0;
    std::map<juce::Component*, std::function<void()>> updateCallbacks;

private:
    void callCallbacks();

    ProductManager& productManager;
    juce::Time smoothedRunStart;    // the run that smoothedRemaining belongs to

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressFormatter)
};
