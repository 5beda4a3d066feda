// The controller's decisions: for each command, product kind, status and
// development flag, which question is asked (title, text, buttons) and which
// product-manager call each answer makes.

#include "views/Controller.h"

#include <gtest/gtest.h>

using product::QueueState;
using product::Status;

namespace
{
    // Builds a record with the fixed id 7 so that every expected plan below can quote "download
    // 7", "delete 7" or "cancel 7". The queue state defaults to idle, and only the cancel cases
    // change it.
    product::Instance makeProduct (const char* category, Status status, bool inDevelopment,
                                   QueueState state = QueueState::idle)
    {
        product::Instance p;
        p.id = 7;
        p.category = category;
        p.status = status;
        p.inDevelopment = inDevelopment;
        p.queueState = state;
        // The name is built from the same UTF-8 bytes as `name` further down, so the question
        // texts can be compared exactly.
        p.displayName = juce::String::fromUTF8 ("Deep\xc2\xa0Space");
        return p;
    }

    const char* askName (Controller::Ask a)
    {
        // Each plan string starts with this word. Any value that is neither never nor always
        // prints "confirmable".
        return a == Controller::Ask::never ? "never" : a == Controller::Ask::always ? "always" : "confirmable";
    }

    /** "ask | title | text | buttons | answer 0 -> call | answer 1 -> call | stop flags" */
    juce::String describe (const Controller::Plan& plan)
    {
        juce::String s = askName (plan.ask);
        // A never plan shows no question, so its title, text, buttons and answer 0 are left out.
        // For example, it reads just "never | download 7 false".
        if (plan.ask != Controller::Ask::never)
            s << " | " << plan.title << " | " << plan.text << " | " << plan.buttons << " | " << plan.onAnswer[0].describe();
        // Answer 1 is printed for every plan. For a never plan it is the one call made without
        // asking.
        s << " | " << plan.onAnswer[1].describe();
        // The flags are appended in this fixed order, so an expected string that lists them the
        // other way round fails.
        if (plan.setStopPendingFirst)
            s << " | sets stop";
        if (plan.clearStopPendingOnAnswer)
            s << " | clears stop";
        return s;
    }

    // The quoted form in which the questions show the product's name.
    const juce::String name = "\"" + juce::String::fromUTF8 ("Deep\xc2\xa0Space") + "\"";
}

