/*
 * Keeps the download and verify queue and the live-job registry, each behind its own lock. Entries
 * get tickets from a counter that skips zero. A product's queue state is set to queued on add and
 * taken back to idle by end or removeFirst. A download entry also joins its product to the current
 * round and restarts the byte counts of the files it must fetch, so getTotals sums only files
 * marked with the round. advanceRound starts a new round and forgets its products; reset drops
 * entries and round products but keeps the round number.
 */
#include "DownloadQueue.h"
#include "FileCheck.h"

#include <algorithm>

namespace product
{
    //==========================================================================
    juce::uint32 DownloadQueue::add (Instance& product, int kind)
    {
        const juce::ScopedLock sl (lock);

        // The counter wraps after 4294967295 adds; stepping over 0 keeps 0 free for "no ticket",
        // so the ticket after 4294967295 is 1.
        if (++lastTicket == 0)
            ++lastTicket;
        entries.push_back ({ &product, kind, lastTicket });
        product.queueState = QueueState::queued;

        if (kind == download)
        {
            roundProducts.insert (&product);
            for (auto& f : product.files)
            {
                // Only files that are not ok, and every installer, are marked with this round and
                // counted from zero bytes; intact files keep their older round and stay out of the
                // totals.
                if (! f.ok || isInstallerFile (f.name))
                {
                    f.round = round;
                    f.bytesDone = 0;
                }
            }
        }

        return lastTicket;
    }

    bool DownloadQueue::holds (juce::uint32 ticket) const
    {
        const juce::ScopedLock sl (lock);
        return std::any_of (entries.begin(), entries.end(), [ticket] (const Entry& e) { return e.ticket == ticket; });
    }

    bool DownloadQueue::setStateWhileQueued (Instance& product, juce::uint32 ticket, QueueState state)
    {
        const juce::ScopedLock sl (lock);
        // holds takes the same lock again, which a juce::CriticalSection allows because it is
        // re-entrant.
        if (! holds (ticket))
            return false;
        product.queueState = state;
        return true;
    }

    bool DownloadQueue::end (Instance& product, juce::uint32 ticket, int kind)
    {
        const juce::ScopedLock sl (lock);
        bool found = false;
        bool heldByAnother = false;

        for (auto it = entries.begin(); it != entries.end();)
        {
            // Only the entry with this very ticket goes. A stopped job that reports late finds
            // nothing here, and any other entry of the same product marks it as held, so a newer
            // entry keeps its state.
            if (it->ticket == ticket)
            {
                found = true;
                it = entries.erase (it);
                continue;
            }
            heldByAnother = heldByAnother || it->product == &product;
            ++it;
        }

        // Runs even when the ticket was not found, so a state left by this entry's job can still
        // be taken back.
        idleUnlessHeld (product, kind, heldByAnother);
        return found;
    }

    void DownloadQueue::idleUnlessHeld (Instance& product, int kind, bool heldByAnother)
    {
        // Only the states this entry's job gives are taken back: an uninstall or
        // a newer entry that holds the product now keeps it.
        const auto state = product.queueState.load();
        // For example, a verify entry ending while the state is downloading leaves it as it is,
        // since that state belongs to a download.
        const bool ours = state == QueueState::queued
                       || (state == QueueState::downloading && kind == download)
                       || (state == QueueState::verifying && kind == verify);

        if (! heldByAnother && ours)
            product.queueState = QueueState::idle;
    }

    bool DownloadQueue::removeFirst (Instance& product, int kind)
    {
        const juce::ScopedLock sl (lock);
        // Set before the search, so the product ends idle even when no entry matches or other
        // entries of it remain.
        product.queueState = QueueState::idle;

        const auto it = std::find_if (entries.begin(), entries.end(),
                                      [&] (const Entry& e) { return e.product == &product && e.kind == kind; });
        if (it == entries.end())
            return false;
        entries.erase (it);
        return true;
    }

    void DownloadQueue::clear()
    {
        const juce::ScopedLock sl (lock);
        entries.clear();
    }

    int DownloadQueue::size() const
    {
        const juce::ScopedLock sl (lock);
        return (int) entries.size();
    }

