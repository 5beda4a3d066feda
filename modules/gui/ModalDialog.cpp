/*
 * A Modal holding a title, a message with emphasised parts, up to maxButtons buttons, and added
 * components stacked between the message and the buttons. setup stores the trimmed texts and a
 * callback. show (parent, callback) wraps the callback so that the dialog hides itself first, and
 * show (parent) takes the parent's look and feel, lays out, then calls Modal::show. layout
 * rebuilds the children, measures the message, title and components, decides whether the message
 * scrolls and sets the size. resized then places the message viewport and the components from the
 * top, while Modal::resized places the buttons. Clicks and Return both go through clicked, which
 * calls the dialogButtonClicked hook and then onResult.
 */
#include "ModalDialog.h"

#include <modules/core/Logging.h>

namespace Tamsor
{
    namespace
    {
        constexpr float messageFontHeight = 28.0f;
        constexpr float titleFontHeight = 35.0f;
        // Added to the measured title width, so a short title still leaves room around it.
        constexpr int titleExtraWidth = 50;
        // Added once to the height on top of borders, components, button row and message.
        constexpr int extraHeight = 60;
        // The space between the message and whatever follows it; it is taken only when there is a
        // message.
        constexpr int messageGap = 40;
        constexpr int spacerWidth = 268;
        constexpr int scrollBarThickness = 12;   // as the grid view's: the look and feel draws its thumb inset

        // The title and the message use the popup-menu font of the component's current look and
        // feel. show sets that look and feel to the parent's before layout measures.
        juce::Font fontOf (juce::Component& c, float height)
        {
            return c.getLookAndFeel().getPopupMenuFont().withHeight (height);
        }

        // addComboBox stores the width it was given under this property, and layout never makes
        // the box narrower than that.
        const juce::Identifier minimumWidthProperty ("dialogMinimumWidth");

        /** The width at which the box shows each of its labels whole: the
            longest label, the label's own border and the arrow's room, as the
            look and feel places the text. */
        int widthToShowEveryItem (juce::ComboBox& box)
        {
            auto& lf = box.getLookAndFeel();
            const auto font = lf.getComboBoxFont (box);

            // Every item text is measured in the box's own font, and the widest bounding box is
            // kept.
            float longest = 0.0f;
            for (int i = 0; i < box.getNumItems(); ++i)
            {
                juce::GlyphArrangement glyphs;
                glyphs.addLineOfText (font, box.getItemText (i), 0.0f, 0.0f);
                longest = juce::jmax (longest, glyphs.getBoundingBox (0, -1, true).getWidth());
            }

            // Where the look and feel puts the text in a box of this width.
            juce::Label label;
            lf.positionComboBoxText (box, label);
            // around is the part of the box width that is not text. Example: a 200 px box whose
            // text label is 170 px wide, with label borders of 10 px, gives around 40. A longest
            // label of 123.4 px then gives 124 + 40 + 2 = 166.
            const int around = box.getWidth() - label.getWidth() + lf.getLabelBorderSize (label).getLeftAndRight();
            return (int) std::ceil (longest) + around + 2;
        }
    }

    void ModalDialog::DialogButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
    {
        // A look and feel without LookAndFeelMethods leaves the button undrawn.
        if (auto* lf = dynamic_cast<Modal::LookAndFeelMethods*> (&getLookAndFeel()))
            lf->drawModalButton (g, *this, highlighted, down, iconName);
    }

    //==========================================================================
    ModalDialog::ModalDialog()
    {
        // The keys that scroll it come through the dialog (keyPressed), so
        // that Tab goes from button to button as in any dialog.
        messageViewport.setViewedComponent (&messageView, false);
        // Vertical scroll bar only; the message layout is already wrapped to the width it gets.
        messageViewport.setScrollBarsShown (true, false);
        messageViewport.setScrollBarThickness (scrollBarThickness);
        messageViewport.setWantsKeyboardFocus (false);
        messageViewport.setTitle ("message");
        // Only the first button is sized, because Modal::resized reads the row height from
        // buttons.getFirst(), which layout makes dialogButtons[0].
        dialogButtons[0].setSize (166, buttonHeight);
        for (int i = 0; i < maxButtons; ++i)
        {
            // Set once: a handler replaced while it runs (a re-show from inside
            // the callback) would be destroyed under its own feet.
            dialogButtons[(size_t) i].onClick = [this, i] { clicked (i); };
            dialogButtons[(size_t) i].setWantsKeyboardFocus (true);
        }
    }

    ModalDialog::ModalDialog (const juce::String& t, const juce::String& m, const juce::StringArray& labels)
        : ModalDialog()
    {
        setup (t, m, labels, {});
    }

