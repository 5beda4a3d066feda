/*
 * Fetches release notes for a family and version from an account server and shows them in a modal
 * dialog over a given component. show creates a self-owning VersionHistory that puts a busy cover
 * over the component, starts an AsyncDownload and arms a timer as the timeout. Whichever comes
 * first ends the wait: the download's answer or the timer goes to answered, which removes the
 * cover and shows the notes or the error dialog, while a click on the cover or Escape goes to
 * abandon. The object then deletes itself asynchronously through closeLater, or at once when the
 * covered component is deleted. A static registry of live requests serves getNumOpen and
 * getNewestDialog.
 */
#include "VersionHistory.h"

#include "modules/Network/AsyncDownload.h"
#include "modules/core/JsonReader.h"
#include "modules/core/Logging.h"

#include <vector>

namespace
{
    // Used when no server address is set in the environment.
    const juce::String defaultAccountServer = "https://www.tamsor.com";
    const juce::String domainName = "tamsor.com";
    // The notes viewer is this many pixels smaller than the reference component in each direction.
    constexpr int documentInset = 400;

    // Live requests in creation order; each constructor appends and each destructor erases, so the
    // list holds only objects not yet deleted.
    std::vector<VersionHistory*>& openRequests()
    {
        static std::vector<VersionHistory*> list;
        return list;
    }

    void prepareDialog (Tamsor::ModalDialog& d, juce::BorderSize<int> border)
    {
        d.border = border;
        d.setButtonHeight (35);
        d.margin = 36;
        d.clearComponents();
    }

    // Dialog sizes follow the top-level window when there is one, else the covered component
    // itself.
    juce::Component& sizeReference (juce::Component& over)
    {
        if (auto* top = over.getTopLevelComponent())
            return *top;
        return over;
    }
}

juce::String VersionHistory::getAccountServerAddress()
{
    auto address = juce::SystemStats::getEnvironmentVariable ("HALVANE_ACCOUNT_SERVER", {}).trim();
    if (address.isEmpty())
        address = defaultAccountServer;
    while (address.endsWithChar ('/'))
        address = address.dropLastCharacters (1);
    return address;
}

juce::URL VersionHistory::requestUrl (const juce::String& family, const juce::String& version)
{
    return juce::URL (getAccountServerAddress() + "/version/")
        .withParameter ("family", family)
        .withParameter ("version", version);
}

juce::String VersionHistory::notesFromReply (bool complete, int status, const juce::MemoryBlock& body)
{
    // An incomplete transfer or any status other than 200 gives "", which answered turns into the
    // error dialog; an empty 200 body does the same.
    if (! complete || status != 200)
        return {};
    return Tamsor::textFromUtf8 (body.getData(), body.getSize());
}

void VersionHistory::show (juce::Component& over, const juce::String& family, const juce::String& version,
                           const Tamsor::MarkdownViewerComponent::Style& style)
{
    // No pointer is kept: the object is listed in the registry and deletes itself.
    JUCE_ASSERT_MESSAGE_THREAD
    new VersionHistory (over, requestUrl (family, version), style);   // owns itself
}

int VersionHistory::getNumOpen()
{
    return (int) openRequests().size();
}

Tamsor::ModalDialog* VersionHistory::getNewestDialog()
{
    auto& list = openRequests();
    // Walks from newest to oldest and skips requests still loading, which have no dialog yet.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->dialog != nullptr)
            return (*it)->dialog.get();
    return nullptr;
}

VersionHistory::VersionHistory (juce::Component& o, const juce::URL& url, const Tamsor::MarkdownViewerComponent::Style& s)
    : over (&o), style (s)
{
    openRequests().push_back (this);
    // Listening for the covered component's deletion lets the request delete itself instead of
    // showing over a component that is gone.
    o.addComponentListener (this);

    cover.text = "Loading version history...";
    // A click on the cover or Escape gives up waiting (the cover takes the
    // keys when shown, also once the window is back from the user menu).
    cover.setTitle ("Loading version history. Press Escape or click to stop waiting.");
    cover.onDismiss = [this] { abandon(); };
    cover.setBounds (o.getLocalBounds());
    o.addAndMakeVisible (cover);
    // The cover's own timer runs at 60 Hz and is stopped on every path that removes the cover.
    cover.startTimerHz (60);

    // The callback holds only a weak reference, so an answer arriving after the object is deleted
    // is logged but reaches no object.
    juce::WeakReference<VersionHistory> weak (this);
    download = std::make_unique<Tamsor::AsyncDownload> (url,
        [weak] (Tamsor::AsyncDownload* d, juce::MemoryBlock body, bool ok)
        {
            // Failures and non-200 statuses are logged here even when the object is gone;
            // notesFromReply decides what is shown.
            const int status = d->getStatusCode();
            if (! ok)
                Tamsor::Logging::logMessage ("Version history: no complete answer from the account server", Tamsor::LogLevel::warn);
            else if (status != 200)
                Tamsor::Logging::logMessage ("Version history: the account server answered HTTP " + juce::String (status),
                                             Tamsor::LogLevel::warn);
            if (auto* self = weak.get())
                self->answered (notesFromReply (ok, status, body));
        },
        timeoutMs, true);
    // The same timeout also guards the request from this side: if the timer fires first,
    // timerCallback treats it as no answer.
    startTimer (timeoutMs);
}

