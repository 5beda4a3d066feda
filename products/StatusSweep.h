#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "ProductManager.h"

#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

class Metadata;

/** Finds out, in the background after every catalogue load, what of each
    owned product is on this computer: the product's file list from the cache
    when it is current, else from the server through the metadata cache, then
    a quick check. Views need not show a product for it to get its status.

    The quick checks go to the maintenance pool in batches (checkBatch
    products a job, at most maxBatches jobs there at once), each job reading
    the cached lists and checking the disk on its own; the message thread
    only hands batches out and takes their answers, a few milliseconds of
    them a turn, so it never waits on the sweep.

    It yields to the user: at most maxListRequests lists are fetched and two
    short batches wait on the maintenance pool at a time, so a verification
    the user asks for waits behind a handful of quick checks, never behind
    thousands; a product the user acts on goes to the front. A product whose
    list cannot be had is logged with the reason and keeps it in its
    statusProblem until a later attempt succeeds.

    The product manager starts it after each catalogue parse, stops it when
    its table is emptied, and holds back its first runs (per family) and the
    automatic updates until it has covered them. Message thread only. */
class StatusSweep : private ProductManager::Listener,
                    private juce::Timer,
                    private juce::AsyncUpdater
{
public:
    StatusSweep (ProductManager& productManager, Metadata& metadata);
    ~StatusSweep() override;

    /** Notified on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The product has its status now, or it cannot have one (its statusProblem says why). */
        virtual void productSettled (int productId)   { juce::ignoreUnused (productId); }
        /** Every product of the sweep has settled. */
        virtual void sweepFinished()                  {}
    };

    void addListener (Listener* l)      { listeners.add (l); }
    void removeListener (Listener* l)   { listeners.remove (l); }

    /** Starts over with every product of the table. */
    void start();
    /** Forgets every product (the table is about to be emptied). */
    void stop();
    /** The product manager's pools were emptied: the checks that were on
        them are asked for again. */
    void jobsStopped();

    /** True when a status of the product is on its way: it goes to the front
        of the sweep (a product whose list could not be had is tried again).
        False when nothing will come (not a product of the table). */
    bool hurry (int productId);

    enum class State
    {
        none,       // not a product of the sweep
        waiting,    // to be checked from its cached list
        toFetch,    // its list to be fetched (missing or stale)
        fetching,
        checking,   // in a batch of quick checks
        owned,      // a download or verification has it; its end tells
        known,
        failed      // no list could be had (statusProblem says why)
    };
    State getState (int productId) const;

    /** True while the product's status is still being found out. */
    bool isPending (int productId) const;

    /** False while the sweep has products of that family (letter case
        ignored) still to settle. */
    bool isFamilyDone (const juce::String& family) const;

    bool isRunning() const noexcept   { return unsettled > 0; }
    int getNumProducts() const noexcept   { return (int) entries.size(); }
    int getNumSettled() const noexcept    { return (int) entries.size() - unsettled; }
    int getNumFailed() const noexcept     { return failed; }

    /** File lists fetched at once: the metadata cache's transfers per batch. */
    static constexpr int maxListRequests = 30;
    /** A new batch of requests goes out once no more than this many are left. */
    static constexpr int refillBelow = 10;
    /** Products one quick-check job reads and checks. */
    static constexpr int checkBatch = 32;
    /** Quick-check jobs on the maintenance pool at once: one running, one next. */
    static constexpr int maxBatches = 2;
    /** The longest the message thread spends on answers in one turn. */
    static constexpr double sliceMs = 4.0;
    /** Rounds of one product (checks and fetches) that ended without a status before it counts as failed. */
    static constexpr int maxAttempts = 3;

private:
    struct Entry
    {
        State state = State::waiting;
        juce::String family;    // lower case
        int attempts = 0;
        bool listCurrent = false;   // fetched moments ago: checked without comparing its mark
    };

    // ProductManager::Listener
    void stateUpdate (int productId) override;
    // Timer: a look at the products that jobs took over
    void timerCallback() override;
    // AsyncUpdater: a slice of the answers that came
    void handleAsyncUpdate() override;

    void pump();
    void checked (int batch, int generation, std::vector<ProductManager::BulkCheckResult> results);
    void take (ProductManager::BulkCheckResult& result);
    void fetchEnded (int productId, bool arrived, const juce::String& why, int generation);
    void toFetchQueue (int productId);
    void becomeOwned (int productId, Entry& e);
    void settle (int productId, State state);
    void fail (int productId, const juce::String& why);
    void requeue (int productId);
    Entry* find (int productId);
    const Entry* find (int productId) const;

    ProductManager& productManager;
    Metadata& metadata;
    juce::ListenerList<Listener> listeners;

    std::unordered_map<int, Entry> entries;
    std::deque<int> waiting;            // to check, the next first
    std::deque<int> toFetch;            // list stale or missing
    std::set<int> owned;                // taken over by a job
    std::set<int> urgent;               // asked for by the user: fetched first too
    std::set<int> batches;              // quick-check jobs out on the pool
    std::deque<ProductManager::BulkCheckResult> answers;   // to take, a slice a turn
    std::vector<ProductManager::BulkCheckResult> later;    // a check was reading the product's list
    std::map<juce::String, int> familyLeft;
    int unsettled = 0;
    int failed = 0;
    int fetching = 0;
    int nextBatch = 0;
    int generation = 0;                 // a new start makes every earlier answer stale
    bool pumping = false;
    bool holdsPendingTask = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (StatusSweep)
    JUCE_DECLARE_NON_COPYABLE (StatusSweep)
};
