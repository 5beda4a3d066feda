// A program that starts one download (or one verification and the download
// that repairs what it found) of a product and then runs its message loop until it is killed: the tests end it
// with SIGKILL part-way, as a crash or a power cut would.
//
//   halvane_download_child download|verify|check|install <product id> <catalogue file>
//
// Prints "started <process id>" once the work is under way ("check": once a
// deep verification of the cached list has ended). Everything else (folders, the
// server's address and CA) comes from the environment it inherits. "install"
// instead runs the download to its end (for a test that gives it a drive of
// its own, e.g. a small tmpfs in a mount namespace) and prints what came of
// it: "error <text>" for each error shown, "status <n>", then "file <path>
// <size>" for every file below the library folder, and ends.

#include "products/ProductManager.h"
#include "modules/core/JsonFile.h"
#include "modules/Network/ServerLogin.h"
#include "modules/platform/Platform.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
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
}

int main (int argc, char* argv[])
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s download|verify|check|install <product id> <catalogue file>\n", argv[0]);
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
        void error (const juce::String& message) override   { say ("error " + message.replace ("\n", " ")); }
        // A file that cannot be written comes as an action message, which the window shows.
        void actionListenerCallback (const juce::String& message) override
        {
            if (message.startsWith ("permission_error:"))
                say ("error " + message.replace ("\n", " "));
        }
    } errors;
    pm.addListener (&errors);
    pm.addActionListener (&errors);

    ProductManagerTestAccess::deliverCatalogue (pm, catalogue);
    pumpUntil ([&] { return pm.hasProduct (productId); });
    auto& p = pm.getProduct (productId);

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
        const juce::File library (pm.expandPlaceholders ("$" + juce::String (p.family).toLowerCase() + "$"));
        for (const auto& f : library.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            say ("file " + f.getFullPathName() + " " + juce::String (f.getSize()));
        pm.removeListener (&errors);
        pm.removeActionListener (&errors);
        return 0;
    }

    pumpUntil ([] { return false; });
    return 0;
}