    ModalDialog::~ModalDialog()
    {
        // Drops the parent's look and feel taken in show, then deletes the components the dialog
        // owns.
        setLookAndFeel (nullptr);
        clearComponents();
    }

    void ModalDialog::setup (const juce::String& t, const juce::String& m, const juce::StringArray& labels,
                             std::function<void (int)> callback)
    {
        // Texts are stored trimmed. setMessage compares the trimmed new text against this, so
        // whitespace alone never counts as a change.
        title = t.trim();
        message = m.trim();
        buttonLabels.clear();
        for (auto& l : labels)
        {
            // Labels past maxButtons are logged once and dropped. With four buttons allowed and
            // six labels, the first four are kept.
            if (buttonLabels.size() == maxButtons)
            {
                Logging::logMessage ("Dialog \"" + title + "\": only the first " + juce::String (maxButtons)
                                         + " of " + juce::String (labels.size()) + " buttons are shown",
                                     LogLevel::warn);
                break;
            }
            buttonLabels.add (l.trim());
        }
        // Replaces any earlier callback, even with an empty one. show (parent, callback) wraps its
        // own callback over this.
        onResult = std::move (callback);
        setTitle (title + " " + message);
    }

    void ModalDialog::setMessage (const juce::String& newMessage)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        if (newMessage.trim() == message)
            return;
        message = newMessage.trim();
        setTitle (title + " " + message);
        setDescription (message);
        // While the dialog is not shown, only the texts change; the next show's layout uses them.
        if (parent == nullptr || ! isVisible())
            return;

