/*
 * Checks gin::rasterizeSVG. Unreadable text gives a transparent ARGB image of the requested size,
 * and a drawing is scaled to fit and centred. A call from another thread works while the message
 * thread runs its loop, and gives a transparent image when its thread is asked to stop or when no
 * MessageManager exists. The fixture owns a GUI initialiser for each test, and its helpers drive
 * the message loop by hand.
 */
#include "ImagingTestUtils.h"

#include <modules/imaging/SvgRasterizer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// The framework's own step of its message loop (its plug-in wrappers declare it
// the same way); lets a test run the loop until a condition holds.
namespace juce::detail { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

using namespace imagingtest;

namespace
{
    // Twice as wide as high, filled with opaque red.
    const char* wideRect = R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="0 0 200 100">
                                <rect x="0" y="0" width="200" height="100" fill="#ff0000"/>
                              </svg>)";

    bool fullyTransparent (const juce::Image& img)
    {
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                if (img.getPixelAt (x, y).getAlpha() != 0)
                    return false;
        return true;
    }

    // Tests on this fixture get a MessageManager for their lifetime; the last test is a plain TEST
    // so it runs without one.
    class SvgRasterizer : public ::testing::Test
    {
    protected:
        juce::ScopedJuceInitialiser_GUI juce;

        /** Runs the message loop on this (the message) thread until done is set. */
        bool runMessageLoopUntil (const std::atomic<bool>& done, std::chrono::seconds limit = std::chrono::seconds (60))
        {
            const auto end = std::chrono::steady_clock::now() + limit;
            // Dispatches one message at a time and sleeps 1 ms when none is pending, so the wait
            // does not spin. It returns done so the caller can tell finishing apart from hitting
            // the limit.
            while (! done && std::chrono::steady_clock::now() < end)
                if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            return done;
        }

        void flushMessages()
        {
            // At most 100 dispatches, stopping early once the queue is empty, so a message that
            // keeps reposting cannot hold the test.
            for (int i = 0; i < 100 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i) {}
        }
    };
}

TEST_F (SvgRasterizer, BadInputGivesATransparentImageOfTheRequestedSize)
{
    const char* inputs[] = {
        "",
        "this is not XML",
        "<svg width='10' height='10'><rect",
        "<html><body>not a drawing</body></html>",
    };

    for (auto* text : inputs)
    {
        const auto img = gin::rasterizeSVG (text, 48, 30);
        ASSERT_TRUE (img.isValid()) << text;
        EXPECT_EQ (juce::Image::ARGB, img.getFormat());
        EXPECT_EQ (48, img.getWidth());
        EXPECT_EQ (30, img.getHeight());
        EXPECT_TRUE (fullyTransparent (img)) << text;
    }
}

TEST_F (SvgRasterizer, DrawingIsFittedAndCentred)
{
    const auto img = gin::rasterizeSVG (wideRect, 216, 216);
    ASSERT_EQ (216, img.getWidth());
    ASSERT_EQ (216, img.getHeight());

    for (int y = 0; y < 216; ++y)
    {
        // 200 x 100 fitted into 216 x 216 scales by 1.08 to 216 x 108, centred with (216 - 108) /
        // 2 = 54 empty rows above, so rows 54 to 161 are covered.
        const bool inside = y >= 54 && y < 162;
        for (int x : { 0, 1, 107, 214, 215 })
        {
            const auto c = img.getPixelAt (x, y);
            if (inside)
            {
                // Full coverage but for the rounding of the scale at the right edge.
                ASSERT_GE (c.getAlpha(), 0xf8) << x << ", " << y;
                // Forcing alpha to 0xff compares the colour alone, since edge pixels may be
                // slightly transparent.
                ASSERT_EQ (c.withAlpha ((juce::uint8) 0xff), juce::Colour (0xffff0000)) << x << ", " << y;
            }
            else
            {
                ASSERT_EQ (0, c.getAlpha()) << x << ", " << y;
            }
        }
    }
}

TEST_F (SvgRasterizer, WorksFromAWorkerThreadWhileTheMessageLoopRuns)
{
    // The message-thread result is the reference the worker's image must match byte for byte.
    const auto onMessageThread = gin::rasterizeSVG (wideRect, 64, 40);

    juce::Image fromWorker;
    std::atomic<bool> done { false };
    std::thread worker ([&]
    {
        fromWorker = gin::rasterizeSVG (wideRect, 64, 40);
        done = true;
    });

    const bool finished = runMessageLoopUntil (done);
    // Joining before any assertion keeps a timed-out std::thread from being destroyed while still
    // joinable, and makes fromWorker safe to read.
    worker.join();
    ASSERT_TRUE (finished);

    ASSERT_TRUE (fromWorker.isValid());
    EXPECT_FALSE (fullyTransparent (fromWorker));
    EXPECT_EQ (allPixelBytes (onMessageThread), allPixelBytes (fromWorker));
}

TEST_F (SvgRasterizer, AThreadAskedToStopGetsATransparentImage)
{
    // The message loop is not run here, so the worker can only stop waiting for
    // the lock because it is asked to.
    struct Worker : juce::Thread
    {
        Worker() : juce::Thread ("svg worker") {}
        void run() override { result = gin::rasterizeSVG (wideRect, 32, 32); }
        juce::Image result;
    };

    Worker worker;
    ASSERT_TRUE (worker.startThread());
    // Asking to exit right after the start means the rasterizer meets the request while it waits,
    // since nothing here dispatches messages.
    worker.signalThreadShouldExit();
    ASSERT_TRUE (worker.waitForThreadToExit (60000));

    ASSERT_TRUE (worker.result.isValid());
    EXPECT_EQ (32, worker.result.getWidth());
    EXPECT_TRUE (fullyTransparent (worker.result));
    // Dispatches whatever the stopped call left queued before the fixture's initialiser is
    // destroyed.
    flushMessages();
}

TEST (SvgRasterizerWithoutMessageManager, GivesATransparentImageInsteadOfWaiting)
{
    // Confirms no MessageManager is left from the fixture tests, so the call below runs without
    // one.
    ASSERT_EQ (nullptr, juce::MessageManager::getInstanceWithoutCreating());
    const auto img = gin::rasterizeSVG (wideRect, 16, 8);
    ASSERT_TRUE (img.isValid());
    EXPECT_TRUE (fullyTransparent (img));
}
