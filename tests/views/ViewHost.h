#pragma once

// The product views' collaborators without a main component, shared by the
// views tests and the views bench: a product manager, the metadata cache, the
// progress formatter, a controller, and a window that stands in for the main
// component (it paints the content backdrop, records the questions the views
// ask and the area each paint covers).

#include "views/Controller.h"
#include "views/DialogService.h"
#include "views/GUI_ContentArea.h"
#include "views/ProgressFormatter.h"
#include "modules/Network/ServerLogin.h"
#include "modules/core/JsonFile.h"
#include "products/Metadata.h"
#include "products/ProductManager.h"
#include "products/StatusSweep.h"

namespace halvane::test
{
    /** The window the views live in: answers questions the way the test says. */
    struct ViewHost : juce::Component, DialogService
    {
        explicit ViewHost (Tamsor::JsonFile& s) : settings (s)   { setOpaque (true); }

        /** Records the question (placeholders filled in) and keeps its callback
            for answer(); a question the settings skip is answered at once with
            its last button, as the main component does. */
        int showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                        std::function<void (int)> onResult, bool skip, const Placeholders& placeholders) override;
        Tamsor::JsonFile& getDialogSettings() override   { return settings; }

        /** Answers the last question with that button. */
        void answer (int index);

        void paint (juce::Graphics& g) override;
        void resized() override;

        Tamsor::JsonFile& settings;
        juce::StringArray questions;
        std::function<void (int)> pending;
        juce::Rectangle<int> painted;       // union of the areas painted since it was last cleared
        juce::int64 paintedArea = 0;        // their pixels, summed
    };

    /** The collaborators, built in the current folder variables' data folder. */
    struct ViewParts
    {
        /** Builds everything against that server, in a host of 945 x 1000. */
        void build (const juce::String& serverAddress = "https://127.0.0.1:9");

        /** Destroys everything, the views first and the session last. */
        void reset();

        /** A content area of the family (the queue area for an empty name), in the host window. */
        GUI_ContentArea& addArea (const juce::String& family, bool visible = true);

        std::unique_ptr<Tamsor::ServerLogin> login;
        std::unique_ptr<Tamsor::JsonFile> settings;
        std::unique_ptr<ProductManager> pm;
        std::unique_ptr<Metadata> metadata;
        std::unique_ptr<StatusSweep> sweep;
        std::unique_ptr<ProgressFormatter> formatter;
        std::unique_ptr<ViewHost> host;
        std::unique_ptr<Controller> controller;
        juce::OwnedArray<GUI_ContentArea> areas;
    };
}
