/*
 * Exercises the logging window through the Logging singleton under a real GUI initialiser. Each
 * test writes a settings JSON into the sandbox and obtains the window from
 * Logging::getInstance()->getWindow. It then logs messages and pumps pending messages so the
 * window takes them, and inspects list rows, buttons, saved files or snapshots. Tests that need a
 * window built from new settings call Logging::deleteInstance between cases, and TearDown does so
 * before the JUCE initialiser goes. The static helpers chooseBounds and layOutRow are checked
 * directly, without a window.
 */
#include <modules/core/LoggingWindow.h>
#include <modules/platform/Platform.h>
#include "GuiTestSupport.h"
#include "MessagePump.h"
#include "TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/stat.h>

using Tamsor::Logging;
using Tamsor::LoggingWindow;
using Tamsor::LogLevel;

using halvane::test::findChild;

namespace
{
    // Installed as the application factory, so the GUI initialiser finds no application object.
    juce::JUCEApplicationBase* noApplication() { return nullptr; }

    LoggingWindow::Options testOptions()
    {
        LoggingWindow::Options o;
        // Every window built in these tests gets a fresh stock LookAndFeel_V4, so screenshots and
        // pixel checks do not depend on any application look.
        o.createLookAndFeel = [] { return std::make_unique<juce::LookAndFeel_V4>(); };
        return o;
    }

    juce::TextButton& button (LoggingWindow& w, const juce::String& text)
    {
        auto* b = findChild<juce::TextButton> (w, [&] (juce::TextButton& t) { return t.getButtonText() == text; });
        // Throws rather than returning null, so a missing button fails the test with its caption
        // instead of crashing on the dereference.
        if (b == nullptr)
            throw std::runtime_error ("no button " + text.toStdString());
        return *b;
    }

    /** The rows the window lists, as its list model names them. */
    juce::StringArray rows (LoggingWindow& w)
    {
        juce::StringArray result;
        auto* list = findChild<juce::ListBox> (w);
        // With no ListBox in the window an empty array comes back, which the tests read as no
        // rows.
        if (list == nullptr)
            return result;
        auto* model = list->getListBoxModel();
        // Reads through the list model rather than the painted rows, so rows scrolled out of view
        // are included too.
        for (int i = 0; i < model->getNumRows(); ++i)
            result.add (model->getNameForRow (i));
        return result;
    }

    // Drops everything up to the first " - " in each row, so "12:00:01 - a - b" becomes "a - b"; a
    // row without that separator becomes empty.
    juce::StringArray messagesOf (const juce::StringArray& rowTexts)
    {
        juce::StringArray result;
        for (auto& r : rowTexts)
            result.add (r.fromFirstOccurrenceOf (" - ", false, false));
        return result;
    }
}

// Each test runs in a sandbox whose appdata folder holds the window's settings file.
class LoggingWindowTest : public halvane::test::SandboxTest
{
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The GUI tests need a display; the test stops here when none can be reached.
        ASSERT_TRUE (halvane::test::ensureDisplay());
        // JUCE installs its tolerant X error handlers only in an application;
        // without a window manager, some of the atoms it asks about do not exist.
        juce::JUCEApplicationBase::createInstance = noApplication;
        // Created after the factory is cleared, so the initialiser sees the null application.
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        // The singleton and its window are deleted while the GUI initialiser is still alive.
        Logging::deleteInstance();
        juce.reset();
        SandboxTest::TearDown();
    }

    // Each call passes fresh options; until Logging::deleteInstance the same window comes back, as
    // the position test checks by address.
    LoggingWindow& window() { return Logging::getInstance()->getWindow (testOptions()); }

    juce::File settingsFile() const
    {
        return juce::File (sandbox() + "/appdata/Tamsor")
                   .getChildFile ("logging_window_" + platform::executableFile().getFileNameWithoutExtension() + ".json");
    }

    void writeSettings (const juce::String& json)
    {
        halvane::test::writeFile (settingsFile().getFullPathName().toStdString(), json.toStdString());
    }

    void logEachLevel (const juce::String& prefix)
    {
        for (int level = 0; level <= 4; ++level)
            Logging::logMessage (prefix + juce::String (level), (LogLevel) level);
        halvane::test::pumpPending();
    }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

