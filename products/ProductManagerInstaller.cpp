// Plug-in checks over global notifications and installer runs.

#include "ProductManager.h"
#include "ProductManagerInstallerJobs.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/platform/ProgramRun.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

using Tamsor::LogLevel;

namespace
{
    const char* const isRunningYes = "com.tamsor.halvane.is_running_yes";

    constexpr int answerWaitMs = 50;

    // An answer holds its event set for 500 ms; a new question is asked only
    // once that has passed, so that it cannot take the old answer for its own.
    constexpr double answerPulseMs = 600.0;

    // A plug-in answers one question and then does not look at questions for
    // 1100 ms; a yes it gave counts for its family that long.
    constexpr double answerHoldMs = 1500.0;

    double nowMs()   { return juce::Time::getMillisecondCounterHiRes(); }

    /** Runs fn on a thread of its own that nobody joins; false when no
        thread could be made (fn is then not run). Not juce::Thread::launch:
        its caller still holds the new thread object's lock when a quick
        function has ended and deleted that object. */
    bool launchDetached (std::function<void()> fn)
    {
        try
        {
            std::thread (std::move (fn)).detach();
            return true;
        }
        catch (const std::system_error&)
        {
            return false;
        }
    }
}

//==============================================================================
// The checks of one manager. Questions go out one at a time, each with a
// listener of its own: the answer names no family, so two questions out at
// once could not tell whose answer came. A check whose family is asked about
// right now shares that question's answer.
struct ProductManager::PluginChecks
{
    struct Question
    {
        juce::String family;
        double startMs = 0;
        bool done = false;
        bool answer = false;
        // When the answer reached the message thread; negative while none has.
        std::shared_ptr<std::atomic<double>> answeredAt = std::make_shared<std::atomic<double>> (-1.0);
    };

    std::mutex lock;
    std::condition_variable changed;
    std::shared_ptr<Question> current;    // the question out now
    std::shared_ptr<Question> lastYes;    // the last question that was answered
    bool closing = false;
    int threads = 0;                      // threads of asynchronous checks still running

    // When an answer last reached the message thread (late ones too).
    std::shared_ptr<std::atomic<double>> lastAnswerMs = std::make_shared<std::atomic<double>> (-1.0e9);
};

ProductManager::PluginChecks* ProductManager::createPluginChecks()
{
    return new PluginChecks();
}

void ProductManager::destroyPluginChecks (PluginChecks* checks)
{
    {
        std::unique_lock<std::mutex> l (checks->lock);
        checks->closing = true;
        checks->changed.notify_all();
        checks->changed.wait (l, [checks] { return checks->threads == 0; });
    }
    delete checks;
}

bool ProductManager::isPluginRunning (const juce::String& family)
{
    jassert (! juce::MessageManager::existsAndIsCurrentThread());

    auto& checks = *pluginChecks;
    const auto key = family.toLowerCase();
    std::shared_ptr<PluginChecks::Question> question;

    {
        std::unique_lock<std::mutex> l (checks.lock);

        for (;;)
        {
            if (checks.closing)
                return false;

            if (checks.current != nullptr && checks.current->family == key)
            {
                const auto shared = checks.current;
                checks.changed.wait (l, [&] { return shared->done || checks.closing; });
                return shared->done && shared->answer;
            }

            const auto now = nowMs();

            if (checks.lastYes != nullptr && checks.lastYes->family == key && now - checks.lastYes->startMs < answerHoldMs)
                return true;

            if (checks.current != nullptr)
            {
                checks.changed.wait_for (l, std::chrono::milliseconds (answerWaitMs));
                continue;
            }

            const auto settle = checks.lastAnswerMs->load() + answerPulseMs - now;
            if (settle > 0)
            {
                checks.changed.wait_for (l, std::chrono::milliseconds ((int) settle + 1));
                continue;
            }

            question = std::make_shared<PluginChecks::Question>();
            question->family = key;
            question->startMs = now;
            checks.current = question;
            break;
        }
    }

    // The listener is in place before the question goes out. It notes when
    // the answer came, in a holder that outlives this call, so an answer
    // delivered late changes nothing here; and only an answer that came
    // within the waiting time counts, however late this thread wakes.
    const auto answeredAt = question->answeredAt;
    const auto lastAnswer = checks.lastAnswerMs;
    globalNotifications.addListener (isRunningYes, [answeredAt, lastAnswer]
    {
        const auto now = nowMs();
        answeredAt->store (now);
        lastAnswer->store (now);
    });

    const auto askedMs = nowMs();
    globalNotifications.send ("com.tamsor." + key + ".ask_is_running");

    const int window = pluginAnswerWindowMs.load();
    while (answeredAt->load() < 0 && nowMs() - askedMs < window)
        juce::Thread::sleep (answerWaitMs);

    globalNotifications.removeListener (isRunningYes);
    const auto answerMs = answeredAt->load();
    const bool running = answerMs >= 0 && answerMs - askedMs <= window;

    {
        const std::lock_guard<std::mutex> l (checks.lock);
        question->done = true;
        question->answer = running;
        if (running)
            checks.lastYes = question;
        checks.current.reset();
    }
    checks.changed.notify_all();

    return running;
}