    int DownloadQueue::indexOf (int productId, int kind) const
    {
        const juce::ScopedLock sl (lock);
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].product->id == productId && (kind == anyKind || entries[i].kind == kind))
                return (int) i;
        return -1;
    }

    int DownloadQueue::firstKindOf (int productId) const
    {
        const juce::ScopedLock sl (lock);
        // The default kind makes this the product's first entry of any kind.
        const auto i = indexOf (productId);
        return i >= 0 ? entries[(size_t) i].kind : anyKind;
    }

    std::vector<int> DownloadQueue::getProductIds() const
    {
        const juce::ScopedLock sl (lock);
        std::vector<int> ids;
        for (const auto& e : entries)
            ids.push_back (e.product->id);
        return ids;
    }

    std::vector<DownloadQueue::Entry> DownloadQueue::getEntries() const
    {
        const juce::ScopedLock sl (lock);
        return entries;
    }

    bool DownloadQueue::hasDownloads() const
    {
        const juce::ScopedLock sl (lock);
        return std::any_of (entries.begin(), entries.end(), [] (const Entry& e) { return e.kind == download; });
    }

    bool DownloadQueue::hasInstallerDownload() const
    {
        const juce::ScopedLock sl (lock);
        for (const auto& e : entries)
            if (e.kind == download)
                for (const auto& f : e.product->files)
                    if (isInstallerFile (f.name))
                        return true;
        return false;
    }

    //==========================================================================
    int DownloadQueue::getRound() const
    {
        const juce::ScopedLock sl (lock);
        return round;
    }

    int DownloadQueue::joinRound (const Instance& product)
    {
        const juce::ScopedLock sl (lock);
        roundProducts.insert (&product);
        return round;
    }

    void DownloadQueue::advanceRound()
    {
        const juce::ScopedLock sl (lock);
        ++round;
        roundProducts.clear();
    }

    DownloadQueue::Totals DownloadQueue::getTotals() const
    {
        const juce::ScopedLock sl (lock);
        Totals totals;
        for (const auto* p : roundProducts)
        {
            for (const auto& f : p->files)
            {
                // Files of an earlier round, or never marked, are skipped even when their product
                // is in this round.
                if (f.round != round)
                    continue;
                const auto done = f.bytesDone.load();
                totals.totalBytes += f.size;
                totals.downloadedBytes += done;
                ++totals.fileCount;
                // A file counts as finished only when its bytes equal its size exactly; a listed
                // size of 0 counts as finished at once.
                totals.finishedFileCount += done == f.size ? 1 : 0;
            }
        }
        return totals;
    }

    void DownloadQueue::reset()
    {
        const juce::ScopedLock sl (lock);
        entries.clear();
        roundProducts.clear();
    }

    //==========================================================================
    void DownloadQueue::registerJob (int productId, juce::ThreadPoolJob* job)
    {
        const juce::ScopedLock sl (jobsLock);
        jobs.push_back ({ productId, job });
    }

    void DownloadQueue::deregisterJob (juce::ThreadPoolJob* job)
    {
        const juce::ScopedLock sl (jobsLock);
        // Removes every registration of this job pointer, not just the first.
        jobs.erase (std::remove_if (jobs.begin(), jobs.end(), [job] (const RegisteredJob& r) { return r.job == job; }),
                    jobs.end());
    }

    void DownloadQueue::visitJobs (int productId, const std::function<void (juce::ThreadPoolJob&)>& visit) const
    {
        const juce::ScopedLock sl (jobsLock);

        // A copy: visit may end a job that is not running, which then deregisters
        // at once on this thread (the lock is re-entrant).
        const auto registered = jobs;
        // Walking backwards visits the newest registration first.
        for (auto it = registered.rbegin(); it != registered.rend(); ++it)
            if (it->productId == productId)
                visit (*it->job);
    }

    int DownloadQueue::getNumJobs() const
    {
        const juce::ScopedLock sl (jobsLock);
        // Counts the registered jobs of every product, queued or running.
        return (int) jobs.size();
    }
}
