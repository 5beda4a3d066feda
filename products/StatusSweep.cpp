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
}

//==============================================================================
StatusSweep::StatusSweep (ProductManager& pm, Metadata& md)
    : productManager (pm), metadata (md)
{
    // The weak-reference master is made here, before a callback copies it.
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
    cancelPendingUpdate();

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

    // One lower-cased name a family, not one a product.
    std::map<std::string, juce::String> familyKeys;
    const auto& ids = productManager.getProductIds();
    entries.reserve (ids.size());
    for (const auto id : ids)
    {
        if (! productManager.hasProduct (id) || entries.count (id) > 0)
            continue;
        const auto& family = productManager.getProduct (id).family;
        auto key = familyKeys.find (family);
        if (key == familyKeys.end())
            key = familyKeys.emplace (family, familyKey (family)).first;
        Entry e;
        e.family = key->second;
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
    stopTimer();
    cancelPendingUpdate();

    entries.clear();
    waiting.clear();
    toFetch.clear();
    owned.clear();
    urgent.clear();
    batches.clear();
    answers.clear();
    later.clear();
    familyLeft.clear();
    drivesGoneLogged.clear();
    unsettled = failed = fetching = 0;

    // A new catalogue asks the server again.
    listServer = ListServer::answering;
    listFailuresInRow = listPauses = probe = 0;

    if (std::exchange (holdsPendingTask, false))
        productManager.endPendingTask();
}

void StatusSweep::jobsStopped()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The quick checks that waited on their thread have gone with the jobs,
    // and answers of a batch not yet taken are dropped with the rest: every
    // product being checked goes out again at the next look (not at once:
    // the pools were emptied for a content move, the self-update or the end
    // of the program).
    batches.clear();
    answers.clear();
    later.clear();

    std::vector<int> lost;
    for (auto& [id, e] : entries)
        if (e.state == State::checking)
        {
            lost.push_back (id);
            --e.attempts;   // not the product's fault
        }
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

    // The user asks again: so is the server, after the sweep gave up on it.
    if (listServer == ListServer::givenUp)
    {
        listServer = ListServer::answering;
        listFailuresInRow = listPauses = 0;
    }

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
        e->listFetches = 0;
        e->listCurrent = false;
        ++familyLeft[e->family];
        ++unsettled;
        if (! holdsPendingTask)
        {
            holdsPendingTask = true;
            productManager.beginPendingTask();
        }
        startTimer (ownedPollMs);
    }

    urgent.insert (productId);
    switch (e->state)
    {
        case State::waiting:  toFront (waiting, productId); break;
        case State::toFetch:  toFront (toFetch, productId); break;
        default:              break;   // on its way already
    }

    pump();
    return true;
}

//==============================================================================
void StatusSweep::becomeOwned (int productId, Entry& e)
{
    // A download or verification has it: its end tells.
    e.state = State::owned;
    owned.insert (productId);
    productManager.statusHandedOver (productId);
}

void StatusSweep::pump()
{
    if (pumping)
        return;
    const juce::ScopedValueSetter<bool> guard (pumping, true);

    // File lists from the server, a batch at a time (one transfer set each);
    // while the server fails them, one at a time between the waits.
    const auto sendNextFetch = [this]
    {
        while (! toFetch.empty())
        {
            const int id = toFetch.front();
            toFetch.pop_front();
            auto* e = find (id);
            if (e == nullptr || e->state != State::toFetch || ! productManager.hasProduct (id))
                continue;

            auto& p = productManager.getProduct (id);
            if (! p.isIdle())
            {
                becomeOwned (id, *e);
                continue;
            }

            e->state = State::fetching;
            ++fetching;
            metadata.fetchProductJson (p, [weak = juce::WeakReference<StatusSweep> (this), id, gen = generation]
                                          (bool arrived, const juce::String& why)
            {
                if (auto* s = weak.get())
                    s->fetchEnded (id, arrived, why, gen);
            }, listRequestAttempts);
            return id;
        }
        return 0;
    };

    if (listServer == ListServer::answering)
    {
        if (fetching <= refillBelow)
            while (fetching < maxListRequests && sendNextFetch() != 0) {}
    }
    else if (listServer == ListServer::pausing)
    {
        if (probe == 0 && fetching == 0 && juce::Time::getMillisecondCounterHiRes() >= listResumeAt)
            probe = sendNextFetch();
    }
    else
    {
        // Given up on: what is left is checked against the lists cached before.
        while (! toFetch.empty())
        {
            const int id = toFetch.front();
            toFetch.pop_front();
            if (auto* e = find (id); e != nullptr && e->state == State::toFetch)
                toFetchQueue (id);
        }
    }

    // Quick checks, a batch a job.
    while ((int) batches.size() < maxBatches && ! waiting.empty())
    {
        std::vector<ProductManager::BulkCheckItem> items;
        while (! waiting.empty() && (int) items.size() < checkBatch)
        {
            const int id = waiting.front();
            waiting.pop_front();
            auto* e = find (id);
            if (e == nullptr || e->state != State::waiting || ! productManager.hasProduct (id))
                continue;

            if (! productManager.getProduct (id).isIdle())
            {
                becomeOwned (id, *e);
                continue;
            }

            e->state = State::checking;
            ++e->attempts;
            items.push_back ({ id, ! e->listCurrent });
        }

        if (items.empty())
            break;

        const int batch = ++nextBatch;
        batches.insert (batch);
        productManager.checkInBulk (std::move (items),
                                    [weak = juce::WeakReference<StatusSweep> (this), batch, gen = generation]
                                    (std::vector<ProductManager::BulkCheckResult> results)
        {
            if (auto* s = weak.get())
                s->checked (batch, gen, std::move (results));
        });
    }
}

