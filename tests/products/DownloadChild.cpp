// A program that starts one download (or one verification and the download
// that repairs what it found) of a product and then runs its message loop until it is killed: the tests end it
// with SIGKILL part-way, as a crash or a power cut would.
//
//   halvane_download_child download|verify|check|install <product id> <catalogue file>
//   halvane_download_child beside <product id> <catalogue file> <second id> <third id> <held bytes>
//   halvane_download_child all <product id> <catalogue file> <held id>
//
// Prints "started <process id>" once the work is under way ("check": once a
// deep verification of the cached list has ended). Everything else (folders, the
// server's address and CA) comes from the environment it inherits. "install"
// instead runs the download to its end (for a test that gives it a drive of
// its own, e.g. a small tmpfs in a mount namespace) and prints what came of
// it: "error <text>" for each error shown, "status <n>", then "file <path>
// <size>" for every file below the library folder, and ends.
//
// "beside" asks for two more products while the first downloads: once the
// partial files below the library hold <held bytes> (the test holds the
// first product's transfers part-way), it says "held <on disk> <counted>
// free <bytes>" (what the partial files hold, what the download counts as
// written, the drive's free space), asks for the second and the third
// product (their lists come from the cache the test wrote), says "asked
// <queue state of the second> <of the third>" and "held after <on disk>",
// and runs everything to its end like "install", with "status <n>" of the
// first and a line "state <id> <n>" for each of the others.
//
// "all" is the Install All of the product's family (a download of each of
// its expansions, in catalogue order) while the look at every product that
// follows the catalogue still waits for the list of <held id> (the test
// holds it): once every other product of the family has its state, it asks,
// says "asked <queue state of each, in that order>", and runs everything to
// its end, with a line "state <id> <n>" for each product of the family and
// "file" lines as "install" does. With each error it says "at the error:
// free <bytes> partial <bytes>" (the drive's free space, what partial files
// below the library hold).

#include "products/Metadata.h"
#include "products/ProductManager.h"
#include "products/StatusSweep.h"
#include "modules/core/JsonFile.h"
#include "modules/Network/ServerLogin.h"
#include "modules/platform/Platform.h"

#include <juce_events/juce_events.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

/** The catalogue goes in the way the tests hand it over. */
struct ProductManagerTestAccess
{
    static void deliverCatalogue (ProductManager& pm, const juce::String& body)
    {
        Tamsor::DownloadManager::DownloadResult result;
        result.ok = true;
        result.httpCode = 200;
        result.data.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
        pm.handleCatalogueReply (result);
    }
};

namespace
{
    /** One line to the test, in one write that starts on a line of its own:
        the log's lines go to the same pipe from other threads, and a log line
        written in two parts must not swallow the start of this one. */
    void say (const juce::String& line)
    {
        const auto text = "\n" + line + "\n";
        const char* data = text.toRawUTF8();
        auto left = (size_t) text.getNumBytesAsUTF8();
        while (left > 0)
        {
            const auto written = ::write (STDOUT_FILENO, data, left);
            if (written <= 0)
                return;
            data += written;
            left -= (size_t) written;
        }
    }

    void pumpUntil (const std::function<bool()>& done)
    {
        while (! done())
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (2);
    }

    void sayFiles (const juce::File& library)
    {
        for (const auto& f : library.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            say ("file " + f.getFullPathName() + " " + juce::String (f.getSize()));
    }

    /** What the partial files of downloads under way hold below folder now. */
    juce::int64 partialBytesBelow (const juce::File& folder)
    {
        juce::int64 bytes = 0;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, ".*.part", juce::File::FollowSymlinks::no))
            bytes += f.getSize();
        return bytes;
    }

    int downloadBeside (ProductManager& pm, product::Instance& first, const juce::File& library,
                        const std::array<int, 2>& others, juce::int64 heldBytes)
    {
        for (const auto id : others)
        {
            auto& other = pm.getProduct (id);
            pm.loadCachedFileList (other);
            pumpUntil ([&] { return ! other.files.empty() && ! other.fileListPending; });
            other.status = product::Status::notInstalled;
        }

        first.status = product::Status::notInstalled;
        pm.download (first.id, false);
        say ("started " + juce::String ((int) ::getpid()));

        // Looked at every 50 ms; a download that ended first says so by the figures.
        auto lastLook = juce::Time::getMillisecondCounter();
        pumpUntil ([&]
        {
            if (first.isIdle() && pm.getQueueSize() == 0)
                return true;
            if (juce::Time::getMillisecondCounter() - lastLook < 50)
                return false;
            lastLook = juce::Time::getMillisecondCounter();
            return partialBytesBelow (library) >= heldBytes;
        });

        juce::int64 total = 0, free = 0;
        platform::getVolumeSpace (library, total, free);
        say ("held " + juce::String (partialBytesBelow (library)) + " " + juce::String (first.bytesInPartialFiles.load()) + " free "
             + juce::String (free));

        for (const auto id : others)
            pm.download (id, false);
        say ("asked " + juce::String ((int) pm.getProduct (others[0]).queueState.load()) + " "
             + juce::String ((int) pm.getProduct (others[1]).queueState.load()));
        say ("held after " + juce::String (partialBytesBelow (library)));

        pumpUntil ([&]
        {
            return pm.getQueueSize() == 0 && first.isIdle() && pm.getProduct (others[0]).isIdle() && pm.getProduct (others[1]).isIdle();
        });
        say ("status " + juce::String ((int) first.status.load()));
        for (const auto id : others)
            say ("state " + juce::String (id) + " " + juce::String ((int) pm.getProduct (id).status.load()));
        sayFiles (library);
        return 0;
    }

    int installAll (ProductManager& pm, const product::Instance& p, const juce::File& library, int heldId)
    {
        std::vector<int> family, expansions;
        for (const auto id : pm.getProductIds())
        {
            const auto& other = pm.getProduct (id);
            if (other.family != p.family)
                continue;
            family.push_back (id);
            if (other.category == "exp")
                expansions.push_back (id);
        }

        pumpUntil ([&]
        {
            for (const auto id : family)
                if (id != heldId && pm.getProduct (id).status == product::Status::unknown)
                    return false;
            return true;
        });

        for (const auto id : expansions)
            pm.download (id, false);
        juce::StringArray asked;
        for (const auto id : expansions)
            asked.add (juce::String ((int) pm.getProduct (id).queueState.load()));
        say ("asked " + asked.joinIntoString (" "));

        pumpUntil ([&]
        {
            if (pm.hasWorkUnderWay() || pm.getQueueSize() > 0)
                return false;
            for (const auto id : family)
                if (! pm.getProduct (id).isIdle() || pm.getProduct (id).status == product::Status::unknown)
                    return false;
            return true;
        });
        for (const auto id : family)
            say ("state " + juce::String (id) + " " + juce::String ((int) pm.getProduct (id).status.load()));
        sayFiles (library);
        return 0;
    }
}

