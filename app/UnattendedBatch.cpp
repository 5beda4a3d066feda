#include "UnattendedBatch.h"

#include "modules/core/Logging.h"
#include "products/FileCheck.h"

#include <algorithm>

using Tamsor::LogLevel;

namespace
{
    void log (const juce::String& text, LogLevel level = LogLevel::info)
    {
        Tamsor::Logging::logMessage (text, level);
    }
}

UnattendedBatch::UnattendedBatch (ProductManager& pm, StatusSweep& s, gin::LambdaTimer& t, int stallLimit)
    : productManager (pm), sweep (s), timer (t), stallLimitMs (stallLimit)
{
}

UnattendedBatch::~UnattendedBatch()
{
    timer.stopTimer();
    timer.setCallback ({});
    sweep.removeListener (this);
    productManager.removeListener (this);
}

juce::String UnattendedBatch::describeStatus (product::Status status)
{
    switch (status)
    {
        case product::Status::unknown:      return "its state could not be determined";
        case product::Status::notAvailable: return "not available";
        case product::Status::notInstalled: return "not installed";
        case product::Status::installed:    return "installed";
        case product::Status::outdated:     return "incomplete or outdated";
        case product::Status::incompatible: return "incompatible with this system";
    }
    return "unknown state";
}

//==============================================================================
void UnattendedBatch::start()
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (phase == Phase::idle);

    phase = Phase::checking;
    productManager.addListener (this);
    sweep.addListener (this);
    timer.setCallback ([this] { poll(); });
    lastSettled = juce::Time::getMillisecondCounter();
    lastSettledCount = sweep.getNumSettled();

    log ("Unattended install: checking what is installed");

    // The status sweep the catalogue load started finds out every
    // product's state; the batch goes on once it has.
    if (! sweep.isRunning())
        queueProducts();
    else
        timer.startTimer (checkPollMs);
}

void UnattendedBatch::productSettled (int)
{
    lastSettled = juce::Time::getMillisecondCounter();
}

void UnattendedBatch::sweepFinished()
{
    if (phase == Phase::checking)
        queueProducts();
}

bool UnattendedBatch::isFollowable (int productId) const
{
    if (! productManager.hasProduct (productId) || skipped.count (productId) > 0
        || productManager.isQueuedForVerify (productId))
        return false;

    const auto state = productManager.getProduct (productId).queueState.load();
    return state == product::QueueState::queued || state == product::QueueState::downloading;
}

void UnattendedBatch::stateUpdate (int productId)
{
    // A product that is only checked (a main product skipped above, whose
    // state is looked at again) is no product the batch answers for.
    if (phase == Phase::installing && isFollowable (productId))
        followed.insert (productId);
}

void UnattendedBatch::queueSizeChange (int)
{
    if (phase == Phase::installing)
        followQueue();
}

void UnattendedBatch::followQueue()
{
    for (const int id : productManager.getQueuedProductIds())
        if (isFollowable (id))
            followed.insert (id);
}

void UnattendedBatch::poll()
{
    if (phase == Phase::checking)
    {
        if (! sweep.isRunning())
        {
            queueProducts();
            return;
        }

        // A sweep that stands still for too long: what it has not settled
        // is given up on. A product that a job holds (a download, a long
        // verification) is on its way: that job's end tells. (Work under way
        // meanwhile, an installer that takes minutes, is waited for after.)
        if (sweep.getNumSettled() != lastSettledCount || sweep.getNumOwned() > 0)
        {
            lastSettledCount = sweep.getNumSettled();
            lastSettled = juce::Time::getMillisecondCounter();
        }
        else if (juce::Time::getMillisecondCounter() - lastSettled > (juce::uint32) stallLimitMs)
        {
            // A main product counts only when something installed needs it.
            const auto needed = findNeededMainProducts();
            for (const int id : productManager.getProductIds())
                if (sweep.isPending (id) && (productManager.getProduct (id).category != "main" || needed.count (id) > 0))
                    failures[id] = "its state could not be determined";
            queueProducts();
        }
        return;
    }

    if (phase == Phase::installing)
    {
        // Not only the queue: an installer runs after its download has left
        // it, and the verification that judges the product comes after that.
        followQueue();
        if (productManager.hasWorkUnderWay() || waitsForStartMoves())
            return;

        timer.stopTimer();
        log ("Unattended install: finished");
        finish();
    }
}