        // layout removes and re-adds every child, which can take the focus away. The focused
        // component is saved here and given the focus back if it is still showing.
        juce::WeakReference<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());
        layout();
        centreOnWrapper();
        wrapper.repaint();   // the shadow around the panel too
        if (auto* f = focused.get(); f != nullptr && f->isShowing())
            f->grabKeyboardFocus();
    }

    void ModalDialog::show (juce::Component& newParent, std::function<void (int)> callback)
    {
        // The lambda captures this, so the dialog must outlive its shown state. It hides before
        // the callback runs, so the callback finds the dialog closed.
        onResult = [this, callback = std::move (callback)] (int index)
        {
            // Cleared before the call, so that the callback can show the dialog again.
            onResult = nullptr;
            hide();
            if (callback)
                callback (index);
        };
        show (newParent);
    }

    void ModalDialog::show (juce::Component& newParent)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        setName (title);
        setDescription (message);
        // Set before layout, which reads the parent's size to limit the message and the widths.
        // Modal::show sets it again.
        parent = &newParent;
        // The dialog takes the parent's look and feel so that fonts and drawing match the parent.
        // hide and the destructor reset it.
        setLookAndFeel (&newParent.getLookAndFeel());
        layout();
        Modal::show (newParent);
    }

    void ModalDialog::grabInitialFocus()
    {
        // The first added component that takes keys (a drive list), else the
        // dialog itself, where Return answers with the default button.
        for (auto& e : components)
            if (e.component->getWantsKeyboardFocus() && e.component->isShowing())
            {
                e.component->grabKeyboardFocus();
                return;
            }
        Modal::grabInitialFocus();
    }

    void ModalDialog::hide()
    {
        Modal::hide();
        setLookAndFeel (nullptr);
    }

    void ModalDialog::clicked (int index)
    {
        // The subclass hook runs before the result callback. That callback may hide the dialog or
        // show it again.
        dialogButtonClicked (index);
        if (onResult)
        {
            auto callback = onResult;  // a copy: the call may replace or clear onResult
            callback (index);
        }
    }

    // Does nothing by default, so that subclasses can react to a button before onResult.
    void ModalDialog::dialogButtonClicked (int) {}

    //==========================================================================
    juce::StringArray ModalDialog::splitEmphasis (const juce::String& text)
    {
        juce::StringArray tokens;
        if (text.isNotEmpty())
            tokens.addTokens (text, "*", "\"");
        return tokens;
    }

    juce::AttributedString ModalDialog::makeMessageText (const juce::String& text, const juce::Font& font)
    {
        juce::AttributedString s;
        const auto tokens = splitEmphasis (text);
        for (int i = 0; i < tokens.size(); ++i)
            s.append (tokens[i], font, juce::Colour ((i % 2) == 0 ? plainTextColour : emphasisColour));
        return s;
    }

    void ModalDialog::layout()
    {
        // The hook runs before any measuring, so components or texts it changes are included in
        // this layout.
        if (onLayout)
            onLayout();

        const int rowHeight = getRowHeight();
        const int parentWidth = parent != nullptr ? parent->getWidth() : 0;
        const int parentHeight = parent != nullptr ? parent->getHeight() : 0;

        // All children are removed, the message viewport among them, which is added back only when
        // the message scrolls. Components come first, then one button per label.
        buttons.clear();
        removeAllChildren();
        for (auto& e : components)
            addAndMakeVisible (e.component);

        for (int i = 0; i < buttonLabels.size(); ++i)
        {
            auto& b = dialogButtons[(size_t) i];
            b.setButtonText (buttonLabels[i]);
            b.setEnabled (true);
            addAndMakeVisible (b);
            buttons.add (&b);
        }

        setName (title);

        messageLayout = {};
        int messageWidth = 0, messageHeight = 0;
        if (message.isNotEmpty())
        {
            // Example: a parent of 1600x900 with left and right borders of 60 gives a width limit
            // of 1600 - 240 = 1360. With a row height of 50 and a bottom border of 60, the height
            // limit is 900 - (50 + 240) - 40 = 570.
            const auto maxWidth = (float) juce::jmax (1, parentWidth - 2 * (border.getLeft() + border.getRight()));
            const auto maxHeight = (float) juce::jmax (1, parentHeight - (rowHeight + 4 * border.getBottom()) - messageGap);
            messageLayout.createLayout (makeMessageText (message, fontOf (*this, messageFontHeight)), maxWidth, maxHeight);
            messageWidth = (int) std::ceil (messageLayout.getWidth());
            messageHeight = (int) std::ceil (messageLayout.getHeight());
        }

        juce::GlyphArrangement titleGlyphs;
        titleGlyphs.addLineOfText (fontOf (*this, titleFontHeight), title, 0.0f, 0.0f);
        const int titleWidth = (int) std::ceil (titleGlyphs.getBoundingBox (0, -1, true).getWidth());

        // A drop-down list grows past the width it was given until its longest
        // label fits, as far as the dialog may grow; only then is a label cut.
        const int widestAllowed = juce::jmax (1, parentWidth - 2 * border.getLeftAndRight());
        for (auto& e : components)
            if (auto* box = dynamic_cast<juce::ComboBox*> (e.component))
                box->setSize (juce::jmax ((int) box->getProperties().getWithDefault (minimumWidthProperty, box->getWidth()),
                                          juce::jmin (widestAllowed, widthToShowEveryItem (*box))),
                              box->getHeight());

        int widest = 0, componentsHeight = 0;
        for (auto& e : components)
        {
            widest = juce::jmax (widest, e.component->getWidth());
            componentsHeight += e.component->getHeight();
        }

        // Never taller than the parent allows: the title and the buttons stay
        // in sight, and a message too long for the room left scrolls.
        const int around = border.getTop() + componentsHeight + rowHeight + border.getBottom() + extraHeight;
        const int tallest = parentHeight - 2 * parentMargin;
        // Example: a parent 900 high with a parentMargin of 40 gives tallest = 820. With around =
        // 330, a 600 px message makes 930 > 820, so it scrolls and shows 490 px.
        scrolling = parent != nullptr && message.isNotEmpty() && around + messageHeight > tallest;
        messageShownHeight = scrolling ? juce::jmax (0, tallest - around) : messageHeight;
        const int shownWidth = messageWidth + (scrolling ? messageViewport.getScrollBarThickness() : 0);
        // The view always holds the full message size, at least 1x1, and the viewport shows a part
        // of it.
        messageView.setSize (juce::jmax (1, messageWidth), juce::jmax (1, messageHeight));
        if (scrolling)
        {
            addAndMakeVisible (messageViewport);
            // Each layout scrolls a scrolling message back to the top.
            messageViewport.setViewPosition (0, 0);
        }

        // The widest of the title plus its extra room, any component and the shown message, plus
        // the side borders.
        const int width = juce::jmax (titleWidth + titleExtraWidth, widest, shownWidth) + border.getLeftAndRight();
        const int height = around + messageShownHeight;
        setSize (width, height);
        resized();  // also when the size stayed the same: the buttons are new
    }

    void ModalDialog::resized()
    {
        // Modal::resized centres the panel and places the button row, and the code below stacks
        // the rest from the top border down.
        Modal::resized();

        int y = border.getTop();
        int room = getHeight() - border.getTopAndBottom();
        if (message.isNotEmpty())
        {
            // The message and its gap take their height, cut to the room that is left.
            const int s = juce::jmax (0, juce::jmin (messageShownHeight + messageGap, room));
            if (scrolling)
            {
                const int w = messageView.getWidth() + messageViewport.getScrollBarThickness();
                // The viewport, which includes the scroll bar, is centred between the side
                // borders.
                messageViewport.setBounds (border.getLeft() + (getWidth() - border.getLeftAndRight() - w) / 2, y, w,
                                           juce::jmin (messageShownHeight, s));
            }
            y += s;
            room -= s;
        }
        for (auto& e : components)
        {
            auto* c = e.component;
            const int w = c->getWidth(), h = c->getHeight();
            // Once the room runs out, a component gets s = 0. The negative offset (s - h) / 2 then
            // centres it on the line where it would start.
            const int s = juce::jmax (0, juce::jmin (h, room));
            c->setTopLeftPosition (border.getLeft() + (getWidth() - border.getLeftAndRight() - w) / 2, y + (s - h) / 2);
            y += s;
            room -= s;
        }
    }

    void ModalDialog::paint (juce::Graphics& g)
    {
        Modal::paint (g);
        // (A message that scrolls is drawn by its viewport.)
        if (message.isEmpty() || scrolling)
            return;

        // The message is drawn centred between the side borders, from the top border down, in an
        // area that ends above the button row.
        const float w = messageLayout.getWidth();
        const juce::Rectangle<float> area ((float) border.getLeft() + ((float) (getWidth() - border.getLeftAndRight()) - w) / 2.0f,
                                           (float) border.getTop(), w,
                                           (float) juce::jmax (0, getHeight() - border.getTopAndBottom() - getRowHeight()));
        messageLayout.draw (g, area);
    }

    bool ModalDialog::keyPressed (const juce::KeyPress& key)
    {
        if (handleTabKey (key))
            return true;
        // The arrows and page keys scroll a message too long for the dialog.
        if (scrolling && messageViewport.keyPressed (key))
            return true;
        // Return clicks the last button, the one Modal::resized flags as the default. A dialog
        // without buttons leaves Return unhandled.
        if (key == juce::KeyPress::returnKey && ! buttonLabels.isEmpty())
        {
            clicked (buttonLabels.size() - 1);
            return true;
        }
        // Unlike Modal::keyPressed, other keys return false here and pass on.
        return false;
    }

    void ModalDialog::componentMovedOrResized (juce::Component& c, bool wasMoved, bool wasResized)
    {
        // The base class resizes the wrapper and retakes the snapshot. The dialog then lays itself
        // out again, because its limits depend on the parent's size.
        Modal::componentMovedOrResized (c, wasMoved, wasResized);
        if (! wasResized || parent == nullptr || &c != parent)
            return;

        juce::WeakReference<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());
        layout();
        centreOnWrapper();
        if (auto* f = focused.get(); f != nullptr && f->isShowing())
            f->grabKeyboardFocus();
    }

    //==========================================================================
    void ModalDialog::addComponent (juce::Component* component, bool callerKeepsOwnership)
    {
        if (component == nullptr)
            return;
        // The dialog deletes the component on removal or destruction unless the caller keeps
        // ownership.
        components.push_back ({ component, ! callerKeepsOwnership });
        addAndMakeVisible (component);
    }

    juce::ComboBox* ModalDialog::addComboBox (const juce::String& name, const juce::StringArray& items, int width, int height)
    {
        auto* box = new juce::ComboBox (name);
        // Item IDs start at 1. The first item is selected without notifying listeners.
        box->addItemList (items, 1);
        box->setSelectedItemIndex (0, juce::dontSendNotification);
        box->setSize (width, height);
        box->getProperties().set (minimumWidthProperty, width);
        addComponent (box, false);
        return box;
    }

    juce::ComboBox* ModalDialog::findComboBox (const juce::String& name) const
    {
        // Returns the first combo box with that name, or null if there is none.
        for (auto& e : components)
            if (auto* box = dynamic_cast<juce::ComboBox*> (e.component); box != nullptr && box->getName() == name)
                return box;
        return nullptr;
    }

    juce::Component* ModalDialog::addSpacer (int height)
    {
        auto* spacer = new juce::Component();
        // The spacer's fixed width counts towards the dialog width like any component.
        spacer->setSize (spacerWidth, height);
        addComponent (spacer, false);
        return spacer;
    }

    void ModalDialog::setButtonHeight (int height)
    {
        buttonHeight = height;
        // Only the first button is resized, because Modal::resized reads the row height from it
        // alone.
        dialogButtons[0].setSize (dialogButtons[0].getWidth(), height);
    }

    void ModalDialog::removeComponent (juce::Component* component)
    {
        removeChildComponent (component);
        // The search runs from the back, so the most recently added entry for a component is the
        // one removed.
        for (auto it = components.rbegin(); it != components.rend(); ++it)
            if (it->component == component)
            {
                const bool owned = it->owned;
                // std::next (it).base() is the forward iterator to the same element as the reverse
                // iterator it.
                components.erase (std::next (it).base());
                if (owned)
                    delete component;
                return;
            }
    }

    void ModalDialog::clearComponents()
    {
        // The list is moved out first, so components is already empty while each owned component
        // is deleted.
        auto old = std::move (components);
        components.clear();
        for (auto& e : old)
            if (e.owned)
                delete e.component;
    }
}
