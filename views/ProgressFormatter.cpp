/*
 * Turns the product manager's queue figures into the display texts that views read from its public
 * fields. Every progress report or queue-size change runs update, which copies the manager's
 * figures into a Figures and passes it to applyFigures. applyFigures decides whether the change
 * matters, rewrites the texts and calls each view's registered callback. While the queue is
 * non-empty, a 250 ms timer drives applyRetryWait (the countdown while the server is waited for)
 * and applySpeed (smoothed speed), in that order.
 */
#include "ProgressFormatter.h"

#include "modules/core/Utilities.h"

#include <cmath>
#include <utility>
#include <vector>

namespace
{
    // Nothing arrives while the download waits for the server.
    constexpr const char* speedWhileWaiting = "0 KB/s";
}

ProgressFormatter::ProgressFormatter (ProductManager& manager)
    : productManager (manager)
{
    productManager.addListener (this);
}

ProgressFormatter::~ProgressFormatter()
{
    // Stops the timer before the formatter leaves the manager's listener list, so no tick queries
    // the manager during teardown.
    stopTimer();
    productManager.removeListener (this);
}

//==============================================================================
void ProgressFormatter::update()
{
    JUCE_ASSERT_MESSAGE_THREAD

    Figures f;
    f.queueSize = productManager.getQueueSize();
    if (f.queueSize > 0)
    {
        f.fileCount = productManager.getQueueFileCount();
        f.finishedFiles = productManager.getQueueFinishedFileCount();
        f.totalBytes = productManager.getQueueTotalBytes();
        f.downloadedBytes = productManager.getQueueDownloadedBytes();
        // The installer counts only when it is the queue's single entry. Only then is progress
        // measured by bytes instead of by files.
        f.installerQueued = f.queueSize == 1 && productManager.isInstallerQueued();
        // The queue figures are read only while the queue is non-empty. Otherwise they keep their
        // zero defaults.
        f.runStart = productManager.queueStartTime;
    }
    f.now = juce::Time::getCurrentTime();
    applyFigures (f);
}

bool ProgressFormatter::applyFigures (const Figures& f)
{
    const int n = f.queueSize;

    if (n == 0)
    {
        // Already empty: progress reports of products outside the queue
        // (verifications, deletions) change nothing here.
        if (queueSize == 0 && progress == 0.0 && lastDownloadedBytes == 0 && downloadedText.isEmpty()
            && totalText.isEmpty() && percentText.isEmpty() && remainingText.isEmpty())
            return false;

        downloadedText = totalText = percentText = remainingText = {};
        progress = 0.0;
        queueSize = 0;
        lastDownloadedBytes = 0;
        lastTotalBytes = 0;
        callCallbacks();
        return true;
    }

    double fraction = 0.0;
    // Example: when 3 of 8 files are finished, the fraction is 0.375. A count or total below 1
    // gives 0 instead of a division by zero.
    if (n == 1 && f.installerQueued)
        fraction = f.totalBytes < 1 ? 0.0 : juce::jlimit (0.0, 1.0, (double) f.downloadedBytes / (double) f.totalBytes);
    else
        fraction = f.fileCount < 1 ? 0.0 : juce::jlimit (0.0, 1.0, (double) f.finishedFiles / (double) f.fileCount);

    // A change counts as significant if progress rises by at least 0.1 percentage point, the queue
    // grows, more than 100000 bytes arrive since the last accepted figures, or a wait has just
    // ended. Because of short-circuiting, refigureNext is read and cleared only when the first
    // three tests fail.
    const bool significant = fraction - progress >= 0.001
                          || n > queueSize
                          || f.downloadedBytes > lastDownloadedBytes + 100000
                          || std::exchange (refigureNext, false);
    if (! significant)
    {
        // An insignificant update that only changes the queue count (for example, the queue
        // shrank) still updates queueSize and notifies the views.
        if (n == queueSize)
            return false;

        queueSize = n;
        callCallbacks();
        return true;
    }

    queueSize = n;
    lastDownloadedBytes = f.downloadedBytes;
    lastTotalBytes = f.totalBytes;
    progress = fraction;

    percentText = formatPercent (fraction);
    downloadedText = formatByteSize (f.downloadedBytes, 1000, 2, false);
    totalText = formatByteSize (f.totalBytes, 1000, 2, false);

    // Seconds since the current download run began.
    const double elapsed = (double) (f.now - f.runStart).inMilliseconds() / 1000.0;
    if (waitingText.isNotEmpty())
    {
        remainingText = "...";   // nothing moves: no time can be told
    }
    else if (elapsed < 5.0)
    {
        remainingText = "...";
    }
    else
    {
        const double left = (double) (f.totalBytes - f.downloadedBytes);
        // The estimate is bytes left × elapsed time / bytes downloaded. For example, 300 MB left
        // after 100 MB in 50 s gives 150 s. When nothing has arrived yet, the estimate is
        // infinity, which the day limit below turns into "...".
        const double estimate = f.downloadedBytes > 0 ? left * juce::jmax (elapsed, 1.0) / (double) f.downloadedBytes
                                                      : std::numeric_limits<double>::infinity();

        if (estimate >= 86400.0)
            remainingText = "...";
        else if (std::isnan (estimate) || estimate < 0.001)
            remainingText = "---";
        else if (estimate < 60.0)
            remainingText = "< 1 min";
        else
        {
            // Each download run smooths its own estimate: a new run starts
            // from its first estimate instead of from the last run's value.
            if (f.runStart != smoothedRunStart)
            {
                smoothedRunStart = f.runStart;
                smoothedRemaining = estimate;
            }
            else
            {
                // Moves 2% of the way to each new estimate. For example, a smoothed value of 600 s
                // and a new estimate of 500 s give 598 s.
                smoothedRemaining += 0.02 * (estimate - smoothedRemaining);
            }
            remainingText = formatRemainingTime (smoothedRemaining);
        }
    }

    callCallbacks();
    return true;
}

