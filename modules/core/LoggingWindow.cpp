/*
 * Implements the logging window, a DocumentWindow whose Content component holds a ListBox (Content
 * is its model) and the Clear and Save buttons. refresh copies entries from the Logging instance
 * through getEntriesAfter into shownEntries, filtered by clearedTime and shownLevel. The list box
 * then paints each row from shownEntries through rowPrefix, rowText and layOutRow. The constructor
 * reads the settings file for the saved position and lowest level, picks bounds against the
 * displays and puts the window on the desktop hidden. The destructor writes the position back only
 * if the visibility ever changed.
 */
#include "LoggingWindow.h"
#include "JsonFile.h"

#include <modules/platform/Platform.h>

#include <cmath>

namespace Tamsor
{
    namespace
    {
        const juce::Colour listBackground { 0xff13161b };
        const juce::Colour buttonText { 0xffacbdd5 };

        // Whole seconds, the unit of Entry::time, so clearedTime compares directly with entry
        // times.
        juce::int64 nowInSeconds()
        {
            return juce::Time::currentTimeMillis() / 1000;
        }
    }

    //==========================================================================
    LoggingWindow::Content::Content (LoggingWindow& w)
        : window (w), listBox ({}, this)
    {
        listBox.setOpaque (true);
        listBox.setRowHeight (window.options.rowHeight);
        // The outline is transparent (next lines), so this only leaves a 4 px margin around the
        // rows.
        listBox.setOutlineThickness (4);
        listBox.setColour (juce::ListBox::backgroundColourId, listBackground);
        listBox.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
        addAndMakeVisible (listBox);

        // Both buttons use one text colour whether toggled or not.
        for (auto* button : { &clearButton, &saveButton })
        {
            button->setColour (juce::TextButton::textColourOnId, buttonText);
            button->setColour (juce::TextButton::textColourOffId, buttonText);
            addAndMakeVisible (*button);
        }
        clearButton.onClick = [this] { window.clear(); };
        saveButton.onClick = [this] { window.saveToDesktop(); };

        // Fills the list at once; this relies on logging and options being declared before
        // content, so both are already initialised when Content is built in the window's
        // initializer list.
        window.refresh();
    }

    void LoggingWindow::Content::paint (juce::Graphics& g)
    {
        // The panel behind the buttons is the list background with 5% white laid over it.
        g.fillAll (listBackground.overlaidWith (juce::Colours::white.withAlpha (0.05f)));
    }

    void LoggingWindow::Content::resized()
    {
        auto area = getLocalBounds();
        // A 40 px bar at the top, inset 5 px, with Clear on its left, Save on its right and the
        // list filling everything below.
        auto bar = area.removeFromTop (40).reduced (5);
        // Wide enough for each text in the look and feel's button font.
        auto widthFor = [&] (juce::TextButton& b, int minimum)
        {
            // The +4 and -4 make up for the reduced (2) applied to each button on every side, so
            // the text has its best width inside.
            return juce::jmax (minimum, b.getBestWidthForHeight (bar.getHeight() - 4) + 4);
        };
        clearButton.setBounds (bar.removeFromLeft (widthFor (clearButton, 60)).reduced (2));
        saveButton.setBounds (bar.removeFromRight (widthFor (saveButton, 120)).reduced (2));
        listBox.setBounds (area);
    }

    int LoggingWindow::Content::getNumRows()
    {
        return (int) window.shownEntries.size();
    }

    juce::String LoggingWindow::Content::getNameForRow (int row)
    {
        return window.rowText (row);
    }

    void LoggingWindow::Content::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
    {
        // A row index can outlast a shrunken shownEntries; such rows paint nothing.
        if (! juce::isPositiveAndBelow (row, (int) window.shownEntries.size()))
            return;

        const auto& font = window.options.font;
        g.setFont (font);
        const auto& entry = window.shownEntries[(size_t) row];
        auto [background, foreground] = getLevelColours ((int) entry.level);

        // 4 px of padding on each side: a row 100 px wide gives 92 px of text, and any width under
        // 9 gives 0.
        const float textWidth = width < 9 ? 0.0f : (float) (width - 8);
        auto glyphs = layOutRow (window.rowPrefix (row), entry.message, font, textWidth);

        // Levels with a transparent background (1 and unknown levels) get no rounded pill. The
        // pill is the width of the whole row text, capped at textWidth, plus the 8 px padding. It
        // leaves 1.5 px above and below.
        if (! background.isTransparent())
        {
            juce::GlyphArrangement whole;
            whole.addLineOfText (font, window.rowText (row), 0.0f, 0.0f);
            const auto wholeWidth = whole.getBoundingBox (0, -1, true).getWidth();
            g.setColour (background);
            g.fillRoundedRectangle (0.0f, 1.5f, std::max (0.0f, juce::jmin (wholeWidth, textWidth) + 8.0f),
                                    std::max (0.0f, (float) height - 3.0f), 3.0f);
        }

        // Vertically centred as a line of the font, 4 px in from the left.
        const float baseline = ((float) height - font.getHeight()) * 0.5f + font.getAscent();
        g.setColour (foreground);
        // Glyphs past textWidth are clipped so they never paint over the right padding.
        g.reduceClipRegion (4, 0, (int) textWidth, std::max (0, height));
        glyphs.draw (g, juce::AffineTransform::translation (4.0f, baseline));
    }

