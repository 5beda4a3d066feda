// Speed of the image effects. Run by hand:
//   build/bench/imaging/bench_imaging
// After the Google Benchmark table it prints, for each blur size, the stack
// blur's time divided by that of the plain two-pass box blur below with the
// same radius; the stack blur should cost no more than twice the box blur.

#include <modules/imaging/BlendModes.h>
#include <modules/imaging/ImageEffects.h>
#include <modules/imaging/StackBlur.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
    juce::Image randomImage (int w, int h)
    {
        juce::Image img (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
        juce::Image::BitmapData data (img, juce::Image::BitmapData::writeOnly);
        std::mt19937 rng (17);
        for (int y = 0; y < h; ++y)
        {
            auto* p = data.getLinePointer (y);
            for (int i = 0; i < w * 4; ++i)
                p[i] = (std::uint8_t) rng();
        }
        return img;
    }

    // Four channels at once, as the stack blur does it, so that the two differ
    // only in their algorithm.
    using Lanes = std::uint32_t __attribute__ ((vector_size (16)));
    using PixelBytes = std::uint8_t __attribute__ ((vector_size (4)));

    /** The plain blur to compare with: a box of 2r + 1 pixels, edges repeated,
        a running sum per channel, rows and then columns, one multiply-and-shift
        per output byte in place of the division. The line is copied out first,
        with r + 1 copies of its end pixels on either side, so that the pixels
        leaving the box can be read after being written. */
    void boxBlurLine (std::uint8_t* first, int step, int n, int r, std::uint32_t mul, std::vector<Lanes>& line)
    {
        const auto pixel = [&] (int i)
        {
            PixelBytes bytes;
            std::memcpy (&bytes, first + (std::ptrdiff_t) i * step, 4);
            return __builtin_convertvector (bytes, Lanes);
        };

        const int pad = r + 1;
        line.resize ((size_t) (n + 2 * pad));
        const Lanes head = pixel (0), tail = pixel (n - 1);
        for (int i = 0; i < pad; ++i)
        {
            line[(size_t) i] = head;
            line[(size_t) (pad + n + i)] = tail;
        }
        for (int i = 0; i < n; ++i)
            line[(size_t) (pad + i)] = pixel (i);

        const Lanes* centre = line.data() + pad;
        Lanes sum {};
        for (int d = -r; d <= r; ++d)
            sum += centre[d];

        for (int x = 0; x < n; ++x)
        {
            const auto scaled = __builtin_convertvector ((sum * mul) >> 24, PixelBytes);
            std::memcpy (first + (std::ptrdiff_t) x * step, &scaled, 4);
            sum += centre[x + r + 1] - centre[x - r];
        }
    }

    void boxBlur (juce::Image& img, int r)
    {
        juce::Image::BitmapData data (img, juce::Image::BitmapData::readWrite);
        const auto mul = (std::uint32_t) (((1u << 24) + (unsigned) (2 * r)) / (unsigned) (2 * r + 1));
        std::vector<Lanes> line;

        for (int y = 0; y < data.height; ++y)
            boxBlurLine (data.getLinePointer (y), data.pixelStride, data.width, r, mul, line);

        for (int x = 0; x < data.width; ++x)
            boxBlurLine (data.getPixelPointer (x, 0), data.lineStride, data.height, r, mul, line);
    }

    void StackBlur (benchmark::State& state)
    {
        auto img = randomImage ((int) state.range (0), (int) state.range (1));
        for (auto _ : state)
        {
            gin::applyStackBlur (img, (unsigned int) state.range (2));
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed (state.iterations() * state.range (0) * state.range (1));
    }

    void BoxBlur (benchmark::State& state)
    {
        auto img = randomImage ((int) state.range (0), (int) state.range (1));
        for (auto _ : state)
        {
            boxBlur (img, (int) state.range (2));
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed (state.iterations() * state.range (0) * state.range (1));
    }

    void GreyScaleIcon (benchmark::State& state)
    {
        const auto source = randomImage (216, 216);
        for (auto _ : state)
        {
            state.PauseTiming();
            auto img = source.createCopy();
            state.ResumeTiming();
            gin::applyGreyScale (img, nullptr);
            benchmark::DoNotOptimize (img);
        }
        state.SetItemsProcessed (state.iterations() * 216 * 216);
    }

    void MultiplyBlendIcon (benchmark::State& state)
    {
        const auto source = randomImage (216, 216);
        for (auto _ : state)
        {
            state.PauseTiming();
            auto img = source.createCopy();
            state.ResumeTiming();
            gin::applyBlend (img, gin::Multiply, juce::Colour (0xff94aac2), nullptr);
            benchmark::DoNotOptimize (img);
        }
        state.SetItemsProcessed (state.iterations() * 216 * 216);
    }

    void blurArgs (benchmark::internal::Benchmark* b)
    {
        b->ArgNames ({ "w", "h", "r" })->Args ({ 1133, 600, 30 })->Args ({ 1920, 1080, 20 })->Unit (benchmark::kMillisecond);
    }

    BENCHMARK (StackBlur)->Apply (blurArgs);
    BENCHMARK (BoxBlur)->Apply (blurArgs);
    BENCHMARK (GreyScaleIcon)->Unit (benchmark::kMicrosecond);
    BENCHMARK (MultiplyBlendIcon)->Unit (benchmark::kMicrosecond);

    /** The console table, plus the times kept for the ratios. */
    struct RecordingReporter : benchmark::ConsoleReporter
    {
        std::map<std::string, double> times;

        void ReportRuns (const std::vector<Run>& runs) override
        {
            for (const auto& run : runs)
                if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
                    times[run.benchmark_name()] = run.GetAdjustedRealTime();
            ConsoleReporter::ReportRuns (runs);
        }
    };
}

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    for (const char* args : { "w:1133/h:600/r:30", "w:1920/h:1080/r:20" })
    {
        const auto stack = reporter.times.find (std::string ("StackBlur/") + args);
        const auto box = reporter.times.find (std::string ("BoxBlur/") + args);
        if (stack == reporter.times.end() || box == reporter.times.end())
            continue;

        const double ratio = stack->second / box->second;
        std::printf ("stack blur / box blur (%s): %.3f ms / %.3f ms = %.2f (%s)\n", args,
                     stack->second, box->second, ratio, ratio <= 2.0 ? "within 2x" : "ABOVE 2x");
    }

    benchmark::Shutdown();
    return 0;
}
