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

    The quick checks go to the status checks' own thread in batches
    (checkBatch products a job, at most maxBatches jobs there at once), so
    that no first run, "Verify All" or other long maintenance job holds them
    up, each job reading
    the cached lists and checking the disk on its own; the message thread
    only hands batches out and takes their answers, a few milliseconds of
    them a turn, so it never waits on the sweep.

    It yields to the user: at most maxListRequests lists are fetched and two
    short batches wait at a time, so a verification the user asks for never
    waits behind thousands of quick checks; a product the user acts on goes to the front. A product whose
    list cannot be had is logged with the reason and keeps it in its
    statusProblem until a later attempt succeeds.

    A server that fails the list requests one after another (an outage, an
    endpoint that answers 500) is not asked for every product in turn: after
    failuresBeforePause failures in a row the sweep logs one line with the
    reason and waits, then asks for one list; each failure of that doubles
    the wait, and after pauseRounds waits the products still without a list
    are given up on together, in one line (each keeps the reason in its
    statusProblem). "Try again" on one of them, or the next catalogue load,
    asks the server again.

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
    /** Products a download or verification holds: their job's end tells. */
    int getNumOwned() const noexcept      { return (int) owned.size(); }
    const std::set<int>& getOwned() const noexcept   { return owned; }
    /** True while some product's list is still to be fetched or checked by
        the sweep itself (not only by a job that took the product over). */
    bool isCheckingLists() const noexcept   { return unsettled > (int) owned.size(); }

    /** Tests: the first wait after a run of list failures and how many
        doubling waits come before the products are given up on. */
    void setListPauses (int firstPauseMs, int rounds)   { firstListPauseMs = firstPauseMs; listPauseRounds = rounds; }

    /** File lists fetched at once: the metadata cache's transfers per batch. */
    static constexpr int maxListRequests = 30;
    /** A new batch of requests goes out once no more than this many are left. */
    static constexpr int refillBelow = 10;
    /** Products one quick-check job reads and checks. */
    static constexpr int checkBatch = 32;
    /** Quick-check jobs on their thread at once: one running, one next. */
    static constexpr int maxBatches = 2;
    /** The longest the message thread spends on answers in one turn. */
    static constexpr double sliceMs = 4.0;
    /** Rounds of one product (checks and fetches) that ended without a status before it counts as failed. */
    static constexpr int maxAttempts = 3;
    /** Attempts of one list request (the transfer's own retries). */
    static constexpr int listRequestAttempts = 3;
    /** List requests of one product that fail before it counts as failed (the server answers others). */
    static constexpr int maxListFetches = 2;
    /** List failures in a row that make the sweep wait. */
    static constexpr int failuresBeforePause = 10;
    /** The first wait; it doubles with each failed try after it. */
    static constexpr int firstPauseMs = 2000;
    /** Waits before the products still without a list are given up on (2 + 4 + ... + 32 s). */
    static constexpr int pauseRounds = 5;

private:
    struct Entry
    {
        State state = State::waiting;
        juce::String family;    // lower case
        int attempts = 0;
        int listFetches = 0;        // list requests that failed
        bool listCurrent = false;   // fetched moments ago: checked without comparing its mark
    };

    /** How the list requests fare: asking, waiting after a run of failures
        (one request at a time between the waits), or given up until the
        user asks again or the next catalogue comes. */
    enum class ListServer { answering, pausing, givenUp };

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
    void fail (int productId, const juce::String& why, bool logIt = true);
    void listFailed (const juce::String& why, bool wasProbe);
    void pauseLists();
    void giveUpLists();
    void leaveCachedOrFail (int productId);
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
    std::set<juce::String> drivesGoneLogged;   // families whose library drive the log has named
    int unsettled = 0;
    int failed = 0;
    int fetching = 0;
    int nextBatch = 0;
    int generation = 0;                 // a new start makes every earlier answer stale
    bool pumping = false;
    bool holdsPendingTask = false;

    ListServer listServer = ListServer::answering;
    int listFailuresInRow = 0;
    juce::String listFailure;           // the reason of the last one
    int listPauses = 0;
    double listResumeAt = 0.0;          // pausing: the next request not before this
    int probe = 0;                      // pausing: the product whose list is asked for, 0 for none
    int firstListPauseMs = firstPauseMs;
    int listPauseRounds = pauseRounds;

    JUCE_DECLARE_WEAK_REFERENCEABLE (StatusSweep)
    JUCE_DECLARE_NON_COPYABLE (StatusSweep)
};