TEST_F (LoggingWindowTest, SettingsFileIsNamedAfterTheExecutable)
{
    EXPECT_EQ (LoggingWindow::getSettingsFile(), settingsFile());
}

TEST_F (LoggingWindowTest, RestoresThePositionOrFallsBackToTheDefault)
{
    // The primary display's user area; the fallback rectangle below is offset from its origin.
    auto main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    ASSERT_GE (main.getWidth(), 900);
    ASSERT_GE (main.getHeight(), 800);
    // Default place: 100 pixels in from the top-left of the main area, 600 by 800.
    const juce::Rectangle<int> fallback (main.getX() + 100, main.getY() + 100, 600, 800);
    // x = right - 299 with width 300 puts the right edge one pixel past the main area, so this
    // rectangle does not fit.
    const auto offRight = juce::String (main.getRight() - 299) + " 50 300 300";

    // A leading "fs" token is skipped and extra spaces are tolerated. 200 by 200 is kept while a
    // width of 199 falls back. Non-numbers, too few fields, a differently spelled key, unparsable
    // JSON and a missing file all fall back as well.
    const struct { const char* json; juce::Rectangle<int> expected; } cases[] = {
        { R"({"/window_pos": "fs 10 20 900 700"})", { 10, 20, 900, 700 } },
        { R"({"/window_pos": "  30   40 250 260 "})", { 30, 40, 250, 260 } },
        { R"({"/window_pos": "10 20 200 200"})", { 10, 20, 200, 200 } },
        { R"({"/window_pos": "10 20 199 700"})", { 100, 100, 600, 800 } },
        { R"({"/window_pos": "10 20 abc 700"})", { 100, 100, 600, 800 } },
        { R"({"/window_pos": "10 20"})", { 100, 100, 600, 800 } },
        { R"({"windowPos": "10 20 300 300"})", { 100, 100, 600, 800 } },
        { "not json", { 100, 100, 600, 800 } },
        { nullptr, { 100, 100, 600, 800 } },
    };

    for (auto& c : cases)
    {
        // Removed first, so the null case really runs without a settings file.
        settingsFile().deleteFile();
        if (c.json != nullptr)
            writeSettings (c.json);
        EXPECT_EQ (window().getBounds(), c.expected) << (c.json != nullptr ? c.json : "(no file)");
        // A new window is needed per case, since the position is read when the window is made.
        Logging::deleteInstance();
    }

    writeSettings ("{\"/window_pos\": \"" + offRight + "\"}");
    EXPECT_EQ (window().getBounds(), fallback) << offRight;

    // The same rectangle moved one pixel back fits.
    Logging::deleteInstance();
    // x = right - 300 with width 300 ends exactly on the right edge, so the rectangle is kept as
    // saved.
    writeSettings ("{\"/window_pos\": \"" + juce::String (main.getRight() - 300) + " 50 300 300\"}");
    EXPECT_EQ (window().getBounds(), juce::Rectangle<int> (main.getRight() - 300, 50, 300, 300));
}

TEST (LoggingWindowBounds, DisplaysAreMeasuredInTheWindowsScale)
{
    juce::Array<juce::Rectangle<int>> displays;
    displays.add ({ 0, 0, 1000, 1000 });
    displays.add ({ 1000, 0, 1000, 1000 });
    // The main display, from which the default place is taken.
    juce::Rectangle<int> main (0, 0, 1000, 1000);

    // At scale 2 the first display holds 500 by 500 logical pixels.
    EXPECT_EQ (LoggingWindow::chooseBounds ("10 10 400 400", 2.0f, displays, &main), juce::Rectangle<int> (10, 10, 400, 400));
    // A rectangle that fits nowhere gets the default place, cut to what the
    // main display holds at that scale.
    EXPECT_EQ (LoggingWindow::chooseBounds ("10 10 600 400", 2.0f, displays, &main), juce::Rectangle<int> (100, 100, 400, 400));
    // At scale 1 the same rectangle fits the first display and is kept.
    EXPECT_EQ (LoggingWindow::chooseBounds ("10 10 600 400", 1.0f, displays, &main), juce::Rectangle<int> (10, 10, 600, 400));
    // An empty position string gets the whole default at scale 1.
    EXPECT_EQ (LoggingWindow::chooseBounds ("", 1.0f, displays, &main), juce::Rectangle<int> (100, 100, 600, 800));
    // At scale 2 the second display spans 500 to 1000 logically, so 600 to 900 fits there.
    EXPECT_EQ (LoggingWindow::chooseBounds ("600 10 300 300", 2.0f, displays, &main), juce::Rectangle<int> (600, 10, 300, 300));
    juce::Rectangle<int> shifted (301, 301, 500, 500);
    // The default place follows the origin of the given main display, not the screen's.
    EXPECT_EQ (LoggingWindow::chooseBounds ("5000 10 300 300", 2.0f, displays, &shifted), juce::Rectangle<int> (250, 250, 200, 200));
    // Without a main display the requested rectangle comes back as it stands, even though it lies
    // on no display.
    EXPECT_EQ (LoggingWindow::chooseBounds ("5000 10 300 300", 1.0f, displays, nullptr), juce::Rectangle<int> (5000, 10, 300, 300));
}