    juce::GlyphArrangement LoggingWindow::layOutRow (const juce::String& prefix, const juce::String& message,
                                                     const juce::Font& font, float width)
    {
        // Width of a text laid out as one line, measured from its bounding box.
        const auto widthOf = [&font] (const juce::String& text)
        {
            juce::GlyphArrangement g;
            g.addLineOfText (font, text, 0.0f, 0.0f);
            return g.getBoundingBox (0, -1, true).getWidth();
        };

        juce::GlyphArrangement row;
        if (prefix.isNotEmpty())
        {
            // The time and its dash read left to right whatever follows.
            row.addCurtailedLineOfText (font, prefix, 0.0f, 0.0f, std::max (0.0f, width), false);
        }
        // The message starts right after the prefix's measured width; with no room left, or no
        // message, only the prefix is returned.
        const float prefixWidth = prefix.isNotEmpty() ? widthOf (prefix) : 0.0f;
        const float room = width - prefixWidth;
        if (message.isEmpty() || room <= 0.0f)
            return row;

        // The message alone, with its own direction, as a card draws a name;
        // too long, its logical start is kept and an ellipsis ends it.
        auto shown = message;
        if (widthOf (message) > room)
        {
            const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
            int fits = 0, tooLong = message.length();
            // Binary search over character counts: a cut of fits characters plus the ellipsis is
            // known to fit, and tooLong is known not to (the whole message did not fit). It ends
            // when the two are adjacent. With fits at 0 the ellipsis stands alone.
            while (tooLong - fits > 1)
            {
                const int mid = (fits + tooLong) / 2;
                // trimEnd keeps a blank from sitting right before the ellipsis.
                if (widthOf (message.substring (0, mid).trimEnd() + ellipsis) <= room)
                    fits = mid;
                else
                    tooLong = mid;
            }
            shown = message.substring (0, fits).trimEnd() + ellipsis;
        }

        juce::GlyphArrangement part;
        part.addLineOfText (font, shown, 0.0f, 0.0f);
        // The message's glyphs may not start at x = 0, so they are shifted until their left edge
        // sits exactly at prefixWidth.
        const auto left = part.getBoundingBox (0, -1, true).getX();
        part.moveRangeOfGlyphs (0, -1, prefixWidth - left, 0.0f);
        row.addGlyphArrangement (part);
        return row;
    }

    //==========================================================================
    LoggingWindow::LoggingWindow (Logging& l, const Options& o)
        : juce::DocumentWindow ("Tamsor logging window", juce::Colours::coral, juce::DocumentWindow::closeButton, false),
          logging (l),
          options (o),
          content (*this)
    {
        // Without a factory lookAndFeel stays null, and setLookAndFeel (nullptr) leaves the
        // default look and feel in use.
        if (options.createLookAndFeel)
            lookAndFeel = options.createLookAndFeel();

        setUsingNativeTitleBar (true);
        setLookAndFeel (lookAndFeel.get());
        // content is a member, so the window must not own or delete it; false keeps the window's
        // bounds from following the content's size.
        setContentNonOwned (&content, false);
        setResizable (true, true);

        settingsFile = getSettingsFile();
        auto settings = readJsonFile (settingsFile, JsonTop::object);

        juce::Array<juce::Rectangle<int>> areas;
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        for (auto& d : displays.displays)
            areas.add (d.userArea);
        juce::Rectangle<int> mainArea;
        const auto* primary = displays.getPrimaryDisplay();
        // Without a primary display chooseBounds gets nullptr and cannot fall back to the default
        // place.
        if (primary != nullptr)
            mainArea = primary->userArea;

        // A missing "/window_pos" gives an empty text, which leads to the 600 by 800 default in
        // chooseBounds.
        setBounds (chooseBounds (settings.getProperty ("/window_pos", juce::var()).toString(), options.scale,
                                 areas, primary != nullptr ? &mainArea : nullptr));

        // Written into the logger, where refresh compares it with shownLevel; 0 when the file has
        // no "/log_level".
        logging.minLevel = (int) settings.getProperty ("/log_level", 0);

        // On the desktop only now, hidden: the native title bar and the
        // resizer above each rebuild a window that is already on the desktop
        // and bring it to the front, which maps it on screen although it
        // counts as hidden.
        addToDesktop();
        // If the stored level differs from the one the Content constructor's refresh used, this
        // refresh rebuilds the list; otherwise it only adds newer entries.
        refresh();
    }

