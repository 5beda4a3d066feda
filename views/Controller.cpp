/*
 * Product commands become Plans, built by the plan functions from the product's state alone, and
 * run either makes the call for answer 1 at once or shows a dialog whose callback makes the call
 * for the answer given. Each card command fetches the product from the product manager, builds its
 * plan and runs it from the main component. The content-folder commands normalise the family and
 * folder text before they reach the product manager. moveFamilyContentWithoutAbsentDrive records
 * the libraries left on an absent drive first, then either moves content or only sets the folder.
 */
#include "Controller.h"

#include "VersionHistory.h"
#include "modules/gui/LookAndFeelBase.h"
#include "DialogService.h"

#include "modules/core/Logging.h"
#include "modules/core/Utilities.h"

using Tamsor::LogLevel;
using Kind = viewRules::ProductCall::Kind;

namespace
{
    // An exact match on "main"; planDownload and planDeepVerify use it, while download compares
    // the category itself.
    bool isMain (const product::Instance& p)   { return p.category == "main"; }

    juce::String quoted (const juce::String& name)   { return "\"" + name + "\""; }
}

Controller::Controller (juce::Component& main, ProductManager& manager)
    : mainComponent (main), productManager (manager)
{
}

//==============================================================================
Controller::Plan Controller::planDownload (const product::Instance& p, ProductManager::UninstalledExpansions missing)
{
    Plan plan;
    // The default plan downloads without expansions and, with Ask::never, run makes this call at
    // once.
    plan.onAnswer[1] = { Kind::download, p.id, false };

    if (! isMain (p))
    {
        // A product that is not main asks only when it is both in development and outdated; every
        // other case downloads straight away.
        if (p.inDevelopment && p.status == product::Status::outdated)
        {
            plan.ask = Ask::always;
            plan.title = "Update";
            plan.text = quoted (p.displayName) + " is in development. Are you sure you want to update? This may overwrite files you are working on.";
            plan.buttons = " Stop | I understand ";
            plan.clearStopPendingOnAnswer = true;
        }
        return plan;
    }

    // A main product asks only when it is not installed and at least one expansion is missing; an
    // installed main product, or one with no missing expansions, downloads at once.
    if (p.status != product::Status::notInstalled || missing.count < 1)
        return plan;

    plan.ask = Ask::always;
    plan.title = "Install All?";
    plan.text = "Do you want to install all expansions for *{name}*?\n\nThis would require an additoinal *{size}* of space for *{num}* expansions.";
    plan.buttons = "Install required|Install all";
    // The values here go with the braced names in text: name, size and num.
    plan.placeholders = { { "name", p.displayName },
                          { "size", formatByteSize (missing.totalBytes, 1000, 1, true) },
                          { "num", juce::String (missing.count) } };
    plan.clearStopPendingOnAnswer = true;
    // The first button, "Install required", downloads without expansions; the second, "Install
    // all", passes true to also take the expansions.
    plan.onAnswer[0] = { Kind::download, p.id, false };
    plan.onAnswer[1] = { Kind::download, p.id, true };
    return plan;
}

Controller::Plan Controller::planDelete (const product::Instance& p)
{
    Plan plan;
    plan.title = "Uninstall";
    plan.onAnswer[1] = { Kind::deleteProduct, p.id, false };

    if (p.inDevelopment)
    {
        plan.ask = Ask::always;
        plan.text = "This product is under development. Are you sure you want to uninstall " + quoted (p.displayName)
                  + "? This will delete files you are working on.";
        plan.buttons = " Stop | I understand ";
    }
    else
    {
        // An ordinary uninstall goes through the confirmation path, so the "/confirmDestructive"
        // setting can skip it, while the development warning above always asks.
        plan.ask = Ask::confirmable;
        plan.text = "Are you sure you want to uninstall " + quoted (p.displayName) + "?";
        plan.buttons = " Keep | Uninstall ";
    }
    return plan;
}

Controller::Plan Controller::planDeepVerify (const product::Instance& p)
{
    Plan plan;
    // Deep verify passes true; main products and products not in development verify without a
    // question.
    plan.onAnswer[1] = { Kind::verify, p.id, true };

    if (isMain (p) || ! p.inDevelopment)
        return plan;

    plan.ask = Ask::always;
    plan.title = "Verify";
    plan.text = quoted (p.displayName) + " is in development. Are you sure you want to verify? This may overwrite files you are working on.";
    plan.buttons = " Stop | I understand ";
    plan.clearStopPendingOnAnswer = true;
    return plan;
}