TEST_F (LoggingWindowTest, ListsTheLevelsFromTheSettingsButTheLogKeepsAll)
{
    // Level 3 in the settings limits the list to levels 3 and 4.
    writeSettings (R"({"/log_level": 3})");
    auto& w = window();
    logEachLevel ("line ");

    EXPECT_EQ (messagesOf (rows (w)), juce::StringArray ({ "line 3", "line 4" }));
    // All five entries stay in memory whatever the list shows.
    EXPECT_EQ (Logging::getInstance()->getEntries().size(), 5);
    // The support info still includes the level-2 line, so the setting only filters what is
    // listed.
    EXPECT_TRUE (Logging::getInstance()->getSupportInfo().contains ("INFO - line 2"));

    // A row names the time and the message, without the level tag.
    EXPECT_TRUE (rows (w)[0].matchesWildcard ("??:??:?? - line 3", false)) << rows (w)[0];
}

TEST_F (LoggingWindowTest, ClearHidesWhatWasLoggedBeforeItsSecond)
{
    auto& w = window();
    Logging::logMessage ("before", LogLevel::info);
    halvane::test::pumpPending();

    // Entries of the second in which Clear is pressed stay listed, so wait for the next one.
    auto second = juce::Time::currentTimeMillis() / 1000;
    // Sleeps in 10 ms steps until the wall-clock second changes, so "before" lies in an earlier
    // second than the click.
    while (juce::Time::currentTimeMillis() / 1000 == second)
        juce::Thread::sleep (10);

    button (w, "Clear").triggerClick();
    halvane::test::pumpPending();
    EXPECT_TRUE (rows (w).isEmpty()) << rows (w).joinIntoString ("|");

    Logging::logMessage ("after", LogLevel::warn);
    halvane::test::pumpPending();
    EXPECT_EQ (messagesOf (rows (w)), juce::StringArray ({ "after" }));
    // Clear only hides rows; the log itself still holds both entries.
    EXPECT_EQ (Logging::getInstance()->getEntries().size(), 2);
}

TEST_F (LoggingWindowTest, AppendsOnlyNewLinesAndKeepsTheNewest)
{
    auto& w = window();
    // Pumps once first so the window's initial take is done before anything is counted.
    halvane::test::pumpPending();
    for (int i = 0; i < 3; ++i)
        Logging::logMessage ("early " + juce::String (i), LogLevel::info);
    halvane::test::pumpPending();
    ASSERT_EQ (messagesOf (rows (w)), juce::StringArray ({ "early 0", "early 1", "early 2" }));
    // The number of entries the window has taken so far, used to measure each later turn.
    const auto taken = w.getEntriesTaken();

    // A turn takes only the lines that came since the last one.
    Logging::logMessage ("late 0", LogLevel::warn);
    Logging::logMessage ("late 1", LogLevel::err);
    halvane::test::pumpPending();
    EXPECT_EQ (w.getEntriesTaken(), taken + 2);
    EXPECT_EQ (messagesOf (rows (w)).joinIntoString ("|"), "early 0|early 1|early 2|late 0|late 1");

    // A flood beyond the limit: the window takes at most what memory holds
    // and lists the newest lines up to the limit.
    constexpr int limit = Logging::maxEntriesInMemory;
    // 100 lines more than memory holds, all logged before a single pump.
    for (int i = 0; i < limit + 100; ++i)
        Logging::logMessage ("flood " + juce::String (i), LogLevel::info);
    halvane::test::pumpPending();
    // Lines already dropped from memory are not taken, so this turn costs at most the limit.
    EXPECT_LE (w.getEntriesTaken(), taken + 2 + limit);
    ASSERT_EQ (w.getNumRowsShown(), limit);
    const auto listed = messagesOf (rows (w));
    // The first 100 flood lines and every earlier line have gone; the list now starts at "flood
    // 100".
    EXPECT_EQ (listed[0], "flood 100");
    EXPECT_EQ (listed[limit - 1], "flood " + juce::String (limit + 99));

    // Then one line costs one line, full as the list is.
    const auto before = w.getEntriesTaken();
    Logging::logMessage ("one more", LogLevel::info);
    halvane::test::pumpPending();
    // Once the list is full, a new line still costs exactly one take and pushes out the oldest
    // row.
    EXPECT_EQ (w.getEntriesTaken(), before + 1);
    EXPECT_EQ (w.getNumRowsShown(), limit);
    EXPECT_EQ (messagesOf (rows (w))[limit - 1], "one more");
}

