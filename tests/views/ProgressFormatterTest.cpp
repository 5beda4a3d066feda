// The download queue's texts: sizes, percentage, remaining time, speed, and
// the gate that keeps views from repainting on every progress report.

#include "views/ProgressFormatter.h"

#include "ProductsTestSupport.h"

using halvane::test::ProductsTest;

TEST (ProgressTexts, RemainingTime)
{
    struct Case { double seconds; const char* text; };
    const Case cases[] = {
        { 30, "1 minute" }, { 60, "1 minute" }, { 90, "1 minute" }, { 119, "1 minute" },
        { 120, "2 minutes" }, { 150, "2 minutes" }, { 3599, "59 minutes" },
        { 3600, "1 hour 1 minute" }, { 3630, "1 hour 1 minute" }, { 7200, "2 hour 1 minute" },
        { 7500, "2 hour 5 minutes" }, { 86399, "23 hour 59 minutes" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ProgressFormatter::formatRemainingTime (c.seconds), juce::String (c.text)) << c.seconds;
}

TEST (ProgressTexts, SpeedAndPercent)
{
    struct Speed { double mbps; const char* text; };
    const Speed speeds[] = {
        { 0.0, "-" }, { 0.0004, "-" }, { 0.001, "1.0 KB/s" }, { 0.0045, "4.5 KB/s" }, { 0.5, "500 KB/s" },
        { 0.9994, "999 KB/s" }, { 1.0, "1.0 MB/s" }, { 2.5, "2.5 MB/s" }, { 9.96, "10.0 MB/s" },
        { 10.4, "10 MB/s" }, { 123.6, "124 MB/s" },
    };
    for (const auto& s : speeds)
        EXPECT_EQ (ProgressFormatter::formatSpeed (s.mbps), juce::String (s.text)) << s.mbps;

    struct Percent { double fraction; const char* text; };
    const Percent percents[] = { { 0.0, "0.0%" }, { 0.4567, "45.6%" }, { 0.9999, "99.9%" }, { 1.0, "100.0%" } };
    for (const auto& p : percents)
        EXPECT_EQ (ProgressFormatter::formatPercent (p.fraction), juce::String (p.text)) << p.fraction;
}

class ProgressFormatterTest : public ProductsTest
{
protected:
    void SetUp() override
    {
        ProductsTest::SetUp();
        formatter = std::make_unique<ProgressFormatter> (manager());
        formatter->updateCallbacks[&viewA] = [this] { ++callsA; };
    }

    void TearDown() override
    {
        formatter.reset();
        ProductsTest::TearDown();
    }

    /** Figures of a run that started at start, seen at start + seconds. */
    static ProgressFormatter::Figures figures (int queue, int files, int finished, juce::int64 total,
                                               juce::int64 done, double seconds, juce::Time start = runStart())
    {
        ProgressFormatter::Figures f;
        f.queueSize = queue;
        f.fileCount = files;
        f.finishedFiles = finished;
        f.totalBytes = total;
        f.downloadedBytes = done;
        f.runStart = start;
        f.now = start + juce::RelativeTime::milliseconds ((juce::int64) (seconds * 1000.0));
        return f;
    }

    static juce::Time runStart()   { return juce::Time (2026, 0, 10, 12, 0, 0, 0, false); }

    juce::Component viewA, viewB;
    int callsA = 0;
    std::unique_ptr<ProgressFormatter> formatter;
};

TEST_F (ProgressFormatterTest, TextsOfARun)
{
    auto& f = *formatter;

    // Within 5 s of the start the remaining time is not guessed.
    ASSERT_TRUE (f.applyFigures (figures (2, 100, 10, 4'560'000'000, 1'230'000'000, 4.9)));
    EXPECT_EQ (f.downloadedText, "1.23 GB");
    EXPECT_EQ (f.totalText, "4.56 GB");
    EXPECT_EQ (f.percentText, "10.0%");
    EXPECT_DOUBLE_EQ (f.progress, 0.1);
    EXPECT_EQ (f.remainingText, "...");
    EXPECT_EQ (callsA, 1);

    // 1 GB in 100 s, 3 GB left: 300 s is the first estimate of this run.
    ASSERT_TRUE (f.applyFigures (figures (2, 100, 20, 4'000'000'000, 1'000'000'000, 100)));
    EXPECT_EQ (f.remainingText, "5 minutes");
    EXPECT_DOUBLE_EQ (f.smoothedRemaining, 300.0);

    // Later estimates move the shown time by 2 % of the difference.
    ASSERT_TRUE (f.applyFigures (figures (2, 100, 30, 4'000'000'000, 2'000'000'000, 800)));
    EXPECT_DOUBLE_EQ (f.smoothedRemaining, 300.0 + 0.02 * (800.0 - 300.0));
    EXPECT_EQ (f.remainingText, "5 minutes");

    // The next run starts from its own estimate, not from this run's.
    const auto nextRun = runStart() + juce::RelativeTime::hours (2);
    ASSERT_TRUE (f.applyFigures (figures (3, 10, 1, 10'000'000'000, 100'000'000, 10, nextRun)));
    EXPECT_DOUBLE_EQ (f.smoothedRemaining, 990.0);
    EXPECT_EQ (f.remainingText, "16 minutes");
    EXPECT_EQ (callsA, 4);
}

TEST_F (ProgressFormatterTest, RemainingTimeEdges)
{
    auto& f = *formatter;
    struct Case { juce::int64 total, done; double seconds; const char* text; };
    const Case cases[] = {
        { 1000, 0, 10, "..." },                         // nothing yet: no estimate
        { 1'000'000'000'000, 1'000'000, 10, "..." },    // a day or more
        { 5'000'000, 5'000'000, 10, "---" },            // done
        { 2'000'000, 1'000'000, 30, "< 1 min" },
    };

    int finished = 0;
    for (const auto& c : cases)
    {
        f.progress = 0.0;      // every case passes the gate
        ASSERT_TRUE (f.applyFigures (figures (1, 100, ++finished, c.total, c.done, c.seconds)));
        EXPECT_EQ (f.remainingText, juce::String (c.text)) << c.total << " " << c.done;
    }
}

TEST_F (ProgressFormatterTest, SignificanceGateAndQueueChanges)
{
    auto& f = *formatter;
    ASSERT_TRUE (f.applyFigures (figures (2, 1000, 100, 10'000'000, 1'000'000, 10)));
    const auto texts = f.downloadedText + f.percentText;
    EXPECT_EQ (callsA, 1);

    // Under 0.1 point and under 100 kB more: nothing, not even a callback.
    EXPECT_FALSE (f.applyFigures (figures (2, 1000, 100, 10'000'000, 1'099'999, 11)));
    EXPECT_EQ (callsA, 1);

    // The queue shrank: the views hear of it, the texts stay.
    EXPECT_TRUE (f.applyFigures (figures (1, 1000, 100, 10'000'000, 1'050'000, 12)));
    EXPECT_EQ (f.queueSize, 1);
    EXPECT_EQ (f.downloadedText + f.percentText, texts);
    EXPECT_EQ (callsA, 2);

    // More than 100 kB passes the gate even without a finished file.
    EXPECT_TRUE (f.applyFigures (figures (1, 1000, 100, 10'000'000, 1'200'001, 13)));
    EXPECT_EQ (f.downloadedText, "1.20 MB");

    // A grown queue passes it too.
    EXPECT_TRUE (f.applyFigures (figures (4, 1000, 100, 10'000'000, 1'200'001, 14)));
    EXPECT_EQ (callsA, 4);

    // An empty queue clears everything but the speed.
    f.speedText = "12 MB/s";
    EXPECT_TRUE (f.applyFigures (figures (0, 0, 0, 0, 0, 15)));
    EXPECT_EQ (f.downloadedText + f.totalText + f.percentText + f.remainingText, "");
    EXPECT_EQ (f.progress, 0.0);
    EXPECT_EQ (f.speedText, "12 MB/s");
    EXPECT_EQ (callsA, 5);

    // Progress of products outside the queue changes nothing once it is empty.
    EXPECT_FALSE (f.applyFigures (figures (0, 0, 0, 0, 0, 16)));
    EXPECT_EQ (callsA, 5);
}

TEST_F (ProgressFormatterTest, SingleInstallerProductCountsBytes)
{
    auto withInstaller = figures (1, 2, 0, 1'000'000, 250'000, 10);
    withInstaller.installerQueued = true;
    formatter->applyFigures (withInstaller);
    EXPECT_DOUBLE_EQ (formatter->progress, 0.25);

    // Two products: finished files count, whatever the bytes say.
    formatter->progress = 0.0;
    auto two = figures (2, 4, 1, 1'000'000, 900'000, 10);
    two.installerQueued = true;
    formatter->applyFigures (two);
    EXPECT_DOUBLE_EQ (formatter->progress, 0.25);
}

TEST_F (ProgressFormatterTest, SpeedSmoothingAndStopQuestion)
{
    auto& f = *formatter;
    f.applySpeed (false, 12'000'000);
    EXPECT_EQ (f.speedText, "12 MB/s");
    f.applySpeed (false, 32'000'000);
    EXPECT_DOUBLE_EQ (f.smoothedSpeed, 13.0);

    // While a stop question is open the speed reads "-"; afterwards it
    // starts again from the raw value.
    f.applySpeed (true, 32'000'000);
    EXPECT_EQ (f.speedText, "-");
    f.applySpeed (false, 2'500'000);
    EXPECT_EQ (f.speedText, "2.5 MB/s");

    // The timer's tick reads the product manager: an empty queue is halted.
    f.timerCallback();
    EXPECT_EQ (f.speedText, "-");
    EXPECT_EQ (f.smoothedSpeed, 0.0);
}

TEST_F (ProgressFormatterTest, AWaitForTheServerStopsTheSpeedAndTheTimeUntilBytesMove)
{
    auto& f = *formatter;
    struct Case { double left; const char* text; };
    const Case cases[] = {
        { 4000, "waiting for the server, trying again in 4 s" }, { 3001, "waiting for the server, trying again in 4 s" },
        { 3000, "waiting for the server, trying again in 3 s" }, { 1, "waiting for the server, trying again in 1 s" },
        { 0, "waiting for the server, trying again now" }, { -2500, "waiting for the server, trying again now" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ProgressFormatter::formatRetryWait (c.left), juce::String (c.text)) << c.left;

    // A run under way: 1 GB in 100 s, 3 GB left, 12 MB/s.
    ASSERT_TRUE (f.applyFigures (figures (2, 100, 20, 4'000'000'000, 1'000'000'000, 100)));
    f.applySpeed (false, 12'000'000);
    ASSERT_EQ (f.remainingText, "5 minutes");
    const int before = callsA;

    // The transfers wait: the texts say so, whatever the speed figure lags behind.
    EXPECT_TRUE (f.applyRetryWait (50'000.0, 46'000.0));
    EXPECT_EQ (f.waitingText, "waiting for the server, trying again in 4 s");
    EXPECT_EQ (f.waitingShortText, "retrying in 4 s");
    EXPECT_EQ (f.remainingText, "...");
    EXPECT_EQ (f.speedText, "0 KB/s");
    f.applySpeed (false, 12'000'000);
    EXPECT_EQ (f.speedText, "0 KB/s");
    // Figures that come meanwhile (a file written to the end) tell no time.
    ASSERT_TRUE (f.applyFigures (figures (2, 100, 21, 4'000'000'000, 1'200'000'000, 110)));
    EXPECT_EQ (f.remainingText, "...");

    // It counts down; the same second changes nothing.
    EXPECT_FALSE (f.applyRetryWait (50'000.0, 46'500.0));
    EXPECT_TRUE (f.applyRetryWait (50'000.0, 47'000.0));
    EXPECT_EQ (f.waitingText, "waiting for the server, trying again in 3 s");
    EXPECT_TRUE (f.applyRetryWait (50'000.0, 50'200.0));
    EXPECT_EQ (f.waitingShortText, "retrying now");

    // Bytes move again: the wait goes and the next figures tell the time anew,
    // even ones the gate would let pass otherwise.
    EXPECT_TRUE (f.applyRetryWait (0.0, 51'000.0));
    EXPECT_EQ (f.waitingText, "");
    EXPECT_EQ (f.waitingShortText, "");
    ASSERT_TRUE (f.applyFigures (figures (2, 100, 21, 4'000'000'000, 1'200'000'001, 120)));
    EXPECT_EQ (f.remainingText, "4 minutes");   // 300 s smoothed towards 280 s
    f.applySpeed (false, 2'500'000);
    EXPECT_EQ (f.speedText, "2.5 MB/s");
    EXPECT_GT (callsA, before);

    // Nothing queued: no wait is shown.
    ASSERT_TRUE (f.applyFigures (figures (0, 0, 0, 0, 0, 130)));
    EXPECT_FALSE (f.applyRetryWait (60'000.0, 59'000.0));
    EXPECT_EQ (f.waitingText, "");
}

TEST_F (ProgressFormatterTest, TimerFollowsQueueSizeAndErasedViewsAreNotCalled)
{
    auto& f = *formatter;
    f.queueSizeChange (3);
    EXPECT_TRUE (f.isTimerRunning());
    f.queueSizeChange (0);
    EXPECT_FALSE (f.isTimerRunning());

    // A view whose callback erases another view's entry: that one is skipped.
    int callsB = 0;
    f.updateCallbacks.clear();
    f.updateCallbacks[&viewA] = [&] { ++callsA; f.updateCallbacks.erase (&viewB); };
    f.updateCallbacks[&viewB] = [&] { ++callsB; };
    const auto* first = f.updateCallbacks.begin()->first;
    callsA = 0;
    f.queueSize = 1;        // the queue empties: the views hear of it
    f.update();
    EXPECT_EQ (callsA, 1);
    EXPECT_EQ (callsB, first == &viewA ? 0 : 1);

    f.updateCallbacks.erase (&viewA);
    f.queueSize = 1;
    f.update();
    EXPECT_EQ (callsA, 1);
    EXPECT_EQ (callsB, first == &viewA ? 0 : 1);
}
