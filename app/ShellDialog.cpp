/*
 * Draws a panel with a title, a message, caller-added components and a row of buttons, centred on
 * a backdrop that covers its parent. setup stores the trimmed texts and the result callback; show
 * attaches the backdrop to the parent and runs layout, which rebuilds one button per label and
 * sizes the panel from its content; resized then places the buttons and stacks the components. The
 * dialog stays the backdrop's child for its whole life, so hide only detaches the backdrop, and
 * clicking button i calls the callback with i.
 */
#include "ShellDialog.h"
#include "views/Palette.h"
#include "modules/gui/LookAndFeelBase.h"

class ShellDialog::Backdrop : public juce::Component
{
public:
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xc0101418)); }
};

ShellDialog::ShellDialog() : backdrop (std::make_unique<Backdrop>())
{
    setWantsKeyboardFocus (true);
    // The dialog is put inside its own backdrop once; show later adds the backdrop, not the
    // dialog, to a parent.
    backdrop->addAndMakeVisible (this);
}

ShellDialog::~ShellDialog()
{
    // Detaches the backdrop from any parent before it is destroyed, then takes the dialog out of
    // it.
    hide();
    backdrop->removeChildComponent (this);
}

void ShellDialog::setup (const juce::String& newTitle, const juce::String& newMessage,
                         const juce::StringArray& labels, std::function<void (int)> callback)
{
    title = newTitle.trim();
    message = newMessage.trim();
    buttonLabels.clear();
    for (auto& l : labels)
        buttonLabels.add (l.trim());
    onResult = std::move (callback);
    setTitle (title + " " + message);
}

void ShellDialog::show (juce::Component& parent)
{
    setName (title);
    backdrop->setBounds (parent.getLocalBounds());
    parent.addAndMakeVisible (*backdrop);
    backdrop->toFront (false);
    layout();
    setVisible (true);
}

void ShellDialog::hide()
{
    if (auto* p = backdrop->getParentComponent())
        p->removeChildComponent (backdrop.get());
}

void ShellDialog::addComponent (juce::Component* c, bool callerKeepsOwnership)
{
    components.add (c);
    if (! callerKeepsOwnership)
        ownedComponents.add (c);
    addAndMakeVisible (c);
}

void ShellDialog::removeComponent (juce::Component* c)
{
    removeChildComponent (c);
    components.removeFirstMatchingValue (c);
    // removeObject deletes the component only if the dialog owned it; a caller-owned one is just
    // dropped from the lists.
    ownedComponents.removeObject (c, true);
}

void ShellDialog::clearComponents()
{
    for (auto* c : components)
        removeChildComponent (c);
    components.clear();
    ownedComponents.clear();
}

void ShellDialog::layout()
{
    if (onLayout)
        onLayout();
    // Buttons are rebuilt on every layout, so labels set by a later setup take effect; the old
    // buttons are deleted.
    buttons.clear();
    for (int i = 0; i < buttonLabels.size(); ++i)
    {
        auto* b = buttons.add (new juce::TextButton (buttonLabels[i]));
        b->onClick = [this, i]
        {
            // The copy keeps the function alive if the callback replaces onResult, for example
            // through setup.
            auto callback = onResult;
            if (callback)
                callback (i);
        };
        addAndMakeVisible (b);
    }
    int contentHeight = 0, contentWidth = 0;
    for (auto* c : components)
    {
        contentHeight += c->getHeight();
        contentWidth = juce::jmax (contentWidth, c->getWidth());
    }
    // About 60 characters and 28 px per line, plus one line per newline: 130 characters with one
    // newline gives 28 × (1 + 2 + 1) = 112.
    const int textHeight = message.isEmpty() ? 0 : 28 * (1 + message.length() / 60 + message.retainCharacters ("\n").length());
    const int w = juce::jmax (600, contentWidth) + border.getLeftAndRight();
    const int h = border.getTop() + textHeight + contentHeight + (buttonLabels.isEmpty() ? 0 : buttonHeight) + border.getBottom() + 60;
    // The panel keeps a 20 px margin on each side of the backdrop but never shrinks below 100 px.
    setSize (juce::jmin (w, juce::jmax (100, backdrop->getWidth() - 40)), juce::jmin (h, juce::jmax (100, backdrop->getHeight() - 40)));
    setCentrePosition (backdrop->getLocalBounds().getCentre());
    resized();
}

void ShellDialog::resized()
{
    auto area = getLocalBounds();
    auto row = area.removeFromBottom (border.getBottom() + buttonHeight).withTrimmedBottom (border.getBottom() / 2);
    const int n = buttons.size();
    // Buttons are 166 px wide with 11 px gaps, so two buttons need 2 × 177 − 11 = 343 px.
    const int rowWidth = n * 177 - 11;
    auto r = row.withSizeKeepingCentre (juce::jmin (rowWidth, row.getWidth()), buttonHeight);
    for (auto* b : buttons)
        b->setBounds (r.removeFromLeft (166)), r.removeFromLeft (11);
    // Components are stacked upward from 20 px above the button row, so the last one added sits
    // lowest.
    int y = getHeight() - border.getBottom() - (n > 0 ? buttonHeight : 0) - 20;
    for (int i = components.size(); --i >= 0;)
    {
        auto* c = components[i];
        y -= c->getHeight();
        c->setTopLeftPosition ((getWidth() - c->getWidth()) / 2, y);
    }
}

void ShellDialog::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff202730));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
    g.setColour (juce::Colour (0xffb5b7c4));
    g.setFont (Tamsor::getFont (*this, 500, 35.0f));
    g.drawText (title, 0, 0, getWidth(), 100, juce::Justification::centred, false);
    g.setColour (juce::Colour (0xfff5f5f5));
    g.setFont (Tamsor::getFont (*this, 400, 24.0f));
    // Asterisks are stripped from the drawn message, which fits into at most 8 lines below the 100
    // px title band.
    g.drawFittedText (message.removeCharacters ("*"), border.getLeft(), 100, getWidth() - border.getLeftAndRight(),
                      getHeight() - 100 - border.getBottom() - buttonHeight - 20, juce::Justification::centredTop, 8);
}