    LoggingWindow::~LoggingWindow()
    {
        // Done before the lookAndFeel member is destroyed after this body, so the window never
        // keeps a deleted look and feel.
        setLookAndFeel (nullptr);
        if (wasShown)
            savePosition();
        // Detaches the non-owned content before the content member is destroyed.
        clearContentComponent();
    }

    juce::File LoggingWindow::getSettingsFile()
    {
        // An executable "My App.exe" gives "logging_window_My_App.json".
        auto name = platform::executableFile().getFileNameWithoutExtension().replace (" ", "_");
        return platform::roamingAppDataFolder().getChildFile ("Tamsor").getChildFile ("logging_window_" + name + ".json");
    }

    juce::Rectangle<int> LoggingWindow::chooseBounds (const juce::String& windowPos, float scale,
                                                      const juce::Array<juce::Rectangle<int>>& displayAreas,
                                                      const juce::Rectangle<int>* mainArea)
    {
        juce::StringArray tokens;
        tokens.addTokens (windowPos, true);
        tokens.trim();
        tokens.removeEmptyStrings();
        // A leading "fs" (full screen) is dropped so the four numbers are read alike; full screen
        // itself is not restored.
        if (tokens.size() > 0 && tokens[0] == "fs")
            tokens.remove (0);

        auto number = [&] (int i) { return tokens[i].getIntValue(); };
        juce::Rectangle<int> r (number (0), number (1), number (2), number (3));
        // Missing tokens read as 0, so an empty or short text lands here: "10 10 150 400" has a
        // width under 200 and becomes 100, 100, 600, 800.
        if (r.getWidth() < 200 || r.getHeight() < 200)
            r = { 100, 100, 600, 800 };

        auto fits = [&] (juce::Rectangle<int> area)
        {
            // Display areas are divided by the window's scale: at scale 2 an area of 3840 by 2160
            // becomes 1920 by 1080, which 100, 100, 600, 800 fits.
            auto a = area.toFloat() / scale;
            return (float) r.getX() >= a.getX() && (float) r.getY() >= a.getY()
                && (float) r.getRight() <= a.getRight() && (float) r.getBottom() <= a.getBottom();
        };

        for (auto& area : displayAreas)
            if (fits (area))
                return r;

        // With no main area the rectangle is returned even though it fits no display.
        if (mainArea == nullptr)
            return r;

        // The default place on the main display, cut to what the display
        // holds right of and below it (a small or highly scaled screen).
        const auto a = mainArea->toFloat() / scale;
        const int x = (int) std::floor (a.getX()) + 100;
        const int y = (int) std::floor (a.getY()) + 100;
        // Example: a 1280 by 720 main area at scale 1.5 becomes about 853 by 480. This gives x = y
        // = 100, w = jlimit (200, 600, 753) = 600 and h = jlimit (200, 800, 380) = 380. A display
        // smaller than 300 px still gets the 200 px minimum.
        const int w = juce::jlimit (200, 600, (int) std::floor (a.getRight()) - x);
        const int h = juce::jlimit (200, 800, (int) std::floor (a.getBottom()) - y);
        return { x, y, w, h };
    }

    std::pair<juce::Colour, juce::Colour> LoggingWindow::getLevelColours (int level)
    {
        // Cases 0 to 4 are the LogLevel values dlog to err; any other int takes the default.
        switch (level)
        {
            case 0: return { juce::Colour (0xffebfd5a), juce::Colours::black };
            case 1: return { juce::Colours::transparentBlack, juce::Colours::white };
            case 2: return { juce::Colour (0xff43a047), juce::Colours::white };
            case 3: return { juce::Colour (0xffecbf54), juce::Colours::black };
            case 4: return { juce::Colour (0xfffc5454), juce::Colours::black };
            default: return { juce::Colours::transparentBlack, juce::Colours::grey };
        }
    }

