#pragma once

#include "LambdaTimer.h"
#include "products/ProductManager.h"
#include "products/StatusSweep.h"

#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

/** The unattended install of "--install_all", from the arrival of the
    catalogue to its end: it first waits until the status sweep has found out
    what of each product is on disk (file list from the cache or the server,
    then a quick check), then queues
    every product that is not installed or outdated. A main product (it may
    bring an installer) is not queued for itself, only as what an installed
    or queued product needs; the log says which, and why each other one is
    skipped. It waits until every job it caused has ended (the queue, the
    installers the downloads handed over and the verifications after them,
    requirements queued on the way: ProductManager::hasWorkUnderWay) and
    the moves the start began (the user folder's move, the clean-up of a
    library move an earlier run cut short: a stop would leave them to the
    next start), and reports the outcome once through onFinished: 0 when
    every product it followed ended installed, nothing an installed or queued
    product needs is missing and those moves are done, else 1, with a log
    line for each failure. A skipped
    product that nothing needs fails nothing, but it is named at the end and
    never counted as up to date. Message thread only. */
class UnattendedBatch : private ProductManager::Listener,
                        private StatusSweep::Listener
{
public:
    enum class Phase { idle, checking, installing, finished };

    /** The timer is the one the poll runs on (the main component's batch
        timer); stallLimitMs is the longest the check waits without any
        product's state becoming known (tests shorten it). */
    UnattendedBatch (ProductManager& productManager, StatusSweep& sweep, gin::LambdaTimer& timer,
                     int stallLimitMs = checkStallLimitMs);
    ~UnattendedBatch() override;

    /** Called once, with the exit code. */
    std::function<void (int)> onFinished;

    void start();
    Phase getPhase() const noexcept   { return phase; }

    /** Ends the batch early (a termination signal, named by why): logs that
        it was stopped and what it leaves not installed, and never calls
        onFinished. */
    void stop (const juce::String& why);

    /** The reason a product that should have been installed is shown with. */
    static juce::String describeStatus (product::Status status);

    /** The longest the check waits without any product's state becoming
        known, while no job (a download, a verification) holds one of the
        products it waits for. */
    static constexpr int checkStallLimitMs = 120000;
    static constexpr int checkPollMs = 250;
    static constexpr int installPollMs = 1000;
    /** How often the log says that the start's moves are still waited for. */
    static constexpr int movesTellMs = 60000;

private:
    // ProductManager::Listener
    void stateUpdate (int productId) override;
    void queueSizeChange (int size) override;
    // StatusSweep::Listener
    void productSettled (int productId) override;
    void sweepFinished() override;

    void poll();
    /** True while the start's moves run; says so (once, then each movesTellMs). */
    bool waitsForStartMoves();
    void queueProducts();
    void finish();
    /** Logs a line for each product that failed and the count; returns it. */
    int reportFailures();
    void followQueue();
    /** Queues each main product that an installed or queued product needs
        and that is not installed or outdated; the ones that cannot be had
        are failures. Returns how many it asked for. */
    int queueNeededMainProducts();
    /** Says of each main product whether it comes along with what needs it
        or is skipped, and why. */
    void reportMainProducts();
    /** The products that an installed (or outdated) or queued product
        needs, each with the names of the products that need it. */
    std::map<int, juce::StringArray> findNeededProducts() const;
    /** Those of them that are main products. */
    std::map<int, juce::StringArray> findNeededMainProducts() const;
    /** Installed, or nothing of it is for this system: nothing needs it. */
    static bool isThere (const product::Instance& p);
    /** Why a product has no state, in words for the log. */
    static juce::String stateProblem (const product::Instance& p);
    /** Why a product is not installed, in words for the log. */
    static juce::String whyNotInstalled (const product::Instance& p);
    /** The products in the queue to be downloaded (not only verified). */
    std::set<int> getQueuedForDownload() const;
    /** Names the skipped products that are not installed or not up to date. */
    void reportSkipped();
    /** Whether the product is one the batch answers for: it queued it, or
        it is being downloaded (a verification alone does not count), and
        it is none the batch said it skips (an automatic update may queue
        one of those). */
    bool isFollowable (int productId) const;

    ProductManager& productManager;
    StatusSweep& sweep;
    gin::LambdaTimer& timer;
    const int stallLimitMs;
    Phase phase = Phase::idle;

    std::map<int, juce::String> failures;   // products that could not be checked, with why
    std::set<int> followed;                 // products the batch queued or found queued for download
    std::set<int> skipped;                  // main products the batch left out: never counted
    // Those that are not installed or not up to date, each with its name and why.
    std::vector<std::pair<int, juce::String>> skippedMissing;
    int lastSettledCount = 0;
    juce::uint32 lastSettled = 0;
    bool movesWaitTold = false;
    juce::uint32 movesWaitToldAt = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnattendedBatch)
};