TEST_F (LoggingWindowTest, SaveWritesTheSupportInfoToTheDesktop)
{
    auto desktop = juce::File (home()).getChildFile ("Desktop");
    // The sandbox home starts without a Desktop folder, so the first case also checks that saving
    // creates it.
    ASSERT_FALSE (desktop.exists());

    auto& w = window();
    Logging::logMessage ("first\nsecond line", LogLevel::err);

    // A name ending in " logging window" maps to "<rest> Support Info.txt"; the third case shows
    // the match is case-sensitive, since its name is used whole as the file name.
    const struct { const char* windowName; const char* fileName; } cases[] = {
        { "Tamsor Halvane logging window", "Tamsor Halvane Support Info.txt" },
        { "Tamsor logging window", "Tamsor Support Info.txt" },
        { "Other Logging Window", "Other Logging Window.txt" },
    };
    // The support information is the user's only, also over a file that an
    // older run left open to everybody.
    const auto previousMask = ::umask (022);
    for (auto& c : cases)
    {
        auto saved = desktop.getChildFile (c.fileName);
        // From the second case on the folder exists, so an old file readable by everybody is
        // planted first to check that saving tightens it.
        if (desktop.isDirectory())
        {
            saved.replaceWithText ("old");
            ::chmod (saved.getFullPathName().toRawUTF8(), 0644);
        }

        w.setName (c.windowName);
        button (w, "Save to Desktop").triggerClick();
        halvane::test::pumpPending();

        ASSERT_TRUE (saved.existsAsFile()) << c.fileName;
        struct stat st {};
        ASSERT_EQ (::stat (saved.getFullPathName().toRawUTF8(), &st), 0);
        // Only the permission bits are compared: read and write for the owner, nothing for group
        // or others.
        EXPECT_EQ (st.st_mode & 07777, 0600u) << c.fileName;
        auto text = saved.loadFileAsString();
        // Lines end in CRLF, including the newline inside the message, which is split onto its own
        // line.
        EXPECT_TRUE (text.contains ("ERR  - first\r\nsecond line\r\n")) << text;
        EXPECT_TRUE (text.contains ("------\r\n\r\n"));
        // Once every CRLF is removed, no bare LF may remain.
        EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

        // The window says where the file went.
        EXPECT_TRUE (messagesOf (rows (w)).contains ("Support information saved to " + saved.getFullPathName()))
            << messagesOf (rows (w)).joinIntoString ("\n");
    }
    ::umask (previousMask);

    // A file that cannot be written is said so, not passed over in silence.
    const auto blocked = desktop.getChildFile ("Blocked Support Info.txt");
    // A directory at the target path makes the write fail.
    ASSERT_TRUE (blocked.createDirectory().wasOk());   // a folder where the file should go
    w.setName ("Blocked logging window");
    button (w, "Save to Desktop").triggerClick();
    halvane::test::pumpPending();
    EXPECT_TRUE (blocked.isDirectory());
    EXPECT_TRUE (messagesOf (rows (w)).contains ("Could not save the support information to " + blocked.getFullPathName()))
        << messagesOf (rows (w)).joinIntoString ("\n");

    w.setBounds (100, 100, 600, 300);
    w.setVisible (true);
    halvane::test::pumpPending();
    auto* content = w.getContentComponent();
    ASSERT_NE (content, nullptr);
    // Snapshot of the window showing its save messages, stored through the shared helper.
    halvane::test::saveScreenshot (content->createComponentSnapshot (content->getLocalBounds(), true, 1.0f),
                                   "logging-window-saved");
}