void UnattendedBatch::queueProducts()
{
    if (phase != Phase::checking)
        return;

    phase = Phase::installing;
    timer.stopTimer();
    sweep.removeListener (this);

    // Products whose file list could not be had are reported, not queued.
    for (const int id : productManager.getProductIds())
        if (sweep.getState (id) == StatusSweep::State::failed && productManager.hasProduct (id)
            && productManager.getProduct (id).category != "main")
            failures[id] = stateProblem (productManager.getProduct (id));

    int count = 0;
    for (const int id : productManager.getProductIds())
    {
        if (! productManager.hasProduct (id))
            continue;
        auto& p = productManager.getProduct (id);
        if (p.category == "main")
            continue;   // only as what another product needs, below
        if (failures.count (id) > 0)
            continue;

        const product::Status status = p.status;
        if (status == product::Status::notInstalled || status == product::Status::outdated)
        {
            // A product refused here (no space, already queued) is still
            // followed: it counts as failed unless it ends installed.
            followed.insert (id);
            productManager.download (id, true);
            ++count;
        }
    }

    count += queueNeededMainProducts();

    log ("Unattended install: queued " + juce::String (count) + " product(s)");
    followQueue();
    reportMainProducts();

    if (! productManager.hasWorkUnderWay())
    {
        if (count == 0 && failures.empty())
            log (skippedMissing.empty() ? "Unattended install: everything is already up to date"
                                          : "Unattended install: everything but the skipped product(s) is up to date");
        if (! waitsForStartMoves())
        {
            finish();
            return;
        }
    }

    timer.startTimer (installPollMs);
}

bool UnattendedBatch::waitsForStartMoves()
{
    // The start's own moves (the user folder's, the clean-up of a library
    // move an earlier run cut short) end before the run does: the program's
    // end would stop them between files.
    const auto what = productManager.getStartMovesUnderWay();
    if (what.isEmpty())
        return false;

    const auto now = juce::Time::getMillisecondCounter();
    if (! movesWaitTold || now - movesWaitToldAt >= (juce::uint32) movesTellMs)
    {
        log ("Unattended install: " + juce::String (movesWaitTold ? "still waiting" : "waiting") + " for "
             + what.joinIntoString (" and ") + " to end");
        movesWaitTold = true;
        movesWaitToldAt = now;
    }
    return true;
}

std::set<int> UnattendedBatch::getQueuedForDownload() const
{
    std::set<int> ids;
    for (const int id : productManager.getQueuedProductIds())
        if (! productManager.isQueuedForVerify (id))
            ids.insert (id);
    return ids;
}

juce::String UnattendedBatch::stateProblem (const product::Instance& p)
{
    return p.statusProblem.isNotEmpty() ? p.statusProblem : describeStatus (product::Status::unknown);
}

juce::String UnattendedBatch::whyNotInstalled (const product::Instance& p)
{
    const product::Status status = p.status;
    return status == product::Status::unknown ? stateProblem (p) : describeStatus (status);
}

bool UnattendedBatch::isThere (const product::Instance& p)
{
    // A product with nothing to install for this system cannot be missing.
    const product::Status status = p.status;
    return status == product::Status::installed || status == product::Status::notAvailable;
}

std::map<int, juce::StringArray> UnattendedBatch::findNeededMainProducts() const
{
    auto needed = findNeededProducts();
    for (auto it = needed.begin(); it != needed.end();)
        it = productManager.getProduct (it->first).category == "main" ? std::next (it) : needed.erase (it);
    return needed;
}

