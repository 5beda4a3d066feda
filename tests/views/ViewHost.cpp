/*
 * Implements the test window and the bundle of view collaborators. showDialog either answers a
 * skipped question at once with its last button's index, or records the question and keeps its
 * callback until answer() fires it once. paint records the area of each paint before drawing the
 * backdrop, and resized stretches every child over the host. ViewParts::build creates each
 * collaborator after the ones it takes. reset destroys each one before those it was built from,
 * and addArea needs build to have run, since it dereferences pm, formatter, controller and
 * metadata.
 */
#include "ViewHost.h"

#include "views/Palette.h"
#include "modules/platform/Platform.h"

namespace halvane::test
{
    int ViewHost::showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                              std::function<void (int)> onResult, bool skip, const Placeholders& placeholders)
    {
        if (skip)
        {
            // The buttons string is split on "|", so "Yes|No|Cancel" gives 3 tokens and the
            // callback receives index 2.
            if (onResult)
                onResult (juce::StringArray::fromTokens (buttons, "|", "").size() - 1);
            return 0;
        }
        auto filled = text;
        for (const auto& [key, value] : placeholders)
            filled = filled.replace ("{" + key + "}", value);
        questions.add (title + ": " + filled + " [" + buttons + "]");
        // A new question replaces any callback still waiting, so only the latest question can be
        // answered.
        pending = std::move (onResult);
        // The count of recorded questions is returned, 1 for the first; a skipped question returns
        // 0.
        return questions.size();
    }

    void ViewHost::answer (int index)
    {
        // Clearing pending before the call means a second answer() does nothing, and a callback
        // that asks a new question keeps that new callback.
        auto callback = std::exchange (pending, {});
        if (callback)
            callback (index);
    }

    void ViewHost::paint (juce::Graphics& g)
    {
        const auto clip = g.getClipBounds();
        painted = painted.getUnion (clip);
        // Overlapping repaints are counted twice: two 10 x 10 clips on the same spot add 200.
        paintedArea += (juce::int64) clip.getWidth() * clip.getHeight();
        g.fillAll (Palette::panel);
        // A radial gradient centred on the top-left corner fades to the panel colour at radius
        // 548.
        g.setGradientFill (juce::ColourGradient (Palette::backdropGlow, 0.0f, 0.0f, Palette::panel, 0.0f, 548.0f, true));
        g.fillRect (0, 0, 548, 548);
    }

    void ViewHost::resized()
    {
        for (auto* c : getChildren())
            c->setBounds (getLocalBounds());
    }

    void ViewParts::build (const juce::String& serverAddress)
    {
        login = std::make_unique<Tamsor::ServerLogin> (platform::dataFolder(), "halvane", serverAddress);
        settings = std::make_unique<Tamsor::JsonFile> (platform::dataFolder().getChildFile ("settings.json"));
        pm = std::make_unique<ProductManager> (*login, *settings);
        metadata = std::make_unique<Metadata> (*pm, login.get());
        sweep = std::make_unique<StatusSweep> (*pm, *metadata);
        formatter = std::make_unique<ProgressFormatter> (*pm);
        host = std::make_unique<ViewHost> (*settings);
        controller = std::make_unique<Controller> (*host, *pm);
        host->setSize (945, 1000);
    }

    void ViewParts::reset()
    {
        // The areas go first because each holds references to pm, formatter, controller and
        // metadata.
        areas.clear();
        host.reset();
        controller.reset();
        formatter.reset();
        sweep.reset();
        metadata.reset();
        pm.reset();
        settings.reset();
        login.reset();
    }

    GUI_ContentArea& ViewParts::addArea (const juce::String& family, bool visible)
    {
        auto* area = areas.add (new GUI_ContentArea (*pm, *formatter, *controller, *metadata, family));
        // An empty family makes the queue area, filtered to queued products and sorted by queue
        // position.
        if (family.isEmpty())
        {
            area->setQueueView (true);
            area->filterMode = product::filterInQueue;
            area->sortMode = viewRules::sortQueuePosition;
        }
        // The area is added hidden, then shown as asked; its bounds are set here because the
        // host's resized() only runs when the host changes size.
        host->addChildComponent (area);
        area->setVisible (visible);
        area->setBounds (host->getLocalBounds());
        return *area;
    }
}