Controller::Plan Controller::planCancel (const product::Instance& p, bool queuedForVerify)
{
    Plan plan;
    plan.onAnswer[1] = { Kind::cancelDownload, p.id, true };

    // Only a download entry that is queued or downloading, and not queued for verify, asks; any
    // other state cancels at once with true.
    const bool downloadEntry = p.queueState == product::QueueState::queued
                            || p.queueState == product::QueueState::downloading;
    if (! downloadEntry || queuedForVerify)
        return plan;

    plan.ask = Ask::confirmable;
    plan.title = "Cancel";
    plan.text = "Stop downloading " + quoted (p.displayName) + "?";
    plan.buttons = " Continue | Stop ";
    // Stop pending is set before the dialog opens and cleared in the callback whatever the answer,
    // so no answer leaves it set.
    plan.setStopPendingFirst = true;
    plan.clearStopPendingOnAnswer = true;
    return plan;
}

//==============================================================================
void Controller::perform (ProductManager& pm, const ProductCall& call)
{
    // The flag means "with expansions" for download, is ignored for delete, and is the second
    // argument of verify and cancelDownload; verify's third argument is always true here.
    switch (call.kind)
    {
        case Kind::download:       pm.download (call.id, call.flag); break;
        case Kind::deleteProduct:  pm.deleteProduct (call.id); break;
        case Kind::verify:         pm.verify (call.id, call.flag, true); break;
        case Kind::cancelDownload: pm.cancelDownload (call.id, call.flag); break;
        case Kind::none:
        default:                   break;
    }
}

void Controller::run (juce::Component& from, ProductManager& pm, const Plan& plan)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (plan.ask == Ask::never)
    {
        // The never path makes one call and touches neither stop-pending flag.
        perform (pm, plan.onAnswer[1]);
        return;
    }

    if (plan.setStopPendingFirst)
        pm.setStopPending();

    // The product manager outlives every dialog callback (the main component
    // owns both and empties the dialog queue first).
    auto onResult = [&pm, plan] (int answer)
    {
        // The plan is captured by value because the dialog answers after the caller's plan is
        // gone. Any answer other than 0 or 1 only clears the flag and makes no call.
        if (plan.clearStopPendingOnAnswer)
            pm.clearStopPending();
        if (answer == 0 || answer == 1)
            perform (pm, plan.onAnswer[answer]);
    };

    // Confirmable questions pass the setting key that may skip them; always questions use the
    // plain dialog, which no setting can skip.
    if (plan.ask == Ask::confirmable)
        DialogService::showConfirmationFromComponent (&from, plan.title, plan.text, plan.buttons, onResult, "/confirmDestructive", plan.placeholders);
    else
        DialogService::showDialogFromComponent (&from, plan.title, plan.text, plan.buttons, onResult, false, plan.placeholders);
}

//==============================================================================
void Controller::download (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto& p = productManager.getProduct (productId);

    // Whether a main product asks "Install All?" depends on its state: it
    // waits for it (the product manager reports one that cannot have one).
    if (p.category == "main" && p.status == product::Status::unknown && productManager.hasProduct (productId))
    {
        // Once the status arrives, download runs again, so the plan is built from a known status;
        // the hasProduct check keeps it from waiting on an id the manager does not hold.
        productManager.waitForStatus (productId, "installed", [this, productId] { download (productId); });
        return;
    }

    ProductManager::UninstalledExpansions missing;
    // Expansions are only looked up for a main product that is not installed; planDownload uses
    // them in no other case.
    if (p.category == "main" && p.status == product::Status::notInstalled)
        missing = productManager.getUninstalledExpansions (productId);
    run (mainComponent, productManager, planDownload (p, missing));
}

void Controller::deleteProduct (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    run (mainComponent, productManager, planDelete (productManager.getProduct (productId)));
}

void Controller::deepVerify (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    run (mainComponent, productManager, planDeepVerify (productManager.getProduct (productId)));
}

void Controller::findState (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! productManager.requestStatus (productId))
        showError ("The state of *" + productManager.getProduct (productId).displayName
                   + "* can not be found out now. Please sign out and in again, or restart the program.");
}

void Controller::cancelDownload (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    run (mainComponent, productManager,
         planCancel (productManager.getProduct (productId), productManager.isQueuedForVerify (productId)));
}