void StatusSweep::checked (int batch, int gen, std::vector<ProductManager::BulkCheckResult> results)
{
    // A batch of an earlier start, or one whose pool was emptied meanwhile
    // (its products went out again).
    if (gen != generation || batches.erase (batch) == 0)
        return;

    for (auto& r : results)
        answers.push_back (std::move (r));

    // The next batch goes to the pool at once; the answers are taken a slice a turn.
    pump();
    handleAsyncUpdate();
}

void StatusSweep::handleAsyncUpdate()
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (! answers.empty())
    {
        auto answer = std::move (answers.front());
        answers.pop_front();
        take (answer);
        if (juce::Time::getMillisecondCounterHiRes() - start >= sliceMs)
            break;
    }

    if (! answers.empty())
        triggerAsyncUpdate();
    pump();
}

void StatusSweep::take (ProductManager::BulkCheckResult& result)
{
    using Outcome = ProductManager::BulkCheckResult::Outcome;
    const int id = result.productId;
    auto* e = find (id);
    if (e == nullptr || e->state != State::checking)
        return;   // a job took it over meanwhile, or it was asked for again

    if (result.outcome != Outcome::checked && result.outcome != Outcome::driveGone)
    {
        // The server is not asked: a stale list in the cache is the best
        // there is, and a product without one has no state.
        if (listServer == ListServer::givenUp)
        {
            if (result.outcome == Outcome::listStale && ! e->listCurrent)
            {
                e->state = State::waiting;
                e->listCurrent = true;
                waiting.push_back (id);
            }
            else
            {
                fail (id, "its file list could not be fetched (" + listFailure + ")", false);
            }
            return;
        }

        if (e->attempts >= maxAttempts)
            fail (id, "its state could not be determined");
        else
            toFetchQueue (id);
        return;
    }

    switch (productManager.takeBulkCheckResult (result))
    {
        case ProductManager::BulkCheckTaken::taken:
            if (result.outcome == Outcome::driveGone)
            {
                // Its files are known, where they are is not there: said
                // once for the family in the log, on each card.
                const bool first = drivesGoneLogged.insert (e->family).second;
                if (first)
                    Tamsor::Logging::logMessage (result.problem + "; the state of its products is not known", LogLevel::err);
                fail (id, result.problem, false);
                break;
            }
            settle (id, State::known);
            // The cards and the sidebar show the state now.
            productManager.sendStateUpdate (id);
            break;

        case ProductManager::BulkCheckTaken::busy:
            becomeOwned (id, *e);
            break;

        case ProductManager::BulkCheckTaken::later:
            later.push_back (std::move (result));
            break;

        case ProductManager::BulkCheckTaken::gone:
            fail (id, "it is no longer in the catalogue");
            break;
    }
}

void StatusSweep::toFetchQueue (int productId)
{
    auto* e = find (productId);
    if (e == nullptr)
        return;

    if (listServer == ListServer::givenUp)
    {
        // Checked against its cached list, if it has one (take() decides).
        e->state = State::waiting;
        e->listCurrent = false;
        waiting.push_back (productId);
        return;
    }

    e->state = State::toFetch;
    if (urgent.count (productId) > 0)
        toFetch.push_front (productId);
    else
        toFetch.push_back (productId);
}

