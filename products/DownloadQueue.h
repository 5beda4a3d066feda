#pragma once

#include <juce_core/juce_core.h>

#include "Product.h"

#include <functional>
#include <set>
#include <vector>

namespace product
{
    /** The download and verify queue: its entries (each with a ticket of its
        own), the download round with its totals, and the registry of the live
        download jobs that a cancel reaches. It owns its state and its locks;
        every member may be called on any thread.

        Entries point at records of the product table, which outlives them: the
        table's owner clears the queue (reset()) before records go. */
    class DownloadQueue
    {
    public:
        enum Kind : int { anyKind = -1, download = 0, verify = 1 };

        /** One entry: a product of the table and what to do with it. */
        struct Entry
        {
            Instance* product = nullptr;
            int kind = download;
            // Names this entry alone, so that what a stopped job reports late
            // never removes or settles a newer entry of the same product.
            juce::uint32 ticket = 0;
        };

        /** The files of the current download round. */
        struct Totals
        {
            juce::int64 totalBytes = 0;
            juce::int64 downloadedBytes = 0;
            int fileCount = 0;
            int finishedFileCount = 0;
        };

        DownloadQueue() = default;

        //==========================================================================
        // Entries

        /** Adds an entry for the product, whose queue state becomes queued, and
            returns its ticket (never 0). A download also joins the product to the
            current round: every file that is not intact, and every installer,
            counts in the round's totals from nothing. */
        juce::uint32 add (Instance& product, int kind);

        bool holds (juce::uint32 ticket) const;

        /** Stores state as the product's queue state while the entry is there;
            false (nothing stored) once it has gone. */
        bool setStateWhileQueued (Instance& product, juce::uint32 ticket, QueueState state);

        /** Removes the entry (if it is still there) and takes the product's queue
            state back to idle from one its kind gives (queued, downloading or
            verifying), unless another entry holds the product. Returns whether the
            entry was still there. */
        bool end (Instance& product, juce::uint32 ticket, int kind);

        /** Removes the product's first entry of this kind, whatever its ticket,
            and sets the product idle. Returns whether there was one. */
        bool removeFirst (Instance& product, int kind);

        /** Removes every entry; the products' queue states stay as they are. */
        void clear();

        int size() const;
        bool isEmpty() const   { return size() == 0; }

        /** The index of the product's first entry (of this kind), or -1. */
        int indexOf (int productId, int kind = anyKind) const;

        /** The kind of the product's first entry, or anyKind when it has none. */
        int firstKindOf (int productId) const;

        /** The product ids of the entries, in queue order. */
        std::vector<int> getProductIds() const;

        /** The entries as they are now. */
        std::vector<Entry> getEntries() const;

        bool hasDownloads() const;
        /** True when a queued download lists an installer. */
        bool hasInstallerDownload() const;

        //==========================================================================
        // The download round: the downloads since the queue last ran empty with
        // something finished.

        int getRound() const;

        /** Joins the product to the current round (a download that marks more of
            its files once it has its list) and returns the round. */
        int joinRound (const Instance& product);

        /** Starts a new round: the files of the old one no longer count. */
        void advanceRound();

        /** Sums the files of the products in this round that are marked with it. */
        Totals getTotals() const;

        /** Entries and the round's products go (before the table's records do);
            the round number stays. */
        void reset();

        //==========================================================================
        // The live download jobs (queued or running), so that a cancel can reach them.

        void registerJob (int productId, juce::ThreadPoolJob* job);
        void deregisterJob (juce::ThreadPoolJob* job);

        /** Calls visit for every registered job of the product, newest first,
            holding the registry: a job deregisters in its destructor, so none of
            them is destroyed until visit has returned. The job's destructor runs
            only after its pool has let go of it, so visit may wait for the pool
            to stop it; it must not wait for anything a job takes before that. */
        void visitJobs (int productId, const std::function<void (juce::ThreadPoolJob&)>& visit) const;

        int getNumJobs() const;

    private:
        void idleUnlessHeld (Instance& product, int kind, bool heldByAnother);

        mutable juce::CriticalSection lock;
        std::vector<Entry> entries;
        juce::uint32 lastTicket = 0;
        int round = 1;
        std::set<const Instance*> roundProducts;

        struct RegisteredJob
        {
            int productId;
            juce::ThreadPoolJob* job;
        };
        mutable juce::CriticalSection jobsLock;
        std::vector<RegisteredJob> jobs;

        JUCE_DECLARE_NON_COPYABLE (DownloadQueue)
    };
}