std::map<int, juce::StringArray> UnattendedBatch::findNeededProducts() const
{
    // What is on disk needs its requirements as much as what is queued: a
    // run that ended before a requirement landed leaves the product
    // installed and the requirement missing.
    const auto queuedForDownload = getQueuedForDownload();

    std::map<int, juce::StringArray> needed;
    for (const int id : productManager.getProductIds())
    {
        if (! productManager.hasProduct (id))
            continue;
        const auto& p = productManager.getProduct (id);
        const product::Status status = p.status;
        const bool present = status == product::Status::installed || status == product::Status::outdated
                          || queuedForDownload.count (id) > 0 || followed.count (id) > 0;
        if (! present)
            continue;

        for (const int requirement : p.requirements)
            if (requirement != id && productManager.hasProduct (requirement))
                needed[requirement].addIfNotAlreadyThere (plainName (p));
    }
    return needed;
}

int UnattendedBatch::queueNeededMainProducts()
{
    int count = 0;
    const auto queuedForDownload = getQueuedForDownload();
    for (const auto& entry : findNeededMainProducts())
    {
        const int id = entry.first;
        auto& p = productManager.getProduct (id);
        if (queuedForDownload.count (id) > 0)
            continue;   // it came along with what needs it

        const product::Status status = p.status;
        if (sweep.getState (id) == StatusSweep::State::failed)
            failures[id] = stateProblem (p);
        else if (status == product::Status::notInstalled || status == product::Status::outdated)
        {
            followed.insert (id);
            productManager.download (id, false);
            ++count;
        }
        else if (! isThere (p))
        {
            // Its state is not known (or it cannot be installed here): what
            // needs it is incomplete, whatever kept it from being queued.
            failures[id] = whyNotInstalled (p);
        }
    }
    return count;
}

void UnattendedBatch::reportMainProducts()
{
    // A main product (it may bring an installer) is never queued for
    // itself, but one that an installed or queued product needs is.
    const auto needed = findNeededMainProducts();
    const auto queuedForDownload = getQueuedForDownload();
    const bool othersQueued = queuedForDownload.size() > 1;

    for (const int id : productManager.getProductIds())
    {
        if (! productManager.hasProduct (id) || productManager.getProduct (id).category != "main")
            continue;
        const auto& p = productManager.getProduct (id);
        const product::Status status = p.status;

        if (queuedForDownload.count (id) > 0)
        {
            const auto it = needed.find (id);
            const auto neededBy = it != needed.end() ? it->second : juce::StringArray();
            const auto why = neededBy.isEmpty() ? juce::String ("a queued product needs it")
                           : neededBy.size() == 1 ? neededBy[0] + " needs it"
                           : neededBy[0] + " and " + juce::String (neededBy.size() - 1) + " more need it";
            log ("Unattended install: downloading " + plainName (p) + (othersQueued ? " too" : "")
                 + " (main product; " + why + ")");
            continue;
        }

        // Needed and already there, or failed (reported at the end).
        if (failures.count (id) > 0 || (status == product::Status::installed && sweep.getState (id) != StatusSweep::State::failed))
            continue;
        if (followed.count (id) > 0)
            continue;   // asked for, but refused (space): it fails unless it ends installed

        skipped.insert (id);

        // Why, in words that hold: only a product whose list names an
        // installer is skipped for it.
        juce::String why;
        if (sweep.getState (id) == StatusSweep::State::failed)
            why = p.statusProblem.isNotEmpty() ? p.statusProblem : juce::String ("its state could not be determined");
        else if (status == product::Status::notInstalled || status == product::Status::outdated)
            why = std::any_of (p.files.begin(), p.files.end(), [] (const auto& f) { return product::isInstallerFile (f.name); })
                      ? juce::String ("installer")
                      : juce::String ("main product; nothing installed needs it");
        else
            why = describeStatus (status);

        log ("Unattended install: skipping " + plainName (p) + " (" + why + ")");
        if (status != product::Status::installed && status != product::Status::notAvailable
            && status != product::Status::incompatible)
            skippedMissing.emplace_back (id, plainName (p) + " (" + why + ")");
    }
}

