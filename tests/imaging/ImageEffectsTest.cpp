/*
 * Tests gin's image effects (greyscale, contrast, brightness-contrast and blend) and
 * multiThreadedFor, which spreads loop indices over a juce::ThreadPool. ramp and mappingOf turn an
 * effect into a table from input value to output value. Each value 0..255 appears once in every
 * channel of a 256-pixel row, so reading the row back shows what each value became and whether all
 * three channels were mapped alike. The pool tests check that every index runs once on pool
 * threads and that a 255 x 255 image stays on the calling thread while a 256 x 1 image goes to the
 * pool. They also check that pool and serial runs give identical bytes; the remaining tests pin
 * exact numeric results.
 */
#include "ImagingTestUtils.h"

#include <modules/imaging/BlendModes.h>
#include <modules/imaging/ImageEffects.h>
#include "TestSupport.h"
#include "modules/core/ThreadEnding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace imagingtest;

namespace
{
    /** A pool of the test's own, ended as the program ends its pools: its
        threads end by themselves, and its destructor has none to kill. */
    struct TestPool : juce::ThreadPool
    {
        using juce::ThreadPool::ThreadPool;
        ~TestPool()   { Tamsor::stopPool (*this); }
    };

    /** A 256 x 1 image whose pixel x has red x, green x + 85 and blue x + 170
        (mod 256), alpha 200 when the image has one. */
    juce::Image ramp (juce::Image::PixelFormat format)
    {
        // In stored byte order this puts blue x + 170, green x + 85 and red x. On an RGB image,
        // setPixelBytes drops the fourth byte.
        auto img = softwareImage (format, 256, 1);
        for (int x = 0; x < 256; ++x)
            setPixelBytes (img, x, 0, { (std::uint8_t) ((x + 170) % 256), (std::uint8_t) ((x + 85) % 256), (std::uint8_t) x, 200 });
        return img;
    }

    /** The value each channel value 0..255 was mapped to, read back from a ramp;
        fails the test when the three channels disagree or alpha changed. */
    std::array<int, 256> mappingOf (const juce::Image& img)
    {
        // seen[v] holds the output recorded for input value v, or −1 before any channel has
        // carried that value.
        std::array<int, 256> map {};
        std::array<int, 256> seen {};
        seen.fill (-1);

        for (int x = 0; x < 256; ++x)
        {
            const auto p = pixelBytes (img, x, 0);
            // These are the input values of bytes 0, 1 and 2 of pixel x, matching the order used
            // by ramp.
            const int sources[3] = { (x + 170) % 256, (x + 85) % 256, x };

            for (int c = 0; c < 3; ++c)
            {
                // Each value appears three times, once per channel. The second and third
                // appearances must match the first, so an effect with separate per-channel curves
                // fails here. Each appearance overwrites the previous entry.
                if (seen[(size_t) sources[c]] >= 0)
                {
                    EXPECT_EQ (seen[(size_t) sources[c]], p[(size_t) c]) << "channel value " << sources[c];
                }
                seen[(size_t) sources[c]] = p[(size_t) c];
            }

            // Only an ARGB pixel has four bytes, and its alpha must still be the 200 that ramp
            // wrote.
            if (p.size() == 4)
            {
                EXPECT_EQ (200, p[3]);
            }
        }

        // By this point every value has been seen in all three channels, so no −1 is left in the
        // map.
        for (int v = 0; v < 256; ++v)
            map[(size_t) v] = seen[(size_t) v];
        return map;
    }

    std::array<int, 256> contrastMapping (float contrast, juce::Image::PixelFormat format = juce::Image::ARGB)
    {
        auto img = ramp (format);
        gin::applyContrast (img, contrast);
        return mappingOf (img);
    }
}

