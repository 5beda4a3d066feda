/*
 * Gives product::Instance its move operations and thins its progress reports. The move constructor
 * hands everything to move assignment. Move assignment moves the strings, vectors and URL map,
 * copies the plain and cross-thread fields, and swaps the six images.
 */
#include "Product.h"

namespace product
{
    Instance::Instance (Instance&& other) noexcept
    {
        *this = std::move (other);
    }

    Instance& Instance::operator= (Instance&& other) noexcept
    {
        // Self-move returns early, because moving a string or vector into itself would leave it in
        // a moved-from state.
        if (this == &other)
            return *this;

        status = other.status;
        queueState = other.queueState;
        fileFraction = other.fileFraction;
        progress = other.progress;
        taskProgress = other.taskProgress;
        visible = other.visible;
        statusProblem = std::move (other.statusProblem);
        lastProgressMs = other.lastProgressMs;
        bytesInPartialFiles = other.bytesInPartialFiles;

        id = other.id;
        family = std::move (other.family);
        category = std::move (other.category);
        familyName = std::move (other.familyName);
        displayName = std::move (other.displayName);
        displayNameShort = std::move (other.displayNameShort);
        version = std::move (other.version);
        minWin = std::move (other.minWin);
        hasVst2 = other.hasVst2;
        hasVst3 = other.hasVst3;
        hasAu = other.hasAu;
        hasAax = other.hasAax;
        hasClap = other.hasClap;
        inDevelopment = other.inDevelopment;
        free = other.free;
        logo = std::move (other.logo);
        primaryColour = other.primaryColour;
        lastModification = std::move (other.lastModification);
        paymentDate = std::move (other.paymentDate);
        releaseDate = std::move (other.releaseDate);
        halvaneLogo = std::move (other.halvaneLogo);
        halvaneScreenshot = std::move (other.halvaneScreenshot);
        halvaneDescription = std::move (other.halvaneDescription);
        requirements = std::move (other.requirements);
        parents = std::move (other.parents);

        files = std::move (other.files);
        totalLength = other.totalLength;
        // The atomic can be neither copied nor moved, so its current value is loaded and stored.
        fileListPending.store (other.fileListPending.load());
        urls = std::move (other.urls);

        iconRequested = other.iconRequested;
        iconsLoaded = other.iconsLoaded;
        // Swapping leaves the source holding this object's former images.
        for (size_t i = 0; i < images.size(); ++i)
            std::swap (images[i], other.images[i]);

        return *this;
    }

    bool Instance::takeProgress (CrossThread<double>& field, double value)
    {
        const auto now = juce::Time::currentTimeMillis();
        // A value of 0.999 or more is always taken, so completion is never thinned away.
        // Otherwise, with field at 0.500, a report of 0.5005 is refused and 0.502 is taken once 50
        // ms have passed.
        if (value >= 0.999 || (value - field >= 0.001 && now - lastProgressMs >= 50))
        {
            // There is one timestamp per product, so a value taken for one field also holds back
            // the other fields.
            lastProgressMs = now;
            field = value;
            return true;
        }
        return false;
    }
}