void VersionHistory::abandon()
{
    // A request that was abandoned or has already been answered has no download left, so a second
    // dismissal does nothing.
    if (download == nullptr || abandoned)
        return;
    abandoned = true;
    Tamsor::Logging::logMessage ("Version history: stopped waiting for the account server", Tamsor::LogLevel::info);
    stopTimer();
    // Cancels the transfer and any answer not delivered yet: nothing arrives later.
    download.reset();
    cover.stopTimer();
    cover.onDismiss = nullptr;
    if (auto* parent = cover.getParentComponent())
        parent->removeChildComponent (&cover);
    // The cover's own event handler is still on the stack.
    closeLater();
}

VersionHistory::~VersionHistory()
{
    // The timer and download are stopped first so neither can call into a half-destroyed object;
    // hiding the dialog removes it from the screen before it is freed.
    stopTimer();
    download.reset();
    cover.stopTimer();
    if (dialog != nullptr)
        dialog->hide();
    dialog.reset();
    if (over != nullptr)
        over->removeComponentListener (this);
    // The object leaves the registry, so getNumOpen and getNewestDialog no longer see it.
    auto& list = openRequests();
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
}

void VersionHistory::timerCallback()
{
    Tamsor::Logging::logMessage ("Version history: no answer from the account server", Tamsor::LogLevel::warn);
    // An empty string makes answered show the connection error.
    answered ({});
}

void VersionHistory::answered (const juce::String& notes)
{
    // An abandoned request shows nothing, whatever arrives.
    if (abandoned)
        return;
    stopTimer();
    cover.stopTimer();
    cover.onDismiss = nullptr;
    if (auto* parent = cover.getParentComponent())
        parent->removeChildComponent (&cover);

    // Deleting the download here would free the closure that called us.
    if (download != nullptr)
        juce::MessageManager::callAsync ([d = std::shared_ptr<Tamsor::AsyncDownload> (std::move (download))] {});

    // With the covered component gone there is nothing to show a dialog over, so the request just
    // ends.
    if (over == nullptr)
    {
        closeLater();
        return;
    }
    if (notes.isEmpty())
        showError();
    else
        showNotes (notes);
}

void VersionHistory::showNotes (const juce::String& notes)
{
    auto& reference = sizeReference (*over);
    auto viewer = std::make_unique<Tamsor::MarkdownViewerComponent> (juce::String());
    // The viewer is sized at least 1×1 even when the reference is smaller than the inset.
    viewer->setSize (juce::jmax (1, reference.getWidth() - documentInset), juce::jmax (1, reference.getHeight() - documentInset));
    viewer->setStyle (style);
    viewer->setText (notes);
    viewer->setTitle ("Version History");

    dialog = std::make_unique<Tamsor::ModalDialog>();
    dialog->setup ("Version History", {}, { "OK" });
    prepareDialog (*dialog, { 90, 50, 50, 50 });
    // The viewer is released to the dialog; v stays as a raw pointer for onLayout to resize.
    auto* v = viewer.release();
    dialog->addComponent (v, false);
    dialog->addSpacer (5);

    juce::WeakReference<VersionHistory> weak (this);
    dialog->show (*over, [weak] (int) { if (auto* self = weak.get()) self->closeLater(); });
    // Re-sizes the viewer on each layout from the current reference size, and does nothing once
    // the request or its covered component is gone.
    dialog->onLayout = [weak, v]
    {
        auto* self = weak.get();
        if (self == nullptr || self->over == nullptr)
            return;
        auto& r = sizeReference (*self->over);
        v->setSize (juce::jmax (1, r.getWidth() - documentInset), juce::jmax (1, r.getHeight() - documentInset));
    };
}

void VersionHistory::showError()
{
    // Any missing, failed or empty reply ends here, with one OK button that closes the request.
    dialog = std::make_unique<Tamsor::ModalDialog>();
    dialog->setup ("Error", "Can not connect to *" + domainName + "*.", { "OK" });
    prepareDialog (*dialog, { 120, 80, 36, 80 });
    juce::WeakReference<VersionHistory> weak (this);
    dialog->show (*over, [weak] (int) { if (auto* self = weak.get()) self->closeLater(); });
}

void VersionHistory::closeLater()
{
    // The dialog's own click handler is still on the stack.
    juce::WeakReference<VersionHistory> weak (this);
    // The weak reference turns the delete into a no-op when the object was already deleted, for
    // example by componentBeingDeleted, before the queued call runs.
    juce::MessageManager::callAsync ([weak] { delete weak.get(); });
}

void VersionHistory::componentBeingDeleted (juce::Component&)
{
    // Clearing over first keeps the destructor from unregistering as a listener on the component
    // being deleted.
    over = nullptr;
    delete this;
}
