/*
 * Routes a view's dialog requests to the nearest DialogService, found by walking up the component
 * tree, so any view can call the static helpers. When no service is found, the helpers return 0
 * and show nothing. The confirmation helper turns a boolean setting into the skip flag before
 * handing everything to showDialog.
 */
#include "DialogService.h"

#include "modules/core/JsonFile.h"

DialogService* DialogService::findFrom (juce::Component* start)
{
    // The start component itself is checked first, so a service may pass itself as start; a null
    // start returns nullptr at once.
    for (auto* c = start; c != nullptr; c = c->getParentComponent())
        if (auto* service = dynamic_cast<DialogService*> (c))
            return service;
    return nullptr;
}

int DialogService::showDialogFromComponent (juce::Component* start, const juce::String& title, const juce::String& text,
                                            const juce::String& buttons, std::function<void (int)> onResult,
                                            bool skip, const Placeholders& placeholders)
{
    if (auto* service = findFrom (start))
        return service->showDialog (title, text, buttons, std::move (onResult), skip, placeholders);
    return 0;
}

int DialogService::showConfirmationFromComponent (juce::Component* start, const juce::String& title, const juce::String& text,
                                                  const juce::String& buttons, std::function<void (int)> onResult,
                                                  const char* settingsKey, const Placeholders& placeholders)
{
    auto* service = findFrom (start);
    if (service == nullptr)
        return 0;

    // A null or empty key never skips. Otherwise a missing setting reads as true, so only an
    // explicit false skips.
    const bool skip = settingsKey != nullptr && *settingsKey != 0
                   && ! service->getDialogSettings().get (juce::String (settingsKey), true);
    return service->showDialog (title, text, buttons, std::move (onResult), skip, placeholders);
}

int DialogService::showErrorFromComponent (juce::Component* start, const juce::String& text)
{
    return showDialogFromComponent (start, "Error", text, "OK", {}, false, {});
}
