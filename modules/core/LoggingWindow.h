#pragma once

#include "Logging.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>
#include <memory>

namespace Tamsor
{
    /** What the logging window is configured with (LoggingWindow::Options). */
    struct LoggingWindowOptions
    {
        /** Scale factor of the component that asked for the window. */
        float scale = 1.0f;
        /** Height of one list row in pixels. */
        int rowHeight = 22;
        /** Font of the list rows. */
        juce::Font font { juce::FontOptions {} };
        /** When set, the window creates its look and feel with it. */
        std::function<std::unique_ptr<juce::LookAndFeel>()> createLookAndFeel;
    };

    /** A desktop window listing the log entries of this run, coloured by level,
        with "Clear" (hides what was logged so far) and "Save to Desktop" (writes
        the support information to a file on the desktop). Owned by the logger
        (Logging::getWindow); starts hidden, and its close button only hides it.
        Keeps its last position and the lowest level it shows in a small
        settings file of its own. Message thread only. */
    class LoggingWindow : public juce::DocumentWindow
    {
    public:
        using Options = LoggingWindowOptions;

        LoggingWindow (Logging& logging, const Options& options);
        ~LoggingWindow() override;

        /** Appends the logger's entries that came since the last refresh
            (those of the level shown), keeps the newest
            Logging::maxEntriesInMemory and scrolls to the end. The whole
            list is read anew only when what it shows changed ("Clear", or
            another lowest level). */
        void refresh();

        /** How many entries the window has taken from the logger so far
            (what its refreshes copied), and how many rows it lists. */
        juce::int64 getEntriesTaken() const noexcept   { return entriesTaken; }
        int getNumRowsShown() const noexcept            { return (int) shownEntries.size(); }

        /** The window's settings file: "logging_window_<executable name>.json"
            in the folder "Tamsor" of the roaming application data folder. */
        static juce::File getSettingsFile();

        /** The bounds to restore from a "/window_pos" text, checked against the
            given display areas (user areas of the displays, in the desktop's
            coordinates) divided by the window's scale. A rectangle that fits
            none goes 100 px inside the main display's area, 600 by 800 or as
            much of that as the display holds. */
        static juce::Rectangle<int> chooseBounds (const juce::String& windowPos, float scale,
                                                  const juce::Array<juce::Rectangle<int>>& displayAreas,
                                                  const juce::Rectangle<int>* mainArea);

        /** Background and text colour of a row of that level. */
        static std::pair<juce::Colour, juce::Colour> getLevelColours (int level);

        /** The glyphs of one row, baseline at 0 and starting at x = 0: the
            time prefix left to right, then the message laid out on its own
            as the program lays out a product name, so that a name in a
            right-to-left script reads here as it does on its card. A
            message wider than what is left of width is cut short with an
            ellipsis. */
        static juce::GlyphArrangement layOutRow (const juce::String& prefix, const juce::String& message,
                                                 const juce::Font& font, float width);

        void visibilityChanged() override;
        float getDesktopScaleFactor() const override;
        void closeButtonPressed() override;

    private:
        class Content : public juce::Component,
                        public juce::ListBoxModel
        {
        public:
            explicit Content (LoggingWindow& window);

            void paint (juce::Graphics& g) override;
            void resized() override;

            int getNumRows() override;
            void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
            juce::String getNameForRow (int row) override;

            LoggingWindow& window;
            juce::ListBox listBox;
            juce::TextButton clearButton { "Clear" };
            juce::TextButton saveButton { "Save to Desktop" };
        };

        void clear();
        void saveToDesktop();
        void savePosition();
        juce::String rowText (int row) const;
        juce::String rowPrefix (int row) const;

        Logging& logging;
        juce::File settingsFile;
        std::unique_ptr<juce::LookAndFeel> lookAndFeel;
        std::deque<Logging::Entry> shownEntries;
        juce::int64 lastTaken = 0;           // number of the newest entry taken from the logger
        juce::int64 entriesTaken = 0;
        int shownLevel = -1;                 // the lowest level the list was built for
        juce::int64 clearedTime = 0;
        bool wasShown = false;
        Options options;
        Content content;

        JUCE_DECLARE_NON_COPYABLE (LoggingWindow)
    };
}
