#pragma once

#include <juce_core/juce_core.h>

/** The self-updater: asks the product server whether a newer version of the
    program exists and, when asked to, downloads the setup program, starts it
    silently and quits the running program so that the setup can replace it.

    Both calls block the calling thread (the product manager's download pool).
*/
class AutoUpdater
{
public:
    /** Uses the product server of this run (Tamsor::getProductServerAddress). */
    AutoUpdater();
    /** Uses the given product server base address. */
    explicit AutoUpdater (const juce::String& serverBaseAddress);

    /** Asks the server; true when its answer (HTTP 200, complete, a JSON
        object) names a setup address ("url_win"), which then becomes the
        update address. */
    bool checkForUpdates();

    /** Downloads the setup from the update address into the private temporary
        folder and, only when the server answered 200 with the whole body and
        the file was written, starts it with "/VERYSILENT" and asks the
        application to quit. Returns true in that case; otherwise logs and
        returns false, and the program goes on. */
    bool updateNow();

    /** The server's update request for this program version and machine. */
    juce::URL getUpdateUrl() const;

    /** The setup address of the last answer; empty when no update is known. */
    juce::URL updateUrl;

    /** The name of the setup file in the temporary folder. */
    static constexpr const char* setupFileName = "Tamsor Halvane Setup.exe";

private:
    juce::String serverAddress;

    JUCE_DECLARE_NON_COPYABLE (AutoUpdater)
};