//==============================================================================
TEST (MultiThreadedFor, WithoutPoolRunsInOrderOnTheCallingThread)
{
    std::vector<int> seen;
    const auto caller = std::this_thread::get_id();
    bool sameThread = true;

    // The call uses start 3, end 20 and step 4. With no pool, the indices 3, 7, 11, 15 and 19 run
    // in order on the caller; 23 would pass the end.
    gin::multiThreadedFor<int> (3, 20, 4, nullptr, [&] (int i)
    {
        seen.push_back (i);
        sameThread = sameThread && std::this_thread::get_id() == caller;
    });

    EXPECT_EQ ((std::vector<int> { 3, 7, 11, 15, 19 }), seen);
    EXPECT_TRUE (sameThread);
}

TEST (MultiThreadedFor, WithPoolCallsEveryIndexOnceOnPoolThreads)
{
    TestPool pool (3);
    // Atomic counters are needed because pool threads increment them concurrently. Every index
    // from 2 by steps of 3 below 100 must be called exactly once, and every other index never.
    std::array<std::atomic<int>, 100> calls {};
    std::atomic<int> onCaller { 0 };
    const auto caller = std::this_thread::get_id();
    std::mutex threadsLock;
    std::set<std::thread::id> threads;

    gin::multiThreadedFor<int> (2, 100, 3, &pool, [&] (int i)
    {
        calls[(size_t) i]++;
        if (std::this_thread::get_id() == caller)
            onCaller++;
        // The lock guards the std::set, which is not safe to insert into from several threads at
        // once.
        const std::scoped_lock sl (threadsLock);
        threads.insert (std::this_thread::get_id());
    });

    for (int i = 0; i < 100; ++i)
        EXPECT_EQ ((i >= 2 && (i - 2) % 3 == 0) ? 1 : 0, calls[(size_t) i].load()) << i;

    // The caller does none of the work itself, and no more threads take part than the pool's
    // three.
    EXPECT_EQ (0, onCaller.load());
    EXPECT_LE (threads.size(), 3u);
}

TEST (ImageEffects, PoolOnlyUsedFromSize256)
{
    // A pool whose only thread is held busy: an effect that hands its rows to the
    // pool cannot finish until the thread is released.
    TestPool pool (1);
    juce::WaitableEvent release;
    // wait (-1.0) blocks until the event is signalled, so this job holds the only pool thread.
    pool.addJob ([&release] { release.wait (-1.0); });

    auto small = softwareImage (juce::Image::RGB, 255, 255);
    setPixelBytes (small, 0, 0, { 0, 0, 255 });
    // Bytes 0, 0, 255 are pure red, which turns to grey 77.
    gin::applyGreyScale (small, &pool); // would never return if it waited for the pool
    EXPECT_EQ ((Bytes { 77, 77, 77 }), pixelBytes (small, 0, 0));

    auto wide = softwareImage (juce::Image::RGB, 256, 1);
    setPixelBytes (wide, 0, 0, { 0, 0, 255 });
    std::atomic<bool> done { false };
    // The effect runs on its own thread, so the test can watch it stay blocked instead of hanging.
    std::thread runner ([&] { gin::applyGreyScale (wide, &pool); done = true; });

    // Its rows wait on the pool behind the blocked job; the call waits for them.
    ASSERT_TRUE (halvane::test::waitUntil ([&] { return pool.getNumJobs() >= 2; })) << "a 256-pixel-wide image should run on the pool";
    EXPECT_FALSE (done.load());

    // Signalling frees the pool thread so the queued rows can run. The join makes sure
    // applyGreyScale has returned before the image is read.
    release.signal();
    runner.join();
    EXPECT_EQ ((Bytes { 77, 77, 77 }), pixelBytes (wide, 0, 0));
}

