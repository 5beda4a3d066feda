// Painting with the toolkit look and feel in JUCE's software renderer:
// the whole 1600 x 1000 gallery, and the repaint of one spinner frame (its own
// rectangle only, as its timer asks for), each against a plain fill of the
// same area.

#include "ToolkitGallery.h"

#include <benchmark/benchmark.h>
#include "RecordingReporter.h"

#include <cstdio>
#include <map>

namespace
{
    // Every benchmark paints this one gallery, built once through page() so that its setup is
    // never timed.
    struct Page
    {
        Page()
        {
            // The default is set before the gallery is built, and the typeface cache is cleared so
            // that fonts cached earlier are looked up again.
            juce::LookAndFeel::setDefaultLookAndFeel (&lf);
            juce::Typeface::clearTypefaceCache();
            gallery = std::make_unique<halvane::test::ToolkitGallery> (lf);
        }

        // The default is unset before lf itself is destroyed, so nothing is left using a deleted
        // look and feel.
        ~Page()
        {
            gallery.reset();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }

        Tamsor::LookAndFeel lf;
        std::unique_ptr<halvane::test::ToolkitGallery> gallery;
        // The ARGB software image is cleared when made; every benchmark draws into it, so the
        // renderer is always JUCE's software one.
        juce::Image canvas { juce::Image::ARGB, 1600, 1000, true, juce::SoftwareImageType() };
    };

    Page& page()
    {
        static Page p;
        return p;
    }

    void PaintGallery (benchmark::State& state)
    {
        auto& p = page();
        for (auto _ : state)
        {
            juce::Graphics g (p.canvas);
            p.gallery->paintEntireComponent (g, true);
        }
    }

    // This is the baseline: one fill of the whole 1600 x 1000 canvas, the denominator of the
    // gallery ratio that main prints.
    void PlainFillGallery (benchmark::State& state)
    {
        auto& p = page();
        for (auto _ : state)
        {
            juce::Graphics g (p.canvas);
            g.fillAll (juce::Colour (0xff3a4654));
        }
    }

    /** What the window does for one spinner tick: paint the page clipped to
        the spinner's rectangle, the only area its timer marks dirty. */
    void SpinnerFrame (benchmark::State& state)
    {
        auto& p = page();
        // The rectangle is taken once, outside the timed loop; the clip below keeps the painting
        // to it.
        const auto area = p.gallery->getArcSpinner().getBoundsInParent();
        for (auto _ : state)
        {
            juce::Graphics g (p.canvas);
            g.reduceClipRegion (area);
            p.gallery->paintEntireComponent (g, true);
        }
        // The counter reports the clipped area, for example 2304 pixels for a 48 x 48 spinner.
        state.counters["pixels"] = (double) area.getWidth() * area.getHeight();
    }

    // The same clip with a plain fill, so that the spinner's ratio separates drawing cost from the
    // size of the area.
    void PlainFillSpinner (benchmark::State& state)
    {
        auto& p = page();
        const auto area = p.gallery->getArcSpinner().getBoundsInParent();
        for (auto _ : state)
        {
            juce::Graphics g (p.canvas);
            g.reduceClipRegion (area);
            g.fillAll (juce::Colour (0xff3a4654));
        }
    }

    BENCHMARK (PaintGallery)->Unit (benchmark::kMillisecond);
    BENCHMARK (PlainFillGallery)->Unit (benchmark::kMillisecond);
    BENCHMARK (SpinnerFrame)->Unit (benchmark::kMicrosecond);
    BENCHMARK (PlainFillSpinner)->Unit (benchmark::kMicrosecond);

}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceGui;
    benchmark::Initialize (&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    // Each pair holds a piece of work and its baseline. A line is printed only when both ran, so a
    // filter that skips either one leaves its line out.
    const std::pair<const char*, const char*> pairs[] = {
        { "PaintGallery", "PlainFillGallery" },
        { "SpinnerFrame", "PlainFillSpinner" },
    };
    for (auto& [work, fill] : pairs)
    {
        const auto a = reporter.times.find (work), b = reporter.times.find (fill);
        if (a != reporter.times.end() && b != reporter.times.end())
            std::printf ("%s: %.3f ms, plain fill of the same area %.3f ms, ratio %.1f\n", work, a->second / 1e6,
                         b->second / 1e6, a->second / b->second);
    }
    // This is the share of a full gallery paint that one spinner tick costs; 0.05 ms against 5 ms
    // prints 0.0100.
    if (auto a = reporter.times.find ("SpinnerFrame"), b = reporter.times.find ("PaintGallery");
        a != reporter.times.end() && b != reporter.times.end())
        std::printf ("spinner frame / whole gallery: %.4f\n", a->second / b->second);

    // The gallery is released while juceGui is still alive; the static Page itself is destroyed
    // later, after main returns.
    page().gallery.reset();
    benchmark::Shutdown();
    return 0;
}
