#pragma once

// The jobs of installer runs, product deletion, the catalogue's delete list
// and quitting.

#include "ProductManager.h"
#include "UninstallReport.h"

#include <functional>

/** Runs one downloaded installer on the installer pool, records the installed
    version and verifies the product again. */
class ProductManager::StartInstallerJob : public juce::ThreadPoolJob
{
public:
    StartInstallerJob (ProductManager& manager, int productId, const juce::File& installer);
    JobStatus runJob() override;

    /** An installer still running after this long is stopped and counts as
        failed: a hung one must not hold the program (an unattended run) for
        ever. */
    static constexpr int defaultTimeoutMs = 30 * 60 * 1000;
    /** While an installer runs, a log line says so this often. */
    static constexpr int defaultProgressIntervalMs = 60 * 1000;

    /** The limit and the interval of the progress lines that the next runs
        use; 0 (or less) for either gives back its default. */
    static void setTimesForTests (int timeoutMs, int progressIntervalMs);

    /** A wait in words: "30 minutes", "1 minute", "3 seconds". */
    static juce::String describeWait (int ms);

    /** Runs the installer and waits for it: its path, then "/verysilent" and
        "/sp-" when silent, then args, each as one argument. True when it
        started and ended with exit code 0 within timeoutMs; a run that
        shouldStop ends counts as failed. A failed run puts into whyFailed
        (when given) a sentence that says what happened; timedOut (when
        given) says whether it was stopped at timeoutMs. */
    static bool runInstaller (const juce::File& installer, bool silent, const juce::StringArray& args,
                              int timeoutMs = defaultTimeoutMs, const std::function<bool()>& shouldStop = {},
                              juce::String* whyFailed = nullptr, bool* timedOut = nullptr);

    /** Writes "/vst2path" and "/version" into the family settings file. */
    void storeInstalledVersion (const juce::String& family, const juce::String& version);

private:
    ProductManager& manager;
    int productId;
    juce::File installer;
};

/** Uninstalls one product: its files, and its plug-in binaries when it has
    an installer. Its end (also when it is removed before it ran) reaches the
    message thread with what stayed (ProductManager::uninstallEnded). */
class ProductManager::DeleteProductJob : public juce::ThreadPoolJob
{
public:
    DeleteProductJob (ProductManager& manager, int productId);
    ~DeleteProductJob() override;
    JobStatus runJob() override;

private:
    /** Posts the end (once) to the message thread. */
    void tellEnd();

    ProductManager& manager;
    int productId;
    int epoch;                          // the product manager's, when queued
    product::UninstallProblem outcome;  // what stayed
    bool told = false;
};

/** Deletes the files of the catalogue's delete list. */
class ProductManager::DeleteFilesJob : public juce::ThreadPoolJob
{
public:
    DeleteFilesJob (ProductManager& manager, const juce::StringArray& paths);
    JobStatus runJob() override;

private:
    ProductManager& manager;
    juce::StringArray paths;
};

/** Asks the application to quit once the maintenance work queued before it is done. */
class ProductManager::QuitJob : public juce::ThreadPoolJob
{
public:
    QuitJob();
    JobStatus runJob() override;
};