void UnattendedBatch::reportSkipped()
{
    // One that turned out to be needed was named as a failure.
    juce::StringArray missing;
    for (const auto& [id, text] : skippedMissing)
        if (failures.count (id) == 0)
            missing.add (text);
    if (missing.isEmpty())
        return;

    constexpr int maxNames = 10;
    juce::StringArray names;
    for (int i = 0; i < juce::jmin (maxNames, missing.size()); ++i)
        names.add (missing[i]);
    auto text = "Unattended install: " + juce::String (missing.size())
              + " skipped product(s) not up to date: " + names.joinIntoString (", ");
    if (missing.size() > maxNames)
        text << " and " << (missing.size() - maxNames) << " more";
    log (text);
}

void UnattendedBatch::stop (const juce::String& why)
{
    if (phase == Phase::finished)
        return;

    const bool wasInstalling = phase == Phase::installing;
    phase = Phase::finished;
    timer.stopTimer();
    sweep.removeListener (this);
    productManager.removeListener (this);

    log ("Unattended install: stopped by " + why, LogLevel::err);
    for (const auto& what : productManager.getStartMovesUnderWay())
        log ("Unattended install: " + what + " stops at its next file; the next start finishes it");
    if (wasInstalling)
        followQueue();
    reportFailures();
}

void UnattendedBatch::finish()
{
    if (phase == Phase::finished)
        return;
    phase = Phase::finished;
    timer.stopTimer();
    productManager.removeListener (this);

    const int failed = reportFailures();
    reportSkipped();

    // A family that cannot be shown (its name, its folders) brought none of its products.
    const auto& failedFamilies = productManager.getFailedFamilies();
    for (const auto& [family, reason] : failedFamilies)
        log ("Unattended install: failed: family " + family + " (" + reason + ")", LogLevel::err);

    // A move the start could not finish (a drive that is not there) leaves
    // files where no setting names them, or the leftovers of a library move.
    const auto unfinished = productManager.getStartMovesLeftUnfinished();
    for (const auto& text : unfinished)
        log ("Unattended install: failed: " + text, LogLevel::err);

    if (onFinished)
        onFinished (failed > 0 || ! failedFamilies.empty() || ! unfinished.isEmpty() ? 1 : 0);
}

int UnattendedBatch::reportFailures()
{
    // What ended a product's installer, kept it out for want of room, or
    // took its library's drive, says more than the state it was left in.
    std::map<juce::String, juce::String> goneDrives;
    const auto lostBecause = [&] (const product::Instance& p) -> juce::String
    {
        if (const auto why = productManager.getInstallerProblem (p.id); why.isNotEmpty())
            return why;
        if (const auto why = productManager.getSpaceProblem (p.id); why.isNotEmpty())
            return why;
        const auto family = juce::String::fromUTF8 (p.family.c_str());
        auto gone = goneDrives.find (family);
        if (gone == goneDrives.end())
            gone = goneDrives.emplace (family, productManager.libraryDriveGone (family)).first;
        return gone->second.isNotEmpty() ? "the drive at " + gone->second + " is no longer available" : juce::String();
    };

    // What an installed or queued product needs and that is not there when
    // the run ends fails it, whatever kept it from coming: a state that
    // could not be had, a refusal, an installer that did not run.
    for (const auto& entry : findNeededProducts())
        if (const auto& p = productManager.getProduct (entry.first); ! isThere (p) && failures.count (entry.first) == 0)
        {
            const auto lost = lostBecause (p);
            failures[entry.first] = lost.isNotEmpty() ? lost : whyNotInstalled (p);
        }

    int failed = 0;
    for (const int id : productManager.getProductIds())
    {
        if (! productManager.hasProduct (id))
            continue;
        const auto& p = productManager.getProduct (id);

        juce::String reason;
        if (const auto it = failures.find (id); it != failures.end())
            reason = it->second;
        else if (followed.count (id) > 0 && p.status != product::Status::installed)
        {
            reason = lostBecause (p);
            if (reason.isEmpty())
                reason = describeStatus (p.status);
        }

        if (reason.isNotEmpty())
        {
            log ("Unattended install: failed: " + plainName (p) + " (" + reason + ")", LogLevel::err);
            ++failed;
        }
    }

    if (failed > 0)
        log ("Unattended install: " + juce::String (failed) + " product(s) not installed", LogLevel::err);
    return failed;
}