void ProductManager::isPluginRunning (const juce::String& family, std::function<void (bool)> callback)
{
    auto* checks = pluginChecks.get();
    {
        const std::lock_guard<std::mutex> l (checks->lock);
        ++checks->threads;
    }

    juce::WeakReference<ProductManager> weak (this);
    auto* self = this;

    const auto done = [checks]
    {
        const std::lock_guard<std::mutex> l (checks->lock);
        --checks->threads;
        checks->changed.notify_all();
    };

    const bool launched = launchDetached ([self, weak, family, callback, done]
    {
        // The manager's members that the check uses live until this thread has ended.
        const bool running = self->isPluginRunning (family);
        juce::MessageManager::callAsync ([weak, callback, running]
        {
            if (weak.get() != nullptr)
                callback (running);
        });
        done();
    });

    if (! launched)
    {
        done();
        juce::MessageManager::callAsync ([weak, callback]
        {
            if (weak.get() != nullptr)
                callback (false);
        });
    }
}

void ProductManager::isAnyPluginRunning (std::function<void (const juce::String&, bool)> callback)
{
    auto* checks = pluginChecks.get();
    {
        const std::lock_guard<std::mutex> l (checks->lock);
        ++checks->threads;
    }

    juce::WeakReference<ProductManager> weak (this);
    auto* self = this;
    const auto familyNames = table.getFamilies();

    const auto done = [checks]
    {
        const std::lock_guard<std::mutex> l (checks->lock);
        --checks->threads;
        checks->changed.notify_all();
    };

    const auto answer = [weak, callback] (const juce::String& family, bool running)
    {
        juce::MessageManager::callAsync ([weak, callback, family, running]
        {
            if (weak.get() != nullptr)
                callback (family, running);
        });
    };

    const bool launched = launchDetached ([self, familyNames, answer, done]
    {
        for (const auto& family : familyNames)
        {
            if (self->isPluginRunning (family))
            {
                answer (family, true);
                done();
                return;
            }
        }
        answer ({}, false);
        done();
    });

    if (! launched)
    {
        done();
        answer ({}, false);
    }
}

//==============================================================================
juce::String ProductManager::getInstallLabel (const juce::String& displayName, const juce::String& version)
{
    return displayName.trimCharactersAtEnd ("012345679") + " " + version;
}

void ProductManager::startInstaller (const juce::File& installer, int productId)
{
    installerPool.addJob (new StartInstallerJob (*this, productId, installer), true);
}

void ProductManager::postVerifyWhenIdle (int productId, bool deep)
{
    juce::WeakReference<ProductManager> weak (this);

    // Retried while the product is still in the download queue: the end of
    // its download makes it idle, and only then does a verification run.
    auto attempt = std::make_shared<std::function<void()>>();
    *attempt = [weak, productId, deep, next = std::weak_ptr<std::function<void()>> (attempt)]
    {
        auto* m = weak.get();
        if (m == nullptr)
            return;

        if (m->hasProduct (productId) && m->downloadQueue.indexOf (productId, product::DownloadQueue::download) >= 0)
        {
            if (auto again = next.lock())
            {
                juce::Timer::callAfterDelay (250, [again] { (*again)(); });
                return;
            }
        }
        else if (m->hasProduct (productId))
        {
            m->verify (productId, deep, false);
        }

        --m->verifiesWaiting;
    };

    // The retries hold the function; it goes when the last of them has run.
    ++verifiesWaiting;
    juce::MessageManager::callAsync ([attempt] { (*attempt)(); });
}

//==============================================================================
void ProductManager::beginInstallRun (int productId, product::Status before)
{
    {
        const juce::ScopedLock sl (installRunsLock);
        unfinishedInstalls[productId] = before;
    }
    installerProblems.erase (productId);
}

