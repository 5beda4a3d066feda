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

    /** One tick of the server waits: retryDueMs is when the waiting download
        tries again (0: bytes move, or nothing waits), nowMs the time on the
        same clock. While it waits, waitingText says so, the speed is 0 and
        the remaining time unknown; when bytes move again the figures are
        worked out anew. True when the texts changed. */
    bool applyRetryWait (double retryDueMs, double nowMs);

    /** "waiting for the server, trying again in 4 s" (whole seconds, rounded
        up), or "waiting for the server, trying again now" once the time has
        come and the attempt is under way. */
    static juce::String formatRetryWait (double millisecondsLeft);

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
    /** Empty while bytes move (see applyRetryWait). */
    juce::String waitingText;
    /** The same for narrow places: "retrying in 4 s", "retrying now", or empty. */
    juce::String waitingShortText;
    double progress = 0.0;
    int queueSize = 0;
    juce::int64 lastDownloadedBytes = 0;
    juce::int64 lastTotalBytes = 0;
    double smoothedSpeed = 0.0;
    std::map<juce::Component*, std::function<void()>> updateCallbacks;

private:
    void callCallbacks();

    ProductManager& productManager;
    juce::Time smoothedRunStart;
    bool refigureNext = false;      // the next figures count as significant (a wait has ended)    // the run that smoothedRemaining belongs to

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressFormatter)
};
