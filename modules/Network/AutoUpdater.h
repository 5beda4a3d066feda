#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace Tamsor { class AsyncDownload; }

/** The self-updater: asks the product server whether a newer version of the
    program exists and, when asked to, downloads the setup program, starts it
    silently and quits the running program so that the setup can replace it.

    checkForUpdates and updateNow block the calling thread (the product
    manager's download pool); checkForUpdatesAsync and updateNowAsync are for
    the message thread and answer there.
*/
class AutoUpdater
{
public:
    /** Uses the product server of this run (Tamsor::getProductServerAddress). */
    AutoUpdater();
    /** Uses the given product server base address. */
    explicit AutoUpdater (const juce::String& serverBaseAddress);
    ~AutoUpdater();

    /** Message thread. Asks the server and answers on the message thread with
        the offered version, or "" when there is no update: no answer, not a
        complete HTTP 200, not a JSON object, no setup address, no version, a
        version not newer than this one, or no answer within checkTimeoutMs.
        A newer call (of either kind) replaces a running one, which then never
        answers. The callback must be set. */
    void checkForUpdatesAsync (std::function<void (juce::String)> callback);

    /** Message thread. Downloads the setup of the last offered update and,
        after an HTTP 200 with the whole body, starts it and asks the
        application to quit (as updateNow); then calls the callback, when set,
        with whether the setup was started. */
    void updateNowAsync (std::function<void (bool)> callback);

    /** The time the asynchronous check waits for the server's answer. */
    static constexpr int checkTimeoutMs = 5000;

    /** The offered version of an update reply when it names a setup address
        and a version newer than runningVersion (else ""); result receives the
        setup address whenever the reply names one. An address that is not
        https is refused (logged; result stays empty). */
    static juce::String parseUpdateInfo (juce::URL& result, const juce::String& replyText,
                                         const juce::String& runningVersion);

    /** Writes the setup into the private temporary folder, starts it with
        "/VERYSILENT" and asks the application to quit; false (logged) when
        the setup is empty or cannot be written or started. */
    static bool installUpdate (const juce::MemoryBlock& setup);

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
    class Deadline;

    /** What became of a setup download that brought no whole 200 answer. */
    static juce::String updateFailure (int status, size_t bytesReceived);

    void stopAsync();

    juce::String serverAddress;
    std::unique_ptr<Tamsor::AsyncDownload> download;
    std::unique_ptr<Deadline> deadline;

    JUCE_DECLARE_NON_COPYABLE (AutoUpdater)
};