Tamsor::MarkdownViewerComponent::Style Controller::versionHistoryStyle (juce::Component& c)
{
    Tamsor::MarkdownViewerComponent::Style s;
    s.textColour = juce::Colours::white;
    s.h1Colour = juce::Colour (0xff57c6f6);
    s.h2Colour = juce::Colours::white.withAlpha (0.7f);
    s.h3Colour = juce::Colours::white;
    s.ruleColour = juce::Colours::white.withAlpha (0.5f);
    s.font = Tamsor::getFont (c, 400, 16.0f);
    s.textHeight = 18.0f;
    s.h1Height = 30.0f;
    s.h2Height = 16.0f;
    s.h3Height = 16.0f;
    s.h1SpaceAbove = 0;
    s.h2SpaceAbove = 0;
    s.h3SpaceAbove = 5;
    s.h1SpaceBelow = 0;
    s.h2SpaceBelow = 10;
    s.h3SpaceBelow = 5;
    s.lineSpacing = 0.0f;
    s.cornerRadius = 8.0f;
    return s;
}

void Controller::versionHistory (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! productManager.hasProduct (productId))
        return;
    const auto& p = productManager.getProduct (productId);
    VersionHistory::show (mainComponent, juce::String (p.family).toLowerCase(), juce::String (p.version),
                          versionHistoryStyle (mainComponent));
}

void Controller::showError (const juce::String& text)
{
    JUCE_ASSERT_MESSAGE_THREAD
    DialogService::showErrorFromComponent (&mainComponent, text);
}

//==============================================================================
juce::String Controller::normaliseFamily (const juce::String& family)
{
    // For example, "Halvane:2" gives "Halvane", and a family with no colon is returned unchanged.
    return family.containsChar (':') ? family.upToFirstOccurrenceOf (":", false, false) : family;
}

juce::String Controller::normaliseFolder (const juce::String& folder)
{
    // For example, "C:\Lib\\" gives "C:/Lib/" once the backslashes are turned and the trailing
    // slashes are dropped. An empty folder gives "/".
    auto f = folder.replaceCharacter ('\\', '/');
    while (f.endsWithChar ('/'))
        f = f.dropLastCharacters (1);
    return f + "/";
}

juce::String Controller::accessLetters (int rights)
{
    // Bit 4 means read and bit 2 means write; 6 gives "RW", 4 gives "R-" and 0 gives "--".
    return juce::String ((rights & 4) != 0 ? "R" : "-") + ((rights & 2) != 0 ? "W" : "-");
}

void Controller::moveFamilyContent (const juce::String& family, const juce::String& folder, const juce::File& madeFrom,
                                    const platform::DriveMark& chosenDrive)
{
    JUCE_ASSERT_MESSAGE_THREAD
    productManager.moveContent (normaliseFamily (family), juce::File (normaliseFolder (folder)), madeFrom, chosenDrive);
}

void Controller::setFamilyLibraryFolder (const juce::String& family, const juce::String& folder)
{
    JUCE_ASSERT_MESSAGE_THREAD
    productManager.stopAll();

    const auto f = normaliseFamily (family);
    const auto dir = normaliseFolder (folder);
    productManager.setLibraryFolder (f, juce::File (dir), true);

    Tamsor::Logging::logMessage ("Family: " + f + " @ " + dir + " : " + accessLetters (getAccessRights (dir)),
                                 LogLevel::info);
}

void Controller::moveFamilyContentWithoutAbsentDrive (const juce::String& family, const juce::String& folder, bool moveFiles,
                                                      const juce::File& madeFrom, const platform::DriveMark& chosenDrive)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto f = normaliseFamily (family);
    const juce::File target (normaliseFolder (folder));
    const auto away = productManager.getLibraryDriveAway (f);

    // Files on a drive that is away cannot come along: the setting then
    // only names the new folder. The waiting records end before a move
    // begins (both on the maintenance thread, in this order).
    const bool move = moveFiles && away.folderInForce == juce::File();
    // The current folder counts only when the family's folder is an absolute path; otherwise an
    // empty File stands in.
    const auto current = juce::File::isAbsolutePath (productManager.getFamilyFolder (f))
                       ? juce::File (productManager.getFamilyFolder (f)) : juce::File();
    // (The note says where the library is going, not only where it was.)
    productManager.leaveLibrariesOnAbsentDrives ({ { f, away, move ? current : target, ! move, move ? target : juce::File() } }, true);

    Tamsor::Logging::logMessage ("The " + f + " library goes to " + target.getFullPathName() + " without what the drive at "
                                     + away.mountPoint + " holds, as the user chose", LogLevel::warn);
    // Both branches normalise family and folder again from the raw text.
    if (move)
        moveFamilyContent (family, folder, madeFrom, chosenDrive);
    else
        setFamilyLibraryFolder (family, folder);
}

void Controller::letGoContentMoveWait (const juce::String& family)
{
    // The family is normalised, so "family:..." text matches the records kept under the plain
    // family name.
    JUCE_ASSERT_MESSAGE_THREAD
    productManager.letGoContentMoveWait (normaliseFamily (family));
}
