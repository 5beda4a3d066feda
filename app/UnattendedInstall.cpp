// The unattended batch install of "--install_all": once the catalogue is
// there, everything the account owns that is missing or outdated is queued,
// and the program ends when every job that caused has ended, with 0 only
// when all of it ended installed and nothing it needs is missing.

#include "MainComponent.h"

#include "modules/core/Logging.h"

void MainComponent::startBatchInstall()
{
    JUCE_ASSERT_MESSAGE_THREAD
    batchStarted = true;

    if (onStartBatchInstall)
    {
        onStartBatchInstall();
        return;
    }

    // A content drive that is gone: the "Setup" question stands (answered
    // with " Quit " when nobody is there) and nothing is queued.
    if (contentDriveMissing)
    {
        Tamsor::Logging::logMessage ("Unattended install: not started, a content drive is not available",
                                     Tamsor::LogLevel::err);
        return;
    }

    batch = std::make_unique<UnattendedBatch> (productManager, statusSweep, batchTimer);
    batch->onFinished = [weak = juce::WeakReference<MainComponent> (this)] (int code)
    {
        if (auto* self = weak.get())
            self->quitApplication (code);
    };
    batch->start();
}

bool MainComponent::stopForTermination (const juce::String& signalName, int returnValue)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (batch != nullptr)
        batch->stop (signalName);

    productManager.cancelAll (false);
    return quitMeetsContentMove (returnValue);
}
