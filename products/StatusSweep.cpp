#include "StatusSweep.h"
#include "Metadata.h"

#include "modules/core/Logging.h"

#include <algorithm>

using Tamsor::LogLevel;

namespace
{
    constexpr int ownedPollMs = 1000;

    juce::String familyKey (const std::string& family)
    {
        return juce::String::fromUTF8 (family.c_str(), (int) family.size()).toLowerCase();
    }

    juce::String plainName (const product::Instance& p)
    {
        return p.displayName.replaceCharacter ((juce::juce_wchar) 0x00a0, ' ');
    }
}

//==============================================================================
/** Reads the "last_modification" mark of a batch of cached file lists and
    tells the message thread which are current. */
class StatusSweep::SortJob : public juce::ThreadPoolJob
{
public:
    struct Item
    {
        int id = 0;
        juce::String lastModification;
        juce::File cacheFile;
    };

    SortJob (StatusSweep& owner, std::vector<Item> batch, int gen)
        : juce::ThreadPoolJob ("StatusSweep::SortJob"), sweep (&owner), items (std::move (batch)), generation (gen)
    {
    }

    JobStatus runJob() override
    {
        std::vector<int> current, stale;
        for (const auto& item : items)
        {
            if (shouldExit())
                return jobHasFinished;
            const auto cached = Metadata::readCachedLastModification (item.cacheFile);
            (cached.isNotEmpty() && cached == item.lastModification ? current : stale).push_back (item.id);
        }

        juce::MessageManager::callAsync ([weak = sweep, current = std::move (current), stale = std::move (stale), gen = generation]() mutable
        {
            if (auto* s = weak.get())
                s->sorted (std::move (current), std::move (stale), gen);
        });
        return jobHasFinished;
    }

private:
    juce::WeakReference<StatusSweep> sweep;
    std::vector<Item> items;
    const int generation;
};

//==============================================================================
StatusSweep::StatusSweep (ProductManager& pm, Metadata& md)
    : productManager (pm), metadata (md),
      sortPool (juce::ThreadPoolOptions{}
                    .withThreadName ("Status sweep")
                    .withNumberOfThreads (1)
                    .withDesiredThreadPriority (juce::Thread::Priority::low))
{
    // The weak-reference master is made here, before a job copies it.
    juce::WeakReference<StatusSweep> self (this);
    juce::ignoreUnused (self);

    productManager.addListener (this);
    productManager.setStatusSweep (this);
}

StatusSweep::~StatusSweep()
{
    productManager.setStatusSweep (nullptr);
    productManager.removeListener (this);
    stopTimer();
    sortPool.removeAllJobs (true, 1000);

    // Nothing is decided from here: the program is closing or the sweep is replaced.
    if (std::exchange (holdsPendingTask, false))
        productManager.endPendingTask (false);
    masterReference.clear();
}

//==============================================================================
void StatusSweep::start()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const bool wasHolding = holdsPendingTask;
    holdsPendingTask = false;
    stop();
    holdsPendingTask = wasHolding;

    for (const auto id : productManager.getProductIds())
    {
        if (! productManager.hasProduct (id) || entries.count (id) > 0)
            continue;
        Entry e;
        e.family = familyKey (productManager.getProduct (id).family);
        ++familyLeft[e.family];
        entries.emplace (id, std::move (e));
        waiting.push_back (id);
        ++unsettled;
    }

    Tamsor::Logging::logMessage ("Finding out the state of " + juce::String (unsettled) + " product(s)", LogLevel::info);

    // The automatic updates wait for the whole sweep.
    if (unsettled > 0 && ! holdsPendingTask)
    {
        holdsPendingTask = true;
        productManager.beginPendingTask();
    }
    else if (unsettled == 0 && holdsPendingTask)
    {
        holdsPendingTask = false;
        productManager.endPendingTask();
    }

    if (unsettled > 0)
    {
        startTimer (ownedPollMs);
        pump();
    }
}

void StatusSweep::stop()
{
    JUCE_ASSERT_MESSAGE_THREAD
    ++generation;
    sortPool.removeAllJobs (true, 0);
    stopTimer();

    entries.clear();
    waiting.clear();
    toFetch.clear();
    toCheck.clear();
    urgent.clear();
    familyLeft.clear();
    unsettled = failed = sorting = fetching = checking = 0;

    if (std::exchange (holdsPendingTask, false))
        productManager.endPendingTask();
}

void StatusSweep::jobsStopped()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The checks that waited on the maintenance pool have gone with it.
    // They go out again at the next look (not at once: the pools were
    // emptied for a content move, the self-update or the end of the program).
    std::vector<int> lost;
    for (auto& [id, e] : entries)
        if (e.state == State::checking)
        {
            lost.push_back (id);
            --e.attempts;   // not the product's fault
        }
    checking = 0;
    for (const auto id : lost)
        requeue (id);
}