TEST (ImageEffects, PoolAndCallingThreadGiveTheSameResult)
{
    TestPool pool (4);
    // A fixed seed makes the random pixels the same on every run.
    std::mt19937 rng (7);

    for (auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        // A width of 300 is at least 256, so the pool call takes the pool path.
        auto source = softwareImage (format, 300, 37);
        fillRandom (source, rng);

        const std::function<void (juce::Image&, juce::ThreadPool*)> effects[] = {
            [] (juce::Image& i, juce::ThreadPool* p) { gin::applyGreyScale (i, p); },
            [] (juce::Image& i, juce::ThreadPool* p) { gin::applyContrast (i, 35.0f, p); },
            [] (juce::Image& i, juce::ThreadPool* p) { gin::applyBrightnessContrast (i, -12.0f, 40.0f, p); },
            [] (juce::Image& i, juce::ThreadPool* p) { gin::applyBlend (i, gin::SoftLight, juce::Colour (0x80336699), p); },
        };

        for (auto& effect : effects)
        {
            auto serial = source.createCopy();
            auto parallel = source.createCopy();
            effect (serial, nullptr);
            effect (parallel, &pool);
            EXPECT_EQ (allPixelBytes (serial), allPixelBytes (parallel));
            // This check shows the effect actually changed the image, so the serial and parallel
            // results are not equal merely because neither did anything.
            EXPECT_NE (allPixelBytes (source), allPixelBytes (serial));
        }
    }
}

TEST (ImageEffects, OtherFormatsAreLeftAlone)
{
    std::mt19937 rng (3);
    auto single = softwareImage (juce::Image::SingleChannel, 20, 20);
    fillRandom (single, rng);
    const auto before = allPixelBytes (single);

    // A default-constructed image is invalid. Each effect must leave it invalid, just as it must
    // leave the single-channel image's bytes unchanged.
    juce::Image null;
    for (auto* img : { &single, &null })
    {
        gin::applyGreyScale (*img);
        gin::applyContrast (*img, 50.0f);
        gin::applyBrightnessContrast (*img, 10.0f, 20.0f);
        gin::applyBlend (*img, gin::Multiply, juce::Colours::red);
    }

    EXPECT_EQ (before, allPixelBytes (single));
    EXPECT_FALSE (null.isValid());
}

//==============================================================================
TEST (GreyScale, PureColoursAndAlpha)
{
    struct Case { Bytes in; int grey; };
    // The weights for pure red, green and blue are 77 + 150 + 28 = 255, so white stays 255.
    const Case cases[] = {
        { { 0, 0, 255 }, 77 },    // red
        { { 0, 255, 0 }, 150 },   // green
        { { 255, 0, 0 }, 28 },    // blue
        { { 255, 255, 255 }, 255 },
        { { 0, 0, 0 }, 0 },
        { { 10, 20, 30 }, 22 },   // 9 + 12 + 1
    };

    for (auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        auto img = softwareImage (format, 6, 1);
        for (int i = 0; i < 6; ++i)
        {
            auto bytes = cases[i].in;
            // The fourth byte is a distinct alpha for each pixel. RGB images drop it, while ARGB
            // images must keep it through the effect.
            bytes.push_back ((std::uint8_t) (40 * i));
            setPixelBytes (img, i, 0, bytes);
        }

        gin::applyGreyScale (img);

        for (int i = 0; i < 6; ++i)
        {
            const auto g = (std::uint8_t) cases[i].grey;
            Bytes expected { g, g, g };
            if (format == juce::Image::ARGB)
                expected.push_back ((std::uint8_t) (40 * i));
            EXPECT_EQ (expected, pixelBytes (img, i, 0)) << "case " << i;
        }
    }
}

//==============================================================================
TEST (Contrast, ZeroIsNearlyTheIdentity)
{
    // Contrast 0 maps the values in this set one lower and leaves every other value unchanged, in
    // both formats.
    const std::set<int> oneLower { 10, 18, 26, 34, 42, 50, 58, 114, 122, 132, 148 };

    for (auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        const auto map = contrastMapping (0.0f, format);
        for (int v = 0; v < 256; ++v)
            EXPECT_EQ (oneLower.count (v) ? v - 1 : v, map[(size_t) v]) << "value " << v;
    }
}