TEST (ControllerDecisions, Download)
{
    const ProductManager::UninstalledExpansions none;
    // The count comes first, then the bytes, as the placeholder checks below show ("3" expansions,
    // "2.5 GB").
    const ProductManager::UninstalledExpansions three { 3, 2'500'000'000 };

    struct Case { const char* category; Status status; bool dev; ProductManager::UninstalledExpansions missing; juce::String plan; };
    const Case cases[] = {
        { "exp", Status::notInstalled, false, none, "never | download 7 false" },
        { "exp", Status::notInstalled, true, none, "never | download 7 false" },
        { "exp", Status::outdated, false, none, "never | download 7 false" },
        { "exp", Status::outdated, true, none,
          "always | Update | " + name + " is in development. Are you sure you want to update? This may overwrite files you are working on."
          " |  Stop | I understand  | none | download 7 false | clears stop" },
        { "main", Status::outdated, true, three, "never | download 7 false" },        // never the development question
        { "main", Status::notInstalled, false, none, "never | download 7 false" },   // nothing left to offer
        { "main", Status::notInstalled, true, three,
          "always | Install All? | Do you want to install all expansions for *{name}*?\n\nThis would require an additoinal *{size}* of space for *{num}* expansions."
          " | Install required|Install all | download 7 false | download 7 true | clears stop" },
        { "Main", Status::notInstalled, false, three, "never | download 7 false" },   // only exactly "main" is a main product
    };

    // The failure message prints the category, the status number and the flag, so a failing row
    // can be found among the cases.
    for (const auto& c : cases)
        EXPECT_EQ (describe (Controller::planDownload (makeProduct (c.category, c.status, c.dev), c.missing)), c.plan)
            << c.category << " " << (int) c.status << " " << c.dev;

    // Placeholders are filled for this non-development main product even though its plan never
    // asks.
    const auto plan = Controller::planDownload (makeProduct ("main", Status::notInstalled, false), three);
    EXPECT_EQ (plan.placeholders.at ("name"), juce::String::fromUTF8 ("Deep\xc2\xa0Space"));
    EXPECT_EQ (plan.placeholders.at ("size"), "2.5 GB");
    EXPECT_EQ (plan.placeholders.at ("num"), "3");
    EXPECT_EQ (Controller::planDownload (makeProduct ("main", Status::notInstalled, false), { 1, 3'000'000'000 })
                   .placeholders.at ("size"), "3 GB");
}

TEST (ControllerDecisions, UninstallVerifyAndCancel)
{
    // Uninstall always asks; only the ordinary question can be switched off.
    EXPECT_EQ (describe (Controller::planDelete (makeProduct ("exp", Status::installed, false))),
               "confirmable | Uninstall | Are you sure you want to uninstall " + name + "? |  Keep | Uninstall  | none | delete 7");
    // For delete, the development question also covers a main product, unlike download, where a
    // main product never gets it.
    EXPECT_EQ (describe (Controller::planDelete (makeProduct ("main", Status::installed, true))),
               "always | Uninstall | This product is under development. Are you sure you want to uninstall " + name
               + "? This will delete files you are working on. |  Stop | I understand  | none | delete 7");

    EXPECT_EQ (describe (Controller::planDeepVerify (makeProduct ("exp", Status::installed, false))), "never | verify 7 true");
    EXPECT_EQ (describe (Controller::planDeepVerify (makeProduct ("main", Status::installed, true))), "never | verify 7 true");
    EXPECT_EQ (describe (Controller::planDeepVerify (makeProduct ("exp", Status::installed, true))),
               "always | Verify | " + name + " is in development. Are you sure you want to verify? This may overwrite files you are working on."
               " |  Stop | I understand  | none | verify 7 true | clears stop");

    // The stop is set before the question is shown and cleared when it is answered. Only answer 1
    // ("Stop") cancels.
    const auto cancelQuestion = "confirmable | Cancel | Stop downloading " + name + "? |  Continue | Stop  | none | cancel 7 true"
                                " | sets stop | clears stop";
    struct Cancel { QueueState state; bool verifyEntry; juce::String plan; };
    const Cancel cancels[] = {
        { QueueState::queued, false, cancelQuestion },
        { QueueState::downloading, false, cancelQuestion },
        { QueueState::queued, true, "never | cancel 7 true" },          // a verify entry never asks
        { QueueState::verifying, false, "never | cancel 7 true" },
        { QueueState::idle, false, "never | cancel 7 true" },
    };
    // Every cancel uses an installed expansion and changes only its queue state and the verify
    // flag.
    for (const auto& c : cancels)
        EXPECT_EQ (describe (Controller::planCancel (makeProduct ("exp", Status::installed, false, c.state), c.verifyEntry)), c.plan)
            << (int) c.state << " " << c.verifyEntry;
}

TEST (ControllerDecisions, FolderTextsAreNormalised)
{
    EXPECT_EQ (Controller::normaliseFamily ("VARNEL:D:\\Libraries"), "VARNEL");
    EXPECT_EQ (Controller::normaliseFamily ("Orbis"), "Orbis");
    // Backslashes become slashes, and the doubled trailing separator collapses to one slash.
    EXPECT_EQ (Controller::normaliseFolder ("D:\\Tamsor\\Orbis library\\\\"), "D:/Tamsor/Orbis library/");
    EXPECT_EQ (Controller::normaliseFolder ("/media/usb/lib/"), "/media/usb/lib/");
    // A missing trailing slash is added, so both spellings of a folder compare equal.
    EXPECT_EQ (Controller::normaliseFolder ("/media/usb/lib"), "/media/usb/lib/");
    // The number 4 gives the R and 2 gives the W, so 6 shows both and 0 shows neither.
    EXPECT_EQ (Controller::accessLetters (6), "RW");
    EXPECT_EQ (Controller::accessLetters (4), "R-");
    EXPECT_EQ (Controller::accessLetters (2), "-W");
    EXPECT_EQ (Controller::accessLetters (0), "--");
}

//==============================================================================
// The questions reach the dialog service of the component that holds the
// view; with confirmations switched off only the in-development ones remain.

#include "views/DialogService.h"
#include "ProductsTestSupport.h"

namespace
{
    /** Stands in for the main component: records each question and lets the
        test answer it. */
    struct DialogHost : juce::Component, DialogService
    {
        explicit DialogHost (Tamsor::JsonFile& s) : settings (s) {}

        // With skip set, the question is answered at once with its last button. The index is the
        // number of "|"-separated tokens minus one: " Continue | Stop " gives 1. Otherwise the
        // question is recorded and its callback is kept for answer().
        int showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                        std::function<void (int)> onResult, bool skip, const Placeholders&) override
        {
            if (skip)
            {
                const int last = juce::StringArray::fromTokens (buttons, "|", "").size() - 1;
                skipped.add (title + ": " + juce::String (last));
                onResult (last);
                // A skipped question returns 0, while a shown one returns its count in `asked`.
                return 0;
            }
            asked.add (title + ": " + text);
            pending = std::move (onResult);
            return asked.size();
        }

        Tamsor::JsonFile& getDialogSettings() override   { return settings; }

        void answer (int index)
        {
            // The callback is emptied before it runs, so a callback that asks again can set
            // `pending` anew. A second answer with no new question fails the assert.
            auto callback = std::exchange (pending, {});
            ASSERT_TRUE (callback != nullptr);
            callback (index);
        }

        // The settings belong to the fixture and must outlive the host.
        Tamsor::JsonFile& settings;
        juce::StringArray asked;
        juce::StringArray skipped;   // questions answered at once with their last button
        std::function<void (int)> pending;
    };
}

class ControllerRunTest : public halvane::test::ProductsTest
{
protected:
    void SetUp() override
    {
        ProductsTest::SetUp();
        auto& pm = manager();
        // Two installed expansions of one family. Only id 2 is in development.
        for (int id : { 1, 2 })
        {
            product::Instance p;
            p.id = id;
            p.family = "Orbis";
            p.category = "exp";
            p.displayName = id == 1 ? "Pad One" : "Pad Two";
            p.status = Status::installed;
            p.inDevelopment = id == 2;
            pm.addProduct (std::move (p));
        }
        // The host is made first because the controller is built from a reference to it.
        host = std::make_unique<DialogHost> (*settings);
        controller = std::make_unique<Controller> (*host, pm);
    }

    void TearDown() override
    {
        // The controller goes before the host it refers to, and both go before the base fixture's
        // teardown.
        controller.reset();
        host.reset();
        ProductsTest::TearDown();
    }

    // With this key off, confirmable questions reach showDialog with skip set. In-development
    // questions still arrive unskipped.
    void setConfirmations (bool on)   { settings->set ("/confirmDestructive", on); }

    std::unique_ptr<DialogHost> host;
    std::unique_ptr<Controller> controller;
};

TEST_F (ControllerRunTest, CancelAsksUnlessConfirmationsAreOff)
{
    auto& pm = manager();
    // A downloading product, so the cancel plan asks (see the cancel cases above).
    pm.getProduct (1).queueState = QueueState::downloading;

    controller->cancelDownload (1);
    ASSERT_EQ (host->asked.size(), 1);
    EXPECT_EQ (host->asked[0], "Cancel: Stop downloading \"Pad One\"?");
    EXPECT_TRUE (pm.isStopPending());       // the speed reads "-" meanwhile

    // Answer 0 cancels nothing, but the plan still clears the stop.
    host->answer (0);                       // "Continue"
    EXPECT_FALSE (pm.isStopPending());
    EXPECT_TRUE (host->skipped.isEmpty());

    setConfirmations (false);
    // Confirmations are off: the question goes through the skip branch instead of being recorded.
    controller->cancelDownload (1);
    EXPECT_EQ (host->asked.size(), 1);      // no second question
    // ... but answered at once with "Stop", whose plan stops the download.
    EXPECT_EQ (host->skipped, juce::StringArray ("Cancel: 1"));
    EXPECT_FALSE (pm.isStopPending());
}

TEST_F (ControllerRunTest, UninstallWithoutConfirmationStillWarnsAboutDevelopment)
{
    setConfirmations (false);
    halvane::test::LogCapture log;

    // Id 1 is not in development, so it is deleted at once without a question.
    controller->deleteProduct (1);
    EXPECT_TRUE (host->asked.isEmpty());
    EXPECT_TRUE (log.contains ("Deleting product: Pad One"));

    // Id 2 is in development, so the question comes even with confirmations off.
    controller->deleteProduct (2);
    ASSERT_EQ (host->asked.size(), 1);
    EXPECT_TRUE (host->asked[0].startsWith ("Uninstall: This product is under development."));
    EXPECT_FALSE (log.contains ("Deleting product: Pad Two"));
    // Answer 0 makes no call, so the product is never deleted.
    host->answer (0);                       // "Stop"
    EXPECT_FALSE (log.contains ("Deleting product: Pad Two"));
}
