#pragma once

// Image effects that change a juce::Image in place, and the frame they share:
// the dispatch on the pixel format and the spreading of rows over a thread pool.

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>

namespace gin
{
    /** Calls body (i) for i = start, start + step, ... while i < end and returns
        when every call has returned.

        Without a pool (or with a pool that has no threads) the calls run on the
        calling thread. With a pool, one job per pool thread is added; job t takes
        the indices start + t * step, start + (t + n) * step, ... so the rows are
        dealt in turn among the n jobs. */
    template <typename T>
    void multiThreadedFor (T start, T end, T step, juce::ThreadPool* pool, std::function<void (T)> body)
    {
        const int numThreads = pool != nullptr ? pool->getNumThreads() : 0;

        if (numThreads <= 0)
        {
            for (T i = start; i < end; i += step)
                body (i);

            return;
        }

        juce::WaitableEvent finished (false);
        std::atomic<int> remaining { numThreads };
        const T n = (T) numThreads;

        for (int t = 0; t < numThreads; ++t)
        {
            pool->addJob ([t, start, end, step, n, &body, &finished, &remaining]
            {
                for (T i = start + (T) t * step; i < end; i += n * step)
                    body (i);

                if (remaining.fetch_sub (1) == 1)
                    finished.signal();
            });
        }

        finished.wait (-1.0);
    }

    /** The pool an effect hands on: only images at least 256 pixels wide or high
        are worth spreading over threads. */
    inline juce::ThreadPool* poolForSize (int width, int height, juce::ThreadPool* pool) noexcept
    {
        return (width >= 256 || height >= 256) ? pool : nullptr;
    }

    //==============================================================================
    /** Every pixel becomes a grey of its weighted intensity (0.30 R + 0.59 G + 0.11 B).
        ARGB and RGB images only; alpha is kept. */
    template <class PixelType>
    void applyGreyScale (juce::Image& img, juce::ThreadPool* pool);
    void applyGreyScale (juce::Image& img, juce::ThreadPool* pool = nullptr);

    /** Contrast around the mid value 127.5; contrast is a percentage (-100 gives
        a flat grey). ARGB and RGB images only; alpha is kept. */
    template <class PixelType>
    void applyContrast (juce::Image& img, float contrast, juce::ThreadPool* pool);
    void applyContrast (juce::Image& img, float contrast, juce::ThreadPool* pool = nullptr);

    /** Brightness and contrast through a lookup table keyed by the pixel's
        intensity; contrast 100 turns the image black and white.
        ARGB and RGB images only; alpha is kept. */
    template <class PixelType>
    void applyBrightnessContrast (juce::Image& img, float brightness, float contrast, juce::ThreadPool* pool);
    void applyBrightnessContrast (juce::Image& img, float brightness, float contrast, juce::ThreadPool* pool = nullptr);
}