TEST_F (LoggingWindowTest, PositionIsSavedOnlyAfterTheWindowWasShown)
{
    // Hand-written JSON with an unrelated key, to check that it is left untouched and later kept
    // when the file is rewritten.
    const juce::String handEdited = "{ \"/window_pos\": \"10 20 300 300\", \"/log_level\": 2, \"other\": [1, 2] }";
    writeSettings (handEdited);
    // Moving a window that was never shown.
    window().setBounds (50, 60, 700, 500);
    Logging::deleteInstance();
    // The file is unchanged byte for byte, so nothing was written.
    EXPECT_EQ (settingsFile().loadFileAsString(), handEdited);

    auto& w = window();
    w.setVisible (true);
    w.setBounds (50, 60, 700, 500);
    // The close button is used here rather than deletion alone, so the position is stored the way
    // a user closing the window would store it.
    w.closeButtonPressed();
    EXPECT_FALSE (w.isVisible());
    EXPECT_EQ (&window(), &w);   // closing only hides it
    Logging::deleteInstance();

    auto text = settingsFile().loadFileAsString();
    auto saved = juce::JSON::parse (text);
    EXPECT_EQ (saved.getProperty ("/window_pos", {}).toString(), "50 60 700 500");
    // The other keys survive the rewrite with their values.
    EXPECT_EQ ((int) saved.getProperty ("/log_level", {}), 2);
    EXPECT_EQ (saved.getProperty ("other", {}).size(), 2);
    // The rewritten file uses CRLF line ends.
    EXPECT_TRUE (text.contains ("\r\n"));
}