void ProgressFormatter::applySpeed (bool halted, double bytesPerSecond)
{
    if (halted)
    {
        // Resetting to zero makes the next sample after the halt start the average afresh.
        smoothedSpeed = 0.0;
        speedText = "-";
        return;
    }

    if (waitingText.isNotEmpty())
    {
        smoothedSpeed = 0.0;
        speedText = juce::String (speedWhileWaiting);
        return;
    }

    // Converts bytes per second to decimal megabytes per second.
    const double raw = bytesPerSecond * 1.0e-6;
    // The first sample is taken as it is, and later samples move the average 5% of the way. For
    // example, 2.0 followed by a raw 4.0 gives 2.1.
    smoothedSpeed = smoothedSpeed == 0.0 ? raw : smoothedSpeed + 0.05 * (raw - smoothedSpeed);
    speedText = formatSpeed (smoothedSpeed);
}

bool ProgressFormatter::applyRetryWait (double retryDueMs, double nowMs)
{
    // The text is empty when no retry is due or the queue is empty.
    const auto text = retryDueMs > 0.0 && queueSize > 0 ? formatRetryWait (retryDueMs - nowMs) : juce::String();
    if (text == waitingText)
        return false;

    const bool wasWaiting = waitingText.isNotEmpty();
    waitingText = text;
    // For example, "waiting for the server, trying again in 4 s" becomes "retrying in 4 s".
    waitingShortText = text.fromFirstOccurrenceOf (", ", false, false).replace ("trying again", "retrying");
    if (text.isNotEmpty())
    {
        smoothedSpeed = 0.0;
        speedText = juce::String (speedWhileWaiting);
        remainingText = "...";
    }
    else if (wasWaiting)
    {
        // The remaining time was set to "..." during the wait, so the next figures are treated as
        // significant to restore it.
        refigureNext = true;
    }
    return true;
}

juce::String ProgressFormatter::formatRetryWait (double millisecondsLeft)
{
    // Rounds up, so 3200 ms shows 4 s. Zero or negative time left shows "now".
    const auto seconds = (int) std::ceil (millisecondsLeft / 1000.0);
    return seconds > 0 ? "waiting for the server, trying again in " + juce::String (seconds) + " s"
                       : juce::String ("waiting for the server, trying again now");
}

//==============================================================================
juce::String ProgressFormatter::formatRemainingTime (double s)
{
    const auto minutes = [] (double x) -> juce::String
    {
        if (x <= 60.0)
            return "1 minute";
        // Truncates to whole minutes: 150 s gives "2 minutes". Anything up to 60 s gives "1
        // minute".
        const auto m = (juce::int64) (x / 60.0);
        return m == 1 ? juce::String ("1 minute") : juce::String (m) + " minutes";
    };

    if (s < 3600.0)
        return minutes (s);

    // For example, 7500 s gives h = 2 and rest = 300, which reads "2 hour 5 minutes".
    const auto h = (juce::int64) (s / 3600.0);
    const double rest = s - 3600.0 * (double) h;
    return (h == 1 ? juce::String ("1") : juce::String (h)) + " hour " + minutes (rest);
}

juce::String ProgressFormatter::formatSpeed (double s)
{
    if (s >= 1.0)
        return (s >= 10.0 ? juce::String (juce::roundToInt (s)) : juce::String (s, 1)) + " MB/s";

    if (s >= 0.001)
    {
        const double k = s * 1000.0;
        return (k >= 10.0 ? juce::String (juce::roundToInt (k)) : juce::String (k, 1)) + " KB/s";
    }

    // Speeds below 1 KB/s show no figure.
    return "-";
}

juce::String ProgressFormatter::formatPercent (double fraction)
{
    // The cast to int truncates, so 0.9999 shows "99.9%" and only a full 1.0 shows "100.0%".
    const auto tenths = (int) (fraction * 1000.0);
    return juce::String (tenths * 0.1, 1) + "%";
}

//==============================================================================
void ProgressFormatter::timerCallback()
{
    // The retry state is updated first, so applySpeed sees the current waitingText and shows the
    // waiting speed during a wait.
    const bool changed = applyRetryWait (productManager.getRetryWaitUntil(), juce::Time::getMillisecondCounterHiRes());
    applySpeed (productManager.getQueueSize() == 0 || productManager.isStopPending(),
                productManager.getDownloadSpeed());

    // A wait that ends brings the figures back at once; one that goes on
    // counts down on screen.
    if (changed && waitingText.isEmpty())
        update();
    else if (changed)
        callCallbacks();
}

void ProgressFormatter::progressUpdate (int)
{
    update();
}

void ProgressFormatter::queueSizeChange (int size)
{
    update();

    // The timer ticks four times a second, and only while the queue has entries.
    if (size > 0 && ! isTimerRunning())
        startTimer (250);
    else if (size == 0 && isTimerRunning())
        stopTimer();
}

void ProgressFormatter::callCallbacks()
{
    // A callback may erase its own entry, or another view's, while we run.
    std::vector<juce::Component*> keys;
    // Takes a copy of the keys first and looks each one up again before calling it, so erasing
    // entries during a callback does not invalidate the loop.
    keys.reserve (updateCallbacks.size());
    for (const auto& entry : updateCallbacks)
        keys.push_back (entry.first);

    for (auto* key : keys)
    {
        const auto it = updateCallbacks.find (key);
        if (it != updateCallbacks.end() && it->second)
        {
            // Calls a copy of the function, so a callback that erases its own entry does not
            // destroy the function while it is running.
            auto callback = it->second;
            callback();
        }
    }
}