    //==========================================================================
    void LoggingWindow::refresh()
    {
        // Another lowest level (or a cleared list) is read anew; otherwise
        // only what the logger took since the last turn is added.
        const bool anew = shownLevel != logging.minLevel;
        if (anew)
        {
            shownEntries.clear();
            // Entry numbers start at 1, so asking for those after 0 copies every entry still in
            // memory.
            lastTaken = 0;
            shownLevel = logging.minLevel;
        }

        const auto added = logging.getEntriesAfter (lastTaken);
        // Counts every entry copied, including those the filter below skips and those copied again
        // by a rebuild.
        entriesTaken += added.size();
        // With nothing new and no rebuild the list is neither updated nor scrolled, so the user's
        // scroll position stays.
        if (added.isEmpty() && ! anew)
            return;

        if (! added.isEmpty())
            lastTaken = added.getLast().number;
        // The test is >=, so entries logged in the same second as "Clear" stay.
        for (auto& e : added)
            if (e.time >= clearedTime && (int) e.level >= shownLevel)
                shownEntries.push_back (e);

        while (shownEntries.size() > (size_t) Logging::maxEntriesInMemory)
            shownEntries.pop_front();

        content.listBox.updateContent();
        content.listBox.scrollToEnsureRowIsOnscreen ((int) shownEntries.size() - 1);
    }

    juce::String LoggingWindow::rowText (int row) const
    {
        if (! juce::isPositiveAndBelow (row, (int) shownEntries.size()))
            return {};
        return rowPrefix (row) + shownEntries[(size_t) row].message;
    }

    juce::String LoggingWindow::rowPrefix (int row) const
    {
        if (! juce::isPositiveAndBelow (row, (int) shownEntries.size()))
            return {};
        return juce::Time (shownEntries[(size_t) row].time * 1000).formatted ("%H:%M:%S") + " - ";
    }

    void LoggingWindow::clear()
    {
        // The logger keeps its entries; only this window hides them. clearedTime persists, so
        // later rebuilds for another level hide them too.
        clearedTime = nowInSeconds();
        // Lines of this very second stay: the list is read anew.
        shownLevel = -1;
        refresh();
    }

    void LoggingWindow::saveToDesktop()
    {
        // The window title "Tamsor logging window" gives "Tamsor Support Info.txt".
        auto name = getName().replace ("logging window", "Support Info") + ".txt";
        auto desktop = platform::desktopFolder();
        const auto file = desktop.getChildFile (name);
        // written is false if the desktop folder cannot be created or the file cannot be written;
        // the && skips the write in the first case.
        const bool written = desktop.createDirectory().wasOk()
                             && overwritePrivateFileWithText (file, logging.getSupportInfo(), "\r\n");

        // The line shows in this window at once: the user sees where the file
        // went, or that it could not be written.
        if (written)
            Logging::logMessage ("Support information saved to " + file.getFullPathName(), LogLevel::info);
        else
            Logging::logMessage ("Could not save the support information to " + file.getFullPathName(), LogLevel::err);
    }

    void LoggingWindow::savePosition()
    {
        // Read anew so that other keys such as "/log_level" survive; content that is not an object
        // is replaced by a fresh object.
        auto parsed = readJsonFile (settingsFile, JsonTop::object);
        juce::var object = parsed.isObject() ? parsed : juce::var (new juce::DynamicObject());
        object.getDynamicObject()->setProperty ("/window_pos", getWindowStateAsString());
        // On the first save the "Tamsor" folder may not exist yet.
        settingsFile.getParentDirectory().createDirectory();
        // Written across several lines, with at most 15 decimal places for numbers.
        overwriteFileWithText (settingsFile, juce::JSON::toString (object, false, 15), false, false, "\r\n");
    }

    //==========================================================================
    void LoggingWindow::visibilityChanged()
    {
        juce::DocumentWindow::visibilityChanged();
        // Set on any change of visibility, so the destructor saves the position only for a window
        // whose visibility changed at some point.
        wasShown = true;
    }

    float LoggingWindow::getDesktopScaleFactor() const
    {
        // The window draws at the scale of the component that asked for it, times the desktop's
        // global scale; chooseBounds divides the display areas by options.scale alone.
        return options.scale * juce::Desktop::getInstance().getGlobalScaleFactor();
    }

    void LoggingWindow::closeButtonPressed()
    {
        // Only hides: the logger owns the window and getWindow hands back this same one.
        setVisible (false);
    }
}