TEST (Contrast, ValueTables)
{
    struct Case { float contrast; int lastZero; int firstFull; };
    const Case cases[] = { { 20.0f, 39, 217 }, { 30.0f, 52, 203 } };

    for (const auto& c : cases)
    {
        const auto map = contrastMapping (c.contrast);
        for (int v = 0; v < 256; ++v)
        {
            // Values at or below lastZero must map to 0, values at or above firstFull to 255, and
            // values in between strictly inside. At contrast 20, that is 0..39 to 0 and 217..255
            // to 255; contrast 30 widens both clipped bands.
            const int expectedClass = v <= c.lastZero ? 0 : (v >= c.firstFull ? 2 : 1);
            const int m = map[(size_t) v];
            EXPECT_EQ (expectedClass, m == 0 ? 0 : (m == 255 ? 2 : 1)) << "contrast " << c.contrast << " value " << v << " -> " << m;
            // The mapping must never decrease as the input rises.
            EXPECT_GE (m, v > 0 ? map[(size_t) v - 1] : 0);
        }
    }

    const auto twenty = contrastMapping (20.0f);
    EXPECT_EQ (126, twenty[127]);
    EXPECT_EQ (128, twenty[128]);

    // Contrast −100 flattens every input value to 127.
    const auto flat = contrastMapping (-100.0f);
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ (127, flat[(size_t) v]);
}

//==============================================================================
TEST (BrightnessContrast, ValueTables)
{
    // (200, 79, 100) has intensity 117, grey v has intensity v.
    struct Case { float brightness, contrast; Bytes in, out; };
    // The same shift, derived from the pixel's intensity, is added to each channel, so the
    // differences between channels are kept: +10 turns 100, 79 and 200 into 110, 89 and 210. At
    // contrast 100, the threshold falls between 127 and 128 after brightness: 117 + 10 = 127 gives
    // black, and 117 + 11 = 128 gives white.
    const Case cases[] = {
        // divide 80: shift(117) = +10, black and white stay
        { 10.0f, 20.0f, { 100, 79, 200 }, { 110, 89, 210 } },
        { 10.0f, 20.0f, { 117, 117, 117 }, { 127, 127, 127 } },
        { 10.0f, 20.0f, { 0, 0, 0 }, { 0, 0, 0 } },
        { 10.0f, 20.0f, { 255, 255, 255 }, { 255, 255, 255 } },
        { 10.0f, 20.0f, { 8, 0, 0 }, { 0, 0, 0 } },                  // intensity 0: shift -19
        // negative contrast (divide 100): -100 flattens every intensity to 127
        { 0.0f, -100.0f, { 100, 79, 200 }, { 110, 89, 210 } },
        { 0.0f, -100.0f, { 30, 30, 30 }, { 127, 127, 127 } },
        { 0.0f, -50.0f, { 117, 117, 117 }, { 122, 122, 122 } },       // shift 63.5 - 58.5
        // contrast 0: brightness moves intensity 117 by 10 in every channel
        { 10.0f, 0.0f, { 100, 79, 200 }, { 110, 89, 210 } },
        // contrast 100: black or white by intensity + brightness
        { 0.0f, 100.0f, { 127, 127, 127 }, { 0, 0, 0 } },
        { 0.0f, 100.0f, { 128, 128, 128 }, { 255, 255, 255 } },
        { 10.0f, 100.0f, { 100, 79, 200 }, { 0, 0, 0 } },
        { 11.0f, 100.0f, { 100, 79, 200 }, { 255, 255, 255 } },
    };

    for (auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        for (const auto& c : cases)
        {
            auto img = softwareImage (format, 1, 1);
            auto in = c.in;
            // Alpha 77 is dropped for RGB and must survive unchanged for ARGB.
            in.push_back (77);
            setPixelBytes (img, 0, 0, in);

            gin::applyBrightnessContrast (img, c.brightness, c.contrast);

            auto expected = c.out;
            if (format == juce::Image::ARGB)
                expected.push_back (77);
            EXPECT_EQ (expected, pixelBytes (img, 0, 0))
                << "brightness " << c.brightness << " contrast " << c.contrast << " pixel " << (int) c.in[2] << "," << (int) c.in[1] << "," << (int) c.in[0];
        }
    }
}