void ProductManager::noteInstallerProblem (int productId, const juce::String& why)
{
    installerProblems.set (productId, why);
}

juce::String ProductManager::getInstallerProblem (int productId)
{
    return installerProblems.get (productId);
}

void ProductManager::endInstallRun (int productId)
{
    const juce::ScopedLock sl (installRunsLock);
    unfinishedInstalls.erase (productId);
}

std::optional<product::Status> ProductManager::statusBeforeUnfinishedInstall (int productId)
{
    const juce::ScopedLock sl (installRunsLock);
    if (const auto it = unfinishedInstalls.find (productId); it != unfinishedInstalls.end())
        return it->second;
    return std::nullopt;
}

namespace
{
    // The limit of an installer run and the interval of its progress lines
    // (tests shorten them).
    std::atomic<int> installerTimeoutMs { ProductManager::StartInstallerJob::defaultTimeoutMs };
    std::atomic<int> installerProgressIntervalMs { ProductManager::StartInstallerJob::defaultProgressIntervalMs };

    const char* const installAgainAdvice = "Try the installation again. If it keeps failing, choose \"Show log window\" in the "
                                           "user menu and save the log to the desktop for Tamsor support.";
}

//==============================================================================
ProductManager::StartInstallerJob::StartInstallerJob (ProductManager& owner, int id, const juce::File& file)
    : juce::ThreadPoolJob ("StartInstallerJob"), manager (owner), productId (id), installer (file)
{
}

void ProductManager::StartInstallerJob::setTimesForTests (int timeoutMs, int progressIntervalMs)
{
    installerTimeoutMs = timeoutMs > 0 ? timeoutMs : defaultTimeoutMs;
    installerProgressIntervalMs = progressIntervalMs > 0 ? progressIntervalMs : defaultProgressIntervalMs;
}

juce::String ProductManager::StartInstallerJob::describeWait (int ms)
{
    const auto count = [] (int n, const char* unit) { return juce::String (n) + " " + unit + (n == 1 ? "" : "s"); };
    if (ms >= 60000 && ms % 60000 == 0)
        return count (ms / 60000, "minute");
    if (ms % 1000 == 0)
        return count (ms / 1000, "second");
    return juce::String (ms / 1000.0, 1) + " seconds";
}

juce::ThreadPoolJob::JobStatus ProductManager::StartInstallerJob::runJob()
{
    // What the run needs of the product table, read while the message thread stands still.
    juce::String label, family, version, vst2;
    product::Status statusBefore;
    {
        const juce::MessageManagerLock lock (this);
        if (! lock.lockWasGained())
            return jobHasFinished;

        const auto& p = manager.getProduct (productId);
        // A main product is verified only once its installer has run, so this
        // is still its state from before the download.
        statusBefore = p.status;
        family = juce::String::fromUTF8 (p.family.c_str());
        version = juce::String::fromUTF8 (p.version.c_str());
        label = getInstallLabel (p.displayName, version);
        vst2 = manager.folders.vst2Folder;
    }

    // The downloaded installer is ours alone: it goes once this job is over.
    const struct RemoveInstaller
    {
        juce::File file;
        ~RemoveInstaller() { file.deleteFile(); }
    } removeInstaller { installer };

    if (manager.isPluginRunning (family))
    {
        manager.sendError (label + " is currently running. Please exit your DAW before installing.");
        manager.postVerifyWhenIdle (productId, true);
        return jobHasFinished;
    }

    manager.beginInstallRun (productId, statusBefore);
    manager.sendActionMessage ("install:start:" + label);

    // A run can take many minutes: the log says now and then that it still
    // runs, and for how long it is given.
    const int timeoutMs = installerTimeoutMs.load();
    const int progressMs = installerProgressIntervalMs.load();
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    int progressLines = 0;
    const auto tellAndAsk = [&]
    {
        const auto nextMs = (double) (progressLines + 1) * progressMs;
        if (nextMs < timeoutMs && juce::Time::getMillisecondCounterHiRes() - startMs >= nextMs)
        {
            ++progressLines;
            Tamsor::Logging::logMessage ("Installer of " + label + " still running after " + describeWait (progressLines * progressMs)
                                             + "; it is stopped at " + describeWait (timeoutMs),
                                         LogLevel::info);
        }
        return shouldExit();
    };

    juce::String whyFailed;
    bool timedOut = false;
    const bool ok = runInstaller (installer, manager.silentInstaller, { "/DIR=" + vst2 }, timeoutMs, tellAndAsk, &whyFailed,
                                  &timedOut);

    manager.sendActionMessage ("install:finished");

    if (! ok && shouldExit())
    {
        // Broken off because the program closes or everything stops: that
        // says nothing about the product, which keeps the state it had before
        // the run (a plug-in never installed is not shown as needing an
        // update, and no automatic update runs the installer again for it).
        Tamsor::Logging::logMessage ("Installation of " + label + " was stopped before it ended; the product keeps its earlier state",
                                     LogLevel::warn);
        juce::WeakReference<ProductManager> weak (&manager);
        const auto id = productId;
        juce::MessageManager::callAsync ([weak, id, statusBefore]
        {
            auto* m = weak.get();
            if (m == nullptr || ! m->hasProduct (id))
                return;
            auto& p = m->getProduct (id);
            if (p.isIdle())
            {
                p.status = statusBefore;
                m->sendStateUpdate (id);
            }
        });
        return jobHasFinished;
    }

    manager.endInstallRun (productId);
    if (timedOut)
        manager.noteInstallerProblem (productId, "its installer did not end within " + describeWait (timeoutMs));

    if (ok)
    {
        storeInstalledVersion (family, version);
        manager.moveUserContent (productId);
        manager.mergeContent (productId);
        manager.convertFxPresets (productId);
        manager.convertTranceGatePresets (productId);
    }
    else
    {
        manager.postVerifyWhenIdle (productId, true);
        manager.sendError (label + " failed to install." + (whyFailed.isNotEmpty() ? "\n\n" + whyFailed : juce::String())
                           + "\n\n" + installAgainAdvice);
    }

    if (! shouldExit())
        manager.postVerifyWhenIdle (productId, false);

    return jobHasFinished;
}

