/*
 * Keeps the dialog requests in a deque whose front is the one on screen, tracked by shownId. add
 * puts notes at the back and questions ahead of the first note. showNext presents the front when
 * nothing is shown. answer and hide both end in finish, which removes the entry, takes it off
 * screen if it was shown, then calls onResult and shows the next.
 */
#include "DialogQueue.h"
#include <algorithm>

int DialogQueue::reserveId() noexcept
{
    // Any id that is not positive, as after nextId wraps past the int range, resets the counter to
    // 1, so 0 is never handed out.
    for (;;)
        if (const int id = nextId++; id > 0)
            return id;
        else
            nextId = 1;
}

namespace
{
    bool isNote (const DialogQueue::Request& r) { return r.labels.isEmpty(); }
}

int DialogQueue::add (Request request, int id)
{
    if (id == 0)
        id = reserveId();

    if (isNote (request))
    {
        entries.push_back ({ id, std::move (request) });
    }
    else
    {
        // After the questions already waiting, before every note.
        auto at = std::find_if (entries.begin(), entries.end(), [] (const Entry& e) { return isNote (e.request); });
        // The front is a note and something is on screen, so that note is the shown one; its
        // onHide runs but not its onResult, because it stays queued and is presented again later.
        if (at == entries.begin() && shownId != 0)
        {
            // The note on screen steps back until the questions are answered.
            shownId = 0;
            if (dismiss)
                dismiss();
            if (at->request.onHide)
                at->request.onHide();
        }
        entries.insert (at, { id, std::move (request) });
    }
    showNext();
    return id;
}

bool DialogQueue::contains (int id) const
{
    for (auto& e : entries)
        if (e.id == id)
            return true;
    return false;
}

void DialogQueue::showNext()
{
    if (entries.empty() || shownId != 0)
        return;
    shownId = entries.front().id;
    if (present)
        present (entries.front().request);
}

void DialogQueue::finish (int id, int result)
{
    auto it = std::find_if (entries.begin(), entries.end(), [id] (const Entry& e) { return e.id == id; });
    if (it == entries.end())
        return;

    // The entry leaves the queue before anybody is called back, so that a
    // callback may queue the next question (or ask the same one again).
    auto entry = std::move (*it);
    entries.erase (it);

    // Only a shown request is dismissed and gets onHide; a waiting one that never showed just gets
    // its result, so hiding a queued question calls onResult(-1) without any dismiss.
    if (id == shownId)
    {
        shownId = 0;
        if (dismiss)
            dismiss();
        if (entry.request.onHide)
            entry.request.onHide();
    }

    if (entry.request.onResult)
        entry.request.onResult (result);

    showNext();
}

void DialogQueue::answer (int buttonIndex)
{
    if (shownId != 0)
        finish (shownId, buttonIndex);
}

void DialogQueue::hide (int id)
{
    if (id != 0)
        finish (id, -1);
}

void DialogQueue::setText (int id, const juce::String& text)
{
    // Equal text does nothing; a changed text is redrawn only when that request is the one on
    // screen.
    for (auto& e : entries)
        if (e.id == id && e.request.text != text)
        {
            e.request.text = text;
            if (id == shownId && refresh)
                refresh (e.request);
            return;
        }
}

void DialogQueue::clear()
{
    // Neither dismiss nor any callback runs, so whatever present put up is left as it is.
    entries.clear();
    shownId = 0;
}