StatusSweep::Entry* StatusSweep::find (int productId)
{
    const auto it = entries.find (productId);
    return it != entries.end() ? &it->second : nullptr;
}

const StatusSweep::Entry* StatusSweep::find (int productId) const
{
    const auto it = entries.find (productId);
    return it != entries.end() ? &it->second : nullptr;
}

StatusSweep::State StatusSweep::getState (int productId) const
{
    const auto* e = find (productId);
    return e != nullptr ? e->state : State::none;
}

bool StatusSweep::isPending (int productId) const
{
    const auto state = getState (productId);
    return state != State::none && state != State::known && state != State::failed;
}

bool StatusSweep::isFamilyDone (const juce::String& family) const
{
    const auto it = familyLeft.find (family.toLowerCase());
    return it == familyLeft.end() || it->second <= 0;
}

//==============================================================================
bool StatusSweep::hurry (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! productManager.hasProduct (productId))
        return false;

    const auto toFront = [] (std::deque<int>& queue, int id)
    {
        queue.erase (std::remove (queue.begin(), queue.end(), id), queue.end());
        queue.push_front (id);
    };

    auto* e = find (productId);
    if (e == nullptr || e->state == State::known || e->state == State::failed)
    {
        // A product the sweep did not have, or one to try again.
        if (e == nullptr)
        {
            Entry fresh;
            fresh.family = familyKey (productManager.getProduct (productId).family);
            e = &entries.emplace (productId, std::move (fresh)).first->second;
        }
        else if (e->state == State::failed)
        {
            --failed;
        }

        e->state = State::waiting;
        e->attempts = 0;
        ++familyLeft[e->family];
        ++unsettled;
        if (! holdsPendingTask)
        {
            holdsPendingTask = true;
            productManager.beginPendingTask();
        }
        startTimer (ownedPollMs);
    }

    switch (e->state)
    {
        case State::waiting:  toFront (waiting, productId); break;
        case State::toFetch:  toFront (toFetch, productId); break;
        case State::toCheck:  toFront (toCheck, productId); break;
        case State::sorting:  urgent.insert (productId); break;
        default:              break;   // on its way already
    }

    pump();
    return true;
}

//==============================================================================
void StatusSweep::pump()
{
    if (pumping)
        return;
    const juce::ScopedValueSetter<bool> guard (pumping, true);

    // The next batch of cached lists to read.
    if (sorting == 0 && ! waiting.empty())
    {
        std::vector<SortJob::Item> batch;
        while (! waiting.empty() && (int) batch.size() < sortBatch)
        {
            const int id = waiting.front();
            waiting.pop_front();
            auto* e = find (id);
            if (e == nullptr || e->state != State::waiting || ! productManager.hasProduct (id))
                continue;
            const auto& p = productManager.getProduct (id);
            e->state = State::sorting;
            batch.push_back ({ id, juce::String::fromUTF8 (p.lastModification.c_str(), (int) p.lastModification.size()),
                               ProductManager::getCachedFileListFile (id) });
        }
        sorting = (int) batch.size();
        if (! batch.empty())
            sortPool.addJob (new SortJob (*this, std::move (batch), generation), true);
    }

    // File lists from the server, a batch at a time (one transfer set each).
    if (fetching <= refillBelow)
    {
        while (fetching < maxListRequests && ! toFetch.empty())
        {
            const int id = toFetch.front();
            toFetch.pop_front();
            auto* e = find (id);
            if (e == nullptr || e->state != State::toFetch)
                continue;

            auto& p = productManager.getProduct (id);
            if (! p.isIdle())
            {
                // A download or verification has it: its end tells.
                e->state = State::owned;
                continue;
            }

            e->state = State::fetching;
            ++fetching;
            metadata.fetchProductJson (p, [weak = juce::WeakReference<StatusSweep> (this), id, gen = generation]
                                          (bool arrived, const juce::String& why)
            {
                if (auto* s = weak.get())
                    s->fetchEnded (id, arrived, why, gen);
            });
        }
    }

    while (checking < maxChecks && ! toCheck.empty())
    {
        const int id = toCheck.front();
        toCheck.pop_front();
        if (auto* e = find (id); e != nullptr && e->state == State::toCheck)
            check (id);
    }
}

void StatusSweep::sorted (std::vector<int> current, std::vector<int> stale, int gen)
{
    if (gen != generation)
        return;

    sorting = 0;
    const auto place = [this] (std::deque<int>& queue, State state, int id)
    {
        auto* e = find (id);
        if (e == nullptr || e->state != State::sorting)
            return;
        e->state = state;
        if (urgent.erase (id) > 0)
            queue.push_front (id);
        else
            queue.push_back (id);
    };

    for (const auto id : current)
        place (toCheck, State::toCheck, id);
    for (const auto id : stale)
        place (toFetch, State::toFetch, id);

    pump();
}