bool ProductManager::StartInstallerJob::runInstaller (const juce::File& installer, bool silent, const juce::StringArray& args,
                                                      int timeoutMs, const std::function<bool()>& shouldStop,
                                                      juce::String* whyFailed, bool* timedOut)
{
    if (! installer.existsAsFile())
        Tamsor::Logging::logMessage ("Installer is missing: " + installer.getFullPathName(), LogLevel::err);

    juce::StringArray arguments;
    if (silent)
        arguments.addArray ({ "/verysilent", "/sp-" });
    arguments.addArray (args);

    const auto run = platform::runProgram (installer, arguments, timeoutMs, shouldStop);

    juce::String why;
    if (! run.started)
    {
        Tamsor::Logging::logMessage ("Installer could not be started: " + run.error, LogLevel::err);
        why = "The installer could not be started: " + run.error + ".";
    }
    else if (run.timedOut)
    {
        const auto limit = describeWait (timeoutMs);
        Tamsor::Logging::logMessage ("Installer did not finish within " + limit + " and was stopped: "
                                         + installer.getFullPathName(), LogLevel::err);
        why = "The installer did not finish within " + limit + " and was stopped.";
    }
    else if (run.stopped)
    {
        Tamsor::Logging::logMessage ("Installer stopped: " + installer.getFullPathName(), LogLevel::warn);
        why = "The installer was stopped before it ended.";
    }
    else if (run.exitCode != 0)
    {
        Tamsor::Logging::logMessage ("Installer ended with exit code " + juce::String (run.exitCode) + ": "
                                         + installer.getFullPathName(), LogLevel::err);
        why = "The installer ended with exit code " + juce::String (run.exitCode) + ".";
    }

    if (whyFailed != nullptr && ! run.succeeded())
        *whyFailed = why;
    if (timedOut != nullptr)
        *timedOut = run.timedOut;
    return run.succeeded();
}

void ProductManager::StartInstallerJob::storeInstalledVersion (const juce::String& family, const juce::String& version)
{
    // Under the message thread's lock, so that the file is never written at
    // the same moment as by code there; given up when the job is stopped.
    const juce::MessageManagerLock lock (this);
    if (! lock.lockWasGained())
        return;

    const auto file = getFamilySettingsFile (family);
    if (file == juce::File())
        return;

    file.getParentDirectory().createDirectory();
    Tamsor::JsonFile settings (file);
    settings.set ("/vst2path", manager.folders.vst2Folder);
    settings.set ("/version", version);
    settings.save();
}