int main (int argc, char* argv[])
{
    if (argc != 4 && ! (argc == 7 && juce::String (argv[1]) == "beside") && ! (argc == 5 && juce::String (argv[1]) == "all"))
    {
        std::fprintf (stderr, "usage: %s download|verify|check|install <product id> <catalogue file>\n"
                              "       %s beside <product id> <catalogue file> <second id> <third id> <held bytes>\n"
                              "       %s all <product id> <catalogue file> <held id>\n",
                      argv[0], argv[0], argv[0]);
        return 2;
    }

    const juce::String mode (argv[1]);
    const int productId = std::atoi (argv[2]);
    const auto catalogue = juce::File (juce::String (argv[3])).loadFileAsString();

    juce::MessageManager::getInstance();
    platform::dataFolder().createDirectory();

    Tamsor::ServerLogin login (platform::dataFolder(), "halvane", "https://127.0.0.1:9");
    Tamsor::JsonFile settings (platform::dataFolder().getChildFile ("settings.json"));
    ProductManager pm (login, settings);
    pm.setNotifications (false);
    pm.setAutoUpdate (false);
    pm.setRetryBackoff ({ 10, 40, 0.25 });

    struct Errors : ProductManager::Listener, juce::ActionListener
    {
        void error (const juce::String& message) override
        {
            say ("error " + message.replace ("\n", " "));
            if (afterError)
                afterError();
        }
        std::function<void()> afterError;
        // A file that cannot be written comes as an action message, which the window shows.
        void actionListenerCallback (const juce::String& message) override
        {
            if (message.startsWith ("permission_error:"))
                say ("error " + message.replace ("\n", " "));
        }
    } errors;
    pm.addListener (&errors);
    pm.addActionListener (&errors);

    // "all": the look at every product that follows a catalogue, as the program has it.
    std::unique_ptr<Metadata> metadata;
    std::unique_ptr<StatusSweep> sweep;
    if (mode == "all")
    {
        metadata = std::make_unique<Metadata> (pm, &login);
        sweep = std::make_unique<StatusSweep> (pm, *metadata);
    }

    ProductManagerTestAccess::deliverCatalogue (pm, catalogue);
    pumpUntil ([&] { return pm.hasProduct (productId); });
    auto& p = pm.getProduct (productId);
    const juce::File library (pm.expandPlaceholders ("$" + juce::String (p.family).toLowerCase() + "$"));

    if (mode == "beside")
    {
        const auto code = downloadBeside (pm, p, library, { std::atoi (argv[4]), std::atoi (argv[5]) }, std::atoll (argv[6]));
        pm.removeListener (&errors);
        pm.removeActionListener (&errors);
        return code;
    }

    if (mode == "all")
    {
        errors.afterError = [&library]
        {
            juce::int64 total = 0, free = 0;
            platform::getVolumeSpace (library, total, free);
            say ("at the error: free " + juce::String (free) + " partial " + juce::String (partialBytesBelow (library)));
        };
        const auto code = installAll (pm, p, library, std::atoi (argv[4]));
        sweep.reset();
        metadata.reset();
        pm.removeListener (&errors);
        pm.removeActionListener (&errors);
        return code;
    }

    if (mode == "check")
    {
        // A deep verification alone, of the list an earlier run cached.
        pm.loadCachedFileList (p);
        pumpUntil ([&] { return ! p.files.empty() && ! p.fileListPending; });
        pm.verify (productId, true, false);
        pumpUntil ([&] { return p.isIdle() && p.status == product::Status::outdated && pm.getQueueSize() == 0; });
    }
    else if (mode == "verify")
    {
        // The list of the earlier download; the verification finds files
        // missing, and the repair downloads them again.
        pm.loadCachedFileList (p);
        pumpUntil ([&] { return ! p.files.empty() && ! p.fileListPending; });
        pm.verify (productId, true, false);
        pumpUntil ([&] { return p.isIdle() && p.status == product::Status::outdated && pm.getQueueSize() == 0; });
        pm.download (productId, false);
    }
    else
    {
        p.status = product::Status::notInstalled;
        pm.download (productId, false);
    }

    say ("started " + juce::String ((int) ::getpid()));

    if (mode == "install")
    {
        pumpUntil ([&] { return pm.getQueueSize() == 0 && p.isIdle(); });
        say ("status " + juce::String ((int) p.status.load()));
        sayFiles (library);
        pm.removeListener (&errors);
        pm.removeActionListener (&errors);
        return 0;
    }

    pumpUntil ([] { return false; });
    return 0;
}
