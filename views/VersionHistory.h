#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "modules/gui/Cover.h"
#include "modules/gui/MarkdownViewerComponent.h"
#include "modules/gui/ModalDialog.h"

#include <memory>

namespace Tamsor { class AsyncDownload; }

/** Release notes from the account server's "/version/" (POST, form fields
    "family" and "version"). The request runs in the background under a busy
    cover; a complete HTTP 200 with a non-empty body is shown as a Markdown
    document in a dialog of its own, anything else (no answer within
    timeoutMs, another status, an empty body) as the connection error.
    A click on the cover or Escape abandons the request: nothing is shown
    for it afterwards. A reply other than HTTP 200 is logged. One request
    lives until its dialog is answered, it is abandoned or the component it
    covers goes away. Message thread only. */
class VersionHistory : private juce::ComponentListener,
                       private juce::Timer
{
public:
    static constexpr int timeoutMs = 10000;

    /** HALVANE_ACCOUNT_SERVER when set, else the maker's account server; no trailing "/". */
    static juce::String getAccountServerAddress();

    /** The request for a family ("halvane" for the program) and a version. */
    static juce::URL requestUrl (const juce::String& family, const juce::String& version);

    /** The notes in a reply: its text for a complete HTTP 200, else "". */
    static juce::String notesFromReply (bool complete, int status, const juce::MemoryBlock& body);

    /** Starts a request with a busy cover over `over` (shown dialogs go over it too). */
    static void show (juce::Component& over, const juce::String& family, const juce::String& version,
                      const Tamsor::MarkdownViewerComponent::Style& style);

    /** The requests under way or with a dialog open (for tests). */
    static int getNumOpen();
    /** The dialog of the newest open request, or nullptr. */
    static Tamsor::ModalDialog* getNewestDialog();

    ~VersionHistory() override;

private:
    VersionHistory (juce::Component& over, const juce::URL& url, const Tamsor::MarkdownViewerComponent::Style& style);

    void answered (const juce::String& notes);
    void abandon();
    void showNotes (const juce::String& notes);
    void showError();
    void closeLater();

    void timerCallback() override;
    void componentBeingDeleted (juce::Component&) override;

    juce::Component::SafePointer<juce::Component> over;
    Tamsor::MarkdownViewerComponent::Style style;
    Tamsor::Cover cover;
    std::unique_ptr<Tamsor::AsyncDownload> download;
    std::unique_ptr<Tamsor::ModalDialog> dialog;
    bool abandoned = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (VersionHistory)
    JUCE_DECLARE_NON_COPYABLE (VersionHistory)
};