TEST_F (LoggingWindowTest, ScreenshotShowsEachLevelInItsColours)
{
    auto& w = window();
    w.setName ("Tamsor Halvane logging window");
    w.setBounds (100, 100, 600, 400);
    w.setVisible (true);

    const char* texts[] = { "Checking content folders", "Connecting to the product server",
                            "Downloaded catalogue: 42 products", "Disk space is getting low",
                            "Download failed: connection reset" };
    for (int round = 0; round < 2; ++round)
        for (int level = 0; level <= 4; ++level)
            Logging::logMessage (juce::String (texts[level]) + (round > 0 ? " (again)" : ""), (LogLevel) level);
    halvane::test::pumpPending();
    // Two rounds of five levels give ten rows.
    ASSERT_EQ (rows (w).size(), 10);

    auto* content = w.getContentComponent();
    ASSERT_NE (content, nullptr);
    auto image = content->createComponentSnapshot (content->getLocalBounds(), true, 1.0f);

    {
        // Kept beside the test binary (the working directory of the test) for people to look at.
        const char* dir = std::getenv ("HALVANE_BINARY_DIR");
        // Falls back to the working directory when HALVANE_BINARY_DIR is unset.
        auto base = dir != nullptr ? juce::File (dir) : juce::File::getCurrentWorkingDirectory();
        auto png = base.getChildFile ("screenshots/logging-window.png");
        png.getParentDirectory().createDirectory();
        // Deleted first, because FileOutputStream appends to an existing file.
        png.deleteFile();
        juce::FileOutputStream out (png);
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    // Rows start below the 40-pixel button bar and the list's 4-pixel outline.
    auto* list = findChild<juce::ListBox> (w);
    ASSERT_NE (list, nullptr);
    for (int level = 0; level <= 4; ++level)
    {
        auto bounds = list->getRowPosition (level, true);
        // The row position is relative to the list, so it is mapped into the content's coordinates
        // to match the snapshot.
        auto inContent = content->getLocalArea (list, bounds);
        // Samples 3 pixels in from the row's left edge, at its vertical centre.
        auto pixel = image.getPixelAt (inContent.getX() + 3, inContent.getCentreY());
        auto expected = LoggingWindow::getLevelColours (level).first;
        // A transparent level colour lets the background behind the row show, so that colour is
        // expected instead.
        if (expected.isTransparent())
            expected = juce::Colour (0xff13161b);
        EXPECT_EQ (pixel.getARGB(), expected.getARGB()) << "level " << level;
    }
}

namespace
{
    /** The characters of an arrangement from left to right. */
    juce::String visualOrder (juce::GlyphArrangement glyphs)
    {
        std::vector<std::pair<float, juce::juce_wchar>> placed;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            placed.push_back ({ glyphs.getGlyph (i).getLeft(), glyphs.getGlyph (i).getCharacter() });
        // Sorting by left edge gives the order on screen; the sort is stable so glyphs at the same
        // x keep their logical order.
        std::stable_sort (placed.begin(), placed.end(), [] (auto& a, auto& b) { return a.first < b.first; });
        juce::String text;
        for (auto& p : placed)
            text += juce::String::charToString (p.second);
        return text;
    }

    /** A name as a card lays it out: one line of the font, in its own direction. */
    juce::String asOnACard (const juce::String& name, const juce::Font& font)
    {
        juce::GlyphArrangement glyphs;
        // Lays the text out at the origin with no width limit.
        glyphs.addLineOfText (font, name, 0.0f, 0.0f);
        return visualOrder (glyphs);
    }
}

TEST_F (LoggingWindowTest, RightToLeftNamesReadAsOnTheirCards)
{
    const juce::Font font (juce::FontOptions (17.6f));
    const juce::String prefix ("05:05:09 - ");
    const juce::String messages[] = {
        juce::String::fromUTF8 ("\xd7\x9c\xd7\x99\xd7\x9c\xd7\x95\xd7\xaa missingFiles:6"),
        juce::String::fromUTF8 ("\xd7\x9c\xd7\x99\xd7\x9c\xd7\x95\xd7\xaa Strings"),
        juce::String::fromUTF8 ("\xd8\xa3\xd8\xb5\xd9\x88\xd8\xa7\xd8\xaa \xd8\xa7\xd9\x84\xd9\x84\xd9\x8a\xd9\x84 has completed downloading."),
        "Deep Space has completed downloading.",
    };
    for (const auto& m : messages)
    {
        // A width of 2000 leaves room for every message, so nothing is cut.
        const auto row = LoggingWindow::layOutRow (prefix, m, font, 2000.0f);
        const auto order = visualOrder (row);
        // The time stays in front, and the message reads as the card reads it.
        EXPECT_TRUE (order.startsWith (prefix.trimEnd())) << order;
        EXPECT_TRUE (order.endsWith (asOnACard (m, font))) << order;
    }

    // Too long for the row: the time, then the message cut short with an
    // ellipsis, all inside the width.
    const auto longMessage = juce::String::fromUTF8 ("\xd7\x9c\xd7\x99\xd7\x9c\xd7\x95\xd7\xaa ")
                             + juce::String::repeatedString ("missingFiles ", 30);
    const auto row = LoggingWindow::layOutRow (prefix, longMessage, font, 300.0f);
    // Half a pixel of slack for the rounding of glyph positions.
    EXPECT_LE (row.getBoundingBox (0, -1, true).getRight(), 300.5f);
    EXPECT_TRUE (visualOrder (row).startsWith (prefix.trimEnd()));
    // U+2026 is the ellipsis that marks the cut.
    EXPECT_TRUE (visualOrder (row).containsChar ((juce::juce_wchar) 0x2026));
    // A zero width must still lay out without failing; any glyph count passes.
    EXPECT_TRUE (LoggingWindow::layOutRow (prefix, longMessage, font, 0.0f).getNumGlyphs() >= 0);

    // The window, with such lines among others.
    auto& w = window();
    w.setName ("Tamsor Halvane logging window");
    w.setBounds (100, 100, 600, 300);
    w.setVisible (true);
    for (const auto& m : messages)
        Logging::logMessage (m, LogLevel::info);
    Logging::logMessage (longMessage, LogLevel::warn);
    halvane::test::pumpPending();
    auto* content = w.getContentComponent();
    ASSERT_NE (content, nullptr);
    const auto image = content->createComponentSnapshot (content->getLocalBounds(), true, 1.0f);
    halvane::test::saveScreenshot (image, "logging-window-rtl");
}