void StatusSweep::fetchEnded (int productId, bool arrived, const juce::String& why, int gen)
{
    if (gen != generation)
        return;

    --fetching;
    const bool wasProbe = probe == productId;
    if (wasProbe)
        probe = 0;

    // A list that came but could not be saved says nothing about the server.
    const bool serverFailed = ! arrived && ! why.startsWith (Metadata::listNotSaved);
    if (arrived)
    {
        listFailuresInRow = 0;
        if (listServer != ListServer::answering)
            Tamsor::Logging::logMessage ("The server answers file list requests again", LogLevel::info);
        listServer = ListServer::answering;
        listPauses = 0;
    }
    else if (serverFailed)
    {
        listFailed (why, wasProbe);
    }

    auto* e = find (productId);
    if (e == nullptr || e->state != State::fetching)
    {
        pump();
        return;
    }

    auto& p = productManager.getProduct (productId);

    if (arrived)
    {
        // Checked next, from the list just written.
        e->state = State::waiting;
        e->listCurrent = true;
        waiting.push_front (productId);
    }
    else if (! serverFailed)
    {
        fail (productId, why);
    }
    else if (listServer != ListServer::answering)
    {
        // Asked for again after the wait, or checked against its cached list.
        toFetchQueue (productId);
    }
    else if (ProductManager::getCachedFileListFile (productId).existsAsFile())
    {
        Tamsor::Logging::logMessage (plainName (p) + ": its file list could not be fetched (" + why
                                         + "); checked against the cached one", LogLevel::warn);
        e->state = State::waiting;
        e->listCurrent = true;
        waiting.push_front (productId);
    }
    else if (++e->listFetches < maxListFetches)
    {
        toFetchQueue (productId);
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

    // From its cached list again: it may have been replaced meanwhile.
    e->state = State::waiting;
    e->listCurrent = false;
    waiting.push_front (productId);
}

void StatusSweep::listFailed (const juce::String& why, bool wasProbe)
{
    ++listFailuresInRow;
    listFailure = why;

    if (listServer == ListServer::answering && listFailuresInRow >= failuresBeforePause)
    {
        listServer = ListServer::pausing;
        listPauses = 0;
        Tamsor::Logging::logMessage ("The server does not answer file list requests (" + why
                                         + "); asking again in " + juce::String (firstListPauseMs / 1000.0, 1) + " s",
                                     LogLevel::warn);
        pauseLists();
    }
    else if (listServer == ListServer::pausing && wasProbe)
    {
        pauseLists();
    }
}

void StatusSweep::pauseLists()
{
    if (listPauses >= listPauseRounds)
    {
        giveUpLists();
        return;
    }

    const int wait = firstListPauseMs * (1 << juce::jmin (listPauses, 16));
    ++listPauses;
    listResumeAt = juce::Time::getMillisecondCounterHiRes() + wait;
    Tamsor::Logging::logMessage ("File lists: asking the server again in " + juce::String (wait) + " ms", LogLevel::dlog);

    juce::Timer::callAfterDelay (wait, [weak = juce::WeakReference<StatusSweep> (this), gen = generation]
    {
        if (auto* s = weak.get(); s != nullptr && gen == s->generation)
            s->pump();
    });
}

void StatusSweep::giveUpLists()
{
    listServer = ListServer::givenUp;

    // Those waiting for a request, and those whose request is still out
    // (their end brings them here too).
    std::vector<int> left;
    int inFlight = 0;
    for (const auto& [id, e] : entries)
    {
        if (e.state == State::toFetch)
            left.push_back (id);
        else if (e.state == State::fetching)
            ++inFlight;
    }
    toFetch.clear();
    const int givenUp = (int) left.size() + inFlight;

    Tamsor::Logging::logMessage ("File lists not fetched for " + juce::String (givenUp) + " product(s): the server does not answer"
                                     " file list requests (" + listFailure + "). Their cached lists are used where there are any;"
                                     " the others have no state until \"Try again\" or the next catalogue load",
                                 LogLevel::err);

    // Each is checked against its cached list, if it has one (take() decides).
    for (const auto id : left)
        toFetchQueue (id);
}

void StatusSweep::fail (int productId, const juce::String& why, bool logIt)
{
    auto* e = find (productId);
    if (e == nullptr)
        return;

    auto& p = productManager.getProduct (productId);
    p.statusProblem = why;
    if (logIt)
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
    owned.erase (productId);
    urgent.erase (productId);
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
                                             + " product(s) have none: their file lists could not be had"
                                             + (drivesGoneLogged.empty() ? "" : ", or their library drive has gone"),
                                         LogLevel::warn);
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

    // Taken over while its batch runs: the job's end tells, not the batch.
    if (e->state == State::checking)
    {
        if (! p.isIdle())
            becomeOwned (productId, *e);
        return;
    }

    if (e->state == State::owned && p.isIdle())
    {
        owned.erase (productId);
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
    const std::vector<int> taken (owned.begin(), owned.end());
    for (const auto id : taken)
        if (productManager.hasProduct (id) && productManager.getProduct (id).isIdle())
            stateUpdate (id);

    // Answers that waited for a check of the product's list to end.
    for (auto& answer : std::exchange (later, {}))
        answers.push_back (std::move (answer));
    if (! answers.empty())
        triggerAsyncUpdate();

    pump();
}
