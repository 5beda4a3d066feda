#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <unordered_map>

namespace Tamsor { class JsonFile; }

/** The one place where the program's views ask the user something. The main
    component implements it; a view finds it among its parents, so views need
    no knowledge of the application shell. Message thread. */
class DialogService
{
public:
    using Placeholders = std::unordered_map<juce::String, juce::String>;

    virtual ~DialogService() = default;

    /** Shows a message dialog; onResult gets the 0-based index of the clicked
        button of the "|"-separated list. With skip, onResult gets the last
        index at once and nothing is shown. Returns an id for the caller's
        own bookkeeping (0 when nothing was queued). */
    virtual int showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                            std::function<void (int)> onResult, bool skip, const Placeholders& placeholders) = 0;

    /** The application settings file (for the confirmation switch). */
    virtual Tamsor::JsonFile& getDialogSettings() = 0;

    /** The service among the component and its parents, or nullptr. */
    static DialogService* findFrom (juce::Component* start);

    /** showDialog of the service that holds start; nothing when there is none
        (onResult is then never called). */
    static int showDialogFromComponent (juce::Component* start, const juce::String& title, const juce::String& text,
                                        const juce::String& buttons, std::function<void (int)> onResult = {},
                                        bool skip = false, const Placeholders& placeholders = {});

    /** The same, skipped (answer: the last button) when the boolean setting
        settingsKey is false; a missing setting counts as true. */
    static int showConfirmationFromComponent (juce::Component* start, const juce::String& title, const juce::String& text,
                                              const juce::String& buttons, std::function<void (int)> onResult,
                                              const char* settingsKey, const Placeholders& placeholders = {});

    /** "Error" with the text and the one button "OK". */
    static int showErrorFromComponent (juce::Component* start, const juce::String& text);
};
