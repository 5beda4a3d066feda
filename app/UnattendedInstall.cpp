// The unattended batch install of "--install_all": everything the account
// owns that is not installed or outdated is queued once the catalogue is
// there, and the program ends when the queue has emptied.

#include "MainComponent.h"

#include "modules/core/Logging.h"

void MainComponent::startBatchInstall()
{
    batchStarted = true;

    if (onStartBatchInstall)
    {
        onStartBatchInstall();
        return;
    }

    int count = 0;
    for (const int id : productManager.getProductIds())
    {
        auto& product = productManager.getProduct (id);
        if (product.category == "main")
        {
            Tamsor::Logging::logMessage ("Unattended install: skipping " + product.displayName + " (installer)",
                                         Tamsor::LogLevel::info);
            continue;
        }
        const product::Status status = product.status;
        if (status == product::Status::notInstalled || status == product::Status::outdated)
        {
            productManager.download (id, true);
            ++count;
        }
    }

    Tamsor::Logging::logMessage ("Unattended install: queued " + juce::String (count) + " product(s)", Tamsor::LogLevel::info);

    if (count == 0)
    {
        Tamsor::Logging::logMessage ("Unattended install: everything is already up to date", Tamsor::LogLevel::info);
        quitApplication (0);
        return;
    }

    batchTimer.setCallback ([this]
    {
        if (productManager.getQueueSize() > 0)
            return;
        batchTimer.stopTimer();
        Tamsor::Logging::logMessage ("Unattended install: finished", Tamsor::LogLevel::info);
        quitApplication (0);
    });
    batchTimer.startTimer (1000);
}
