// A message dialog over a 1600 x 1000 window in JUCE's software renderer:
// showing it and painting the first frame (snapshot and blur of the window,
// blur of the panel's shadow) against painting it again (both images kept),
// and laying out a 100 KB Markdown document.

#include "DialogScene.h"

#include <modules/gui/MarkdownViewerComponent.h>

#include <benchmark/benchmark.h>
#include "RecordingReporter.h"

#include <cstdio>
#include <map>

namespace
{
    struct Scene
    {
        Scene()
        {
            window.setSize (1600, 1000);
            halvane::test::setUpInstallAllQuestion (dialog);
        }

        ~Scene()   { dialog.hide(); }

        halvane::test::ScopedToolkitLookAndFeel lookAndFeel;
        halvane::test::BusyWindow window;
        Tamsor::ModalDialog dialog;
        juce::Image canvas { juce::Image::ARGB, 1600, 1000, true, juce::SoftwareImageType() };
    };

    Scene& scene()
    {
        static Scene s;
        return s;
    }

    void paint (Scene& s)
    {
        juce::Graphics g (s.canvas);
        s.window.paintEntireComponent (g, true);
    }

    /** show (window snapshot, its blur and tint) and the first paint (the shadow built and blurred). */
    void DialogShowAndFirstPaint (benchmark::State& state)
    {
        auto& s = scene();
        for (auto _ : state)
        {
            // A shadow radius other than the last one's: the shadow is built again, as on a first paint.
            s.dialog.wrapper.shadowRadius = s.dialog.wrapper.shadowRadius == 30 ? 29 : 30;
            s.dialog.show (s.window);
            paint (s);
        }
    }

    /** The same frame painted again: both images come from the cache. */
    void DialogRepeatedPaint (benchmark::State& state)
    {
        auto& s = scene();
        s.dialog.show (s.window);
        paint (s);
        for (auto _ : state)
            paint (s);
    }

    juce::String markdownDocument (int bytes)
    {
        const juce::String block = "# Version 3.1.5\n\n"
                                   "* Faster start-up when the library is on a slow drive.\n"
                                   "* Fixed: Install All skipped products after a failed download.\n"
                                   "\t- Nested detail that goes on long enough to wrap over two lines at this width, "
                                   "and then a little further.\n"
                                   "1. Numbered step\n\n---\n"
                                   "A paragraph that explains what changed in the way content folders are checked, "
                                   "why the check now runs after every download and how a folder that cannot be reached "
                                   "is reported, so that it wraps over several justified lines.\n\n";
        return juce::String::repeatedString (block, bytes / block.length() + 1).substring (0, bytes);
    }

    void MarkdownLayout100KB (benchmark::State& state)
    {
        const auto text = markdownDocument (100 * 1024);
        Tamsor::MarkdownStyle style;
        int height = 0;
        for (auto _ : state)
            height = Tamsor::parseMarkdown (style, text, 900)->getHeight();
        state.counters["height"] = height;
    }

    BENCHMARK (DialogShowAndFirstPaint)->Unit (benchmark::kMillisecond);
    BENCHMARK (DialogRepeatedPaint)->Unit (benchmark::kMillisecond);
    BENCHMARK (MarkdownLayout100KB)->Unit (benchmark::kMillisecond);

}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceGui;
    benchmark::Initialize (&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    if (auto a = reporter.times.find ("DialogShowAndFirstPaint"), b = reporter.times.find ("DialogRepeatedPaint");
        a != reporter.times.end() && b != reporter.times.end())
        std::printf ("dialog over 1600 x 1000: first %.2f ms, repeated %.2f ms, %.1f times cheaper (aim: at least 5)\n",
                     a->second / 1e6, b->second / 1e6, a->second / b->second);

    benchmark::Shutdown();
    return 0;
}
