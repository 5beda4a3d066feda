#pragma once

// The queue behind the main component's one message dialog.
//
// Questions are answered one at a time, in the order they came: a question
// that arrives while another is on screen waits for it. A request without
// buttons (a note such as "Installing ...") stays until the program hides it
// by the id its request returned, so a late "hide" never takes down somebody
// else's dialog. A question never waits behind a note: it goes on screen at
// once, in front of every note, and the note comes back when no question is
// left, if it still stands. Every result callback runs exactly once: with
// the clicked button's index, or with -1 when the program hid the request
// before it was answered.

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>

class DialogQueue
{
public:
    struct Request
    {
        juce::String title;
        juce::String text;
        juce::StringArray labels;
        std::function<void (int)> onResult;
        /** Runs each time the request comes on screen, after the dialog was
            set up and before it is shown: the place to add components. */
        std::function<void()> onShow;
        /** Runs when the request leaves the screen (answered or hidden). */
        std::function<void()> onHide;
    };

    /** Puts a request on screen. */
    std::function<void (const Request&)> present;
    /** Takes the request on screen off it. */
    std::function<void()> dismiss;
    /** Shows the changed text of the request on screen. */
    std::function<void (const Request&)> refresh;

    /** A fresh id for add (never 0). */
    int reserveId() noexcept;

    /** Queues a request under an id from reserveId (a new one when 0) and
        returns that id. */
    int add (Request request, int id = 0);

    /** The user answered the request on screen with a button index. */
    void answer (int buttonIndex);

    /** Takes the request off the screen or out of the queue; its callback
        gets -1. An id that is not queued (already answered, hidden or never
        given) does nothing. */
    void hide (int id);

    /** Changes the text of a queued request (on screen at once). An id that
        is not queued does nothing. */
    void setText (int id, const juce::String& text);

    /** Drops everything without calling back (the owner goes away). */
    void clear();

    /** The id of the request on screen, 0 when none. */
    int current() const noexcept { return entries.empty() ? 0 : entries.front().id; }
    const Request* currentRequest() const noexcept { return entries.empty() ? nullptr : &entries.front().request; }
    int size() const noexcept { return (int) entries.size(); }
    bool contains (int id) const;

private:
    struct Entry
    {
        int id = 0;
        Request request;
    };

    void showNext();
    void finish (int id, int result);

    std::deque<Entry> entries;
    std::atomic<int> nextId { 1 };
    int shownId = 0;   // the request on screen
};
