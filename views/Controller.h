#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "modules/gui/MarkdownViewerComponent.h"
#include "products/ProductManager.h"
#include "ViewRules.h"

#include <unordered_map>

/** The commands behind a product card and a plug-in header: each decides
    whether the user must confirm first, asks through the main component's
    dialog service, then makes exactly one product-manager call. Also the
    content-folder commands and the error dialog of the Content Locations
    page. Message thread only; keeps nothing between calls. */
class Controller
{
public:
    using ProductCall = viewRules::ProductCall;

    /** How a command asks before it acts. */
    enum class Ask
    {
        never,          // act at once (the call for answer 1)
        always,         // a question no setting turns off
        confirmable     // skipped with answer "last button" when "/confirmDestructive" is false
    };

    /** A command's decision: the question (if any) and the call per answer. */
    struct Plan
    {
        Ask ask = Ask::never;
        juce::String title, text, buttons;
        std::unordered_map<juce::String, juce::String> placeholders;
        bool setStopPendingFirst = false;       // the speed reads "-" while the question is open
        bool clearStopPendingOnAnswer = false;
        ProductCall onAnswer[2];                // answer 0 and answer 1
    };

    Controller (juce::Component& mainComponent, ProductManager& productManager);

    void download (int productId);
    void deleteProduct (int productId);
    void deepVerify (int productId);
    void versionHistory (int productId);
    void cancelDownload (int productId);
    /** The product's state is wanted first (a card without one was clicked). */
    void findState (int productId);

    void showError (const juce::String& text);
    /** madeFrom: the outermost folder made for the target, taken away again
        when the move does not end. chosenDrive: the drive the user chose the
        folder on, as marked when it was offered (the move writes there only). */
    void moveFamilyContent (const juce::String& family, const juce::String& folder, const juce::File& madeFrom = {},
                            const platform::DriveMark& chosenDrive = {});
    void setFamilyLibraryFolder (const juce::String& family, const juce::String& folder);
    /** The user goes on with a move of the family's library (Move, Default)
        while a drive of its files is away: the family's move records that
        wait for a drive end, the log and a note name the folders left with
        files no setting names, then what can be reached moves to folder
        (moveFiles, and the library's folder is there), or the setting only
        names folder (the library's folder is on the drive that is away). */
    void moveFamilyContentWithoutAbsentDrive (const juce::String& family, const juce::String& folder, bool moveFiles,
                                              const juce::File& madeFrom = {}, const platform::DriveMark& chosenDrive = {});
    /** The user lets go of the family's move records that wait for a drive. */
    void letGoContentMoveWait (const juce::String& family);

    //==========================================================================
    // The decisions, as plain functions of the product.
    static Plan planDownload (const product::Instance& product, ProductManager::UninstalledExpansions missing);
    static Plan planDelete (const product::Instance& product);
    static Plan planDeepVerify (const product::Instance& product);
    static Plan planCancel (const product::Instance& product, bool queuedForVerify);

    /** Asks the plan's question from a component inside the main component
        (or acts at once) and makes the call of the answer. */
    static void run (juce::Component& from, ProductManager& productManager, const Plan& plan);

    /** Makes one product-manager call. */
    static void perform (ProductManager& productManager, const ProductCall& call);

    /** The family part of a "family:..." text and a folder with forward
        slashes and exactly one trailing "/". */
    static juce::String normaliseFamily (const juce::String& family);
    static juce::String normaliseFolder (const juce::String& folder);

    /** The look of a product's release notes. */
    static Tamsor::MarkdownViewerComponent::Style versionHistoryStyle (juce::Component& c);

    /** "RW", "R-", "-W" or "--" for a folder's access rights. */
    static juce::String accessLetters (int rights);

private:
    juce::Component& mainComponent;
    ProductManager& productManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Controller)
};