void StatusSweep::check (int productId)
{
    auto* e = find (productId);
    if (e == nullptr || ! productManager.hasProduct (productId))
        return;

    auto& p = productManager.getProduct (productId);
    if (! p.isIdle())
    {
        e->state = State::owned;
        return;
    }

    e->state = State::checking;
    ++e->attempts;
    ++checking;
    // A product without a library folder is settled at once (and told here).
    productManager.loadCachedFileList (p);
    productManager.verify (productId, false, false);
}

void StatusSweep::fetchEnded (int productId, bool arrived, const juce::String& why, int gen)
{
    if (gen != generation)
        return;

    --fetching;
    auto* e = find (productId);
    if (e == nullptr || e->state != State::fetching)
    {
        pump();
        return;
    }

    auto& p = productManager.getProduct (productId);

    if (arrived)
    {
        // The metadata cache has asked for the load and the check of an idle
        // product; one that a job took over meanwhile is that job's.
        if (p.isIdle())
        {
            e->state = State::checking;
            ++e->attempts;
            ++checking;
        }
        else
        {
            e->state = State::owned;
        }
    }
    else if (ProductManager::getCachedFileListFile (productId).existsAsFile())
    {
        Tamsor::Logging::logMessage (plainName (p) + ": its file list could not be fetched (" + why
                                         + "); checked against the cached one", LogLevel::warn);
        e->state = State::toCheck;
        toCheck.push_front (productId);
    }
    else
    {
        fail (productId, "its file list could not be fetched (" + why + ")");
    }

    pump();
}

void StatusSweep::requeue (int productId)
{
    auto* e = find (productId);
    if (e == nullptr)
        return;

    if (e->attempts >= maxAttempts)
    {
        fail (productId, "its state could not be determined");
        return;
    }

    // Through the sort again: its list may have been replaced meanwhile.
    e->state = State::waiting;
    waiting.push_front (productId);
}

void StatusSweep::fail (int productId, const juce::String& why)
{
    auto* e = find (productId);
    if (e == nullptr)
        return;

    auto& p = productManager.getProduct (productId);
    p.statusProblem = why;
    Tamsor::Logging::logMessage (plainName (p) + ": its state is not known: " + why, LogLevel::err);
    ++failed;
    settle (productId, State::failed);

    // The cards show the product as one without a state.
    productManager.sendStateUpdate (productId);
}

void StatusSweep::settle (int productId, State state)
{
    auto* e = find (productId);
    if (e == nullptr)
        return;

    e->state = state;
    --unsettled;
    if (state == State::known && productManager.hasProduct (productId))
        productManager.getProduct (productId).statusProblem.clear();

    const auto family = e->family;
    const bool familyDone = --familyLeft[family] <= 0;

    listeners.call ([productId] (Listener& l) { l.productSettled (productId); });
    productManager.statusSettled (productId);

    // The family's first run waits for its products' states.
    if (familyDone)
        productManager.triggerFirstRunOrAutoUpdates();

    if (unsettled == 0)
    {
        stopTimer();
        if (failed > 0)
            Tamsor::Logging::logMessage ("Product states found out; " + juce::String (failed)
                                             + " product(s) have none: their file lists could not be had", LogLevel::warn);
        else
            Tamsor::Logging::logMessage ("Product states found out", LogLevel::info);
        listeners.call ([] (Listener& l) { l.sweepFinished(); });
        if (std::exchange (holdsPendingTask, false))
            productManager.endPendingTask();
    }
}

//==============================================================================
void StatusSweep::stateUpdate (int productId)
{
    auto* e = find (productId);
    if (e == nullptr || ! productManager.hasProduct (productId))
        return;

    const auto& p = productManager.getProduct (productId);

    if (e->state == State::checking)
    {
        --checking;
        if (! p.isIdle())
            e->state = State::owned;
        else if (p.status != product::Status::unknown)
            settle (productId, State::known);
        else
            requeue (productId);
        pump();
        return;
    }

    if (e->state == State::owned && p.isIdle())
    {
        if (p.status != product::Status::unknown)
            settle (productId, State::known);
        else
            requeue (productId);
        pump();
    }
}

void StatusSweep::timerCallback()
{
    // Products a job took over whose end was not told (a pool emptied).
    std::vector<int> owned;
    for (const auto& [id, e] : entries)
        if (e.state == State::owned)
            owned.push_back (id);

    for (const auto id : owned)
        if (productManager.hasProduct (id) && productManager.getProduct (id).isIdle())
            stateUpdate (id);

    pump();
}
